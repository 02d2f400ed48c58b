// `train finetune trajectory list` and `get` of the built binary against a
// fake gateway (the job) and a fake log-search service (the topic).
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <filesystem>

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

// The binary is run against two fakes: the gateway names the log topic of a job, and the log
// search service returns the entries in it. Rollout builds one such entry, with every value a
// string as the log store delivers it, so the tests can see which fields the command converts. A
// test registers the job and then the log pages, runs the command, and checks the printed result
// or the written file together with the search bodies. Cases that must fail early check that no
// search was made.
json Rollout(int step, const std::string& sample) {
  return {{"__time__", "1500"},
          {"step", std::to_string(step)},
          {"sample_id", sample},
          {"phase", "train"},
          {"status", "ok"},
          {"reward", "0.5"},
          {"metrics", R"({"system/rollout/prompt_tokens":7})"},
          {"sample", R"({"prompt":"<p>"})"},
          {"trajectory", "not json"}};
}

class TrajectoryTest : public fixtures::GatewayTest {
 protected:
  // logs_ is a member of this class, so it is already constructed when the body runs and its
  // address can be handed to the binary. Assigning env_ replaces whatever it held before.
  TrajectoryTest() {
    env_ = {{"ZARNCLI_LOG_URL", logs_.BaseURL()}};
    time_limit_ = 120s;
  }

  // Sets up a job that has trajectory logging enabled and a topic to search. It answers any number
  // of lookups, so tests that run the binary several times call it once.
  void TrajectoryJob() {
    server_.Expect()
        .Method("POST")
        .Query("Action", "GetModelCustomizationJob")
        .Always()
        .Respond(200,
                 Answer({{"Id", "j1"}, {"EnableTrajectory", true}, {"TrajectoryLQSConfig", {{"TopicID", "traj-t"}}}}),
                 kJSON);
  }

  testutil::FakeLogSearch logs_{{"AKLTfixtureSTS", "SKfixtureSTSsecret", "cn-beijing"}};
};

TEST_F(TrajectoryTest, ListWithoutATerminalHintsAndPrintsSummaries) {
  TrajectoryJob();
  // The entries arrive with smpl-b first and must be printed in that order, unsorted.
  logs_.Page({{"HitCount", 2}, {"ListOver", true}, {"Logs", {Rollout(3, "smpl-b"), Rollout(3, "smpl-a")}}});
  auto r = Run({"train", "finetune", "trajectory", "list", "j1", "--step", "0"});
  ASSERT_EQ(r.exit_code, 0) << r;
  // The whole of standard error is compared, so without a terminal this hint must be the one thing
  // written there.
  EXPECT_EQ(r.err,
            "[hint] showing summary fields only (~150 B/entry). Pass --full for complete rollout content "
            "(~3KB/entry), or --output FILE to dump JSON.\n");
  const json out = json::parse(r.out);
  EXPECT_EQ(out["topic_id"], "traj-t");
  EXPECT_EQ(out["hit_count"], 2);
  ASSERT_EQ(out["items"].size(), 2u);
  // The strings become typed values: reward turns into a number, and prompt_tokens is taken out of
  // the JSON text in metrics. The time 1500 is in milliseconds, so 1.5 seconds after the epoch
  // prints as second 1 with the fraction dropped.
  EXPECT_EQ(out["items"][0], json({{"step", 3},
                                   {"sample_id", "smpl-b"},
                                   {"phase", "train"},
                                   {"status", "ok"},
                                   {"reward", 0.5},
                                   {"prompt_tokens", 7},
                                   {"time", "1970-01-01T00:00:01Z"}}));
  const auto bodies = logs_.Bodies();
  ASSERT_EQ(bodies.size(), 1u);
  // Step 0 counts as no step filter, so the query matches everything instead of reading step:0.
  EXPECT_EQ(bodies[0]["Query"], "*");
  EXPECT_EQ(bodies[0]["Limit"], 1000);
  EXPECT_TRUE(logs_.Refused().empty());
}

