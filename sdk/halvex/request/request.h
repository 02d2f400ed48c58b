// One SDK call in flight: its configuration, the service's client
// information, the operation, the HTTP request and response, the input and
// output, the current error, the retry state and its thirteen handler lists.
// The send loop (Send) runs the lists in a fixed order; every step of
// building, signing, sending, decoding and retrying is a handler.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/core/ctx.h"
#include "base/core/error.h"
#include "sdk/halvex/client/metadata/client_info.h"
#include "sdk/halvex/config.h"
#include "sdk/halvex/custom/custom.h"
#include "sdk/halvex/request/handlers.h"
#include "sdk/halvex/request/value.h"
#include "sdk/halvex/response/response.h"
#include "sdk/internal/nethttp/http.h"

namespace halvex::request {

using TimePoint = std::chrono::system_clock::time_point;

class Request;

// The paging tokens of an operation.
struct Paginator {
  std::vector<std::string> InputTokens;
  std::vector<std::string> OutputTokens;
  std::string LimitToken;
  std::string TruncationToken;
};

struct Operation {
  std::string Name;
  std::string HTTPMethod;  // empty: "POST"
  std::string HTTPPath;
  std::shared_ptr<request::Paginator> Paginator;
  std::function<zarn::Error(Request&)> BeforePresignFn;
};

// The retry policy a request forwards to.
class Retryer : public RequestRetryer {
 public:
  virtual int MaxRetries() const = 0;
  virtual std::chrono::nanoseconds RetryRules(Request& r) const = 0;
  virtual bool ShouldRetry(Request& r) const = 0;
};

using Option = std::function<void(Request&)>;

class Request : public std::enable_shared_from_this<Request> {
 public:
  halvex::Config Config;
  metadata::ClientInfo ClientInfo;
  request::Handlers Handlers;
  std::shared_ptr<request::Retryer> Retryer;
  TimePoint AttemptTime{};
  TimePoint Time{};
  std::shared_ptr<request::Operation> Operation;
  std::shared_ptr<nethttp::Request> HTTPRequest;
  std::shared_ptr<nethttp::Response> HTTPResponse;
  nethttp::ReaderPtr Body;
  int64_t BodyStart = 0;
  Value Params;
  zarn::Error Error;
  Value Data;
  std::string RequestID;
  int RetryCount = 0;
  std::optional<bool> Retryable;
  std::chrono::nanoseconds RetryDelay{0};
  bool NotHoist = false;
  nethttp::Header SignedHeaderVals;
  TimePoint LastSignedAt{};  // the epoch: unset
  bool DisableFollowRedirects = false;
  std::vector<std::string> RetryErrorCodes;
  std::vector<std::string> ThrottleErrorCodes;
  std::chrono::nanoseconds ExpireTime{0};
  nlohmann::json Input;  // the loggable form of the parameters; null when none
  bool IsJsonBody = false;
  response::ResponseMetadata Metadata;

  // Forwarded to the retryer.
  int MaxRetries() const { return Retryer->MaxRetries(); }
  std::chrono::nanoseconds RetryRules() { return Retryer->RetryRules(*this); }
  bool ShouldRetry() { return Retryer->ShouldRetry(*this); }

  void ApplyOptions(const std::vector<Option>& options);
  bool ParamsFilled() const { return Params.Filled(); }
  bool DataFilled() const { return Data.Filled(); }

  // The bound context, or the background context.
  zarn::Ctx Context() const;
  bool HasContext() const { return context_.has_value(); }
  void SetContext(const zarn::Ctx& ctx);

  void SetBufferBody(std::string bytes);
  void SetStringBody(std::string text) { SetBufferBody(std::move(text)); }
  void SetReaderBody(nethttp::ReaderPtr stream);
  void ResetBody();
  // The current body view.
  nethttp::ReaderPtr GetBody() const;
  // Whether a failed attempt can send the body again.
  bool IsBodySeekable() const;

  // Validate and Build, once per request.
  zarn::Error Build();
  // Build, then the Sign list.
  zarn::Error Sign();
  zarn::Result<std::string> Presign(std::chrono::nanoseconds expire);
  struct Presigned {
    std::string url;
    nethttp::Header signed_headers;
  };
  zarn::Result<Presigned> PresignRequest(std::chrono::nanoseconds expire);
  bool IsPresigned() const { return ExpireTime.count() != 0; }
  // The whole call; the error is also left in Error.
  zarn::Error Send();

  bool WillRetry() const;
  bool IsErrorRetryable() const;
  bool IsErrorThrottle() const;
  bool IsErrorExpired() const;

  custom::RequestInfo MergeRequestInfo() const;
  custom::RequestMetadata Meta() const;

  // A request with its own fields, handler lists and operation record,
  // sharing the HTTP request; only presigning uses it.
  std::shared_ptr<Request> Copy() const;

 private:
  friend std::shared_ptr<Request> New(const halvex::Config&, const metadata::ClientInfo&, const request::Handlers&,
                                      std::shared_ptr<request::Retryer>, const request::Operation&, Value, Value);

  zarn::Result<nethttp::ReaderPtr> GetNextRequestBody();
  zarn::Error SendRequest();
  zarn::Error PrepareRetry();
  zarn::Result<Presigned> GetPresignedURL(std::chrono::nanoseconds expire);
  void DebugLogReqError(const std::string& stage, const std::string& note, const zarn::Error& err) const;
  std::string AttemptNote() const;

  std::optional<zarn::Ctx> context_;
  bool built_ = false;
  std::shared_ptr<nethttp::Reader> safe_body_;
};

using RequestPtr = std::shared_ptr<Request>;

// A new request; it may carry an error already (an endpoint that does not
// parse), which Send then returns at once.
RequestPtr New(const halvex::Config& cfg, const metadata::ClientInfo& info, const request::Handlers& handlers,
               std::shared_ptr<request::Retryer> retryer, const request::Operation& op, Value params, Value data);

// User agent: sets "User-Agent" to its old value, a space and the token.
void AddToUserAgent(Request& r, const std::string& token);
// A handler adding "name/version" and "/(extra; extra)" when extras exist.
HandlerFn MakeAddToUserAgentHandler(const std::string& name, const std::string& version,
                                    const std::vector<std::string>& extra = {});

// Drops the scheme's default port from the request's Host.
void SanitizeHostForHeader(nethttp::Request& r);

// A new HTTP request with every field of `r`, its own header map and the
// given body.
std::shared_ptr<nethttp::Request> CopyHTTPRequest(const nethttp::Request& r, nethttp::ReaderPtr body);

}  // namespace halvex::request
