#include "platform/host/windows/drives.h"

#include <windows.h>

#include <map>
#include <optional>
#include <string_view>

#include "platform/dos/names.h"
#include "platform/host/dos_facts.h"
#include "platform/host/drives.h"
#include "platform/host/windows/volume.h"

namespace troven::host::windows {

namespace {

constexpr char interpreter_drive = 'Z';

bool same_text(std::wstring_view a, std::wstring_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (dos::upper(a[i]) != dos::upper(b[i])) return false;
  }
  return true;
}

// The components of path below root, or nothing when path is not inside root
// (Windows names ignore case).
std::optional<std::vector<std::wstring>> components_below(std::wstring_view root,
                                                          std::wstring_view path) {
  while (!root.empty() && root.back() == '\\') root.remove_suffix(1);
  if (path.size() < root.size() || !same_text(path.substr(0, root.size()), root))
    return std::nullopt;
  if (path.size() > root.size() && path[root.size()] != '\\') return std::nullopt;
  std::vector<std::wstring> components;
  size_t at = root.size();
  while (at < path.size()) {
    size_t next = path.find('\\', at + 1);
    if (next == std::wstring_view::npos) next = path.size();
    if (next > at + 1) components.emplace_back(path.substr(at + 1, next - at - 1));
    at = next;
  }
  return components;
}

// The current directory with its links resolved, as a volume's final root is.
std::wstring final_path(const std::wstring& path) {
  HANDLE h = CreateFileW(long_path_form(path).c_str(), FILE_READ_ATTRIBUTES,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return path;
  std::wstring out = final_path_of(h);
  CloseHandle(h);
  return out.empty() ? path : plain_path_form(out);
}

}  // namespace

unsigned windows_drive_letters() {
  return static_cast<unsigned>(GetLogicalDrives());
}

void mount_windows_drives(dos::Dos& dos, const std::vector<std::wstring>& environment,
                          const std::wstring& current_directory, unsigned windows_drives) {
  auto settings = drive_settings(environment, true);
  // The files this run makes stay held whichever drive letter reaches them.
  auto made = make_made_files();
  std::map<char, std::shared_ptr<WindowsVolume>> volumes;
  for (const auto& [letter, folder] : settings)
    volumes[letter] = std::make_shared<WindowsVolume>(folder, made);
  for (char letter = 'A'; letter < interpreter_drive; ++letter) {
    if (!(windows_drives & (1u << (letter - 'A'))) || volumes.count(letter)) continue;
    volumes[letter] = std::make_shared<WindowsVolume>(
        std::wstring{static_cast<wchar_t>(letter), L':', L'\\'}, made);
  }

  std::wstring here = final_path(current_directory);
  // The innermost mounted drive that holds the current directory. A Windows drive
  // is compared by its letter alone, so that no drive is touched before it is used.
  std::optional<std::pair<char, std::vector<std::wstring>>> inside;
  size_t deepest = 0;
  for (auto& [letter, volume] : volumes) {
    dos.mount(letter, volume);
    const std::wstring& root = settings.count(letter) ? volume->final_root() : volume->root();
    auto below = components_below(root, here);
    if (below && (!inside || root.size() > deepest)) {
      inside = {letter, *below};
      deepest = root.size();
    }
  }
  std::optional<CurrentPlace> place;
  if (inside) {
    place = CurrentPlace{inside->first, {}};
    for (const auto& component : inside->second) {
      place->names.push_back(dos_name_of(component));
    }
  }
  choose_current_drive(dos, place, [&] {
    if (!settings.count('C'))
      dos.mount('C', std::make_shared<WindowsVolume>(current_directory, made));
  });
}

}  // namespace troven::host::windows
