// A Windows standard handle as a DOS device: standard input or output
// redirected to a file, a pipe or another device.
#pragma once

#include <windows.h>

#include <memory>

#include "platform/dos/dos.h"
#include "platform/host/stream_device.h"

namespace troven::host::windows {

class WindowsStream : public StreamDevice {
 public:
  // With unix_line_ends, a lone LF read is given as CR LF (a host text on standard input).
  // A file or pipe is a disk file on drive C:, NUL the NUL device, any other
  // device a character device that is not the console.
  WindowsStream(HANDLE h, bool unix_line_ends);

 private:
  Transfer read_host(uint8_t* into, size_t size) override;
  Transfer write_host(const uint8_t* data, size_t size) override;

  HANDLE h_;
};

// Whether a handle is a console (its screen buffer or its input).
bool is_console(HANDLE h);

// The device for a standard handle (0 reads host text); nothing for a console,
// which stays the machine's console device.
std::shared_ptr<dos::Device> make_standard_stream(DWORD which);

}  // namespace troven::host::windows
