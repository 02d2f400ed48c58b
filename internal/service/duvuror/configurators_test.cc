// What every configurator owes its users, as one table over the six tools:
// a broken settings file is refused and left byte for byte, what it writes
// parses in independent readers, configure then reset gives back the user's
// own file, a reset takes nothing of the user's (on a file never configured,
// or a second time), a stash that cannot be used stops the reset, and runs
// at the same time lose nothing.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <string>

#include "base/core/json_library.h"
#include "internal/service/duvuror/codex.h"
#include "internal/service/duvuror/mcp.h"
#include "internal/service/duvuror/settings.h"
#include "internal/service/duvuror/stash.h"
#include "internal/service/duvuror/testing_sandbox.h"
#include "internal/service/duvuror/toml_doc.h"
#include "tests/common/real_peer.h"

namespace zarn::duvuror {
namespace {

using testing::ModeOf;
using testing::Sandbox;

constexpr const char* kPlanKey = "sk-plan-key-0123";

Params EveryToolsPlan() {
  Params p;
  p.PlanType = "agent-plan";
  p.ProviderName = "Halvex (Vevud Iviv)";
  p.APIKey = kPlanKey;
  p.BaseURLs = {"https://dp.example/api/plan/v3", "https://dp.example/api/plan"};
  p.Models = {{.ID = "m1", .ContextLength = 128000}, {.ID = "m2"}};
  p.CodexConfigScope = "global";
  return p;
}

struct ToolCase {
  const char* id;
  const char* file;    // the settings file, under the home
  const char* format;  // "JSON", "TOML" or "YAML"
  const char* broken;  // content that does not parse
  const char* users;   // the user's own settings, with their own model
};

const ToolCase kTools[] = {
    {"claude-code", ".claude/settings.json", "JSON", "{\"env\": ",
     R"({"env": {"ANTHROPIC_API_KEY": "sk-users-own", "ANTHROPIC_AUTH_TOKEN": "sk-users-token",
                 "ANTHROPIC_BASE_URL": "https://gateway.users.example", "ANTHROPIC_MODEL": "their-model",
                 "EDITOR": "vim"},
         "theme": "dark"})"},
    {"codex", ".codex/config.toml", "TOML", "broken = ",
     "model = \"gpt-5\"\nmodel_provider = \"openai\"\nmodel_context_window = 200000\n\n[profiles.mine]\n"
     "model = \"o3\"\n\n[mcp_servers.users.env]\nK = \"v\"\n"},
    {"opencode", ".config/opencode/opencode.json", "JSON", "{",
     R"({"$schema": "https://users.example/their-schema.json", "model": "anthropic/claude-x",
         "provider": {"anthropic": {"options": {"apiKey": "theirs"}}}, "theme": "tokyo"})"},
    {"openclaw", ".openclaw/openclaw.json", "JSON", "{",
     R"({"agents": {"defaults": {"model": {"primary": "openai/gpt-5"}, "workspace": "/w"}}, "gateway": {"port": 1}})"},
    {"hermes", ".hermes/config.yaml", "YAML", "a: [1",
     "model: gpt-4\nenabled: yes\nlegacy: off\nport: 017\nwhen: 2024-01-01\nratio: 1e3\nsixty: 1:30\n"
     "base: &b {x: 1, y: 2}\nmerged: {<<: *b, y: 5}\n"},
    {"wendra", ".wendra/mcp.json", "JSON", "{", R"({"mcpServers": {"mine": {"command": "x"}}})"},
};

std::string Name(const ::testing::TestParamInfo<ToolCase>& info) {
  std::string name = info.param.id;
  for (char& c : name) {
    if (c == '-') c = '_';
  }
  return name;
}

// What `helper configure` writes for the tool (Wendra takes only servers).
Error Configure(const ToolCase& c, const Env& env) {
  if (std::string_view(c.id) == "wendra") return InjectMCP(c.id, MCPKeys{.PlanKey = kPlanKey}, env).error;
  auto configurator = For(c.id, env);
  if (!configurator) return configurator.error();
  auto result = (*configurator)->Configure(EveryToolsPlan());
  return result ? Error() : result.error();
}

