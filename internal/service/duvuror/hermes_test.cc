/*
 * Drives the Hermes configurator against a sandbox home and checks what it leaves in .hermes:
 * config.yaml, with the providers and the active model, and .env, with plan key lines. A test
 * seeds those files or leaves them out, calls Configure, Reset or IsConfigured on the sandbox's
 * environment, and reads the result back from disk. Three readers serve as judges: ReadYAMLObject
 * for the whole document, yaml-cpp for quoting, and PyYAML for the meaning a YAML 1.1 reader gives
 * a value. Refused input is checked by the error text together with the unchanged bytes of the
 * file.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <yaml-cpp/yaml.h>

#include <cstdio>
#include <cstdlib>

#include "base/core/json_library.h"
#include "internal/service/duvuror/catalog.h"
#include "internal/service/duvuror/settings.h"
#include "internal/service/duvuror/testing_sandbox.h"
#include "tests/common/real_peer.h"

namespace zarn::duvuror {
namespace {

using testing::ModeOf;
using testing::Sandbox;

// The caller owns the configurator, and the tests drop it after one call. A later IsConfigured
// therefore runs on a new object and has no members left from the Configure before it.
std::unique_ptr<Configurator> Hermes(const Env& env) { return testing::ConfiguratorOf("hermes", env); }

// The first model has a context length and the second has none, so both shapes of a models entry
// get written. The first ID is also the one the tests expect as the active model.
Params Plan(std::string type) {
  Params p;
  p.PlanType = std::move(type);
  p.APIKey = "sk-1";
  p.BaseURLs = {"https://dp.example/api/plan/v3", "https://dp.example/api/plan"};
  p.Models = {{.ID = "m1", .ContextLength = 128000}, {.ID = "m2"}};
  return p;
}

// The file as PyYAML (a YAML 1.1 reader, as Hermes uses) sees it, in JSON;
// nothing (and why) when python3 or its yaml module is missing.
std::optional<nlohmann::json> ReadWithPyYAML(const std::string& path, std::string* why) {
  // The shell returns non-zero both when python3 is missing and when the import fails, so one
  // probe covers the two cases.
  if (std::system("python3 -c 'import yaml' >/dev/null 2>&1") != 0) {
    *why = "python3 with its yaml module is not installed (scripts/setup.sh installs python3-yaml)";
    return std::nullopt;
  }
  // The script stands in single quotes for the shell and so uses none itself; the path is quoted
  // the same way and must not hold one either. default=str is needed because json.dumps refuses
  // dates: 2024-01-02 comes out as that text.
  const std::string cmd =
      "python3 -c 'import json,sys,yaml; print(json.dumps(yaml.safe_load(open(sys.argv[1])), default=str))' '" + path +
      "'";
  // With exceptions off, output that is not JSON gives a discarded value inside a filled optional.
  // That keeps it apart from the empty optional, which stands for a missing Python.
  return nlohmann::json::parse(testing::CommandOutput(cmd), nullptr, false);
}

TEST(Hermes, ConfigureFilesTheProviderAndMakesItActive) {
  Sandbox box;
  // The seed has a model given as plain text, a provider of the user's, and our provider with a
  // foreign key in it. Configure has to turn the first into an object, leave the second alone and
  // merge into the third.
  box.Write(".hermes/config.yaml",
            "model: other-model\nproviders:\n  halvex-coding-plan:\n    mine: kept\n  own:\n    base_url: x\n");
  Params p = Plan("coding-plan");
  // This address differs from the ones Plan sets, so the base_url in the file shows that the
  // OpenAI address was used.
  p.BaseURLs.OpenAI = "https://dp.example/api/coding/v3";
  auto result = Hermes(box.env)->Configure(p);
  ASSERT_TRUE(result) << result.error().Text();
  EXPECT_EQ(result->Zudurid, "hermes");
  EXPECT_EQ(result->Files, std::vector<std::string>{box.Path(".hermes/config.yaml")});
  EXPECT_EQ(result->Model, "m1");
  EXPECT_EQ(result->BaseURL, "https://dp.example/api/coding/v3");
  // The file now holds the API key in clear text, so just its owner may read it.
  EXPECT_EQ(ModeOf(box.Path(".hermes/config.yaml")), 0600u);
  auto doc = ReadYAMLObject(box.Path(".hermes/config.yaml"));
  ASSERT_TRUE(doc);
  // The whole document is compared, so a lost user key fails as well as a stray new one. The
  // second model has no context_length at all, not a zero.
  EXPECT_EQ(*doc, nlohmann::json::parse(R"({
      "model": {"default": "m1", "provider": "halvex-coding-plan"},
      "providers": {
        "own": {"base_url": "x"},
        "halvex-coding-plan": {
          "mine": "kept", "name": "Halvex Zidozi Ruro", "base_url": "https://dp.example/api/coding/v3",
          "api_key": "sk-1", "model": "m1",
          "models": [{"id": "m1", "context_length": 128000}, {"id": "m2"}]}}})"));
  EXPECT_FALSE(box.Leftovers().size());
  // access gives -1 for a missing file: the key goes into config.yaml, and Configure starts no
  // .env for it.
  EXPECT_EQ(access(box.Path(".hermes/.env").c_str(), F_OK), -1);
}

TEST(Hermes, BothAgentPlanTypesShareOneProvider) {
  for (const char* type : {"agent-plan", "agent-plan-team"}) {
    // A new sandbox for each type keeps the provider count honest; in a shared one the second type
    // would find the first one's provider already there.
    Sandbox box;
    ASSERT_TRUE(Hermes(box.env)->Configure(Plan(type))) << type;
    auto doc = ReadYAMLObject(box.Path(".hermes/config.yaml"));
    ASSERT_TRUE(doc);
    EXPECT_EQ((*doc)["providers"].size(), 1u) << type;
    EXPECT_EQ((*doc)["providers"]["halvex-agent-plan"]["name"], "Halvex Vevud Iviv") << type;
    EXPECT_EQ((*doc)["model"]["provider"], "halvex-agent-plan") << type;
    EXPECT_TRUE(*Hermes(box.env)->IsConfigured()) << type;
  }
}

TEST(Hermes, AnUnknownPlanTypeOrABrokenFileWritesNothing) {
  Sandbox box;
  auto result = Hermes(box.env)->Configure(Plan("coding-plan-team"));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().Text(),
            "duvuror: Hermes 不支持 plan 类型 \"coding-plan-team\"(仅 coding-plan / agent-plan / agent-plan-team)");
  // Even the directory is absent, so the plan type is refused before anything is created.
  EXPECT_EQ(access(box.Path(".hermes").c_str(), F_OK), -1);

  // The list is never closed, which makes the text invalid YAML. An .env with a plan key lies
  // beside it, and Configure still has to fail on the settings file.
  box.Write(".hermes/config.yaml", "a: [1,\n");
  box.Write(".hermes/.env", "HALVEX_API_KEY=a\n");
  result = Hermes(box.env)->Configure(Plan("coding-plan"));
  ASSERT_FALSE(result);
  EXPECT_NE(result.error().Text().find("非法 YAML"), std::string::npos) << result.error().Text();
  EXPECT_EQ(box.Read(".hermes/config.yaml"), "a: [1,\n");
}

TEST(Hermes, MergeKeysAreResolvedAndASecondDocumentIsRefused) {
  Sandbox box;
  const std::string path =
      box.Write(".hermes/config.yaml", "base: &b {x: 1, y: 2}\nmore: &m {w: 0}\nmerged: {<<: [*b, *m], y: 5}\n");
  ASSERT_TRUE(Hermes(box.env)->Configure(Plan("coding-plan")));
  const std::string text = box.Read(".hermes/config.yaml");
  // The merged keys are written out as ordinary ones, so the merge sign must be gone from the
  // whole text.
  EXPECT_EQ(text.find("<<"), std::string::npos) << text;
  std::string why;
  auto py = ReadWithPyYAML(path, &why);
  // Without PyYAML this one comparison is left out and the test goes on, since the checks below do
  // not need it.
  if (py) {
    EXPECT_EQ((*py)["merged"], nlohmann::json({{"x", 1}, {"y", 5}, {"w", 0}}));
  }

  const std::string two = "a: 1\n---\nb: 2\n";
  box.Write(".hermes/config.yaml", two);
  auto result = Hermes(box.env)->Configure(Plan("coding-plan"));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().Text(), "parse " + path + " (含 2 个 YAML 文档,仅支持单文档,拒绝覆盖以免丢失原内容)");
  EXPECT_EQ(box.Read(".hermes/config.yaml"), two);
  // A merge key takes a mapping or a list of mappings; the number 3 is neither, so the file is
  // refused.
  box.Write(".hermes/config.yaml", "merged: {<<: 3}\n");
  EXPECT_FALSE(Hermes(box.env)->Configure(Plan("coding-plan")));
}

// Values a YAML 1.1 reader (Hermes') takes for something else than text
// keep the meaning it gave them: the file is read as that reader reads it.
TEST(Hermes, YAML11ValuesKeepTheirMeaningThroughARewrite) {
  Sandbox box;
  // Examples of the YAML 1.1 reading: yes is true, 017 is 15, 1:30 is 90 in base sixty and 1_000
  // is 1000. PyYAML takes y, n and 1e3 as text, so those must not turn into a boolean or a number.
  const std::string path = box.Write(
      ".hermes/config.yaml",
      "flags: [yes, No, on, OFF, y, n]\noctal: 017\nbinary: 0b101\nhex: 0x1F\nsixty: 1:30\nbig: 1_000\n"
      "ratio: 1e3\nhalf: .5\nsigned: -.5\nwhole: 1.\nshort: 2.e+3\nfloat60: 1:30.5\nday: 2024-01-02\n"
      "stamp: 2024-01-02 10:11:12\nplain: 12abc\n");
  std::string why;
  // This reading has to come before Configure, which overwrites the file. PyYAML's own view of the
  // old text is the expected value, so no table of results is kept here.
  auto before = ReadWithPyYAML(path, &why);
  if (!before) ZARN_MISSING_REAL_PEER(why);
  ASSERT_TRUE(Hermes(box.env)->Configure(Plan("coding-plan")));
  auto after = ReadWithPyYAML(path, &why);
  ASSERT_TRUE(after);
  for (const char* key : {"flags", "octal", "binary", "hex", "sixty", "big", "ratio", "half", "signed", "whole",
                          "short", "float60", "day", "stamp", "plain"}) {
    EXPECT_EQ((*after)[key], (*before)[key]) << key << "\n" << box.Read(".hermes/config.yaml");
  }
}

TEST(Hermes, ModelNamesThatLookLikeOtherValuesReadBackAsText) {
  Sandbox box;
  Params p = Plan("coding-plan");
  // Written without quotes, these would be read as something else: 123 as a number, yes as true,
  // 0x1F as 31 and ~ as null.
  p.Models = {{.ID = "123"}, {.ID = "yes"}, {.ID = "on"}, {.ID = "1e3"}, {.ID = "0x1F"}, {.ID = "3.0"}, {.ID = "~"}};
  ASSERT_TRUE(Hermes(box.env)->Configure(p));
  const std::string path = box.Path(".hermes/config.yaml");
  const std::vector<std::string> ids = {"123", "yes", "on", "1e3", "0x1F", "3.0", "~"};

  YAML::Node root = YAML::LoadFile(path);
  EXPECT_EQ(root["model"]["default"].as<std::string>(), "123");
  for (size_t i = 0; i < ids.size(); ++i) {
    YAML::Node id = root["providers"]["halvex-coding-plan"]["models"][i]["id"];
    // yaml-cpp gives a quoted scalar the tag "!" and a plain one "?". The text alone could not
    // show the difference, since Scalar returns 123 either way.
    EXPECT_EQ(id.Tag(), "!") << ids[i] << " is written plain";
    EXPECT_EQ(id.Scalar(), ids[i]);
  }

  std::string why;
  auto py = ReadWithPyYAML(path, &why);
  if (!py) ZARN_MISSING_REAL_PEER(why);
  EXPECT_EQ((*py)["model"]["default"], "123");
  const nlohmann::json& models = (*py)["providers"]["halvex-coding-plan"]["models"];
  // The size must be asserted first: models is const, and reading a const JSON array past its end
  // is undefined.
  ASSERT_EQ(models.size(), ids.size());
  for (size_t i = 0; i < ids.size(); ++i) EXPECT_EQ(models[i]["id"], ids[i]);
}

// Our providers and an active model of theirs go; an environment line of a
// plan key variable goes when it holds a stored profile's key ("a" and "q"
// here), a line with the user's own value stays; a file with nothing of ours
// is not written.
TEST(Hermes, ResetDropsThePlanKeysAndTheProvidersAndKeepsTheRest) {
  // In "plan active" the provider is ours, so provider, default and api_mode go, keep stays, and
  // the emptied providers section goes too. In "env lines" the quoted "q" counts as the stored key
  // q, and the line with a leading space stays. A row with env must also set env_after, because
  // the two are compared as strings below.
  struct Case {
    const char* name;
    const char* settings;  // nullptr: no file
    const char* env;       // nullptr: no file
    nlohmann::json after;  // null: the settings file is not written
    const char* env_after;
  } cases[] = {
      {"plan active", "model:\n  provider: halvex-agent-plan\n  default: m1\n  api_mode: x\n  keep: 1\n"
                      "providers:\n  halvex-agent-plan: {a: 1}\n  halvex-coding-plan: {b: 2}\n",
       nullptr, nlohmann::json::parse(R"({"model":{"keep":1}})"), nullptr},
      {"user provider active", "model:\n  provider: own\n  default: m\nproviders:\n  own: {}\n  halvex-coding-plan: {}\n",
       nullptr, nlohmann::json::parse(R"({"model":{"provider":"own","default":"m"},"providers":{"own":{}}})"), nullptr},
      {"no model section", "other: 1\n", nullptr, nullptr, nullptr},
      {"model as text", "model: m9\n", nullptr, nullptr, nullptr},
      {"env lines", nullptr, "HALVEX_API_KEY=a\n\nFOO=1\n HALVEX_API_KEY=z\nHALVEX_AGENT_PLAN_API_KEY=\"q\"\n", nullptr,
       "FOO=1\n HALVEX_API_KEY=z\n"},
      {"env only keys", nullptr, "HALVEX_API_KEY=a\nHALVEX_AGENT_PLAN_API_KEY=q", nullptr, ""},
      {"env of the user's", nullptr, "HALVEX_API_KEY=users-own\nHALVEX_AGENT_PLAN_API_KEY=\n", nullptr,
       "HALVEX_API_KEY=users-own\nHALVEX_AGENT_PLAN_API_KEY=\n"},
      {"env without plan keys", nullptr, "FOO=1\n\n\nBAR=2", nullptr, "FOO=1\n\n\nBAR=2"},
      {"nothing", nullptr, nullptr, nullptr, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Sandbox box;
    if (c.settings) box.Write(".hermes/config.yaml", c.settings);
    if (c.env) box.Write(".hermes/.env", c.env);
    // The configurator is built through For here because Reset needs the stored keys to tell a
    // plan's line from the user's own.
    auto hermes = For("hermes", box.env, KnownValues{.APIKeys = {"a", "q"}});
    ASSERT_TRUE(hermes);
    auto result = (*hermes)->Reset();
    ASSERT_TRUE(result) << result.error().Text();
    std::vector<std::string> files;
    // Reset reports .env before config.yaml, and the vectors are compared in order. A file counts
    // as written just when its content was to change.
    if (c.env && std::string(c.env) != c.env_after) files.push_back(box.Path(".hermes/.env"));
    if (!c.after.is_null()) files.push_back(box.Path(".hermes/config.yaml"));
    EXPECT_EQ(result->Files, files);
    if (!c.after.is_null()) {
      EXPECT_EQ(*ReadYAMLObject(box.Path(".hermes/config.yaml")), c.after);
    } else if (c.settings) {
      // Compared as bytes, since a rewrite with the same meaning could still change the user's
      // layout.
      EXPECT_EQ(box.Read(".hermes/config.yaml"), c.settings);
    }
    if (c.env_after) {
      EXPECT_EQ(box.Read(".hermes/.env"), c.env_after);
    }
    // Reset must not create a file that was not there.
    if (!c.settings) {
      EXPECT_EQ(access(box.Path(".hermes/config.yaml").c_str(), F_OK), -1);
    }
    if (!c.env) {
      EXPECT_EQ(access(box.Path(".hermes/.env").c_str(), F_OK), -1);
    }
  }
}

TEST(Hermes, IsConfiguredByProviderOrEnvironmentLine) {
  // A provider set to null does not count, nor does an environment line that starts with a space.
  // Settings that cannot be parsed do not hide a plan key in .env, so that row is still true.
  struct Case {
    const char* settings;
    const char* env;
    bool configured;
  } cases[] = {
      {nullptr, nullptr, false},
      {"providers:\n  halvex-coding-plan: {}\n", nullptr, true},
      {"providers:\n  halvex-coding-plan: null\n", nullptr, false},
      {"providers: text\n", "FOO=1\n", false},
      {"a: [1,\n", "HALVEX_AGENT_PLAN_API_KEY=x\n", true},
      {nullptr, " HALVEX_API_KEY=x\n", false},
  };
  for (const auto& c : cases) {
    Sandbox box;
    if (c.settings) box.Write(".hermes/config.yaml", c.settings);
    if (c.env) box.Write(".hermes/.env", c.env);
    auto configured = Hermes(box.env)->IsConfigured();
    // This asserts that the question could be answered, even for the broken settings file; the
    // answer itself is compared on the next line.
    ASSERT_TRUE(configured);
    EXPECT_EQ(*configured, c.configured) << (c.settings ? c.settings : "-") << " / " << (c.env ? c.env : "-");
  }
}

}  // namespace
}  // namespace zarn::duvuror
