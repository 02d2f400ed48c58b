/*
 * Checks the plan, buy and renew parsers as plain functions, then runs `plans model-list` against
 * common::FakeDeps, whose invoker records calls and whose `out` collects what is printed. The
 * parser tests fill the options structs directly, so flag binding is not exercised and fields left
 * out keep their defaults. Refusals are compared with the whole message, so rewording one means
 * changing its text here too.
 */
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
    // An empty want_err marks a row that must parse; the `continue` keeps such rows away from the
    // error checks.
    if (c.want_err.empty()) {
      ASSERT_TRUE(got) << c.in;
      EXPECT_EQ(*got, c.want);
      continue;
    }
    ASSERT_FALSE(got);
    const auto* ee = output::AsExitError(got.error());
    // Has to be an ASSERT, since the next lines dereference the pointer.
    ASSERT_NE(ee, nullptr);
    EXPECT_EQ(ee->Code, 2);
    EXPECT_EQ(ee->Detail->Type, "validation");
    EXPECT_EQ(ee->Detail->Message, c.want_err);
  }
}

TEST(ParseBuyInput, NormalisesAndDefaults) {
  auto a = parseBuyInput({.plan = " Agent-Plan ", .tier = "MAX"});
  ASSERT_TRUE(a);
  EXPECT_EQ(a->plan, "agent-plan");
  EXPECT_EQ(a->tier, "max");
  EXPECT_EQ(a->duration, 1);
  auto b = parseBuyInput({.plan = "coding-plan", .tier = "pro", .duration = 12, .quantity = 5});
  ASSERT_TRUE(b);
  EXPECT_EQ(b->quantity, 0);  // personal plans buy one subscription whatever --quantity says
  EXPECT_EQ(b->duration, 12);
  // The numbers sit just outside their limits: 13 months against a maximum of 12, 0 seats against
  // a minimum of 1. The " " plan shows that blank text counts as missing.
  const std::pair<BuyOptions, std::string> refused[] = {
      {{.plan = " ", .tier = "pro"}, "--plan is required"},
      {{.plan = "coding-plan", .tier = ""}, "--type is required"},
      {{.plan = "agent-plan", .tier = "small", .duration = 13}, "--duration must be 1..12, got 13"},
      {{.plan = "agent-plan-team", .tier = "small", .quantity = 0}, "--quantity is required for team plans (>= 1), got 0"},
  };
  for (const auto& [opts, message] : refused) {
    auto r = parseBuyInput(opts);
    ASSERT_FALSE(r) << message;
    const auto* ee = output::AsExitError(r.error());
    ASSERT_NE(ee, nullptr);
    EXPECT_EQ(ee->Code, 2);
    EXPECT_EQ(ee->Detail->Message, message);
  }
}

TEST(ParseRenewInput, SeatListsAreSplitAndKeepRepeats) {
  // Splits into " a", " ", "b ", "a" and ""; trimming drops the two blank pieces and leaves a, b,
  // a.
  auto r = parseRenewInput({.plan = "coding-plan-team", .seat_ids = " a, ,b ,a,"});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->seat_ids, (std::vector<std::string>{"a", "b", "a"}));
  auto personal = parseRenewInput({.plan = "agent-plan", .seat_ids = "   "});
  ASSERT_TRUE(personal);
  EXPECT_TRUE(personal->seat_ids.empty());
  auto missing = parseRenewInput({.plan = "agent-plan-team"});
  ASSERT_FALSE(missing);
  EXPECT_EQ(output::AsExitError(missing.error())->Detail->Message,
            "--seat-ids is required for team plans (comma-separated, e.g. seat-001,seat-002)");
}

// A signed-in configuration with the given account id.
core::CliConfig SignedIn(std::string account_id) {
  core::CliConfig cfg;
  cfg.APIKey = "k";
  cfg.AccountID = std::move(account_id);
  return cfg;
}

TEST(PlansModelList, ZidoziRuroPlansNeedAnAccountID) {
  // Two blanks rather than an empty string, so a plain empty() test in the command would fail
  // here.
  common::FakeDeps run(SignedIn("  "));
  Error err = runPlansModelList(Ctx::Background(), {.plan = "coding-plan"}, run);
  const auto* ee = output::AsExitError(err);
  ASSERT_NE(ee, nullptr) << err.Text();
  EXPECT_EQ(ee->Code, 3);
  EXPECT_EQ(ee->Detail->Type, "auth");
  EXPECT_EQ(ee->Detail->Message,
            "plan \"coding-plan\" requires AccountID (run `zarncli auth login` to populate it from the SSO JWT)");
  EXPECT_TRUE(run.invoker->Calls().empty());
}

TEST(PlansModelList, AnAccountIDWithBlanksPassesTheCommandButNotTheListing) {
  common::FakeDeps run(SignedIn(" 21"));
  // An empty reply lets the run get past the seat lookup and fail on the account ID instead.
  run.invoker->On("GetSeatInfo", nlohmann::json::object());
  Error err = runPlansModelList(Ctx::Background(), {.plan = "coding-plan-team"}, run);
  // The blank inside the quoted " 21" proves that the command passes the ID on untrimmed.
  EXPECT_EQ(err.Text(),
            "plans model-list: coding-plan-team: 无效 AccountID \" 21\" (需正整数, 来自 JWT sub claim; 请先 zarncli "
            "auth login)");
  EXPECT_EQ(run.invoker->Calls().size(), 1u);  // the seat lookup comes first
  EXPECT_EQ(run.out.str(), "");
}

}  // namespace
}  // namespace zarn::plans
