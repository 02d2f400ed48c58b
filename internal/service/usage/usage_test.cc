/*
 * Checks the usage service through its public interface and tests the shared helpers directly. A
 * scripted invoker stands in for the platform: a test queues answers by action name, runs one
 * query, then compares the output and the request bodies that were sent. Inputs that must be
 * refused are checked for exit code and exact message, often together with proof that no request
 * went out. Tests that depend on "today" pass a fixed clock, so their results do not change with
 * the date of the run.
 */
#include "internal/service/usage/usage.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>

#include "base/core/testing_fakes.h"
#include "base/reflect/record_codec.h"
#include "internal/apis/testing_fakes.h"
#include "internal/output/exit.h"

namespace zarn::usage {
namespace {

using nlohmann::json;

// The trip through text yields a plain json value, so comparisons with parsed literals ignore key
// order and spacing but do notice fields that were omitted for being empty.
template <class T>
json asJSON(const T& v) {
  return json::parse(reflect::ToJSON(v).dump());
}

// The message of a refusal, with its exit code.
std::pair<int, std::string> usageRefusal(const Error& err) {
  // An exit error brings its own code and message. Any other error is reported as code 1 with its
  // full text, so a 1 in the tables below can come from either path.
  if (const auto* ee = output::AsExitError(err)) return {ee->Code, ee->Detail->Message};
  return {1, err.Text()};
}

// Gives noon UTC on the date, so "now" is never on a day boundary and day counts must round a half
// day correctly. The text is not validated: it must be a well-formed YYYY-MM-DD.
std::shared_ptr<const Clock> clockAt(std::string_view date) {
  return std::make_shared<FixedClock>(Clock::time_point(std::chrono::sys_days(
      std::chrono::year_month_day(std::chrono::year(std::stoi(std::string(date.substr(0, 4)))),
                                  std::chrono::month(std::stoi(std::string(date.substr(5, 2)))),
                                  std::chrono::day(std::stoi(std::string(date.substr(8, 2))))))) +
                                      std::chrono::hours(12));
}

// --- Inference statistics. ---

TEST(QueryUsage, TheDiagnosisQueryGetsRowsOfTexts) {
  auto inv = std::make_shared<apis::ScriptedInvoker>();
  // BillingStatus is among the five fields and in both rows, yet the service takes it out of the
  // result, which is why four fields are expected further down.
  inv->On("GetInferenceUsage", json::parse(R"({"Result":{
      "Fields":[{"Name":"Hour","Type":"STRING"},{"Name":"ModelEndpoint","Type":"STRING"},
                {"Name":"BillingStatus","Type":"STRING"},{"Name":"ReqCnt","Type":"BIGINT"},
                {"Name":"TotalTokens","Type":"BIGINT"}],
      "Data":[["2026-05-01 10","ep-1","normal","3","120"],["2026-05-01 11","ep-1","","2","80"]],
      "DataCount":2}})"));
  QueryUsageInput in{.StartTime = "2026-05-01", .EndTime = "2026-05-02", .Interval = "Hour", .Endpoint = "ep-1"};
  auto out = NewService(inv)->QueryUsage(Ctx::Background(), &in);
  ASSERT_TRUE(out) << out.error().Text();
  ASSERT_EQ(out->Records.size(), 2u);
  EXPECT_EQ(out->Records[0].at("ReqCnt"), "3");
  EXPECT_EQ(out->Records[1].at("TotalTokens"), "80");
  EXPECT_FALSE(out->Records[0].contains("BillingStatus"));
  EXPECT_EQ(out->Fields.size(), 4u);
  // Sums per metric column, kept as text: 3 + 2 = 5 and 120 + 80 = 200. The STRING columns get no
  // entry.
  EXPECT_EQ(out->Totals, (std::map<std::string, std::string>{{"ReqCnt", "5"}, {"TotalTokens", "200"}}));
  EXPECT_EQ(out->DataCount, 2);
  // The BillingStatus filter is sent although the caller never asked for it. An empty Values list
  // names a dimension without restricting it.
  EXPECT_EQ(inv->Bodies("GetInferenceUsage").at(0), json::parse(R"({
      "QueryInterval":"Hour","StartTime":"2026-05-01","EndTime":"2026-05-02",
      "Filters":[{"Key":"ModelEndpoint","Values":["ep-1"]},{"Key":"BillingStatus","Values":[]}]})"));
  inv->Verify();
}

// The limits are tight: 1 May to 1 June is 31 days apart and already too long. ShowWindowDetail
// conflicts with SplitByWindows even when it is false, because what counts is that the optional
// holds a value. Quoted values keep the caller's spaces, as in " minute" and " user".
TEST(QueryUsage, RefusalsBeforeAnyRequest) {
  struct Case {
    QueryUsageInput in;
    int code;
    std::string message;
  } cases[] = {
      {{.StartTime = "2026-05-01"}, 1, "start and end date are required"},
      {{.StartTime = "2026/05/01", .EndTime = "2026-05-02"}, 2, "invalid --start \"2026/05/01\", want YYYY-MM-DD"},
      {{.StartTime = "2026-05-01", .EndTime = "2026-02-30"}, 2, "invalid --end \"2026-02-30\", want YYYY-MM-DD"},
      {{.StartTime = "2026-05-02", .EndTime = "2026-05-01"}, 2, "end date must be greater than or equal to start date"},
      {{.StartTime = "2026-05-01", .EndTime = "2026-06-01"}, 2, "time range must be less than 31 days"},
      {{.StartTime = "2026-05-01", .EndTime = "2026-05-01", .SplitByWindows = {{.WindowDescription = "w"}},
        .ShowWindowDetail = false},
       1, "SplitByWindows and ShowWindowDetail are mutually exclusive"},
      {{.StartTime = "2026-05-01", .EndTime = "2026-05-01", .Interval = " minute"}, 1,
       "unsupported --interval \" minute\", want Day or Hour"},
      {{.StartTime = "2026-05-01", .EndTime = "2026-05-01", .GroupBy = "model, user"}, 1,
       "unsupported --by dimension \" user\", want model, endpoint, or apikey"},
  };
  auto inv = std::make_shared<apis::ScriptedInvoker>();
  auto svc = NewService(inv);
  for (const auto& c : cases) {
    auto r = svc->QueryUsage(Ctx::Background(), &c.in);
    ASSERT_FALSE(r) << c.message;
    EXPECT_EQ(usageRefusal(r.error()), std::make_pair(c.code, c.message));
  }
  // A null input is an error for this method, since the service passes the pointer through instead
  // of replacing it with an empty input.
  EXPECT_FALSE(svc->QueryUsage(Ctx::Background(), nullptr));
  // One invoker serves the whole table, so an empty call list shows that none of the refusals
  // reached the platform.
  EXPECT_TRUE(inv->Calls().empty());
}

// Whatever order the caller uses, filters come out as endpoint, model, model unit, key, billing
// status. Asking for a model also brings in ModelUnitID. The second case shows that GroupBy
// ignores case, spaces and repeats, and that a suffix wins over a full key: "tail" is sent and
// "full" is not. In the third, Endpoint goes ahead of Endpoints, and the merged list is trimmed
// and deduplicated to e1, e2.
TEST(QueryUsage, FiltersFollowTheDimensionsInOrder) {
  struct Case {
    QueryUsageInput in;
    std::string filters;
  } cases[] = {
      {{.ModelName = "m"},
       R"([{"Key":"ModelName","Values":["m"]},{"Key":"ModelUnitID","Values":[]},{"Key":"BillingStatus","Values":[]}])"},
      {{.APIKey = "full", .APIKeySuffix = " tail ", .GroupBy = "Model, model ,endpoint"},
       R"([{"Key":"ModelEndpoint","Values":[]},{"Key":"ModelName","Values":[]},{"Key":"ModelUnitID","Values":[]},
           {"Key":"AuthToken","Values":[],"ValueLike":"tail"},{"Key":"BillingStatus","Values":[]}])"},
      {{.Endpoint = "e1", .Endpoints = {"e2", " e1", ""}, .APIKey = "full"},
       R"([{"Key":"ModelEndpoint","Values":["e1","e2"]},{"Key":"AuthToken","Values":["full"]},
           {"Key":"BillingStatus","Values":[]}])"},
  };
  for (auto& c : cases) {
    auto inv = std::make_shared<apis::ScriptedInvoker>();
    // An answer without a Result counts as an empty one, not as a failure.
    inv->On("GetInferenceUsage", json::object());
    // Equal dates are the shortest valid range, so the cases need to state only their filters.
    c.in.StartTime = c.in.EndTime = "2026-05-01";
    auto out = NewService(inv)->QueryUsage(Ctx::Background(), &c.in);
    ASSERT_TRUE(out) << out.error().Text();
    EXPECT_EQ(inv->Bodies("GetInferenceUsage").at(0).at("Filters"), json::parse(c.filters)) << c.filters;
    EXPECT_EQ(inv->Bodies("GetInferenceUsage").at(0).at("QueryInterval"), "Day");
    // Empty totals disappear from the JSON, while empty fields and records stay as arrays.
    EXPECT_EQ(asJSON(*out), json::parse(R"({"fields":[],"records":[],"data_count":0})"));
  }
}

