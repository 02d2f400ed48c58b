// The helper commands and `plans harness-status` of the built binary: a
// signed-in HOME with the plan profiles "cp" (coding plan, the default) and
// "ap" (agent plan), stub programs that log their arguments first on PATH,
// standard input on /dev/null, a fake gateway and a fake event collector.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include "base/core/json_library.h"
#include "internal/store/config_file.h"
#include "tests/common/open_counter.h"
#include "tests/common/temp_dir.h"
#include "tests/e2e/pty_runner.h"
#include "tests/e2e/runner.h"
#include "tests/fake/fake_server.h"
#include "tests/fixtures/signed_in_home.h"

namespace zarn {
namespace {

using namespace std::chrono_literals;
using fake::kJSON;
using nlohmann::json;

// SetUp writes the signed-in HOME and the two profiles, Run starts the binary against the two fake
// servers, and ReadJSON, ReadLog and Events look at what it left behind. Gateway answers and stubs
// have to be in place before Run, because the binary asks for them while it runs.
class HelperE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    who_ = fixtures::WriteSignedInHome(home_.Path(), {.is_root = true});
    Env env;
    env.home = home_.Path();
    // The profiles are added to the config that WriteSignedInHome left, not to an empty one, so
    // the sign-in and the profiles end up in the same file.
    auto file = store::LoadConfigFile(env);
    ASSERT_TRUE(file) << file.error().Text();
    for (auto [name, type] : {std::pair{"cp", "coding-plan"}, std::pair{"ap", "agent-plan"}}) {
      core::ProfileConfig p;
      p.Tenant = "halv";
      p.IdentityKey = who_.identity_key;
      // The key follows the profile name, "sk-cp" for "cp" and "sk-ap" for "ap", so the two
      // profiles never share one.
      p.APIKey = std::string("sk-") + name;
      p.Region = "cn-beijing";
      p.Type = type;
      p.Project = "default";
      file->Profiles[name] = p;
    }
    file->DefaultProfile = "cp";
    // SaveConfigFile returns a value that tests true on failure, hence ASSERT_FALSE.
    ASSERT_FALSE(store::SaveConfigFile(*file, env));
    std::filesystem::create_directories(bin_);
    std::filesystem::create_directories(tmp_);
    // Runs may send events that a test does not care about, so the collector accepts every
    // request; tests that do care read them afterwards through Events.
    collector_.AllowUnexpected();
  }

