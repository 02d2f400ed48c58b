// `train finetune logs` of the built binary against a fake gateway (task
// logs, the job) and a fake log-search service (the custom-log topic).
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <chrono>

#include "base/core/json_library.h"
#include "tests/common/temp_dir.h"
#include "tests/e2e/envelope.h"
#include "tests/e2e/pty_runner.h"
#include "tests/e2e/runner.h"
#include "tests/fake/fake_server.h"
#include "tests/fixtures/gateway.h"
#include "tests/train/log_peer.h"

namespace zarn {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

using fixtures::Answer;
using fake::kJSON;


json Contents(std::initializer_list<const char*> lines) {
  // Starting from an array makes an empty list come out as [] and not as null.
  json out = json::array();
  for (const char* l : lines) out.push_back({{"Content", l}});
  return out;
}

size_t Count(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// Adds a log-search peer to the gateway fixture and points the binary at it through the
// environment. Tests of task logs script the gateway only; tests of custom logs call CustomJob for
// the topic and then script logs_.
class LogsTest : public fixtures::GatewayTest {
 protected:
  LogsTest() { env_ = {{"ZARNCLI_LOG_URL", logs_.BaseURL()}}; }

  std::vector<json> TaskLogBodies() const { return Sent("GetTaskLogs"); }
  void CustomJob() {
    // The topic is not a flag but comes from the job's own configuration, so the search must ask
    // for custom-t.
    On("GetModelCustomizationJob")
        .Respond(200, Answer({{"Id", "j1"}, {"CustomLQSConfig", {{"ProjectID", "p"}, {"TopicID", "custom-t"}}}}), kJSON);
  }

  // These must equal the STS keys of the signed-in home, or each search would be refused with a
  // 403.
  testutil::FakeLogSearch logs_{{"AKLTfixtureSTS", "SKfixtureSTSsecret", "cn-beijing"}};
};

TEST_F(LogsTest, TailAboveAThousandAsksInPagesAndPrintsTheLastPageFirst) {
  // A full page of 1000 numbered lines, so both the order within a page and the seams between
  // pages can be seen in the output.
  auto page = [](const std::string& name) {
    json contents = json::array();
    for (int i = 0; i < 1000; ++i) contents.push_back({{"Content", name + "-" + std::to_string(i)}});
    return contents;
  };
  On("GetTaskLogs").Respond(200, Answer({{"Ctx", "c1"}, {"Contents", page("p1")}}), kJSON);
  On("GetTaskLogs").Respond(200, Answer({{"Ctx", "c2"}, {"Contents", page("p2")}}), kJSON);
  // The last page is short, ends the listing with ListOver and includes a blank line that must not
  // be printed.
  On("GetTaskLogs").Respond(200, Answer({{"Ctx", "c3"}, {"ListOver", true}, {"Contents", Contents({"p3", " "})}}), kJSON);
  auto r = Run({"train", "finetune", "logs", "j1", "--tail", "2500"});
  ASSERT_EQ(r.exit_code, 0) << r;
  // The gateway hands out the newest page first, while lines within a page run oldest to newest.
  // Printing p3, p2, p1 with each page's own order kept gives one ascending log.
  EXPECT_TRUE(r.out.starts_with("p3\np2-0\np2-1\n")) << r.out.substr(0, 100);
  EXPECT_NE(r.out.find("p2-999\np1-0\n"), std::string::npos);
  EXPECT_TRUE(r.out.ends_with("p1-999\n"));
  // 1000 + 1000 + 1 lines; the " " entry of the third page is left out.
  EXPECT_EQ(Count(r.out, "\n"), 2001u);
  const auto bodies = TaskLogBodies();
  ASSERT_EQ(bodies.size(), 3u);
  EXPECT_EQ(bodies[0]["Limit"], 1000);
  EXPECT_EQ(bodies[0]["ResourceType"], "modelcustomizationjob");
  // The first request has no cursor; each later one passes on the Ctx of the answer before it.
  EXPECT_FALSE(bodies[0].contains("Ctx"));
  EXPECT_EQ(bodies[1]["Limit"], 1000);
  EXPECT_EQ(bodies[1]["Ctx"], "c1");
  // What is left of the tail: 2500 - 1000 - 1000 = 500.
  EXPECT_EQ(bodies[2]["Limit"], 500);
  EXPECT_EQ(bodies[2]["Ctx"], "c2");
}

TEST_F(LogsTest, AnEmptyAnswerForAQueuedJobExplainsItselfOnStandardError) {
  // Both answers are set up twice, once for the plain run and once for the JSON run. The job is
  // looked up because an empty log alone does not say why it is empty.
  On("GetTaskLogs").Times(2).Respond(200, Answer({{"HasNewLog", false}}), kJSON);
  On("GetModelCustomizationJob").Times(2).Respond(200, Answer({{"Id", "j1"}, {"Status", {{"Phase", "Queued"}}}}), kJSON);
  const std::string hint =
      "job has not started running yet (phase=Queued); no logs available — re-run once it enters Running";
  auto plain = Run({"train", "finetune", "logs", "j1"});
  ASSERT_EQ(plain.exit_code, 0) << plain;
  EXPECT_EQ(plain.out, "");
  EXPECT_EQ(plain.err, "[logs] " + hint + "\n");

  // With `--json` the hint moves from standard error into the document. The negative tail is not
  // an error: it gives way to the default of 200, as the `tail` field shows.
  auto as_json = Run({"train", "finetune", "logs", "j1", "--json", "--tail", "-3"});
  ASSERT_EQ(as_json.exit_code, 0) << as_json;
  EXPECT_EQ(as_json.err, "");
  EXPECT_EQ(json::parse(as_json.out),
            json({{"job_id", "j1"}, {"tail", 200}, {"lines", json::array()}, {"has_new_log", false},
                  {"phase", "Queued"}, {"hint", hint}}));
}

TEST_F(LogsTest, FollowPrintsARepeatedLineOnceAndEndsOnInterrupt) {
  // The repeated "a" lies within one answer and must be printed twice; only lines seen again in a
  // later poll are dropped.
  On("GetTaskLogs").Respond(200, Answer({{"Contents", Contents({"a", "a", "b"})}}), kJSON);
  On("GetTaskLogs").Always().Respond(200, Answer({{"Contents", Contents({"b", "c"})}}), kJSON);
  // A pseudo-terminal shows output as it appears while the command is still running. It also turns
  // each newline into "\r\n", which is why the expected texts below contain it.
  e2e::PtyRunner pty({.args = {"train", "finetune", "logs", "j1", "--follow", "--interval", "1", "--tail", "3"},
                      .env = Env(),
                      .home = home_.Path()});
  // Waiting for "c", which only the polls deliver, ensures that following has begun before the
  // signal is sent.
  ASSERT_TRUE(pty.WaitFor("c\r\n")) << pty.Output();
  // Two more polls send the same lines again.
  ASSERT_TRUE(server_.WaitForRequests(4));
  ASSERT_EQ(::kill(pty.Pid(), SIGINT), 0);
  auto r = pty.Wait();
  // The command must end through the signal and not through the runner's time limit; the exact
  // non-zero code is left open.
  EXPECT_FALSE(r.timed_out) << pty.Output();
  EXPECT_NE(r.exit_code, 0) << pty.Output();
  const std::string screen = pty.Output();
  // The notice comes after the first batch, so the tail is complete before following is announced.
  EXPECT_NE(screen.find("a\r\na\r\nb\r\n[logs] j1 · following (interval=1s, tail=3). Ctrl-C to stop.\r\n"),
            std::string::npos)
      << screen;
  // "b" is in the first answer and in each poll, and "c" in each poll, yet both show once.
  EXPECT_EQ(Count(screen, "b\r\n"), 1u) << screen;
  EXPECT_EQ(Count(screen, "c\r\n"), 1u) << screen;
}

TEST_F(LogsTest, CustomLogsSendTheFunctionAndTheQuotedContentTerm) {
  CustomJob();
  // The two entries differ on purpose: the time is a string in one and a number in the other, and
  // the second has only a function_id. Times are in milliseconds, so 1500 prints as second 1 with
  // the fraction cut, and the id stands in for the missing name.
  logs_.Page({{"HitCount", 2},
              {"ListOver", true},
              {"Logs", {{{"__time__", "1500"}, {"function_name", "g"}, {"content", "x\"y"}},
                        {{"__time__", 2500}, {"function_id", "fid"}, {"content", "z"}}}}});
  auto r = Run({"train", "finetune", "logs", "j1", "--custom", "--function-name", "g", "--search", "a\"b"});
  ASSERT_EQ(r.exit_code, 0) << r;
  EXPECT_EQ(r.out, "1970-01-01T00:00:01Z [g] x\"y\n1970-01-01T00:00:02Z [fid] z\n");
  const auto bodies = logs_.Bodies();
  ASSERT_EQ(bodies.size(), 1u);
  // The search text is quoted and its inner quote escaped, so a"b stays a single content term; the
  // function name goes in bare.
  EXPECT_EQ(bodies[0]["Query"], "function_name:g AND content:\"a\\\"b\"");
  EXPECT_EQ(bodies[0]["TopicId"], "custom-t");
  EXPECT_EQ(bodies[0]["Limit"], 200);
  EXPECT_EQ(bodies[0]["Sort"], "desc");
  EXPECT_EQ(bodies[0]["HighLight"], false);
  // 30 days in milliseconds, the window used without `--since`. Only the difference is compared,
  // as the end depends on the clock.
  EXPECT_EQ(bodies[0]["EndTime"].get<int64_t>() - bodies[0]["StartTime"].get<int64_t>(), 2'592'000'000);
  EXPECT_TRUE(logs_.Refused().empty());
}

TEST_F(LogsTest, CustomLogsToAFileKeepTheCountAndPrintNoItems) {
  CustomJob();
  logs_.Page({{"HitCount", 5}, {"Context", ""}, {"Logs", {{{"content", "<one>"}}}}});
  auto r = Run({"train", "finetune", "logs", "j1", "--custom", "--output", "f.json"});
  ASSERT_EQ(r.exit_code, 0) << r;
  // `hit_count` is the service's total and `count` the number of entries fetched. `items` is null
  // because the entries went to the file.
  EXPECT_EQ(json::parse(r.out), json({{"job_id", "j1"},
                                      {"topic_id", "custom-t"},
                                      {"hit_count", 5},
                                      {"count", 1},
                                      {"items", nullptr},
                                      {"output_file", "f.json"}}));
  // The relative name ends up in the test's home directory.
  const std::string file = home_.ReadFile("f.json");
  // Searched as raw text, since parsing would turn the escapes back into < and > and hide the
  // difference.
  EXPECT_NE(file.find("\"content\": \"\\u003cone\\u003e\""), std::string::npos) << file;
  struct stat st {};
  ASSERT_EQ(::stat(home_.Join("f.json").c_str(), &st), 0);
  // The mask drops the file type bits and leaves the permissions: read and write for the owner and
  // nothing for others.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(LogsTest, AnAccessKeyProfileIsRefusedBeforeAnyRequest) {
  // A home of its own, holding only a key pair and no login, so the fixture's signed-in state
  // cannot be picked up.
  testutil::TempDir ak_home;
  ak_home.WriteFile(".zarncli/.env", "HALVEX_ACCESS_KEY=\"AKonly\"\nHALVEX_SECRET_KEY=\"SKonly\"\n");
  auto r = e2e::RunProcess({.args = {"train", "finetune", "logs", "j1", "--custom"},
                            .env = Env(),
                            .time_limit = 30s,
                            .home = ak_home.Path()});
  EXPECT_EQ(r.exit_code, 1) << r;
  // Only the fixed opening is compared; the underlying error follows it.
  EXPECT_TRUE(e2e::EnvelopeError(r)["message"].get<std::string>().starts_with(
      "trajectory queries require an SSO-authenticated profile (same as `logs` / `dataset upload`). Switch profile "
      "or run `zarncli auth login`. Underlying error: "))
      << r;
  EXPECT_TRUE(server_.Requests().empty());
  EXPECT_TRUE(logs_.Bodies().empty());
}

TEST_F(LogsTest, RefusedFlagCombinationsReadNothing) {
  // The second case passes `--output` so that the rule of the first is met and the conflict with
  // `--follow` is what gets reported. In the last, "d" is not an accepted duration unit.
  const struct {
    std::vector<std::string> flags;
    std::string message;
  } cases[] = {
      {{"--all"}, "--all requires --output FILE (refusing to dump unbounded data to stdout — see logs --help)"},
      {{"--all", "--output", "f", "--follow"}, "--all and --follow are mutually exclusive"},
      {{"--custom", "--follow"},
       "--follow is not supported with --custom (LQS doesn't expose a HasNewLog signal); re-run periodically"},
      {{"--since", "30d"}, "--since: invalid duration \"30d\" (use 30m / 2h / 1h30m)"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = {"train", "finetune", "logs", "j1"};
    args.insert(args.end(), c.flags.begin(), c.flags.end());
    auto r = Run(args);
    EXPECT_EQ(r.exit_code, 1) << r;
    EXPECT_EQ(e2e::EnvelopeError(r)["message"], c.message) << r;
  }
  // Checked once after the loop, which covers all cases: none of them may have reached either
  // server.
  EXPECT_TRUE(server_.Requests().empty());
  EXPECT_TRUE(logs_.Bodies().empty());
}

}  // namespace
}  // namespace zarn
