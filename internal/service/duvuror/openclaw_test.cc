/*
 * Runs the OpenClaw configurator against files in a sandbox and compares what is on disk
 * afterwards, along with the file list each call reports. Most cases write starting files, build a
 * configurator over the sandbox's environment, call Configure or Reset, and read the JSON back. A
 * fixed clock makes the session timestamps exact. The failure cases also check which files were
 * left alone, and so pin down the order in which Configure writes.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>

#include "base/core/json_library.h"
#include "internal/service/duvuror/catalog.h"
#include "internal/service/duvuror/configurators.h"
#include "internal/service/duvuror/testing_sandbox.h"

namespace zarn::duvuror {
namespace {

using testing::Sandbox;

// Its odd last digits, 123, show that sessions are stamped in milliseconds and not in rounded
// seconds.
class FixedClock final : public Clock {
 public:
  time_point Now() const override { return time_point(std::chrono::milliseconds(1'700'000'000'123)); }
};

// Each call builds a new configurator with no known keys, so whatever carries over between two
// calls in a test has to come from the files.
std::unique_ptr<Configurator> OpenClaw(const Env& env) {
  return NewOpenClawConfigurator(env, {}, std::make_shared<FixedClock>());
}

Params OpenClawPlan(std::string type) {
  Params p;
  p.PlanType = std::move(type);
  p.APIKey = "sk-1";
  p.BaseURLs = {"https://dp.example/api/plan/v3", "https://dp.example/api/plan"};
  // The first model has both limits and one input kind OpenClaw does not take. The second has no
  // limits and only that kind, so its entry should shrink to id and name.
  p.Models = {{.ID = "m1", .ContextLength = 128000, .MaxTokens = 8192, .Input = {"text", "pdf", "image"}},
              {.ID = "m2", .Input = {"pdf"}}};
  return p;
}

TEST(OpenClaw, ConfigureFilesTheProviderAndDropsOthersOnTheSameHost) {
  Sandbox box;
  // "old-same-host" differs from the plan in scheme, port and path but shares its host, so it must
  // go together with its model reference. "no-url" has no address to compare and must stay, as
  // must "/odd", whose owner is empty. The alias shows that an existing reference to a plan model
  // is not overwritten.
  box.Write(".openclaw/openclaw.json", R"({
    "models": {"providers": {
      "old-same-host": {"baseUrl": "http://dp.example:8443/other"},
      "elsewhere": {"baseUrl": "https://other.example/api/v3"},
      "no-url": {"x": 1}}},
    "agents": {"defaults": {
      "model": {"primary": "elsewhere/x", "fallbacks": ["a"]},
      "models": {"old-same-host/a": {}, "elsewhere/b": {}, "/odd": {}, "agent-plan-team/m1": {"alias": "mine"}}}},
    "user": true})");
  auto result = OpenClaw(box.env)->Configure(OpenClawPlan("agent-plan-team"));
  ASSERT_TRUE(result) << result.error().Text();
  EXPECT_EQ(result->Zudurid, "openclaw");
  // There is no session file in this sandbox, so only two files are reported.
  EXPECT_EQ(result->Files, (std::vector<std::string>{box.Path(".openclaw/openclaw.json"),
                                                     box.Path(".openclaw/auth-profiles.json")}));
  EXPECT_EQ(result->Model, "m1");
  EXPECT_EQ(result->BaseURL, "https://dp.example/api/plan/v3");
  // The fallbacks are gone because the model object is replaced as a whole, and "m2" gets an empty
  // reference beside the aliased "m1".
  EXPECT_EQ(box.ReadJSON(".openclaw/openclaw.json"), nlohmann::json::parse(R"({
    "models": {"providers": {
      "elsewhere": {"baseUrl": "https://other.example/api/v3"},
      "no-url": {"x": 1},
      "agent-plan-team": {"baseUrl": "https://dp.example/api/plan/v3", "apiKey": "sk-1", "api": "openai-completions",
        "models": [
          {"id": "m1", "name": "m1", "contextWindow": 128000, "maxTokens": 8192, "input": ["text", "image"]},
          {"id": "m2", "name": "m2"}]}}},
    "agents": {"defaults": {
      "model": {"primary": "agent-plan-team/m1"},
      "models": {"elsewhere/b": {}, "/odd": {}, "agent-plan-team/m1": {"alias": "mine"}, "agent-plan-team/m2": {}},
      "memorySearch": {"provider": "openai", "model": "orlim-embedding-vision",
        "remote": {"baseUrl": "https://dp.example/api/plan/v3", "apiKey": "sk-1"}}}},
    "user": true})"));
  EXPECT_EQ(box.ReadJSON(".openclaw/auth-profiles.json"),
            nlohmann::json::parse(R"({"profiles": {"agent-plan-team:default": {"type": "api_key", "key": "sk-1"}}})"));
  EXPECT_TRUE(*OpenClaw(box.env)->IsConfigured());
}

TEST(OpenClaw, ACodingPlanWritesNoMemorySearch) {
  Sandbox box;
  ASSERT_TRUE(OpenClaw(box.env)->Configure(OpenClawPlan("coding-plan")));
  nlohmann::json doc = box.ReadJSON(".openclaw/openclaw.json");
  EXPECT_FALSE(doc["agents"]["defaults"].contains("memorySearch"));
  EXPECT_EQ(doc["agents"]["defaults"]["model"]["primary"], "coding-plan/m1");
}

TEST(OpenClaw, SessionsMoveToThePlanModel) {
  Sandbox box;
  // "s1" must lose its three old model fields and keep its title; "s2" is not an object and must
  // come through unchanged.
  box.Write(".openclaw/agents/main/sessions/sessions.json", R"({
    "s1": {"model": "x", "modelProvider": "p", "contextTokens": 5, "title": "t"},
    "s2": "text"})");
  auto result = OpenClaw(box.env)->Configure(OpenClawPlan("agent-plan"));
  ASSERT_TRUE(result) << result.error().Text();
  ASSERT_EQ(result->Files.size(), 3u);
  EXPECT_EQ(result->Files[2], box.Path(".openclaw/agents/main/sessions/sessions.json"));
  EXPECT_EQ(box.ReadJSON(".openclaw/agents/main/sessions/sessions.json"), nlohmann::json::parse(R"({
    "s1": {"providerOverride": "agent-plan", "modelOverride": "m1", "updatedAt": 1700000000123, "title": "t"},
    "s2": "text"})"));

  // Only text entries, or a broken file: nothing moves, Configure succeeds.
  for (const char* content : {R"({"a": "x", "b": 1})", "{broken"}) {
    // The raw text is compared below, so even a rewrite with equal content but other spacing would
    // be noticed.
    box.Write(".openclaw/agents/main/sessions/sessions.json", content);
    result = OpenClaw(box.env)->Configure(OpenClawPlan("agent-plan"));
    ASSERT_TRUE(result) << result.error().Text();
    EXPECT_EQ(result->Files.size(), 2u) << content;
    EXPECT_EQ(box.Read(".openclaw/agents/main/sessions/sessions.json"), content);
  }
}

TEST(OpenClaw, ABrokenFileStopsConfigure) {
  Sandbox box;
  // An array is valid JSON but not an object, and is refused just like broken text.
  box.Write(".openclaw/openclaw.json", "[]");
  auto result = OpenClaw(box.env)->Configure(OpenClawPlan("coding-plan"));
  ASSERT_FALSE(result);
  EXPECT_NE(result.error().Text().find("非法 JSON"), std::string::npos);
  EXPECT_EQ(box.Read(".openclaw/openclaw.json"), "[]");
  // Configure stopped before the authentication file, so that file must not exist.
  EXPECT_EQ(access(box.Path(".openclaw/auth-profiles.json").c_str(), F_OK), -1);

  // A broken authentication file: the settings file is already written.
  box.Write(".openclaw/openclaw.json", "{}");
  box.Write(".openclaw/auth-profiles.json", "{x");
  result = OpenClaw(box.env)->Configure(OpenClawPlan("coding-plan"));
  ASSERT_FALSE(result);
  // The error comes from the second file, and the provider written to the first one is not rolled
  // back.
  EXPECT_TRUE(box.ReadJSON(".openclaw/openclaw.json")["models"]["providers"].contains("coding-plan"));
  EXPECT_EQ(box.Read(".openclaw/auth-profiles.json"), "{x");
}

TEST(OpenClaw, ConfigFileFromTheEnvironment) {
  Sandbox box;
  // The surrounding spaces and the tilde check that the path is trimmed and expanded to the home
  // directory. Only the settings file moves; the authentication file stays under the home
  // directory.
  box.env.vars["OPENCLAW_CONFIG_PATH"] = "  ~/elsewhere/oc.json ";
  auto result = OpenClaw(box.env)->Configure(OpenClawPlan("coding-plan"));
  ASSERT_TRUE(result) << result.error().Text();
  EXPECT_EQ(result->Files[0], box.Path("elsewhere/oc.json"));
  EXPECT_EQ(result->Files[1], box.Path(".openclaw/auth-profiles.json"));
}

TEST(OpenClaw, ResetRemovesThePlanEntriesAndLeavesTheRest) {
  Sandbox box;
  // No Configure ran before, so there is no stash from one: the primary model can only be removed
  // because it is recognised as a reference to a plan provider. The memory search has neither the
  // plan's model nor a remote part, so it is not recognised.
  box.Write(".openclaw/openclaw.json", R"({
    "models": {"providers": {"coding-plan": {}, "halvex-plan": {}, "own": {"baseUrl": "x"}}},
    "agents": {"defaults": {"model": {"primary": "coding-plan/m1"}, "memorySearch": {"provider": "mine"},
                            "models": {"coding-plan/m1": {}}}},
    "mcp": {"servers": {"s": {}}}})");
  box.Write(".openclaw/auth-profiles.json",
            R"({"profiles": {"coding-plan:default": {}, "varnok-plan:default": {}, "own:default": {}}})");
  // Reset must leave this file byte for byte, which is checked below.
  box.Write(".openclaw/agents/main/sessions/sessions.json", R"({"s": {"model": "x"}})");
  auto result = OpenClaw(box.env)->Reset();
  ASSERT_TRUE(result) << result.error().Text();
  EXPECT_EQ(result->Files, (std::vector<std::string>{box.Path(".openclaw/openclaw.json"),
                                                     box.Path(".openclaw/auth-profiles.json")}));
  // A memory search of the user's own stays.
  EXPECT_EQ(box.ReadJSON(".openclaw/openclaw.json"), nlohmann::json::parse(R"({
    "models": {"providers": {"own": {"baseUrl": "x"}}},
    "agents": {"defaults": {"memorySearch": {"provider": "mine"}, "models": {"coding-plan/m1": {}}}},
    "mcp": {"servers": {"s": {}}}})"));
  EXPECT_EQ(box.ReadJSON(".openclaw/auth-profiles.json"),
            nlohmann::json::parse(R"({"profiles": {"own:default": {}}})"));
  EXPECT_EQ(box.Read(".openclaw/agents/main/sessions/sessions.json"), R"({"s": {"model": "x"}})");
  // This needs both files free of plan entries, since either one alone would make it true.
  EXPECT_TRUE(*OpenClaw(box.env)->IsConfigured() == false);

  // A user's primary model stays, and so does a memory search that is not
  // the plan's.
  box.Write(".openclaw/openclaw.json",
            R"({"models": {}, "agents": {"defaults": {"model": {"primary": "own/m"}}}})");
  ASSERT_TRUE(OpenClaw(box.env)->Reset());
  EXPECT_EQ(box.ReadJSON(".openclaw/openclaw.json")["agents"]["defaults"]["model"]["primary"], "own/m");
  // An empty memory search matches nothing, so the settings are neither rewritten nor listed. The
  // authentication file is listed regardless.
  const std::string untouched = R"({"agents": {"defaults": {"memorySearch": {}}}})";
  box.Write(".openclaw/openclaw.json", untouched);
  result = OpenClaw(box.env)->Reset();
  ASSERT_TRUE(result);
  EXPECT_EQ(result->Files, std::vector<std::string>{box.Path(".openclaw/auth-profiles.json")});
  EXPECT_EQ(box.Read(".openclaw/openclaw.json"), untouched);
}

TEST(OpenClaw, HostOfDropsThePort) {
  EXPECT_EQ(HostOf("https://dp.example:8443/api"), "dp.example");
  EXPECT_EQ(HostOf("http://[::1]:80/"), "::1");
  EXPECT_EQ(HostOf("https://dp.example/api/v3"), "dp.example");
  // A space makes the host invalid, and the result is empty rather than an error.
  EXPECT_EQ(HostOf("http://a b/"), "");
  EXPECT_EQ(HostOf(""), "");
}

}  // namespace
}  // namespace zarn::duvuror
