// The local platform as the tool and a plain HTTP client meet it: the
// gateway verifies signatures and refuses those that do not hold in the
// platform's own error form, the data plane wants the account's key and
// serves what it hands out, the sign-in sends the browser back only to a
// registered callback and refuses a code, client, redirect or verifier that
// does not hold as an OAuth server does, and the program prints its
// variables and stops on a signal.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <thread>

#include <httplib.h>

#include "base/core/json_library.h"
#include "base/url/url.h"
#include "internal/auth/oauth.h"
#include "internal/auth/pkce.h"
#include "tests/common/temp_dir.h"
#include "tests/e2e/runner.h"
#include "tests/fixtures/signed_in_home.h"
#include "tests/localplatform/local_platform.h"
#include "tests/localplatform/peers.h"
#include "tests/localplatform/signed_in.h"

namespace zarn::localplatform {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

// The error object of the envelope that ends a failed run's standard error.
json ErrorOf(const e2e::RunResult& r) {
  // The envelope is the last thing on standard error, printed with a two-space indent, so the
  // search runs from the end and skips whatever was printed before it. Without a match the whole
  // text is tried.
  const auto at = r.err.rfind("{\n  \"ok\"");
  auto parsed = json::parse(at == std::string::npos ? r.err : r.err.substr(at), nullptr, false);
  // Text that does not parse comes back as {"raw": ...}: a lookup such as ["type"] then gives null
  // and the check fails, instead of an exception ending the test.
  return parsed.is_discarded() ? json{{"raw", r.err}} : parsed.value("error", json());
}

// Each test gets a platform and a HOME of its own, because GoogleTest builds the fixture anew per
// test. A job stopped or a seat bound in one test is therefore back to its seed in the next.
class LocalPlatformTest : public ::testing::Test {
 protected:
  // Rewrites the signed-in HOME before the run, so credentials spoiled for one run don't reach the
  // next. The platform isn't reset: a later Run() in the same test sees what an earlier one
  // changed. Tests that need files kept in HOME between runs start the process themselves.
  e2e::RunResult Run(std::vector<std::string> args, const fixtures::SignedInOptions& who) {
    fixtures::WriteSignedInHome(home_.Path(), who);
    auto env = platform_.Env();
    env["CI"] = "true";
    return e2e::RunProcess({.args = std::move(args), .env = env, .time_limit = 60s, .home = home_.Path()});
  }
  // A signed-in HOME holding exactly what the platform's sign-in hands out.
  fixtures::SignedInOptions Signed() const { return SignedInAs(platform_.account()); }
  httplib::Client Client(fake::FakeServer& server) {
    httplib::Client c(server.BaseURL());
    c.set_read_timeout(30);
    return c;
  }
  // An empty key stands for the account's own, so a request without a key has to be sent with no
  // headers at all, as the first case of DataPlaneWantsTheAccountsKey does.
  httplib::Headers Bearer(std::string key = "") const {
    return {{"Authorization", "Bearer " + (key.empty() ? platform_.account().api_key : key)}};
  }

