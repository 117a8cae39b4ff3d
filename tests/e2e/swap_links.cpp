// The boundary's race for a program outside the test suite (troven.exe under Wine,
// tests/windows/link_race.sh): swaps a link to TARGET in for NAME, and back, without
// pause until SIGTERM, then leaves the real entry under its name.
//
//   troven_swap_links NAME TARGET
#include <signal.h>

#include <cstdio>
#include <string>

#include "rig/link_swapper.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: troven_swap_links NAME TARGET\n");
    return 2;
  }
  sigset_t term;
  sigemptyset(&term);
  sigaddset(&term, SIGTERM);
  // Blocked before the swapper's thread starts, so that only sigwait takes it.
  pthread_sigmask(SIG_BLOCK, &term, nullptr);
  std::string name = argv[1];
  troven::rig::LinkSwapper swapper({{name, argv[2], name + ".link~", name + ".real~"}});
  int signal = 0;
  sigwait(&term, &signal);
  std::printf("%ld swaps\n", swapper.stop());
  return 0;
}
