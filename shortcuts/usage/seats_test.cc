/*
 * Runs `usage seats` through the whole command tree against a fake invoker, which answers with
 * prepared replies and records the requests. The tests compare the recorded request bodies, the
 * printed text and the exit error.
 */
#include <gtest/gtest.h>

#include "internal/output/exit.h"
#include "shortcuts/common/testing_fakes.h"
#include "shortcuts/usage/usage.h"

namespace zarn::usagecmd {
namespace {

using nlohmann::json;

// The profile names a project of its own, so a request that wrongly fell back to it would show
// "profile-project" instead of "default".
common::RecordsRun seatsRun() {
  core::CliConfig cfg;
  cfg.APIKey = "k";
  cfg.ProjectName = "profile-project";
  return common::RecordsRun(Shortcuts(), cfg);
}

TEST(UsageSeats, TheProjectIsTheFlagElseDefaultNeverTheProfiles) {
  const std::pair<std::vector<std::string>, json> cases[] = {
      {{}, json::parse(R"({"Filter":{},"PageSize":100,"Scene":"agent_plan_enterprise","ProjectName":"default"})")},
      {{"--project", " team ", "--page-number", "3", "--page-size", "5", "--seat-status", "idle"},
       json::parse(R"({"Filter":{"SeatStatus":1},"PageNum":3,"PageSize":5,"Scene":"agent_plan_enterprise",
                       "ProjectName":"team"})")},
  };
  // Each case gets a fresh run, so at(0) is its own first request. Without flags the size sent is
  // 100 and PageNum is absent; " team " arrives trimmed.
  for (const auto& [flags, body] : cases) {
    auto run = seatsRun();
    run.invoker->On("ListSeatInfos", json::parse(R"({"Result":{"Total":0}})"));
    std::vector<std::string> args = {"usage", "seats", "--product", "agent-plan-team"};
    args.insert(args.end(), flags.begin(), flags.end());
    Error err = run.root->Execute(args);
    ASSERT_FALSE(err) << err.Text();
    EXPECT_EQ(run.invoker->Bodies("ListSeatInfos").at(0), body);
    EXPECT_EQ(run.out.str(), "{\n  \"items\": []\n}\n");
  }
}

// Two spaces satisfy the required flag but trim to nothing, so runSeats must refuse them with code
// 2 before any call.
TEST(UsageSeats, ABlankProductIsRefused) {
  auto run = seatsRun();
  Error err = run.root->Execute({"usage", "seats", "--product", "  "});
  const auto* ee = output::AsExitError(err);
  ASSERT_NE(ee, nullptr) << err.Text();
  EXPECT_EQ(ee->Code, 2);
  EXPECT_EQ(ee->Detail->Message, "--product is required (agent-plan-team | coding-plan-team)");
  EXPECT_TRUE(run.invoker->Calls().empty());
}

}  // namespace
}  // namespace zarn::usagecmd
