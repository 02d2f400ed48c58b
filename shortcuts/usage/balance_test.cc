/*
 * Covers the balance command from its flags to its printed JSON, and the pricing retry on its own.
 * Command tests run the shortcut against a fake invoker that returns canned replies and records
 * request bodies, so both what was sent and what was printed can be compared. Retry tests call
 * listPricingWithRetry with a scripted pricing service and usually an injected wait, which keeps
 * them free of real pauses.
 */
#include <gtest/gtest.h>

#include "internal/apis/errors.h"
#include "internal/output/exit.h"
#include "internal/service/pricing/pricing.h"
#include "shortcuts/common/testing_fakes.h"
#include "shortcuts/usage/usage.h"

namespace zarn::usagecmd {
namespace {

using nlohmann::json;

// Builds a fresh runner each time, so recorded calls and printed output never leak from one case
// into the next. The project stands for the profile's, the fallback when --project is not given.
common::RecordsRun balanceRun(std::string project = "") {
  core::CliConfig cfg;
  cfg.APIKey = "k";
  cfg.ProjectName = std::move(project);
  return common::RecordsRun(Shortcuts(), cfg);
}

// Reduces an error to an exit code and message: an exit error gives its own code and bare message,
// any other error gives 1 and its full text, and no error gives 0.
std::pair<int, std::string> balanceRefusal(const Error& err) {
  if (const auto* ee = output::AsExitError(err)) return {ee->Code, ee->Detail->Message};
  return {err ? 1 : 0, err.Text()};
}

// Every refusal must exit with code 2 before anything reaches the invoker. The blank type is
// trimmed to nothing and so reads as missing, not as invalid.
TEST(UsageBalance, TypeAndFlagScopeChecksSendNothing) {
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{"--type", "  "}, "--type is required (free-quota | media-asset | plan)"},
      {{"--type", "plan", "--model", "x"}, "--model is not valid for --type plan"},
      // The table's order decides which of several is named.
      {{"--type", "plan", "--project", "p", "--page-size", "5"}, "--page-size is not valid for --type plan"},
      {{"--type", "media-asset", "--all"}, "--all is not valid for --type media-asset"},
      {{"--type", "free-quota", "--seat", "s"}, "--seat is not valid for --type free-quota"},
      // Types are compared exactly; an unknown one skips the scope check.
      {{"--type", "Plan", "--model", "x"}, "--type \"Plan\" invalid; want one of: free-quota | media-asset | plan"},
  };
  for (const auto& [flags, message] : cases) {
    auto run = balanceRun();
    std::vector<std::string> args = {"usage", "balance"};
    args.insert(args.end(), flags.begin(), flags.end());
    EXPECT_EQ(balanceRefusal(run.root->Execute(args)), std::make_pair(2, message)) << message;
    // Shows that the refusal came from local checks and not from a reply of the platform.
    EXPECT_TRUE(run.invoker->Calls().empty()) << message;
  }
}

// The model m2 has neither a free quota nor packs and vanishes from the items, while total_count
// stays at the 3 the service reported.
TEST(UsageBalance, FreeQuotaKeepsModelsWithFreeUsageOrPacks) {
  auto run = balanceRun();
  run.invoker->On("ListModelChargeItems", json::parse(R"({"Result":{"PageNumber":1,"PageSize":20,"TotalCount":3,
      "Items":[
        {"FoundationModelName":"m1","DisplayName":"M1","VendorName":"V","State":"Available","IsOverdue":true,
         "InferenceFreeUsage":{"Total":500000,"Consumed":1250.5}},
        {"FoundationModelName":"m2"},
        {"FoundationModelName":"m3","ResourcePackItems":[
          {"Type":"token","Total":1000.9,"Consumed":0.5,"SyncTime":"2026-01-01"},
          {"Type":"image","Total":-2.7,"Consumed":1e300,"Reclaimed":3.99}]}]}})"));
  Error err = run.root->Execute({"usage", "balance", "--type", "free-quota", "--modality", " LLM "});
  ASSERT_FALSE(err) << err.Text();
  const json sent = run.invoker->Bodies("ListModelChargeItems").at(0);
  // No --page-size was given, so the default applies; the spaces around LLM must be gone from the
  // filter as well.
  EXPECT_EQ(sent["PageSize"], 20);
  EXPECT_EQ(sent["Filter"]["FoundationModelDomain"], "LLM");
  // In the image pack -2.7 is cut to -2 and 1e300 is held at the largest int64. Their difference
  // would fall one below the smallest int64, so remaining stops there. The token pack has no
  // reclaimed key because its figure is zero.
  EXPECT_EQ(json::parse(run.out.str()), json::parse(R"({"page_number":1,"page_size":20,"total_count":3,"items":[
      {"model":"m1","display_name":"M1","vendor":"V","state":"Available","is_overdue":true,
       "free_usage":{"total":500000,"consumed":1250.5,"remaining":498749.5}},
      {"model":"m3","resource_packs":[
        {"type":"token","total":1000,"consumed":0,"remaining":1000,"sync_time":"2026-01-01"},
        {"type":"image","total":-2,"consumed":9223372036854775807,"remaining":-9223372036854775808,"reclaimed":3}]}
      ]})"));
}

