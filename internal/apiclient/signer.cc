#include "internal/apiclient/signer.h"

#include <array>
#include <mutex>

#include "base/core/strings.h"
#include "sdk/halvex/base/signer.h"
#include "base/text/secrets.h"
#include "base/url/url.h"

namespace zarn::apiclient {
namespace {

std::string sha256Hex(std::string_view data) { return halvex::base::HashSHA256Hex(data); }

std::string halvV4Hmac(std::string_view key, std::string_view data) { return halvex::base::HMACSHA256(key, data); }

// The key that signs a day's requests for one region and service:
// HMAC(HMAC(HMAC(HMAC(secret, date), region), service), "request"). It is
// the same for every request of a fan-out, so the last few derived are kept
// (a run signs for the gateway and the identity service, a fan-out's
// threads for one of them) and a request that finds its own costs one HMAC
// instead of five.
std::string signingKey(std::string_view secret_key, std::string_view date, std::string_view region,
                       std::string_view service) {
  struct Derived {
    std::string secret, date, region, service, key;
  };
  static std::mutex mu;
  static std::array<Derived, 4> kept;
  static size_t next = 0;
  auto same = [&](const Derived& d) {
    return !d.key.empty() && d.secret == secret_key && d.date == date && d.region == region && d.service == service;
  };
  {
    std::lock_guard<std::mutex> lock(mu);
    for (const auto& d : kept) {
      if (same(d)) return d.key;
    }
  }
  // The secret never travels, but it is the run's: nothing printed shows it.
  text::RunSecrets().Add(secret_key);
  std::string k = halvV4Hmac(secret_key, date);
  k = halvV4Hmac(k, region);
  k = halvV4Hmac(k, service);
  k = halvV4Hmac(k, "request");
  std::lock_guard<std::mutex> lock(mu);
  for (const auto& d : kept) {
    if (same(d)) return k;
  }
  kept[next] = Derived{std::string(secret_key), std::string(date), std::string(region), std::string(service), k};
  next = (next + 1) % kept.size();
  return k;
}

// The raw query with its keys sorted (each key's values in their order),
// query-component escaped; a query that does not parse is used unchanged.
std::string halvCanonicalQuery(std::string_view raw_query) {
  if (raw_query.empty()) return {};
  auto parsed = zarn::url::ParseQuery(raw_query);
  if (parsed.error) return std::string(raw_query);
  return parsed.values.Encode();
}

}  // namespace

Error SignHalvV4Request(httpx::Request& req, std::string_view body, std::string_view access_key,
                        std::string_view secret_key, std::string_view session_token, std::string_view region,
                        std::string_view service, std::string_view sign_host, const Clock& clock) {
  if (access_key.empty() || secret_key.empty()) return Error::New("halv v4: missing AK/SK");
  if (region.empty() || service.empty()) return Error::New("halv v4: missing region/service");
  if (sign_host.empty()) return Error::New("halv v4: signHost must be set (host promised by signature)");

  auto url = zarn::url::ParseURL(req.url);
  if (!url) return Wrap("halv v4", url.error());

  const std::string stamp = halvex::base::FormatTimestamp(clock.Now());
  const std::string date = stamp.substr(0, 8);
  const std::string payload_hash = sha256Hex(body);
  const std::string query = halvCanonicalQuery(url->RawQuery);

  std::string content_type = req.header.Get("Content-Type");
  if (content_type.empty()) {
    content_type = "application/json";
    req.header.Set("Content-Type", content_type);
  }

  // The canonical request, in one buffer:
  //   method \n path \n query \n headers (name:value\n each) \n signed names \n payload hash
  std::string canonical;
  canonical.reserve(req.method.size() + url->Path.size() + query.size() + content_type.size() + sign_host.size() +
                    stamp.size() + 2 * payload_hash.size() + kHalvSignedHeaders.size() + 64);
  canonical.append(req.method).append("\n").append(url->Path).append("\n").append(query).append("\n");
  canonical.append("content-type:").append(content_type).append("\n");
  canonical.append("host:").append(sign_host).append("\n");
  canonical.append("x-content-sha256:").append(payload_hash).append("\n");
  canonical.append("x-date:").append(stamp).append("\n\n");
  canonical.append(kHalvSignedHeaders).append("\n").append(payload_hash);

  std::string scope;
  scope.reserve(date.size() + region.size() + service.size() + 10);
  scope.append(date).append("/").append(region).append("/").append(service).append("/request");
  std::string string_to_sign;
  string_to_sign.reserve(scope.size() + stamp.size() + 64 + 14);
  string_to_sign.append("HMAC-SHA256\n").append(stamp).append("\n").append(scope).append("\n");
  string_to_sign.append(sha256Hex(canonical));
  const std::string signature =
      HexEncode(halvV4Hmac(signingKey(secret_key, date, region, service), string_to_sign));

  req.header.Set("X-Date", stamp);
  req.header.Set("X-Content-Sha256", payload_hash);
  if (!session_token.empty()) req.header.Set("X-Security-Token", session_token);
  req.header.Set("Authorization", "HMAC-SHA256 Credential=" + std::string(access_key) + "/" + scope +
                                      ", SignedHeaders=" + std::string(kHalvSignedHeaders) +
                                      ", Signature=" + signature);
  return {};
}

}  // namespace zarn::apiclient
