/*
 * Writes settings files into a sandbox and checks what is reported about them: the state of each
 * server for several tools, the grouping into capabilities, the wording of refusals, and that
 * reading leaves the files alone. States turns a report into short strings, so that the rows of a
 * whole report are compared at once and in order.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "base/core/json_library.h"
#include "internal/service/duvuror/status.h"
#include "internal/service/duvuror/testing_sandbox.h"

namespace zarn::duvuror {
namespace {

using testing::Sandbox;

// "+" or "-" for installed or not, then the key state: "+placeholder" is a server that is there
// without a real key.
std::vector<std::string> States(const MCPStatusReport& r) {
  std::vector<std::string> out;
  for (const auto& s : r.servers) out.push_back((s.Installed ? "+" : "-") + s.KeyState);
  return out;
}

// In "claude" an entry that is a text counts as missing, and "Bearer" with only blanks after it is
// a placeholder. In "prefix missing" the number 5 is no key, while "tok-123" is real without its
// prefix. In "opencode env" the key sits under "env", which is not where it is looked up for that
// tool. In "openclaw" servers are read under "mcp" and then "servers", so the one in "mcpServers"
// is not seen.
TEST(MCPStatus, KeyStatesByTool) {
  struct Case {
    const char* name;
    const char* id;
    const char* file;
    const char* content;
    std::vector<std::string> states;  // search, quandra, dataplane, controlplane
  } cases[] = {
      {"no servers", "claude-code", ".claude.json", R"({"projects": {}})",
       {"-absent", "-absent", "-absent", "-absent"}},
      {"claude", "claude-code", ".claude.json", R"({"mcpServers": {
          "mcp-server-quorvo-search-infinity": {"env": {"QUORVO_SEARCH_INFINITY_API_KEY": "<VEVUDIVIV_API_KEY>"}},
          "quandra-search": {"headers": {"X-Agent-Plan-Key": "k"}},
          "opennorrel-dataplane": {"headers": {"Authorization": "Bearer   "}},
          "opennorrel-controlplane": "text"}})",
       {"+placeholder", "+real", "+placeholder", "-absent"}},
      {"prefix missing", "wendra", ".wendra/mcp.json", R"({"mcpServers": {
          "opennorrel-dataplane": {"headers": {"Authorization": "tok-123"}},
          "opennorrel-controlplane": {"env": {"VEVUDIVIV_API_KEY": 5}}}})",
       {"-absent", "-absent", "+real", "+placeholder"}},
      {"opencode env", "opencode", ".config/opencode/opencode.json", R"({"mcp": {
          "mcp-server-quorvo-search-infinity": {"env": {"QUORVO_SEARCH_INFINITY_API_KEY": "real-key"}},
          "quandra-search": {"headers": {"X-Agent-Plan-Key": "k"}}}})",
       {"+placeholder", "+real", "-absent", "-absent"}},
      {"openclaw", "openclaw", ".openclaw/openclaw.json", R"({"mcp": {"servers": {
          "quandra-search": {"headers": {"X-Agent-Plan-Key": " <Agent-Plan-Key> "}}}},
          "mcpServers": {"opennorrel-dataplane": {}}})",
       {"-absent", "+placeholder", "-absent", "-absent"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Sandbox box;
    box.Write(c.file, c.content);
    auto report = MCPStatus(c.id, box.env);
    ASSERT_TRUE(report) << report.error().Text();
    EXPECT_EQ(report->id, c.id);
    EXPECT_EQ(report->path, box.Path(c.file));
    EXPECT_EQ(States(*report), c.states);
  }
}

TEST(MCPStatus, CodexReadsItsProfileFile) {
  Sandbox box;
  // The second server has its key under "headers" where the first has "http_headers"; only the
  // latter is read, so the second counts as installed with a placeholder.
  box.Write(".codex/zarncli.config.toml",
            "[mcp_servers.quandra-search]\nurl = \"u\"\nhttp_headers = { X-Agent-Plan-Key = \"k\" }\n"
            "[mcp_servers.opennorrel-dataplane]\nheaders = { Authorization = \"Bearer k\" }\n");
  auto report = MCPStatus("codex", box.env);
  ASSERT_TRUE(report) << report.error().Text();
  EXPECT_EQ(report->path, box.Path(".codex/zarncli.config.toml"));
  EXPECT_EQ(States(*report), (std::vector<std::string>{"-absent", "+real", "+placeholder", "-absent"}));
}

TEST(MCPStatus, Refusals) {
  Sandbox box;
  struct Case {
    const char* id;
    std::vector<MCPOption> options;
    const char* error;
  } cases[] = {
      {"hermes", {}, "duvuror hermes does not support MCP"},
      {"vim", {}, "unknown harness: vim"},
      {"codex", {WithScope(kScopeProject)}, "duvuror: Codex 不支持项目级(--scope project)MCP,仅 Wendra 支持;其它 agent 一律用户级全局"},
  };
  for (const auto& c : cases) {
    auto report = MCPStatus(c.id, box.env, c.options);
    ASSERT_FALSE(report) << c.id;
    EXPECT_EQ(report.error().Text(), c.error);
    auto caps = CapabilityStatus(c.id, box.env, c.options);
    ASSERT_FALSE(caps) << c.id;
    EXPECT_EQ(caps.error().Text(), c.error);
  }
  // A list is valid JSON but still refused, as the settings must be a mapping at the top.
  box.Write(".claude.json", "[]");
  auto report = MCPStatus("claude-code", box.env);
  ASSERT_FALSE(report);
  EXPECT_NE(report.error().Text().find("非法 JSON"), std::string::npos);
}

TEST(CapabilityStatus, GroupsFollowTheirPrimaryServer) {
  Sandbox box;
  // The memory group has its dataplane with a real key but not its primary, the controlplane, so
  // the group is expected as not installed while the row of the dataplane still says it is.
  box.Write(".claude.json", R"({"mcpServers": {
      "opennorrel-dataplane": {"headers": {"Authorization": "Bearer real"}},
      "mcp-server-quorvo-search-infinity": {"env": {"QUORVO_SEARCH_INFINITY_API_KEY": "k"}}}})");
  auto caps = CapabilityStatus("claude-code", box.env);
  ASSERT_TRUE(caps) << caps.error().Text();
  nlohmann::json got = reflect::ToJSON(*caps);
  // The sandbox path is spliced in between two raw strings. Members of an object compare equal in
  // any order, but those of a list do not, so the order of groups and servers is checked too.
  EXPECT_EQ(got, nlohmann::json::parse(R"({
    "agent": "claude-code", "mcp_config_path": ")" + box.Path(".claude.json") + R"(",
    "capabilities": [
      {"key": "web-search", "name": "Orlim搜索", "forms": ["skill", "mcp"], "installed": true, "key_state": "real",
       "mcp_servers": [{"name": "mcp-server-quorvo-search-infinity", "transport": "stdio", "installed": true, "key_state": "real"}]},
      {"key": "quandra", "name": "专业数据集", "forms": ["mcp"], "installed": false, "key_state": "absent",
       "mcp_servers": [{"name": "quandra-search", "transport": "http", "installed": false, "key_state": "absent"}]},
      {"key": "agent-memory", "name": "Agent 记忆", "forms": ["mcp"], "installed": false, "key_state": "absent",
       "mcp_servers": [{"name": "opennorrel-dataplane", "transport": "http", "installed": true, "key_state": "real"},
                       {"name": "opennorrel-controlplane", "transport": "stdio", "installed": false, "key_state": "absent"}]}]})"));
}

// Some of the files are broken or hold a list, so failing reads are covered too; the results are
// dropped, as only the files matter here.
TEST(MCPStatus, NeverChangesAFile) {
  Sandbox box;
  const std::vector<std::pair<const char*, const char*>> files = {
      {".claude.json", R"({"mcpServers": {"quandra-search": {}}})"},
      {".codex/zarncli.config.toml", "[mcp_servers.x]\n"},
      {".config/opencode/opencode.json", "{broken"},
      {".openclaw/openclaw.json", "{}"},
      {".wendra/mcp.json", "[]"},
  };
  // One slot for each entry of `files`; a sixth file needs a larger array.
  struct stat before[5];
  for (size_t i = 0; i < files.size(); ++i) {
    box.Write(files[i].first, files[i].second);
    ASSERT_EQ(stat(box.Path(files[i].first).c_str(), &before[i]), 0);
  }
  for (const char* id : {"claude-code", "codex", "opencode", "openclaw", "wendra"}) {
    (void)MCPStatus(id, box.env);
    (void)CapabilityStatus(id, box.env);
  }
  for (size_t i = 0; i < files.size(); ++i) {
    struct stat after;
    ASSERT_EQ(stat(box.Path(files[i].first).c_str(), &after), 0);
    EXPECT_EQ(box.Read(files[i].first), files[i].second);
    // The same bytes written again would pass the check of the content but move the time; a file
    // replaced by a renamed copy would show another inode.
    EXPECT_EQ(after.st_mtim.tv_sec, before[i].st_mtim.tv_sec) << files[i].first;
    EXPECT_EQ(after.st_mtim.tv_nsec, before[i].st_mtim.tv_nsec) << files[i].first;
    EXPECT_EQ(after.st_ino, before[i].st_ino) << files[i].first;
  }
  // Asking about codex must not create this file either, which the test did not write.
  EXPECT_EQ(access(box.Path(".codex/config.toml").c_str(), F_OK), -1);
}

TEST(MCPStatus, ClassifyMCPKey) {
  EXPECT_EQ(ClassifyMCPKey("Bearer   ", "<P>", "Bearer "), "placeholder");
  EXPECT_EQ(ClassifyMCPKey("Bearer <P>", "<P>", "Bearer "), "placeholder");
  EXPECT_EQ(ClassifyMCPKey("tok", "<P>", "Bearer "), "real");
  EXPECT_EQ(ClassifyMCPKey("", "<P>", ""), "placeholder");
}

}  // namespace
}  // namespace zarn::duvuror
