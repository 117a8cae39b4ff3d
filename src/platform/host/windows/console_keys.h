// Keys typed at the Windows console as a PC keyboard gives them: BIOS key
// codes, scan code << 8 | character, made from the virtual-key code, the scan
// code, the character and the shift state that ReadConsoleInputW gives.
#pragma once

#include <windows.h>

#include <cstdint>
#include <deque>
#include <functional>
#include <optional>

#include "platform/bios/keyboard.h"

namespace troven::host::windows {

// The BIOS code of one key press; nothing for a key that gives none (a shift
// key alone, a character outside code page 437).
std::optional<uint16_t> bios_key(const KEY_EVENT_RECORD& key);

// The BIOS keyboard's source on a console: its input records.
class ConsoleKeys : public bios::KeySource {
 public:
  // before_wait runs before every wait for a key (the screen is brought up to date);
  // once stop (an event) is set, a wait gives Ctrl-Break, so that the run ends.
  ConsoleKeys(HANDLE in, std::function<void()> before_wait, HANDLE stop = nullptr);

  // Without wait it never blocks. When the console's input has ended, a wait
  // gives Ctrl-Break (0000h) so that the program can end.
  std::optional<uint16_t> next_key(bool wait) override;
  void discard_typeahead() override;

 private:
  // Takes the records the console has (waiting for one when wait); false when none came.
  bool read_input(bool wait);
  bool stopping() const;

  HANDLE in_;
  std::function<void()> before_wait_;
  HANDLE stop_;
  std::deque<uint16_t> keys_;
  bool ended_ = false;
};

}  // namespace troven::host::windows
