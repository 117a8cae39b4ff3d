/*
 * Makes empty lock tables under shared ownership.
 */
#include "platform/host/linux/locks.h"

namespace troven::host::linux {

// Each call returns a new, independent table.
std::shared_ptr<HostLocks> make_host_locks() {
  return std::make_shared<HostLocks>();
}

}  // namespace troven::host::linux
