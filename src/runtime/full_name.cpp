// The full name of a DOS file name: drive, path from the root and name, in upper case, as
// every file operation of this layer names its file.
#include <string>
#include <string_view>

#include "platform/dos/names.h"
#include "runtime/files.h"

namespace troven::runtime {

namespace {

// The failing place of this operation, beside those of the other file operations.
constexpr Place full_name_place{0x1F2A, 0x0110};
constexpr size_t longest_full_name = 129;
// An 8.3 name: its base name and its extension at their longest.
constexpr int longest_base_name = 8;
constexpr int longest_extension = 3;

}  // namespace

FullName make_full_name(Runtime& rt, std::string_view name) {
  dos::Dos& d = rt.machine.dos;
  FullName full;
  std::string& out = full.name;
  auto refuse = [&rt]() { raise_error(rt, err::bad_file_name, full_name_place); };
  auto append = [&](char c) {
    if (out.size() >= longest_full_name) refuse();
    out += c;
  };

  // The drive, given or current.
  size_t i = 0;
  uint8_t drive_number;  // for function 47h: 1 = A
  if (name.size() >= 2 && name[1] == ':') {
    char letter = dos::upper(name[0]);
    out += letter;
    drive_number = (letter >= 'A' && letter <= 'Z') ? static_cast<uint8_t>(letter - 'A' + 1) : 0xFF;
    i = 2;
  } else {
    uint8_t current = d.current_drive();
    out += static_cast<char>('A' + current);
    drive_number = static_cast<uint8_t>(current + 1);
  }
  out += ':';

  // A relative name starts in the drive's current directory.
  if (i == name.size() || !dos::is_separator(name[i])) {
    auto directory = d.current_directory(drive_number);
    if (!directory.ok()) raise_error(rt, err::device_unavailable, full_name_place);
    out += '\\';
    for (char c : directory.value) append(c);
    if (out.back() != '\\') append('\\');
  }

  // The component being built: where it starts and what it holds so far.
  struct Component {
    size_t start = 0;
    int dots = 0;  // a component of dots only: "." or ".."
    bool dot_only = false;
    bool extension = false;
    int base_length = 0;
    int extension_length = 0;
    bool empty = true;
  } component;
  component.start = out.size();

  // "." goes; ".." goes with the component before it, and not above the root.
  auto resolve_dots = [&]() {
    if (!component.dot_only) return;
    out.resize(component.start);
    if (component.dots == 2) {
      size_t separator = out.size() - 1;  // the separator before ".."
      if (separator <= 2) refuse();
      size_t before = out.find_last_of(dos::separators, separator - 1);
      out.resize(before + 1);
    }
  };

  for (; i < name.size(); ++i) {
    char c = name[i];
    if (dos::is_separator(c)) {
      bool had_dots = component.dot_only;
      resolve_dots();
      // The separator before a removed component stands for this one.
      if (!had_dots) append(c);
      full.wildcard = false;
      component = Component{};
      component.start = out.size();
      continue;
    }
    // Characters a name never holds.
    if (!dos::in_name_set(c, dos::name_set::full_name)) refuse();
    // A dot begins the extension, once; a component of dots alone is "." or "..".
    if (c == '.') {
      if (component.empty || component.dot_only) {
        component.dot_only = true;
        component.empty = false;
        if (++component.dots == 3) refuse();
        append('.');
        continue;
      }
      if (component.extension) refuse();
      component.extension = true;
      append('.');
      continue;
    }
    if (component.dot_only) refuse();
    component.empty = false;
    if (c == '*' || c == '?') full.wildcard = true;
    // Upper case; eight characters of base name, then at most three of extension.
    c = dos::upper(c);
    if (!component.extension) {
      if (component.base_length < longest_base_name) {
        append(c);
        ++component.base_length;
        continue;
      }
      append('.');
      component.extension = true;
    }
    if (component.extension_length < longest_extension) {
      append(c);
      ++component.extension_length;
    }
  }
  // A trailing "." or ".." goes as one inside the name does.
  resolve_dots();
  return full;
}

}  // namespace troven::runtime