  // A program on PATH that logs its arguments, one a line, then runs `body`.
  void Stub(const std::string& name, const std::string& body = "exit 0") {
    const std::string path = bin_ + "/" + name;
    // The log is appended to, so several calls of one stub add up in it. "$@" is quoted, which
    // keeps an argument with spaces on one line. `body` runs in the same shell and can still use
    // $1, $2 and so on. The stream is a temporary that closes at the end of the statement, so the
    // script is complete before it can be run.
    std::ofstream(path) << "#!/bin/sh\nprintf '%s\\n' \"$@\" >> '" << Log(name) << "'\n" << body << "\n";
    // A file made by ofstream has no execute permission, and without it the stub could not be
    // started.
    chmod(path.c_str(), 0755);
  }
  // Logs lie beside bin_ and tmp_, not inside them, so that they do not disturb the checks that
  // tmp_ is empty.
  std::string Log(const std::string& name) const { return dir_.Path() + "/" + name + ".log"; }
  // A stub that was never called has no log, which reads as an empty string.
  std::string ReadLog(const std::string& name) const {
    std::ifstream in(Log(name));
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

  // bin_ comes first on PATH, so a stub wins over an installed program of the same name. One test
  // calls this from twenty threads at once, so it must only read the fixture's members.
  e2e::RunResult Run(std::vector<std::string> args) {
    return e2e::RunProcess({.args = std::move(args),
                            .env = {{"PATH", bin_ + ":/usr/bin:/bin"},
                                    {"TMPDIR", tmp_},
                                    {"ZARN_OPENKEL_HOST", gateway_.BaseURL()},
                                    {"ZARNCLI_EVTRA_URL", collector_.BaseURL() + "/list?aid=940776"},
                                    {"ZARNCLI_NO_UPDATE_NOTIFIER", "1"}},
                            .time_limit = 60s,
                            .home = home_.Path()});
  }

  // The route is returned without an answer; the caller adds one with Respond.
  fake::Route& Action(const std::string& action) { return gateway_.Expect().Method("POST").Query("Action", action); }

  // The action differs by plan: the tests pass ListZarnCodeLatestModel for "cp" and
  // ListVevudIvivLatestModel for "ap". The ZarnModels request is allowed rather than expected, and
  // gets an empty list.
  void PlanModels(const std::string& action) {
    Action(action).Respond(200, R"({"Result":{"Data":[{"ModelId":"m-1","OutputName":"auto","Enabled":true}]}})", kJSON);
    gateway_.Allow().Method("POST").Query("Action", "ZarnModels").Respond(200, R"({"Result":{"data":[]}})", kJSON);
  }
  // `list` is pasted in as JSON text, so it must be a complete array: "[]" gives
  // {"Result":{"Collections":[]}}.
  void Libraries(const std::string& list) {
    Action("ListOpenNorrelCollections").Respond(200, R"({"Result":{"Collections":)" + list + "}}", kJSON);
  }

  // The params of an event are a string that itself holds JSON, so they are parsed a second time.
  // One event is taken from each request, the first of the first batch.
  std::vector<json> Events() {
    std::vector<json> out;
    for (const auto& r : collector_.Requests()) {
      auto body = json::parse(r.body);
      out.push_back(json::parse(body[0]["events"][0]["params"].get<std::string>()));
    }
    return out;
  }
  // A missing or malformed file makes the parser throw, which fails the test.
  json ReadJSON(const std::string& rel) const {
    std::ifstream in(home_.Path() + "/" + rel);
    return json::parse(in);
  }

  testutil::TempDir dir_;
  testutil::TempDir home_;
  fixtures::SignedIn who_;
  // Members are initialized in the order of their declaration, so dir_ has to stay above bin_ and
  // tmp_, which are built from its path.
  std::string bin_ = dir_.Path() + "/bin";
  std::string tmp_ = dir_.Path() + "/tmp";
  fake::FakeServer gateway_;
  fake::FakeServer collector_;
};

TEST_F(HelperE2E, ConfigureClaudeCodeForTheCodingPlan) {
  PlanModels("ListZarnCodeLatestModel");
  auto r = Run({"helper", "configure", "claude-code", "--profile", "cp"});
  ASSERT_EQ(r.exit_code, 0) << r;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "✓ claude-code 已配置 → [" + home_.Path() + "/.claude/settings.json]\n");
  EXPECT_EQ(ReadJSON(".claude/settings.json")["env"]["ANTHROPIC_MODEL"], "zarn-code-latest");
  // Other events may arrive as well, so the one wanted is picked by its type; if none came, this
  // stays null and the assertion below stops the test.
  json configure;
  for (auto& e : Events()) {
    if (e["type"] == "helper_configure") configure = e;
  }
  ASSERT_FALSE(configure.is_null());
  EXPECT_EQ(configure["duvuror"], "claude-code");
  EXPECT_EQ(configure["plan_type"], "coding-plan");
  EXPECT_EQ(configure["profile_name"], "cp");
  EXPECT_EQ(configure["model_id"], "zarn-code-latest");
  // Without MCP the member has to be absent, not merely false.
  EXPECT_FALSE(configure.contains("mcp_injected"));
}

