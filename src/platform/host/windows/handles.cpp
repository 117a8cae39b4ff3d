// The calls on handles a test may put in place of Windows's own, and the paths of what a
// handle reaches: its final path, and the long and plain forms of a path.
#include <windows.h>
#include <winternl.h>

#include <string>
#include <utility>

#include "platform/host/windows/volume.h"

namespace troven::host::windows {

namespace {

// The calls a test has put in place of Windows's own; empty: Windows's own.
HandleCalls overriding;

}  // namespace

HandleCalls windows_handle_calls() {
  return {[](HANDLE h, FILE_INFO_BY_HANDLE_CLASS kind, void* into, DWORD size) {
            return GetFileInformationByHandleEx(h, kind, into, size);
          },
          [](HANDLE h, FILE_INFO_BY_HANDLE_CLASS kind, void* from, DWORD size) {
            return SetFileInformationByHandle(h, kind, from, size);
          },
          [](HANDLE* h, ACCESS_MASK access, OBJECT_ATTRIBUTES* name, IO_STATUS_BLOCK* io,
             ULONG attributes, ULONG share, ULONG disposition, ULONG options) {
            return NtCreateFile(h, access, name, io, nullptr, attributes, share, disposition,
                                options, nullptr, 0);
          },
          [](HANDLE h) { return GetFileType(h); }};
}

const HandleCalls& handle_calls() {
  static const HandleCalls windows = windows_handle_calls();
  return overriding.get_information ? overriding : windows;
}

HandleCallsOverride::HandleCallsOverride(HandleCalls calls) : previous_(std::move(overriding)) {
  HandleCalls windows = windows_handle_calls();
  if (!calls.get_information) calls.get_information = std::move(windows.get_information);
  if (!calls.set_information) calls.set_information = std::move(windows.set_information);
  if (!calls.create) calls.create = std::move(windows.create);
  if (!calls.file_type) calls.file_type = std::move(windows.file_type);
  overriding = std::move(calls);
}

HandleCallsOverride::~HandleCallsOverride() {
  overriding = std::move(previous_);
}

std::wstring final_path_of(HANDLE h) {
  std::wstring path(MAX_PATH, L'\0');
  for (int tries = 0; tries < 3; ++tries) {
    DWORD n = GetFinalPathNameByHandleW(h, path.data(), static_cast<DWORD>(path.size()),
                                        FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (n > 0 && n < path.size()) {
      path.resize(n);
      return path;
    }
    // Too small: n counts the terminator (Wine says so by an error instead).
    if (n == 0 && GetLastError() != ERROR_NOT_ENOUGH_MEMORY &&
        GetLastError() != ERROR_INSUFFICIENT_BUFFER && GetLastError() != ERROR_MORE_DATA)
      return {};
    path.resize(n > path.size() ? n : 32768);
  }
  return {};
}

std::wstring long_path_form(const std::wstring& path) {
  if (path.rfind(L"\\\\?\\", 0) == 0) return path;
  if (path.rfind(L"\\\\", 0) == 0) return L"\\\\?\\UNC\\" + path.substr(2);
  if (path.size() >= 3 && path[1] == L':' && path[2] == L'\\') return L"\\\\?\\" + path;
  return path;
}

std::wstring plain_path_form(const std::wstring& path) {
  if (path.rfind(L"\\\\?\\UNC\\", 0) == 0) return L"\\\\" + path.substr(8);
  if (path.rfind(L"\\\\?\\", 0) == 0) return path.substr(4);
  return path;
}

}  // namespace troven::host::windows
