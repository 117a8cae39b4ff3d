// The screen: fit rule, character rules, line end and scrolling, the banner
// box, colours, geometry at start, the child and the end, redirected output.
#include "console/screen.h"

#include <gtest/gtest.h>

#include "console/test_machine.h"

namespace troven::console {
namespace {

using testing::repeat;
using testing::TestMachine;

// One corner, 78 line bytes and the other corner make 80 bytes, which fill a row of 80 columns
// exactly. These strings are written out here apart from the banner functions, so the tests
// compare two separate sources.
const std::string top_edge = "\xDA" + repeat(78, '\xC4') + "\xBF";
const std::string title_line =
    "\xB3   PcBoard - TROVEN 1.2  Quintabel                                            \xB3";
const std::string bottom_edge = "\xC0" + repeat(78, '\xC4') + "\xD9";

TEST(BannerBox, LinesAreExactlyEightyBytes) {
  // The lengths are asserted first, because the row positions in the tests below hold only if each
  // line is 80 bytes long.
  ASSERT_EQ(top_edge.size(), 80u);
  ASSERT_EQ(title_line.size(), 80u);
  ASSERT_EQ(bottom_edge.size(), 80u);
  EXPECT_EQ(banner_top_edge(), top_edge);
  EXPECT_EQ(banner_title_line(), title_line);
  EXPECT_EQ(banner_bottom_edge(), bottom_edge);
}

TEST(BannerBox, TakesThreeRowsInItsColours) {
  TestMachine b;
  Screen& s = b.screen();
  s.clear_screen();
  s.set_colours(14, 1);
  s.show_banner_box();
  // The colours change only after the box is complete. The cells already written keep 1Eh, that is
  // background 1 times 16 plus foreground 14.
  s.set_colours(7, 0);
  s.write_line("");
  s.write_line("next");
  EXPECT_EQ(b.row(1), top_edge);
  EXPECT_EQ(b.row(2), title_line);
  EXPECT_EQ(b.row(3), bottom_edge);
  for (int r = 1; r <= 3; ++r) EXPECT_EQ(b.attributes(r), repeat(80, '\x1E')) << "row " << r;
  EXPECT_EQ(b.row(4), "");
  EXPECT_EQ(b.row(5), "next");
  // Five line ends have run since the clear: three in the box, one for the empty line and one
  // after "next". That puts the print position on row 6. An 80-byte line costs one row and not
  // two, since its line end only completes the pending wrap.
  EXPECT_EQ(s.print_position(), (Position{6, 1}));
}

// The line end after the bottom edge on row 24 scrolls in a 1Eh row; the empty
// line in 7 on 0 scrolls again and leaves that row as it is.
TEST(BannerBox, BottomEdgeOnRow24LeavesOneBlueRowBelow) {
  TestMachine b;
  Screen& s = b.screen();
  s.clear_screen();
  // The fillers take rows 1 to 21, so the box is written on rows 22, 23 and 24. Two scrolls
  // follow, one from the line end of the bottom edge and one from the empty line, and they bring
  // the box up to rows 20 to 22.
  for (int i = 0; i < 21; ++i) s.write_line("filler");
  ASSERT_EQ(s.print_position(), (Position{22, 1}));
  s.set_colours(14, 1);
  s.show_banner_box();
  s.set_colours(7, 0);
  s.write_line("");
  EXPECT_EQ(b.row(20), top_edge);
  EXPECT_EQ(b.row(21), title_line);
  EXPECT_EQ(b.row(22), bottom_edge);
  EXPECT_EQ(b.row(23), "");
  EXPECT_EQ(b.attributes(23), repeat(80, '\x1E'));
  EXPECT_EQ(b.row(24), "");
  EXPECT_EQ(b.attributes(24), repeat(80, '\x07'));
  // Row 25 still has the attribute of the first clear, because scrolling moves rows 1 to 24 only.
  EXPECT_EQ(b.attributes(25), repeat(80, '\x07'));
  EXPECT_EQ(s.print_position(), (Position{24, 1}));
}

TEST(BannerBox, FortyColumnsTakeTwoRowsALine) {
  TestMachine b;
  // The mode must be set before the first call to screen(), which builds the screen and so fixes
  // its width.
  bios::set_video_mode(b.machine.video, 1);
  Screen& s = b.screen();
  EXPECT_EQ(s.width(), 40);
  s.clear_screen();
  s.show_banner_box();
  EXPECT_EQ(b.row(1), top_edge.substr(0, 40));
  EXPECT_EQ(b.row(2), top_edge.substr(40));
  // The 80-byte title breaks after byte 40. The text ends at byte 35, and row() trims the five
  // blanks that follow it in this half.
  EXPECT_EQ(b.row(3), "\xB3   PcBoard - TROVEN 1.2  Quintabel");
  // The second half is 39 blanks and the closing edge. The blanks stay in the result because they
  // are not trailing.
  EXPECT_EQ(b.row(4), repeat(39, ' ') + "\xB3");
  EXPECT_EQ(b.row(5), bottom_edge.substr(0, 40));
  EXPECT_EQ(b.row(6), bottom_edge.substr(40));
  // Each line fills two rows exactly and its line end adds no third, so three lines end at row 7.
  EXPECT_EQ(s.print_position(), (Position{7, 1}));
}

// write line from a column reached by write text: where the text lands and
// where the print position ends.
TEST(WriteLine, FitRule) {
  struct Case {
    const char* name;
    size_t before;  // characters written first, by write text
    size_t length;
    // Expected rows from row 1 down. A final empty string checks that nothing ran over into the
    // row below.
    std::vector<std::string> rows;
    // The print position after the line end that write_line adds behind the text.
    Position end;
  };
  const std::string p = "p", t = "t";
  // A line end goes first when the text starts past column 1 and does not fit in the rest of the
  // row, unless it is empty. From column 51, 50 + 30 = 80 fits, while 50 + 31 = 81 moves to row 2.
  // From column 1 there is no line end first, however long the text is: 300 bytes wrap as 80, 80,
  // 80 and 60 and end on row 5.
  const std::vector<Case> cases = {
      {"100 from column 1", 0, 100, {repeat(80, 't'), repeat(20, 't')}, {3, 1}},
      {"80 from column 1 takes one row", 0, 80, {repeat(80, 't'), ""}, {2, 1}},
      {"empty at column 1 leaves an empty row", 0, 0, {"", ""}, {2, 1}},
      {"30 at column 60 starts a new row", 59, 30, {repeat(59, 'p'), repeat(30, 't')}, {3, 1}},
      {"30 at column 51 fits", 50, 30, {repeat(50, 'p') + repeat(30, 't'), ""}, {2, 1}},
      {"31 at column 51 does not", 50, 31, {repeat(50, 'p'), repeat(31, 't')}, {3, 1}},
      {"any text at pending wrap", 80, 1, {repeat(80, 'p'), "t"}, {3, 1}},
      {"empty at pending wrap", 80, 0, {repeat(80, 'p'), ""}, {2, 1}},
      {"300 from column 1 gets no line end first",
       0,
       300,
       {repeat(80, 't'), repeat(80, 't'), repeat(80, 't'), repeat(60, 't')},
       {5, 1}},
      {"256 from column 2 gets one",
       1,
       256,
       {"p", repeat(80, 't'), repeat(80, 't'), repeat(80, 't'), repeat(16, 't')},
       {6, 1}},
  };
  for (const auto& c : cases) {
    // A new machine for each case keeps the cells and the print position of one case out of the
    // next.
    TestMachine b;
    Screen& s = b.screen();
    s.clear_screen();
    s.write_text(repeat(c.before, 'p'));
    s.write_line(repeat(c.length, 't'));
    // The vector counts from 0 and screen rows from 1, hence the added 1.
    for (size_t r = 0; r < c.rows.size(); ++r)
      EXPECT_EQ(b.row(static_cast<int>(r) + 1), c.rows[r]) << c.name << ", row " << r + 1;
    EXPECT_EQ(s.print_position(), c.end) << c.name;
  }
}

TEST(WriteText, CharacterRules) {
  struct Case {
    const char* name;
    std::string text;
    std::string row1;
    std::string row2;
    // Column 81 stands for a pending wrap: the last column has been written and the move to the
    // next row is still to come.
    Position end;
  };
  // Tab stops lie eight columns apart, at 1, 9, 17 and so on, so a tab at column 5 writes four
  // blanks. The cursor codes move without writing. In the 1Fh and 1Eh case, "a" leaves column 2,
  // 1Fh goes down to row 2, "b" leaves column 3, 1Eh goes back up and "c" lands in row 1, column
  // 3. Some literals are split because a hex escape takes in every hex digit after it: "\x0Bd"
  // would be read as one character.
  const std::vector<Case> cases = {
      {"tab at column 5 goes on at 9", "abcd\tX", "abcd    X", "", {1, 10}},
      {"tab at column 1 writes eight blanks", "\tX", "        X", "", {1, 10}},
      {"tab at column 9 writes eight", "abcdefgh\tX", "abcdefgh        X", "", {1, 18}},
      {"line feed", "ab\ncd", "ab", "cd", {2, 3}},
      {"carriage return", "ab\rcd", "ab", "cd", {2, 3}},
      {"backspace and escape show glyphs", "a\x08\x1B", "a\x08\x1B", "", {1, 4}},
      {"the other low bytes show glyphs",
       "\x01\x02\x03\x04\x05\x06\x0E\x0F\x10\x1A\x1B",
       "\x01\x02\x03\x04\x05\x06\x0E\x0F\x10\x1A\x1B",
       "",
       {1, 12}},
      {"high bytes and 7Fh are printable", "\x7F\x80\xFF", "\x7F\x80\xFF", "", {1, 4}},
      {"0Bh goes home",
       "abc\x0B"
       "d",
       "dbc",
       "",
       {1, 2}},
      {"1Ch moves right",
       "a\x1C"
       "b",
       "a b",
       "",
       {1, 4}},
      {"1Dh moves left",
       "ab\x1D"
       "c",
       "ac",
       "",
       {1, 3}},
      {"1Dh stays in column 1 of row 1",
       "\x1D"
       "a",
       "a",
       "",
       {1, 2}},
      {"1Fh moves down, 1Eh up",
       "a\x1F"
       "b\x1E"
       "c",
       "a c",
       " b",
       {1, 4}},
      {"1Eh stays on row 1",
       "\x1E"
       "a",
       "a",
       "",
       {1, 2}},
      {"1Ch from the last column",
       repeat(79, 'x') + "\x1C"
                         "a",
       repeat(79, 'x'),
       "a",
       {2, 2}},
      {"1Dh from column 1 to the row above",
       "\n\x1D"
       "a",
       repeat(79, ' ') + "a",
       "",
       {1, 81}},
      {"0Ch clears",
       "abc\x0C"
       "d",
       "d",
       "",
       {1, 2}},
  };
  for (const auto& c : cases) {
    TestMachine b;
    Screen& s = b.screen();
    // Clearing puts each case at row 1, column 1 on blank cells, so a cell that is stepped over
    // reads as a blank.
    s.clear_screen();
    s.write_text(c.text);
    EXPECT_EQ(b.row(1), c.row1) << c.name;
    EXPECT_EQ(b.row(2), c.row2) << c.name;
    EXPECT_EQ(s.print_position(), c.end) << c.name;
  }
}

TEST(WriteText, BellSoundsAndWritesNothing) {
  TestMachine b;
  Screen& s = b.screen();
  s.clear_screen();
  s.write_text(
      "a\x07"
      "b");
  // The "b" stands right after the "a", so the bell takes no cell and does not move the print
  // position.
  EXPECT_EQ(b.row(1), "ab");
  EXPECT_EQ(b.bells(), 1);
}

TEST(WriteText, EightyCharactersLeaveThePrintPositionAtPendingWrap) {
  TestMachine b;
  Screen& s = b.screen();
  s.clear_screen();
  s.write_text(repeat(80, 'x'));
  EXPECT_TRUE(s.at_pending_wrap());
  EXPECT_EQ(b.row(2), "");
  // The line end at a pending wrap goes to row 2 and not to row 3. Full-width lines would
  // otherwise be followed by an empty row.
  s.line_end();
  EXPECT_EQ(s.print_position(), (Position{2, 1}));
}

// The fast path into video memory and the character rules give the same cells,
// and both leave the BIOS cursor at the print position.
TEST(WriteText, DirectAndCharacterByCharacterAgree) {
  TestMachine direct, by_rule;
  for (TestMachine* b : {&direct, &by_rule}) {
    b->screen().clear_screen();
    b->screen().set_colours(10, 0);
    // Both machines start the compared text at column 41 of the same row, in the same colours, so
    // a difference can only come from how "hello" is written.
    b->screen().write_text(repeat(40, 'q'));
  }
  direct.screen().write_text("hello");
  for (char c : std::string("hello")) by_rule.screen().write_text(std::string(1, c));
  EXPECT_EQ(direct.row(1), by_rule.row(1));
  EXPECT_EQ(direct.attributes(1), by_rule.attributes(1));
  // The BIOS position counts from 0 with the row in the high byte, so 45 means the top row with 40
  // + 5 cells passed.
  EXPECT_EQ(direct.machine.video.cursor_position[0], 45);
  EXPECT_EQ(by_rule.machine.video.cursor_position[0], 45);
}

TEST(Colours, CellsKeepTheAttributeTheyWereWrittenIn) {
  TestMachine b;
  Screen& s = b.screen();
  // The clear in 0 on 0 gives every cell attribute 00h. This lets the check on row 2 show that a
  // later change of colours does not repaint the screen.
  s.set_colours(0, 0);
  s.clear_screen();
  s.write_text("hidden");
  s.set_colours(7, 0);
  s.write_text("shown");
  EXPECT_EQ(b.row(1), "hiddenshown");
  EXPECT_EQ(b.attribute(1, 1), 0x00);
  EXPECT_EQ(b.attribute(1, 7), 0x07);
  EXPECT_EQ(b.attribute(2, 1), 0x00);
}

TEST(Colours, Attributes) {
  struct Case {
    int foreground;
    int background;
    uint8_t attribute;
  };
  // The low four bits of the foreground go to bits 0 to 3, the low three bits of the background to
  // bits 4 to 6, and a foreground of 16 or more sets bit 7. For 20 on 1 that is 04h + 10h + 80h =
  // 94h.
  const std::vector<Case> cases = {
      {0, 0, 0x00},   {7, 0, 0x07},  {14, 1, 0x1E},
      {10, 0, 0x0A},  {14, 0, 0x0E}, {20, 1, 0x94},  // blinking red on blue
      {7, 9, 0x17},  // bit 3 of the background never reaches the attribute
      {31, 15, 0xFF},
  };
  for (const auto& c : cases) {
    TestMachine b;
    b.screen().set_colours(c.foreground, c.background);
    EXPECT_EQ(b.screen().attribute(), c.attribute) << c.foreground << " on " << c.background;
  }
}

TEST(Colours, InvalidValuesRaiseError5AndChangeNothing) {
  struct Case {
    std::optional<int> foreground, background, border;
  };
  // The foreground may be 0 to 31 and the background 0 to 15, a border of 16 is refused, and at
  // least one value must be given. 256 and 10007h would look valid if cut to a byte or to 16 bits,
  // so the range check must come before any narrowing.
  const std::vector<Case> cases = {
      {32, 0, {}}, {-1, 0, {}}, {256, 0, {}}, {7, 16, {}},
      {7, -1, {}}, {7, 0, 16},  {{}, {}, {}}, {0x10007, 0, {}},
  };
  for (const auto& c : cases) {
    TestMachine b;
    Screen& s = b.screen();
    // A known attribute other than the ones asked for makes a partial change visible. With 7 on 0
    // and border 16 the first two values are valid, yet they must not take effect.
    s.set_colours(14, 1);
    try {
      s.set_colours(c.foreground, c.background, c.border);
      // -99 only marks an omitted value in the failure message.
      ADD_FAILURE() << "accepted " << c.foreground.value_or(-99) << " on "
                    << c.background.value_or(-99);
    } catch (const runtime::RaisedError& e) {
      EXPECT_EQ(e.number, runtime::err::illegal_function_call);
    }
    EXPECT_EQ(s.attribute(), 0x1E);
  }
}

TEST(Colours, OmittedValuesStay) {
  TestMachine b;
  Screen& s = b.screen();
  s.set_colours(14, 1);
  s.set_colours({}, 2);
  // The foreground 14 is kept and the background becomes 2, giving 2 times 16 plus 14, or 2Eh. The
  // next call keeps the background and gives 2Ah.
  EXPECT_EQ(s.attribute(), 0x2E);
  s.set_colours(10);
  EXPECT_EQ(s.attribute(), 0x2A);
}

TEST(Scrolling, FunctionKeyRowIsNeverReachedNorMoved) {
  TestMachine b;
  Screen& s = b.screen();
  s.clear_screen();
  s.set_function_key_line(true);
  // The row is saved before the colours change and before any scrolling, so both would show up in
  // the comparison.
  const std::string keys = b.row(25);
  s.set_colours(14, 1);
  for (int i = 1; i <= 30; ++i) s.write_line("line " + std::to_string(i));
  EXPECT_EQ(b.row(25), keys);
  EXPECT_EQ(b.attributes(25), repeat(80, '\x07'));
  EXPECT_EQ(b.row(1), "line 8");
  EXPECT_EQ(b.row(23), "line 30");
  EXPECT_EQ(b.row(24), "");
  EXPECT_EQ(s.print_position(), (Position{24, 1}));
}

TEST(ClearScreen, BlanksEveryRowInTheCurrentAttribute) {
  TestMachine b;
  Screen& s = b.screen();
  s.write_text("old text");
  s.set_colours(14, 1);
  s.clear_screen();
  // The loop includes row 25. Text and scrolling never reach that row, but a clear must blank it
  // too.
  for (int r = 1; r <= 25; ++r) {
    EXPECT_EQ(b.row(r), "") << r;
    EXPECT_EQ(b.attributes(r), repeat(80, '\x1E')) << r;
  }
  EXPECT_EQ(s.print_position(), (Position{1, 1}));
}

TEST(ClearScreen, DrawsTheFunctionKeyLineAgainWhenItIsOn) {
  TestMachine b;
  Screen& s = b.screen();
  s.set_function_key_line(true);
  s.clear_screen();
  // Each key has eight columns, so the tenth number starts at column 73. The clear blanks row 25
  // as well, so the line has to be drawn after it.
  EXPECT_EQ(b.row(25),
            "1       2       3       4       5       6       7       8       9       10");
}

TEST(StepBack, GoesToTheLastColumnOfTheRowAbove) {
  TestMachine b;
  Screen& s = b.screen();
  s.clear_screen();
  s.write_text("ab\n");
  s.step_back();
  EXPECT_EQ(s.print_position(), (Position{1, 80}));
  // Row 1, column 1 has no cell before it, so stepping back must stay there.
  s.set_print_position({1, 1});
  s.step_back();
  EXPECT_EQ(s.print_position(), (Position{1, 1}));
  // Eighty characters leave the print position at column 81. Stepping back from there goes to
  // column 80, the last cell written.
  s.write_text(repeat(80, 'x'));
  s.step_back();
  EXPECT_EQ(s.print_position(), (Position{1, 80}));
}

TEST(Cursor, ShapesAtThePrintPosition) {
  struct Case {
    uint8_t mode;
    CursorShape shape;
    uint8_t start, end;
  };
  const std::vector<Case> cases = {
      {3, CursorShape::overwrite, 7, 7}, {3, CursorShape::insert, 4, 7},
      {3, CursorShape::hidden, 0x27, 7}, {7, CursorShape::overwrite, 12, 12},
      {7, CursorShape::insert, 4, 12},   {7, CursorShape::hidden, 0x27, 7},
  };
  for (const auto& c : cases) {
    TestMachine b;
    bios::set_video_mode(b.machine.video, c.mode);
    Screen& s = b.screen();
    s.write_text("abc");
    s.show_cursor(c.shape);
    EXPECT_EQ(b.machine.video.cursor_start, c.start) << int(c.mode);
    EXPECT_EQ(b.machine.video.cursor_end, c.end) << int(c.mode);
    EXPECT_EQ(b.machine.video.cursor_position[0], 3);
  }
}

// What the screen finds at start decides its geometry, and whether the first
// screen operation sets the mode.
TEST(Geometry, ChosenAtStart) {
  struct Case {
    const char* name;
    bios::Adapter adapter;
    bios::Display display;
    uint8_t mode;
    uint8_t rows;
    uint8_t chosen_mode;
    int width, height;
    bool blanked;  // the mode was set
  };
  using A = bios::Adapter;
  using D = bios::Display;
  // Modes 1, 3 and 7 are kept. The others become the text mode of the same width: 2 and 6 turn
  // into 3, and 4 turns into 1. 43 rows are kept on an EGA and a VGA but 50 only on a VGA. A row
  // count that is not kept makes the screen set the mode again, which gives 25 rows.
  const std::vector<Case> cases = {
      {"colour 80 as found", A::vga, D::analogue_colour, 3, 25, 3, 80, 25, false},
      {"colour 40 as found", A::vga, D::analogue_colour, 1, 25, 1, 40, 25, false},
      {"monochrome", A::vga, D::analogue_colour, 7, 25, 7, 80, 25, false},
      {"black and white 80 becomes colour 80", A::vga, D::analogue_colour, 2, 25, 3, 80, 25, true},
      {"graphics of 40 columns", A::vga, D::analogue_colour, 4, 25, 1, 40, 25, true},
      {"graphics of 80 columns", A::vga, D::analogue_colour, 6, 25, 3, 80, 25, true},
      {"43 rows on a VGA", A::vga, D::analogue_colour, 3, 43, 3, 80, 43, false},
      {"50 rows on a VGA", A::vga, D::analogue_colour, 3, 50, 3, 80, 50, false},
      {"30 rows become 25", A::vga, D::analogue_colour, 3, 30, 3, 80, 25, true},
      {"50 rows on an EGA become 25", A::ega, D::enhanced_colour, 3, 50, 3, 80, 25, true},
      {"43 rows on an EGA", A::ega, D::enhanced_colour, 3, 43, 3, 80, 43, false},
      {"a CGA has 25 rows", A::cga, D::colour_200_line, 3, 25, 3, 80, 25, false},
  };
  for (const auto& c : cases) {
    TestMachine b;
    bios::Video& v = b.machine.video;
    v.adapter = c.adapter;
    v.display = c.display;
    bios::set_video_mode(v, c.mode);
    v.rows = c.rows;
    // A marker in the top left cell. Setting the mode blanks the screen, so the marker survives
    // only if the mode found was kept.
    v.cell(0, 0, 0)[0] = 'K';
    Screen& s = b.screen();
    EXPECT_EQ(s.width(), c.width) << c.name;
    EXPECT_EQ(s.height(), c.height) << c.name;
    // An empty text counts as the first screen operation but writes no cell, so it cannot
    // overwrite the marker itself.
    s.write_text("");
    EXPECT_EQ(v.mode, c.chosen_mode) << c.name;
    EXPECT_EQ(v.cell(0, 0, 0)[0] == 'K', !c.blanked) << c.name;
  }
}

TEST(Geometry, PrintPositionStartsAtTheCursorFound) {
  TestMachine b;
  bios::set_video_mode(b.machine.video, 3);
  // The BIOS counts from 0, so this is row 10, column 5 for the screen, and four blanks stand
  // before the "X".
  bios::set_cursor_position(b.machine.video, 0, 9, 4);
  Screen& s = b.screen();
  s.write_text("X");
  EXPECT_EQ(b.row(10), "    X");
}

TEST(Geometry, CursorFoundOnTheBottomRowScrollsAtTheFirstOperation) {
  TestMachine b;
  bios::Video& v = b.machine.video;
  bios::set_video_mode(v, 3);
  v.cell(0, 0, 0)[0] = 'A';
  v.cell(0, 1, 0)[0] = 'B';
  // Row 24 of the BIOS is row 25, which text may not use. The print position is given as row 24,
  // column 1, and the scroll that makes room there moves "B" to the top and drops "A".
  bios::set_cursor_position(v, 0, 24, 0);
  Screen& s = b.screen();
  EXPECT_EQ(s.print_position(), (Position{24, 1}));
  s.write_text("C");
  EXPECT_EQ(b.row(1), "B");
  EXPECT_EQ(b.row(24), "C");
}

TEST(Geometry, FirstOperationLoadsThePalette) {
  TestMachine b;
  // One value in all entries makes those that the first operation leaves alone stand out.
  b.machine.video.palette.fill(0x3F);
  b.screen().clear_screen();
  const std::array<uint8_t, 17> standard = {0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x14, 0x07, 0x38,
                                            0x39, 0x3A, 0x3B, 0x3C, 0x3D, 0x3E, 0x3F, 0x00};
  EXPECT_EQ(b.machine.video.palette, standard);
}

TEST(Child, CursorShownForTheChildAndReadBackAfter) {
  TestMachine b;
  Screen& s = b.screen();
  s.clear_screen();
  s.write_line("Now processesing...");
  s.hand_screen_to_child();
  // 0100h is row 1, column 0 counted from 0, which is the print position after the first line. The
  // child writes from the BIOS cursor, so the cursor has to be there before the child starts.
  EXPECT_EQ(b.machine.video.cursor_position[0], 0x0100);
  EXPECT_EQ(b.machine.video.cursor_start, 7);
  // The child writes two lines through DOS.
  for (char c : std::string("child\r\nout\r\n"))
    b.machine.dos.console_output(static_cast<uint8_t>(c));
  s.take_screen_from_child();
  // The cursor is hidden again, while its position is kept as the child left it. That is why
  // "after" follows the child's output on row 4.
  EXPECT_EQ(b.machine.video.cursor_start, 0x27);
  s.write_line("after");
  EXPECT_EQ(b.row(2), "child");
  EXPECT_EQ(b.row(3), "out");
  EXPECT_EQ(b.row(4), "after");
}

TEST(Child, CursorLeftOnTheFunctionKeyRowGivesALineEnd) {
  TestMachine b;
  Screen& s = b.screen();
  s.clear_screen();
  s.write_line("top");
  s.hand_screen_to_child();
  // The child leaves the cursor on row 25, where the print position may not be. The line end
  // scrolls rows 1 to 24 once and puts the print position at the start of row 24.
  bios::set_cursor_position(b.machine.video, 0, 24, 10);
  s.take_screen_from_child();
  EXPECT_EQ(s.print_position(), (Position{24, 1}));
  EXPECT_EQ(b.row(1), "");  // "top" scrolled away
}

TEST(End, RestoreScreenIsRegisteredAtTheFirstOperation) {
  struct Case {
    uint8_t start, end;
    uint8_t restored_start, restored_end;
  };
  const std::vector<Case> cases = {
      {6, 7, 6, 7},        // the shape found at start
      {0x20, 0x07, 7, 7},  // a hidden cursor gives the overwrite shape
      {8, 2, 7, 7},        // so does an inverted one
  };
  for (const auto& c : cases) {
    TestMachine b;
    // The shape must be set before the screen is made, because the shape found at start is the one
    // given back at the end.
    bios::set_cursor_shape(b.machine.video, c.start, c.end);
    Screen& s = b.screen();
    // Making the screen registers nothing. A program that never uses its screen has nothing to
    // give back.
    EXPECT_FALSE(b.rt.has_screen_restore());
    s.clear_screen();
    s.set_function_key_line(true);
    s.write_text("ab");
    ASSERT_TRUE(b.rt.has_screen_restore());
    // Restoring blanks the function key row and gives the cursor its shape back, but leaves the
    // text alone and puts the cursor right behind it, at column 2 counted from 0.
    b.rt.restore_screen();
    EXPECT_EQ(b.machine.video.cursor_start, c.restored_start);
    EXPECT_EQ(b.machine.video.cursor_end, c.restored_end);
    EXPECT_EQ(b.machine.video.cursor_position[0], 2);
    EXPECT_EQ(b.row(25), "");
    EXPECT_EQ(b.row(1), "ab");
  }
}

// An error that unwinds the program's steps takes their screen with it; the
// end still gives the screen back as it was left.
TEST(End, RestoreScreenOutlivesTheScreen) {
  TestMachine b;
  bios::set_cursor_shape(b.machine.video, 6, 7);
  {
    // This screen is local, because the one from b.screen() would live as long as the machine. The
    // restore step runs after the scope ends, so what it needs must not be kept in the Screen.
    Screen s(b.rt);
    s.clear_screen();
    s.set_function_key_line(true);
    s.write_text("abc");
  }
  ASSERT_TRUE(b.rt.has_screen_restore());
  b.rt.restore_screen();
  EXPECT_EQ(b.row(25), "");
  EXPECT_EQ(b.machine.video.cursor_position[0], 3);
  EXPECT_EQ(b.machine.video.cursor_start, 6);
}

TEST(RedirectedOutput, BytesGoToHandleOneWithCrLf) {
  TestMachine b;
  auto out = b.redirect_output();
  Screen& s = b.screen();
  s.clear_screen();
  s.set_colours(14, 1);
  s.show_banner_box();
  s.set_colours(7, 0);
  s.write_line("");
  // Line feed and carriage return each go out as CR LF, while 07h and 1Bh go out unchanged: no
  // bell sounds for the screen's part and no glyph is drawn.
  s.write_text("a\nb\rc\x07\x1B");
  s.write_text("d");
  s.line_end();
  EXPECT_EQ(out->output, top_edge + "\r\n" + title_line + "\r\n" + bottom_edge +
                             "\r\n\r\na\r\nb\r\nc\x07\x1B"
                             "d\r\n");
  // Clear screen and set colours still act on the screen; the text does not.
  EXPECT_EQ(b.row(1), "");
  // The clear ran in 7 on 0. Had the box been drawn on the screen as well, row 1 would have 1Eh.
  EXPECT_EQ(b.attributes(1), repeat(80, '\x07'));
}

TEST(RedirectedOutput, FitRuleCountsTheColumnsOfTheOutput) {
  struct Case {
    std::string before;
    std::string before_bytes;
    int column_before;
    size_t length;
    bool line_end_first;
  };
  // The column is counted from the bytes sent, as there is no cursor to read. The tab goes out as
  // one byte but moves the count from 3 to 9. From there 8 + 72 = 80 still fits, and 8 + 73 = 81
  // gets a line end first. A carriage return sets the count back to 1.
  const std::vector<Case> cases = {
      {repeat(59, 'p'), repeat(59, 'p'), 60, 30, true},
      {repeat(50, 'p'), repeat(50, 'p'), 51, 30, false},
      {"ab\t", "ab\t", 9, 73, true},
      {"ab\t", "ab\t", 9, 72, false},
      {"xyz\r", "xyz\r\n", 1, 100, false},
  };
  for (const auto& c : cases) {
    TestMachine b;
    auto out = b.redirect_output();
    Screen& s = b.screen();
    s.write_text(c.before);
    EXPECT_EQ(s.column(), c.column_before) << c.before;
    s.write_line(repeat(c.length, 't'));
    std::string expected = c.before_bytes + (c.line_end_first ? "\r\n" : "");
    expected += repeat(c.length, 't') + "\r\n";
    EXPECT_EQ(out->output, expected) << c.before;
    EXPECT_EQ(s.column(), 1);
  }
}

TEST(RedirectedOutput, AFailedWriteIsIgnored) {
  TestMachine b;
  auto out = b.redirect_output();
  // The buffer takes three bytes, so "abcdef" is cut short and its line end is lost. The second
  // write finds no room, and neither call may throw.
  out->room = 3;
  Screen& s = b.screen();
  s.write_line("abcdef");
  s.write_line("gh");
  EXPECT_EQ(out->output, "abc");
}

}  // namespace
}  // namespace troven::console
