/*
 * Follows telemetry from its identifiers and parameter map, through the JSON body, to the POST
 * that reaches a fake collector. The builders in internal are called directly, while the sending
 * tests call Track with the collector's environment and then look at what the server received.
 * Sends run in the background, so tests that expect silence or a fixed order call Flush before
 * they look or go on. The last tests wrap a small command tree and read the events its runs
 * produce.
 */
#include "base/core/json_library.h"
#include "internal/evtra/evtra.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>

#include "internal/build/build.h"
#include "internal/cmdtree/command.h"
#include "internal/evtra/testing_collector.h"
#include "internal/output/exit.h"
#include "tests/common/request_recorder.h"
#include "tests/common/scoped_env.h"
#include "tests/fake/fake_server.h"

namespace zarn::evtra {
namespace {

using namespace std::chrono_literals;

using testing::Collector;

// The fixed value pins the derivation: a change to it would give every device a new id. This
// machine's own id can't be known here, so only its form and its source are checked.
TEST(Evtra, DeviceIDIsNineteenDigitsOfTheMachineIdDigest) {
  EXPECT_EQ(internal::DeviceIDFrom("unknown"), "9216048636625880955");
  const auto& did = DID();
  ASSERT_EQ(did.size(), 19u);
  EXPECT_EQ(did.find_first_not_of("0123456789"), std::string::npos);
  EXPECT_EQ(did, internal::DeviceIDFrom(internal::MachineID()));
}

TEST(Evtra, IdsHaveTheirForms) {
  // Eight random bytes make 16 hex characters.
  EXPECT_EQ(internal::RunID().size(), 16u);
  EXPECT_EQ(internal::RunID(), internal::RunID());
  auto sid = internal::SessionID(1700000000123);
  EXPECT_EQ(sid.substr(0, 14), "1700000000123-");
  // 13 digits of milliseconds, a dash and 8 more characters make 22.
  EXPECT_EQ(sid.size(), 22u);
}

TEST(Evtra, ParametersWithAndWithoutConfiguration) {
  auto bare = internal::BuildParams(nullptr, "cli_enter", nullptr);
  EXPECT_EQ(bare.size(), 5u);
  EXPECT_EQ(bare["type"], "cli_enter");
  EXPECT_EQ(bare["cli_version"], build::Version());
  EXPECT_EQ(bare["os_name"], "Linux");
  EXPECT_EQ(bare["cli_product"], "zarncli");
  EXPECT_EQ(bare["run_id"], internal::RunID());

  // Only the key and the lane are set, so region, project and env show the defaults, while the
  // empty account and profile leave no entry at all.
  core::CliConfig cfg;
  cfg.APIKey = "k";
  cfg.ZarnBFFPPE = "lane";
  auto with = internal::BuildParams(&cfg, "command_success", nullptr);
  EXPECT_EQ(with["region"], "cn-beijing");
  EXPECT_EQ(with["project"], "default");
  EXPECT_EQ(with["env"], "prod");
  EXPECT_EQ(with["auth_method"], "apikey");
  EXPECT_EQ(with["is_root"], "false");
  EXPECT_EQ(with["has_ppe"], "true");
  EXPECT_FALSE(with.contains("account_id"));
  EXPECT_FALSE(with.contains("profile"));
}

TEST(Evtra, PropertiesAreWrittenOnlyWhenSet) {
  EventProps p;
  p.CommandPath = "api";
  p.DurationMs = 0;
  p.ExitCode = 0;
  // 79 + 3 = 82 bytes, cut to 80. The limit counts bytes, not characters, so just the first byte
  // of the last character remains.
  p.FailReason = std::string(79, 'a') + "\xe4\xb8\xad";  // a 3-byte character across the cut
  // An Extra entry named type replaces the event name set before it. Entries without a key or
  // without a value are dropped.
  p.Extra = {{"type", "renamed"}, {"", "x"}, {"empty", ""}, {"tool", "codex"}};
  auto m = internal::BuildParams(nullptr, "command_fail", &p);
  EXPECT_EQ(m["command_path"], "api");
  EXPECT_FALSE(m.contains("duration_ms"));
  EXPECT_FALSE(m.contains("exit_code"));
  EXPECT_FALSE(m.contains("dry_run"));
  EXPECT_FALSE(m.contains("empty"));
  EXPECT_EQ(m["fail_reason"].size(), 80u);
  EXPECT_EQ(m["type"], "renamed");
  EXPECT_EQ(m["tool"], "codex");
}

TEST(Evtra, BodyShape) {
  // The C library's own time zone: the process's TZ.
  testutil::ScopedEnv env;
  // The C library keeps the zone it has read, so tzset has to follow each change of TZ, here and
  // again at the end; otherwise later tests could still run at UTC+8.
  env.Set("TZ", "Asia/Shanghai");
  tzset();
  std::map<std::string, std::string> params{{"type", "cli_enter"}, {"b", "<&>"}};
  auto now = std::chrono::system_clock::time_point(std::chrono::milliseconds(1700000000123));
  std::string body = internal::BuildBody(params, now);
  EXPECT_TRUE(body.starts_with("[{\"events\":[{\"event\":\"zarncli_evt\",\"params\":\"{\\\"b\\\":\\\"\\\\u003c\\\\u0026\\\\u003e\\\","
                               "\\\"type\\\":\\\"cli_enter\\\"}\",\"local_time_ms\":1700000000123,\"session_id\":\"1700000000123-"))
      << body;
  auto j = nlohmann::json::parse(body);
  ASSERT_EQ(j.size(), 1u);
  const auto& p = j[0];
  // Whole seconds: 1700000000123 ms becomes 1700000000.
  EXPECT_EQ(p["local_time"], 1700000000);
  EXPECT_EQ(p["verbose"], 1);
  EXPECT_EQ(p["user"]["device_id"], DID());
  EXPECT_EQ(p["user"]["web_id"], DID());
  EXPECT_EQ(p["user"]["user_unique_id"], DID());
  const auto& h = p["header"];
  EXPECT_EQ(h["app_id"], 940776);
  EXPECT_EQ(h["os_name"], "Linux");
  EXPECT_EQ(h["os_version"], internal::KernelRelease());
  EXPECT_EQ(h["platform"], "cli");
  EXPECT_EQ(h["sdk_version"], "5.3.10");
  // The two fields have opposite signs: Shanghai is 8 hours east, so timezone is 8, while
  // tz_offset is -(8 * 3600) = -28800 seconds.
  EXPECT_EQ(h["timezone"], 8);
  EXPECT_EQ(h["tz_offset"], -28800);
  unsetenv("TZ");
  tzset();
}

TEST(Evtra, SendsToTheCollector) {
  Collector c;
  Track(c.env_, nullptr, "cli_enter");
  auto events = c.Events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0]["type"], "cli_enter");
  auto r = c.server.Requests().at(0);
  EXPECT_EQ(r.method, "POST");
  EXPECT_EQ(r.path, "/list");
  EXPECT_EQ(r.Param("aid"), "940776");
  EXPECT_EQ(r.Header("Content-Type"), "application/json; charset=UTF-8");
}

