// The client of the documentation server: MCP over its streamable HTTP
// transport, JSON-RPC 2.0 messages. The first tool call of a client opens
// the session (initialize, then the initialized notification); every call
// after it reuses the session id and protocol version the server gave. A
// call posts one request and reads the answer either as one JSON document
// or from an event stream, where it may follow notifications, requests of
// the server and answers to other requests, all of which are passed over.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/core/ctx.h"
#include "base/core/error.h"
#include "base/core/json_library.h"
#include "base/httpx/httpx.h"
#include "base/reflect/record.h"

namespace zarn::docsclient {

struct SearchRequest {
  std::string Query;
  int64_t TopK = 0;
};
struct SearchResult {
  std::string Title;
  std::string URL;
  std::string Snippet;
  double Score = 0;
  std::string Source;
};
ZARN_RECORD(SearchResult, ZARN_FIELD(Title, "title"), ZARN_FIELD(URL, "url"), ZARN_FIELD(Snippet, "snippet"),
            ZARN_FIELD(Score, "score"), ZARN_FIELD(Source, "source"));
struct SearchResponse {
  std::string RawText;
  std::vector<SearchResult> Results;
};

struct ListRequest {
  int64_t Limit = 0;
  int64_t Offset = 0;
};
struct ListItem {
  std::string Title;
  std::string URL;
};
ZARN_RECORD(ListItem, ZARN_FIELD(Title, "title"), ZARN_FIELD(URL, "url"));
struct ListResponse {
  std::string RawText;
  std::vector<ListItem> Items;
};

struct FetchRequest {
  std::string URL;
  int64_t ChunkStart = 0;
  int64_t ChunkCount = 0;
};
struct FetchChunk {
  int64_t Index = 0;
  std::string Content;
};
ZARN_RECORD(FetchChunk, ZARN_FIELD(Index, "index"), ZARN_FIELD(Content, "content"));
struct FetchResponse {
  std::string RawText;
  std::string Content;
  std::vector<FetchChunk> Chunks;
  int64_t TotalChunks = 0;
  bool HasMore = false;
  int64_t NextChunkStart = 0;
};

struct ListAPIsResponse {
  std::string RawText;
};

struct GetSpecRequest {
  std::string Service;
  std::string APIPath;
};
struct GetSpecResponse {
  std::string RawText;
  std::string Content;
};

// An error object of a JSON-RPC answer; carried as the payload of the
// error value that reports it.
struct MCPError {
  int64_t Code = 0;
  std::string Message;
  nlohmann::json Data;  // null when the answer had none

  // "MCP error <code>: <message>", or "MCP error <code>" without a message.
  std::string Text() const;
};
ZARN_RECORD(MCPError, ZARN_FIELD(Code, "code"), ZARN_FIELD(Message, "message"),
            ZARN_FIELD(Data, "data", reflect::kOmitEmpty));

// The error value of an MCPError.
Error NewMCPError(MCPError e);

// The documentation operations, each one tool call. Input checks come
// first; a failure of the call is returned as it is.
class Client {
 public:
  virtual ~Client() = default;
  virtual Result<SearchResponse> Search(const Ctx& ctx, const SearchRequest& req) = 0;
  virtual Result<ListResponse> List(const Ctx& ctx, const ListRequest& req) = 0;
  virtual Result<FetchResponse> Fetch(const Ctx& ctx, const FetchRequest& req) = 0;
  virtual Result<ListAPIsResponse> ListAPIs(const Ctx& ctx) = 0;
  virtual Result<GetSpecResponse> GetSpec(const Ctx& ctx, const GetSpecRequest& req) = 0;
};

struct HTTPClientOptions {
  // Null: the process-wide transport.
  std::shared_ptr<httpx::Transport> transport;
  // The bound of one whole exchange, the answer's body included.
  std::chrono::milliseconds timeout{30000};
};

class HTTPClient : public Client {
 public:
  // The URL is trimmed of white space.
  explicit HTTPClient(std::string server_url, HTTPClientOptions opts = {});

  Result<SearchResponse> Search(const Ctx& ctx, const SearchRequest& req) override;
  Result<ListResponse> List(const Ctx& ctx, const ListRequest& req) override;
  Result<FetchResponse> Fetch(const Ctx& ctx, const FetchRequest& req) override;
  Result<ListAPIsResponse> ListAPIs(const Ctx& ctx) override;
  Result<GetSpecResponse> GetSpec(const Ctx& ctx, const GetSpecRequest& req) override;

  // Calls one tool and returns the text of its answer: the texts of its
  // text blocks joined by a blank line. An empty `arguments` object is not
  // sent. One call at a time: the session opening and the call run under
  // the client's lock.
  Result<std::string> CallTool(const Ctx& ctx, std::string_view name, const nlohmann::json& arguments);

 private:
  Error Initialize(const Ctx& ctx);
  Result<nlohmann::json> Request(const Ctx& ctx, std::string_view method, nlohmann::ordered_json params,
                                 bool take_session);
  Result<std::optional<nlohmann::json>> Post(const Ctx& ctx, const std::string& body, bool expect_answer,
                                             bool take_session, int64_t id);

  std::mutex mu_;
  std::string server_url_;
  httpx::Client http_;
  std::string session_id_;
  std::string protocol_version_;
  bool initialized_ = false;
  int64_t next_id_ = 0;
};

std::shared_ptr<HTTPClient> NewHTTPClient(std::string server_url, HTTPClientOptions opts = {});

}  // namespace zarn::docsclient
