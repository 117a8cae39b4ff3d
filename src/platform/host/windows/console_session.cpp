#include "platform/host/windows/console_session.h"

#include <atomic>

#include "platform/host/windows/stream.h"

namespace troven::host::windows {

namespace {

// No line editing, no echo, no signal from Ctrl-C (it arrives as a key), no mouse; the
// window's size changes come as events, so that a resize is drawn at once.
constexpr DWORD cooked_input = ENABLE_PROCESSED_INPUT | ENABLE_LINE_INPUT | ENABLE_ECHO_INPUT |
                               ENABLE_MOUSE_INPUT | ENABLE_VIRTUAL_TERMINAL_INPUT;

// What the console control handler needs to give the console back. The handler
// runs on a thread of its own and reaches nothing else, so this is the one piece
// of state outside the machine.
struct Saved {
  HANDLE keys = INVALID_HANDLE_VALUE;
  DWORD input_mode = 0;
  HANDLE display = INVALID_HANDLE_VALUE;
  CONSOLE_CURSOR_INFO cursor{};
  bool cursor_saved = false;
  volatile LONG active = 0;
  // The run's stop request, an event that wakes a wait for a key when it is made, and
  // one set once the run is over and the console given back.
  std::atomic<bool>* stop = nullptr;
  HANDLE stop_event = nullptr;
  HANDLE done_event = nullptr;
};
Saved saved;

// How long the handler of the console's close waits for the run to end: Windows ends
// the process about 5 s after the close.
constexpr DWORD close_wait_ms = 4500;

void give_back_input() {
  if (!InterlockedExchange(&saved.active, 0)) return;
  if (saved.keys != INVALID_HANDLE_VALUE) SetConsoleMode(saved.keys, saved.input_mode);
  if (saved.cursor_saved) SetConsoleCursorInfo(saved.display, &saved.cursor);
}

// A key written into the console's input, for the keys that come as events.
void put_key(WORD vk, WORD scan, wchar_t character) {
  if (!saved.active || saved.keys == INVALID_HANDLE_VALUE) return;
  INPUT_RECORD r{};
  r.EventType = KEY_EVENT;
  r.Event.KeyEvent.bKeyDown = TRUE;
  r.Event.KeyEvent.wRepeatCount = 1;
  r.Event.KeyEvent.wVirtualKeyCode = vk;
  r.Event.KeyEvent.wVirtualScanCode = scan;
  r.Event.KeyEvent.uChar.UnicodeChar = character;
  r.Event.KeyEvent.dwControlKeyState = LEFT_CTRL_PRESSED;
  DWORD written;
  WriteConsoleInputW(saved.keys, &r, 1, &written);
}

}  // namespace

BOOL WINAPI console_control(DWORD event) {
  switch (event) {
    case CTRL_C_EVENT:
      // Windows gives Ctrl-C as a key once processed input is off; a console that
      // still signals it has it reach the keyboard as the key all the same.
      if (!saved.active) return FALSE;
      put_key('C', 0x2E, 0x03);
      return TRUE;
    case CTRL_BREAK_EVENT:
      // Ctrl-Break always comes as a signal: it reaches the keyboard as a key.
      if (!saved.active) return FALSE;
      put_key(VK_CANCEL, 0x46, 0);
      return TRUE;
    default:
      // The console closes, or the session ends, and the process with it once this
      // returns: as at a hangup on Linux, the run stops at its next whole line, writes
      // out and closes its files and gives the console back, and this waits for that.
      if (saved.stop) {
        saved.stop->store(true);
        SetEvent(saved.stop_event);
        WaitForSingleObject(saved.done_event, close_wait_ms);
      }
      give_back_input();
      return FALSE;
  }
}

ConsoleChoice choose_console() {
  ConsoleChoice choice;
  HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
  HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  if (is_console(in)) choice.keys = in;
  if (is_console(out)) {
    choice.display = out;
  } else if (choice.keys != INVALID_HANDLE_VALUE) {
    HANDLE screen =
        CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                    nullptr, OPEN_EXISTING, 0, nullptr);
    if (screen != INVALID_HANDLE_VALUE) {
      choice.display = screen;
      choice.own_display = true;
    }
  }
  return choice;
}

ConsoleSession::ConsoleSession(platform::Machine& machine)
    : machine_(machine), choice_(choose_console()) {
  bool narrow = false;
  saved.keys = INVALID_HANDLE_VALUE;
  saved.display = choice_.display;
  saved.cursor_saved = choice_.display != INVALID_HANDLE_VALUE &&
                       GetConsoleCursorInfo(choice_.display, &saved.cursor);
  if (choice_.keys != INVALID_HANDLE_VALUE && GetConsoleMode(choice_.keys, &saved.input_mode))
    saved.keys = choice_.keys;
  if (saved.keys != INVALID_HANDLE_VALUE || saved.cursor_saved) {
    saved.active = 1;
    if (saved.keys != INVALID_HANDLE_VALUE)
      SetConsoleMode(saved.keys, (saved.input_mode & ~cooked_input) | ENABLE_WINDOW_INPUT);
    taken_ = true;
  }
  // Redirected or not, the console's close stops the run between two whole lines. The
  // events are made once and kept, as a handler may still wait on them at the end.
  if (!saved.stop_event) saved.stop_event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (!saved.done_event) saved.done_event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (saved.stop_event && saved.done_event) {
    ResetEvent(saved.stop_event);
    ResetEvent(saved.done_event);
    saved.stop = &machine_.stop_requested;
  }
  SetConsoleCtrlHandler(console_control, TRUE);
  handler_ = true;
  if (choice_.display != INVALID_HANDLE_VALUE)
    narrow = console_window(choice_.display).columns < 80;
  bios::set_video_mode(machine_.video, narrow ? 1 : 3);
  if (choice_.display != INVALID_HANDLE_VALUE) {
    screen_ = std::make_unique<ConsoleScreen>(machine_.video, choice_.display);
    machine_.video.observer = screen_.get();
    machine_.dos.before_exec = [this] { screen_->update(); };
  }
  if (choice_.keys != INVALID_HANDLE_VALUE) {
    keys_ = std::make_unique<ConsoleKeys>(
        choice_.keys,
        [this] {
          if (screen_) screen_->update();
        },
        saved.stop_event);
    machine_.keyboard.source = keys_.get();
  }
}

void ConsoleSession::give_back() {
  machine_.video.observer = nullptr;
  machine_.keyboard.source = nullptr;
  machine_.dos.before_exec = nullptr;
  keys_.reset();
  if (taken_) {
    give_back_input();
    saved.keys = saved.display = INVALID_HANDLE_VALUE;
    saved.cursor_saved = false;
    taken_ = false;
  }
  if (screen_) screen_->restore_cursor();
  if (handler_) {
    // The run is over: a handler waiting for it lets the process end.
    SetConsoleCtrlHandler(console_control, FALSE);
    saved.stop = nullptr;
    if (saved.done_event) SetEvent(saved.done_event);
    handler_ = false;
  }
}

ConsoleSession::~ConsoleSession() {
  give_back();
  screen_.reset();
  if (choice_.own_display) CloseHandle(choice_.display);
}

void ConsoleSession::finish() {
  if (screen_) screen_->finish();
  give_back();
}

}  // namespace troven::host::windows
