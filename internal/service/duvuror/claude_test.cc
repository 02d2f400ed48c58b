/*
 * Runs the claude-code configurator against a sandboxed home seeded with files and environment
 * variables, then reads the resulting bytes, JSON and file modes back from disk. A new
 * configurator is built for each call, so what Reset knows of an earlier Configure has to come
 * from the files in the sandbox. Settings go to .claude/settings.json and the onboarding flag to
 * .claude.json. The last tests cover the shell's start-up file, which SHELL selects and which is
 * rewritten when a conflicting variable is set in the environment.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/core/json_library.h"
#include "internal/service/duvuror/catalog.h"
#include "internal/service/duvuror/configurators.h"
#include "internal/service/duvuror/testing_sandbox.h"

namespace zarn::duvuror {
namespace {

using testing::ModeOf;
using testing::Sandbox;

std::unique_ptr<Configurator> Claude(const Env& env) { return testing::ConfiguratorOf("claude-code", env); }

// The order in BaseURLs matters: the OpenAI address comes first and the Anthropic one second, and
// the tests expect the second in ANTHROPIC_BASE_URL. Models and Model stay unset, so the model
// name expected below is the plan's default.
Params CodingPlan() {
  Params p;
  p.PlanType = "coding-plan";
  p.APIKey = "sk-1";
  p.BaseURLs = {"https://dp.example/api/coding/v3", "https://dp.example/api/coding"};
  return p;
}

TEST(ClaudeCode, AFreshHomeGetsTheEnvironmentAndTheOnboardingFlag) {
  Sandbox box;
  auto result = Claude(box.env)->Configure(CodingPlan());
  ASSERT_TRUE(result) << result.error().Text();
  EXPECT_EQ(result->Zudurid, "claude-code");
  // Just the settings file is reported, although .claude.json is written as well.
  EXPECT_EQ(result->Files, std::vector<std::string>{box.Path(".claude/settings.json")});
  EXPECT_EQ(result->Model, "orlim-tolm-code");
  EXPECT_EQ(result->BaseURL, "https://dp.example/api/coding");
  // Comparing the whole document also catches extra keys. The types count too: the timeout is text
  // while the traffic switch is the number 1.
  EXPECT_EQ(box.ReadJSON(".claude/settings.json"), nlohmann::json::parse(R"({"env":{
      "ANTHROPIC_AUTH_TOKEN": "sk-1",
      "ANTHROPIC_BASE_URL": "https://dp.example/api/coding",
      "ANTHROPIC_MODEL": "orlim-tolm-code",
      "API_TIMEOUT_MS": "3000000",
      "CLAUDE_CODE_DISABLE_NONESSENTIAL_TRAFFIC": 1}})"));
  // Compared as text, which pins the two-space indentation and the final newline along with the
  // value.
  EXPECT_EQ(box.Read(".claude.json"), "{\n  \"hasCompletedOnboarding\": true\n}\n");
  // The file holds the token, so group and others get no access to it.
  EXPECT_EQ(ModeOf(box.Path(".claude/settings.json")), 0600u);
  EXPECT_TRUE(box.Leftovers().empty());
}

TEST(ClaudeCode, ConfigureKeepsOtherKeysAndFollowsTheSelectedModel) {
  Sandbox box;
  // "env" holds text here, so Configure has to replace it with an object and still keep "theme"
  // beside it.
  box.Write(".claude/settings.json", R"({"theme":"dark","env":"not a mapping"})");
  // The flag is the text "true", not the boolean; it has to become a real boolean while "projects"
  // stays.
  box.Write(".claude.json", R"({"hasCompletedOnboarding":"true","projects":{"/x":{}}})");
  Params p = CodingPlan();
  p.APIKey = "";
  // With p.Model unset the first entry is selected, so m1 is written and its 256000 becomes the
  // text "256000" for the compact window.
  p.Models = {{.ID = "m1", .ContextLength = 256000}, {.ID = "m2"}};
  auto result = Claude(box.env)->Configure(p);
  ASSERT_TRUE(result) << result.error().Text();
  nlohmann::json doc = box.ReadJSON(".claude/settings.json");
  EXPECT_EQ(doc["theme"], "dark");
  EXPECT_EQ(doc["env"]["ANTHROPIC_AUTH_TOKEN"], "");
  EXPECT_EQ(doc["env"]["ANTHROPIC_MODEL"], "m1");
  EXPECT_EQ(doc["env"]["CLAUDE_CODE_AUTO_COMPACT_WINDOW"], "256000");
  EXPECT_EQ(box.ReadJSON(".claude.json"),
            nlohmann::json::parse(R"({"hasCompletedOnboarding":true,"projects":{"/x":{}}})"));

  // A model without a context length drops the compact window again, and
  // the key of another client goes.
  box.Write(".claude/settings.json",
            R"({"env":{"ANTHROPIC_API_KEY":"old","CLAUDE_CODE_AUTO_COMPACT_WINDOW":"1","MINE":"x"}})");
  // Selecting m2, which has no context length, means the "1" written above must be removed instead
  // of being left as a stale window.
  p.Model = "m2";
  ASSERT_TRUE(Claude(box.env)->Configure(p));
  doc = box.ReadJSON(".claude/settings.json");
  EXPECT_FALSE(doc["env"].contains("ANTHROPIC_API_KEY"));
  EXPECT_FALSE(doc["env"].contains("CLAUDE_CODE_AUTO_COMPACT_WINDOW"));
  EXPECT_EQ(doc["env"]["MINE"], "x");
  EXPECT_EQ(doc["env"]["ANTHROPIC_MODEL"], "m2");
}

// A plan's Anthropic base URL on the data plane (the default one here).
constexpr const char* kPlanURL = "https://zarn.cn-beijing.halvex.example/api/coding";

// Without a stash, reset takes what an earlier version recognisably wrote
// (the plan's base URL, and the model and fixed values beside it) and
// nothing of a file it never configured.
TEST(ClaudeCode, ResetAndIsConfigured) {
  struct Case {
    const char* name;
    const char* settings;  // nullptr: no file
    bool configured;
    const char* after_reset;  // nullptr: the file is not written
  };
  // IsConfigured and Reset apply different tests. A null model or the traffic switch alone counts
  // as configured, an empty timeout does not. Reset needs the plan's base URL as proof: the
  // gateway "u" is reported as configured and yet left untouched. With the plan URL present,
  // values that match what we write go too, so a timeout of "3000000" is removed but the user's
  // "5" stays.
  const Case cases[] = {
      {"no file", nullptr, false, nullptr},
      {"env is text", R"({"env":"x"})", false, nullptr},
      {"no env", R"({"a":1})", false, nullptr},
      {"only an empty timeout", R"({"env":{"API_TIMEOUT_MS":""}})", false, nullptr},
      {"only the traffic switch", R"({"env":{"CLAUDE_CODE_DISABLE_NONESSENTIAL_TRAFFIC":1}})", true, nullptr},
      {"a null model", R"({"env":{"ANTHROPIC_MODEL":null}})", true, nullptr},
      {"the user's own gateway", R"({"env":{"ANTHROPIC_AUTH_TOKEN":"t","ANTHROPIC_BASE_URL":"u","MINE":"1"},"b":2})",
       true, nullptr},
      {"configured earlier",
       R"({"env":{"ANTHROPIC_AUTH_TOKEN":"sk-0","ANTHROPIC_BASE_URL":"https://zarn.cn-beijing.halvex.example/api/coding",
                  "ANTHROPIC_MODEL":"m","API_TIMEOUT_MS":"3000000","CLAUDE_CODE_AUTO_COMPACT_WINDOW":"1",
                  "CLAUDE_CODE_DISABLE_NONESSENTIAL_TRAFFIC":1,"MINE":"1"},"b":2})",
       true, R"({"env":{"MINE":"1"},"b":2})"},
      {"configured earlier, a timeout of the user's",
       R"({"env":{"ANTHROPIC_BASE_URL":"https://zarn.cn-beijing.halvex.example/api/coding","API_TIMEOUT_MS":"5"}})",
       true, R"({"env":{"API_TIMEOUT_MS":"5"}})"},
      {"broken", "{", false, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Sandbox box;
    if (c.settings) box.Write(".claude/settings.json", c.settings);
    auto configured = Claude(box.env)->IsConfigured();
    ASSERT_TRUE(configured);
    EXPECT_EQ(*configured, c.configured);
    auto reset = Claude(box.env)->Reset();
    // Broken JSON reads as not configured without an error, whereas Reset must fail, because
    // rewriting the file would lose its content.
    if (std::string_view(c.name) == "broken") {
      ASSERT_FALSE(reset);
      EXPECT_EQ(box.Read(".claude/settings.json"), "{");
      continue;
    }
    ASSERT_TRUE(reset) << reset.error().Text();
    if (c.after_reset == nullptr) {
      EXPECT_TRUE(reset->Files.empty());
      // Read gives an empty string for a file that does not exist, so this also checks that Reset
      // creates none.
      EXPECT_EQ(box.Read(".claude/settings.json"), c.settings ? c.settings : "");
    } else {
      EXPECT_EQ(reset->Files, std::vector<std::string>{box.Path(".claude/settings.json")});
      EXPECT_EQ(box.ReadJSON(".claude/settings.json"), nlohmann::json::parse(c.after_reset));
    }
  }
}

// The user's own token, gateway and model: a reset of the file never
// configured keeps them, and after a configure and a reset a second reset
// keeps them too.
TEST(ClaudeCode, TheUsersOwnGatewaySurvivesResetsOnceGivenBack) {
  // The timeout equals the value Configure itself writes. It must survive all the same, because it
  // was in the file before we touched it.
  const nlohmann::json users = nlohmann::json::parse(R"({"env": {
      "ANTHROPIC_AUTH_TOKEN": "sk-users-token", "ANTHROPIC_BASE_URL": "https://gateway.users.example",
      "ANTHROPIC_MODEL": "their-model", "API_TIMEOUT_MS": "3000000"}})");
  Sandbox box;
  box.Write(".claude/settings.json", users.dump());
  ASSERT_TRUE(Claude(box.env)->Reset());
  EXPECT_EQ(box.ReadJSON(".claude/settings.json"), users);
  ASSERT_TRUE(Claude(box.env)->Configure(CodingPlan()));
  // The first pass gives the values back after Configure. The second finds a file that is the
  // user's again and must not mistake the "3000000" in it for ours.
  for (int i = 0; i < 2; ++i) {
    ASSERT_TRUE(Claude(box.env)->Reset());
    EXPECT_EQ(box.ReadJSON(".claude/settings.json"), users) << "reset " << i + 1;
  }
}

// A file configured by a version without the stash, configured again for
// another plan profile: the earlier plan's key and model are ours, not the
// user's, and the reset leaves no plan key behind.
TEST(ClaudeCode, AnEarlierConfigurationIsNotStashedAsTheUsers) {
  // Two ways to recognise an earlier configuration: by the plan's base URL in the file, or, when
  // that was edited, by a token equal to one of the known API keys.
  struct Case {
    const char* name;
    nlohmann::json earlier;
    KnownValues known;
  } cases[] = {
      {"by its base URL",
       {{"ANTHROPIC_AUTH_TOKEN", "sk-a"}, {"ANTHROPIC_BASE_URL", kPlanURL}, {"ANTHROPIC_MODEL", "m-a"}}, {}},
      {"by a stored key, the base URL edited since",
       {{"ANTHROPIC_AUTH_TOKEN", "sk-a"}, {"ANTHROPIC_BASE_URL", "https://proxy.users.example"},
        {"ANTHROPIC_MODEL", "m-a"}},
       {.APIKeys = {"sk-a"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Sandbox box;
    nlohmann::json env = c.earlier;
    // EDITOR stands for a setting of the user's and has to survive; the timeout carries our fixed
    // value and is expected to go with the rest.
    env["EDITOR"] = "vim";
    env["API_TIMEOUT_MS"] = "3000000";
    box.Write(".claude/settings.json", nlohmann::json{{"env", env}}.dump());
    // Built with For directly, since the Claude helper has no way to pass known values.
    auto claude = For("claude-code", box.env, c.known);
    ASSERT_TRUE(claude);
    Params other = CodingPlan();
    other.APIKey = "sk-b";
    other.BaseURLs.Anthropic = "https://zarn.cn-shanghai.halvex.example/api/plan";
    ASSERT_TRUE((*claude)->Configure(other));
    // The old key must not reach the stash, or the reset would write it back as if the user had
    // set it.
    EXPECT_EQ(box.Read(".claude/settings.json.zarncli-stash").find("sk-a"), std::string::npos);
    ASSERT_TRUE((*claude)->Reset());
    const nlohmann::json after = box.ReadJSON(".claude/settings.json");
    if (c.known.APIKeys.empty()) {
      EXPECT_EQ(after, nlohmann::json::parse(R"({"env": {"EDITOR": "vim"}})"));
    } else {
      // The edited base URL was the user's: it comes back, without our key.
      EXPECT_EQ(after, nlohmann::json::parse(R"({"env": {"EDITOR": "vim", "ANTHROPIC_BASE_URL":
                                                                 "https://proxy.users.example"}})"));
    }
  }
}

TEST(ClaudeCode, BrokenFilesAreRefusedAndLeftAsTheyWere) {
  Sandbox box;
  // An array is valid JSON but not an object, so it is refused like broken text. The settings file
  // must not exist afterwards: the check on .claude.json comes before the first write.
  box.Write(".claude.json", "[]");
  auto result = Claude(box.env)->Configure(CodingPlan());
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().Text(),
            "parse " + box.Path(".claude.json") +
                " (非法 JSON,拒绝覆盖以免丢失原内容): json: cannot unmarshal array into Go value of type "
                "map[string]interface {}");
  EXPECT_EQ(box.Read(".claude.json"), "[]");
  EXPECT_EQ(access(box.Path(".claude/settings.json").c_str(), F_OK), -1);

  Sandbox second;
  second.Write(".claude/settings.json", "{\"env\": ");
  result = Claude(second.env)->Configure(CodingPlan());
  ASSERT_FALSE(result);
  EXPECT_TRUE(result.error().Text().starts_with("parse " + second.Path(".claude/settings.json") + " (非法 JSON"));
  EXPECT_EQ(second.Read(".claude/settings.json"), "{\"env\": ");
  EXPECT_TRUE(second.Leftovers().empty());

  // A plain open for reading blocks on a FIFO without a writer, so this test finishes only if such
  // a file is refused up front. The error starts with "read", not "parse", as no content was
  // obtained.
  Sandbox fifo;
  ASSERT_EQ(mkdir(fifo.Path(".claude").c_str(), 0755), 0);
  ASSERT_EQ(mkfifo(fifo.Path(".claude/settings.json").c_str(), 0600), 0);
  result = Claude(fifo.env)->Configure(CodingPlan());
  ASSERT_FALSE(result);
  EXPECT_TRUE(result.error().Text().starts_with("read " + fifo.Path(".claude/settings.json"))) << result.error().Text();
  EXPECT_TRUE(fifo.Leftovers().empty());
}

// Of these lines the two exports of ANTHROPIC_API_KEY and ANTHROPIC_BASE_URL go, the first despite
// its indentation and trailing spaces, and so does the helper's marker comment. The model export,
// the commented-out key and ANTHROPIC_AUTH_TOKEN_X stay: names must match in full.
constexpr const char* kZshrc =
    "export PATH=$PATH:/opt/bin\n"
    "  export ANTHROPIC_API_KEY=sk-old  \n"
    "export ANTHROPIC_MODEL=m\n"
    "#export ANTHROPIC_API_KEY=sk-commented\n"
    "# zarn-helper: added earlier\n"
    "export ANTHROPIC_BASE_URL=https://old\n"
    "export ANTHROPIC_AUTH_TOKEN_X=keep\n";

constexpr const char* kZshrcAfter =
    "export PATH=$PATH:/opt/bin\n"
    "export ANTHROPIC_MODEL=m\n"
    "#export ANTHROPIC_API_KEY=sk-commented\n"
    "export ANTHROPIC_AUTH_TOKEN_X=keep\n";

TEST(ClaudeCode, ConflictingShellExportsGoAndTheStartUpFileKeepsItsModeAndABackup) {
  Sandbox box;
  // One conflicting variable in the environment is enough to start the clean-up, which then
  // removes the base URL export as well.
  box.env.vars["ANTHROPIC_API_KEY"] = "sk-old";
  box.env.vars["SHELL"] = "/bin/zsh";
  const std::string rc = box.Write(".zshrc", kZshrc);
  ASSERT_EQ(chmod(rc.c_str(), 0600), 0);
  ASSERT_TRUE(Claude(box.env)->Configure(CodingPlan()));
  EXPECT_EQ(box.Read(".zshrc"), kZshrcAfter);
  EXPECT_EQ(ModeOf(rc), 0600u);
  // The backup holds the content from before the rewrite, including the old key, hence the same
  // 0600 mode.
  EXPECT_EQ(box.Read(".zshrc.zarncli.bak"), kZshrc);
  EXPECT_EQ(ModeOf(rc + ".zarncli.bak"), 0600u);
  EXPECT_TRUE(box.Leftovers().empty());
}

TEST(ClaudeCode, AStartUpFileBehindALinkIsRewrittenAtItsTarget) {
  Sandbox box;
  box.env.vars["ANTHROPIC_BASE_URL"] = "https://old";
  // An empty SHELL falls back to .profile.
  box.env.vars["SHELL"] = "";
  const std::string target = box.Write("dotfiles/profile", kZshrc);
  ASSERT_EQ(chmod(target.c_str(), 0640), 0);
  ASSERT_EQ(symlink(target.c_str(), box.Path(".profile").c_str()), 0);
  ASSERT_TRUE(Claude(box.env)->Configure(CodingPlan()));
  struct stat st;
  ASSERT_EQ(lstat(box.Path(".profile").c_str(), &st), 0);
  // Replacing the path by a rename would turn the link into a regular file; the new content has to
  // land in the target, with the target's 0640 mode. The backup sits beside the link.
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  EXPECT_EQ(box.Read("dotfiles/profile"), kZshrcAfter);
  EXPECT_EQ(ModeOf(target), 0640u);
  EXPECT_EQ(box.Read(".profile.zarncli.bak"), kZshrc);
}

TEST(ClaudeCode, TheStartUpFileIsLeftAloneWithoutConflictingVariables) {
  struct Case {
    const char* shell;
    const char* rc;
  };
  for (const Case& c : {Case{"/usr/bin/bash", ".bashrc"}, Case{"/usr/local/bin/fish", ".config/fish/config.fish"}}) {
    Sandbox box;
    box.env.vars["SHELL"] = c.shell;
    box.Write(c.rc, kZshrc);
    ASSERT_TRUE(Claude(box.env)->Configure(CodingPlan()));
    EXPECT_EQ(box.Read(c.rc), kZshrc) << c.shell;
    // The value differs from the one exported in the file, yet the export is removed: the
    // variable's presence decides, not its value.
    box.env.vars["ANTHROPIC_API_KEY"] = "x";
    ASSERT_TRUE(Claude(box.env)->Configure(CodingPlan()));
    EXPECT_EQ(box.Read(c.rc), kZshrcAfter) << c.shell;
  }
}

}  // namespace
}  // namespace zarn::duvuror