// What `helper reset` undoes.
Error Reset(const ToolCase& c, const Env& env) {
  if (std::string_view(c.id) == "wendra") return RemoveMCP(c.id, env);
  if (std::string_view(c.id) == "codex") {
    auto result = ResetCodexConfig(env, "global", "");
    return result ? Error() : result.error();
  }
  auto configurator = For(c.id, env);
  if (!configurator) return configurator.error();
  auto result = (*configurator)->Reset();
  return result ? Error() : result.error();
}

// A file as a reader outside the program sees it, in JSON: Python's json,
// smol-toml (tests/tools) and PyYAML, a YAML 1.1 reader as Hermes uses
// (timestamps as their text). Nothing when that reader is not installed.
std::optional<nlohmann::json> ReadIndependently(const std::string& path, std::string_view format, std::string* why) {
  std::string cmd;
  if (format == "JSON") {
    cmd = "python3 -c 'import json,sys; print(json.dumps(json.load(open(sys.argv[1]))))' '" + path + "'";
  } else if (format == "YAML") {
    if (std::system("python3 -c 'import yaml' >/dev/null 2>&1") != 0) {
      *why = "python3 with its yaml module is not installed (scripts/setup.sh installs python3-yaml)";
      return std::nullopt;
    }
    cmd = "python3 -c 'import json,sys,yaml; print(json.dumps(yaml.safe_load(open(sys.argv[1])), default=str))' '" +
          path + "'";
  } else {
    const std::string tools = std::string(ZARN_TEST_SOURCE_DIR) + "/tests/tools";
    if (access((tools + "/node_modules/smol-toml/package.json").c_str(), F_OK) != 0 ||
        std::system("command -v node >/dev/null 2>&1") != 0) {
      *why = "node or smol-toml under tests/tools is not installed (scripts/setup.sh runs npm ci there)";
      return std::nullopt;
    }
    cmd = "node '" + tools + "/toml_to_json.mjs' '" + path + "'";
  }
  auto doc = nlohmann::json::parse(testing::CommandOutput(cmd), nullptr, false);
  EXPECT_FALSE(doc.is_discarded()) << path;
  return doc;
}

// The documents of a YAML file as the pinned YAML 1.2 reader (tests/tools)
// sees them; nothing when node or the reader is not installed.
std::optional<nlohmann::json> ReadWithYAML12(const std::string& path) {
  const std::string tools = std::string(ZARN_TEST_SOURCE_DIR) + "/tests/tools";
  if (access((tools + "/node_modules/yaml/package.json").c_str(), F_OK) != 0 ||
      std::system("command -v node >/dev/null 2>&1") != 0) {
    return std::nullopt;
  }
  return nlohmann::json::parse(testing::CommandOutput("node '" + tools + "/yaml_to_json.mjs' '" + path + "'"), nullptr,
                               false);
}

class EveryConfigurator : public ::testing::TestWithParam<ToolCase> {};

TEST_P(EveryConfigurator, ABrokenFileIsRefusedAndLeftByteForByte) {
  const ToolCase& c = GetParam();
  Sandbox box;
  box.Write(c.file, c.broken);
  Error err = Configure(c, box.env);
  ASSERT_TRUE(err);
  EXPECT_TRUE(err.Text().starts_with("parse " + box.Path(c.file) + " (非法 " + c.format + ",拒绝覆盖以免丢失原内容): "))
      << err.Text();
  EXPECT_EQ(box.Read(c.file), c.broken);
  if (std::string_view(c.id) != "hermes" && std::string_view(c.id) != "claude-code") {
    // The servers go into the same file: refused the same way.
    MCPInjection injected = InjectMCP(c.id, MCPKeys{.PlanKey = kPlanKey}, box.env, {WithCodexConfig("global", "")});
    EXPECT_TRUE(injected.error);
    EXPECT_EQ(box.Read(c.file), c.broken);
  }
  Error reset = Reset(c, box.env);
  EXPECT_TRUE(reset);
  EXPECT_EQ(box.Read(c.file), c.broken);
  EXPECT_TRUE(box.Leftovers().empty());
}

