// `train finetune watch` of the built binary against a fake gateway: the
// line mode's progress and exit codes, rate limiting, and the rich frames on
// a pseudo-terminal.
#include <gtest/gtest.h>

#include <chrono>
#include <string_view>

#include "base/core/json_library.h"
#include "tests/common/temp_dir.h"
#include "tests/e2e/pty_runner.h"
#include "tests/e2e/runner.h"
#include "tests/fake/fake_server.h"
#include "tests/fixtures/gateway.h"

namespace zarn {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

using fixtures::Answer;
using fake::kJSON;

// These tests script the phases that successive polls of a job return, and check what watch
// reports until it stops. Progress goes to standard error and the final result to standard output
// as JSON, so the two are checked apart. The polls run on real time with one-second intervals, so
// Masked removes the measured seconds from compared texts and Seconds gives the figure for a lower
// bound. The last test runs on a pseudo-terminal, where frames are redrawn in place.
std::string JobIn(const std::string& phase) { return Answer({{"Id", "j1"}, {"Status", {{"Phase", phase}}}}); }

// The elapsed seconds that watch prints are rounded wall time: on a loaded
// machine the polls themselves add a second or two. Texts are compared with
// them masked as "Ns", and the final figure is held to its lower bound alone.
std::string Masked(std::string text) {
  // Numbers are masked after these three leads and nowhere else, so configured values such as the
  // interval stay comparable.
  for (std::string_view lead : {"[watch] ", "done in ", "timed out after "}) {
    // The search resumes one character on, which is still valid after a replacement because the
    // text changes behind the lead.
    for (size_t at = text.find(lead); at != std::string::npos; at = text.find(lead, at + 1)) {
      const size_t digits = at + lead.size();
      size_t end = digits;
      while (end < text.size() && text[end] >= '0' && text[end] <= '9') ++end;
      // At least one digit and a following s are required: "[watch] 12s [j1]" becomes "[watch] Ns
      // [j1]", while "[watch] j1" is left as it is.
      if (end > digits && end < text.size() && text[end] == 's') text.replace(digits, end - digits, "N");
    }
  }
  return text;
}
// The conversion stops at the first character that is not a digit, so "2s" gives 2. A text with no
// leading number throws.
int Seconds(const json& elapsed) { return std::stoi(elapsed.get<std::string>()); }

class WatchTest : public fixtures::GatewayTest {};

TEST_F(WatchTest, LineModePrintsEachPhaseChangeAndTheFinalState) {
  // Two polls see Running and the third sees Completed.
  On("GetModelCustomizationJob").Times(2).Respond(200, JobIn("Running"), kJSON);
  On("GetModelCustomizationJob").Respond(200, JobIn("Completed"), kJSON);
  auto r = Run({"train", "finetune", "watch", "j1", "--interval", "1"});
  ASSERT_EQ(r.exit_code, 0) << r;
  // The second Running poll adds no line, since progress is printed when the phase changes.
  EXPECT_EQ(Masked(r.err),
            "[watch] j1 → polling every 1s (timeout: none)\n"
            "[watch] Ns [j1] phase=Running\n"
            "[watch] Ns [j1] phase=Completed\n"
            "[watch] done in Ns, final phase=Completed\n");
  const json out = json::parse(r.out);
  EXPECT_EQ(out["polls"], 3);
  EXPECT_EQ(out["final_phase"], "Completed");
  // Three polls have two waits of one second between them, so less than 2 would mean an interval
  // was cut short.
  EXPECT_GE(Seconds(out["elapsed"]), 2) << out;
  // Compared unmasked: both streams must report the same figure.
  EXPECT_NE(r.err.find("[watch] done in " + out["elapsed"].get<std::string>() + ","), std::string::npos) << r.err;
  // On a normal end the key is absent, not false.
  EXPECT_FALSE(out.contains("timed_out"));
  EXPECT_EQ(out["job"]["Id"], "j1");
}

TEST_F(WatchTest, TimeOutPrintsTheSnapshotAndExitsOneWithoutEnvelope) {
  // The job stays in Running for good, so the timeout is the one way out.
  On("GetModelCustomizationJob").Always().Respond(200, JobIn("Running"), kJSON);
  auto r = Run({"train", "finetune", "watch", "j1", "--interval", "1", "--timeout", "2"});
  ASSERT_EQ(r.exit_code, 1) << r;
  EXPECT_NE(r.err.find("[watch] j1 → polling every 1s (timeout: 2s)\n"), std::string::npos) << r.err;
  EXPECT_NE(Masked(r.err).find("[watch] timed out after Ns, final phase=Running\n"), std::string::npos) << r.err;
  // No brace may appear on standard error: the exit code signals the timeout, and the snapshot on
  // standard output takes the place of an error object.
  EXPECT_EQ(r.err.find("{"), std::string::npos) << r.err;
  const json out = json::parse(r.out);
  EXPECT_EQ(out["timed_out"], true);
  EXPECT_GE(Seconds(out["elapsed"]), 2) << out;
  // Polls at 0, 1 and 2 s; slow polls can pass the deadline by the second.
  EXPECT_GE(out["polls"], 2) << out;
  EXPECT_LE(out["polls"], 3) << out;
}

TEST_F(WatchTest, RateLimitAfterASnapshotPrintsTheNoticeAndTheSnapshot) {
  // One good poll comes before the refused one, so there is a snapshot to fall back on.
  On("GetModelCustomizationJob").Respond(200, JobIn("Running"), kJSON);
  On("GetModelCustomizationJob")
      .Respond(429,
               json{{"ResponseMetadata",
                     {{"RequestId", "rq"}, {"Error", {{"Code", "FlowLimitExceeded"}, {"Message", "slow down"}}}}}}
                   .dump(),
               kJSON);
  // The notice must appear even with --quiet.
  auto r = Run({"train", "finetune", "watch", "j1", "--interval", "1", "--quiet"});
  ASSERT_EQ(r.exit_code, 1) << r;
  EXPECT_NE(r.err.find("[watch] rate-limited by ZARN OpenAPI on poll #2 (current --interval=1s).\n"
                       "        Suggestion: increase --interval (e.g. --interval 60s) to reduce request rate.\n"
                       "        Last successful snapshot: phase=Running; rendered to stdout below.\n"
                       "        Underlying error: poll 2: "),
            std::string::npos)
      << r.err;
  EXPECT_EQ(r.err.find("\"ok\""), std::string::npos) << r.err;
  const json out = json::parse(r.out);
  EXPECT_EQ(out["final_phase"], "Running");
  // The refused poll counts too, in agreement with "poll #2" in the notice.
  EXPECT_EQ(out["polls"], 2);
}

TEST_F(WatchTest, BadIntervalAndRichWithoutTerminal) {
  auto bad = Run({"train", "finetune", "watch", "j1", "--interval", "abc"});
  EXPECT_EQ(bad.exit_code, 1) << bad;
  // The message sits inside a JSON error, where its quotes are escaped, so the raw text holds a
  // backslash before each of them.
  EXPECT_NE(bad.err.find("--interval: invalid duration \\\"abc\\\" (use 15s / 1m / 1h30m or bare integer seconds)"),
            std::string::npos)
      << bad.err;

  // Terminated is a final phase as well and ends the watch with success. The first poll already
  // sees it, so the default interval of 30 seconds is not waited out.
  On("GetModelCustomizationJob").Respond(200, JobIn("Terminated"), kJSON);
  auto rich = Run({"train", "finetune", "watch", "j1", "--rich"});
  ASSERT_EQ(rich.exit_code, 0) << rich;
  EXPECT_TRUE(rich.err.starts_with("[watch] --rich requested but stderr is not a TTY; falling back to line mode\n"
                                   "[watch] j1 → polling every 30s (timeout: none)\n"))
      << rich.err;
}

TEST_F(WatchTest, RichFramesOnAnEightyColumnTerminal) {
  // Three polls give three frames, the last with the final phase.
  On("GetModelCustomizationJob").Times(2).Respond(200, JobIn("Running"), kJSON);
  On("GetModelCustomizationJob").Respond(200, JobIn("Completed"), kJSON);
  // Progress and metrics are allowed rather than expected, so the test does not depend on how
  // often a frame asks for them.
  server_.Allow()
      .Query("Action", "GetModelCustomizationJobTrainProgress")
      .Respond(200, Answer({{"Progress", 0.5}, {"LatestStep", 5}, {"TotalStep", 10}, {"RemainingTrainingMinutes", 3}}),
               kJSON);
  server_.Allow()
      .Query("Action", "GetModelCustomizationJobMetrics")
      .Respond(200, Answer({{"Metrics", {"train/loss"}}}), kJSON);
  json items = json::array();
  for (const char* name : {"train/loss", "train/lr", "train/grad_norm", "train/global_step"}) {
    // The value falls from 2 to 1, so the sparkline must go from its highest level to its lowest.
    const json samples = json::array({json{{"Step", 1}, {"Value", 2.0}}, json{{"Step", 2}, {"Value", 1.0}}});
    items.push_back(json{{"Metric", name}, {"Samples", samples}});
  }
  server_.Allow()
      .Query("Action", "GetModelCustomizationJobMetricData")
      .Respond(200, Answer({{"Items", items}}), kJSON);

  // The width is fixed because the length of the sparkline is derived from it.
  e2e::PtyRunner pty({.args = {"train", "finetune", "watch", "j1", "--rich", "--interval", "1"},
                      .env = Env(),
                      .home = home_.Path(),
                      .cols = 80});
  auto r = pty.Wait();
  ASSERT_EQ(r.exit_code, 0) << pty.Output();
  const std::string screen = pty.Output();
  // Three frames of nine lines: each redraw goes up nine lines first.
  size_t ups = 0;
  // The sequence moves the cursor up nine lines and clears from there to the end of the screen. A
  // frame with a different number of lines would not match.
  for (size_t at = screen.find("\x1b[9A\x1b[J"); at != std::string::npos; at = screen.find("\x1b[9A\x1b[J", at + 1)) {
    ++ups;
  }
  // The first frame has nothing to overwrite, so three frames make two redraws.
  EXPECT_EQ(ups, 2u) << screen;
  // The bar has 30 cells, and 5 of 10 steps fill 15 of them.
  EXPECT_NE(screen.find("│  step 5/10 [███████████████░░░░░░░░░░░░░░░] 50.0%"), std::string::npos) << screen;
  // The sparkline is 80 - 30 = 50 characters: two levels and 48 spaces.
  EXPECT_NE(screen.find("│  train/loss   1        █▁" + std::string(48, ' ') + "\r\n"), std::string::npos) << screen;
  EXPECT_NE(screen.find("ETA 3m"), std::string::npos);
  // The closing line is printed in rich mode too, after the last frame.
  EXPECT_NE(Masked(screen).find("[watch] done in Ns, final phase=Completed"), std::string::npos) << screen;
}

}  // namespace
}  // namespace zarn
