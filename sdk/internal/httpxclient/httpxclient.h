// The SDK's HTTP client over the project's one HTTP layer: converts the
// pipeline's request record into an exchange of base/httpx and the
// answer back, and reports transport failures in the forms the retry rules
// read (a URL error around a dial, read or write failure).
#pragma once

#include <chrono>
#include <memory>

#include "base/httpx/httpx.h"
#include "sdk/internal/nethttp/http.h"

namespace halvex::httpxclient {

class HttpxClient : public nethttp::Client {
 public:
  // `transport` null: the process-wide default transport. `timeout` zero:
  // no bound beyond the request's context.
  explicit HttpxClient(std::shared_ptr<zarn::httpx::Transport> transport = nullptr,
                       std::chrono::milliseconds timeout = std::chrono::milliseconds(0));

  nethttp::SendResult Do(nethttp::Request& req) override;
  nethttp::SendResult RoundTrip(nethttp::Request& req) override;
  std::chrono::nanoseconds Timeout() const override { return timeout_; }

 private:
  nethttp::SendResult Send(const zarn::httpx::Client& client, nethttp::Request& req);

  std::chrono::milliseconds timeout_;
  zarn::httpx::Client follow_;
  zarn::httpx::Client single_;
};

// A client over a transport of its own (CA bundle, proxy, time-outs).
nethttp::ClientPtr NewClient(const zarn::httpx::TransportOptions& opts,
                             std::chrono::milliseconds timeout = std::chrono::milliseconds(0));

// The process-wide client over the default transport.
const nethttp::ClientPtr& DefaultClient();

// The transport failure `err` of httpx in the forms the retry rules read.
zarn::Error TranslateError(const zarn::Error& err, const std::string& method, const std::string& url);

}  // namespace halvex::httpxclient