TEST_P(EveryConfigurator, ConfigureThenResetGivesBackTheUsersOwnFile) {
  const ToolCase& c = GetParam();
  Sandbox box;
  const std::string path = box.Write(c.file, c.users);
  std::string why;
  auto original = ReadIndependently(path, c.format, &why);
  if (!original) ZARN_MISSING_REAL_PEER(why);

  ASSERT_FALSE(Configure(c, box.env)) << c.id;
  auto written = ReadIndependently(path, c.format, &why);
  ASSERT_TRUE(written && !written->is_discarded());
  if (std::string_view(c.format) == "YAML") {
    // A YAML 1.2 reader takes the file too, as one document.
    if (auto docs = ReadWithYAML12(path)) {
      ASSERT_TRUE(docs->is_array()) << box.Read(c.file);
      EXPECT_EQ(docs->size(), 1u);
    }
  }
  const std::string stash = StashPathFor(path);
  if (access(stash.c_str(), F_OK) == 0) {
    EXPECT_EQ(ModeOf(stash), 0600u);
    EXPECT_EQ(box.Read(stash.substr(box.home.size() + 1)).find(kPlanKey), std::string::npos) << "the plan's key";
  }
  // A second configure keeps what the user had, not what the first wrote.
  ASSERT_FALSE(Configure(c, box.env)) << c.id;

  ASSERT_FALSE(Reset(c, box.env)) << c.id;
  auto after = ReadIndependently(path, c.format, &why);
  ASSERT_TRUE(after);
  EXPECT_EQ(*after, *original) << box.Read(c.file);
  EXPECT_NE(access(stash.c_str(), F_OK), 0) << "the stash goes with the reset";
  EXPECT_TRUE(box.Leftovers().empty());
}

// The file as this program reads it, in one text: the same text is the same
// document.
std::string Canonical(const std::string& path, std::string_view format) {
  if (format == "TOML") {
    auto doc = ReadTOMLObject(path);
    EXPECT_TRUE(doc) << path;
    return doc ? EncodeTOML(*doc) : "";
  }
  auto doc = format == "YAML" ? ReadYAMLObject(path) : ReadJSONObject(path);
  EXPECT_TRUE(doc) << path;
  return doc ? doc->dump() : "";
}

