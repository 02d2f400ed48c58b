/*
 * Runs the opencode and wendra configurators against files in a Sandbox and compares the JSON on
 * disk with expected documents. A test typically writes a starting file, calls Configure or Reset,
 * then checks both the returned result and the file. OpenCode hands out a separate configurator
 * per call, so what Reset restores after Configure has to come from disk. For wendra both calls
 * just name a file, and IsConfigured depends on what that file holds.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include "base/core/json_library.h"
#include "internal/service/duvuror/catalog.h"
#include "internal/service/duvuror/testing_sandbox.h"

namespace zarn::duvuror {
namespace {

using testing::Sandbox;

std::unique_ptr<Configurator> OpenCode(const Env& env) { return testing::ConfiguratorOf("opencode", env); }

// Model stays empty, so the tests expect the first entry, m1, to be chosen. BaseURLs takes the
// OpenAI address first, then the Anthropic one.
Params Plan() {
  Params p;
  p.PlanType = "coding-plan";
  p.APIKey = "sk-1";
  p.BaseURLs = {"https://dp.example/api/coding/v3", "https://dp.example/api/coding"};
  p.Models = {{.ID = "m1", .ContextLength = 200000, .MaxTokens = 32000, .Input = {"text", "image"}},
              {.ID = "m2", .Input = {"file"}, .Output = {"text"}},
              {.ID = "m3"}};
  return p;
}

TEST(OpenCode, ConfigureWritesTheProviderWithLimitsAndModalities) {
  Sandbox box;
  box.Write(".config/opencode/opencode.json",
            R"({"defaultModel": "x/y", "provider": {"own": {"npm": "z"}}, "mcp": {"s": {}}})");
  auto result = OpenCode(box.env)->Configure(Plan());
  ASSERT_TRUE(result) << result.error().Text();
  EXPECT_EQ(result->Zudurid, "opencode");
  EXPECT_EQ(result->Files, std::vector<std::string>{box.Path(".config/opencode/opencode.json")});
  EXPECT_EQ(result->Model, "m1");
  EXPECT_EQ(result->BaseURL, "https://dp.example/api/coding/v3");
  nlohmann::json doc = box.ReadJSON(".config/opencode/opencode.json");
  EXPECT_FALSE(doc.contains("defaultModel"));
  EXPECT_TRUE(doc["$schema"].is_string());
  // The schema address is checked for its type and taken out, so the rest compares as one
  // document: m1 has context 200000 but output 4096 rather than 32000, m2 loses its "file" input,
  // and m3 gets neither limit nor modalities.
  doc.erase("$schema");
  EXPECT_EQ(doc, nlohmann::json::parse(R"({
    "model": "coding-plan/m1",
    "mcp": {"s": {}},
    "provider": {
      "own": {"npm": "z"},
      "coding-plan": {
        "npm": "@ai-sdk/openai-compatible", "name": "coding-plan",
        "options": {"baseURL": "https://dp.example/api/coding/v3", "apiKey": "sk-1"},
        "models": {
          "m1": {"name": "m1", "limit": {"context": 200000, "output": 4096},
                 "modalities": {"input": ["text", "image"], "output": []}},
          "m2": {"name": "m2", "modalities": {"input": [], "output": ["text"]}},
          "m3": {"name": "m3"}}}}})"));
  EXPECT_TRUE(*OpenCode(box.env)->IsConfigured());

  // The provider key still follows PlanType on a second run over the same file; ProviderName shows
  // up as the name inside it.
  Params named = Plan();
  named.ProviderName = "My Plan";
  ASSERT_TRUE(OpenCode(box.env)->Configure(named));
  EXPECT_EQ(box.ReadJSON(".config/opencode/opencode.json")["provider"]["coding-plan"]["name"], "My Plan");
}

TEST(OpenCode, ResetRemovesThePlanProvidersAndItsModel) {
  // A provider object that the reset empties disappears, as with agent-plan in the second row,
  // while "own" keeps it in the first. The model goes when its prefix is a plan's: coding-plan/m1
  // is dropped, own/m1 stays.
  struct Case {
    const char* name;
    const char* before;
    const char* after;  // nullptr: not written
  } cases[] = {
      {"plan model", R"({"$schema": "s", "provider": {"coding-plan": {}, "halvex-plan": {}, "own": {}}, "model": "coding-plan/m1"})",
       R"({"$schema": "s", "provider": {"own": {}}})"},
      {"user model", R"({"provider": {"agent-plan": {}}, "model": "own/m1", "mcp": {"x": {}}})",
       R"({"model": "own/m1", "mcp": {"x": {}}})"},
      {"no provider", R"({"defaultModel": "x"})", nullptr},
      {"provider not an object, a plan's model", R"({"provider": "x", "model": "coding-plan/m"})",
       R"({"provider": "x"})"},
      {"the user's schema", R"({"$schema": "https://opencode.ai/config.json", "model": "own/m1"})", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Sandbox box;
    box.Write(".config/opencode/opencode.json", c.before);
    auto result = OpenCode(box.env)->Reset();
    ASSERT_TRUE(result) << result.error().Text();
    if (c.after) {
      EXPECT_EQ(result->Files, std::vector<std::string>{box.Path(".config/opencode/opencode.json")});
      EXPECT_EQ(box.ReadJSON(".config/opencode/opencode.json"), nlohmann::json::parse(c.after));
    } else {
      EXPECT_TRUE(result->Files.empty());
      // Compares raw text, because a rewrite with equal JSON but other spacing would also count as
      // a change.
      EXPECT_EQ(box.Read(".config/opencode/opencode.json"), c.before);
    }
  }
}

// A schema address of the user's own, also the one we write, comes back
// with the reset; without one, ours goes.
TEST(OpenCode, ResetGivesTheUsersSchemaBack) {
  for (const char* schema : {"https://users.example/schema.json", "https://opencode.ai/config.json", ""}) {
    SCOPED_TRACE(schema);
    Sandbox box;
    nlohmann::json users = {{"model", "own/m1"}};
    if (*schema) users["$schema"] = schema;
    box.Write(".config/opencode/opencode.json", users.dump());
    ASSERT_TRUE(OpenCode(box.env)->Configure(Plan()));
    ASSERT_TRUE(OpenCode(box.env)->Reset());
    // The whole document has to match, so the user's own/m1 must be the model again too.
    EXPECT_EQ(box.ReadJSON(".config/opencode/opencode.json"), users);
    // The stash beside the configuration must not outlive the reset.
    EXPECT_NE(access(box.Path(".config/opencode/opencode.json.zarncli-stash").c_str(), F_OK), 0);
  }
}

TEST(OpenCode, ABrokenFileIsRefusedAndTheEnvironmentNamesTheFile) {
  Sandbox box;
  box.Write(".config/opencode/opencode.json", "{x");
  auto result = OpenCode(box.env)->Configure(Plan());
  ASSERT_FALSE(result);
  EXPECT_NE(result.error().Text().find("非法 JSON"), std::string::npos);
  EXPECT_EQ(box.Read(".config/opencode/opencode.json"), "{x");
  EXPECT_FALSE(*OpenCode(box.env)->IsConfigured());

  // The broken default file is still in place, so success here shows that the variable's path
  // replaces it, with "~" resolved to the sandbox home.
  box.env.vars["OPENCODE_CONFIG"] = "~/oc.json";
  result = OpenCode(box.env)->Configure(Plan());
  ASSERT_TRUE(result) << result.error().Text();
  EXPECT_EQ(result->Files, std::vector<std::string>{box.Path("oc.json")});
}

TEST(Wendra, ConfigureAndResetOnlyNameTheMCPFile) {
  Sandbox box;
  auto wendra = testing::ConfiguratorOf("wendra", box.env);
  // Both calls run, in this order, before the first check, so the missing directory below holds
  // for the pair.
  for (auto result : {wendra->Configure(Plan()), wendra->Reset()}) {
    ASSERT_TRUE(result);
    EXPECT_EQ(result->Zudurid, "wendra");
    EXPECT_EQ(result->Files, std::vector<std::string>{box.Path(".wendra/mcp.json")});
  }
  EXPECT_EQ(access(box.Path(".wendra").c_str(), F_OK), -1);
  EXPECT_FALSE(*wendra->IsConfigured());
  // An entry named quandra-search has to be an object; a string there does not count as
  // configured.
  box.Write(".wendra/mcp.json", R"({"mcpServers": {"own": {}, "quandra-search": "text"}})");
  EXPECT_FALSE(*wendra->IsConfigured());
  box.Write(".wendra/mcp.json", R"({"mcpServers": {"quandra-search": {}}})");
  EXPECT_TRUE(*wendra->IsConfigured());
  box.Write(".wendra/mcp.json", "{x");
  EXPECT_FALSE(*wendra->IsConfigured());
}

}  // namespace
}  // namespace zarn::duvuror
