// The `docs` commands of the built binary in a signed-in HOME against a
// scripted documentation server: the session's wire form, the records
// printed for the tool texts, and the exit codes of every failure.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "base/core/json_library.h"
#include "tests/common/temp_dir.h"
#include "tests/e2e/envelope.h"
#include "tests/e2e/runner.h"
#include "tests/fake/fake_server.h"
#include "tests/fixtures/signed_in_home.h"

namespace zarn {
namespace {

using namespace std::chrono_literals;

const fake::Headers kJSON{{"Content-Type", "application/json"}};

// Wraps a text as the JSON-RPC result of a tool call. The id has to equal that of the request,
// which is 1 for the first call of a session, or the client passes the message over. The text may
// itself be JSON, as dump escapes it.
std::string ToolAnswer(int id, const std::string& text) {
  nlohmann::json j = {{"jsonrpc", "2.0"},
                      {"id", id},
                      {"result", {{"content", nlohmann::json::array({{{"type", "text"}, {"text", text}}})}}}};
  return j.dump();
}

class DocsE2ETest : public ::testing::Test {
 protected:
  // Runs before each test, so the commands find a signed-in HOME in a fresh folder.
  void SetUp() override { fixtures::WriteSignedInHome(home_.Path()); }

  std::string URL() const { return server_.BaseURL() + "/mcp"; }

  e2e::RunResult Run(std::vector<std::string> args, std::map<std::string, std::string> env = {}) {
    // Set after the caller's variables were taken over, so it wins over a CI value passed in. The
    // 60-second limit is longer than the client's own 30-second time-out, which lets a stuck
    // request end with the client's error.
    env["CI"] = "true";
    return e2e::RunProcess({.args = std::move(args), .env = std::move(env), .time_limit = 60s, .home = home_.Path()});
  }

  // Prepares the two steps that open a session: the initialize request, whose answer hands out the
  // session id s-42, and the notification, which is acknowledged with 202 and no body. The tool
  // call is prepared separately with ExpectCall.
  void ExpectSession() {
    server_.Expect()
        .Method("POST")
        .Path("/mcp")
        .BodyContains("\"method\":\"initialize\"")
        .Respond(200, R"({"jsonrpc":"2.0","id":0,"result":{"protocolVersion":"2025-11-25"}})",
                 {{"Content-Type", "application/json"}, {"Mcp-Session-Id", "s-42"}});
    server_.Expect().Method("POST").Path("/mcp").BodyContains("notifications/initialized").Respond(202);
  }
  // Returns the route without an answer; the caller has to add one with Respond or Answer.
  fake::Route& ExpectCall() { return server_.Expect().Method("POST").Path("/mcp").BodyContains("tools/call"); }

  // The run failed with exit 4, type "network" and this message, printing
  // nothing on standard output.
  void ExpectNetworkFailure(const e2e::RunResult& r, const std::string& message) {
    EXPECT_EQ(r.exit_code, 4) << r;
    EXPECT_EQ(r.out, "") << r;
    auto err = e2e::EnvelopeError(r);
    EXPECT_EQ(err.value("type", ""), "network") << err;
    EXPECT_EQ(err.value("message", ""), message) << err;
  }

  testutil::TempDir home_;
  fake::FakeServer server_;
};

TEST_F(DocsE2ETest, SessionWireFormAndTheAPIList) {
  ExpectSession();
  ExpectCall().Respond(200, ToolAnswer(1, "GET /chat"), kJSON);
  auto r = Run({"docs", "apis", "list", "--docs-mcp-url", URL()});
  ASSERT_EQ(r.exit_code, 0) << r;
  EXPECT_EQ(r.out,
            "{\n  \"raw_text\": \"GET /chat\",\n  \"next_action\": \"Run zarncli docs apis spec --service <service> or "
            "--api-path <path> to fetch API spec.\"\n}\n");

  auto reqs = server_.Requests();
  // One command makes three requests: initialize, the notification and the tool call. The
  // assertion protects the indexing below.
  ASSERT_EQ(reqs.size(), 3u);
  // The bodies are compared as text, which fixes the order of the keys as well as the values.
  EXPECT_EQ(reqs[0].body,
            R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{"protocolVersion":"2025-11-25",)"
            R"("capabilities":{},"clientInfo":{"name":"zarncli","version":"0.1.0"}}})");
  // The first request cannot carry either header: the session id and the protocol version are
  // settled by the answer to it.
  EXPECT_FALSE(reqs[0].HasHeader("Mcp-Session-Id"));
  EXPECT_FALSE(reqs[0].HasHeader("Mcp-Protocol-Version"));
  // A JSON-RPC notification has no id, so the tool call that follows takes 1, the next after the 0
  // of initialize.
  EXPECT_EQ(reqs[1].body, R"({"jsonrpc":"2.0","method":"notifications/initialized"})");
  EXPECT_EQ(reqs[1].Header("Mcp-Session-Id"), "s-42");
  // This tool is called without parameters, and the arguments key is then left out altogether.
  EXPECT_EQ(reqs[2].body, R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"zarn_list_apis"}})");
  EXPECT_EQ(reqs[2].Header("Mcp-Session-Id"), "s-42");
  EXPECT_EQ(reqs[2].Header("Mcp-Protocol-Version"), "2025-11-25");
}

