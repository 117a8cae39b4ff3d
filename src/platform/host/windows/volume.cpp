#include "platform/host/windows/volume.h"

#include <winternl.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <tuple>
#include <utility>
#include <vector>

#include "platform/dos/names.h"
#include "platform/host/dos_facts.h"

namespace troven::host::windows {

namespace {

using dos::Error;
using FileResult = dos::Result<std::shared_ptr<dos::VolumeFile>>;

// The attributes DOS shows are the file's own; the others (normal, compressed...) are not DOS's.
constexpr DWORD dos_attribute_bits = 0x37;
// How every name below the root is opened: synchronously, and a reparse point as
// itself, never what it points to.
constexpr ULONG open_options = FILE_SYNCHRONOUS_IO_NONALERT | FILE_OPEN_REPARSE_POINT;
constexpr ULONG share_all = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
// A file open for writing takes no second writer, in this process or another: two
// runs that append to one path list at once would write over each other's lines.
// The second gets a sharing violation instead and nothing is lost.
constexpr ULONG share_with_writer = FILE_SHARE_READ | FILE_SHARE_DELETE;
// A file this process made is held by a handle that lets others read it and nothing
// more, so that no other run writes, empties or deletes the work file it made.
constexpr ULONG share_with_maker = FILE_SHARE_READ;
// How a choice of share mode is left to open_beneath: by the access asked for.
constexpr ULONG share_by_access = ~ULONG{0};
// The largest size a DOS file can have: positions are 32 bits.
constexpr uint64_t largest_file = 0xFFFFFFFF;
constexpr ACCESS_MASK directory_access =
    FILE_LIST_DIRECTORY | FILE_TRAVERSE | FILE_READ_ATTRIBUTES | SYNCHRONIZE;

std::wstring widen(std::string_view ascii) {
  return std::wstring(ascii.begin(), ascii.end());
}

// A handle that closes itself.
class Handle {
 public:
  Handle() = default;
  explicit Handle(HANDLE h) : h_(h) {}
  ~Handle() { reset(); }
  Handle(Handle&& other) noexcept : h_(std::exchange(other.h_, INVALID_HANDLE_VALUE)) {}
  Handle& operator=(Handle&& other) noexcept {
    if (this != &other) {
      reset();
      h_ = std::exchange(other.h_, INVALID_HANDLE_VALUE);
    }
    return *this;
  }
  HANDLE get() const { return h_; }
  HANDLE release() { return std::exchange(h_, INVALID_HANDLE_VALUE); }
  bool valid() const { return h_ != INVALID_HANDLE_VALUE && h_ != nullptr; }
  void reset() {
    if (valid()) CloseHandle(h_);
    h_ = INVALID_HANDLE_VALUE;
  }

