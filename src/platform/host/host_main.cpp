#include "app/troven.h"
#include "platform/host/host.h"

namespace troven::host {

int host_main(int argc, char** argv) {
  (void)argc;
  (void)argv;
  platform::Machine machine;
  return app::troven_main(machine);
}

}  // namespace troven::host
