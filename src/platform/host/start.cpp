#include "platform/host/start.h"

#include <cstdio>
#include <exception>

namespace troven::host {

void set_up_machine(platform::Machine& machine, const std::vector<std::string>& environment,
                    const std::vector<std::string>& arguments) {
  machine.set_environment(environment);
  machine.set_command_tail(platform::command_tail_text(arguments));
}

int run_session(const std::function<int()>& session) {
  try {
    return session();
  } catch (const std::exception& e) {
    // The session has given the terminal or console back on its way out.
    std::fprintf(stderr, "troven: %s\n", e.what());
    return start_failure;
  } catch (...) {
    std::fprintf(stderr, "troven: stopped by an unexpected failure\n");
    return start_failure;
  }
}

}  // namespace troven::host
