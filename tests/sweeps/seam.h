// The Linux host's calls as a test sees them: every call of a run counted, one of them failed
// with a chosen error or held while another actor acts, every open that reached something
// other than a file or a directory noted, and the directory times made as coarse as a file
// system with whole seconds gives them.
#pragma once

#include <cerrno>
#include <functional>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "platform/host/linux/host_calls.h"

namespace troven::sweeps {

class Seam {
 public:
  struct Options {
    long fail_at = 0;  // the call that fails (from 1), or none
    int error = 0;     // with this errno
    long hold_at = 0;  // the call before which `act` runs, or none
    std::function<void()> act;
    bool whole_second_times = false;  // stat times without their nanoseconds
  };
  // An open the run made, by the last component of the name of what it reached (of the name
  // it gave, when it failed).
  struct Opened {
    long call = 0;
    std::string name;
    int flags = 0;
    bool ok = false;
  };

  explicit Seam(Options options);
  Seam(const Seam&) = delete;
  Seam& operator=(const Seam&) = delete;

  long calls() const { return calls_; }
  // The name of a call (from 1) in the table.
  const char* name_of(long call) const {
    return call >= 1 && call <= calls_ ? names_[call - 1] : "";
  }
  const std::vector<Opened>& opened() const { return opened_; }
  // Opens without O_PATH that reached a FIFO, a device or a socket.
  const std::vector<std::string>& opened_other() const { return opened_other_; }
  // The first open that reached a file named `name` (for writing: with write access), or none.
  std::optional<Opened> first_open(const std::string& name, bool for_writing) const;

 private:
  template <class R, class... A>
  void wrap(std::function<R(A...)>& slot, const char* name, bool keeps_effect);
  void note_open(const char* path, int flags, int fd);
  void coarsen(struct stat* st) const;

  Options options_;
  long calls_ = 0;
  std::vector<const char*> names_;
  bool acting_ = false;  // the actor's own calls are the host's, uncounted
  std::vector<Opened> opened_;
  std::vector<std::string> opened_other_;
  host::linux::HostCalls real_ = host::linux::linux_host_calls();
  std::optional<host::linux::HostCallsOverride> override_;
};

// Each call counted; at `hold_at` the actor acts first, at `fail_at` the call fails with the
// error instead (a close closes all the same, as Linux's does; a call with no result to fail
// goes on).
template <class R, class... A>
void Seam::wrap(std::function<R(A...)>& slot, const char* name, bool keeps_effect) {
  auto real = slot;
  slot = [this, real, name, keeps_effect](A... a) -> R {
    if (acting_) return real(a...);
    long call = ++calls_;
    names_.push_back(name);
    if (call == options_.hold_at && options_.act) {
      acting_ = true;
      options_.act();
      acting_ = false;
    }
    if constexpr (std::is_void_v<R>) {
      (void)keeps_effect;
    } else {
      if (call == options_.fail_at) {
        if (keeps_effect) (void)real(a...);
        errno = options_.error;
        if constexpr (std::is_pointer_v<R>) {
          return nullptr;
        } else {
          return R(-1);
        }
      }
    }
    return real(a...);
  };
}

}  // namespace troven::sweeps
