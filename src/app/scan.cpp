// The listing scan: one path-list line per subdirectory in the captured listing.
#include "app/troven_app.h"
#include "runtime/files.h"
#include "runtime/input.h"

namespace troven::app {

namespace {
// The 14th character of a subdirectory's entry line is the "<" of "<DIR>".
constexpr size_t marker_column = 14;
constexpr size_t name_width = 8;
}  // namespace

bool is_subdirectory_item(std::string_view item) {
  std::string_view first = item.substr(0, marker_column);
  return !first.empty() && first.back() == '<';
}

void path_list_line(std::string& line, std::string_view argument, std::string_view item) {
  std::string_view name = item.substr(0, name_width);
  while (!name.empty() && name.back() == ' ') name.remove_suffix(1);
  line.assign(argument);
  line += name;
  line += '\\';
}

void listing_scan(Troven& t) {
  std::string item, line;
  // The argument stands for the whole run.
  const std::string argument = directory_argument(t);
  // To the end of the work file, however long: a listing cut short would be a wrong list.
  for (;;) {
    runtime::at_label(t.rt, label::listing_item);
    runtime::select_input_file(t.rt, listing_file);
    runtime::read_string_item(t.rt, item);
    runtime::end_read_statement(t.rt);
    if (!item.empty() && item.front() == '.') {
      runtime::at_label(t.rt, label::next_item);
      continue;
    }
    if (is_subdirectory_item(item)) {
      path_list_line(line, argument, item);
      runtime::write_line(t.rt, path_list_file, line);
    }
    if (runtime::end_of_data(t.rt, listing_file) != 0) break;
    runtime::at_label(t.rt, label::next_item);
  }
}

}  // namespace troven::app