 private:
  HANDLE h_ = INVALID_HANDLE_VALUE;
};

// The DOS error a request gets for a Win32 error.
Error error_of(DWORD e) {
  switch (e) {
    case ERROR_FILE_NOT_FOUND:
      return Error::file_not_found;
    case ERROR_PATH_NOT_FOUND:
    case ERROR_BAD_PATHNAME:
    case ERROR_DIRECTORY:
      return Error::path_not_found;
    case ERROR_TOO_MANY_OPEN_FILES:
      return Error::too_many_open_files;
    case ERROR_WRITE_PROTECT:
      return Error::write_protect;
    case ERROR_NOT_READY:
      return Error::not_ready;
    case ERROR_SHARING_VIOLATION:
      return Error::sharing_violation;
    case ERROR_LOCK_VIOLATION:
      return Error::lock_violation;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
      return Error::file_exists;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
      return Error::cannot_make;
    default:
      return Error::access_denied;
  }
}

// The final path a name of a directory must have when it is that name itself.
std::wstring path_below(const std::wstring& directory, const std::wstring& name) {
  if (name.empty()) return directory;
  return !directory.empty() && directory.back() == L'\\' ? directory + name
                                                         : directory + L'\\' + name;
}

// Whether a reparse point leads elsewhere (a symbolic link, a junction, a mount point,
// or a tag that does not say): never followed. Other tags (cloud placeholders,
// deduplicated files) are files and folders as they are.
bool leads_elsewhere(DWORD attributes, DWORD tag) {
  return (attributes & FILE_ATTRIBUTE_REPARSE_POINT) &&
         (tag == 0 || IsReparseTagNameSurrogate(tag));
}

// What an open handle is: none when its facts cannot be had, a link, or another
// reparse point (its data then reached only without FILE_OPEN_REPARSE_POINT), or none.
enum class Kind { unknown, link, other_reparse_point, plain };
Kind kind_of(HANDLE h) {
  FILE_ATTRIBUTE_TAG_INFO tag;
  if (!handle_calls().get_information(h, FileAttributeTagInfo, &tag, sizeof tag))
    return Kind::unknown;
  if (leads_elsewhere(tag.FileAttributes, tag.ReparseTag)) return Kind::link;
  if (tag.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) return Kind::other_reparse_point;
  return Kind::plain;
}

// Windows 10 1803 and later follow no reparse point on the way to a name opened with
// OBJ_DONT_REPARSE: the open itself fails (STATUS_REPARSE_POINT_ENCOUNTERED), so a link
// swapped in for a name is never followed, atomically. Older Windows refuses the flag as
// an invalid parameter; the name is then opened without it, and the proof of the handle
// below stands alone.
constexpr NTSTATUS status_invalid_parameter = static_cast<NTSTATUS>(0xC000000D);

NTSTATUS create_beneath(HANDLE& h, ACCESS_MASK access, OBJECT_ATTRIBUTES& object, ULONG attributes,
                        ULONG share, ULONG disposition, ULONG options) {
  IO_STATUS_BLOCK io{};
  object.Attributes |= OBJ_DONT_REPARSE;
  NTSTATUS status =
      handle_calls().create(&h, access, &object, &io, attributes, share, disposition, options);
  if (status != status_invalid_parameter) return status;
  object.Attributes &= ~ULONG{OBJ_DONT_REPARSE};
  return handle_calls().create(&h, access, &object, &io, attributes, share, disposition, options);
}

// One name opened beneath a directory handle, as openat opens it: the name is one
// component (an 8.3 name has no separator), no reparse point on the way is followed, and
// one at the name is opened as itself. What was opened then proves where it is, whatever
// the name's attributes said: not a reparse point, a disk file or folder (a pipe or a
// device at a file's name is no DOS file), and its final path that of the name in the
// parent (parent_path is the parent's own). Wine follows a file link even so, and a name
// may have been swapped for a link since it was listed; a handle that fails is closed
// unused, as a link is refused.
Handle open_beneath(HANDLE parent, const std::wstring& parent_path, const std::wstring& name,
                    ACCESS_MASK access, ULONG disposition, ULONG options, ULONG attributes,
                    Error& error, ULONG share = share_by_access,
                    std::wstring* opened_path = nullptr) {
  UNICODE_STRING text;
  text.Buffer = const_cast<wchar_t*>(name.c_str());
  text.Length = static_cast<USHORT>(name.size() * sizeof(wchar_t));
  text.MaximumLength = text.Length;
  OBJECT_ATTRIBUTES object;
  InitializeObjectAttributes(&object, &text, OBJ_CASE_INSENSITIVE, parent, nullptr);
  HANDLE h = INVALID_HANDLE_VALUE;
  if (share == share_by_access) {
    share = (access & (GENERIC_WRITE | FILE_WRITE_DATA)) ? share_with_writer : share_all;
  }
  NTSTATUS status = create_beneath(h, access | SYNCHRONIZE, object, attributes, share, disposition,
                                   options | open_options);
  if (status < 0) {
    error = error_of(RtlNtStatusToDosError(status));
    return {};
  }
  Handle opened(h);
  Kind kind = kind_of(h);
  if (kind == Kind::other_reparse_point && disposition == FILE_OPEN) {
    // A placeholder's data is the file system's to give: opened again as the file
    // itself, and proved again below.
    opened.reset();
    status = create_beneath(h, access | SYNCHRONIZE, object, attributes, share, disposition,
                            (options | open_options) & ~ULONG{FILE_OPEN_REPARSE_POINT});
    if (status < 0) {
      error = error_of(RtlNtStatusToDosError(status));
      return {};
    }
    opened = Handle(h);
    kind = kind_of(h) == Kind::link ? Kind::link : Kind::plain;
  }
  std::wstring path = final_path_of(h);
  if (parent_path.empty() || path != path_below(parent_path, name) || kind == Kind::link ||
      kind == Kind::unknown || handle_calls().file_type(h) != FILE_TYPE_DISK) {
    error = Error::access_denied;
    return {};
  }
  if (opened_path) *opened_path = std::move(path);
  error = Error::none;
  return opened;
}

// Deletes the file a checked handle reaches. Where the file system has POSIX semantics
// the name goes at once, even while another program holds the file open, so that the
// next run's create of the same name does not meet a file still "delete pending".
bool delete_by_handle(HANDLE h) {
  FileDispositionInformationEx posix{disposition_delete | disposition_posix};
  if (handle_calls().set_information(h, file_disposition_info_ex, &posix, sizeof posix))
    return true;
  FILE_DISPOSITION_INFO gone{TRUE};
  return handle_calls().set_information(h, FileDispositionInfo, &gone, sizeof gone);
}

// The file a handle reaches: its volume's serial number and its 128-bit id on that
// volume (ReFS needs all of it), or its 64-bit index where the file system has no such
// id. An id of 0 (some SMB servers) tells nothing: no file is the same as another by it.
std::optional<dos::FileIdentity> identity_of(HANDLE h) {
  FileIdInformation id{};
  if (handle_calls().get_information(h, file_id_info, &id, sizeof id)) {
    uint64_t low = 0, high = 0;
    std::memcpy(&low, id.id, 8);
    std::memcpy(&high, id.id + 8, 8);
    if (low == 0 && high == 0) return std::nullopt;
    return dos::FileIdentity{id.volume_serial, low, high};
  }
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(h, &info)) return std::nullopt;
  uint64_t index = uint64_t{info.nFileIndexHigh} << 32 | info.nFileIndexLow;
  if (index == 0) return std::nullopt;
  return dos::FileIdentity{info.dwVolumeSerialNumber, index};
}

// Whether a file is too large for DOS to reach its end (4 GiB or more).
bool too_large(HANDLE h) {
  LARGE_INTEGER size;
  return !GetFileSizeEx(h, &size) || static_cast<uint64_t>(size.QuadPart) > largest_file;
}

// One visible entry of a host directory, with the facts DOS shows for it.
struct HostEntry {
  std::wstring host_name;
  dos::DirEntry entry;
};

// A host directory as DOS sees it.
struct FolderListing {
  dos::DirEntry self;              // the directory's own facts, for "." and ".."
  std::vector<HostEntry> entries;  // sorted by DOS name

