#include "platform/host/windows/console_keys.h"

#include <array>
#include <string_view>

#include "platform/host/bios_keys.h"
#include "platform/host/cp437.h"

namespace troven::host::windows {

namespace {

// Keys that are no character: the PC key each virtual-key code is.
struct SpecialKey {
  WORD vk;
  PcKey key;
};
constexpr std::array<SpecialKey, 16> special_keys = {{
    {VK_BACK, PcKey::backspace},
    {VK_TAB, PcKey::tab},
    {VK_RETURN, PcKey::enter},
    {VK_ESCAPE, PcKey::escape},
    {VK_SPACE, PcKey::space},
    {VK_UP, PcKey::up},
    {VK_DOWN, PcKey::down},
    {VK_LEFT, PcKey::left},
    {VK_RIGHT, PcKey::right},
    {VK_CLEAR, PcKey::centre},
    {VK_INSERT, PcKey::insert},
    {VK_DELETE, PcKey::del},
    {VK_PRIOR, PcKey::page_up},
    {VK_NEXT, PcKey::page_down},
    {VK_HOME, PcKey::home},
    {VK_END, PcKey::end},
}};

// Whether a key is one of the keypad's digits (by its scan code, the grey keys apart),
// with which Alt composes a character.
bool keypad_digit(const KEY_EVENT_RECORD& key) {
  constexpr uint8_t digits[] = {0x47, 0x48, 0x49, 0x4B, 0x4C, 0x4D, 0x4F, 0x50, 0x51, 0x52};
  if (key.dwControlKeyState & ENHANCED_KEY) return false;
  for (uint8_t d : digits) {
    if (key.wVirtualScanCode == d) return true;
  }
  return false;
}

// A character as the BIOS gives it for a key of its own: its code page 437 byte, with
// the scan code of the key only where the PC has one for it.
std::optional<uint16_t> character_code(wchar_t ch, uint8_t scan) {
  if (ch < 0x80) return static_cast<uint16_t>(scan << 8 | ch);
  auto c = cp437_from_unicode(ch);
  if (!c) return std::nullopt;
  return *c;  // a character of another layout has no key of its own on the PC
}

}  // namespace

std::optional<uint16_t> bios_key(const KEY_EVENT_RECORD& key) {
  DWORD state = key.dwControlKeyState;
  bool alt = state & (LEFT_ALT_PRESSED | RIGHT_ALT_PRESSED);
  bool ctrl = state & (LEFT_CTRL_PRESSED | RIGHT_CTRL_PRESSED);
  if (!key.bKeyDown) {
    // Alt with keypad digits: the console gives the character they make (from the
    // console's code page) with the release of Alt; the BIOS gives it with scan code 0.
    if (key.wVirtualKeyCode == VK_MENU && key.uChar.UnicodeChar != 0)
      return character_code(key.uChar.UnicodeChar, 0);
    return std::nullopt;
  }
  // The keypad's digits with Alt make up a character, given when Alt is let go.
  if (alt && !ctrl && keypad_digit(key)) return std::nullopt;
  Shift shift = shift_of(state & SHIFT_PRESSED, ctrl, alt);
  WORD vk = key.wVirtualKeyCode;
  // Ctrl-Break is 0000h, and so is Ctrl-Pause.
  if (vk == VK_CANCEL) return bios::key::ctrl_break;
  if (vk == VK_PAUSE) return ctrl ? std::optional<uint16_t>(bios::key::ctrl_break) : std::nullopt;
  for (const auto& s : special_keys) {
    if (s.vk == vk) return pc_key_code(s.key, shift);
  }
  if (vk >= VK_F1 && vk <= VK_F12) return function_key_code(vk - VK_F1 + 1, shift);

  wchar_t ch = key.uChar.UnicodeChar;
  uint8_t scan = static_cast<uint8_t>(key.wVirtualScanCode);
  // Ctrl with a letter, when the console gave no control character for it.
  if (ch == 0 && ctrl && !alt && vk >= 'A' && vk <= 'Z') ch = static_cast<wchar_t>(vk - 'A' + 1);
  if (ch == 0 && ctrl && vk == '2') return 0x0300;  // Ctrl-2, Ctrl-@: the PC's NUL key
  if (ch == 0) return std::nullopt;
  if (scan == 0 && ch < 128) scan = character_scan(static_cast<uint8_t>(ch));
  if (scan == 0 && ch >= 1 && ch <= 26) scan = character_scan(static_cast<uint8_t>('a' + ch - 1));
  // Alt with a character key gives its scan code alone, the digit row its own (AltGr,
  // Ctrl with Alt, types).
  if (alt && !ctrl) return alt_character_code(scan);
  return character_code(ch, scan);
}

ConsoleKeys::ConsoleKeys(HANDLE in, std::function<void()> before_wait, HANDLE stop)
    : in_(in), before_wait_(std::move(before_wait)), stop_(stop) {}

bool ConsoleKeys::stopping() const {
  return stop_ && WaitForSingleObject(stop_, 0) == WAIT_OBJECT_0;
}

bool ConsoleKeys::read_input(bool wait) {
  DWORD waiting = 0;
  if (!GetNumberOfConsoleInputEvents(in_, &waiting)) {
    ended_ = true;
    return false;
  }
  if (waiting == 0 && !wait) return false;
  if (waiting == 0 && stop_) {
    // The wait ends with a key or with a stop.
    HANDLE both[] = {in_, stop_};
    if (WaitForMultipleObjects(2, both, FALSE, INFINITE) != WAIT_OBJECT_0) return false;
    if (!GetNumberOfConsoleInputEvents(in_, &waiting) || waiting == 0) return false;
  }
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
    while (keys_.empty() && !ended_ && !stopping()) {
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