// The tool's text can take three forms. A JSON list becomes the results, text that is not JSON
// leaves the results empty and is passed on as raw_text, and a JSON null stays null without any
// raw_text.
TEST_F(DocsE2ETest, SearchPrintsTheResultsTheToolText) {
  struct Case {
    std::string text, want;
  };
  const std::string next = "  \"next_action\": \"Run zarncli docs get <url> to fetch full content.\"\n}\n";
  const std::vector<Case> cases = {
      {R"([{"title":"Chat","url":"https://d/chat","snippet":"s","score":0.75,"source":"docs"}])",
       "{\n  \"query\": \"hello world\",\n  \"results\": [\n    {\n      \"title\": \"Chat\",\n"
       "      \"url\": \"https://d/chat\",\n      \"snippet\": \"s\",\n      \"score\": 0.75,\n"
       "      \"source\": \"docs\"\n    }\n  ],\n" + next},
      {"# Chat\n\nSee <here>.",
       "{\n  \"query\": \"hello world\",\n  \"results\": [],\n  \"raw_text\": \"# Chat\\n\\nSee <here>.\",\n" + next},
      {"null", "{\n  \"query\": \"hello world\",\n  \"results\": null,\n" + next},
  };
  for (const auto& c : cases) {
    // A server of its own for each case keeps the request numbering fixed, so that index 2 below
    // is this case's tool call. Its answer to initialize gives no session id, and the command must
    // work without one.
    fake::FakeServer server;
    server.Expect().BodyContains("\"method\":\"initialize\"")
        .Respond(200, R"({"jsonrpc":"2.0","id":0,"result":{"protocolVersion":"2025-11-25"}})", kJSON);
    server.Expect().BodyContains("notifications/initialized").Respond(202);
    server.Expect().BodyContains("tools/call").Respond(200, ToolAnswer(1, c.text), kJSON);
    auto r = Run({"docs", "search", "hello", "world", "--docs-mcp-url", server.BaseURL()});
    ASSERT_EQ(r.exit_code, 0) << r;
    EXPECT_EQ(r.out, c.want) << c.text;
    auto call = nlohmann::json::parse(server.Requests().at(2).body);
    // The two words of the command line are joined with a space into one query, and top_k is 5
    // when the flag is not given.
    EXPECT_EQ(call["params"]["arguments"], (nlohmann::json{{"query", "hello world"}, {"top_k", 5}}));
  }
}

// The answer is valid JSON but has no content field. The output still has to show content, as an
// empty string, and the request carries the default range of 5 chunks from 0.
TEST_F(DocsE2ETest, GetOfAPageThatOnlySaysItHasNoMore) {
  ExpectSession();
  ExpectCall().Respond(200, ToolAnswer(1, R"({"has_more": false})"), kJSON);
  auto r = Run({"docs", "get", "https://d/page", "--docs-mcp-url", URL()});
  ASSERT_EQ(r.exit_code, 0) << r;
  EXPECT_EQ(r.out,
            "{\n  \"url\": \"https://d/page\",\n  \"content\": \"\",\n  \"next_action\": \"Adjust --chunk-start and "
            "--chunk-count to fetch more content.\"\n}\n");
  auto call = nlohmann::json::parse(server_.Requests().at(2).body);
  EXPECT_EQ(call["params"]["arguments"],
            (nlohmann::json{{"url", "https://d/page"}, {"chunk_start", 0}, {"chunk_count", 5}}));
}

// All three failures give the same exit code, whatever their level: an HTTP error, an HTTP success
// without a message, and a JSON-RPC error inside an HTTP 200.
TEST_F(DocsE2ETest, ServerFailuresExitWithTheNetworkCode) {
  {
    fake::FakeServer server;
    server.Expect().Respond(404);
    ExpectNetworkFailure(Run({"docs", "list", "--docs-mcp-url", server.BaseURL()}),
                         "docs MCP request failed: docs MCP HTTP 404: Not Found");
  }
  {
    fake::FakeServer server;
    // A 202 is a proper reply to a notification, but initialize needs an answer, so here it counts
    // as a failure.
    server.Expect().Respond(202);
    ExpectNetworkFailure(Run({"docs", "list", "--docs-mcp-url", server.BaseURL()}),
                         "docs MCP request failed: docs MCP request was accepted without a JSON-RPC response");
  }
  ExpectSession();
  ExpectCall().Respond(200, R"({"jsonrpc":"2.0","id":1,"error":{"code":7,"message":"bad"}})", kJSON);
  ExpectNetworkFailure(Run({"docs", "apis", "spec", "--service", "chat", "--docs-mcp-url", URL()}),
                       "docs MCP request failed: MCP error 7: bad");
}