TEST_F(TrajectoryTest, AnsweringOOnTheTerminalWritesFullEntriesToTheDefaultFile) {
  TrajectoryJob();
  logs_.Page({{"HitCount", 1}, {"ListOver", true}, {"Logs", {Rollout(1, "smpl-a")}}});
  e2e::PtyRunner pty(
      {.args = {"train", "finetune", "trajectory", "list", "j1"}, .env = Env(), .home = home_.Path()});
  // The key is typed after the prompt has appeared, so the choice is not sent before the program
  // reads it.
  ASSERT_TRUE(pty.WaitFor("Choice: ")) << pty.Output();
  EXPECT_NE(pty.Output().find("Trajectory data is large (~3KB/entry, full reasoning chains).\r\n"
                              "  [enter] summary only (recommended; lean for Agent context)\r\n"
                              "  [f] dump --full content to stdout\r\n"
                              "  [o] dump full content to ./trajectory.json\r\n"),
            std::string::npos)
      << pty.Output();
  pty.Type("o" + std::string(e2e::keys::kEnter));
  auto r = pty.Wait();
  ASSERT_EQ(r.exit_code, 0) << pty.Output();
  const std::string screen = pty.Output();
  // The entries went to the file, so the summary on screen carries null in their place along with
  // the path.
  EXPECT_NE(screen.find("\"items\": null"), std::string::npos) << screen;
  EXPECT_NE(screen.find("\"output_file\": \"./trajectory.json\""), std::string::npos) << screen;

  const std::string path = home_.Join("trajectory.json");
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  // Full reasoning text is kept readable for the owner alone.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  const std::string text = home_.ReadFile("trajectory.json");
  // Two conversions show here: the sample string was parsed into an object, and angle brackets are
  // escaped in the file.
  EXPECT_NE(text.find("\"prompt\": \"\\u003cp\\u003e\""), std::string::npos) << text;
  const json file = json::parse(text);
  EXPECT_EQ(file["count"], 1);
  // Text that does not parse as JSON is kept as the original string, whereas metrics on the next
  // line becomes an object.
  EXPECT_EQ(file["items"][0]["trajectory"], "not json");
  EXPECT_EQ(file["items"][0]["metrics"], json({{"system/rollout/prompt_tokens", 7}}));
  EXPECT_FALSE(file.contains("output_file"));
}

TEST_F(TrajectoryTest, GetPicksTheRolloutAtTheIndexFromTheNewest) {
  TrajectoryJob();
  // The page has neither a hit count nor an end marker; get has to manage with the entries alone.
  logs_.Page({{"Logs", {Rollout(20, "s0"), Rollout(20, "s1"), Rollout(20, "s2")}}});
  auto r = Run({"train", "finetune", "trajectory", "get", "j1", "--step", "20", "--index", "2"});
  ASSERT_EQ(r.exit_code, 0) << r;
  const json out = json::parse(r.out);
  EXPECT_EQ(out["item"]["sample_id"], "s2");
  EXPECT_EQ(out["item"]["sample"], json({{"prompt", "<p>"}}));
  const auto bodies = logs_.Bodies();
  ASSERT_EQ(bodies.size(), 1u);
  EXPECT_EQ(bodies[0]["Query"], "step:20");
  // The index counts from 0, so index 2 needs the first three entries. They are fetched in one
  // request, without a paging context.
  EXPECT_EQ(bodies[0]["Limit"], 3);
  EXPECT_FALSE(bodies[0].contains("Context"));
}

