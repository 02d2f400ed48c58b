// The binary's background work as a user meets it: usage telemetry sent to
// the collector around a run, and the update notice left by an earlier check.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "base/core/json_library.h"
#include "tests/common/temp_dir.h"
#include "tests/e2e/runner.h"
#include "tests/fake/fake_server.h"

namespace zarn {
namespace {

using namespace std::chrono_literals;
using e2e::RunProcess;

// The events the collector received.
std::vector<nlohmann::json> Events(const fake::FakeServer& collector) {
  std::vector<nlohmann::json> out;
  for (const auto& r : collector.Requests()) {
    auto body = nlohmann::json::parse(r.body, nullptr, false);
    if (!body.is_array()) continue;
    for (const auto& batch : body) {
      for (const auto& ev : batch["events"]) out.push_back(nlohmann::json::parse(ev["params"].get<std::string>()));
    }
  }
  return out;
}

TEST(TelemetryE2E, ApiRunSendsEnterThenSuccess) {
  fake::FakeServer collector;
  collector.Allow().Method("POST").Respond(200, "{}");
  auto r = RunProcess({.args = {"api"},
                       .env = {{"ZARNCLI_EVTRA_URL", collector.BaseURL() + "/list"},
                               {"ZARNCLI_NO_UPDATE_NOTIFIER", "1"}},
                       .time_limit = 30s});
  ASSERT_EQ(r.exit_code, 0) << r;
  // Each event is sent by a task of its own and stamped when it is sent, so
  // the collector may see them in either order.
  auto events = Events(collector);
  ASSERT_EQ(events.size(), 2u) << r;
  auto enter = std::find_if(events.begin(), events.end(), [](const auto& e) { return e["type"] == "cli_enter"; });
  auto done = std::find_if(events.begin(), events.end(), [](const auto& e) { return e["type"] == "command_success"; });
  ASSERT_NE(enter, events.end());
  ASSERT_NE(done, events.end());
  EXPECT_FALSE(enter->contains("command_path"));
  EXPECT_EQ((*done)["command_path"], "api");
  EXPECT_EQ((*done)["command_kind"], "api");
  for (const auto& req : collector.Requests()) {
    EXPECT_EQ(req.path, "/list");
    EXPECT_NE(req.Header("Content-Type").find("application/json"), std::string::npos);
  }
}

// A command below a group reports its own path, once, with the kind of its
// tree, and a failing one says so.
TEST(TelemetryE2E, NestedCommandReportsItsPathOnce) {
  struct Case {
    std::vector<std::string> args;
    int exit_code;
    std::string type;
    std::string path;
  };
  const Case cases[] = {
      {{"config", "list"}, 0, "command_success", "config list"},
      // Declined: nothing on standard input answers its question.
      {{"config", "reset"}, 1, "command_fail", "config reset"},
  };
  for (const auto& c : cases) {
    fake::FakeServer collector;
    collector.Allow().Method("POST").Respond(200, "{}");
    auto r = RunProcess({.args = c.args,
                         .env = {{"ZARNCLI_EVTRA_URL", collector.BaseURL() + "/list"},
                                 {"ZARNCLI_NO_UPDATE_NOTIFIER", "1"}},
                         .time_limit = 30s});
    EXPECT_EQ(r.exit_code, c.exit_code) << r;
    auto events = Events(collector);
    auto runs = std::count_if(events.begin(), events.end(),
                              [](const auto& e) { return e.contains("command_path"); });
    EXPECT_EQ(runs, 1) << c.path << "\n" << r;
    auto done = std::find_if(events.begin(), events.end(), [&](const auto& e) { return e["type"] == c.type; });
    ASSERT_NE(done, events.end()) << c.path << "\n" << r;
    EXPECT_EQ((*done)["command_path"], c.path);
    EXPECT_EQ((*done)["command_kind"], "command");
  }
}

TEST(TelemetryE2E, CiRunSendsNothing) {
  fake::FakeServer collector;
  auto r = RunProcess({.args = {"api"},
                       .env = {{"ZARNCLI_EVTRA_URL", collector.BaseURL() + "/list"}, {"CI", "true"}},
                       .time_limit = 30s});
  ASSERT_EQ(r.exit_code, 0) << r;
  EXPECT_TRUE(collector.Requests().empty());
}

TEST(TelemetryE2E, SilentCollectorDoesNotHoldTheExit) {
  fake::FakeServer collector;
  collector.Allow().Method("POST").Hang();
  auto r = RunProcess({.args = {"api"},
                       .env = {{"ZARNCLI_EVTRA_URL", collector.BaseURL() + "/list"},
                               {"ZARNCLI_NO_UPDATE_NOTIFIER", "1"}},
                       .time_limit = 20s});
  // A collector that never answers does not keep the run from ending by
  // itself, with its own result (how long the exit waits is a matter for
  // the benchmarks, not for a test on a loaded machine).
  ASSERT_FALSE(r.timed_out) << r;
  EXPECT_EQ(r.exit_code, 0) << r;
}

// What the dynamic loader opened during one run of the binary (its own
// record, LD_DEBUG=files), as one text.
std::string LoadedDuring(const std::vector<std::string>& args, std::map<std::string, std::string> env) {
  testutil::TempDir logs;
  env["LD_DEBUG"] = "files";
  env["LD_DEBUG_OUTPUT"] = logs.Join("ld");
  auto r = RunProcess({.args = args, .env = env, .time_limit = 30s});
  EXPECT_EQ(r.exit_code, 0) << r;
  std::string all;
  for (const auto& f : std::filesystem::directory_iterator(logs.Path())) {
    all += logs.ReadFile(f.path().filename().string());
  }
  EXPECT_TRUE(all.contains("file=")) << "the loader wrote no record";
  return all;
}

// A user's run as it comes (no CI, no overrides, a fresh HOME): telemetry and
// the update check have only the built-in placeholders, which never resolve,
// so the run sends nothing and loads no HTTP library at all. The same run
// pointed at a collector on loopback loads it and sends.
TEST(TelemetryE2E, DefaultRunLoadsNoHttpLibrary) {
  for (const std::vector<std::string>& args : {std::vector<std::string>{"--version"}, {"config", "list"}}) {
    EXPECT_FALSE(LoadedDuring(args, {}).contains("libcurl")) << "a default run of " << args.back() << " loaded it";
  }
  fake::FakeServer collector;
  collector.Allow().Method("POST").Respond(200, "{}");
  auto loaded = LoadedDuring({"config", "list"}, {{"ZARNCLI_EVTRA_URL", collector.BaseURL() + "/list"}});
  EXPECT_TRUE(loaded.contains("libcurl"));
  EXPECT_FALSE(collector.Requests().empty());
}

class UpdateNoticeE2E : public ::testing::Test {
 protected:
  testutil::TempDir home;
  fake::FakeServer registry;

