/*
 * Drives the codex configurator against a throwaway home and checks what is left on disk: the TOML
 * settings, the JSON model catalog beside them, and what a reset gives back. The settings are read
 * through ReadTOML and then AsJSON, so comparisons with an expected document do not depend on key
 * order or layout. Each test makes its own Sandbox, and its env is what points the configurator at
 * that home. Steps inside a test build on the files left by earlier steps, so their order matters.
 */
#include "base/core/json_library.h"
#include "internal/service/duvuror/codex.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <sstream>

#include "internal/service/duvuror/testing_sandbox.h"
#include "internal/service/duvuror/toml_doc.h"
#include "tests/common/real_peer.h"

namespace zarn::duvuror {
namespace {

using testing::ModeOf;
using testing::Sandbox;

// The tests call this anew for each operation, so nothing can pass from a Configure to a later
// Reset in memory; it has to be found again on disk.
std::unique_ptr<Configurator> Codex(const Env& env) { return testing::ConfiguratorOf("codex", env); }

Params AgentPlan() {
  Params p;
  p.PlanType = "agent-plan";
  p.ProviderName = "Halvex (Vevud Iviv)";
  p.APIKey = "sk-agent";
  // Codex is expected to take the first address; the second, without "/v3", must not turn up in
  // its settings.
  p.BaseURLs = {"https://dp.example/api/plan/v3", "https://dp.example/api/plan"};
  // "image" stands before "text" on purpose: the catalog is expected to list them in its own
  // order.
  p.Models = {{.ID = "m1", .ContextLength = 256000, .Input = {"image", "text"}}};
  return p;
}

// A failed read is recorded as a test failure and yields an empty table, so the caller can go on
// without dereferencing an error.
toml::table ReadTOML(const std::string& path) {
  auto doc = ReadTOMLObject(path);
  EXPECT_TRUE(doc) << doc.error().Text();
  return doc ? *doc : toml::table{};
}

nlohmann::json AsJSON(const toml::table& t) {
  std::ostringstream out;
  toml::json_formatter formatter(t);
  out << formatter;
  return nlohmann::json::parse(out.str());
}

// The file as an independent TOML reader (smol-toml under node) sees it;
// nothing (and why) when node or the package is not installed.
std::optional<nlohmann::json> ReadWithSmolToml(const std::string& path, std::string* why) {
  const std::string tools = std::string(ZARN_TEST_SOURCE_DIR) + "/tests/tools";
  if (access((tools + "/node_modules/smol-toml/package.json").c_str(), F_OK) != 0) {
    *why = "smol-toml is not installed under tests/tools (scripts/setup.sh installs node and runs npm ci there)";
    return std::nullopt;
  }
  if (std::system("command -v node >/dev/null 2>&1") != 0) {
    *why = "node is not installed";
    return std::nullopt;
  }
  const std::string out = testing::CommandOutput("node '" + tools + "/toml_to_json.mjs' '" + path + "'");
  // Exceptions are off, so output that is not JSON comes back as a discarded value rather than as
  // nothing. The caller's comparison then fails, instead of the reader being reported as not
  // installed.
  return nlohmann::json::parse(out, nullptr, false);
}

TEST(Codex, AnAgentPlanBecomesTheSelectedProviderWithAModelCatalog) {
  Sandbox box;
  auto result = Codex(box.env)->Configure(AgentPlan());
  ASSERT_TRUE(result) << result.error().Text();
  const std::string config = box.Path(".codex/zarncli.config.toml");
  EXPECT_EQ(result->Files, std::vector<std::string>{config});
  EXPECT_EQ(result->Model, "m1");
  EXPECT_EQ(result->BaseURL, "https://dp.example/api/plan/v3");
  // The settings hold the plan's key as a bearer token, so only the owner may read them.
  EXPECT_EQ(ModeOf(config), 0600u);

  const std::string catalog = box.Path(".codex/zarncli.models.json");
  // The literal is cut in two to insert the catalog's path. The second half needs the J delimiter
  // because the provider name ends in a bracket followed by a quote, which would close a plain raw
  // string early.
  const nlohmann::json want = nlohmann::json::parse(R"({
      "model": "m1",
      "model_provider": "zarncli-agent-plan",
      "model_context_window": 256000,
      "model_catalog_json": ")" + catalog + R"J(",
      "model_providers": {"zarncli-agent-plan": {
        "name": "Halvex (Vevud Iviv)",
        "base_url": "https://dp.example/api/plan/v3",
        "wire_api": "responses",
        "experimental_bearer_token": "sk-agent"}}})J");
  EXPECT_EQ(AsJSON(ReadTOML(config)), want);
  const std::string text = box.Read(".codex/zarncli.config.toml");
  // The comparison above sees only parsed values; these two checks pin the written form, such as
  // 256000 as plain digits.
  EXPECT_NE(text.find("model_provider = \"zarncli-agent-plan\"\n"), std::string::npos) << text;
  EXPECT_NE(text.find("model_context_window = 256000\n"), std::string::npos) << text;