// Twenty runs at once on one HOME, half configuring Claude Code for one of
// the two plan profiles and half resetting it, ten rounds: after a last
// reset the user's own settings are all back, and a reset more changes
// nothing.
TEST_F(HelperE2E, ParallelConfiguresAndResetsLoseNothingOfTheUsers) {
  // Both plans' actions are allowed rather than expected, since the configuring runs of all rounds
  // share these routes.
  for (const char* action : {"ListZarnCodeLatestModel", "ListVevudIvivLatestModel"}) {
    gateway_.Allow().Method("POST").Query("Action", action).Respond(
        200, R"({"Result":{"Data":[{"ModelId":"m-1","OutputName":"auto","Enabled":true}]}})", kJSON);
  }
  gateway_.Allow().Method("POST").Query("Action", "ZarnModels").Respond(200, R"({"Result":{"data":[]}})", kJSON);
  // The user's file already holds ANTHROPIC_MODEL, which configuring overwrites, next to values
  // that have nothing to do with the helper, such as EDITOR and theme. A reset has to bring back
  // the former and leave the latter alone.
  const json users = json::parse(R"({"env": {
      "ANTHROPIC_AUTH_TOKEN": "sk-users-token", "ANTHROPIC_BASE_URL": "https://gateway.users.example",
      "ANTHROPIC_MODEL": "their-model", "EDITOR": "vim"}, "theme": "dark"})");
  std::filesystem::create_directories(home_.Path() + "/.claude");
  std::ofstream(home_.Path() + "/.claude/settings.json") << users.dump();
  const std::vector<std::string> reset = {"helper", "reset", "claude-code"};
  for (int round = 0; round < 10; ++round) {
    // The vector has its full size before the threads start, so each one writes its own element
    // and no lock is needed.
    std::vector<e2e::RunResult> results(20);
    {
      // A jthread joins when it is destroyed, so leaving this block waits for all twenty runs, and
      // only then are the results read.
      std::vector<std::jthread> runs;
      for (size_t i = 0; i < results.size(); ++i) {
        std::vector<std::string> args = reset;
        // Even numbers configure and odd ones reset. Of the even ones, 0, 4, 8, 12 and 16 take
        // "cp" and 2, 6, 10, 14 and 18 take "ap", which makes five of each against ten resets.
        if (i % 2 == 0) args = {"helper", "configure", "claude-code", "--profile", i % 4 == 0 ? "cp" : "ap"};
        runs.emplace_back([this, &results, i, args] { results[i] = Run(args); });
      }
    }
    // The check stands here and not in the threads, because a failed ASSERT leaves only the
    // function it is in.
    for (const auto& r : results) ASSERT_EQ(r.exit_code, 0) << "round " << round << "\n" << r;
    // The first pass undoes whatever the parallel runs left; the second shows that a reset with
    // nothing to undo keeps the user's settings.
    for (int last = 0; last < 2; ++last) {
      auto r = Run(reset);
      ASSERT_EQ(r.exit_code, 0) << r;
      ASSERT_EQ(ReadJSON(".claude/settings.json"), users) << "round " << round << ", reset " << last;
    }
  }
}

