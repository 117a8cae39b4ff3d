// The locks this process holds on host files, between processes: a flock on a descriptor
// kept open, shared by every host drive of one machine.
#pragma once

#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <tuple>
#include <utility>

#include "platform/host/linux/host_calls.h"
#include "platform/host/linux/volume.h"

namespace troven::host::linux {

using dos::Error;
using dos::Result;

// One lock this process holds on a host file: a descriptor of the file kept open with a
// flock on it, which the host lets go when the descriptor is closed or the process ends.
struct HeldLock {
  int fd = -1;
  bool exclusive = false;
  ~HeldLock() {
    if (fd >= 0) host_calls().close(fd);
  }
};

class HostLocks {
 public:
  using Key = std::pair<uint64_t, uint64_t>;

  // This process's lock on the file open on fd (whose device and inode are `key`), taken or
  // shared; a file another process holds in a way that excludes this access is a sharing
  // violation. `held_before` tells whether this process held it so already, before fd was
  // opened, so that nothing another process holds to could have changed the file since.
  Result<std::shared_ptr<HeldLock>> take(int fd, const Key& key, bool exclusive,
                                         bool* held_before = nullptr) {
    if (held_before) *held_before = false;
    using R = Result<std::shared_ptr<HeldLock>>;
    std::shared_ptr<HeldLock> lock = held_[key].lock();
    if (lock && !still_there(*lock)) {
      made_.erase(key);
      lock.reset();
    }
    if (lock) {
      if (exclusive && !lock->exclusive) {
        // Another process reading the file keeps it from being written here.
        if (host_calls().flock(lock->fd, LOCK_EX | LOCK_NB) != 0) {
          host_calls().flock(lock->fd, LOCK_SH | LOCK_NB);
          return R::fail(Error::sharing_violation);
        }
        lock->exclusive = true;
      } else if (held_before) {
        *held_before = true;
      }
      return {lock};
    }
    auto taken = lock_new(fd, exclusive);
    if (taken.ok()) remember(key, taken.value);
    return taken;
  }

  // The exclusive lock on a file this process has just made, open on fd: taken before anything
  // is asked of the file, whose facts (`facts`), asked once it is held, tell its device and
  // inode and, for the writes, its end.
  Result<std::shared_ptr<HeldLock>> take_made(int fd, struct stat& facts) {
    auto taken = lock_new(fd, true);
    if (!taken.ok()) return taken;
    if (host_calls().fstat(fd, &facts) != 0)
      return Result<std::shared_ptr<HeldLock>>::fail(Error::access_denied);
    remember({facts.st_dev, facts.st_ino}, taken.value);
    return taken;
  }

  // This process's exclusive lock on the file `key`, where it holds one already (a file it
  // made) on a file that is still there; none else.
  std::shared_ptr<HeldLock> held_exclusively(const Key& key) const {
    auto it = held_.find(key);
    std::shared_ptr<HeldLock> lock = it == held_.end() ? nullptr : it->second.lock();
    return lock && lock->exclusive && still_there(*lock) ? lock : nullptr;
  }

  // A file this process made stays held until it deletes it.
  void keep(const std::shared_ptr<HeldLock>& lock, const Key& key) { made_[key] = lock; }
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
  // Whether the file a lock holds is still there: one deleted behind DOS's back may have given
  // its inode to another file, which the lock then does not hold.
  static bool still_there(const HeldLock& lock) {
    struct stat held;
    return host_calls().fstat(lock.fd, &held) == 0 && held.st_nlink > 0;
  }
  // A new lock of this process on the file open on fd.
  static Result<std::shared_ptr<HeldLock>> lock_new(int fd, bool exclusive) {
    using R = Result<std::shared_ptr<HeldLock>>;
    auto lock = std::make_shared<HeldLock>();
    lock->fd = host_calls().fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (lock->fd < 0) return R::fail(Error::too_many_open_files);
    if (host_calls().flock(lock->fd, (exclusive ? LOCK_EX : LOCK_SH) | LOCK_NB) != 0) {
      if (errno == EWOULDBLOCK) return R::fail(Error::sharing_violation);
      // A file system that keeps no locks: the file is used as DOS without SHARE would.
      if (errno != ENOLCK && errno != EINVAL && errno != EOPNOTSUPP) {
        return R::fail(Error::access_denied);
      }
    }
    lock->exclusive = exclusive;
    return {lock};
  }
  void remember(const Key& key, const std::shared_ptr<HeldLock>& lock) {
    held_[key] = lock;
    std::erase_if(held_, [](const auto& entry) { return entry.second.expired(); });
  }

  std::map<Key, std::weak_ptr<HeldLock>> held_;
  std::map<Key, std::shared_ptr<HeldLock>> made_;
  std::map<Name, Binding> bound_;
};

}  // namespace troven::host::linux