  LocalPlatform platform_;
  testutil::TempDir home_{"zarn-localplatform-"};
};

// Each refused case starts from the issued credentials and spoils one of them, so the refusal can
// be pinned on that one; the unspoiled case shows that the same call otherwise succeeds.
TEST_F(LocalPlatformTest, GatewayAnswersOnlyRequestsSignedWithTheIssuedCredentials) {
  struct Case {
    const char* name;
    void (*spoil)(fixtures::SignedInOptions&);
    std::string message;  // the platform's refusal; "" when the call succeeds
  };
  const Case cases[] = {
      {"issued credentials", [](fixtures::SignedInOptions&) {}, ""},
      {"another secret key", [](fixtures::SignedInOptions& o) { o.sts_secret_key += "x"; }, 
       "the request signature we calculated does not match the signature you provided"},
      {"another access key", [](fixtures::SignedInOptions& o) { o.sts_access_key = "AKLTunknown"; },
       "the access key AKLTunknown is not valid"},
      {"another session token", [](fixtures::SignedInOptions& o) { o.sts_session_token = "STSother"; },
       "the security token included in the request is invalid"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto who = Signed();
    c.spoil(who);
    auto r = Run({"api", "model.list_foundation_models", "--params", R"({"PageSize":1})"}, who);
    if (c.message.empty()) {
      ASSERT_EQ(r.exit_code, 0) << r;
      auto out = json::parse(r.out);
      EXPECT_EQ(out["Result"]["TotalCount"], 6);
      EXPECT_EQ(out["Result"]["Items"].size(), 1u);
      EXPECT_EQ(out["Result"]["Items"][0]["Name"], "orlim-tolm-1-6");
      continue;
    }
    EXPECT_EQ(r.exit_code, 1) << r;
    // The tool puts its own name, the action and "API error: " before the platform's text, so the
    // check covers both halves: that the platform gave the right reason and that the tool passed
    // it on unchanged.
    EXPECT_EQ(ErrorOf(r)["message"], "zarn: ListFoundationModels: zarn: API error: " + c.message) << r;
  }
}

// One story in which the order counts: j1 starts Running, is refused a deletion, gets stopped, and
// can then be deleted. Run the deletion before the stop and it ends with exit code 2, as the first
// attempt does.
TEST_F(LocalPlatformTest, FineTuningJobsFollowThePhaseRules) {
  auto list = Run({"train", "finetune", "list"}, Signed());
  ASSERT_EQ(list.exit_code, 0) << list;
  const json jobs = json::parse(list.out);
  EXPECT_EQ(jobs["TotalCount"], 3);
  EXPECT_EQ(jobs["Items"][0]["Id"], "j1");
  EXPECT_EQ(jobs["Items"][1]["Outputs"].size(), 2u);

  auto get = Run({"train", "finetune", "get", "j1"}, Signed());
  ASSERT_EQ(get.exit_code, 0) << get;
  EXPECT_EQ(json::parse(get.out)["Status"]["Phase"], "Running");

  // Deleting a running job is refused by the tool; the platform refuses a
  // pause of a finished one.
  EXPECT_EQ(Run({"train", "finetune", "delete", "j1", "--yes"}, Signed()).exit_code, 2);
  auto pause = Run({"train", "finetune", "pause", "j2"}, Signed());
  EXPECT_EQ(pause.exit_code, 2) << pause;
  EXPECT_EQ(ErrorOf(pause)["type"], "phase_mismatch");

  ASSERT_EQ(Run({"train", "finetune", "stop", "j1", "--yes"}, Signed()).exit_code, 0);
  auto del = Run({"train", "finetune", "delete", "j1", "--yes"}, Signed());
  ASSERT_EQ(del.exit_code, 0) << del;
  auto gone = Run({"train", "finetune", "get", "j1"}, Signed());
  EXPECT_EQ(gone.exit_code, 1) << gone;
  // j1 was the one Running job. j3 isn't counted because nothing here has fetched it: listing
  // doesn't move it on, while two fetches would have stored Running and made the count 1.
  auto running = Run({"train", "finetune", "list", "--phase", "Running"}, Signed());
  EXPECT_EQ(json::parse(running.out)["TotalCount"], 0) << running;
}

TEST_F(LocalPlatformTest, JobLogsAndRolloutsComeFromTheGatewayAndTheSignedLogSearch) {
  auto logs = Run({"train", "finetune", "logs", "j1"}, Signed());
  ASSERT_EQ(logs.exit_code, 0) << logs;
  EXPECT_EQ(logs.out, "step 2: loss 1.0\nstep 1: loss 2.0\n");

  auto custom = Run({"train", "finetune", "logs", "j1", "--custom", "--function-name", "reward_fn"}, Signed());
  ASSERT_EQ(custom.exit_code, 0) << custom;
  EXPECT_EQ(custom.out,
            "2026-01-01T00:10:00Z [reward_fn] score=1 for smpl-10-0\n"
            "2026-01-01T00:08:00Z [reward_fn] score=0 for smpl-9-2\n");

  auto all = Run({"train", "finetune", "trajectory", "list", "j1", "--all", "--output", "t.json"}, Signed());
  ASSERT_EQ(all.exit_code, 0) << all;
  EXPECT_EQ(json::parse(all.out)["count"], 30);
  auto step = Run({"train", "finetune", "trajectory", "list", "j1", "--step", "10"}, Signed());
  ASSERT_EQ(step.exit_code, 0) << step;
  EXPECT_EQ(json::parse(step.out)["count"], 3);
  auto one = Run({"train", "finetune", "trajectory", "get", "j1", "--step", "9", "--index", "2"}, Signed());
  ASSERT_EQ(one.exit_code, 0) << one;
  // A sample's id is built from its step and index, so step 9 and index 2 have to give smpl-9-2.
  EXPECT_EQ(json::parse(one.out)["item"]["sample_id"], "smpl-9-2");
  // Four commands above search the log service once each: the custom logs, the two lists and the
  // single get. Plain logs go through the gateway's GetTaskLogs and don't count here. The unsigned
  // search below would make it five, so this check has to come first.
  EXPECT_EQ(platform_.LogService().Requests().size(), 4u);

  // A search signed with other keys is refused.
  httplib::Client c(platform_.LogService().BaseURL());
  auto unsigned_search = c.Post("/SearchLogs", R"({"TopicId":"topic-trajectory-j1"})", "application/json");
  ASSERT_TRUE(unsigned_search);
  EXPECT_EQ(unsigned_search->status, 403);
}

// Fetching j3 reports its phase and then advances it, so the number of fetches decides what is
// seen. The logs command reports Queued and leaves Preprocessing stored; watch then sees
// Preprocessing, Running and Completed, which are its three polls. Had logs not fetched the job,
// watch would need four.
TEST_F(LocalPlatformTest, JobThreeMovesOnOnePhaseAPoll) {
  auto queued = Run({"train", "finetune", "logs", "j3"}, Signed());
  ASSERT_EQ(queued.exit_code, 0) << queued;
  // GetTaskLogs answers without Contents in both Queued and Preprocessing, so the output is empty
  // whether or not the fetch has already moved the job on.
  EXPECT_EQ(queued.out, "");
  EXPECT_NE(queued.err.find("(phase=Queued)"), std::string::npos) << queued;
  auto watch = Run({"train", "finetune", "watch", "j3", "--interval", "1"}, Signed());
  ASSERT_EQ(watch.exit_code, 0) << watch;
  EXPECT_NE(watch.err.find("phase=Preprocessing\n"), std::string::npos) << watch;
  EXPECT_NE(watch.err.find("phase=Running\n"), std::string::npos) << watch;
  const json out = json::parse(watch.out);
  EXPECT_EQ(out["final_phase"], "Completed");
  EXPECT_EQ(out["polls"], 3);
}

// A plan profile made by `profile create` carries the signed-in identity,
// so the database step signs the database tool in with it.
TEST_F(LocalPlatformTest, APlanProfileFromProfileCreateSignsTheDatabaseToolIn) {
  auto who = Signed();
  who.is_root = true;  // an ID token with its session's qrn, as the bridge hands on
  fixtures::WriteSignedInHome(home_.Path(), who);
  // A shell script under the database tool's name appends its first argument to cli.log, which is
  // how the test learns what was called.
  testutil::TempDir bin("zarn-localplatform-bin-");
  const std::string cli = bin.WriteFile("pellq-supabase-cli", "#!/bin/sh\necho \"$1\" >> '" + bin.Join("cli.log") +
                                                                  "'\nexit 0\n");
  ASSERT_EQ(chmod(cli.c_str(), 0755), 0);
  auto env = platform_.Env();
  env["CI"] = "true";
  // The script's directory comes first, so it is found before an installed tool of that name; the
  // system directories stay for the shell.
  env["PATH"] = bin.Path() + ":/usr/bin:/bin";
  // Unlike Run(), this leaves HOME as it is between calls. The helper command needs the profile
  // the first call wrote, and Run() would write the home anew in between.
  auto run = [&](std::vector<std::string> args) {
    return e2e::RunProcess({.args = std::move(args), .env = env, .time_limit = 60s, .home = home_.Path()});
  };
  auto created = run({"profile", "create", "--type", "agent-plan", "--plan-tier", "small", "--name", "ap",
                      "--no-interactive"});
  ASSERT_EQ(created.exit_code, 0) << created.err;
  auto bridged = run({"helper", "supabase", "--profile", "ap"});
  ASSERT_EQ(bridged.exit_code, 0) << bridged.err;
  EXPECT_EQ(json::parse(bridged.out, nullptr, false).value("configured", false), true) << bridged.out;
  EXPECT_EQ(bin.ReadFile("cli.log"), "login\n");
}

TEST_F(LocalPlatformTest, PlansArePricedAndOrderedWithoutPayment) {
  auto prices = Run({"pricing", "plans"}, Signed());
  ASSERT_EQ(prices.exit_code, 0) << prices;
  auto items = json::parse(prices.out)["items"];
  ASSERT_EQ(items.size(), 12u);
  for (const auto& item : items) EXPECT_FALSE(item.contains("error")) << item;
  EXPECT_EQ(items[0]["price"], 40);
  EXPECT_EQ(items[4]["price"], 60);
  EXPECT_EQ(items[9]["original_price"], 250);

  auto preview = Run({"--dry-run", "plans", "buy", "--plan", "agent-plan-team", "--type", "small", "--quantity", "2"},
                     Signed());
  ASSERT_EQ(preview.exit_code, 0) << preview;
  EXPECT_EQ(json::parse(preview.out)["total_amount_cny"], 120);

  auto bought = Run({"plans", "buy", "--plan", "agent-plan-team", "--type", "max", "--quantity", "2", "--yes"},
                    Signed());
  ASSERT_EQ(bought.exit_code, 0) << bought;
  auto result = json::parse(bought.out);
  EXPECT_EQ(result["status"], "success");
  // An unpaid order would carry a number starting with pre-order-, which this prefix check turns
  // away.
  EXPECT_TRUE(result["order_number"].get<std::string>().starts_with("order-")) << result;
  EXPECT_EQ(result["seat_ids"].size(), 2u);
}

TEST_F(LocalPlatformTest, PlanUsageAndADayOfInferenceStatistics) {
  auto plan = Run({"usage", "plan", "--all"}, Signed());
  ASSERT_EQ(plan.exit_code, 0) << plan;
  auto items = json::parse(plan.out)["items"];
  ASSERT_EQ(items.size(), 4u);
  EXPECT_EQ(items[0]["tier"], "medium");
  // Compares the whole object, so an added or missing field fails too; 25 used of 100 gives the 25
  // percent.
  EXPECT_EQ(items[0]["periods"][0], json::parse(R"({"label":"5h","used":25,"total":100,"percent":25,
      "reset_at":"2026-01-01T08:00:00+08:00"})"));
  EXPECT_EQ(items[1]["subscribed"], false);

  // Start and end name the same day and both count, which gives 24 hourly records; index 3 is the
  // hour beginning at 03.
  auto stats = Run({"usage", "stats", "--start", "2026-05-01", "--end", "2026-05-01", "--interval", "hour"}, Signed());
  ASSERT_EQ(stats.exit_code, 0) << stats;
  auto out = json::parse(stats.out);
  EXPECT_EQ(out["data_count"], 24);
  EXPECT_EQ(out["records"][3]["Hour"], "2026-05-01 03");
  EXPECT_EQ(out["totals"], json::parse(R"({"ReqCnt":"70","TotalTokens":"30000"})"));
}

// The subscription lookup finds the plan the usage store reads, so every
// plan command shows the same one: the personal agent plan at medium.
TEST_F(LocalPlatformTest, EveryPlanCommandSeesTheSamePlan) {
  const std::vector<std::vector<std::string>> commands = {
      {"usage", "plan"}, {"usage", "balance", "--type", "plan"}, {"usage", "plan", "--all"}};
  for (const auto& args : commands) {
    auto r = Run(args, Signed());
    ASSERT_EQ(r.exit_code, 0) << r;
    const json items = json::parse(r.out)["items"];
    ASSERT_FALSE(items.empty()) << r;
    // Just --all may list plans beyond the subscribed one, so the count of one is checked for the
    // others. The subscribed plan has to come first in all three listings, since the checks below
    // read items[0].
    if (args.back() != "--all") {
      EXPECT_EQ(items.size(), 1u) << r;
    }
    EXPECT_EQ(items[0]["product"], "agent-plan") << r;
    EXPECT_EQ(items[0]["tier"], "medium") << r;
    EXPECT_EQ(items[0]["periods"][0]["label"], "5h") << r;
  }
}

TEST(LocalPlatformTrade, TheUnpaidSwitchLeavesOnlyAPreOrder) {
  LocalPlatform platform(Account{.orders_unpaid = true});
  testutil::TempDir home("zarn-localplatform-");
  fixtures::WriteSignedInHome(home.Path(), SignedInAs(platform.account()));
  auto env = platform.Env();
  env["CI"] = "true";
  auto r = e2e::RunProcess({.args = {"plans", "buy", "--plan", "coding-plan", "--type", "lite", "--yes"},
                            .env = env,
                            .time_limit = 60s,
                            .home = home.Path()});
  EXPECT_EQ(r.exit_code, 5) << r;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(ErrorOf(r)["type"], "payment_failed") << r;
  EXPECT_NE(ErrorOf(r)["hint"].get<std::string>().find("Order ID: pre-order-"), std::string::npos) << r;
}

TEST_F(LocalPlatformTest, AnUnsignedRequestGetsTheErrorEnvelope) {
  auto client = Client(platform_.Gateway());
  auto res = client.Post("/?Action=ListEndpoints&Version=2024-01-01", "{}", "application/json");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 403);
  auto body = json::parse(res->body);
  auto& meta = body["ResponseMetadata"];
  // Action and Version are echoed from the query even though the request is refused. The Error
  // object is compared whole, while RequestId just has to be non-empty.
  EXPECT_EQ(meta["Action"], "ListEndpoints");
  EXPECT_EQ(meta["Version"], "2024-01-01");
  EXPECT_EQ(meta["Error"], (json{{"Code", "MissingAuthenticationToken"}, {"Message", "the request is not signed"}}));
  EXPECT_FALSE(meta.value("RequestId", "").empty());
  EXPECT_FALSE(body.contains("Result"));
  // The request stays in the peer's log.
  ASSERT_EQ(platform_.Gateway().Requests().size(), 1u);
  EXPECT_EQ(platform_.Gateway().Requests()[0].Param("Action"), "ListEndpoints");
}

TEST_F(LocalPlatformTest, DataPlaneWantsTheAccountsKey) {
  auto client = Client(platform_.DataPlane());
  const std::string chat = R"({"model":"orlim-tolm","messages":[{"role":"user","content":"hi"}]})";
  struct Case {
    httplib::Headers headers;
    std::string body;
    int status;
    std::string code;
  };
  // The first two cases send a valid body, so the 401 comes from the key alone. The later three
  // use the right key and fail on the body: a model nobody knows gives 404, an image model asked
  // to chat gives 400, and so does JSON that isn't an object.
  const Case cases[] = {
      {{}, chat, 401, "AuthenticationError"},
      {Bearer("zk-other"), chat, 401, "AuthenticationError"},
      {Bearer(), R"({"model":"no-such-model","messages":[]})", 404, "InvalidEndpointOrModel.NotFound"},
      {Bearer(), R"({"model":"olvista-5-0","messages":[]})", 400, "InvalidParameter"},
      {Bearer(), "[]", 400, "InvalidParameter"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    auto res = client.Post("/api/v3/chat/completions", c.headers, c.body, "application/json");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, c.status);
    EXPECT_EQ(json::parse(res->body)["error"]["code"], c.code) << res->body;
  }
  auto ok = client.Post("/api/v3/chat/completions", Bearer(), chat, "application/json");
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->status, 200);
  auto answer = json::parse(ok->body);
  EXPECT_EQ(answer["model"], "orlim-tolm");
  EXPECT_NE(answer["choices"][0]["message"]["content"].get<std::string>().find("You said: \"hi\""),
            std::string::npos);
}