TEST(QueryUsage, RowsOfUnknownOrPlanFreeBillingAreDroppedUnlessTheyNameAUnit) {
  auto inv = std::make_shared<apis::ScriptedInvoker>();
  // Five rows, one per rule. The first is dropped as plan-free without a unit, the second is kept
  // because it names mu-1, and the third is dropped for its unknown status. The fourth has an
  // accepted status. The fifth is shorter than the field list, has no status at all and is kept
  // with the one value it has.
  inv->On("GetInferenceUsage", json::parse(R"({"Result":{
      "Fields":[{"Name":"ModelUnitID","Type":"STRING"},{"Name":"BillingStatus","Type":"STRING"},
                {"Name":"Tokens","Type":"int"}],
      "Data":[["","free_for_coding_plan","1"],["mu-1","free_for_coding_plan","2"],["","mystery","4"],
              ["","token_zero","8"],[""]],
      "DataCount":5}})"));
  QueryUsageInput in{.StartTime = "2026-05-01", .EndTime = "2026-05-01"};
  auto out = NewService(inv)->QueryUsage(Ctx::Background(), &in);
  ASSERT_TRUE(out) << out.error().Text();
  // Counts the rows that survive, not the 5 the platform reported.
  EXPECT_EQ(out->DataCount, 3);
  // Dropped rows must not reach the sums: 2 + 8 = 10, where all the rows would give 15. The short
  // row lacks the Tokens key instead of holding an empty text.
  EXPECT_EQ(asJSON(*out), json::parse(R"({"fields":[{"name":"ModelUnitID","type":"STRING"},
      {"name":"Tokens","type":"int"}],
      "records":[{"ModelUnitID":"mu-1","Tokens":"2"},{"ModelUnitID":"","Tokens":"8"},{"ModelUnitID":""}],
      "totals":{"Tokens":"10"},"data_count":3})"));
}

