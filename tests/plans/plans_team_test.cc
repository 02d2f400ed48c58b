// `plans team seat-assign`, `plans team seat-list`, `plans personal
// rotate-apikey` and `plans team rotate-apikey` of the built binary in a
// signed-in HOME, against a fake gateway that also serves as the identity
// service; confirmations on a pseudo-terminal.
#include <gtest/gtest.h>

#include <chrono>

#include "base/core/json_library.h"
#include "tests/e2e/envelope.h"
#include "tests/e2e/pty_runner.h"
#include "tests/e2e/runner.h"
#include "tests/fake/fake_server.h"
#include "tests/plans/gateway_test_base.h"

namespace zarn {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

using fake::kJSON;

// The identity service's user list: ids first..first+count-1, named "u<id>".
std::string Users(int first, int count) {
  // Built as an explicit array so that a count of 0 serializes as [] and not as null, which a
  // default-constructed json would give.
  json users = json::array();
  // The ids go out as JSON numbers, while the command line and the grant body carry them as text.
  // Users(1, 100) yields 1 to 100 with the names u1 to u100.
  for (int id = first; id < first + count; ++id) users.push_back({{"Id", id}, {"UserName", "u" + std::to_string(id)}});
  // Total stays 1000 whatever the count, so a reader of the list can't take it as the number of
  // entries on the page.
  return json{{"Result", {{"UserMetadata", users}, {"Total", 1000}}}}.dump();
}

// Both services answer from the one server_, so Actions() shows identity lookups and gateway calls
// in a single sequence. That is how these tests tell that a lookup or a grant did not happen.
class PlansTeamTest : public PlansGatewayTest {
 protected:
  // The base class is fully constructed before this body runs, so server_ already has a URL to
  // hand out.
  PlansTeamTest() { env_ = {{"ZARN_IAM_HOST", server_.BaseURL()}}; }

