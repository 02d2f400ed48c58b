/*
 * Signs POST policies, policy URLs and presigned URLs. For the two policy kinds, the ClientV2
 * methods copy credentials and region under the client's lock, then hand them with the current
 * time to free functions that depend on their arguments alone. PreSignedURL goes through a
 * RequestBuilder instead. A policy URL's output keeps its signed query beside scheme, host and
 * bucket, so the two GetSignedURL methods can form many URLs from one signature.
 */
#include "obx/presign.h"

#include <algorithm>
#include <mutex>
#include <shared_mutex>

#include "base/core/clock.h"
#include "base/core/json_library.h"
#include "base/core/strings.h"
#include "base/digest/digest.h"
#include "base/gofmt/gofmt.h"
#include "base/jsonx/json.h"
#include "base/url/url.h"
#include "obx/builder.h"
#include "obx/client.h"
#include "obx/errors.h"

namespace zarn::obx {

using digest::Base64Std;
using digest::HmacSha256;
using digest::Sha256Hex;
namespace {

// In seconds. It replaces exactly 0; a negative lifetime is not replaced.
constexpr int64_t kDefaultExpires = 3600;

// The exact-match form of a condition, such as {"bucket":"bkt"}.
nlohmann::json Member(const std::string& key, const std::string& value) {
  nlohmann::json obj = nlohmann::json::object();
  obj[key] = value;
  return obj;
}

// Compact, members sorted, "<", ">" and "&" escaped.
std::string PolicyJson(const nlohmann::json& policy) { return jsonx::Marshal(policy); }

// The leading "&" joins the pairs to a signed query: prefix=a gives "&prefix=a", and an empty map
// gives nothing. The pairs are added after signing and are not covered by the signature.
std::string AdditionalQuery(const std::map<std::string, std::string>& additional) {
  url::Values v;
  for (const auto& [k, val] : additional) v.Set(k, val);
  std::string text = v.Encode();
  return text.empty() ? text : "&" + text;
}

}  // namespace

EndpointParts SplitEndpoint(std::string_view endpoint) {
  if (endpoint.starts_with("https://")) return {"https", std::string(endpoint.substr(8))};
  if (endpoint.starts_with("http://")) return {"http", std::string(endpoint.substr(7))};
  return {"https", std::string(endpoint)};
}

Result<PreSingedPostSignatureOutput> PreSignedPostSignature(const Credential& cred, const std::string& region,
                                                            std::chrono::system_clock::time_point now,
                                                            const PreSingedPostSignatureInput& input) {
  const int64_t expires = input.Expires == 0 ? kDefaultExpires : input.Expires;
  const std::string date_time = FormatDateTime(now);
  // Scope, signing key and date field must agree on the day, so it is cut from the one formatted
  // time.
  const std::string date = date_time.substr(0, 8);
  const std::string scope = cred.AccessKeyID + "/" + date + "/" + region + "/obx/request";

  nlohmann::json conditions = nlohmann::json::array();
  conditions.push_back(Member("x-obx-algorithm", kSignAlgorithm));
  conditions.push_back(Member("x-obx-credential", scope));
  conditions.push_back(Member("x-obx-date", date_time));
  if (!cred.SecurityToken.empty()) conditions.push_back(Member("x-obx-security-token", cred.SecurityToken));
  if (!input.Bucket.empty()) conditions.push_back(Member("bucket", input.Bucket));
  if (!input.Key.empty()) conditions.push_back(Member("key", input.Key));
  for (const auto& c : input.Conditions) {
    // With an operator the condition is a triple, and the "$" is added here: key "key", value "a/"
    // and "starts-with" give ["starts-with","$key","a/"]. Without one it is {"key":"a/"}.
    if (c.Operator) {
      conditions.push_back(nlohmann::json::array({*c.Operator, "$" + c.Key, c.Value}));
    } else {
      conditions.push_back(Member(c.Key, c.Value));
    }
  }
  if (input.ContentLengthRange) {
    conditions.push_back(nlohmann::json::array(
        {"content-length-range", input.ContentLengthRange->RangeStart, input.ContentLengthRange->RangeEnd}));
  }
  // Here the key goes in as given, with no "$" added, and the values form a nested array.
  for (const auto& c : input.MultiValuesConditions) {
    conditions.push_back(nlohmann::json::array({c.Operator, c.Key, c.Values}));
  }
  nlohmann::json policy = nlohmann::json::object();
  policy["conditions"] = std::move(conditions);
  // The fraction of a second is dropped first: with the default lifetime, 12:00:00.7 expires at
  // 13:00:00.
  policy["expiration"] = gofmt::RFC3339(std::chrono::floor<std::chrono::seconds>(now) + std::chrono::seconds(expires));

  PreSingedPostSignatureOutput out;
  out.OriginPolicy = PolicyJson(policy);
  // The signature covers this Base64 text, not the JSON, so the form must send Policy unchanged.
  // Encoding a reformatted OriginPolicy would no longer match.
  out.Policy = Base64Std(out.OriginPolicy);
  const std::string key = SigningKey(SigningKeyInfo{date, region, &cred});
  out.Signature = HexEncode(HmacSha256(key, out.Policy));
  out.Algorithm = kSignAlgorithm;
  out.Credential = scope;
  out.Date = date_time;
  return out;
}

Result<PreSingedPolicyURLOutput> PreSignedPolicyURL(const Credential* cred, const std::string& region,
                                                    std::chrono::system_clock::time_point now,
                                                    const EndpointParts& client_endpoint,
                                                    const PreSingedPolicyURLInput& input) {
  const int64_t expires = input.Expires == 0 ? kDefaultExpires : input.Expires;
  // An alternative endpoint replaces the scheme too: without one in front it means https, even if
  // the client uses http.
  EndpointParts endpoint =
      input.AlternativeEndpoint.empty() ? client_endpoint : SplitEndpoint(input.AlternativeEndpoint);
  PreSingedPolicyURLOutput out;
  out.bucket = input.Bucket;
  out.scheme = endpoint.scheme;
  out.host = endpoint.host;
  out.isCustomDomain = input.IsCustomDomain;
  // The parts of the URL are already filled in; SignatureQuery stays empty and the conditions are
  // not examined.
  if (cred == nullptr) return out;

  const std::string date_time = FormatDateTime(now);
  const std::string date = date_time.substr(0, 8);
  url::Values params;
  params.Set("X-Obx-Expires", std::to_string(expires));
  params.Set("X-Obx-Algorithm", kSignAlgorithm);
  params.Set("X-Obx-Date", date_time);
  params.Set("X-Obx-Credential", cred->AccessKeyID + "/" + date + "/" + region + "/obx/request");
  if (!cred->SecurityToken.empty()) params.Set("X-Obx-Security-Token", cred->SecurityToken);

  nlohmann::json conditions = nlohmann::json::array();
  for (const auto& c : input.Conditions) {
    // Only the object key can be restricted, by an exact value or by "eq" or "starts-with";
    // anything else fails the whole call.
    if (c.Key != "key") return Fail(errs::InvalidPreSignedURLConditions());
    if (c.Operator) {
      if (*c.Operator != "eq" && *c.Operator != "starts-with") return Fail(errs::InvalidPreSignedURLConditions());
      conditions.push_back(nlohmann::json::array({*c.Operator, "$key", c.Value}));
    } else {
      conditions.push_back(Member("key", c.Value));
    }
  }
  // Added even when the caller gives no conditions, so the policy is tied to this bucket in every
  // case.
  conditions.push_back(Member("bucket", input.Bucket));
  nlohmann::json policy = nlohmann::json::object();
  policy["conditions"] = std::move(conditions);
  // This policy has no expiration member; the lifetime travels in X-Obx-Expires, which is signed
  // with the other parameters.
  params.Set("X-Obx-Policy", Base64Std(PolicyJson(policy)));

  KVs kvs;
  // Must run after every other parameter is set and before X-Obx-Signature is, since the signature
  // cannot cover itself.
  for (const auto& [name, values] : params.map()) kvs.push_back(KV{name, values});
  // No method, path or key is included, which is why one signature serves listing as well as
  // reading different objects.
  const std::string canonical = EncodeQuery(kvs) + "\nUNSIGNED-PAYLOAD";
  const std::string string_to_sign = std::string(kSignAlgorithm) + "\n" + date_time + "\n" + date + "/" + region +
                                     "/obx/request\n" + Sha256Hex(canonical);
  const std::string key = SigningKey(SigningKeyInfo{date, region, cred});
  params.Set("X-Obx-Signature", HexEncode(HmacSha256(key, string_to_sign)));
  out.SignatureQuery = params.Encode();
  return out;
}

Result<PreSignedURLOutput> ClientV2::PreSignedURL(PreSignedURLInput& input) const {
  RequestBuilder b = NewBuilder(*this, input.Bucket, input.Key);
  if (input.IsCustomDomain) b.IsCustomDomain = *input.IsCustomDomain;
  if (!input.AlternativeEndpoint.empty()) {
    // Only the scheme and host change; the URL style stays the client's.
    EndpointParts endpoint = SplitEndpoint(input.AlternativeEndpoint);
    b.Scheme = endpoint.scheme;
    b.Host = endpoint.host;
  }
  for (const auto& [name, value] : input.Header) b.WithHeader(name, value);
  for (const auto& [name, value] : input.Query) b.WithQuery(name, value);
  // Written back into the caller's input, so the caller sees 3600 afterwards.
  if (input.Expires == 0) input.Expires = kDefaultExpires;
  // Beyond the range of a nanosecond count the lifetime is held at its edge
  // rather than overflowing.
  const std::chrono::nanoseconds expires =
      std::chrono::seconds(std::clamp(input.Expires, -kMostDurationSeconds, kMostDurationSeconds));
  // The headers are already on the builder; they are passed again for signing only when
  // IsSignedAllHeaders is set.
  auto url = b.PreSignedURL(input.HTTPMethod, expires,
                            input.IsSignedAllHeaders ? input.Header : std::map<std::string, std::string>{});
  if (!url) return Fail(url.error());
  PreSignedURLOutput out;
  out.SignedUrl = std::move(*url);
  // Read after signing, from the builder rather than the input. Only the first value of a name is
  // kept.
  for (const auto& [name, values] : b.Header) {
    if (!values.empty()) out.SignedHeader[name] = values.front();
  }
  return out;
}

Result<PreSingedPostSignatureOutput> ClientV2::PreSignedPostSignature(const Ctx&,
                                                                      const PreSingedPostSignatureInput& input) const {
  Credential cred;
  std::string region;
  {
    // Credentials and region are copied under one lock so that they belong together; signing then
    // runs without holding it.
    std::shared_lock lock(mu);
    if (credentials) cred = credentials->Get();
    region = config.Region;
  }
  // The qualifier is needed: inside the class, the member of the same name hides the free
  // function.
  return obx::PreSignedPostSignature(cred, region, ClockOr(clock).Now(), input);
}

Result<PreSingedPolicyURLOutput> ClientV2::PreSignedPolicyURL(const Ctx&, const PreSingedPolicyURLInput& input) const {
  // The free function relies on this check. The custom-domain flag is the input's, not the
  // client's.
  if (Error err = ValidBucketName(input.Bucket, input.IsCustomDomain)) return Fail(err);
  EndpointParts endpoint;
  // Left empty when the client has no credentials, which becomes the null pointer that asks for
  // unsigned output.
  std::optional<Credential> cred;
  std::string region;
  {
    std::shared_lock lock(mu);
    endpoint = {scheme, host};
    if (credentials) cred = credentials->Get();
    region = config.Region;
  }
  return obx::PreSignedPolicyURL(cred ? &*cred : nullptr, region, ClockOr(clock).Now(), endpoint, input);
}

std::string PreSingedPolicyURLOutput::GetSignedURLForList(
    const std::map<std::string, std::string>& additional_query) const {
  // Bucket "bkt" on host "h" gives "bkt.h"; a custom domain already stands for the bucket and is
  // used alone.
  const std::string h = isCustomDomain ? host : bucket + "." + host;
  return scheme + "://" + h + "/?" + SignatureQuery + AdditionalQuery(additional_query);
}

std::string PreSingedPolicyURLOutput::GetSignedURLForGetOrHead(
    const std::string& key, const std::map<std::string, std::string>& additional_query) const {
  const std::string h = isCustomDomain ? host : bucket + "." + host;
  if (SignatureQuery.empty()) return scheme + "://" + h + "/" + key;
  return scheme + "://" + h + "/" + key + "?" + SignatureQuery + AdditionalQuery(additional_query);
}

}  // namespace zarn::obx
