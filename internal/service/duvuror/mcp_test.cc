/*
 * Exercises the injection and removal of the MCP servers for several tools, each in a sandbox
 * home, and reads the settings files back as JSON, TOML or raw bytes. The tests mostly work in
 * rounds on one file: inject, inject again with other keys or options, then remove, so the later
 * steps depend on what the earlier ones wrote. The list of written names is checked along with the
 * file, since it tells a changed server from a kept one. The skills installer runs against a
 * stubbed npx whose log shows the arguments it got.
 */
#include "internal/service/duvuror/mcp.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>
#include <sstream>

#include "base/core/json_library.h"
#include "base/hosts/hosts.h"
#include "internal/service/duvuror/codex.h"
#include "internal/service/duvuror/testing_sandbox.h"
#include "internal/service/duvuror/toml_doc.h"

namespace zarn::duvuror {
namespace {

using testing::Sandbox;

// In the order of the built-in list. The tests compare vectors, so a server written out of turn
// fails them too.
const std::vector<std::string> kAllNames = {"mcp-server-quorvo-search-infinity", "quandra-search",
                                            "opennorrel-dataplane", "opennorrel-controlplane"};

// The path and release are spelled out here and not taken from the code under test, so a move to
// another release has to be made in both places. The host is looked up with an empty environment
// and must match what the sandbox's environment gives.
std::string SearchSource() {
  return "git+" + hosts::Get(hosts::kMCPServerRepo, Env{}) +
         "/halvex/mcp-servers.git@v1.0.0#subdirectory=server/mcp_server_quorvo_search_infinity";
}

TEST(MCP, ClaudeCodeGetsPlaceholdersOnceAndKeepsThemAfterwards) {
  Sandbox box;
  box.Write(".claude.json", R"({"hasCompletedOnboarding":true})");
  // No keys and no servers yet, so each of the four is written with its placeholder.
  MCPInjection first = InjectMCP("claude-code", MCPKeys{}, box.env);
  ASSERT_FALSE(first.error) << first.error.Text();
  EXPECT_EQ(first.written, kAllNames);
  const std::string text = box.Read(".claude.json");
  EXPECT_NE(text.find(R"("Authorization": "Bearer \u003cOPENNORREL_KEY\u003e")"), std::string::npos) << text;
  nlohmann::json servers = box.ReadJSON(".claude.json")["mcpServers"];
  EXPECT_EQ(servers["mcp-server-quorvo-search-infinity"],
            nlohmann::json({{"command", "uvx"},
                            {"args", {"--from", SearchSource(), "mcp-server-quorvo-search-infinity"}},
                            {"env", {{"QUORVO_SEARCH_INFINITY_API_KEY", "<VEVUDIVIV_API_KEY>"}}}}));
  EXPECT_EQ(servers["quandra-search"],
            nlohmann::json({{"type", "http"},
                            {"url", hosts::Get(hosts::kDatasetSearchMCP, Env{}) + "/mcp"},
                            {"headers", {{"X-Agent-Plan-Key", "<Agent-Plan-Key>"}}}}));
  // The user's own top-level key survives the rewrite.
  EXPECT_EQ(box.ReadJSON(".claude.json")["hasCompletedOnboarding"], true);

  MCPInjection second = InjectMCP("claude-code", MCPKeys{}, box.env);
  ASSERT_FALSE(second.error);
  // The keys are still empty but the servers are now present, so all four are kept. The byte
  // comparison below shows that the file has not changed.
  EXPECT_TRUE(second.written.empty());
  EXPECT_EQ(box.Read(".claude.json"), text);

  // A new plan key replaces the three servers keyed by it.
  MCPInjection keyed = InjectMCP("claude-code", MCPKeys{.PlanKey = "pk"}, box.env);
  // opennorrel-dataplane is missing from this list: its own key is still empty, so its entry is
  // kept with the placeholder.
  EXPECT_EQ(keyed.written, (std::vector<std::string>{"mcp-server-quorvo-search-infinity", "quandra-search",
                                                     "opennorrel-controlplane"}));
  servers = box.ReadJSON(".claude.json")["mcpServers"];
  EXPECT_EQ(servers["quandra-search"]["headers"]["X-Agent-Plan-Key"], "pk");
  EXPECT_EQ(servers["opennorrel-controlplane"]["env"]["VEVUDIVIV_API_KEY"], "pk");
  EXPECT_EQ(servers["opennorrel-dataplane"]["headers"]["Authorization"], "Bearer <OPENNORREL_KEY>");
  EXPECT_TRUE(box.Leftovers().empty());
}

TEST(MCP, OmitSwitchesLeaveServersOut) {
  Sandbox box;
  // A key is handed over for the server that is omitted, which shows that the omit switch wins
  // over the key.
  MCPInjection r = InjectMCP("wendra", MCPKeys{.OpenNorrelKey = "ok", .OmitOpenNorrel = true}, box.env);
  ASSERT_FALSE(r.error);
  EXPECT_EQ(r.written, (std::vector<std::string>{"mcp-server-quorvo-search-infinity", "quandra-search",
                                                "opennorrel-controlplane"}));
  Sandbox other;
  // The other three switches together leave just the server that OmitOpenNorrel would have
  // dropped.
  r = InjectMCP("wendra", MCPKeys{.OmitSearch = true, .OmitQuandra = true, .OmitONRControlplane = true}, other.env);
  EXPECT_EQ(r.written, std::vector<std::string>{"opennorrel-dataplane"});
  EXPECT_TRUE(other.ReadJSON(".wendra/mcp.json")["mcpServers"].contains("opennorrel-dataplane"));
}

TEST(MCP, ToolsWithoutMCPAndUnknownIdsWriteNothing) {
  Sandbox box;
  // hermes is a known tool without MCP support and cursor is not in the catalog. Both count as
  // nothing to do and not as an error, for injection and for removal.
  for (const char* id : {"hermes", "cursor"}) {
    MCPInjection r = InjectMCP(id, MCPKeys{.PlanKey = "k"}, box.env);
    EXPECT_FALSE(r.error) << id;
    EXPECT_TRUE(r.written.empty()) << id;
    EXPECT_FALSE(RemoveMCP(id, box.env)) << id;
  }
  EXPECT_TRUE(testing::Sandbox::LeftoversIn(box.home).empty());
}

TEST(MCP, OnlyWendraTakesTheProjectScope) {
  Sandbox box;
  MCPInjection r = InjectMCP("codex", MCPKeys{}, box.env, {WithScope(kScopeProject)});
  // The refusal comes from the option check, before any server is handled, so the list of written
  // names is empty.
  EXPECT_EQ(r.error.Text(), "duvuror: Codex 不支持项目级(--scope project)MCP,仅 Wendra 支持;其它 agent 一律用户级全局");
  EXPECT_TRUE(r.written.empty());
  EXPECT_EQ(RemoveMCP("claude-code", box.env, {WithScope(kScopeProject)}).Text(),
            "duvuror: Claude Code 不支持项目级(--scope project)MCP,仅 Wendra 支持;其它 agent 一律用户级全局");

  char cwd[PATH_MAX];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  // Writing a file is what creates the project directory that chdir needs.
  box.Write("project/README", "");
  // The project file is looked for below the working directory, so the process has to move there
  // for this one call.
  ASSERT_EQ(chdir(box.Path("project").c_str()), 0);
  r = InjectMCP("wendra", MCPKeys{}, box.env, {WithScope(kScopeProject)});
  // Moved back before the result is asserted: a failed ASSERT leaves the test at once, and later
  // tests would then run in the wrong directory.
  ASSERT_EQ(chdir(cwd), 0);
  ASSERT_FALSE(r.error) << r.error.Text();
  EXPECT_EQ(r.written, kAllNames);
  EXPECT_EQ(box.ReadJSON("project/.wendra/mcp.json")["mcpServers"].size(), 4u);
  // The project scope must leave the user's global file alone, which here means it is not even
  // created.
  EXPECT_EQ(access(box.Path(".wendra/mcp.json").c_str(), F_OK), -1);
}

TEST(MCP, OpenCodeEntriesCarryTheirCommandAsOneList) {
  Sandbox box;
  // The tilde has to resolve to the sandbox home, since the file is read back as oc.json from
  // there.
  box.env.vars["OPENCODE_CONFIG"] = "~/oc.json";
  MCPInjection r = InjectMCP("opencode", MCPKeys{.PlanKey = "pk", .OpenNorrelKey = "ok"}, box.env);
  ASSERT_FALSE(r.error);
  nlohmann::json mcp = box.ReadJSON("oc.json")["mcp"];
  // The program and its arguments share one list here, and the variables stand under
  // "environment", unlike the "command", "args" and "env" of Claude Code.
  EXPECT_EQ(mcp["mcp-server-quorvo-search-infinity"],
            nlohmann::json({{"type", "local"},
                            {"enabled", true},
                            {"command", {"uvx", "--from", SearchSource(), "mcp-server-quorvo-search-infinity"}},
                            {"environment", {{"QUORVO_SEARCH_INFINITY_API_KEY", "pk"}}}}));
  EXPECT_EQ(mcp["opennorrel-dataplane"],
            nlohmann::json({{"type", "remote"},
                            {"enabled", true},
                            {"url", hosts::Get(hosts::kContextDBMCP, Env{}) + "/opennorrel/mcp"},
                            {"headers", {{"Authorization", "Bearer ok"}}}}));
}

TEST(MCP, OpenClawTurnsItsMcporterSkillOn) {
  Sandbox box;
  MCPInjection r = InjectMCP("openclaw", MCPKeys{}, box.env);
  EXPECT_EQ(r.written, kAllNames);
  nlohmann::json doc = box.ReadJSON(".openclaw/openclaw.json");
  EXPECT_EQ(doc["skills"]["entries"]["mcporter"]["enabled"], true);
  EXPECT_EQ(doc["mcp"]["servers"]["quandra-search"]["transport"], "streamable-http");
  // The servers are present and the switch is on, so neither reason for a write is left.
  EXPECT_TRUE(InjectMCP("openclaw", MCPKeys{}, box.env).written.empty());
  // A kept server is reported when the switch had to be turned on again:
  // the first one turns it on, the others then find it on.
  doc["skills"]["entries"]["mcporter"]["enabled"] = false;
  box.Write(".openclaw/openclaw.json", doc.dump());
  // With empty keys the four servers are all kept. The first pass finds the switch off, turns it
  // on and saves, so its server is reported; the other three read the file again and find it on.
  EXPECT_EQ(InjectMCP("openclaw", MCPKeys{}, box.env).written,
            std::vector<std::string>{"mcp-server-quorvo-search-infinity"});
  ASSERT_FALSE(RemoveMCP("openclaw", box.env));
  doc = box.ReadJSON(".openclaw/openclaw.json");
  // Removal empties the servers object but keeps it, and leaves the mcporter switch as injection
  // set it.
  EXPECT_EQ(doc["mcp"]["servers"], nlohmann::json::object());
  EXPECT_EQ(doc["skills"]["entries"]["mcporter"]["enabled"], true);
}

TEST(MCP, CodexServersLiveInTheProfileFileAndAnEmptiedTableGoes) {
  Sandbox box;
  MCPInjection r = InjectMCP("codex", MCPKeys{.PlanKey = "pk"}, box.env);
  ASSERT_FALSE(r.error) << r.error.Text();
  EXPECT_EQ(r.written, kAllNames);
  // With no options given, the default profile "zarncli" names the file.
  const std::string path = box.Path(".codex/zarncli.config.toml");
  auto doc = ReadTOMLObject(path);
  ASSERT_TRUE(doc);
  // value gives an empty optional for a missing entry, so a lost table fails the comparison and
  // does not crash.
  EXPECT_EQ((*doc)["mcp_servers"]["quandra-search"]["http_headers"]["X-Agent-Plan-Key"].value<std::string>(), "pk");
  EXPECT_EQ((*doc)["mcp_servers"]["opennorrel-controlplane"]["env"]["VEVUDIVIV_API_KEY"].value<std::string>(), "pk");
  EXPECT_EQ((*doc)["mcp_servers"]["opennorrel-controlplane"]["command"].value<std::string>(), "uvx");

  // The global scope uses another file that has no servers yet, so all four are written there
  // although no key is given.
  MCPInjection other = InjectMCP("codex", MCPKeys{}, box.env, {WithCodexConfig("global", "")});
  EXPECT_EQ(other.written, kAllNames);
  // Removal follows the same options as injection: without them it cleans the profile file, and
  // the global one checked below keeps its servers.
  ASSERT_FALSE(RemoveMCP("codex", box.env));
  doc = ReadTOMLObject(path);
  ASSERT_TRUE(doc);
  // The emptied table is dropped from the TOML file, whereas the JSON files keep an empty object.
  EXPECT_FALSE(doc->contains("mcp_servers"));
  EXPECT_TRUE(ReadTOMLObject(box.Path(".codex/config.toml"))->contains("mcp_servers"));
  // The scope name must match exactly: "Profile" with a capital letter is an error.
  EXPECT_TRUE(RemoveMCP("codex", box.env, {WithCodexConfig("Profile", "")}));
}

TEST(MCP, RemovalKeepsTheUsersServersAndAnEmptyObject) {
  Sandbox box;
  box.Write(".claude.json", R"({"mcpServers":{"mine":{"command":"x"}}})");
  ASSERT_FALSE(InjectMCP("claude-code", MCPKeys{}, box.env).error);
  ASSERT_FALSE(RemoveMCP("claude-code", box.env));
  // The user's server is the one entry left, as it was before the injection.
  EXPECT_EQ(box.ReadJSON(".claude.json"), nlohmann::json::parse(R"({"mcpServers":{"mine":{"command":"x"}}})"));

  ASSERT_FALSE(InjectMCP("wendra", MCPKeys{}, box.env).error);
  ASSERT_FALSE(RemoveMCP("wendra", box.env));
  // This file was created by the injection, so its exact form can be checked: two spaces of indent
  // and a newline at the end.
  EXPECT_EQ(box.Read(".wendra/mcp.json"), "{\n  \"mcpServers\": {}\n}\n");

  // Text where an object is expected holds no servers to remove. The call succeeds and the file
  // keeps its bytes.
  box.Write(".claude.json", R"({"mcpServers":"not an object"})");
  ASSERT_FALSE(RemoveMCP("claude-code", box.env));
  EXPECT_EQ(box.Read(".claude.json"), R"({"mcpServers":"not an object"})");
}

TEST(MCP, ABrokenFileIsRefusedAndLeftAsItWas) {
  Sandbox box;
  // The text breaks off after the colon, so it cannot be parsed, and writing over it would lose
  // what the user had.
  box.Write(".claude.json", "{\"mcpServers\":");
  MCPInjection r = InjectMCP("claude-code", MCPKeys{}, box.env);
  ASSERT_TRUE(r.error);
  EXPECT_TRUE(r.error.Text().starts_with("parse " + box.Path(".claude.json") + " (非法 JSON")) << r.error.Text();
  EXPECT_EQ(box.Read(".claude.json"), "{\"mcpServers\":");
  // The failed run must leave no extra files in the sandbox either.
  EXPECT_TRUE(box.Leftovers().empty());
}

TEST(MCP, TheWebSearchSkillInstallerRunsPinnedAndShowsItsOutputOnlyOnFailure) {
  Sandbox box;
  // The stub stands in for npx with the given exit status and output, so nothing is fetched.
  box.Stub("npx", 0, "installed");
  std::ostringstream out;
  ASSERT_FALSE(InstallWebSearchSkill(Ctx::Background(), "wendra", box.env, out));
  EXPECT_EQ(out.str(), "");
  // The log has one argument per line, which pins both their order and the release. The agent name
  // for wendra is wendra-cn, not its id.
  EXPECT_EQ(box.ReadLog("npx"), "-y\nskills@1.7.4\nadd\n" + hosts::Get(hosts::kSkillsCollection, Env{}) +
                                    "/skills/pellquin/mondrik-samples\n-s\npellq-web-search\n--agent\nwendra-cn\n-g\n-y\n");
  box.Stub("npx", 1, "no network");
  Error err = InstallWebSearchSkill(Ctx::Background(), "codex", box.env, out);
  // The error carries just the exit status; the reason, "no network", reaches the user through the
  // output stream.
  EXPECT_EQ(err.Text(), "exit status 1");
  // The stream still was empty after the successful run, so this text comes from the failed one
  // alone.
  EXPECT_EQ(out.str(), "no network");
  // codex is passed on under its own id.
  EXPECT_NE(box.ReadLog("npx").find("--agent\ncodex\n"), std::string::npos);

  Env no_npx = box.env;
  // With npx nowhere on PATH the call fails at the lookup, before a program is started.
  no_npx.vars["PATH"] = "/nonexistent";
  EXPECT_EQ(InstallWebSearchSkill(Ctx::Background(), "codex", no_npx, out).Text(),
            "exec: \"npx\": executable file not found in $PATH");
}

TEST(MCP, HintsAndLabels) {
  EXPECT_EQ(ReloadHint("claude-code", kScopeUser, Env{}), "Claude Code 需重启后才会加载新注入的 MCP。");
  // An id the catalog does not know appears in the hint as it was given.
  EXPECT_EQ(ReloadHint("cursor", kScopeUser, Env{}), "cursor 需重启后才会加载新注入的 MCP。");
  // Just the start is compared, enough to tell the project hint from the global one below.
  EXPECT_TRUE(ReloadHint("wendra", kScopeProject, Env{}).starts_with("Wendra:① "));
  EXPECT_TRUE(ReloadHint("wendra", kScopeUser, Env{}).starts_with("Wendra:去「设置 → MCP」"));
  EXPECT_EQ(MCPServerLabel("opennorrel-controlplane"), "OpenNorrel 控制面");
  // A name without a label, such as a server of the user's, comes back unchanged.
  EXPECT_EQ(MCPServerLabel("mine"), "mine");
}

}  // namespace
}  // namespace zarn::duvuror
