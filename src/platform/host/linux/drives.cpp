#include "platform/host/linux/drives.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/host/dos_facts.h"
#include "platform/host/drives.h"
#include "platform/host/linux/host_calls.h"
#include "platform/host/linux/volume.h"

namespace troven::host::linux {

namespace {

// A descriptor closed when it goes out of scope.
struct Held {
  int fd = -1;
  explicit Held(int f) : fd(f) {}
  Held(const Held&) = delete;
  Held& operator=(const Held&) = delete;
  ~Held() {
    if (fd >= 0) host_calls().close(fd);
  }
};

// The name under which a directory (device and inode) stands in its parent; none when
// it is not found there. The inode in the entry is tried first; a directory that is a
// mount point shows another inode there, so each subdirectory is asked after that.
std::optional<std::string> name_in(int parent_fd, const struct stat& child) {
  int listing = host_calls().openat(parent_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
  if (listing < 0) return std::nullopt;
  DIR* d = host_calls().fdopendir(listing);
  if (!d) {
    host_calls().close(listing);
    return std::nullopt;
  }
  auto is_child = [&](const char* name) {
    struct stat st;
    return host_calls().fstatat(parent_fd, name, &st, AT_SYMLINK_NOFOLLOW) == 0 &&
           S_ISDIR(st.st_mode) && st.st_dev == child.st_dev && st.st_ino == child.st_ino;
  };
  std::optional<std::string> found;
  for (int pass = 0; pass < 2 && !found; ++pass) {
    host_calls().rewinddir(d);
    while (dirent* de = host_calls().readdir(d)) {
      std::string_view name = de->d_name;
      if (name == "." || name == "..") continue;
      bool candidate =
          pass == 0 ? de->d_ino == child.st_ino : de->d_type == DT_DIR || de->d_type == DT_UNKNOWN;
      if (candidate && is_child(de->d_name)) {
        found = std::string(name);
        break;
      }
    }
  }
  host_calls().closedir(d);
  return found;
}

// The components of the host's path of an open directory, as the host names it now; empty
// when it cannot tell (a path past PATH_MAX, a directory deleted).
std::vector<std::string> path_components(int fd) {
  std::vector<std::string> parts;
  char buffer[PATH_MAX];
  std::string link = "/proc/self/fd/" + std::to_string(fd);
  ssize_t n = host_calls().readlink(link.c_str(), buffer, sizeof buffer);
  if (n <= 0 || static_cast<size_t>(n) >= sizeof buffer || buffer[0] != '/') return parts;
  std::string_view path(buffer, static_cast<size_t>(n));
  for (size_t at = 1; at < path.size();) {
    size_t slash = path.find('/', at);
    if (slash == std::string_view::npos) slash = path.size();
    if (slash > at) parts.emplace_back(path.substr(at, slash - at));
    at = slash + 1;
  }
  return parts;
}

// The drive whose root holds the directory open on `here`, and the host names of the
// components below that root: found by walking up with "..", each directory compared
// with the roots by device and inode, so the innermost root is met first. The name of
// each level in the one above is the host's path read once, checked there with one
// fstatat; only where that fails is the level above listed.
std::optional<std::pair<char, std::vector<std::string>>> drive_holding(
    int here, const std::vector<std::pair<char, std::shared_ptr<HostVolume>>>& drives) {
  std::vector<std::string> names;
  auto at = std::make_unique<Held>(host_calls().fcntl(here, F_DUPFD_CLOEXEC, 0));
  if (at->fd < 0) return std::nullopt;
  std::vector<std::string> path = path_components(here);
  constexpr int deepest_walk = 4096;
  for (int depth = 0; depth < deepest_walk; ++depth) {
    struct stat st;
    if (host_calls().fstat(at->fd, &st) != 0) return std::nullopt;
    for (const auto& [letter, volume] : drives) {
      auto root = volume->root_identity();
      if (root && root->device == st.st_dev && root->inode == st.st_ino) {
        std::reverse(names.begin(), names.end());
        return std::pair{letter, names};
      }
    }
    auto parent = std::make_unique<Held>(
        host_calls().openat(at->fd, "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0));
    struct stat up;
    if (parent->fd < 0 || host_calls().fstat(parent->fd, &up) != 0) return std::nullopt;
    if (up.st_dev == st.st_dev && up.st_ino == st.st_ino) return std::nullopt;  // the host's root
    std::optional<std::string> name;
    if (static_cast<size_t>(depth) < path.size()) {
      const std::string& guess = path[path.size() - 1 - static_cast<size_t>(depth)];
      struct stat named;
      if (host_calls().fstatat(parent->fd, guess.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
          S_ISDIR(named.st_mode) && named.st_dev == st.st_dev && named.st_ino == st.st_ino) {
        name = guess;
      }
    }
    if (!name) name = name_in(parent->fd, st);
    if (!name) return std::nullopt;
    names.push_back(*name);
    at = std::move(parent);
  }
  return std::nullopt;
}

}  // namespace

void mount_host_drives(dos::Dos& dos, const std::vector<std::string>& environment,
                       const std::string& current_directory) {
  auto settings = drive_settings(environment, false);
  auto locks = make_host_locks();
  std::vector<std::pair<char, std::shared_ptr<HostVolume>>> drives;
  for (const auto& [letter, directory] : settings) {
    auto volume = std::make_shared<HostVolume>(directory, locks);
    dos.mount(letter, volume);
    drives.emplace_back(letter, volume);
  }
  // With no drive set, C: is the current directory at once: there is no root to look for, and
  // the current directory is held by C: alone. Else it is held open to be looked for; one
  // deleted is inside no drive.
  Held here(drives.empty() ? -1
                           : host_calls().open(current_directory.c_str(),
                                               O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0));
  struct stat st;
  bool present = here.fd >= 0 && host_calls().fstat(here.fd, &st) == 0 && st.st_nlink > 0;
  std::optional<CurrentPlace> place;
  if (auto inside = present ? drive_holding(here.fd, drives) : std::nullopt) {
    place = CurrentPlace{inside->first, {}};
    for (const auto& component : inside->second) {
      place->names.push_back(dos_name_of(component));
    }
  }
  // C: is the current directory itself; one that cannot be held leaves C: not ready.
  choose_current_drive(dos, place, [&] {
    if (!settings.count('C')) {
      dos.mount('C', std::make_shared<HostVolume>(current_directory, locks));
    }
  });
}

}  // namespace troven::host::linux