// The only model has nothing to show, so items must print as an empty list rather than disappear.
// The reply has no TotalCount, and its zero is left out of the output.
TEST(UsageBalance, FreeQuotaWithoutRowsPrintsAnEmptyList) {
  auto run = balanceRun();
  run.invoker->On("ListModelChargeItems",
                  json::parse(R"({"Result":{"PageNumber":2,"PageSize":5,"Items":[{"FoundationModelName":"m"}]}})"));
  Error err = run.root->Execute({"usage", "balance", "--type", "free-quota", "--page-number", "2", "--page-size", "5"});
  ASSERT_FALSE(err) << err.Text();
  EXPECT_EQ(json::parse(run.out.str()), json::parse(R"({"page_number":2,"page_size":5,"items":[]})"));
}

// A pricing service that answers from a list and keeps what it was asked.
class ListedPricing final : public pricing::Service {
 public:
  // Used in order, one for each call to ListPricing.
  std::vector<Result<pricing::ListPricingOutput>> answers;
  // Doubles as the call counter: its length after a push, less one, is the index of the next
  // answer.
  std::vector<int64_t> page_sizes;

  Result<pricing::ListPlanPricingOutput> ListPlanPricing(const Ctx&, const pricing::ListPlanPricingInput*) override {
    return Fail(std::string("not used"));
  }
  Result<pricing::ListPricingOutput> ListPricing(const Ctx&, const pricing::ListPricingInput* in) override {
    page_sizes.push_back(in->PageSize);
    // The checked at() throws when a call has no answer prepared, so an unexpected extra request
    // fails the test instead of passing unnoticed.
    auto next = answers.at(page_sizes.size() - 1);
    return next;
  }
};

// Each pair is the size asked for and the size expected on the retry. They cover plain halving (50
// to 25), an odd size (21 to 10), a half below the floor (15 to 10) and sizes at or under the
// floor, which are repeated as they are.
TEST(ListPricingWithRetry, ATransientFailureIsAskedOnceMoreWithASmallerPage) {
  const std::pair<int64_t, int64_t> sizes[] = {{20, 10}, {15, 10}, {8, 8}, {50, 25}, {10, 10}, {21, 10}};
  for (const auto& [size, retried] : sizes) {
    ListedPricing svc;
    svc.answers = {Fail(std::string("ListModelChargeItems: api: API error: ServiceUnavailable")),
                   pricing::ListPricingOutput{.TotalCount = 7}};
    std::vector<std::chrono::nanoseconds> waits;
    auto out = listPricingWithRetry(Ctx::Background(), svc, {.PageSize = size},
                                    [&](const Ctx&, std::chrono::nanoseconds d) {
                                      // Records the pause instead of sleeping; returning true
                                      // tells the retry that the wait ran its course.
                                      waits.push_back(d);
                                      return true;
                                    });
    ASSERT_TRUE(out) << size;
    EXPECT_EQ(out->TotalCount, 7);
    EXPECT_EQ(svc.page_sizes, (std::vector<int64_t>{size, retried})) << size;
    // Exactly one entry, so there was a single pause of the fixed length.
    EXPECT_EQ(waits, std::vector<std::chrono::nanoseconds>{std::chrono::milliseconds(250)});
  }
}

TEST(ListPricingWithRetry, FinalAnswers) {
  {  // A validation failure is not retried.
    ListedPricing svc;
    svc.answers = {Fail(output::ErrValidation("invalid --modality \"x\""))};
    auto out = listPricingWithRetry(Ctx::Background(), svc, {.PageSize = 20},
                                    [](const Ctx&, std::chrono::nanoseconds) { return true; });
    ASSERT_FALSE(out);
    EXPECT_EQ(svc.page_sizes.size(), 1u);
  }
  {  // The second failure is final.
    ListedPricing svc;
    // Both errors count as transient, which shows that the limit of two calls ends the retry and
    // not the kind of error. The text returned must be that of the second one.
    svc.answers = {Fail(std::string("connection reset by peer")), Fail(std::string("InternalError: again"))};
    auto out = listPricingWithRetry(Ctx::Background(), svc, {.PageSize = 20},
                                    [](const Ctx&, std::chrono::nanoseconds) { return true; });
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error().Text(), "InternalError: again");
  }
  {  // A context that ends during the pause ends the listing with its error.
    ListedPricing svc;
    svc.answers = {Fail(std::string("i/o timeout"))};
    auto [ctx, cancel] = Ctx::Background().WithCancel();
    // Cancelled before the call, yet the scripted service ignores the context, so the first
    // request still fails with a transient error and the pause is reached.
    cancel();
    // No wait is passed, so this goes through the context's own sleep, which has to notice the
    // cancellation. A second request would find no answer in the list.
    auto out = listPricingWithRetry(ctx, svc, {.PageSize = 20});
    ASSERT_FALSE(out);
    EXPECT_TRUE(IsError(out.error(), ErrCanceled())) << out.error().Text();
    EXPECT_EQ(svc.page_sizes.size(), 1u);
  }
}