  // Offset is part of the match, so each page of the user list gets a route of its own. The route
  // is returned by reference so that the caller can add the answer to it.
  fake::Route& ListUsersAt(int offset) {
    return server_.Expect().Method("GET").Query("Action", "ListUsers").Query("Offset", std::to_string(offset));
  }
};

// The name after the colon makes the user lookup needless, so the grant is the single request.
TEST_F(PlansTeamTest, AssignWithANamedBindingSendsOneGrantAndNoLookup) {
  On("GrantSeats").Respond(
      200, R"({"Result":{"SuccessItems":[{"SeatID":"s1","UserID":"42","ApiKeySID":"sid-1","ApiKey":"zk-seat-1"}]}})",
      kJSON);
  // The padding and the capitals are deliberate: the plan must come back as "agent-plan-team", and
  // the binding is split at = and : with each part trimmed, giving s1, 42 and alice.
  auto r = Run({"plans", "team", "seat-assign", "--plan", " Agent-Plan-Team ", "--bind", " s1 = 42 : alice "});
  ASSERT_EQ(r.exit_code, 0) << r;
  // Comparing the whole text pins the key order and the indentation as well as the values. The
  // gateway's answer has no FailedItems, yet "failed" is printed as an empty list with a count of
  // 0.
  EXPECT_EQ(r.out,
            "{\n  \"plan\": \"agent-plan-team\",\n  \"project_name\": \"default\",\n  \"success_count\": 1,\n"
            "  \"failed_count\": 0,\n  \"success\": [\n    {\n      \"seat_id\": \"s1\",\n      \"user_id\": \"42\",\n"
            "      \"api_key_sid\": \"sid-1\",\n      \"api_key\": \"zk-seat-1\"\n    }\n  ],\n  \"failed\": []\n}\n");
  // A lookup would show up here as ListUsers, since the identity service shares the server.
  EXPECT_EQ(Actions(), std::vector<std::string>{"GrantSeats"});
  // Without --project-name the body carries "default". UserID stays a string.
  EXPECT_EQ(BodyOf("GrantSeats"),
            json::parse(R"({"Datas":[{"SeatID":"s1","UserID":"42","UserName":"alice"}],"ProjectName":"default"})"));
}

TEST_F(PlansTeamTest, AssignLooksTheNameUpPageByPage) {
  // Ids 1 to 100 fill a page at the limit of 100, so the page alone can't tell that the list has
  // ended; the next offset is 100.
  ListUsersAt(0).Respond(200, Users(1, 100), kJSON);
  // Users(0, 0) is a well-formed page without entries, the natural end of a list whose last page
  // was full.
  ListUsersAt(100).Respond(200, Users(0, 0), kJSON);
  On("GrantSeats").Respond(200, R"({"Result":{"SuccessItems":[{"SeatID":"s1","UserID":"42"}]}})", kJSON);
  // No name follows 42, which forces the lookup. The padded project name must reach the gateway as
  // "p2".
  auto r = Run({"plans", "team", "seat-assign", "--plan", "coding-plan-team", "--bind", "s1=42", "--project-name",
                " p2 "});
  ASSERT_EQ(r.exit_code, 0) << r;
  // "u42" can only come from the user list: the numeric Id 42 there was matched with the textual
  // "42" of the binding.
  EXPECT_EQ(BodyOf("GrantSeats"),
            json::parse(R"({"Datas":[{"SeatID":"s1","UserID":"42","UserName":"u42"}],"ProjectName":"p2"})"));
  // This loop would pass with no ListUsers request at all; the "u42" check above is what proves
  // that a lookup took place.
  for (const auto& req : server_.Requests()) {
    if (req.Param("Action") == "ListUsers") {
      EXPECT_EQ(req.Param("Limit"), "100");
      // The id is not passed on as a search term. The command finds the user itself among the
      // returned entries.
      EXPECT_EQ(req.Param("Query"), "");
    }
  }
}

TEST_F(PlansTeamTest, AssignOfAnUnknownUserSendsNoGrant) {
  // 30 entries are fewer than the limit of 100, so this page is the last one although Total says
  // 1000. Reading on because of Total would add a second ListUsers to the actions checked below.
  ListUsersAt(0).Respond(200, Users(1, 30), kJSON);
  auto r = Run({"plans", "team", "seat-assign", "--plan", "agent-plan-team", "--bind", "s1=4242"});
  // The binding is well formed, so this is a failure at run time with exit code 1, not the 2 of a
  // validation error.
  EXPECT_EQ(r.exit_code, 1) << r;
  EXPECT_EQ(r.out, "");
  // The number in the message counts the entries that were read, 30, and not the Total of 1000.
  EXPECT_EQ(e2e::EnvelopeError(r)["message"],
            "plans team seat-assign: AssignTeamSeats: resolve UserName for UserID=4242: IAM user with id=4242 not "
            "found in current account (scanned 30 users)")
      << r;
  // Names are resolved before the grant, so a failed lookup leaves the seats untouched.
  EXPECT_EQ(Actions(), std::vector<std::string>{"ListUsers"});
}

TEST_F(PlansTeamTest, AssignDryRunShowsTheBindingsAndSendsNothing) {
  // One binding has a name and one has none, to show that a dry run does not look up the missing
  // one.
  auto r = Run({"--dry-run", "plans", "team", "seat-assign", "--plan", "agent-plan-team", "--bind", "s1=42:alice",
                "--bind", "s2=7"});
  ASSERT_EQ(r.exit_code, 0) << r;
  // Nothing is resolved here: s2 has an empty user_name, and project_name is empty too, where a
  // real run prints "default".
  EXPECT_EQ(r.out,
            "{\n  \"plan\": \"agent-plan-team\",\n  \"project_name\": \"\",\n  \"status\": \"dry_run\",\n"
            "  \"would_bind\": [\n    {\n      \"seat_id\": \"s1\",\n      \"user_id\": \"42\",\n"
            "      \"user_name\": \"alice\"\n    },\n    {\n      \"seat_id\": \"s2\",\n      \"user_id\": \"7\",\n"
            "      \"user_name\": \"\"\n    }\n  ]\n}\n");
  EXPECT_TRUE(server_.Requests().empty());
}

// A rejected seat is an error of its own kind: the result still goes to stdout, the envelope names
// the seats, and exit code 5 sets it apart from 1 and 2.
TEST_F(PlansTeamTest, APartialGrantPrintsTheResultAndExitsFive) {
  // The answer leaves out SuccessItems altogether and gives s2 no reason; both gaps must be
  // bridged in the output.
  On("GrantSeats").Respond(
      200, R"({"Result":{"FailedItems":[{"SeatID":"s1","FailedReason":"quota"},{"SeatID":"s2"}]}})", kJSON);
  // Both bindings carry names, so no user list needs to be served.
  auto r = Run({"plans", "team", "seat-assign", "--plan", "agent-plan-team", "--bind", "s1=1:a", "--bind", "s2=2:b"});
  EXPECT_EQ(r.exit_code, 5) << r;
  auto printed = json::parse(r.out);
  EXPECT_EQ(printed["success_count"], 0);
  // The missing SuccessItems must appear as an empty list, not as null or as an absent key.
  EXPECT_EQ(printed["success"], json::array());
  // The absent reason of s2 is left out of the printed result, while the hint below words it as
  // "unknown".
  EXPECT_EQ(printed["failed"], json::parse(R"([{"seat_id":"s1","reason":"quota"},{"seat_id":"s2"}])"));
  auto err = e2e::EnvelopeError(r);
  // The type is "partial" even with no success at all, as here with 2 failures out of 2.
  EXPECT_EQ(err["type"], "grant_seats_partial") << r;
  EXPECT_EQ(err["message"], "grant_seats had 2 failure(s) (success=0)");
  EXPECT_EQ(err["hint"], "Failed seats: s1: quota; s2: unknown");
}

TEST_F(PlansTeamTest, BadInputExitsTwoAndSendsNothing) {
  // Each row holds a command line and the exact message expected for it. The messages quote the
  // offending value, so a row's two halves must be changed together.
  struct Case {
    std::vector<std::string> args;
    std::string message;
  } cases[] = {
      {{"plans", "team", "seat-assign", "--plan", "agent-plan", "--bind", "s1=1"},
       "--plan \"agent-plan\" is not a team plan; seat-assign only supports agent-plan-team / coding-plan-team"},
      {{"plans", "team", "seat-assign", "--plan", "agent-plan-team", "--bind", "s1=1", "--bind", "s1=2"},
       "--bind specifies SeatID \"s1\" more than once; server rejects duplicates"},
      {{"plans", "team", "seat-assign", "--plan", "agent-plan-team", "--bind", "s1"},
       "--bind \"s1\" must be in the form seat-id=user-id[:user-name]"},
      {{"plans", "team", "seat-list", "--plan", "coding-plan-team", "--type", "max"},
       "--type \"max\" not allowed for --plan \"coding-plan-team\" (agent-plan-team takes small/medium/large/max; "
       "coding-plan-team takes lite/pro)"},
      {{"plans", "team", "seat-list", "--plan", "agent-plan-team", "--seat-status", "0"},
       "--seat-status must be 1 (Idle) or 2 (Active), got 0"},
      {{"plans", "team", "seat-list", "--plan", "agent-plan-team", "--page-number", "0"},
       "--page-number must be >= 1, got 0"},
      {{"plans", "team", "rotate-apikey", "--seat-ids", ",,", "--yes"},
       "--seat-ids must contain at least one non-empty seat ID, got \",,\""},
  };
  // The rows share one server, so the single check after the loop covers them together.
  for (const auto& c : cases) {
    auto r = Run(c.args);
    EXPECT_EQ(r.exit_code, 2) << r;
    // Validation errors go to stderr alone, which keeps stdout empty for callers that parse it.
    EXPECT_EQ(r.out, "");
    auto err = e2e::EnvelopeError(r);
    EXPECT_EQ(err["type"], "validation") << r;
    EXPECT_EQ(err["message"], c.message) << r;
  }
  EXPECT_TRUE(server_.Requests().empty());
}

TEST_F(PlansTeamTest, SeatListSendsOnlyWhatWasSetAndNamesTheStatuses) {
  // Total is 0 although one seat is listed, which shows that the command passes the gateway's
  // number on and does not count the seats. SeatStatus 0 lies outside the known values 1 and 2.
  On("ListSeatInfos").Respond(200, R"({"Result":{"Total":0,"Data":[{"SeatID":"s1","SeatStatus":0,
      "BillingStatus":2,"BizInfo":"pro","IdentityId":"42","IdentityDetail":"alice","OrderTime":1700000000}]}})",
                                  kJSON);
  // The tier is given in capitals and must be sent as "pro".
  auto r = Run({"plans", "team", "seat-list", "--plan", "coding-plan-team", "--type", "PRO"});
  ASSERT_EQ(r.exit_code, 0) << r;
  // Status codes are printed as words: billing status 2 becomes "Running", and the unlisted seat
  // status 0 becomes "Unknown" instead of failing the command.
  EXPECT_EQ(r.out,
            "{\n  \"plan\": \"coding-plan-team\",\n  \"total\": 0,\n  \"seats\": [\n    {\n"
            "      \"seat_id\": \"s1\",\n      \"tier\": \"pro\",\n      \"seat_status\": \"Unknown\",\n"
            "      \"billing_status\": \"Running\",\n      \"user_id\": \"42\",\n      \"user_name\": \"alice\",\n"
            "      \"order_time\": 1700000000\n    }\n  ]\n}\n");
  // Options that were not given are left out of the body, paging included. There is no Scene
  // either, which an agent-plan-team listing does send.
  EXPECT_EQ(BodyOf("ListSeatInfos"), json::parse(R"({"Filter":{"BizInfo":"pro"},"ProjectName":"default"})"));
}

