// The cloud's HMAC-SHA256 request signature: header signing of an HTTP
// request (Sign4) and the presigned-query form (SignUrl). A credential scope
// of date, region, service and "request" keys a four-step HMAC derivation.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <string_view>

#include "base/core/clock.h"
#include "sdk/internal/nethttp/http.h"

namespace halvex::base {

struct Credentials {
  std::string AccessKeyID;
  std::string SecretAccessKey;
  std::string Service;
  std::string Region;
  std::string SessionToken;
  // The clock that dates a signature; null: the system clock.
  std::shared_ptr<const zarn::Clock> Clock;

  // Re-encodes the URL query in sorted form, then signs the headers in place.
  nethttp::Request& Sign(nethttp::Request& req) const;
  // The encoded query of a presigned URL; only the returned text carries
  // the signature. The session token goes after the signature, unsigned.
  std::string SignUrl(nethttp::Request& req) const;
};

// Signs `req` in place: Content-Type and X-Date (the time of `clock`) when
// absent, X-Security-Token, X-Content-Sha256, Host and Authorization.
nethttp::Request& Sign4(nethttp::Request& req, std::string_view access_key_id, std::string_view secret_access_key,
                        std::string_view service, std::string_view region, std::string_view session_token,
                        const zarn::Clock& clock = *zarn::SystemClock());

// The two presign forms. The older signing SDK leaves the host unsigned and
// signs the session token in the query without listing it.
enum class PresignForm { kCurrent, kOlder };
std::string SignUrlForm(const Credentials& c, nethttp::Request& req, PresignForm form);

// "20240101T000000Z" of a point in time (UTC, seconds).
std::string FormatTimestamp(std::chrono::system_clock::time_point t);

// Lower-case hex SHA-256 and raw HMAC-SHA256.
std::string HashSHA256Hex(std::string_view data);
std::string HMACSHA256(std::string_view key, std::string_view data);

}  // namespace halvex::base
