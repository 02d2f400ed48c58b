// The local platform's documentation server: MCP over streamable HTTP with
// the five documentation tools over a handful of canned pages. It opens a
// session on "initialize" (answered as JSON), takes the initialized
// notification with 202, and answers each tool call on an event stream that
// starts with an event of empty data, as servers that let a client resume
// do. A request of an unknown session gets 404.
#include <algorithm>
#include <string>
#include <vector>

#include "base/core/json_library.h"
#include "tests/localplatform/peers.h"

namespace zarn::localplatform {

namespace {

// One fixed id serves all clients: initialize hands it out, later requests must send it back, and
// nothing is stored per session.
constexpr std::string_view kSession = "local-docs-session";

// An empty api_path marks a page that describes no API, which keeps it out of the API list and the
// specs. Each page needs at least one paragraph, because searches and specs take the first one.
struct DocPage {
  const char* title;
  const char* url;
  const char* service;
  const char* api_path;
  std::vector<const char*> paragraphs;
};

// Built once on first use and never changed, so page order is stable between calls and list
// offsets keep their meaning.
const std::vector<DocPage>& Pages() {
  static const std::vector<DocPage> pages = {
      {"Quick start", "https://docs.halvex.example/zarn/quick-start", "", "",
       {"Sign in with zarncli auth login, then list the models your account can use with zarncli models list.",
        "Send your first chat message with zarncli +chat hello."}},
      {"Chat completions", "https://docs.halvex.example/zarn/chat-completions", "chat", "/chat/completions",
       {"POST /chat/completions answers a list of messages with the next message of the chat.",
        "Set stream to true to receive the answer as server-sent events, one chunk per event.",
        "Each chat request names a model or an endpoint id in its model field."}},
      {"Embeddings", "https://docs.halvex.example/zarn/embeddings", "embeddings", "/embeddings",
       {"POST /embeddings turns texts into vectors for search and clustering."}},
      {"Responses", "https://docs.halvex.example/zarn/responses", "responses", "/responses",
       {"POST /responses creates a model response that can be stored and continued.",
        "A stored response is read back with GET /responses/{id}."}},
  };
  return pages;
}

// The lambda takes unsigned char because tolower is undefined for negative values, which bytes
// outside ASCII can be in a plain char.
std::string Lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
  return s;
}

std::string Joined(const DocPage& p) {
  std::string text;
  for (const char* para : p.paragraphs) text += std::string(text.empty() ? "" : "\n\n") + para;
  return text;
}

// A tool's failure travels inside a normal result with isError set, not as a JSON-RPC error. The
// member is left out on success.
nlohmann::json ToolText(std::string text, bool error = false) {
  nlohmann::json result = {{"content", nlohmann::json::array({{{"type", "text"}, {"text", std::move(text)}}})}};
  if (error) result["isError"] = true;
  return result;
}

nlohmann::json Search(const nlohmann::json& args) {
  const std::string query = Lower(args.value("query", ""));
  const int64_t top_k = args.value("top_k", int64_t{5});
  std::vector<std::string> words;
  // Splits the query at spaces. In "a  b" the second space gives end == at, so no empty word is
  // kept; an empty word would match every page.
  for (size_t at = 0; at < query.size();) {
    size_t end = query.find(' ', at);
    if (end == std::string::npos) end = query.size();
    if (end > at) words.push_back(query.substr(at, end - at));
    at = end + 1;
  }
  nlohmann::json results = nlohmann::json::array();
  for (const DocPage& p : Pages()) {
    const std::string haystack = Lower(std::string(p.title) + " " + Joined(p));
    int hits = 0;
    // A word counts once per page however often it occurs there, and it matches inside longer
    // words as well.
    for (const auto& w : words) hits += haystack.find(w) != std::string::npos ? 1 : 0;
    // Matches keep page order, so top_k takes the first ones found, not the highest scores. An
    // empty query has no words and therefore no hits, which also keeps the division below from
    // seeing a zero count.
    if (hits == 0 || static_cast<int64_t>(results.size()) >= top_k) continue;
    // The score is the share of query words found: "chat stream" gives Quick start 0.5, for "chat"
    // alone, and Chat completions 1.0.
    results.push_back({{"title", p.title},
                       {"url", p.url},
                       {"snippet", p.paragraphs.front()},
                       {"score", static_cast<double>(hits) / static_cast<double>(words.size())},
                       {"source", "zarn-docs"}});
  }
  return ToolText(results.dump());
}

nlohmann::json List(const nlohmann::json& args) {
  const int64_t limit = args.value("limit", int64_t{10});
  const int64_t offset = args.value("offset", int64_t{0});
  nlohmann::json items = nlohmann::json::array();
  // With four pages, offset 3 and limit 10 give one item, and an offset of 4 or more gives none;
  // total still reports all four.
  for (int64_t i = offset; i < static_cast<int64_t>(Pages().size()) && i < offset + limit; ++i) {
    items.push_back({{"title", Pages()[i].title}, {"url", Pages()[i].url}});
  }
  return ToolText(nlohmann::json{{"items", items}, {"total", Pages().size()}}.dump());
}

nlohmann::json Fetch(const nlohmann::json& args) {
  const std::string url = args.value("url", "");
  const int64_t start = args.value("chunk_start", int64_t{0});
  const int64_t count = args.value("chunk_count", int64_t{5});
  for (const DocPage& p : Pages()) {
    // The url must match exactly, including case and any trailing slash.
    if (url != p.url) continue;
    const int64_t total = static_cast<int64_t>(p.paragraphs.size());
    nlohmann::json chunks = nlohmann::json::array();
    // Chunks are paragraphs, and index is the position in the whole page, not in the returned
    // window.
    for (int64_t i = start; i < total && i < start + count; ++i) chunks.push_back({{"index", i}, {"content", p.paragraphs[i]}});
    // For the three paragraphs of Chat completions, start 0 and count 2 return chunks 0 and 1 with
    // next_chunk_start 2. Asking again from 2 returns the last chunk, and next_chunk_start is left
    // out. The content member holds the full page either way.
    const bool more = start + count < total;
    nlohmann::json page = {{"url", p.url}, {"content", Joined(p)}, {"chunks", chunks}, {"total_chunks", total},
                           {"has_more", more}};
    if (more) page["next_chunk_start"] = start + count;
    return ToolText(page.dump());
  }
  return ToolText("no documentation page at " + url, true);
}

nlohmann::json ListAPIs() {
  std::string text = "# Zarn APIs\n";
  for (const DocPage& p : Pages()) {
    // Tests the first character, so a page with an empty path, such as Quick start, is skipped.
    if (*p.api_path) text += std::string("\n- POST ") + p.api_path + " (service: " + p.service + ")";
  }
  return ToolText(text);
}

nlohmann::json GetSpec(const nlohmann::json& args) {
  const std::string service = args.value("service", "");
  const std::string api_path = args.value("api_path", "");
  for (const DocPage& p : Pages()) {
    // A filter applies only when it is given, and both must match when both are. With neither, the
    // first page that has an API path answers, which is Chat completions.
    if (!*p.api_path || (!service.empty() && service != p.service) || (!api_path.empty() && api_path != p.api_path)) {
      continue;
    }
    nlohmann::json spec = {{"openapi", "3.0.0"},
                           {"info", {{"title", std::string("Zarn ") + p.title}}},
                           {"paths", {{p.api_path, {{"post", {{"summary", p.paragraphs.front()}}}}}}}};
    return ToolText(spec.dump(2));
  }
  return ToolText("no API matches", true);
}

// The answer goes out as two chunks. The first event has an id but empty data, so a client must
// pass over it instead of parsing it as JSON, and read the message from the second.
fake::Reply Stream(const nlohmann::json& message) {
  fake::Reply r;
  r.headers = {{"Content-Type", "text/event-stream"}, {"Mcp-Session-Id", std::string(kSession)}};
  r.chunks = {{.data = "id: 0\ndata:\n\n"}, {.data = fake::SseEvent(message.dump(), "message")}};
  return r;
}

}  // namespace

