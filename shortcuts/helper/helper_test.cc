/*
 * Runs the helper commands through HelperRun, whose Exec takes the words after `helper`, and
 * checks exit codes, styled text on standard error and the files left under the run's own home
 * directory. Platform answers have to be scripted before Exec, since an unscripted call fails the
 * test. Tests that look at events first merge a collector's variables into the run's environment
 * and read the events once Exec is back. Where one command must find what another wrote, the
 * second run takes over the first one's environment, and files are then checked through the first
 * run's box.
 */
#include "shortcuts/helper/helper.h"

#include <gtest/gtest.h>

#include "base/core/strings.h"
#include "internal/evtra/testing_collector.h"
#include "shortcuts/helper/testing_helper.h"

namespace zarn::helper {
namespace {

using nlohmann::json;
using fixture::ExitCode;
using fixture::HelperRun;

TEST(HelperRecords, OrderAndTheGroupCommandRunsTheWizard) {
  std::vector<std::string> names;
  // The group's own record has an empty Service, so it joins to "/helper", while a subcommand such
  // as list gives "helper/list".
  for (const auto& r : Shortcuts()) names.push_back(r.Service + "/" + r.Command);
  EXPECT_EQ(names, (std::vector<std::string>{"/helper", "helper/configure", "helper/mcp", "helper/supabase",
                                             "helper/list", "helper/reset"}));
  // Bare, without a terminal: the wizard's refusal, not the group's help.
  HelperRun r;
  Error err = r.Exec({});
  EXPECT_EQ(ExitCode(err), 2);
  EXPECT_EQ(err.Text(),
            "+setup 需要交互式终端。脚本场景请用:\n  zarncli helper configure <claude-code|opencode|openclaw|hermes> "
            "[--profile P] [--model M] [--with-mcp]");
  // Even a refusal leaves standard output empty, so a script that pipes it reads nothing.
  EXPECT_EQ(r.out.str(), "");
  // A word that is no subcommand is not handed to the wizard.
  HelperRun bad;
  err = bad.Exec({"bogus"});
  ASSERT_TRUE(err);
  // Just the start is compared, so the rest of the message may change freely.
  EXPECT_TRUE(err.Text().starts_with("too many arguments")) << err.Text();
}

TEST(HelperConfigure, ClaudeCodeWithThePlanDefaultModel) {
  HelperRun r;
  evtra::testing::Collector c;
  // insert adds the collector's variables and leaves names the run already has as they are; it has
  // to happen before Exec, or the events would not reach the collector.
  r.factory->env.vars.insert(c.env_.vars.begin(), c.env_.vars.end());
  r.PlanModels();
  Error err = r.Exec({"configure", "claude-code", "--profile", "cp"});
  ASSERT_FALSE(err) << err.Text();
  EXPECT_EQ(r.out.str(), "");
  // The whole stream is compared, so an extra note or warning on this plain path would fail the
  // test.
  EXPECT_EQ(r.err.str(), "✓ claude-code 已配置 → [" + r.box.home + "/.claude/settings.json]\n");
  // No --model was given, so the written model is the plan's default, and the event below must
  // report the same id as model_id.
  EXPECT_EQ(r.box.ReadJSON(".claude/settings.json")["env"]["ANTHROPIC_MODEL"], "zarn-code-latest");
  auto events = c.Events();
  // Fatal on purpose: indexing events[0] below needs at least one event, and a second one would
  // mean the command reported twice.
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0]["type"], "helper_configure");
  EXPECT_EQ(events[0]["duvuror"], "claude-code");
  EXPECT_EQ(events[0]["profile_name"], "cp");
  EXPECT_EQ(events[0]["plan_type"], "coding-plan");
  EXPECT_EQ(events[0]["model_id"], "zarn-code-latest");
  // The field must be absent rather than false when --with-mcp was not given.
  EXPECT_FALSE(events[0].contains("mcp_injected"));
}

// With neither Codex flag, configure settles on the profile scope and the profile name zarncli.
// That one name shows up twice: in the start command of the hint and in the file
// .codex/zarncli.config.toml.
TEST(HelperConfigure, CodexProfileScopeAndItsHint) {
  HelperRun r;
  r.PlanModels();
  ASSERT_FALSE(r.Exec({"configure", "codex", "--profile", "cp"}));
  EXPECT_TRUE(r.err.str().ends_with(
      "提示:Codex:已写 profile 配置;使用 `codex --profile zarncli` 启动 terminal/TUI 后生效。\n"))
      << r.err.str();
  EXPECT_TRUE(r.Exists(".codex/zarncli.config.toml"));
}

