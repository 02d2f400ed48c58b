// How a built request leaves the client. DefaultTransport sends it through
// the tool's HTTP layer (HTTP/1.1, no compression, TLS always verified),
// follows redirects by its own rule, connects to the DNS cache's addresses
// when the cache is on, and writes the access and slow logs.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>

#include "base/core/ctx.h"
#include "base/core/error.h"
#include "base/httpx/httpx.h"
#include "base/httpx/pool.h"
#include "obx/client_options.h"
#include "obx/dns_cache.h"
#include "obx/logger.h"
#include "obx/request.h"

namespace zarn::obx {

class Transport {
 public:
  virtual ~Transport() = default;
  // One attempt; the request's body is read from where it stands.
  virtual Result<Response> RoundTrip(const Ctx& ctx, Request& request) = 0;
  // Drops idle connections and stops background work.
  virtual void Close() {}
};

class DefaultTransport final : public Transport {
 public:
  // `http` replaces the HTTP layer's transport (null: a new libcurl one with
  // the configuration's settings).
  DefaultTransport(const TransportConfig& config, LookupFunc lookup = {},
                   std::shared_ptr<httpx::Transport> http = nullptr);
  ~DefaultTransport() override;

  void WithDefaultTransportLogger(std::shared_ptr<Logger> logger) { logger_ = std::move(logger); }
  // The redirect limit, read at each redirect.
  void SetFollowRedirectTimes(int64_t n) { follow_redirect_times_ = n; }

  Result<Response> RoundTrip(const Ctx& ctx, Request& request) override;
  void Close() override;

  Resolver* resolver() { return resolver_.get(); }
  // Orders a host's cached addresses before they are tried; random by default
  // so that clients spread over the addresses.
  std::function<void(std::vector<std::string>&)> order_addresses;

 private:
  Result<httpx::Response> SendOnce(const Ctx& ctx, const httpx::Request& req, const std::string& scheme,
                                   const std::string& host_port);
  std::shared_ptr<httpx::Transport> Http();

  httpx::TransportOptions options_;
  httpx::PoolOptions pool_;
  std::mutex http_mu_;
  std::shared_ptr<httpx::Transport> http_;
  bool own_http_ = true;
  std::shared_ptr<Logger> logger_;
  // The platform's name resolution (replaceable); the DNS cache asks it, and
  // so does the last try after every cached address refused.
  LookupFunc lookup_;
  std::unique_ptr<Resolver> resolver_;
  int64_t threshold_ = 100;
  std::atomic<int64_t> follow_redirect_times_{0};
};

std::shared_ptr<DefaultTransport> NewDefaultTransport(const TransportConfig& config, LookupFunc lookup = {});

}  // namespace zarn::obx
