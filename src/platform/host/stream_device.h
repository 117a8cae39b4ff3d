// What both hosts' standard streams do above the host's own read and write: a
// lone LF read as CR LF (a host text on standard input), a file or pipe read
// until the buffer is full as DOS reads a disk file, every byte written, and
// nothing written to the NUL device.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "platform/dos/dos.h"

namespace troven::host {

// What one read or write of the host did.
struct Transfer {
  enum Outcome : uint8_t {
    done,    // `count` bytes (a read of 0: the end of the data)
    again,   // interrupted before any byte: to be asked again
    ended,   // a read: the data has ended (the writer of a pipe gone); a write: the disk is full
    failed,  // anything else
  };
  Outcome outcome = done;
  size_t count = 0;
};

class StreamDevice : public dos::Device {
 public:
  // From a file or pipe, reads until the buffer is full or the data ends, as
  // DOS reads a disk file; from a device, what one read gives.
  dos::Result<uint16_t> read(std::span<uint8_t> out) override;
  // Writes every byte; a full disk gives a short count, a closed pipe a failure.
  dos::Result<uint16_t> write(std::span<const uint8_t> data) override;
  uint16_t information() override { return information_; }

 protected:
  // With unix_line_ends, a lone LF read is given as CR LF.
  explicit StreamDevice(bool unix_line_ends) : unix_line_ends_(unix_line_ends) {}
  // The device information word, and whether the stream is read as a disk file is.
  void describe(uint16_t information, bool disk_file) {
    information_ = information;
    disk_file_ = disk_file;
  }

  // One read of at most `size` bytes from the host.
  virtual Transfer read_host(uint8_t* into, size_t size) = 0;
  // One write of at most `size` bytes to the host.
  virtual Transfer write_host(const uint8_t* data, size_t size) = 0;

 private:
  bool unix_line_ends_;
  bool disk_file_ = false;
  uint16_t information_ = 0;
  bool after_cr_ = false;
  bool lf_pending_ = false;  // the LF of a CR LF made from a lone LF
};

}  // namespace troven::host