TEST_F(DocsE2ETest, StreamedAnswerAfterOtherMessagesOnAStreamHeldOpen) {
  ExpectSession();
  fake::Reply stream;
  stream.headers = {{"Content-Type", "text/event-stream"}};
  // The client has to pass over an event that is not JSON, a notification and an answer with the
  // foreign id 7 before it reaches id 1. The ten-minute pause then keeps the stream open, so the
  // client must finish on the answer itself.
  stream.chunks = {
      {.data = "event: endpoint\ndata: /mcp?session=s-42\n\n"},
      {.data = fake::SseEvent(R"({"jsonrpc":"2.0","method":"notifications/progress","params":{"progress":1}})")},
      {.data = fake::SseEvent(ToolAnswer(7, "not mine"))},
      {.data = fake::SseEvent(ToolAnswer(1, "- [Chat](https://d/chat)"), "message"), .pause = 10min},
      {.data = ": never sent while the client waits\n\n"},
  };
  ExpectCall().Answer(stream);
  // A client that read on to the end of the stream would end with its
  // 30-second time-out instead of the answer.
  auto r = Run({"docs", "list", "--limit", "2", "--offset", "4", "--docs-mcp-url", URL()});
  ASSERT_EQ(r.exit_code, 0) << r;
  EXPECT_EQ(r.out,
            "{\n  \"items\": [],\n  \"limit\": 2,\n  \"offset\": 4,\n  \"raw_text\": \"- [Chat](https://d/chat)\",\n"
            "  \"next_action\": \"Run zarncli docs get <url> to fetch full content.\"\n}\n");
}

// An event whose data lines never meet a blank line fails at the size an
// event may have, as a line that never ends does, with the network code.
TEST_F(DocsE2ETest, AnEventThatNeverEndsFailsAtItsSize) {
  ExpectSession();
  fake::Reply stream;
  stream.headers = {{"Content-Type", "text/event-stream"}};
  // Each line has 6 + 1000 + 1 = 1007 bytes, so the loop stops after 1042 lines, at 1049294 bytes.
  // Twelve such chunks come to about 12.6 million bytes, past the limit of 10485760, with no blank
  // line to end the event.
  std::string lines;
  while (lines.size() < (size_t{1} << 20)) lines += "data: " + std::string(1000, 'x') + "\n";
  for (int i = 0; i < 12; ++i) stream.chunks.push_back({.data = lines});
  ExpectCall().Answer(stream);
  auto r = Run({"docs", "search", "q", "--docs-mcp-url", URL()});
  ExpectNetworkFailure(r, "docs MCP request failed: read MCP SSE response: event stream event exceeds 10485760 bytes");
  // Bounds the memory too: an unfinished event may be held up to its limit, but must not grow
  // without end or be copied many times over.
  EXPECT_LT(r.peak_rss_mib, 512);
}

TEST_F(DocsE2ETest, FlagChecksAndTheEndpointLookUp) {
  // No server address is given here either, so the message about --top-k shows that the flags are
  // checked before the address is looked up.
  auto r = Run({"docs", "search", "x", "--top-k", "0"});
  EXPECT_EQ(r.exit_code, 2) << r;
  EXPECT_EQ(e2e::EnvelopeError(r).value("message", ""), "--top-k must be >= 1, got 0");
  EXPECT_EQ(r.out, "");

  r = Run({"docs", "search", "x"});
  EXPECT_EQ(r.exit_code, 2) << r;
  EXPECT_EQ(e2e::EnvelopeError(r).value("type", ""), "validation");
  EXPECT_EQ(e2e::EnvelopeError(r).value("message", ""),
            "docs MCP URL is required; set --docs-mcp-url, ZARN_DOCS_MCP_URL, or ZARN_MCP_URL. No built-in default is "
            "provided.");

  ExpectSession();
  ExpectCall().Respond(200, ToolAnswer(1, "spec"), kJSON);
  // A flag of spaces counts as not set, so the address comes from the environment.
  // ZARN_DOCS_MCP_URL must win over ZARN_MCP_URL, whose address points to a port where the test
  // has no server.
  r = Run({"docs", "apis", "spec", "--api-path", "/chat/completions", "--docs-mcp-url", "  "},
          {{"ZARN_DOCS_MCP_URL", URL()}, {"ZARN_MCP_URL", "http://127.0.0.1:1/unused"}});
  ASSERT_EQ(r.exit_code, 0) << r;
  EXPECT_EQ(r.out,
            "{\n  \"api_path\": \"/chat/completions\",\n  \"content\": \"spec\",\n  \"raw_text\": \"spec\",\n"
            "  \"next_action\": \"Use the spec content as API reference.\"\n}\n");
}

}  // namespace
}  // namespace zarn