  const HostEntry* find(const std::string& dos_name) const {
    auto it = std::lower_bound(
        entries.begin(), entries.end(), dos_name,
        [](const HostEntry& e, const std::string& name) { return e.entry.name < name; });
    return it != entries.end() && it->entry.name == dos_name ? &*it : nullptr;
  }
};

FILETIME filetime_of(const LARGE_INTEGER& t) {
  FILETIME f;
  f.dwLowDateTime = static_cast<DWORD>(t.QuadPart & 0xFFFFFFFF);
  f.dwHighDateTime = static_cast<DWORD>(static_cast<uint64_t>(t.QuadPart) >> 32);
  return f;
}

// The entries of an open directory: valid 8.3 names only, links never shown.
std::optional<FolderListing> listing_of(HANDLE directory) {
  FolderListing l;
  BY_HANDLE_FILE_INFORMATION self;
  if (!GetFileInformationByHandle(directory, &self)) return std::nullopt;
  l.self.attributes = dos::attr::directory;
  dos_stamp_of(self.ftLastWriteTime, l.self.date, l.self.time);

  std::vector<HostEntry> found;
  alignas(8) static thread_local BYTE buffer[64 * 1024];
  FILE_INFO_BY_HANDLE_CLASS kind = FileFullDirectoryRestartInfo;
  while (handle_calls().get_information(directory, kind, buffer, sizeof buffer)) {
    kind = FileFullDirectoryInfo;
    for (BYTE* at = buffer;;) {
      auto* info = reinterpret_cast<FILE_FULL_DIR_INFO*>(at);
      std::wstring_view name(info->FileName, info->FileNameLength / sizeof(wchar_t));
      auto dos_name = dos_name_of(name);
      // A reparse point's tag stands where the size of its extended attributes would.
      if (dos_name && !leads_elsewhere(info->FileAttributes, info->EaSize)) {
        HostEntry& e = found.emplace_back();
        e.host_name = name;
        e.entry.name = *dos_name;
        e.entry.attributes = static_cast<uint8_t>(info->FileAttributes & dos_attribute_bits);
        bool is_directory = info->FileAttributes & FILE_ATTRIBUTE_DIRECTORY;
        e.entry.size = is_directory
                           ? 0
                           : static_cast<uint32_t>(std::min<uint64_t>(
                                 static_cast<uint64_t>(info->EndOfFile.QuadPart), UINT32_MAX));
        dos_stamp_of(filetime_of(info->LastWriteTime), e.entry.date, e.entry.time);
      }
      if (info->NextEntryOffset == 0) break;
      at += info->NextEntryOffset;
    }
  }
  if (GetLastError() != ERROR_NO_MORE_FILES && GetLastError() != ERROR_FILE_NOT_FOUND)
    return std::nullopt;
  // Host names that differ only in case (a folder that tells case apart) are twins DOS
  // spells all the same; of two, the host names' order puts the upper-case spelling first.
  sort_in_dos_order(
      found.begin(), found.end(),
      [](const HostEntry& a, const HostEntry& b) {
        return a.entry.name.view().compare(b.entry.name.view());
      },
      [](const HostEntry& a, const HostEntry& b) { return a.host_name < b.host_name; });
  keep_first_seen_twins(
      found, 0, [](const HostEntry& a, const HostEntry& b) { return a.entry.name == b.entry.name; },
      [](const HostEntry&) { return true; });  // links were left out as they were read
  l.entries = std::move(found);
  return l;
}

// A directory opened beneath the root, with its final path: what is opened
// beneath it must lie there.
struct Directory {
  Handle handle;
  std::wstring path;
  HANDLE get() const { return handle.get(); }
  bool valid() const { return handle.valid(); }
};

// The directory a DOS directory path names, opened beneath the root one
// component at a time, each found by its listed name. The root is opened anew
// beneath its held handle (an empty name), so that every caller owns what it gets
// and each listing reads the folder afresh.
Directory open_directory(HANDLE root, const std::wstring& root_path, const dos::Path& directory,
                         Error& error) {
  constexpr ULONG as_directory = FILE_DIRECTORY_FILE | FILE_OPEN_FOR_BACKUP_INTENT;
  Directory here;
  here.handle = open_beneath(root, root_path, L"", directory_access, FILE_OPEN, as_directory, 0,
                             error, share_by_access, &here.path);
  for (const auto& component : directory) {
    auto l = here.valid() ? listing_of(here.get()) : std::nullopt;
    const HostEntry* e = l ? l->find(dos::upper_text(component)) : nullptr;
    if (!e || !(e->entry.attributes & dos::attr::directory)) {
      error = Error::path_not_found;
      return {};
    }
    Directory next;
    next.handle = open_beneath(here.get(), here.path, e->host_name, directory_access, FILE_OPEN,
                               as_directory, 0, error, share_by_access, &next.path);
    here = std::move(next);
  }
  if (!here.valid()) {
    error = Error::path_not_found;
    return {};
  }
  error = Error::none;
  return here;
}

// Where a DOS file path leads: its directory (open), that directory's listing, and
// the entry when there is one.
struct Lookup {
  Error error = Error::none;
  Directory directory;
  FolderListing listing;
  const HostEntry* entry = nullptr;
  std::string name;  // the last component, upper case
};

Lookup place_of(HANDLE root, const std::wstring& root_path, const dos::Path& path) {
  Lookup p;
  if (path.empty()) {
    p.error = Error::access_denied;
    return p;
  }
  dos::Path parent(path.begin(), path.end() - 1);
  p.directory = open_directory(root, root_path, parent, p.error);
  if (!p.directory.valid()) return p;
  auto l = listing_of(p.directory.get());
  if (!l) {
    p.error = Error::path_not_found;
    return p;
  }
  p.listing = std::move(*l);
  p.name = dos::upper_text(path.back());
  p.entry = p.listing.find(p.name);
  return p;
}

class WindowsFile : public dos::VolumeFile {
 public:
  explicit WindowsFile(Handle h) : h_(std::move(h)) {}

