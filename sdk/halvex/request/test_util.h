// Helpers shared by the request package's tests.
#pragma once

#include "sdk/halvex/request/request.h"
#include "sdk/halvex/request/retry.h"

namespace halvex::request::testing {

// A retry policy with a fixed number of retries and no waiting.
class TestRetryer : public Retryer {
 public:
  explicit TestRetryer(int max) : max_(max) {}
  int MaxRetries() const override { return max_; }
  std::chrono::nanoseconds RetryRules(Request&) const override { return std::chrono::nanoseconds(0); }
  bool ShouldRetry(Request& r) const override {
    if (r.Retryable) return *r.Retryable;
    return r.IsErrorRetryable() || r.IsErrorThrottle();
  }

 private:
  int max_;
};

// The essence of the retry step: decide, count, clear the error.
inline void TestAfterRetry(Request& r) {
  if (!r.Retryable) r.Retryable = r.ShouldRetry();
  if (!r.WillRetry()) return;
  r.RetryCount++;
  r.Error = {};
}

inline RequestPtr NewTestRequest(const std::string& endpoint, const std::string& method = "",
                                 int max_retries = 3, Handlers handlers = {}) {
  metadata::ClientInfo info;
  info.ServiceName = "svc";
  info.Endpoint = endpoint;
  Operation op;
  op.Name = "Op";
  op.HTTPMethod = method;
  op.HTTPPath = "/";
  return New(Config{}, info, handlers, std::make_shared<TestRetryer>(max_retries), op, Value(), Value());
}

}  // namespace halvex::request::testing
