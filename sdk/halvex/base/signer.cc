/*
 * Signs HTTP requests with HMAC-SHA256, either in the Authorization header (Sign4) or in the query
 * string of a presigned URL (SignUrlForm). Both reduce the request to one canonical text, put its
 * hash into a string to sign along with the timestamp and a scope of day, region and service, and
 * sign that with a key derived from the same scope. Whatever is to be signed must be in place
 * before the canonical text is built; the signature is added afterwards.
 */
#include "sdk/halvex/base/signer.h"

#include <algorithm>
#include <ctime>
#include <vector>

#include "base/core/strings.h"
#include "base/digest/digest.h"
#include "base/text/secrets.h"
#include "base/url/url.h"

namespace halvex::base {
namespace {

constexpr std::string_view kAlgorithm = "HMAC-SHA256";
constexpr std::string_view kTerminator = "request";
constexpr std::string_view kDefaultContentType = "application/x-www-form-urlencoded; charset=utf-8";

// The decoded path, each segment encoded, the slashes kept.
std::string NormUri(std::string_view path) { return zarn::url::EscapeUnreserved(path, /*keep_slash=*/true); }

// Encode writes a space as +, while the canonical text uses %20, so "a b" becomes a+b and then
// a%20b. This relies on a literal plus being already written as %2B.
std::string NormQuery(const nethttp::Values& v) {
  std::string enc = v.Encode();
  std::string out;
  out.reserve(enc.size());
  for (char c : enc) {
    if (c == '+') {
      out += "%20";
    } else {
      out += c;
    }
  }
  return out;
}

// Names are compared as the header map spells them, capitals included. Headers outside this set,
// such as User-Agent, can change after signing without upsetting the signature.
bool IsSignedHeader(const std::string& name) {
  return name == "Host" || name == "Content-Md5" || name == "Content-Type" || name == "X-Security-Token" ||
         name.rfind("X-", 0) == 0;
}

// Payload of the request; the body is replaced by an in-memory copy.
std::string ReadAndReplaceBody(nethttp::Request& req) {
  // Reading uses the body up, so the copy put in its place is what gets sent. A request with no
  // body is left alone and hashes as empty input.
  if (!req.Body || req.Body == nethttp::NoBody()) return "";
  std::string payload;
  auto all = nethttp::ReadAll(*req.Body, &payload);
  if (all) payload = std::move(*all);
  req.Body = nethttp::NewBytesReader(payload);
  return payload;
}

std::string SigningKey(std::string_view secret, std::string_view date, std::string_view region,
                       std::string_view service) {
  // The secret never travels, but it is the run's: nothing printed shows it.
  zarn::text::RunSecrets().Add(secret);
  // Each HMAC is the key of the next, in the order of the scope: date, region, service,
  // terminator. The result fits one day, region and service, and another order would give another
  // key.
  std::string k = HMACSHA256(secret, date);
  k = HMACSHA256(k, region);
  k = HMACSHA256(k, service);
  return HMACSHA256(k, kTerminator);
}

std::string StringToSign(std::string_view ts, std::string_view scope, std::string_view canonical) {
  return std::string(kAlgorithm) + "\n" + std::string(ts) + "\n" + std::string(scope) + "\n" +
         HashSHA256Hex(canonical);
}

std::string Scope(std::string_view ts, std::string_view region, std::string_view service) {
  std::string date(ts.substr(0, std::min<size_t>(8, ts.size())));
  return date + "/" + std::string(region) + "/" + std::string(service) + "/" + std::string(kTerminator);
}

}  // namespace

std::string FormatTimestamp(std::chrono::system_clock::time_point t) {
  std::time_t secs = std::chrono::system_clock::to_time_t(t);
  std::tm tm{};
  // UTC, to agree with the Z at the end. The first eight characters are the day, which Scope and
  // the signing key cut out.
  gmtime_r(&secs, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y%m%dT%H%M%SZ", &tm);
  return buf;
}

std::string HashSHA256Hex(std::string_view data) { return zarn::digest::Sha256Hex(data); }

std::string HMACSHA256(std::string_view key, std::string_view data) { return zarn::digest::HmacSha256(key, data); }

nethttp::Request& Sign4(nethttp::Request& req, std::string_view access_key_id, std::string_view secret_access_key,
                        std::string_view service, std::string_view region, std::string_view session_token,
                        const zarn::Clock& clock) {
  if (req.Header.Get("Content-Type").empty()) req.Header.Set("Content-Type", std::string(kDefaultContentType));
  // A date already set is kept, so signing the same request again reuses the first one. The
  // defaults go in here because these headers are signed further down.
  if (req.Header.Get("X-Date").empty()) req.Header.Set("X-Date", FormatTimestamp(clock.Now()));
  if (req.Url.Path.empty()) req.Url.Path = "/";
  if (!session_token.empty()) req.Header.Set("X-Security-Token", std::string(session_token));

  std::string payload_hash = HashSHA256Hex(ReadAndReplaceBody(req));
  req.Header.Set("X-Content-Sha256", payload_hash);
  req.Header.Set("Host", req.Host);

  std::vector<std::pair<std::string, std::string>> signed_headers;  // lower-case name, canonical name
  for (const auto& [name, values] : req.Header.map()) {
    if (!IsSignedHeader(name)) continue;
    signed_headers.emplace_back(zarn::LowerASCII(name), name);
  }
  // The order is part of the signed text. A plain request gives
  // content-type;host;x-content-sha256;x-date.
  std::sort(signed_headers.begin(), signed_headers.end());

  std::string canonical_headers;
  std::string signed_names;
  for (const auto& [lower, name] : signed_headers) {
    const auto values = req.Header.Values(name);
    std::string value(values.empty() ? "" : zarn::TrimSpace(values.front()));
    if (lower == "host") {
      size_t colon = value.find(':');
      if (colon != std::string::npos) {
        size_t next = value.find(':', colon + 1);
        std::string port = value.substr(colon + 1, next == std::string::npos ? std::string::npos : next - colon - 1);
        // Ports 80 and 443 are dropped, so host:443 signs as host, while host:8080 keeps its port.
        if (port == "80" || port == "443") value = value.substr(0, colon);
      }
    }
    canonical_headers += lower + ":" + value + "\n";
    if (!signed_names.empty()) signed_names += ';';
    signed_names += lower;
  }

  // Each header line already ends in a newline, so the extra one makes a blank line between the
  // headers and the list of their names.
  std::string canonical = req.Method + "\n" + NormUri(req.Url.Path) + "\n" +
                          NormQuery(nethttp::ParseQuery(req.Url.RawQuery).values) + "\n" + canonical_headers +
                          "\n" + signed_names + "\n" + payload_hash;
  // Read back from the header, so a date set by the caller also governs the scope and the key.
  std::string ts = req.Header.Get("X-Date");
  std::string scope = Scope(ts, region, service);
  std::string sts = StringToSign(ts, scope, canonical);
  std::string signature = zarn::HexEncode(
      HMACSHA256(SigningKey(secret_access_key, ts.substr(0, std::min<size_t>(8, ts.size())), region, service), sts));
  req.Header.Set("Authorization", std::string(kAlgorithm) + " Credential=" + std::string(access_key_id) + "/" +
                                      scope + ", SignedHeaders=" + signed_names + ", Signature=" + signature);
  return req;
}

nethttp::Request& Credentials::Sign(nethttp::Request& req) const {
  req.Url.RawQuery = nethttp::ParseQuery(req.Url.RawQuery).values.Encode();
  return Sign4(req, AccessKeyID, SecretAccessKey, Service, Region, SessionToken, zarn::ClockOr(Clock));
}

std::string Credentials::SignUrl(nethttp::Request& req) const { return SignUrlForm(*this, req, PresignForm::kCurrent); }

// Returns the new query and leaves req.Url.RawQuery as it was, so the caller has to attach it. The
// payload hash is that of empty input, so the body is not covered by the signature.
std::string SignUrlForm(const Credentials& c, nethttp::Request& req, PresignForm form) {
  nethttp::Values query = nethttp::ParseQuery(req.Url.RawQuery).values;
  std::string ts = FormatTimestamp(zarn::ClockOr(c.Clock).Now());
  std::string scope = Scope(ts, c.Region, c.Service);
  std::string host = req.Host.empty() ? req.Url.Host : req.Host;
  std::string signed_headers = form == PresignForm::kCurrent && !host.empty() ? "host" : "";

  query.Set("X-Date", ts);
  query.Set("X-NotSignBody", "");
  query.Set("X-Credential", c.AccessKeyID + "/" + scope);
  query.Set("X-Algorithm", std::string(kAlgorithm));
  query.Set("X-SignedHeaders", signed_headers);
  // Set to empty first so that its own name is among the keys collected below; the real list then
  // replaces it.
  query.Set("X-SignedQueries", "");
  std::string keys;
  for (const auto& [k, _] : query.map()) {
    if (!keys.empty()) keys += ';';
    keys += k;
  }
  query.Set("X-SignedQueries", keys);
  // Added after the keys are listed, so this form signs the token without listing it. The current
  // form adds it once the signature is made, outside the signed text.
  if (form == PresignForm::kOlder && !c.SessionToken.empty()) query.Set("X-Security-Token", c.SessionToken);

  if (req.Url.Path.empty()) req.Url.Path = "/";
  std::string canonical_headers = "\n";
  if (signed_headers == "host") {
    std::string h = host;
    size_t colon = h.find(':');
    if (colon != std::string::npos) {
      std::string port = h.substr(colon + 1);
      if (port == "80" || port == "443") h = h.substr(0, colon);
    }
    canonical_headers = "host:" + h + "\n";
  }
  std::string canonical = req.Method + "\n" + NormUri(req.Url.Path) + "\n" + NormQuery(query) + "\n" +
                          canonical_headers + "\n" + signed_headers + "\n" + HashSHA256Hex("");
  std::string sts = StringToSign(ts, scope, canonical);
  std::string signature =
      zarn::HexEncode(HMACSHA256(SigningKey(c.SecretAccessKey, ts.substr(0, 8), c.Region, c.Service), sts));
  query.Set("X-Signature", signature);
  if (form == PresignForm::kCurrent && !c.SessionToken.empty()) query.Set("X-Security-Token", c.SessionToken);
  return query.Encode();
}

}  // namespace halvex::base
