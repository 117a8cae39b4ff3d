#include "platform/host/host_drives.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <memory>
#include <optional>
#include <string_view>

#include "platform/host/host_volume.h"

namespace troven::host {

namespace {

constexpr std::string_view drive_setting = "TROVEN_DRIVE_";
constexpr char interpreter_drive = 'Z';

// A descriptor closed when it goes out of scope.
struct Held {
  int fd = -1;
  explicit Held(int f) : fd(f) {}
  Held(const Held&) = delete;
  Held& operator=(const Held&) = delete;
  ~Held() {
    if (fd >= 0) close(fd);
  }
};

// The name under which a directory (device and inode) stands in its parent; none when
// it is not found there. The inode in the entry is tried first; a directory that is a
// mount point shows another inode there, so each subdirectory is asked after that.
std::optional<std::string> name_in(int parent_fd, const struct stat& child) {
  int listing = openat(parent_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (listing < 0) return std::nullopt;
  DIR* d = fdopendir(listing);
  if (!d) {
    close(listing);
    return std::nullopt;
  }
  auto is_child = [&](const char* name) {
    struct stat st;
    return fstatat(parent_fd, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode) &&
           st.st_dev == child.st_dev && st.st_ino == child.st_ino;
  };
  std::optional<std::string> found;
  for (int pass = 0; pass < 2 && !found; ++pass) {
    rewinddir(d);
    while (dirent* de = readdir(d)) {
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
  closedir(d);
  return found;
}

// The drive whose root holds the directory open on `here`, and the host names of the
// components below that root: found by walking up with "..", each directory compared
// with the roots by device and inode, so the innermost root is met first.
std::optional<std::pair<char, std::vector<std::string>>> drive_holding(
    int here, const std::vector<std::pair<char, std::shared_ptr<dos::HostVolume>>>& drives) {
  std::vector<std::string> names;
  auto at = std::make_unique<Held>(fcntl(here, F_DUPFD_CLOEXEC, 0));
  if (at->fd < 0) return std::nullopt;
  constexpr int deepest_walk = 4096;
  for (int depth = 0; depth < deepest_walk; ++depth) {
    struct stat st;
    if (fstat(at->fd, &st) != 0) return std::nullopt;
    for (const auto& [letter, volume] : drives) {
      auto root = volume->root_identity();
      if (root && root->device == st.st_dev && root->inode == st.st_ino) {
        std::reverse(names.begin(), names.end());
        return std::pair{letter, names};
      }
    }
    auto parent = std::make_unique<Held>(openat(at->fd, "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    struct stat up;
    if (parent->fd < 0 || fstat(parent->fd, &up) != 0) return std::nullopt;
    if (up.st_dev == st.st_dev && up.st_ino == st.st_ino) return std::nullopt;  // the host's root
    auto name = name_in(parent->fd, st);
    if (!name) return std::nullopt;
    names.push_back(*name);
    at = std::move(parent);
  }
  return std::nullopt;
}

// The DOS directory "\A\B" of host components, when each shows under an 8.3 name.
std::optional<std::string> dos_directory(dos::Volume& volume,
                                         const std::vector<std::string>& components) {
  dos::Path path;
  std::string text = "\\";
  for (const auto& component : components) {
    auto name = dos::dos_name_of_host_name(component);
    if (!name) return std::nullopt;
    path.push_back(*name);
    auto entry = volume.stat(path);
    if (entry.error != dos::Error::none || !(entry.value.attributes & dos::attr::directory))
      return std::nullopt;
    if (text.size() > 1) text += '\\';
    text += *name;
  }
  return text;
}

}  // namespace

void mount_host_drives(dos::Dos& dos, const std::vector<std::string>& environment,
                       const std::string& current_directory) {
  // Later settings of a letter win, as the environment reads.
  std::map<char, std::string> settings;
  for (const auto& s : environment) {
    if (s.compare(0, drive_setting.size(), drive_setting) != 0) continue;
    std::string_view rest = std::string_view(s).substr(drive_setting.size());
    if (rest.size() < 3 || rest[1] != '=') continue;
    char letter = rest[0];
    if (letter >= 'a' && letter <= 'z') letter = static_cast<char>(letter - 'a' + 'A');
    if (letter < 'A' || letter >= interpreter_drive) continue;
    settings[letter] = std::string(rest.substr(2));
  }
  auto locks = dos::make_host_locks();
  std::vector<std::pair<char, std::shared_ptr<dos::HostVolume>>> drives;
  for (const auto& [letter, directory] : settings) {
    auto volume = std::make_shared<dos::HostVolume>(directory, locks);
    dos.mount(letter, volume);
    drives.emplace_back(letter, volume);
  }
  // The current directory, held open; one deleted is inside no drive.
  Held here(::open(current_directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  struct stat st;
  bool present = here.fd >= 0 && fstat(here.fd, &st) == 0 && st.st_nlink > 0;
  if (auto inside = present ? drive_holding(here.fd, drives) : std::nullopt) {
    auto volume = dos.volume(inside->first);
    if (auto directory = dos_directory(*volume, inside->second)) {
      dos.set_current_drive(static_cast<uint8_t>(inside->first - 'A'));
      if (dos.set_current_directory(*directory) == dos::Error::none) return;
    }
  }
  // C: is the current directory itself; one that cannot be held leaves C: not ready.
  if (!settings.count('C')) {
    dos.mount('C', std::make_shared<dos::HostVolume>(current_directory, locks));
  }
  dos.set_current_drive(2);
  dos.set_current_directory("\\");
}

}  // namespace troven::host
