/*
 * Runs tables of inputs through both rounding functions, covering halves of either sign, NaN,
 * infinities and numbers beyond the 64-bit range.
 */
#include "base/core/rounding.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace zarn {
namespace {

TEST(RoundHalfAwayFromZero, HalvesGoAwayFromZero) {
  struct Case {
    double in;
    int decimals;
    double want;
  };
  // 0.125 is exact in binary, so at two places it scales to exactly 12.5, a true half. 1e300
  // scales to 1e302, which is still finite, so it takes the ordinary path through round and
  // division.
  const Case cases[] = {
      {200.0 / 3, 2, 66.67}, {100.0 / 3, 2, 33.33}, {0.125, 2, 0.13},  {-0.125, 2, -0.13},
      {2.5, 0, 3},           {-2.5, 0, -3},         {0.05, 1, 0.1},    {12.34, 1, 12.3},
      {80, 2, 80},           {0, 2, 0},             {1e300, 2, 1e300},
  };
  for (const auto& c : cases) {
    EXPECT_DOUBLE_EQ(RoundHalfAwayFromZero(c.in, c.decimals), c.want) << c.in << " at " << c.decimals;
  }
  // NaN compares unequal even to itself, so it cannot be a row of the table above.
  EXPECT_TRUE(std::isnan(RoundHalfAwayFromZero(std::nan(""), 2)));
  EXPECT_EQ(RoundHalfAwayFromZero(INFINITY, 2), INFINITY);
}

TEST(TruncToInt64, TruncatesTowardZeroAndClamps) {
  struct Case {
    double in;
    int64_t want;
  };
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
  // For 1e30 and the infinities a plain cast to int64_t would be undefined, so these rows depend
  // on the clamping.
  const Case cases[] = {
      {2.9, 2}, {-2.9, -2}, {0.5, 0}, {1e30, kMax}, {-1e30, kMin}, {INFINITY, kMax}, {-INFINITY, kMin},
      {std::nan(""), 0}, {1751364000.75, 1751364000},
  };
  for (const auto& c : cases) EXPECT_EQ(TruncToInt64(c.in), c.want) << c.in;
}

}  // namespace
}  // namespace zarn
