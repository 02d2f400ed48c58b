// `plans get`, `plans model-list` and `iam userid` of the built binary in a
// signed-in HOME, against a fake gateway and a fake identity service.
#include <gtest/gtest.h>

#include <chrono>

#include "base/core/json_library.h"
#include "tests/common/temp_dir.h"
#include "tests/e2e/runner.h"
#include "tests/fake/fake_server.h"
#include "tests/fixtures/halv_signature.h"
#include "tests/fixtures/gateway.h"
#include "tests/fixtures/signed_in_home.h"

namespace zarn {
namespace {

using namespace std::chrono_literals;

using fake::kJSON;

// Each test scripts replies on one fake server, runs the built binary in a temporary signed-in
// HOME, then checks the exit code, both output streams and the recorded requests. The gateway and
// identity hosts both point at that server, so expectations tell calls apart by action, method,
// query or body rather than by address.
class PlansIAMTest : public ::testing::Test {
 protected:
  // The credentials written into the home are kept, because the signature test later recomputes
  // each signature from the same secret.
  void SetUp() override { who_ = fixtures::WriteSignedInHome(home_.Path()); }

  e2e::RunResult Run(std::vector<std::string> args) {
    return e2e::RunProcess({.args = std::move(args),
                            .env = {{"CI", "true"},
                                    {"ZARN_OPENKEL_HOST", server_.BaseURL()},
                                    {"ZARN_IAM_HOST", server_.BaseURL()}},
                            .time_limit = 30s,
                            .home = home_.Path()});
  }

  // One answer per probe of `plans get`, told apart by action and scene.
  void ScriptProbes(const std::string& personal, const std::string& agent_team, const std::string& coding_team) {
    // The same personal reply serves two calls, one for agent-plan and one for coding-plan, so
    // whatever it lists is seen by both.
    server_.Expect().Method("POST").Query("Action", "ListSubscribeTrade").Times(2).Respond(200, personal, kJSON);
    // Both team probes use the same action, so the scene in the body picks out the agent plan's.
    // The expectation after it names no scene and would fit this request as well, so the narrower
    // one is set first.
    server_.Expect()
        .Method("POST")
        .Query("Action", "GetSeatInfo")
        .BodyContains("\"Scene\":\"agent_plan_enterprise\"")
        .Respond(200, agent_team, kJSON);
    server_.Expect().Method("POST").Query("Action", "GetSeatInfo").Respond(200, coding_team, kJSON);
  }

