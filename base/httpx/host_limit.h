// A transport that bounds how many exchanges with one host (scheme, host and
// port) are open at once, as a connection limit per host does: a request
// past the bound waits for a slot, or for its Ctx to end, before it is sent,
// and its slot is held until the answer's body is closed.
//
//   auto limited = std::make_shared<HostLimitTransport>(NewCurlTransport(), 3000);
//   Client client(ClientOptions{.transport = limited});
//   limited->SetMaxPerHost(10);  // requests waiting now see the new bound
#pragma once

#include <cstddef>
#include <memory>

#include "base/httpx/httpx.h"

namespace zarn::httpx {

class HostLimitTransport final : public Transport {
 public:
  // `max_per_host` 0 sets no bound.
  HostLimitTransport(std::shared_ptr<Transport> inner, size_t max_per_host);

  Result<Response> RoundTrip(const Ctx& ctx, const Request& req) override;

  void SetMaxPerHost(size_t n);
  size_t MaxPerHost() const;

  struct State;

 private:
  std::shared_ptr<Transport> inner_;
  std::shared_ptr<State> state_;  // shared with the open answers' bodies
};

}  // namespace zarn::httpx
