// The line editor and the file-name prompt fed arbitrary keys.
//
// Input: a settings byte, a starting row and a starting column, then keys as
// BIOS codes (two bytes each, low byte first). With standard input redirected
// the bytes after the settings are the bytes DOS hands out on handle 0.
#include "console/editor.h"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>

#include "console/prompt.h"
#include "console/screen.h"
#include "fuzz_machine.h"
#include "rig/buffer_device.h"
#include "runtime/error.h"

namespace {

using namespace troven;

namespace setting {
constexpr uint8_t through_prompt = 0x01;  // ask for the output file name, else edit lines
constexpr uint8_t standard_keyboard = 0x02;
constexpr uint8_t slow_typist = 0x04;  // no key ever waits: each key is its own batch
constexpr uint8_t input_redirected = 0x08;
constexpr uint8_t output_redirected = 0x10;
constexpr uint8_t forty_columns = 0x20;
constexpr uint8_t monochrome = 0x40;
}  // namespace setting

// Keys from the input; each time the editor waits for one, the print position must be
// a cell of the screen (the wrap step keeps it off the cell past the last column).
class FuzzKeys : public bios::KeySource {
 public:
  std::deque<uint16_t> keys;
  bool slow = false;
  console::Screen* screen = nullptr;
  bool broken = false;  // a break discarded the type-ahead; the end's key wait follows

  std::optional<uint16_t> next_key(bool wait) override {
    if (broken || keys.empty()) return std::nullopt;
    if (!wait && slow) return std::nullopt;
    if (wait && screen) check_position(*screen);
    uint16_t k = keys.front();
    keys.pop_front();
    return k;
  }
  void discard_typeahead() override {
    keys.clear();
    broken = true;
  }

  static void check_position(const console::Screen& s) {
    console::Position p = s.print_position();
    fuzz::require(p.row >= 1 && p.row <= s.height(), "the print position left the screen's rows");
    fuzz::require(p.column >= 1 && p.column <= s.width(),
                  "the print position left the screen's columns while waiting for a key");
  }
};

void check_line(const std::string& line) {
  fuzz::require(line.size() <= console::longest_line, "the edit line grew past 255 bytes");
  fuzz::require(line.find('\0') == std::string::npos, "the edit line holds NUL");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  const uint8_t settings = data[0];
  const uint8_t start_row = data[1], start_column = data[2];
  data += 3;
  size -= 3;

  fuzz::Pc pc;
  if (settings & setting::forty_columns) bios::set_video_mode(pc.machine.video, 1);
  if (settings & setting::monochrome) {
    pc.machine.video.adapter = bios::Adapter::mda;
    pc.machine.video.display = bios::Display::monochrome;
    bios::set_video_mode(pc.machine.video, 7);
  }
  pc.machine.keyboard.enhanced = !(settings & setting::standard_keyboard);
  FuzzKeys keys;
  keys.slow = settings & setting::slow_typist;
  pc.machine.keyboard.source = &keys;
  runtime::Runtime rt(pc.machine);
  if (settings & setting::input_redirected) {
    std::string bytes = fuzz::bytes_of(data, size);
    pc.machine.dos.set_standard_device(0, std::make_shared<rig::BufferDevice>(bytes, 0x0002));
    rt.input_redirected = true;
  } else {
    for (size_t i = 0; i + 1 < size; i += 2) keys.keys.push_back(data[i] | data[i + 1] << 8);
  }
  auto out = std::make_shared<rig::BufferDevice>(std::string{}, 0x0002);
  if (settings & setting::output_redirected) {
    pc.machine.dos.set_standard_device(1, out);
    rt.output_redirected = true;
  }

  console::Screen screen(rt);
  screen.clear_screen();
  screen.set_print_position({start_row % screen.height() + 1, start_column % screen.width() + 1});
  keys.screen = &screen;
  try {
    if (settings & setting::through_prompt) {
      check_line(console::ask_for_output_file_name(rt, screen));
    } else {
      for (;;) {
        check_line(console::edit_line(rt, screen));
        FuzzKeys::check_position(screen);
        screen.line_end();
      }
    }
  } catch (const runtime::ProgramEnd&) {
    // A break, or the keys ran out (the BIOS then gives Ctrl-Break).
  } catch (const runtime::RaisedError& e) {
    fuzz::require(e.number == runtime::err::input_past_end && rt.input_redirected,
                  "the prompt raised an error other than 62 at the end of standard input");
  }
  return 0;
}
