#include "platform/host/host_stream.h"

#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace troven::dos {

namespace {

constexpr uint16_t drive_c = 2;
// Bit 15 of a device's word: its driver takes control strings, as NUL's does.
constexpr uint16_t control_strings = 0x8000;

uint16_t information_of(int fd, bool& disk_file) {
  struct stat st {};
  disk_file = false;
  if (fstat(fd, &st) != 0) return control_strings | devinfo::device;
  if (S_ISCHR(st.st_mode)) {
    struct stat null {};
    if (stat("/dev/null", &null) == 0 && S_ISCHR(null.st_mode) && null.st_rdev == st.st_rdev)
      return control_strings | devinfo::device | devinfo::null_device;
    return control_strings | devinfo::device;
  }
  disk_file = true;
  return drive_c;
}

}  // namespace

HostStream::HostStream(int fd, bool unix_line_ends, const std::atomic<bool>* stop)
    : fd_(fd),
      unix_line_ends_(unix_line_ends),
      stop_(stop),
      information_(information_of(fd, disk_file_)) {}

bool HostStream::wait_for_data() {
  if (!stop_) return true;
  // The signal handlers restart reads, so a read that waits would outlast the signal; poll is
  // never restarted, and the short timeout covers a signal that comes just before it.
  constexpr int check_ms = 200;
  for (;;) {
    if (stop_->load(std::memory_order_relaxed)) return false;
    pollfd p{fd_, POLLIN, 0};
    if (poll(&p, 1, check_ms) > 0) return true;  // data, its end, or a failure the read reports
  }
}

Result<uint16_t> HostStream::read(std::span<uint8_t> out) {
  size_t n = 0;
  uint8_t chunk[512];
  while (n < out.size()) {
    if (lf_pending_) {
      out[n++] = '\n';
      lf_pending_ = false;
      continue;
    }
    // A lone LF becomes two bytes: read no more than what fits then.
    size_t room = out.size() - n;
    if (unix_line_ends_ && room > 1) room /= 2;
    if (!wait_for_data()) break;
    ssize_t got = ::read(fd_, chunk, room < sizeof chunk ? room : sizeof chunk);
    if (got < 0) {
      if (errno == EINTR) continue;
      if (n > 0) break;
      return {0, Error::access_denied};
    }
    if (got == 0) break;
    for (ssize_t i = 0; i < got; ++i) {
      uint8_t b = chunk[i];
      if (unix_line_ends_ && b == '\n' && !after_cr_) {
        // The CR goes now, its LF where there is room (or on the next read).
        out[n++] = '\r';
        if (n < out.size()) {
          out[n++] = '\n';
        } else {
          lf_pending_ = true;
        }
      } else {
        out[n++] = b;
      }
      after_cr_ = b == '\r';
    }
    if (!disk_file_) break;
  }
  return {static_cast<uint16_t>(n)};
}

Result<uint16_t> HostStream::write(std::span<const uint8_t> data) {
  // What goes to the NUL device goes nowhere: no host write at all.
  if (information_ & devinfo::null_device) return {static_cast<uint16_t>(data.size())};
  size_t n = 0;
  while (n < data.size()) {
    ssize_t put = ::write(fd_, data.data() + n, data.size() - n);
    if (put < 0) {
      if (errno == EINTR) continue;
      if (errno == ENOSPC || errno == EFBIG) break;
      return {static_cast<uint16_t>(n), Error::write_fault};
    }
    n += static_cast<size_t>(put);
  }
  return {static_cast<uint16_t>(n)};
}

std::shared_ptr<Device> make_host_stream(int fd, const std::atomic<bool>* stop) {
  return std::make_shared<HostStream>(fd, fd == STDIN_FILENO, stop);
}

}  // namespace troven::dos
