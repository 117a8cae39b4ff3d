// The Windows console's side of the host: keys as the BIOS gives them, cells as
// the console shows them.
#include <gtest/gtest.h>

#include "platform/bios/keyboard.h"
#include "platform/host/windows/console_keys.h"
#include "platform/host/windows/console_screen.h"

namespace troven::host::windows {
namespace {

namespace key = bios::key;

constexpr DWORD shift = SHIFT_PRESSED;
constexpr DWORD ctrl = LEFT_CTRL_PRESSED;
constexpr DWORD right_ctrl = RIGHT_CTRL_PRESSED;
constexpr DWORD alt = LEFT_ALT_PRESSED;
// Windows reports AltGr as right Alt with left Ctrl. Such a key must be read by its character, not
// as a Ctrl or Alt key: "@" on the Q key gives 0x1040.
constexpr DWORD alt_gr = RIGHT_ALT_PRESSED | LEFT_CTRL_PRESSED;
// Marks the grey keys, which share virtual key and scan code with the keypad when Num Lock is off.
// With Alt it decides the result: the grey End gives 0x9F00, the keypad's End none.
constexpr DWORD enhanced = ENHANCED_KEY;

KEY_EVENT_RECORD press(WORD vk, WORD scan, wchar_t ch, DWORD state = 0, BOOL down = TRUE) {
  // The empty braces set every field to zero, so none that is not assigned below holds a chance
  // value.
  KEY_EVENT_RECORD k{};
  k.bKeyDown = down;
  k.wRepeatCount = 1;
  k.wVirtualKeyCode = vk;
  k.wVirtualScanCode = scan;
  k.uChar.UnicodeChar = ch;
  k.dwControlKeyState = state;
  return k;
}

// What ReadConsoleInputW gives for a key, and the BIOS code it is; 0xFFFF: none.
TEST(ConsoleKeys, RecordsBecomeBiosCodes) {
  struct Case {
    const char* what;
    KEY_EVENT_RECORD record;
    // The scan code is in the high byte and the character in the low one: "a" is 0x1E and 0x61.
    // Keys without a character have 0 there, as does Alt-X with 0x2D00, although its record holds
    // an "x".
    uint32_t code;
  };
  // Alt with the digit row replaces the scan code by itself plus 0x76: "1" goes from 0x02 to 0x78,
  // "=" from 0x0D to 0x83. Alt-Space keeps its character. A release gives no code, except that of
  // Alt when it carries a character from code page 437.
  const Case cases[] = {
      {"a", press('A', 0x1E, L'a'), 0x1E61},
      {"Shift-A", press('A', 0x1E, L'A', shift), 0x1E41},
      {"Ctrl-C", press('C', 0x2E, 0x03, ctrl), key::ctrl_c},
      {"Ctrl-C, right Ctrl", press('C', 0x2E, 0x03, right_ctrl), key::ctrl_c},
      {"Ctrl-C without its character", press('C', 0x2E, 0, ctrl), key::ctrl_c},
      {"Ctrl-Break", press(VK_CANCEL, 0x46, 0, ctrl), key::ctrl_break},
      {"Ctrl-Pause", press(VK_PAUSE, 0x45, 0, ctrl), key::ctrl_break},
      {"Pause alone", press(VK_PAUSE, 0x45, 0), 0xFFFF},
      {"Alt-X", press('X', 0x2D, L'x', alt), 0x2D00},
      {"AltGr character", press('Q', 0x10, L'@', alt_gr), 0x1040},
      {"Enter", press(VK_RETURN, 0x1C, L'\r'), key::enter},
      {"Ctrl-Enter", press(VK_RETURN, 0x1C, L'\n', ctrl), 0x1C0A},
      {"Backspace", press(VK_BACK, 0x0E, 0x08), key::backspace},
      {"Tab", press(VK_TAB, 0x0F, L'\t'), key::tab},
      {"Shift-Tab", press(VK_TAB, 0x0F, 0, shift), 0x0F00},
      {"Escape", press(VK_ESCAPE, 0x01, 0x1B), key::escape},
      {"Space", press(VK_SPACE, 0x39, L' '), 0x3920},
      {"Left", press(VK_LEFT, 0x4B, 0, enhanced), key::left},
      {"Right", press(VK_RIGHT, 0x4D, 0, enhanced), key::right},
      {"Ctrl-Left", press(VK_LEFT, 0x4B, 0, enhanced | ctrl), key::ctrl_left},
      {"Ctrl-Right", press(VK_RIGHT, 0x4D, 0, enhanced | ctrl), key::ctrl_right},
      {"Home", press(VK_HOME, 0x47, 0, enhanced), key::home},
      {"End", press(VK_END, 0x4F, 0, enhanced), key::end},
      {"Ctrl-End", press(VK_END, 0x4F, 0, enhanced | ctrl), key::ctrl_end},
      {"Ctrl-Home", press(VK_HOME, 0x47, 0, enhanced | ctrl), key::ctrl_home},
      {"Insert", press(VK_INSERT, 0x52, 0, enhanced), key::insert},
      {"Delete", press(VK_DELETE, 0x53, 0, enhanced), key::del},
      {"Page Up", press(VK_PRIOR, 0x49, 0, enhanced), key::page_up},
      {"Page Down", press(VK_NEXT, 0x51, 0, enhanced), key::page_down},
      {"Keypad 5, no Num Lock", press(VK_CLEAR, 0x4C, 0), 0x4C00},
      {"F1", press(VK_F1, 0x3B, 0), key::f1},
      {"F10", press(VK_F10, 0x44, 0), key::f10},
      {"F12", press(VK_F12, 0x58, 0), key::f12},
      {"Shift-F1", press(VK_F1, 0x3B, 0, shift), 0x5400},
      {"Alt-F12", press(VK_F12, 0x58, 0, alt), 0x8C00},
      {"Ctrl-2", press('2', 0x03, 0, ctrl), 0x0300},
      {"Ctrl-]", press(VK_OEM_6, 0x1B, 0x1D, ctrl), 0x1B1D},
      {"no scan code given", press('Q', 0, L'q'), 0x1071},
      {"code page 437 letter", press(0, 0, L'\u00e9'), 0x0082},
      {"no such letter", press(0, 0, L'\u20ac'), 0xFFFF},
      {"Shift alone", press(VK_SHIFT, 0x2A, 0, shift), 0xFFFF},
      {"Ctrl alone", press(VK_CONTROL, 0x1D, 0, ctrl), 0xFFFF},
      {"key released", press('A', 0x1E, L'a', 0, FALSE), 0xFFFF},
      // The digit row with Alt has codes of its own, as the Linux host gives them.
      {"Alt-1", press('1', 0x02, L'1', alt), 0x7800},
      {"Alt-3", press('3', 0x04, L'3', alt), 0x7A00},
      {"Alt-0", press('0', 0x0B, L'0', alt), 0x8100},
      {"Alt-minus", press(VK_OEM_MINUS, 0x0C, L'-', alt), 0x8200},
      {"Alt-=", press(VK_OEM_PLUS, 0x0D, L'=', alt), 0x8300},
      {"Alt-1, no scan code given", press('1', 0, L'1', alt), 0x7800},
      {"Alt-Space", press(VK_SPACE, 0x39, L' ', alt), 0x3920},
      {"Alt with keypad minus", press(VK_SUBTRACT, 0x4A, L'-', alt), 0x4A00},
      // Alt with the keypad's digits makes a character, given with Alt's release.
      {"Alt with keypad 1", press(VK_END, 0x4F, 0, alt), 0xFFFF},
      {"Alt with keypad 1, Num Lock", press(VK_NUMPAD1, 0x4F, 0, alt | NUMLOCK_ON), 0xFFFF},
      {"Alt with keypad 5", press(VK_CLEAR, 0x4C, 0, alt), 0xFFFF},
      {"Alt with the grey End", press(VK_END, 0x4F, 0, alt | enhanced), 0x9F00},
      {"Alt released with 130", press(VK_MENU, 0x38, L'\u00e9', 0, FALSE), 0x0082},
      {"Alt released with 65", press(VK_MENU, 0x38, L'A', 0, FALSE), 0x0041},
      {"Alt released with 0130, not in code page 437", press(VK_MENU, 0x38, L'\u201a', 0, FALSE),
       0xFFFF},
      {"Alt released alone", press(VK_MENU, 0x38, 0, 0, FALSE), 0xFFFF},
      {"Alt pressed", press(VK_MENU, 0x38, 0, alt), 0xFFFF},
  };
  for (const auto& c : cases) {
    auto code = bios_key(c.record);
    // An empty result is compared as 0xFFFF, so a key whose code was really 0xFFFF could not be
    // told from none.
    EXPECT_EQ(code ? uint32_t{*code} : 0xFFFFu, c.code) << c.what;
  }
}

// The console's colours are the PC's attribute bits; what cannot be seen is a blank.
TEST(ConsoleScreen, CellsLookAsOnThePc) {
  struct Case {
    uint8_t character, attribute;
    wchar_t glyph;
    // The low four bits are the character's colour and the next three the background. Bit 7 is
    // blink and is dropped, since the console would show it as a bright background: 0x9E becomes
    // 0x1E.
    WORD colours;
  };
  // Where no character can be seen, the cell becomes a space and its foreground bits are cleared,
  // while the background stays: NUL on 0x4F gives 0x40. Cells that look alike therefore compare
  // equal, whatever their hidden colour was.
  const Case cases[] = {
      {'A', 0x07, L'A', 0x07},        // grey on black
      {'A', 0x1E, L'A', 0x1E},        // yellow on blue
      {0xC4, 0x1E, L'\u2500', 0x1E},  // a box line
      {0x01, 0x07, L'\u263A', 0x07},  // a control byte shows its glyph
      {'A', 0x9E, L'A', 0x1E},        // blink is no brighter background
      {'A', 0x00, L' ', 0x00},        // black on black
      {'A', 0x11, L' ', 0x10},        // the same colour as its background
      {0x00, 0x4F, L' ', 0x40},       // NUL
      {' ', 0x2F, L' ', 0x20},
  };
  for (const auto& c : cases) {
    CHAR_INFO cell = cell_look(c.character, c.attribute);
    // A uint8_t would be printed as a character, so both values are cast to int to show as numbers
    // in the message.
    EXPECT_EQ(cell.Char.UnicodeChar, c.glyph) << int(c.character) << " " << int(c.attribute);
    EXPECT_EQ(cell.Attributes, c.colours) << int(c.character) << " " << int(c.attribute);
  }
}

}  // namespace
}  // namespace troven::host::windows
