/*
 * Exercises plan discovery and the key fetchers around it against an invoker that replays scripted
 * answers. A lookup makes four probes in a fixed order, agent-plan, coding-plan, agent-plan-team,
 * coding-plan-team: the first two ask ListSubscribeTrade, the last two GetSeatInfo. Answers for
 * one action are taken in the order they were scripted, so the order of the On calls decides which
 * plan gets which answer. The found plans carry fetchers that use the same invoker later, which is
 * why tests script further answers after the lookup has returned.
 */
#include "internal/service/plandiscovery/plandiscovery.h"

#include <gtest/gtest.h>

#include "internal/apis/testing_fakes.h"
#include "internal/auth/env_file.h"
#include "base/reflect/record.h"
#include "tests/common/temp_dir.h"

namespace zarn::plandiscovery {
namespace {

using nlohmann::json;

// EndTime 5 comes back as the plan's ExpiresAt, and BizInfo as its tier.
json Subscription(std::string status, std::string biz) {
  return {{"Result", {{"InfoList", json::array({{{"Status", status}, {"BizInfo", biz}, {"EndTime", 5}}})}}}};
}
// The tests rely on two billing values: 2 with a key yields a created plan, 3 yields no_seat even
// though a key is present. ExpiredTime 7 becomes ExpiresAt.
json Seat(int billing, std::string key) {
  return {{"Result", {{"SeatID", "s1"}, {"BillingStatus", billing}, {"BizInfo", "pro"}, {"ApiKey", key},
                      {"ExpiredTime", 7}}}};
}

// GoogleTest builds a new fixture for each test, so scripted answers, recorded calls and the
// temporary home do not carry over.
class PlanDiscoveryTest : public ::testing::Test {
 protected:
  void SetUp() override { env_.home = home_.Path(); }
  testutil::TempDir home_;
  Env env_;
  std::shared_ptr<apis::ScriptedInvoker> inv_ = std::make_shared<apis::ScriptedInvoker>();
  // The first two values reappear as numbers in request bodies, 2100000001 as AccountId and 42 as
  // UserId.
  Identity who_{"2100000001", "42", "alice", false};
};

TEST_F(PlanDiscoveryTest, NoPlanGivesFourAbsentDetectionsInOrder) {
  // An answer without Result and one with an empty InfoList must both read as not_subscribed.
  inv_->On("ListSubscribeTrade", json::object()).On("ListSubscribeTrade", json{{"Result", {{"InfoList", json::array()}}}});
  inv_->On("GetSeatInfo", json::object()).On("GetSeatInfo", Seat(3, "k"));
  std::vector<std::string> seen;
  auto [plans, detections] = LookupAvailablePlans(Ctx::Background(), inv_, who_, env_, [&](const Detection& d) {
    // Push before comparing: at the second callback seen holds 2 names and the invoker has 2
    // calls. A probe that ran ahead would make the call count larger.
    seen.push_back(d.Type);
    // Each detection is reported before the next probe starts.
    EXPECT_EQ(inv_->Calls().size(), seen.size());
  });
  EXPECT_TRUE(plans.empty());
  // The dump is compared as text, so field order counts, and an absent tier must be left out
  // altogether.
  EXPECT_EQ(reflect::ToJSON(detections).dump(),
            R"([{"type":"agent-plan","status":"absent","detail":"not_subscribed"},)"
            R"({"type":"coding-plan","status":"absent","detail":"not_subscribed"},)"
            R"({"type":"agent-plan-team","status":"absent","detail":"no_seat"},)"
            R"({"type":"coding-plan-team","status":"absent","detail":"no_seat"}])");
  EXPECT_EQ(seen, (std::vector<std::string>{"agent-plan", "coding-plan", "agent-plan-team", "coding-plan-team"}));
}

TEST_F(PlanDiscoveryTest, FailuresAndReclaimedPlansDoNotStopTheOthers) {
  // The first plan has a tier but is reclaimed, hence absent; the second request fails outright,
  // and the seat probes must still run.
  inv_->On("ListSubscribeTrade", Subscription("Reclaimed", "max")).On("ListSubscribeTrade", Fail(std::string("down")));
  // A key of blanks is a failure, not a missing seat, while " team-key " is usable once trimmed.
  inv_->On("GetSeatInfo", Seat(2, " ")).On("GetSeatInfo", Seat(2, " team-key "));
  auto [plans, detections] = LookupAvailablePlans(Ctx::Background(), inv_, who_, env_);
  // The third piece needs the R"x( delimiter because its text contains a closing parenthesis
  // followed by a quote, which would end a plain raw string.
  EXPECT_EQ(reflect::ToJSON(detections).dump(),
            R"([{"type":"agent-plan","status":"absent","detail":"reclaimed"},)"
            R"({"type":"coding-plan","status":"failed","detail":"ListSubscribeTrade: trade.list_subscribe: down"},)"
            R"x({"type":"agent-plan-team","status":"failed","detail":"GetSeatInfo(agent-plan-team): 席位 s1 为 Running 但服务端未返回明文 ApiKey (无法绑定团队版 key)"},)x"
            R"({"type":"coding-plan-team","status":"created","tier":"pro"}])");
  ASSERT_EQ(plans.size(), 1u);
  EXPECT_EQ(plans[0].Type, "coding-plan-team");
  EXPECT_EQ(plans[0].ExpiresAt, 7);
  // The seat's key, trimmed, whatever region and project are asked for.
  EXPECT_EQ(plans[0].FetchAPIKeys(Ctx::Background(), "cn-x", "p").value(), std::vector<std::string>{"team-key"});

  // Remembering the count picks out the next request without depending on how many the lookup
  // made.
  const size_t before = inv_->Calls().size();
  inv_->On("ListZarnCodeLatestModel", json{{"Result", {{"Data", json::array({{{"ModelId", "m"}}})}}}});
  EXPECT_EQ(plans[0].FetchTextModels(Ctx::Background()).value(), std::vector<std::string>{"m"});
  // The account id is held as text but has to go out as a JSON number.
  EXPECT_EQ(inv_->Calls().at(before).body, (json{{"AccountId", 2100000001}}));
}

TEST_F(PlanDiscoveryTest, PersonalPlansCarryTheirFetchers) {
  inv_->On("ListSubscribeTrade", Subscription("Active", " max ")).On("ListSubscribeTrade", Subscription("Active", "lite"));
  // Both team probes answer without a seat, leaving exactly the two personal plans at indexes 0
  // and 1.
  inv_->On("GetSeatInfo", json::object()).On("GetSeatInfo", json::object());
  auto [plans, detections] = LookupAvailablePlans(Ctx::Background(), inv_, who_, env_);
  ASSERT_EQ(plans.size(), 2u);
  EXPECT_EQ(plans[0].Type, "agent-plan");
  EXPECT_EQ(plans[0].PlanTier, "max");
  EXPECT_EQ(plans[0].ExpiresAt, 5);
  EXPECT_EQ(detections[0].Tier, "max");

  // The agent-plan keys come from the scene's listing.
  inv_->On("ListApiKeys", json{{"Result", {{"Items", json::array({{{"Id", 3}, {"Status", "Active"}}})}}}});
  // The listing yields only key ids, so the key text takes a second request for the Active item.
  inv_->On("GetRawApiKey", json{{"Result", {{"ApiKey", "sk-agent"}}}});
  EXPECT_EQ(plans[0].FetchAPIKeys(Ctx::Background(), "", "").value(), std::vector<std::string>{"sk-agent"});
  EXPECT_EQ(inv_->CallsTo("ListApiKeys").at(0).body["Filter"], (json{{"Scene", "RealVevudIvivPersonal"}}));

  // The coding-plan keys are the identity's own.
  inv_->On("ListApiKeys", json{{"Result", {{"Items", json::array()}}}});
  // A listing with no keys is a success with an empty list, not an error.
  EXPECT_TRUE(plans[1].FetchAPIKeys(Ctx::Background(), "", "").value().empty());
  EXPECT_EQ(inv_->CallsTo("ListApiKeys").at(1).body["Filter"], (json{{"UserId", 42}}));
}

TEST_F(PlanDiscoveryTest, PlatformKeysFallBackToTheCachedKey) {
  inv_->On("ListApiKeys", Fail(std::string("down")));
  auto failed = PlatformAPIKeysNonInteractive(Ctx::Background(), *inv_, who_, env_);
  // Nothing has been cached in this home yet, so the listing error is passed on.
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().Text(), "获取个人 API Key 失败: apikey.list: down");

