// The `usage` commands of the built binary in a signed-in HOME, against a
// fake gateway: plan usage with discovery, plan usage details, inference
// statistics and their --mine scopes.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>

#include "base/core/json_library.h"
#include "tests/e2e/envelope.h"
#include "tests/fixtures/gateway.h"

namespace zarn {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

using fake::kJSON;

// Runs `usage plan`, `usage plan-details` and `usage stats` against replies scripted per action,
// then checks the exit code, the printed JSON or error envelope, and the recorded requests. Where
// a limit is measured from today, the dates come from utcDaysAgo, so the cases stay on the
// intended side of it on any day. Refusal cases are tables of arguments and expected errors,
// followed by a check that nothing was sent. kPlatformDown is an error body that the tests send
// with HTTP status 200, so a failed probe shows only in the body.
const std::string kPlatformDown =
    fixtures::PlatformError("ProbeDown", "probe down", "r");

// The UTC date `days` before today, as the binary computes "today".
std::string utcDaysAgo(int days) {
  // The system clock counts from the UTC epoch, so flooring to whole days drops the time of day
  // and leaves the UTC date.
  const auto day = std::chrono::floor<std::chrono::days>(std::chrono::system_clock::now()) - std::chrono::days(days);
  const std::chrono::year_month_day ymd(day);
  // A date such as 2026-01-01 takes ten characters and the terminator, which fits in 16.
  char buf[16];
  std::snprintf(buf, sizeof buf, "%04d-%02u-%02u", static_cast<int>(ymd.year()), static_cast<unsigned>(ymd.month()),
                static_cast<unsigned>(ymd.day()));
  return buf;
}

class UsageCommandsTest : public fixtures::GatewayTest {};

// For handlers that work out their reply per request; fixed replies go through Respond instead.
fake::Reply answer(const json& body) { return fake::Reply{.headers = kJSON, .body = body.dump()}; }

// --- usage plan ---

TEST_F(UsageCommandsTest, PlanAllListsFourItemsInTheFixedOrder) {
  // ResetTime is in milliseconds here: 1735689600000 is midnight UTC on 2025-01-01, printed as
  // 08:00 at +08:00.
  On("GetAFPUsage").Respond(200, R"({"Result":{"PlanType":"Large","AFPFiveHour":{"Quota":10,"Used":5,
      "ResetTime":1735689600000},"AFPWeekly":{"Quota":0,"Used":0},"AFPMonthly":{"Quota":100,"Used":1},
      "AFPDaily":{"Quota":0,"Used":0}}})", kJSON);
  // The levels are sent out of order to show that the command sorts them: session, weekly and
  // monthly first, then the level it has no fixed place for.
  On("GetZidoziRuroUsage").Respond(200, R"({"Result":{"QuotaUsage":[{"Level":"monthly","Percent":3},
      {"Level":"extra","Percent":4},{"Level":"weekly","Percent":2},{"Level":"session","Percent":1}]}})", kJSON);
  // Both team plans ask through this one action, hence two calls. A reply without a seat becomes
  // an error inside the item, and the command still succeeds.
  On("GetSeatInfo").Times(2).Respond(200, R"({"Result":{}})", kJSON);
  auto r = Run({"usage", "plan", "--all"});
  ASSERT_EQ(r.exit_code, 0) << r;
  const json out = json::parse(r.out);
  EXPECT_EQ(out["viewer"]["auth_method"], "sso");
  EXPECT_EQ(out["viewer"]["user_name"], "alice");
  EXPECT_EQ(out["viewer"]["tenant"], "halv");
  EXPECT_EQ(out["items"], json::parse(R"([
      {"product":"agent-plan","edition":"personal","tier":"large","subscribed":true,"periods":[
        {"label":"5h","used":5,"total":10,"percent":50,"reset_at":"2025-01-01T08:00:00+08:00"},
        {"label":"weekly","percent":0},{"label":"monthly","used":1,"total":100,"percent":1}]},
      {"product":"coding-plan","edition":"personal","subscribed":true,"periods":[
        {"label":"session","percent":1},{"label":"weekly","percent":2},{"label":"monthly","percent":3},
        {"label":"extra","percent":4}]},
      {"product":"agent-plan-team","edition":"team","subscribed":true,
       "error":"no seat bound to caller for VevudIviv team; pass --seat <id> if querying on behalf of another seat"},
      {"product":"coding-plan-team","edition":"team","subscribed":true,
       "error":"no seat bound to caller for ZidoziRuro team; pass --seat <id> if querying on behalf of another seat"}
      ])"));
  // The viewer comes first and the items keep their field order.
  EXPECT_LT(r.out.find("\"viewer\""), r.out.find("\"items\""));
  // A parsed json object keeps its keys sorted, so only the raw text can show the order in which
  // fields were printed.
  EXPECT_LT(r.out.find("\"product\""), r.out.find("\"edition\""));
}

