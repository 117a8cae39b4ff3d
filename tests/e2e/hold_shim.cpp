// Preloaded into a troven run by the fault tests: holds the run at one host call and runs
// a shell command there, before the call goes on for real. So what another program does
// between two of troven's calls happens at that point every time.
//
//   SHIM_HOLD_CALL   openat, openat-create (an open that may make the file), unlinkat,
//                    renameat2 (the name it moves) or write (write or pwrite, the name of the
//                    file its descriptor is open on)
//   SHIM_HOLD_NAME   the last component of the path the call names ("DWORK.TMP"), or * for any
//   SHIM_HOLD_COUNT  which matching call is held: 1 for the first (the default)
//   SHIM_HOLD_RUN    the shell command run while the call is held
//   SHIM_HOLD_UNTIL  a FIFO: after the command, the call waits until the FIFO's writer
//                    closes it, in troven itself with its signals as they are (a signal
//                    typed at the terminal meanwhile reaches troven, where during the
//                    command system() would have it ignored)
//
// The settings and LD_PRELOAD are taken out of the environment as the run starts, so that
// the command and troven's own children run as they would without the shim.
#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

struct Hold {
  std::string call;
  std::string name;
  long count = 1;
  std::string command;
  std::string until;
  long seen = 0;
  bool done = false;
};

Hold& hold() {
  static Hold h;
  return h;
}

__attribute__((constructor)) void take_settings() {
  Hold& h = hold();
  for (auto [name, into] :
       {std::pair{"SHIM_HOLD_CALL", &h.call}, std::pair{"SHIM_HOLD_NAME", &h.name},
        std::pair{"SHIM_HOLD_RUN", &h.command}, std::pair{"SHIM_HOLD_UNTIL", &h.until}}) {
    if (const char* v = std::getenv(name)) *into = v;
    unsetenv(name);
  }
  if (const char* v = std::getenv("SHIM_HOLD_COUNT")) h.count = std::strtol(v, nullptr, 10);
  unsetenv("SHIM_HOLD_COUNT");
  unsetenv("LD_PRELOAD");
}

bool last_component_is(const char* path, const std::string& name) {
  if (name == "*") return true;
  const char* slash = std::strrchr(path, '/');
  return name == (slash ? slash + 1 : path);
}

// Runs the command when this is the call to hold.
void maybe_hold(const char* call, const char* path) {
  Hold& h = hold();
  if (h.done || h.command.empty() || h.call != call || !path || !last_component_is(path, h.name))
    return;
  if (++h.seen != h.count) return;
  h.done = true;
  if (std::system(h.command.c_str()) != 0) std::abort();  // the test's own step failed
  if (h.until.empty()) return;
  int fifo = open(h.until.c_str(), O_RDONLY | O_CLOEXEC);
  if (fifo < 0) std::abort();
  char buffer[64];
  ssize_t n;
  while ((n = read(fifo, buffer, sizeof buffer)) > 0 || (n < 0 && errno == EINTR)) {
  }
  close(fifo);
}

// Holds a write when its descriptor is open on the file named.
void maybe_hold_write(int fd) {
  Hold& h = hold();
  if (h.done || h.call != "write") return;
  char path[4096];
  std::string link = "/proc/self/fd/" + std::to_string(fd);
  ssize_t n = readlink(link.c_str(), path, sizeof path - 1);
  if (n <= 0) return;
  path[n] = '\0';
  maybe_hold("write", path);
}

template <class F>
F next(const char* name) {
  return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

int open_at(int dir_fd, const char* path, int flags, mode_t mode) {
  maybe_hold((flags & O_CREAT) ? "openat-create" : "openat", path);
  using Real = int (*)(int, const char*, int, ...);
  static Real real = next<Real>("openat");
  return real(dir_fd, path, flags, mode);
}

}  // namespace

extern "C" {

int openat(int dir_fd, const char* path, int flags, ...) {
  mode_t mode = 0;
  if (flags & (O_CREAT | O_TMPFILE)) {
    va_list args;
    va_start(args, flags);
    mode = static_cast<mode_t>(va_arg(args, int));
    va_end(args);
  }
  return open_at(dir_fd, path, flags, mode);
}

// The same function under its large-file name.
int openat64(int dir_fd, const char* path, int flags, ...) __attribute__((alias("openat")));

int unlinkat(int dir_fd, const char* path, int flags) {
  maybe_hold("unlinkat", path);
  using Real = int (*)(int, const char*, int);
  static Real real = next<Real>("unlinkat");
  return real(dir_fd, path, flags);
}

int renameat2(int from_fd, const char* from, int to_fd, const char* to, unsigned flags) {
  maybe_hold("renameat2", from);
  using Real = int (*)(int, const char*, int, const char*, unsigned);
  static Real real = next<Real>("renameat2");
  return real(from_fd, from, to_fd, to, flags);
}

ssize_t write(int fd, const void* data, size_t size) {
  maybe_hold_write(fd);
  using Real = ssize_t (*)(int, const void*, size_t);
  static Real real = next<Real>("write");
  return real(fd, data, size);
}

ssize_t pwrite(int fd, const void* data, size_t size, off_t at) {
  maybe_hold_write(fd);
  using Real = ssize_t (*)(int, const void*, size_t, off_t);
  static Real real = next<Real>("pwrite");
  return real(fd, data, size, at);
}

// The same function under its large-file name.
ssize_t pwrite64(int fd, const void* data, size_t size, off_t at) __attribute__((alias("pwrite")));

}  // extern "C"
