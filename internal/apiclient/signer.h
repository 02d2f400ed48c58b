// The tool's own HMAC-SHA256 request signature for session (STS)
// credentials, as the open-API gateway and the identity service check it.
// Unlike the SDK's signer its signed-header list is fixed
// ("content-type;host;x-content-sha256;x-date"): the session token travels in
// X-Security-Token but is not signed, and the Host that is signed is given by
// the caller (the request may be sent to another address with that Host).
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "base/core/clock.h"
#include "base/core/error.h"
#include "base/httpx/httpx.h"

namespace zarn::apiclient {

inline constexpr std::string_view kHalvSignedHeaders = "content-type;host;x-content-sha256;x-date";

// Adds X-Date (the time of `clock`), X-Content-Sha256, X-Security-Token
// (when the token is not empty) and Authorization to `req`, and Content-Type
// "application/json" when it has none. `body` is exactly the bytes that will
// be sent. The query is signed with its keys sorted (each key's values in
// their order); a query that does not parse is signed as it is. The Host
// header is left to the caller, who must send to `sign_host`.
Error SignHalvV4Request(httpx::Request& req, std::string_view body, std::string_view access_key,
                        std::string_view secret_key, std::string_view session_token, std::string_view region,
                        std::string_view service, std::string_view sign_host, const Clock& clock = *SystemClock());

}  // namespace zarn::apiclient
