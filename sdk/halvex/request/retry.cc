/*
 * Decides from an error's code, type and text whether a failure may be tried again, means
 * throttling or means expired credentials. Four fixed tables hold the codes. ShouldRetryError
 * unwraps URL errors and SDK errors down to their cause, calling itself on the way, and the other
 * classifiers need an SDK error and look only at its code. The functions keep no state beyond the
 * tables, which are built on first use.
 */
#include "sdk/halvex/request/retry.h"

#include <set>

#include "sdk/halvex/halvexerr/halvexerr.h"
#include "sdk/internal/nethttp/http.h"

namespace halvex::request {
namespace {

// The set is allocated once and never freed, so it stays usable while other static objects are
// being destroyed at exit. The other tables do the same.
const std::set<std::string>& Retryable() {
  static const auto* s = new std::set<std::string>{"RequestError", "RequestTimeout", "ResponseTimeout",
                                                   "RequestTimeoutException"};
  return *s;
}

// These codes do not make an error retryable by themselves: ShouldRetryError does not consult this
// table.
const std::set<std::string>& Throttle() {
  static const auto* s = new std::set<std::string>{
      "ProvisionedThroughputExceededException", "Throttling", "ThrottlingException", "RequestLimitExceeded",
      "RequestThrottled", "RequestThrottledException", "TooManyRequestsException", "PriorRequestNotComplete",
      "TransactionInProgressException"};
  return *s;
}

// IsCodeRetryable reads this table too, so a code added here also becomes retryable.
const std::set<std::string>& Expired() {
  static const auto* s = new std::set<std::string>{"ExpiredToken", "ExpiredTokenException", "RequestExpired",
                                                   "InvalidAccessKey"};
  return *s;
}

// Wrapper codes that say little by themselves; the cause inside decides whether a retry makes
// sense.
const std::set<std::string>& NestedParent() {
  static const auto* s = new std::set<std::string>{"SerializationError", "ReadError"};
  return *s;
}

bool IsErrConnectionReset(const zarn::Error& err) {
  const std::string& text = err.Text();
  // This test must come first, because the text of a reset during a read also contains "connection
  // reset" and would match below. Resets on write and broken pipes count as retryable.
  if (text.find("read: connection reset") != std::string::npos) return false;
  return text.find("connection reset") != std::string::npos || text.find("broken pipe") != std::string::npos;
}

bool IsNestedErrorRetryable(const zarn::Error& err) {
  if (!NestedParent().count(halvexerr::Code(err))) return false;
  zarn::Error cause = halvexerr::OrigErr(err);
  if (!cause) return false;
  // An SDK cause is judged by its code alone, without looking at what it wraps in turn.
  if (halvexerr::Get(cause)) return IsCodeRetryable(halvexerr::Code(cause));
  if (const auto* op = cause.Payload<nethttp::NetOpError>()) return op->Temporary || IsErrConnectionReset(cause);
  return IsErrConnectionReset(cause);
}

}  // namespace

bool IsCodeRetryable(const std::string& code) { return Retryable().count(code) || Expired().count(code); }
bool IsCodeThrottle(const std::string& code) { return Throttle().count(code) != 0; }
bool IsCodeExpiredCreds(const std::string& code) { return Expired().count(code) != 0; }

bool ShouldRetryError(const zarn::Error& err) {
  // Callers for whom no error means no retry must check first, as both IsErrorRetryable functions
  // do.
  if (!err) return true;
  if (const auto* ue = err.Payload<nethttp::URLError>()) {
    if (err.Text().find("connection refused") != std::string::npos) return true;
    return ShouldRetryError(ue->Err);
  }
  if (halvexerr::Get(err)) {
    std::string code = halvexerr::Code(err);
    // Cancellation is checked before the cause, so nothing wrapped inside can turn it into a
    // retry.
    if (code == "RequestCanceled") return false;
    if (IsNestedErrorRetryable(err)) return true;
    if (zarn::Error cause = halvexerr::OrigErr(err)) {
      // RequestError is in the retryable table, but a cause that forbids a retry overrules it.
      // With a read reset inside, the cause gives false and the table is not reached.
      if (code == "RequestError" && !ShouldRetryError(cause)) return false;
    }
    return IsCodeRetryable(code);
  }
  if (const auto* op = err.Payload<nethttp::NetOpError>()) {
    // A failed dial means no connection was made, so the request cannot have reached the server.
    if (op->Op == "dial") return true;
    return op->Temporary || IsErrConnectionReset(err);
  }
  // Unknown errors default to retryable; only the client's two cancellation errors are excluded,
  // compared by identity and not by text.
  return !(err.SameAs(nethttp::ErrRequestCanceled()) || err.SameAs(nethttp::ErrRequestCanceledConn()));
}

bool IsErrorRetryable(const zarn::Error& err) { return err && ShouldRetryError(err); }

bool IsErrorThrottle(const zarn::Error& err) { return halvexerr::Get(err) && IsCodeThrottle(halvexerr::Code(err)); }

bool IsErrorExpiredCreds(const zarn::Error& err) {
  return halvexerr::Get(err) && IsCodeExpiredCreds(halvexerr::Code(err));
}

bool IsErrCode(const zarn::Error& err, const std::vector<std::string>& codes) {
  if (!halvexerr::Get(err)) return false;
  std::string code = halvexerr::Code(err);
  for (const auto& c : codes) {
    if (c == code) return true;
  }
  return false;
}

}  // namespace halvex::request
