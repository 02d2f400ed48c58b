// Which failures may be retried, which mean throttling and which mean the
// credentials have expired: fixed code tables and the rules for transport
// errors of the HTTP client.
#pragma once

#include <string>
#include <vector>

#include "base/core/error.h"

namespace halvex::request {

bool IsCodeRetryable(const std::string& code);    // retryable or expired-credentials table
bool IsCodeThrottle(const std::string& code);
bool IsCodeExpiredCreds(const std::string& code);

// False for no error; else whether the failure may be tried again.
bool IsErrorRetryable(const zarn::Error& err);
// An SDK error whose code means throttling.
bool IsErrorThrottle(const zarn::Error& err);
// An SDK error whose code means expired credentials.
bool IsErrorExpiredCreds(const zarn::Error& err);

// The rule behind IsErrorRetryable; a missing error counts as retryable.
bool ShouldRetryError(const zarn::Error& err);

// An SDK error whose code is one of `codes`.
bool IsErrCode(const zarn::Error& err, const std::vector<std::string>& codes);

}  // namespace halvex::request
