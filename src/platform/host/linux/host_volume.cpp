#include "platform/host/linux/host_volume.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sched.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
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
#include <thread>
#include <tuple>
#include <utility>

#include "platform/host/dos_facts.h"
#include "platform/host/stream_device.h"

namespace troven::dos {

namespace {

// The largest size a DOS file can have: positions are 32 bits.
constexpr uint64_t largest_file = 0xFFFFFFFF;

std::string upper(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

// Relative host paths below the root: "" is the root, "pcb/files" below it.
std::string join(const std::string& directory, std::string_view name) {
  std::string out = directory;
  if (!out.empty()) out += '/';
  out += name;
  return out;
}

bool same_time(const timespec& a, const timespec& b) {
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

// A host error as the DOS error a request gets for it.
Error error_of_errno(int e) {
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

// A descriptor closed when it goes out of scope.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Fd& operator=(Fd&& other) noexcept {
    if (this != &other) {
      reset();
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  ~Fd() { reset(); }
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }
  explicit operator bool() const { return fd_ >= 0; }
  void reset() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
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

// A host name of an entry, rebuilt from its DOS name and case bits.
struct HostName {
  char text[ShortName::capacity + 1] = {};
  size_t size = 0;

  explicit HostName(const DirEntry& e) {
    size = e.name.size();
    for (size_t i = 0; i < size; ++i) {
      char c = e.name[i];
      text[i] = (e.volume_note & (1u << i)) ? static_cast<char>(c - 'A' + 'a') : c;
    }
  }
  std::string_view view() const { return {text, size}; }
};

uint16_t case_bits_of(std::string_view host_name) {
  uint16_t bits = 0;
  for (size_t i = 0; i < host_name.size() && i < 12; ++i) {
    if (host_name[i] >= 'a' && host_name[i] <= 'z') bits |= static_cast<uint16_t>(1u << i);
  }
  return bits;
}

// DOS order of entries: by DOS name, and among host names that differ only in case
// (which DOS sees as one) by the host name's bytes, so that the first is the one
// spelled in upper case if there is one.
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

bool dos_order(const DirEntry& a, const DirEntry& b) {
  int c = NameKey(a.name.data()).compare(NameKey(b.name.data()));
  if (c != 0) return c < 0;
  uint16_t differ = (a.volume_note ^ b.volume_note) & note::case_bits;
  if (differ == 0) return false;
  uint16_t first = differ & static_cast<uint16_t>(-differ);
  return !(a.volume_note & first);  // upper case sorts before lower case
}

// DOS date and time of one host time, kept for the next entry: the entries of
// a directory made together share their second, and local time is dear.
struct Stamp {
  int64_t seconds = INT64_MIN;
  uint16_t date = 0;
  uint16_t time = 0;
};

// The DOS packed date and time of a local time (1980 to 2107 is the range DOS has).
void dos_stamp_of(int64_t unix_seconds, uint16_t& date, uint16_t& time) {
  time_t t = static_cast<time_t>(unix_seconds);
  tm local{};
  localtime_r(&t, &local);
  host::pack_dos_stamp(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour,
                       local.tm_min, local.tm_sec, date, time);
}

void stamp(Stamp& last, int64_t unix_seconds, DirEntry& entry) {
  if (last.seconds != unix_seconds) {
    last.seconds = unix_seconds;
    dos_stamp_of(unix_seconds, last.date, last.time);
  }
  entry.date = last.date;
  entry.time = last.time;
}

// The facts of a host entry as DOS shows them; false for what DOS cannot show.
bool facts_of(Stamp& last, const struct stat& st, DirEntry& entry) {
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

}  // namespace

// ------------------------------------------------------------------ locks between processes

// One lock this process holds on a host file: a descriptor of the file kept open with a
// flock on it, which the host lets go when the descriptor is closed or the process ends.
struct HeldLock {
  int fd = -1;
  bool exclusive = false;
  ~HeldLock() {
    if (fd >= 0) close(fd);
  }
};

class HostLocks {
 public:
  using Key = std::pair<uint64_t, uint64_t>;

  // This process's lock on the file open on fd, taken or shared; a file another
  // process holds in a way that excludes this access is a sharing violation.
  Result<std::shared_ptr<HeldLock>> take(int fd, bool exclusive) {
    using R = Result<std::shared_ptr<HeldLock>>;
    struct stat st;
    if (fstat(fd, &st) != 0) return R::fail(Error::access_denied);
    Key key{st.st_dev, st.st_ino};
    std::shared_ptr<HeldLock> lock = held_[key].lock();
    struct stat held;
    if (lock && (fstat(lock->fd, &held) != 0 || held.st_nlink == 0)) {
      // A file deleted behind DOS's back, whose inode another file now has.
      made_.erase(key);
      lock.reset();
    }
    if (lock) {
      if (exclusive && !lock->exclusive) {
        // Another process reading the file keeps it from being written here.
        if (flock(lock->fd, LOCK_EX | LOCK_NB) != 0) {
          flock(lock->fd, LOCK_SH | LOCK_NB);
          return R::fail(Error::sharing_violation);
        }
        lock->exclusive = true;
      }
      return {lock};
    }
    lock = std::make_shared<HeldLock>();
    lock->fd = fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (lock->fd < 0) return R::fail(Error::too_many_open_files);
    if (flock(lock->fd, (exclusive ? LOCK_EX : LOCK_SH) | LOCK_NB) != 0) {
      if (errno == EWOULDBLOCK) return R::fail(Error::sharing_violation);
      // A file system that keeps no locks: the file is used as DOS without SHARE would.
      if (errno != ENOLCK && errno != EINVAL && errno != EOPNOTSUPP) {
        return R::fail(Error::access_denied);
      }
    }
    lock->exclusive = exclusive;
    held_[key] = lock;
    std::erase_if(held_, [](const auto& entry) { return entry.second.expired(); });
    return {lock};
  }

  // A file this process made stays held until it deletes it.
  void keep(const std::shared_ptr<HeldLock>& lock, int fd) {
    struct stat st;
    if (fstat(fd, &st) == 0) made_[Key{st.st_dev, st.st_ino}] = lock;
  }
  void forget(const Key& key) { made_.erase(key); }

  // A name in a directory (the directory's device and inode, the DOS name).
  using Name = std::tuple<uint64_t, uint64_t, std::string>;
  struct Binding {
    Key file;               // the file this process made there
    std::string host_name;  // the name as the host spells it
  };
  // While this process holds a file it made, the name it made it under stays bound to it.
  void bind(const Name& name, const Key& file, std::string host_name) {
    bound_[name] = Binding{file, std::move(host_name)};
  }
  void unbind(const Name& name) { bound_.erase(name); }
  const Binding* binding(const Name& name) const {
    auto it = bound_.find(name);
    return it == bound_.end() ? nullptr : &it->second;
  }
  // Whether some directory has a bound name spelled so: most requests need look no further.
  bool any_bound(const std::string& dos_name) const {
    return std::any_of(bound_.begin(), bound_.end(),
                       [&](const auto& b) { return std::get<2>(b.first) == dos_name; });
  }

 private:
  std::map<Key, std::weak_ptr<HeldLock>> held_;
  std::map<Key, std::shared_ptr<HeldLock>> made_;
  std::map<Name, Binding> bound_;
};

std::shared_ptr<HostLocks> make_host_locks() {
  return std::make_shared<HostLocks>();
}

namespace {

// ------------------------------------------------------------------ the listing cache

// A host directory as DOS sees it, valid while the directory itself is unchanged.
struct Listing {
  bool any_dirty = false;  // some entry has been written since its facts were taken
  uint64_t device = 0;
  uint64_t inode = 0;
  timespec modified{};
  timespec changed{};
  size_t first = 0;  // "." and ".." come first below the root
  // In DOS order; each name held in place, its host spelling in its volume note.
  std::shared_ptr<std::vector<DirEntry>> entries = std::make_shared<std::vector<DirEntry>>();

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
  Fd root;                // the root held open (O_PATH), or none: not ready
  std::string root_name;  // the host's name for it, for messages
  std::string real_root;  // its absolute host path, to read absolute link targets
  bool openat2_missing = false;
  std::map<std::string, Listing> listings;  // by relative host path of the directory
  HostCounters counters;
  Stamp last_stamp;
  std::shared_ptr<HostLocks> locks;
  // Why the last listing asked for could not be made: a directory the host failed to read
  // whole, or an entry it failed to state. none: not there, or not a directory.
  Error read_error = Error::none;

  size_t allowed_cpus = 0;  // the CPUs this process may run on, asked once

  size_t cpus() {
    if (allowed_cpus == 0) {
      cpu_set_t set;
      CPU_ZERO(&set);
      int n = sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : 1;
      allowed_cpus = static_cast<size_t>(std::max(n, 1));
    }
    return allowed_cpus;
  }

  bool root_held() const {
    struct stat st;
    return root && fstat(root.get(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_nlink > 0;
  }

  // Opens a relative path beneath the root with no link followed: openat2 where the
  // host has it, else one component at a time with O_NOFOLLOW.
  Fd open_beneath(const std::string& relative, int flags, mode_t mode = 0) {
    if (!root_held()) {
      errno = ENOENT;
      return Fd();
    }
    flags |= O_CLOEXEC | O_NOFOLLOW;
    if (relative.empty()) return Fd(openat(root.get(), ".", flags & ~O_NOFOLLOW, mode));
    if (!openat2_missing) {
      open_how how{};
      how.flags = static_cast<uint64_t>(flags);
      how.mode = (flags & O_CREAT) ? mode : 0;
      how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
      long fd = syscall(SYS_openat2, root.get(), relative.c_str(), &how, sizeof how);
      if (fd >= 0 || errno != ENOSYS) return Fd(static_cast<int>(fd));
      openat2_missing = true;
    }
    Fd at(fcntl(root.get(), F_DUPFD_CLOEXEC, 0));
    size_t start = 0;
    for (;;) {
      size_t slash = relative.find('/', start);
      std::string part = relative.substr(start, slash == std::string::npos ? slash : slash - start);
      if (part.empty() || part == "." || part == "..") {
        errno = EXDEV;
        return Fd();
      }
      if (slash == std::string::npos) return Fd(openat(at.get(), part.c_str(), flags, mode));
      at = Fd(openat(at.get(), part.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
      if (!at) return Fd();
      start = slash + 1;
    }
  }

  Fd open_directory(const std::string& relative) {
    return open_beneath(relative, O_RDONLY | O_DIRECTORY);
  }

  void forget(const std::string& directory) { listings.erase(directory); }
  void mark_dirty(const std::string& directory, const std::string& dos_name) {
    auto it = listings.find(directory);
    if (it == listings.end()) return;
    if (DirEntry* e = it->second.find(dos_name)) {
      e->volume_note |= note::dirty;
      it->second.any_dirty = true;
    }
  }
};

// Where a link inside the drive leads, as a relative path beneath the root; none for a
// link that leads outside. Its own directory is `directory`; the target is read as
// text and taken apart here, never followed by the host.
std::optional<std::string> link_target(Shared& shared, int dir_fd, const std::string& directory,
                                       std::string_view host_name) {
  char buffer[PATH_MAX];
  std::string name(host_name);
  ssize_t n = readlinkat(dir_fd, name.c_str(), buffer, sizeof buffer);
  if (n <= 0 || static_cast<size_t>(n) >= sizeof buffer) return std::nullopt;
  std::string_view target(buffer, static_cast<size_t>(n));
  std::vector<std::string> parts;
  if (target.front() == '/') {
    const std::string& base = shared.real_root;
    if (base.empty()) return std::nullopt;
    if (base != "/") {
      if (target.substr(0, base.size()) != base) return std::nullopt;
      target.remove_prefix(base.size());
      if (!target.empty() && target.front() != '/') return std::nullopt;
    }
  } else {
    for (size_t at = 0; at < directory.size();) {
      size_t slash = directory.find('/', at);
      if (slash == std::string::npos) slash = directory.size();
      parts.push_back(directory.substr(at, slash - at));
      at = slash + 1;
    }
  }
  // With no link on the way, ".." is the parent in the text; one that climbs above the root
  // leads outside. The components it takes away are never opened later, so they are looked
  // at here: each must be a directory reached beneath the root with no link, or the host
  // would climb from wherever a link there leads, and the target is not there for DOS.
  for (size_t at = 0; at <= target.size();) {
    size_t slash = target.find('/', at);
    if (slash == std::string_view::npos) slash = target.size();
    std::string_view part = target.substr(at, slash - at);
    at = slash + 1;
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (parts.empty()) return std::nullopt;
      std::string through;
      for (const auto& p : parts) through = join(through, p);
      Fd climbed = shared.open_beneath(through, O_PATH | O_DIRECTORY);
      struct stat st;
      if (!climbed || fstat(climbed.get(), &st) != 0 || !S_ISDIR(st.st_mode)) return std::nullopt;
      parts.pop_back();
      continue;
    }
    parts.emplace_back(part);
  }
  if (parts.empty()) return std::nullopt;  // the root itself is no entry
  std::string out;
  for (const auto& p : parts) out = join(out, p);
  return out;
}

// A link is seen only when it leads inside the root to a file or directory with no
// further link on the way; then it shows what it leads to.
bool stat_link(Shared& shared, int dir_fd, const std::string& directory, DirEntry& e) {
  auto target = link_target(shared, dir_fd, directory, HostName(e).view());
  if (!target) return false;
  ++shared.counters.entry_stats;
  Fd fd = shared.open_beneath(*target, O_PATH);
  struct stat st;
  if (!fd || fstat(fd.get(), &st) != 0) return false;
  if (!facts_of(shared.last_stamp, st, e)) return false;
  e.volume_note |= note::link;
  return true;
}

// Takes the facts of one entry again.
bool stat_entry(Shared& shared, int dir_fd, const std::string& directory, DirEntry& e) {
  HostName host(e);
  struct stat st;
  ++shared.counters.entry_stats;
  if (fstatat(dir_fd, host.text, &st, AT_SYMLINK_NOFOLLOW) != 0) return false;
  if (S_ISLNK(st.st_mode)) return stat_link(shared, dir_fd, directory, e);
  e.volume_note &= static_cast<uint16_t>(~note::link);
  return facts_of(shared.last_stamp, st, e);
}

// The facts of every entry of a directory, symlinks not followed; each entry taken is
// marked shown, a link is marked for the pass after. Each stat costs the host a few
// microseconds, most of it in the kernel, so from a few hundred entries on they are
// taken by up to eight threads (no more than the CPUs this process may run on, the calling
// thread one of them), each over its own share with its own stamp.
// Gives the host error of the first entry that could not be stated, other than an entry
// gone meanwhile (ENOENT); 0 when every one was.
int stat_all(int dir_fd, std::vector<DirEntry>& entries, size_t from, size_t cpus) {
  std::atomic<int> failure{0};
  auto take = [&](Stamp& last, size_t begin, size_t end) {
    struct stat st;
    for (size_t i = begin; i < end; ++i) {
      DirEntry& e = entries[i];
      HostName host(e);
      if (fstatat(dir_fd, host.text, &st, AT_SYMLINK_NOFOLLOW) != 0) {
        int error = errno;
        int none = 0;
        if (error != ENOENT) failure.compare_exchange_strong(none, error);
        continue;
      }
      if (S_ISLNK(st.st_mode)) {
        e.volume_note |= note::link;
      } else if (facts_of(last, st, e)) {
        e.volume_note |= note::shown;
      }
    }
  };
  size_t count = entries.size() - from;
  constexpr size_t entries_a_thread = 256;
  size_t threads = std::min<size_t>({8, count / entries_a_thread, cpus});
  if (threads < 2) {
    Stamp last;
    take(last, from, entries.size());
    return failure.load();
  }
  // Each thread takes the next block as it comes free, so that one slowed by the host's
  // other work leaves the rest to the others.
  std::atomic<size_t> next{from};
  auto work = [&] {
    Stamp last;
    for (size_t begin; (begin = next.fetch_add(entries_a_thread)) < entries.size();) {
      take(last, begin, std::min(entries.size(), begin + entries_a_thread));
    }
  };
  std::vector<std::thread> helpers;
  // A thread the host refuses (or no room to keep one) means fewer helpers, down to none:
  // the blocks they would have taken are left to the others and to the caller.
  try {
    helpers.reserve(threads - 1);
    for (size_t t = 1; t < threads; ++t) helpers.emplace_back(work);
  } catch (const std::exception&) {
    // Fewer helpers: the work is the same.
  }
  work();
  for (auto& h : helpers) h.join();
  return failure.load();
}

// Reads the valid names of a directory into entries, in one pass: a second pass to count
// them would cost a large directory's read again. The vector is made once at a size guessed
// from the directory's own size (the bytes of its entries on most file systems, at least 12
// for each name DOS can see), so it seldom grows; the room guessed and not used is address
// space only, never written, until DOS adds files here. A directory with more names than
// guessed is read a second time into a vector of the size counted.
// Gives the host error that kept the directory from being read whole, or 0.
int read_names(int dir_fd, off_t directory_size, std::vector<DirEntry>& entries) {
  Fd again(openat(dir_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!again) return errno;
  DIR* d = fdopendir(again.get());
  if (!d) return errno;
  again.release();
  // A directory that once held far more keeps its size on some file systems: the guess
  // stops at four million entries (112 MB of address space, not of memory), and a larger
  // listing is read a second time.
  constexpr off_t bytes_a_name = 12, most_guessed = 1 << 22;
  off_t guess = std::clamp<off_t>(directory_size / bytes_a_name, 0, most_guessed);
  entries.reserve(entries.size() + static_cast<size_t>(guess) + 8);
  size_t from = entries.size();
  size_t past_room = 0;  // names beyond the room guessed: counted, not kept
  // The end of the directory and a failure both come as no entry: errno tells them apart.
  auto read_all = [&](bool count_past_room) {
    for (;;) {
      errno = 0;
      dirent* de = readdir(d);
      if (!de) return errno;
      std::string_view name = de->d_name;
      auto dos_name = dos_name_of_host_name(name);
      if (!dos_name) continue;
      if (count_past_room && entries.size() == entries.capacity()) {
        ++past_room;
        continue;
      }
      DirEntry& e = entries.emplace_back();
      e.name = *dos_name;
      e.volume_note = case_bits_of(name);
    }
  };
  int failure = read_all(true);
  if (failure == 0 && past_room > 0) {
    // The guess was short: the vector is made again at the size counted and the directory
    // read a second time, so that no vector is ever copied while it grows (the old one and
    // its copy would both be held).
    std::vector<DirEntry> first(entries.begin(), entries.begin() + static_cast<ptrdiff_t>(from));
    size_t total = entries.size() + past_room;
    std::vector<DirEntry>().swap(entries);
    entries.reserve(total + 8);
    entries.assign(first.begin(), first.end());
    rewinddir(d);
    failure = read_all(false);
  }
  closedir(d);
  return failure;
}

// The DOS error of a directory the host could not read whole: a read fault, which goes to
// the critical-error handler as a drive's would; a refusal is access denied.
Error read_error_of(int host_error) {
  return host_error == EACCES || host_error == EPERM ? Error::access_denied : Error::read_fault;
}

// The listing of a host directory: from the cache while the directory's own
// inode, mtime and ctime are unchanged, else one readdir and stat pass. The facts
// of entries written since stay as they were until refresh() asks for them.
Listing* listing_of(Shared& shared, const std::string& directory) {
  Fd dir;
  struct stat st;
  if (directory.empty()) {
    // The root is held: its facts come from the held descriptor, opened again only to read.
    if (!shared.root || fstat(shared.root.get(), &st) != 0 || !S_ISDIR(st.st_mode) ||
        st.st_nlink == 0) {
      return nullptr;
    }
  } else {
    dir = shared.open_directory(directory);
    if (!dir || fstat(dir.get(), &st) != 0 || !S_ISDIR(st.st_mode)) return nullptr;
  }
  auto cached = shared.listings.find(directory);
  if (cached != shared.listings.end()) {
    Listing& l = cached->second;
    if (l.device == st.st_dev && l.inode == st.st_ino && same_time(l.modified, st.st_mtim) &&
        same_time(l.changed, st.st_ctim)) {
      return &l;
    }
    shared.listings.erase(cached);
  }

  if (!dir) dir = shared.open_directory(directory);
  if (!dir) return nullptr;
  ++shared.counters.directory_reads;
  Listing l;
  l.device = st.st_dev;
  l.inode = st.st_ino;
  l.modified = st.st_mtim;
  l.changed = st.st_ctim;
  std::vector<DirEntry>& entries = *l.entries;
  if (!directory.empty()) {
    // DOS stamps "." and ".." with the directory's own date.
    for (const char* name : {".", ".."}) {
      DirEntry& dot = entries.emplace_back();
      facts_of(shared.last_stamp, st, dot);
      dot.name = name;
      dot.attributes = attr::directory;
      dot.volume_note = 0;
    }
    l.first = 2;
  }
  // A directory read in part, or an entry that could not be stated, is no listing of it.
  if (int failure = read_names(dir.get(), st.st_size, entries); failure != 0) {
    shared.read_error = read_error_of(failure);
    return nullptr;
  }
  auto begin = entries.begin() + static_cast<ptrdiff_t>(l.first);
  std::sort(begin, entries.end(), dos_order);
  if (int failure = stat_all(dir.get(), entries, l.first, shared.cpus()); failure != 0) {
    shared.read_error = read_error_of(failure);
    return nullptr;
  }
  shared.counters.entry_stats += entries.size() - l.first;
  // Of host names that DOS sees as one, the first that shows is the one DOS sees.
  size_t kept = l.first;
  for (size_t i = l.first; i < entries.size(); ++i) {
    DirEntry& e = entries[i];
    bool shown = (e.volume_note & note::shown) ||
                 ((e.volume_note & note::link) && stat_link(shared, dir.get(), directory, e));
    if (!shown || (kept > l.first && entries[kept - 1].name == e.name)) continue;
    e.volume_note &= static_cast<uint16_t>(~note::shown);
    entries[kept++] = e;
  }
  entries.resize(kept);
  return &(shared.listings[directory] = std::move(l));
}

// Takes again the facts of the entries written through DOS (all of them, or just
// one); an entry gone from the host leaves the listing.
void refresh(Shared& shared, const std::string& directory, Listing& l,
             const DirEntry* only = nullptr) {
  if (!l.any_dirty) return;
  auto stale = [only](const DirEntry& e) {
    return (e.volume_note & note::dirty) && (!only || e.name == only->name);
  };
  if (!only) l.any_dirty = false;
  if (std::none_of(l.entries->begin(), l.entries->end(), stale)) return;
  l.own();
  Fd fd = shared.open_directory(directory);
  for (auto& e : *l.entries) {
    if (!stale(e)) continue;
    bool taken = fd && stat_entry(shared, fd.get(), directory, e);
    // What could not be taken again is marked, and leaves below.
    e.volume_note = static_cast<uint16_t>(taken ? e.volume_note & ~note::dirty
                                                : e.volume_note | note::dirty | note::shown);
  }
  std::erase_if(*l.entries, [](const DirEntry& e) { return e.volume_note & note::shown; });
}

// The relative host path of the directory that a DOS directory path names.
std::optional<std::string> directory_host_path(Shared& shared, const Path& directory) {
  std::string host;
  for (const auto& component : directory) {
    Listing* l = listing_of(shared, host);
    DirEntry* e = l ? l->find(upper(component)) : nullptr;
    if (!e || !(e->attributes & attr::directory)) return std::nullopt;
    if (e->volume_note & note::link) {
      Fd dir = shared.open_directory(host);
      auto target = dir ? link_target(shared, dir.get(), host, HostName(*e).view()) : std::nullopt;
      if (!target) return std::nullopt;
      host = *target;
    } else {
      host = join(host, HostName(*e).view());
    }
  }
  return host;
}

// Where a DOS file path leads: its host directory, that directory's listing, and
// the entry when there is one.
struct Place {
  Error error = Error::none;
  std::string directory;
  Listing* listing = nullptr;
  DirEntry* entry = nullptr;
  std::string name;  // the last component, upper case
};

Place place_of(Shared& shared, const Path& path) {
  Place p;
  if (path.empty()) {
    p.error = Error::access_denied;
    return p;
  }
  Path parent(path.begin(), path.end() - 1);
  shared.read_error = Error::none;
  auto directory = directory_host_path(shared, parent);
  if (directory) p.listing = listing_of(shared, *directory);
  if (!p.listing) {
    p.error = shared.read_error != Error::none ? shared.read_error : Error::path_not_found;
    return p;
  }
  p.directory = *directory;
  p.name = upper(path.back());
  p.entry = p.listing->find(p.name);
  if (p.entry && (p.entry->volume_note & note::dirty)) {
    refresh(shared, p.directory, *p.listing, p.entry);
    p.entry = p.listing->find(p.name);
  }
  return p;
}

// The host directory and name an entry's file is reached by: its own, or for a link
// the place it leads to.
struct Target {
  Fd directory;
  std::string name;
};

std::optional<Target> target_of(Shared& shared, const Place& p) {
  Target t;
  t.directory = shared.open_directory(p.directory);
  if (!t.directory) return std::nullopt;
  if (!p.entry) {
    t.name = p.name;
    return t;
  }
  if (!(p.entry->volume_note & note::link)) {
    t.name = std::string(HostName(*p.entry).view());
    return t;
  }
  auto target = link_target(shared, t.directory.get(), p.directory, HostName(*p.entry).view());
  if (!target) return std::nullopt;
  size_t slash = target->rfind('/');
  std::string parent = slash == std::string::npos ? "" : target->substr(0, slash);
  t.name = slash == std::string::npos ? *target : target->substr(slash + 1);
  t.directory = shared.open_directory(parent);
  if (!t.directory) return std::nullopt;
  return t;
}

// The binding of a DOS name to the file this process made under it, if there is one; `name`
// gets the name's key.
const HostLocks::Binding* binding_of(Shared& shared, const Place& p,
                                     HostLocks::Name* name = nullptr) {
  if (!shared.locks->any_bound(p.name)) return nullptr;
  Fd directory = shared.open_directory(p.directory);
  struct stat st;
  if (!directory || fstat(directory.get(), &st) != 0) return nullptr;
  HostLocks::Name key{st.st_dev, st.st_ino, p.name};
  if (name) *name = key;
  return shared.locks->binding(key);
}

// Whether a bound name now leads to something other than the file made under it: another
// file, a link, a pipe swapped in. A name that leads nowhere is merely missing.
bool leads_elsewhere(Shared& shared, const Place& p) {
  const HostLocks::Binding* b = binding_of(shared, p);
  if (!b) return false;
  struct stat st;
  if (p.entry) {
    auto target = target_of(shared, p);
    if (!target) return true;
    if (fstatat(target->directory.get(), target->name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      return false;
    }
    return HostLocks::Key{st.st_dev, st.st_ino} != b->file;
  }
  Fd directory = shared.open_directory(p.directory);
  return directory && fstatat(directory.get(), b->host_name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
}

// ------------------------------------------------------------------ ends kept on the way out

// The files being written with where each is to end (its last whole line), for the signals
// that end the process on the spot: their handler cuts each back before the process ends
// (ftruncate may be called there). Kept where a handler can reach it, so process-wide; each
// file takes its slot while open and gives it back when closed.
struct KeptEnd {
  std::atomic<int> fd{-1};
  std::atomic<int64_t> end{-1};
};
std::array<KeptEnd, 32> kept_ends;

// The signals whose own action ends the process at once and that nothing else here answers
// (SIGINT, SIGTERM, SIGHUP and SIGQUIT stop the run at a whole line instead).
constexpr std::array<int, 8> ending_signals = {SIGABRT, SIGALRM,   SIGUSR1, SIGUSR2,
                                               SIGXCPU, SIGVTALRM, SIGPROF, SIGPWR};
std::array<struct sigaction, ending_signals.size()> actions_before{};

void cut_kept_ends(int signal) {
  for (auto& k : kept_ends) {
    int fd = k.fd.load();
    int64_t end = k.end.load();
    if (fd >= 0 && end >= 0) (void)ftruncate(fd, static_cast<off_t>(end));
  }
  // The whole lines of redirected output gathered so far go out too.
  host::flush_gathered_lines_at_signal();
  // Then the signal's own action, as it was before.
  for (size_t i = 0; i < ending_signals.size(); ++i)
    if (ending_signals[i] == signal) sigaction(signal, &actions_before[i], nullptr);
  raise(signal);
}

void install_end_cutting() {
  static std::atomic<bool> installed{false};
  if (installed.exchange(true)) return;
  struct sigaction action {};
  action.sa_handler = cut_kept_ends;
  action.sa_flags = SA_RESETHAND | SA_NODEFER;
  sigemptyset(&action.sa_mask);
  for (size_t i = 0; i < ending_signals.size(); ++i) {
    sigaction(ending_signals[i], nullptr, &actions_before[i]);
    // A signal the caller ignores or answers itself is left alone.
    if (actions_before[i].sa_handler != SIG_DFL) continue;
    sigaction(ending_signals[i], &action, nullptr);
  }
}

class HostFile : public VolumeFile {
 public:
  HostFile(Fd fd, std::shared_ptr<HeldLock> lock, std::shared_ptr<Shared> shared,
           std::string directory, std::string dos_name)
      : fd_(std::move(fd)),
        lock_(std::move(lock)),
        shared_(std::move(shared)),
        directory_(std::move(directory)),
        dos_name_(std::move(dos_name)) {}

  Result<uint32_t> read(uint32_t position, std::span<uint8_t> out) override {
    size_t done = 0;
    while (done < out.size()) {
      ssize_t n = pread(fd_.get(), out.data() + done, out.size() - done,
                        static_cast<off_t>(position + done));
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return Result<uint32_t>::fail(Error::read_fault);
      if (n == 0) break;
      done += static_cast<size_t>(n);
    }
    return {static_cast<uint32_t>(done)};
  }

  Result<uint32_t> write(uint32_t position, std::span<const uint8_t> data) override {
    // Nothing goes past the last position a DOS file can have.
    data =
        data.first(static_cast<size_t>(std::min<uint64_t>(data.size(), largest_file - position)));
    size_t done = 0;
    while (done < data.size()) {
      ssize_t n = pwrite(fd_.get(), data.data() + done, data.size() - done,
                         static_cast<off_t>(position + done));
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == ENOSPC || errno == EDQUOT || errno == EFBIG)) break;  // disk full
      if (n < 0)
        return Result<uint32_t>::fail(errno == EROFS ? Error::write_protect : Error::write_fault);
      done += static_cast<size_t>(n);
    }
    shared_->mark_dirty(directory_, dos_name_);
    return {static_cast<uint32_t>(done)};
  }

  Result<uint32_t> truncate(uint32_t position) override {
    if (ftruncate(fd_.get(), position) != 0) {
      return Result<uint32_t>::fail(errno == EROFS ? Error::write_protect : Error::write_fault);
    }
    shared_->mark_dirty(directory_, dos_name_);
    return {position};
  }

  ~HostFile() override {
    if (kept_ < 0) return;
    kept_ends[static_cast<size_t>(kept_)].end.store(-1);
    kept_ends[static_cast<size_t>(kept_)].fd.store(-1);
  }
  HostFile(const HostFile&) = delete;
  HostFile& operator=(const HostFile&) = delete;

  void keep_end_at(uint32_t position) override {
    if (kept_ < 0) {
      install_end_cutting();
      for (size_t i = 0; i < kept_ends.size() && kept_ < 0; ++i) {
        int free = -1;
        if (kept_ends[i].fd.compare_exchange_strong(free, fd_.get())) kept_ = static_cast<int>(i);
      }
      if (kept_ < 0) return;  // more files being written than slots: this one is not kept
    }
    kept_ends[static_cast<size_t>(kept_)].end.store(position);
  }

  uint32_t size() override {
    auto measured = measured_size();
    return measured.ok() ? measured.value : 0;
  }

  Result<uint32_t> measured_size() override {
    struct stat st;
    if (fstat(fd_.get(), &st) != 0) return Result<uint32_t>::fail(Error::read_fault);
    return {
        static_cast<uint32_t>(std::min<uint64_t>(static_cast<uint64_t>(st.st_size), largest_file))};
  }

  std::optional<FileIdentity> identity() override {
    struct stat st;
    if (fstat(fd_.get(), &st) != 0) return std::nullopt;
    return FileIdentity{st.st_dev, st.st_ino};
  }

 private:
  Fd fd_;
  std::shared_ptr<HeldLock> lock_;
  std::shared_ptr<Shared> shared_;
  std::string directory_;
  std::string dos_name_;
  int kept_ = -1;  // its slot among the kept ends, once it has one
};

// Opens a regular file of a directory with no link followed (and no wait on a pipe
// that took a file's place); anything else there is access denied.
Result<Fd> open_regular(int dir_fd, const std::string& name, int flags, mode_t mode = 0666) {
  Fd fd(openat(dir_fd, name.c_str(), flags | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, mode));
  if (!fd) {
    Error e = errno == EEXIST  ? Error::file_exists
              : errno == ELOOP ? Error::access_denied
                               : error_of_errno(errno);
    return Result<Fd>::fail(e);
  }
  struct stat st;
  if (fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
    return Result<Fd>::fail(Error::access_denied);
  }
  fcntl(fd.get(), F_SETFL, fcntl(fd.get(), F_GETFL) & ~O_NONBLOCK);
  Result<Fd> r;
  r.value = std::move(fd);
  return r;
}

}  // namespace

std::optional<std::string> dos_name_of_host_name(std::string_view host_name) {
  return host::dos_name_of(host_name);
}

uint16_t dos_date_of(int64_t unix_seconds) {
  uint16_t date, time;
  dos_stamp_of(unix_seconds, date, time);
  return date;
}

uint16_t dos_time_of(int64_t unix_seconds) {
  uint16_t date, time;
  dos_stamp_of(unix_seconds, date, time);
  return time;
}

struct HostVolume::Impl {
  std::shared_ptr<Shared> shared = std::make_shared<Shared>();
};

HostVolume::HostVolume(std::string root, std::shared_ptr<HostLocks> locks)
    : impl_(std::make_unique<Impl>()) {
  // From the start, so that a signal that ends the process at once, even before any list
  // is written, still leaves the redirected output's whole lines.
  install_end_cutting();
  Shared& shared = *impl_->shared;
  shared.locks = locks ? std::move(locks) : make_host_locks();
  std::string opened = root.empty() ? "." : root;
  shared.root = Fd(::open(opened.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  // The host's name for the root: the path the held descriptor stands for.
  if (shared.root) {
    char buffer[PATH_MAX];
    std::string link = "/proc/self/fd/" + std::to_string(shared.root.get());
    ssize_t n = readlink(link.c_str(), buffer, sizeof buffer);
    if (n > 0 && static_cast<size_t>(n) < sizeof buffer && buffer[0] == '/') {
      shared.real_root.assign(buffer, static_cast<size_t>(n));
    }
  }
  while (root.size() > 1 && root.back() == '/') root.pop_back();
  bool absolute = !root.empty() && root.front() == '/';
  shared.root_name = absolute || shared.real_root.empty() ? root : shared.real_root;
}

HostVolume::~HostVolume() = default;

const std::string& HostVolume::root() const {
  return impl_->shared->root_name;
}

const HostCounters& HostVolume::counters() const {
  return impl_->shared->counters;
}

std::optional<FileIdentity> HostVolume::root_identity() const {
  struct stat st;
  if (!impl_->shared->root_held() || fstat(impl_->shared->root.get(), &st) != 0) {
    return std::nullopt;
  }
  return FileIdentity{st.st_dev, st.st_ino};
}

void HostVolume::resolve_by_walking(bool on) {
  impl_->shared->openat2_missing = on;
}

std::string HostVolume::host_path(const Path& path) const {
  Shared& shared = *impl_->shared;
  std::string host;
  bool exists = true;
  for (const auto& component : path) {
    auto name = dos_name_of_host_name(component);
    if (!name) return {};
    Listing* l = exists ? listing_of(shared, host) : nullptr;
    DirEntry* e = l ? l->find(*name) : nullptr;
    exists = e != nullptr;
    host = join(host, e ? std::string(HostName(*e).view()) : *name);
  }
  const std::string& base = shared.root_name;
  if (host.empty()) return base;
  return base == "/" ? "/" + host : base + "/" + host;
}

Condition HostVolume::condition(Access access, const Path& path) {
  (void)path;
  Shared& shared = *impl_->shared;
  if (!shared.root_held()) return Condition::not_ready;
  struct statvfs fs;
  if (access != Access::read && fstatvfs(shared.root.get(), &fs) == 0 && (fs.f_flag & ST_RDONLY)) {
    return Condition::write_protected;
  }
  return Condition::ready;
}

Condition HostVolume::transfer_condition(Access access, const Path& path) {
  (void)access;
  (void)path;
  return Condition::ready;
}

Result<std::shared_ptr<const std::vector<DirEntry>>> HostVolume::listing(const Path& directory) {
  using R = Result<std::shared_ptr<const std::vector<DirEntry>>>;
  Shared& shared = *impl_->shared;
  shared.read_error = Error::none;
  auto host = directory_host_path(shared, directory);
  Listing* l = host ? listing_of(shared, *host) : nullptr;
  if (!l)
    return R::fail(shared.read_error != Error::none ? shared.read_error : Error::path_not_found);
  refresh(shared, *host, *l);
  return {l->entries};
}

Result<std::vector<DirEntry>> HostVolume::list(const Path& directory) {
  auto shared = listing(directory);
  if (!shared.ok()) return Result<std::vector<DirEntry>>::fail(shared.error);
  return {*shared.value};
}

Result<DirEntry> HostVolume::stat(const Path& path) {
  if (path.empty()) {
    DirEntry root_entry;
    root_entry.attributes = attr::directory;
    return {root_entry};
  }
  Place p = place_of(*impl_->shared, path);
  if (p.error != Error::none) return Result<DirEntry>::fail(p.error);
  // A name bound to a file this process made shows only that file.
  if (leads_elsewhere(*impl_->shared, p)) return Result<DirEntry>::fail(Error::sharing_violation);
  if (!p.entry) return Result<DirEntry>::fail(Error::file_not_found);
  return {*p.entry};
}

Result<std::shared_ptr<VolumeFile>> HostVolume::open(const Path& file, Access access) {
  using R = Result<std::shared_ptr<VolumeFile>>;
  Shared& shared = *impl_->shared;
  Place p = place_of(shared, file);
  if (p.error != Error::none) return R::fail(p.error);
  if (!p.entry) return R::fail(Error::file_not_found);
  if (p.entry->attributes & attr::directory) return R::fail(Error::access_denied);
  // DOS keeps a read-only file from writing whatever the host user may do.
  if (access != Access::read && !(p.entry->volume_note & note::writable)) {
    return R::fail(Error::access_denied);
  }
  auto target = target_of(shared, p);
  if (!target) return R::fail(Error::file_not_found);
  constexpr int flags[] = {O_RDONLY, O_WRONLY, O_RDWR};
  auto fd = open_regular(target->directory.get(), target->name, flags[static_cast<int>(access)]);
  if (!fd.ok()) return R::fail(fd.error);
  struct stat st;
  // A file DOS cannot address to its end (4 GiB or more) is not opened.
  if (fstat(fd.value.get(), &st) != 0 || static_cast<uint64_t>(st.st_size) > largest_file) {
    return R::fail(Error::access_denied);
  }
  // A name bound to a file this process made opens that file or nothing: what was opened is
  // told by the descriptor itself, so no swap of the name can pass.
  if (const HostLocks::Binding* b = binding_of(shared, p);
      b && b->file != HostLocks::Key{st.st_dev, st.st_ino}) {
    return R::fail(Error::sharing_violation);
  }
  auto lock = shared.locks->take(fd.value.get(), access != Access::read);
  if (!lock.ok()) return R::fail(lock.error);
  return {std::make_shared<HostFile>(std::move(fd.value), std::move(lock.value), impl_->shared,
                                     p.directory, p.name)};
}

Result<std::shared_ptr<VolumeFile>> HostVolume::create(const Path& file, uint8_t attributes) {
  return make(file, attributes, false);
}

Result<std::shared_ptr<VolumeFile>> HostVolume::create_new(const Path& file, uint8_t attributes) {
  return make(file, attributes, true);
}

Result<std::shared_ptr<VolumeFile>> HostVolume::make(const Path& file, uint8_t attributes,
                                                     bool only_new) {
  using R = Result<std::shared_ptr<VolumeFile>>;
  Shared& shared = *impl_->shared;
  if (attributes & (attr::volume_label | attr::directory)) return R::fail(Error::access_denied);
  Place p = place_of(shared, file);
  if (p.error != Error::none) return R::fail(p.error);
  if (p.entry && only_new) return R::fail(Error::file_exists);
  if (p.entry && leads_elsewhere(shared, p)) return R::fail(Error::sharing_violation);
  if (!p.entry && !dos_name_of_host_name(p.name)) return R::fail(Error::access_denied);
  if (p.entry &&
      ((p.entry->attributes & attr::directory) || !(p.entry->volume_note & note::writable))) {
    return R::fail(Error::access_denied);
  }
  auto target = target_of(shared, p);
  if (!target) return R::fail(Error::access_denied);
  // An existing file is emptied only once this process holds it alone; a new one is
  // made with no link followed and no file taken over.
  auto fd = open_regular(target->directory.get(), target->name,
                         p.entry ? O_RDWR : O_RDWR | O_CREAT | O_EXCL);
  // A name taken since the listing was read: create new leaves it alone, as does create.
  if (!fd.ok() && fd.error == Error::file_exists && !only_new) return R::fail(Error::access_denied);
  if (!fd.ok()) return R::fail(fd.error);
  auto lock = shared.locks->take(fd.value.get(), true);
  if (!lock.ok()) return R::fail(lock.error);
  if (p.entry) {
    if (ftruncate(fd.value.get(), 0) != 0) return R::fail(error_of_errno(errno));
    shared.mark_dirty(p.directory, p.name);
  } else {
    shared.forget(p.directory);
  }
  shared.locks->keep(lock.value, fd.value.get());
  // The name stays bound to the file made under it while this process holds it.
  struct stat made;
  Fd directory = shared.open_directory(p.directory);
  struct stat st;
  if (directory && fstat(directory.get(), &st) == 0 && fstat(fd.value.get(), &made) == 0) {
    std::string host_name = p.entry ? std::string(HostName(*p.entry).view()) : p.name;
    shared.locks->bind({st.st_dev, st.st_ino, p.name}, {made.st_dev, made.st_ino}, host_name);
  }
  if (attributes & attr::read_only) {
    // The handle that made it may still write, as on DOS.
    fchmod(fd.value.get(), 0444);
    shared.mark_dirty(p.directory, p.name);
  }
  return {std::make_shared<HostFile>(std::move(fd.value), std::move(lock.value), impl_->shared,
                                     p.directory, p.name)};
}

Error HostVolume::remove(const Path& file) {
  Shared& shared = *impl_->shared;
  Place p = place_of(shared, file);
  if (p.error != Error::none) return p.error;
  HostLocks::Name bound_name;
  const HostLocks::Binding* bound = binding_of(shared, p, &bound_name);
  if (!p.entry)
    return leads_elsewhere(shared, p) ? Error::sharing_violation : Error::file_not_found;
  if ((p.entry->attributes & attr::directory) || !(p.entry->volume_note & note::writable)) {
    return Error::access_denied;
  }
  // The name itself goes (for a link, the link); the file it names must not be held
  // by another process.
  Fd directory = shared.open_directory(p.directory);
  if (!directory) return Error::path_not_found;
  std::string name(HostName(*p.entry).view());
  bool link = p.entry->volume_note & note::link;
  auto target = target_of(shared, p);
  if (!target) return Error::file_not_found;
  auto fd = open_regular(target->directory.get(), target->name, O_RDONLY);
  if (!fd.ok()) return fd.error;
  auto lock = shared.locks->take(fd.value.get(), true);
  if (!lock.ok()) return lock.error;
  shared.forget(p.directory);  // the entry goes with its listing
  // A bound name is unlinked only while it still names the file made under it: checked
  // at the last moment before the unlink, and on a mismatch both stay where they are.
  struct stat at_name;
  if (bound && (fstatat(directory.get(), name.c_str(), &at_name, AT_SYMLINK_NOFOLLOW) != 0 ||
                HostLocks::Key{at_name.st_dev, at_name.st_ino} != bound->file)) {
    return Error::sharing_violation;
  }
  if (unlinkat(directory.get(), name.c_str(), 0) != 0) return error_of_errno(errno);
  if (bound) shared.locks->unbind(bound_name);
  struct stat st;
  if (!link && fstat(fd.value.get(), &st) == 0) {
    shared.locks->forget({st.st_dev, st.st_ino});
  }
  return Error::none;
}

std::optional<FileIdentity> HostVolume::identity(const Path& file) {
  Shared& shared = *impl_->shared;
  if (!shared.root_held()) return std::nullopt;
  Place p = place_of(shared, file);
  if (p.error != Error::none || !p.entry || (p.entry->attributes & attr::directory)) {
    return std::nullopt;
  }
  auto target = target_of(shared, p);
  struct stat st;
  if (!target ||
      fstatat(target->directory.get(), target->name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 ||
      !S_ISREG(st.st_mode)) {
    return std::nullopt;
  }
  return FileIdentity{st.st_dev, st.st_ino};
}

FreeSpace free_space_of(uint64_t free_bytes, uint64_t total_bytes) {
  return host::dos_free_space(free_bytes, total_bytes);
}

FreeSpace HostVolume::free_space() {
  Shared& shared = *impl_->shared;
  struct statvfs fs;
  if (!shared.root || fstatvfs(shared.root.get(), &fs) != 0) return {};
  return free_space_of(static_cast<uint64_t>(fs.f_bavail) * fs.f_frsize,
                       static_cast<uint64_t>(fs.f_blocks) * fs.f_frsize);
}

std::optional<std::string> HostVolume::label() {
  return std::nullopt;
}

uint32_t HostVolume::serial_number() {
  // FNV-1a of the root: the same directory gives the same serial in every run.
  uint32_t hash = 2166136261u;
  for (unsigned char c : root()) hash = (hash ^ c) * 16777619u;
  return hash;
}

}  // namespace troven::dos