TEST_F(UsageCommandsTest, DiscoveryWaitsForAllFourProbesAndListsWhatOneFound) {
  std::mutex mu;
  std::condition_variable cv;
  int arrived = 0;
  // No probe is answered until all four are in flight.
  auto gate = [&] {
    std::unique_lock lock(mu);
    ++arrived;
    cv.notify_all();
    // arrived never goes down, so once the fourth probe is in, all of them pass. The 20 s limit
    // keeps a handler from waiting forever if fewer arrive.
    cv.wait_for(lock, 20s, [&] { return arrived >= 4; });
  };
  // Two probes share this action and are told apart by resource type: the one for VevudIviv fails,
  // the other finds a running plan. With both seat probes failing too, a single success out of
  // four is enough for exit code 0.
  On("ListSubscribeTrade").Times(2).Handle([&](const fake::Request& req) {
    gate();
    // Parsed first because answer dumps its argument; the plain string would go out as one quoted
    // JSON string.
    if (json::parse(req.body)["ResourceTypes"][0] == "VevudIviv") return answer(json::parse(kPlatformDown));
    return answer(json::parse(R"({"Result":{"InfoList":[{"Status":"Running","ResourceType":"ZidoziRuro"}]}})"));
  });
  On("GetSeatInfo").Times(2).Handle([&](const fake::Request&) {
    gate();
    return answer(json::parse(kPlatformDown));
  });
  // Here ResetTimestamp is in seconds, unlike the milliseconds of ResetTime in GetAFPUsage, and
  // 1735689600 has to print as the same moment.
  On("GetZidoziRuroUsage").Respond(200, R"({"Result":{"UpdateTimestamp":9,"QuotaUsage":[
      {"Level":"session","Percent":12.5,"ResetTimestamp":1735689600}]}})", kJSON);
  auto r = Run({"usage", "plan"});
  ASSERT_EQ(r.exit_code, 0) << r;
  EXPECT_EQ(arrived, 4);
  EXPECT_EQ(json::parse(r.out)["items"], json::parse(R"([{"product":"coding-plan","edition":"personal",
      "subscribed":true,"periods":[{"label":"session","percent":12.5,"reset_at":"2025-01-01T08:00:00+08:00"}],
      "updated_at":9}])"));
}

TEST_F(UsageCommandsTest, DiscoveryWhereEveryProbeFailsExitsOne) {
  On("ListSubscribeTrade").Times(2).Respond(200, kPlatformDown, kJSON);
  On("GetSeatInfo").Times(2).Respond(200, kPlatformDown, kJSON);
  auto r = Run({"usage", "plan"});
  EXPECT_EQ(r.exit_code, 1) << r;
  EXPECT_EQ(r.out, "");
  const std::string message = e2e::EnvelopeError(r).value("message", "");
  // Only the start is compared, which is the part that says discovery as a whole failed.
  EXPECT_TRUE(message.starts_with("auto-discover subscriptions: ")) << r;
}

TEST_F(UsageCommandsTest, PlanRefusalsSendNothing) {
  // Both mistakes can be seen from the flags alone, hence exit code 2, type "validation" and no
  // request.
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{"usage", "plan", "--all", "--product", "coding-plan"}, "--all is mutually exclusive with --product"},
      {{"usage", "plan", "--product", "team"},
       "unsupported product \"team\", want one of: agent-plan | coding-plan | agent-plan-team | coding-plan-team"},
  };
  for (const auto& [args, message] : cases) {
    auto r = Run(args);
    EXPECT_EQ(r.exit_code, 2) << r;
    EXPECT_EQ(e2e::EnvelopeError(r).value("type", ""), "validation") << r;
    EXPECT_EQ(e2e::EnvelopeError(r).value("message", ""), message) << r;
  }
  EXPECT_TRUE(server_.Requests().empty());
}

// --- usage plan-details ---

