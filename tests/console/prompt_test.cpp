// The file-name prompt as the main run uses it: the rows it leaves, refusals
// with "Redo from start", the break, and redirected standard streams.
#include "console/prompt.h"

#include <gtest/gtest.h>

#include "console/test_machine.h"
#include "platform/bios/keyboard.h"

namespace troven::console {
namespace {

using testing::repeat;
using testing::TestMachine;
namespace key = bios::key;

// Runs the file-name question end to end: each test queues its keys or input bytes, puts up the
// main run's screen or a cleared one, and then makes a single call that reads until a line is
// accepted, the program ends or an error is raised. The outcome is checked through the value
// returned, the rows and attributes left on the screen, and the bytes that reach a redirected
// handle. Nothing can be typed during the call, so the keys it needs must be queued before it.
const std::string prompt(prompt_text);

// Other tests lean on this length: 80 - 41 leaves room for 39 typed characters on the first row.
TEST(Prompt, TextIsFortyOneCharacters) {
  EXPECT_EQ(prompt_text.size(), 41u);
}

// Rows are compared without their trailing blanks, so the empty line expects 40 of the prompt's 41
// characters. With 39 characters the text fills column 80 and the cursor has already moved on to
// row 6, so Enter leaves that row empty and the next line lands on row 7.
TEST(Prompt, RowsLeftByAnAcceptedName) {
  struct Case {
    const char* name;
    std::string typed;
    std::vector<uint16_t> keys;  // after the typed text, before Enter
    std::string value;
    std::vector<std::string> rows;  // rows 5 on, after "Now processesing..."
  };
  const std::string n39 = repeat(39, 'n'), n45 = repeat(45, 'n'), n70 = repeat(70, 'n');
  // In the last case 70 characters put 39 on row 5 and 31 on row 6. Enter after Home still returns
  // all 70, but the next line goes to row 6, where its 19 characters cover part of the 31 and
  // leave 12.
  const std::vector<Case> cases = {
      {"paths.lst", "paths.lst", {}, "paths.lst", {prompt + "paths.lst", "Now processesing..."}},
      {"blanks around the name",
       "  paths.lst  ",
       {},
       "paths.lst",
       {prompt + "  paths.lst", "Now processesing..."}},
      {"a quoted name", "\"my list\"", {}, "my list", {prompt + "\"my list\""}},
      {"an empty line", "", {}, "", {prompt.substr(0, 40), "Now processesing..."}},
      {"39 characters end in column 80", n39, {}, n39, {prompt + n39, "", "Now processesing..."}},
      {"45 characters take two rows",
       n45,
       {},
       n45,
       {prompt + n39, repeat(6, 'n'), "Now processesing..."}},
      {"Enter on the first row of two",
       n70,
       {key::home},
       n70,
       {prompt + n39, "Now processesing..." + repeat(12, 'n'), ""}},
  };
  for (const auto& c : cases) {
    TestMachine b;
    b.type(c.typed);
    for (uint16_t k : c.keys) b.press(k);
    b.press(key::enter);
    b.main_run_screen();
    std::string value = ask_for_output_file_name(b.rt, b.screen());
    b.screen().write_line("Now processesing...");
    EXPECT_EQ(value, c.value) << c.name;
    for (size_t r = 0; r < c.rows.size(); ++r)
      EXPECT_EQ(b.row(static_cast<int>(r) + 5), c.rows[r]) << c.name << ", row " << r + 5;
    EXPECT_EQ(b.machine.video.cursor_start, 0x27) << c.name;
  }
}

// Enter ends the typed line and the refusal starts with one more line end, which is why row 6 is
// empty and the message stands on row 7.
TEST(Prompt, RefusedLineIsAskedAgain) {
  TestMachine b;
  b.type("a,b");
  b.press(key::enter);
  b.type("paths.lst");
  b.press(key::enter);
  b.main_run_screen();
  EXPECT_EQ(ask_for_output_file_name(b.rt, b.screen()), "paths.lst");
  EXPECT_EQ(b.row(5), prompt + "a,b");
  EXPECT_EQ(b.row(6), "");
  EXPECT_EQ(b.row(7), "Redo from start");
  EXPECT_EQ(b.row(8), prompt + "paths.lst");
  EXPECT_EQ(b.screen().print_position(), (Position{9, 1}));
  for (int r = 5; r <= 8; ++r) {
    std::string a = b.attributes(r);
    // Only the cells that hold text are checked; row 6 has none and compares two empty strings.
    size_t used = b.row(r).size();
    EXPECT_EQ(a.substr(0, used), repeat(used, '\x07')) << r;
  }
}

// The second Enter answers the repeated question with an empty line, which is accepted and gives
// the call a way to finish.
TEST(Prompt, QuotedNameFollowedByTextIsRefused) {
  TestMachine b;
  b.type("\"ab\"c");
  b.press(key::enter);
  b.press(key::enter);
  b.main_run_screen();
  EXPECT_EQ(ask_for_output_file_name(b.rt, b.screen()), "");
  EXPECT_EQ(b.row(7), "Redo from start");
}

TEST(Prompt, ErrorWhileStoringShowsItsMessage) {
  TestMachine b;
  // Five bytes stay free: the nine of "paths.lst" do not fit, the two of "ab" do.
  b.rt.string_space = b.rt.string_used + 5;
  b.type("paths.lst");
  b.press(key::enter);
  b.type("ab");
  b.press(key::enter);
  b.main_run_screen();
  EXPECT_EQ(ask_for_output_file_name(b.rt, b.screen()), "ab");
  EXPECT_EQ(b.row(5), prompt + "paths.lst");
  EXPECT_EQ(b.row(6), "");
  // The error's message takes the row where a plain refusal has "Redo from start", so that text
  // and the new prompt each stand one row lower.
  EXPECT_EQ(b.row(7), "Out of string space");
  EXPECT_EQ(b.row(8), "Redo from start");
  EXPECT_EQ(b.row(9), prompt + "ab");
}

// The batch goes in, "*Break*" follows the text through DOS in the cells'
// own attributes, the type-ahead is gone and the end waits for one key.
TEST(Break, CtrlCAfterTypedText) {
  for (uint16_t break_key : {key::ctrl_c, key::ctrl_break}) {
    TestMachine b;
    b.type("abc");
    b.press(break_key);
    b.type("qq");
    // The pause sets 'x' apart from the type-ahead: "qq" is dropped at the break, while 'x' must
    // still arrive to end the key wait.
    b.pause();
    b.press('x');
    b.main_run_screen();
    EXPECT_THROW(ask_for_output_file_name(b.rt, b.screen()), runtime::ProgramEnd);
    EXPECT_EQ(b.rt.current_error, runtime::err::break_end);
    EXPECT_EQ(b.row(5), prompt + "abc*Break*");
    // Offsets count from 0: the prompt takes 0 to 40, "abc" 41 to 43 and "*Break*" 44 to 50.
    EXPECT_EQ(b.attributes(5).substr(41, 3), "\x07\x07\x07");
    EXPECT_EQ(b.attributes(5).substr(44, 7), repeat(7, '\0'));
    EXPECT_EQ(b.row(6), "Hit any key to return to system");
    EXPECT_TRUE(b.keys.keys.empty());
    // The end gave the screen back: the cursor shape found at start.
    EXPECT_EQ(b.machine.video.cursor_start, 6);
    EXPECT_EQ(b.machine.video.cursor_end, 7);
  }
}

// A Ctrl-C byte from a file or a pipe breaks off too; with standard input not the
// console there is no key wait, and the bytes after it are never read.
TEST(Break, WithStandardInputRedirected) {
  TestMachine b;
  // The letter q is no hex digit, so the escape ends at 03h and "qq" stays separate text.
  auto in = b.redirect_input("abc\x03qq\r");
  b.main_run_screen();
  EXPECT_THROW(ask_for_output_file_name(b.rt, b.screen()), runtime::ProgramEnd);
  EXPECT_EQ(b.rt.current_error, runtime::err::break_end);
  EXPECT_EQ(b.row(5), prompt + "abc*Break*");
  for (int r = 6; r <= 25; ++r) EXPECT_EQ(b.row(r), "") << r;
  EXPECT_EQ(in->input, "qq\r");
}

// Two steps left put the cursor on "e", so "XY" goes in before it. Break text written at the
// cursor would cover "ef"; it has to start after the "f".
TEST(Break, InInsertModeInTheMiddleGoesToTheEndFirst) {
  TestMachine b;
  b.type("abcdef");
  b.press(key::left);
  b.press(key::left);
  b.press(key::insert);
  b.type("XY");
  b.press(key::ctrl_c);
  b.pause();
  b.press('x');
  b.main_run_screen();
  EXPECT_THROW(ask_for_output_file_name(b.rt, b.screen()), runtime::ProgramEnd);
  EXPECT_EQ(b.row(5), prompt + "abcdXYef*Break*");
}

TEST(StandardInput, KeysComeFromHandleZero) {
  TestMachine b;
  b.redirect_input("a,b\rpaths.lst\r");
  b.main_run_screen();
  EXPECT_EQ(ask_for_output_file_name(b.rt, b.screen()), "paths.lst");
  EXPECT_EQ(b.row(5), prompt + "a,b");
  EXPECT_EQ(b.row(7), "Redo from start");
  EXPECT_EQ(b.row(8), prompt + "paths.lst");
}

// The first line is refused and the second has no carriage return, so the input runs out in the
// middle of a line. The try block is needed to look at the error's number, which EXPECT_THROW
// alone does not check.
TEST(StandardInput, EndOfInputBeforeEnterRaisesError62) {
  TestMachine b;
  b.redirect_input("a,b\rpaths");
  b.main_run_screen();
  try {
    ask_for_output_file_name(b.rt, b.screen());
    ADD_FAILURE() << "no error";
  } catch (const runtime::RaisedError& e) {
    EXPECT_EQ(e.number, runtime::err::input_past_end);
  }
}

// The prompt goes to standard output, the echo to the screen, and on Enter the
// whole typed line once more to standard output.
TEST(StandardOutput, PromptAndLineGoToHandleOne) {
  TestMachine b;
  auto out = b.redirect_output();
  b.type("paths.lxt");
  b.press(key::left);
  b.press(key::left);
  b.type("s");
  b.press(key::enter);
  b.screen().clear_screen();
  EXPECT_EQ(ask_for_output_file_name(b.rt, b.screen()), "paths.lst");
  EXPECT_EQ(out->output, prompt + "paths.lst\r\n");
  EXPECT_EQ(b.row(1), "paths.lst");
}

// The two line ends after "a,b" are the one from Enter and the one that opens the refusal, the
// same pair that leaves an empty row on the screen.
TEST(StandardOutput, RefusalGoesThereToo) {
  TestMachine b;
  auto out = b.redirect_output();
  b.type("a,b");
  b.press(key::enter);
  b.type("ok");
  b.press(key::enter);
  b.screen().clear_screen();
  EXPECT_EQ(ask_for_output_file_name(b.rt, b.screen()), "ok");
  EXPECT_EQ(out->output, prompt + "a,b\r\n\r\nRedo from start\r\n" + prompt + "ok\r\n");
}

TEST(StandardOutput, BothRedirectedEchoNowhere) {
  TestMachine b;
  b.redirect_input("paths.lst\r");
  auto out = b.redirect_output();
  b.screen().clear_screen();
  EXPECT_EQ(ask_for_output_file_name(b.rt, b.screen()), "paths.lst");
  EXPECT_EQ(out->output, prompt + "paths.lst\r\n");
  for (int r = 1; r <= 25; ++r) EXPECT_EQ(b.row(r), "") << r;
}

}  // namespace
}  // namespace troven::console
