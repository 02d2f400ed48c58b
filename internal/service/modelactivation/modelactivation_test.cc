/*
 * Runs the service against a scripted invoker and compares results, error texts, request bodies
 * and the number of state checks. Each test scripts the answers with Platform, builds a service
 * over them and reads the recorded calls afterwards. The waits run on the real clock, so short
 * timings keep the tests quick and the assertions on time and count are bounds where scheduling
 * could matter.
 */
#include "internal/service/modelactivation/modelactivation.h"

#include <gtest/gtest.h>

#include <optional>

#include "internal/apis/errors.h"
#include "internal/apis/testing_fakes.h"

namespace zarn::modelactivation {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// State("Opening") gives {"Result":{"State":"Opening"}}; the doubled braces make nlohmann build
// objects from key-value pairs instead of arrays.
json State(const std::string& state) { return {{"Result", {{"State", state}}}}; }

// A platform whose state checks answer `states` in turn (the last one
// repeats) and whose open call, when one is expected, answers `open`.
std::shared_ptr<apis::ScriptedInvoker> Platform(std::vector<Result<json>> states,
                                                std::optional<Result<json>> open = std::nullopt) {
  auto inv = std::make_shared<apis::ScriptedInvoker>();
  if (open) inv->On("OpenModelChargeItem", *open);
  // All states but the last are queued once each. Writing i + 1 < size() avoids the unsigned wrap
  // that size() - 1 would have on an empty list, for which no state answer is scripted at all.
  for (size_t i = 0; i + 1 < states.size(); ++i) inv->On("GetModelChargeItem", states[i]);
  if (!states.empty()) inv->Always("GetModelChargeItem", states.back());
  return inv;
}

// A whole charge item as the platform sends it: price lines with and without
// their optional parts, fractional pack counts, tiers and sub-services.
json FullItem(const std::string& state) {
  // The state is spliced between two raw literals, so it must be text that needs no JSON escaping.
  return json::parse(R"({"Result":{"FoundationModelName":"m","State":")" + state + R"(","ProductType":3,
    "ChargeItems":[{"Price":0.5,"UnitCode":"tok","Type":"input","OriginalPrice":null},
                   {"Price":1,"UnitCode":"tok","Type":"output","OriginalPrice":2,"DiscountPriceEndTime":"2026-01-01"}],
    "InferenceFreeUsage":{"Total":500000,"Consumed":12.5},
    "FeaturedImage":{"BucketName":"b","ObjectKey":"k"},
    "ResourcePackItems":[{"Type":"pack","Total":1.5,"Consumed":0,"Reclaimed":0,"SyncTime":"t"}],
    "SubServices":[{"SubService":"batch","Status":"On"}],
    "MultiChargeItems":[{"ChargeItems":[{"Price":3,"UnitCode":"tok","Type":"input"}],"MaxPromptTokens":32768}]}})");
}

// The code does not show up in the error text that OpenEndings expects, which ends with the
// message.
Error PlatformError(std::string code) {
  apis::ResponseMetadataError e;
  e.Code = std::move(code);
  e.Message = "denied";
  return apis::MakeError(e);
}

// Ticks fall at 10, 20 and so on up to 90 ms, and the one at 100 ms gives way to the deadline, so
// a wait makes at most nine checks.
const PollTiming kFast{10ms, 100ms};

TEST(ModelActivation, ProbeAndCheck) {
  // The probe column is read only when probe_ok is true. The check column stands apart because of
  // the failure row, where the probe fails but the check still answers true.
  struct Case {
    std::string what;
    Result<json> answer;
    bool probe_ok;
    bool probe;
    bool check;
  } cases[] = {
      {"available", State("Available"), true, true, true},
      {"unavailable", State("Unavailable"), true, false, false},
      {"empty state", State(""), true, true, true},
      {"other state", State("Opening"), true, true, true},
      {"no result", json::object(), true, true, true},
      {"whole item, unavailable", FullItem("Unavailable"), true, false, false},
      {"whole item, available", FullItem("Available"), true, true, true},
      {"failure", Fail(std::string("boom")), false, false, true},
  };
  for (auto& c : cases) {
    // A single state is scripted as the repeating answer, so it serves both the probe and the
    // check that follows it.
    auto inv = Platform({c.answer});
    auto svc = NewService(inv, kFast);
    auto probe = svc->ProbeModelAvailable(Ctx::Background(), "m");
    ASSERT_EQ(bool(probe), c.probe_ok) << c.what;
    if (probe) {
      EXPECT_EQ(*probe, c.probe) << c.what;
    }
    auto check = svc->CheckModelAvailable(Ctx::Background(), "m");
    ASSERT_TRUE(check) << c.what;
    EXPECT_EQ(*check, c.check) << c.what;
    EXPECT_EQ(inv->Calls().at(0).body, json({{"FoundationModelName", "m"}})) << c.what;
  }
}

