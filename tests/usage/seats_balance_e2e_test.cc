// `usage seats` and `usage balance` of the built binary in a signed-in HOME
// whose profile names a project of its own, against a fake gateway.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>

#include "base/core/json_library.h"
#include "tests/e2e/envelope.h"
#include "tests/fixtures/gateway.h"

namespace zarn {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

using fake::kJSON;

// Drives `usage seats` and `usage balance` against replies that each test scripts with On, then
// checks the exit code, the printed JSON or error envelope, and the request bodies read back with
// Sent. SetUp gives the profile the project "research", so a request that names "default" can be
// told from one that takes the profile's project. The options are set before GatewayTest::SetUp is
// called, so that it can see them.
class SeatsBalanceTest : public fixtures::GatewayTest {
 protected:
  void SetUp() override {
    options_.project = "research";
    time_limit_ = 60s;
    GatewayTest::SetUp();
  }
};

fake::Reply jsonAnswer(const json& body) { return fake::Reply{.headers = kJSON, .body = body.dump()}; }

// Gives each seat status 2, which the command prints as "Active", and no billing status, which it
// prints as "Unknown". Starting from json::array() makes an empty list come out as [] and not
// null.
json seatsOf(const std::vector<std::string>& ids) {
  json data = json::array();
  for (const auto& id : ids) data.push_back({{"SeatID", id}, {"BizInfo", "small"}, {"SeatStatus", 2}});
  return data;
}

// --- usage seats ---

TEST_F(SeatsBalanceTest, SeatsRefusePersonalPlansBeforeAnyRequest) {
  auto r = Run({"usage", "seats", "--product", "agent-plan"});
  EXPECT_EQ(r.exit_code, 2) << r;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(e2e::EnvelopeError(r).value("message", ""),
            "--product is required and must be a team plan: agent-plan-team | coding-plan-team (personal plans have "
            "no seats)");
  EXPECT_TRUE(server_.Requests().empty());
}

TEST_F(SeatsBalanceTest, SeatsAskTheDefaultProjectAndMergeUserQueries) {
  // Answers by the filter's content and not by arrival, so the test holds whichever of the two
  // user queries comes first.
  On("ListSeatInfos").Times(2).Handle([](const fake::Request& req) {
    const json filter = json::parse(req.body)["Filter"];
    // The totals of 50 and 60 do not match the rows on purpose. The printed total has to be
    // counted after merging: s1, s2 and s2, s3 give three distinct seats.
    if (filter.contains("UserID")) return jsonAnswer({{"Result", {{"Total", 50}, {"Data", seatsOf({"s1", "s2"})}}}});
    return jsonAnswer({{"Result", {{"Total", 60}, {"Data", seatsOf({"s2", "s3"})}}}});
  });
  auto r = Run({"usage", "seats", "--product", "agent-plan-team", "--user-id", "u1", "--user-name", "bob",
                "--seat-status", "Inactive"});
  ASSERT_EQ(r.exit_code, 0) << r;
  for (const json& body : Sent("ListSeatInfos")) {
    // The profile's project is "research", yet seats are asked for in "default".
    EXPECT_EQ(body["ProjectName"], "default");
    EXPECT_FALSE(body["Filter"].contains("SeatStatus"));
    EXPECT_EQ(body["Scene"], "agent_plan_enterprise");
  }
  const json out = json::parse(r.out);
  std::vector<std::string> ids;
  // Collected in printed order, so the comparison also fails if s2 appears twice or the rows are
  // shuffled.
  for (const auto& row : out["items"]) ids.push_back(row["seat_id"]);
  EXPECT_EQ(ids, (std::vector<std::string>{"s1", "s2", "s3"}));
  EXPECT_EQ(out["total"], 3);
  EXPECT_EQ(out["items"][0]["seat_status"], "Active");
  EXPECT_EQ(out["items"][0]["billing_status"], "Unknown");
}

TEST_F(SeatsBalanceTest, SeatsFailWithoutOutputWhenTheThirtiethPageHasAToken) {
  int pages = 0;
  // Each reply carries a token, so the listing never ends by itself. After thirty pages the
  // command gives up, and it prints none of the seats it already has.
  On("ListSeatInfos").Times(30).Handle([&](const fake::Request&) {
    ++pages;
    return jsonAnswer({{"Result", {{"Data", seatsOf({"s" + std::to_string(pages)})}, {"NextToken", "more"}}}});
  });
  auto r = Run({"usage", "seats", "--product", "coding-plan-team", "--with-usage"});
  EXPECT_EQ(r.exit_code, 1) << r;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(e2e::EnvelopeError(r).value("message", ""),
            "usage seats: more than 30 pages of seats; fetch single pages with --page-number and --page-size");
}

TEST_F(SeatsBalanceTest, SeatsWithUsageOnNoSeatsCallNoUsageOperation) {
  // The reply has no Data list at all, which has to count as no seats and not as a failure.
  On("ListSeatInfos").Respond(200, R"({"Result":{"Total":0}})", kJSON);
  auto r = Run({"usage", "seats", "--product", "agent-plan-team", "--with-usage"});
  ASSERT_EQ(r.exit_code, 0) << r;
  EXPECT_EQ(json::parse(r.out), json::parse(R"({"items":[]})"));
  // The one request is the listing; without seats there is nothing to look usage up for.
  EXPECT_EQ(server_.Requests().size(), 1u);
}

TEST_F(SeatsBalanceTest, SeatsJoinVevudIvivUsage) {
  On("ListSeatInfos").Respond(200, json{{"Result", {{"Data", seatsOf({"s1", "s2"})}}}}.dump(), kJSON);
  // Only the second seat has usage, so a join by position instead of SeatID would put it on the
  // wrong row.
  On("ListSeatAFPUsage").Respond(200, R"({"Result":{"Items":[{"SeatID":"s2","PlanType":"Max",
      "AFPFiveHour":{"Quota":200,"Used":50},"AFPWeekly":{"Quota":0,"Used":0},"AFPMonthly":{"Quota":0,"Used":0},
      "AFPDaily":{"Quota":0,"Used":0}}]}})", kJSON);
  auto r = Run({"usage", "seats", "--product", "agent-plan-team", "--with-usage"});
  ASSERT_EQ(r.exit_code, 0) << r;
  EXPECT_EQ(Sent("ListSeatAFPUsage").at(0), json::parse(R"({"ProjectName":"default","PageSize":100,"PageNumber":1})"));
  const json rows = json::parse(r.out)["items"];
  EXPECT_FALSE(rows[0].contains("afp_usage"));
  // 50 of 200 gives 25 percent. A period with a zero quota prints only percent 0, the daily period
  // is left out, and the plan type is put in lower case.
  EXPECT_EQ(rows[1]["afp_usage"], json::parse(R"({"plan_type":"max","periods":[
      {"label":"5h","used":50,"total":200,"percent":25},{"label":"weekly","percent":0},
      {"label":"monthly","percent":0}]})"));
}

