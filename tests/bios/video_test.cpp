/*
 * Runs the video services on a marked text screen and checks the resulting cells, cursor, page and
 * notifications. Setup sets mode 3, gives every row of page 0 its own letter and attribute, and
 * only then attaches a counting observer. Later checks read cell memory directly, so moved,
 * blanked and untouched rows can be told apart. Loops share one Video across their cases and
 * therefore mark the rows again before each case.
 */
#include "platform/bios/video.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace troven::bios {
namespace {

struct Counter : VideoObserver {
  int calls = 0;
  void video_changed() override { ++calls; }
};

// A screen in mode 3 whose rows are told apart: row r holds the letter 'A' + r
// in attribute 10h + r in every column.
class VideoTest : public ::testing::Test {
 protected:
  void SetUp() override {
    set_video_mode(v, 3);
    mark_rows();
    // Attached last, so the mode set above is not counted.
    v.observer = &counter;
  }
  void mark_rows() {
    for (uint8_t r = 0; r < v.rows; ++r)
      for (uint8_t c = 0; c < v.columns; ++c) {
        // Row 4, for example, becomes 'E' in 14h and row 24 'Y' in 28h. The marks go to the active
        // page with the current column count; the other pages keep the blanks of the mode set.
        v.cell(v.page, r, c)[0] = static_cast<uint8_t>('A' + r);
        v.cell(v.page, r, c)[1] = static_cast<uint8_t>(0x10 + r);
      }
  }
  // The characters of a row as text.
  std::string row_text(uint8_t row, uint8_t page = 0) const {
    std::string s;
    for (uint8_t c = 0; c < v.columns; ++c) s += static_cast<char>(v.cell(page, row, c)[0]);
    return s;
  }
  // Follows the active page, while row_text reads page 0 unless told otherwise.
  uint8_t attribute(uint8_t row, uint8_t column) const { return v.cell(v.page, row, column)[1]; }
  std::pair<int, int> cursor() const {
    auto info = read_cursor(v, v.page);
    return {info.row, info.column};
  }

  Video v;
  Counter counter;
};

TEST_F(VideoTest, ModeSetBlanksEveryPageAndResetsTheCursor) {
  struct Case {
    uint8_t mode;
    uint8_t columns;
    uint8_t cursor_start, cursor_end;
  };
  const Case cases[] = {{0x03, 80, 6, 7},
                        {0x01, 40, 6, 7},
                        {0x00, 40, 6, 7},
                        {0x02, 80, 6, 7},
                        {0x07, 80, 0x0B, 0x0C}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode);
    mark_rows();
    // Cursors on two pages and a non-zero active page give the mode set something to reset; the
    // checks below expect page 0 and cursors at the origin.
    set_cursor_position(v, 0, 5, 5);
    set_cursor_position(v, 2, 7, 7);
    select_page(v, 1);
    int before = counter.calls;
    set_video_mode(v, c.mode);
    // Compared with greater-than because a service may notify more than once.
    EXPECT_GT(counter.calls, before);
    auto info = read_video_mode(v);
    EXPECT_EQ(info.mode, c.mode);
    EXPECT_EQ(info.columns, c.columns);
    EXPECT_EQ(info.page, 0);
    EXPECT_EQ(v.rows, 25);
    // Sweeps the whole of video memory, not just the visible page: even bytes are characters, odd
    // bytes attributes.
    for (size_t i = 0; i < v.memory.size(); i += 2) {
      ASSERT_EQ(v.memory[i], 0x20) << i;
      ASSERT_EQ(v.memory[i + 1], 0x07) << i;
    }
    EXPECT_EQ(read_cursor(v, 0).row, 0);
    EXPECT_EQ(read_cursor(v, 2).column, 0);
    EXPECT_EQ(v.cursor_start, c.cursor_start);
    EXPECT_EQ(v.cursor_end, c.cursor_end);
  }
}

TEST_F(VideoTest, ModeSetWithBit7KeepsVideoMemory) {
  // 83h is mode 3 with bit 7 set. The mode is stored without that bit, and row 4 still shows the
  // 'E' from setup.
  set_video_mode(v, 0x83);
  EXPECT_EQ(v.mode, 3);
  EXPECT_EQ(row_text(4), std::string(80, 'E'));
}