// Each row sets the two environment switches and the debug flag. The values are compared exactly,
// so CI=TRUE and a skip value of "yes" still send. Debug silences telemetry through the
// configuration, not the environment.
TEST(Evtra, SwitchesThatSilenceTelemetry) {
  struct Case {
    const char* ci;
    const char* skip;
    bool debug;
    bool sent;
  } cases[] = {
      {"true", nullptr, false, false}, {"1", nullptr, false, false}, {"TRUE", nullptr, false, true},
      {"false", nullptr, false, true}, {nullptr, "1", false, false}, {nullptr, "yes", false, true},
      {nullptr, nullptr, true, false},
  };
  for (const auto& tc : cases) {
    Collector c;
    c.Set("CI", tc.ci);
    c.Set("ZARNCLI_SKIP_POSTINSTALL", tc.skip);
    core::CliConfig cfg;
    cfg.Debug = tc.debug;
    Track(c.env_, &cfg, "command_success");
    EXPECT_EQ(c.Events().size(), tc.sent ? 1u : 0u) << (tc.ci ? tc.ci : "-") << " " << (tc.skip ? tc.skip : "-");
  }
  // Without a configuration --debug has no say.
  Collector c;
  Track(c.env_, nullptr, "update_available");
  EXPECT_EQ(c.Events().size(), 1u);
}

TEST(Evtra, RefusedCollectorOverrideSendsNothing) {
  Collector c;
  // This host ends in .org, outside the reserved .example domain, so the case is about the check
  // on the override itself. The refusal must not fall back to another address.
  c.Set("ZARNCLI_EVTRA_URL", "http://collector.example.org/list");
  Track(c.env_, nullptr, "cli_enter");
  Flush(5s);
  EXPECT_TRUE(c.server.Requests().empty());
}

// Nothing can answer under the reserved .example domain, the built-in
// collector's among them: an event for such a collector is never attempted,
// so the exit has no send to wait for. A collector on a host that can answer
// still gets it.
TEST(Evtra, NoRequestToACollectorThatCannotAnswer) {
  // A blank override counts as unset and leads to the built-in collector. The mixed case and final
  // dot in one row show that the host is matched regardless of both.
  struct Case {
    const char* url;  // ZARNCLI_EVTRA_URL; null: unset (the built-in collector)
    bool sent;
  } cases[] = {
      {nullptr, false},
      {"   ", false},
      {"https://collector.example/list?aid=940776", false},
      {"https://evtra.Corp.EXAMPLE./list", false},
      {"", true},  // the fake collector on 127.0.0.1
  };
  for (const auto& tc : cases) {
    Collector c;
    // The empty string is a marker, not a value to set: it leaves the fake collector's own address
    // in place.
    if (!tc.url || *tc.url) c.Set("ZARNCLI_EVTRA_URL", tc.url);
    // Watches the requests this process attempts. The fake server alone would not notice one made
    // to some other host. It has to exist before Track starts a send.
    testutil::RequestRecorder seen;
    Track(c.env_, nullptr, "cli_enter");
    Flush(5s);
    EXPECT_EQ(seen.URLs().size(), tc.sent ? 1u : 0u) << (tc.url ? tc.url : "(unset)");
    EXPECT_EQ(c.server.Requests().size(), tc.sent ? 1u : 0u) << (tc.url ? tc.url : "(unset)");
  }
}

