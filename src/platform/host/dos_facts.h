// What both hosts' volumes make of a host's facts for DOS: which host names DOS
// can spell (valid 8.3 names, shown in upper case) and in what order it sees them,
// the packed date and time of a local time, and free-space figures that fit DOS's
// 16-bit fields.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/dos/volume.h"

namespace troven::host {

// The DOS name a host name shows as ("readme.txt" -> "README.TXT"), or none when it
// is no valid 8.3 name in any case (too long, a leading dot, a blank, not ASCII...).
std::optional<std::string> dos_name_of(std::string_view host_name);
std::optional<std::string> dos_name_of(std::wstring_view host_name);
// The same into a name held in place, for a listing's loop over its entries: false when the
// host name shows as none.
bool dos_name_into(std::string_view host_name, dos::ShortName& out);

// Sorts host entries in DOS order: by DOS name, and among case twins (host names that
// differ only in case, which DOS spells the same) the one spelled in upper case first.
// compare_dos_names(a, b) gives the order of two entries' DOS names as memcmp would;
// upper_case_first(a, b) tells of two twins whether a's spelling comes first.
template <class Iterator, class CompareDosNames, class UpperCaseFirst>
void sort_in_dos_order(Iterator begin, Iterator end, CompareDosNames compare_dos_names,
                       UpperCaseFirst upper_case_first) {
  std::sort(begin, end, [&](const auto& a, const auto& b) {
    int c = compare_dos_names(a, b);
    return c != 0 ? c < 0 : upper_case_first(a, b);
  });
}

// Of host entries in DOS order from index `from` on, keeps of each run of case twins the
// first that DOS can see: every lookup reaches that one; the rest leave. seen(e) is asked
// of every entry once, in order, and may take its facts; same_dos_name(a, b) tells twins.
template <class Entry, class SameDosName, class Seen>
void keep_first_seen_twins(std::vector<Entry>& entries, size_t from, SameDosName same_dos_name,
                           Seen seen) {
  size_t kept = from;
  for (size_t i = from; i < entries.size(); ++i) {
    Entry& e = entries[i];
    if (!seen(e) || (kept > from && same_dos_name(entries[kept - 1], e))) continue;
    if (kept != i) entries[kept] = std::move(e);
    ++kept;
  }
  entries.resize(kept);
}

// DOS packed date and time of a local time (month 1 to 12); clamped to 1980..2107.
void pack_dos_stamp(int year, int month, int day, int hour, int minute, int second, uint16_t& date,
                    uint16_t& time);

// Free space (36h) for host figures in bytes, clipped to the 16-bit fields.
dos::FreeSpace dos_free_space(uint64_t free_bytes, uint64_t total_bytes);

}  // namespace troven::host
