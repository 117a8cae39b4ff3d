// What every fuzz target shares: a fresh machine with drive C: in memory and
// current, and a check that stops the run loudly when an invariant breaks.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

#include "platform/dos/memory_volume.h"
#include "platform/machine.h"

namespace troven::fuzz {

// An invariant that does not hold is a finding: abort, so that libFuzzer keeps the input.
inline void require(bool holds, const char* what) {
  if (holds) return;
  std::fprintf(stderr, "invariant broken: %s\n", what);
  std::abort();
}

struct Pc {
  platform::Machine machine;
  std::shared_ptr<dos::MemoryVolume> c = std::make_shared<dos::MemoryVolume>();

  Pc() {
    machine.dos.mount('C', c);
    machine.dos.set_current_drive(2);
  }
};

inline std::string bytes_of(const uint8_t* data, size_t size) {
  return std::string(reinterpret_cast<const char*>(data), size);
}

}  // namespace troven::fuzz
