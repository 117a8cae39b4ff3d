// The listing scan over work files as the interpreter (or anything else) left them.
#include <gtest/gtest.h>

#include "app/troven_app.h"
#include "rig/rig.h"
#include "runtime/files.h"

namespace troven::app {
namespace {

// One work file and what a scan over it must leave. The path list is compared even when error is
// nonzero, so lines written before a failure are part of the expected result.
struct ScanCase {
  const char* name;
  std::string argument;
  std::string work_file;
  std::string path_list;  // what the path list holds afterwards
  uint16_t error;         // 0 when the scan ends normally
};

std::string repeat(const std::string& line, int times) {
  std::string s;
  for (int i = 0; i < times; ++i) s += line;
  return s;
}

TEST(ListingScan, Cases) {
  // The marker counts when '<' is the last of the item's first 14 characters: UPLOADS has 7
  // letters and 6 blanks, so '<' is the 14th. One more blank makes it the 15th and the item is
  // passed over, while the short AB< still qualifies.
  const std::string dir_line = "UPLOADS      <DIR>        12-23-26  12:45a\r\n";
  const ScanCase cases[] = {
      {"subdirectories and dots", "C:\\PCB\\",
       ".            <DIR>        12-23-26  12:45a\r\n"
       "..           <DIR>        12-23-26  12:45a\r\n" +
           dir_line + "README            1,500 12-23-26  12:45a\r\n",
       "C:\\PCB\\UPLOADS\\\r\n", 0},
      {"dot item with a marker", "C:\\", "..........  <<\r\nX\r\n", "", 0},
      {"short item ending in the marker", "C:\\", "AB<\r\n", "C:\\AB<\\\r\n", 0},
      {"marker elsewhere", "C:\\", "UPLOADS       <DIR>\r\n", "", 0},
      {"trailing blanks of the name", "C:\\", "DOC          <DIR>\r\nMY DIR       <DIR>\r\n",
       "C:\\DOC\\\r\nC:\\MY DIR\\\r\n", 0},
      {"name kept in its case", "C:\\", "lower        <DIR>\r\n", "C:\\lower\\\r\n", 0},
      {"comma before the marker", "C:\\", "X,UPLOADS      <DIR>\r\n", "C:\\UPLOADS\\\r\n", 0},
      {"no line end at the end", "C:\\", "UPLOADS      <DIR>", "C:\\UPLOADS\\\r\n", 0},
      {"empty line at the end", "C:\\", dir_line + "\r\n", "C:\\UPLOADS\\\r\n", 0},
      {"only a line end", "C:\\", "\r\n", "", 0},
      {"empty work file", "C:\\", "", "", 62},
      {"only spaces", "C:\\", "    ", "", 62},
      {"dot as the last item", "C:\\", dir_line + ".\r\n", "C:\\UPLOADS\\\r\n", 62},
      {"spaces after the last line", "C:\\", dir_line + "   ", "C:\\UPLOADS\\\r\n", 62},
      {"end-of-file mark", "C:\\", dir_line + "\x1A" + dir_line, "C:\\UPLOADS\\\r\n", 0},
      // Read to the end: no count of passes stops the scan.
      {"more than 1000 items", "C:\\", repeat("A            <DIR>\r\n", 1001),
       repeat("C:\\A\\\r\n", 1001), 0},
      {"a dot as the 1000th item and the last", "C:\\",
       repeat("A            <DIR>\r\n", 999) + ".\r\n", repeat("C:\\A\\\r\n", 999), 62},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The scan is handed no directory; the argument reaches it through the command tail.
    rig::Rig r(" " + c.argument);
    r.c->add_file("DWORK.TMP", c.work_file);
    runtime::Runtime rt(r.machine);
    auto t = std::make_shared<Troven>(rt);
    // Both files must be open before the scan, which is given no names: the work file as number 1,
    // the path list as number 2.
    runtime::open_file(rt, work_file, 1, -1, runtime::mode::input);
    runtime::open_file(rt, "PATHS.LST", 2, -1, runtime::mode::append);
    uint16_t error = 0;
    try {
      listing_scan(*t);
    } catch (const runtime::RaisedError& e) {
      error = e.number;
    }
    // Closing writes out lines still held in the buffer, so it comes before the contents are
    // compared, after a raised error too.
    runtime::close_all_files(rt);
    EXPECT_EQ(error, c.error);
    EXPECT_EQ(r.c->contents("PATHS.LST"), c.path_list);
  }
}

TEST(PathListLine, NameFieldAndMarker) {
  EXPECT_TRUE(is_subdirectory_item("UPLOADS      <DIR>"));
  EXPECT_TRUE(is_subdirectory_item("AB<"));
  EXPECT_FALSE(is_subdirectory_item(""));
  EXPECT_FALSE(is_subdirectory_item("UPLOADS       <DIR>"));
  // Longer than either result below, so any text left from the earlier value would fail the
  // comparison.
  std::string line = "a longer line kept from an item before";
  path_list_line(line, "C:\\PCB\\", "UPLOADS      <DIR>");
  EXPECT_EQ(line, "C:\\PCB\\UPLOADS\\");
  // No marker is needed here: path_list_line joins directory, name and backslash without testing
  // the item.
  path_list_line(line, "\\", "AB");
  EXPECT_EQ(line, "\\AB\\");
}

}  // namespace
}  // namespace troven::app