  dos::Result<uint32_t> read(uint32_t position, std::span<uint8_t> out) override {
    size_t done = 0;
    while (done < out.size()) {
      OVERLAPPED at = at_position(position + done);
      DWORD n = 0;
      if (!ReadFile(h_.get(), out.data() + done, static_cast<DWORD>(out.size() - done), &n, &at)) {
        if (GetLastError() == ERROR_HANDLE_EOF) break;
        return dos::Result<uint32_t>::fail(Error::read_fault);
      }
      if (n == 0) break;
      done += n;
    }
    return {static_cast<uint32_t>(done)};
  }

  dos::Result<uint32_t> write(uint32_t position, std::span<const uint8_t> data) override {
    // Nothing goes past the last position a DOS file can have.
    data =
        data.first(static_cast<size_t>(std::min<uint64_t>(data.size(), largest_file - position)));
    size_t done = 0;
    while (done < data.size()) {
      OVERLAPPED at = at_position(position + done);
      DWORD n = 0;
      if (!WriteFile(h_.get(), data.data() + done, static_cast<DWORD>(data.size() - done), &n,
                     &at)) {
        DWORD e = GetLastError();
        if (e == ERROR_DISK_FULL || e == ERROR_HANDLE_DISK_FULL) break;  // a short count
        return dos::Result<uint32_t>::fail(e == ERROR_WRITE_PROTECT ? Error::write_protect
                                                                    : Error::write_fault);
      }
      if (n == 0) break;
      done += n;
    }
    return {static_cast<uint32_t>(done)};
  }

