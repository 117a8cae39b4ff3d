/*
 * Joins a PC's parts and lays out what a DOS program finds at its start. The constructor points
 * DOS's console at this object's own video and keyboard through lambdas that hold its address, so
 * the object must stay where it was built. The setters replace the whole environment or command
 * tail in DOS's process, in DOS's byte layout.
 */
#include "platform/machine.h"

#include <algorithm>

#include "platform/shell/shell.h"

namespace troven::platform {

Machine::Machine() {
  dos.console.teletype = [this](uint8_t c) { bios::teletype(video, c); };
  dos.console.read_key = [this] { return bios::read_key(keyboard); };
  dos.console.key_waiting = [this] { return bios::key_waiting(keyboard).has_value(); };
  dos.console.flush_keys = [this] { bios::flush_keys(keyboard); };
  auto console = dos::make_console_device(dos.console);
  for (uint16_t handle = 0; handle < 3; ++handle) dos.set_standard_device(handle, console);
  shell::install_command_interpreter(dos);
  set_environment({});
}

void Machine::set_environment(const std::vector<std::string>& strings) {
  std::string block;
  bool has_comspec = std::any_of(strings.begin(), strings.end(), [](const std::string& s) {
    return s.compare(0, 8, "COMSPEC=") == 0;
  });
  if (!has_comspec) block += "COMSPEC=" + std::string(shell::interpreter_name) + '\0';
  for (const auto& s : strings) block += s + '\0';
  // An empty string ends the block, so its last string is followed by two zero bytes.
  block += '\0';
  dos.process.environment = block;
}

void Machine::set_command_tail(std::string_view text) {
  // DOS keeps at most 126 bytes of the tail, then the carriage return.
  std::string_view kept = text.substr(0, std::min<size_t>(text.size(), 126));
  std::string tail;
  // The length counts neither itself nor the carriage return: " /W" gives 3.
  tail += static_cast<char>(kept.size());
  tail += kept;
  tail += '\r';
  dos.process.command_tail = tail;
}

std::string command_tail_text(const std::vector<std::string>& arguments) {
  std::string text;
  for (const auto& a : arguments) text += " " + a;
  return text;
}

}  // namespace troven::platform
