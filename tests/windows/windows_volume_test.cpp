// The Windows host's drives on real folders, under Wine or Windows.
#include "platform/host/windows/windows_volume.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace troven::host::windows {
namespace {

using dos::Access;
using dos::Error;

// A fresh folder under the temporary folder, removed with everything in it.
class Folder {
 public:
  Folder() {
    wchar_t base[MAX_PATH];
    GetTempPathW(MAX_PATH, base);
    for (unsigned n = GetCurrentProcessId();; ++n) {
      path_ = std::wstring(base) + L"trv" + std::to_wstring(n);
      if (CreateDirectoryW(path_.c_str(), nullptr)) break;
    }
  }
  ~Folder() { remove_tree(path_); }
  const std::wstring& path() const { return path_; }
  std::wstring operator/(const std::wstring& name) const { return path_ + L"\\" + name; }

  void make_directory(const std::wstring& name) const {
    ASSERT_TRUE(CreateDirectoryW((*this / name).c_str(), nullptr));
  }
  void write(const std::wstring& name, const std::string& bytes, DWORD attributes = 0) const {
    HANDLE h = CreateFileW((*this / name).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    DWORD n;
    WriteFile(h, bytes.data(), static_cast<DWORD>(bytes.size()), &n, nullptr);
    CloseHandle(h);
    if (attributes) ASSERT_TRUE(SetFileAttributesW((*this / name).c_str(), attributes));
  }
  std::string read(const std::wstring& name) const {
    HANDLE h = CreateFileW((*this / name).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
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
        if (name == L"." || name == L"..") continue;
        std::wstring child = path + L"\\" + name;
        SetFileAttributesW(child.c_str(), FILE_ATTRIBUTE_NORMAL);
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
    RemoveDirectoryW(path.c_str());
  }

  std::wstring path_;
};

std::vector<std::string> names_of(const std::vector<dos::DirEntry>& entries) {
  std::vector<std::string> names;
  for (const auto& e : entries) names.push_back(e.name);
  return names;
}

TEST(WindowsVolume, MadeFileIsReadBackAndRemoved) {
  Folder root;
  WindowsVolume volume(root.path());
  auto made = volume.create({"DWORK.TMP"}, 0);
  ASSERT_EQ(made.error, Error::none);
  const std::string text = "line one\r\nline two\r\n";
  auto written = made.value->write(0, {reinterpret_cast<const uint8_t*>(text.data()), text.size()});
  EXPECT_EQ(written.value, text.size());
  made.value.reset();

  auto opened = volume.open({"dwork.tmp"}, Access::read);
  ASSERT_EQ(opened.error, Error::none);
  std::vector<uint8_t> back(100);
  auto got = opened.value->read(0, back);
  ASSERT_EQ(got.error, Error::none);
  EXPECT_EQ(std::string(back.begin(), back.begin() + got.value), text);
  EXPECT_EQ(opened.value->size(), text.size());
  opened.value.reset();

  auto appended = volume.open({"DWORK.TMP"}, Access::read_write);
  ASSERT_EQ(appended.error, Error::none);
  appended.value->write(text.size(), {reinterpret_cast<const uint8_t*>("x"), 1});
  appended.value->truncate(4);
  appended.value.reset();
  EXPECT_EQ(root.read(L"DWORK.TMP"), "line");

  EXPECT_EQ(volume.remove({"DWORK.TMP"}), Error::none);
  EXPECT_EQ(root.read(L"DWORK.TMP"), "<none>");
  EXPECT_EQ(volume.stat({"DWORK.TMP"}).error, Error::file_not_found);
}

}  // namespace
}  // namespace troven::host::windows