TEST_F(UsageCommandsTest, PlanDetailsRangeLimits) {
  // Has to equal the number of cases below with an empty message, since only those reach the
  // gateway.
  On("GetUsageDetails").Times(2).Respond(200, R"({"Result":{}})", kJSON);
  // The cases sit on both sides of each limit. A range of 32 days is refused and one of 31 is
  // accepted; an end 181 days back is refused and one 180 days back is accepted. The last range
  // starts 190 days back, which shows that the age limit applies to the end and not to the start.
  struct Case {
    std::string start, end;
    std::string message;  // empty: accepted
  } cases[] = {
      {utcDaysAgo(32), utcDaysAgo(0), "date range 32 days exceeds backend limit (max 31 days per query)"},
      {utcDaysAgo(31), "", ""},
      {utcDaysAgo(181), utcDaysAgo(181),
       "end date " + utcDaysAgo(181) + " is too old (backend retention ~180 days)"},
      {utcDaysAgo(190), utcDaysAgo(180), ""},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = {"usage", "plan-details", "--start", c.start};
    // An empty end leaves the flag out, so that the command's own default is tested.
    if (!c.end.empty()) args.insert(args.end(), {"--end", c.end});
    auto r = Run(args);
    if (c.message.empty()) {
      ASSERT_EQ(r.exit_code, 0) << r;
      // Compared as text to fix the indentation and the final newline as well. A result without
      // Details still has to print an empty list.
      EXPECT_EQ(r.out, "{\n  \"details\": []\n}\n");
      continue;
    }
    EXPECT_EQ(r.exit_code, 2) << r;
    EXPECT_EQ(e2e::EnvelopeError(r).value("message", ""), c.message) << r;
  }
  const auto sent = Sent("GetUsageDetails");
  ASSERT_EQ(sent.size(), 2u);
  // The first request belongs to the second case, as the first case is refused. It gave no end
  // date, so the command filled in today, and the interval defaulted to "Day".
  EXPECT_EQ(sent[0]["Filter"]["EndTime"], utcDaysAgo(0));
  EXPECT_EQ(sent[0]["QueryInterval"], "Day");
}

TEST_F(UsageCommandsTest, PlanDetailsHourAndProducts) {
  On("GetUsageDetails").Respond(200, R"({"Result":{"Details":[{"Time":1,"ObjectName":"m","Usage":3,
      "Unit":"token","BillingType":"plan"}]}})", kJSON);
  const std::string day = utcDaysAgo(1);
  // The interval is accepted in any case and sent in the gateway's spelling, "Hour".
  auto r = Run({"usage", "plan-details", "--start", day, "--end", day, "--interval", "HOUR"});
  ASSERT_EQ(r.exit_code, 0) << r;
  EXPECT_EQ(Sent("GetUsageDetails").at(0)["QueryInterval"], "Hour");
  EXPECT_EQ(json::parse(r.out), json::parse(R"({"details":[{"time":1,"object_name":"m","usage":3,"unit":"token",
      "billing_type":"plan"}]})"));

  // The range is the valid one from before, so the product alone causes the refusal.
  auto coding = Run({"usage", "plan-details", "--start", day, "--product", "coding-plan"});
  EXPECT_EQ(coding.exit_code, 2) << coding;
  EXPECT_EQ(e2e::EnvelopeError(coding).value("message", ""),
            "plan-details only supports VevudIviv; coding-plan has no per-model details endpoint");
  // Still the one request of the first run, so the refused run sent nothing.
  EXPECT_EQ(server_.Requests().size(), 1u);
}

TEST_F(UsageCommandsTest, PlanDetailsAllSeatsFollowsTokensForThirtyPages) {
  int pages = 0;
  // Reply n carries seat s<n> and token t<n>, so request 30 must bring t29. The thirtieth reply
  // offers t30 as well, but the command stops there and goes on with its thirty seats, where
  // `usage seats` fails at the same point.
  On("ListSeatInfos").Times(30).Handle([&](const fake::Request&) {
    ++pages;
    // The extra braces round the seat make Data a list with one object; without them it would
    // become the object itself.
    return answer({{"Result",
                    {{"Data", {{{"SeatID", "s" + std::to_string(pages)}}}}, {"NextToken", "t" + std::to_string(pages)}}}});
  });
  On("GetSeatUsageDetails").Respond(200, R"({"Result":{"SeatUsageDetails":[{"SeatID":"s2","Details":[
      {"Time":5,"ObjectName":"h","Usage":1,"Unit":"u","BillingType":"b"}]}]}})", kJSON);
  const std::string day = utcDaysAgo(1);
  auto r = Run({"usage", "plan-details", "--start", day, "--product", "agent-plan-team", "--all-seats"});
  ASSERT_EQ(r.exit_code, 0) << r;
  const auto lists = Sent("ListSeatInfos");
  ASSERT_EQ(lists.size(), 30u);
  EXPECT_FALSE(lists[0].contains("NextToken"));
  EXPECT_EQ(lists[29]["NextToken"], "t29");
  // All thirty seats go into a single details request.
  EXPECT_EQ(Sent("GetSeatUsageDetails").at(0)["SeatIDs"].size(), 30u);
  EXPECT_EQ(json::parse(r.out)["details"][0]["seat_id"], "s2");
}