TEST_F(SeatsBalanceTest, TwentyUsersNeverHaveMoreThanEightQueriesInFlight) {
  constexpr int kUsers = 20;
  // Guards the three counters, which handlers running at the same time share.
  std::mutex mu;
  std::condition_variable cv;
  int in_flight = 0, most = 0, finished = 0;
  On("ListSeatInfos").Times(kUsers).Handle([&](const fake::Request& req) {
    std::unique_lock lock(mu);
    ++in_flight;
    most = std::max(most, in_flight);
    cv.notify_all();
    // Held until eight are in flight, or every query left is.
    cv.wait_for(lock, 20s, [&] { return in_flight >= 8 || finished + in_flight == kUsers; });
    // Counted out before the reply goes back, because the client may send its next query as soon
    // as it has the reply, and that one would then be counted as a ninth.
    --in_flight;
    ++finished;
    cv.notify_all();
    const std::string user = json::parse(req.body)["Filter"]["UserID"];
    return jsonAnswer({{"Result", {{"Data", seatsOf({user + "-seat"})}}}});
  });
  std::vector<std::string> args = {"usage", "seats", "--product", "agent-plan-team"};
  for (int i = 0; i < kUsers; ++i) args.insert(args.end(), {"--user-id", "u" + std::to_string(i)});
  auto r = Run(args);
  ASSERT_EQ(r.exit_code, 0) << r;
  // Exactly eight: a lower figure means the queries were not run in parallel up to the limit.
  EXPECT_EQ(most, 8);
  const json out = json::parse(r.out);
  EXPECT_EQ(out["total"], kUsers);
  // Rows follow the order of the --user-id flags, not the order in which replies came back.
  EXPECT_EQ(out["items"][19]["seat_id"], "u19-seat");
}

