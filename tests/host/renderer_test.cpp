#include "platform/host/linux/renderer.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

namespace troven::host {
namespace {

using std::chrono::milliseconds;
using std::chrono::steady_clock;

std::string at(int row, int column) {
  return "\x1b[" + std::to_string(row) + ";" + std::to_string(column) + "H";
}
std::string blanks(int n) {
  return std::string(static_cast<size_t>(n), ' ');
}

// A fresh mode 3 screen (blanks in 07h, cursor hidden) on an 80 by 25
// terminal; every write the renderer makes is kept, and the clock stands still
// until a test moves it.
class RendererTest : public ::testing::Test {
 protected:
  void SetUp() override {
    bios::set_video_mode(v, 3);
    bios::set_cursor_shape(v, 0x27, 0x07);
    make(25, 80);
  }
  void make(int rows, int columns) {
    renderer = std::make_unique<Renderer>(
        v, [this](std::string_view bytes) { writes.emplace_back(bytes); }, rows, columns,
        [this] { return now; });
    v.observer = renderer.get();
  }
  void put(int row, int column, std::string_view text, uint8_t attribute) {
    for (char c : text) {
      uint8_t* cell = v.cell(0, static_cast<uint8_t>(row), static_cast<uint8_t>(column++));
      cell[0] = static_cast<uint8_t>(c);
      cell[1] = attribute;
    }
  }
  // The bytes of one update.
  std::string update() {
    writes.clear();
    renderer->update();
    EXPECT_LE(writes.size(), 1u);
    return writes.empty() ? std::string() : writes[0];
  }
  std::string blank_frame_rows(int from_row) {
    std::string s;
    for (int r = from_row; r <= 25; ++r) s += at(r, 1) + blanks(80);
    return s;
  }