TEST_F(PlansTeamTest, SeatListWithEveryFilter) {
  // An answer without even a Result must be read as an empty listing with a total of 0.
  On("ListSeatInfos").Respond(200, R"({})", kJSON);
  // "a, b" must split into two ids without the space after the comma.
  auto r = Run({"plans", "team", "seat-list", "--plan", "agent-plan-team", "--seat-ids", "a, b", "--user-name", "al",
                "--seat-status", "2", "--billing-status", "3", "--project-name", "p", "--page-number", "2",
                "--page-size", "50"});
  ASSERT_EQ(r.exit_code, 0) << r;
  EXPECT_EQ(r.out, "{\n  \"plan\": \"agent-plan-team\",\n  \"scene\": \"agent_plan_enterprise\",\n  \"total\": 0,\n"
                   "  \"seats\": []\n}\n");
  // The two status filters differ in shape: SeatStatus is the bare number 2, while BillingStatus
  // is wrapped in a list, [3].
  EXPECT_EQ(BodyOf("ListSeatInfos"),
            json::parse(R"({"Filter":{"SeatIDs":["a","b"],"SeatStatus":2,"BillingStatus":[3],"UserName":"al"},
                            "PageNum":2,"PageSize":50,"Scene":"agent_plan_enterprise","ProjectName":"p"})"));
}

