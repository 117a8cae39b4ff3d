// The parts of a host directory as a DOS drive that its files share: the listing cache,
// what the volume and its open files hold (the root, the cache, the locks), and resolution
// beneath the held root. Only the Linux volume's sources include it.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sched.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <thread>
#include <tuple>
#include <utility>

#include "platform/dos/names.h"
#include "platform/host/dos_facts.h"
#include "platform/host/linux/host_calls.h"
#include "platform/host/linux/locks.h"
#include "platform/host/stream_device.h"

namespace troven::host::linux {

using dos::Access;
using dos::Condition;
using dos::DirEntry;
using dos::Error;
using dos::FileIdentity;
using dos::FreeSpace;
using dos::Path;
using dos::Result;
using dos::ShortName;
using dos::VolumeFile;
namespace attr = dos::attr;
namespace devinfo = dos::devinfo;

// The largest size a DOS file can have: positions are 32 bits.
constexpr uint64_t largest_file = 0xFFFFFFFF;

// Relative host paths below the root: "" is the root, "pcb/files" below it.
inline std::string join(const std::string& directory, std::string_view name) {
  std::string out = directory;
  if (!out.empty()) out += '/';
  out += name;
  return out;
}

inline bool same_time(const timespec& a, const timespec& b) {
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

// A host error as the DOS error a request gets for it.
inline Error error_of_errno(int e) {
  switch (e) {
    case ENOENT:
      return Error::file_not_found;
    case ENOTDIR:
      return Error::path_not_found;
    case EROFS:
      return Error::write_protect;
    case EMFILE:
    case ENFILE:
      return Error::too_many_open_files;
    case ENOSPC:
    case EDQUOT:
      return Error::cannot_make;
    default:
      return Error::access_denied;
  }
}

// A descriptor closed when it goes out of scope, or one borrowed from its holder, which
// closes it.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  static Fd borrowed(int fd) {
    Fd f(fd);
    f.owned_ = false;
    return f;
  }
  Fd(Fd&& other) noexcept
      : fd_(std::exchange(other.fd_, -1)), owned_(std::exchange(other.owned_, true)) {}
  Fd& operator=(Fd&& other) noexcept {
    if (this != &other) {
      reset();
      fd_ = std::exchange(other.fd_, -1);
      owned_ = std::exchange(other.owned_, true);
    }
    return *this;
  }
  ~Fd() { reset(); }
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }
  explicit operator bool() const { return fd_ >= 0; }
  void reset() {
    if (fd_ >= 0 && owned_) host_calls().close(fd_);
    fd_ = -1;
    owned_ = true;
  }

 private:
  int fd_ = -1;
  bool owned_ = true;
};

// What each entry's volume note holds: which bytes of the host name are lower case
// (the DOS name is that name in upper case), and what the volume knows of it.
namespace note {
constexpr uint16_t case_bits = 0x0FFF;
constexpr uint16_t writable = 0x1000;  // the owner-write bit
constexpr uint16_t dirty = 0x2000;     // written through DOS since its facts were taken
constexpr uint16_t shown = 0x4000;     // while a listing is made: the facts were taken
constexpr uint16_t link = 0x8000;      // a symlink, shown as what it leads to
}  // namespace note

// The host's spelling of an entry's name, NUL-ended for the host's calls; only the listing
// makes one (CachedListing::host_name).
class HostName {
 public:
  const char* text() const { return text_; }
  std::string_view view() const { return {text_, size_}; }

 private:
  friend struct CachedListing;
  HostName() = default;
  char text_[ShortName::capacity + 1] = {};
  size_t size_ = 0;
};

// The 12 bytes of a name as two numbers that compare as the bytes do, so that the sort and
// the lookups compare two integers instead of calling memcmp.
struct NameKey {
  uint64_t high;
  uint32_t low;
  explicit NameKey(const char* name) {
    static_assert(ShortName::capacity == 12);
    std::memcpy(&high, name, sizeof high);
    std::memcpy(&low, name + sizeof high, sizeof low);
    if constexpr (std::endian::native == std::endian::little) {
      high = __builtin_bswap64(high);
      low = __builtin_bswap32(low);
    }
  }
  // Below zero, zero or above as memcmp would give.
  int compare(const NameKey& other) const {
    if (high != other.high) return high < other.high ? -1 : 1;
    if (low != other.low) return low < other.low ? -1 : 1;
    return 0;
  }
};

