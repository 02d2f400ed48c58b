/*
 * Runs the documentation client against a scripted HTTP server and checks both what a call returns
 * and the requests the server recorded. A test first registers the server's answers, then calls
 * the client, which opens its session on the first call and sends the tool request after it.
 * Request ids tie the two sides together: on a fresh client initialize is request 0 and the first
 * tool call request 1, so scripted stream answers carry id 1 to be taken. The fixture's client
 * keeps its session and id counter between calls, while tests that need other options or a fresh
 * counter build their own.
 */
#include "base/core/json_library.h"
#include "internal/docsclient/client.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "tests/fake/fake_server.h"

namespace zarn::docsclient {
namespace {

using namespace std::chrono_literals;

const fake::Headers kJSON{{"Content-Type", "application/json"}};

// The explicit array call keeps the single text block inside a list; with braces alone the JSON
// library would have to choose between an object and an array.
std::string ToolAnswer(int id, const std::string& text) {
  nlohmann::json j = {{"jsonrpc", "2.0"},
                      {"id", id},
                      {"result", {{"content", nlohmann::json::array({{{"type", "text"}, {"text", text}}})}}}};
  return j.dump();
}

// Folds both outcomes into one string, so a single comparison covers success and text together.
// The prefix keeps a tool text from passing for an error with the same words.
std::string Text(const Result<std::string>& r) { return r ? "ok: " + *r : "error: " + r.error().Text(); }

// Holds one server and one client per test. Consecutive calls through the fixture therefore share
// a session and an id counter, while the next test starts again at id 0.
class DocsClientTest : public ::testing::Test {
 protected:
  std::string URL() const { return server_.BaseURL() + "/mcp"; }

  // The server's side of opening a session: session id "sess-1", version
  // "2025-06-18", and a 202 to the notification.
  void ExpectSession() {
    // The server answers with an older protocol version than the one the client offers, so tests
    // can tell which of the two later requests carry. The session id is padded with spaces, yet is
    // expected back as plain "sess-1".
    server_.Expect()
        .Method("POST")
        .Path("/mcp")
        .BodyContains("\"method\":\"initialize\"")
        .Respond(200, R"({"jsonrpc":"2.0","id":0,"result":{"protocolVersion":"2025-06-18","serverInfo":{}}})",
                 {{"Content-Type", "application/json"}, {"Mcp-Session-Id", " sess-1 "}});
    // A 202 without a body is success here, because a notification has no answer. The same status
    // for a tool call is an error, as the table of answers below shows.
    server_.Expect().Method("POST").Path("/mcp").BodyContains("notifications/initialized").Respond(202);
  }
  // Matches the method name alone, not the id, so one route can serve several calls. The caller
  // still has to say how it answers.
  fake::Route& ExpectCall() { return server_.Expect().Method("POST").Path("/mcp").BodyContains("tools/call"); }

  Result<std::string> Call(std::string_view tool = "echo", nlohmann::json args = {{"message", "hi"}}) {
    return client_.CallTool(Ctx::Background(), tool, args);
  }

