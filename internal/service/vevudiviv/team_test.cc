/*
 * Checks seat binding, seat listing and the failure summary against a scripted invoker instead of
 * the platform. A test queues answers by action name, calls the function, then compares the
 * recorded request bodies and the outcome, errors by their full text. Binding may go through
 * ListUsers for missing names before it reaches GrantSeats, so several tests also assert which of
 * the two was called; listing goes through ListSeatInfos alone. Because bodies and error texts are
 * matched whole, a reworded message or an extra request key breaks a test here.
 */
#include "internal/service/vevudiviv/team.h"

#include <gtest/gtest.h>

#include <functional>

#include "base/reflect/record_codec.h"
#include "internal/apis/testing_fakes.h"

namespace zarn::vevudiviv {
namespace {

using nlohmann::json;
using ojson = nlohmann::ordered_json;

// A page of the identity service's user list: users first..first+count-1,
// named "u<id>".
json UsersPage(int64_t first, int64_t count) {
  // Starts as an explicit array so that a count of 0 still yields an empty list, which the paging
  // test uses as the page that ends the scan.
  json users = json::array();
  for (int64_t id = first; id < first + count; ++id) {
    users.push_back({{"Id", id}, {"UserName", "u" + std::to_string(id)}, {"DisplayName", "ignored"}});
  }
  // Total stays 0 even on a filled page. A scan that trusted it would stop after the first page
  // and miss the second request the paging test expects.
  return {{"Result", {{"UserMetadata", users}, {"Total", 0}}}};
}

json Granted() {
  // One seat bound and two refused, s3 without a reason, so one answer covers both forms of a
  // failed entry. It carries no counts and does not depend on the bindings sent.
  return {{"Result",
           {{"SuccessItems", json::array({{{"SeatID", "s1"}, {"UserID", "42"}, {"ApiKeySID", "sid-1"},
                                            {"ApiKey", "zk-new-1"}}})},
            {"FailedItems", json::array({{{"SeatID", "s2"}, {"FailedReason", "quota"}}, {{"SeatID", "s3"}}})}}}};
}

TEST(AssignTeamSeats, NamedBindingsAreSentAsGivenWithoutALookup) {
  apis::ScriptedInvoker inv;
  // ListUsers is left unscripted because each binding below brings its own name. That is also why
  // "not-a-number" passes: a user id is parsed as a number just for the lookup.
  inv.On("GrantSeats", Granted());
  auto got = AssignTeamSeats(Ctx::Background(), inv, "agent-plan-team",
                             {{"s1", "42", "alice"}, {"s2", "not-a-number", "bob"}, {"s3", "7", "c:d"}}, "");
  ASSERT_TRUE(got) << got.error().Text();
  // The empty project argument goes out as "default", and the name "c:d" keeps its colon.
  EXPECT_EQ(inv.Bodies("GrantSeats").at(0),
            json::parse(R"({"Datas":[{"SeatID":"s1","UserID":"42","UserName":"alice"},
                                     {"SeatID":"s2","UserID":"not-a-number","UserName":"bob"},
                                     {"SeatID":"s3","UserID":"7","UserName":"c:d"}],"ProjectName":"default"})"));
  // The counts 1 and 2 have to come from the lengths of the two lists, as the answer has none.
  // ordered_json compares keys in order, so the field order of the output is pinned too. The
  // missing reason of s3 is left out here, while the summary below prints it as "unknown".
  EXPECT_EQ(reflect::ToJSON(*got),
            ojson::parse(R"({"plan":"agent-plan-team","project_name":"default","success_count":1,
                "failed_count":2,
                "success":[{"seat_id":"s1","user_id":"42","api_key_sid":"sid-1","api_key":"zk-new-1"}],
                "failed":[{"seat_id":"s2","reason":"quota"},{"seat_id":"s3"}]})"));
  EXPECT_EQ(summarizeFailures(got->Failed), "Failed seats: s2: quota; s3: unknown");
}

TEST(AssignTeamSeats, AnAnswerWithoutResultIsEmptyListsAndTheGivenProjectIsSent) {
  apis::ScriptedInvoker inv;
  inv.On("GrantSeats", json::object());
  auto got = AssignTeamSeats(Ctx::Background(), inv, "coding-plan-team", {{"s1", "42", "alice"}}, "p1");
  ASSERT_TRUE(got) << got.error().Text();
  EXPECT_EQ(inv.Bodies("GrantSeats").at(0)["ProjectName"], "p1");
  EXPECT_EQ(got->ProjectName, "p1");
  // Both lists appear as [] rather than being dropped, so readers of the JSON can rely on the keys
  // being there.
  EXPECT_EQ(reflect::ToJSON(*got),
            ojson::parse(R"({"plan":"coding-plan-team","project_name":"p1","success_count":0,
                "failed_count":0,"success":[],"failed":[]})"));
}

TEST(AssignTeamSeats, NamesAreLookedUpOncePerCallAcrossPages) {
  apis::ScriptedInvoker inv;
  // Exactly 100 users: a full page, then an empty one ends the scan. Users
  // without an id or a name are no match for anybody.
  json first = UsersPage(1, 98);
  first["Result"]["UserMetadata"].push_back({{"Id", 0}, {"UserName", "nobody"}});
  first["Result"]["UserMetadata"].push_back({{"Id", 500}, {"UserName", ""}});
  // Answers queued under one action are used in order: the full page for offset 0, then the empty
  // page for offset 100.
  inv.On("ListUsers", first).On("ListUsers", UsersPage(0, 0));
  inv.On("GrantSeats", json::object());
  // "+7" parses to 7 and so matches user u7, yet the text sent as UserID stays "+7". The name
  // "given" is kept although the scan also saw a user 9 called u9.
  auto got = AssignTeamSeats(Ctx::Background(), inv, "agent-plan-team",
                             {{"s1", "42", ""}, {"s2", "+7", ""}, {"s3", "9", "given"}}, "");
  ASSERT_TRUE(got) << got.error().Text();
  // Two bindings lack a name but there is one scan of two requests. A lookup per binding would
  // show up here as four.
  EXPECT_EQ(inv.Bodies("ListUsers"),
            (std::vector<json>{json::parse(R"({"Limit":100,"Offset":0})"), json::parse(R"({"Limit":100,"Offset":100})")}));
  EXPECT_EQ(inv.Bodies("GrantSeats").at(0)["Datas"],
            json::parse(R"([{"SeatID":"s1","UserID":"42","UserName":"u42"},{"SeatID":"s2","UserID":"+7","UserName":"u7"},
                            {"SeatID":"s3","UserID":"9","UserName":"given"}])"));
}

// In each case the single binding has no name, which forces the lookup. The two cases with an
// unparsable id script nothing, since they must fail before ListUsers is called. The unknown id
// gets a page of 3 users; being shorter than the limit of 100, it ends the scan, hence "scanned 3
// users".
TEST(AssignTeamSeats, LookupFailuresSendNothing) {
  struct Case {
    std::string what;
    std::string user_id;
    std::function<void(apis::ScriptedInvoker&)> script;
    std::string want;
  } cases[] = {
      {"unknown id", "4",
       [](apis::ScriptedInvoker& inv) { inv.On("ListUsers", UsersPage(10, 3)); },
       "AssignTeamSeats: resolve UserName for UserID=4: IAM user with id=4 not found in current account (scanned 3 "
       "users)"},
      {"not a number", "42=x", [](apis::ScriptedInvoker&) {},
       "AssignTeamSeats: resolve UserName for UserID=42=x: UserID \"42=x\" is not a numeric IAM user id: "
       "strconv.ParseInt: parsing \"42=x\": invalid syntax"},
      {"beyond 64 bits", "99999999999999999999", [](apis::ScriptedInvoker&) {},
       "AssignTeamSeats: resolve UserName for UserID=99999999999999999999: UserID \"99999999999999999999\" is not a "
       "numeric IAM user id: strconv.ParseInt: parsing \"99999999999999999999\": value out of range"},
      {"identity service down", "4",
       [](apis::ScriptedInvoker& inv) { inv.On("ListUsers", Fail(std::string("down"))); },
       "AssignTeamSeats: resolve UserName for UserID=4: IAM ListUsers (offset=0): iam.list_users: down"},
      {"an account too large to scan", "4",
       [](apis::ScriptedInvoker& inv) {
         // The answer is computed from the offset asked for, so each page is full and its ids
         // start at 1000 or above. User 4 never turns up and no short page ends the scan, which
         // leaves the cap on offsets as the way out.
         inv.AlwaysCall("ListUsers", [](const Ctx&, const json& body) -> Result<json> {
           return UsersPage(1000 + body["Offset"].get<int64_t>(), 100);
         });
       },
       "AssignTeamSeats: resolve UserName for UserID=4: IAM ListUsers: scanned 10000 offsets without exhausting; "
       "refine input or pass --bind seat-id=user-id:user-name explicitly"},
  };
  for (const auto& c : cases) {
    apis::ScriptedInvoker inv;
    c.script(inv);
    auto got = AssignTeamSeats(Ctx::Background(), inv, "agent-plan-team", {{"s1", c.user_id, ""}}, "");
    ASSERT_FALSE(got) << c.what;
    EXPECT_EQ(got.error().Text(), c.want) << c.what;
    // Holds for each case: a name that cannot be resolved stops the call before any seat is bound.
    EXPECT_TRUE(inv.CallsTo("GrantSeats").empty()) << c.what;
    if (c.what == "an account too large to scan") {
      // Pages of 100 up to the cap of 10000 offsets make 100 requests, at offsets 0, 100 and so on
      // to 9900.
      EXPECT_EQ(inv.CallsTo("ListUsers").size(), 100u);
    }
  }
}

// Covers the checks made on the arguments alone. Plan names are compared with case, so
// "Agent-Plan-Team" is refused, and one incomplete binding refuses the whole batch, even after a
// valid one.
TEST(AssignTeamSeats, BadInputIsRefusedBeforeAnyCall) {
  struct Case {
    std::string plan;
    std::vector<AssignBinding> bindings;
    std::string want;
  } cases[] = {
      {"agent-plan", {{"s1", "1", "a"}}, "AssignTeamSeats: plan \"agent-plan\" is not a team plan"},
      {"Agent-Plan-Team", {{"s1", "1", "a"}}, "AssignTeamSeats: plan \"Agent-Plan-Team\" is not a team plan"},
      {"agent-plan-team", {}, "AssignTeamSeats: at least one binding is required"},
      {"agent-plan-team", {{"s1", "1", "a"}, {"s2", "", "b"}},
       "AssignTeamSeats: binding requires non-empty SeatID and UserID, got {SeatID:s2 UserID: UserName:b}"},
      // Duplicates are found before the first name is looked up.
      {"coding-plan-team", {{"s1", "1", ""}, {"s2", "2", ""}, {"s1", "3", ""}},
       "AssignTeamSeats: duplicate SeatID \"s1\" in bindings (server rejects duplicates)"},
  };
  for (const auto& c : cases) {
    apis::ScriptedInvoker inv;
    auto got = AssignTeamSeats(Ctx::Background(), inv, c.plan, c.bindings, "");
    ASSERT_FALSE(got) << c.want;
    EXPECT_EQ(got.error().Text(), c.want);
    EXPECT_TRUE(inv.Calls().empty()) << c.want;
  }
}

TEST(AssignTeamSeats, GrantFailureIsWrapped) {
  apis::ScriptedInvoker inv;
  inv.On("GrantSeats", Fail(std::string("down")));
  auto got = AssignTeamSeats(Ctx::Background(), inv, "agent-plan-team", {{"s1", "1", "a"}}, "");
  ASSERT_FALSE(got);
  // The outer prefix is the action's name and the inner one comes from the call layer. Unlike the
  // input errors, this text has no "AssignTeamSeats:" in front.
  EXPECT_EQ(got.error().Text(), "GrantSeats: trade.grant_seats: down");
}

// The full query shows how fields are renamed on the way out: Tier becomes BizInfo, and the single
// BillingStatus 4 becomes the list [4] while SeatStatus stays a plain number. Scene is sent for
// the agent team plan and is absent for the coding one.
TEST(ListTeamSeats, RequestCarriesOnlyTheGivenFilters) {
  struct Case {
    std::string plan;
    TeamSeatQuery query;
    json want;
  } cases[] = {
      {"coding-plan-team", {}, json::parse(R"({"Filter":{},"ProjectName":"default"})")},
      {"agent-plan-team",
       {.Tier = "max", .SeatIDs = {"a", "b"}, .UserName = "al", .SeatStatus = 2, .BillingStatus = 4,
        .ProjectName = "p", .PageNumber = 3, .PageSize = 20},
       json::parse(R"({"Filter":{"SeatIDs":["a","b"],"BizInfo":"max","SeatStatus":2,"BillingStatus":[4],
                       "UserName":"al"},"PageNum":3,"PageSize":20,"Scene":"agent_plan_enterprise","ProjectName":"p"})")},
  };
  for (const auto& c : cases) {
    apis::ScriptedInvoker inv;
    inv.On("ListSeatInfos", json::object());
    auto got = ListTeamSeats(Ctx::Background(), inv, c.plan, c.query);
    ASSERT_TRUE(got) << got.error().Text();
    // Comparing the whole body also proves that filters and page numbers left at empty or 0 are
    // not sent. Filter itself stays, as an empty object.
    EXPECT_EQ(inv.Bodies("ListSeatInfos").at(0), c.want);
    EXPECT_EQ(got->Total, 0);
    EXPECT_TRUE(got->Seats.empty());
  }
}