fake::Reply DocsMCP(const fake::Request& req) {
  // With exceptions turned off, bad JSON gives a discarded value, which is not an object, so it
  // gets the same 400 as an array or a bare string.
  auto msg = nlohmann::json::parse(req.body, nullptr, false);
  if (!msg.is_object()) return JSONReply(400, R"({"jsonrpc":"2.0","id":null,"error":{"code":-32700,"message":"Parse error"}})");
  const std::string method = msg.value("method", "");
  // Handled ahead of the session check, because a client has no session id until this answer gives
  // it one.
  if (method == "initialize") {
    // The protocol version the client asked for is echoed back, so any version is accepted.
    nlohmann::json answer = {{"jsonrpc", "2.0"},
                             {"id", msg["id"]},
                             {"result",
                              {{"protocolVersion", msg["params"].value("protocolVersion", "2025-11-25")},
                               {"capabilities", {{"tools", nlohmann::json::object()}}},
                               {"serverInfo", {{"name", "zarn-docs"}, {"version", "1.0.0"}}}}}};
    fake::Reply r = JSONReply(200, answer.dump());
    r.headers.emplace("Mcp-Session-Id", std::string(kSession));
    return r;
  }
  if (req.Header("Mcp-Session-Id") != kSession) {
    return JSONReply(404, R"({"jsonrpc":"2.0","id":null,"error":{"code":-32001,"message":"Session not found"}})");
  }
  // A message without an id is a notification and gets no JSON-RPC answer, whatever its method.
  // This has to come before msg["id"] is read below, since that would insert a null id into the
  // message.
  if (!msg.contains("id")) return fake::Reply{.status = 202};
  nlohmann::json answer = {{"jsonrpc", "2.0"}, {"id", msg["id"]}};
  // An unknown method is a protocol error, so it fills the error member where a tool call fills
  // result.
  if (method != "tools/call") {
    answer["error"] = {{"code", -32601}, {"message", "Method not found"}};
    return Stream(answer);
  }
  const nlohmann::json& params = msg["params"];
  const std::string tool = params.value("name", "");
  // Missing arguments become an empty object, so each tool falls back on its own defaults.
  const nlohmann::json args = params.value("arguments", nlohmann::json::object());
  if (tool == "zarn_search_docs") {
    answer["result"] = Search(args);
  } else if (tool == "zarn_list_docs") {
    answer["result"] = List(args);
  } else if (tool == "zarn_fetch_doc") {
    answer["result"] = Fetch(args);
  } else if (tool == "zarn_list_apis") {
    answer["result"] = ListAPIs();
  } else if (tool == "zarn_get_spec") {
    answer["result"] = GetSpec(args);
  } else {
    // An unknown tool is reported as a failed tool result, unlike the unknown method above.
    answer["result"] = ToolText("MCP error -32602: Tool " + tool + " not found", true);
  }
  return Stream(answer);
}

}  // namespace zarn::localplatform
