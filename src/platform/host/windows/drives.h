// The DOS drives of a Windows run: each letter the Windows drive of that
// letter, or the folder a TROVEN_DRIVE_<letter> setting names.
#pragma once

#include <string>
#include <vector>

#include "platform/dos/dos.h"

namespace troven::host::windows {

// Mounts each TROVEN_DRIVE_<letter>=<folder> of the environment as that drive,
// and every other Windows drive (A: to Y:) as itself. When the current directory
// lies inside a mounted drive and every component below its root shows under a
// name of the 8.3 form, that drive and that directory are current; otherwise the current
// directory is mounted as C: (unless a setting names C:, whose root then is current).
void mount_windows_drives(dos::Dos& dos, const std::vector<std::wstring>& environment,
                          const std::wstring& current_directory, unsigned windows_drives = 0);

// The drive letters Windows has (bit 0: A:), as GetLogicalDrives gives them.
unsigned windows_drive_letters();

}  // namespace troven::host::windows
