// The HTTP stack of the tool's own platform requests (gateway, identity
// service, console pre-sign, runtime probe): a chain of interceptors (user
// agent, lane, pre-release environment, retry) over the environment-aware
// transport of the HTTP layer, with a 10-second time-out for the whole
// exchange, retries included. Also the environment profile that picks the
// production or staging gateway service.
#pragma once

#include <chrono>
#include <functional>
#include <iosfwd>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "internal/auth/identity_key.h"
#include "internal/auth/sts.h"
#include "internal/core/config.h"
#include "internal/evtra/evtra.h"
#include "base/httpx/httpx.h"

namespace zarn::apiclient {

class UniversalClient;
struct UniversalConfig;

// Makes the access-key road's client for one service (the SDK universal
// client over a session).
using UniversalFactory = std::function<Result<std::shared_ptr<UniversalClient>>(const UniversalConfig&)>;

// The STS credentials of an identity (the empty key: the current session).
using STSSource = std::function<Result<auth::HalvSTSCredentials>(const auth::IdentityKey&)>;

// The source's credentials for each identity, kept and handed out again
// while they are fresh (auth::IsHalvSTSExpired: to 60 seconds before their
// expiry), so that a fan-out of requests reads and parses the identity store
// once instead of once a request. A failure is never kept: the next call asks
// the source again. Safe to call from several tasks; the first callers for an
// identity wait for one answer of the source rather than each asking it.
STSSource CachingSTSSource(STSSource source);

// Records one telemetry event.
using TrackFunc =
    std::function<void(const core::CliConfig* cfg, std::string_view event, const evtra::EventProps& props)>;

struct BaseClient {
  // The run's configuration, read only; null when there is none.
  std::shared_ptr<const core::CliConfig> cfg;
  // The run's environment: host and road overrides, proxies, and the
  // identity store's home folder.
  Env env;
  std::string lane;                                // "X-Lane"; empty unless an option sets it
  int max_retries = 2;                             // total attempts of the retry interceptor
  std::chrono::milliseconds timeout{10'000};       // whole exchange, retries and body included
  std::shared_ptr<const httpx::Client> http_client;  // built from the settings above

  // What the client stands on. The defaults are the real ones; tests
  // replace them through options.
  std::shared_ptr<httpx::Transport> transport;  // null: the environment-aware transport
  STSSource sts;                                // null: the identity store's fresh STS
  TrackFunc track;                              // null: usage telemetry
  std::ostream* debug_out = nullptr;            // null: standard error
  UniversalFactory universal;                   // null: the SDK universal client
};

// Applied to the base in order, before its HTTP client is built.
using Option = std::function<void(BaseClient&)>;

// Sets the defaults, applies the options, builds the HTTP client.
BaseClient NewBaseClient(std::shared_ptr<const core::CliConfig> cfg, Env env, const std::vector<Option>& options);

// --- Interceptors. ---

// Wraps the transport built so far and returns the wrapper.
using Interceptor = std::function<httpx::RoundTripFunc(httpx::RoundTripFunc next)>;

// Each interceptor wraps what came before, in list order: the last one is
// the outermost.
std::shared_ptr<httpx::Transport> Chain(std::shared_ptr<httpx::Transport> base,
                                        const std::vector<Interceptor>& interceptors);

Interceptor UserAgentInterceptor(std::string user_agent);
Interceptor LaneInterceptor(std::string lane);
// Sets "x-zarnbff-env" on requests to the console's back-end hosts (the
// "zarnbff" hosts under `console_domain`).
Interceptor PPEInterceptor(std::string ppe, std::string console_domain);
// Transport failures and statuses of 500 and above are tried `attempts`
// times in all, with backoff() between attempts.
Interceptor RetryInterceptor(int attempts);

// The wait after attempt `i`: B = 2^i * 100 ms, plus a random share in [0, B/4).
std::chrono::nanoseconds backoff(int i);

// The "User-Agent" of every request: "zarncli/<version>".
std::string UserAgent();

// --- Environment profile. ---

struct EnvProfile {
  std::string Name;     // "prod" or "stg"
  std::string Service;  // "zarn" or "zarn_stg"
  bool operator==(const EnvProfile&) const = default;
};
// "stg" (after trimming, any case) selects staging; everything else production.
EnvProfile ResolveEnvProfile(const core::CliConfig* cfg);

}  // namespace zarn::apiclient