TEST_F(TrajectoryTest, RefusalsNameTheProblemAndSearchNothing) {
  TrajectoryJob();
  // Each case holds the arguments after the trajectory command and the exact message. The index
  // limit follows from the limit of 1000 entries per search: index 999 needs 1000 entries, index
  // 1000 would need 1001.
  const struct {
    std::vector<std::string> args;
    std::string message;
  } cases[] = {
      {{"get", "j1", "--step", "20", "--index", "1000"}, "--index 1000 exceeds LQS limit 999; narrow with --sample-id"},
      {{"get", "j1", "--step", "20", "--index", "-1"}, "--index must be >= 0 (got -1)"},
      {{"get", "j1"}, "either --sample-id or --step is required"},
      {{"get", "j1", "--step", "2", "--sample-id", "s"}, "--sample-id and --step are mutually exclusive"},
      {{"list", "j1", "--all"},
       "--all requires --output FILE (refusing to dump unbounded trajectory data to stdout — see trajectory list "
       "--help)"},
      {{"list", "j1", "--full", "--since", "30d"}, "--since: invalid duration \"30d\" (use 30m / 2h / 24h)"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = {"train", "finetune", "trajectory"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    auto r = Run(args);
    // These argument errors exit with 1, unlike the refusals with code 2 in the job commands.
    EXPECT_EQ(r.exit_code, 1) << r;
    EXPECT_EQ(e2e::EnvelopeError(r)["message"], c.message) << r;
  }
  // Checked once after the loop, so it covers all the cases together.
  EXPECT_TRUE(logs_.Bodies().empty());
}

TEST_F(TrajectoryTest, JobsWithoutATopicAreRefused) {
  // The answer has neither the enabling flag nor a topic, so there is nothing to search.
  server_.Expect()
      .Method("POST")
      .Query("Action", "GetModelCustomizationJob")
      .Respond(200, Answer({{"Id", "j1"}}), kJSON);
  auto r = Run({"train", "finetune", "trajectory", "list", "j1", "--full"});
  EXPECT_EQ(r.exit_code, 1) << r;
  EXPECT_EQ(e2e::EnvelopeError(r)["message"],
            "job j1 did not enable trajectory logging at create time (pass --enable-trajectory on `train finetune "
            "create`)");
  EXPECT_TRUE(logs_.Bodies().empty());
}

TEST_F(TrajectoryTest, RefusedAndUnreadableAnswersQuoteAPieceOfTheBody) {
  TrajectoryJob();
  // The two replies are used up in order: the first run gets the refusal and the second the page
  // that is not JSON. Swapping the runs would break both checks.
  logs_.Next([](const json&) { return fake::Reply{.status = 403, .body = std::string(2000, 'x')}; });
  logs_.Next([](const json&) { return fake::Reply{.status = 200, .body = "<html>" + std::string(400, 'y')}; });
  auto refused = Run({"train", "finetune", "trajectory", "list", "j1", "--full"});
  EXPECT_EQ(refused.exit_code, 1) << refused;
  // A refused answer is quoted up to 512 characters, here out of 2000, followed by the truncation
  // mark.
  EXPECT_EQ(e2e::EnvelopeError(refused)["message"],
            "LQS SearchLogs: LQS SearchLogs 403 Forbidden: " + std::string(512, 'x') + "...[truncated]");
  auto unreadable = Run({"train", "finetune", "trajectory", "get", "j1", "--sample-id", "s"});
  EXPECT_EQ(unreadable.exit_code, 1) << unreadable;
  const std::string message = e2e::EnvelopeError(unreadable)["message"];
  // The middle of the message is the JSON parser's own wording, so just the start and the end are
  // checked.
  EXPECT_TRUE(message.starts_with("LQS SearchLogs: unmarshal LQS response: ")) << message;
  // This quote stops at 256 characters: the 6 of the opening tag and 250 of the filler.
  EXPECT_TRUE(message.ends_with(" (body: <html>" + std::string(250, 'y') + "...[truncated])")) << message;
}

// A whole topic goes to the file page by page: the run's peak does not grow
// with what it writes (a sanitized binary starts high, so two runs are
// compared rather than one against the file).
TEST_F(TrajectoryTest, ListAllToAFileKeepsMemoryFlatAsTheTopicGrows) {
  TrajectoryJob();
  json logs = json::array();
  for (int i = 0; i < 1000; ++i) {
    json entry = Rollout(i, "smpl-" + std::to_string(i));
    // A thousand entries of 4000 characters make a page of roughly 4 MB, large enough for any
    // buffering of pages to show in the peak.
    entry["trajectory"] = std::string(4000, 'r');
    logs.push_back(entry);
  }
  // Serialised once, so each reply is put together from ready text instead of being dumped again
  // for each page.
  const std::string page_logs = logs.dump();
  // The handler stays registered in the fixture after the test body has ended, so it shares
  // ownership of the counter. It is atomic because the test sets it while the server reads it.
  auto pages = std::make_shared<std::atomic<int>>(0);
  logs_.Always([page_logs, pages](const json& body) {
    const std::string cursor = body.value("Context", "");
    // A cursor is the letter c and the page index, so c3 means page 3; the first request has none
    // and gets page 0.
    const int n = cursor.empty() ? 0 : std::stoi(cursor.substr(1));
    // The last page returns an empty context, which ends the listing. With 4 pages the cursors
    // handed out are c1, c2 and c3.
    const std::string next = n + 1 < pages->load() ? "c" + std::to_string(n + 1) : "";
    return fake::Reply{.status = 200, .body = R"({"HitCount":1,"Context":")" + next + R"(","Logs":)" + page_logs + "}"};
  });
  struct Sizes {
    long peak_mib = 0, file_mib = 0;
  };
  auto run = [&](int n) {
    *pages = n;
    // AddressSanitizer holds freed memory back in a quarantine, which would count towards the
    // peak; a small one keeps the measurement meaningful. Other builds ignore the variable.
    auto r = Run({"train", "finetune", "trajectory", "list", "j1", "--all", "--output", "all.json"},
                 {{"ASAN_OPTIONS", "detect_leaks=0:quarantine_size_mb=8"}});
    EXPECT_EQ(r.exit_code, 0) << r;
    const json out = json::parse(r.out);
    // The count comes from the entries received, not from the HitCount of 1 in each page.
    EXPECT_EQ(out["count"], n * 1000);
    EXPECT_TRUE(out["items"].is_null());
    // Shifting by 20 bits turns bytes into whole MiB, the unit of the peak. The size must be read
    // before the file is removed below.
    Sizes s{r.peak_rss_mib, static_cast<long>(std::filesystem::file_size(home_.Join("all.json")) >> 20)};
    std::filesystem::remove(home_.Join("all.json"));
    return s;
  };
  const Sizes small = run(4);
  const Sizes large = run(24);
  // 4 and 24 pages make 28 requests, so no page was fetched twice or skipped.
  EXPECT_EQ(logs_.Bodies().size(), 28u);
  // Twenty more pages hold 80,000,000 characters of trajectory text, about 76 MiB. This guards the
  // next check, which would prove little if the files hardly differed.
  EXPECT_GT(large.file_mib - small.file_mib, 75);
  // A client that collected the topic in memory would grow at least as fast as its file; a quarter
  // of that growth leaves room for noise.
  EXPECT_LT(large.peak_mib - small.peak_mib, (large.file_mib - small.file_mib) / 4)
      << "peaks " << small.peak_mib << " and " << large.peak_mib << " MiB, files " << small.file_mib << " and "
      << large.file_mib << " MiB";
}

}  // namespace
}  // namespace zarn
