// The host's own file-system calls, and a test's in their place while it holds an override.
#include "platform/host/linux/host_calls.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdio>
#include <utility>

namespace troven::host::linux {

namespace {

// The calls a test has put in place of the host's own; empty: the host's own.
HostCalls overriding;

}  // namespace

// Gives a new table by value each time, so a caller can replace one member and pass the result to
// HostCallsOverride while the other members still reach the host. Nothing fills gaps later: a
// member left empty throws std::bad_function_call when it is called.
HostCalls linux_host_calls() {
  // C++20 wants these initializers in the order HostCalls declares its members; one left out still
  // compiles and leaves an empty function.
  return {
      .open = [](const char* path, int flags, mode_t mode) { return ::open(path, flags, mode); },
      .openat = [](int dir, const char* name, int flags,
                   mode_t mode) { return ::openat(dir, name, flags, mode); },
      .openat2 =
          [](int dir, const char* name, const open_how& how) {
            // The size tells the kernel which layout of open_how it is given. The long that comes
            // back is a descriptor or -1, so the narrowing loses nothing.
            return static_cast<int>(syscall(SYS_openat2, dir, name, &how, sizeof how));
          },
      .close = [](int fd) { return ::close(fd); },
      .fcntl = [](int fd, int command, int argument) { return ::fcntl(fd, command, argument); },
      .fstat = [](int fd, struct stat* into) { return ::fstat(fd, into); },
      .fstatat = [](int dir, const char* name, struct stat* into,
                    int flags) { return ::fstatat(dir, name, into, flags); },
      .stat = [](const char* path, struct stat* into) { return ::stat(path, into); },
      .readlink = [](const char* path, char* into,
                     size_t size) { return ::readlink(path, into, size); },
      .readlinkat = [](int dir, const char* name, char* into,
                       size_t size) { return ::readlinkat(dir, name, into, size); },
      .fdopendir = [](int fd) { return ::fdopendir(fd); },
      .readdir = [](DIR* directory) { return ::readdir(directory); },
      .rewinddir = [](DIR* directory) { ::rewinddir(directory); },
      .closedir = [](DIR* directory) { return ::closedir(directory); },
      .getdents =
          [](int fd, void* into, size_t size) {
            return static_cast<ssize_t>(::syscall(SYS_getdents64, fd, into, size));
          },
      .read = [](int fd, void* into, size_t size) { return ::read(fd, into, size); },
      .write = [](int fd, const void* from, size_t size) { return ::write(fd, from, size); },
      .pread = [](int fd, void* into, size_t size,
                  off_t at) { return ::pread(fd, into, size, at); },
      .pwrite = [](int fd, const void* from, size_t size,
                   off_t at) { return ::pwrite(fd, from, size, at); },
      .lseek = [](int fd, off_t offset, int whence) { return ::lseek(fd, offset, whence); },
      .poll = [](pollfd* fds, nfds_t count,
                 int timeout_ms) { return ::poll(fds, count, timeout_ms); },
      .ftruncate = [](int fd, off_t size) { return ::ftruncate(fd, size); },
      .fchmod = [](int fd, mode_t mode) { return ::fchmod(fd, mode); },
      .unlinkat = [](int dir, const char* name, int flags) { return ::unlinkat(dir, name, flags); },
      .renameat2 = [](int from_dir, const char* from, int to_dir, const char* to,
                      unsigned flags) { return ::renameat2(from_dir, from, to_dir, to, flags); },
      .flock = [](int fd, int operation) { return ::flock(fd, operation); },
      .fstatvfs = [](int fd, struct statvfs* into) { return ::fstatvfs(fd, into); },
  };
}

// Which table is in use is decided at each call, so ask again for every operation instead of
// keeping the reference across the start or end of an override. No lock guards the choice.
const HostCalls& host_calls() {
  static const HostCalls host = linux_host_calls();
  // `open` alone stands for the whole table: an override whose `open` is empty is passed over,
  // even with other members set.
  return overriding.open ? overriding : host;
}

// The table in use is saved before it is replaced, so overrides nest: with A and then B, B keeps
// A's table and A keeps the empty one.
HostCallsOverride::HostCallsOverride(HostCalls calls) : previous_(std::move(overriding)) {
  overriding = std::move(calls);
}

// Overrides must end in reverse order. Were A to end before B, B would put A's table back and
// leave it in use after both.
HostCallsOverride::~HostCallsOverride() {
  overriding = std::move(previous_);
}

}  // namespace troven::host::linux