TEST_F(PlansTeamTest, PersonalRotationPrintsTheNewKeyAndTheTraceMasksIt) {
  // The key has a recognizable value, so that the search of the trace below can't hit or miss it
  // by chance.
  const std::string key = "zk-rotated-personal-key-000123456789";
  // Two keys are listed and the first, Id 7, is the one that must be rotated.
  On("ListApiKeys").Respond(200, R"({"Result":{"Items":[{"Id":7,"Key":"zk-***"},{"Id":8}]}})", kJSON);
  // The update answers without the new key, which is why a GetRawApiKey call has to follow it.
  On("UpdateApiKey").Respond(200, R"({"Result":{}})", kJSON);
  On("GetRawApiKey").Respond(200, json{{"Result", {{"ApiKey", key}}}}.dump(), kJSON);
  // --debug puts the request trace on stderr, where a key in clear text would leak.
  auto r = Run({"--debug", "plans", "personal", "rotate-apikey", "--yes"});
  ASSERT_EQ(r.exit_code, 0) << r;
  // On stdout the new key must appear in full, since handing it over is the purpose of the
  // command.
  EXPECT_EQ(r.out, "{\n  \"status\": \"success\",\n  \"key_id\": 7,\n  \"api_key\": \"" + key + "\"\n}\n");
  // The order matters: the listing supplies the Id, the update replaces the key, and the raw read
  // must come last or it would return the old one.
  EXPECT_EQ(Actions(), (std::vector<std::string>{"ListApiKeys", "UpdateApiKey", "GetRawApiKey"}));
  EXPECT_EQ(BodyOf("ListApiKeys")["Filter"], json::parse(R"({"Scene":"RealVevudIvivPersonal"})"));
  EXPECT_EQ(BodyOf("UpdateApiKey"), json::parse(R"({"Id":7,"Regen":true,"ProjectName":"default"})"));
  EXPECT_NE(r.err.find("GetRawApiKey"), std::string::npos) << r;  // the answer is traced ...
  EXPECT_EQ(r.err.find(key), std::string::npos) << r;              // ... without the key
}