// The accessors DOS order asks of entries (sort_in_dos_order): their DOS names compared
// as two integers, and of two case twins whether a's host name comes first, told by the
// first byte whose case differs. Each is a type of its own, so that the sort inlines it.
inline constexpr auto compare_dos_names = [](const DirEntry& a, const DirEntry& b) {
  return NameKey(a.name.data()).compare(NameKey(b.name.data()));
};
inline constexpr auto upper_case_first = [](const DirEntry& a, const DirEntry& b) {
  uint16_t differ = (a.volume_note ^ b.volume_note) & note::case_bits;
  if (differ == 0) return false;
  uint16_t first = differ & static_cast<uint16_t>(-differ);
  return !(a.volume_note & first);  // upper case sorts before lower case
};

// DOS date and time of one host time, kept for the next entry: the entries of
// a directory made together share their second, and local time is dear.
struct Stamp {
  int64_t seconds = INT64_MIN;
  uint16_t date = 0;
  uint16_t time = 0;
};

inline void stamp(Stamp& last, int64_t unix_seconds, DirEntry& entry) {
  if (last.seconds != unix_seconds) {
    last.seconds = unix_seconds;
    dos_stamp_of(unix_seconds, last.date, last.time);
  }
  entry.date = last.date;
  entry.time = last.time;
}

// The facts of a host entry as DOS shows them; false for what DOS cannot show.
inline bool facts_of(Stamp& last, const struct stat& st, DirEntry& entry) {
  if (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) return false;
  bool writable = (st.st_mode & S_IWUSR) != 0;
  entry.volume_note = static_cast<uint16_t>((entry.volume_note & ~note::writable) |
                                            (writable ? note::writable : 0));
  entry.attributes = S_ISDIR(st.st_mode) ? attr::directory : attr::archive;
  if (!writable) entry.attributes |= attr::read_only;
  entry.size = S_ISDIR(st.st_mode) ? 0
                                   : static_cast<uint32_t>(std::min<uint64_t>(
                                         static_cast<uint64_t>(st.st_size), largest_file));
  stamp(last, st.st_mtim.tv_sec, entry);
  return true;
}

// ------------------------------------------------------------------ the listing cache

// A host directory as DOS sees it, valid while the directory itself is unchanged.
struct CachedListing {
  bool any_dirty = false;  // some entry has been written since its facts were taken
  uint64_t device = 0;
  uint64_t inode = 0;
  timespec modified{};
  timespec changed{};
  // The directory changed so shortly before it was read that a change made since could carry
  // the same times: the listing answers for nothing later, and is read again.
  bool racy = false;
  // For a directory of a few thousand names at most (`seen_whole`): the records the host gave
  // when it was read or last checked by its names (keep_record's form), every one, in the
  // order the host gave them, so that a check can go by the names once the times cannot vouch;
  // `made_here` once this process has made a file in it since, which the host may name
  // anywhere in that order and which moved its times (the listing is racy from then on): they
  // are taken at the next check, which goes by the names.
  std::string seen;
  bool seen_whole = false;
  bool made_here = false;
  size_t first = 0;         // "." and ".." come first below the root
  uint64_t checked_in = 0;  // the request in which it was last read or found unchanged
  // In DOS order; each name held in place, its host spelling in its volume note.
  std::shared_ptr<std::vector<DirEntry>> entries = std::make_shared<std::vector<DirEntry>>();

  // The host's spelling of an entry of a listing. The listing keeps it as the DOS name
  // (the host name in upper case) and a bit for each of its bytes that is lower case on the
  // host (note::case_bits); nothing outside the listing relies on that form.
  static HostName host_name(const DirEntry& e) {
    // The DOS name's bytes (NUL past its end), then each letter the host spells in lower case.
    HostName host;
    host.size_ = e.name.size();
    std::memcpy(host.text_, e.name.data(), ShortName::capacity);
    for (unsigned lower = e.volume_note & note::case_bits; lower != 0; lower &= lower - 1) {
      char& c = host.text_[std::countr_zero(lower)];
      c = static_cast<char>(c - 'A' + 'a');
    }
    return host;
  }
  // Keeps in a new entry the host's spelling of the DOS name it was given.
  static void keep_host_name(DirEntry& e, std::string_view host_name) {
    uint16_t bits = 0;
    for (size_t i = 0; i < host_name.size() && i < 12; ++i) {
      if (dos::is_lower_letter(host_name[i])) bits |= static_cast<uint16_t>(1u << i);
    }
    e.volume_note = bits;
  }

  DirEntry* find(std::string_view dos_name) {
    ShortName key(dos_name);
    if (dos_name.size() > ShortName::capacity) return nullptr;
    auto begin = entries->begin() + static_cast<ptrdiff_t>(first);
    NameKey wanted(key.data());
    auto it = std::lower_bound(
        begin, entries->end(), wanted,
        [](const DirEntry& e, const NameKey& k) { return NameKey(e.name.data()).compare(k) < 0; });
    return it != entries->end() && it->name == key ? &*it : nullptr;
  }
  // The entries about to change: a search that holds the old ones keeps them.
  void own() {
    if (entries.use_count() > 1) entries = std::make_shared<std::vector<DirEntry>>(*entries);
  }
};