TEST(QueryUsage, ThreeSuffixesMakeThreeQueriesMergedInOrder) {
  auto inv = std::make_shared<apis::ScriptedInvoker>();
  auto answer = [](std::string v) {
    return json{{"Result",
                 {{"Fields", {{{"Name", "Tokens"}, {"Type", "BIGINT"}}}}, {"Data", {{v}}}, {"DataCount", 1}}}};
  };
  // The values 1, 2 and 4 have a different sum for each subset, so a total of 7 proves that each
  // answer was merged exactly once.
  inv->On("GetInferenceUsage", answer("1")).On("GetInferenceUsage", answer("2")).On("GetInferenceUsage", answer("4"));
  // The repeated "a" is dropped before querying, which leaves three requests for four suffixes.
  QueryUsageInput in{.StartTime = "2026-05-01", .EndTime = "2026-05-01", .APIKeySuffixes = {"a", "b", "a", "c"}};
  auto out = NewService(inv)->QueryUsage(Ctx::Background(), &in);
  ASSERT_TRUE(out) << out.error().Text();
  EXPECT_EQ(out->DataCount, 3);
  EXPECT_EQ(out->Totals.at("Tokens"), "7");
  ASSERT_EQ(out->Records.size(), 3u);
  EXPECT_EQ(out->Records[2].at("Tokens"), "4");
  const auto bodies = inv->Bodies("GetInferenceUsage");
  ASSERT_EQ(bodies.size(), 3u);
  // The second request carries the second distinct suffix as ValueLike, with no exact values
  // beside it.
  EXPECT_EQ(bodies[1].at("Filters").at(0), json::parse(R"({"Key":"AuthToken","Values":[],"ValueLike":"b"})"));

  auto failing = std::make_shared<apis::ScriptedInvoker>();
  // A failure part way through discards the first answer: the caller gets an error, not a partial
  // result. The "2/3" in its message counts suffixes after deduplication.
  failing->On("GetInferenceUsage", answer("1")).On("GetInferenceUsage", Fail("down"));
  auto r = NewService(failing)->QueryUsage(Ctx::Background(), &in);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Text(), "query usage for apikey suffix 2/3: usage.get_inference_usage: down");
}

