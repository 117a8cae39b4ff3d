// What both hosts do to choose their DOS drives: the TROVEN_DRIVE_<letter>
// settings of the environment, and the current drive and directory.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/dos/dos.h"

namespace troven::host {

// Each TROVEN_DRIVE_<letter>=<folder> of the environment, by upper-case letter (A:
// to Y:; Z: is the interpreter's); a later setting of a letter wins, as the
// environment reads. The name's case counts unless names_ignore_case (Windows).
template <class Char>
std::map<char, std::basic_string<Char>> drive_settings(
    const std::vector<std::basic_string<Char>>& environment, bool names_ignore_case);

// Where the host's current directory lies: the drive whose root holds it, and the
// DOS names of its components below that root (none for a component that shows
// under no 8.3 name).
struct CurrentPlace {
  char letter = 0;
  std::vector<std::optional<std::string>> names;
};

// Makes the current drive and directory the place's, when every component of it
// is a directory DOS sees; otherwise mounts drive C: (mount_c, which leaves alone a
// C: a setting names) and makes its root current.
void choose_current_drive(dos::Dos& dos, const std::optional<CurrentPlace>& place,
                          const std::function<void()>& mount_c);

}  // namespace troven::host
