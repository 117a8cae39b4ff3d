#include "platform/host/dos_facts.h"

#include <algorithm>
#include <array>

#include "platform/dos/names.h"

namespace troven::host {

namespace {

template <class Char>
std::optional<std::string> dos_name_of_text(std::basic_string_view<Char> host_name) {
  size_t dot = host_name.find('.');
  auto base = host_name.substr(0, dot);
  auto extension =
      dot == host_name.npos ? std::basic_string_view<Char>{} : host_name.substr(dot + 1);
  if (base.empty() || base.size() > 8) return std::nullopt;
  if (dot != host_name.npos && (extension.empty() || extension.size() > 3)) return std::nullopt;
  auto shows = [](Char c) { return dos::in_name_set(c, dos::name_set::host_name); };
  if (!std::all_of(base.begin(), base.end(), shows) ||
      !std::all_of(extension.begin(), extension.end(), shows)) {
    return std::nullopt;
  }
  // Every character is ASCII now.
  std::string name(host_name.size(), ' ');
  for (size_t i = 0; i < host_name.size(); ++i)
    name[i] = static_cast<char>(dos::upper(host_name[i]));
  return name;
}

}  // namespace

std::optional<std::string> dos_name_of(std::string_view host_name) {
  return dos_name_of_text(host_name);
}

std::optional<std::string> dos_name_of(std::wstring_view host_name) {
  return dos_name_of_text(host_name);
}

void pack_dos_stamp(int year, int month, int day, int hour, int minute, int second, uint16_t& date,
                    uint16_t& time) {
  if (year < 1980) {
    date = (0 << 9) | (1 << 5) | 1;
    time = 0;
  } else if (year > 2107) {
    date = (127 << 9) | (12 << 5) | 31;
    time = (23 << 11) | (59 << 5) | 29;
  } else {
    date = static_cast<uint16_t>((year - 1980) << 9 | month << 5 | day);
    time = static_cast<uint16_t>(hour << 11 | minute << 5 | second / 2);
  }
}

dos::FreeSpace dos_free_space(uint64_t free_bytes, uint64_t total_bytes) {
  // 512-byte sectors, and the smallest cluster (up to 64 sectors, as DOS goes)
  // whose count of free clusters fits in 16 bits; beyond that the figures are
  // clipped, which keeps the product below 2 GB, where DOS programs expect it.
  dos::FreeSpace space;
  space.bytes_per_sector = 512;
  space.sectors_per_cluster = 1;
  while (space.sectors_per_cluster < 64 &&
         free_bytes / (uint64_t{512} * space.sectors_per_cluster) > 0xFFFF) {
    space.sectors_per_cluster *= 2;
  }
  uint64_t cluster = uint64_t{512} * space.sectors_per_cluster;
  space.free_clusters = static_cast<uint16_t>(std::min<uint64_t>(free_bytes / cluster, 0xFFFF));
  space.total_clusters = static_cast<uint16_t>(std::min<uint64_t>(total_bytes / cluster, 0xFFFF));
  return space;
}

}  // namespace troven::host
