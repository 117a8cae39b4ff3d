/*
 * Connects a redirected standard handle to synchronous ReadFile and WriteFile calls.
 * make_standard_stream turns consoles away, puts NUL in place of a missing handle and builds the
 * stream, whose constructor classifies the handle once and passes the result to describe. After
 * that, read_host and write_host reduce each Win32 outcome to done, ended or failed, with a byte
 * count only for done.
 */
#include "platform/host/windows/stream.h"

#include <winternl.h>

namespace troven::host::windows {

namespace {

// Drives count from 0 (A: is 0), so 2 is C:.
constexpr uint16_t drive_c = 2;
// Bit 15 of a device's word: its driver takes control strings, as NUL's does.
constexpr uint16_t control_strings = 0x8000;
// NtQueryVolumeInformationFile's device class (FileFsDeviceInformation) of NUL.
constexpr ULONG device_null = 0x15;
constexpr int file_fs_device_information = 4;

// The system call fills this by layout, so the order and width of both fields must stay.
struct DeviceInformation {
  ULONG type;
  ULONG characteristics;
};

extern "C" NTSTATUS NTAPI NtQueryVolumeInformationFile(HANDLE, PIO_STATUS_BLOCK, PVOID, ULONG, int);

bool is_null_device(HANDLE h) {
  IO_STATUS_BLOCK io{};
  DeviceInformation info{};
  // A negative status is a failure; info.type is then not looked at and the handle counts as not
  // NUL.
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
  // The file type alone cannot tell, as NUL is a character device too; GetConsoleMode succeeds
  // only on a console.
  return h != INVALID_HANDLE_VALUE && h != nullptr && GetConsoleMode(h, &mode);
}

WindowsStream::WindowsStream(HANDLE h, bool unix_line_ends) : StreamDevice(unix_line_ends), h_(h) {
  bool disk_file = false;
  uint16_t information = information_of(h, disk_file);
  describe(information, disk_file);
}

Transfer WindowsStream::read_host(uint8_t* into, size_t size) {
  DWORD got = 0;
  if (!ReadFile(h_, into, static_cast<DWORD>(size), &got, nullptr)) {
    // The writer of a pipe gone is the end of the data.
    DWORD e = GetLastError();
    if (e == ERROR_BROKEN_PIPE || e == ERROR_HANDLE_EOF) return {Transfer::ended};
    return {Transfer::failed};
  }
  // At the end of a disk file ReadFile succeeds with 0 bytes, which gives done with a count of 0,
  // not ended.
  return {Transfer::done, got};
}

Transfer WindowsStream::write_host(const uint8_t* data, size_t size) {
  DWORD put = 0;
  if (!WriteFile(h_, data, static_cast<DWORD>(size), &put, nullptr)) {
    DWORD e = GetLastError();
    // A full disk is told apart from a fault: it gives ended, not failed.
    if (e == ERROR_DISK_FULL || e == ERROR_HANDLE_DISK_FULL) return {Transfer::ended};
    return {Transfer::failed};
  }
  return {Transfer::done, put};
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
