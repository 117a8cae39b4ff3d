#include "console/prompt.h"

#include "console/editor.h"
#include "runtime/input.h"

namespace troven::console {

std::string ask_for_output_file_name(runtime::Runtime& rt, Screen& screen) {
  for (;;) {
    // No fit rule: the prompt goes on from the print position.
    screen.write_text(prompt_text);
    std::string line = edit_line(rt, screen);
    // Enter ends the row.
    screen.line_end();
    // A refused line gets the redo sequence and a fresh prompt.
    runtime::TypedLine typed = runtime::shape_typed_line(rt, line);
    if (typed.accepted) return typed.value;
    if (typed.diverted_error != 0) {
      screen.line_end();
      screen.write_text(runtime::error_message(typed.diverted_error));
    }
    screen.line_end();
    screen.write_text("Redo from start");
    screen.line_end();
  }
}

}  // namespace troven::console
