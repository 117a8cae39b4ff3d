// TROVEN as a host program: a machine over the host's directories, terminal and streams.
#pragma once

namespace troven::host {

// Builds the machine from the host (drives, environment, standard streams, the
// terminal), runs TROVEN on it and gives back the terminal; returns DOS's return code.
int host_main(int argc, char** argv);

}  // namespace troven::host
