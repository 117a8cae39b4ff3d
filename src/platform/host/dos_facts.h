// What both hosts' volumes make of a host's facts for DOS: which host names DOS
// can spell (valid 8.3 names, shown in upper case), the packed date and time of
// a local time, and free-space figures that fit DOS's 16-bit fields.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/dos/volume.h"

namespace troven::host {

// The DOS name a host name shows as ("readme.txt" -> "README.TXT"), or none when it
// is no valid 8.3 name in any case (too long, a leading dot, a blank, not ASCII...).
std::optional<std::string> dos_name_of(std::string_view host_name);
std::optional<std::string> dos_name_of(std::wstring_view host_name);

// DOS packed date and time of a local time (month 1 to 12); clamped to 1980..2107.
void pack_dos_stamp(int year, int month, int day, int hour, int minute, int second, uint16_t& date,
                    uint16_t& time);

// Free space (36h) for host figures in bytes, clipped to the 16-bit fields.
dos::FreeSpace dos_free_space(uint64_t free_bytes, uint64_t total_bytes);

}  // namespace troven::host
