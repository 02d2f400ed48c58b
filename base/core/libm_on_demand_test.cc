// The maths functions the release binary defines itself and forwards to the
// maths library it opens on first use: each must reach the library function
// of its own name, with its arguments in order. This program links them too,
// so every call below goes through the forwarding.
#include <gtest/gtest.h>

#include <cfenv>
#include <cmath>

namespace {

// Through a volatile, so the compiler cannot work the results out itself
// and skip the calls.
double Opaque(double x) {
  volatile double v = x;
  return v;
}

TEST(LibmOnDemand, EachFunctionReachesItsNamesake) {
  struct Case {
    const char* name;
    double got;
    double want;
  };
  // Arguments where neighbouring functions differ (floor and round at 2.5,
  // log2 and log10 of 1000, pow with its arguments swapped).
  const Case cases[] = {
      {"pow(2, 10)", pow(Opaque(2), Opaque(10)), 1024},
      {"pow(10, -2)", pow(Opaque(10), Opaque(-2)), 0.01},
      {"exp2(-3)", exp2(Opaque(-3)), 0.125},
      {"log2(1024)", log2(Opaque(1024)), 10},
      {"log10(1000)", log10(Opaque(1000)), 3},
      {"log10(1e-6)", log10(Opaque(1e-6)), -6},
      {"floor(2.5)", floor(Opaque(2.5)), 2},
      {"floor(-2.5)", floor(Opaque(-2.5)), -3},
      {"round(2.5)", round(Opaque(2.5)), 3},
      {"round(-2.5)", round(Opaque(-2.5)), -3},
      {"llround(-2.5)", static_cast<double>(llround(Opaque(-2.5))), -3},
      {"llround(4503599627370497)", static_cast<double>(llround(Opaque(4503599627370497.0))), 4503599627370497.0},
      {"ldexp(0.75, 4)", ldexp(Opaque(0.75), 4), 12},
      {"ldexp(1, -1074)", ldexp(Opaque(1), -1074), 4.9406564584124654e-324},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want) << c.name;
  EXPECT_TRUE(std::isnan(log10(Opaque(-1))));
  EXPECT_EQ(pow(Opaque(0), Opaque(-1)), HUGE_VAL);
}

TEST(LibmOnDemand, RoundingModeIsSetAndRead) {
  const int before = fegetround();
  ASSERT_EQ(before, FE_TONEAREST);
  for (int mode : {FE_DOWNWARD, FE_UPWARD, FE_TOWARDZERO, FE_TONEAREST}) {
    ASSERT_EQ(fesetround(mode), 0) << mode;
    EXPECT_EQ(fegetround(), mode);
    // The mode reaches the arithmetic, not only the function's answer.
    const double third = Opaque(1) / Opaque(3);
    if (mode == FE_DOWNWARD || mode == FE_TOWARDZERO) {
      EXPECT_LT(third * 3, 1) << mode;
    } else if (mode == FE_UPWARD) {
      EXPECT_GT(third * 3, 1) << mode;
    }
  }
  EXPECT_NE(fesetround(-1), 0);
  EXPECT_EQ(fegetround(), FE_TONEAREST);
}

}  // namespace
