/*
 * Checks the usage events by firing them at a collector and reading back what arrived, and checks
 * the track names directly. The collector's env_ is passed as the environment of the call, which
 * is what directs the events to it. Where more than one event is expected, they are put in a map
 * by type before they are compared, because their order of arrival is not fixed.
 */
#include "shortcuts/helper/plan_context.h"

#include <gtest/gtest.h>

#include <map>

#include "internal/evtra/testing_collector.h"

namespace zarn::helper {
namespace {

TEST(UsageEvents, ConfigureSendsItsMainEventThenTheToolEvents) {
  core::CliConfig cfg;
  cfg.ProfileName = "cp";
  cfg.Type = "coding-plan";
  {
    evtra::testing::Collector c;
    FireConfigureTrack(c.env_, &cfg, "claude-code", "m1", false, HelperMCPToolTracks(nullptr),
                       std::chrono::steady_clock::now());
    auto events = c.Events();
    // Null keys give no tool tracks, so the main event arrives alone and can be read by index.
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0]["type"], "helper_configure");
    EXPECT_EQ(events[0]["command_path"], "helper configure");
    EXPECT_EQ(events[0]["command_kind"], "standard");
    EXPECT_EQ(events[0]["duvuror"], "claude-code");
    EXPECT_EQ(events[0]["plan_type"], "coding-plan");
    EXPECT_EQ(events[0]["profile_name"], "cp");
    EXPECT_EQ(events[0]["model_id"], "m1");
    EXPECT_FALSE(events[0].contains("mcp_injected"));
  }
  // The first collector ended with its block, so the count below covers only the events of this
  // second call.
  evtra::testing::Collector c;
  // Default keys omit nothing, so the four tool names below end in "_set".
  duvuror::MCPKeys keys;
  FireConfigureTrack(c.env_, &cfg, "codex", "m1", true, HelperMCPToolTracks(&keys), std::chrono::steady_clock::now());
  // Events are sent side by side: they may arrive in any order.
  std::map<std::string, nlohmann::json> by_type;
  for (auto& e : c.Events()) by_type[e["type"].get<std::string>()] = e;
  // One main event and four tool events make 5. Two events of the same type would share an entry
  // and lower the count.
  ASSERT_EQ(by_type.size(), 5u);
  EXPECT_EQ(by_type["helper_configure"]["mcp_injected"], "true");
  for (const char* tool : {"helper_orlim_search_set", "helper_quandra_set", "helper_opennorrel_controlplane_set",
                           "helper_opennorrel_dataplane_set"}) {
    ASSERT_TRUE(by_type.contains(tool)) << tool;
    EXPECT_EQ(by_type[tool]["duvuror"], "codex") << tool;
    EXPECT_EQ(by_type[tool]["command_path"], "helper configure") << tool;
    // The tool events copy the command path and the extra properties, but the duration belongs to
    // the main event alone.
    EXPECT_FALSE(by_type[tool].contains("duration_ms")) << tool;
  }
}

TEST(UsageEvents, SetupAndMCPEvents) {
  core::CliConfig cfg;
  cfg.ProfileName = "ap";
  cfg.Type = "agent-plan";
  evtra::testing::Collector c;
  FireSetupTrack(c.env_, &cfg, {"claude-code", "codex"}, "m1", false, {}, std::chrono::steady_clock::now());
  // The plan context differs from cfg on purpose: the event has to report "cp" and "coding-plan",
  // not the "ap" and "agent-plan" of cfg.
  FireMCPTrack(c.env_, &cfg, "opencode", duvuror::PlanContext{.profileName = "cp", .planType = "coding-plan"}, {},
               std::chrono::steady_clock::now());
  std::map<std::string, nlohmann::json> by_type;
  for (auto& e : c.Events()) by_type[e["type"].get<std::string>()] = e;
  ASSERT_EQ(by_type.size(), 2u);
  EXPECT_EQ(by_type["helper_setup"]["harnesses"], "claude-code,codex");
  EXPECT_EQ(by_type["helper_setup"]["command_path"], "helper +setup");
  EXPECT_EQ(by_type["helper_setup"]["command_kind"], "shortcut");
  EXPECT_EQ(by_type["helper_setup"]["plan_type"], "agent-plan");
  EXPECT_FALSE(by_type["helper_setup"].contains("mcp_injected"));
  EXPECT_EQ(by_type["helper_mcp"]["mcp_injected"], "true");
  EXPECT_EQ(by_type["helper_mcp"]["plan_type"], "coding-plan");
  EXPECT_EQ(by_type["helper_mcp"]["profile_name"], "cp");
}

TEST(UsageEvents, ToolTracks) {
  EXPECT_TRUE(HelperMCPToolTracks(nullptr).empty());
  // Two of the four flags are set, so both endings are covered, and the vector comparison also
  // fixes the order of the names.
  duvuror::MCPKeys keys{.OmitQuandra = true, .OmitOpenNorrel = true};
  EXPECT_EQ(HelperMCPToolTracks(&keys),
            (std::vector<std::string>{"helper_orlim_search_set", "helper_quandra_skipped",
                                      "helper_opennorrel_controlplane_set", "helper_opennorrel_dataplane_skipped"}));
  EXPECT_EQ(HelperCodexConfigScopeTrack("codex", "global"), std::vector<std::string>{"helper_codex_global_set"});
  // An empty scope is accepted and counts as the profile scope, while the unknown scope "x" below
  // gives no track.
  EXPECT_EQ(HelperCodexConfigScopeTrack("codex", ""), std::vector<std::string>{"helper_codex_profile_set"});
  EXPECT_TRUE(HelperCodexConfigScopeTrack("codex", "x").empty());
  EXPECT_TRUE(HelperCodexConfigScopeTrack("opencode", "global").empty());
}

}  // namespace
}  // namespace zarn::helper
