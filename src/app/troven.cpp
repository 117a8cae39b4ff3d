/*
 * Provides a troven_main that ignores its machine and returns 0.
 */
#include "app/troven.h"

namespace troven::app {

int troven_main(platform::Machine& machine) {
  (void)machine;
  return 0;
}

}  // namespace troven::app