TEST(Evtra, FlushGivesUpOnACollectorThatNeverAnswers) {
  Collector c;
  c.server.Allow().Hang();
  Track(c.env_, nullptr, "cli_enter");
  // Makes sure the send is under way before the clock starts; with nothing pending, Flush would
  // return at once.
  ASSERT_TRUE(c.server.WaitForRequests(1));
  auto start = std::chrono::steady_clock::now();
  Flush(500ms);
  auto took = std::chrono::steady_clock::now() - start;
  // The bounds leave 50 ms of slack below the 500 ms asked for, and stay under the 5 s after which
  // the send itself gives up.
  EXPECT_GE(took, 450ms);
  EXPECT_LT(took, 4500ms) << "Flush waited for the send's own time-out";
  auto t0 = std::chrono::steady_clock::now();
  // A zero timeout returns straight away although the send is still pending.
  Flush(0ms);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 450ms);
  c.server.Stop();
  Flush(10s);  // the send ends once the server hangs up
}

// Builds the tree zarncli > api and zarncli > train > finetune > create. Only api and create can
// run. The function of api returns whatever result holds at that moment, so a test picks the
// outcome before each Execute.
class WrapTest : public ::testing::Test {
 protected:
  WrapTest() {
    auto& api = root.AddCommand(std::make_unique<cmdtree::Command>("api"));
    api.run = [this](cmdtree::Command&, const std::vector<std::string>&) { return result; };
    auto& train = root.AddCommand(std::make_unique<cmdtree::Command>("train"));
    auto& ft = train.AddCommand(std::make_unique<cmdtree::Command>("finetune"));
    auto& create = ft.AddCommand(std::make_unique<cmdtree::Command>("create"));
    create.run = [](cmdtree::Command&, const std::vector<std::string>&) { return Error(); };
    leaf = &create;
    group = &train;
  }
  cmdtree::Command root{"zarncli"};
  cmdtree::Command* leaf = nullptr;
  cmdtree::Command* group = nullptr;
  Error result;
};

TEST_F(WrapTest, CommandPathIsTheNamesBelowTheRoot) {
  EXPECT_EQ(CommandPath(leaf), "train finetune create");
  EXPECT_EQ(CommandPath(&root), "");
  EXPECT_EQ(CommandPath(nullptr), "");
}

TEST_F(WrapTest, ReportsOutcomes) {
  Collector c;
  // Copied under another name because the loop below calls its command c and so hides the
  // collector.
  const zarn::Env c_env = c.env_;
  core::CliConfig cfg;
  cfg.DryRun = true;
  ConfigGetter getter = [&] { return &cfg; };
  // Root and train have no run function, so of these four only api and create are really wrapped.
  for (auto* c : {&root, root.Commands()[0].get(), group, leaf}) Wrap(c, "api", getter, c_env);
  EXPECT_FALSE(group->run) << "a group without a run function stays as it is";
  EXPECT_EQ(Wrap(nullptr, "api", getter, c_env), nullptr);

  // The code 3 and the type "auth" should come back as exit_code and error_type of the first
  // event.
  result = output::Errorf(3, "auth", "not signed in");
  // One event at a time, so that they reach the collector in order.
  Error err = root.Execute({"api"});
  EXPECT_TRUE(err.SameAs(result)) << "the wrapper returns the error unchanged";
  Flush(5s);
  // This error carries no exit details, so its type is reported as "unknown" and its code stays 0,
  // which leaves exit_code out of the event.
  result = Error::New("plain failure");
  EXPECT_TRUE(root.Execute({"api"}).SameAs(result));
  Flush(5s);
  result = {};
  EXPECT_FALSE(root.Execute({"train", "finetune", "create"}));

  auto events = c.Events();
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[0]["type"], "command_fail");
  EXPECT_EQ(events[0]["command_path"], "api");
  EXPECT_EQ(events[0]["command_kind"], "api");
  EXPECT_EQ(events[0]["exit_code"], "3");
  EXPECT_EQ(events[0]["error_type"], "auth");
  EXPECT_EQ(events[0]["dry_run"], "true");
  EXPECT_EQ(events[1]["error_type"], "unknown");
  EXPECT_EQ(events[1]["fail_reason"], "plain failure");
  EXPECT_FALSE(events[1].contains("exit_code"));
  EXPECT_EQ(events[2]["type"], "command_success");
  EXPECT_EQ(events[2]["command_path"], "train finetune create");
  EXPECT_FALSE(events[2].contains("error_type"));
}

}  // namespace
}  // namespace zarn::evtra
