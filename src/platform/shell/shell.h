// The command interpreter: a program of this layer, started by DOS's load and
// execute with "/C command line". It does the redirections >, >> and <, and DIR.
#pragma once

#include <string_view>

#include "platform/dos/dos.h"

namespace troven::shell {

constexpr std::string_view interpreter_name = "Z:\\COMMAND.COM";

// Mounts drive Z: with COMMAND.COM on it and installs the interpreter as its program.
void install_command_interpreter(dos::Dos& dos);

// The interpreter's exit codes (DOS 4Dh gives them to its parent).
namespace exit_code {
// The command did its work; for DIR also a pattern that matched nothing.
constexpr uint8_t success = 0;
// The command did not: a syntax error, an unknown command, DIR refusing its words or
// failing to search, a redirection that could not be made, or output that could not be
// written whole. What reached a redirected file is then no whole result.
constexpr uint8_t failure = 1;
}  // namespace exit_code

// Runs one command line as the interpreter would after /C; returns its exit code.
uint8_t run_command_line(dos::Dos& dos, std::string_view line);

}  // namespace troven::shell
