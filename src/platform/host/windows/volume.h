// A Windows folder as a DOS drive: DOS sees the names that are valid 8.3
// names, upper-cased, sorted by name, with the attributes the files carry.
// Every name is opened beneath the root's handle, one component at a time,
// and no reparse point (junction, symbolic link) is ever followed.
#pragma once

#include <windows.h>
#include <winternl.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/dos/volume.h"

namespace troven::host::windows {

// DOS packed date and time (local time) of a file time; clamped to 1980..2107.
void dos_stamp_of(const FILETIME& utc, uint16_t& date, uint16_t& time);

// The files this process made and has not deleted, shared by every drive of one
// machine: each stays held by a handle that lets other processes read it, never
// write, empty or delete it, until this process deletes it or ends. This process
// reaches them again through that handle.
class MadeFiles;
std::shared_ptr<MadeFiles> make_made_files();

// An absolute path in the \\?\ form that reaches past 260 characters ("C:\\BBS" ->
// "\\?\C:\\BBS", "\\\\server\\share" -> "\\?\UNC\\server\\share"); a path already
// in that form, or one not absolute, as it is.
std::wstring long_path_form(const std::wstring& path);
// The same path as it is usually written, without the \\?\ (or \\?\UNC) in front.
std::wstring plain_path_form(const std::wstring& path);

// The final path of what a handle reaches, links resolved, in its \\?\ form; empty
// when Windows cannot tell.
std::wstring final_path_of(HANDLE h);

// The calls through which the volume opens names beneath a folder's handle and learns
// what only real Windows gives in full (128-bit file ids, reparse tags, directory entries,
// a swapped name that reaches another file, the kind of thing a name opened), and
// deletes; a test replaces them for a while with faked results, where Wine cannot give
// them.
struct HandleCalls {
  std::function<BOOL(HANDLE, FILE_INFO_BY_HANDLE_CLASS, void*, DWORD)> get_information;
  std::function<BOOL(HANDLE, FILE_INFO_BY_HANDLE_CLASS, void*, DWORD)> set_information;
  // NtCreateFile with no allocation size and no extended attributes: the handle made,
  // the access, the name and the folder it lies in, then its attributes, share mode,
  // disposition and options.
  std::function<NTSTATUS(HANDLE*, ACCESS_MASK, OBJECT_ATTRIBUTES*, IO_STATUS_BLOCK*, ULONG, ULONG,
                         ULONG, ULONG)>
      create;
  // GetFileType's.
  std::function<DWORD(HANDLE)> file_type;
};
// Windows's own calls.
HandleCalls windows_handle_calls();
// The calls in use: a test's while it holds a HandleCallsOverride (Windows's own for each
// call it leaves empty), else Windows's own.
const HandleCalls& handle_calls();
class HandleCallsOverride {
 public:
  explicit HandleCallsOverride(HandleCalls calls);
  ~HandleCallsOverride();
  HandleCallsOverride(const HandleCallsOverride&) = delete;
  HandleCallsOverride& operator=(const HandleCallsOverride&) = delete;

 private:
  HandleCalls previous_;
};

// Information classes newer than the headers of the oldest Windows built for.
constexpr auto file_id_info = static_cast<FILE_INFO_BY_HANDLE_CLASS>(18);
constexpr auto file_disposition_info_ex = static_cast<FILE_INFO_BY_HANDLE_CLASS>(21);
struct FileIdInformation {
  ULONGLONG volume_serial;
  BYTE id[16];
};
struct FileDispositionInformationEx {
  DWORD flags;
};
constexpr DWORD disposition_delete = 0x1, disposition_posix = 0x2;

class WindowsVolume : public dos::Volume {
 public:
  // root: a folder ("C:\\", "D:\\BBS"); held open from its first use on.
  explicit WindowsVolume(std::wstring root, std::shared_ptr<MadeFiles> made = nullptr);
  ~WindowsVolume() override;
  WindowsVolume(const WindowsVolume&) = delete;
  WindowsVolume& operator=(const WindowsVolume&) = delete;

  // The root as given, made absolute; its final path (links resolved), or the
  // root as given when it cannot be opened.
  const std::wstring& root() const { return root_; }
  const std::wstring& final_root();

  dos::Condition condition(dos::Access access, const dos::Path& path) override;
  dos::Result<std::vector<dos::DirEntry>> list(const dos::Path& directory) override;
  dos::Result<dos::DirEntry> stat(const dos::Path& path) override;
  dos::Result<std::shared_ptr<dos::VolumeFile>> open(const dos::Path& file,
                                                     dos::Access access) override;
  dos::Result<std::shared_ptr<dos::VolumeFile>> create(const dos::Path& file,
                                                       uint8_t attributes) override;
  dos::Result<std::shared_ptr<dos::VolumeFile>> create_new(const dos::Path& file,
                                                           uint8_t attributes) override;
  dos::Error remove(const dos::Path& file) override;
  std::optional<dos::FileIdentity> identity(const dos::Path& file) override;
  dos::FreeSpace free_space() override;
  std::optional<std::string> label() override;
  uint32_t serial_number() override;

 private:
  // Opens the root again when it is not held (gone, or not there at the start).
  bool root_present();

  std::wstring root_;
  std::wstring final_root_;
  std::wstring root_path_;  // the held root's final path, as Windows gives it
  HANDLE root_handle_ = INVALID_HANDLE_VALUE;
  std::shared_ptr<MadeFiles> made_;
};

}  // namespace troven::host::windows
