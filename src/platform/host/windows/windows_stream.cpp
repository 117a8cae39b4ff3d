#include "platform/host/windows/windows_stream.h"

#include <winternl.h>

namespace troven::host::windows {

namespace {

constexpr uint16_t drive_c = 2;
// Bit 15 of a device's word: its driver takes control strings, as NUL's does.
constexpr uint16_t control_strings = 0x8000;
// NtQueryVolumeInformationFile's device class (FileFsDeviceInformation) of NUL.
constexpr ULONG device_null = 0x15;
constexpr int file_fs_device_information = 4;

struct DeviceInformation {
  ULONG type;
  ULONG characteristics;
};

extern "C" NTSTATUS NTAPI NtQueryVolumeInformationFile(HANDLE, PIO_STATUS_BLOCK, PVOID, ULONG, int);

bool is_null_device(HANDLE h) {
  IO_STATUS_BLOCK io{};
  DeviceInformation info{};
  return NtQueryVolumeInformationFile(h, &io, &info, sizeof info, file_fs_device_information) >=
             0 &&
         info.type == device_null;
}

uint16_t information_of(HANDLE h, bool& disk_file) {
  disk_file = false;
  switch (GetFileType(h)) {
    case FILE_TYPE_DISK:
    case FILE_TYPE_PIPE:
      disk_file = true;
      return drive_c;
    case FILE_TYPE_CHAR:
      if (is_null_device(h))
        return control_strings | dos::devinfo::device | dos::devinfo::null_device;
      return control_strings | dos::devinfo::device;
    default:
      return control_strings | dos::devinfo::device;
  }
}

}  // namespace

bool is_console(HANDLE h) {
  DWORD mode;
  return h != INVALID_HANDLE_VALUE && h != nullptr && GetConsoleMode(h, &mode);
}

WindowsStream::WindowsStream(HANDLE h, bool unix_line_ends)
    : h_(h), unix_line_ends_(unix_line_ends), information_(information_of(h, disk_file_)) {}

dos::Result<uint16_t> WindowsStream::read(std::span<uint8_t> out) {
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
    DWORD got = 0;
    if (!ReadFile(h_, chunk, static_cast<DWORD>(room < sizeof chunk ? room : sizeof chunk), &got,
                  nullptr)) {
      // The writer of a pipe gone is the end of the data.
      DWORD e = GetLastError();
      if (e == ERROR_BROKEN_PIPE || e == ERROR_HANDLE_EOF) break;
      if (n > 0) break;
      return {0, dos::Error::access_denied};
    }
    if (got == 0) break;
    for (DWORD i = 0; i < got; ++i) {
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

dos::Result<uint16_t> WindowsStream::write(std::span<const uint8_t> data) {
  // What goes to the NUL device goes nowhere: no host write at all.
  if (information_ & dos::devinfo::null_device) return {static_cast<uint16_t>(data.size())};
  size_t n = 0;
  while (n < data.size()) {
    DWORD put = 0;
    if (!WriteFile(h_, data.data() + n, static_cast<DWORD>(data.size() - n), &put, nullptr)) {
      DWORD e = GetLastError();
      if (e == ERROR_DISK_FULL || e == ERROR_HANDLE_DISK_FULL) break;
      return {static_cast<uint16_t>(n), dos::Error::write_fault};
    }
    if (put == 0) break;
    n += put;
  }
  return {static_cast<uint16_t>(n)};
}

std::shared_ptr<dos::Device> make_standard_stream(DWORD which) {
  HANDLE h = GetStdHandle(which);
  if (is_console(h)) return nullptr;
  // A handle that is not there at all reads as the end and writes nowhere, like NUL.
  if (h == INVALID_HANDLE_VALUE || h == nullptr) {
    h = CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                    nullptr, OPEN_EXISTING, 0, nullptr);
  }
  return std::make_shared<WindowsStream>(h, which == STD_INPUT_HANDLE);
}

}  // namespace troven::host::windows
