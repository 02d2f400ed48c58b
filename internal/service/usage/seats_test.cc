/*
 * Tests of ListPlanSeats, each driving a fresh service over a ScriptedInvoker, so the answers are
 * fixed in advance and the request bodies can be read back afterwards. A test scripts seat pages,
 * runs one listing and then checks the rows as JSON, the bodies sent or the error text. Listings
 * by user run several queries at once, so those tests compute the answer from the request body
 * instead of queueing answers. With WithUsage set, the seat pages are read first and a second
 * action, chosen by product, supplies the usage that is joined to the rows by seat ID.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>

#include "base/reflect/record_codec.h"
#include "internal/apis/testing_fakes.h"
#include "internal/output/exit.h"
#include "internal/service/usage/usage.h"

namespace zarn::usage {
namespace {

using nlohmann::json;

// Parses the codec's text back, so expectations cover the JSON field names and which fields are
// left out, neither of which a comparison of C++ members would show.
json seatsJSON(const ListPlanSeatsOutput& out) { return json::parse(reflect::ToJSON(out).dump()); }

// Reduces an error to exit code and message. A plain error without an ExitError inside counts as
// code 1, so a pair starting with 2 proves that the error was a typed refusal.
std::pair<int, std::string> seatsRefusal(const Error& err) {
  if (const auto* ee = output::AsExitError(err)) return {ee->Code, ee->Detail->Message};
  return {1, err.Text()};
}

// An empty token and a zero total are left out of the answer instead of being sent as "" or 0, so
// the defaults stand for a last page without a count.
json seatPage(const std::vector<std::string>& ids, std::string token = "", int64_t total = 0) {
  json data = json::array();
  for (const auto& id : ids) data.push_back({{"SeatID", id}, {"BillingStatus", 2}, {"SeatStatus", 2}});
  json result = {{"Data", data}};
  if (!token.empty()) result["NextToken"] = token;
  if (total > 0) result["Total"] = total;
  return {{"Result", result}};
}

TEST(ListPlanSeats, ProductRefusalsSendNothing) {
  // A blank product and a personal plan share one message, while other values are quoted back. The
  // third case shows that letter case matters, although the next test shows that surrounding
  // spaces do not.
  const std::pair<std::string, std::string> cases[] = {
      {"  ",
       "--product is required and must be a team plan: agent-plan-team | coding-plan-team (personal plans have no "
       "seats)"},
      {"agent-plan",
       "--product is required and must be a team plan: agent-plan-team | coding-plan-team (personal plans have no "
       "seats)"},
      {"Agent-Plan-Team", "unsupported --product \"Agent-Plan-Team\" for seats listing, want agent-plan-team | "
                          "coding-plan-team"},
  };
  for (const auto& [product, message] : cases) {
    auto inv = std::make_shared<apis::ScriptedInvoker>();
    ListPlanSeatsInput in{.Product = product};
    auto out = NewService(inv)->ListPlanSeats(Ctx::Background(), &in);
    ASSERT_FALSE(out) << product;
    EXPECT_EQ(seatsRefusal(out.error()), std::make_pair(2, message)) << product;
    EXPECT_TRUE(inv->Calls().empty());
  }
}

TEST(ListPlanSeats, PagesFollowTokensAndRowsCarryNames) {
  auto inv = std::make_shared<apis::ScriptedInvoker>();
  // SeatStatus 0 has no name and must come out as "Unknown". Scene and Version are there to show
  // that they do not reach the output row.
  inv->On("ListSeatInfos", json::parse(R"({"Result":{"Total":250,"NextToken":"t1",
      "BizSummaries":[{"BizInfo":"small","TotalCount":1,"ActiveCount":0}],
      "Data":[{"SeatID":"s1","AccountID":"21","ProjectName":"default","BizInfo":"small","BillingStatus":2,
               "SeatStatus":0,"IdentityType":"User","IdentityId":"u1","IdentityDetail":"alice","InstanceID":"i1",
               "OrderTime":1,"ExpiredTime":2,"BindCount":3,"CreateTime":4,"UpdateTime":5,"Scene":"x","Version":7}]}})"));
  // A token of spaces counts as no token, so paging ends here. Total 251 and the "max" summary
  // replace the 250 and "small" of the first page: the expected output holds the values of the
  // last page only.
  inv->On("ListSeatInfos", json::parse(R"({"Result":{"Total":251,"NextToken":"  ",
      "BizSummaries":[{"BizInfo":"max","TotalCount":2,"ActiveCount":1}],
      "Data":[{"SeatID":"s2","BillingStatus":9,"SeatStatus":1}]}})"));
  // Status names are trimmed and matched without regard to case: "running" becomes 2, " Expired "
  // becomes 3, and the unknown "foo" is dropped without an error. No PageSize is given, so the
  // request must carry 100.
  ListPlanSeatsInput in{.Product = " agent-plan-team ",
                        .ProjectName = "default",
                        .BizInfo = "small",
                        .BillingStatus = {"running", "foo", " Expired "},
                        .SeatStatus = "Active",
                        .SeatIDs = {"s1", "s2"},
                        .PageAll = true,
                        .SortOrder = "DESC",
                        .SortBy = "CreateTime"};
  auto out = NewService(inv)->ListPlanSeats(Ctx::Background(), &in);
  ASSERT_TRUE(out) << out.error().Text();
  const auto bodies = inv->Bodies("ListSeatInfos");
  ASSERT_EQ(bodies.size(), 2u);
  EXPECT_EQ(bodies[0], json::parse(R"({"Filter":{"SeatIDs":["s1","s2"],"BizInfo":"small","SeatStatus":2,
      "BillingStatus":[2,3]},"PageSize":100,"SortBy":"CreateTime","SortOrder":"DESC",
      "Scene":"agent_plan_enterprise","ProjectName":"default"})"));
  EXPECT_EQ(bodies[1]["NextToken"], "t1");
  // Further pages are addressed by token alone.
  EXPECT_FALSE(bodies[1].contains("PageNum"));
  // The second seat has few fields, and its row must omit the others rather than show empty
  // strings or zeros.
  EXPECT_EQ(seatsJSON(*out), json::parse(R"({"items":[
      {"seat_id":"s1","account_id":"21","project_name":"default","biz_info":"small","billing_status":"Running",
       "seat_status":"Unknown","identity_type":"User","user_id":"u1","user_name":"alice","instance_id":"i1",
       "order_time":1,"expired_time":2,"bind_count":3,"create_time":4,"update_time":5},
      {"seat_id":"s2","billing_status":"Unknown","seat_status":"Idle"}],
      "total":251,"biz_summaries":[{"biz_info":"max","total_count":2,"active_count":1}]})"));
}

// Compares whole request bodies, so a field sent without need fails the test as much as a missing
// one.
TEST(ListPlanSeats, RequestShapesOfOneQuery) {
  struct Case {
    std::string name;
    ListPlanSeatsInput in;
    json want;
  } cases[] = {
      {"the account-wide project, an unknown seat status and the coding team",
       {.Product = "coding-plan-team", .ProjectName = "__zarn_account_all__", .SeatStatus = "Inactive",
        .PageSize = -3},
       json::parse(R"({"Filter":{},"PageSize":100})")},
      {"one page by number keeps its size",
       {.Product = "agent-plan-team", .ProjectName = "p", .PageSize = 20, .PageNum = 2},
       json::parse(R"({"Filter":{},"PageNum":2,"PageSize":20,"Scene":"agent_plan_enterprise","ProjectName":"p"})")},
  };
  for (const auto& c : cases) {
    auto inv = std::make_shared<apis::ScriptedInvoker>();
    // A token on a single page is not followed.
    inv->On("ListSeatInfos", seatPage({"s1"}, c.in.PageNum > 0 ? "more" : "", 40));
    auto out = NewService(inv)->ListPlanSeats(Ctx::Background(), &c.in);
    ASSERT_TRUE(out) << c.name << ": " << out.error().Text();
    // Comparing with a vector of one body also proves that a single request was sent, even where
    // the answer offered the token "more".
    EXPECT_EQ(inv->Bodies("ListSeatInfos"), std::vector<json>{c.want}) << c.name;
    // The total is the one the answer reported, not the number of rows: each page holds one seat
    // but says 40.
    EXPECT_EQ(out->Total, 40) << c.name;
  }
}

// Paging goes on without PageAll as long as no page number is given. The thirtieth answer still
// has a token, so the listing fails as a whole instead of returning 30 rows that look complete.
TEST(ListPlanSeats, AThirtiethPageWithATokenFails) {
  auto inv = std::make_shared<apis::ScriptedInvoker>();
  for (int i = 0; i < 30; ++i) inv->On("ListSeatInfos", seatPage({"s" + std::to_string(i)}, "t"));
  ListPlanSeatsInput in{.Product = "agent-plan-team"};
  auto out = NewService(inv)->ListPlanSeats(Ctx::Background(), &in);
  ASSERT_FALSE(out);
  EXPECT_EQ(seatsRefusal(out.error()),
            std::make_pair(1, std::string("usage seats: more than 30 pages of seats; fetch single pages with "
                                          "--page-number and --page-size")));
  EXPECT_EQ(inv->Calls().size(), 30u);
}

// Two queries remain, for the ID "u1" and the name "bob", since the blank ID is dropped. Their
// rows are joined with u1 first, and a seat already seen is skipped: s2, s1 and then s3.
TEST(ListPlanSeats, UserQueriesAreMergedInQueryOrder) {
  auto inv = std::make_shared<apis::ScriptedInvoker>();
  inv->AlwaysCall("ListSeatInfos", [](const Ctx&, const json& body) -> Result<json> {
    const json& f = body.at("Filter");
    // The query by name has no UserID, so the default "" sends it to the second answer.
    if (f.value("UserID", "") == "u1") {
      json page = seatPage({"s2", "s1"}, "", 99);
      page["Result"]["BizSummaries"] = json::parse(R"([{"BizInfo":"small","TotalCount":2,"ActiveCount":2}])");
      return page;
    }
    json page = seatPage({"s1", "s3"});
    page["Result"]["BizSummaries"] = json::parse(
        R"([{"BizInfo":"small","TotalCount":9,"ActiveCount":9},{"BizInfo":"max","TotalCount":1,"ActiveCount":1}])");
    return page;
  });
  ListPlanSeatsInput in{.Product = "agent-plan-team", .UserIDs = {" u1 ", ""}, .UserNames = {"bob"}};
  auto out = NewService(inv)->ListPlanSeats(Ctx::Background(), &in);
  ASSERT_TRUE(out) << out.error().Text();
  EXPECT_EQ(inv->Calls().size(), 2u);
  const json got = seatsJSON(*out);
  std::vector<std::string> ids;
  for (const auto& row : got["items"]) ids.push_back(row["seat_id"]);
  EXPECT_EQ(ids, (std::vector<std::string>{"s2", "s1", "s3"}));
  // With merged queries the total is the count of distinct seats, 3, and not the 99 that one
  // answer reported.
  EXPECT_EQ(got["total"], 3);
  // For a BizInfo found in both answers the earlier query wins: "small" keeps 2 and is neither
  // summed nor overwritten with 9.
  EXPECT_EQ(got["biz_summaries"], json::parse(R"([{"biz_info":"small","total_count":2,"active_count":2},
      {"biz_info":"max","total_count":1,"active_count":1}])"));
}

// Both bob and carol are refused. Bob's error must be the one reported whichever finishes first,
// and the success of u1 does not save the listing.
TEST(ListPlanSeats, TheFirstFailureInQueryOrderIsReported) {
  auto inv = std::make_shared<apis::ScriptedInvoker>();
  inv->AlwaysCall("ListSeatInfos", [](const Ctx&, const json& body) -> Result<json> {
    const json& f = body.at("Filter");
    if (f.contains("UserName")) return Fail("denied " + f["UserName"].get<std::string>());
    return seatPage({"s1"});
  });
  ListPlanSeatsInput in{.Product = "coding-plan-team", .UserIDs = {"u1"}, .UserNames = {"bob", "carol"}};
  auto out = NewService(inv)->ListPlanSeats(Ctx::Background(), &in);
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error().Text(), "user \"bob\": trade.list_seat_infos: denied bob");
}

// Measures the peak of overlapping calls. The handler runs on several threads, so mu guards the
// three counters.
TEST(ListPlanSeats, AtMostEightUserQueriesAreInFlight) {
  constexpr int kUsers = 20;
  std::mutex mu;
  std::condition_variable cv;
  int in_flight = 0, most = 0, finished = 0;
  auto inv = std::make_shared<apis::ScriptedInvoker>();
  inv->AlwaysCall("ListSeatInfos", [&](const Ctx&, const json& body) -> Result<json> {
    std::unique_lock lock(mu);
    ++in_flight;
    most = std::max(most, in_flight);
    // Each arrival may be the one that makes the condition below true for the calls already
    // waiting.
    cv.notify_all();
    // Held until eight are in flight (or all that are left): a ninth would
    // show as a higher peak.
    cv.wait_for(lock, std::chrono::seconds(20), [&] { return in_flight >= 8 || finished + in_flight == kUsers; });
    --in_flight;
    ++finished;
    cv.notify_all();
    return seatPage({body.at("Filter").at("UserID").get<std::string>() + "-seat"});
  });
  ListPlanSeatsInput in{.Product = "agent-plan-team"};
  for (int i = 0; i < kUsers; ++i) in.UserIDs.push_back("u" + std::to_string(i));
  auto out = NewService(inv)->ListPlanSeats(Ctx::Background(), &in);
  ASSERT_TRUE(out) << out.error().Text();
  EXPECT_EQ(most, 8);
  ASSERT_EQ(out->Items.size(), static_cast<size_t>(kUsers));
  // Rows follow the order of the users asked for, not the order in which the calls finished.
  EXPECT_EQ(out->Items[0].SeatID, "u0-seat");
  EXPECT_EQ(out->Items[19].SeatID, "u19-seat");
}

TEST(ListPlanSeats, VevudIvivUsageJoinReadsFullPagesOnly) {
  auto inv = std::make_shared<apis::ScriptedInvoker>();
  inv->On("ListSeatInfos", seatPage({"s1", "s2", "s3"}));
  json full = json::array();
  // Together with s1 these fillers make exactly 100 items, a full page, which is what causes a
  // second page to be requested. They match no listed seat.
  for (int i = 0; i < 99; ++i) full.push_back({{"SeatID", "other" + std::to_string(i)}});
  // A quota of 0 gives percent 0 and no total, while weekly gives 50 of 200 = 25. ResetTime is in
  // milliseconds here, and AFPDaily must not appear among the periods.
  full.push_back(json::parse(R"({"SeatID":"s1","PlanType":" Large ","AFPFiveHour":{"Quota":0,"Used":3},
      "AFPWeekly":{"Quota":200,"Used":50,"ResetTime":1735689600000},"AFPMonthly":{"Quota":0,"Used":0},
      "AFPDaily":{"Quota":9,"Used":9}})"));
  inv->On("ListSeatAFPUsage", json{{"Result", {{"Items", full}}}});
  // One item is less than a full page, so reading stops here even though s3 has not been found.
  inv->On("ListSeatAFPUsage", json::parse(R"({"Result":{"Items":[{"SeatID":"s2","AFPFiveHour":{"Quota":10,"Used":1},
      "AFPWeekly":{"Quota":0,"Used":0},"AFPMonthly":{"Quota":0,"Used":0},"AFPDaily":{"Quota":0,"Used":0}}]}})"));
  ListPlanSeatsInput in{.Product = "agent-plan-team", .ProjectName = "__zarn_account_all__", .WithUsage = true};
  auto out = NewService(inv)->ListPlanSeats(Ctx::Background(), &in);
  ASSERT_TRUE(out) << out.error().Text();
  const auto bodies = inv->Bodies("ListSeatAFPUsage");
  ASSERT_EQ(bodies.size(), 2u);
  // For the account-wide marker this action gets an empty ProjectName, whereas the seat listing
  // leaves the field out.
  EXPECT_EQ(bodies[0], json::parse(R"({"ProjectName":"","PageSize":100,"PageNumber":1})"));
  EXPECT_EQ(bodies[1]["PageNumber"], 2);
  const json rows = seatsJSON(*out)["items"];
  EXPECT_EQ(rows[0]["afp_usage"], json::parse(R"({"plan_type":"large","periods":[
      {"label":"5h","used":3,"percent":0},
      {"label":"weekly","used":50,"total":200,"percent":25,"reset_at":"2025-01-01T08:00:00+08:00"},
      {"label":"monthly","percent":0}]})"));
  EXPECT_EQ(rows[1]["afp_usage"]["periods"][0], json::parse(R"({"label":"5h","used":1,"total":10,"percent":10})"));
  // A seat without a usage row keeps its place in the listing and has no afp_usage field.
  EXPECT_FALSE(rows[2].contains("afp_usage"));
}

TEST(ListPlanSeats, ZidoziRuroUsageJoinSendsAThousandSeatsPerCall) {
  auto inv = std::make_shared<apis::ScriptedInvoker>();
  std::vector<std::string> ids;
  // One seat more than fits in a call: 1001 IDs are split into 1000 and 1.
  for (int i = 0; i < 1001; ++i) ids.push_back("s" + std::to_string(i));
  inv->On("ListSeatInfos", seatPage(ids));
  // These values are percentages already and pass through unchanged, including a 0. The reset time
  // is in seconds, unlike the milliseconds of the other usage action, yet gives the same local
  // time.
  inv->On("ListSeatInfoUsages", json::parse(R"({"Result":{"Data":[{"SeatID":"s0","ShortTermUsage":0,
      "WeeklyUsage":12.5,"MonthlyUsage":40,"MonthlyResetMilestone":1735689600}]}})"));
  inv->On("ListSeatInfoUsages", json::parse(R"({"Result":{"Data":[{"SeatID":"s1000","ShortTermUsage":1,
      "WeeklyUsage":2,"MonthlyUsage":3}]}})"));
  ListPlanSeatsInput in{.Product = "coding-plan-team", .ProjectName = "default", .WithUsage = true};
  auto out = NewService(inv)->ListPlanSeats(Ctx::Background(), &in);
  ASSERT_TRUE(out) << out.error().Text();
  const auto bodies = inv->Bodies("ListSeatInfoUsages");
  ASSERT_EQ(bodies.size(), 2u);
  EXPECT_EQ(bodies[0]["SeatIDs"].size(), 1000u);
  EXPECT_EQ(bodies[1], json::parse(R"({"SeatIDs":["s1000"],"ProjectName":"default"})"));
  const json rows = seatsJSON(*out)["items"];
  EXPECT_EQ(rows[0]["coding_usage"], json::parse(R"({"periods":[{"label":"session","percent":0},
      {"label":"weekly","percent":12.5},{"label":"monthly","percent":40,"reset_at":"2025-01-01T08:00:00+08:00"}]})"));
  EXPECT_EQ(rows[1000]["coding_usage"]["periods"][2], json::parse(R"({"label":"monthly","percent":3})"));
  // s1 was asked for in the first call but not answered, so its row has no usage field.
  EXPECT_FALSE(rows[1].contains("coding_usage"));
}

TEST(ListPlanSeats, UsageJoinsOnNoSeatsCallNothingAndFailuresFailTheListing) {
  {
    auto inv = std::make_shared<apis::ScriptedInvoker>();
    inv->On("ListSeatInfos", json::parse(R"({"Result":{}})"));
    ListPlanSeatsInput in{.Product = "agent-plan-team", .WithUsage = true};
    auto out = NewService(inv)->ListPlanSeats(Ctx::Background(), &in);
    ASSERT_TRUE(out) << out.error().Text();
    // The items array stays present when empty, while a zero total is omitted.
    EXPECT_EQ(seatsJSON(*out), json::parse(R"({"items":[]})"));
  }
  const std::pair<std::string, std::string> joins[] = {{"agent-plan-team", "ListSeatAFPUsage"},
                                                       {"coding-plan-team", "ListSeatInfoUsages"}};
  for (const auto& [product, action] : joins) {
    auto inv = std::make_shared<apis::ScriptedInvoker>();
    inv->On("ListSeatInfos", seatPage({"s1"}));
    // The seats themselves were read, but a failed usage call must fail the whole listing rather
    // than return rows without usage.
    inv->On(action, Result<json>(Fail(std::string("busy"))));
    ListPlanSeatsInput in{.Product = product, .WithUsage = true};
    auto out = NewService(inv)->ListPlanSeats(Ctx::Background(), &in);
    ASSERT_FALSE(out) << product;
    const std::string want = product == "agent-plan-team"
                                 ? "list_seat_afp_usage: usage.list_seat_afp_usage: busy"
                                 : "list_seat_info_usages: usage.list_seat_info_usages: busy";
    EXPECT_EQ(out.error().Text(), want);
  }
}

}  // namespace
}  // namespace zarn::usage