  testutil::TempDir home_;
  fixtures::SignedIn who_;
  fake::FakeServer server_;
};

// Flattens the error envelope into "type: message", for example "validation: --plan must be one of
// ...". Parsing runs with exceptions off, so stderr that is not JSON comes back whole behind a
// marker and shows up in the failed comparison.
std::string ErrorMessage(const e2e::RunResult& r) {
  auto parsed = nlohmann::json::parse(r.err, nullptr, false);
  if (parsed.is_discarded() || !parsed.contains("error")) return "<no envelope> " + r.err;
  return parsed["error"].value("type", "") + ": " + parsed["error"].value("message", "");
}

TEST_F(PlansIAMTest, PlansGetWithOneTeamSeat) {
  // Only the agent team probe yields a plan: the personal list is empty, and seat-8 with
  // BillingStatus 3 is dropped while seat-7 with 2 prints as Running.
  ScriptProbes(R"({"Result":{"InfoList":[]}})",
               R"({"Result":{"SeatID":"seat-7","BillingStatus":2,"BizInfo":" large ","ApiKey":"k"}})",
               R"({"Result":{"SeatID":"seat-8","BillingStatus":3,"BizInfo":"pro"}})");
  auto r = Run({"plans", "get"});
  ASSERT_EQ(r.exit_code, 0) << r;
  // Comparing the whole text pins key order and indentation, shows " large " trimmed to "large",
  // and proves that the seat's ApiKey is not printed.
  EXPECT_EQ(r.out,
            "{\n  \"plans\": [\n    {\n      \"key\": \"agent-plan-team\",\n      \"name\": \"Vevud Iviv Team\",\n"
            "      \"scope\": \"team\",\n      \"tier\": \"large\",\n      \"status\": \"Running\",\n"
            "      \"seat_id\": \"seat-7\"\n    }\n  ]\n}\n");
  EXPECT_EQ(r.err, "");
  for (const auto& req : server_.Requests()) {
    auto body = nlohmann::json::parse(req.body);
    // Both kinds of probe carry the project; only the personal ones must also carry BizInfos.
    if (req.Param("Action") == "GetSeatInfo") {
      EXPECT_EQ(body["ProjectName"], "default") << req.body;
    } else {
      EXPECT_EQ(body["ProjectName"], "default") << req.body;  // stamped with the profile's project
      EXPECT_TRUE(body.contains("BizInfos")) << req.body;
    }
  }
}

TEST_F(PlansIAMTest, PlansGetWithoutAnyPlanIsAnEmptyList) {
  // Three shapes of "no plan" are covered: a reclaimed subscription, a Result without a seat, and
  // a body without Result. None of them counts as a failure.
  ScriptProbes(R"({"Result":{"InfoList":[{"Status":"Reclaimed","BizInfo":"pro"}]}})", R"({"Result":{}})",
               R"({})");
  auto r = Run({"plans", "get"});
  ASSERT_EQ(r.exit_code, 0) << r;
  EXPECT_EQ(r.out, "{\n  \"plans\": []\n}\n");
}

TEST_F(PlansIAMTest, PlansGetWithEveryProbeFailing) {
  // The error travels in the body of an HTTP 200 reply, so the binary has to recognise it from the
  // content, not the status.
  const std::string denied =
      fixtures::PlatformError("AccessDenied", "no trade access", "rq");
  ScriptProbes(denied, denied, denied);
  auto r = Run({"plans", "get"});
  // The command still exits 0 when all four probes fail, since each failure is reported inside its
  // own plan entry.
  ASSERT_EQ(r.exit_code, 0) << r;
  auto out = nlohmann::json::parse(r.out, nullptr, false);
  ASSERT_FALSE(out.is_discarded()) << r;
  ASSERT_EQ(out["plans"].size(), 4u) << r;
  const char* keys[] = {"agent-plan", "agent-plan-team", "coding-plan", "coding-plan-team"};
  const char* ops[] = {"trade.list_subscribe", "trade.get_seat_info", "trade.list_subscribe", "trade.get_seat_info"};
  for (size_t i = 0; i < 4; ++i) {
    const auto& p = out["plans"][i];
    EXPECT_EQ(p["key"], keys[i]);
    EXPECT_FALSE(p.contains("tier"));
    // rfind with position 0 is a starts-with test. For i = 1 the text must begin with
    // "trade.get_seat_info: zarn: ".
    EXPECT_EQ(p["error"].get<std::string>().rfind(std::string(ops[i]) + ": zarn: ", 0), 0u) << p.dump();
    EXPECT_NE(p["error"].get<std::string>().find("no trade access"), std::string::npos) << p.dump();
  }
  // Standard output is the one JSON document; nothing else lands on it.
  EXPECT_EQ(r.out.back(), '\n');
  EXPECT_EQ(r.err.find("\"plans\""), std::string::npos) << r;
}

TEST_F(PlansIAMTest, ModelListRefusesAnUnknownPlanBeforeAnyCall) {
  // The blank and the capital are deliberate: the message quotes "bogus", so the value is trimmed
  // and lowercased before it is checked.
  auto r = Run({"plans", "model-list", "--plan", " Bogus"});
  EXPECT_EQ(r.exit_code, 2) << r;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(ErrorMessage(r),
            "validation: --plan must be one of agent-plan / coding-plan / agent-plan-team / coding-plan-team, "
            "got \"bogus\"");
  EXPECT_TRUE(server_.Requests().empty());
}

TEST_F(PlansIAMTest, ModelListOfTheDefaultPlanMarksTheSeatsChoice) {
  // No --plan is given, and the output names agent-plan-team as the default. The seat's mapped id
  // m2 is matched against the model list, so only that model gets "selected"; m1 has no ModelName
  // and its model_name key is left out.
  server_.Expect()
      .Query("Action", "GetSeatInfo")
      .Respond(200, R"({"Result":{"SeatID":"s","ExtraConfig":{"ZarnCodeLatestMappingModelID":"m2"}}})", kJSON);
  server_.Expect()
      .Query("Action", "ListVevudIvivLatestModel")
      .Respond(200, R"({"Result":{"Data":[{"ModelId":"m1","Enabled":true},{"ModelId":"m2","ModelName":"Two"}]}})",
               kJSON);
  auto r = Run({"plans", "model-list"});
  ASSERT_EQ(r.exit_code, 0) << r;
  EXPECT_EQ(r.out,
            "{\n  \"plan\": \"agent-plan-team\",\n  \"selected_model_id\": \"m2\",\n  \"models\": [\n"
            "    {\n      \"model_id\": \"m1\"\n    },\n"
            "    {\n      \"model_id\": \"m2\",\n      \"model_name\": \"Two\",\n      \"selected\": true\n    }\n"
            "  ]\n}\n");
}

TEST_F(PlansIAMTest, UserIDLooksUpEachPrefixOnTheIdentityService) {
  // The server returns two users but only alice is printed: "Al" does not start with "al" when
  // case counts. A Total of 150 exceeds both the users returned and the Limit of 100, and sets
  // truncated; the Total of 0 below leaves that key out.
  server_.Expect()
      .Method("GET")
      .Query("Query", "al")
      .Respond(200, R"({"Result":{"UserMetadata":[{"Id":11,"UserName":"alice"},{"Id":12,"UserName":"Al"}],"Total":150}})",
               kJSON);
  server_.Expect().Method("GET").Query("Query", "bo").Respond(200, R"({"Result":{"UserMetadata":[],"Total":0}})", kJSON);
  // The empty part between the commas is skipped, so two requests go out, in the order the
  // prefixes were given.
  auto r = Run({"iam", "userid", "--username", "al,,bo"});
  ASSERT_EQ(r.exit_code, 0) << r;
  EXPECT_EQ(r.out,
            "{\n  \"queries\": [\n    {\n      \"query\": \"al\",\n      \"matches\": [\n        {\n"
            "          \"user_id\": \"11\",\n          \"user_name\": \"alice\"\n        }\n      ],\n"
            "      \"truncated\": true\n    },\n    {\n      \"query\": \"bo\",\n      \"matches\": []\n    }\n"
            "  ]\n}\n");
  auto reqs = server_.Requests();
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[0].target, "/?Action=ListUsers&Limit=100&Offset=0&Query=al&Version=2018-01-01");
  EXPECT_EQ(reqs[1].target, "/?Action=ListUsers&Limit=100&Offset=0&Query=bo&Version=2018-01-01");
  for (const auto& req : reqs) {
    EXPECT_EQ(req.body, "");
    // The check is given the identity service's own host name, not the fake server's address that
    // the request was sent to.
    auto check = fixtures::VerifyHalvSignature(req, who_.options.sts_secret_key, "iam.halvex.example");
    EXPECT_TRUE(check.ok) << check.reason;
    EXPECT_EQ(check.region, "cn-north-1");
    EXPECT_EQ(check.service, "iam");
    EXPECT_EQ(check.access_key, who_.options.sts_access_key);
  }
}

TEST_F(PlansIAMTest, UserIDFlagChecks) {
  struct Case {
    std::vector<std::string> args;
    int code;
    std::string out_or_err;
  } cases[] = {
      {{"iam", "userid", "--username", " , ,"}, 2,
       "validation: --username must contain at least one non-empty prefix, got \", ,\""},
      // Blanks only, or no flag: the signed-in identity's own id, no call.
      {{"iam", "userid", "--username", "   "}, 0,
       "{\n  \"queries\": [\n    {\n      \"query\": \"\",\n      \"matches\": [\n        {\n"
       "          \"user_id\": \"42\",\n          \"user_name\": \"alice\"\n        }\n      ]\n    }\n  ]\n}\n"},
      {{"iam", "userid"}, 0,
       "{\n  \"queries\": [\n    {\n      \"query\": \"\",\n      \"matches\": [\n        {\n"
       "          \"user_id\": \"42\",\n          \"user_name\": \"alice\"\n        }\n      ]\n    }\n  ]\n}\n"},
  };
  // The first case holds commas, so it is a list without a usable prefix and fails, quoted trimmed
  // as ", ,". Blanks alone behave like a missing flag and succeed.
  for (const auto& c : cases) {
    auto r = Run(c.args);
    EXPECT_EQ(r.exit_code, c.code) << r;
    if (c.code == 0) {
      EXPECT_EQ(r.out, c.out_or_err) << r;
    } else {
      EXPECT_EQ(r.out, "");
      EXPECT_EQ(ErrorMessage(r), c.out_or_err) << r;
    }
  }
  // Checked once after the loop, this covers all three runs: id 42 is printed without asking the
  // identity service.
  EXPECT_TRUE(server_.Requests().empty());
}

TEST_F(PlansIAMTest, UserIDFailureNamesTheQuery) {
  server_.Expect().Method("GET").Respond(
      200, fixtures::PlatformError("AccessDenied", "nope", "rq"), kJSON);
  auto r = Run({"iam", "userid", "--username", "al"});
  EXPECT_NE(r.exit_code, 0) << r;
  EXPECT_EQ(r.out, "");
  // The message sits inside a JSON string on stderr, so the quotes around al must be searched for
  // with their backslashes.
  EXPECT_NE(r.err.find("iam userid: IAM ListUsers(Query=\\\"al\\\"): iam.list_users: "), std::string::npos) << r;
}

}  // namespace
}  // namespace zarn
