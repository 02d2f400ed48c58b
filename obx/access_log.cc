/*
 * Turns the HTTP layer's timings, microsecond offsets from the start of an exchange, into
 * millisecond costs per phase and formats them as log lines. AccessLogFromTimings fills the
 * record, and the print functions complete its total, so they modify the record they receive.
 */
#include "obx/access_log.h"

#include <algorithm>

#include <fmt/format.h>

#include "obx/content_type.h"

namespace zarn::obx {

namespace {
// Without the test, -1 / 1000 would give 0 and an unmeasured time would look like an instant one.
int64_t Ms(int64_t us) { return us < 0 ? -1 : us / 1000; }
int64_t Span(int64_t from_us, int64_t to_us) { return from_us < 0 || to_us < 0 ? -1 : (to_us - from_us) / 1000; }

std::string CostsText(const AccessLogRequest& r) {
  return fmt::format(
      "dns cost: {} ms, dial cost: {} ms, tls handshake cost: {} ms, send headers and body cost: {} ms, "
      "wait response cost: {} ms, request cost: {} ms",
      r.clientDnsCost, r.clientDialCost, r.clientTlsHandShakeCost, r.clientSendHeadersAndBodyCost,
      r.clientWaitResponseCost, r.clientSendRequestCost);
}

// Sets the total once: printing the same record again repeats the first figure.
void FixRequestCost(AccessLogRequest& r) {
  if (r.clientSendRequestCost == -1) r.clientSendRequestCost = GetUnixTimeMs() - r.actionStartMs;
}
}  // namespace

// With dns 2000, connect 5000, tls 12000, sent 13000 and first byte 40000, the costs are 2, 3, 7,
// 1 and 27 ms.
AccessLogRequest AccessLogFromTimings(int64_t start_ms, const httpx::Timings& t) {
  AccessLogRequest r;
  r.actionStartMs = start_ms;
  r.clientDnsCost = Ms(t.dns_us);
  // Without a lookup dns_us is negative; dialing then counts from 0.
  r.clientDialCost = Span(std::max<int64_t>(t.dns_us, 0), t.connect_us);
  r.clientTlsHandShakeCost = Span(t.connect_us, t.tls_us);
  // The connection is ready after the handshake, the connect, or at once
  // when it came from the pool.
  int64_t ready = t.tls_us >= 0 ? t.tls_us : t.connect_us >= 0 ? t.connect_us : 0;
  r.clientSendHeadersAndBodyCost = Span(ready, t.sent_us);
  r.clientWaitResponseCost = Span(t.sent_us, t.first_byte_us);
  return r;
}

std::string BuildPrefix(const ExchangeSummary& x) {
  return x.answered ? "[obx] requestId: " + x.request_id : "[obx]";
}

std::string BuildSlowPrefix(const ExchangeSummary& x) {
  return x.answered ? "[obx slow log] requestId: " + x.request_id : "[obx slow]";
}

void PrintAccessLog(Logger* logger, AccessLogRequest& r, const ExchangeSummary& x) {
  if (!logger) return;
  FixRequestCost(r);
  logger->Debug(fmt::format("{} method: {}, host: {}, request uri: {}, {}", BuildPrefix(x), x.method, x.host,
                            x.escaped_path, CostsText(r)));
  if (x.failure) {
    logger->Info(fmt::format("[obx]  http error:{}, Cost:{} ms.", x.failure.Text(), x.cost_ms));
  } else {
    logger->Info(fmt::format("{} Response StatusCode:{}, Cost:{} ms", BuildPrefix(x), x.status, x.cost_ms));
  }
}

void PrintSlowLog(Logger* logger, AccessLogRequest& r, const ExchangeSummary& x) {
  // Created on first use and never deleted, so it stays valid for late callers.
  static StdLogger* const fallback = new StdLogger();
  Logger* target = logger ? logger : fallback;
  FixRequestCost(r);
  std::string prefix = BuildSlowPrefix(x);
  target->Warn(fmt::format("{}, method: {}, host: {}, request uri: {}, {}", prefix, x.method, x.host,
                           x.escaped_path, CostsText(r)));
  // A GET gets only the line above, without the outcome.
  if (x.method == "GET") return;
  if (x.failure) {
    target->Warn(fmt::format("{} http error:{}, Cost:{} ms.", prefix, x.failure.Text(), x.cost_ms));
  } else {
    target->Warn(fmt::format("{} Response StatusCode:{}, Cost:{} ms", prefix, x.status, x.cost_ms));
  }
}

bool IsSlow(bool slow_log_asked, bool has_body, int64_t threshold, int64_t elapsed_ms, int64_t bytes) {
  // The time limit also keeps the division below away from zero.
  if (!slow_log_asked || !has_body || threshold <= 0 || elapsed_ms <= 500) return false;
  // With threshold 10, 15360 bytes in 2000 ms give 7680, below 10240: slow.
  auto rate = static_cast<int64_t>(static_cast<double>(bytes) / (static_cast<double>(elapsed_ms) / 1000.0));
  return rate < threshold * 1024;
}

}  // namespace zarn::obx
