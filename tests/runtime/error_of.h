// The run-time error a step raises, as a value a table of cases can compare.
#pragma once

#include <cstdint>
#include <functional>

#include "runtime/error.h"

namespace troven::runtime::testing {

// The number of the error `step` raises; 0 when it raises none.
inline uint16_t error_of(const std::function<void()>& step) {
  try {
    step();
  } catch (const RaisedError& e) {
    return e.number;
  }
  return 0;
}

}  // namespace troven::runtime::testing