// What the volume and its open files share: the root, the cache and the locks.
struct Shared {
  Fd root;                                 // the root held open (O_PATH), or none: not ready
  std::optional<HostLocks::Key> root_key;  // its device and inode, once asked
  Fd root_names;                           // the root opened to be read, once it is
  std::string root_name;                   // the host's name for it, for messages
  std::string real_root;                   // its absolute host path, to read absolute link targets
  bool openat2_missing = false;
  std::map<std::string, CachedListing> listings;  // by relative host path of the directory
  HostCounters counters;
  Stamp last_stamp;
  std::shared_ptr<HostLocks> locks;
  // Why the last listing asked for could not be made: a directory the host failed to read
  // whole, or an entry it failed to state. none: not there, or not a directory.
  Error read_error = Error::none;

  // Where the host's directory records are read (32 kB), made at the first read.
  std::unique_ptr<char[]> dirents;
  std::span<char> dirent_buffer() {
    constexpr size_t size = size_t{32} * 1024;
    if (!dirents) dirents = std::make_unique_for_overwrite<char[]>(size);
    return {dirents.get(), size};
  }

  size_t allowed_cpus = 0;    // the CPUs this process may run on, asked once
  uint64_t hidden_names = 0;  // private names made so far, each used once

  size_t cpus() {
    if (allowed_cpus == 0) {
      cpu_set_t set;
      CPU_ZERO(&set);
      int n = sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : 1;
      allowed_cpus = static_cast<size_t>(std::max(n, 1));
    }
    return allowed_cpus;
  }

  // One request (from its check, condition(), until the next request's check, a transfer or
  // a sharing violation) asks the host of each thing once: the root's facts taken at its
  // check, and each listing it has read or found unchanged, answer the rest of it as they are.
  // A change another program makes meanwhile is one made after the request, as it would be a
  // moment later. Outside a request every call asks the host.
  uint64_t request = 0;  // the current or last request's number, from 1
  bool request_open = false;
  struct stat request_root {};
  bool request_root_known = false;
  // A file that the request has held as a path only (O_PATH, no link followed) to tell what
  // stands at a name, with its facts: the request's open opens what it held, not the name
  // again. Let go when the request ends.
  struct HeldName {
    std::string directory;  // where the name is, as a relative host path
    std::string name;       // as the host spells it
    Fd path;
    struct stat facts {};
  };
  HeldName held_name;

  void begin_request() {
    ++request;
    request_open = true;
    request_root_known = false;
    held_name.path.reset();
  }
  void end_request() {
    request_open = false;
    request_root_known = false;
    held_name.path.reset();
  }
  // What stands at a name of a directory beneath the root (`dir_fd` is that directory), held
  // as a path only with its facts for the rest of the request; none where nothing stands (or
  // the host refuses), with errno.
  const HeldName* hold_name(int dir_fd, const std::string& directory, const std::string& name);
  // The file held at a name in this request, if it is that name's.
  const HeldName* held_at(const std::string& directory, const std::string& name) const {
    bool held = request_open && held_name.path && held_name.directory == directory &&
                held_name.name == name;
    return held ? &held_name : nullptr;
  }
  bool checked_now(const CachedListing& l) const { return request_open && l.checked_in == request; }
  void checked(CachedListing& l) const {
    if (request_open) l.checked_in = request;
  }
  // A request that fails for a sharing violation may be tried again once the user answers,
  // which is later: what it learned answers no more.
  Error failed(Error e) {
    if (e == Error::sharing_violation) end_request();
    return e;
  }

  // The root's facts, false when it is no longer there (removed, or no directory); taken from
  // the host once a request.
  bool root_facts(struct stat& st) {
    if (request_root_known) {
      st = request_root;
      return true;
    }
    if (!root || host_calls().fstat(root.get(), &st) != 0 || !S_ISDIR(st.st_mode) ||
        st.st_nlink == 0) {
      return false;
    }
    request_root = st;
    request_root_known = request_open;
    root_key = HostLocks::Key{st.st_dev, st.st_ino};
    return true;
  }
  bool root_held() {
    struct stat st;
    return root_facts(st);
  }

  // Opens a relative path beneath the root with no link followed: openat2 where the
  // host has it, else one component at a time with O_NOFOLLOW.
  Fd open_beneath(const std::string& relative, int flags, mode_t mode = 0);

