// The directory check: the directory is listed to the screen (invisibly, in the
// main run); an error when it cannot be listed.
#include <algorithm>
#include <array>
#include <cstdint>
#include <string>

#include "app/troven_app.h"
#include "platform/dos/names.h"
#include "runtime/files.h"

namespace troven::app {

namespace {

constexpr uint8_t search_attributes = dos::attr::directory;
constexpr int entry_width = 18;
constexpr runtime::Place check_place{0x1010, 0x0160};

// Name part in 8 columns, extension with its dot in 4, then "<DIR> " or 6 blanks. Made for
// every entry, so it is held in place.
std::array<char, entry_width> entry_line(const dos::FindData& found) {
  std::array<char, entry_width> line;
  line.fill(' ');
  std::string_view name = found.name;
  size_t dot = name.find('.');
  std::string_view base = name.substr(0, dot);
  std::string_view extension = dot == std::string_view::npos ? "" : name.substr(dot);
  std::copy_n(base.begin(), std::min<size_t>(base.size(), 8), line.begin());
  std::copy_n(extension.begin(), std::min<size_t>(extension.size(), 4), line.begin() + 8);
  if (found.attributes == dos::attr::directory) std::copy_n("<DIR>", 5, line.begin() + 12);
  return line;
}

bool ends_with_separator(std::string_view name) {
  return !name.empty() && dos::is_separator(name.back());
}

}  // namespace

void directory_check(Troven& t, std::string_view argument) {
  runtime::Runtime& rt = t.rt;
  dos::Dos& d = rt.machine.dos;
  console::Screen& s = t.screen;

  // The full name; its refusals fail the check.
  std::string full = runtime::make_full_name(rt, argument).name;

  // The first line: the current directory of the full name's drive, which must have one.
  uint8_t drive = static_cast<uint8_t>(full[0] - 'A' + 1);
  auto current = d.current_directory(drive);
  if (!current.ok()) runtime::raise_error(rt, runtime::err::device_unavailable, check_place);
  s.write_text(std::string(1, full[0]) + ":\\" + current.value);
  s.line_end();

  // A directory lists all its entries.
  if (ends_with_separator(full)) full += "*.*";

  // The search: nothing found fails the check.
  dos::FindData found;
  dos::TransferArea area(d, &found);
  dos::Error e = d.find_first(full, search_attributes);
  if (e != dos::Error::none) runtime::raise_error(rt, runtime::err::file_not_found, check_place);

  // Each entry; four to a line at 80 columns.
  while (e == dos::Error::none) {
    auto line = entry_line(found);
    s.write_text({line.data(), line.size()});
    if (s.column() + entry_width >= s.width()) s.line_end();
    e = d.find_next();
  }

  // The drive's free space ends the listing, a signed 32-bit figure.
  s.line_end();
  dos::FreeSpaceInfo space = d.free_disk_space(drive);
  auto bytes = static_cast<int32_t>(static_cast<uint32_t>(space.sectors_per_cluster) *
                                    space.bytes_per_sector * space.free_clusters);
  std::string figure(1, bytes < 0 ? '-' : ' ');
  figure += std::to_string(bytes < 0 ? -static_cast<int64_t>(bytes) : bytes);
  figure += ' ';
  s.write_text(figure);
  s.write_text("Bytes free");
  s.line_end();
}

}  // namespace troven::app
