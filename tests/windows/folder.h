// A real folder for the Windows host's tests, made under the temporary folder.
#pragma once

#include <windows.h>

#include <string>

namespace troven::host::windows {

// A fresh folder under the temporary folder, removed with everything in it.
class Folder {
 public:
  Folder() {
    wchar_t base[MAX_PATH];
    GetTempPathW(MAX_PATH, base);
    // Starting at the process id keeps test processes running side by side mostly apart.
    // CreateDirectoryW fails on a name that exists, so with id 1200 a second live Folder finds
    // trv1200 taken and gets trv1201.
    for (unsigned n = GetCurrentProcessId();; ++n) {
      path_ = std::wstring(base) + L"trv" + std::to_wstring(n);
      if (CreateDirectoryW(path_.c_str(), nullptr)) break;
    }
  }
  ~Folder() { remove_tree(path_); }
  const std::wstring& path() const { return path_; }
  std::wstring operator/(const std::wstring& name) const { return path_ + L"\\" + name; }

  bool make_directory(const std::wstring& name) const {
    return CreateDirectoryW((*this / name).c_str(), nullptr);
  }
  // Replaces the content of an existing file. Attributes are set only after the handle is closed,
  // so a read-only file can still be filled first; 0 leaves them as created.
  bool write(const std::wstring& name, const std::string& bytes, DWORD attributes = 0) const {
    HANDLE h = CreateFileW((*this / name).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    DWORD n;
    WriteFile(h, bytes.data(), static_cast<DWORD>(bytes.size()), &n, nullptr);
    CloseHandle(h);
    return !attributes || SetFileAttributesW((*this / name).c_str(), attributes);
  }
  DWORD attributes(const std::wstring& name) const {
    return GetFileAttributesW((*this / name).c_str());
  }
  std::string read(const std::wstring& name) const {
    // As a reader that lets others on: a file a run holds stays readable.
    HANDLE h = CreateFileW((*this / name).c_str(), GENERIC_READ,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) return "<none>";
    std::string bytes(65536, '\0');
    DWORD n = 0;
    ReadFile(h, bytes.data(), static_cast<DWORD>(bytes.size()), &n, nullptr);
    CloseHandle(h);
    bytes.resize(n);
    return bytes;
  }

 private:
  static void remove_tree(const std::wstring& path) {
    WIN32_FIND_DATAW found;
    HANDLE f = FindFirstFileW((path + L"\\*").c_str(), &found);
    if (f != INVALID_HANDLE_VALUE) {
      do {
        std::wstring name = found.cFileName;
        // Following "." would recurse into the same folder without end; continue still runs
        // FindNextFileW in the loop's condition.
        if (name == L"." || name == L"..") continue;
        std::wstring child = path + L"\\" + name;
        // DeleteFileW refuses a read-only file, so the attribute is cleared first.
        SetFileAttributesW(child.c_str(), FILE_ATTRIBUTE_NORMAL);
        // A directory link is not entered, so what it points to keeps its contents; only the link
        // itself is removed below.
        if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) &&
            !(found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
          remove_tree(child);
        } else if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
          RemoveDirectoryW(child.c_str());
        } else {
          DeleteFileW(child.c_str());
        }
      } while (FindNextFileW(f, &found));
      FindClose(f);
    }
    // RemoveDirectoryW takes only an empty directory, hence children first.
    RemoveDirectoryW(path.c_str());
  }

  std::wstring path_;
};

}  // namespace troven::host::windows
