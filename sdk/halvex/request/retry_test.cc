/*
 * Checks the retry, throttle and expired-credentials rules, first on bare errors and then on a
 * request that also has a response status. The first test runs a table of errors shaped like those
 * of a failed send, the second covers the code tables, and the third shows how status codes and a
 * request's own code lists add to those rules.
 */
#include "sdk/halvex/request/retry.h"

#include <gtest/gtest.h>

#include "sdk/halvex/halvexerr/halvexerr.h"
#include "sdk/halvex/request/test_util.h"
#include "sdk/internal/nethttp/http.h"

namespace halvex::request {
namespace {

// Builds the layers of a transport failure: an SDK RequestError around a URL error around the
// given cause. The rules must unwrap both to reach it.
zarn::Error SendFailure(zarn::Error cause) {
  return halvexerr::New("RequestError", "send request failed", nethttp::NewURLError("Post", "https://h/", cause));
}

// Each row names the layer that decides. In "read reset" the code RequestError is retryable, but
// the innermost text forbids it, while "write reset" differs in the operation and passes. In
// "nested other" the cause is plain text without a reset and SerializationError is in no retry
// table, so the answer is false.
TEST(ShouldRetryErrorTest, Table) {
  struct Case {
    const char* name;
    zarn::Error err;
    bool retry;
  } cases[] = {
      {"none", {}, true},
      {"refused",
       SendFailure(nethttp::NewNetOpError("dial", "dial tcp 127.0.0.1:1: connect: connection refused", false, false)),
       true},
      {"read reset", SendFailure(nethttp::NewNetOpError("read", "read tcp: read: connection reset by peer", false, false)),
       false},
      {"write reset",
       SendFailure(nethttp::NewNetOpError("write", "write tcp: write: connection reset by peer", false, false)), true},
      {"broken pipe", SendFailure(nethttp::NewNetOpError("write", "write tcp: write: broken pipe", false, false)), true},
      {"temporary timeout", SendFailure(nethttp::NewNetOpError("read", "i/o timeout", true, true)), true},
      {"unknown transport failure", SendFailure(zarn::Error::New("tls: handshake failure")), true},
      {"client canceled", SendFailure(nethttp::ErrRequestCanceled()), false},
      {"canceled", halvexerr::New("RequestCanceled", "request context canceled", zarn::ErrCanceled()), false},
      {"throttle code only", halvexerr::New("ThrottlingException", "slow"), false},
      {"expired token", halvexerr::New("ExpiredToken", "old"), true},
      {"request timeout", halvexerr::New("RequestTimeout", "t"), true},
      {"nested temporary",
       halvexerr::New("SerializationError", "s", nethttp::NewNetOpError("read", "timeout", true, true)), true},
      {"nested retryable code", halvexerr::New("ReadError", "r", halvexerr::New("RequestError", "x")), true},
      {"nested other", halvexerr::New("SerializationError", "s", zarn::Error::New("bad json")), false},
      {"plain canceled", nethttp::ErrRequestCanceled(), false},
      {"plain other", zarn::Error::New("something"), true},
  };
  for (const auto& c : cases) EXPECT_EQ(ShouldRetryError(c.err), c.retry) << c.name;
  // ShouldRetryError says true for no error, as the row "none" shows; IsErrorRetryable must turn
  // that into false.
  EXPECT_FALSE(IsErrorRetryable({}));
}

TEST(ClassificationTest, CodeTables) {
  EXPECT_TRUE(IsErrorThrottle(halvexerr::New("ThrottlingException", "x")));
  // Wrapping the error with a status and request id must leave its code readable.
  EXPECT_TRUE(IsErrorThrottle(halvexerr::NewRequestFailure(halvexerr::New("RequestThrottled", "x"), 400, "id")));
  // The matching text does not count, since only SDK errors carry a code.
  EXPECT_FALSE(IsErrorThrottle(zarn::Error::New("ThrottlingException")));
  EXPECT_TRUE(IsErrorExpiredCreds(halvexerr::New("InvalidAccessKey", "x")));
  EXPECT_TRUE(IsErrCode(halvexerr::New("A", "x"), {"B", "A"}));
  EXPECT_FALSE(IsErrCode(halvexerr::New("A", "x"), {}));
}

TEST(RequestClassificationTest, StatusCodes) {
  auto r = testing::NewTestRequest("https://h");
  // UnknownError is in none of the tables, so the results below come from the status alone.
  r->Error = halvexerr::New("UnknownError", "unknown error");
  auto resp = std::make_shared<nethttp::Response>();
  r->HTTPResponse = resp;
  struct Case {
    int status;
    bool retryable;
    bool throttle;
  } cases[] = {{500, true, false}, {501, false, false}, {429, false, true}, {502, false, true},
               {503, false, true}, {504, false, true},  {400, false, false}};
  for (const auto& c : cases) {
    // The request shares this response object, so changing the status here is enough for the next
    // check.
    resp->StatusCode = c.status;
    EXPECT_EQ(r->IsErrorRetryable(), c.retryable) << c.status;
    EXPECT_EQ(r->IsErrorThrottle(), c.throttle) << c.status;
  }
  // Status 400 implies neither retry nor throttling, so both answers turn true only through the
  // request's own lists.
  resp->StatusCode = 400;
  r->RetryErrorCodes = {"UnknownError"};
  EXPECT_TRUE(r->IsErrorRetryable());
  r->ThrottleErrorCodes = {"UnknownError"};
  EXPECT_TRUE(r->IsErrorThrottle());
}

}  // namespace
}  // namespace halvex::request
