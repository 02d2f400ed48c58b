// Connection-pool settings of a long-lived client, beyond TransportOptions:
// how many exchanges one host may carry at once, how long an idle connection
// is kept, the TCP keep-alive period and the limit of a TLS handshake. Kept
// apart from httpx.h so that only the clients that tune their pool see it.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>

#include "base/httpx/httpx.h"

namespace zarn::httpx {

struct PoolOptions {
  // Exchanges in flight to one scheme, host and port at once, from the
  // request until its answer's body is closed; a further request waits for a
  // slot or for its Ctx to end. Zero: no limit.
  size_t max_conns_per_host = 0;
  // A connection idle for longer is neither reused nor kept. Zero: libcurl's
  // own limit.
  std::chrono::milliseconds idle_timeout{0};
  // TCP keep-alive probes start after this much idleness and repeat at this
  // period (whole seconds, at least one). Zero: the system's period.
  std::chrono::milliseconds keep_alive{0};
  // The TLS handshake of a new connection may take this long, on top of the
  // connect time-out of the TCP connection. Zero: the connect time-out bounds
  // both together.
  std::chrono::milliseconds tls_handshake_timeout{0};
};

// A transport over libcurl with the pool settings.
std::shared_ptr<Transport> NewCurlTransport(TransportOptions opts, PoolOptions pool);

}  // namespace zarn::httpx