  bios::Video v;
  steady_clock::time_point now = steady_clock::time_point() + std::chrono::hours(1);
  std::vector<std::string> writes;
  std::unique_ptr<Renderer> renderer;
};

TEST_F(RendererTest, AFullFrameDrawsEveryCellRowByRow) {
  put(0, 0, "Hi", 0x1E);
  std::string expected =
      "\x1b[0m\x1b[2J" + at(1, 1) + "\x1b[93;44mHi" + "\x1b[40m" + blanks(78) + blank_frame_rows(2);
  EXPECT_EQ(update(), expected);
}

TEST_F(RendererTest, AnUpdateAfterOneChangeHoldsOnlyThatCell) {
  update();
  EXPECT_EQ(update(), "");  // nothing changed: no write at all
  put(10, 20, "x", 0x0A);
  EXPECT_EQ(update(), at(11, 21) + "\x1b[92mx");
  put(10, 21, "yz", 0x0A);
  EXPECT_EQ(update(), "yz");  // the cursor is already there, the colours in force
}

TEST_F(RendererTest, InvisibleTextCostsNoMoreThanBlanks) {
  std::string blank_screen = update();
  bios::set_video_mode(v, 3);
  bios::set_cursor_shape(v, 0x27, 0x07);
  put(3, 0, "a listing nobody may see", 0x00);
  make(25, 80);
  EXPECT_EQ(update(), blank_screen);
  put(5, 10, "more", 0x00);  // written over blanks: nothing to show
  EXPECT_EQ(update(), "");
  put(6, 0, "blue on blue", 0x11);
  EXPECT_EQ(update(), at(7, 1) + "\x1b[44m" + blanks(12));
}

TEST_F(RendererTest, AttributesBecomeColours) {
  struct Case {
    uint8_t attribute;
    const char* sgr;
  };
  const Case cases[] = {
      {0x07, "37;40"}, {0x0F, "97;40"},   {0x1E, "93;44"},   {0x0A, "92;40"},
      {0x0E, "93;40"}, {0x06, "33;40"},   {0x70, "30;47"},   {0x4F, "97;41"},
      {0x31, "34;46"}, {0x8C, "91;40;5"}, {0xF9, "94;47;5"}, {0x52, "32;45"},
      {0x08, "90;40"}, {0x2D, "95;42"},   {0x63, "36;43"},   {0x1B, "96;44"},
  };
  for (const auto& c : cases) {
    put(0, 0, "A", c.attribute);
    make(25, 80);
    std::string prefix = "\x1b[0m\x1b[2J" + at(1, 1) + "\x1b[" + c.sgr + "mA";
    EXPECT_EQ(update().substr(0, prefix.size()), prefix) << int(c.attribute);
  }
}

TEST_F(RendererTest, CellsShowTheirCodePage437Glyphs) {
  put(0, 0, std::string_view("\xC9\xCD\xBB\x01\x00\x7F\xB0\xDB\xE1\xFE", 10), 0x07);
  std::string out = update();
  std::string row1 = out.substr(0, out.find(at(2, 1)));
  EXPECT_NE(row1.find("╔═╗☺ ⌂░█ß■"), std::string::npos) << row1;
}

TEST_F(RendererTest, OutputIsShownAtMostEveryInterval) {
  update();
  writes.clear();
  bios::set_cursor_position(v, 0, 2, 0);
  for (char c : std::string("first")) bios::teletype(v, static_cast<uint8_t>(c));
  EXPECT_TRUE(writes.empty());  // the last update was a moment ago
  now += Renderer::interval;
  bios::teletype(v, '!');
  ASSERT_EQ(writes.size(), 1u);
  EXPECT_EQ(writes[0], at(3, 1) + "\x1b[37mfirst!");
  for (int i = 0; i < 500; ++i) bios::teletype(v, 'x');
  now += milliseconds(3);
  bios::teletype(v, 'y');
  EXPECT_EQ(writes.size(), 1u);
  renderer->update();  // a wait for a key brings the rest at once
  ASSERT_EQ(writes.size(), 2u);
  // Row 3 goes on where the last update left the terminal's cursor.
  EXPECT_EQ(writes[1].substr(0, 2), "xx");
  EXPECT_NE(writes[1].find('y'), std::string::npos);
}

TEST_F(RendererTest, TheCursorShowsWithItsShapeOrHides) {
  update();
  bios::set_cursor_position(v, 0, 4, 9);
  bios::set_cursor_shape(v, 7, 7);
  EXPECT_EQ(update(), "\x1b[3 q" + at(5, 10) + "\x1b[?25h");
  bios::set_cursor_shape(v, 4, 7);
  EXPECT_EQ(update(), "\x1b[1 q");
  bios::set_cursor_shape(v, 0x0C, 0x0C);  // the monochrome underline
  EXPECT_EQ(update(), "\x1b[3 q");
  // Drawing cells moves the terminal's cursor: it hides meanwhile and comes back.
  put(0, 0, "a", 0x07);
  EXPECT_EQ(update(), "\x1b[?25l" + at(1, 1) + "\x1b[37ma" + at(5, 10) + "\x1b[?25h");
  bios::set_cursor_shape(v, 0x27, 0x07);
  EXPECT_EQ(update(), "\x1b[?25l");
  bios::set_cursor_shape(v, 0x07, 0x06);  // start below end: no cursor on a VGA
  EXPECT_EQ(update(), "");
}

// Where clearing fills with the background colour (bce), the first frame clears black and
// draws only what is not a black blank; a run of other blanks to a row's end is erased (el).
// A character typed where the cursor shows, the cursor moving along, is its glyph alone.
TEST_F(RendererTest, ClearingWithTheBackgroundColourDrawsOnlyWhatShows) {
  TerminalCaps caps = TerminalCaps::ansi();
  caps.back_colour_erase = true;
  caps.erase_to_end = "\x1b[K";
  renderer = std::make_unique<Renderer>(
      v, [this](std::string_view bytes) { writes.emplace_back(bytes); }, 25, 80,
      [this] { return now; }, caps);
  v.observer = nullptr;
  put(0, 0, "Hi", 0x1E);
  put(0, 2, std::string(78, ' '), 0x10);
  bios::set_cursor_shape(v, 6, 7);
  bios::set_cursor_position(v, 0, 3, 0);
  v.observer = renderer.get();
  EXPECT_EQ(update(), "\x1b[0m\x1b[40m\x1b[2J" + at(1, 1) + "\x1b[93;44mHi\x1b[K\x1b[3 q" +
                          at(4, 1) + "\x1b[?25h");
  bios::teletype(v, 'a');
  EXPECT_EQ(update(), "\x1b[37;40ma");
  bios::teletype(v, 'b');
  EXPECT_EQ(update(), "b");
  // On a terminal wider than the screen erasing would go past the screen's last column:
  // the blanks are drawn.
  renderer = std::make_unique<Renderer>(
      v, [this](std::string_view bytes) { writes.emplace_back(bytes); }, 25, 100,
      [this] { return now; }, caps);
  std::string wide = update();
  EXPECT_EQ(wide.find("\x1b[K"), std::string::npos) << wide;
  EXPECT_NE(wide.find("Hi" + blanks(78)), std::string::npos) << wide;
}

// On a terminal with fewer rows than the screen, the window over the screen follows
// the cursor (the print position, or the line being edited), moving as little as it can.
TEST_F(RendererTest, ASmallTerminalShowsTheWindowAroundTheCursor) {
  bios::set_cursor_position(v, 0, 12, 5);
  bios::set_cursor_shape(v, 6, 7);
  put(9, 25, "abcdefgh", 0x07);
  make(10, 30);
  std::string expected = "\x1b[0m\x1b[2J";
  for (int r = 1; r <= 10; ++r)
    expected += at(r, 1) + (r == 1 ? "\x1b[40m" : "") + blanks(r == 7 ? 25 : 30) +
                (r == 7 ? "\x1b[37mabcde" : "");
  expected += "\x1b[3 q" + at(10, 6) + "\x1b[?25h";
  EXPECT_EQ(update(), expected);  // screen rows 4 to 13, the cursor on the last
  EXPECT_EQ(renderer->top_row(), 3);
  // Up to row 9 of the screen: the window stays; above it, it follows.
  bios::set_cursor_position(v, 0, 8, 0);
  update();
  EXPECT_EQ(renderer->top_row(), 3);
  bios::set_cursor_position(v, 0, 1, 0);
  std::string out = update();
  EXPECT_EQ(renderer->top_row(), 1);
  EXPECT_NE(out.find(at(9, 26) + "abcde"), std::string::npos) << out;  // drawn two rows lower
  // The function-key row, while it shows something, stays on the terminal's last row.
  put(24, 0, "1", 0x07);
  bios::set_cursor_position(v, 0, 23, 0);
  out = update();
  EXPECT_EQ(renderer->top_row(), 15);
  EXPECT_NE(out.find(at(10, 1) + "1"), std::string::npos) << out;
  EXPECT_NE(out.find(at(9, 1) + "\x1b[?25h"), std::string::npos) << out;
}

TEST_F(RendererTest, AModeChangeRedrawsTheWholeScreen) {
  update();
  bios::set_video_mode(v, 1);
  bios::set_cursor_shape(v, 0x27, 0x07);
  put(0, 0, "forty", 0x07);
  std::string out = update();
  std::string expected = "\x1b[0m\x1b[2J" + at(1, 1) + "\x1b[37;40mforty" + blanks(35);
  EXPECT_EQ(out.substr(0, expected.size()), expected);
  EXPECT_EQ(out.find(at(2, 41)), std::string::npos);
  EXPECT_NE(out.find(at(25, 1) + blanks(40)), std::string::npos);
}

TEST_F(RendererTest, TheBellRingsOncePerUpdate) {
  update();
  bios::teletype(v, 0x07);
  bios::teletype(v, 0x07);
  EXPECT_EQ(update(), "\a");
  EXPECT_EQ(update(), "");
}

TEST_F(RendererTest, FinishLeavesTheTerminalBelowTheLastRowInUse) {
  put(0, 0, blanks(80), 0x1E);  // a blank row on blue is in use
  put(6, 0, "example", 0x07);
  put(9, 0, "unseen", 0x00);
  writes.clear();
  renderer->finish();
  ASSERT_EQ(writes.size(), 2u);
  EXPECT_EQ(writes[1], "\x1b[0m" + at(7, 1) + "\r\n");
  EXPECT_EQ(renderer->last_row_in_use(), 6);

  bios::set_video_mode(v, 3);
  make(25, 80);
  renderer->update();
  EXPECT_EQ(renderer->last_row_in_use(), -1);
  writes.clear();
  renderer->finish();
  ASSERT_EQ(writes.size(), 1u);  // no change to show, then the cursor to the top row
  EXPECT_EQ(writes[0], "\x1b[0m" + at(1, 1));
}

}  // namespace
}  // namespace troven::host

