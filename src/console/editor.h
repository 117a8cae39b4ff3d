// The line editor of the file-name prompt: keys from the BIOS keyboard (or
// bytes from redirected standard input), a key batch of up to 16 characters,
// overwrite and insert mode, word moves, and the echo through the screen.
#pragma once

#include <cstdint>
#include <string>

#include "console/screen.h"
#include "runtime/error.h"

namespace troven::console {

enum class KeyKind : uint8_t { typed, action, refusal, function_key, nothing };

enum class Action : uint8_t {
  none,
  word_left,
  break_program,
  erase_to_end,
  word_right,
  ctrl_j,
  start_of_line,
  enter,
  end_of_line,
  switch_mode,
  function_key_line,
  erase_line,
  right,
  left,
  del,
  backspace,
  tab,
};

struct Key {
  KeyKind kind = KeyKind::nothing;
  Action action = Action::none;
  uint8_t character = 0;  // of a typed character
};

// What a BIOS key code (scan code << 8 | character) does at the prompt.
Key classify_key(uint16_t code, bool enhanced);
// What a byte of redirected standard input does: the key that gives that code.
Key classify_byte(uint8_t byte);

constexpr size_t longest_line = 255;
constexpr size_t batch_size = 16;

// Runs the line editor from the print position until Enter; returns the typed
// line and leaves the print position where the cursor stood at Enter. A break
// ends the program; standard input that ends first raises error 62.
std::string edit_line(runtime::Runtime& rt, Screen& screen);

}  // namespace troven::console
