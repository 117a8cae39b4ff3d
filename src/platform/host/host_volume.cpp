#include "platform/host/host_volume.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <set>
#include <thread>

namespace troven::dos {

namespace {

// Characters DOS takes in a file name besides letters and digits.
constexpr std::string_view name_punctuation = "!#$%&'()-@^_`{}~";

bool is_name_character(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
         name_punctuation.find(c) != std::string_view::npos;
}

std::string upper(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

std::string join(const std::string& directory, const std::string& name) {
  return directory == "/" ? "/" + name : directory + "/" + name;
}

// A host name's place in DOS order: its DOS name (at most 12 bytes, never a NUL)
// padded with NULs and read as one big-endian number of 96 bits, so that comparing
// keys orders the names as strings; and where the host name stands.
struct OrderKey {
  uint64_t high = 0;  // the name's first 8 bytes
  uint32_t low = 0;   // its last 4
  uint32_t index = 0;

  OrderKey(std::string_view dos_name, uint32_t at) : index(at) {
    for (size_t i = 0; i < 12; ++i) {
      auto byte = static_cast<uint8_t>(i < dos_name.size() ? dos_name[i] : 0);
      if (i < 8)
        high = high << 8 | byte;
      else
        low = low << 8 | byte;
    }
  }
  bool same_name(const OrderKey& other) const { return high == other.high && low == other.low; }
  bool operator<(const OrderKey& other) const {
    return high != other.high ? high < other.high : low < other.low;
  }
};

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

// One visible entry of a host directory, with the facts DOS shows for it.
struct HostEntry {
  std::string host_name;
  DirEntry entry;
  bool writable = true;  // the owner-write bit
  bool dirty = false;    // written through DOS since its facts were taken
};

// A host directory as DOS sees it, valid while the directory itself is unchanged.
struct Listing {
  bool any_dirty = false;  // some entry has been written since its facts were taken
  dev_t device = 0;
  ino_t inode = 0;
  timespec modified{};
  timespec changed{};
  DirEntry self;                    // the directory's own facts, for "." and ".."
  std::vector<HostEntry> entries;   // sorted by DOS name
  std::set<std::string> ambiguous;  // DOS names that two host names map to

  HostEntry* find(const std::string& dos_name) {
    auto it = std::lower_bound(
        entries.begin(), entries.end(), dos_name,
        [](const HostEntry& e, const std::string& name) { return e.entry.name < name; });
    return it != entries.end() && it->entry.name == dos_name ? &*it : nullptr;
  }
};

// DOS date and time of one host time, kept for the next entry: the entries of
// a directory made together share their second, and local time is dear.
struct Stamp {
  int64_t seconds = INT64_MIN;
  uint16_t date = 0;
  uint16_t time = 0;
};

// What the volume and its open files share: the root and the listing cache.
struct Shared {
  std::string root;
  std::map<std::string, Listing> listings;  // by host path of the directory
  HostCounters counters;
  Stamp last_stamp;

  void forget(const std::string& directory) { listings.erase(directory); }
  void mark_dirty(const std::string& directory, const std::string& host_name) {
    auto it = listings.find(directory);
    if (it == listings.end()) return;
    // The entry's DOS name is its host name in upper case.
    HostEntry* e = it->second.find(upper(host_name));
    if (e && e->host_name == host_name) {
      e->dirty = true;
      it->second.any_dirty = true;
    }
  }
};

// The DOS packed date and time of a local time (1980 to 2107 is the range DOS has).
void dos_stamp_of(int64_t unix_seconds, uint16_t& date, uint16_t& time) {
  time_t t = static_cast<time_t>(unix_seconds);
  tm local{};
  localtime_r(&t, &local);
  int year = local.tm_year + 1900;
  if (year < 1980) {
    date = (0 << 9) | (1 << 5) | 1;
    time = 0;
  } else if (year > 2107) {
    date = (127 << 9) | (12 << 5) | 31;
    time = (23 << 11) | (59 << 5) | 29;
  } else {
    date = static_cast<uint16_t>((year - 1980) << 9 | (local.tm_mon + 1) << 5 | local.tm_mday);
    time = static_cast<uint16_t>(local.tm_hour << 11 | local.tm_min << 5 | local.tm_sec / 2);
  }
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
bool facts_of(Stamp& last, const struct stat& st, DirEntry& entry, bool& writable) {
  if (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) return false;
  writable = (st.st_mode & S_IWUSR) != 0;
  entry.attributes = S_ISDIR(st.st_mode) ? attr::directory : attr::archive;
  if (!writable) entry.attributes |= attr::read_only;
  entry.size = S_ISDIR(st.st_mode) ? 0
                                   : static_cast<uint32_t>(std::min<uint64_t>(
                                         static_cast<uint64_t>(st.st_size), UINT32_MAX));
  stamp(last, st.st_mtim.tv_sec, entry);
  return true;
}

bool inside(const std::string& real_root, const std::string& path) {
  if (real_root == "/") return true;
  return path == real_root ||
         (path.size() > real_root.size() && path.compare(0, real_root.size(), real_root) == 0 &&
          path[real_root.size()] == '/');
}

// A symlink is seen only when it leads inside the root; then it shows what it leads to.
bool stat_link(Shared& shared, int dir_fd, const std::string& directory, HostEntry& e) {
  char real_root[PATH_MAX];
  char target[PATH_MAX];
  if (!realpath(shared.root.c_str(), real_root)) return false;
  if (!realpath(join(directory, e.host_name).c_str(), target)) return false;
  if (!inside(real_root, target)) return false;
  struct stat st;
  ++shared.counters.entry_stats;
  if (fstatat(dir_fd, e.host_name.c_str(), &st, 0) != 0) return false;
  return facts_of(shared.last_stamp, st, e.entry, e.writable);
}

// Takes the facts of one host entry: one stat, two for a symlink.
bool stat_entry(Shared& shared, int dir_fd, const std::string& directory, HostEntry& e) {
  struct stat st;
  ++shared.counters.entry_stats;
  if (fstatat(dir_fd, e.host_name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return false;
  if (S_ISLNK(st.st_mode)) return stat_link(shared, dir_fd, directory, e);
  return facts_of(shared.last_stamp, st, e.entry, e.writable);
}


// What one stat pass made of an entry.
enum class Taken : uint8_t { gone, shown, not_shown, link };

// The facts of every entry of a directory, symlinks not followed. Each stat costs the
// host a few microseconds, most of it in the kernel, so from a few hundred entries on
// they are taken by up to eight threads, each over its own share with its own stamp.
std::vector<Taken> stat_all(int dir_fd, std::vector<HostEntry>& entries) {
  std::vector<Taken> taken(entries.size(), Taken::gone);
  auto take = [&](size_t from, size_t to) {
    Stamp last;
    struct stat st;
    for (size_t i = from; i < to; ++i) {
      HostEntry& e = entries[i];
      if (fstatat(dir_fd, e.host_name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
      if (S_ISLNK(st.st_mode))
        taken[i] = Taken::link;
      else
        taken[i] = facts_of(last, st, e.entry, e.writable) ? Taken::shown : Taken::not_shown;
    }
  };
  constexpr size_t entries_a_thread = 256;
  size_t threads = std::min<size_t>({8, entries.size() / entries_a_thread,
                                     std::max(1u, std::thread::hardware_concurrency())});
  if (threads < 2) {
    take(0, entries.size());
    return taken;
  }
  std::vector<std::thread> helpers;
  size_t share = (entries.size() + threads - 1) / threads;
  for (size_t t = 1; t < threads; ++t)
    helpers.emplace_back(take, t * share, std::min(entries.size(), (t + 1) * share));
  take(0, share);
  for (auto& h : helpers) h.join();
  return taken;
}

// The listing of a host directory: from the cache while the directory's own
// inode, mtime and ctime are unchanged, else one readdir and stat pass. The facts
// of entries written since stay as they were until refresh() asks for them.
Listing* listing_of(Shared& shared, const std::string& directory) {
  struct stat st;
  if (::stat(directory.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return nullptr;
  auto cached = shared.listings.find(directory);
  if (cached != shared.listings.end()) {
    Listing& l = cached->second;
    if (l.device == st.st_dev && l.inode == st.st_ino && same_time(l.modified, st.st_mtim) &&
        same_time(l.changed, st.st_ctim)) {
      return &l;
    }
    shared.listings.erase(cached);
  }

  DIR* d = opendir(directory.c_str());
  if (!d) return nullptr;
  ++shared.counters.directory_reads;
  // Names first, in DOS order (by the upper-case name): a DOS name that two
  // host names map to shows neither of them.
  std::vector<std::string> host_names;
  std::vector<OrderKey> order;
  while (dirent* de = readdir(d)) {
    auto name = dos_name_of_host_name(de->d_name);
    if (!name) continue;
    order.emplace_back(*name, static_cast<uint32_t>(host_names.size()));
    host_names.emplace_back(de->d_name);
  }
  std::sort(order.begin(), order.end());
  Listing l;
  l.device = st.st_dev;
  l.inode = st.st_ino;
  l.modified = st.st_mtim;
  l.changed = st.st_ctim;
  bool writable;
  facts_of(shared.last_stamp, st, l.self, writable);
  std::vector<HostEntry>& candidates = l.entries;
  candidates.reserve(order.size());
  for (size_t i = 0; i < order.size();) {
    size_t same = i + 1;
    while (same < order.size() && order[i].same_name(order[same])) ++same;
    std::string& host_name = host_names[order[i].index];
    if (same - i > 1) {
      l.ambiguous.insert(upper(host_name));
      i = same;
      continue;
    }
    HostEntry& e = candidates.emplace_back();
    e.entry.name = upper(host_name);
    e.host_name = std::move(host_name);
    i = same;
  }
  // One stat an entry; a large directory has them taken by a few threads at once.
  std::vector<Taken> taken = stat_all(dirfd(d), candidates);
  shared.counters.entry_stats += candidates.size();
  size_t kept = 0;
  for (size_t i = 0; i < candidates.size(); ++i) {
    HostEntry& e = candidates[i];
    bool shown = taken[i] == Taken::shown ||
                 (taken[i] == Taken::link && stat_link(shared, dirfd(d), directory, e));
    if (shown && kept != i) candidates[kept] = std::move(e);
    if (shown) ++kept;
  }
  candidates.resize(kept);
  closedir(d);
  return &(shared.listings[directory] = std::move(l));
}

// Takes again the facts of the entries written through DOS (all of them, or just
// one); an entry gone from the host leaves the listing.
void refresh(Shared& shared, const std::string& directory, Listing& l,
             const HostEntry* only = nullptr) {
  if (!l.any_dirty) return;
  auto stale = [only](const HostEntry& e) { return e.dirty && (!only || &e == only); };
  if (!only) l.any_dirty = false;
  if (std::none_of(l.entries.begin(), l.entries.end(), stale)) return;
  int fd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  for (auto& e : l.entries) {
    if (stale(e)) e.dirty = fd < 0 || !stat_entry(shared, fd, directory, e);
  }
  if (fd >= 0) close(fd);
  std::erase_if(l.entries, [](const HostEntry& e) { return e.dirty; });
}

// The host path of the directory that a DOS directory path names.
std::optional<std::string> directory_host_path(Shared& shared, const Path& directory) {
  std::string host = shared.root;
  for (const auto& component : directory) {
    Listing* l = listing_of(shared, host);
    HostEntry* e = l ? l->find(upper(component)) : nullptr;
    if (!e || !(e->entry.attributes & attr::directory)) return std::nullopt;
    host = join(host, e->host_name);
  }
  return host;
}

// Where a DOS file path leads: its host directory, that directory's listing, and
// the entry when there is one.
struct Place {
  Error error = Error::none;
  std::string directory;
  Listing* listing = nullptr;
  HostEntry* entry = nullptr;
  std::string name;  // the last component, upper case
};

Place place_of(Shared& shared, const Path& path) {
  Place p;
  if (path.empty()) {
    p.error = Error::access_denied;
    return p;
  }
  Path parent(path.begin(), path.end() - 1);
  auto directory = directory_host_path(shared, parent);
  if (directory) p.listing = listing_of(shared, *directory);
  if (!p.listing) {
    p.error = Error::path_not_found;
    return p;
  }
  p.directory = *directory;
  p.name = upper(path.back());
  p.entry = p.listing->find(p.name);
  if (p.entry && p.entry->dirty) {
    refresh(shared, p.directory, *p.listing, p.entry);
    p.entry = p.listing->find(p.name);
  }
  return p;
}

class HostFile : public VolumeFile {
 public:
  HostFile(int fd, std::shared_ptr<Shared> shared, std::string directory, std::string host_name)
      : fd_(fd),
        shared_(std::move(shared)),
        directory_(std::move(directory)),
        host_name_(std::move(host_name)) {}
  ~HostFile() override { close(fd_); }

  Result<uint32_t> read(uint32_t position, std::span<uint8_t> out) override {
    size_t done = 0;
    while (done < out.size()) {
      ssize_t n = pread(fd_, out.data() + done, out.size() - done, position + done);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return Result<uint32_t>::fail(Error::read_fault);
      if (n == 0) break;
      done += static_cast<size_t>(n);
    }
    return {static_cast<uint32_t>(done)};
  }

  Result<uint32_t> write(uint32_t position, std::span<const uint8_t> data) override {
    size_t done = 0;
    while (done < data.size()) {
      ssize_t n = pwrite(fd_, data.data() + done, data.size() - done, position + done);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == ENOSPC || errno == EDQUOT || errno == EFBIG)) break;  // disk full
      if (n < 0)
        return Result<uint32_t>::fail(errno == EROFS ? Error::write_protect : Error::write_fault);
      done += static_cast<size_t>(n);
    }
    shared_->mark_dirty(directory_, host_name_);
    return {static_cast<uint32_t>(done)};
  }

  Result<uint32_t> truncate(uint32_t position) override {
    if (ftruncate(fd_, position) != 0) {
      return Result<uint32_t>::fail(errno == EROFS ? Error::write_protect : Error::write_fault);
    }
    shared_->mark_dirty(directory_, host_name_);
    return {position};
  }

  uint32_t size() override {
    struct stat st;
    if (fstat(fd_, &st) != 0) return 0;
    return static_cast<uint32_t>(std::min<uint64_t>(static_cast<uint64_t>(st.st_size), UINT32_MAX));
  }

 private:
  int fd_;
  std::shared_ptr<Shared> shared_;
  std::string directory_;
  std::string host_name_;
};

Result<std::shared_ptr<VolumeFile>> open_host_file(const std::shared_ptr<Shared>& shared,
                                                   const std::string& directory,
                                                   const std::string& host_name, int flags) {
  int fd = ::open(join(directory, host_name).c_str(), flags | O_CLOEXEC, 0666);
  if (fd < 0) {
    Error e = errno == EEXIST ? Error::access_denied : error_of_errno(errno);
    return Result<std::shared_ptr<VolumeFile>>::fail(e);
  }
  return {std::make_shared<HostFile>(fd, shared, directory, host_name)};
}

}  // namespace

std::optional<std::string> dos_name_of_host_name(std::string_view host_name) {
  size_t dot = host_name.find('.');
  std::string_view base = host_name.substr(0, dot);
  std::string_view extension =
      dot == std::string_view::npos ? std::string_view{} : host_name.substr(dot + 1);
  if (base.empty() || base.size() > 8) return std::nullopt;
  if (dot != std::string_view::npos && (extension.empty() || extension.size() > 3)) {
    return std::nullopt;
  }
  if (!std::all_of(base.begin(), base.end(), is_name_character) ||
      !std::all_of(extension.begin(), extension.end(), is_name_character)) {
    return std::nullopt;
  }
  return upper(host_name);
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
  // The root held open, so that asking whether the drive is there costs no path lookup.
  int root_fd = -1;

  ~Impl() {
    if (root_fd >= 0) close(root_fd);
  }

  // Whether the root is there: the held directory still linked, or found again by path.
  bool root_present() {
    struct stat st;
    if (root_fd >= 0 && fstat(root_fd, &st) == 0 && st.st_nlink > 0) return true;
    if (root_fd >= 0) close(root_fd);
    root_fd = ::open(shared->root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    return root_fd >= 0;
  }
};

HostVolume::HostVolume(std::string root) : impl_(std::make_unique<Impl>()) {
  // An absolute root, so that a later change of the host's directory moves nothing.
  if (root.empty() || root.front() != '/') {
    char cwd[PATH_MAX];
    std::string base = getcwd(cwd, sizeof cwd) ? cwd : "/";
    root = root.empty() ? base : join(base, root);
  }
  while (root.size() > 1 && root.back() == '/') root.pop_back();
  impl_->shared->root = std::move(root);
}

HostVolume::~HostVolume() = default;

const std::string& HostVolume::root() const {
  return impl_->shared->root;
}

const HostCounters& HostVolume::counters() const {
  return impl_->shared->counters;
}

std::string HostVolume::host_path(const Path& path) const {
  Shared& shared = *impl_->shared;
  std::string host = shared.root;
  bool exists = true;
  for (const auto& component : path) {
    auto name = dos_name_of_host_name(component);
    if (!name) return {};
    Listing* l = exists ? listing_of(shared, host) : nullptr;
    HostEntry* e = l ? l->find(*name) : nullptr;
    exists = e != nullptr;
    host = join(host, e ? e->host_name : *name);
  }
  return host;
}

Condition HostVolume::condition(Access access, const Path& path) {
  (void)path;
  if (!impl_->root_present()) return Condition::not_ready;
  struct statvfs fs;
  if (access != Access::read && fstatvfs(impl_->root_fd, &fs) == 0 && (fs.f_flag & ST_RDONLY)) {
    return Condition::write_protected;
  }
  return Condition::ready;
}

Result<std::vector<DirEntry>> HostVolume::list(const Path& directory) {
  Shared& shared = *impl_->shared;
  auto host = directory_host_path(shared, directory);
  Listing* l = host ? listing_of(shared, *host) : nullptr;
  if (!l) return Result<std::vector<DirEntry>>::fail(Error::path_not_found);
  refresh(shared, *host, *l);
  std::vector<DirEntry> entries;
  entries.reserve(l->entries.size() + 2);
  if (!directory.empty()) {
    // DOS stamps "." and ".." with the directory's own date.
    for (const char* name : {".", ".."}) {
      DirEntry dot = l->self;
      dot.name = name;
      dot.attributes = attr::directory;
      entries.push_back(dot);
    }
  }
  for (const auto& e : l->entries) entries.push_back(e.entry);
  return {std::move(entries)};
}

Result<DirEntry> HostVolume::stat(const Path& path) {
  if (path.empty()) {
    DirEntry root_entry;
    root_entry.attributes = attr::directory;
    return {root_entry};
  }
  Place p = place_of(*impl_->shared, path);
  if (p.error != Error::none) return Result<DirEntry>::fail(p.error);
  if (!p.entry) return Result<DirEntry>::fail(Error::file_not_found);
  return {p.entry->entry};
}

Result<std::shared_ptr<VolumeFile>> HostVolume::open(const Path& file, Access access) {
  using R = Result<std::shared_ptr<VolumeFile>>;
  Place p = place_of(*impl_->shared, file);
  if (p.error != Error::none) return R::fail(p.error);
  if (!p.entry) return R::fail(Error::file_not_found);
  if (p.entry->entry.attributes & attr::directory) return R::fail(Error::access_denied);
  // DOS keeps a read-only file from writing whatever the host user may do.
  if (access != Access::read && !p.entry->writable) return R::fail(Error::access_denied);
  constexpr int flags[] = {O_RDONLY, O_WRONLY, O_RDWR};
  return open_host_file(impl_->shared, p.directory, p.entry->host_name,
                        flags[static_cast<int>(access)]);
}

Result<std::shared_ptr<VolumeFile>> HostVolume::create(const Path& file, uint8_t attributes) {
  using R = Result<std::shared_ptr<VolumeFile>>;
  Shared& shared = *impl_->shared;
  if (attributes & (attr::volume_label | attr::directory)) return R::fail(Error::access_denied);
  Place p = place_of(shared, file);
  if (p.error != Error::none) return R::fail(p.error);
  R made;
  std::string host_name;
  if (p.entry) {
    if ((p.entry->entry.attributes & attr::directory) || !p.entry->writable) {
      return R::fail(Error::access_denied);
    }
    // Emptying a file leaves the directory as it was, but this entry's facts change.
    host_name = p.entry->host_name;
    made = open_host_file(impl_->shared, p.directory, host_name, O_RDWR | O_TRUNC);
    shared.mark_dirty(p.directory, host_name);
  } else {
    // A name that host names already clash on would stay unseen once made.
    if (!dos_name_of_host_name(p.name) || p.listing->ambiguous.count(p.name)) {
      return R::fail(Error::access_denied);
    }
    host_name = p.name;
    made = open_host_file(impl_->shared, p.directory, host_name, O_RDWR | O_CREAT | O_EXCL);
    shared.forget(p.directory);
  }
  if (made.ok() && (attributes & attr::read_only)) {
    // The handle that made it may still write, as on DOS.
    chmod(join(p.directory, host_name).c_str(), 0444);
    shared.mark_dirty(p.directory, host_name);
  }
  return made;
}

Error HostVolume::remove(const Path& file) {
  Shared& shared = *impl_->shared;
  Place p = place_of(shared, file);
  if (p.error != Error::none) return p.error;
  if (!p.entry) return Error::file_not_found;
  if ((p.entry->entry.attributes & attr::directory) || !p.entry->writable) {
    return Error::access_denied;
  }
  std::string host = join(p.directory, p.entry->host_name);
  shared.forget(p.directory);
  if (unlink(host.c_str()) != 0) return error_of_errno(errno);
  return Error::none;
}

FreeSpace free_space_of(uint64_t free_bytes, uint64_t total_bytes) {
  // 512-byte sectors, and the smallest cluster (up to 64 sectors, as DOS goes)
  // whose count of free clusters fits in 16 bits; beyond that the figures are
  // clipped, which keeps the product below 2 GB, where DOS programs expect it.
  FreeSpace space;
  space.bytes_per_sector = 512;
  space.sectors_per_cluster = 1;
  while (space.sectors_per_cluster < 64 &&
         free_bytes / (512u * space.sectors_per_cluster) > 0xFFFF) {
    space.sectors_per_cluster *= 2;
  }
  uint64_t cluster = 512u * space.sectors_per_cluster;
  space.free_clusters = static_cast<uint16_t>(std::min<uint64_t>(free_bytes / cluster, 0xFFFF));
  space.total_clusters = static_cast<uint16_t>(std::min<uint64_t>(total_bytes / cluster, 0xFFFF));
  return space;
}

FreeSpace HostVolume::free_space() {
  struct statvfs fs;
  if (statvfs(root().c_str(), &fs) != 0) return {};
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
