// A host file descriptor as a DOS device: standard input or output redirected
// to a file, a pipe or another device.
#pragma once

#include <atomic>
#include <memory>

#include "platform/dos/dos.h"

namespace troven::dos {

class HostStream : public Device {
 public:
  // With unix_line_ends, a lone LF read is given as CR LF (a host text on standard input).
  // A read that waits ends as the end of the data once `stop` is set (a signal asked the run
  // to end), so that a pipe that never sends cannot hold the run.
  HostStream(int fd, bool unix_line_ends, const std::atomic<bool>* stop = nullptr);

  // From a file or pipe, reads until the buffer is full or the data ends, as
  // DOS reads a disk file; from a device, what one read gives.
  Result<uint16_t> read(std::span<uint8_t> out) override;
  // Writes every byte; a full disk gives a short count, a closed pipe a failure.
  Result<uint16_t> write(std::span<const uint8_t> data) override;
  // A file or pipe is a disk file on drive C:, /dev/null the NUL device, any
  // other device a character device that is not the console.
  uint16_t information() override { return information_; }

 private:
  // Waits until the descriptor has data or `stop_` is set; false when stopped.
  bool wait_for_data();

  int fd_;
  bool unix_line_ends_;
  const std::atomic<bool>* stop_;
  bool disk_file_ = false;
  uint16_t information_ = 0;
  bool after_cr_ = false;
  bool lf_pending_ = false;  // the LF of a CR LF made from a lone LF
};

// The device for a host standard handle (0 reads host text).
std::shared_ptr<Device> make_host_stream(int fd, const std::atomic<bool>* stop = nullptr);

}  // namespace troven::dos