  // Must stay declared before the client: members are initialized in declaration order, and the
  // client's URL is built from this server's address.
  fake::FakeServer server_;
  // The blank in front and the line feed behind are there to be trimmed; left in, they would spoil
  // the URL of each request the fixture's client sends.
  HTTPClient client_{" " + server_.BaseURL() + "/mcp\n"};
};

TEST_F(DocsClientTest, OpensTheSessionOnceThenCallsWithItsHeaders) {
  ExpectSession();
  // The second call goes out as request 2 but gets this answer with id 1, and is still expected to
  // succeed. A single JSON document is thus not refused for its id, whereas an event stream passes
  // over foreign ids.
  ExpectCall().Times(2).Respond(200, ToolAnswer(1, "pong"), kJSON);
  EXPECT_EQ(Text(Call()), "ok: pong");
  EXPECT_EQ(Text(Call()), "ok: pong");

  auto reqs = server_.Requests();
  // Initialize, the notification and two tool calls make four; opening the session again for the
  // second call would make six.
  ASSERT_EQ(reqs.size(), 4u);
  // The whole body is compared as text, so the order of the keys counts too. A change to the
  // offered version or the client info has to be repeated here.
  EXPECT_EQ(reqs[0].body,
            R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{"protocolVersion":"2025-11-25",)"
            R"("capabilities":{},"clientInfo":{"name":"zarncli","version":"0.1.0"}}})");
  // No session exists before initialize is answered, so neither its id nor an agreed version can
  // be sent yet.
  EXPECT_FALSE(reqs[0].HasHeader("Mcp-Session-Id"));
  EXPECT_FALSE(reqs[0].HasHeader("Mcp-Protocol-Version"));
  // The notification has no id and uses none up, which is why the tool call after it is number 1
  // and not 2.
  EXPECT_EQ(reqs[1].body, R"({"jsonrpc":"2.0","method":"notifications/initialized"})");
  EXPECT_EQ(reqs[1].Header("Mcp-Session-Id"), "sess-1");
  EXPECT_EQ(reqs[2].body,
            R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"echo","arguments":{"message":"hi"}}})");
  EXPECT_EQ(reqs[3].body,
            R"({"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"echo","arguments":{"message":"hi"}}})");
  // Starts at 1 because request 0 is the initialize that obtained these values. The version is the
  // server's "2025-06-18", not the offered "2025-11-25".
  for (size_t i = 1; i < reqs.size(); ++i) {
    EXPECT_EQ(reqs[i].Header("Mcp-Session-Id"), "sess-1");
    EXPECT_EQ(reqs[i].Header("Mcp-Protocol-Version"), "2025-06-18");
  }
  for (const auto& r : reqs) {
    // Both types are offered on each request, since the server may answer a post with a JSON
    // document or with an event stream.
    EXPECT_EQ(r.Header("Accept"), "application/json, text/event-stream");
    EXPECT_EQ(r.Header("Content-Type"), "application/json");
  }
}

