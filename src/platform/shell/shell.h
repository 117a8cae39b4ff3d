// The command interpreter: a program of this layer, started by DOS's load and
// execute with "/C command line". It does the redirections >, >> and <, and DIR.
#pragma once

#include <string_view>

#include "platform/dos/dos.h"

namespace troven::shell {

constexpr std::string_view interpreter_name = "Z:\\COMMAND.COM";

// Mounts drive Z: with COMMAND.COM on it and installs the interpreter as its program.
void install_command_interpreter(dos::Dos& dos);

// Runs one command line as the interpreter would after /C; returns its exit code.
uint8_t run_command_line(dos::Dos& dos, std::string_view line);

}  // namespace troven::shell
