// The DOS drives of a host run: host directories as drive letters.
#pragma once

#include <string>
#include <vector>

#include "platform/dos/dos.h"

// troven::host::linux needs a strict standard mode (CMAKE_CXX_EXTENSIONS OFF): the GNU
// modes predefine `linux` as a macro.
#ifdef linux
#error "the Linux host builds with -std=c++20, not -std=gnu++20"
#endif

namespace troven::host::linux {

// Mounts each TROVEN_DRIVE_<letter>=<directory> of the environment as that
// drive. `current_directory` is opened as the host's current directory ("." in a
// run: never a name that getcwd made). When it lies inside a mounted drive (found
// by device and inode, walking up) and every component below its root shows under
// an 8.3 name, that drive and that directory are current; otherwise the current
// directory itself is mounted as C: (unless a setting names C:, whose root then is
// current). A current directory that cannot be held (deleted) makes C: not ready.
void mount_host_drives(dos::Dos& dos, const std::vector<std::string>& environment,
                       const std::string& current_directory);

}  // namespace troven::host::linux