TEST_F(PlansTeamTest, PersonalRotationWithoutAKey) {
  On("ListApiKeys").Respond(200, R"({"Result":{"Items":[]}})", kJSON);
  auto r = Run({"plans", "personal", "rotate-apikey", "--yes"});
  // Having no key to rotate counts as a validation error, hence 2, although a request was needed
  // to find out.
  EXPECT_EQ(r.exit_code, 2) << r;
  EXPECT_EQ(r.out, "");
  auto err = e2e::EnvelopeError(r);
  EXPECT_EQ(err["type"], "validation");
  EXPECT_EQ(err["message"], "no Vevud Iviv 个人版 API Key found");
  EXPECT_EQ(err["hint"],
            "Subscribe Vevud Iviv 个人版 first via `zarncli plans buy --plan agent-plan ...`; backend provisions the "
            "scoped API Key on first subscription.");
  // The command stops after the listing, since there is no Id to send with an update.
  EXPECT_EQ(Actions(), std::vector<std::string>{"ListApiKeys"});
}

TEST_F(PlansTeamTest, RotationDryRunsAskAndSendNothing) {
  // The second row passes blank seat ids, which count as not given: the scope is "self" and
  // would_rotate is null. That differs from ",,", which is refused as bad input.
  struct Case {
    std::vector<std::string> args;
    std::string out;
  } cases[] = {
      {{"--dry-run", "plans", "personal", "rotate-apikey"},
       "{\n  \"side_effect\": \"old key invalidated immediately on real run\",\n  \"status\": \"dry_run\",\n"
       "  \"would_rotate\": \"agent-plan-personal-apikey\"\n}\n"},
      {{"--dry-run", "plans", "team", "rotate-apikey", "--seat-ids", "  "},
       "{\n  \"scope\": \"self\",\n  \"side_effect\": \"old key invalidated immediately on real run\",\n"
       "  \"status\": \"dry_run\",\n  \"would_rotate\": null,\n  \"would_self_lookup\": true\n}\n"},
      {{"--dry-run", "plans", "team", "rotate-apikey", "--seat-ids", "a, b"},
       "{\n  \"scope\": \"admin\",\n  \"side_effect\": \"old key invalidated immediately on real run\",\n"
       "  \"status\": \"dry_run\",\n  \"would_rotate\": [\n    \"a\",\n    \"b\"\n  ],\n"
       "  \"would_self_lookup\": false\n}\n"},
  };
  // No row has --yes, so exit code 0 also shows that a dry run ends before a confirmation is
  // demanded.
  for (const auto& c : cases) {
    auto r = Run(c.args);
    EXPECT_EQ(r.exit_code, 0) << r;
    EXPECT_EQ(r.out, c.out);
  }
  EXPECT_TRUE(server_.Requests().empty());
}

