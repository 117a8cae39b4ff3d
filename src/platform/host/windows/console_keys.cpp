#include "platform/host/windows/console_keys.h"

#include <array>
#include <string_view>

#include "platform/host/cp437.h"

namespace troven::host::windows {

namespace {

// Scan codes of the PC keyboard's character keys (US layout), by the ASCII
// character the key gives, for a console that reports no scan code.
constexpr std::array<uint8_t, 128> character_scan = [] {
  std::array<uint8_t, 128> scan{};
  auto row = [&scan](std::string_view keys, uint8_t first) {
    for (char k : keys) scan[static_cast<uint8_t>(k)] = first++;
  };
  row("1234567890-=", 0x02);
  row("!@#$%^&*()_+", 0x02);
  row("qwertyuiop[]", 0x10);
  row("QWERTYUIOP{}", 0x10);
  row("asdfghjkl;'`", 0x1E);
  row("ASDFGHJKL:\"~", 0x1E);
  row("\\zxcvbnm,./", 0x2B);
  row("|ZXCVBNM<>?", 0x2B);
  scan[' '] = 0x39;
  return scan;
}();

// Keys that are no character: the codes without a modifier, with Shift, with
// Ctrl and with Alt (0: the PC has no such key), by virtual-key code.
struct SpecialKey {
  WORD vk;
  std::array<uint16_t, 4> codes;
};
constexpr std::array<SpecialKey, 18> special_keys = {{
    {VK_BACK, {0x0E08, 0x0E08, 0x0E7F, 0x0E00}},
    {VK_TAB, {0x0F09, 0x0F00, 0x9400, 0xA500}},
    {VK_RETURN, {0x1C0D, 0x1C0D, 0x1C0A, 0x1C00}},
    {VK_ESCAPE, {0x011B, 0x011B, 0x011B, 0x0100}},
    {VK_SPACE, {0x3920, 0x3920, 0x3920, 0x3920}},
    {VK_UP, {0x4800, 0x4800, 0x8D00, 0x9800}},
    {VK_DOWN, {0x5000, 0x5000, 0x9100, 0xA000}},
    {VK_LEFT, {0x4B00, 0x4B00, 0x7300, 0x9B00}},
    {VK_RIGHT, {0x4D00, 0x4D00, 0x7400, 0x9D00}},
    {VK_CLEAR, {0x4C00, 0x4C00, 0x8F00, 0}},
    {VK_INSERT, {0x5200, 0x5200, 0x9200, 0xA200}},
    {VK_DELETE, {0x5300, 0x5300, 0x9300, 0xA300}},
    {VK_PRIOR, {0x4900, 0x4900, 0x8400, 0x9900}},
    {VK_NEXT, {0x5100, 0x5100, 0x7600, 0xA100}},
    {VK_HOME, {0x4700, 0x4700, 0x7700, 0x9700}},
    {VK_END, {0x4F00, 0x4F00, 0x7500, 0x9F00}},
    {VK_CANCEL, {0x0000, 0x0000, 0x0000, 0x0000}},  // Ctrl-Break
    {VK_PAUSE, {0, 0, 0x0000, 0}},                  // Ctrl-Pause is Ctrl-Break too
}};

// Scan codes of F1 to F12: plain, with Shift, with Ctrl, with Alt.
constexpr std::array<std::array<uint8_t, 12>, 4> function_scan = {{
    {0x3B, 0x3C, 0x3D, 0x3E, 0x3F, 0x40, 0x41, 0x42, 0x43, 0x44, 0x85, 0x86},
    {0x54, 0x55, 0x56, 0x57, 0x58, 0x59, 0x5A, 0x5B, 0x5C, 0x5D, 0x87, 0x88},
    {0x5E, 0x5F, 0x60, 0x61, 0x62, 0x63, 0x64, 0x65, 0x66, 0x67, 0x89, 0x8A},
    {0x68, 0x69, 0x6A, 0x6B, 0x6C, 0x6D, 0x6E, 0x6F, 0x70, 0x71, 0x8B, 0x8C},
}};

// Which of the four columns above a shift state picks: Alt over Ctrl over Shift.
int modifier_column(DWORD state) {
  if (state & (LEFT_ALT_PRESSED | RIGHT_ALT_PRESSED)) return 3;
  if (state & (LEFT_CTRL_PRESSED | RIGHT_CTRL_PRESSED)) return 2;
  if (state & SHIFT_PRESSED) return 1;
  return 0;
}

}  // namespace

std::optional<uint16_t> bios_key(const KEY_EVENT_RECORD& key) {
  if (!key.bKeyDown) return std::nullopt;
  DWORD state = key.dwControlKeyState;
  bool alt = state & (LEFT_ALT_PRESSED | RIGHT_ALT_PRESSED);
  bool ctrl = state & (LEFT_CTRL_PRESSED | RIGHT_CTRL_PRESSED);
  int column = modifier_column(state);
  WORD vk = key.wVirtualKeyCode;
  for (const auto& s : special_keys) {
    if (s.vk != vk) continue;
    // Ctrl-Break is 0000h; the other columns of 0 are keys the PC lacks.
    if (s.codes[column] == 0 && vk != VK_CANCEL && !(vk == VK_PAUSE && ctrl)) return std::nullopt;
    return s.codes[column];
  }
  if (vk >= VK_F1 && vk <= VK_F12)
    return static_cast<uint16_t>(function_scan[column][vk - VK_F1] << 8);

  wchar_t ch = key.uChar.UnicodeChar;
  uint8_t scan = static_cast<uint8_t>(key.wVirtualScanCode);
  // Ctrl with a letter, when the console gave no control character for it.
  if (ch == 0 && ctrl && !alt && vk >= 'A' && vk <= 'Z') ch = static_cast<wchar_t>(vk - 'A' + 1);
  if (ch == 0 && ctrl && vk == '2') return 0x0300;  // Ctrl-2, Ctrl-@: the PC's NUL key
  if (ch == 0) return std::nullopt;
  if (scan == 0 && ch < 128) scan = character_scan[ch];
  if (scan == 0 && ch >= 1 && ch <= 26) scan = character_scan['a' + ch - 1];
  // Alt with a character key gives its scan code alone (AltGr, Ctrl with Alt, types).
  if (alt && !ctrl) return static_cast<uint16_t>(scan << 8);
  uint8_t byte;
  if (ch < 0x80) {
    byte = static_cast<uint8_t>(ch);
  } else {
    auto c = cp437_from_unicode(ch);
    if (!c) return std::nullopt;
    byte = *c;
    scan = 0;  // a character of another layout has no key of its own on the PC
  }
  return static_cast<uint16_t>(scan << 8 | byte);
}

ConsoleKeys::ConsoleKeys(HANDLE in, std::function<void()> before_wait)
    : in_(in), before_wait_(std::move(before_wait)) {}

bool ConsoleKeys::read_input(bool wait) {
  DWORD waiting = 0;
  if (!GetNumberOfConsoleInputEvents(in_, &waiting)) {
    ended_ = true;
    return false;
  }
  if (waiting == 0 && !wait) return false;
  INPUT_RECORD records[64];
  DWORD got = 0;
  if (!ReadConsoleInputW(in_, records, 64, &got)) {
    ended_ = true;
    return false;
  }
  for (DWORD i = 0; i < got; ++i) {
    if (records[i].EventType != KEY_EVENT) continue;
    const KEY_EVENT_RECORD& k = records[i].Event.KeyEvent;
    auto code = bios_key(k);
    if (!code) continue;
    for (WORD n = 0; n < (k.wRepeatCount ? k.wRepeatCount : 1); ++n) keys_.push_back(*code);
  }
  return got > 0;
}

std::optional<uint16_t> ConsoleKeys::next_key(bool wait) {
  if (keys_.empty() && !ended_) read_input(false);
  if (wait) {
    while (keys_.empty() && !ended_) {
      if (before_wait_) before_wait_();
      read_input(true);
    }
    if (keys_.empty()) return bios::key::ctrl_break;
  }
  if (keys_.empty()) return std::nullopt;
  uint16_t code = keys_.front();
  keys_.pop_front();
  return code;
}

void ConsoleKeys::discard_typeahead() {
  keys_.clear();
  FlushConsoleInputBuffer(in_);
}

}  // namespace troven::host::windows
