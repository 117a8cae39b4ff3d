/*
 * Builds a table of host calls in two layers and hands it to override_. The inner layer, on the
 * opens and two of the stat calls, makes the real call, then records what was reached or drops the
 * nanoseconds. The outer one, from wrap, counts the call and may fail or hold it. Recording uses
 * the unwrapped table in real_, so its own calls are neither counted nor failed.
 */
#include "sweeps/seam.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cstring>

namespace troven::sweeps {

namespace {

// The calls wrapped below: every one of the table.
constexpr size_t wrapped = 27;

}  // namespace

Seam::Seam(Options options) : options_(std::move(options)) {
  host::linux::HostCalls calls = real_;
  // What the opens reached, and the times as the coarse file system gives them.
  calls.open = [this](const char* path, int flags, mode_t mode) {
    int fd = real_.open(path, flags, mode);
    note_open(path, flags, fd);
    return fd;
  };
  calls.openat = [this](int dir, const char* name, int flags, mode_t mode) {
    int fd = real_.openat(dir, name, flags, mode);
    note_open(name, flags, fd);
    return fd;
  };
  calls.openat2 = [this](int dir, const char* name, const open_how& how) {
    int fd = real_.openat2(dir, name, how);
    note_open(name, static_cast<int>(how.flags), fd);
    return fd;
  };
  calls.fstat = [this](int fd, struct stat* into) {
    int r = real_.fstat(fd, into);
    if (r == 0) coarsen(into);
    return r;
  };
  calls.fstatat = [this](int dir, const char* name, struct stat* into, int flags) {
    int r = real_.fstatat(dir, name, into, flags);
    if (r == 0) coarsen(into);
    return r;
  };
  // Wrapping follows the replacements above because wrap copies the slot as it stands. An open
  // failed on purpose therefore never reaches note_open and leaves no entry in opened_.
  wrap(calls.open, "open", false);
  wrap(calls.openat, "openat", false);
  wrap(calls.openat2, "openat2", false);
  wrap(calls.close, "close", true);
  wrap(calls.fcntl, "fcntl", false);
  wrap(calls.fstat, "fstat", false);
  wrap(calls.fstatat, "fstatat", false);
  wrap(calls.stat, "stat", false);
  wrap(calls.readlink, "readlink", false);
  wrap(calls.readlinkat, "readlinkat", false);
  wrap(calls.fdopendir, "fdopendir", false);
  wrap(calls.readdir, "readdir", false);
  wrap(calls.rewinddir, "rewinddir", false);
  wrap(calls.closedir, "closedir", true);
  wrap(calls.getdents, "getdents", false);
  wrap(calls.read, "read", false);
  wrap(calls.write, "write", false);
  wrap(calls.pread, "pread", false);
  wrap(calls.pwrite, "pwrite", false);
  wrap(calls.lseek, "lseek", false);
  wrap(calls.poll, "poll", false);
  wrap(calls.ftruncate, "ftruncate", false);
  wrap(calls.fchmod, "fchmod", false);
  wrap(calls.unlinkat, "unlinkat", false);
  wrap(calls.renameat2, "renameat2", false);
  wrap(calls.flock, "flock", false);
  wrap(calls.fstatvfs, "fstatvfs", false);
  // A call added to the table and not here would escape the sweeps.
  static_assert(sizeof(calls) == wrapped * sizeof(std::function<void()>),
                "every host call is wrapped");
  // override_ is the last member, so it is destroyed before the state the lambdas reach through
  // this.
  override_.emplace(std::move(calls));
}

std::optional<Seam::Opened> Seam::first_open(const std::string& name, bool for_writing) const {
  for (const auto& o : opened_) {
    // O_RDONLY is zero, so write access has to be tested by the other two bits.
    if (o.ok && o.name == name && (!for_writing || (o.flags & (O_WRONLY | O_RDWR)))) return o;
  }
  return std::nullopt;
}

void Seam::note_open(const char* path, int flags, int fd) {
  // The actor's opens still pass through the inner layer and would otherwise be listed as the
  // run's.
  if (acting_) return;
  // The readlink and fstat below may change errno, which the caller of a failed open still has to
  // read.
  int error = errno;
  // What an open reached is named by its descriptor: an open through /proc/self/fd names
  // only a number.
  std::string reached = path;
  char buffer[4096];
  std::string link = "/proc/self/fd/" + std::to_string(fd);
  ssize_t n = fd >= 0 ? real_.readlink(link.c_str(), buffer, sizeof buffer) : -1;
  // A link that fills the buffer may be cut short, so the given path is kept instead.
  if (n > 0 && static_cast<size_t>(n) < sizeof buffer)
    reached.assign(buffer, static_cast<size_t>(n));
  size_t slash = reached.rfind('/');
  // wrap has already raised calls_, so it is this open's own number; a target ending in
  // bbs/DLPATH.LST is stored as DLPATH.LST.
  opened_.push_back(
      {calls_, slash == std::string::npos ? reached : reached.substr(slash + 1), flags, fd >= 0});
  struct stat st;
  if (fd >= 0 && !(flags & O_PATH) && real_.fstat(fd, &st) == 0 && !S_ISREG(st.st_mode) &&
      !S_ISDIR(st.st_mode)) {
    opened_other_.emplace_back(path);
  }
  errno = error;
}

// With the option set, 12.9 s becomes 12.0 s, so two changes within one second look alike.
void Seam::coarsen(struct stat* st) const {
  if (!options_.whole_second_times) return;
  st->st_mtim.tv_nsec = 0;
  st->st_ctim.tv_nsec = 0;
  st->st_atim.tv_nsec = 0;
}

}  // namespace troven::sweeps