TEST(ListTeamSeats, SeatsShowStatusNamesAndTheTotal) {
  apis::ScriptedInvoker inv;
  // Total is 57 with two seats on the page, so the result must pass on the platform's total and
  // not count the page. Seat s2 has nothing but its id: its statuses become "Unknown" and its
  // other fields are omitted.
  inv.On("ListSeatInfos", json::parse(R"({"Result":{"Total":57,"NextToken":"t","BizSummaries":[{"BizInfo":"max"}],
      "Data":[{"SeatID":"s1","AccountID":"2100","BizInfo":"max","SeatStatus":2,"BillingStatus":3,"IdentityId":"42",
               "IdentityDetail":"alice","IdentityType":"User","ProjectName":"default","InstanceID":"i1",
               "OrderTime":1,"ExpiredTime":2,"CreateTime":3,"UpdateTime":4,"BindCount":1,"Version":9},
              {"SeatID":"s2"}]}})"));
  auto got = ListTeamSeats(Ctx::Background(), inv, "agent-plan-team", {});
  ASSERT_TRUE(got) << got.error().Text();
  EXPECT_EQ(reflect::ToJSON(*got),
            ojson::parse(R"({"plan":"agent-plan-team","scene":"agent_plan_enterprise","total":57,
      "seats":[{"seat_id":"s1","tier":"max","seat_status":"Active","billing_status":"Expired","user_id":"42",
                "user_name":"alice","project_name":"default","instance_id":"i1","order_time":1,"expired_time":2,
                "create_time":3,"update_time":4},
               {"seat_id":"s2","seat_status":"Unknown","billing_status":"Unknown"}]})"));
}