  nlohmann::json models = nlohmann::json::parse(box.Read(".codex/zarncli.models.json"));
  ASSERT_EQ(models["models"].size(), 1u);
  const nlohmann::json& entry = models["models"][0];
  // Pins the number of fields in a catalog entry, so adding or dropping one there means changing
  // this count.
  EXPECT_EQ(entry.size(), 30u);
  EXPECT_EQ(entry["slug"], "m1");
  EXPECT_EQ(entry["display_name"], "m1 (Halvex (Vevud Iviv))");
  EXPECT_EQ(entry["input_modalities"], nlohmann::json::array({"text", "image"}));
  EXPECT_EQ(entry["context_window"], 256000);
  EXPECT_EQ(entry["max_context_window"], 256000);
  EXPECT_EQ(entry["truncation_policy"], nlohmann::json::parse(R"({"mode":"bytes","limit":10000})"));
  EXPECT_EQ(entry["supported_reasoning_levels"].size(), 4u);
  EXPECT_TRUE(entry["upgrade"].is_null());

  std::string why;
  auto independent = ReadWithSmolToml(config, &why);
  if (!independent) ZARN_MISSING_REAL_PEER("independent TOML reader unavailable: " << why);
  // Comparing with a second parser catches a mistake that the program's own TOML writer and reader
  // might share.
  EXPECT_EQ(*independent, want);
}

TEST(Codex, NormalizeScopeAndProfile) {
  // A null error marks a row that must succeed. In the other rows the two want fields are null and
  // are not read.
  struct Case {
    const char* scope;
    const char* profile;
    const char* want_scope;
    const char* want_profile;
    const char* error;
  };
  // An empty scope becomes "profile", a blank profile becomes "zarncli", and " work " is trimmed.
  // In the row with "Profile" and "a b" both are wrong and the scope's error is expected, so the
  // scope has to be checked first, and with case.
  const Case cases[] = {
      {"", "  ", "profile", "zarncli", nullptr},
      {"global", " work ", "global", "work", nullptr},
      {"profile", "a_B-9", "profile", "a_B-9", nullptr},
      {"global", "a b", nullptr, nullptr,
       "invalid codex profile name \"a b\": only letters, numbers, hyphen and underscore are supported"},
      {"Profile", "a b", nullptr, nullptr, "unknown codex config scope: Profile"},
      {"profile", "../x", nullptr, nullptr,
       "invalid codex profile name \"../x\": only letters, numbers, hyphen and underscore are supported"},
  };
  for (const auto& c : cases) {
    auto got = NormalizeCodexConfig(c.scope, c.profile);
    if (c.error) {
      ASSERT_FALSE(got) << c.scope << "/" << c.profile;
      EXPECT_EQ(got.error().Text(), c.error);
    } else {
      ASSERT_TRUE(got) << got.error().Text();
      EXPECT_EQ(got->scope, c.want_scope);
      EXPECT_EQ(got->profile, c.want_profile);
    }
  }
  Sandbox box;
  EXPECT_EQ(*CodexConfigPathFor(box.env, "profile", "work"), box.Path(".codex/work.config.toml"));
  EXPECT_EQ(*CodexConfigPathFor(box.env, "global", ""), box.Path(".codex/config.toml"));
  // The catalog's name keeps the stem of the settings file: "a.config.toml" loses ".config.toml"
  // and gives "a.models.json", while "config.toml" loses only ".toml". A path with neither ending
  // just gets the suffix added.
  EXPECT_EQ(CodexModelCatalogPathFor("/x/config.toml"), "/x/config.models.json");
  EXPECT_EQ(CodexModelCatalogPathFor("/x/a.config.toml"), "/x/a.models.json");
  EXPECT_EQ(CodexModelCatalogPathFor("/x/plain"), "/x/plain.models.json");
}

TEST(Codex, BadScopeProfileOrFileWritesNothing) {
  Sandbox box;
  for (auto [scope, profile] : {std::pair{"Profile", ""}, std::pair{"profile", "a b"}}) {
    Params p = AgentPlan();
    p.CodexConfigScope = scope;
    p.CodexProfileName = profile;
    auto result = Codex(box.env)->Configure(p);
    ASSERT_FALSE(result);
    // Not even the folder may appear, so scope and profile must be checked before anything is
    // created.
    EXPECT_EQ(access(box.Path(".codex").c_str(), F_OK), -1) << scope;
  }
  // A key without a value is not valid TOML, so the file cannot be merged into.
  box.Write(".codex/zarncli.config.toml", "model = \n");
  auto result = Codex(box.env)->Configure(AgentPlan());
  ASSERT_FALSE(result);
  EXPECT_TRUE(result.error().Text().starts_with("parse " + box.Path(".codex/zarncli.config.toml") +
                                                " (非法 TOML,拒绝覆盖以免丢失原内容): toml: line 1"))
      << result.error().Text();
  EXPECT_EQ(box.Read(".codex/zarncli.config.toml"), "model = \n");
  // The catalog must not be written before the existing settings have parsed, or a refused run
  // would leave it behind.
  EXPECT_EQ(access(box.Path(".codex/zarncli.models.json").c_str(), F_OK), -1);
  EXPECT_TRUE(box.Leftovers().empty());
}

TEST(Codex, TheCatalogListsOnlyModelsWithAContextLengthAndGoesWithTheLast) {
  Sandbox box;
  Params p = AgentPlan();
  p.ProviderName = "";
  // The first ID has blanks around it: the slug keeps them and the display name drops them.
  // "video" is left out of the modalities, which leaves just "text".
  p.Models = {{.ID = " m0 ", .ContextLength = 1000, .Input = {"video"}}, {.ID = "m2"}};
  ASSERT_TRUE(Codex(box.env)->Configure(p));
  nlohmann::json models = nlohmann::json::parse(box.Read(".codex/zarncli.models.json"));
  ASSERT_EQ(models["models"].size(), 1u);
  EXPECT_EQ(models["models"][0]["slug"], " m0 ");
  EXPECT_EQ(models["models"][0]["display_name"], "m0");
  EXPECT_EQ(models["models"][0]["input_modalities"], nlohmann::json::array({"text"}));
  // With no provider name given, the provider's id serves as its name.
  EXPECT_EQ(AsJSON(ReadTOML(box.Path(".codex/zarncli.config.toml")))["model_providers"]["zarncli-agent-plan"]["name"],
            "zarncli-agent-plan");

  // The list still holds " m0 " with its 1000, yet choosing "m2" must drop both context keys and
  // delete the catalog written by the first run.
  p.Model = "m2";  // no known context length
  ASSERT_TRUE(Codex(box.env)->Configure(p));
  nlohmann::json doc = AsJSON(ReadTOML(box.Path(".codex/zarncli.config.toml")));
  EXPECT_FALSE(doc.contains("model_context_window"));
  EXPECT_FALSE(doc.contains("model_catalog_json"));
  EXPECT_EQ(doc["model"], "m2");
  EXPECT_EQ(access(box.Path(".codex/zarncli.models.json").c_str(), F_OK), -1);

  // A catalog path that points elsewhere is forgotten, never deleted.
  const std::string other = box.Write("mine.models.json", "{}");
  box.Write(".codex/zarncli.config.toml", "model_catalog_json = \"" + other + "\"\n");
  // p still selects "m2", so this run has no catalog of its own and the foreign path has to leave
  // the settings.
  ASSERT_TRUE(Codex(box.env)->Configure(p));
  EXPECT_EQ(box.Read("mine.models.json"), "{}");
  EXPECT_FALSE(AsJSON(ReadTOML(box.Path(".codex/zarncli.config.toml"))).contains("model_catalog_json"));
}

TEST(Codex, ResetRemovesOnlyWhatWeOwn) {
  Sandbox box;
  // Resetting a home without settings succeeds, and leaves an empty file that is listed in the
  // result.
  auto fresh = Codex(box.env)->Reset();
  ASSERT_TRUE(fresh) << fresh.error().Text();
  EXPECT_EQ(fresh->Files, std::vector<std::string>{box.Path(".codex/zarncli.config.toml")});
  struct stat st;
  ASSERT_EQ(stat(box.Path(".codex/zarncli.config.toml").c_str(), &st), 0);
  EXPECT_EQ(st.st_size, 0);

  // Only the zarncli-coding-plan table is ours here. The active provider is "mine", so the model
  // and the window of 5 must stay.
  box.Write(".codex/zarncli.config.toml",
            "model_provider = \"mine\"\nmodel = \"gpt\"\nmodel_context_window = 5\n"
            "[model_providers.mine]\nname = \"Mine\"\n[model_providers.zarncli-coding-plan]\nname = \"x\"\n");
  ASSERT_TRUE(Codex(box.env)->Reset());
  EXPECT_EQ(AsJSON(ReadTOML(box.Path(".codex/zarncli.config.toml"))),
            nlohmann::json::parse(R"({"model_provider":"mine","model":"gpt","model_context_window":5,
                                      "model_providers":{"mine":{"name":"Mine"}}})"));

  // The user's own model and provider come back with the reset.
  ASSERT_TRUE(Codex(box.env)->Configure(AgentPlan()));
  ASSERT_TRUE(Codex(box.env)->Reset());
  EXPECT_EQ(AsJSON(ReadTOML(box.Path(".codex/zarncli.config.toml"))),
            nlohmann::json::parse(R"({"model_provider":"mine","model":"gpt","model_context_window":5,
                                      "model_providers":{"mine":{"name":"Mine"}}})"));
  EXPECT_EQ(access(box.Path(".codex/zarncli.models.json").c_str(), F_OK), -1);
}

TEST(Codex, IsConfiguredLooksAtTheDefaultProfileThenTheGlobalFile) {
  Sandbox box;
  // Having no settings at all is a plain false, not an error.
  EXPECT_FALSE(*Codex(box.env)->IsConfigured());
  // A default profile that does not parse must not end the search: the global file still decides,
  // first true and then false.
  box.Write(".codex/zarncli.config.toml", "broken = ");
  // Our provider table is enough to count as configured, even when no model_provider selects it.
  box.Write(".codex/config.toml", "[model_providers.zarncli-agent-plan]\nname = \"x\"\n");
  EXPECT_TRUE(*Codex(box.env)->IsConfigured());
  box.Write(".codex/config.toml", "model_provider = \"mine\"\n");
  EXPECT_FALSE(*Codex(box.env)->IsConfigured());
  // The reverse case: the selected name alone counts without a table, and the profile's answer
  // wins although the global file names "mine".
  box.Write(".codex/zarncli.config.toml", "model_provider = \"zarncli-coding-plan\"\n");
  EXPECT_TRUE(*Codex(box.env)->IsConfigured());
}

TEST(Codex, AGlobalScopeWritesConfigTomlUnderCodexHome) {
  Sandbox box;
  // The "~" has to be expanded to the sandbox's home, so the settings are expected under alt
  // rather than .codex.
  box.env.vars["CODEX_HOME"] = "~/alt";
  Params p = AgentPlan();
  p.CodexConfigScope = "global";
  box.Write("alt/config.toml", "# mine\napproval = \"never\"\n[profiles.x]\nmodel = \"y\"\n");
  ASSERT_TRUE(Codex(box.env)->Configure(p));
  nlohmann::json doc = AsJSON(ReadTOML(box.Path("alt/config.toml")));
  EXPECT_EQ(doc["approval"], "never");
  EXPECT_EQ(doc["profiles"]["x"]["model"], "y");
  // The catalog follows the settings file into the moved folder and takes its stem, "config".
  EXPECT_EQ(doc["model_catalog_json"], box.Path("alt/config.models.json"));
}

}  // namespace
}  // namespace zarn::duvuror