TEST(ModelActivation, OpenPollsUntilAvailable) {
  // Both "Unavailable" and the empty state keep the wait going, and the third answer ends it,
  // hence exactly three checks. The call at index 0 is the open itself, whose body has no DryRun
  // key because that option was not given.
  auto inv = Platform({State("Unavailable"), State(""), State("Available")}, json::object());
  auto svc = NewService(inv, kFast);
  Error err = svc->OpenModelActivationItemWithPolling(Ctx::Background(), "m", {WithSubServices({"base", "fast-infer"})});
  EXPECT_FALSE(err) << err.Text();
  EXPECT_EQ(inv->CallsTo("GetModelChargeItem").size(), 3u);
  EXPECT_EQ(inv->Calls().at(0).body, json({{"FoundationModelName", "m"}, {"SubServices", {"base", "fast-infer"}}}));
}

// The service hands call errors on unwrapped, so the wanted texts are those of the call layer. The
// first two rows script no state answers, as no check should be made. In the last row the first
// check says "Unavailable" and the second fails, which gives two checks.
TEST(ModelActivation, OpenEndings) {
  struct Case {
    std::string what;
    Result<json> open;
    std::vector<Result<json>> states;
    std::vector<OpenOption> options;
    std::string want;  // "" = success
    size_t checks;
  } cases[] = {
      {"dry run never polls", json::object(), {}, {WithDryRun(true)}, "", 0},
      {"open fails", Fail(PlatformError("ModelNotOpenable")), {}, {}, "model.open_model_charge_item: api: API error: denied", 0},
      {"check fails", json::object(), {State("Unavailable"), Fail(std::string("down"))}, {}, "model.get_model_charge_item: down", 2},
  };
  for (auto& c : cases) {
    auto inv = Platform(c.states, c.open);
    Error err = NewService(inv, kFast)->OpenModelActivationItemWithPolling(Ctx::Background(), "m", c.options);
    EXPECT_EQ(err ? err.Text() : "", c.want) << c.what;
    EXPECT_EQ(inv->CallsTo("GetModelChargeItem").size(), c.checks) << c.what;
  }
  // WithDryRun(false) is sent as false and polls.
  auto inv = Platform({State("Available")}, json::object());
  EXPECT_FALSE(NewService(inv, kFast)->OpenModelActivationItemWithPolling(Ctx::Background(), "m", {WithDryRun(false)}));
  EXPECT_EQ(inv->Calls().at(0).body, json({{"FoundationModelName", "m"}, {"DryRun", false}}));
}

TEST(ModelActivation, AStateThatNeverArrivesTimesOut) {
  auto inv = Platform({State("")}, json::object());
  const auto start = std::chrono::steady_clock::now();
  Error err = NewService(inv, kFast)->OpenModelActivationItemWithPolling(Ctx::Background(), "m");
  EXPECT_EQ(err.Text(), "timed out waiting for model to become available");
  // The start is taken before the call, so the elapsed time must cover the whole 100 ms timeout.
  // The count below is only an upper bound, because a slow machine drops ticks and makes fewer
  // checks.
  EXPECT_GE(std::chrono::steady_clock::now() - start, 100ms);
  EXPECT_LE(inv->CallsTo("GetModelChargeItem").size(), 10u);
}

TEST(ModelActivation, CancellingTheContextEndsTheWait) {
  auto inv = Platform({State("Unavailable")}, json::object());
  // The service's own timeout of 10 s is far longer than these 50 ms, so the error has to come
  // from the context.
  auto ctx = Ctx::Background().WithTimeout(50ms);
  Error err = NewService(inv, {10ms, 10s})->OpenModelActivationItemWithPolling(ctx, "m");
  EXPECT_TRUE(IsError(err, ErrDeadlineExceeded())) << err.Text();
}

}  // namespace
}  // namespace zarn::modelactivation
