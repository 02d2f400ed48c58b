/*
 * Checks the catalog's lookups, derived paths and URLs, host detection and installer runs against
 * fixed expectations. Most cases that touch files or programs use a Sandbox, which supplies a home
 * folder, an environment and stub programs, so the outcome does not depend on the tools of the
 * machine. Install tests run a stub npm through the real shell and read back its arguments, output
 * and exit status. The cancellation test adds a second thread and follows a real child process
 * through /proc.
 */
#include "internal/service/duvuror/catalog.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <climits>
#include <fstream>
#include <sstream>
#include <thread>

#include "base/hosts/hosts.h"
#include "internal/service/duvuror/testing_sandbox.h"

namespace zarn::duvuror {
namespace {

using testing::Sandbox;

TEST(Catalog, RowsInOrderAndLookup) {
  std::vector<std::string> ids, with_mcp;
  // An empty Env is enough here: the rows can be listed without a home folder.
  for (const Def& d : All(Env{})) {
    ids.push_back(d.ID);
    if (d.SupportsMCP) with_mcp.push_back(d.ID);
  }
  // The order is compared too, so adding or moving a row means changing this list.
  EXPECT_EQ(ids, (std::vector<std::string>{"claude-code", "codex", "opencode", "openclaw", "hermes", "wendra"}));
  EXPECT_EQ(with_mcp, (std::vector<std::string>{"claude-code", "codex", "opencode", "openclaw", "wendra"}));
  auto hermes = Lookup("hermes", Env{});
  ASSERT_TRUE(hermes);
  // The address comes from the hosts table rather than a literal, so only the shape of the command
  // is fixed here.
  EXPECT_EQ(hermes->InstallCommand,
            "curl -fsSL " + hosts::Get(hosts::kHermesInstallScript, Env{}) + " | bash -s -- --skip-setup");
  EXPECT_FALSE(hermes->SupportsMCP);
  EXPECT_FALSE(Lookup("cursor", Env{}));
}

TEST(Catalog, AnUnknownToolHasNoConfigurator) {
  Sandbox box;
  auto c = For("cursor", box.env);
  ASSERT_FALSE(c);
  EXPECT_EQ(c.error().Text(), "duvuror: 未知或本期未支持的 harness \"cursor\"");
  auto configured = IsConfigured("cursor", box.env);
  ASSERT_FALSE(configured);
  // IsConfigured hands on the error of For unchanged, so both texts must be equal.
  EXPECT_EQ(configured.error().Text(), c.error().Text());
}

TEST(Catalog, DetectHostNeedsExactlyOneCandidate) {
  struct Case {
    std::map<std::string, std::string, std::less<>> vars;
    std::optional<std::string> want;
  };
  // The flag variables count only with the value "1", and a blank OPENCLAW_SHELL counts as unset.
  // The last two cases each name two tools and so give none.
  const Case cases[] = {
      {{}, std::nullopt},
      {{{"CLAUDECODE", "1"}}, "claude-code"},
      {{{"CLAUDECODE", "true"}}, std::nullopt},
      {{{"AI_AGENT", "claude-code/2.1 sdk"}}, "claude-code"},
      {{{"AI_AGENT", "codex"}}, std::nullopt},
      {{{"OPENCODE", "1"}}, "opencode"},
      {{{"OPENCODE", "true"}}, std::nullopt},
      {{{"OPENCLAW_CLI", "1"}}, "openclaw"},
      {{{"OPENCLAW_SHELL", "  zsh "}}, "openclaw"},
      {{{"OPENCLAW_SHELL", "   "}}, std::nullopt},
      {{{"CLAUDECODE", "1"}, {"OPENCLAW_SHELL", "bash"}}, std::nullopt},
      {{{"OPENCODE", "1"}, {"AI_AGENT", "claude-code"}}, std::nullopt},
  };
  for (const auto& c : cases) {
    Env env;
    env.vars = c.vars;
    // The first variable's name labels a failure; the empty map is tested first because its
    // begin() must not be dereferenced.
    EXPECT_EQ(DetectHost(env), c.want) << (c.vars.empty() ? "" : c.vars.begin()->first);
  }
}

TEST(Catalog, PathsFollowTheHomeAndTheToolsVariables) {
  Sandbox box;
  char cwd[PATH_MAX];
  // Relative values and project files are resolved against the working folder, so the expected
  // paths are built from it.
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  const std::string& h = box.home;
  struct Case {
    const char* id;
    const char* var;
    const char* value;
    std::string settings;
  };
  const Case cases[] = {
      {"claude-code", nullptr, nullptr, h + "/.claude/settings.json"},
      {"codex", nullptr, nullptr, h + "/.codex/config.toml"},
      {"codex", "CODEX_HOME", "~", h + "/config.toml"},
      {"codex", "CODEX_HOME", " /srv/codex ", "/srv/codex/config.toml"},
      {"opencode", nullptr, nullptr, h + "/.config/opencode/opencode.json"},
      {"opencode", "OPENCODE_CONFIG", "~/oc/x.json", h + "/oc/x.json"},
      {"opencode", "OPENCODE_CONFIG", "rel/x.json", std::string(cwd) + "/rel/x.json"},
      {"opencode", "OPENCODE_CONFIG", "   ", h + "/.config/opencode/opencode.json"},
      {"openclaw", "OPENCLAW_CONFIG_PATH", "/etc/oc.json", "/etc/oc.json"},
      {"openclaw", nullptr, nullptr, h + "/.openclaw/openclaw.json"},
      {"hermes", nullptr, nullptr, h + "/.hermes/config.yaml"},
      {"wendra", nullptr, nullptr, h + "/.wendra/mcp.json"},
      {"cursor", nullptr, nullptr, ""},
  };
  for (const auto& c : cases) {
    // Each case changes its own copy, so a variable set for one does not reach the next.
    Env env = box.env;
    if (c.var) env.vars[c.var] = c.value;
    EXPECT_EQ(PathsFor(c.id, env).Settings, c.settings) << c.id << " " << (c.value ? c.value : "");
  }
  EXPECT_EQ(PathsFor("claude-code", box.env).MCP, h + "/.claude.json");
  EXPECT_EQ(PathsFor("hermes", box.env).MCP, "");
  EXPECT_EQ(PathsFor("hermes", box.env).EnvFile, h + "/.hermes/.env");
  EXPECT_EQ(MCPPathFor("wendra", kScopeProject, box.env), std::string(cwd) + "/.wendra/mcp.json");
  // Claude Code has no project file here, so the project scope still gives the user's file.
  EXPECT_EQ(MCPPathFor("claude-code", kScopeProject, box.env), h + "/.claude.json");
  // Without a home folder even a known tool has no path.
  EXPECT_EQ(PathsFor("claude-code", Env{}).Settings, "");
}

TEST(Catalog, DeriveBaseURLs) {
  EXPECT_FALSE(DeriveBaseURLs("", "coding-plan", Env{}));
  EXPECT_FALSE(DeriveBaseURLs("cn-beijing", "enterprise", Env{}));
  auto urls = DeriveBaseURLs("cn-beijing", "coding-plan", Env{});
  ASSERT_TRUE(urls);
  EXPECT_TRUE(urls->OpenAI.ends_with("/api/coding/v3")) << urls->OpenAI;
  // Ties the two forms together without fixing the host: adding "/v3" to one must give the other.
  EXPECT_EQ(urls->Anthropic + "/v3", urls->OpenAI);
}

TEST(Catalog, InstalledAndRuntimeChecksLookOnlyAtAbsolutePathEntries) {
  Sandbox box;
  // Wendra counts as installed with no stub for it, while an unknown id does not.
  EXPECT_TRUE(IsInstalled("wendra", box.env));
  EXPECT_FALSE(IsInstalled("cursor", box.env));
  Env bare = box.env;
  // The PATH is cut down to the sandbox's own folder, so a codex or python on the machine cannot
  // satisfy the checks below.
  bare.vars["PATH"] = box.bin;
  EXPECT_FALSE(IsInstalled("codex", bare));
  EXPECT_EQ(RuntimeReady("hermes", bare).message, "需要 Python 3.11+,未找到 python3,请先安装后重试");
  EXPECT_EQ(RuntimeReady("codex", bare).message,
            "需要 Node.js / npm,请先安装(" + hosts::Get(hosts::kNodeJSSite, Env{}) + ")后重试");
  EXPECT_FALSE(RuntimeReady("cursor", bare).ready);
  EXPECT_TRUE(RuntimeReady("wendra", bare).ready);
  // The stubs are added only after the negative checks, in the folder that PATH already names,
  // which also shows that no earlier search result is kept.
  box.Stub("codex");
  box.Stub("python");
  EXPECT_TRUE(IsInstalled("codex", bare));
  EXPECT_TRUE(RuntimeReady("hermes", bare).ready);
  // Only python was stubbed, so the second choice is returned.
  EXPECT_EQ(PythonCommand(bare), "python");
  // A relative or empty entry is never searched, even when it names the
  // folder that holds the program.
  char cwd[PATH_MAX];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  // The working folder belongs to the whole process, so the result is stored and the old folder
  // restored before it is checked; a failed check then cannot affect later tests.
  ASSERT_EQ(chdir(box.bin.c_str()), 0);
  Env relative = box.env;
  // Splits into an empty entry, "." and "bin". The working folder now holds codex, so searching
  // either of the first two would find it.
  relative.vars["PATH"] = ":.:bin";
  const bool found = IsInstalled("codex", relative);
  ASSERT_EQ(chdir(cwd), 0);
  EXPECT_FALSE(found);
}

TEST(Catalog, InstallCommandSpecs) {
  auto npm = [](std::string_view name) -> std::optional<std::string> {
    if (name == "npm") return "/opt/node/npm";
    return std::nullopt;
  };
  auto none = [](std::string_view) -> std::optional<std::string> { return std::nullopt; };
  // look_path finds nothing here, yet the result is ok: outside Windows, finding the program is
  // left to the caller.
  InstallSpec s = InstallCommandSpec("linux", "curl -fsSL x | bash", none);
  EXPECT_TRUE(s.ok);
  EXPECT_EQ(s.program, "sh");
  EXPECT_EQ(s.args, (std::vector<std::string>{"-c", "curl -fsSL x | bash"}));
  // The doubled spaces must not produce empty arguments.
  s = InstallCommandSpec("windows", "npm  install -g  @openai/codex", npm);
  EXPECT_TRUE(s.ok);
  EXPECT_EQ(s.program, "/opt/node/npm");
  EXPECT_EQ(s.args, (std::vector<std::string>{"install", "-g", "@openai/codex"}));
  // Three refusals with different causes: no package named, a line that is not npm, and an npm
  // that cannot be found.
  EXPECT_FALSE(InstallCommandSpec("windows", "npm install -g", npm).ok);
  EXPECT_FALSE(InstallCommandSpec("windows", "curl -fsSL x | bash", npm).ok);
  EXPECT_FALSE(InstallCommandSpec("windows", "npm install -g x", none).ok);
}

TEST(Catalog, InstallRunsTheInstallLineAndReportsItsFailure) {
  Sandbox box;
  // The stub prints its text and exits with 3; the status must appear in the error and the text in
  // the output.
  box.Stub("npm", 3, "npm says no");
  std::ostringstream out;
  Error err = Install(Ctx::Background(), "codex", box.env, out);
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Text(), "安装 Codex 失败(npm install -g @openai/codex): exit status 3");
  // One argument per line: the shell has split the install line, and npm receives three separate
  // words.
  EXPECT_EQ(box.ReadLog("npm"), "install\n-g\n@openai/codex\n");
  EXPECT_EQ(out.str(), "npm says no");

