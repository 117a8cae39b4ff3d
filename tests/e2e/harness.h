// Running the built troven for real: on temporary directory trees, under tmux
// in a real terminal, and with pipes.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "rig/temp_tree.h"
#include "rig/terminal_driver.h"

namespace troven::e2e {

// A temporary directory, removed with everything below it at the end: the rig's one.
using rig::TempTree;

// Quotes a word for sh.
using rig::shell_quote;

struct RunResult {
  int code = -1;
  std::string out;
};

// Runs troven with the arguments in `directory`, standard input from `input`
// (through a pipe), standard output captured; `environment` adds NAME=value strings.
RunResult run_piped(const std::string& directory, const std::vector<std::string>& arguments,
                    const std::string& input, const std::vector<std::string>& environment = {});

// A tmux server of its own with one window (80x25 unless told) running a shell
// command under /bin/sh: the one tmux driver, shared with the host's tests.
using Terminal = rig::Tmux;

// The troven command line for a shell: the binary and its quoted arguments.
std::string troven_command(const std::vector<std::string>& arguments);

}  // namespace troven::e2e