TEST_F(VideoTest, FortyColumnsLaysRowsOutFortyCellsApart) {
  set_video_mode(v, 1);
  // 'x' fills the last cell of row 0 and the cursor wraps, so 'y' lands in cell 40, at byte 80,
  // and leaves the cursor at row 1, column 1.
  set_cursor_position(v, 0, 0, 39);
  teletype(v, 'x');
  teletype(v, 'y');
  EXPECT_EQ(v.memory[39 * 2], 'x');
  EXPECT_EQ(v.memory[40 * 2], 'y');  // row 1, column 0
  EXPECT_EQ(cursor(), std::make_pair(1, 1));
  EXPECT_EQ(font_rows(v), 24);
}

TEST_F(VideoTest, ScrollUpMovesOnlyTheWindow) {
  struct Case {
    const char* name;
    uint8_t lines, top, left, bottom, right;
    // Expected first character of each of rows 0..24 in column 0 and column 40.
    std::string column0, column40;
  };
  const std::string rows = "ABCDEFGHIJKLMNOPQRSTUVWXY";
  // In the case that moves a window by two, rows 5 to 10 hold F to K; H to K move to rows 5 to 8,
  // and rows 9 and 10 turn blank. Column 0 lies left of that window and keeps its letters. With
  // edges of FFh the window ends at row 24 and column 79.
  const Case cases[] = {
      {"whole screen by one", 1, 0, 0, 24, 79, "BCDEFGHIJKLMNOPQRSTUVWXY ",
       "BCDEFGHIJKLMNOPQRSTUVWXY "},
      {"text window by one", 1, 0, 0, 23, 79, "BCDEFGHIJKLMNOPQRSTUVWX Y",
       "BCDEFGHIJKLMNOPQRSTUVWX Y"},
      {"zero lines blanks", 0, 0, 0, 23, 79, std::string(24, ' ') + "Y",
       std::string(24, ' ') + "Y"},
      {"more lines than the window blanks", 30, 2, 0, 4, 79, "AB   FGHIJKLMNOPQRSTUVWXY",
       "AB   FGHIJKLMNOPQRSTUVWXY"},
      {"a window right of column 0 by two", 2, 5, 30, 10, 50, rows, "ABCDEHIJK  LMNOPQRSTUVWXY"},
      {"edges past the screen are clipped", 1, 20, 40, 0xFF, 0xFF, rows,
       "ABCDEFGHIJKLMNOPQRSTVWXY "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    mark_rows();
    int before = counter.calls;
    scroll_up(v, c.lines, 0x4E, c.top, c.left, c.bottom, c.right);
    EXPECT_GT(counter.calls, before);
    std::string col0, col40;
    for (uint8_t r = 0; r < 25; ++r) {
      col0 += static_cast<char>(v.cell(0, r, 0)[0]);
      col40 += static_cast<char>(v.cell(0, r, 40)[0]);
      // The marks are letters, so a blank here can only be a row the scroll cleared, and it must
      // carry the fill attribute.
      if (v.cell(0, r, 40)[0] == ' ') {
        EXPECT_EQ(attribute(r, 40), 0x4E) << int(r);
      }
    }
    EXPECT_EQ(col0, c.column0);
    EXPECT_EQ(col40, c.column40);
  }
}

TEST_F(VideoTest, ScrollActsOnTheActivePage) {
  select_page(v, 1);
  // Page 1 is still blank from the mode set, so this one letter is enough to show which page
  // moved.
  v.cell(1, 1, 0)[0] = 'Q';
  scroll_up(v, 1, 0x07, 0, 0, 24, 79);
  EXPECT_EQ(v.cell(1, 0, 0)[0], 'Q');
  EXPECT_EQ(row_text(0, 0), std::string(80, 'A'));
}

TEST_F(VideoTest, Teletype) {
  struct Case {
    const char* name;
    uint8_t row, column;
    std::string bytes;
    int end_row, end_column;
    std::string row_after;  // the text of the row named by check_row afterwards
    uint8_t check_row;
    uint32_t bells;
  };
  const std::string x(80, 'X');
  // In the wrap case 'a' fills row 3, column 79, and 'b' goes to row 4, column 0, leaving the
  // cursor at column 1. The last two cases run the same input: one checks the new blank row 24,
  // the other the old row 24, now at 23 with 'z' at its end.
  const Case cases[] = {
      {"characters advance", 3, 10, "hi", 3, 12, std::string(10, 'D') + "hi" + std::string(68, 'D'),
       3, 0},
      {"backspace moves back without erasing", 3, 2, "\b", 3, 1, std::string(80, 'D'), 3, 0},
      {"backspace at column 0 stays", 3, 0, "\b", 3, 0, std::string(80, 'D'), 3, 0},
      {"carriage return to column 0", 3, 40, "\r", 3, 0, std::string(80, 'D'), 3, 0},
      {"line feed keeps the column", 3, 40, "\n", 4, 40, std::string(80, 'E'), 4, 0},
      {"bell rings and prints nothing", 3, 40, "\a", 3, 40, std::string(80, 'D'), 3, 1},
      {"last column wraps to the next row", 3, 79, "ab", 4, 1, "b" + std::string(79, 'E'), 4, 0},
      {"line feed on the bottom row scrolls", 24, 5, "\n", 24, 5, std::string(80, ' '), 24, 0},
      {"wrap on the bottom row scrolls", 24, 79, "z", 24, 0, std::string(80, ' '), 24, 0},
      {"the scrolled row moves up", 24, 79, "z", 24, 0, std::string(79, 'Y') + "z", 23, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    mark_rows();
    // The bell count accumulates in the shared Video.
    v.bells = 0;
    set_cursor_position(v, 0, c.row, c.column);
    for (char b : c.bytes) teletype(v, static_cast<uint8_t>(b));
    EXPECT_EQ(cursor(), std::make_pair(c.end_row, c.end_column));
    EXPECT_EQ(row_text(c.check_row), c.row_after);
    EXPECT_EQ(v.bells, c.bells);
  }
}

TEST_F(VideoTest, TeletypeKeepsTheCellAttribute) {
  set_cursor_position(v, 0, 2, 0);
  teletype(v, 'q');
  EXPECT_EQ(v.cell(0, 2, 0)[0], 'q');
  EXPECT_EQ(attribute(2, 0), 0x12);
}

TEST_F(VideoTest, TeletypeScrollBlanksInTheAttributeAtTheCursor) {
  // Line feed: the cell at the cursor's column on the bottom row.
  v.cell(0, 24, 7)[1] = 0x5A;
  // Only column 7 differs from the row's 28h, so blanks in 5Ah prove that the attribute came from
  // the cursor's column.
  set_cursor_position(v, 0, 24, 7);
  teletype(v, '\n');
  EXPECT_EQ(attribute(24, 0), 0x5A);
  EXPECT_EQ(attribute(24, 79), 0x5A);
  // Wrap: the cell at column 0 of the bottom row, where the cursor goes.
  mark_rows();
  v.cell(0, 24, 0)[1] = 0x3C;
  set_cursor_position(v, 0, 24, 79);
  teletype(v, 'w');
  EXPECT_EQ(attribute(24, 40), 0x3C);
  EXPECT_EQ(attribute(23, 79), 0x28);  // 'w' kept row 24's attribute as it moved up
  EXPECT_EQ(v.cell(0, 23, 79)[0], 'w');
}

TEST_F(VideoTest, WriteCharacterRepeatsFromTheCursor) {
  struct Case {
    const char* name;
    uint8_t row, column;
    uint16_t count;
    int first, last;  // cells written, as row * 80 + column
  };
  // The start is row * 80 + column: row 2, column 78 gives 238, and four cells end at 241 in row
  // 3. From 1990 a count of 500 is cut at 1999. A last cell of -1 makes the range empty for a
  // count of zero.
  const Case cases[] = {
      {"within a row", 2, 10, 5, 170, 174},
      {"runs on into the next row", 2, 78, 4, 238, 241},
      {"a whole row from column 0", 24, 0, 80, 1920, 1999},
      {"stops at the end of the screen", 24, 70, 500, 1990, 1999},
      {"zero times writes nothing", 2, 10, 0, 0, -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    mark_rows();
    set_cursor_position(v, 0, c.row, c.column);
    write_character(v, 0, '*', 0x1E, c.count);
    for (int i = 0; i < 2000; ++i) {
      bool written = i >= c.first && i <= c.last;
      uint8_t r = static_cast<uint8_t>(i / 80), col = static_cast<uint8_t>(i % 80);
      // Every cell is compared, so a stray write also fails; '*' is not among the row marks.
      ASSERT_EQ(v.cell(0, r, col)[0] == '*', written) << i;
      if (written) {
        ASSERT_EQ(attribute(r, col), 0x1E);
      }
    }
    // Unlike teletype, this service leaves the cursor where it was, even after filling a row.
    EXPECT_EQ(cursor(), std::make_pair(int{c.row}, int{c.column}));
  }
  EXPECT_EQ(v.memory[0x1000 * 1], 0x20);  // page 1 untouched
}

TEST_F(VideoTest, WriteCharacterOnAnotherPageUsesThatPagesCursor) {
  // Page 0 stays active throughout; the write must use the cursor of the page it is given.
  set_cursor_position(v, 3, 1, 2);
  write_character(v, 3, '#', 0x70, 2);
  EXPECT_EQ(v.cell(3, 1, 2)[0], '#');
  EXPECT_EQ(v.cell(3, 1, 3)[1], 0x70);
  EXPECT_EQ(row_text(1, 0), std::string(80, 'B'));
}

TEST_F(VideoTest, CursorPositionsArePerPageInTheDataArea) {
  set_cursor_position(v, 0, 4, 9);
  set_cursor_position(v, 1, 12, 33);
  EXPECT_EQ(v.cursor_position[0], 0x0409);
  // The row is in the high byte and the column in the low byte: 12 and 33 give 0C21h.
  EXPECT_EQ(v.cursor_position[1], 0x0C21);
  // The shape is set without naming a page, and page 1 reports it.
  set_cursor_shape(v, 0x27, 0x07);
  auto info = read_cursor(v, 1);
  EXPECT_EQ(info.row, 12);
  EXPECT_EQ(info.column, 33);
  EXPECT_EQ(info.start_line, 0x27);
  EXPECT_EQ(info.end_line, 0x07);
}

TEST_F(VideoTest, EveryServiceThatChangesTheScreenTellsTheObserver) {
  // Order matters a little: after 05h shows page 2, the 09h entry writes to page 0, which is not
  // the active one, and must still notify.
  const std::vector<std::pair<const char*, std::function<void()>>> services = {
      {"01h", [&] { set_cursor_shape(v, 4, 7); }},
      {"02h", [&] { set_cursor_position(v, 0, 1, 1); }},
      {"05h", [&] { select_page(v, 2); }},
      {"06h", [&] { scroll_up(v, 0, 7, 0, 0, 24, 79); }},
      {"09h", [&] { write_character(v, 0, 'a', 7, 1); }},
      {"0Bh", [&] { set_border(v, 1); }},
      {"0Eh", [&] { teletype(v, 'a'); }},
      {"1002h", [&] { load_palette(v, {}); }},
      {"direct write", [&] { v.changed(); }},
  };
  for (const auto& [name, service] : services) {
    int before = counter.calls;
    service();
    EXPECT_GT(counter.calls, before) << name;
  }
}

TEST_F(VideoTest, SelectPageIgnoresAPageThatDoesNotFit) {
  select_page(v, 7);
  EXPECT_EQ(v.page, 7);
  // In 80 columns page 7 is the last one accepted; a request for 8 leaves it active.
  select_page(v, 8);
  EXPECT_EQ(v.page, 7);
}

TEST_F(VideoTest, TheHostIsAVgaWithAColourDisplay) {
  uint8_t memory = 0, switches = 0, active = 0;
  // Asserted rather than expected, because the values below mean something only when the query
  // succeeded.
  ASSERT_TRUE(ega_information(v, memory, switches));
  EXPECT_EQ(memory, 3);
  EXPECT_EQ(switches, 0x09);
  ASSERT_TRUE(display_combination(v, active));
  EXPECT_EQ(active, 0x08);
  EXPECT_EQ(font_rows(v), 24);
  Video cga;
  cga.adapter = Adapter::cga;
  cga.display = Display::colour_200_line;
  // A CGA answers neither query; both report false.
  EXPECT_FALSE(ega_information(cga, memory, switches));
  EXPECT_FALSE(display_combination(cga, active));
}

}  // namespace
}  // namespace troven::bios