// A reset of a file never configured, and a second reset after a
// configure and a reset, leave the user's file as it reads.
TEST_P(EveryConfigurator, AResetTakesNothingOfTheUsers) {
  const ToolCase& c = GetParam();
  for (const std::vector<bool>& steps : {std::vector<bool>{false}, std::vector<bool>{true, false, false}}) {
    Sandbox box;
    const std::string path = box.Write(c.file, c.users);
    const std::string original = Canonical(path, c.format);
    for (size_t i = 0; i < steps.size(); ++i) {
      ASSERT_FALSE(steps[i] ? Configure(c, box.env) : Reset(c, box.env)) << c.id << ", step " << i;
      if (!steps[i]) {
        EXPECT_EQ(Canonical(path, c.format), original) << "step " << i << "\n" << box.Read(c.file);
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Tools, EveryConfigurator, ::testing::ValuesIn(kTools), Name);

// The tools whose configuration keeps a stash (all but Wendra, the last).
class EveryStashingConfigurator : public ::testing::TestWithParam<ToolCase> {};

// A stash cut short or of a layout this version does not know: reset and
// configure refuse, naming the stash, and leave both files as they were.
TEST_P(EveryStashingConfigurator, AStashThatCannotBeUsedStopsResetAndConfigure) {
  const ToolCase& c = GetParam();
  for (const char* broken : {"cut short", R"({"layout": 7, "user": {}, "wrote": {}})"}) {
    SCOPED_TRACE(broken);
    Sandbox box;
    const std::string path = box.Write(c.file, c.users);
    ASSERT_FALSE(Configure(c, box.env)) << c.id;
    const std::string stash = StashPathFor(path);
    const std::string rel = stash.substr(box.home.size() + 1);
    std::string content = box.Read(rel);
    ASSERT_FALSE(content.empty());
    content = std::string_view(broken) == "cut short" ? content.substr(0, content.size() / 2) : broken;
    box.Write(rel, content);
    const std::string settings = box.Read(c.file);
    for (auto run : {Reset, Configure}) {
      Error err = run(c, box.env);
      ASSERT_TRUE(err);
      EXPECT_TRUE(err.Text().starts_with("parse " + stash + " (")) << err.Text();
      EXPECT_EQ(box.Read(c.file), settings);
      EXPECT_EQ(box.Read(rel), content);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Tools, EveryStashingConfigurator, ::testing::ValuesIn(kTools, kTools + 5), Name);

// Twenty runs at once on one home, half configuring Claude Code and half
// adding one MCP server each to the same file: every server and every
// variable is there afterwards.
TEST(Configurators, ParallelRunsOnOneHomeLoseNothing) {
  Sandbox box;
  box.Write(".claude.json", R"({"users": {"kept": true}})");
  const std::vector<MCPServerSpec> servers = BuiltinMCPList(box.env);
  std::vector<pid_t> children;
  for (int i = 0; i < 20; ++i) {
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      bool ok = true;
      if (i % 2 == 0) {
        const std::string& id = servers[static_cast<size_t>(i / 2) % servers.size()].ID;
        MCPKeys keys{.PlanKey = kPlanKey,
                     .OpenNorrelKey = "onr-key",
                     .OmitSearch = id != "web-search",
                     .OmitQuandra = id != "quandra-search",
                     .OmitOpenNorrel = id != "opennorrel-dataplane",
                     .OmitONRControlplane = id != "opennorrel-controlplane"};
        ok = !InjectMCP("claude-code", keys, box.env).error;
      } else {
        auto configurator = For("claude-code", box.env);
        ok = configurator && (*configurator)->Configure(EveryToolsPlan()).has_value();
      }
      _exit(ok ? 0 : 1);
    }
    children.push_back(pid);
  }
  for (pid_t pid : children) {
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  const nlohmann::json doc = box.ReadJSON(".claude.json");
  EXPECT_EQ(doc["users"], nlohmann::json({{"kept", true}}));
  EXPECT_EQ(doc["hasCompletedOnboarding"], true);
  ASSERT_TRUE(doc.contains("mcpServers"));
  for (const MCPServerSpec& s : servers) EXPECT_TRUE(doc["mcpServers"].contains(s.Name)) << s.Name;
  const nlohmann::json env = box.ReadJSON(".claude/settings.json")["env"];
  EXPECT_EQ(env["ANTHROPIC_AUTH_TOKEN"], kPlanKey);
  EXPECT_TRUE(box.Leftovers().empty());
}

// Without a home folder the tools' files are unknown: configure fails and
// no lock folder appears in the working folder.
TEST(Configurators, WithoutAHomeNothingIsMadeInTheWorkingFolder) {
  Sandbox box;
  char cwd[4096];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  ASSERT_EQ(chdir(box.home.c_str()), 0);
  auto configurator = For("claude-code", Env{});
  ASSERT_TRUE(configurator);
  auto result = (*configurator)->Configure(EveryToolsPlan());
  EXPECT_FALSE(result);
  EXPECT_TRUE(InjectMCP("codex", MCPKeys{}, Env{}).error);
  EXPECT_NE(access((box.home + "/.zarncli").c_str(), F_OK), 0);
  ASSERT_EQ(chdir(cwd), 0);
}

}  // namespace
}  // namespace zarn::duvuror