// The message "try later" holds no mark, so the busy error is recognised only by its Code, even
// when wrapped. The cancelled context and the unknown model are the negative cases: asking again
// would not help either of them.
TEST(IsTransientPricingErr, MarksDeadlinesAndBusyServices) {
  apis::ResponseMetadataError busy;
  busy.Code = "ServiceUnavailable";
  busy.Message = "try later";
  const std::pair<Error, bool> cases[] = {
      {Error(), false},
      {Wrap("ListModelChargeItems", ErrDeadlineExceeded()), true},
      {Error::New("Post \"https://x\": Client.Timeout exceeded"), true},
      {Error::New("read: connection reset by peer"), true},
      {Error::New("api: API error: InternalServiceError"), true},
      {Wrap("ListModelChargeItems", apis::MakeError(busy)), true},
      {Error::New("foundation model \"m\" not found in pricing list"), false},
      {Error::New("context canceled"), false},
  };
  for (const auto& [err, want] : cases) EXPECT_EQ(isTransientPricingErr(err), want) << err.Text();
}

// The flag beats the profile's project and is trimmed on the way. With the profile value in the
// third case, the request body must carry no project_name at all.
TEST(UsageBalance, MediaAssetProjectComesFromTheFlagOrTheProfile) {
  struct Case {
    std::string profile_project;
    std::vector<std::string> flags;
    json body;
  } cases[] = {
      {"p-profile", {}, {{"project_name", "p-profile"}}},
      {"p-profile", {"--project", " p-flag "}, {{"project_name", "p-flag"}}},
      {"__zarn_account_all__", {}, json::object()},
  };
  for (const auto& c : cases) {
    auto run = balanceRun(c.profile_project);
    run.invoker->On("GetAssetQuota", json::parse(R"({"Result":{"quota":{"tier":"basic","max_assets":200,
        "used_assets":50}}})"));
    std::vector<std::string> args = {"usage", "balance", "--type", "media-asset"};
    args.insert(args.end(), c.flags.begin(), c.flags.end());
    Error err = run.root->Execute(args);
    ASSERT_FALSE(err) << err.Text();
    EXPECT_EQ(run.invoker->Bodies("GetAssetQuota").at(0), c.body);
    // The reply holds only the limit and the used count; remaining is 200 - 50 = 150 and percent
    // is 50 / 200 = 25.
    EXPECT_EQ(json::parse(run.out.str())["assets"], json::parse(R"({"total":200,"used":50,"remaining":150,
        "percent":25})"));
  }
}

// Calls runBalance directly with fake dependencies, so the error is seen as the function returns
// it. Each layer adds its prefix in front, and as a plain error it maps to exit code 1.
TEST(UsageBalance, MediaAssetFailureIsWrapped) {
  core::CliConfig cfg;
  cfg.APIKey = "k";
  common::FakeDeps run(cfg);
  run.invoker->On("GetAssetQuota", Result<json>(Fail(std::string("denied"))));
  Error err = runBalance(Ctx::Background(), {.type = "media-asset"}, run);
  EXPECT_EQ(balanceRefusal(err),
            std::make_pair(1, std::string("get asset quota: GetAssetQuota: mediaasset.get_asset_quota: denied")));
  // A failed query must leave standard output empty, so a script never reads a partial result.
  EXPECT_EQ(run.out.str(), "");
}

// An empty usage reply means no subscription was found, and the command still succeeds: the plan
// is listed with a note in its error field and without a periods key.
TEST(UsageBalance, PlanRowsSayWhatIsNotSubscribed) {
  auto run = balanceRun();
  run.invoker->On("GetAFPUsage", json::parse(R"({})"));
  Error err = run.root->Execute({"usage", "balance", "--type", "plan", "--product", " agent-plan "});
  ASSERT_FALSE(err) << err.Text();
  const json out = json::parse(run.out.str());
  EXPECT_EQ(out["viewer"]["auth_method"], "apikey");
  EXPECT_EQ(out["items"], json::parse(R"([{"product":"agent-plan","edition":"personal","error":"not subscribed"}])"));
}

}  // namespace
}  // namespace zarn::usagecmd
