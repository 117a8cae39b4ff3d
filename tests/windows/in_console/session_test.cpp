// The console session inside a real console (interactive.sh runs this program in
// tmux through Wine): what it takes is given back, and Ctrl-Break and Ctrl-C,
// which the console may signal rather than put in the input, reach the keyboard.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "app/troven.h"
#include "platform/bios/keyboard.h"
#include "platform/host/windows/console_keys.h"
#include "platform/host/windows/console_session.h"
#include "platform/host/windows/volume.h"
#include "platform/machine.h"
#include "windows/folder.h"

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
    ConsoleSession session(m);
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
    ConsoleSession session(m);
    // The cursor hidden, as a program's screen may leave it.
    bios::set_cursor_shape(m.video, 0x20, 0x00);
    m.video.changed();
  }
  EXPECT_TRUE(console_state() == before);
}

// Alt with keypad digits as a console gives them: nothing for the digits, the character
// they make with the release of Alt; ConsoleKeys reads it from the console's input.
TEST(ConsoleSession, AltWithKeypadDigitsTypesTheirCharacter) {
  auto record = [](WORD vk, WORD scan, wchar_t ch, BOOL down, DWORD state) {
    INPUT_RECORD r{};
    r.EventType = KEY_EVENT;
    r.Event.KeyEvent = {down, 1, vk, scan, {ch}, state};
    return r;
  };
  constexpr DWORD alt = LEFT_ALT_PRESSED;
  std::vector<INPUT_RECORD> typed = {record(VK_MENU, 0x38, 0, TRUE, alt)};
  for (auto [vk, scan] : {std::pair{VK_END, 0x4F}, {VK_NEXT, 0x51}, {VK_INSERT, 0x52}}) {
    typed.push_back(record(static_cast<WORD>(vk), static_cast<WORD>(scan), 0, TRUE, alt));
    typed.push_back(record(static_cast<WORD>(vk), static_cast<WORD>(scan), 0, FALSE, alt));
  }
  typed.push_back(record(VK_MENU, 0x38, L'\u00e9', FALSE, 0));
  typed.push_back(record('X', 0x2D, L'x', TRUE, 0));
  HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
  FlushConsoleInputBuffer(in);
  DWORD written = 0;
  ASSERT_TRUE(WriteConsoleInputW(in, typed.data(), static_cast<DWORD>(typed.size()), &written));
  ConsoleKeys keys(in, nullptr);
  EXPECT_EQ(keys.next_key(true), 0x0082);
  EXPECT_EQ(keys.next_key(true), 0x2D78);
}

// A drive whose files call a hook at every write that reaches the host: the moment a
// block of the path list is written, held there while the hook runs.
class HookedVolume : public dos::Volume {
 public:
  HookedVolume(std::shared_ptr<dos::Volume> volume, std::function<void(uint32_t)> on_write)
      : v_(std::move(volume)), on_write_(std::move(on_write)) {}
  dos::Condition condition(dos::Access a, const dos::Path& p) override {
    return v_->condition(a, p);
  }
  dos::Result<std::vector<dos::DirEntry>> list(const dos::Path& d) override { return v_->list(d); }
  dos::Result<dos::DirEntry> stat(const dos::Path& p) override { return v_->stat(p); }
  dos::Result<std::shared_ptr<dos::VolumeFile>> open(const dos::Path& f, dos::Access a) override {
    return hooked(v_->open(f, a), f);
  }
  dos::Result<std::shared_ptr<dos::VolumeFile>> create(const dos::Path& f, uint8_t a) override {
    return hooked(v_->create(f, a), f);
  }
  dos::Result<std::shared_ptr<dos::VolumeFile>> create_new(const dos::Path& f, uint8_t a) override {
    return hooked(v_->create_new(f, a), f);
  }
  dos::Error remove(const dos::Path& f) override { return v_->remove(f); }
  std::optional<dos::FileIdentity> identity(const dos::Path& f) override { return v_->identity(f); }
  dos::FreeSpace free_space() override { return v_->free_space(); }
  std::optional<std::string> label() override { return v_->label(); }
  uint32_t serial_number() override { return v_->serial_number(); }

 private:
  class File : public dos::VolumeFile {
   public:
    File(std::shared_ptr<dos::VolumeFile> f, std::function<void(uint32_t)> on_write)
        : f_(std::move(f)), on_write_(std::move(on_write)) {}
    dos::Result<uint32_t> read(uint32_t at, std::span<uint8_t> out) override {
      return f_->read(at, out);
    }
    dos::Result<uint32_t> write(uint32_t at, std::span<const uint8_t> data) override {
      auto r = f_->write(at, data);
      on_write_(at);
      return r;
    }
    dos::Result<uint32_t> truncate(uint32_t at) override { return f_->truncate(at); }
    uint32_t size() override { return f_->size(); }
    std::optional<dos::FileIdentity> identity() override { return f_->identity(); }

