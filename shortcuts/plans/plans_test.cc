#include "shortcuts/plans/plans.h"

#include <gtest/gtest.h>

#include "internal/output/exit.h"
#include "shortcuts/common/testing_fakes.h"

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

// The plan records over a signed-in configuration with the given account id.
common::RecordsRun PlansRun(std::string account_id) {
  core::CliConfig cfg;
  cfg.APIKey = "k";
  cfg.AccountID = std::move(account_id);
  return common::RecordsRun(Shortcuts(), cfg);
}

TEST(PlansModelList, ZidoziRuroPlansNeedAnAccountID) {
  auto run = PlansRun("  ");
  Error err = run.root->Execute({"plans", "model-list", "--plan", "coding-plan"});
  const auto* ee = output::AsExitError(err);
  ASSERT_NE(ee, nullptr) << err.Text();
  EXPECT_EQ(ee->Code, 3);
  EXPECT_EQ(ee->Detail->Type, "auth");
  EXPECT_EQ(ee->Detail->Message,
            "plan \"coding-plan\" requires AccountID (run `zarncli auth login` to populate it from the SSO JWT)");
  EXPECT_TRUE(run.invoker->Calls().empty());
}

TEST(PlansModelList, AnAccountIDWithBlanksPassesTheCommandButNotTheListing) {
  auto run = PlansRun(" 21");
  run.invoker->On("GetSeatInfo", nlohmann::json::object());
  Error err = run.root->Execute({"plans", "model-list", "--plan", "coding-plan-team"});
  EXPECT_EQ(err.Text(),
            "plans model-list: coding-plan-team: 无效 AccountID \" 21\" (需正整数, 来自 JWT sub claim; 请先 zarncli "
            "auth login)");
  EXPECT_EQ(run.invoker->Calls().size(), 1u);  // the seat lookup comes first
  EXPECT_EQ(run.out.str(), "");
}

}  // namespace
}  // namespace zarn::plans
