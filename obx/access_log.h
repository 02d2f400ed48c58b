// The access log of every exchange (to the client's logger) and the slow log
// of uploads that moved too few bytes per second (to the logger, or to
// standard error when the client has none), with where the time went.
#pragma once

#include <cstdint>
#include <string>

#include "base/core/error.h"
#include "base/httpx/httpx.h"
#include "obx/logger.h"

namespace zarn::obx {

// The costs of one exchange in milliseconds; -1 when not measured.
struct AccessLogRequest {
  int64_t clientDnsCost = -1;
  int64_t clientDialCost = -1;
  int64_t clientTlsHandShakeCost = -1;
  int64_t clientSendHeadersAndBodyCost = -1;
  int64_t clientWaitResponseCost = -1;
  int64_t clientSendRequestCost = -1;
  int64_t actionStartMs = 0;
};

// The costs from the HTTP layer's timings of an exchange that began at
// `start_ms` (Unix milliseconds).
AccessLogRequest AccessLogFromTimings(int64_t start_ms, const httpx::Timings& t);

// What one exchange looked like, for its log lines.
struct ExchangeSummary {
  std::string method;
  std::string host;
  std::string escaped_path;
  bool answered = false;  // a response came back
  int status = 0;
  std::string request_id;  // "X-Obx-Request-Id" of the answer
  Error failure;           // the sending failure, when there was one
  int64_t cost_ms = 0;     // since just before sending
};

void PrintAccessLog(Logger* logger, AccessLogRequest& r, const ExchangeSummary& x);
void PrintSlowLog(Logger* logger, AccessLogRequest& r, const ExchangeSummary& x);

// Slow: asked for, with a body, a positive threshold (KiB/s), more than
// 500 ms, and fewer than threshold*1024 bytes per second.
bool IsSlow(bool slow_log_asked, bool has_body, int64_t threshold, int64_t elapsed_ms, int64_t bytes);

std::string BuildPrefix(const ExchangeSummary& x);
std::string BuildSlowPrefix(const ExchangeSummary& x);

}  // namespace zarn::obx