  dos::Result<uint32_t> truncate(uint32_t position) override {
    FILE_END_OF_FILE_INFO end;
    end.EndOfFile.QuadPart = position;
    if (!handle_calls().set_information(h_.get(), FileEndOfFileInfo, &end, sizeof end)) {
      return dos::Result<uint32_t>::fail(
          GetLastError() == ERROR_WRITE_PROTECT ? Error::write_protect : Error::write_fault);
    }
    return {position};
  }

  uint32_t size() override {
    LARGE_INTEGER size;
    if (!GetFileSizeEx(h_.get(), &size)) return 0;
    return static_cast<uint32_t>(
        std::min<uint64_t>(static_cast<uint64_t>(size.QuadPart), UINT32_MAX));
  }

  std::optional<dos::FileIdentity> identity() override { return identity_of(h_.get()); }

 private:
  static OVERLAPPED at_position(uint64_t position) {
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(position & 0xFFFFFFFF);
    at.OffsetHigh = static_cast<DWORD>(position >> 32);
    return at;
  }

  Handle h_;
};

constexpr ACCESS_MASK file_access[] = {GENERIC_READ, GENERIC_WRITE, GENERIC_READ | GENERIC_WRITE};
// What the handle that holds a made file may do: anything this process does with it.
constexpr ACCESS_MASK made_access = GENERIC_READ | GENERIC_WRITE | DELETE;

}  // namespace

class MadeFiles {
 public:
  // A handle of this process's own to a file it made, as the holding handle may use
  // it (no share mode stands between them); none when the file is not one it made.
  Handle reach(const dos::FileIdentity& id) {
    auto it = held_.find(key_of(id));
    HANDLE copy = INVALID_HANDLE_VALUE;
    if (it == held_.end() ||
        !DuplicateHandle(GetCurrentProcess(), it->second.get(), GetCurrentProcess(), &copy, 0,
                         FALSE, DUPLICATE_SAME_ACCESS)) {
      return {};
    }
    return Handle(copy);
  }
  // Holds a file just made (or emptied), by a handle of its own, unless it is held.
  void keep(HANDLE made) {
    auto id = identity_of(made);
    HANDLE copy = INVALID_HANDLE_VALUE;
    if (!id || held_.count(key_of(*id)) ||
        !DuplicateHandle(GetCurrentProcess(), made, GetCurrentProcess(), &copy, 0, FALSE,
                         DUPLICATE_SAME_ACCESS)) {
      return;
    }
    held_.emplace(key_of(*id), Handle(copy));
  }
  // Lets go of a file, handing its holding handle over (none when it is not held).
  Handle release(const dos::FileIdentity& id) {
    auto it = held_.find(key_of(id));
    if (it == held_.end()) return {};
    Handle h = std::move(it->second);
    held_.erase(it);
    return h;
  }