// The data of each event of an event stream, in order.
std::vector<json> Events(const std::string& stream) {
  std::vector<json> out;
  size_t at = 0;
  while ((at = stream.find("data: ", at)) != std::string::npos) {
    const size_t end = stream.find('\n', at);
    // 6 is the length of "data: ". For "data: {"a":1}" with the line break at 13, at is 0 and the
    // data is the 7 characters from 6 on. A last line without a break still works: substr stops at
    // the end of the text and the next search finds nothing.
    const std::string data = stream.substr(at + 6, end - at - 6);
    // [DONE] isn't JSON and would make parse throw, so it is kept as a string.
    out.push_back(data == "[DONE]" ? json("[DONE]") : json::parse(data));
    at = end;
  }
  return out;
}

TEST_F(LocalPlatformTest, StreamedAnswersAddUpToTheFinalText) {
  auto client = Client(platform_.DataPlane());
  auto res = client.Post("/api/v3/responses", Bearer(),
                         R"({"model":"ep-20260101000000-tolm1","input":"hello","stream":true})", "application/json");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->get_header_value("Content-Type"), "text/event-stream");
  auto events = Events(res->body);
  std::vector<std::string> types;
  std::string deltas, done;
  for (const json& e : events) {
    const std::string type = e["type"];
    // Runs of one type are folded into a single entry, so the expected list holds however many
    // deltas the text is cut into.
    if (types.empty() || types.back() != type) types.push_back(type);
    if (type == "response.output_text.delta") deltas += e["delta"].get<std::string>();
    if (type == "response.output_text.done") done = e["text"];
  }
  EXPECT_EQ(types, (std::vector<std::string>{"response.created", "response.in_progress", "response.output_item.added",
                                             "response.content_part.added", "response.output_text.delta",
                                             "response.output_text.done", "response.content_part.done",
                                             "response.output_item.done", "response.completed"}));
  // The text arrives three ways: in pieces, whole in the done event and again inside the completed
  // response. All three have to agree.
  EXPECT_EQ(deltas, done);
  EXPECT_NE(done.find("You said: \"hello\""), std::string::npos) << done;
  EXPECT_EQ(events.back()["response"]["status"], "completed");
  EXPECT_EQ(events.back()["response"]["output"][0]["content"][0]["text"], done);

  auto chat = client.Post("/api/v3/chat/completions", Bearer(),
                          R"({"model":"orlim-tolm","messages":[{"role":"user","content":"hi"}],"stream":true})",
                          "application/json");
  ASSERT_TRUE(chat);
  auto chunks = Events(chat->body);
  ASSERT_GE(chunks.size(), 3u);
  EXPECT_EQ(chunks.back(), json("[DONE]"));
  std::string text;
  // Stops before the last entry, which is the string [DONE] and has no choices. A delta without
  // content adds nothing.
  for (size_t i = 0; i + 1 < chunks.size(); ++i) text += chunks[i]["choices"][0]["delta"].value("content", "");
  EXPECT_NE(text.find("You said: \"hi\""), std::string::npos) << text;
}