  e2e::RunResult Run(std::map<std::string, std::string> extra = {}) {
    std::map<std::string, std::string> env = {{"ZARNCLI_SKIP_POSTINSTALL", "1"},
                                              {"ZARNCLI_REGISTRY_URL", registry.BaseURL()}};
    for (auto& [k, v] : extra) env[k] = v;
    return RunProcess({.args = {"--help"}, .env = env, .time_limit = 30s, .home = home.Path()});
  }
  static std::string FreshState(const char* version) {
    auto now = std::chrono::duration_cast<std::chrono::seconds>(
                   std::chrono::system_clock::now().time_since_epoch())
                   .count();
    return std::string(R"({"latest_version":")") + version + R"(","checked_at":)" + std::to_string(now) + "}";
  }
};

TEST_F(UpdateNoticeE2E, NewerVersionShowsTheNoticeAfterTheRun) {
  home.WriteFile(".zarncli/update-state.json", FreshState("9.0.0"));
  auto r = Run();
  ASSERT_EQ(r.exit_code, 0) << r;
  EXPECT_EQ(r.err, "\nzarncli 9.0.0 available, current 1.0.3\nRun: kwnpm install -g @pellq-kor/zarn-cli\n") << r;
  EXPECT_TRUE(registry.Requests().empty());  // a fresh state asks nobody
}

TEST_F(UpdateNoticeE2E, NoNoticeForSameVersionCiOrOptOut) {
  struct Case {
    const char* version;
    std::map<std::string, std::string> env;
  } cases[] = {
      {"1.0.3", {}},
      {"9.0.0", {{"CI", "true"}}},
      {"9.0.0", {{"ZARNCLI_NO_UPDATE_NOTIFIER", "1"}}},
  };
  for (const auto& c : cases) {
    home.WriteFile(".zarncli/update-state.json", FreshState(c.version));
    auto r = Run(c.env);
    ASSERT_EQ(r.exit_code, 0) << r;
    EXPECT_EQ(r.err, "") << c.version;
  }
}

TEST_F(UpdateNoticeE2E, StaleStateRefreshesForTheNextRun) {
  registry.Expect().Method("GET").Respond(200, R"({"name":"zarn-cli","version":"7.1.0"})");
  home.WriteFile(".zarncli/update-state.json", R"({"latest_version":"1.0.3","checked_at":1})");
  // A run that ends before its background fetch saves nothing; a silent
  // collector keeps this one alive for the half second the exit waits.
  fake::FakeServer collector;
  collector.Allow().Method("POST").Hang();
  auto first = Run({{"ZARNCLI_SKIP_POSTINSTALL", ""}, {"ZARNCLI_EVTRA_URL", collector.BaseURL() + "/list"}});
  ASSERT_EQ(first.exit_code, 0) << first;
  // Nobody waits for the background check; the run may end before it does.
  ASSERT_TRUE(registry.WaitForRequests(1, 10s));
  std::string state;
  for (int i = 0; i < 100 && state.find("7.1.0") == std::string::npos; ++i) {
    std::this_thread::sleep_for(50ms);
    state = home.ReadFile(".zarncli/update-state.json");
  }
  auto second = Run();
  ASSERT_EQ(second.exit_code, 0) << second;
  EXPECT_NE(second.err.find("7.1.0"), std::string::npos) << second;
}

}  // namespace
}  // namespace zarn
