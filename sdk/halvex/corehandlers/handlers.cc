/*
 * Implements the core steps of a request: checks before sending, signature renewal, the send
 * itself, judging the answer and preparing a retry. The steps share no state but the Request: they
 * report failure through r.Error and pass on r.HTTPResponse and r.Retryable. Send fills in the
 * response, ValidateResponse turns a bad status into an error, and AfterRetry either leaves that
 * error or waits and clears it for another attempt. The getters at the end wrap these functions as
 * named handlers that live as long as the process.
 */
#include "sdk/halvex/corehandlers/handlers.h"

#include <sys/utsname.h>
#include <unistd.h>

#include <cstdlib>

#include "base/core/strings.h"
#include "sdk/halvex/credentials/credentials.h"
#include "sdk/halvex/halvexerr/halvexerr.h"
#include "sdk/halvex/types.h"
#include "sdk/internal/httpxclient/httpxclient.h"

namespace halvex::corehandlers {
namespace {

using request::NamedHandler;
using request::Request;

// A dynamic-credential hook counts as a source for the region because its result can carry one. If
// region and endpoint are both missing, the region is the one reported.
void ValidateEndpoint(Request& r) {
  if (r.ClientInfo.SigningRegion.empty() && StringValue(r.Config.Region).empty() && !r.Config.DynamicCredentials) {
    r.Error = halvexerr::ErrMissingRegion();
  } else if (r.ClientInfo.Endpoint.empty()) {
    r.Error = halvexerr::ErrMissingEndpoint();
  }
}

// Both hooks run when both are set; the one with metadata comes second and sees the changes of the
// first.
void CustomerRequest(Request& r) {
  if (r.Config.ExtendHttpRequest) r.Config.ExtendHttpRequest(r.Context(), *r.HTTPRequest);
  if (r.Config.ExtendHttpRequestWithMeta) {
    r.Config.ExtendHttpRequestWithMeta(r.Context(), *r.HTTPRequest, r.Meta());
  }
}

void BuildContentLength(Request& r) {
  int64_t length = 0;
  std::string header = r.HTTPRequest->Header.Get("Content-Length");
  // A Content-Length that is already present wins over measuring the body. One that cannot be
  // parsed counts as 0 and is removed below.
  if (r.HTTPRequest->Header.Has("Content-Length")) {
    length = zarn::ParseDigitsInt64(header).value_or(0);
  } else if (r.Body) {
    auto l = SeekerLen(*r.Body);
    if (!l) {
      r.Error = halvexerr::New("SerializationError", "failed to get request halvexbody's length", l.error());
      return;
    }
    length = *l;
  }
  if (length > 0) {
    r.HTTPRequest->ContentLength = length;
    r.HTTPRequest->Header.Set("Content-Length", std::to_string(length));
  } else {
    // For a length of 0 the field and the header are reset together, so the two never disagree.
    r.HTTPRequest->ContentLength = 0;
    r.HTTPRequest->Header.Del("Content-Length");
  }
}

void ValidateReqSig(Request& r) {
  if (r.Config.Credentials == credentials::EmptyCredentials()) return;
  // A request with no recorded signing time is judged by its own creation or start time, r.Time.
  request::TimePoint signed_at = r.LastSignedAt == request::TimePoint{} ? r.Time : r.LastSignedAt;
  // A signature lasts just under five minutes: signed at 12:00:00, it is kept at 12:04:59 and
  // renewed at 12:05:00. A retry wait can be that long by itself, since the default cap is 300 s.
  if (signed_at + std::chrono::minutes(5) > zarn::ClockOr(r.Config.Clock).Now()) return;
  WriteNote(r.Config, "request expired, resigning\n");
  // Sign keeps its error in r.Error, where the send loop reads it.
  (void)r.Sign();
}

void HandleSendError(Request& r, const zarn::Error& err) {
  // The send already failed; a failure to close the body adds nothing to it.
  if (r.HTTPResponse && r.HTTPResponse->Body && r.HTTPResponse->Body->CanClose()) (void)r.HTTPResponse->Body->Close();
  if (const auto* ue = err.Payload<nethttp::URLError>()) {
    // A cause that starts with a three-digit status is an answer after all.
    const std::string& cause = ue->Err.Text();
    if (ue->Err && cause.size() >= 3 && std::isdigit(static_cast<unsigned char>(cause[0])) &&
        std::isdigit(static_cast<unsigned char>(cause[1])) && std::isdigit(static_cast<unsigned char>(cause[2]))) {
      // For example, a cause of "503 Service Unavailable" becomes a 503 response with an empty
      // body. r.Error is not set on this path, which leaves the verdict to ValidateResponse.
      auto resp = std::make_shared<nethttp::Response>();
      resp->StatusCode = std::stoi(cause.substr(0, 3));
      resp->Status = nethttp::StatusText(resp->StatusCode);
      resp->Body = nethttp::NewBytesReader("");
      r.HTTPResponse = resp;
      return;
    }
  }
  // Gives later steps a response to read even when none arrived. Status 0 marks it, and
  // ValidateResponse counts that as a failure.
  if (!r.HTTPResponse) {
    auto resp = std::make_shared<nethttp::Response>();
    resp->StatusCode = 0;
    resp->Body = nethttp::NewBytesReader("");
    r.HTTPResponse = resp;
  }
  r.Error = halvexerr::New("RequestError", "send request failed", err);
  zarn::Ctx ctx = r.Context();
  // Checked last so that a cancelled context replaces the general send error. The stored false
  // keeps AfterRetry from asking the retryer, unless EnforceShouldRetryCheck is set.
  if (ctx.Done()) {
    r.Error = halvexerr::New("RequestCanceled", "request context canceled", ctx.Err());
    r.Retryable = false;
  }
}

void Send(Request& r) {
  nethttp::ClientPtr client = r.Config.HTTPClient ? r.Config.HTTPClient : httpxclient::DefaultClient();
  auto original = r.HTTPRequest;
  std::shared_ptr<nethttp::Request> to_send = original;
  // The NoBody marker is swapped for a null body on a copy, so r.HTTPRequest keeps the marker for
  // later attempts.
  if (original->Body == nethttp::NoBody()) {
    to_send = std::make_shared<nethttp::Request>(*original);
    to_send->Body = nullptr;
  }
  nethttp::SendResult res = r.DisableFollowRedirects ? client->RoundTrip(*to_send) : client->Do(*to_send);
  r.HTTPRequest = original;
  r.HTTPResponse = res.response;
  if (res.error) HandleSendError(r, res.error);
}

void ValidateResponse(Request& r) {
  // Redirect answers fail too: 299 passes, 300 does not.
  if (!r.HTTPResponse || r.HTTPResponse->StatusCode == 0 || r.HTTPResponse->StatusCode >= 300) {
    r.Error = halvexerr::New("UnknownError", "unknown error");
  }
}

void AfterRetry(Request& r) {
  // A decision made earlier stands unless EnforceShouldRetryCheck asks for a new one.
  if (!r.Retryable || r.Config.EnforceShouldRetryCheck.value_or(false)) r.Retryable = r.ShouldRetry();
  if (!r.WillRetry()) return;
  auto& log = r.Config.Logger;
  if (log) {
    log->DebugByLevel(LogLevelDebugRetry,
                      {"[Retry] retry attempt", std::to_string(r.RetryCount + 1), "of", std::to_string(r.MaxRetries()),
                       "for request", r.RequestID, "with error", r.Error ? r.Error.Text() : "<nil>"});
  }
  // Computed before RetryCount goes up, so the first retry waits by count 0, which is 30 to 60 ms
  // with DefaultRetryer's ordinary defaults.
  r.RetryDelay = r.RetryRules();
  if (r.Config.SleepDelay) {
    if (log) {
      log->DebugByLevel(LogLevelDebugRetry,
                        {"[Retry] custom sleepFn, sleeping for", std::to_string(r.RetryDelay.count()) + "ns"});
    }
    r.Config.SleepDelay(r.RetryDelay);
  } else if (zarn::Error err = SleepWithContext(r.Context(), r.RetryDelay)) {
    // A cancelled wait ends the retries: the count stays as it was and the cancellation replaces
    // the error that led here.
    r.Error = halvexerr::New("RequestCanceled", "request context canceled", err);
    r.Retryable = false;
    if (log) log->DebugByLevel(LogLevelDebugRetry, {"[Retry] canceled sleep", err.Text()});
    return;
  }
  // Has to run before r.Error is cleared below, while there is still an error to classify.
  if (r.IsErrorExpired() && r.Config.Credentials) r.Config.Credentials->Expire();
  r.RetryCount++;
  r.Error = {};
}

void ValidateParameters(Request& r) {
  if (!r.ParamsFilled() || !r.Params.IsValidator()) return;
  // Writes r.Error only on failure, so an error from an earlier step is not erased by valid
  // parameters.
  if (zarn::Error err = r.Params.Validate()) r.Error = err;
}

// Translates the machine name from uname into Go's name for it: "i686" and "i386" both become
// "386", and an unknown name passes through unchanged.
std::string GoArch(const std::string& machine) {
  if (machine == "x86_64") return "amd64";
  if (machine == "aarch64" || machine == "arm64") return "arm64";
  if (machine.size() == 4 && machine[0] == 'i' && machine.substr(2) == "86") return "386";
  return machine;
}

}  // namespace

// Built on the first call and then reused. On 64-bit x86 Linux the part in brackets ends in
// "linux; amd64".
const std::string& SDKUserAgentToken() {
  static const std::string* const kToken = [] {
    utsname u{};
    uname(&u);
    std::string os = u.sysname;
    for (auto& c : os) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    std::string token = std::string(kSDKName) + "/" + kSDKVersion + "/(gcc" + __VERSION__ + "; " + os + "; " +
                        GoArch(u.machine) + ")";
    return new std::string(token);
  }();
  return *kToken;
}

// The preprocessor splits arguments at commas that are not inside parentheses, and braces do not
// protect them. A lambda passed as Fn must therefore keep its commas within parentheses.
#define ZARN_CORE_HANDLER(Getter, Name, Fn)                           \
  const NamedHandler& Getter() {                                      \
    static const NamedHandler* const kHandler = new NamedHandler{Name, Fn}; \
    return *kHandler;                                                 \
  }

ZARN_CORE_HANDLER(ValidateEndpointHandler, "core.ValidateEndpointHandler", ValidateEndpoint)
ZARN_CORE_HANDLER(CustomerRequestHandler, "core.CustomerRequestHandler", CustomerRequest)
ZARN_CORE_HANDLER(BuildContentLengthHandler, "core.BuildContentLengthHandler", BuildContentLength)
ZARN_CORE_HANDLER(ValidateReqSigHandler, "core.ValidateReqSigHandler", ValidateReqSig)
ZARN_CORE_HANDLER(SendHandler, "core.SendHandler", Send)
ZARN_CORE_HANDLER(ValidateResponseHandler, "core.ValidateResponseHandler", ValidateResponse)
ZARN_CORE_HANDLER(AfterRetryHandler, "core.AfterRetryHandler", AfterRetry)
ZARN_CORE_HANDLER(ValidateParametersHandler, "core.ValidateParametersHandler", ValidateParameters)
ZARN_CORE_HANDLER(SDKVersionUserAgentHandler, "core.SDKVersionUserAgentHandler",
                  [](Request& r) { request::AddToUserAgent(r, SDKUserAgentToken()); })
ZARN_CORE_HANDLER(AddHostExecEnvUserAgentHandler, "core.AddHostExecEnvUserAgentHandler", [](Request& r) {
  // Read on each run of the handler; an unset or empty variable adds nothing to the user agent.
  const char* env = std::getenv("HALVSTACK_EXECUTION_ENV");
  if (env && *env) request::AddToUserAgent(r, std::string("exec-env/") + env);
})

#undef ZARN_CORE_HANDLER

}  // namespace halvex::corehandlers