TEST_F(PlansTeamTest, RotationWithoutATerminalOrYesNeedsConfirmation) {
  // The vectors are spelled out because a range-for can't deduce the element type from bare nested
  // braces.
  for (const auto& args : {std::vector<std::string>{"plans", "team", "rotate-apikey", "--seat-ids", "a"},
                           std::vector<std::string>{"plans", "personal", "rotate-apikey"}}) {
    auto r = Run(args);
    EXPECT_EQ(r.exit_code, 2) << r;
    EXPECT_EQ(e2e::EnvelopeError(r)["type"], "requires_confirmation") << r;
  }
  // The refusal comes before the first request, so even the harmless key listing is not sent.
  EXPECT_TRUE(server_.Requests().empty());
}

TEST_F(PlansTeamTest, APartialTeamRotationExitsFive) {
  // Seat c comes back without an ApiKeySID, and b fails with a reason.
  On("RegenerateEnterpriseZidoziRuroApikey")
      .Respond(200, R"({"Result":{"SuccessItems":[{"SeatID":"a","ApiKey":"zk-a","ApiKeySID":"sid-a"},
                                                  {"SeatID":"c","ApiKey":"zk-c"}],
                                  "FailedItems":[{"SeatID":"b","FailedReason":"seat expired"}]}})",
               kJSON);
  auto r = Run({"plans", "team", "rotate-apikey", "--seat-ids", "a,b,c", "--yes"});
  EXPECT_EQ(r.exit_code, 5) << r;
  // The keys of a and c have already been replaced, so they must be printed in spite of the
  // failure of b.
  auto printed = json::parse(r.out);
  EXPECT_EQ(printed["scope"], "admin");
  EXPECT_EQ(printed["success_count"], 2);
  EXPECT_EQ(printed["failed_count"], 1);
  // The missing ApiKeySID is left out of the entry rather than printed empty.
  EXPECT_EQ(printed["success"][1], json::parse(R"({"seat_id":"c","api_key":"zk-c"})"));
  auto err = e2e::EnvelopeError(r);
  EXPECT_EQ(err["type"], "rotate_apikey_partial");
  EXPECT_EQ(err["message"], "rotate had 1 failure(s) (success=2)");
  EXPECT_EQ(err["hint"], "Failed seats: b: seat expired");
  EXPECT_EQ(BodyOf("RegenerateEnterpriseZidoziRuroApikey"),
            json::parse(R"({"SeatIDs":["a","b","c"],"ProjectName":"default"})"));
}