TEST(ComputeTotals, IntegersExactFloatsRoundedAwayFromZeroOutOfRangeSkipped) {
  // The type is matched without regard to case or surrounding spaces, so " bigint " is summed. Day
  // is an INT column yet gets no total, and neither does Empty, whose values are all blank.
  const std::vector<UsageField> fields = {{"Cost", "DOUBLE"}, {"Big", " bigint "}, {"Day", "INT"},
                                          {"Empty", "INT"},   {"Name", "STRING"}};
  auto rec = [](std::string cost, std::string big) {
    return std::map<std::string, std::string>{{"Cost", cost}, {"Big", big}, {"Day", "1"}, {"Empty", " "}, {"Name", "7"}};
  };
  // Cost takes 12.5 and -2.5 and ignores "abc", "0x10" and "nan"; reading the hex text as 16 would
  // give 26. Big starts at the largest int64 value, which a double cannot hold exactly, and must
  // stay there instead of wrapping when 1 and 1e2 follow.
  auto totals = computeTotals(fields, {rec("12.5", "9223372036854775807"), rec("-2.5", "1"), rec("abc", "1e300"),
                                      rec("0x10", "-inf"), rec("nan", "1e2")});
  EXPECT_EQ(totals, (std::map<std::string, std::string>{{"Cost", "10"}, {"Big", "9223372036854775807"}}));
  EXPECT_TRUE(computeTotals(fields, {}).empty());
}

// --- Plan usage. ---

TEST(PlanTimes, ResetInstantsReadInShanghai) {
  // 1735689600000 is midnight UTC on 1 January 2025, hence 08:00 in Shanghai. The next line adds
  // 999 ms and must print the same second.
  EXPECT_EQ(formatUnixMilliShanghai(1735689600000), "2025-01-01T08:00:00+08:00");
  EXPECT_EQ(formatUnixMilliShanghai(1735689600999), "2025-01-01T08:00:00+08:00");
  EXPECT_EQ(formatPlanResetAt(0), "");
  EXPECT_EQ(epochSecToMs(1735689600), 1735689600000);
  EXPECT_EQ(epochSecToMs(-5), -5);
  // A plan without a quota reports 0 percent even with usage on it, because there is nothing to
  // divide by.
  EXPECT_EQ(afpPeriod("5h", {.Quota = 0, .Used = 3}).Percent, 0);
  EXPECT_EQ(afpPeriod("5h", {.Quota = 8, .Used = 2}).Percent, 25);
}

