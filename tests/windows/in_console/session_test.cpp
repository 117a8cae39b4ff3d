// The console session inside a real console (interactive.sh runs this program in
// tmux through Wine): what it takes is given back, and Ctrl-Break and Ctrl-C,
// which the console may signal rather than put in the input, reach the keyboard.
#include <gtest/gtest.h>

#include "platform/bios/keyboard.h"
#include "platform/host/windows/console_session.h"
#include "platform/machine.h"

namespace troven::host::windows {
namespace {

struct ConsoleState {
  DWORD input_mode = 0;
  CONSOLE_CURSOR_INFO cursor{};
  bool operator==(const ConsoleState& o) const {
    return input_mode == o.input_mode && cursor.bVisible == o.cursor.bVisible &&
           cursor.dwSize == o.cursor.dwSize;
  }
};

ConsoleState console_state() {
  ConsoleState s;
  GetConsoleMode(GetStdHandle(STD_INPUT_HANDLE), &s.input_mode);
  GetConsoleCursorInfo(GetStdHandle(STD_OUTPUT_HANDLE), &s.cursor);
  return s;
}

TEST(ConsoleSession, SignalledBreakKeysReachTheKeyboard) {
  ConsoleState before = console_state();
  platform::Machine m;
  {
    Session session(m);
    ASSERT_NE(m.keyboard.source, nullptr) << "standard input is no console";
    DWORD mode = 0;
    GetConsoleMode(GetStdHandle(STD_INPUT_HANDLE), &mode);
    EXPECT_EQ(mode & (ENABLE_PROCESSED_INPUT | ENABLE_LINE_INPUT | ENABLE_ECHO_INPUT), 0u);
    // The handler as the console calls it (Wine's GenerateConsoleCtrlEvent cannot
    // reach a console on a terminal, and no terminal key is Ctrl-Break).
    EXPECT_TRUE(console_control(CTRL_BREAK_EVENT));
    EXPECT_EQ(bios::read_key(m.keyboard), bios::key::ctrl_break);
    EXPECT_TRUE(console_control(CTRL_C_EVENT));
    EXPECT_EQ(bios::read_key(m.keyboard), bios::key::ctrl_c);
    session.finish();
  }
  EXPECT_TRUE(console_state() == before) << "the console's modes and cursor are given back";
}

TEST(ConsoleSession, ModesAreGivenBackWithoutFinish) {
  ConsoleState before = console_state();
  {
    platform::Machine m;
    Session session(m);
    // The cursor hidden, as a program's screen may leave it.
    bios::set_cursor_shape(m.video, 0x20, 0x00);
    m.video.changed();
  }
  EXPECT_TRUE(console_state() == before);
}

}  // namespace
}  // namespace troven::host::windows
