// The standard handlers every request runs: endpoint validation, the
// configuration's request hooks, the content length, the signature age
// check, the HTTP send, the response status check, the retry step that waits
// between attempts, parameter validation and the SDK's user-agent tokens.
#pragma once

#include "sdk/halvex/request/request.h"
#include "sdk/internal/nethttp/io.h"

namespace halvex::corehandlers {

const request::NamedHandler& ValidateEndpointHandler();         // core.ValidateEndpointHandler
const request::NamedHandler& CustomerRequestHandler();          // core.CustomerRequestHandler
const request::NamedHandler& BuildContentLengthHandler();       // core.BuildContentLengthHandler
const request::NamedHandler& ValidateReqSigHandler();           // core.ValidateReqSigHandler
const request::NamedHandler& SendHandler();                     // core.SendHandler
const request::NamedHandler& ValidateResponseHandler();         // core.ValidateResponseHandler
const request::NamedHandler& AfterRetryHandler();               // core.AfterRetryHandler
const request::NamedHandler& ValidateParametersHandler();       // core.ValidateParametersHandler
const request::NamedHandler& SDKVersionUserAgentHandler();      // core.SDKVersionUserAgentHandler
const request::NamedHandler& AddHostExecEnvUserAgentHandler();  // core.AddHostExecEnvUserAgentHandler

// The SDK's name and version, and the token the user-agent handler adds.
inline constexpr const char* kSDKName = "halvex-sdk-cpp";
inline constexpr const char* kSDKVersion = "1.2.25";
const std::string& SDKUserAgentToken();

}  // namespace halvex::corehandlers