TEST(QueryPlanUsage, AllGivesFourItemsInTheFixedOrder) {
  auto inv = std::make_shared<apis::ScriptedInvoker>();
  // PlanType is trimmed and lower-cased to "max". AFPDaily is there to show that an additional
  // window in the answer does not become a period. The weekly quota of 0 leaves used and total out
  // of the JSON, while percent is still written.
  inv->On("GetAFPUsage", json::parse(R"({"Result":{"PlanType":" Max ","AFPFiveHour":{"Quota":10,"Used":5,
      "ResetTime":1735689600000},"AFPWeekly":{"Quota":0,"Used":0},"AFPMonthly":{"Quota":100,"Used":1},
      "AFPDaily":{"Quota":1,"Used":1}}})"));
  // Levels arrive out of order on purpose: session, weekly and monthly are put first, and the
  // unfamiliar "burst" is kept after them. ResetTimestamp is in seconds here, whereas ResetTime
  // above is in milliseconds, yet both must print the same instant.
  inv->On("GetZidoziRuroUsage", json::parse(R"({"Result":{"UpdateTimestamp":77,"QuotaUsage":[
      {"Level":"monthly","Percent":3},{"Level":"burst","Percent":4},{"Level":"session","Percent":1,
       "ResetTimestamp":1735689600},{"Level":"weekly","Percent":2}]}})"));
  // A seat ID of spaces counts as no seat. Both team plans look one up, so the answer has to be
  // repeatable.
  inv->Always("GetSeatInfo", json::parse(R"({"Result":{"SeatID":"  "}})"));
  QueryPlanUsageInput in{.All = true};
  auto out = NewService(inv)->QueryPlanUsage(Ctx::Background(), &in);
  ASSERT_TRUE(out) << out.error().Text();
  // A team plan that cannot be read keeps its place in the list with an error text, and the call
  // as a whole still succeeds.
  EXPECT_EQ(asJSON(*out), json::parse(R"({"items":[
      {"product":"agent-plan","edition":"personal","tier":"max","subscribed":true,"periods":[
        {"label":"5h","used":5,"total":10,"percent":50,"reset_at":"2025-01-01T08:00:00+08:00"},
        {"label":"weekly","percent":0},{"label":"monthly","used":1,"total":100,"percent":1}]},
      {"product":"coding-plan","edition":"personal","subscribed":true,"periods":[
        {"label":"session","percent":1,"reset_at":"2025-01-01T08:00:00+08:00"},{"label":"weekly","percent":2},
        {"label":"monthly","percent":3},{"label":"burst","percent":4}],"updated_at":77},
      {"product":"agent-plan-team","edition":"team","subscribed":true,
       "error":"no seat bound to caller for VevudIviv team; pass --seat <id> if querying on behalf of another seat"},
      {"product":"coding-plan-team","edition":"team","subscribed":true,
       "error":"no seat bound to caller for ZidoziRuro team; pass --seat <id> if querying on behalf of another seat"}
      ]})"));
  const auto seats = inv->Bodies("GetSeatInfo");
  ASSERT_EQ(seats.size(), 2u);
  inv->Verify();
}

TEST(QueryPlanUsage, ProductChecks) {
  auto inv = std::make_shared<apis::ScriptedInvoker>();
  auto svc = NewService(inv);
  QueryPlanUsageInput both{.Product = "agent-plan", .All = true};
  auto r = svc->QueryPlanUsage(Ctx::Background(), &both);
  ASSERT_FALSE(r);
  EXPECT_EQ(usageRefusal(r.error()), std::make_pair(2, std::string("--all is mutually exclusive with --product")));
  // Product keys are matched exactly, so a difference in case is refused, unlike with the
  // interval.
  QueryPlanUsageInput odd{.Product = "Agent-Plan"};
  r = svc->QueryPlanUsage(Ctx::Background(), &odd);
  ASSERT_FALSE(r);
  EXPECT_EQ(usageRefusal(r.error()).second,
            "unsupported product \"Agent-Plan\", want one of: agent-plan | coding-plan | agent-plan-team | "
            "coding-plan-team");
  EXPECT_TRUE(inv->Calls().empty());
}

// Answers each probe only once all four have arrived, so the test passes only
// when they are in flight together.
struct ProbeGate {
  std::mutex mu;
  std::condition_variable cv;
  int arrived = 0;
  void arriveAndWait() {
    std::unique_lock lock(mu);
    ++arrived;
    cv.notify_all();
    // Nothing resets the counter, so once four have arrived later callers pass straight through.
    // The predicate also covers a wake-up before the fourth arrival. There is no timeout: probes
    // run one after another would wait here forever.
    cv.wait(lock, [&] { return arrived >= 4; });
  }
};