TEST_F(LocalPlatformTest, StoredResponsesCanBeReadListedAndDeleted) {
  auto client = Client(platform_.DataPlane());
  auto made = client.Post("/api/v3/responses", Bearer(), R"({"model":"orlim-tolm","input":"hi","store":true})",
                          "application/json");
  ASSERT_TRUE(made);
  const std::string id = json::parse(made->body)["id"];
  auto got = client.Get("/api/v3/responses/" + id, Bearer());
  ASSERT_TRUE(got);
  // Compared as text, not as JSON, so the stored answer has to come back byte for byte.
  EXPECT_EQ(got->body, made->body);
  auto items = client.Get("/api/v3/responses/" + id + "/input_items", Bearer());
  ASSERT_TRUE(items);
  EXPECT_EQ(json::parse(items->body)["data"][0]["content"][0]["text"], "hi");
  auto gone = client.Delete("/api/v3/responses/" + id, Bearer());
  ASSERT_TRUE(gone);
  EXPECT_EQ(json::parse(gone->body)["deleted"], true);
  EXPECT_EQ(client.Get("/api/v3/responses/" + id, Bearer())->status, 404);
}

TEST_F(LocalPlatformTest, GeneratedImagesAndVideosAreServed) {
  auto client = Client(platform_.DataPlane());
  auto image = client.Post("/api/v3/images/generations", Bearer(), R"({"model":"olvista-5-0","prompt":"a red cat"})",
                           "application/json");
  ASSERT_TRUE(image);
  const std::string url = json::parse(image->body)["data"][0]["url"];
  // rfind from position 0 is a starts-with test. The link has to point back at this platform, or
  // the download below would ask for the wrong path.
  ASSERT_EQ(url.rfind(platform_.DataPlane().BaseURL() + "/assets/", 0), 0u) << url;
  // The client already holds the host, so the base is cut off and the path is left. No key is
  // sent: asset links work without one.
  auto png = client.Get(url.substr(platform_.DataPlane().BaseURL().size()));
  ASSERT_TRUE(png);
  EXPECT_EQ(png->get_header_value("Content-Type"), "image/png");
  // A PNG begins with a non-ASCII byte followed by the letters PNG, hence position 1.
  EXPECT_EQ(png->body.substr(1, 3), "PNG");

  // A task is queued, then running, then succeeded with a video it serves.
  auto task = client.Post("/api/v3/contents/generations/tasks", Bearer(),
                          R"({"model":"cindrel-1-0","content":[{"type":"text","text":"a cat"}]})", "application/json");
  ASSERT_TRUE(task);
  const std::string id = json::parse(task->body)["id"];
  std::vector<std::string> statuses;
  json last;
  // The loop runs kTaskPolls + 1 times and three statuses are expected, so kTaskPolls has to be 2;
  // with another value the list below has to change with it.
  for (int i = 0; i <= DataPlaneService::kTaskPolls; ++i) {  // the unfinished polls, then one more
    auto poll = client.Get("/api/v3/contents/generations/tasks/" + id, Bearer());
    ASSERT_TRUE(poll);
    last = json::parse(poll->body);
    statuses.push_back(last["status"]);
  }
  EXPECT_EQ(statuses, (std::vector<std::string>{"queued", "running", "succeeded"}));
  const std::string video = last["content"]["video_url"];
  auto mp4 = client.Get(video.substr(platform_.DataPlane().BaseURL().size()));
  ASSERT_TRUE(mp4);
  EXPECT_EQ(mp4->get_header_value("Content-Type"), "video/mp4");
  EXPECT_EQ(client.Get("/api/v3/contents/generations/tasks/cgt-none", Bearer())->status, 404);
}

