/*
 * Runs a table of accepted and refused spellings through ParseDecimal, with an empty optional
 * standing for a refusal.
 */
#include "base/core/decimal.h"

#include <gtest/gtest.h>

namespace zarn {
namespace {

TEST(ParseDecimal, PlainDecimalNotationOnly) {
  struct Case {
    std::string_view in;
    std::optional<double> want;
  };
  const Case cases[] = {
      {"99.5", 99.5},     {"120", 120},           {"199.00", 199},       {"+1.5", 1.5},  {"-2", -2},
      {".5", 0.5},        {"5.", 5},              {"2e3", 2000},         {"1E-2", 0.01}, {"", std::nullopt},
      {".", std::nullopt}, {"NaN", std::nullopt}, {"Inf", std::nullopt}, {"-inf", std::nullopt},
      {"0x1p3", std::nullopt}, {" 1", std::nullopt}, {"1 ", std::nullopt}, {"1e", std::nullopt},
      {"1,5", std::nullopt}, {"+-1", std::nullopt}, {"1e400", std::nullopt},
  };
  // Comparing optionals covers both outcomes: an empty want equals only an empty result, so a 0 in
  // place of a refusal would fail.
  for (const auto& c : cases) EXPECT_EQ(ParseDecimal(c.in), c.want) << "in=[" << c.in << "]";
}

}  // namespace
}  // namespace zarn
