// Resolution beneath the held root: every host path opened with no link followed, a link
// inside the drive read as text and resolved beneath the root in turn.
#include "platform/host/linux/volume_parts.h"

namespace troven::host::linux {

// The root is not looked at first: a root removed meanwhile holds nothing to open or to make
// (the host refuses both), and its own listing is never taken from it (listing_of).
Fd Shared::open_beneath(const std::string& relative, int flags, mode_t mode) {
  if (!root) {
    errno = ENOENT;
    return Fd();
  }
  // No open here makes a terminal the controlling one, whatever stands at the name (openat2
  // takes no other flag beside O_PATH, which opens nothing).
  flags |= O_CLOEXEC | O_NOFOLLOW | ((flags & O_PATH) ? 0 : O_NOCTTY);
  if (relative.empty()) return Fd(host_calls().openat(root.get(), ".", flags & ~O_NOFOLLOW, mode));
  if (!openat2_missing) {
    open_how how{};
    how.flags = static_cast<uint64_t>(flags);
    how.mode = (flags & O_CREAT) ? mode : 0;
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
    int fd = host_calls().openat2(root.get(), relative.c_str(), how);
    if (fd >= 0 || errno != ENOSYS) return Fd(fd);
    openat2_missing = true;
  }
  Fd at(host_calls().fcntl(root.get(), F_DUPFD_CLOEXEC, 0));
  size_t start = 0;
  for (;;) {
    size_t slash = relative.find('/', start);
    std::string part = relative.substr(start, slash == std::string::npos ? slash : slash - start);
    if (part.empty() || part == "." || part == "..") {
      errno = EXDEV;
      return Fd();
    }
    if (slash == std::string::npos)
      return Fd(host_calls().openat(at.get(), part.c_str(), flags, mode));
    at = Fd(host_calls().openat(at.get(), part.c_str(),
                                O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC, 0));
    if (!at) return Fd();
    start = slash + 1;
  }
}

// Where a link inside the drive leads, as a relative path beneath the root; none for a
// link that leads outside. Its own directory is `directory`; the target is read as
// text and taken apart here, never followed by the host.
std::optional<std::string> link_target(Shared& shared, int dir_fd, const std::string& directory,
                                       std::string_view host_name) {
  char buffer[PATH_MAX];
  std::string name(host_name);
  ssize_t n = host_calls().readlinkat(dir_fd, name.c_str(), buffer, sizeof buffer);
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
      if (!climbed || host_calls().fstat(climbed.get(), &st) != 0 || !S_ISDIR(st.st_mode))
        return std::nullopt;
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

// The relative host path of the directory that a DOS directory path names.
std::optional<std::string> directory_host_path(Shared& shared, const Path& directory) {
  std::string host;
  for (const auto& component : directory) {
    CachedListing* l = listing_of(shared, host);
    DirEntry* e = l ? l->find(dos::upper_text(component)) : nullptr;
    if (!e || !(e->attributes & attr::directory)) return std::nullopt;
    if (e->volume_note & note::link) {
      Fd dir = shared.directory_of_names(host);
      auto target = dir ? link_target(shared, dir.get(), host, CachedListing::host_name(*e).view())
                        : std::nullopt;
      if (!target) return std::nullopt;
      host = *target;
    } else {
      host = join(host, CachedListing::host_name(*e).view());
    }
  }
  return host;
}

Lookup place_of(Shared& shared, const Path& path) {
  Lookup p;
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
  p.name = dos::upper_text(path.back());
  p.entry = p.listing->find(p.name);
  if (p.entry && (p.entry->volume_note & note::dirty)) {
    refresh(shared, p.directory, *p.listing, p.entry);
    p.entry = p.listing->find(p.name);
  }
  return p;
}

std::optional<Target> target_of(Shared& shared, const Lookup& p) {
  Target t;
  t.directory = shared.directory_of_names(p.directory);
  if (!t.directory) return std::nullopt;
  t.where = p.directory;
  if (!p.entry) {
    t.name = p.name;
    return t;
  }
  if (!(p.entry->volume_note & note::link)) {
    t.name = std::string(CachedListing::host_name(*p.entry).view());
    return t;
  }
  auto target = link_target(shared, t.directory.get(), p.directory,
                            CachedListing::host_name(*p.entry).view());
  if (!target) return std::nullopt;
  size_t slash = target->rfind('/');
  std::string parent = slash == std::string::npos ? "" : target->substr(0, slash);
  t.name = slash == std::string::npos ? *target : target->substr(slash + 1);
  t.where = parent;
  t.directory = shared.directory_of_names(parent);
  if (!t.directory) return std::nullopt;
  return t;
}

// The binding of a DOS name to the file this process made under it, if there is one; `name`
// gets the name's key.
const HostLocks::Binding* binding_of(Shared& shared, const Lookup& p, HostLocks::Name* name) {
  if (!shared.locks->any_bound(p.name)) return nullptr;
  auto directory = shared.directory_key(p.directory);
  if (!directory) return nullptr;
  HostLocks::Name key{directory->first, directory->second, p.name};
  if (name) *name = key;
  return shared.locks->binding(key);
}

// Whether a bound name now leads to something other than the file made under it: another
// file, a link, a pipe swapped in. A name that leads nowhere is merely missing.
bool leads_elsewhere(Shared& shared, const Lookup& p) {
  const HostLocks::Binding* b = binding_of(shared, p);
  if (!b) return false;
  struct stat st;
  if (p.entry) {
    auto target = target_of(shared, p);
    if (!target) return true;
    // What stands there is held, for the request's open to open it.
    const Shared::HeldName* held =
        shared.hold_name(target->directory.get(), target->where, target->name);
    if (!held) return false;
    return HostLocks::Key{held->facts.st_dev, held->facts.st_ino} != b->file;
  }
  Fd directory = shared.directory_of_names(p.directory);
  return directory &&
         host_calls().fstatat(directory.get(), b->host_name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
}

// Opens a regular file of a directory with no link followed; anything else there is access
// denied. Opening a device or a pipe can act (a tape rewinds, a line rises, a writer waiting on
// the pipe goes on, a terminal becomes the controlling one), so the type is known before any
// open that could: a file that exists is held first as a path only (O_PATH), its type told by
// that descriptor, and only then opened through it. The facts of what was opened come with it.
const Shared::HeldName* Shared::hold_name(int dir_fd, const std::string& directory,
                                          const std::string& name) {
  if (const HeldName* held = held_at(directory, name)) return held;
  held_name.path =
      Fd(host_calls().openat(dir_fd, name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC, 0));
  if (!held_name.path) return nullptr;
  if (host_calls().fstat(held_name.path.get(), &held_name.facts) != 0) {
    held_name.path.reset();
    return nullptr;
  }
  held_name.directory = directory;
  held_name.name = name;
  return &held_name;
}

namespace {

// An open's host error as DOS tells it: a link met at the name is no file to open.
Error open_error(int e) {
  return e == EEXIST ? Error::file_exists : e == ELOOP ? Error::access_denied : error_of_errno(e);
}

}  // namespace

Result<OpenedFile> make_regular(int dir_fd, const std::string& name, int flags, mode_t mode) {
  Result<OpenedFile> r;
  r.value.fd = Fd(host_calls().openat(
      dir_fd, name.c_str(), flags | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, mode));
  if (!r.value.fd) return Result<OpenedFile>::fail(open_error(errno));
  return r;
}

Result<OpenedFile> open_regular(int dir_fd, const std::string& name, int flags,
                                const Shared::HeldName* held_name) {
  constexpr int until_known = O_NOFOLLOW | O_NOCTTY | O_NONBLOCK | O_CLOEXEC;
  auto failed = [](int e) { return Result<OpenedFile>::fail(open_error(e)); };
  Result<OpenedFile> r;
  Fd& fd = r.value.fd;
  struct stat& st = r.value.facts;
  struct stat held {};
  Fd path;
  if (held_name) {
    path = Fd::borrowed(held_name->path.get());
    held = held_name->facts;
  } else {
    path = Fd(host_calls().openat(dir_fd, name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC, 0));
    if (!path) return failed(errno);
    if (host_calls().fstat(path.get(), &held) != 0)
      return Result<OpenedFile>::fail(Error::access_denied);
  }
  if (!S_ISREG(held.st_mode)) return Result<OpenedFile>::fail(Error::access_denied);
  std::string through = "/proc/self/fd/" + std::to_string(path.get());
  int status = (flags & ~O_NOFOLLOW) | O_NOCTTY | O_NONBLOCK | O_CLOEXEC;
  fd = Fd(host_calls().openat(AT_FDCWD, through.c_str(), status, 0));
  // Without /proc the name is opened again, still never waiting and never taking a
  // terminal, and must be the file held.
  if (!fd && errno == ENOENT) {
    status = flags | until_known;
    fd = Fd(host_calls().openat(dir_fd, name.c_str(), status, 0));
  }
  if (!fd) return failed(errno);
  if (host_calls().fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_dev != held.st_dev ||
      st.st_ino != held.st_ino) {
    return Result<OpenedFile>::fail(Error::access_denied);
  }
  // O_NONBLOCK stays: a regular file's reads and writes never wait whatever it says (it only
  // keeps the open from waiting on a lease another program holds, which then fails instead),
  // and the file's first change of its status flags (append mode) sets them whole.
  return r;
}

// Removes the entry `name` of a directory only while it is the held file, or a link that
// leads to it. The name is first moved, as one step, to a name of this process's own that DOS
// cannot see (a leading dot) and never over anything; what moved is then told by the private
// name, which nothing else uses, and anything but the held file is put back.
Error unlink_held(Shared& shared, int dir_fd, const std::string& directory, const std::string& name,
                  const HostLocks::Key& held) {
  std::string hidden =
      ".troven-" + std::to_string(getpid()) + "-" + std::to_string(++shared.hidden_names);
  if (host_calls().renameat2(dir_fd, name.c_str(), dir_fd, hidden.c_str(), RENAME_NOREPLACE) != 0) {
    // A file system that cannot refuse to replace: the private name is this process's alone.
    if (errno != EINVAL ||
        host_calls().renameat2(dir_fd, name.c_str(), dir_fd, hidden.c_str(), 0) != 0) {
      return error_of_errno(errno);
    }
  }
  struct stat st;
  bool is_held = host_calls().fstatat(dir_fd, hidden.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
                 S_ISREG(st.st_mode) && HostLocks::Key{st.st_dev, st.st_ino} == held;
  if (!is_held && S_ISLNK(st.st_mode)) {
    auto target = link_target(shared, dir_fd, directory, hidden);
    Fd reached = target ? shared.open_beneath(*target, O_PATH) : Fd();
    is_held = reached && host_calls().fstat(reached.get(), &st) == 0 && S_ISREG(st.st_mode) &&
              HostLocks::Key{st.st_dev, st.st_ino} == held;
  }
  if (!is_held) {
    // Someone else's file: it goes back under its name, and the delete fails.
    (void)host_calls().renameat2(dir_fd, hidden.c_str(), dir_fd, name.c_str(), RENAME_NOREPLACE);
    return Error::sharing_violation;
  }
  if (host_calls().unlinkat(dir_fd, hidden.c_str(), 0) != 0) {
    int e = errno;
    (void)host_calls().renameat2(dir_fd, hidden.c_str(), dir_fd, name.c_str(), RENAME_NOREPLACE);
    return error_of_errno(e);
  }
  return Error::none;
}

}  // namespace troven::host::linux