TEST_F(LocalPlatformTest, FilesAreKeptUntilDeleted) {
  auto client = Client(platform_.DataPlane());
  // The fields are name, content, file name and content type. An empty file name makes purpose an
  // ordinary form field rather than a second file. "hello file" is the 10 bytes checked below.
  httplib::MultipartFormDataItems form = {{"file", "hello file", "notes.txt", "application/octet-stream"},
                                          {"purpose", "user_data", "", ""}};
  auto up = client.Post("/api/v3/files", Bearer(), form);
  ASSERT_TRUE(up);
  ASSERT_EQ(up->status, 200) << up->body;
  auto meta = json::parse(up->body);
  EXPECT_EQ(meta["filename"], "notes.txt");
  EXPECT_EQ(meta["purpose"], "user_data");
  EXPECT_EQ(meta["bytes"], 10);
  EXPECT_EQ(meta["status"], "active");
  const std::string id = meta["id"];
  EXPECT_EQ(json::parse(client.Get("/api/v3/files/" + id, Bearer())->body), meta);
  EXPECT_EQ(json::parse(client.Get("/api/v3/files", Bearer())->body)["data"], json::array({meta}));
  EXPECT_EQ(json::parse(client.Delete("/api/v3/files/" + id, Bearer())->body)["deleted"], true);
  EXPECT_EQ(client.Get("/api/v3/files/" + id, Bearer())->status, 404);
}

// The authorize query of `client` for `redirect`, with an S256 challenge.
httplib::Params AuthorizeQuery(std::string client, std::string redirect, std::string challenge,
                               std::string state = "s-1") {
  // A query the server accepts when the client and redirect belong together. Callers change one
  // parameter at a time from here, so each refusal has a single cause.
  return {{"client_id", std::move(client)},      {"redirect_uri", std::move(redirect)},
          {"response_type", "code"},             {"code_challenge", std::move(challenge)},
          {"code_challenge_method", "S256"},     {"state", std::move(state)},
          {"scope", std::string(auth::kOAuthScope)}};
}

// The query of a redirect's Location.
url::Values LocationQuery(const httplib::Result& res) {
  auto u = url::ParseURL(res->get_header_value("Location"));
  return u ? url::ParseQuery(u->RawQuery).values : url::Values{};
}

const std::string kSameDevice(auth::kSameDeviceClientID);
const std::string kCrossDevice(auth::kCrossDeviceClientID);
const std::string kCallback = "http://127.0.0.1:5555/oauth/callback";

TEST_F(LocalPlatformTest, AuthorizePageSendsOnlyRegisteredCallbacksBack) {
  auto client = Client(platform_.SignIn());
  // Both a page and a redirect: the cross-device client gets its code shown there to paste, so
  // this address is its registered callback. The same-device client may not use it, nor the
  // cross-device client a loopback callback; two cases swap them.
  const std::string authorize = platform_.SignIn().BaseURL() + "/authorize/oauth/authorize";
  const std::string challenge = auth::PKCEChallenge(std::string(43, 'v'));
  struct Case {
    httplib::Params query;
    int status;
    std::string location_prefix;  // for a redirect
    std::string error;            // the refusal's "error", in the body or the redirect
  };
  // Replaces a parameter, or drops it when the value is empty. The erase is needed because
  // httplib::Params is a multimap: emplace alone would add a second value beside the first.
  auto with = [&](httplib::Params q, const std::string& key, const std::string& value) {
    q.erase(key);
    if (!value.empty()) q.emplace(key, value);
    return q;
  };
  const httplib::Params browser = AuthorizeQuery(kSameDevice, kCallback, challenge);
  const Case cases[] = {
      {browser, 302, kCallback + "?code=", ""},
      {with(browser, "redirect_uri", "http://localhost:5555/oauth/callback"), 302,
       "http://localhost:5555/oauth/callback?code=", ""},
      {AuthorizeQuery(kCrossDevice, authorize, challenge), 200, "", ""},
      // No redirect to what the client has not registered.
      {with(browser, "redirect_uri", "https://elsewhere.example/oauth/callback"), 400, "", "invalid_request"},
      {with(browser, "redirect_uri", "http://127.0.0.1:80@elsewhere.example/oauth/callback"), 400, "",
       "invalid_request"},
      {with(browser, "redirect_uri", "http://127.0.0.1.elsewhere.example/oauth/callback"), 400, "", "invalid_request"},
      {with(browser, "redirect_uri", "http://127.0.0.1:5555/elsewhere"), 400, "", "invalid_request"},
      {with(browser, "redirect_uri", authorize), 400, "", "invalid_request"},
      {AuthorizeQuery(kCrossDevice, kCallback, challenge), 400, "", "invalid_request"},
      {with(browser, "client_id", "qrn:signin:::devtools/other"), 400, "", "invalid_request"},
      {with(browser, "client_id", ""), 400, "", "invalid_request"},
      // A registered callback hears of the other faults.
      {with(browser, "response_type", "token"), 302, kCallback + "?error=", "unsupported_response_type"},
      {with(browser, "code_challenge_method", "plain"), 302, kCallback + "?error=", "invalid_request"},
      {with(browser, "code_challenge", ""), 302, kCallback + "?error=", "invalid_request"},
      {with(browser, "state", ""), 302, kCallback + "?error=", "invalid_request"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(httplib::detail::params_to_query_str(c.query));
    auto res = client.Get("/authorize/oauth/authorize", c.query, httplib::Headers{});
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, c.status);
    const std::string location = res->get_header_value("Location");
    // An empty prefix means there must be no Location at all, which covers the page that shows a
    // code as well as the refusals.
    if (c.location_prefix.empty()) {
      EXPECT_EQ(location, "");
    } else {
      EXPECT_EQ(location.rfind(c.location_prefix, 0), 0u) << location;
    }
    if (c.status == 400) {
      const json body = json::parse(res->body);
      EXPECT_EQ(body["error"], c.error) << res->body;
      EXPECT_TRUE(body["error_description"].is_string()) << res->body;
    } else if (c.status == 302) {
      const url::Values q = LocationQuery(res);
      EXPECT_EQ(q.Get("error"), c.error) << location;
      // A redirect carries either a code or an error, not both and not neither.
      EXPECT_EQ(q.Has("code"), c.error.empty()) << location;
      if (c.query.count("state")) {
        EXPECT_EQ(q.Get("state"), "s-1") << location;
      }
    }
  }
}

