// What both hosts' process entries share: the machine a run starts with, and
// the run itself, whose failure is said on standard error.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/machine.h"

namespace troven::host {

// What the start-up layer itself returns when it cannot run the program.
constexpr int start_failure = 255;

// The environment ("NAME=value" strings, as DOS bytes) and the command tail of the
// arguments the program was started with.
void set_up_machine(platform::Machine& machine, const std::vector<std::string>& environment,
                    const std::vector<std::string>& arguments);

// Runs the session (which gives the terminal or console back on its way out) and
// returns what it returns; a failure that escapes it is said on standard error and
// returns start_failure.
int run_session(const std::function<int()>& session);

}  // namespace troven::host
