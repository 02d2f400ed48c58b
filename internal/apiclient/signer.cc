#include "internal/apiclient/signer.h"

#include "base/core/strings.h"
#include "sdk/halvex/base/signer.h"
#include "base/url/url.h"

namespace zarn::apiclient {
namespace {

std::string sha256Hex(std::string_view data) { return halvex::base::HashSHA256Hex(data); }

std::string halvV4Hmac(std::string_view key, std::string_view data) { return halvex::base::HMACSHA256(key, data); }

// The signature of `string_to_sign` under the key derived from the secret,
// date, region and service, as lower-case hex.
std::string signHalvV4(std::string_view secret_key, std::string_view date, std::string_view region,
                       std::string_view service, std::string_view string_to_sign) {
  std::string k = halvV4Hmac(secret_key, date);
  k = halvV4Hmac(k, region);
  k = halvV4Hmac(k, service);
  k = halvV4Hmac(k, "request");
  return HexEncode(halvV4Hmac(k, string_to_sign));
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

  std::string canonical_headers;
  canonical_headers += "content-type:" + content_type + "\n";
  canonical_headers += "host:" + std::string(sign_host) + "\n";
  canonical_headers += "x-content-sha256:" + payload_hash + "\n";
  canonical_headers += "x-date:" + stamp + "\n";

  std::string canonical_request = req.method + "\n" + url->Path + "\n" + query + "\n" + canonical_headers + "\n" +
                                  std::string(kHalvSignedHeaders) + "\n" + payload_hash;

  const std::string scope = date + "/" + std::string(region) + "/" + std::string(service) + "/request";
  const std::string string_to_sign = "HMAC-SHA256\n" + stamp + "\n" + scope + "\n" + sha256Hex(canonical_request);
  const std::string signature = signHalvV4(secret_key, date, region, service, string_to_sign);

  req.header.Set("X-Date", stamp);
  req.header.Set("X-Content-Sha256", payload_hash);
  if (!session_token.empty()) req.header.Set("X-Security-Token", session_token);
  req.header.Set("Authorization", "HMAC-SHA256 Credential=" + std::string(access_key) + "/" + scope +
                                      ", SignedHeaders=" + std::string(kHalvSignedHeaders) +
                                      ", Signature=" + signature);
  return {};
}

}  // namespace zarn::apiclient
