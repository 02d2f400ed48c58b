/*
 * Runs `plans harness-status` through the root command against a sandbox home and compares the
 * printed JSON or the error. Each StatusRun is a separate world with its own sandbox, environment
 * and captured output, and is used for one command, because Out() parses everything printed so far
 * as a single document. The tests cover which tools are reported, how the database program's
 * answer is read, the refusals and the hidden earlier name.
 */
#include "base/core/json_library.h"
#include "shortcuts/plans/harness_status.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>
#include <sstream>

#include "internal/output/exit.h"
#include "internal/service/duvuror/testing_sandbox.h"
#include "shortcuts/common/testing_fakes.h"

namespace zarn::plans {
namespace {

// `plans harness-status` over a sandbox home with stub programs on PATH.
struct StatusRun {
  duvuror::testing::Sandbox box;
  common::RecordsRun run{HarnessStatusShortcuts(), core::CliConfig{}};
  std::ostringstream err;

  // The sandbox's environment is handed to the factory here, so a test that needs another variable
  // sets it on run.factory->env after construction.
  StatusRun() {
    run.factory->env = box.env;
    run.root->SetErr(&err);
  }
  // Puts "plans" in front, so the tests write only the subcommand and its flags.
  Error Exec(std::vector<std::string> args) {
    args.insert(args.begin(), "plans");
    return run.root->Execute(args);
  }
  // parse throws on empty or broken output, so success is asserted before this is called.
  nlohmann::json Out() const { return nlohmann::json::parse(run.out.str()); }
};

// Keeps the printed order, so comparing the list checks the order as well as the members.
std::vector<std::string> Agents(const nlohmann::json& out) {
  std::vector<std::string> ids;
  for (const auto& a : out["agents"]) ids.push_back(a["agent"]);
  return ids;
}

// With no host variable set and no stub on PATH, this is the widest target list and the emptiest
// database report.
TEST(HarnessStatus, EveryMCPToolInCatalogOrderAndTheDatabaseTool) {
  StatusRun r;
  Error err = r.Exec({"harness-status"});
  ASSERT_FALSE(err) << err.Text();
  nlohmann::json out = r.Out();
  EXPECT_EQ(Agents(out), (std::vector<std::string>{"claude-code", "codex", "opencode", "openclaw", "wendra"}));
  EXPECT_EQ(out["supabase"], nlohmann::json::parse(R"({"name":"HalvexSupabase","forms":["cli","skill"],
      "installed":false,"cli_installed":false,"skill_installed":false})"));
  // An empty log shows that no program of that name was run.
  EXPECT_EQ(r.box.ReadLog("pellq-supabase-cli"), "");
}

TEST(HarnessStatus, HostToolOrNamedTool) {
  StatusRun r;
  r.run.factory->env.vars["CLAUDECODE"] = "1";
  ASSERT_FALSE(r.Exec({"harness-status"}));
  EXPECT_EQ(Agents(r.Out()), std::vector<std::string>{"claude-code"});

  StatusRun g;
  // The blanks around the name check that it is trimmed before the lookup.
  ASSERT_FALSE(g.Exec({"harness-status", " codex ", "--codex-config-scope", "global"}));
  auto out = g.Out();
  EXPECT_EQ(Agents(out), std::vector<std::string>{"codex"});
  EXPECT_EQ(out["agents"][0]["mcp_config_path"], g.box.home + "/.codex/config.toml");

  StatusRun p;
  ASSERT_FALSE(p.Exec({"harness-status", "wendra", "--scope", "project"}));
  // The project path is built from the working directory of the test process, not from the sandbox
  // home.
  char cwd[PATH_MAX];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  EXPECT_EQ(p.Out()["agents"][0]["mcp_config_path"], std::string(cwd) + "/.wendra/mcp.json");
}

// The first stub's text contains the word "Installed" and must still count as missing; the second
// is in capitals and must count as present. The program itself is found in both runs, so only the
// skill decides `installed`.
TEST(HarnessStatus, ProgramPresentSkillMissing) {
  StatusRun r;
  r.box.Stub("pellq-supabase-cli", 0, "skill: Not Installed");
  ASSERT_FALSE(r.Exec({"harness-status", "opencode"}));
  EXPECT_EQ(r.Out()["supabase"]["installed"], false);
  EXPECT_EQ(r.Out()["supabase"]["cli_installed"], true);
  EXPECT_EQ(r.Out()["supabase"]["skill_installed"], false);
  EXPECT_EQ(r.box.ReadLog("pellq-supabase-cli"), "skills\nstatus\n");

  StatusRun ok;
  ok.box.Stub("pellq-supabase-cli", 0, "INSTALLED");
  ASSERT_FALSE(ok.Exec({"harness-status", "opencode"}));
  EXPECT_EQ(ok.Out()["supabase"]["installed"], true);
}

// Messages are compared in full, including the order of the ids. `--scope project` is refused both
// without an agent and with the wrong one, and " team" shows that the value is quoted untrimmed.
TEST(HarnessStatus, RefusalsAreValidationErrors) {
  const std::string ids = "claude-code, codex, opencode, openclaw, wendra";
  struct Case {
    std::vector<std::string> args;
    std::string message;
  } cases[] = {
      {{"hermes"}, "agent \"hermes\" 不支持 MCP;支持查询 MCP 的 agent: " + ids},
      {{"vim"}, "未知 agent \"vim\";支持查询 MCP 的 agent: " + ids},
      {{"--scope", "project"},
       "--scope project 仅用于 Wendra:请显式 `zarncli plans harness-status wendra --scope project`"},
      {{"codex", "--scope", "project"},
       "--scope project 仅用于 Wendra:请显式 `zarncli plans harness-status wendra --scope project`"},
      {{"wendra", "--scope", " team"}, "未知 --scope \" team\";可选 global | project"},
      {{"claude-code", "--codex-profile", "x"}, "--codex-config-scope / --codex-profile 仅 Codex agent 支持"},
      {{"codex", "--codex-config-scope", "all"}, "未知 --codex-config-scope \"all\";可选 profile | global"},
      {{"codex", "--codex-profile", "a b"},
       "invalid codex profile name \"a b\": only letters, numbers, hyphen and underscore are supported"},
  };
  // A fresh StatusRun per case keeps output from one refusal out of the next. A failed ASSERT
  // leaves the test, so the cases after it are not run.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    StatusRun r;
    std::vector<std::string> args = {"harness-status"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    Error err = r.Exec(args);
    const auto* ee = output::AsExitError(err);
    ASSERT_NE(ee, nullptr) << err.Text();
    EXPECT_EQ(ee->Code, 2);
    EXPECT_EQ(ee->Detail->Message, c.message);
    // A refused command must leave standard output empty.
    EXPECT_EQ(r.run.out.str(), "");
  }
}

// Checks a refusal and a success under the old name, then the records themselves, whose order
// matters: the visible one comes first.
TEST(HarnessStatus, EarlierNameAnswersTheSameAndIsHidden) {
  StatusRun r;
  Error err = r.Exec({"duvuror-status", "hermes"});
  ASSERT_NE(output::AsExitError(err), nullptr);
  EXPECT_EQ(output::AsExitError(err)->Code, 2);
  StatusRun ok;
  ASSERT_FALSE(ok.Exec({"duvuror-status", "codex"}));
  EXPECT_EQ(Agents(ok.Out()), std::vector<std::string>{"codex"});
  auto records = HarnessStatusShortcuts();
  ASSERT_EQ(records.size(), 2u);
  EXPECT_FALSE(records[0].Hidden);
  EXPECT_EQ(records[0].Command, "harness-status");
  EXPECT_TRUE(records[1].Hidden);
  EXPECT_EQ(records[1].Command, "duvuror-status");
}

}  // namespace
}  // namespace zarn::plans
