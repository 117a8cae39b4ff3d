// TROVEN's entry: the path list generator run on a machine.
#pragma once

#include "platform/machine.h"

namespace troven::app {

// Runs TROVEN on the machine (its command tail, drives, screen and keys); returns the return code.
int troven_main(platform::Machine& machine);

}  // namespace troven::app