   private:
    std::shared_ptr<dos::VolumeFile> f_;
    std::function<void(uint32_t)> on_write_;
  };
  dos::Result<std::shared_ptr<dos::VolumeFile>> hooked(
      dos::Result<std::shared_ptr<dos::VolumeFile>> r, const dos::Path& f) {
    if (r.ok() && f.size() == 1 && f[0] == "PATHS.LST")
      r.value = std::make_shared<File>(r.value, on_write_);
    return r;
  }
  std::shared_ptr<dos::Volume> v_;
  std::function<void(uint32_t)> on_write_;
};

// Keys typed into the console's input before the run, as type-ahead.
void type_into_console(const std::wstring& text) {
  for (wchar_t c : text) {
    INPUT_RECORD r{};
    r.EventType = KEY_EVENT;
    r.Event.KeyEvent.bKeyDown = TRUE;
    r.Event.KeyEvent.wRepeatCount = 1;
    r.Event.KeyEvent.wVirtualKeyCode = c == L'\r' ? VK_RETURN : 0;
    r.Event.KeyEvent.wVirtualScanCode = c == L'\r' ? 0x1C : 0;
    r.Event.KeyEvent.uChar.UnicodeChar = c;
    DWORD written;
    WriteConsoleInputW(GetStdHandle(STD_INPUT_HANDLE), &r, 1, &written);
  }
}

// The console's close in the middle of the scan (the handler as Windows calls it, on a
// thread of its own, while the path list's first block is being written): the run stops
// at the next whole line, its files are written out and closed and the console given
// back, and only then does the handler return, which lets the process end.
TEST(ConsoleSession, CloseStopsTheRunAtAWholeLineBeforeTheProcessEnds) {
  for (DWORD event : {CTRL_CLOSE_EVENT, CTRL_LOGOFF_EVENT, CTRL_SHUTDOWN_EVENT}) {
    SCOPED_TRACE(event);
    ConsoleState before = console_state();
    Folder root;
    constexpr int directories = 400;
    for (int i = 0; i < directories; ++i)
      ASSERT_TRUE(root.make_directory(L"D" + std::to_wstring(i)));
    platform::Machine m;
    m.set_command_tail(" C:\\");
    std::atomic<bool> run_over{false}, over_when_handler_returned{false}, returned{false};
    std::thread handler;
    m.dos.mount('C', std::make_shared<HookedVolume>(
                         std::make_shared<WindowsVolume>(root.path()), [&](uint32_t at) {
                           if (at != 0 || handler.joinable()) return;
                           handler = std::thread([&] {
                             console_control(event);
                             over_when_handler_returned = run_over.load();
                             returned = true;
                           });
                           // Held until the close has asked the run to stop.
                           while (!m.stop_requested && !returned) Sleep(1);
                         }));
    FlushConsoleInputBuffer(GetStdHandle(STD_INPUT_HANDLE));
    type_into_console(L"PATHS.LST\r");
    {
      ConsoleSession session(m);
      app::troven_main(m);
      run_over = true;
      session.finish();
    }
    ASSERT_TRUE(handler.joinable()) << "the path list was never written";
    handler.join();
    EXPECT_TRUE(over_when_handler_returned) << "the handler returned before the run was over";
    std::string list = root.read(L"PATHS.LST");
    size_t lines = 0;
    for (size_t at = 0; at < list.size(); ++lines) {
      size_t end = list.find("\r\n", at);
      ASSERT_NE(end, std::string::npos) << "a torn last line: " << list.substr(at);
      std::string line = list.substr(at, end - at);
      EXPECT_TRUE(line.rfind("C:\\D", 0) == 0 && line.back() == '\\') << line;
      at = end + 2;
    }
    EXPECT_GT(list.size(), 512u);
    EXPECT_LT(lines, static_cast<size_t>(directories));
    EXPECT_NE(root.read(L"DWORK.TMP"), "<none>") << "a stopped run leaves its work file";
    EXPECT_TRUE(console_state() == before);
  }
}

// The console's close while the run waits at the prompt: the wait ends, and so does the
// run, at once, with no file made; the handler returns after it.
TEST(ConsoleSession, CloseAtThePromptEndsTheRunAtOnce) {
  ConsoleState before = console_state();
  Folder root;
  ASSERT_TRUE(root.make_directory(L"SUB"));
  platform::Machine m;
  m.set_command_tail(" C:\\");
  m.dos.mount('C', std::make_shared<WindowsVolume>(root.path()));
  FlushConsoleInputBuffer(GetStdHandle(STD_INPUT_HANDLE));
  std::atomic<bool> run_over{false}, over_when_handler_returned{false};
  std::thread handler;
  {
    ConsoleSession session(m);
    handler = std::thread([&] {
      console_control(CTRL_CLOSE_EVENT);
      over_when_handler_returned = run_over.load();
    });
    app::troven_main(m);
    run_over = true;
    session.finish();
  }
  handler.join();
  EXPECT_TRUE(over_when_handler_returned) << "the handler returned before the run was over";
  EXPECT_EQ(root.read(L"DWORK.TMP"), "<none>");
  EXPECT_TRUE(console_state() == before);
}

}  // namespace
}  // namespace troven::host::windows
