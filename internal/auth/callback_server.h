// The one-shot HTTP server on 127.0.0.1 that takes the browser sign-in's
// answer: the sign-in service sends the browser back to it with the code and
// the state, or with an error.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "base/core/error.h"

namespace zarn::auth {

struct CallbackResult {
  std::string code;
  std::string state;
  Error err;
};

struct CallbackServerOptions {
  std::string listenAddr;  // "host:port"; port 0 lets the system choose
  std::string path;
};

// The first request to the path delivers one result (an "error" parameter,
// else both "code" and "state", else a missing-parameter error) and gets a
// page that says so; later ones get an empty 200; other paths get 404. The
// listener is closed by Close() or the destructor.
class CallbackServer {
 public:
  virtual ~CallbackServer() = default;
  virtual int Port() const = 0;
  // The delivered result, or nullopt when `wait` passed first.
  virtual std::optional<CallbackResult> Wait(std::chrono::milliseconds wait) = 0;
  virtual void Close() = 0;
};
Result<std::unique_ptr<CallbackServer>> StartCallbackServer(const CallbackServerOptions& opts);

}  // namespace zarn::auth