TEST_F(PlansTeamTest, OwnSeatRotationAskedOnATerminal) {
  // The body is matched as raw text, so the route relies on compact JSON with no space after the
  // colon.
  On("GetSeatInfo").BodyContains("\"Scene\":\"agent_plan_enterprise\"")
      .Respond(200, R"({"Result":{"SeatID":"s7"}})", kJSON);
  On("RegenerateEnterpriseZidoziRuroApikey")
      .Respond(200, R"({"Result":{"SuccessItems":[{"SeatID":"s7","ApiKey":"zk-s7-new"}]}})", kJSON);
  // Without --yes the command asks its question on a terminal, so it is started on a
  // pseudo-terminal and not through Run.
  e2e::PtyRunner pty({.args = {"plans", "team", "rotate-apikey"}, .env = Env(), .home = home_.Path()});
  // The warning is awaited before the question, which checks that the user is told of the
  // consequence before being asked.
  ASSERT_TRUE(pty.WaitFor("更新后原 APIKey 将立即失效")) << pty.Output(true);
  ASSERT_TRUE(pty.WaitFor("确认更新当前身份的 Vevud Iviv 企业版席位 APIKey? [y/N]: ")) << pty.Output(true);
  // The answer is typed once the question is on the screen, so it can't arrive before the program
  // reads input.
  pty.Type("y" + std::string(e2e::keys::kEnter));
  auto r = pty.Wait();
  EXPECT_EQ(r.exit_code, 0) << r;
  // The screen also holds the warning and the question, so the key is searched for instead of
  // parsing the output as JSON.
  EXPECT_NE(r.out.find("\"api_key\": \"zk-s7-new\""), std::string::npos) << r;
  // No --seat-ids were given; s7 was taken from the GetSeatInfo answer.
  EXPECT_EQ(BodyOf("RegenerateEnterpriseZidoziRuroApikey")["SeatIDs"], json::parse(R"(["s7"])"));
}

TEST_F(PlansTeamTest, RefusedOrRepeatedRotationsRotateNothing) {
  {
    e2e::PtyRunner pty({.args = {"plans", "personal", "rotate-apikey"}, .env = Env(), .home = home_.Path()});
    ASSERT_TRUE(pty.WaitFor("确认更新专属 APIKey? [y/N]: ")) << pty.Output(true);
    // A refusal is reported as a cancelled operation with exit code 1, and it comes before the key
    // listing, as the last check shows.
    pty.Type("n" + std::string(e2e::keys::kEnter));
    auto r = pty.Wait();
    EXPECT_EQ(r.exit_code, 1) << r;
    EXPECT_NE(r.out.find("operation cancelled"), std::string::npos) << r;
  }
  {
    // The count of the question includes the repeat; the service refuses it.
    e2e::PtyRunner pty({.args = {"plans", "team", "rotate-apikey", "--seat-ids", "a,a"}, .env = Env(),
                        .home = home_.Path()});
    ASSERT_TRUE(pty.WaitFor("确认批量更新 2 个席位的 APIKey? [y/N]: ")) << pty.Output(true);
    // The question is accepted here, so the stop must come from the duplicate check and not from
    // the user.
    pty.Type("y" + std::string(e2e::keys::kEnter));
    auto r = pty.Wait();
    EXPECT_EQ(r.exit_code, 1) << r;
    // The envelope is JSON, so the quotes around a are escaped on the screen, and the searched
    // text has to contain the backslashes.
    EXPECT_NE(r.out.find("RotateTeamSeatAPIKeys: duplicate SeatID \\\"a\\\" in input"), std::string::npos) << r;
  }
  // Covers both blocks: the duplicate, too, is caught before a request goes out.
  EXPECT_TRUE(server_.Requests().empty());
}

TEST_F(PlansTeamTest, OwnSeatRotationWithoutASeatNamesSeatIDs) {
  // A SeatID of one blank must count as no seat, or the rotation would be sent with a blank id.
  On("GetSeatInfo").Respond(200, R"({"Result":{"SeatID":" "}})", kJSON);
  auto r = Run({"plans", "team", "rotate-apikey", "--yes"});
  EXPECT_EQ(r.exit_code, 2) << r;
  auto err = e2e::EnvelopeError(r);
  EXPECT_EQ(err["message"], "no Vevud Iviv 企业版 seat bound to current identity");
  // The hint points to the way out: naming the seats explicitly.
  EXPECT_NE(err["hint"].get<std::string>().find("--seat-ids"), std::string::npos);
  // The list ends with the lookup, so no rotation was attempted.
  EXPECT_EQ(Actions(), std::vector<std::string>{"GetSeatInfo"});
}

}  // namespace
}  // namespace zarn
