/*
 * Runs one table of operand pairs through the three saturating functions: results that fit must be
 * exact, and the others must clamp to the end of the range on the true result's side.
 */
#include "base/core/saturating.h"

#include <gtest/gtest.h>

namespace zarn {
namespace {

constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
constexpr int64_t kMin = std::numeric_limits<int64_t>::min();

TEST(Saturating, ClampsAtBothEndsAndIsExactInBetween) {
  struct Case {
    char op;
    int64_t a, b, want;
  };
  // 0 - kMin is 2^63, one more than kMax, so it clamps, while -1 - kMin is exactly kMax and does
  // not overflow. kMax / 1000 + 1 is the smallest factor whose product with 1000 no longer fits.
  const Case cases[] = {
      {'+', 1, 2, 3},
      {'+', kMax, 1, kMax},
      {'+', kMax - 1, 1, kMax},
      {'+', kMin, -1, kMin},
      {'+', kMin, kMax, -1},
      {'-', 5, 7, -2},
      {'-', kMax, -1, kMax},
      {'-', kMin, 1, kMin},
      {'-', 0, kMin, kMax},
      {'-', -1, kMin, kMax},
      {'-', 1'700'000'000'000, kMin + 5, kMax},
      {'*', 3'600, 1'000, 3'600'000},
      {'*', kMax / 1000 + 1, 1000, kMax},
      {'*', kMax, 1000, kMax},
      {'*', kMin, 1000, kMin},
      {'*', kMin, -1, kMax},
      {'*', -9'223'372'036'854'775, 1000, -9'223'372'036'854'775'000},
  };
  for (const auto& c : cases) {
    int64_t got = c.op == '+' ? SatAdd(c.a, c.b) : c.op == '-' ? SatSub(c.a, c.b) : SatMul(c.a, c.b);
    EXPECT_EQ(got, c.want) << c.a << " " << c.op << " " << c.b;
  }
}

}  // namespace
}  // namespace zarn
