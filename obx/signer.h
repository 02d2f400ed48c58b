// Request signing with the "OBX4-HMAC-SHA256" scheme: a canonical form of the
// request is hashed into a string to sign with the time and the credential
// scope, and signed with a key derived from the secret, the date, the region
// and the service name. The signature travels in headers (Authorization,
// X-Obx-Date) for requests the client sends, or in query parameters for
// presigned URLs.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/core/clock.h"
#include "obx/request.h"

namespace zarn::obx {

inline constexpr const char* kSignAlgorithm = "OBX4-HMAC-SHA256";

struct Credential {
  std::string AccessKeyID;
  std::string AccessKeySecret;
  std::string SecurityToken;
};

// Asked for the credential at every signature, so refreshed credentials take
// effect at once. Implementations answer from several tasks at once.
class Credentials {
 public:
  virtual ~Credentials() = default;
  virtual Credential Get() const = 0;
};

class StaticCredentials final : public Credentials {
 public:
  explicit StaticCredentials(Credential c) : c_(std::move(c)) {}
  Credential Get() const override { return c_; }

 private:
  Credential c_;
};

struct SigningKeyInfo {
  std::string Date;
  std::string Region;
  const Credential* Cred = nullptr;
};

// A name and its values; KVs are ordered by name in byte order.
struct KV {
  std::string Key;
  std::vector<std::string> Values;
};
using KVs = std::vector<KV>;

// Byte-wise escaping: A-Z a-z 0-9 - _ . ~ stay, "/" stays unless
// `encode_slash`, every other byte becomes %XX (upper-case hex).
std::string URIEncode(std::string_view text, bool encode_slash);
// Pairs sorted by name, each value as URIEncode(name)=URIEncode(value), "&" between.
std::string EncodeQuery(KVs kvs);
// The names sorted, joined by ";".
std::string JoinKeys(KVs kvs);

bool DefaultSigningHeaderV4(std::string_view lower_name, bool is_query_signature);
bool DefaultSigningQueryV4(std::string_view lower_name);

// HMAC-SHA256 chain over the date, the region, "obx" and "request", keyed by
// the secret as it is.
std::string SigningKey(const SigningKeyInfo& info);

// "20250102T030405Z" and "20250102" of a UTC instant.
std::string FormatDateTime(std::chrono::system_clock::time_point t);
std::string FormatDate(std::chrono::system_clock::time_point t);

class SignV4 {
 public:
  using SigningHeaderTest = std::function<bool(std::string_view lower_name, bool is_query_signature)>;
  using SigningQueryTest = std::function<bool(std::string_view lower_name)>;
  using KeyDerivation = std::function<std::string(const SigningKeyInfo&)>;
  // Receives the canonical request and the string to sign (debug level),
  // with the security token masked.
  using DebugLog = std::function<void(std::string_view entry)>;

  SignV4(std::shared_ptr<const Credentials> credentials, std::string region);

  void WithSignLogger(DebugLog logger) { logger_ = std::move(logger); }
  void WithSigningKey(KeyDerivation fn) { signing_key_ = std::move(fn); }
  // Only "obx" and "obxvectors" are taken.
  void WithServiceName(std::string_view name);
  void WithClock(std::shared_ptr<const Clock> clock) { clock_ = std::move(clock); }

  const std::string& region() const { return region_; }
  const std::string& service_name() const { return service_name_; }

  // "Authorization", "X-Obx-Date" and, with a security token, "X-Obx-Security-Token".
  std::map<std::string, std::string> SignHeader(const Request& req) const;
  // The query parameters of a presigned request: X-Obx-Algorithm,
  // X-Obx-Credential, X-Obx-Date, X-Obx-Expires, X-Obx-Security-Token (with a
  // token), X-Obx-SignedHeaders and X-Obx-Signature.
  std::map<std::string, std::string> SignQuery(const Request& req, std::chrono::nanoseconds expires) const;
  std::map<std::string, std::string> SignQueryWithHeader(const Request& req, std::chrono::nanoseconds expires,
                                                         const std::map<std::string, std::string>& extra_headers) const;

 private:
  std::chrono::system_clock::time_point SigningTime(const Request& req) const;
  KVs SignedHeaders(const HeaderMap& headers, bool is_query_signature,
                    const std::map<std::string, std::string>* extra_headers) const;
  std::string CanonicalRequest(const Request& req, const KVs& signed_headers, const KVs& signed_query,
                               bool is_query_signature) const;
  void Log(std::string_view canonical, std::string_view string_to_sign, const Credential& cred) const;

  std::shared_ptr<const Credentials> credentials_;
  std::string region_;
  SigningHeaderTest signing_header_ = DefaultSigningHeaderV4;
  SigningQueryTest signing_query_ = DefaultSigningQueryV4;
  std::shared_ptr<const Clock> clock_;
  KeyDerivation signing_key_ = SigningKey;
  DebugLog logger_;
  std::string service_name_ = "obx";
};

// Signs `req` for `expires` as a query signature, sets the signature
// parameters on its query (replacing any of the same name) and returns its
// URL text. `extra_headers` are headers the URL's user will send and that are
// signed too.
std::string PresignRequest(const SignV4& signer, Request& req, std::chrono::nanoseconds expires,
                           const std::map<std::string, std::string>& extra_headers = {});

}  // namespace zarn::obx
