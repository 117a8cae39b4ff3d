// A machine with its run-time and its screen in-process: keys typed at a chosen
// pace, standard streams as buffers, and the screen read back as rows.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "console/screen.h"
#include "platform/machine.h"
#include "rig/rig.h"
#include "runtime/error.h"

namespace troven::console::testing {

struct TestMachine {
  TestMachine();
  platform::Machine machine;
  runtime::Runtime rt{machine};
  // Keys as typed: keys before the next pause count as type-ahead.
  rig::ScriptedKeys keys{rig::Typeahead::discarded, &machine.video};

  // The screen, made at first use so that a test can set up the display before.
  Screen& screen();

  // Keys arriving all at once (each byte a character key), one by one, or singly.
  void type(std::string_view text);
  void type_slowly(std::string_view text);
  void press(uint16_t code);
  void pause();

  // Standard input from bytes, standard output into a buffer; the console flags follow.
  std::shared_ptr<rig::BufferDevice> redirect_input(std::string bytes);
  std::shared_ptr<rig::BufferDevice> redirect_output();

  // What the main run has on the screen before its prompt: cleared in 0 on 0,
  // the banner box in 14 on 1, an empty line in 7 on 0; the print position at row 5.
  void main_run_screen();

  // Row r (from 1): its characters with trailing blanks removed; its attributes.
  std::string row(int r) const;
  std::string attributes(int r) const;
  uint8_t attribute(int r, int c) const;
  int bells() const { return static_cast<int>(machine.video.bells); }

 private:
  std::unique_ptr<Screen> screen_;
};

// n copies of byte c.
inline std::string repeat(size_t n, char c) {
  return std::string(n, c);
}

}  // namespace troven::console::testing