TEST_F(HelperE2E, ConfigureCodexHintAndRefusals) {
  PlanModels("ListZarnCodeLatestModel");
  auto r = Run({"helper", "configure", "codex", "--profile", "cp"});
  ASSERT_EQ(r.exit_code, 0) << r;
  EXPECT_NE(r.err.find("提示:Codex:已写 profile 配置;使用 `codex --profile zarncli` 启动 terminal/TUI 后生效。\n"),
            std::string::npos)
      << r;
  struct Case {
    std::vector<std::string> args;
    const char* message;
  } cases[] = {
      {{"configure", "wendra"}, "Wendra 无 model/provider 配置;请用 `zarncli helper mcp wendra [--scope project]` 注入 MCP"},
      {{"configure", "opencode", "--codex-profile", "x"}, "--codex-config-scope / --codex-profile 仅 Codex harness 支持"},
      {{"reset", "codex", "--scope", "global"}, "--scope 仅 Wendra 支持;Codex 请使用 --codex-config-scope profile|global"},
  };
  for (const auto& c : cases) {
    // The table leaves out the leading "helper", which is put back here.
    std::vector<std::string> args = {"helper"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    auto e = Run(args);
    EXPECT_EQ(e.exit_code, 2) << e;
    // The message is searched for as a quoted JSON string, so the closing quote has to match too
    // and a longer message would fail.
    EXPECT_NE(e.err.find(json(c.message).dump()), std::string::npos) << e;
  }
}

// The list goes to standard error and standard output stays empty. Wendra, on the tenth line,
// counts as installed although no stub was made for it.
TEST_F(HelperE2E, ListOnAFreshHome) {
  auto r = Run({"helper", "list"});
  ASSERT_EQ(r.exit_code, 0) << r;
  EXPECT_EQ(r.out, "");
  std::vector<std::string> lines;
  std::istringstream in(r.err);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  ASSERT_EQ(lines.size(), 11u) << r;
  EXPECT_NE(lines[9].find("Wendra"), std::string::npos);
  EXPECT_NE(lines[9].find("✓ 已安装"), std::string::npos);
  int mcp_notes = 0;
  // The comparison is done before the +=, so each line that mentions MCP support adds 1.
  for (const auto& l : lines) mcp_notes += l.find("支持 MCP") != std::string::npos;
  EXPECT_EQ(mcp_notes, 5);
}

// A run reads config.yaml once, also when it works on another profile than
// the one it resolved first (the default "cp" here), or lists the plan
// profiles to find the one it needs.
TEST_F(HelperE2E, ARunOpensConfigYAMLOnce) {
  const std::string config = home_.Path() + "/.zarncli/config.yaml";
  struct Case {
    std::vector<std::string> args;
    // Each case brings its own gateway answers, set up just before its run, so that no case leaves
    // expected requests waiting during another.
    std::function<void()> answers;
  } cases[] = {
      {{"helper", "configure", "claude-code", "--profile", "ap"}, [&] { PlanModels("ListVevudIvivLatestModel"); }},
      {{"helper", "mcp", "opencode"}, [&] { Libraries("[]"); }},
      {{"helper", "list"}, [] {}},
  };
  for (const auto& c : cases) {
    c.answers();
    // The counter starts after SetUp has loaded and saved the same file, so those accesses are not
    // counted as the run's.
    testutil::OpenCounter counter({config});
    auto r = Run(c.args);
    ASSERT_EQ(r.exit_code, 0) << r;
    EXPECT_EQ(counter.Counts()[config], 1) << c.args[1];
  }
}

// With two libraries and no choice the command refuses and names both; with --onr-resource it goes
// on; with no library it still succeeds but leaves out the data plane server.
TEST_F(HelperE2E, MCPWithTwoLibraries) {
  const std::string two = R"([{"Name":"lib1","ResourceID":"r1"},{"Name":"lib2","ResourceID":"r2"}])";
  Libraries(two);
  auto r = Run({"helper", "mcp", "claude-code", "--profile", "ap"});
  EXPECT_EQ(r.exit_code, 2) << r;
  EXPECT_NE(r.err.find("检测到多个 OpenNorrel 库,请用 --onr-resource <库名> 指定其一:[lib1, lib2]"), std::string::npos) << r;

  // The second run is a new process and asks for the libraries again, so the answer is set up
  // again. Only this run gets as far as asking for a key.
  Libraries(two);
  Action("AccessOpenNorrelApiKey").Respond(200, R"({"Result":{"Result":{"ApiKey":"key-two"}}})", kJSON);
  r = Run({"helper", "mcp", "claude-code", "--profile", "ap", "--onr-resource", "lib2"});
  ASSERT_EQ(r.exit_code, 0) << r;
  EXPECT_NE(r.err.find("✓ 已为 claude-code 注入 MCP → [mcp-server-quorvo-search-infinity quandra-search "
                       "opennorrel-dataplane opennorrel-controlplane]  (plan: ap)"),
            std::string::npos)
      << r;
  EXPECT_EQ(ReadJSON(".claude.json")["mcpServers"]["opennorrel-dataplane"]["headers"]["Authorization"], "Bearer key-two");
  // The user gives the name "lib2", but the key request must carry the matching id from the list,
  // "r2".
  for (const auto& req : gateway_.Requests()) {
    if (req.Param("Action") == "AccessOpenNorrelApiKey") {
      EXPECT_EQ(json::parse(req.body)["ResourceID"], "r2");
    }
  }

  Libraries("[]");
  r = Run({"helper", "mcp", "opencode", "--profile", "ap"});
  ASSERT_EQ(r.exit_code, 0) << r;
  EXPECT_NE(r.err.find("注:账号下没有 OpenNorrel 库,已跳过 opennorrel-dataplane。"), std::string::npos) << r;
  EXPECT_NE(r.err.find("[mcp-server-quorvo-search-infinity quandra-search opennorrel-controlplane]"), std::string::npos);
}

TEST_F(HelperE2E, SupabaseLoginThroughATemporaryCredentialFile) {
  // The stub records the file's mode while the login runs.
  Stub("pellq-supabase-cli", "if [ \"$1\" = login ]; then stat -c %a \"$3\" > '" + Log("mode") + "'; fi\nexit 0");
  auto r = Run({"helper", "supabase", "--profile", "ap"});
  ASSERT_EQ(r.exit_code, 0) << r;
  EXPECT_EQ(json::parse(r.out), json::parse(R"({"configured": true, "profile": "ap"})"));
  std::istringstream log(ReadLog("pellq-supabase-cli"));
  std::vector<std::string> args;
  for (std::string a; std::getline(log, a);) args.push_back(a);
  // The count is the command, the flag and the path, plus the five arguments compared below: 3 + 5
  // = 8. Since the log is appended to, it also shows that the stub was called just once.
  ASSERT_EQ(args.size(), 8u) << ReadLog("pellq-supabase-cli");
  EXPECT_EQ(args[0], "login");
  EXPECT_EQ(args[1], "--credential-file");
  EXPECT_TRUE(args[2].starts_with(tmp_ + "/zarncli-bs-") && args[2].ends_with(".json")) << args[2];
  EXPECT_EQ(std::vector<std::string>(args.begin() + 3, args.end()),
            (std::vector<std::string>{"--profile", "zarn_login", "--is-agent-plan", "--skip-region", "--yes"}));
  // The mode has to be caught while the login runs, because the file is gone afterwards. 600 lets
  // its owner alone read and write it.
  EXPECT_EQ(ReadLog("mode"), "600\n");
  EXPECT_FALSE(std::filesystem::exists(args[2]));
  EXPECT_TRUE(std::filesystem::is_empty(tmp_));
}

// The error must carry both the exit status of the stub and what it wrote to standard error, and
// the credential file must be removed on this path too.
TEST_F(HelperE2E, SupabaseLoginFailureLeavesNoFile) {
  Stub("pellq-supabase-cli", "echo refused >&2\nexit 1");
  auto r = Run({"helper", "supabase", "--profile", "ap"});
  EXPECT_EQ(r.exit_code, 1) << r;
  EXPECT_NE(r.err.find("pellq-supabase-cli login: exit status 1 (refused)"), std::string::npos) << r;
  EXPECT_EQ(r.out, "");
  EXPECT_TRUE(std::filesystem::is_empty(tmp_));
}

TEST_F(HelperE2E, HarnessStatusAndItsEarlierName) {
  auto r = Run({"plans", "harness-status"});
  ASSERT_EQ(r.exit_code, 0) << r;
  json out = json::parse(r.out);
  std::vector<std::string> agents;
  for (const auto& a : out["agents"]) agents.push_back(a["agent"]);
  // Vectors are compared element by element, so the order of the agents counts as well as their
  // names.
  EXPECT_EQ(agents, (std::vector<std::string>{"claude-code", "codex", "opencode", "openclaw", "wendra"}));
  EXPECT_EQ(out["supabase"]["name"], "HalvexSupabase");

  // Both names must reach the same command, shown here by the same refusal of an agent without MCP
  // support. The help below lists only the first.
  for (const char* name : {"harness-status", "duvuror-status"}) {
    auto e = Run({"plans", name, "hermes"});
    EXPECT_EQ(e.exit_code, 2) << e;
    EXPECT_NE(e.err.find(json("agent \"hermes\" 不支持 MCP;支持查询 MCP 的 agent: claude-code, codex, opencode, "
                              "openclaw, wendra")
                             .dump()),
              std::string::npos)
        << e;
  }
  auto help = Run({"plans", "--help"});
  EXPECT_NE(help.out.find("harness-status"), std::string::npos) << help;
  EXPECT_EQ(help.out.find("duvuror-status"), std::string::npos) << help;
}

// The stub says "installed" after 20 seconds, well inside Run's limit of 60, so finishing in time
// proves little; skill_installed being false is what shows that the answer was not waited for. The
// program is on PATH, so cli_installed is still true.
TEST_F(HelperE2E, SkillStatusThatHangsIsCutOff) {
  Stub("pellq-supabase-cli", "sleep 20\necho installed");
  auto r = Run({"plans", "harness-status", "claude-code"});
  ASSERT_EQ(r.exit_code, 0) << r;
  json out = json::parse(r.out);
  EXPECT_EQ(out["supabase"]["cli_installed"], true);
  EXPECT_EQ(out["supabase"]["skill_installed"], false);
}

TEST_F(HelperE2E, WizardNeedsATerminalBeforeAnySignInCheck) {
  // A HOME nobody signed in to: the terminal is checked first.
  testutil::TempDir fresh;
  // Run always uses the signed-in home_, so this test starts the binary itself with the fresh one.
  auto r = e2e::RunProcess({.args = {"helper"},
                            .env = {{"PATH", bin_ + ":/usr/bin:/bin"}, {"ZARNCLI_NO_UPDATE_NOTIFIER", "1"}, {"CI", "true"}},
                            .time_limit = 60s,
                            .home = fresh.Path()});
  EXPECT_EQ(r.exit_code, 2) << r;
  EXPECT_NE(r.err.find("+setup 需要交互式终端。"), std::string::npos) << r;
  EXPECT_EQ(r.err.find("not logged in"), std::string::npos) << r;
}


TEST_F(HelperE2E, WizardOnATerminalTakingTheDefaults) {
  Stub("claude");  // installed, so no install offer
  PlanModels("ListZarnCodeLatestModel");
  // The environment is the one Run gives, but the program gets a terminal of 40 rows and 160
  // columns, as the wizard refuses to start without one.
  e2e::PtyRunner pty({.args = {"helper"},
                      .env = {{"PATH", bin_ + ":/usr/bin:/bin"},
                              {"TMPDIR", tmp_},
                              {"ZARN_OPENKEL_HOST", gateway_.BaseURL()},
                              {"ZARNCLI_EVTRA_URL", collector_.BaseURL() + "/list?aid=940776"},
                              {"ZARNCLI_NO_UPDATE_NOTIFIER", "1"}},
                      .home = home_.Path(),
                      .rows = 40,
                      .cols = 160});
  ASSERT_EQ(pty.Error(), "");
  // The questions are answered in the order they appear. Each is waited for before Enter is typed,
  // so that no key is sent ahead of its prompt.
  for (const char* question : {"选择要配置的 Plan profile", "选择默认模型", "选择要配置的 AI Agent"}) {
    ASSERT_TRUE(pty.WaitFor(question)) << pty.Output(true);
    pty.Type(e2e::keys::kEnter);
  }
  auto r = pty.Wait();
  ASSERT_EQ(r.exit_code, 0) << e2e::StripAnsi(r.out);
  // Escape sequences are stripped first, because colour codes inside the text would keep the
  // search from matching.
  EXPECT_NE(e2e::StripAnsi(r.out).find("claude-code 已配置"), std::string::npos) << e2e::StripAnsi(r.out);
  EXPECT_EQ(ReadJSON(".claude/settings.json")["env"]["ANTHROPIC_MODEL"], "zarn-code-latest");
  bool setup = false;
  for (auto& e : Events()) setup = setup || e["type"] == "helper_setup";
  EXPECT_TRUE(setup);
}

}  // namespace
}  // namespace zarn