TEST(ListTeamSeats, Refusals) {
  apis::ScriptedInvoker inv;
  EXPECT_EQ(ListTeamSeats(Ctx::Background(), inv, "coding-plan", {}).error().Text(),
            "ListTeamSeats: plan \"coding-plan\" is not a team plan");
  TeamSeatQuery many;
  // One more than the limit of 1000, the smallest list that must be refused.
  many.SeatIDs.assign(1001, "s");
  EXPECT_EQ(ListTeamSeats(Ctx::Background(), inv, "coding-plan-team", many).error().Text(),
            "ListTeamSeats: SeatIDs exceeds single-call limit 1000 (got 1001)");
  // Has to stand before the scripted failure below, which does reach the invoker.
  EXPECT_TRUE(inv.Calls().empty());
  inv.On("ListSeatInfos", Fail(std::string("down")));
  EXPECT_EQ(ListTeamSeats(Ctx::Background(), inv, "coding-plan-team", {}).error().Text(),
            "ListSeatInfos: trade.list_seat_infos: down");
}

TEST(SummarizeFailures, Table) {
  // The reason "a; b" contains the separator and is printed as it is, so the summary is meant for
  // reading and cannot be split back into entries.
  const std::pair<std::vector<AssignSeatFailedEntry>, std::string> cases[] = {
      {{}, ""},
      {{{"s1", ""}}, "Failed seats: s1: unknown"},
      {{{"s1", "quota"}, {"s2", ""}, {"s3", "a; b"}}, "Failed seats: s1: quota; s2: unknown; s3: a; b"},
  };
  for (const auto& [failed, want] : cases) EXPECT_EQ(summarizeFailures(failed), want);
}

}  // namespace
}  // namespace zarn::vevudiviv