TEST_F(LocalPlatformTest, TokenEndpointRefusesWhatAnOAuthServerRefuses) {
  auto client = Client(platform_.SignIn());
  auto pkce = auth::GeneratePKCE();
  ASSERT_TRUE(pkce);
  // A fresh code of the browser client, issued for kCallback.
  auto code = [&] {
    auto res = client.Get("/authorize/oauth/authorize", AuthorizeQuery(kSameDevice, kCallback, pkce->challenge),
                          httplib::Headers{});
    EXPECT_TRUE(res && res->status == 302);
    return res ? LocationQuery(res).Get("code") : std::string();
  };
  // No response reads as status 0 with a null body and an unparsable one as discarded JSON, so
  // neither throws here.
  auto token = [&](url::Values form) {
    auto res = client.Post("/authorize/oauth/token", form.Encode(), "application/x-www-form-urlencoded");
    return std::make_pair(res ? res->status : 0, res ? json::parse(res->body, nullptr, false) : json());
  };
  // The complete, correct form for a code made by code(): client, redirect and verifier match
  // those of the authorize query. changed() then breaks one field of it.
  auto exchange = [&](const std::string& the_code) {
    url::Values f;
    f.Set("grant_type", "authorization_code");
    f.Set("code", the_code);
    f.Set("client_id", kSameDevice);
    f.Set("redirect_uri", kCallback);
    f.Set("code_verifier", pkce->verifier);
    return f;
  };
  // Asks for a new code per call. With a used one, the refusal would come from the code and hide
  // the field under test.
  auto changed = [&](const std::string& key, const std::string& value) {
    url::Values f = exchange(code());
    f.Set(key, value);
    return f;
  };

  // Codes are random, and each works once.
  const std::string first = code(), second = code();
  EXPECT_EQ(first.size(), 43u);
  EXPECT_NE(first, second);
  // first is spent here, which sets up the replay case in the table; second is kept unused for the
  // end of the test.
  auto [ok_status, ok] = token(exchange(first));
  ASSERT_EQ(ok_status, 200) << ok;
  EXPECT_FALSE(ok.value("id_token", "").empty());
  const std::string refresh = ok.value("refresh_token", "");
  EXPECT_FALSE(refresh.empty());

  struct Case {
    std::string what;
    url::Values form;
    int status;
    std::string error;
  };
  url::Values refresh_grant;
  refresh_grant.Set("grant_type", "refresh_token");
  refresh_grant.Set("refresh_token", refresh);
  refresh_grant.Set("client_id", kSameDevice);
  auto refresh_with = [&](const std::string& key, const std::string& value) {
    url::Values f = refresh_grant;
    f.Set(key, value);
    return f;
  };
  // The changed() rows fetch their codes while the table is being built. An unknown client gets
  // 401 invalid_client, whereas a known one using another's code or refresh token gets 400
  // invalid_grant. The challenge sent as the verifier fails because the server hashes what it
  // gets, and the hash of the challenge isn't the challenge.
  const Case cases[] = {
      {"the code a second time", exchange(first), 400, "invalid_grant"},
      {"a code never issued", exchange("not-a-code"), 400, "invalid_grant"},
      {"another verifier", changed("code_verifier", std::string(43, 'x')), 400, "invalid_grant"},
      {"the challenge as verifier", changed("code_verifier", pkce->challenge), 400, "invalid_grant"},
      {"another redirect", changed("redirect_uri", "http://127.0.0.1:5556/oauth/callback"), 400, "invalid_grant"},
      {"another client", changed("client_id", kCrossDevice), 400, "invalid_grant"},
      {"an unknown client", changed("client_id", "qrn:signin:::devtools/other"), 401, "invalid_client"},
      {"no verifier", changed("code_verifier", ""), 400, "invalid_request"},
      {"another grant type", changed("grant_type", "password"), 400, "unsupported_grant_type"},
      {"the issued refresh token", refresh_grant, 200, ""},
      {"a refresh token never issued", refresh_with("refresh_token", "rt-guess"), 400, "invalid_grant"},
      {"the refresh token of another client", refresh_with("client_id", kCrossDevice), 400, "invalid_grant"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto [status, body] = token(c.form);
    EXPECT_EQ(status, c.status) << body;
    if (c.error.empty()) {
      EXPECT_FALSE(body.value("id_token", "").empty()) << body;
    } else {
      EXPECT_EQ(body.value("error", ""), c.error) << body;
      EXPECT_FALSE(body.value("error_description", "").empty()) << body;
    }
  }
  // A refused exchange uses the code up: the right verifier comes too late.
  url::Values wrong = exchange(second);
  wrong.Set("code_verifier", std::string(43, 'x'));
  EXPECT_EQ(token(wrong).first, 400);
  EXPECT_EQ(token(exchange(second)).second.value("error", ""), "invalid_grant");
}

TEST_F(LocalPlatformTest, DocsCommandsReadTheCannedPages) {
  auto search = Run({"docs", "search", "chat"}, Signed());
  ASSERT_EQ(search.exit_code, 0) << search;
  json found = json::parse(search.out);
  ASSERT_FALSE(found["results"].empty()) << search.out;
  const std::string url = found["results"][0].value("url", "");
  EXPECT_EQ(found["results"][0].value("title", ""), "Quick start") << search.out;

  auto page = Run({"docs", "get", url, "--chunk-count", "1"}, Signed());
  ASSERT_EQ(page.exit_code, 0) << page;
  json got = json::parse(page.out);
  EXPECT_EQ(got.value("url", ""), url);
  EXPECT_EQ(got["chunks"].size(), 1u) << page.out;
  // Chunks count from 0: with chunk 0 delivered the next start is 1, and has_more says the page
  // has at least one more.
  EXPECT_EQ(got.value("has_more", false), true) << page.out;
  EXPECT_EQ(got.value("next_chunk_start", 0), 1) << page.out;

  auto listed = Run({"docs", "list", "--limit", "2", "--offset", "1"}, Signed());
  ASSERT_EQ(listed.exit_code, 0) << listed;
  EXPECT_EQ(json::parse(listed.out)["items"].size(), 2u) << listed.out;

  auto apis = Run({"docs", "apis", "list"}, Signed());
  ASSERT_EQ(apis.exit_code, 0) << apis;
  EXPECT_NE(json::parse(apis.out).value("raw_text", "").find("/chat/completions"), std::string::npos) << apis.out;

  auto spec = Run({"docs", "apis", "spec", "--service", "embeddings"}, Signed());
  ASSERT_EQ(spec.exit_code, 0) << spec;
  EXPECT_NE(json::parse(spec.out).value("content", "").find("\"/embeddings\""), std::string::npos) << spec.out;

  auto missing = Run({"docs", "get", "https://docs.halvex.example/none"}, Signed());
  EXPECT_EQ(missing.exit_code, 4) << missing;
  EXPECT_EQ(ErrorOf(missing).value("message", ""),
            "docs MCP request failed: MCP tool returned error: no documentation page at https://docs.halvex.example/none");
}

// Plays the sign-in without a browser by hand: start it, open the authorize page as a browser
// would, copy the code, then finish. Between the steps the saved verifier is swapped, so the
// server's check against the challenge must refuse.
TEST_F(LocalPlatformTest, TheToolReportsTheRefusalOfAWrongVerifier) {
  auto env = platform_.Env();
  env["CI"] = "true";
  // Run() would write a signed-in HOME before each call, but this test has to start signed out and
  // keep the pending sign-in between two runs.
  auto run = [&](std::vector<std::string> args) {
    return e2e::RunProcess({.args = std::move(args), .env = env, .time_limit = 60s, .home = home_.Path()});
  };
  auto started = run({"auth", "login", "--no-browser"});
  ASSERT_EQ(started.exit_code, 0) << started;
  const std::string authorize_url = json::parse(started.out).value("authorize_url", "");
  auto u = url::ParseURL(authorize_url);
  ASSERT_TRUE(u) << started;
  auto page = Client(platform_.SignIn()).Get(u->RequestURI());
  ASSERT_TRUE(page);
  ASSERT_EQ(page->status, 200) << page->body;
  // 5 is the length of <pre>; what stands between the tags is what a user would copy.
  const size_t open = page->body.find("<pre>") + 5;
  const std::string paste = page->body.substr(open, page->body.find("</pre>") - open);

  // The sign-in the tool keeps between the two steps, with another verifier.
  const std::string pending = home_.ReadFile(".zarncli/.sso-pending.json");
  json kept = json::parse(pending);
  // Shows the field is there and has the length of its replacement, so the refusal is due to a
  // mismatch and not to a malformed verifier.
  ASSERT_EQ(kept.value("code_verifier", "").size(), 43u) << pending;
  kept["code_verifier"] = std::string(43, 'x');
  home_.WriteFile(".zarncli/.sso-pending.json", kept.dump());

  auto r = run({"auth", "login", "--no-browser", "--code", paste});
  EXPECT_EQ(r.exit_code, 1) << r;
  EXPECT_NE(r.err.find("invalid_grant - the code_verifier does not match the code_challenge"), std::string::npos) << r;
  // The verifier is a secret of the sign-in and must not leak into the error text.
  EXPECT_EQ(r.err.find(std::string(43, 'x')), std::string::npos) << r;
}

TEST(LocalPlatformProgram, PrintsItsVariablesAndStopsOnASignal) {
  testutil::TempDir dir("zarn-localplatform-program-");
  const std::string env_file = dir.Join("env");
  int out_pipe[2];
  ASSERT_EQ(::pipe(out_pipe), 0);
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  // The child turns its standard output into the pipe and becomes the program. If execl fails,
  // _exit leaves at once, so the copied test process runs no further tests or exit handlers; 127
  // is the shell's code for a command not found.
  if (pid == 0) {
    ::dup2(out_pipe[1], 1);
    ::close(out_pipe[0]);
    ::close(out_pipe[1]);
    ::execl(ZARN_LOCALPLATFORM_BIN, ZARN_LOCALPLATFORM_BIN, "--env-file", env_file.c_str(), nullptr);
    ::_exit(127);
  }
  ::close(out_pipe[1]);
  std::string printed;
  char buf[4096];
  // Reads until the variable shows up, not until the end: the program keeps running with its
  // output open, so waiting for the end would hang. A program that dies early gives n = 0, which
  // works because the parent closed its own write end above.
  for (ssize_t n; printed.find("ZARN_OPENKEL_HOST") == std::string::npos && (n = ::read(out_pipe[0], buf, sizeof buf)) > 0;) {
    printed.append(buf, static_cast<size_t>(n));
  }
  ::close(out_pipe[0]);

  std::ifstream in(env_file);
  std::string line, written;
  std::map<std::string, std::string> vars;
  while (std::getline(in, line)) {
    // The file holds NAME=value lines and the output the same lines as shell exports, so one is
    // rebuilt from the other and compared.
    written += "export " + line + "\n";
    vars[line.substr(0, line.find('='))] = line.substr(line.find('=') + 1);
  }
  EXPECT_EQ(printed, written);
  for (const char* name : {"ZARNCLI_SIGNIN_URL", "ZARN_OPENKEL_HOST", "ZARN_IAM_HOST", "ZARNCLI_DATAPLANE_URL",
                           "ZARNCLI_EVTRA_URL", "ZARNCLI_REGISTRY_URL", "ZARN_DOCS_MCP_URL"}) {
    EXPECT_EQ(vars[name].rfind("http://127.0.0.1:", 0), 0u) << name << "=" << vars[name];
  }

  // It answers while it runs.
  auto u = vars["ZARN_OPENKEL_HOST"];
  httplib::Client client(u);
  auto res = client.Post("/?Action=ListEndpoints&Version=2024-01-01", "{}", "application/json");
  ASSERT_TRUE(res);
  // The 403 for an unsigned request is proof enough that the gateway is up: a program that had
  // stopped would give no response.
  EXPECT_EQ(res->status, 403);

  ASSERT_EQ(::kill(pid, SIGTERM), 0);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  // WIFEXITED tells a program that handled SIGTERM and returned 0 from one the signal killed.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

TEST(LocalPlatformProgram, BrowseFollowsRedirectsOnLoopbackOnly) {
  LocalPlatform platform;
  fake::FakeServer callback;
  callback.Expect().Method("GET").Path("/oauth/callback").Respond(200, "signed in");
  httplib::Params query = AuthorizeQuery(kSameDevice, callback.BaseURL() + "/oauth/callback",
                                         auth::PKCEChallenge(std::string(43, 'v')), "s-9");
  const std::string start = platform.SignIn().BaseURL() + "/authorize/oauth/authorize?" +
                            httplib::detail::params_to_query_str(query);
  struct Case {
    std::string url;
    int exit_code;
  };
  // Exit code 0 takes a chain that stays on loopback and ends in a good answer. The others fail
  // for a host elsewhere, a scheme that isn't HTTP and a loopback page that nobody serves.
  const Case cases[] = {
      {start, 0},
      {"http://halvex.example/authorize", 1},
      {"file:///etc/passwd", 1},
      {platform.SignIn().BaseURL() + "/nothing-here", 1},
  };
  for (const Case& c : cases) {
    auto r = e2e::RunProcess({.args = {"browse", c.url}, .program = ZARN_LOCALPLATFORM_BIN});
    EXPECT_EQ(r.exit_code, c.exit_code) << c.url << "\n" << r;
  }
  // One request over all four runs: the first case followed the redirect once, and the state shows
  // it was that sign-in.
  ASSERT_EQ(callback.Requests().size(), 1u);
  EXPECT_EQ(callback.Requests()[0].Param("state"), "s-9");
  EXPECT_FALSE(callback.Requests()[0].Param("code").empty());
}

}  // namespace
}  // namespace zarn::localplatform