// --- usage stats ---

json inferenceAnswer(const json& fields, const json& rows) {
  // A row holds its values in the order of Fields, without names, so both have to be written in
  // the same order.
  return {{"Result", {{"Fields", fields}, {"Data", rows}, {"DataCount", rows.size()}}}};
}

TEST_F(UsageCommandsTest, StatsTotalsAndBillingRows) {
  const json fields = json::parse(R"([{"Name":"ModelUnitID","Type":"STRING"},{"Name":"BillingStatus","Type":"STRING"},
      {"Name":"Tokens","Type":"DOUBLE"}])");
  // Five rows go in and four come out. The one with free_for_coding_plan and no unit is dropped,
  // while the one with unit mu-1 stays. The Tokens total is 12.5 - 2.5 = 10: "abc" adds nothing,
  // though its row is kept, and the dropped 100 is not counted.
  const json rows = json::parse(R"([["","normal","12.5"],["","normal","-2.5"],["","normal","abc"],
      ["","free_for_coding_plan","100"],["mu-1","free_for_coding_plan","0"]])");
  On("GetInferenceUsage").Respond(200, inferenceAnswer(fields, rows).dump(), kJSON);
  auto r = Run({"usage", "stats", "--start", "2026-05-01", "--end", "2026-05-31", "--model", "m"});
  ASSERT_EQ(r.exit_code, 0) << r;
  const json out = json::parse(r.out);
  EXPECT_EQ(out["totals"], json::parse(R"({"Tokens":"10"})"));
  // Counted after the row was dropped; the reply itself said 5.
  EXPECT_EQ(out["data_count"], 4);
  EXPECT_EQ(out["records"].size(), 4u);
  EXPECT_EQ(out["records"][3]["ModelUnitID"], "mu-1");
  // Only the model was asked for. The command adds ModelUnitID and BillingStatus with empty
  // Values, the two columns that decide which rows are dropped.
  EXPECT_EQ(Sent("GetInferenceUsage").at(0)["Filters"],
            json::parse(R"([{"Key":"ModelName","Values":["m"]},{"Key":"ModelUnitID","Values":[]},
                            {"Key":"BillingStatus","Values":[]}])"));
}

TEST_F(UsageCommandsTest, StatsRefusals) {
  // Exit code and type are part of each case because they differ: a bad --by or --interval gives 1
  // and "error", the others 2 and "validation". May 1 to June 1 is 31 days and already too long,
  // while May 1 to May 31, used above, is 30 and accepted. A start 40 days back without an end is
  // measured up to today.
  struct Case {
    std::vector<std::string> args;
    int code;
    std::string type, message;
  } cases[] = {
      {{"usage", "stats", "--start", "2026-05-01", "--end", "2026-06-01"}, 2, "validation",
       "time range must be less than 31 days"},
      {{"usage", "stats", "--start", utcDaysAgo(40)}, 2, "validation", "time range must be less than 31 days"},
      {{"usage", "stats", "--start", "2026-05-01", "--end", "2026-05-02", "--by", "model,user"}, 1, "error",
       "unsupported --by dimension \"user\", want model, endpoint, or apikey"},
      {{"usage", "stats", "--start", "2026-05-01", "--end", "2026-05-02", "--interval", "week"}, 1, "error",
       "unsupported --interval \"week\", want Day or Hour"},
      {{"usage", "stats", "--start", "2026-05-01", "--end", "2026-05-02", "--mine", "--endpoint", "ep"}, 2,
       "validation", "--mine --mine-by=endpoint is mutually exclusive with --endpoint"},
      {{"usage", "stats", "--start", "2026-05-01", "--end", "2026-05-02", "--mine", "--mine-by", "apikey",
        "--apikey-suffix", "x"},
       2, "validation", "--mine --mine-by=apikey is mutually exclusive with --apikey / --apikey-suffix"},
      {{"usage", "stats", "--start", "2026-05-01", "--end", "2026-05-02", "--mine", "--mine-by", "Team"}, 2,
       "validation", "unsupported --mine-by \"Team\", want endpoint or apikey"},
  };
  for (const auto& c : cases) {
    auto r = Run(c.args);
    EXPECT_EQ(r.exit_code, c.code) << r;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(e2e::EnvelopeError(r).value("type", ""), c.type) << r;
    EXPECT_EQ(e2e::EnvelopeError(r).value("message", ""), c.message) << r;
  }
  EXPECT_TRUE(server_.Requests().empty());
}

