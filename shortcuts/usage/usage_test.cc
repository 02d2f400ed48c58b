/*
 * Checks the two pure helpers, extractSuffix and viewerFromConfig, directly, and the stats, plan
 * and plan-details commands through the command tree. The command tests prepare a reply on a fake
 * invoker, run the command line, then look at the recorded request and the printed JSON. Where a
 * command is refused, they also check that no request was made.
 */
#include "shortcuts/usage/usage.h"

#include <gtest/gtest.h>

#include "base/reflect/record_codec.h"
#include "internal/output/exit.h"
#include "shortcuts/common/testing_fakes.h"

namespace zarn::usagecmd {
namespace {

using nlohmann::json;

// Covers outer spaces, a key without a star, several groups of stars, a star at the very end and a
// blank key. The last two give an empty suffix, which listMyAPIKeySuffixes skips.
TEST(ExtractSuffix, TextAfterTheLastStar) {
  const std::pair<const char*, const char*> cases[] = {
      {"  sk-****abcd ", "abcd"}, {"plain", "plain"}, {"ab**cd*ef", "ef"}, {"abc*", ""}, {"   ", ""}};
  for (const auto& [in, want] : cases) EXPECT_EQ(extractSuffix(in), want) << in;
}

// Comparing the dumped text also fixes the order of the keys. In the second case is_root and the
// user and account fields are missing because they are empty, and the special project name appears
// in its display form.
TEST(ViewerFromConfig, WithAndWithoutAConfiguration) {
  EXPECT_EQ(reflect::ToJSON(viewerFromConfig(nullptr)).dump(), R"({"auth_method":"none"})");
  core::CliConfig cfg;
  cfg.APIKey = "k";
  cfg.ProfileName = "p";
  cfg.ProjectName = "__zarn_account_all__";
  cfg.Region = "cn-beijing";
  EXPECT_EQ(reflect::ToJSON(viewerFromConfig(&cfg)).dump(),
            R"({"auth_method":"apikey","profile":"p","tenant":"halv","region":"cn-beijing","project_name":"账号全部资源"})");
}

common::RecordsRun usageRun() {
  core::CliConfig cfg;
  cfg.APIKey = "k";
  return common::RecordsRun(Shortcuts(), cfg);
}

// Four rows come back and three are counted. The free_for_coding_plan row is left out of both the
// count and the total; "abc" is no number and adds nothing, though its row still counts. So the
// total is 12.5 - 2.5 = 10, printed without decimals.
TEST(UsageStats, AModelFilterAndTotals) {
  auto run = usageRun();
  run.invoker->On("GetInferenceUsage", json::parse(R"({"Result":{
      "Fields":[{"Name":"ModelName","Type":"STRING"},{"Name":"BillingStatus","Type":"STRING"},
                {"Name":"Tokens","Type":"DOUBLE"}],
      "Data":[["m","normal","12.5"],["m","normal","-2.5"],["m","normal","abc"],["m","free_for_coding_plan","100"]],
      "DataCount":4}})"));
  Error err = run.root->Execute({"usage", "stats", "--start", "2026-05-01", "--end", "2026-05-02", "--model", "m"});
  ASSERT_FALSE(err) << err.Text();
  EXPECT_EQ(run.invoker->Bodies("GetInferenceUsage").at(0).at("Filters"),
            json::parse(R"([{"Key":"ModelName","Values":["m"]},{"Key":"ModelUnitID","Values":[]},
                            {"Key":"BillingStatus","Values":[]}])"));
  const json out = json::parse(run.out.str());
  EXPECT_EQ(out.at("totals"), json::parse(R"({"Tokens":"10"})"));
  EXPECT_EQ(out.at("data_count"), 3);
  EXPECT_FALSE(run.invoker->Bodies("GetInferenceUsage").at(0).contains("ShowWindowDetail"));
}

// "model" is accepted and "user" is not, so one bad part refuses the whole list. The null from
// AsExitError shows that this error carries no exit code of its own.
TEST(UsageStats, AnUnknownDimensionIsAPlainError) {
  auto run = usageRun();
  Error err = run.root->Execute({"usage", "stats", "--start", "2026-05-01", "--end", "2026-05-02", "--by", "model,user"});
  ASSERT_TRUE(err);
  EXPECT_EQ(output::AsExitError(err), nullptr);
  EXPECT_EQ(err.Text(), "unsupported --by dimension \"user\", want model, endpoint, or apikey");
  EXPECT_TRUE(run.invoker->Calls().empty());
}

// The counterpart of the check in AModelFilterAndTotals that the key is absent without the flag:
// here false must be sent, which is why the option is a std::optional.
TEST(UsageStats, AnExplicitFalseWindowDetailIsSent) {
  auto run = usageRun();
  run.invoker->On("GetInferenceUsage", json::object());
  Error err = run.root->Execute(
      {"usage", "stats", "--start", "2026-05-01", "--end", "2026-05-01", "--show-window-detail=false"});
  ASSERT_FALSE(err) << err.Text();
  EXPECT_EQ(run.invoker->Bodies("GetInferenceUsage").at(0).at("ShowWindowDetail"), false);
}

// A usage conflict is an exit error with code 2, in contrast to the plain error for an unknown
// dimension.
TEST(UsagePlan, AllAndProductConflict) {
  auto run = usageRun();
  Error err = run.root->Execute({"usage", "plan", "--all", "--product", "agent-plan"});
  const auto* ee = output::AsExitError(err);
  ASSERT_NE(ee, nullptr) << err.Text();
  EXPECT_EQ(ee->Code, 2);
  EXPECT_EQ(ee->Detail->Message, "--all is mutually exclusive with --product");
  EXPECT_TRUE(run.invoker->Calls().empty());
}

// "HOUR" is sent as "Hour", and the two --model flags arrive as one list in the order given. An
// empty reply still prints a details array, so readers of the output need not handle a missing
// key.
TEST(UsagePlanDetails, HourIsSentCapitalised) {
  auto run = usageRun();
  run.invoker->On("GetUsageDetails", json::object());
  Error err = run.root->Execute({"usage", "plan-details", "--start", "2099-01-01", "--end", "2099-01-02",
                                 "--interval", "HOUR", "--model", "a", "--model", "b"});
  ASSERT_FALSE(err) << err.Text();
  EXPECT_EQ(run.invoker->Bodies("GetUsageDetails").at(0),
            json::parse(R"({"Filter":{"ObjectName":["a","b"],"StartTime":"2099-01-01","EndTime":"2099-01-02"},
                            "QueryInterval":"Hour"})"));
  EXPECT_EQ(json::parse(run.out.str()), json::parse(R"({"details":[]})"));
}

}  // namespace
}  // namespace zarn::usagecmd
