// The listing capture: the command interpreter's DIR into the work file.
#include <string>

#include "app/troven_app.h"
#include "runtime/files.h"

namespace troven::app {

namespace {

constexpr size_t max_command_line = 124;
// The interpreter's switch that runs one command and returns.
constexpr std::string_view run_and_return = "/C ";
constexpr std::string_view comspec = "COMSPEC=";
constexpr std::string_view default_interpreter = "\\COMMAND.COM";
constexpr runtime::Place command_place{0x1010, 0x01A0};
constexpr runtime::Place listing_place{0x1010, 0x01B4};

// The interpreter's path: the first environment string that starts "COMSPEC=".
std::string interpreter_path(const std::string& environment) {
  size_t i = 0;
  while (i < environment.size() && environment[i] != '\0') {
    size_t end = environment.find('\0', i);
    if (end == std::string::npos) end = environment.size();
    std::string_view entry(environment.data() + i, end - i);
    if (entry.substr(0, comspec.size()) == comspec)
      return std::string(entry.substr(comspec.size()));
    i = end + 1;
  }
  return std::string(default_interpreter);
}

}  // namespace

std::string listing_command(std::string_view argument) {
  return "DIR " + std::string(argument) + "*. >" + std::string(work_file);
}

std::string command_tail(std::string_view command_line) {
  std::string tail;
  tail += static_cast<char>(run_and_return.size() + command_line.size());
  tail += run_and_return;
  tail += command_line;
  tail += '\r';
  return tail;
}

void run_command(Troven& t, std::string_view c) {
  runtime::Runtime& rt = t.rt;
  dos::Dos& d = rt.machine.dos;

  // A command longer than a DOS command tail holds is refused.
  if (c.size() > max_command_line)
    runtime::raise_error(rt, runtime::err::illegal_function_call, command_place);
  dos::ProgramStart block;
  block.command_tail = command_tail(c);

  // COMSPEC names the interpreter, or it is \COMMAND.COM.
  std::string path = interpreter_path(d.process.environment);

  // The machine is handed back for the interpreter's run.
  runtime::hand_machine_to_child(rt);
  t.screen.hand_screen_to_child();

  // The default file control blocks, then load and execute.
  dos::Fcb fcb1, fcb2;
  std::string_view text = c;
  uint8_t result = d.parse_file_name(text, 0x01, fcb1);
  result = d.parse_file_name(text, result, fcb1);
  d.parse_file_name(text, result, fcb2);
  block.fcb1 = &fcb1;
  block.fcb2 = &fcb2;
  dos::Error e = d.load_and_execute(path, block);

  // The machine is taken again, whatever came of the run; the screen first,
  // so that an error in growing the memory back is shown where the child left off.
  t.screen.take_screen_from_child();
  runtime::take_machine_from_child(rt);

  // Only a failure to start the interpreter counts; its exit code never does.
  if (e == dos::Error::not_enough_memory)
    runtime::raise_error(rt, runtime::err::out_of_memory, command_place);
  if (e != dos::Error::none)
    runtime::raise_error(rt, runtime::err::illegal_function_call, command_place);
}

void capture(Troven& t) {
  run_command(t, listing_command(directory_argument(t)));
  // A listing the interpreter could not make whole (its redirection refused, a write cut
  // short, DIR refusing its words) is no listing of the directory: the work file may
  // hold stale or partial lines, so it fails here, before the path list is touched.
  // The interpreter tells it by its return code (DOS 4Dh).
  if (t.rt.machine.dos.child_return_code() != 0)
    runtime::raise_error(t.rt, runtime::err::illegal_function_call, listing_place);
  runtime::open_file(t.rt, work_file, listing_file, runtime::no_record_length,
                     runtime::mode::input);
  runtime::open_file(t.rt, t.output_name, path_list_file, runtime::no_record_length,
                     runtime::mode::append);
}

}  // namespace troven::app
