// The send loop: build once, sign, send, decode, and retry while the
// retry handlers ask for it.
#include <any>
#include <map>

#include "sdk/halvex/halvexerr/halvexerr.h"
#include "sdk/halvex/request/request.h"
#include "sdk/halvex/request/retry.h"

namespace halvex::request {
namespace {

// Runs `fn` when the scope ends, however it ends.
template <class Fn>
class Finally {
 public:
  explicit Finally(Fn fn) : fn_(std::move(fn)) {}
  ~Finally() { fn_(); }
  // A copy would run the function a second time, so copying is forbidden.
  Finally(const Finally&) = delete;
  Finally& operator=(const Finally&) = delete;

 private:
  Fn fn_;
};

}  // namespace

void Request::DebugLogReqError(const std::string& stage, const std::string& note, const zarn::Error& err) const {
  if (!Config.LogLevelMatches(LogLevelDebugRequestError) || !Config.Logger) return;
  Config.Logger->Error({stage + " " + ClientInfo.ServiceName + "/" + Operation->Name + " failed, " + note +
                        ", error " + (err ? err.Text() : "<nil>")});
}

// RetryCount counts retries, not attempts: with at most 3 retries the first attempt is logged as
// "attempt 0/3".
std::string Request::AttemptNote() const {
  return "attempt " + std::to_string(RetryCount) + "/" + std::to_string(MaxRetries());
}

zarn::Error Request::Build() {
  if (!built_) {
    Handlers.Validate.Run(*this);
    if (Error) {
      DebugLogReqError("Validate Request", "not retrying", Error);
      return Error;
    }
    Handlers.Build.Run(*this);
    if (Error) {
      DebugLogReqError("Build Request", "not retrying", Error);
      return Error;
    }
    // Set only after both handler lists succeed, so later attempts skip them, while a failed build
    // is run again if Build is called again.
    built_ = true;
  }
  return Error;
}

zarn::Error Request::Sign() {
  if (zarn::Error err = Build()) {
    DebugLogReqError("Build Request", "not retrying", err);
    return err;
  }
  // Runs on each call, unlike the build, so that every attempt gets its own signature.
  Handlers.Sign.Run(*this);
  return Error;
}

zarn::Result<Request::Presigned> Request::GetPresignedURL(std::chrono::nanoseconds expire) {
  if (expire.count() <= 0) {
    return zarn::Fail(halvexerr::New("InvalidPresignExpireError",
                                     "presigned URL requires an expire duration greater than 0"));
  }
  // Stored before the hook and the signing, because both work on this request and may need the
  // expiry. The value stays on the request, which is why Presign and PresignRequest call this on a
  // copy.
  ExpireTime = expire;
  if (Operation->BeforePresignFn) {
    if (zarn::Error err = Operation->BeforePresignFn(*this)) return zarn::Fail(err);
  }
  if (zarn::Error err = Sign()) return zarn::Fail(err);
  return Presigned{HTTPRequest->Url.String(), SignedHeaderVals};
}

zarn::Result<std::string> Request::Presign(std::chrono::nanoseconds expire) {
  auto r = Copy();
  // Only the URL is returned here, so signed header values would be lost to the caller.
  // PresignRequest keeps the copied setting and returns those values as well.
  r->NotHoist = false;
  auto p = r->GetPresignedURL(expire);
  if (!p) return zarn::Fail(p.error());
  return p->url;
}

zarn::Result<Request::Presigned> Request::PresignRequest(std::chrono::nanoseconds expire) {
  return Copy()->GetPresignedURL(expire);
}

zarn::Error Request::Send() {
  // Must be declared before the guard below: locals are destroyed in reverse order, and the guard
  // still reads this map when it runs.
  std::map<size_t, std::any> before_values;
  // Runs on every way out of Send, also when no attempt was made. The return value is already
  // formed by then, so a handler that changes Error here does not change what the caller gets.
  Finally complete([&] {
    Handlers.Complete.Run(*this);
    for (size_t i = 0; i < Config.Interceptors.size(); i++) {
      const auto& ic = Config.Interceptors[i];
      if (!ic.After) continue;
      // An interceptor has no entry if Send ended before the first round of Before calls, for
      // example on a signing failure; After then gets an empty value.
      auto it = before_values.find(i);
      ic.After(it == before_values.end() ? std::any() : it->second, MergeRequestInfo());
    }
  });

  // An error left from construction ends the call before the loop would clear it.
  if (Error) return Error;

  for (;;) {
    Error = {};
    AttemptTime = std::chrono::system_clock::now();

    if (zarn::Error err = Sign()) {
      DebugLogReqError("Sign Request", "not retrying", err);
      return err;
    }

    for (size_t i = 0; i < Config.Interceptors.size(); i++) {
      const auto& ic = Config.Interceptors[i];
      // Each attempt overwrites the value, so After sees only the one from the last attempt.
      before_values[i] = ic.Before ? ic.Before(MergeRequestInfo()) : std::any();
    }

    if (!SendRequest()) return {};

    // These handlers decide on the retry. The loop goes on only if they set Retryable to true and
    // also clear Error; an error still set here is final.
    Handlers.Retry.Run(*this);
    Handlers.AfterRetry.Run(*this);

    if (Error || Retryable != true) return Error;

    if (zarn::Error err = PrepareRetry()) {
      Error = err;
      return err;
    }
  }
}

zarn::Error Request::SendRequest() {
  // The guard fires before control returns to Send, so CompleteAttempt handlers run ahead of the
  // Retry handlers.
  Finally complete_attempt([&] { Handlers.CompleteAttempt.Run(*this); });
  // Drops the previous attempt's decision, so that a retry has to be granted anew each time.
  Retryable.reset();

  Handlers.Send.Run(*this);
  if (Error) {
    DebugLogReqError("Send Request", AttemptNote(), Error);
    return Error;
  }

  Handlers.UnmarshalMeta.Run(*this);
  // Runs even if reading the metadata failed; the check below catches an error from either list.
  Handlers.ValidateResponse.Run(*this);
  if (Error) {
    // Runs with Error already set, so its handlers can replace the general error with one decoded
    // from the response.
    Handlers.UnmarshalError.Run(*this);
    DebugLogReqError("Validate Response", AttemptNote(), Error);
    return Error;
  }

  Handlers.Unmarshal.Run(*this);
  if (Error) {
    DebugLogReqError("Unmarshal Response", AttemptNote(), Error);
    return Error;
  }
  return {};
}

zarn::Error Request::PrepareRetry() {
  if (Config.LogLevelMatches(LogLevelDebugRetry) && Config.Logger) {
    Config.Logger->Debug({"Retrying Request " + ClientInfo.ServiceName + "/" + Operation->Name + ", attempt " +
                          std::to_string(RetryCount)});
  }
  // The next attempt gets its own request object without a body; ResetBody then supplies one from
  // the start position. The failed attempt's object is not altered by later header changes.
  HTTPRequest = CopyHTTPRequest(*HTTPRequest, nullptr);
  ResetBody();
  if (Error) return halvexerr::New("SerializationError", "failed to prepare halvexbody for retry", Error);
  // The failed attempt's answer is dropped before the retry; an error
  // closing it changes nothing about the retry.
  if (HTTPResponse && HTTPResponse->Body && HTTPResponse->Body->CanClose()) (void)HTTPResponse->Body->Close();
  return {};
}

bool Request::WillRetry() const {
  // A body that cannot be rewound may be partly consumed, so a retry would send wrong data. NoBody
  // is exempt, as there is nothing to replay.
  if (!IsBodySeekable() && HTTPRequest->Body != nethttp::NoBody()) return false;
  if (!Error || Retryable != true) return false;
  // With at most 3 retries, counts 0, 1 and 2 pass and 3 does not, which gives up to four
  // attempts.
  return RetryCount < MaxRetries();
}

// The request's own code list comes first, then status 500, then the general rules. Status 500
// counts whatever the error code is; 501 gets no such treatment.
bool Request::IsErrorRetryable() const {
  if (IsErrCode(Error, RetryErrorCodes)) {
    if (Config.Logger) {
      Config.Logger->DebugByLevel(LogLevelDebugRetry,
                                  {"[Retry] retryable error code is contained in RetryErrorCodes list", Error.Text()});
    }
    return true;
  }
  if (HTTPResponse && HTTPResponse->StatusCode == 500) return true;
  // The check for no error is needed because ShouldRetryError would answer true for it.
  if (!Error || !ShouldRetryError(Error)) return false;
  if (Config.Logger) Config.Logger->DebugByLevel(LogLevelDebugRetry, {"[Retry] error is retryable", Error.Text()});
  return true;
}

bool Request::IsErrorThrottle() const {
  if (IsErrCode(Error, ThrottleErrorCodes)) return true;
  if (HTTPResponse) {
    int s = HTTPResponse->StatusCode;
    if (s == 429 || s == 502 || s == 503 || s == 504) return true;
  }
  // The qualifier is needed: inside the class the plain name finds this member and not the free
  // function.
  return request::IsErrorThrottle(Error);
}

bool Request::IsErrorExpired() const { return IsErrorExpiredCreds(Error); }

}  // namespace halvex::request
