#include "platform/host/host_drives.h"

#include <climits>
#include <cstdlib>
#include <map>
#include <optional>
#include <string_view>

#include "platform/host/host_volume.h"

namespace troven::host {

namespace {

constexpr std::string_view drive_setting = "TROVEN_DRIVE_";
constexpr char interpreter_drive = 'Z';

std::string real_path(const std::string& path) {
  char buffer[PATH_MAX];
  if (realpath(path.c_str(), buffer)) return buffer;
  return path;
}

// The components of path below root, or nothing when path is not inside root.
std::optional<std::vector<std::string>> components_below(const std::string& root,
                                                         const std::string& path) {
  std::string base = root == "/" ? "" : root;
  if (path.compare(0, base.size(), base) != 0) return std::nullopt;
  if (path.size() > base.size() && path[base.size()] != '/') return std::nullopt;
  std::vector<std::string> components;
  size_t at = base.size();
  while (at < path.size()) {
    size_t next = path.find('/', at + 1);
    if (next == std::string::npos) next = path.size();
    if (next > at + 1) components.push_back(path.substr(at + 1, next - at - 1));
    at = next;
  }
  return components;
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
  std::string here = real_path(current_directory);
  // The innermost mounted drive that holds the current directory.
  std::optional<std::pair<char, std::vector<std::string>>> inside;
  size_t deepest = 0;
  for (const auto& [letter, directory] : settings) {
    auto volume = std::make_shared<dos::HostVolume>(directory);
    dos.mount(letter, volume);
    std::string root = real_path(volume->root());
    auto below = components_below(root, here);
    if (below && (!inside || root.size() > deepest)) {
      inside = {letter, *below};
      deepest = root.size();
    }
  }
  if (inside) {
    auto volume = dos.volume(inside->first);
    if (auto directory = dos_directory(*volume, inside->second)) {
      dos.set_current_drive(static_cast<uint8_t>(inside->first - 'A'));
      if (dos.set_current_directory(*directory) == dos::Error::none) return;
    }
  }
  if (!settings.count('C')) dos.mount('C', std::make_shared<dos::HostVolume>(here));
  dos.set_current_drive(2);
  dos.set_current_directory("\\");
}

}  // namespace troven::host
