// The line editor: the key table, the editing actions and their redraw, the
// key batch and the 255-character limit, the modes and the cursor shapes.
#include "console/editor.h"

#include <gtest/gtest.h>

#include <optional>

#include "console/prompt.h"
#include "console/test_machine.h"
#include "platform/bios/keyboard.h"

namespace troven::console {
namespace {

using testing::repeat;
using testing::TestMachine;
namespace key = bios::key;

// Takes capital letters only: 'T' gives 1014h, control code 14h in the low byte under a scan code
// of 10h.
constexpr uint16_t ctrl(char letter) {
  return static_cast<uint16_t>((letter - 'A' + 1) | 0x1000);  // the scan code does not matter
}

// Keys a case types: a text arrives all at once, a number is one key.
struct Step {
  // The constructors are implicit so that a case can mix strings and key codes in one braced list.
  Step(const char* t) : text(t) {}
  Step(std::string t) : text(std::move(t)) {}
  Step(int c) : code(static_cast<uint16_t>(c)) {}
  // Set only for a text step; when it is empty, code holds the key.
  std::optional<std::string> text;
  uint16_t code = 0;
};

// Queues everything before the editor runs and adds the closing Enter itself, so a case must not
// supply its own.
void script(TestMachine& b, const std::vector<Step>& steps) {
  for (const auto& s : steps) {
    if (s.text)
      b.type(*s.text);
    else
      b.press(s.code);
  }
  b.press(key::enter);
}

struct Edited {
  std::string line;
  // The print position once edit_line has returned. It shows where the cursor stood in the line,
  // which need not be the end of the text.
  Position at_enter;
};

// The prompt as the main run shows it (row 5), then the editor alone.
Edited edit(TestMachine& b) {
  // The keys must be scripted before this call, since edit_line reads until Enter. The prompt
  // takes 41 columns, so the character at index 0 appears in row 5, column 42.
  b.main_run_screen();
  b.screen().write_text(prompt_text);
  Edited e;
  e.line = edit_line(b.rt, b.screen());
  e.at_enter = b.screen().print_position();
  return e;
}

// Screen rows are compared without trailing blanks, so an expected line that ends in typed blanks,
// such as "abc " after Right at the end, must lose them too.
std::string trimmed(std::string s) {
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

TEST(KeyTable, CodesGiveTheirEffects) {
  struct Case {
    uint16_t code;
    bool enhanced;
    KeyKind kind;
    Action action;
  };
  using K = KeyKind;
  using A = Action;
  // A low byte of E0h has three readings. With a scan code it is a grey key and acts like its
  // plain twin (4BE0h is Left); with a zero scan code it gives nothing on an enhanced keyboard and
  // is typed on a plain one. Control codes split as well: Ctrl-A is typed, Ctrl-B acts and Ctrl-G
  // is refused.
  const std::vector<Case> cases = {
      {0x1E61, true, K::typed, A::none},  // a
      {0x0E7F, true, K::typed, A::none},  // Ctrl-Backspace
      {0x00FF, true, K::typed, A::none},
      {0x00FD, true, K::nothing, A::none},
      {0x00E0, true, K::nothing, A::none},
      {0x00F0, true, K::nothing, A::none},
      {0x00E0, false, K::typed, A::none},  // a plain keyboard types it
      {0x4BE0, true, K::action, A::left},  // grey Left
      {0x53E0, true, K::action, A::del},   // grey Del
      {ctrl('A'), true, K::typed, A::none},
      {ctrl('Z'), true, K::typed, A::none},
      {ctrl('B'), true, K::action, A::word_left},
      {key::ctrl_left, true, K::action, A::word_left},
      {key::ctrl_c, true, K::action, A::break_program},
      {key::ctrl_break, true, K::action, A::break_program},
      {ctrl('E'), true, K::action, A::erase_to_end},
      {key::ctrl_end, true, K::action, A::erase_to_end},
      {ctrl('F'), true, K::action, A::word_right},
      {key::ctrl_right, true, K::action, A::word_right},
      {key::backspace, true, K::action, A::backspace},
      {key::tab, true, K::action, A::tab},
      {ctrl('J'), true, K::action, A::ctrl_j},
      {ctrl('K'), true, K::action, A::start_of_line},
      {key::home, true, K::action, A::start_of_line},
      {key::enter, true, K::action, A::enter},
      {ctrl('N'), true, K::action, A::end_of_line},
      {key::end, true, K::action, A::end_of_line},
      {ctrl('R'), true, K::action, A::switch_mode},
      {key::insert, true, K::action, A::switch_mode},
      {ctrl('T'), true, K::action, A::function_key_line},
      {ctrl('U'), true, K::action, A::erase_line},
      {key::escape, true, K::action, A::erase_line},
      {0x2B1C, true, K::action, A::right},  // Ctrl-Backslash
      {key::right, true, K::action, A::right},
      {0x1B1D, true, K::action, A::left},  // Ctrl-]
      {key::left, true, K::action, A::left},
      {key::del, true, K::action, A::del},
      {ctrl('G'), true, K::refusal, A::none},
      {ctrl('L'), true, K::refusal, A::none},
      {key::ctrl_home, true, K::refusal, A::none},
      {0x7600, true, K::refusal, A::none},  // Ctrl-PgDn
      {0x071E, true, K::refusal, A::none},  // Ctrl-^
      {key::up, true, K::refusal, A::none},
      {0x0C1F, true, K::refusal, A::none},  // Ctrl-_
      {key::down, true, K::refusal, A::none},
      {0x1E00, true, K::refusal, A::none},  // Alt-A
      {0x3200, true, K::refusal, A::none},  // Alt-M
      {0x5400, true, K::refusal, A::none},  // Shift-F1
      {0x7100, true, K::refusal, A::none},  // Alt-F10
      {0x8700, true, K::refusal, A::none},  // Shift-F11
      {0x8C00, true, K::refusal, A::none},  // Alt-F12
      {0x7A00, true, K::refusal, A::none},  // Alt-3
      {0x8100, true, K::refusal, A::none},  // Alt-0
      {0x8300, true, K::refusal, A::none},  // Alt-equals
      {0x8400, true, K::refusal, A::none},  // Ctrl-PgUp
      {0x0300, true, K::refusal, A::none},  // Ctrl-2
      {key::f1, true, K::function_key, A::none},
      {key::f10, true, K::function_key, A::none},
      {key::f11, true, K::function_key, A::none},
      {key::f12, true, K::function_key, A::none},
      {key::page_up, true, K::nothing, A::none},
      {key::page_down, true, K::nothing, A::none},
      {0x0F00, true, K::nothing, A::none},  // Shift-Tab
      {0x7800, true, K::nothing, A::none},  // Alt-1
      {0x7900, true, K::nothing, A::none},  // Alt-2
      {0x4C00, true, K::nothing, A::none},  // keypad 5
  };
  for (const auto& c : cases) {
    Key k = classify_key(c.code, c.enhanced);
    EXPECT_EQ(k.kind, c.kind) << std::hex << c.code;
    EXPECT_EQ(k.action, c.action) << std::hex << c.code;
    // The character counts only for typed keys, where it is the low byte of the code.
    if (c.kind == K::typed) {
      EXPECT_EQ(k.character, c.code & 0xFF) << std::hex << c.code;
    }
  }
}

TEST(KeyTable, BytesFromStandardInputActAsTheKeyOfTheirCode) {
  struct Case {
    uint8_t byte;
    KeyKind kind;
    Action action;
  };
  // A byte has no scan code, so E0h and FDh are typed here although the same values as key codes
  // give nothing on an enhanced keyboard. A zero byte gives nothing.
  const std::vector<Case> cases = {
      {0x0D, KeyKind::action, Action::enter},         {0x08, KeyKind::action, Action::backspace},
      {0x1B, KeyKind::action, Action::erase_line},    {0x0A, KeyKind::action, Action::ctrl_j},
      {0x03, KeyKind::action, Action::break_program}, {0x01, KeyKind::typed, Action::none},
      {0x20, KeyKind::typed, Action::none},           {0xE0, KeyKind::typed, Action::none},
      {0xFD, KeyKind::typed, Action::none},           {0xFF, KeyKind::typed, Action::none},
      {0x00, KeyKind::nothing, Action::none},
  };
  for (const auto& c : cases) {
    Key k = classify_byte(c.byte);
    EXPECT_EQ(k.kind, c.kind) << int(c.byte);
    EXPECT_EQ(k.action, c.action) << int(c.byte);
  }
}

TEST(Editing, Actions) {
  struct Case {
    const char* name;
    std::vector<Step> keys;
    std::string line;
    // Zero-based cursor position in the line when Enter is pressed.
    size_t index;
    int bells = 0;
  };
  const std::string sp8 = repeat(8, ' ');
  // Tab fills up to the next multiple of 8: at index 3 it adds five blanks. In overwrite mode at
  // index 1 it replaces b to h with seven blanks and stops at index 8, before "ij". In "a.b_9c"
  // word right goes from 0 to 2 and then to 4, since the dot and underscore separate words.
  // Backspace at index 0 removes the character under the cursor, as Del does.
  const std::vector<Case> cases = {
      {"overwrite at index 0", {"abc", key::home, "xy"}, "xyc", 2},
      {"insert at index 0", {"abc", key::home, key::insert, "xy"}, "xyabc", 2},
      {"overwrite past the end grows the line", {"abc", key::left, "xyz"}, "abxyz", 5},
      {"backspace at index 0 removes the character there",
       {"abc", key::home, key::backspace},
       "bc",
       0},
      {"backspace at the end", {"abc", key::backspace}, "ab", 2},
      {"backspace inside", {"abcd", key::left, key::left, key::backspace}, "acd", 1},
      {"backspace on an empty line", {key::backspace}, "", 0},
      {"delete at the end does nothing", {"abc", key::del}, "abc", 3},
      {"delete at index 0", {"abc", key::home, key::del}, "bc", 0},
      {"right at the end types a blank", {"abc", key::right}, "abc ", 4},
      {"right inside moves on", {"abc", key::home, key::right}, "abc", 1},
      {"left at index 0 stays", {"abc", key::home, key::left}, "abc", 0},
      {"tab at index 3 puts 5 blanks", {"abc", key::tab}, "abc     ", 8},
      {"tab at index 8 puts 8 blanks", {"abcdefgh", key::tab}, "abcdefgh" + sp8, 16},
      {"tab overwrites in overwrite mode",
       {"abcdefghij", key::home, key::right, key::tab},
       "a       ij",
       8},
      {"tab inserts in insert mode", {"ab", key::home, key::insert, key::tab}, sp8 + "ab", 8},
      {"word right from index 0", {"ab  cd", key::home, key::ctrl_right}, "ab  cd", 4},
      {"word right twice reaches the end",
       {"ab  cd", key::home, key::ctrl_right, key::ctrl_right},
       "ab  cd",
       6},
      {"word left from the end", {"ab  cd", key::ctrl_left}, "ab  cd", 4},
      {"word left twice reaches index 0", {"ab  cd", key::ctrl_left, key::ctrl_left}, "ab  cd", 0},
      {"Ctrl-F and Ctrl-B", {"ab cd", key::home, ctrl('F'), ctrl('F'), ctrl('B')}, "ab cd", 3},
      {"only digits and letters make words",
       {"a.b_9c", key::home, ctrl('F'), ctrl('F')},
       "a.b_9c",
       4},
      {"erase to end of line",
       {"abcdef", key::left, key::left, key::left, key::ctrl_end},
       "abc",
       3},
      {"Ctrl-E", {"abcdef", key::home, ctrl('E')}, "", 0},
      {"Esc erases the line", {"abc", key::escape}, "", 0},
      {"Ctrl-U erases the line", {"abc", key::left, ctrl('U')}, "", 0},
      {"home and end", {"abc", key::home, key::end}, "abc", 3},
      {"Ctrl-K and Ctrl-N", {"abc", ctrl('K'), key::right, ctrl('N'), ctrl('K')}, "abc", 0},
      {"start of line switches to overwrite", {"abc", key::insert, key::home, "x"}, "xbc", 1},
      {"delete keeps insert mode", {"abc", key::home, key::insert, key::del, "x"}, "xbc", 1},
      {"backspace keeps insert mode",
       {"abc", key::home, key::insert, key::backspace, "x"},
       "xbc",
       1},
      {"Ctrl-R switches mode", {"abc", key::home, ctrl('R'), "x"}, "xabc", 1},
      {"Ctrl-J switches to overwrite", {"abc", key::home, key::insert, ctrl('J'), "x"}, "xbc", 1},
      {"left and right switch to overwrite",
       {"abc", key::home, key::insert, key::right, key::left, "x"},
       "xbc",
       1},
      {"refusals ring the bell", {"ab", key::up, key::down, ctrl('G'), 0x1E00}, "ab", 2, 4},
      {"function keys and other keys do nothing", {"ab", key::f1, key::page_up, 0x0F00}, "ab", 2},
      {"control characters are typed", {"a", ctrl('A'), ctrl('Z')}, "a\x01\x1A", 3},
      {"7Fh is typed", {std::string(1, '\x7F')}, "\x7F", 1},
      {"FDh and a bare E0h give nothing", {0x00FD, 0x00E0, "a"}, "a", 1},
      {"grey keys move", {"abc", 0x4BE0, 0x4BE0, 0x53E0}, "ac", 1},
  };
  for (const auto& c : cases) {
    // A new machine for each case keeps the bell count, the insert mode and the screen from
    // carrying over.
    TestMachine b;
    script(b, c.keys);
    Edited e = edit(b);
    EXPECT_EQ(e.line, c.line) << c.name;
    EXPECT_EQ(e.at_enter, (Position{5, 42 + static_cast<int>(c.index)})) << c.name;
    EXPECT_EQ(b.row(5), trimmed(std::string(prompt_text) + c.line)) << c.name;
    EXPECT_EQ(b.bells(), c.bells) << c.name;
    // Nothing may be left over: the editor has to consume every scripted key up to and including
    // Enter.
    EXPECT_TRUE(b.keys.keys.empty()) << c.name;
  }
}

// Text that the line lost is blanked on the screen.
TEST(Editing, RedrawBlanksWhatTheLineLost) {
  TestMachine b;
  script(b, {"abcdef", key::home, key::right, ctrl('E')});
  edit(b);
  EXPECT_EQ(b.row(5), std::string(prompt_text) + "a");
  // Ctrl-E at index 1 drops b to f, which stood in columns 43 to 47. The redraw writes blanks
  // there in 07h; column 48 was not written and keeps the 0-on-0 of the main run's screen.
  for (int c = 43; c <= 47; ++c) EXPECT_EQ(b.attribute(5, c), 0x07) << c;
  EXPECT_EQ(b.attribute(5, 48), 0x00);
}

TEST(Editing, ControlsAreEchoedAsGlyphs) {
  TestMachine b;
  // These codes must reach the screen as cell contents; if they were treated as controls, the row
  // would not hold the same bytes.
  script(b, {std::string("a") + "\x0F\x10\x11", ctrl('A')});
  edit(b);
  EXPECT_EQ(b.row(5), std::string(prompt_text) + "a\x0F\x10\x11\x01");
}

TEST(Limit, TheLineHoldsAt255Characters) {
  struct Case {
    const char* name;
    std::vector<Step> keys;  // each step after the first 250 characters, which come at once
    size_t length;
    int bells;
  };
  // A step that would pass 255 is refused whole, with one bell. Ten keys on 250 would make 260. A
  // tab at index 250 needs six blanks to reach 256, so not even five of them go in. Overwriting
  // from the start adds no length and is accepted.
  const std::vector<Case> cases = {
      {"ten keys at once are refused together", {"0123456789"}, 250, 1},
      {"a tab of six blanks", {key::tab}, 250, 1},
      {"right at the end of 255", {"abcde", key::right}, 255, 1},
      {"overwriting does not lengthen", {key::home, "xyz"}, 250, 0},
      {"inserting does", {"abcde", key::home, key::insert, "x"}, 255, 1},
  };
  for (const auto& c : cases) {
    TestMachine b;
    b.type(repeat(250, 'x'));
    // Separates the filler from the case's own keys. Since 250 is 15 * 16 + 10, the last ten x
    // could otherwise share a batch with the keys under test, and a refusal would take them too.
    b.pause();
    script(b, c.keys);
    Edited e = edit(b);
    EXPECT_EQ(e.line.size(), c.length) << c.name;
    EXPECT_EQ(b.bells(), c.bells) << c.name;
  }
}

TEST(Limit, SingleKeysAreTakenOneByOne) {
  TestMachine b;
  b.type(repeat(250, 'x'));
  b.pause();
  // Arriving singly, a to e fill the line to 255 and only f is refused; the same six keys in one
  // batch would all be lost.
  b.type_slowly("abcdef");
  b.press(key::enter);
  Edited e = edit(b);
  EXPECT_EQ(e.line, repeat(250, 'x') + "abcde");
  EXPECT_EQ(b.bells(), 1);
}

// Typed at once, keys go in by batches of 16; a batch that would pass the limit
// is lost whole, and the next, shorter one still fits.
TEST(Limit, AFastTypistLosesAWholeBatch) {
  TestMachine b;
  // The 240 x are fifteen full batches. Sixteen r would make 256 and are lost with one bell;
  // fourteen k then bring the line to 254.
  b.type(repeat(240, 'x') + repeat(16, 'r') + repeat(14, 'k'));
  b.press(key::enter);
  Edited e = edit(b);
  EXPECT_EQ(e.line, repeat(240, 'x') + repeat(14, 'k'));
  EXPECT_EQ(b.bells(), 1);
}

TEST(Modes, CursorShapeShowsTheModeWhileWaiting) {
  TestMachine b;
  for (uint16_t k : {uint16_t('a'), key::insert, uint16_t('b'), key::insert, uint16_t('c')}) {
    // A pause before every key makes the editor wait each time, and the scripted keys record the
    // cursor shape at each wait.
    b.pause();
    b.press(k);
  }
  b.pause();
  b.press(key::enter);
  Edited e = edit(b);
  EXPECT_EQ(e.line, "abc");
  // Six waits, for five keys and Enter, with the start line in the high byte and the end line in
  // the low byte. The first Insert takes effect at the third wait, where the shape grows from
  // 0707h to 0407h; the second Insert brings 0707h back for the fifth.
  EXPECT_EQ(b.keys.shapes_while_waiting,
            (std::vector<uint16_t>{0x0707, 0x0707, 0x0407, 0x0407, 0x0707, 0x0707}));
  EXPECT_EQ(b.machine.video.cursor_start, 0x27);  // hidden again
}

TEST(FunctionKeyLine, CtrlTShowsAndRemovesIt) {
  struct Case {
    int presses;
    std::string row25;
  };
  const std::vector<Case> cases = {
      {1, "1       2       3       4       5       6       7       8       9       10"},
      {2, ""},
  };
  for (const auto& c : cases) {
    TestMachine b;
    b.type("ab");
    for (int i = 0; i < c.presses; ++i) b.press(ctrl('T'));
    script(b, {"c"});
    Edited e = edit(b);
    EXPECT_EQ(e.line, "abc");
    // Drawing on row 25 must not disturb the edit: the third letter still follows the first two,
    // and the position is column 42 + 3.
    EXPECT_EQ(e.at_enter, (Position{5, 45}));
    EXPECT_EQ(b.row(25), c.row25);
    // Holds for both cases, so removing the line leaves blanks in 07h.
    EXPECT_EQ(b.attributes(25), repeat(80, '\x07'));
    EXPECT_EQ(b.screen().function_key_line(), c.presses == 1);
  }
}

TEST(FunctionKeyLine, FiveFieldsOnFortyColumns) {
  TestMachine b;
  bios::set_video_mode(b.machine.video, 1);
  b.press(ctrl('T'));
  b.press(key::enter);
  // Starts at the top of a cleared screen instead of using edit(), whose 41-character prompt does
  // not fit in a 40-column row.
  b.screen().clear_screen();
  edit_line(b.rt, b.screen());
  // Fields are 8 columns wide, so 40 columns have room for five and 80 for ten.
  EXPECT_EQ(b.row(25), "1       2       3       4       5");
}

// The wrap step keeps the cursor off the cell past the last column.
TEST(Wrap, CursorNeverStandsPastTheLastColumn) {
  struct Case {
    const char* name;
    std::vector<Step> keys;
    Position at_enter;
  };
  // From column 42, 39 characters fill row 5 up to column 80, so index 39 is row 6, column 1. Word
  // right over 45 letters stops at index 45, which is 45 - 39 = 6 cells into row 6, at column 7.
  const std::vector<Case> cases = {
      {"39 characters end in column 80", {repeat(39, 'n')}, {6, 1}},
      {"back from the next row", {repeat(39, 'n'), key::left}, {5, 80}},
      {"right onto the next row", {repeat(40, 'n'), key::left, key::left, key::right}, {6, 1}},
      {"word left across the rows", {repeat(45, 'n'), key::ctrl_left}, {5, 42}},
      {"word right across the rows", {repeat(45, 'n'), key::home, key::ctrl_right}, {6, 7}},
  };
  for (const auto& c : cases) {
    TestMachine b;
    script(b, c.keys);
    Edited e = edit(b);
    EXPECT_EQ(e.at_enter, c.at_enter) << c.name;
  }
}

TEST(Wrap, APromptEndingOnTheLastColumnMovesTheCursorDown) {
  TestMachine b;
  b.press(key::enter);
  b.screen().clear_screen();
  // Fills row 1 exactly, so the editor starts with the cursor due past column 80. Enter comes on
  // an empty line, and the position shows the move down by itself.
  b.screen().write_text(repeat(80, '-'));
  edit_line(b.rt, b.screen());
  EXPECT_EQ(b.screen().print_position(), (Position{2, 1}));
}

TEST(Wrap, DeletingAtTheRowEndRedrawsBothRows) {
  TestMachine b;
  // 46 characters put six n and the z on row 6. Deleting at index 0 pulls one n up to row 5, moves
  // the z from column 7 to column 6 and must blank its old cell, or row 6 would show a second z.
  script(b, {repeat(45, 'n') + "z", key::home, key::del});
  Edited e = edit(b);
  EXPECT_EQ(e.line, repeat(44, 'n') + "z");
  EXPECT_EQ(b.row(5), std::string(prompt_text) + repeat(39, 'n'));
  EXPECT_EQ(b.row(6), repeat(5, 'n') + "z");
  EXPECT_EQ(e.at_enter, (Position{5, 42}));
}

TEST(Echo, EnterRedrawsTheRestAndLeavesThePositionAtTheCursor) {
  TestMachine b;
  script(b, {repeat(45, 'n'), key::home});
  Edited e = edit(b);
  EXPECT_EQ(e.line, repeat(45, 'n'));
  // The position stays at the cursor, here the start of the line, although the text runs on to row
  // 6. A caller that prints next must not assume it stands after the text.
  EXPECT_EQ(e.at_enter, (Position{5, 42}));
  EXPECT_EQ(b.row(6), repeat(6, 'n'));
}

TEST(StandardInput, EndBeforeEnterRaisesError62) {
  TestMachine b;
  b.redirect_input("abc");
  try {
    edit(b);
    // Without this a normal return from the editor would let the test pass.
    ADD_FAILURE() << "no error";
  } catch (const runtime::RaisedError& e) {
    EXPECT_EQ(e.number, runtime::err::input_past_end);
  }
}

TEST(StandardInput, BytesActAsKeys) {
  struct Case {
    std::string bytes;
    std::string line;
  };
  // Literals are split after \x08 and \x1B because the letter that follows would be read as
  // another hex digit. The line feed acts as Ctrl-J and leaves no character. 0Bh goes to the start
  // in overwrite mode, so x replaces a.
  const std::vector<Case> cases = {
      {"paths.lst\r", "paths.lst"},
      {"ab\x08"
       "c\r",
       "ac"},
      {"abc\x1B"
       "de\r",
       "de"},
      {"a\nb\r", "ab"},
      {"\xFD\xE0\r", "\xFD\xE0"},
      {"abc\x0B"
       "x\r",
       "xbc"},
  };
  for (const auto& c : cases) {
    TestMachine b;
    auto in = b.redirect_input(c.bytes);
    Edited e = edit(b);
    EXPECT_EQ(e.line, c.line);
    // The closing carriage return is consumed too, leaving no byte for a later read.
    EXPECT_EQ(in->input, "");
  }
}

// From standard input the batch goes in only when it is full or an action
// comes: the sixteen bytes after the first 240 are refused together at Enter.
TEST(StandardInput, BatchGoesInWhenFullOrBeforeAnAction) {
  TestMachine b;
  // 256 bytes before the carriage return make sixteen batches of 16. The last holds ten x and
  // abcdef and would take the line from 240 to 256, one past the limit.
  b.redirect_input(repeat(250, 'x') + "abcdef\r");
  Edited e = edit(b);
  EXPECT_EQ(e.line, repeat(240, 'x'));
  EXPECT_EQ(b.bells(), 1);
}

}  // namespace
}  // namespace troven::console