  Fd open_directory(const std::string& relative) {
    return open_beneath(relative, O_RDONLY | O_DIRECTORY);
  }
  // The root opened to be read, kept while the volume is: `read_before` tells whether it was
  // read already, so that the next read starts over.
  Fd root_reader(bool& read_before) {
    read_before = static_cast<bool>(root_names);
    if (!root_names) root_names = open_directory("");
    return Fd::borrowed(root_names.get());
  }
  // A directory whose entries are reached by name (the *at calls, fstat), never read: the
  // held root itself where it is the one, else one opened beneath it.
  Fd directory_of_names(const std::string& relative) {
    if (relative.empty()) return root ? Fd::borrowed(root.get()) : Fd();
    return open_directory(relative);
  }

  // The device and inode of a directory beneath the root: for the root, those of the held
  // descriptor, which never change while it is held.
  std::optional<HostLocks::Key> directory_key(const std::string& relative) {
    struct stat st;
    if (relative.empty()) {
      if (!root_key && root && host_calls().fstat(root.get(), &st) == 0)
        root_key = HostLocks::Key{st.st_dev, st.st_ino};
      return root_key;
    }
    Fd directory = open_directory(relative);
    if (!directory || host_calls().fstat(directory.get(), &st) != 0) return std::nullopt;
    return HostLocks::Key{st.st_dev, st.st_ino};
  }

  // A new regular file this process made in a directory, with the facts it had once made:
  // where the directory's listing holds what the host named when it was last checked, the file
  // joins it, else the listing answers no more.
  void made(const std::string& directory, const std::string& host_name, const struct stat& st);

  // A directory this process changed: its listing, and for the root its facts, answer no more.
  void forget(const std::string& directory) {
    listings.erase(directory);
    if (directory.empty()) request_root_known = false;
  }
  void mark_dirty(const std::string& directory, const std::string& dos_name) {
    auto it = listings.find(directory);
    if (it == listings.end()) return;
    if (DirEntry* e = it->second.find(dos_name)) {
      e->volume_note |= note::dirty;
      it->second.any_dirty = true;
    }
  }
};

// Where a DOS file path leads: its host directory, that directory's listing, and
// the entry when there is one.
struct Lookup {
  Error error = Error::none;
  std::string directory;
  CachedListing* listing = nullptr;
  DirEntry* entry = nullptr;
  std::string name;  // the last component, upper case
};

// The host directory and name an entry's file is reached by: its own, or for a link
// the place it leads to.
struct Target {
  Fd directory;
  std::string where;  // that directory, as a relative host path
  std::string name;
};

// Where a link inside the drive leads, as a relative path beneath the root; none for a
// link that leads outside. Its own directory is `directory`; the target is read as
// text and taken apart here, never followed by the host.
std::optional<std::string> link_target(Shared& shared, int dir_fd, const std::string& directory,
                                       std::string_view host_name);

// The listing of a host directory: from the cache while the directory's own
// inode, mtime and ctime are unchanged, else one readdir and stat pass. The facts
// of entries written since stay as they were until refresh() asks for them.
CachedListing* listing_of(Shared& shared, const std::string& directory);

// Takes again the facts of the entries written through DOS (all of them, or just
// one); an entry gone from the host leaves the listing.
void refresh(Shared& shared, const std::string& directory, CachedListing& l,
             const DirEntry* only = nullptr);

// The relative host path of the directory that a DOS directory path names.
std::optional<std::string> directory_host_path(Shared& shared, const Path& directory);

Lookup place_of(Shared& shared, const Path& path);

std::optional<Target> target_of(Shared& shared, const Lookup& p);

// The binding of a DOS name to the file this process made under it, if there is one; `name`
// gets the name's key.
const HostLocks::Binding* binding_of(Shared& shared, const Lookup& p,
                                     HostLocks::Name* name = nullptr);

// Whether a bound name now leads to something other than the file made under it: another
// file, a link, a pipe swapped in. A name that leads nowhere is merely missing.
bool leads_elsewhere(Shared& shared, const Lookup& p);

// A regular file opened, with its facts as they were just after the open.
struct OpenedFile {
  Fd fd;
  struct stat facts {};
};

// Opens a regular file of a directory with no link followed, its type known before any open
// that could act on a device or a pipe; anything else there is access denied. A file already
// held as a path only at the name (`held`) is the one opened.
Result<OpenedFile> open_regular(int dir_fd, const std::string& name, int flags,
                                const Shared::HeldName* held = nullptr);
// Makes a new regular file of a directory, only where nothing is (O_CREAT with O_EXCL opens
// nothing that was there) and with no link followed; no facts are asked of it yet.
Result<OpenedFile> make_regular(int dir_fd, const std::string& name, int flags, mode_t mode = 0666);

// Removes the entry `name` of a directory only while it is the held file, or a link that leads
// to it; anything else found there stays and is a sharing violation.
Error unlink_held(Shared& shared, int dir_fd, const std::string& directory, const std::string& name,
                  const HostLocks::Key& held);

}  // namespace troven::host::linux
