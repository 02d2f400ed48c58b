// The cloud's HMAC-SHA256 request signature: header signing of an HTTP
// request (Sign4) and the presigned-query form (SignUrl). A credential scope
// of date, region, service and "request" keys a four-step HMAC derivation.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <string_view>

#include "sdk/internal/nethttp/http.h"

namespace halvex::base {

struct Credentials {
  std::string AccessKeyID;
  std::string SecretAccessKey;
  std::string Service;
  std::string Region;
  std::string SessionToken;

  // Re-encodes the URL query in sorted form, then signs the headers in place.
  nethttp::Request& Sign(nethttp::Request& req) const;
  // The encoded query of a presigned URL; only the returned text carries
  // the signature. The session token goes after the signature, unsigned.
  std::string SignUrl(nethttp::Request& req) const;
};

// Signs `req` in place: Content-Type and X-Date when absent, X-Security-Token,
// X-Content-Sha256, Host and Authorization.
nethttp::Request& Sign4(nethttp::Request& req, std::string_view access_key_id, std::string_view secret_access_key,
                        std::string_view service, std::string_view region, std::string_view session_token);

// The two presign forms. The older signing SDK leaves the host unsigned and
// signs the session token in the query without listing it.
enum class PresignForm { kCurrent, kOlder };
std::string SignUrlForm(const Credentials& c, nethttp::Request& req, PresignForm form);

// The clock the signer reads; tests replace it and restore the old one.
using NowFn = std::function<std::chrono::system_clock::time_point()>;
NowFn SetNowForTest(NowFn now);

// "20240101T000000Z" of a point in time (UTC, seconds).
std::string FormatTimestamp(std::chrono::system_clock::time_point t);

// Lower-case hex SHA-256 and raw HMAC-SHA256.
std::string HashSHA256Hex(std::string_view data);
std::string HMACSHA256(std::string_view key, std::string_view data);

// What one header signing computed; for tests and fake servers that
// check a signature independently.
struct SignTrace {
  std::string canonical_request;
  std::string string_to_sign;
  std::string signature;
};
nethttp::Request& Sign4Traced(nethttp::Request& req, std::string_view access_key_id,
                              std::string_view secret_access_key, std::string_view service, std::string_view region,
                              std::string_view session_token, SignTrace* trace);

}  // namespace halvex::base
