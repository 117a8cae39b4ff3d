// A Windows standard handle as a DOS device: standard input or output
// redirected to a file, a pipe or another device.
#pragma once

#include <windows.h>

#include <memory>

#include "platform/dos/dos.h"

namespace troven::host::windows {

class WindowsStream : public dos::Device {
 public:
  // With unix_line_ends, a lone LF read is given as CR LF (a host text on standard input).
  WindowsStream(HANDLE h, bool unix_line_ends);

  // From a file or pipe, reads until the buffer is full or the data ends, as
  // DOS reads a disk file; from a device, what one read gives.
  dos::Result<uint16_t> read(std::span<uint8_t> out) override;
  // Writes every byte; a full disk gives a short count, a closed pipe a failure.
  dos::Result<uint16_t> write(std::span<const uint8_t> data) override;
  // A file or pipe is a disk file on drive C:, NUL the NUL device, any other
  // device a character device that is not the console.
  uint16_t information() override { return information_; }

 private:
  HANDLE h_;
  bool unix_line_ends_;
  bool disk_file_ = false;
  uint16_t information_ = 0;
  bool after_cr_ = false;
  bool lf_pending_ = false;  // the LF of a CR LF made from a lone LF
};

// Whether a handle is a console (its screen buffer or its input).
bool is_console(HANDLE h);

// The device for a standard handle (0 reads host text); nothing for a console,
// which stays the machine's console device.
std::shared_ptr<dos::Device> make_standard_stream(DWORD which);

}  // namespace troven::host::windows