namespace zarn::localplatform {
namespace {

TEST_F(LocalPlatformTest, TheTeamPlansSeatsAreListedBoundAndRotated) {
  auto list = Run({"plans", "team", "seat-list", "--plan", "agent-plan-team"}, Signed());
  ASSERT_EQ(list.exit_code, 0) << list;
  auto seats = json::parse(list.out);
  EXPECT_EQ(seats["total"], 3);
  EXPECT_EQ(seats["seats"][0]["user_name"], "member-001");
  EXPECT_EQ(seats["seats"][1]["seat_status"], "Idle");

  // The name of a sub-user on the identity service's second page.
  auto bound = Run({"plans", "team", "seat-assign", "--plan", "agent-plan-team", "--bind", "seat-team-002=1110"},
                   Signed());
  ASSERT_EQ(bound.exit_code, 0) << bound;
  auto granted = json::parse(bound.out)["success"][0];
  EXPECT_EQ(granted["seat_id"], "seat-team-002");
  // The number at the end counts the seat's keys: 1 when it is bound, 2 after the rotation below.
  EXPECT_EQ(granted["api_key"], "zk-seat-team-002-1");
  // Status 2 keeps the bound seats, so seat-team-002 now comes second after seat-team-001. User
  // 1110 is member-110.
  auto active = Run({"plans", "team", "seat-list", "--plan", "agent-plan-team", "--seat-status", "2"}, Signed());
  ASSERT_EQ(active.exit_code, 0) << active;
  EXPECT_EQ(json::parse(active.out)["seats"][1]["user_name"], "member-110");

  // seat-team-003 is bound to nobody, so it gets no key.
  auto rotated = Run({"plans", "team", "rotate-apikey", "--seat-ids", "seat-team-002,seat-team-003", "--yes"}, Signed());
  // A partly failed rotation still prints the seats that worked on standard output, while the exit
  // code and the hint report the rest.
  EXPECT_EQ(rotated.exit_code, 5) << rotated;
  EXPECT_EQ(json::parse(rotated.out)["success"][0]["api_key"], "zk-seat-team-002-2");
  EXPECT_EQ(ErrorOf(rotated)["hint"], "Failed seats: seat-team-003: seat not bound");

  // The account's own user holds no seat until one is granted to it.
  auto own = Run({"plans", "team", "rotate-apikey", "--yes"}, Signed());
  EXPECT_EQ(own.exit_code, 2) << own;
  // 42 is Account::user_id. Without --seat-ids the command looks for the caller's own seat, so the
  // call that failed above succeeds once this binding exists.
  auto self_bound = Run({"plans", "team", "seat-assign", "--plan", "agent-plan-team", "--bind", "seat-team-003=42"},
                        Signed());
  ASSERT_EQ(self_bound.exit_code, 0) << self_bound;
  own = Run({"plans", "team", "rotate-apikey", "--yes"}, Signed());
  ASSERT_EQ(own.exit_code, 0) << own;
  EXPECT_EQ(json::parse(own.out)["success"][0]["seat_id"], "seat-team-003");
}

// The larger account of the benchmarks: 150 members each holding a seat,
// two endpoints of the caller billed for fourteen months. Seats and their
// usage come in more than one page.
TEST(LocalPlatformScale, ALargerTeamAndMoreBilledEndpoints) {
  LocalPlatform platform(Account{.team_users = 150, .own_endpoints = 2, .bill_months = 14});
  testutil::TempDir home("zarn-localplatform-");
  fixtures::WriteSignedInHome(home.Path(), SignedInAs(platform.account()));
  auto env = platform.Env();
  env["CI"] = "true";
  auto run = [&](std::vector<std::string> args) {
    return e2e::RunProcess({.args = std::move(args), .env = env, .time_limit = 60s, .home = home.Path()});
  };

  auto seats = run({"usage", "seats", "--product", "agent-plan-team", "--with-usage"});
  ASSERT_EQ(seats.exit_code, 0) << seats;
  const json rows = json::parse(seats.out)["items"];
  ASSERT_EQ(rows.size(), 150u);
  // Index 149 is the last of 150 and has to be seat-team-150, which holds if the pages are joined
  // in order with nothing lost or repeated.
  EXPECT_EQ(rows[149]["seat_id"], "seat-team-150");
  EXPECT_EQ(rows[149]["user_name"], "member-150");
  EXPECT_TRUE(std::all_of(rows.begin(), rows.end(), [](const json& r) { return r.contains("afp_usage"); }));

  const auto today = std::chrono::year_month_day(std::chrono::floor<std::chrono::days>(std::chrono::system_clock::now()));
  auto month = [&](int back) {
    // Calendar arithmetic on year and month carries over the year: 14 months back from 2026-01 is
    // 2024-11. Dropping the day avoids dates such as the 31st that the earlier month may lack.
    const auto ym = std::chrono::year_month(today.year(), today.month()) - std::chrono::months(back);
    char buf[16];
    std::snprintf(buf, sizeof buf, "%04d-%02u", static_cast<int>(ym.year()), static_cast<unsigned>(ym.month()));
    return std::string(buf);
  };
  auto bills = run({"billing", "list", "--mine", "--start", month(14), "--end", month(0)});
  ASSERT_EQ(bills.exit_code, 0) << bills;
  // The range runs from month 14 to month 0, fifteen months, of which the account is billed for
  // fourteen: 2 endpoints, 2 charge items and 14 months make 56.
  EXPECT_EQ(json::parse(bills.out)["returned"], 2 * 2 * 14) << "two charge items a month, none fifteen months ago";
  EXPECT_NE(bills.err.find("--mine: querying 2 endpoints;"), std::string::npos) << bills;
}

// A count of training data reads "Running" until the poll the account
// names, then "Succeed" with its counts.
TEST(LocalPlatformJobs, CountFinishesOnTheAccountsPoll) {
  const json count = {{"Scene", "FineTune"},
                      {"FoundationModelReference", {{"Name", "orlim-tolm"}}},
                      {"StorageMeta", {{"DatasetId", "ds-1"}}}};
  // 1 is the edge where the first poll already succeeds; 3 is the default and gives Running,
  // Running, Succeed.
  for (int polls : {1, 3}) {
    Account account;
    account.count_polls = polls;
    JobStore store(account);
    const JobStore::Answer submitted = store.Act("EstimateToken", count);
    ASSERT_EQ(submitted.status, 0) << submitted.message;
    const json id = {{"Id", submitted.result["Id"]}};
    for (int poll = 1; poll <= polls; ++poll) {
      const JobStore::Answer got = store.Act("GetDatasetJob", id);
      EXPECT_EQ(got.result["Status"], poll < polls ? "Running" : "Succeed") << polls << " " << poll;
    }
    // One poll past the end: the finished count keeps its result. Result is a string holding JSON
    // text, not an object.
    EXPECT_EQ(store.Act("GetDatasetJob", id).result["Result"], R"({"Tokens":2500,"Lines":40})") << polls;
  }
}

TEST(LocalPlatformProgram, RefusesBenchmarkSettingsOutOfRange) {
  // The rows cover a negative number, zero where at least one is needed, trailing text after a
  // number, a missing value and an unknown flag. The program has to stop before serving, since
  // otherwise it would run on until a signal.
  const std::vector<std::vector<std::string>> refused = {
      {"--delay-ms", "-1"}, {"--team-users", "0"}, {"--bill-months", "2x"}, {"--count-polls", "0"},
      {"--own-endpoints"}, {"--nope", "1"}};
  for (const auto& args : refused) {
    auto r = e2e::RunProcess({.args = args, .program = ZARN_LOCALPLATFORM_BIN});
    EXPECT_EQ(r.exit_code, 2) << args[0] << "\n" << r;
    EXPECT_NE(r.err.find("usage: zarn-localplatform"), std::string::npos) << r;
  }
}

}  // namespace
}  // namespace zarn::localplatform
