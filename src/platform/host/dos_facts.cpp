#include "platform/host/dos_facts.h"

#include <algorithm>
#include <array>

#include "platform/dos/names.h"

namespace troven::host {

namespace {

// Each byte as a DOS name shows it (upper case), or 0 for one a host name may not hold there:
// one look a character in the loop over a listing's names.
constexpr std::array<char, 256> shown_in_names = [] {
  std::array<char, 256> table{};
  for (unsigned b = 0; b < 256; ++b) {
    char c = static_cast<char>(b);
    if (dos::in_name_set(c, dos::name_set::host_name)) table[b] = dos::upper(c);
  }
  return table;
}();

char shown_in_name(char c) {
  return shown_in_names[static_cast<unsigned char>(c)];
}
char shown_in_name(wchar_t c) {
  bool one_byte = (c & ~static_cast<wchar_t>(0xFF)) == 0;  // negative or above FFh: none
  return one_byte ? shown_in_names[static_cast<unsigned char>(c)] : '\0';
}

// The DOS name a host name shows as, into `name`: its length, or 0 when it is none.
template <class Char>
size_t dos_name_in(std::basic_string_view<Char> host_name, char (&name)[dos::ShortName::capacity]) {
  // One pass over the name, taken once for every entry of every directory listed: a base of
  // 1 to 8 characters, and after the first dot an extension of 1 to 3, each character one a
  // DOS name shows (no second dot among them).
  if (host_name.size() > dos::ShortName::capacity) return 0;
  size_t dot = host_name.npos;
  for (size_t i = 0; i < host_name.size(); ++i) {
    Char c = host_name[i];
    if (c == Char('.') && dot == host_name.npos) {
      dot = i;
      name[i] = '.';
      continue;
    }
    char shown = shown_in_name(c);
    if (shown == '\0') return 0;
    name[i] = shown;
  }
  size_t base = dot == host_name.npos ? host_name.size() : dot;
  size_t extension = dot == host_name.npos ? 0 : host_name.size() - dot - 1;
  if (base == 0 || base > 8) return 0;
  if (dot != host_name.npos && (extension == 0 || extension > 3)) return 0;
  return host_name.size();
}

template <class Char>
std::optional<std::string> dos_name_of_text(std::basic_string_view<Char> host_name) {
  char name[dos::ShortName::capacity];
  size_t size = dos_name_in(host_name, name);
  if (size == 0) return std::nullopt;
  return std::string(name, size);
}

}  // namespace

std::optional<std::string> dos_name_of(std::string_view host_name) {
  return dos_name_of_text(host_name);
}

std::optional<std::string> dos_name_of(std::wstring_view host_name) {
  return dos_name_of_text(host_name);
}

bool dos_name_into(std::string_view host_name, dos::ShortName& out) {
  char name[dos::ShortName::capacity];
  size_t size = dos_name_in(host_name, name);
  if (size == 0) return false;
  out = std::string_view(name, size);
  return true;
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