// --- usage balance ---

TEST_F(SeatsBalanceTest, BalanceRefusalsSendNothing) {
  // Each case pairs the arguments with the exact message. The second shows that the type is
  // matched with regard to case.
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{"usage", "balance", "--type", "plan", "--model", "x"}, "--model is not valid for --type plan"},
      {{"usage", "balance", "--type", "Plan"}, "--type \"Plan\" invalid; want one of: free-quota | media-asset | plan"},
  };
  for (const auto& [args, message] : cases) {
    auto r = Run(args);
    EXPECT_EQ(r.exit_code, 2) << r;
    EXPECT_EQ(e2e::EnvelopeError(r).value("type", ""), "validation") << r;
    EXPECT_EQ(e2e::EnvelopeError(r).value("message", ""), message) << r;
    EXPECT_EQ(r.out, "");
  }
  EXPECT_TRUE(server_.Requests().empty());
}

TEST_F(SeatsBalanceTest, FreeQuotaRetriesABusyListingOnceWithASmallerPage) {
  // The busy error comes with HTTP status 200, so the command has to recognise it from the body.
  // The two routes are used in turn, one for each attempt.
  On("ListModelChargeItems").Respond(
      200, fixtures::PlatformError("ServiceUnavailable", "ServiceUnavailable: busy", "r"),
      kJSON);
  On("ListModelChargeItems").Respond(200, R"({"Result":{"PageNumber":1,"PageSize":10,"TotalCount":1,"Items":[
      {"FoundationModelName":"m","ResourcePackItems":[{"Type":"token","Total":1000.9,"Consumed":0.5}]}]}})", kJSON);
  auto r = Run({"usage", "balance", "--type", "free-quota"});
  ASSERT_EQ(r.exit_code, 0) << r;
  const auto sent = Sent("ListModelChargeItems");
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0]["PageSize"], 20);
  EXPECT_EQ(sent[1]["PageSize"], 10);
  // Fractions are cut, not rounded: 1000.9 becomes 1000 and 0.5 becomes 0. The page size is the 10
  // of the retry.
  EXPECT_EQ(json::parse(r.out), json::parse(R"({"page_number":1,"page_size":10,"total_count":1,"items":[
      {"model":"m","resource_packs":[{"type":"token","total":1000,"consumed":0,"remaining":1000}]}]})"));
}

TEST_F(SeatsBalanceTest, MediaAssetQuotaForTheAccountWideProject) {
  // The asset groups have a limit of zero, for which the percentage must be 0 and not a division
  // by zero.
  On("GetAssetQuota").Respond(200, R"({"Result":{"quota":{"tier":"standard","max_assets":200,"used_assets":50,
      "max_asset_groups":0,"used_asset_groups":0}}})", kJSON);
  auto r = Run({"usage", "balance", "--type", "media-asset", "--project", "__zarn_account_all__"});
  ASSERT_EQ(r.exit_code, 0) << r;
  // No project of its own: the platform client stamps the profile's.
  EXPECT_EQ(Sent("GetAssetQuota").at(0).value("ProjectName", ""), "research");
  EXPECT_FALSE(Sent("GetAssetQuota").at(0).contains("project_name"));
  EXPECT_EQ(json::parse(r.out), json::parse(R"({"tier":"standard",
      "assets":{"total":200,"used":50,"remaining":150,"percent":25},
      "asset_groups":{"total":0,"used":0,"remaining":0,"percent":0}})"));
}

TEST_F(SeatsBalanceTest, PlanBalanceNamesPlansThatAreNotSubscribed) {
  // An empty result means no subscription. That is reported inside the item, and the command still
  // exits with 0.
  On("GetZidoziRuroUsage").Respond(200, R"({"Result":{}})", kJSON);
  auto r = Run({"usage", "balance", "--type", "plan", "--product", "coding-plan"});
  ASSERT_EQ(r.exit_code, 0) << r;
  const json out = json::parse(r.out);
  EXPECT_EQ(out["viewer"]["user_name"], "alice");
  EXPECT_EQ(out["items"], json::parse(R"([{"product":"coding-plan","edition":"personal","error":"not subscribed"}])"));
}

}  // namespace
}  // namespace zarn
