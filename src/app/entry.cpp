// Program entry and argument checks.
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/troven.h"
#include "app/troven_app.h"
#include "platform/dos/names.h"

namespace troven::app {

namespace {

constexpr std::string_view syntax_line =
    "Syntax:  TROVEN [drive:\\][path\\]  You must enter the trailing backslash !";
constexpr std::string_view example_line = "        Eg:  TROVEN C:\\  or  TROVEN C:\\PCB\\";

// Leaves the text colours set for whatever the caller writes next.
void usage_lines(Troven& t) {
  console::Screen& s = t.screen;
  s.clear_screen();
  set_colours(s, banner_colours);
  s.show_banner_box();
  set_colours(s, text_colours);
  s.write_line("");
  s.write_line(syntax_line);
  s.write_line("");
  s.write_line(example_line);
}

[[noreturn]] void usage_screen(Troven& t) {
  runtime::at_label(t.rt, label::usage);
  usage_lines(t);
  runtime::end_program(t.rt, runtime::return_code::command_line_unusable);
}

// Quotes the argument as parsed, so a typed c:\pcb is shown as C:\PCB.
[[noreturn]] void backslash_error_screen(Troven& t) {
  runtime::at_label(t.rt, label::backslash);
  usage_lines(t);
  console::Screen& s = t.screen;
  s.write_line("");
  set_colours(s, backslash_colours);
  s.write_line("TROVEN Error --> " + directory_argument(t) +
               " You must enter the trailing backslash !");
  set_colours(s, text_colours);
  runtime::end_program(t.rt, runtime::return_code::command_line_unusable);
}

// Text at the screen's print position, once the program's screen is back from a child, in
// the colours given or else the screen's present ones; "\r\n" is a line end. False when the
// program is gone.
bool screen_text(const std::weak_ptr<Troven>& weak, std::string_view text,
                 std::optional<Colours> colours = std::nullopt) {
  auto troven = weak.lock();
  if (!troven) return false;
  console::Screen& s = troven->screen;
  s.take_screen_from_child();
  if (colours) set_colours(s, *colours);
  if (text == "\r\n")
    s.line_end();
  else
    s.write_text(text);
  return true;
}

}  // namespace

std::string directory_argument(const Troven& t) {
  const std::string& tail = t.rt.machine.dos.process.command_tail;
  size_t i = 1;  // past the length byte
  while (i < tail.size() && tail[i] == ' ') ++i;
  std::string argument;
  for (; i < tail.size() && tail[i] != '\r' && tail[i] != '\0'; ++i) {
    argument += dos::upper(tail[i]);
  }
  return argument;
}

void select_outcome(Troven& t) {
  t.screen.clear_screen();
  std::string argument = directory_argument(t);
  // Must come before the next test, since back() on an empty string is undefined.
  if (argument.empty()) usage_screen(t);
  if (argument.back() != '\\') backslash_error_screen(t);
  main_run(t);
}

int troven_main(platform::Machine& machine) {
  return runtime::run_program(machine, [](runtime::Runtime& rt) {
    auto t = std::make_shared<Troven>(rt);
    std::weak_ptr<Troven> weak = t;
    // The general error report continues where DOS output left the cursor, in the
    // screen's colours; the key wait after it in its own.
    rt.set_report_output([weak](std::string_view text) { return screen_text(weak, text); });
    rt.set_key_wait_output(
        [weak](std::string_view text) { return screen_text(weak, text, key_wait_colours); });
    select_outcome(*t);
  });
}

}  // namespace troven::app
