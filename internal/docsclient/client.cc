/*
 * Speaks MCP over HTTP to a documentation server. A public call checks its arguments, then goes
 * through CallTool, Request and Post to become a JSON-RPC POST, and the text blocks of the answer
 * come back joined as raw text. The first tool call also runs the initialize handshake, which
 * yields the protocol version and, if the server gives one, the session id that later requests
 * carry as headers. Post takes either a plain JSON body or an event stream and puts both through
 * the same validation. CallTool holds one mutex throughout, so tool calls on one client run one
 * after another.
 */
#include "internal/docsclient/client.h"

#include <utility>

#include "base/core/strings.h"
#include "base/gofmt/gofmt.h"
#include "base/jsonx/json.h"
#include "base/reflect/record_codec.h"
#include "internal/docsclient/event_stream.h"

namespace zarn::docsclient {

ZARN_RECORD_CODEC(SearchResult);
ZARN_RECORD_CODEC(ListItem);
ZARN_RECORD_CODEC(FetchChunk);
ZARN_RECORD_CODEC(MCPError);

namespace {

constexpr std::string_view kProtocolVersion = "2025-11-25";
// A JSON answer and one line of an event stream are held whole; neither may
// grow past this.
constexpr size_t kMaxAnswer = EventStreamReader::kMaxLine;
// The part of an error answer that goes into the message.
constexpr size_t kMaxErrorText = 4096;
// Bytes asked of the body per read of an event stream.
constexpr size_t kReadBuffer = size_t{64} << 10;

struct jsonRPCRequest {
  std::string JSONRPC = "2.0";
  int64_t ID = 0;
  std::string Method;
  nlohmann::ordered_json Params;
};
ZARN_RECORD(jsonRPCRequest, ZARN_FIELD(JSONRPC, "jsonrpc"), ZARN_FIELD(ID, "id"), ZARN_FIELD(Method, "method"),
            ZARN_FIELD(Params, "params", reflect::kOmitEmpty));
ZARN_RECORD_CODEC(jsonRPCRequest);

// A notification has no id, since JSON-RPC 2.0 gives it no answer. Initialize therefore posts it
// with expect_answer set to false.
struct jsonRPCNotification {
  std::string JSONRPC = "2.0";
  std::string Method;
  nlohmann::ordered_json Params;
};
ZARN_RECORD(jsonRPCNotification, ZARN_FIELD(JSONRPC, "jsonrpc"), ZARN_FIELD(Method, "method"),
            ZARN_FIELD(Params, "params", reflect::kOmitEmpty));
ZARN_RECORD_CODEC(jsonRPCNotification);

struct jsonRPCResponse {
  std::string JSONRPC;
  // Kept as raw JSON because JSON-RPC allows a string, a number or null here. IsAnswerTo compares
  // the id on the message before it is decoded.
  nlohmann::json ID;
  nlohmann::json Result;
  std::optional<MCPError> Error;
};
ZARN_RECORD(jsonRPCResponse, ZARN_FIELD(JSONRPC, "jsonrpc"), ZARN_FIELD(ID, "id"), ZARN_FIELD(Result, "result"),
            ZARN_FIELD(Error, "error", reflect::kOmitEmpty));
ZARN_RECORD_CODEC(jsonRPCResponse);

struct implementation {
  std::string Name;
  std::string Version;
};
ZARN_RECORD(implementation, ZARN_FIELD(Name, "name"), ZARN_FIELD(Version, "version"));
ZARN_RECORD_CODEC(implementation);

struct initializeParams {
  std::string ProtocolVersion;
  // Starts as an empty object rather than null, so the server receives {} and learns that the
  // client offers no optional features.
  nlohmann::json Capabilities = nlohmann::json::object();
  implementation ClientInfo;
};
ZARN_RECORD(initializeParams, ZARN_FIELD(ProtocolVersion, "protocolVersion"),
            ZARN_FIELD(Capabilities, "capabilities"), ZARN_FIELD(ClientInfo, "clientInfo"));
ZARN_RECORD_CODEC(initializeParams);

struct initializeResult {
  std::string ProtocolVersion;
};
ZARN_RECORD(initializeResult, ZARN_FIELD(ProtocolVersion, "protocolVersion"));
ZARN_RECORD_CODEC(initializeResult);

struct callToolParams {
  std::string Name;
  nlohmann::json Arguments;  // sorted by name, as a map is written
};
ZARN_RECORD(callToolParams, ZARN_FIELD(Name, "name"), ZARN_FIELD(Arguments, "arguments", reflect::kOmitEmpty));
ZARN_RECORD_CODEC(callToolParams);

struct contentBlock {
  std::string Type;
  std::optional<std::string> Text;  // absent and empty are told apart
};
ZARN_RECORD(contentBlock, ZARN_FIELD(Type, "type"), ZARN_FIELD(Text, "text", reflect::kOmitEmpty));
ZARN_RECORD_CODEC(contentBlock);

struct callToolResult {
  std::vector<contentBlock> Content;
  bool IsError = false;
};
ZARN_RECORD(callToolResult, ZARN_FIELD(Content, "content"), ZARN_FIELD(IsError, "isError", reflect::kOmitEmpty));
ZARN_RECORD_CODEC(callToolResult);

Result<nlohmann::json> Validate(const jsonRPCResponse& resp) {
  // The error is looked at first: an error answer normally has no result and would otherwise be
  // reported as one that lacks it. A result absent from the JSON leaves Result null, so the last
  // check treats null and absent alike.
  if (resp.Error) return Fail(NewMCPError(*resp.Error));
  if (resp.JSONRPC != "2.0") return Fail("invalid MCP JSON-RPC version " + gofmt::Quote(resp.JSONRPC));
  if (resp.Result.is_null()) return Fail(std::string("MCP JSON-RPC response missing result"));
  return resp.Result;
}

Result<jsonRPCResponse> DecodeResponse(const nlohmann::json& doc) {
  jsonRPCResponse resp;
  if (auto ok = reflect::FromJSON(doc, resp); !ok) return Fail(ok.error());
  return resp;
}

// Whether a message of an event stream is the answer to request `id`: a
// message with a method is the server's own notification or request, and
// an answer that names another id belongs to another request. An answer
// without an id (the server could not read the request's) is taken.
bool IsAnswerTo(const nlohmann::json& msg, int64_t id) {
  // A message that is no object is claimed as the answer, so that it goes on to DecodeResponse
  // instead of being passed over in silence.
  if (!msg.is_object()) return true;
  if (msg.contains("method")) return false;
  auto it = msg.find("id");
  if (it == msg.end() || it->is_null()) return true;
  if (it->is_number_integer()) return it->get<int64_t>() == id;
  // An id sent back as 3.0 may be parsed as a float and still matches request 3. A string such as
  // "3" does not, as the requests sent here carry integer ids.
  if (it->is_number_float()) return it->get<double>() == static_cast<double>(id);
  return false;
}

// The answer to request `id` from an event stream.
Result<nlohmann::json> DecodeEventStream(httpx::Reader& body, int64_t id) {
  // Filled by the callback below at the first message that settles the request, with a result or
  // with a failure. While it is empty, the read loop goes on.
  std::optional<Result<nlohmann::json>> outcome;
  EventStreamReader reader([&](std::string_view data) {
    // Returning false asks for further messages and true says that outcome is set. Blank data,
    // server notifications and answers to other requests are passed over this way.
    if (IsBlank(data)) return false;
    auto doc = jsonx::Parse(data);
    if (!doc) {
      outcome = Fail(Wrap("decode MCP SSE message", doc.error()));
      return true;
    }
    if (!IsAnswerTo(*doc, id)) return false;
    auto resp = DecodeResponse(*doc);
    if (!resp) {
      outcome = Fail(Wrap("decode MCP SSE message", resp.error()));
    } else {
      outcome = Validate(*resp);
    }
    return true;
  });
  std::string buf(kReadBuffer, '\0');
  for (;;) {
    auto n = body.Read(std::span<char>(buf.data(), buf.size()));
    if (!n) return Fail(Wrap("read MCP SSE response", n.error()));
    // A read of zero bytes is the end of the body. Outcome is still tested after Finish and before
    // the loop ends, so a message delivered only at the end counts.
    auto fed = *n == 0 ? reader.Finish() : reader.Feed(std::string_view(buf.data(), *n));
    if (!fed) return Fail(Wrap("read MCP SSE response", fed.error()));
    if (outcome) return std::move(*outcome);
    if (*n == 0) break;
  }
  return Fail(std::string("MCP SSE response did not contain a message event"));
}

// Joins the text blocks with a blank line between them, so blocks "a" and "b" give "a", an empty
// line and "b". Blocks of other types are skipped, and a block without a type counts as text. The
// flag `any` keeps two cases apart: one block holding "" is a valid empty answer, while no text
// block at all is an error.
Result<std::string> ToolText(const nlohmann::json& result) {
  callToolResult r;
  if (auto ok = reflect::FromJSON(result, r); !ok) return Fail(Wrap("decode MCP tools/call result", ok.error()));
  std::string text;
  bool any = false;
  for (const auto& block : r.Content) {
    if ((block.Type.empty() || block.Type == "text") && block.Text) {
      if (any) text += "\n\n";
      text += *block.Text;
      any = true;
    }
  }
  // Tested before `any`, so that a failed tool which sent no text is reported as a tool error and
  // not as missing content.
  if (r.IsError) {
    if (IsBlank(text)) return Fail(std::string("MCP tool returned error"));
    return Fail("MCP tool returned error: " + text);
  }
  if (!any) return Fail(std::string("MCP tools/call result missing text content"));
  return text;
}

std::string Encode(const nlohmann::ordered_json& v) { return jsonx::Marshal(v); }

}  // namespace

// Code 5 with the message "boom" gives "MCP error 5: boom"; without a message the colon is left
// out too.
std::string MCPError::Text() const {
  std::string text = "MCP error " + std::to_string(Code);
  if (!Message.empty()) text += ": " + Message;
  return text;
}

Error NewMCPError(MCPError e) {
  // The text has to be built before `e` is moved into the payload. The payload keeps the code and
  // message in structured form beside the text.
  std::string text = e.Text();
  return Error::WithPayload(std::move(text), std::move(e));
}

// A URL of blanks only becomes empty here. The constructor has no way to report that, so CallTool
// refuses it on first use.
HTTPClient::HTTPClient(std::string server_url, HTTPClientOptions opts)
    : server_url_(TrimSpace(server_url)),
      http_(httpx::ClientOptions{.transport = std::move(opts.transport), .timeout = opts.timeout}) {}

std::shared_ptr<HTTPClient> NewHTTPClient(std::string server_url, HTTPClientOptions opts) {
  return std::make_shared<HTTPClient>(std::move(server_url), std::move(opts));
}

// Sends one body. On success the optional is empty only when expect_answer is false, and Request
// relies on that when it unwraps the value. The id serves only to find the answer in an event
// stream. The session fields are read and may be replaced here, so the method counts on the lock
// that CallTool holds.
Result<std::optional<nlohmann::json>> HTTPClient::Post(const Ctx& ctx, const std::string& body, bool expect_answer,
                                                       bool take_session, int64_t id) {
  httpx::Request req;
  req.method = "POST";
  req.url = server_url_;
  req.header.Set("Accept", "application/json, text/event-stream");
  req.header.Set("Content-Type", "application/json");
  // Neither header is sent before the handshake has supplied its value, so the first initialize
  // request goes without them.
  if (!session_id_.empty()) req.header.Set("Mcp-Session-Id", session_id_);
  if (!protocol_version_.empty()) req.header.Set("Mcp-Protocol-Version", protocol_version_);
  req.body = httpx::Body::FromString(body);
  auto resp = http_.Do(ctx, std::move(req));
  if (!resp) return Fail(resp.error());

  if (resp->status < 200 || resp->status > 299) {
    std::string head;
    auto got = httpx::ReadAll(*resp->body, kMaxErrorText, &head);
    // A failed read is not reported, because the HTTP status is the error that matters. The
    // message uses whatever head holds, or the text of the status code when that is blank.
    if (got) head = std::move(*got);
    std::string text(TrimSpace(head));
    if (text.empty()) text = httpx::StatusText(resp->status);
    return Fail("docs MCP HTTP " + std::to_string(resp->status) + ": " + text);
  }
  // Only the initialize request asks for this. An answer without the header leaves the present
  // session id as it is.
  if (take_session) {
    std::string sid(TrimSpace(resp->header.Get("Mcp-Session-Id")));
    if (!sid.empty()) session_id_ = std::move(sid);
  }
  // This has to come before the test for 202: that status is the normal reply to a notification
  // and a failure only where an answer is due.
  if (!expect_answer) return std::optional<nlohmann::json>();
  if (resp->status == 202) return Fail(std::string("docs MCP request was accepted without a JSON-RPC response"));

  const std::string content_type = resp->header.Get("Content-Type");
  // If MediaType gives no value, the trimmed and lower-cased header is compared as it stands.
  std::string media = httpx::MediaType(content_type).value_or(LowerASCII(TrimSpace(content_type)));
  Result<nlohmann::json> answer;
  if (media == "application/json") {
    auto text = httpx::ReadAnswer(*resp->body, kMaxAnswer);
    if (!text) return Fail(Wrap("read MCP JSON response", text.error()));
    auto doc = jsonx::Parse(*text);
    if (!doc) return Fail(Wrap("decode MCP JSON-RPC response", doc.error()));
    auto decoded = DecodeResponse(*doc);
    if (!decoded) return Fail(Wrap("decode MCP JSON-RPC response", decoded.error()));
    answer = Validate(*decoded);
  } else if (media == "text/event-stream") {
    answer = DecodeEventStream(*resp->body, id);
  } else {
    return Fail("unexpected docs MCP content type " + gofmt::Quote(content_type));
  }
  if (!answer) return Fail(answer.error());
  return std::optional<nlohmann::json>(std::move(*answer));
}

Result<nlohmann::json> HTTPClient::Request(const Ctx& ctx, std::string_view method, nlohmann::ordered_json params,
                                           bool take_session) {
  // The id is used up even when the request fails, so a late answer to an earlier request cannot
  // pass for the answer to this one.
  const int64_t id = next_id_++;
  std::string body = Encode(reflect::ToJSON(jsonRPCRequest{.ID = id, .Method = std::string(method), .Params = std::move(params)}));
  auto answer = Post(ctx, body, true, take_session, id);
  if (!answer) return Fail(answer.error());
  // The first star opens the Result and the second the optional, which is filled because Post was
  // told to expect an answer.
  return std::move(**answer);
}

Error HTTPClient::Initialize(const Ctx& ctx) {
  initializeParams params{.ProtocolVersion = std::string(kProtocolVersion),
                          .ClientInfo = {.Name = "zarncli", .Version = "0.1.0"}};
  auto result = Request(ctx, "initialize", reflect::ToJSON(params), true);
  if (!result) return result.error();
  initializeResult init;
  if (auto ok = reflect::FromJSON(*result, init); !ok) return Wrap("decode MCP initialize result", ok.error());
  if (IsBlank(init.ProtocolVersion)) return Error::New("MCP initialize result missing protocolVersion");
  // Stored before the notification goes out, so that this message already carries the version
  // header. The value is the server's choice and may differ from the version offered.
  protocol_version_ = init.ProtocolVersion;
  std::string note = Encode(reflect::ToJSON(jsonRPCNotification{.Method = "notifications/initialized"}));
  auto sent = Post(ctx, note, false, false, 0);
  if (!sent) return sent.error();
  return {};
}

Result<std::string> HTTPClient::CallTool(const Ctx& ctx, std::string_view name, const nlohmann::json& arguments) {
  if (server_url_.empty()) return Fail(std::string("docs MCP URL is required"));
  if (IsBlank(name)) return Fail(std::string("docs MCP tool name is required"));
  // Held across the network calls, so two threads cannot both run the handshake or mix up session
  // state. A slow call therefore makes the others on this client wait.
  std::lock_guard lock(mu_);
  if (!initialized_) {
    if (Error err = Initialize(ctx)) return Fail(err);
    // Set only after the whole handshake has succeeded, so the next call tries again after a
    // failure.
    initialized_ = true;
  }
  callToolParams params{.Name = std::string(name)};
  // An empty object, as ListAPIs passes it, is treated as no arguments, and the field keeps its
  // null default.
  if (!arguments.empty()) params.Arguments = arguments;
  auto result = Request(ctx, "tools/call", reflect::ToJSON(params), false);
  if (!result) return Fail(result.error());
  return ToolText(*result);
}

Result<SearchResponse> HTTPClient::Search(const Ctx& ctx, const SearchRequest& req) {
  // Bad arguments are refused before CallTool, so they cost neither a handshake nor a request.
  if (IsBlank(req.Query)) return Fail(std::string("docs search query is required"));
  if (req.TopK < 1) return Fail("docs search top_k must be >= 1, got " + std::to_string(req.TopK));
  // The JSON library reads a braced list of pairs that each start with a string as an object, here
  // one with the keys "query" and "top_k".
  auto text = CallTool(ctx, "zarn_search_docs", {{"query", req.Query}, {"top_k", req.TopK}});
  if (!text) return Fail(text.error());
  return SearchResponse{.RawText = std::move(*text)};
}

Result<ListResponse> HTTPClient::List(const Ctx& ctx, const ListRequest& req) {
  if (req.Limit < 1) return Fail("docs list limit must be >= 1, got " + std::to_string(req.Limit));
  if (req.Offset < 0) return Fail("docs list offset must be >= 0, got " + std::to_string(req.Offset));
  auto text = CallTool(ctx, "zarn_list_docs", {{"limit", req.Limit}, {"offset", req.Offset}});
  if (!text) return Fail(text.error());
  return ListResponse{.RawText = std::move(*text)};
}

Result<FetchResponse> HTTPClient::Fetch(const Ctx& ctx, const FetchRequest& req) {
  if (IsBlank(req.URL)) return Fail(std::string("docs fetch URL is required"));
  if (req.ChunkStart < 0) return Fail("docs fetch chunk_start must be >= 0, got " + std::to_string(req.ChunkStart));
  if (req.ChunkCount < 1) return Fail("docs fetch chunk_count must be >= 1, got " + std::to_string(req.ChunkCount));
  auto text = CallTool(ctx, "zarn_fetch_doc",
                       {{"url", req.URL}, {"chunk_start", req.ChunkStart}, {"chunk_count", req.ChunkCount}});
  if (!text) return Fail(text.error());
  // The same text fills both fields, so it is copied; moving it into the first would leave the
  // second without its content.
  return FetchResponse{.RawText = *text, .Content = *text};
}

Result<ListAPIsResponse> HTTPClient::ListAPIs(const Ctx& ctx) {
  auto text = CallTool(ctx, "zarn_list_apis", nlohmann::json::object());
  if (!text) return Fail(text.error());
  return ListAPIsResponse{.RawText = std::move(*text)};
}

Result<GetSpecResponse> HTTPClient::GetSpec(const Ctx& ctx, const GetSpecRequest& req) {
  // Trimming comes first, so a value of blanks only counts as absent. Either field is enough, and
  // an absent one is left out of the arguments rather than sent as an empty string.
  std::string service(TrimSpace(req.Service));
  std::string api_path(TrimSpace(req.APIPath));
  if (service.empty() && api_path.empty()) return Fail(std::string("docs spec service or api_path is required"));
  nlohmann::json args = nlohmann::json::object();
  if (!service.empty()) args["service"] = service;
  if (!api_path.empty()) args["api_path"] = api_path;
  auto text = CallTool(ctx, "zarn_get_spec", args);
  if (!text) return Fail(text.error());
  return GetSpecResponse{.RawText = *text, .Content = *text};
}

}  // namespace zarn::docsclient