// Four refusals that depend on the arguments alone: a tool without model settings (pointed to
// `helper mcp` instead), an unknown tool, a Codex flag given for another tool, and an unknown
// Codex scope. Each must come with exit code 2 and an empty standard error, because the text
// travels in the returned error.
TEST(HelperConfigure, RefusalsComeBeforeAnythingIsReadOrWritten) {
  struct Case {
    std::vector<std::string> args;
    const char* message;
  } cases[] = {
      {{"wendra"}, "Wendra 无 model/provider 配置;请用 `zarncli helper mcp wendra [--scope project]` 注入 MCP"},
      {{"vim"}, "未知 harness \"vim\";支持:claude-code / codex / opencode / openclaw / hermes"},
      {{"opencode", "--codex-profile", "x"}, "--codex-config-scope / --codex-profile 仅 Codex harness 支持"},
      {{"codex", "--codex-config-scope", "all"}, "未知 --codex-config-scope \"all\";可选 profile | global"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    HelperRun r;  // nothing scripted: a platform call fails the test
    std::vector<std::string> args = {"configure"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    Error err = r.Exec(args);
    EXPECT_EQ(ExitCode(err), 2);
    EXPECT_EQ(err.Text(), c.message);
    EXPECT_EQ(r.err.str(), "");
    // None of these directories may appear, not even empty, so the arguments have to be checked
    // before a path is created.
    EXPECT_FALSE(r.Exists(".claude") || r.Exists(".codex") || r.Exists(".config"));
  }
}

// A failed model list matters just when the model has to come from it. Without --model the command
// stops with exit code 2 and writes no settings; with --model m the same failure is passed over
// and m is written.
TEST(HelperConfigure, ModelWhenTheListCannotBeFetched) {
  HelperRun r;
  r.invoker->On("ListZarnCodeLatestModel", Fail(std::string("down")));
  Error err = r.Exec({"configure", "claude-code"});
  EXPECT_EQ(ExitCode(err), 2);
  EXPECT_EQ(err.Text(), "无法确定 model:请用 --model 指定");
  EXPECT_FALSE(r.Exists(".claude/settings.json"));

  // A fresh run with its own home, so the refusal above cannot influence what is found here.
  HelperRun m;
  m.invoker->On("ListZarnCodeLatestModel", Fail(std::string("down")));
  ASSERT_FALSE(m.Exec({"configure", "claude-code", "--model", "m"}));
  EXPECT_EQ(m.box.ReadJSON(".claude/settings.json")["env"]["ANTHROPIC_MODEL"], "m");
}

TEST(HelperConfigure, WithMCPOnlyForAgentPlansAndMCPTools) {
  {
    // A coding plan: no servers, nothing said.
    HelperRun r;
    r.PlanModels();
    ASSERT_FALSE(r.Exec({"configure", "claude-code", "--with-mcp"}));
    EXPECT_FALSE(r.box.Read(".claude.json").find("mcpServers") != std::string::npos);
  }
  {
    // Hermes has no MCP: configured, nothing said about MCP.
    HelperRun r;
    // An agent plan gets its models from another call than the coding plan, so that call is named
    // here in place of the default.
    r.PlanModels("ListVevudIvivLatestModel");
    ASSERT_FALSE(r.Exec({"configure", "hermes", "--profile", "ap", "--with-mcp"}));
    // Comparing the full text is what proves that --with-mcp was dropped silently for a tool
    // without MCP support.
    EXPECT_EQ(r.err.str(), "✓ hermes 已配置 → [" + r.box.home + "/.hermes/config.yaml]\n");
  }
  {
    // Two libraries and no choice: the data-plane server is skipped with a note.
    HelperRun r;
    r.PlanModels("ListVevudIvivLatestModel");
    r.Libraries({"lib1", "lib2"});
    // Two libraries without a choice do not stop configure, whereas `helper mcp` refuses the same
    // situation with exit code 2. Configuring the tool is the main job here and the servers are an
    // extra.
    ASSERT_FALSE(r.Exec({"configure", "claude-code", "--profile", "ap", "--with-mcp"}));
    EXPECT_NE(r.err.str().find("注:检测到多个 OpenNorrel 库,configure 跳过 opennorrel-dataplane"), std::string::npos);
    json servers = r.box.ReadJSON(".claude.json")["mcpServers"];
    // Leaving out the data-plane server must not take the control-plane server or the search
    // server with it.
    EXPECT_FALSE(servers.contains("opennorrel-dataplane"));
    EXPECT_TRUE(servers.contains("opennorrel-controlplane"));
    EXPECT_TRUE(servers.contains("quandra-search"));
  }
}

// The cases also pin which complaint comes first: opencode with `--scope team` is told that the
// scope is unknown, not that scopes are for Wendra. Codex is refused even `--scope global`,
// because it has a scope flag of its own.
TEST(HelperReset, ScopesAndUnknownTools) {
  struct Case {
    std::vector<std::string> args;
    std::string message;
  } cases[] = {
      {{"codex", "--scope", "global"}, "--scope 仅 Wendra 支持;Codex 请使用 --codex-config-scope profile|global"},
      {{"opencode", "--scope", "project"}, "--scope project 仅 Wendra 支持;其它 agent 去掉 --scope"},
      {{"opencode", "--scope", "team"}, "未知 --scope \"team\";可选 global | project"},
      {{"unknown-tool"}, "duvuror: 未知或本期未支持的 harness \"unknown-tool\""},
      {{"claude-code", "--codex-config-scope", "global"}, "--codex-config-scope / --codex-profile 仅 Codex harness 支持"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    HelperRun r;
    std::vector<std::string> args = {"reset"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    Error err = r.Exec(args);
    EXPECT_EQ(ExitCode(err), 2);
    EXPECT_EQ(err.Text(), c.message);
  }
}

TEST(HelperReset, RemovesWhatConfigureWroteAndKeepsTheRest) {
  HelperRun r;
  r.PlanModels();
  // A setting of the user's that exists before configure runs, so the test can tell removing our
  // keys from deleting the file.
  r.box.Write(".claude/settings.json", R"({"theme":"dark"})");
  ASSERT_FALSE(r.Exec({"configure", "claude-code"}));
  HelperRun again;
  // Points the second run at the first one's home; with its own it would find nothing to reset.
  // Paths below therefore go through r.box, not again.box.
  again.factory->env = r.box.env;
  ASSERT_FALSE(again.Exec({"reset", "claude-code"}));
  EXPECT_EQ(again.err.str(), "✓ claude-code 配置已移除 → [" + r.box.home + "/.claude/settings.json]\n");
  json settings = r.box.ReadJSON(".claude/settings.json");
  EXPECT_EQ(settings["theme"], "dark");
  // Either outcome passes: the env object is gone, or it remains without our key.
  EXPECT_FALSE(settings.contains("env") && settings["env"].contains("ANTHROPIC_MODEL"));
}

// Without a stash, a stored profile's key left by an earlier version is
// ours; the user's own variables beside it stay.
TEST(HelperReset, AStoredKeyLeftWithoutAStashIsOurs) {
  HelperRun r;
  const json users = json::parse(R"({"env": {"ANTHROPIC_BASE_URL": "https://proxy.users.example", "EDITOR": "vim"}})");
  json earlier = users;
  // This is the key stored for a profile of the run, which is how reset can recognise it without a
  // stash. No configure runs in this test, so no stash exists.
  earlier["env"]["ANTHROPIC_AUTH_TOKEN"] = "key-ap";
  r.box.Write(".claude/settings.json", earlier.dump());
  ASSERT_FALSE(r.Exec({"reset", "claude-code"}));
  // The complete document is compared: the token goes, while the env object stays with both of the
  // user's variables.
  EXPECT_EQ(r.box.ReadJSON(".claude/settings.json"), users);
}

// A stash that cannot be read stops the reset (exit 1, naming the stash);
// the settings file and the stash stay as they were and no success is told.
TEST(HelperReset, AStashCutShortIsRefused) {
  HelperRun r;
  r.PlanModels();
  // The user's own model is there first, and configure replaces it, so the stash has something to
  // give back and losing it would matter.
  r.box.Write(".claude/settings.json", R"({"env": {"ANTHROPIC_MODEL": "their-model"}})");
  ASSERT_FALSE(r.Exec({"configure", "claude-code"}));
  const std::string stash = r.box.Path(".claude/settings.json.zarncli-stash");
  // The first 20 characters end in the middle of the JSON, so the stash exists but does not parse.
  const std::string cut = r.box.Read(".claude/settings.json.zarncli-stash").substr(0, 20);
  r.box.Write(".claude/settings.json.zarncli-stash", cut);
  // Read after configure and before the reset, so the comparison at the end covers every byte the
  // refused reset might have changed.
  const std::string settings = r.box.Read(".claude/settings.json");
  HelperRun again;
  again.factory->env = r.box.env;
  Error err = again.Exec({"reset", "claude-code"});
  ASSERT_TRUE(err);
  EXPECT_EQ(ExitCode(err), 1);
  // The parser's own wording follows this prefix and is left open.
  EXPECT_TRUE(err.Text().starts_with("parse " + stash + " (非法 JSON,拒绝覆盖以免丢失原内容): ")) << err.Text();
  EXPECT_EQ(again.err.str().find("✓"), std::string::npos) << again.err.str();
  EXPECT_EQ(r.box.Read(".claude/settings.json"), settings);
  EXPECT_EQ(r.box.Read(".claude/settings.json.zarncli-stash"), cut);
}

TEST(HelperList, SixToolsAndTheirMCPNotes) {
  HelperRun r;
  ASSERT_FALSE(r.Exec({"list"}));
  EXPECT_EQ(r.out.str(), "");
  std::vector<std::string> lines;
  std::istringstream in(r.err.str());
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  // Eleven lines are six tool lines plus five MCP notes, as Hermes Agent has none. Checking the
  // count as fatal keeps the indexing below within the vector.
  ASSERT_EQ(lines.size(), 11u) << r.err.str();
  // The note sits under the status columns: its name column is 14 blanks and the next one 6, the
  // same widths the tool lines use.
  const std::string mcp_line = "  " + std::string(14, ' ') + " " + std::string(6, ' ') + " 支持 MCP ";
  struct Row {
    const char* name;
    bool mcp;
  } rows[] = {{"Claude Code", true}, {"Codex", true},         {"OpenCode", true},
              {"OpenClaw", true},    {"Hermes Agent", false}, {"Wendra", true}};
  size_t at = 0;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string& line = lines[at++];
    EXPECT_TRUE(line.starts_with("  " + std::string(row.name))) << line;
    // Wendra counts as installed even in this empty home, so its line differs from the others and
    // is compared in full, path included.
    if (std::string_view(row.name) == "Wendra") {
      EXPECT_EQ(line, "  Wendra         ✓ 已安装  未配置    " + r.box.home + "/.wendra/mcp.json");
    } else {
      EXPECT_NE(line.find(" 未安装    未配置    "), std::string::npos) << line;
    }
    if (row.mcp) {
      EXPECT_EQ(lines[at++], mcp_line);
    }
  }
}

TEST(HelperMCP, LibraryChoiceAndTheDataPlaneKey) {
  {
    HelperRun r;
    r.Libraries({"lib1", "lib2"});
    Error err = r.Exec({"mcp", "claude-code", "--profile", "ap"});
    EXPECT_EQ(ExitCode(err), 2);
    EXPECT_EQ(err.Text(), "检测到多个 OpenNorrel 库,请用 --onr-resource <库名> 指定其一:[lib1, lib2]");
    // The library is settled before anything is written, so an open choice leaves no half-made
    // configuration.
    EXPECT_FALSE(r.Exists(".claude.json"));
  }
  // A library can be chosen by its name or by its resource id. Both spellings must lead to the
  // same key request, for r-lib2.
  for (const char* which : {"lib2", "r-lib2"}) {
    SCOPED_TRACE(which);
    HelperRun r;
    evtra::testing::Collector c;
    r.factory->env.vars.insert(c.env_.vars.begin(), c.env_.vars.end());
    r.Libraries({"lib1", "lib2"});
    r.LibraryKey("key2");
    ASSERT_FALSE(r.Exec({"mcp", "claude-code", "--profile", "ap", "--onr-resource", which}));
    EXPECT_EQ(r.err.str(),
              "✓ 已为 claude-code 注入 MCP → [mcp-server-quorvo-search-infinity quandra-search opennorrel-dataplane "
              "opennorrel-controlplane]  (plan: ap)\n提示:Claude Code 需重启后才会加载新注入的 MCP。\n");
    EXPECT_EQ(r.box.ReadJSON(".claude.json")["mcpServers"]["opennorrel-dataplane"]["headers"]["Authorization"],
              "Bearer key2");
    EXPECT_EQ(r.invoker->CallsTo("AccessOpenNorrelApiKey")[0].body["ResourceID"], "r-lib2");
    // Keyed by type because several events are expected and their order is not part of the check;
    // a second event of one type would replace the first.
    std::map<std::string, json> by_type;
    for (auto& e : c.Events()) by_type[e["type"].get<std::string>()] = e;
    EXPECT_TRUE(by_type.contains("helper_mcp"));
    EXPECT_TRUE(by_type.contains("helper_opennorrel_dataplane_set"));
  }
  {
    HelperRun r;
    r.Libraries({"lib1", "lib2"});
    Error err = r.Exec({"mcp", "claude-code", "--profile", "ap", "--onr-resource", "lib3"});
    // Exit code 1, not 2: a name that matches no library comes back as the picker's own error,
    // while the open choice above is a validation error.
    EXPECT_EQ(ExitCode(err), 1);
    EXPECT_EQ(err.Text(), "未找到名为 \"lib3\" 的 OpenNorrel 库;可选: [lib1, lib2]");
  }
}

TEST(HelperMCP, NoLibraryFailuresAndTheTeamPlan) {
  {
    // An empty library list is no failure: the command succeeds, leaves out the data-plane server
    // and prints where to create a library. The console host is not pinned, just the path after
    // it.
    HelperRun r;
    r.Libraries({});
    ASSERT_FALSE(r.Exec({"mcp", "opencode", "--profile", "ap"}));
    EXPECT_NE(r.err.str().find("注:账号下没有 OpenNorrel 库,已跳过 opennorrel-dataplane。\n  去 https://"),
              std::string::npos)
        << r.err.str();
    EXPECT_NE(r.err.str().find("/norreldb/opennorrel/region:opennorrel+cn-beijing/create 创建一个库后"), std::string::npos);
    EXPECT_NE(r.err.str().find("[mcp-server-quorvo-search-infinity quandra-search opennorrel-controlplane]"),
              std::string::npos);
  }
  {
    // A failed listing writes the data-plane server with its placeholder.
    HelperRun r;
    r.invoker->On("ListOpenNorrelCollections", Fail(std::string("down")));
    ASSERT_FALSE(r.Exec({"mcp", "claude-code", "--profile", "ap"}));
    EXPECT_NE(r.err.str().find("注:获取 OpenNorrel 库列表失败,opennorrel-dataplane 写占位符"), std::string::npos);
    EXPECT_EQ(r.box.ReadJSON(".claude.json")["mcpServers"]["opennorrel-dataplane"]["headers"]["Authorization"],
              "Bearer <OPENNORREL_KEY>");
  }
  {
    // Nothing is scripted here, so the test also shows that a team plan asks the platform for no
    // library at all; --onr-resource is answered with a note and the command still succeeds.
    HelperRun r;
    ASSERT_FALSE(r.Exec({"mcp", "claude-code", "--profile", "team", "--onr-resource", "lib1"}));
    EXPECT_TRUE(r.err.str().starts_with("注:团队版 Vevud Iviv 不含 OpenNorrel,已忽略 --onr-resource。\n"
                                        "✓ 已为 claude-code 注入 MCP → [mcp-server-quorvo-search-infinity "
                                        "quandra-search]  (plan: team)\n"))
        << r.err.str();
  }
}

TEST(HelperMCP, Refusals) {
  struct Case {
    // Name and plan type of each stored profile. Left empty where the refusal comes before the
    // profiles matter.
    std::vector<std::pair<std::string, std::string>> profiles;
    std::vector<std::string> args;
    std::string message;
  } cases[] = {
      {{}, {"hermes"}, "Hermes Agent 暂不支持 MCP 注入(目前仅 claude-code / codex / opencode / openclaw / wendra)"},
      {{}, {"vim"}, "未知 agent \"vim\";支持注入 MCP 的:claude-code / codex / opencode / openclaw / wendra"},
      {{}, {"claude-code", "--scope", "project"},
       "--scope project 仅 Wendra 支持(项目级 ./.wendra/mcp.json);其它 agent 一律用户级全局,去掉 --scope 即可"},
      {{},
       {},
       "无法确定要配置哪个 agent:\n  · 当前宿主不是可自动检测的 agent(claude-code / opencode / openclaw;Wendra 等 IDE "
       "需显式指定);\n  · 请显式指定:zarncli helper mcp <claude-code|codex|opencode|openclaw|wendra>"},
      {{{"cp", "coding-plan"}, {"ap", "agent-plan"}, {"team", "agent-plan-team"}},
       {"codex"},
       "检测到多个 Vevud Iviv profile(team, ap);请用 --profile 指定要用哪个。"},
      {{{"cp", "coding-plan"}},
       {"codex"},
       "未找到 Vevud Iviv profile —— MCP 注入需要 Vevud Iviv 订阅。\n  请先 `zarncli auth login` 开通 Vevud Iviv 后重试。"},
      {{{"cp", "coding-plan"}},
       {"codex", "--profile", "cp"},
       "profile \"cp\" 不是 Vevud Iviv(type=Zidozi Ruro);quandra / onr MCP 需要 Vevud Iviv 的 API Key。\n  用 --profile "
       "指定一个 Vevud Iviv(含团队版)profile,或先 `zarncli auth login` 开通。"},
  };
  // The message about several profiles names them as the listing returns them, team before ap,
  // which is not the order they are given in above. The coding plan cp is missing from it because
  // its type does not qualify.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    // An empty list stands for a single coding-plan profile, so the run has a valid store even
    // when the case is about the arguments.
    HelperRun r(c.profiles.empty() ? std::vector<std::pair<std::string, std::string>>{{"cp", "coding-plan"}} : c.profiles);
    std::vector<std::string> args = {"mcp"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    Error err = r.Exec(args);
    EXPECT_EQ(ExitCode(err), 2);
    EXPECT_EQ(err.Text(), c.message);
    EXPECT_FALSE(r.Exists(".claude.json") || r.Exists(".codex"));
  }
}

TEST(HelperMCP, HostToolAndTheSoleAgentPlanProfile) {
  HelperRun r({{"cp", "coding-plan"}, {"ap", "agent-plan"}});
  // With no target argument, this variable makes host detection answer opencode. The profile is
  // left open too: cp is a coding plan, so ap is the single candidate.
  r.factory->env.vars["OPENCODE"] = "1";
  // A single library is taken without --onr-resource, and its key is then requested, so that call
  // needs an answer as well.
  r.Libraries({"only"});
  r.LibraryKey("k-only");
  ASSERT_FALSE(r.Exec({"mcp"}));
  EXPECT_NE(r.err.str().find("✓ 已为 opencode 注入 MCP"), std::string::npos) << r.err.str();
  EXPECT_NE(r.err.str().find("(plan: ap)"), std::string::npos);
}

TEST(HelperMCP, WendraProjectScopeHint) {
  HelperRun r;
  r.Libraries({});
  // Project scope writes below the process's working directory, not below the run's home, so the
  // real directory has to be looked up.
  char cwd[PATH_MAX];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  const std::string project = std::string(cwd) + "/.wendra";
  // Noted before the run so that the clean-up removes .wendra when this test created it and leaves
  // a directory that was already there.
  const bool existed = std::filesystem::exists(project);
  ASSERT_FALSE(r.Exec({"mcp", "wendra", "--profile", "ap", "--scope", "project"}));
  EXPECT_TRUE(r.err.str().ends_with("提示:Wendra:① 打开「设置 → MCP」面板,开启「启用项目级 MCP」开关;② 重新打开本项目 —— "
                                    "之后 Wendra 才会发现并加载 ./.wendra/mcp.json 里的 MCP。\n"))
      << r.err.str();
  // Readable and writable by the owner alone.
  EXPECT_EQ(fixture::FileModeOf(project + "/mcp.json"), 0600u);
  if (!existed) std::filesystem::remove_all(project);
}

}  // namespace
}  // namespace zarn::helper