  box.Stub("npm", 0, "added 1 package");
  std::ostringstream ok_out;
  EXPECT_FALSE(Install(Ctx::Background(), "codex", box.env, ok_out));
  EXPECT_EQ(ok_out.str(), "added 1 package");

  std::ostringstream ignored;
  // Both errors come before any program is started: one tool has no install command, the other is
  // not in the catalog.
  err = Install(Ctx::Background(), "wendra", box.env, ignored);
  EXPECT_EQ(err.Text(), "duvuror: Wendra 无安装命令");
  err = Install(Ctx::Background(), "cursor", box.env, ignored);
  EXPECT_EQ(err.Text(), "duvuror: 未知 harness \"cursor\"");
}

TEST(Catalog, InstallGetsNoInputAndTheRunsEnvironment) {
  Sandbox box;
  box.env.vars["MARK"] = "from-env";
  // The shell's read fails at end of input, so "no-input" is printed only when the installer has
  // nothing to read. The second echo shows that the variables come from the given Env.
  box.Stub("npm", 0, "", "read line || echo no-input; echo \"$MARK $HOME\"");
  std::ostringstream out;
  ASSERT_FALSE(Install(Ctx::Background(), "opencode", box.env, out));
  EXPECT_EQ(out.str(), "no-input\nfrom-env " + box.home + "\n");
}

// The state letter of a process ("Z" for a zombie), or "" when it is gone.
std::string ProcessState(pid_t pid) {
  // A process that is gone has no such file, so the text stays empty and the function returns "".
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The program name stands in parentheses and may itself contain ")", so the last one is searched
  // for. In "7 (a) S 1" it is at 4, and the state letter two places on, at 6.
  size_t close = all.rfind(')');
  if (close == std::string::npos || close + 2 >= all.size()) return "";
  return all.substr(close + 2, 1);
}

TEST(Catalog, AnEndedContextKillsTheInstallerAndWhatItStarted) {
  Sandbox box;
  const std::string marker = box.home + "/started";
  // The child's number is written to a temporary file and then renamed, so once the marker exists
  // its content is complete. The final wait keeps the stub running until it is killed.
  box.Stub("npm", 0, "", "sleep 300 & echo $! > '" + marker + ".tmp'; mv '" + marker + ".tmp' '" + marker + "'; wait");
  auto [ctx, cancel] = Ctx::Background().WithCancel();
  std::atomic<bool> returned{false};
  // Cancels only once the marker exists, so the background child has surely been started. The flag
  // also ends the loop if Install returns early, as the join would otherwise never finish.
  std::jthread canceller([&, cancel = cancel] {
    while (!returned && access(marker.c_str(), F_OK) != 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    cancel();
  });
  std::ostringstream out;
  Error err = Install(ctx, "codex", box.env, out);
  returned = true;
  canceller.join();
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Text(), "安装 Codex 失败(npm install -g @openai/codex): context canceled");
  pid_t sleeper = static_cast<pid_t>(std::stol(box.Read("started")));
  // Killed with the group: gone, or a zombie waiting for its new parent.
  for (int i = 0; i < 1000 && ProcessState(sleeper) != "" && ProcessState(sleeper) != "Z"; ++i) {
    // The state can change shortly after Install returns, so it is polled up to 1000 times, 5 ms
    // apart, about five seconds in all.
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  const std::string state = ProcessState(sleeper);
  EXPECT_TRUE(state.empty() || state == "Z") << state;
}

TEST(Catalog, PlanValuesDerivedFromParams) {
  Params p;
  EXPECT_TRUE(EffectiveModels(p).empty());
  EXPECT_EQ(SelectedModel(p), "");
  p.Model = "m0";
  ASSERT_EQ(EffectiveModels(p).size(), 1u);
  EXPECT_EQ(EffectiveModels(p)[0].ID, "m0");
  // The list leaves out "m0" on purpose: it stays selected, but its length is 0, while "m2" gets
  // its 9 from the list.
  p.Models = {{.ID = "m1", .ContextLength = 8}, {.ID = "m2", .ContextLength = 9}};
  EXPECT_EQ(SelectedModel(p), "m0");
  EXPECT_EQ(ModelInfoFor(p, "m2").ContextLength, 9);
  EXPECT_EQ(ModelInfoFor(p, "m0").ContextLength, 0);
  // With no single model set, the first of the list is selected.
  p.Model.clear();
  EXPECT_EQ(SelectedModel(p), "m1");
  EXPECT_TRUE(IsVevudIviv("agent-plan-team"));
  EXPECT_FALSE(IsVevudIviv("coding-plan"));
}

}  // namespace
}  // namespace zarn::duvuror