TEST(QueryPlanUsage, DiscoveryRunsFourProbesTogetherAndKeepsWhatWasFound) {
  auto inv = std::make_shared<apis::ScriptedInvoker>();
  // The handlers capture the gate by reference and run concurrently, so the state they share must
  // stay behind its mutex.
  ProbeGate gate;
  // The personal Vevud Iviv probe and the team Vevud Iviv seat lookup fail;
  // the personal Zidozi Ruro and the team Zidozi Ruro seat are found.
  inv->AlwaysCall("ListSubscribeTrade", [&](const Ctx&, const json& body) -> Result<json> {
    gate.arriveAndWait();
    // Both personal probes use this action, and the requested resource type is what tells them
    // apart.
    if (body.at("ResourceTypes").at(0) == "VevudIviv") return Fail("probe down");
    return json::parse(R"({"Result":{"InfoList":[{"Status":"Running","ResourceType":"ZidoziRuro"}]}})");
  });
  inv->AlwaysCall("GetSeatInfo", [&](const Ctx&, const json& body) -> Result<json> {
    gate.arriveAndWait();
    // Of the two seat lookups, the one that sends a Scene is for the Vevud Iviv team plan.
    if (body.contains("Scene")) return Fail("seat down");
    return json::parse(R"({"Result":{"SeatID":" s-ct "}})");
  });
  // With no data in the answer, the plan found by the probe is still listed, but as not subscribed
  // and without periods.
  inv->On("GetZidoziRuroUsage", json::object());
  // ShortTermUsage becomes the session period. The two values missing here appear as 0 percent
  // instead of being left out.
  inv->On("GetSeatInfoUsage", json::parse(R"({"Result":{"ShortTermUsage":1}})"));
  QueryPlanUsageInput in;
  auto out = NewService(inv)->QueryPlanUsage(Ctx::Background(), &in);
  ASSERT_TRUE(out) << out.error().Text();
  EXPECT_EQ(gate.arrived, 4);
  // Plans whose probe failed have no item at all, not even one with an error, because two other
  // probes did find something. The seat ID is trimmed from " s-ct ".
  EXPECT_EQ(asJSON(*out), json::parse(R"({"items":[
      {"product":"coding-plan","edition":"personal","subscribed":false},
      {"product":"coding-plan-team","edition":"team","seat_id":"s-ct","subscribed":true,"periods":[
        {"label":"session","percent":1},{"label":"weekly","percent":0},{"label":"monthly","percent":0}]}]})"));
  EXPECT_EQ(inv->Bodies("GetSeatInfoUsage").at(0), json::parse(R"({"SeatID":"s-ct"})"));
  inv->Verify();
}

TEST(QueryPlanUsage, DiscoveryThatOnlyFailsNamesTheFirstFailure) {
  auto inv = std::make_shared<apis::ScriptedInvoker>();
  inv->Always("ListSubscribeTrade", Fail("denied"));
  inv->Always("GetSeatInfo", Fail("denied"));
  QueryPlanUsageInput in;
  auto r = NewService(inv)->QueryPlanUsage(Ctx::Background(), &in);
  ASSERT_FALSE(r);
  // All four probes fail, and the error reported is the personal subscription lookup, the first in
  // the fixed order, not whichever happened to finish first.
  EXPECT_EQ(r.error().Text(), "auto-discover subscriptions: trade.list_subscribe: denied");

  auto none = std::make_shared<apis::ScriptedInvoker>();
  // A reclaimed entry ahead of a Running one for the same resource leaves the plan as not held.
  none->Always("ListSubscribeTrade",
               json::parse(R"({"Result":{"InfoList":[{"Status":"reclaimed","ResourceType":"ZidoziRuro"},
                                                     {"Status":"Running","ResourceType":"ZidoziRuro"}]}})"));
  none->Always("GetSeatInfo", json::object());
  auto empty = NewService(none)->QueryPlanUsage(Ctx::Background(), &in);
  // Finding nothing is a success with an empty list. It becomes an error when probes fail and none
  // finds a plan.
  ASSERT_TRUE(empty) << empty.error().Text();
  EXPECT_EQ(asJSON(*empty), json::parse(R"({"items":[]})"));
}

// --- Plan usage details. ---

