#include <unistd.h>

#include <climits>
#include <csignal>
#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "app/troven.h"
#include "platform/host/host.h"
#include "platform/host/host_drives.h"
#include "platform/host/host_stream.h"
#include "platform/host/terminal.h"

extern char** environ;

namespace troven::host {

namespace {

// What the start-up layer itself returns when it cannot run the program.
constexpr int start_failure = 255;

// A terminal stays the console device the machine starts with; a file or a
// pipe becomes a host stream.
void attach_standard_streams(dos::Dos& dos) {
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (!isatty(fd)) dos.set_standard_device(static_cast<uint16_t>(fd), dos::make_host_stream(fd));
  }
}

}  // namespace

int host_main(int argc, char** argv) {
  // A closed pipe on standard output is a failed write, not the end of the process.
  std::signal(SIGPIPE, SIG_IGN);
  std::vector<std::string> environment;
  for (char** e = environ; e && *e; ++e) environment.emplace_back(*e);
  std::vector<std::string> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);

  platform::Machine machine;
  machine.set_environment(environment);
  machine.set_command_tail(platform::command_tail_text(arguments));
  // Drive C: is held from "." itself: a current directory that getcwd cannot name
  // (deleted, or deeper than PATH_MAX) is never taken for another.
  mount_host_drives(machine.dos, environment, ".");
  attach_standard_streams(machine.dos);
  try {
    Session session(machine);
    int code = app::troven_main(machine);
    session.finish();
    return code;
  } catch (const std::exception& e) {
    // The session has given the terminal back on its way out.
    std::fprintf(stderr, "troven: %s\n", e.what());
    return start_failure;
  } catch (...) {
    std::fprintf(stderr, "troven: stopped by an unexpected failure\n");
    return start_failure;
  }
}

}  // namespace troven::host
