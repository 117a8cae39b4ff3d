// A host file descriptor as a DOS device: standard input or output redirected
// to a file, a pipe or another device.
#pragma once

#include <sys/stat.h>

#include <atomic>
#include <functional>
#include <memory>

#include "platform/dos/dos.h"
#include "platform/host/stream_device.h"

// troven::host::linux needs a strict standard mode (CMAKE_CXX_EXTENSIONS OFF): the GNU
// modes predefine `linux` as a macro.
#ifdef linux
#error "the Linux host builds with -std=c++20, not -std=gnu++20"
#endif

namespace troven::host::linux {

// What a standard descriptor is, asked of the host once at the start: its facts (none for a
// descriptor the process was started without), and whether it is a terminal, which only a
// character device other than the null device can be.
struct StandardDescriptor {
  bool open = false;
  struct stat facts {};
  bool terminal = false;
};
StandardDescriptor standard_descriptor(int fd);

class HostStream : public host::StreamDevice {
 public:
  // With unix_line_ends, a lone LF read is given as CR LF (a host text on standard input).
  // A read that waits ends as the end of the data once `stop` is set (a signal asked the run
  // to end), so that a pipe that never sends cannot hold the run.
  // A file or pipe is a disk file on drive C:, /dev/null the NUL device, any
  // other device a character device that is not the console.
  // `facts`: the descriptor's, taken already (else they are asked here).
  HostStream(int fd, bool unix_line_ends, const std::atomic<bool>* stop = nullptr,
             const struct stat* facts = nullptr);
  ~HostStream() override;
  // Runs whenever a read is about to wait for data (the screen brought up to date first).
  void set_before_wait(std::function<void()> before_wait) { before_wait_ = std::move(before_wait); }

 private:
  host::Transfer read_host(uint8_t* into, size_t size) override;
  host::Transfer write_host(const uint8_t* data, size_t size) override;
  // Waits until the descriptor has data or `stop_` is set; false when stopped.
  bool wait_for_data();

  int fd_;
  const std::atomic<bool>* stop_;
  bool regular_ = false;  // a regular file, which poll always finds ready
  std::function<void()> before_wait_;
};

// The device for a host standard handle (0 reads host text). With `gathering`, what it writes
// is gathered there, and a read flushes it first.
std::shared_ptr<HostStream> make_host_stream(
    int fd, const std::atomic<bool>* stop = nullptr,
    std::shared_ptr<host::OutputGathering> gathering = nullptr, const struct stat* facts = nullptr);

}  // namespace troven::host::linux