TEST(QueryVevudIvivUsageDetails, RangeIntervalAndProductChecks) {
  // Here 31 days between the dates are accepted and 32 refused, one day more than QueryUsage
  // allows. The retention limit applies to the end date alone: the range starting 2024-12-20
  // passes although its start is 203 days back, because it ends exactly 180 days back.
  struct Case {
    QueryVevudIvivUsageDetailsInput in;
    int code;
    std::string message;  // empty: accepted
  } cases[] = {
      {{.StartTime = "2025-01-01", .EndTime = "2025-02-02"}, 2,
       "date range 32 days exceeds backend limit (max 31 days per query)"},
      {{.StartTime = "2025-01-01", .EndTime = "2025-02-01"}, 0, ""},
      {{.StartTime = "2025-07-10", .EndTime = "2025-07-10"}, 0, ""},
      // "today" is 2025-07-11 12:00 UTC: 2025-01-11 is 181 whole days back, 2025-01-12 is 180.
      {{.StartTime = "2025-01-01", .EndTime = "2025-01-11"}, 2,
       "end date 2025-01-11 is too old (backend retention ~180 days)"},
      {{.StartTime = "2024-12-20", .EndTime = "2025-01-12"}, 0, ""},
      {{.StartTime = " "}, 2, "--start is required (YYYY-MM-DD)"},
      {{.StartTime = "2025-7-1"}, 2, "invalid --start \"2025-7-1\", want YYYY-MM-DD"},
      {{.StartTime = "2025-07-02", .EndTime = "2025-07-01"}, 2, "end date must be ≥ start date"},
      {{.StartTime = "2025-07-01", .Interval = "minute"}, 1, "unsupported --interval \"minute\", want Day or Hour"},
      {{.StartTime = "2025-07-01", .Product = "coding-plan"}, 2,
       "plan-details only supports VevudIviv; coding-plan has no per-model details endpoint"},
      {{.StartTime = "2025-07-01", .Product = "coding-plan-team"}, 2,
       "plan-details only supports VevudIviv; coding-plan-team has no per-model details endpoint"},
      {{.StartTime = "2025-07-01", .Product = "Agent-Plan"}, 2,
       "unsupported --product \"Agent-Plan\" for plan-details, want agent-plan | agent-plan-team"},
  };
  for (const auto& c : cases) {
    auto inv = std::make_shared<apis::ScriptedInvoker>();
    // An answer is queued just for the accepted cases, and the invoker is new for each case, so
    // nothing carries over from one to the next.
    if (c.message.empty()) inv->On("GetUsageDetails", json::object());
    auto r = NewService(inv, clockAt("2025-07-11"))->QueryVevudIvivUsageDetails(Ctx::Background(), &c.in);
    if (c.message.empty()) {
      ASSERT_TRUE(r) << r.error().Text();
      EXPECT_EQ(asJSON(*r), json::parse(R"({"details":[]})"));
    } else {
      ASSERT_FALSE(r) << c.message;
      EXPECT_EQ(usageRefusal(r.error()), std::make_pair(c.code, c.message));
    }
    inv->Verify();
  }
}

TEST(QueryVevudIvivUsageDetails, PersonalSendsCleanedFiltersAndTheInterval) {
  auto inv = std::make_shared<apis::ScriptedInvoker>();
  inv->On("GetUsageDetails", json::parse(R"({"Result":{"Details":[{"Time":1,"ObjectName":"m","Usage":5,
      "Unit":"token","BillingType":"plan"}]}})"));
  // EndTime is left empty, so the request must carry the fixed clock's date, 2025-07-11. The
  // interval in capitals is sent as "Hour", and the four model entries shrink to m and n.
  QueryVevudIvivUsageDetailsInput in{.StartTime = "2025-07-01", .Interval = "HOUR", .Models = {" m", "", "m", "n"}};
  auto r = NewService(inv, clockAt("2025-07-11"))->QueryVevudIvivUsageDetails(Ctx::Background(), &in);
  ASSERT_TRUE(r) << r.error().Text();
  EXPECT_EQ(inv->Bodies("GetUsageDetails").at(0), json::parse(R"({"Filter":{"ObjectName":["m","n"],
      "StartTime":"2025-07-01","EndTime":"2025-07-11"},"QueryInterval":"Hour"})"));
  // A personal plan has no seat, so seat_id is absent instead of being an empty text.
  EXPECT_EQ(asJSON(*r), json::parse(R"({"details":[{"time":1,"object_name":"m","usage":5,"unit":"token",
      "billing_type":"plan"}]})"));
}

