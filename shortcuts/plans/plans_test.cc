#include "shortcuts/plans/plans.h"

#include <gtest/gtest.h>

#include "internal/output/exit.h"

namespace zarn::plans {
namespace {

TEST(ParseModelListPlan, Table) {
  struct Case {
    std::string in, want, want_err;
  } cases[] = {
      {"", "agent-plan-team", ""},
      {"   ", "agent-plan-team", ""},
      {" Coding-Plan ", "coding-plan", ""},
      {"AGENT-PLAN", "agent-plan", ""},
      {"coding-plan-team", "coding-plan-team", ""},
      {" Bogus ", "", "--plan must be one of agent-plan / coding-plan / agent-plan-team / coding-plan-team, got \"bogus\""},
  };
  for (const auto& c : cases) {
    auto got = parseModelListPlan(c.in);
    if (c.want_err.empty()) {
      ASSERT_TRUE(got) << c.in;
      EXPECT_EQ(*got, c.want);
      continue;
    }
    ASSERT_FALSE(got);
    const auto* ee = output::AsExitError(got.error());
    ASSERT_NE(ee, nullptr);
    EXPECT_EQ(ee->Code, 2);
    EXPECT_EQ(ee->Detail->Type, "validation");
    EXPECT_EQ(ee->Detail->Message, c.want_err);
  }
}

}  // namespace
}  // namespace zarn::plans