 private:
  static std::tuple<uint64_t, uint64_t, uint64_t> key_of(const dos::FileIdentity& id) {
    return {id.device, id.inode, id.inode_high};
  }
  std::map<std::tuple<uint64_t, uint64_t, uint64_t>, Handle> held_;
};

std::shared_ptr<MadeFiles> make_made_files() {
  return std::make_shared<MadeFiles>();
}

namespace {

// The identity of a file of a directory, read through a handle that may neither
// read nor write it, so that no share mode refuses it.
std::optional<dos::FileIdentity> identity_in(const Directory& directory, const std::wstring& name) {
  Error ignored;
  Handle probe = open_beneath(directory.get(), directory.path, name, FILE_READ_ATTRIBUTES,
                              FILE_OPEN, FILE_NON_DIRECTORY_FILE, 0, ignored);
  return probe.valid() ? identity_of(probe.get()) : std::nullopt;
}

// A handle of this process's own to a file of a directory that it made; none when
// the file is not one it holds.
Handle reach_made(MadeFiles& made, const Directory& directory, const std::wstring& name) {
  auto id = identity_in(directory, name);
  return id ? made.reach(*id) : Handle();
}

}  // namespace

void dos_stamp_of(const FILETIME& utc, uint16_t& date, uint16_t& time) {
  // Local time by the rules in force at that time (a July file in summer time), not by
  // today's offset, which FileTimeToLocalFileTime would take.
  SYSTEMTIME universal{}, t{};
  if (!FileTimeToSystemTime(&utc, &universal) ||
      !SystemTimeToTzSpecificLocalTime(nullptr, &universal, &t))
    t.wYear = 0;
  pack_dos_stamp(t.wYear, t.wMonth, t.wDay, t.wHour, t.wMinute, t.wSecond, date, time);
}

WindowsVolume::WindowsVolume(std::wstring root, std::shared_ptr<MadeFiles> made)
    : made_(made ? std::move(made) : make_made_files()) {
  // An absolute root, so that a later change of the current directory moves nothing.
  const wchar_t* given = root.empty() ? L"." : root.c_str();
  DWORD n = GetFullPathNameW(given, 0, nullptr, nullptr);
  if (n > 0) {
    std::wstring full(n, L'\0');
    n = GetFullPathNameW(given, n, full.data(), nullptr);
    if (n > 0 && n < full.size()) {
      full.resize(n);
      root = std::move(full);
    }
  }
  root_ = std::move(root);
  final_root_ = root_;
}

const std::wstring& WindowsVolume::final_root() {
  root_present();
  return final_root_;
}

WindowsVolume::~WindowsVolume() {
  if (root_handle_ != INVALID_HANDLE_VALUE) CloseHandle(root_handle_);
}

