// The listing cache: a host directory read once as DOS sees it (valid 8.3 names in DOS
// order, with their facts), and read again only when the directory changes.
#include <cstddef>

#include "platform/host/linux/volume_parts.h"

namespace troven::host::linux {

namespace {

// A link is seen only when it leads inside the root to a file or directory with no
// further link on the way; then it shows what it leads to.
bool stat_link(Shared& shared, int dir_fd, const std::string& directory, DirEntry& e) {
  auto target = link_target(shared, dir_fd, directory, CachedListing::host_name(e).view());
  if (!target) return false;
  ++shared.counters.entry_stats;
  Fd fd = shared.open_beneath(*target, O_PATH);
  struct stat st;
  if (!fd || host_calls().fstat(fd.get(), &st) != 0) return false;
  if (!facts_of(shared.last_stamp, st, e)) return false;
  e.volume_note |= note::link;
  return true;
}

// Takes the facts of one entry again.
bool stat_entry(Shared& shared, int dir_fd, const std::string& directory, DirEntry& e) {
  HostName host = CachedListing::host_name(e);
  struct stat st;
  ++shared.counters.entry_stats;
  if (host_calls().fstatat(dir_fd, host.text(), &st, AT_SYMLINK_NOFOLLOW) != 0) return false;
  if (S_ISLNK(st.st_mode)) return stat_link(shared, dir_fd, directory, e);
  e.volume_note &= static_cast<uint16_t>(~note::link);
  return facts_of(shared.last_stamp, st, e);
}

// The facts of every entry of a directory, symlinks not followed; each entry taken is
// marked shown, a link is marked for the pass after. Each stat costs the host a few
// microseconds, most of it in the kernel, so from a few thousand entries on they are
// taken by up to eight threads (no more than the CPUs this process may run on, the calling
// thread one of them, and asked only then), each over its own share with its own stamp. A
// thread costs about as much to start as a thousand stats, and below 4,096 entries the
// threads bought no time and cost the host more work: each thread has at least 2,048
// entries to take.
// Gives the host error of the first entry that could not be stated, other than an entry
// gone meanwhile (ENOENT), which sets `gone`; 0 when every one was.
int stat_all(int dir_fd, std::vector<DirEntry>& entries, size_t from, Shared& shared,
             std::atomic<bool>& gone) {
  std::atomic<int> failure{0};
  auto take = [&](int fd, Stamp& last, size_t begin, size_t end) {
    struct stat st;
    for (size_t i = begin; i < end; ++i) {
      DirEntry& e = entries[i];
      HostName host = CachedListing::host_name(e);
      if (host_calls().fstatat(fd, host.text(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        int error = errno;
        int none = 0;
        if (error != ENOENT) failure.compare_exchange_strong(none, error);
        if (error == ENOENT) gone.store(true);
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
  constexpr size_t entries_a_thread = 256, least_a_thread = 2048;
  size_t threads = std::min<size_t>(8, count / least_a_thread);
  if (threads >= 2) threads = std::min(threads, shared.cpus());
  if (threads < 2) {
    Stamp last;
    take(dir_fd, last, from, entries.size());
    return failure.load();
  }
  // Each thread takes the next block as it comes free, so that one slowed by the host's
  // other work leaves the rest to the others.
  std::atomic<size_t> next{from};
  auto work = [&](int fd) {
    Stamp last;
    for (size_t begin; (begin = next.fetch_add(entries_a_thread)) < entries.size();) {
      take(fd, last, begin, std::min(entries.size(), begin + entries_a_thread));
    }
  };
  // Each helper asks through a descriptor of its own for the same directory, so that the
  // threads do not all count references on one open file in the kernel.
  auto help = [&] {
    Fd own(host_calls().openat(dir_fd, ".", O_PATH | O_DIRECTORY | O_CLOEXEC, 0));
    work(own ? own.get() : dir_fd);
  };
  std::vector<std::thread> helpers;
  // A thread the host refuses (or no room to keep one) means fewer helpers, down to none:
  // the blocks they would have taken are left to the others and to the caller.
  try {
    helpers.reserve(threads - 1);
    for (size_t t = 1; t < threads; ++t) helpers.emplace_back(help);
  } catch (const std::exception&) {
    // Fewer helpers: the work is the same.
  }
  work(dir_fd);
  for (auto& h : helpers) h.join();
  return failure.load();
}

// The most of a racy listing's records kept (about 3,000 names): a larger directory just
// changed is read again as a whole rather than held twice.
constexpr size_t kept_records = size_t{64} * 1024;

// The size (st_size) up to which a directory its times vouch for keeps its records too: one
// block of most file systems, a hundred names or so.
constexpr off_t small_directory = 4096;

// A directory's record as the host gave it, for telling later whether the directory still
// holds the same: its inode number, its type and its name.
void keep_record(std::string& seen, const dirent& de) {
  seen.append(reinterpret_cast<const char*>(&de.d_ino), sizeof de.d_ino);
  seen += static_cast<char>(de.d_type);
  seen.append(de.d_name, std::strlen(de.d_name) + 1);
}

// Reads the valid names of a directory into entries, in one pass: a second pass to count
// them would cost a large directory's read again. The vector is made once at a size guessed
// from the directory's own size (the bytes of its entries on most file systems, at least 12
// for each name DOS can see), so it seldom grows; the room guessed and not used is address
// space only, never written, until DOS adds files here. A directory with more names than
// guessed is read a second time into a vector of the size counted. The entries come from the
// kernel straight into a buffer of 32 kB (getdents64), through the descriptor the listing
// already holds, which is read from its start (`rewind`: a descriptor just opened is there).
// With `seen`, the records read are kept there as keep_record() gives them, up to
// kept_records bytes.
// Gives the host error that kept the directory from being read whole, or 0.
int read_names(int dir_fd, bool rewind, off_t directory_size, std::span<char> buffer,
               std::vector<DirEntry>& entries, std::string* seen) {
  static_assert(sizeof(dirent::d_ino) == 8 && offsetof(dirent, d_reclen) == 16 &&
                    offsetof(dirent, d_name) == 19,
                "the C library's dirent is the kernel's linux_dirent64");
  // A directory that once held far more keeps its size on some file systems: the guess
  // stops at four million entries (112 MB of address space, not of memory), and a larger
  // listing is read a second time.
  constexpr off_t bytes_a_name = 12, most_guessed = 1 << 22;
  off_t guess = std::clamp<off_t>(directory_size / bytes_a_name, 0, most_guessed);
  entries.reserve(entries.size() + static_cast<size_t>(guess) + 8);
  size_t from = entries.size();
  size_t past_room = 0;  // names beyond the room guessed: counted, not kept
  // The records' room is guessed from the directory's size too (its records on the host are
  // about as long as kept ones), up to the most kept and the one record that passes it, so
  // that keeping them copies nothing as they grow and touches no page twice.
  constexpr size_t longest_record = sizeof(dirent::d_ino) + 1 + sizeof(dirent::d_name);
  if (seen) {
    seen->reserve(std::min(static_cast<size_t>(std::max<off_t>(directory_size, 0)),
                           kept_records + longest_record));
  }
  // From the start, whatever an earlier read of the same descriptor left.
  if (rewind && host_calls().lseek(dir_fd, 0, SEEK_SET) != 0) return errno;
  auto read_all = [&](bool count_past_room) {
    for (;;) {
      ssize_t got = host_calls().getdents(dir_fd, buffer.data(), buffer.size());
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) return errno;
      if (got == 0) return 0;
      // Each record as the kernel's linux_dirent64, which is the C library's dirent here.
      for (size_t at = 0; at < static_cast<size_t>(got);) {
        const auto* de = reinterpret_cast<const dirent*>(buffer.data() + at);
        at += de->d_reclen;
        std::string_view name = de->d_name;
        if (seen && count_past_room && seen->size() <= kept_records) keep_record(*seen, *de);
        ShortName dos_name;
        if (!host::dos_name_into(name, dos_name)) continue;
        if (count_past_room && entries.size() == entries.capacity()) {
          ++past_room;
          continue;
        }
        DirEntry& e = entries.emplace_back();
        e.name = dos_name;
        CachedListing::keep_host_name(e, name);
      }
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
    if (host_calls().lseek(dir_fd, 0, SEEK_SET) != 0) return errno;
    failure = read_all(false);
  }
  return failure;
}

// How far apart two changes of a directory may be and still carry the same times: a file
// system that stamps whole seconds (ext4 with small inodes, FAT's two seconds) is trusted to two
// seconds, one with finer stamps to the kernel's clock tick (at most 10 ms at 100 Hz) twice.
constexpr timespec coarse_granularity{2, 0};
constexpr timespec fine_granularity{0, 20'000'000};

// Whether a directory with these times, read at `read_at`, might change again without its
// times changing: its last change is not older than the read by more than the file system's
// timestamp granularity (the rule git uses for racily clean index entries). Only the time of
// the last change of its entries counts (st_mtim): every change of them sets it anew, so a
// listing whose time is older than that is never met again by the same time.
bool racily_read(const struct stat& st, const timespec& read_at) {
  bool whole_seconds = st.st_mtim.tv_nsec == 0 && st.st_ctim.tv_nsec == 0;
  const timespec& g = whole_seconds ? coarse_granularity : fine_granularity;
  timespec trusted_from{st.st_mtim.tv_sec + g.tv_sec, st.st_mtim.tv_nsec + g.tv_nsec};
  if (trusted_from.tv_nsec >= 1'000'000'000) {
    ++trusted_from.tv_sec;
    trusted_from.tv_nsec -= 1'000'000'000;
  }
  return read_at.tv_sec < trusted_from.tv_sec ||
         (read_at.tv_sec == trusted_from.tv_sec && read_at.tv_nsec <= trusted_from.tv_nsec);
}

// The DOS error of a directory the host could not read whole: a read fault, which goes to
// the critical-error handler as a drive's would; a refusal is access denied.
Error read_error_of(int host_error) {
  return host_error == EACCES || host_error == EPERM ? Error::access_denied : Error::read_fault;
}

// One read of a directory whose facts before the read are `st` into `l`: false when it could
// not be read whole; `changed` when it changed meanwhile.
bool read_listing(Shared& shared, int dir_fd, bool rewind, const std::string& directory,
                  const struct stat& st, CachedListing& l, bool& changed) {
  ++shared.counters.directory_reads;
  l.device = st.st_dev;
  l.inode = st.st_ino;
  l.modified = st.st_mtim;
  l.changed = st.st_ctim;
  // The time of the read, taken after the directory's own times: a change later than these
  // times is later than this.
  timespec read_at{};
  l.racy = clock_gettime(CLOCK_REALTIME, &read_at) != 0 || racily_read(st, read_at);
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
  // A listing keeps what the host named, so that a later check tells a change by the names
  // alone where the times cannot: one that may be met again with the same times, and a small
  // one, such as the directory a run makes its files in, whose times the file moves. A larger
  // listing its times vouch for is not worth the copy; a file made there drops it.
  bool keep_names = l.racy || st.st_size <= small_directory;
  if (int failure = read_names(dir_fd, rewind, st.st_size, shared.dirent_buffer(), entries,
                               keep_names ? &l.seen : nullptr);
      failure != 0) {
    shared.read_error = read_error_of(failure);
    return false;
  }
  l.seen_whole = keep_names && l.seen.size() <= kept_records;
  if (!l.seen_whole) std::string().swap(l.seen);
  auto begin = entries.begin() + static_cast<ptrdiff_t>(l.first);
  host::sort_in_dos_order(begin, entries.end(), compare_dos_names, upper_case_first);
  std::atomic<bool> gone{false};
  if (int failure = stat_all(dir_fd, entries, l.first, shared, gone); failure != 0) {
    shared.read_error = read_error_of(failure);
    return false;
  }
  shared.counters.entry_stats += entries.size() - l.first;
  // An entry shows once its facts were taken, a link once it is found to lead where DOS may
  // go; the mark of facts taken means nothing past the listing's making.
  auto seen = [&](DirEntry& e) {
    bool taken = (e.volume_note & note::shown) ||
                 ((e.volume_note & note::link) && stat_link(shared, dir_fd, directory, e));
    e.volume_note &= static_cast<uint16_t>(~note::shown);
    return taken;
  };
  host::keep_first_seen_twins(
      entries, l.first, [](const DirEntry& a, const DirEntry& b) { return a.name == b.name; },
      seen);
  struct stat after;
  changed = gone.load() || host_calls().fstat(dir_fd, &after) != 0 || after.st_ino != st.st_ino ||
            !same_time(after.st_mtim, st.st_mtim) || !same_time(after.st_ctim, st.st_ctim);
  return true;
}

// The records of keep_record's form one after another, each ending at its name's NUL.
std::vector<std::string_view> records_of(std::string_view all) {
  std::vector<std::string_view> out;
  constexpr size_t head = sizeof(dirent::d_ino) + 1;
  for (size_t at = 0; at < all.size();) {
    size_t end = all.find('\0', at + head);
    if (end == std::string_view::npos) end = all.size() - 1;
    out.push_back(all.substr(at, end + 1 - at));
    at = end + 1;
  }
  std::sort(out.begin(), out.end());
  return out;
}

// Whether two runs of records hold the same records, in whatever order.
bool same_records(std::string_view a, std::string_view b) {
  return a.size() == b.size() && records_of(a) == records_of(b);
}

// Whether a directory whose times are those of its listing, which it might have kept through a
// change (racy), still names what it named then, told by the names, inode numbers and types
// the host gives (getdents64) without stating any entry: the facts of the entries are taken
// again no more than in a listing trusted by its times. Found so, the listing is as fresh as
// one read now, and once this check is older than the directory's last change by the file
// system's granularity it is trusted by its times alone.
bool names_unchanged(Shared& shared, int dir_fd, bool rewind, const struct stat& st,
                     CachedListing& l) {
  ++shared.counters.directory_reads;
  if (rewind && host_calls().lseek(dir_fd, 0, SEEK_SET) != 0) return false;
  timespec read_at{};
  bool racy = clock_gettime(CLOCK_REALTIME, &read_at) != 0 || racily_read(st, read_at);
  std::span<char> buffer = shared.dirent_buffer();
  size_t matched = 0;
  std::string record, now;
  for (;;) {
    ssize_t got = host_calls().getdents(dir_fd, buffer.data(), buffer.size());
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return false;
    if (got == 0) break;
    for (size_t at = 0; at < static_cast<size_t>(got);) {
      const auto* de = reinterpret_cast<const dirent*>(buffer.data() + at);
      at += de->d_reclen;
      if (l.made_here) {
        keep_record(now, *de);
        continue;
      }
      record.clear();
      keep_record(record, *de);
      if (l.seen.compare(matched, record.size(), record) != 0) return false;
      matched += record.size();
    }
  }
  // Where this process made a file, the records are compared in any order.
  if (l.made_here ? !same_records(now, l.seen) : matched != l.seen.size()) return false;
  if (l.made_here) {
    // Its times as they are now, and "." and ".." with them.
    l.made_here = false;
    l.seen = std::move(now);
    l.modified = st.st_mtim;
    l.changed = st.st_ctim;
    l.own();
    for (size_t i = 0; i < l.first; ++i)
      stamp(shared.last_stamp, st.st_mtim.tv_sec, (*l.entries)[i]);
  }
  l.racy = racy;
  return true;
}

}  // namespace

// The listing of a host directory: from the cache while the directory's own
// inode, mtime and ctime are unchanged, else one readdir and stat pass. The facts
// of entries written since stay as they were until refresh() asks for them.
CachedListing* listing_of(Shared& shared, const std::string& directory) {
  auto cached = shared.listings.find(directory);
  // Read or found unchanged in this request: it answers the rest of it.
  if (cached != shared.listings.end() && shared.checked_now(cached->second)) return &cached->second;
  Fd dir;
  struct stat st;
  if (directory.empty()) {
    // The root is held: its facts come from the held descriptor, opened again only to read.
    if (!shared.root_facts(st)) return nullptr;
  } else if (cached != shared.listings.end() && !cached->second.racy && shared.root &&
             directory.find('/') == std::string::npos) {
    // A listing its times vouch for, of a directory right below the root, is checked by the
    // facts of what stands at its name now (no link followed), without opening it: the
    // directory is opened, beneath the root, only to be read.
    if (host_calls().fstatat(shared.root.get(), directory.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 ||
        !S_ISDIR(st.st_mode)) {
      return nullptr;
    }
  } else {
    dir = shared.open_directory(directory);
    if (!dir || host_calls().fstat(dir.get(), &st) != 0 || !S_ISDIR(st.st_mode)) return nullptr;
  }
  // The descriptor the directory is read through; once read, the next read starts over.
  bool read_before = false;
  auto reader = [&] {
    if (!dir)
      dir = directory.empty() ? shared.root_reader(read_before) : shared.open_directory(directory);
    return static_cast<bool>(dir);
  };
  if (cached != shared.listings.end()) {
    CachedListing& l = cached->second;
    if (l.device == st.st_dev && l.inode == st.st_ino &&
        (l.made_here || (same_time(l.modified, st.st_mtim) && same_time(l.changed, st.st_ctim)))) {
      bool unchanged = !l.racy;
      if (!unchanged && l.seen_whole && reader()) {
        unchanged = names_unchanged(shared, dir.get(), read_before, st, l);
        read_before = true;
      }
      if (unchanged) {
        shared.checked(l);
        return &l;
      }
    }
    shared.listings.erase(cached);
  }

  if (!reader()) return nullptr;
  // A directory that changed while it was read (an entry named gone when its facts were asked,
  // or its times moved) is read again, so that a listing is of the directory before a change or
  // after it, never a mixture; one that never holds still is taken as last read.
  constexpr int reads = 4;
  for (int read = 1;; ++read) {
    CachedListing l;
    bool changed = false;
    if (!read_listing(shared, dir.get(), read_before || read > 1, directory, st, l, changed))
      return nullptr;
    if (!changed || read == reads) {
      shared.checked(l);
      return &(shared.listings[directory] = std::move(l));
    }
    if (host_calls().fstat(dir.get(), &st) != 0 || !S_ISDIR(st.st_mode)) return nullptr;
  }
}

// A new regular file this process made in a directory, with the facts it had once made:
// where the directory's listing holds what the host named when it was last checked, the file
// joins it, else the listing answers no more.
void Shared::made(const std::string& directory, const std::string& host_name,
                  const struct stat& st) {
  if (directory.empty()) request_root_known = false;
  auto it = listings.find(directory);
  if (it == listings.end()) return;
  CachedListing& l = it->second;
  auto dos_name = host::dos_name_of(host_name);
  DirEntry e;
  if (dos_name) {
    e.name = *dos_name;
    CachedListing::keep_host_name(e, host_name);
  }
  if (!l.seen_whole || !dos_name || l.find(*dos_name) || !facts_of(last_stamp, st, e)) {
    listings.erase(it);
    return;
  }
  // Its times moved with the file: from now on only its names can vouch for it.
  l.racy = true;
  l.own();
  auto begin = l.entries->begin() + static_cast<ptrdiff_t>(l.first);
  auto at = std::lower_bound(begin, l.entries->end(), e, [](const DirEntry& a, const DirEntry& b) {
    return compare_dos_names(a, b) < 0;
  });
  l.entries->insert(at, e);
  dirent record{};
  record.d_ino = st.st_ino;
  record.d_type = DT_REG;
  std::memcpy(record.d_name, host_name.c_str(), host_name.size() + 1);
  keep_record(l.seen, record);
  l.made_here = true;
}

// Takes again the facts of the entries written through DOS (all of them, or just
// one); an entry gone from the host leaves the listing.
void refresh(Shared& shared, const std::string& directory, CachedListing& l, const DirEntry* only) {
  if (!l.any_dirty) return;
  auto stale = [only](const DirEntry& e) {
    return (e.volume_note & note::dirty) && (!only || e.name == only->name);
  };
  if (!only) l.any_dirty = false;
  if (std::none_of(l.entries->begin(), l.entries->end(), stale)) return;
  l.own();
  Fd fd = shared.directory_of_names(directory);
  for (auto& e : *l.entries) {
    if (!stale(e)) continue;
    bool taken = fd && stat_entry(shared, fd.get(), directory, e);
    // What could not be taken again is marked, and leaves below.
    e.volume_note = static_cast<uint16_t>(taken ? e.volume_note & ~note::dirty
                                                : e.volume_note | note::dirty | note::shown);
  }
  std::erase_if(*l.entries, [](const DirEntry& e) { return e.volume_note & note::shown; });
}

}  // namespace troven::host::linux
