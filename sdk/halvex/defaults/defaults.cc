/*
 * Assembles what a session starts from: a configuration filled by one setter chain, and a set of
 * handler lists filled from the core handlers. Both are returned by value, so a caller can change
 * its own without touching another's. The remaining functions wrap a transport in an SDK client or
 * pass a shared file path through.
 */
#include "sdk/halvex/defaults/defaults.h"

#include <cstdlib>
#include <utility>

#include "sdk/halvex/corehandlers/handlers.h"
#include "sdk/internal/httpxclient/httpxclient.h"
#include "sdk/internal/shareddefaults/shareddefaults.h"

namespace halvex::defaults {

halvex::Config Config() {
  halvex::Config c;
  // An unset variable gives a null pointer, from which no std::string may be built, hence the
  // fallback to an empty region below.
  const char* region = std::getenv("HALVSTACK_REGION");
  c.WithCredentials(credentials::EmptyCredentials())
      .WithRegion(region ? region : "")
      .WithHTTPClient(httpxclient::DefaultClient())
      .WithMaxRetries(-1)
      .WithLogger(NewDefaultLogger())
      .WithLogLevel(LogLevelOff);
  return c;
}

request::Handlers Handlers() {
  request::Handlers h;
  h.Validate.PushBackNamed(corehandlers::ValidateEndpointHandler());
  h.Validate.AfterEachFn = request::HandlerListStopOnError;
  h.Build.PushBackNamed(corehandlers::CustomerRequestHandler());
  h.Build.AfterEachFn = request::HandlerListStopOnError;
  h.Sign.PushBackNamed(corehandlers::BuildContentLengthHandler());
  // Pushed ahead of SendHandler because a check made after it would come when the request is
  // already out.
  h.Send.PushBackNamed(corehandlers::ValidateReqSigHandler());
  h.Send.PushBackNamed(corehandlers::SendHandler());
  h.ValidateResponse.PushBackNamed(corehandlers::ValidateResponseHandler());
  h.AfterRetry.PushBackNamed(corehandlers::AfterRetryHandler());
  return h;
}

nethttp::ClientPtr HTTPClientOver(std::shared_ptr<zarn::httpx::Transport> transport,
                                  std::chrono::milliseconds timeout) {
  return std::make_shared<httpxclient::HttpxClient>(std::move(transport), timeout);
}

std::string SharedCredentialsFilename() { return shareddefaults::SharedCredentialsFilename(); }
std::string SharedConfigFilename() { return shareddefaults::SharedConfigFilename(); }
std::string SharedEndpointConfigFilename() { return shareddefaults::SharedEndpointConfigFilename(); }

}  // namespace halvex::defaults