bool WindowsVolume::root_present() {
  if (root_handle_ != INVALID_HANDLE_VALUE) {
    FILE_STANDARD_INFO info;
    if (handle_calls().get_information(root_handle_, FileStandardInfo, &info, sizeof info) &&
        !info.DeletePending && info.NumberOfLinks > 0) {
      return true;
    }
    CloseHandle(root_handle_);
  }
  // The root named by the user may itself be a link: that one is followed.
  // In the \\?\ form, so that a root past 260 characters opens.
  root_handle_ = CreateFileW(long_path_form(root_).c_str(), directory_access, share_all, nullptr,
                             OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (root_handle_ == INVALID_HANDLE_VALUE) return false;
  // Everything opened beneath the root must lie beneath this path.
  root_path_ = final_path_of(root_handle_);
  final_root_ = root_path_.empty() ? root_ : root_path_;
  final_root_ = plain_path_form(final_root_);
  return true;
}

dos::Condition WindowsVolume::condition(dos::Access access, const dos::Path& path) {
  (void)path;
  if (!root_present()) return dos::Condition::not_ready;
  DWORD flags = 0;
  if (access != dos::Access::read &&
      GetVolumeInformationByHandleW(root_handle_, nullptr, 0, nullptr, nullptr, &flags, nullptr,
                                    0) &&
      (flags & FILE_READ_ONLY_VOLUME)) {
    return dos::Condition::write_protected;
  }
  return dos::Condition::ready;
}

dos::Result<std::vector<dos::DirEntry>> WindowsVolume::list(const dos::Path& directory) {
  using R = dos::Result<std::vector<dos::DirEntry>>;
  if (!root_present()) return R::fail(Error::path_not_found);
  Error error;
  Directory h = open_directory(root_handle_, root_path_, directory, error);
  auto l = h.valid() ? listing_of(h.get()) : std::nullopt;
  if (!l) return R::fail(Error::path_not_found);
  std::vector<dos::DirEntry> entries;
  entries.reserve(l->entries.size() + 2);
  if (!directory.empty()) {
    // DOS stamps "." and ".." with the directory's own date.
    for (const char* name : {".", ".."}) {
      dos::DirEntry dot = l->self;
      dot.name = name;
      entries.push_back(dot);
    }
  }
  for (const auto& e : l->entries) entries.push_back(e.entry);
  return {std::move(entries)};
}

dos::Result<dos::DirEntry> WindowsVolume::stat(const dos::Path& path) {
  if (path.empty()) {
    dos::DirEntry root_entry;
    root_entry.attributes = dos::attr::directory;
    return {root_entry};
  }
  if (!root_present()) return dos::Result<dos::DirEntry>::fail(Error::path_not_found);
  Lookup p = place_of(root_handle_, root_path_, path);
  if (p.error != Error::none) return dos::Result<dos::DirEntry>::fail(p.error);
  if (!p.entry) return dos::Result<dos::DirEntry>::fail(Error::file_not_found);
  return {p.entry->entry};
}

FileResult WindowsVolume::open(const dos::Path& file, dos::Access access) {
  if (!root_present()) return FileResult::fail(Error::path_not_found);
  Lookup p = place_of(root_handle_, root_path_, file);
  if (p.error != Error::none) return FileResult::fail(p.error);
  if (!p.entry) return FileResult::fail(Error::file_not_found);
  if (p.entry->entry.attributes & dos::attr::directory)
    return FileResult::fail(Error::access_denied);
  // DOS keeps a read-only file from writing.
  if (access != dos::Access::read && (p.entry->entry.attributes & dos::attr::read_only))
    return FileResult::fail(Error::access_denied);
  Error error = Error::none;
  Handle h = reach_made(*made_, p.directory, p.entry->host_name);
  if (!h.valid()) {
    h = open_beneath(p.directory.get(), p.directory.path, p.entry->host_name,
                     file_access[static_cast<int>(access)], FILE_OPEN, FILE_NON_DIRECTORY_FILE, 0,
                     error);
  }
  if (!h.valid()) return FileResult::fail(error);
  // A file DOS cannot address to its end (4 GiB or more) is not opened.
  if (too_large(h.get())) return FileResult::fail(Error::access_denied);
  return {std::make_shared<WindowsFile>(std::move(h))};
}

FileResult WindowsVolume::create(const dos::Path& file, uint8_t attributes) {
  if (attributes & (dos::attr::volume_label | dos::attr::directory))
    return FileResult::fail(Error::access_denied);
  if (!root_present()) return FileResult::fail(Error::path_not_found);
  Lookup p = place_of(root_handle_, root_path_, file);
  if (p.error != Error::none) return FileResult::fail(p.error);
  Error error;
  if (p.entry) {
    if (p.entry->entry.attributes & (dos::attr::directory | dos::attr::read_only))
      return FileResult::fail(Error::access_denied);
    // An existing file is emptied, and held from then on; its attributes stay as they are.
    Handle h = reach_made(*made_, p.directory, p.entry->host_name);
    if (!h.valid()) {
      h = open_beneath(p.directory.get(), p.directory.path, p.entry->host_name, made_access,
                       FILE_OPEN, FILE_NON_DIRECTORY_FILE, 0, error, share_with_maker);
    }
    if (!h.valid()) return FileResult::fail(error);
    made_->keep(h.get());
    auto made = std::make_shared<WindowsFile>(std::move(h));
    if (!made->truncate(0).ok()) return FileResult::fail(Error::access_denied);
    return {made};
  }
  if (!dos_name_of(widen(p.name))) return FileResult::fail(Error::access_denied);
  // The handle that makes a read-only file may still write, as on DOS.
  DWORD host_attributes =
      FILE_ATTRIBUTE_ARCHIVE |
      (attributes & (dos::attr::read_only | dos::attr::hidden | dos::attr::system));
  Handle h =
      open_beneath(p.directory.get(), p.directory.path, widen(p.name), made_access, FILE_CREATE,
                   FILE_NON_DIRECTORY_FILE, host_attributes, error, share_with_maker);
  // A name taken since it was looked up is not emptied by create either.
  if (!h.valid())
    return FileResult::fail(error == Error::file_exists ? Error::access_denied : error);
  made_->keep(h.get());
  return {std::make_shared<WindowsFile>(std::move(h))};
}

FileResult WindowsVolume::create_new(const dos::Path& file, uint8_t attributes) {
  if (!root_present()) return FileResult::fail(Error::path_not_found);
  Lookup p = place_of(root_handle_, root_path_, file);
  if (p.error != Error::none) return FileResult::fail(p.error);
  if (p.entry) return FileResult::fail(Error::file_exists);
  // The create below makes the file only where no name stands (CREATE_NEW): a file made
  // meanwhile by another program fails with file_exists and is left as it is.
  if (attributes & (dos::attr::volume_label | dos::attr::directory))
    return FileResult::fail(Error::access_denied);
  if (!dos_name_of(widen(p.name))) return FileResult::fail(Error::access_denied);
  DWORD host_attributes =
      FILE_ATTRIBUTE_ARCHIVE |
      (attributes & (dos::attr::read_only | dos::attr::hidden | dos::attr::system));
  Error error;
  Handle h =
      open_beneath(p.directory.get(), p.directory.path, widen(p.name), made_access, FILE_CREATE,
                   FILE_NON_DIRECTORY_FILE, host_attributes, error, share_with_maker);
  if (!h.valid()) return FileResult::fail(error);
  made_->keep(h.get());
  return {std::make_shared<WindowsFile>(std::move(h))};
}

dos::Error WindowsVolume::remove(const dos::Path& file) {
  if (!root_present()) return Error::path_not_found;
  Lookup p = place_of(root_handle_, root_path_, file);
  if (p.error != Error::none) return p.error;
  if (!p.entry) return Error::file_not_found;
  if (p.entry->entry.attributes & (dos::attr::directory | dos::attr::read_only))
    return Error::access_denied;
  Error error = Error::none;
  // A file this process made is deleted through the handle that holds it, and let go.
  auto id = identity_in(p.directory, p.entry->host_name);
  Handle h = id ? made_->release(*id) : Handle();
  bool held = h.valid();
  if (!held) {
    h = open_beneath(p.directory.get(), p.directory.path, p.entry->host_name, DELETE, FILE_OPEN,
                     FILE_NON_DIRECTORY_FILE, 0, error);
  }
  if (!h.valid()) return error;
  if (!delete_by_handle(h.get())) {
    DWORD e = GetLastError();
    if (held) made_->keep(h.get());  // not deleted: still held
    return error_of(e);
  }
  return Error::none;
}

std::optional<dos::FileIdentity> WindowsVolume::identity(const dos::Path& file) {
  if (!root_present()) return std::nullopt;
  Lookup p = place_of(root_handle_, root_path_, file);
  if (p.error != Error::none || !p.entry || (p.entry->entry.attributes & dos::attr::directory))
    return std::nullopt;
  return identity_in(p.directory, p.entry->host_name);
}

dos::FreeSpace WindowsVolume::free_space() {
  ULARGE_INTEGER available, total;
  std::wstring where = path_below(root_path_.empty() ? long_path_form(root_) : root_path_, L"");
  if (where.empty() || where.back() != L'\\') where += L'\\';
  if (!GetDiskFreeSpaceExW(where.c_str(), &available, &total, nullptr)) {
    return {};
  }
  return dos_free_space(available.QuadPart, total.QuadPart);
}

std::optional<std::string> WindowsVolume::label() {
  return std::nullopt;
}

uint32_t WindowsVolume::serial_number() {
  DWORD serial = 0;
  if (root_present() &&
      GetVolumeInformationByHandleW(root_handle_, nullptr, 0, &serial, nullptr, nullptr, nullptr,
                                    0) &&
      serial != 0) {
    return serial;
  }
  // FNV-1a of the root: the same folder gives the same serial in every run.
  uint32_t hash = 2166136261u;
  for (wchar_t c : root_) hash = (hash ^ static_cast<uint32_t>(c)) * 16777619u;
  return hash;
}

}  // namespace troven::host::windows
