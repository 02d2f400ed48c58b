/*
 * Builds the HTTP client for platform requests by wrapping a transport in interceptors, and holds
 * the credential cache and environment choice used beside it. A request enters at the retry
 * interceptor, then passes the pre-release, lane and user-agent steps before it reaches the
 * transport. Retry is outermost, so each attempt runs through the header steps again. Those steps
 * change a copy, which leaves the caller's request as it was.
 */
#include "internal/apiclient/base_client.h"

#include <algorithm>
#include <map>
#include <mutex>
#include <random>

#include "base/core/strings.h"
#include "internal/build/build.h"
#include "base/hosts/hosts.h"
#include "base/url/url.h"

namespace zarn::apiclient {
namespace {

// A header-setting interceptor: the request is copied, never changed.
Interceptor SetHeader(std::string name, std::string value) {
  return [name = std::move(name), value = std::move(value)](httpx::RoundTripFunc next) -> httpx::RoundTripFunc {
    return [name, value, next = std::move(next)](const Ctx& ctx, const httpx::Request& req) {
      httpx::Request copy = req;
      copy.header.Set(name, value);
      return next(ctx, copy);
    };
  };
}

Interceptor PassThrough() {
  return [](httpx::RoundTripFunc next) { return next; };
}

// True for the domain itself or a name below it, matched at a label boundary: under "b.c", "a.b.c"
// has a dot at index 5-3-1=1 and passes, while "ab.c" has 'a' at index 0 and fails. The comparison
// is case-sensitive, so the caller lowers the host first.
bool UnderDomain(std::string_view host, std::string_view domain) {
  if (domain.empty()) return false;
  if (host == domain) return true;
  return host.size() > domain.size() && host.ends_with(domain) && host[host.size() - domain.size() - 1] == '.';
}

}  // namespace

// The cache sits behind a shared pointer, so copies of the returned function share it. The lock is
// held while the source runs, so callers for other identities wait too, and the source must not
// call back into the returned function.
STSSource CachingSTSSource(STSSource source) {
  struct Cache {
    std::mutex mu;
    std::map<auth::IdentityKey, auth::HalvSTSCredentials> fresh;
  };
  auto cache = std::make_shared<Cache>();
  return [cache, source = std::move(source)](const auth::IdentityKey& key) -> Result<auth::HalvSTSCredentials> {
    std::lock_guard<std::mutex> lock(cache->mu);
    if (auto it = cache->fresh.find(key); it != cache->fresh.end()) {
      if (!auth::IsHalvSTSExpired(it->second.ExpiresAtMs)) return it->second;
      cache->fresh.erase(it);
    }
    auto got = source(key);
    // An answer that is already expired still goes back to the caller but is not kept, so the next
    // call asks again.
    if (got && !auth::IsHalvSTSExpired(got->ExpiresAtMs)) cache->fresh.insert_or_assign(key, *got);
    return got;
  };
}

std::string UserAgent() { return "zarncli/" + std::string(build::Version()); }

BaseClient NewBaseClient(std::shared_ptr<const core::CliConfig> cfg, Env env, const std::vector<Option>& options) {
  BaseClient b;
  b.cfg = std::move(cfg);
  b.env = std::move(env);
  // Options run before any setting is read. Changing the lane, retries or time-out on the returned
  // value does not alter the client already built. Empty options are skipped because calling one
  // would throw.
  for (const auto& opt : options) {
    if (opt) opt(b);
  }
  std::shared_ptr<httpx::Transport> base = b.transport ? b.transport : httpx::EnvironmentTransport(b.env);
  std::string ppe = b.cfg ? b.cfg->ZarnBFFPPE : std::string();
  auto chain = Chain(base, {UserAgentInterceptor(UserAgent()), LaneInterceptor(b.lane), PPEInterceptor(ppe, hosts::Get(hosts::kConsoleDomain, b.env)),
                            RetryInterceptor(b.max_retries)});
  httpx::ClientOptions copts;
  copts.transport = std::move(chain);
  copts.timeout = b.timeout;
  b.http_client = std::make_shared<const httpx::Client>(std::move(copts));
  return b;
}

std::shared_ptr<httpx::Transport> Chain(std::shared_ptr<httpx::Transport> base,
                                        const std::vector<Interceptor>& interceptors) {
  httpx::RoundTripFunc fn = [base](const Ctx& ctx, const httpx::Request& req) { return base->RoundTrip(ctx, req); };
  // For the list {A, B} the result is B(A(base)), so B sees the request first and the answer last.
  for (const auto& ic : interceptors) fn = ic(std::move(fn));
  return httpx::TransportFunc(std::move(fn));
}

Interceptor UserAgentInterceptor(std::string user_agent) { return SetHeader("User-Agent", std::move(user_agent)); }

Interceptor LaneInterceptor(std::string lane) {
  if (lane.empty()) return PassThrough();
  return SetHeader("X-Lane", std::move(lane));
}

Interceptor PPEInterceptor(std::string ppe, std::string console_domain) {
  if (ppe.empty()) return PassThrough();
  return [ppe = std::move(ppe), domain = std::move(console_domain)](httpx::RoundTripFunc next) -> httpx::RoundTripFunc {
    return [ppe, domain, next = std::move(next)](const Ctx& ctx, const httpx::Request& req) {
      auto parts = zarn::url::ParseURL(req.url);
      // A URL that does not parse gives an empty host, which fails the prefix test below, so the
      // request goes on without the header.
      const std::string host = parts ? LowerASCII(parts->Hostname()) : std::string();
      if (!host.starts_with("zarnbff") || !UnderDomain(host, domain)) {
        return next(ctx, req);
      }
      httpx::Request copy = req;
      copy.header.Set("x-zarnbff-env", ppe);
      return next(ctx, copy);
    };
  };
}

Interceptor RetryInterceptor(int attempts) {
  // Zero or a negative count still sends the request once.
  attempts = std::max(attempts, 1);
  return [attempts](httpx::RoundTripFunc next) -> httpx::RoundTripFunc {
    return [attempts, next = std::move(next)](const Ctx& ctx, const httpx::Request& req) -> Result<httpx::Response> {
      httpx::Request r = req;
      // A body that can be read only once is taken into memory first, so
      // every attempt sends the same bytes.
      if (r.body && !r.body->Replayable()) {
        auto reader = r.body->Open();
        if (!reader) return Fail(Wrap("retry: read body", reader.error()));
        auto data = httpx::ReadAll(**reader);
        if (!data) return Fail(Wrap("retry: read body", data.error()));
        r.body = httpx::Body::FromString(std::move(*data));
      }
      for (int i = 0;; ++i) {
        auto res = next(ctx, r);
        // Statuses below 500, 4xx included, are final answers and are not retried.
        if (res && res->status < 500) return res;
        // The last failure is returned as it came, so a 5xx answer keeps its body for the caller
        // to read. With two attempts there is one wait, backoff(0).
        if (i + 1 >= attempts) return res;
        if (res) res->body.reset();  // closes the failed answer
        if (!ctx.SleepFor(backoff(i))) return Fail(Wrap("request cancelled", ctx.Err()));
      }
    };
  };
}

std::chrono::nanoseconds backoff(int i) {
  static std::mutex mu;
  static std::mt19937_64 rng{std::random_device{}()};
  // For i=0 the base is 100 ms and the share below 25 ms; for i=3 they are 800 ms and below 200
  // ms. Capping the exponent at 30 keeps the product, about 1.07e17 ns, within int64_t.
  const int64_t base_ns = (int64_t{1} << std::clamp(i, 0, 30)) * 100'000'000;
  int64_t jitter = 0;
  if (base_ns / 4 > 0) {
    // The generator is shared by all callers and changes on each draw, so draws are serialized.
    std::lock_guard<std::mutex> lock(mu);
    jitter = std::uniform_int_distribution<int64_t>(0, base_ns / 4 - 1)(rng);
  }
  return std::chrono::nanoseconds(base_ns + jitter);
}

EnvProfile ResolveEnvProfile(const core::CliConfig* cfg) {
  // A null configuration means production. " STG " selects staging, but "staging" does not, since
  // the whole trimmed word must match.
  if (cfg != nullptr && LowerASCII(TrimSpace(cfg->Env)) == "stg") return {"stg", "zarn_stg"};
  return {"prod", "zarn"};
}

}  // namespace zarn::apiclient
