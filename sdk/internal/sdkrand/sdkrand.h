// The SDK's one pseudo-random source, seeded with the time at start and
// locked, so that back-off jitter can be drawn from any task.
#pragma once

#include <cstdint>

namespace halvex::sdkrand {

// Uniform in [0, n); n must be positive.
int64_t Int63n(int64_t n);
void Seed(int64_t seed);

}  // namespace halvex::sdkrand