TEST_F(DocsClientTest, DocumentationToolsSendTheirArguments) {
  ExpectSession();
  ExpectCall().Times(5).Respond(200, ToolAnswer(1, "t"), kJSON);
  auto ctx = Ctx::Background();
  ASSERT_TRUE(client_.Search(ctx, {.Query = " q ", .TopK = 3}));
  ASSERT_TRUE(client_.List(ctx, {.Limit = 10, .Offset = 0}));
  auto page = client_.Fetch(ctx, {.URL = "https://d/x", .ChunkStart = 1, .ChunkCount = 2});
  ASSERT_TRUE(page);
  // The text "t" is not valid JSON, and the fetch must still succeed with that text as its
  // content.
  EXPECT_EQ(page->RawText, "t");
  EXPECT_EQ(page->Content, "t");
  ASSERT_TRUE(client_.ListAPIs(ctx));
  ASSERT_TRUE(client_.GetSpec(ctx, {.Service = " chat ", .APIPath = " /chat/completions "}));

  auto reqs = server_.Requests();
  // Two requests open the session and five call tools, so the first tool call is at index 2 and
  // the last at index 6.
  ASSERT_EQ(reqs.size(), 7u);
  // Parsing into the plain JSON type sorts object keys by name, so the expected strings below are
  // alphabetical and say nothing about the order on the wire.
  auto params = [&](size_t i) { return nlohmann::json::parse(reqs[i].body)["params"].dump(); };
  // The query keeps its outer blanks, although blanks alone are refused as an empty query. The
  // spec request further down is different: its service and path arrive trimmed.
  EXPECT_EQ(params(2), R"({"arguments":{"query":" q ","top_k":3},"name":"zarn_search_docs"})");
  EXPECT_EQ(params(3), R"({"arguments":{"limit":10,"offset":0},"name":"zarn_list_docs"})");
  EXPECT_EQ(params(4), R"({"arguments":{"chunk_count":2,"chunk_start":1,"url":"https://d/x"},"name":"zarn_fetch_doc"})");
  // Looks at the raw body: the closing brace right after the name shows that no "arguments" key
  // was sent for a tool without arguments.
  EXPECT_NE(reqs[5].body.find(R"("params":{"name":"zarn_list_apis"})"), std::string::npos) << reqs[5].body;
  EXPECT_EQ(params(6), R"({"arguments":{"api_path":"/chat/completions","service":"chat"},"name":"zarn_get_spec"})");
}

TEST_F(DocsClientTest, InputChecksComeBeforeAnyRequest) {
  auto ctx = Ctx::Background();
  auto text = [](const auto& r) { return r ? std::string("ok") : r.error().Text(); };
  // Each call here breaks one rule and keeps the others that apply valid, so the message names the
  // rule under test. Blanks alone count as a missing value.
  EXPECT_EQ(text(client_.Search(ctx, {.Query = "  ", .TopK = 1})), "docs search query is required");
  EXPECT_EQ(text(client_.Search(ctx, {.Query = "q", .TopK = 0})), "docs search top_k must be >= 1, got 0");
  EXPECT_EQ(text(client_.List(ctx, {.Limit = 0})), "docs list limit must be >= 1, got 0");
  EXPECT_EQ(text(client_.List(ctx, {.Limit = 1, .Offset = -1})), "docs list offset must be >= 0, got -1");
  EXPECT_EQ(text(client_.Fetch(ctx, {.URL = " ", .ChunkCount = 1})), "docs fetch URL is required");
  EXPECT_EQ(text(client_.Fetch(ctx, {.URL = "u", .ChunkStart = -2, .ChunkCount = 1})),
            "docs fetch chunk_start must be >= 0, got -2");
  EXPECT_EQ(text(client_.Fetch(ctx, {.URL = "u", .ChunkCount = 0})), "docs fetch chunk_count must be >= 1, got 0");
  EXPECT_EQ(text(client_.GetSpec(ctx, {.Service = " ", .APIPath = ""})), "docs spec service or api_path is required");
  EXPECT_EQ(Text(Call(" ")), "error: docs MCP tool name is required");
  // A blank URL passes the constructor and is reported only when a tool is called.
  HTTPClient no_url(" ");
  EXPECT_EQ(Text(no_url.CallTool(ctx, "echo", {})), "error: docs MCP URL is required");
  // Not even an initialize may have gone out: the checks run before the session is opened.
  EXPECT_TRUE(server_.Requests().empty());
}

// One answer to the tool call and the error (or text) the call ends with.
struct AnswerCase {
  const char* name;
  fake::Reply reply;
  std::string want;
};

fake::Reply JSONReply(std::string body, std::string content_type = "application/json") {
  return fake::Reply{.headers = {{"Content-Type", std::move(content_type)}}, .body = std::move(body)};
}

// Each piece becomes a chunk of its own, so a test can set a pause on one of them, as the
// held-open stream does.
fake::Reply StreamReply(std::vector<std::string> pieces) {
  fake::Reply r;
  r.headers = {{"Content-Type", "text/event-stream"}};
  for (auto& p : pieces) r.chunks.push_back({.data = std::move(p)});
  return r;
}

// Each case scripts one answer to the tool call. In the first stream case the endpoint event, the
// progress notification, the answer with id 9 and the empty message are passed over before the
// answer with id 1 is taken. In the case of two text blocks the image adds nothing, a block with
// text but no type counts, and one of type text without a text field does not, which leaves "a", a
// blank line and "b".
TEST_F(DocsClientTest, ToolAnswersAndTheirFailures) {
  // Of these 10000 bytes 4095 are expected in the error. That fits a body cut at 4096 bytes with
  // its leading space included and trimmed afterwards.
  const std::string big_error(10000, 'e');
  const std::vector<AnswerCase> cases = {
      {"JSON in capitals with a charset", JSONReply(ToolAnswer(1, "a"), "Application/JSON; charset=utf-8"), "ok: a"},
      {"HTML", JSONReply("<html></html>", "text/html; charset=utf-8"),
       "error: unexpected docs MCP content type \"text/html; charset=utf-8\""},
      {"accepted without an answer", fake::Reply{.status = 202},
       "error: docs MCP request was accepted without a JSON-RPC response"},
      {"404 with an empty body", fake::Reply{.status = 404}, "error: docs MCP HTTP 404: Not Found"},
      {"long error body", fake::Reply{.status = 500, .body = " " + big_error},
       "error: docs MCP HTTP 500: " + big_error.substr(0, 4095)},
      {"error object", JSONReply(R"({"jsonrpc":"2.0","id":1,"error":{"code":7,"message":"bad"}})"),
       "error: MCP error 7: bad"},
      {"error object without a message", JSONReply(R"({"jsonrpc":"2.0","id":1,"error":{"code":-3}})"),
       "error: MCP error -3"},
      {"null result", JSONReply(R"({"jsonrpc":"2.0","id":1,"result":null})"),
       "error: MCP JSON-RPC response missing result"},
      {"wrong version", JSONReply(R"({"jsonrpc":"1.0","id":1,"result":{}})"),
       "error: invalid MCP JSON-RPC version \"1.0\""},
      {"two text blocks",
       JSONReply(R"({"jsonrpc":"2.0","id":1,"result":{"content":[{"type":"text","text":"a"},)"
                 R"({"type":"image","data":"x"},{"text":"b"},{"type":"text"}]}})"),
       "ok: a\n\nb"},
      {"only an image", JSONReply(R"({"jsonrpc":"2.0","id":1,"result":{"content":[{"type":"image"}]}})"),
       "error: MCP tools/call result missing text content"},
      {"empty text counts", JSONReply(R"({"jsonrpc":"2.0","id":1,"result":{"content":[{"type":"text","text":""}]}})"),
       "ok: "},
      {"tool error without text", JSONReply(R"({"jsonrpc":"2.0","id":1,"result":{"content":[],"isError":true}})"),
       "error: MCP tool returned error"},
      {"tool error with text",
       JSONReply(R"({"jsonrpc":"2.0","id":1,"result":{"content":[{"type":"text","text":"no"}],"isError":true}})"),
       "error: MCP tool returned error: no"},
      {"undecodable result", JSONReply(R"({"jsonrpc":"2.0","id":1,"result":{"content":"x"}})"),
       "error: decode MCP tools/call result: "},
      {"not JSON", JSONReply("{"), "error: decode MCP JSON-RPC response: "},
      {"stream with endpoint, progress and a foreign answer first",
       StreamReply({": primed\n\nevent: endpoint\ndata: /mcp\n\n",
                    "data: {\"jsonrpc\":\"2.0\",\"method\":\"notifications/progress\",\"params\":{\"progress\":1}}\n\n",
                    "data: " + ToolAnswer(9, "foreign") + "\n\n", "data:\n\n",
                    "event: message\ndata: " + ToolAnswer(1, "mine") + "\n\n"}),
       "ok: mine"},
      {"stream of comments only", StreamReply({": a\n\n", ": b\n"}),
       "error: MCP SSE response did not contain a message event"},
      {"stream ending without a blank line", StreamReply({"data: " + ToolAnswer(1, "end")}), "ok: end"},
      {"stream with a broken message", StreamReply({"data: {nope\n\n"}), "error: decode MCP SSE message: "},
      {"stream with an error object", StreamReply({"data: {\"jsonrpc\":\"2.0\",\"id\":1,\"error\":{\"code\":7,\"message\":\"bad\"}}\n\n"}),
       "error: MCP error 7: bad"},
      {"stream line over 10 MiB", StreamReply({"data: " + std::string((size_t{10} << 20) + 1, 'x') + "\n\n"}),
       "error: read MCP SSE response: event stream line exceeds 10485760 bytes"},
  };
  for (const auto& c : cases) {
    // A client of its own, so that its tool call is request 1.
    HTTPClient client(URL());
    // Each round registers an opening and one answer again, because the new client of the round
    // has no session yet and uses up both.
    ExpectSession();
    ExpectCall().Answer(c.reply);
    std::string got = Text(client.CallTool(Ctx::Background(), "echo", {}));
    // Decoding failures end with the parser's own words, so only the part in front of them is
    // compared.
    if (c.want.ends_with(": ")) {
      EXPECT_TRUE(got.starts_with(c.want)) << c.name << ": " << got;
    } else {
      EXPECT_EQ(got, c.want) << c.name;
    }
  }
}

TEST(DocsClientAnswerTest, AnswerWithoutAContentTypeIsRefused) {
  // The fake server always names a type, so this answer is made in memory.
  auto transport = httpx::TransportFunc([](const Ctx&, const httpx::Request& req) -> Result<httpx::Response> {
    // The closing quote matters: the notification's method continues with a "d" after
    // "initialize", so this search finds the opening request only.
    bool init = req.body->Bytes()->find("\"initialize\"") != std::string::npos;
    if (init) {
      return httpx::MakeResponse(200, R"({"jsonrpc":"2.0","id":0,"result":{"protocolVersion":"v"}})",
                                 {{"Content-Type", "application/json"}});
    }
    if (req.body->Bytes()->find("notifications/") != std::string::npos) return httpx::MakeResponse(202, "");
    // No header is given here, so the type in the expected error is the empty string, although the
    // body itself is a valid answer to request 1.
    return httpx::MakeResponse(200, ToolAnswer(1, "a"));
  });
  // The transport function answers in place of the network, so nothing has to listen at this
  // address.
  HTTPClient client("http://127.0.0.1:1/mcp", {.transport = transport});
  EXPECT_EQ(Text(client.CallTool(Ctx::Background(), "echo", {})), "error: unexpected docs MCP content type \"\"");
}

TEST_F(DocsClientTest, AnswerOnAStreamHeldOpenEndsTheCallAtOnce) {
  ExpectSession();
  fake::Reply held = StreamReply({"data: " + ToolAnswer(1, "early") + "\n\n"});
  // Far longer than the client's bound: a client that read on to the end
  // would fail with its time-out instead of handing back the answer.
  held.chunks.back().pause = std::chrono::minutes(10);
  // Only a comment, which the reader skips: the answer is complete in the first chunk, blank line
  // included, and nothing after it is needed.
  held.chunks.push_back({.data = ": never\n\n"});
  ExpectCall().Answer(held);
  HTTPClient client(URL(), {.timeout = 5s});
  EXPECT_EQ(Text(client.CallTool(Ctx::Background(), "echo", {})), "ok: early");
}

TEST_F(DocsClientTest, SilentServerEndsWithTheTimeOut) {
  ExpectSession();
  // Only the tool call hangs; the opening is answered normally, so the time-out falls on the call
  // itself.
  ExpectCall().Hang();
  HTTPClient client(URL(), {.timeout = 300ms});
  auto r = client.CallTool(Ctx::Background(), "echo", {});
  ASSERT_FALSE(r);
  EXPECT_TRUE(httpx::IsTimeout(r.error())) << r.error().Text();
  // The text starts with the HTTP method, so the transport's error is handed on without words of
  // the client in front of it.
  EXPECT_TRUE(r.error().Text().starts_with("Post ")) << r.error().Text();
}

TEST_F(DocsClientTest, FailedOpeningIsTriedAgainWithTheNextID) {
  // Three openings fail in turn: the first gets no answer, the second a blank version, and the
  // third is refused at its notification. The fourth call opens the session with initialize number
  // 3 and then sends its tool call as number 4.
  server_.Expect().BodyContains("\"method\":\"initialize\"").Respond(202);
  server_.Expect()
      .BodyContains("\"method\":\"initialize\"")
      .Respond(200, R"({"jsonrpc":"2.0","id":1,"result":{"protocolVersion":" "}})", kJSON);
  server_.Expect()
      .BodyContains("\"method\":\"initialize\"")
      .Respond(200, R"({"jsonrpc":"2.0","id":2,"result":{"protocolVersion":"v1"}})", kJSON);
  server_.Expect().BodyContains("notifications/initialized").Respond(500, "down");
  // This opening answers with id 0 although the request is number 3; as a single JSON document it
  // is taken all the same.
  ExpectSession();
  ExpectCall().Respond(200, ToolAnswer(4, "ok"), kJSON);

  EXPECT_EQ(Text(Call()), "error: docs MCP request was accepted without a JSON-RPC response");
  EXPECT_EQ(Text(Call()), "error: MCP initialize result missing protocolVersion");
  EXPECT_EQ(Text(Call()), "error: docs MCP HTTP 500: down");
  EXPECT_EQ(Text(Call()), "ok: ok");
  auto reqs = server_.Requests();
  // Two failed openings of one request each, one of two requests, then a full opening and the tool
  // call: 1 + 1 + 2 + 2 + 1.
  ASSERT_EQ(reqs.size(), 7u);
  // Indexes 3 and 5 are notifications without an id, so the initialize at index 4 carries id 3.
  for (size_t i : {0u, 1u, 2u, 4u}) {
    EXPECT_NE(reqs[i].body.find("\"id\":" + std::to_string(i == 4 ? 3 : i)), std::string::npos) << reqs[i].body;
  }
  EXPECT_NE(reqs[6].body.find("\"id\":4"), std::string::npos) << reqs[6].body;
  // The version stored by the opening that failed at its notification is sent.
  EXPECT_EQ(reqs[3].Header("Mcp-Protocol-Version"), "v1");
}

}  // namespace
}  // namespace zarn::docsclient
