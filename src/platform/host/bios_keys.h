// The PC keyboard's codes that both hosts make BIOS key codes of (scan code << 8 |
// character): the scan codes of the character keys, of the keys that are no
// character and of the function keys, by the shift state the BIOS looks at.
#pragma once

#include <cstdint>
#include <optional>

namespace troven::host {

// Which shift state picks a key's code: the BIOS looks at Alt, then Ctrl, then Shift.
enum class Shift : uint8_t { none, shift, ctrl, alt };

// Shift state from which modifiers are held.
constexpr Shift shift_of(bool shift, bool ctrl, bool alt) {
  return alt ? Shift::alt : ctrl ? Shift::ctrl : shift ? Shift::shift : Shift::none;
}

// The PC's keys that are no character, as each host names them by its own code.
enum class PcKey : uint8_t {
  backspace,
  tab,
  enter,
  escape,
  space,
  up,
  down,
  left,
  right,
  centre,  // the keypad's 5 without Num Lock
  insert,
  del,
  page_up,
  page_down,
  home,
  end,
};

// The scan code of the character key that gives an ASCII character, shifted or
// not (US layout); 0 for none.
uint8_t character_scan(uint8_t ascii);

// The code of a character key (by its scan code) held with Alt: the scan code alone,
// the digit row's own (1 to = give 78h to 83h), Space as without Alt.
uint16_t alt_character_code(uint8_t scan);

// The code of a key that is no character in a shift state; none where the PC has
// no such key (Keypad 5 with Alt).
std::optional<uint16_t> pc_key_code(PcKey key, Shift shift);

// The code of F1 to F12 (number 1 to 12) in a shift state.
uint16_t function_key_code(int number, Shift shift);

}  // namespace troven::host
