#include "obx/signer.h"

#include <algorithm>
#include <ctime>

#include "base/core/strings.h"
#include "base/url/url.h"
#include "base/digest/digest.h"

namespace zarn::obx {

using digest::HmacSha256;
using digest::Sha256Hex;
namespace {

constexpr const char* kEmptySha256 = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";
constexpr const char* kUnsignedPayload = "UNSIGNED-PAYLOAD";
constexpr const char* kMasked = "******";

// Split at runs of white space and joined with single spaces.
std::string NormalizeValue(std::string_view v) {
  std::string out;
  size_t i = 0;
  while (i < v.size()) {
    while (i < v.size() && IsBlank(v.substr(i, 1))) ++i;
    size_t start = i;
    while (i < v.size() && !IsBlank(v.substr(i, 1))) ++i;
    if (i > start) {
      if (!out.empty()) out += ' ';
      out.append(v.substr(start, i - start));
    }
  }
  return out;
}

void SortByKey(KVs& kvs) {
  std::stable_sort(kvs.begin(), kvs.end(), [](const KV& a, const KV& b) { return a.Key < b.Key; });
}

void ReplaceAll(std::string& s, std::string_view from, std::string_view to) {
  if (from.empty()) return;
  for (size_t pos = s.find(from); pos != std::string::npos; pos = s.find(from, pos + to.size())) {
    s.replace(pos, from.size(), to);
  }
}

std::tm UtcFields(std::chrono::system_clock::time_point t) {
  std::time_t secs = std::chrono::system_clock::to_time_t(t);
  std::tm tm{};
  gmtime_r(&secs, &tm);
  return tm;
}

}  // namespace

std::string URIEncode(std::string_view text, bool encode_slash) { return url::EscapeUnreserved(text, !encode_slash); }

std::string EncodeQuery(KVs kvs) {
  SortByKey(kvs);
  std::string out;
  for (const auto& kv : kvs) {
    std::string name = URIEncode(kv.Key, true);
    for (const auto& v : kv.Values) {
      if (!out.empty()) out += '&';
      out += name;
      out += '=';
      out += URIEncode(v, true);
    }
  }
  return out;
}

std::string JoinKeys(KVs kvs) {
  SortByKey(kvs);
  std::string out;
  for (const auto& kv : kvs) {
    if (!out.empty()) out += ';';
    out += kv.Key;
  }
  return out;
}

bool DefaultSigningHeaderV4(std::string_view lower_name, bool is_query_signature) {
  if (lower_name == "content-type" && !is_query_signature) return true;
  return lower_name.size() >= 5 && lower_name.starts_with("x-obx");
}

bool DefaultSigningQueryV4(std::string_view lower_name) { return lower_name != "x-obx-signature"; }

std::string SigningKey(const SigningKeyInfo& info) {
  std::string_view secret = info.Cred != nullptr ? std::string_view(info.Cred->AccessKeySecret) : std::string_view();
  std::string k = HmacSha256(secret, info.Date);
  k = HmacSha256(k, info.Region);
  k = HmacSha256(k, "obx");
  return HmacSha256(k, "request");
}

std::string FormatDateTime(std::chrono::system_clock::time_point t) {
  std::tm tm = UtcFields(t);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y%m%dT%H%M%SZ", &tm);
  return buf;
}

std::string FormatDate(std::chrono::system_clock::time_point t) { return FormatDateTime(t).substr(0, 8); }

SignV4::SignV4(std::shared_ptr<const Credentials> credentials, std::string region)
    : credentials_(std::move(credentials)), region_(std::move(region)) {}

void SignV4::WithServiceName(std::string_view name) {
  if (name == "obx" || name == "obxvectors") service_name_ = std::string(name);
}

std::chrono::system_clock::time_point SignV4::SigningTime(const Request& req) const {
  return req.RequestDate ? *req.RequestDate : ClockOr(clock_).Now();
}

KVs SignV4::SignedHeaders(const HeaderMap& headers, bool is_query_signature,
                          const std::map<std::string, std::string>* extra_headers) const {
  KVs out;
  for (const auto& [name, values] : headers) {
    std::string lower = LowerASCII(name);
    if (!signing_header_(lower, is_query_signature)) continue;
    KV kv{lower, {}};
    for (const auto& v : values) kv.Values.push_back(NormalizeValue(v));
    out.push_back(std::move(kv));
  }
  if (extra_headers != nullptr) {
    for (const auto& [name, value] : *extra_headers) {
      std::string lower = LowerASCII(name);
      if (signing_header_(lower, is_query_signature)) continue;
      out.push_back(KV{lower, {NormalizeValue(value)}});
    }
  }
  return out;
}

std::string SignV4::CanonicalRequest(const Request& req, const KVs& signed_headers, const KVs& signed_query,
                                     bool is_query_signature) const {
  std::string out = req.Method;
  out += '\n';
  if (!req.RawPath.empty()) {
    out += req.RawPath;
  } else {
    out += req.Path.empty() ? std::string("/") : URIEncode(req.Path, false);
  }
  out += '\n';
  out += EncodeQuery(signed_query);
  out += '\n';
  for (const auto& kv : signed_headers) {
    out += kv.Key;
    out += ':';
    for (size_t i = 0; i < kv.Values.size(); ++i) {
      if (i > 0) out += ',';
      out += kv.Values[i];
    }
    out += '\n';
  }
  out += '\n';
  for (size_t i = 0; i < signed_headers.size(); ++i) {
    if (i > 0) out += ';';
    out += signed_headers[i].Key;
  }
  out += '\n';
  std::string payload;
  if (auto it = req.Header.find("X-Obx-Content-Sha256"); it != req.Header.end() && !it->second.empty()) {
    payload = it->second.front();
  }
  if (payload.empty()) payload = is_query_signature ? kUnsignedPayload : kEmptySha256;
  out += payload;
  return out;
}

void SignV4::Log(std::string_view canonical, std::string_view string_to_sign, const Credential& cred) const {
  if (!logger_) return;
  std::string c(canonical);
  if (!cred.SecurityToken.empty()) {
    ReplaceAll(c, cred.SecurityToken, kMasked);
    ReplaceAll(c, URIEncode(cred.SecurityToken, true), kMasked);
  }
  // The customer keys are secrets too: their canonical lines keep the name only.
  for (std::string_view name :
       {"x-obx-server-side-encryption-customer-key:", "x-obx-copy-source-server-side-encryption-customer-key:"}) {
    for (size_t at = c.find(name); at != std::string::npos; at = c.find(name, at + 1)) {
      if (at != 0 && c[at - 1] != '\n') continue;
      size_t from = at + name.size();
      size_t end = c.find('\n', from);
      c.replace(from, (end == std::string::npos ? c.size() : end) - from, kMasked);
    }
  }
  logger_("[obx] CanonicalString:\n" + c + "\n");
  logger_("[obx] StringToSign:\n" + std::string(string_to_sign) + "\n");
}

std::map<std::string, std::string> SignV4::SignHeader(const Request& req) const {
  const auto t = SigningTime(req);
  const std::string date_time = FormatDateTime(t);
  const std::string date = date_time.substr(0, 8);

  KVs headers = SignedHeaders(req.Header, false, nullptr);
  headers.push_back(KV{"x-obx-date", {date_time}});
  headers.push_back(KV{"host", {req.RequestHost.empty() ? req.Host : req.RequestHost}});
  const Credential cred = credentials_ ? credentials_->Get() : Credential{};
  std::map<std::string, std::string> result;
  if (!cred.SecurityToken.empty()) {
    headers.push_back(KV{"x-obx-security-token", {cred.SecurityToken}});
    result["X-Obx-Security-Token"] = cred.SecurityToken;
  }
  SortByKey(headers);

  KVs query;
  for (const auto& [name, values] : req.Query.map()) {
    if (signing_query_(LowerASCII(name))) query.push_back(KV{name, values});
  }

  const std::string canonical = CanonicalRequest(req, headers, query, false);
  const std::string scope = date + "/" + region_ + "/" + service_name_ + "/request";
  const std::string string_to_sign = std::string(kSignAlgorithm) + "\n" + date_time + "\n" + scope + "\n" + Sha256Hex(canonical);
  const std::string key = signing_key_(SigningKeyInfo{date, region_, &cred});
  const std::string signature = HexEncode(HmacSha256(key, string_to_sign));

  result["Authorization"] = std::string(kSignAlgorithm) + " Credential=" + cred.AccessKeyID + "/" + scope +
                            ",SignedHeaders=" + JoinKeys(headers) + ",Signature=" + signature;
  result["X-Obx-Date"] = date_time;
  Log(canonical, string_to_sign, cred);
  return result;
}

std::map<std::string, std::string> SignV4::SignQuery(const Request& req, std::chrono::nanoseconds expires) const {
  return SignQueryWithHeader(req, expires, {});
}

std::map<std::string, std::string> SignV4::SignQueryWithHeader(
    const Request& req, std::chrono::nanoseconds expires,
    const std::map<std::string, std::string>& extra_headers) const {
  const auto t = SigningTime(req);
  const std::string date_time = FormatDateTime(t);
  const std::string date = date_time.substr(0, 8);
  const Credential cred = credentials_ ? credentials_->Get() : Credential{};
  const std::string scope_text = cred.AccessKeyID + "/" + date + "/" + region_ + "/obx/request";

  KVs added;
  added.push_back(KV{"X-Obx-Algorithm", {kSignAlgorithm}});
  added.push_back(KV{"X-Obx-Credential", {scope_text}});
  added.push_back(KV{"X-Obx-Date", {date_time}});
  added.push_back(
      KV{"X-Obx-Expires", {std::to_string(std::chrono::duration_cast<std::chrono::seconds>(expires).count())}});
  if (!cred.SecurityToken.empty()) added.push_back(KV{"X-Obx-Security-Token", {cred.SecurityToken}});

  KVs headers = SignedHeaders(req.Header, true, &extra_headers);
  headers.push_back(KV{"host", {req.RequestHost.empty() ? req.Host : req.RequestHost}});
  SortByKey(headers);
  added.push_back(KV{"X-Obx-SignedHeaders", {JoinKeys(headers)}});

  KVs query;
  for (const auto& [name, values] : req.Query.map()) {
    if (signing_query_(LowerASCII(name))) query.push_back(KV{name, values});
  }
  for (const auto& kv : added) {
    if (signing_query_(LowerASCII(kv.Key))) query.push_back(kv);
  }

  const std::string canonical = CanonicalRequest(req, headers, query, true);
  const std::string scope = date + "/" + region_ + "/" + service_name_ + "/request";
  const std::string string_to_sign = std::string(kSignAlgorithm) + "\n" + date_time + "\n" + scope + "\n" + Sha256Hex(canonical);
  const std::string key = signing_key_(SigningKeyInfo{date, region_, &cred});
  const std::string signature = HexEncode(HmacSha256(key, string_to_sign));

  std::map<std::string, std::string> result;
  for (const auto& kv : added) result[kv.Key] = kv.Values.front();
  result["X-Obx-Signature"] = signature;
  Log(canonical, string_to_sign, cred);
  return result;
}

std::string PresignRequest(const SignV4& signer, Request& req, std::chrono::nanoseconds expires,
                           const std::map<std::string, std::string>& extra_headers) {
  for (const auto& [name, value] : signer.SignQueryWithHeader(req, expires, extra_headers)) req.Query.Set(name, value);
  return req.URL();
}

}  // namespace zarn::obx