TEST(QueryVevudIvivUsageDetails, AllSeatsFollowsTokensForAtMostThirtyPages) {
  auto inv = std::make_shared<apis::ScriptedInvoker>();
  std::atomic<int> pages = 0;
  inv->AlwaysCall("ListSeatInfos", [&](const Ctx&, const json&) -> Result<json> {
    const int n = ++pages;
    // Every page returns another token, so the listing would never end by itself. The blank SeatID
    // beside the real one must be skipped.
    return json{{"Result", {{"Data", {{{"SeatID", "s" + std::to_string(n)}}, {{"SeatID", ""}}}},
                            {"NextToken", "t" + std::to_string(n)}}}};
  });
  inv->On("GetSeatUsageDetails", json::parse(R"({"Result":{"SeatUsageDetails":[{"SeatID":"s1","Details":[
      {"Time":2,"ObjectName":"h","Usage":1,"Unit":"u","BillingType":"b"}]}]}})"));
  QueryVevudIvivUsageDetailsInput in{.StartTime = "2025-07-01", .Product = "agent-plan-team", .AllSeats = true};
  auto r = NewService(inv, clockAt("2025-07-11"))->QueryVevudIvivUsageDetails(Ctx::Background(), &in);
  ASSERT_TRUE(r) << r.error().Text();
  // The page cap ends the listing without an error: the query goes on with the seats gathered so
  // far.
  EXPECT_EQ(pages, 30);
  const auto lists = inv->Bodies("ListSeatInfos");
  // The first request has no token field at all, and the second repeats the token that page one
  // returned.
  EXPECT_FALSE(lists.at(0).contains("NextToken"));
  EXPECT_EQ(lists.at(0).at("PageSize"), 100);
  EXPECT_EQ(lists.at(0).at("Scene"), "agent_plan_enterprise");
  EXPECT_EQ(lists.at(1).at("NextToken"), "t1");
  // One usable seat from each of 30 pages gives 30 IDs; counting the blank ones would give 60.
  EXPECT_EQ(inv->Bodies("GetSeatUsageDetails").at(0).at("SeatIDs").size(), 30u);
  // The platform groups details under a seat, and the service copies that seat's ID onto the flat
  // rows.
  EXPECT_EQ(r->Details.at(0).SeatID, "s1");
}

TEST(QueryVevudIvivUsageDetails, TeamSeatChoices) {
  auto inv = std::make_shared<apis::ScriptedInvoker>();
  // The empty answer means that the caller has no seat of their own, so with neither seat IDs nor
  // AllSeats there is nothing to query and the call is refused.
  inv->On("GetSeatInfo", json::object());
  QueryVevudIvivUsageDetailsInput own{.StartTime = "2025-07-01", .Product = "agent-plan-team"};
  auto svc = NewService(inv, clockAt("2025-07-11"));
  auto r = svc->QueryVevudIvivUsageDetails(Ctx::Background(), &own);
  ASSERT_FALSE(r);
  EXPECT_EQ(usageRefusal(r.error()).second,
            "no seats resolved for VevudIviv team; pass --seat <id> (one or more) or --all-seats to include the "
            "full team");
  QueryVevudIvivUsageDetailsInput many{.StartTime = "2025-07-01", .Product = "agent-plan-team", .AllSeats = true};
  // The IDs are distinct, so deduplication cannot bring the count down: 1001 is one over the limit
  // and is refused outright, not split into batches, even though AllSeats is set too.
  for (int i = 0; i < 1001; ++i) many.SeatIDs.push_back("s" + std::to_string(i));
  r = svc->QueryVevudIvivUsageDetails(Ctx::Background(), &many);
  ASSERT_FALSE(r);
  EXPECT_EQ(usageRefusal(r.error()),
            std::make_pair(2, std::string("too many --seat values (1001); backend GetSeatUsageDetails accepts ≤ 1000 "
                                          "per call, split into batches")));
  inv->Verify();
}

}  // namespace
}  // namespace zarn::usage
