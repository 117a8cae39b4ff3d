#include "platform/host/linux/stream.h"

#include <poll.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>

#include "platform/host/linux/host_calls.h"

namespace troven::host::linux {

namespace {

constexpr uint16_t drive_c = 2;
// Bit 15 of a device's word: its driver takes control strings, as NUL's does.
constexpr uint16_t control_strings = 0x8000;

// The null device is the kernel's memory device 1:3 wherever it is named.
bool is_null_device(const struct stat& st) {
  return S_ISCHR(st.st_mode) && major(st.st_rdev) == 1 && minor(st.st_rdev) == 3;
}

uint16_t information_of(int fd, const struct stat* facts, bool& disk_file, bool& regular) {
  struct stat st {};
  disk_file = regular = false;
  if (facts) {
    st = *facts;
  } else if (host_calls().fstat(fd, &st) != 0) {
    return control_strings | dos::devinfo::device;
  }
  regular = S_ISREG(st.st_mode);
  if (is_null_device(st)) return control_strings | dos::devinfo::device | dos::devinfo::null_device;
  if (S_ISCHR(st.st_mode)) return control_strings | dos::devinfo::device;
  disk_file = true;
  return drive_c;
}

}  // namespace

StandardDescriptor standard_descriptor(int fd) {
  StandardDescriptor d;
  d.open = host_calls().fstat(fd, &d.facts) == 0;
  d.terminal = d.open && S_ISCHR(d.facts.st_mode) && !is_null_device(d.facts) && isatty(fd);
  return d;
}

HostStream::HostStream(int fd, bool unix_line_ends, const std::atomic<bool>* stop,
                       const struct stat* facts)
    : StreamDevice(unix_line_ends), fd_(fd), stop_(stop) {
  bool disk_file = false;
  uint16_t information = information_of(fd, facts, disk_file, regular_);
  describe(information, disk_file);
}

HostStream::~HostStream() {
  leave_gathering();
}

bool HostStream::wait_for_data() {
  // A regular file's data is there or ended: a read of it never waits.
  if (!stop_ || regular_) return !stop_ || !stop_->load(std::memory_order_relaxed);
  // The signal handlers restart reads, so a read that waits would outlast the signal; poll is
  // never restarted, and the short timeout covers a signal that comes just before it.
  constexpr int check_ms = 200;
  for (int timeout = 0;; timeout = check_ms) {
    if (stop_->load(std::memory_order_relaxed)) return false;
    pollfd p{fd_, POLLIN, 0};
    if (host_calls().poll(&p, 1, timeout) > 0)
      return true;  // data, its end, or a failure the read reports
    if (before_wait_) before_wait_();
  }
}

host::Transfer HostStream::read_host(uint8_t* into, size_t size) {
  if (!wait_for_data()) return {host::Transfer::ended};
  ssize_t got = host_calls().read(fd_, into, size);
  if (got < 0) return {errno == EINTR ? host::Transfer::again : host::Transfer::failed};
  return {host::Transfer::done, static_cast<size_t>(got)};
}

host::Transfer HostStream::write_host(const uint8_t* data, size_t size) {
  ssize_t put = host_calls().write(fd_, data, size);
  if (put < 0) {
    if (errno == EINTR) return {host::Transfer::again};
    if (errno == ENOSPC || errno == EFBIG) return {host::Transfer::ended};
    return {host::Transfer::failed};
  }
  return {host::Transfer::done, static_cast<size_t>(put)};
}

std::shared_ptr<HostStream> make_host_stream(int fd, const std::atomic<bool>* stop,
                                             std::shared_ptr<host::OutputGathering> gathering,
                                             const struct stat* facts) {
  auto stream = std::make_shared<HostStream>(fd, fd == STDIN_FILENO, stop, facts);
  if (gathering) stream->gather_in(std::move(gathering));
  return stream;
}

}  // namespace troven::host::linux