namespace troven::host {
namespace {

// An 8-colour terminal (the Linux console): the bright half of the colours is bold,
// which only the end of all attributes takes away; no cursor shape.
TEST_F(RendererTest, EightColoursShowTheBrightHalfInBold) {
  TerminalCaps linux_console = TerminalCaps::from_terminfo("linux");
  ASSERT_TRUE(linux_console.addressable());
  put(0, 0, "Y", 0x1E);
  put(0, 1, "w", 0x07);
  bios::set_cursor_position(v, 0, 4, 9);
  bios::set_cursor_shape(v, 7, 7);
  renderer = std::make_unique<Renderer>(
      v, [this](std::string_view bytes) { writes.emplace_back(bytes); }, 25, 80,
      [this] { return now; }, linux_console);
  std::string out = update();
  EXPECT_NE(out.find("\x1b[1;33;44mY\x1b[m\x0f\x1b[37;40mw"), std::string::npos) << out;
  EXPECT_EQ(out.find(" q"), std::string::npos);  // no cursor shape
  // No colour of the 16-colour set.
  EXPECT_FALSE(std::regex_search(out, std::regex(R"([\[;](9|10)[0-7][;m])"))) << out;
}

// Another encoding than UTF-8: each glyph in it where it has one (through iconv), else the
// box and block glyphs from the line-drawing set, else ASCII.
TEST(GlyphsTest, EachCharacterInTheTerminalsEncoding) {
  LineDrawing vt100{"``aaffggjjkkllmmnnooppqqrrssttuuvvwwxxyyzz{{||}}~~00", "\x1b(0", "\x1b(B"};
  Glyphs latin1 = Glyphs::for_codeset("ISO-8859-1", vt100);
  EXPECT_FALSE(latin1.utf8);
  EXPECT_EQ(latin1.bytes[0x82], "\xe9");  // é
  EXPECT_EQ(latin1.bytes['A'], "A");
  EXPECT_EQ(latin1.bytes[0xC4], "q");  // ─ from the line-drawing set
  EXPECT_TRUE(latin1.line_drawing[0xC4]);
  EXPECT_EQ(latin1.bytes[0xC9], "l");  // ╔ as a single corner
  EXPECT_EQ(latin1.bytes[0xB1], "a");  // ▒
  EXPECT_EQ(latin1.bytes[0xDB], "0");  // █
  Glyphs ascii = Glyphs::for_codeset("ANSI_X3.4-1968");
  EXPECT_EQ(ascii.bytes[0xC4], "-");
  EXPECT_EQ(ascii.bytes[0xB3], "|");
  EXPECT_EQ(ascii.bytes[0xDA], "+");
  EXPECT_EQ(ascii.bytes[0xDB], "#");
  EXPECT_EQ(ascii.bytes[0x82], "?");
  EXPECT_FALSE(ascii.line_drawing[0xC4]);
  Glyphs koi8 = Glyphs::for_codeset("KOI8-R", vt100);  // an encoding with box glyphs of its own
  EXPECT_EQ(koi8.bytes[0xC4], "\x80");
  EXPECT_FALSE(koi8.line_drawing[0xC4]);
  EXPECT_TRUE(Glyphs::for_codeset("UTF-8").utf8);
  EXPECT_TRUE(Glyphs::for_codeset("utf8").utf8);
}

// Without cursor addressing: plain lines, each row once, even as the screen scrolls;
// the row being typed on is shown with carriage returns only.
TEST(LineRendererTest, EachRowIsWrittenOnceAsTheScreenScrolls) {
  bios::Video v;
  bios::set_video_mode(v, 3);
  std::string out;
  LineRenderer lines(
      v, [&out](std::string_view bytes) { out += bytes; }, 80);
  v.observer = &lines;
  for (int i = 0; i < 40; ++i) {
    for (char c : "line " + std::to_string(i)) bios::teletype(v, static_cast<uint8_t>(c));
    bios::teletype(v, '\r');
    bios::teletype(v, '\n');
  }
  for (char c : std::string("prompt> ab")) bios::teletype(v, static_cast<uint8_t>(c));
  lines.show_current_row();
  bios::set_cursor_position(v, 0, v.cursor_position[0] >> 8, 8);  // the cursor moved back
  lines.show_current_row();
  lines.finish();
  EXPECT_EQ(out.find('\x1b'), std::string::npos);
  for (int i = 0; i < 40; ++i) {
    std::string row = "\rline " + std::to_string(i) + "\r\n";
    size_t at = out.find(row);
    EXPECT_NE(at, std::string::npos) << i;
    EXPECT_EQ(out.find(row, at + 1), std::string::npos) << i;
  }
  EXPECT_NE(out.find("\rprompt> ab\rprompt> ab"), std::string::npos) << out;
  EXPECT_NE(out.find("\rprompt> ab\rprompt> \rprompt> ab\r\n"), std::string::npos) << out;
}

}  // namespace
}  // namespace troven::host
