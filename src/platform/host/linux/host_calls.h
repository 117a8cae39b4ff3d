// The Linux host's calls on the file system: every open, stat, read, write, lock and delete
// that the drives, their files and the standard streams make goes through this one table, so
// that a test may put its own in place of any one call (a failure, a hold while another
// program acts) and the product calls the host's own.
#pragma once

#include <dirent.h>
#include <linux/openat2.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/types.h>

#include <functional>

// troven::host::linux needs a strict standard mode (CMAKE_CXX_EXTENSIONS OFF): the GNU
// modes predefine `linux` as a macro.
#ifdef linux
#error "the Linux host builds with -std=c++20, not -std=gnu++20"
#endif

namespace troven::host::linux {

// Each call as libc gives it (openat2 as the system call, -1 and errno where the kernel
// lacks it); fcntl and the opens take their optional argument always.
struct HostCalls {
  std::function<int(const char* path, int flags, mode_t mode)> open;
  std::function<int(int dir, const char* name, int flags, mode_t mode)> openat;
  std::function<int(int dir, const char* name, const open_how& how)> openat2;
  std::function<int(int fd)> close;
  std::function<int(int fd, int command, int argument)> fcntl;
  std::function<int(int fd, struct stat* into)> fstat;
  std::function<int(int dir, const char* name, struct stat* into, int flags)> fstatat;
  std::function<int(const char* path, struct stat* into)> stat;
  std::function<ssize_t(const char* path, char* into, size_t size)> readlink;
  std::function<ssize_t(int dir, const char* name, char* into, size_t size)> readlinkat;
  std::function<DIR*(int fd)> fdopendir;
  std::function<dirent*(DIR* directory)> readdir;
  std::function<void(DIR* directory)> rewinddir;
  std::function<int(DIR* directory)> closedir;
  // getdents64: a directory's next entries, as the kernel packs them, into `into`.
  std::function<ssize_t(int fd, void* into, size_t size)> getdents;
  std::function<ssize_t(int fd, void* into, size_t size)> read;
  std::function<ssize_t(int fd, const void* from, size_t size)> write;
  std::function<ssize_t(int fd, void* into, size_t size, off_t at)> pread;
  std::function<ssize_t(int fd, const void* from, size_t size, off_t at)> pwrite;
  std::function<off_t(int fd, off_t offset, int whence)> lseek;
  std::function<int(pollfd* fds, nfds_t count, int timeout_ms)> poll;
  std::function<int(int fd, off_t size)> ftruncate;
  std::function<int(int fd, mode_t mode)> fchmod;
  std::function<int(int dir, const char* name, int flags)> unlinkat;
  std::function<int(int from_dir, const char* from, int to_dir, const char* to, unsigned flags)>
      renameat2;
  std::function<int(int fd, int operation)> flock;
  std::function<int(int fd, struct statvfs* into)> fstatvfs;
};
// The host's own calls.
HostCalls linux_host_calls();
// The calls in use: a test's while it holds a HostCallsOverride, else the host's own.
const HostCalls& host_calls();
class HostCallsOverride {
 public:
  explicit HostCallsOverride(HostCalls calls);
  ~HostCallsOverride();
  HostCallsOverride(const HostCallsOverride&) = delete;
  HostCallsOverride& operator=(const HostCallsOverride&) = delete;

 private:
  HostCalls previous_;
};

}  // namespace troven::host::linux