TEST_F(UsageCommandsTest, StatsMineByEndpointFiltersOnTheTaggedEndpoints) {
  // The item with an empty Id must be skipped, or an empty string would end up among the endpoint
  // filter's values.
  On("ListEndpoints")
      .Respond(200, R"({"Result":{"TotalCount":2,"Items":[{"Id":"ep-1"},{"Id":""},{"Id":"ep-2"}]}})", kJSON);
  On("GetInferenceUsage").Respond(200, R"({"Result":{"Fields":[],"Data":[],"DataCount":0}})", kJSON);
  auto r = Run({"usage", "stats", "--start", "2026-05-01", "--end", "2026-05-02", "--mine", "--apikey", "k-full"});
  ASSERT_EQ(r.exit_code, 0) << r;
  EXPECT_EQ(Sent("ListEndpoints").at(0)["TagFilters"],
            json::parse(R"([{"Key":"sys:zarn:createdBy","Values":["IAMUser/42/alice"]}])"));
  // --mine fills the endpoint filter here, so --apikey can be combined with it and becomes a
  // filter of its own.
  EXPECT_EQ(Sent("GetInferenceUsage").at(0)["Filters"],
            json::parse(R"([{"Key":"ModelEndpoint","Values":["ep-1","ep-2"]},{"Key":"AuthToken","Values":["k-full"]},
                            {"Key":"BillingStatus","Values":[]}])"));
}

TEST_F(UsageCommandsTest, StatsMineByAPIKeyQueriesEachActiveKey) {
  // Key 2 is disabled and gets no query, which leaves three. A masked key is searched by what
  // follows the asterisks, so "sk-****aaa" gives "aaa"; "ddd" has no mask and is used whole.
  On("ListApiKeys").Respond(200, R"({"Result":{"Items":[
      {"Id":1,"Key":"sk-****aaa","Status":"Active"},{"Id":2,"Key":"sk-****bbb","Status":"Disabled"},
      {"Id":3,"Key":"sk-****ccc","Status":"Active"},{"Id":4,"Key":"ddd","Status":"Active"}]}})", kJSON);
  const json fields = json::parse(R"([{"Name":"ReqCnt","Type":"BIGINT"}])");
  // Numbers the replies by arrival. Records 1, 2, 3 together with the suffixes aaa, ccc, ddd show
  // that keys are queried in listing order, and the total is 1 + 2 + 3 = 6.
  int n = 0;
  On("GetInferenceUsage").Times(3).Handle([&](const fake::Request&) {
    ++n;
    return answer(inferenceAnswer(fields, {{std::to_string(n)}}));
  });
  // Spaces and capitals show that the value is trimmed and matched without regard to case.
  auto r = Run({"usage", "stats", "--start", "2026-05-01", "--end", "2026-05-02", "--mine", "--mine-by", " APIKEY "});
  ASSERT_EQ(r.exit_code, 0) << r;
  const json out = json::parse(r.out);
  EXPECT_EQ(out["records"], json::parse(R"([{"ReqCnt":"1"},{"ReqCnt":"2"},{"ReqCnt":"3"}])"));
  EXPECT_EQ(out["data_count"], 3);
  EXPECT_EQ(out["totals"], json::parse(R"({"ReqCnt":"6"})"));
  const auto sent = Sent("GetInferenceUsage");
  ASSERT_EQ(sent.size(), 3u);
  const char* suffixes[] = {"aaa", "ccc", "ddd"};
  for (size_t i = 0; i < 3; ++i) EXPECT_EQ(sent[i]["Filters"][0]["ValueLike"], suffixes[i]) << i;
}

// The same tests' setup with a root login. The flag is set before the base SetUp is called, so
// that it can see it.
class UsageRootTest : public UsageCommandsTest {
 protected:
  void SetUp() override {
    options_.is_root = true;
    UsageCommandsTest::SetUp();
  }
};

TEST_F(UsageRootTest, MineIsRefusedForRootLogins) {
  auto r = Run({"usage", "stats", "--start", "2026-05-01", "--end", "2026-05-02", "--mine"});
  EXPECT_EQ(r.exit_code, 2) << r;
  EXPECT_EQ(e2e::EnvelopeError(r).value("message", ""), "--mine is not supported for root logins");
  // The kind of login alone decides this, so not even the endpoint lookup of --mine is sent.
  EXPECT_TRUE(server_.Requests().empty());
}

}  // namespace
}  // namespace zarn
