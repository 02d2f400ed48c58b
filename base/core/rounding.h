// Rounding of report figures: percentages and rates are shown with a fixed
// number of decimals, halves rounded away from zero (the decision is made on
// the double as it is, scaled), and counts read from floating-point metrics
// become integers without undefined behaviour for values a peer may send
// (NaN, infinities, huge numbers).
#pragma once

#include <cstdint>

namespace zarn {

// x rounded to `decimals` places, halves away from zero: 66.666 -> 66.67,
// -0.125 -> -0.13 at two places; 0.05 -> 0.1 at one. NaN and infinities
// come back unchanged.
double RoundHalfAwayFromZero(double x, int decimals);

// x truncated toward zero to a signed 64-bit integer, clamped to the type's
// range; NaN gives 0.
int64_t TruncToInt64(double x);

}  // namespace zarn