  // The call returns an error value, so false means the key was saved. It is stored under "42",
  // the same id who_ carries.
  ASSERT_FALSE(auth::SaveZARNAPIKey("sk-cached", "42", env_));
  inv_->On("ListApiKeys", Fail(std::string("down")));
  testing::internal::CaptureStderr();
  auto keys = PlatformAPIKeysNonInteractive(Ctx::Background(), *inv_, who_, env_);
  // The capture ends before the assertions, since a failing ASSERT returns from the test and would
  // leave stderr captured.
  std::string err = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(keys) << keys.error().Text();
  EXPECT_EQ(*keys, std::vector<std::string>{"sk-cached"});
  EXPECT_EQ(err, "[zarncli] 控制面拉 API Key 列表失败 (获取个人 API Key 失败: apikey.list: down); 用 .env 缓存 key 兜底.\n");
}

TEST(StaticAPIKeyFetcher, TrimsAndMayBeEmpty) {
  EXPECT_EQ(StaticAPIKeyFetcher(" k ")(Ctx::Background(), "r", "p").value(), std::vector<std::string>{"k"});
  // A blank key gives an empty list rather than a list holding one empty string.
  EXPECT_TRUE(StaticAPIKeyFetcher("  ")(Ctx::Background(), "r", "p").value().empty());
}

}  // namespace
}  // namespace zarn::plandiscovery
