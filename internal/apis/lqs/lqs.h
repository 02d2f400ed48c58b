// The log-search client: one signed POST "/SearchLogs" to the log service of
// a region, made with the caller's STS credentials. It goes straight to the
// service, not through the platform gateway or its invoker, and never pages
// by itself.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/core/clock.h"
#include "base/core/ctx.h"
#include "base/core/env.h"
#include "base/core/error.h"
#include "base/core/json_library.h"
#include "base/httpx/httpx.h"

namespace zarn::lqs {

// The search body; the JSON keys keep this order.
struct SearchLogsRequest {
  std::string TopicID;    // "TopicId", always sent
  std::string Query;      // left out when empty
  int64_t StartTime = 0;  // milliseconds since the epoch, always sent
  int64_t EndTime = 0;    // milliseconds since the epoch, always sent
  int Limit = 0;          // left out when 0
  std::string Sort;       // left out when empty
  std::string Context;    // the cursor of the previous page; left out when empty
  bool HighLight = false; // always sent
};

struct SearchLogsResponse {
  std::string ResultStatus;
  bool Analysis = false;
  bool ListOver = false;
  int64_t HitCount = 0;
  int64_t Count = 0;
  int64_t Limit = 0;
  std::string Context;
  std::vector<nlohmann::json> Logs;  // one object per entry, values as sent
};

// The compact JSON of a search body.
std::string EncodeSearchLogsRequest(const SearchLogsRequest& req);

// What a client is made of. Only the credentials are needed; the rest lets a
// test point the client at its own peer and clock.
struct ClientOptions {
  std::string region;
  std::string ak;
  std::string sk;
  std::string session_token;
  // Scheme and host of the service; empty: the log-service setting for the
  // region.
  std::string endpoint;
  Env env;  // the run's environment: its host overrides pick the service
  std::shared_ptr<httpx::Client> http;        // null: a client on the default transport
  std::shared_ptr<const Clock> clock;         // null: the system clock
};

class Client {
 public:
  explicit Client(ClientOptions opts);

  // Sends exactly one search and decodes the answer.
  Result<SearchLogsResponse> SearchLogs(const Ctx& ctx, const SearchLogsRequest* req) const;

  const ClientOptions& options() const { return opts_; }

 private:
  ClientOptions opts_;
};

// A client on the default HTTP client for the region's log service. It checks
// nothing.
Client New(std::string region, std::string ak, std::string sk, std::string session_token, Env env);

// `s` when it has at most `limit` bytes, else its first `limit` bytes and
// "...[truncated]".
std::string Truncate(std::string_view s, size_t limit);

}  // namespace zarn::lqs
