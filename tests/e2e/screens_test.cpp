// The built troven in a real terminal: the usage and backslash error screens.
#include <gtest/gtest.h>

#include "e2e/harness.h"

namespace troven::e2e {
namespace {

// The corners and 78 dashes fill the 80 columns of a row. A dash is several bytes in UTF-8, which
// std::string(78, c) cannot repeat, so the loop appends it as a string.
const std::string top_edge = "┌" + [] {
  std::string s;
  for (int i = 0; i < 78; ++i) s += "─";
  return s;
}() + "┐";

// The leading space keeps "-icanon" and "-echo" from matching, and the space after "echo" keeps
// out longer names such as "echoe".
bool sane(const std::string& modes) {
  return modes.find(" icanon") != std::string::npos && modes.find(" echo ") != std::string::npos;
}

TEST(Screens, NoArgumentShowsTheUsageScreen) {
  TempTree tree;
  Terminal term(tree.path(), troven_command({}));
  ASSERT_EQ(term.wait_for_exit(), 2);
  auto rows = term.screen();
  ASSERT_GE(rows.size(), 7u);
  EXPECT_EQ(rows[0], top_edge);
  EXPECT_NE(rows[1].find("│   PcBoard - TROVEN 1.2  Quintabel"), std::string::npos);
  EXPECT_EQ(rows[3], "");
  EXPECT_EQ(rows[4], "Syntax:  TROVEN [drive:\\][path\\]  You must enter the trailing backslash !");
  EXPECT_EQ(rows[5], "");
  EXPECT_EQ(rows[6], "        Eg:  TROVEN C:\\  or  TROVEN C:\\PCB\\");
  // The box is yellow on blue.
  auto coloured = term.screen_with_colours();
  EXPECT_NE(coloured[0].find("44m"), std::string::npos) << coloured[0];
  EXPECT_TRUE(sane(term.terminal_modes())) << term.terminal_modes();
}

TEST(Screens, MissingBackslashShowsTheErrorLineInGreen) {
  TempTree tree;
  Terminal term(tree.path(), troven_command({"c:\\pcb"}));
  ASSERT_EQ(term.wait_for_exit(), 2);
  auto rows = term.screen();
  ASSERT_GE(rows.size(), 9u);
  // Row 8 comes after the usage screen in rows 0 to 6 and a blank row 7. The argument given as
  // c:\pcb is shown in capitals.
  EXPECT_EQ(rows[8], "TROVEN Error --> C:\\PCB You must enter the trailing backslash !");
  auto coloured = term.screen_with_colours();
  EXPECT_NE(coloured[8].find("92m"), std::string::npos) << coloured[8];
  EXPECT_TRUE(sane(term.terminal_modes()));
}

TEST(Screens, RedirectedOutputGetsTheScreensAsBytes) {
  TempTree tree;
  RunResult r = run_piped(tree.path(), {"C:\\PCB"}, "");
  EXPECT_EQ(r.code, 2);
  // Each box glyph is a single code page 437 byte here, so std::string can repeat it. The title
  // text takes 34 bytes, and 44 spaces fill it up to the 78 between the edges.
  std::string box_top = "\xDA" + std::string(78, '\xC4') + "\xBF\r\n";
  std::string expected =
      box_top + "\xB3   PcBoard - TROVEN 1.2  Quintabel" + std::string(44, ' ') + "\xB3\r\n" +
      "\xC0" + std::string(78, '\xC4') + "\xD9\r\n" + "\r\n" +
      "Syntax:  TROVEN [drive:\\][path\\]  You must enter the trailing backslash !\r\n" + "\r\n" +
      "        Eg:  TROVEN C:\\  or  TROVEN C:\\PCB\\\r\n" + "\r\n" +
      "TROVEN Error --> C:\\PCB You must enter the trailing backslash !\r\n";
  EXPECT_EQ(r.out, expected);
}

}  // namespace
}  // namespace troven::e2e
