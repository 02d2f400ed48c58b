// The gate a dry run puts before the network. While a RequestGate lives,
// every request a transport of the HTTP layer is about to send is first
// handed to its check, and a request the check refuses is never sent (the
// transport fails with "<Method> "<url>": <the check's error>"). What a
// check allows is the business of the layer that sets it up (the command
// frame: reads and the requests a command's preview is declared to send).
// One gate at a time; it applies to every thread of the process.
#pragma once

#include <functional>

#include "base/core/error.h"
#include "base/httpx/httpx.h"

namespace zarn::httpx {

using RequestCheck = std::function<Error(const Request&)>;

class RequestGate {
 public:
  explicit RequestGate(RequestCheck check);
  ~RequestGate();
  RequestGate(const RequestGate&) = delete;
  RequestGate& operator=(const RequestGate&) = delete;
};

// The live gate's verdict on `req`; none without a gate.
Error CheckGate(const Request& req);

}  // namespace zarn::httpx
