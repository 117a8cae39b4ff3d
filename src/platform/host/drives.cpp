/*
 * Picks drive settings out of environment strings and decides which drive and directory are
 * current in DOS. drive_settings only maps letters to their text and mounts nothing.
 * choose_current_drive tries the given place first, checking it on its volume through
 * dos_directory, and calls mount_c only when that place cannot be used.
 */
#include "platform/host/drives.h"

#include <string_view>

#include "platform/dos/names.h"

namespace troven::host {

namespace {

constexpr std::string_view drive_setting = "TROVEN_DRIVE_";
constexpr char interpreter_drive = 'Z';

// Whether a string begins with the setting's name.
template <class Char>
bool names_setting(std::basic_string_view<Char> s, bool ignore_case) {
  if (s.size() < drive_setting.size()) return false;
  for (size_t i = 0; i < drive_setting.size(); ++i) {
    // Only the environment's text is folded, as drive_setting is upper case already.
    Char c = ignore_case ? dos::upper(s[i]) : s[i];
    if (c != static_cast<Char>(drive_setting[i])) return false;
  }
  return true;
}

// The DOS directory "\A\B" of a place's names, when each is a directory DOS sees.
std::optional<std::string> dos_directory(dos::Volume& volume,
                                         const std::vector<std::optional<std::string>>& names) {
  dos::Path path;
  std::string text = "\\";
  for (const auto& name : names) {
    if (!name) return std::nullopt;
    path.push_back(*name);
    if (text.size() > 1) text += '\\';
    text += *name;
  }
  // The whole path is asked once: a volume reaches it only through directories.
  if (path.empty()) return text;
  auto entry = volume.stat(path);
  if (entry.error != dos::Error::none || !(entry.value.attributes & dos::attr::directory))
    return std::nullopt;
  return text;
}

}  // namespace

template <class Char>
std::map<char, std::basic_string<Char>> drive_settings(
    const std::vector<std::basic_string<Char>>& environment, bool names_ignore_case) {
  std::map<char, std::basic_string<Char>> settings;
  for (const auto& s : environment) {
    std::basic_string_view<Char> text(s);
    if (!names_setting(text, names_ignore_case)) continue;
    std::basic_string_view<Char> rest = text.substr(drive_setting.size());
    // Asks for a letter, "=" and at least one character: "C=" with no value is passed over, and so
    // is a longer name such as "CD=x".
    if (rest.size() < 3 || rest[1] != '=') continue;
    Char letter = dos::upper(rest[0]);
    if (letter < 'A' || letter >= interpreter_drive) continue;
    // A later string for the same letter replaces an earlier one.
    settings[static_cast<char>(letter)] = std::basic_string<Char>(rest.substr(2));
  }
  return settings;
}

// The template's body is in this source only, so other sources link against these two forms.
template std::map<char, std::string> drive_settings(const std::vector<std::string>&, bool);
template std::map<char, std::wstring> drive_settings(const std::vector<std::wstring>&, bool);

void choose_current_drive(dos::Dos& dos, const std::optional<CurrentPlace>& place,
                          const std::function<void()>& mount_c) {
  if (place) {
    auto volume = dos.volume(place->letter);
    if (auto directory = dos_directory(*volume, place->names)) {
      // The directory text names no drive, so the drive is made current first. If the directory is
      // then refused, the steps for C: below set both again.
      dos.set_current_drive(static_cast<uint8_t>(place->letter - 'A'));
      if (dos.set_current_directory(*directory) == dos::Error::none) return;
    }
  }
  mount_c();
  dos.set_current_drive(2);
  // The root of the C: just mounted is always there.
  (void)dos.set_current_directory("\\");
}

}  // namespace troven::host
