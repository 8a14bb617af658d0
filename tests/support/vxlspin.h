// A delay counted in work done instead of read from a clock, for tests that
// vary the moment of an event (a kill, a release) without timing it: the
// same seed gives the same steps on every machine, and no outcome may
// depend on how long they take.
#pragma once

#include <cstdint>

namespace vxl::test {

// Busy-loops Steps steps (a step is about a nanosecond of an unoptimised
// sanitized build).
inline void Spin(uint64_t Steps) {
  volatile uint64_t Sink = 0;
  for (uint64_t I = 0; I < Steps; ++I) Sink = Sink + I;
}

}  // namespace vxl::test
