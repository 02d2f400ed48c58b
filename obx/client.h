// The object-storage client: one ClientV2 made by NewClientV2 from an
// endpoint and options applied in order. It holds the endpoint's scheme, host
// and URL style, the region, the credentials and signer, the transport, the
// retry policy and the switches the operations consult.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>

#include "base/core/ctx.h"
#include "base/core/error.h"
#include "obx/client_options.h"
#include "obx/content_type.h"
#include "obx/logger.h"
#include "obx/retry.h"
#include "obx/signer.h"

namespace zarn::obx {

class Transport;
struct PreSignedURLInput;
struct PreSignedURLOutput;
struct PreSingedPostSignatureInput;
struct PreSingedPostSignatureOutput;
struct PreSingedPolicyURLInput;
struct PreSingedPolicyURLOutput;

struct Config {
  std::string Endpoint;
  std::string Region;
  TransportConfig transport;
};

struct BucketTypeEntry {
  std::string bucketType;
  std::chrono::system_clock::time_point expiresTime;
};

class ClientV2;
using Option = std::function<void(ClientV2&)>;

// The region tables (fresh maps at each call).
std::map<std::string, std::string> SupportedRegion();
std::map<std::string, std::string> SupportedEndpoint();
std::map<std::string, std::string> SupportedControlRegion();
// True when the endpoint ends with an S3-compatible host of a region.
bool IsInvalidEndpoint(std::string_view endpoint);

// An endpoint's scheme, host and URL style. An endpoint without a scheme is
// https, except on a loopback host (localhost, 127.0.0.0/8, ::1), which is
// reached over plain http like every other overridden address there; an IP
// host is addressed by path, a name by virtual host.
struct SchemeHostMode {
  std::string scheme;
  std::string host;
  UrlMode mode = UrlMode::kVirtualHost;
};
SchemeHostMode SchemeHost(std::string_view endpoint);

std::string BuildUserAgent(const std::string& product, const std::string& soft, const std::string& version,
                           const std::map<std::string, std::string>& key_values);

Error IsValidBucketName(std::string_view bucket);
Error ValidBucketName(std::string_view bucket, bool is_custom_domain);
Error ValidNames(std::string_view bucket, std::string_view key, bool is_custom_domain,
                 std::initializer_list<std::string_view> keys = {});

class ClientV2 {
 public:
  ClientV2();
  ~ClientV2();
  ClientV2(const ClientV2&) = delete;
  ClientV2& operator=(const ClientV2&) = delete;

  // Changes after construction.
  bool RefreshEndpointRegion(const std::string& endpoint, const std::string& region);
  bool RefreshCredentials(const std::string& access_key, const std::string& secret_key,
                          const std::string& security_token);
  void SetTransport(std::shared_ptr<Transport> transport);
  // Releases idle connections and stops the DNS cache's refresh task; the
  // client stays usable.
  void Close();

  // The bucket's namespace type ("hns" for a hierarchical one), cached for
  // 15 minutes after a successful HeadBucket (defined with the bucket
  // operations, which it calls).
  Result<std::string> getBucketType(const Ctx& ctx, const std::string& bucket);

  // Signed here and sent nowhere: a presigned URL with the headers its user
  // must send (an Expires of 0 becomes 3600, also in `input`), the signed
  // policy of a browser upload form, and the signed query of a policy URL
  // (its bucket name checked; unsigned when the client has no credentials).
  // The context is not used.
  Result<PreSignedURLOutput> PreSignedURL(PreSignedURLInput& input) const;
  Result<PreSingedPostSignatureOutput> PreSignedPostSignature(const Ctx& ctx,
                                                              const PreSingedPostSignatureInput& input) const;
  Result<PreSingedPolicyURLOutput> PreSignedPolicyURL(const Ctx& ctx, const PreSingedPolicyURLInput& input) const;

  // The fields that the operations read (construction and options write them).
  mutable std::shared_mutex mu;
  std::string scheme;
  std::string host;
  UrlMode urlMode = UrlMode::kVirtualHost;
  std::string userAgent;
  std::string controlEndpoint;
  std::string controlScheme;
  std::shared_ptr<const Credentials> credentials;
  std::shared_ptr<SignV4> signer;
  std::shared_ptr<Transport> transport;
  std::shared_ptr<const ContentTypeRecognizer> recognizer;
  Config config;
  std::shared_ptr<Retryer> retry;
  bool enableCRC = true;
  std::shared_ptr<Logger> logger;
  bool isCustomDomain = false;
  bool disableEncodingMeta = false;
  int64_t except100ContinueThreshold = 65536;
  bool disableTrailerHeader = true;
  std::string userAgentProductName;
  std::string userAgentSoftName;
  std::string userAgentSoftVersion;
  std::map<std::string, std::string> userAgentCustomizedKeyValues;
  std::string clientCrt;
  std::string clientKey;
  std::string caCrt;
  int64_t followRedirectTimes = 0;
  // The transport's name resolution; null: the system resolver.
  std::function<Result<std::vector<std::string>>(const Ctx&, const std::string&)> lookup;
  // The time of the policies and of the signers the client makes; null: the
  // system clock.
  std::shared_ptr<const Clock> clock;

 private:
  std::mutex bucket_types_mu_;
  std::map<std::string, BucketTypeEntry> bucket_types_;
};

Result<std::unique_ptr<ClientV2>> NewClientV2(const std::string& endpoint, std::initializer_list<Option> options = {});
Result<std::unique_ptr<ClientV2>> NewClientV2(const std::string& endpoint, const std::vector<Option>& options);

Option WithRegion(std::string region);
Option WithCredentials(std::shared_ptr<const Credentials> credentials);
Option WithRequestTimeout(std::chrono::nanoseconds d);
Option WithConnectionTimeout(std::chrono::nanoseconds d);
Option WithLogger(std::shared_ptr<Logger> logger);
Option WithProxy(Proxy proxy);
Option WithCACrt(std::string path);
Option WithClientCert(std::string cert_path, std::string key_path);
Option WithFollowRedirectTimes(int64_t n);
Option WithDNSCacheTime(std::chrono::nanoseconds d);
Option WithHighLatencyLogThreshold(int64_t kib_per_second);
Option WithExcept100ContinueThreshold(int64_t n);
Option WithTransportConfig(std::function<void(TransportConfig&)> change);
Option WithLookup(std::function<Result<std::vector<std::string>>(const Ctx&, const std::string&)> lookup);
Option WithRetryer(std::shared_ptr<Retryer> retryer);
Option WithClock(std::shared_ptr<const Clock> clock);

}  // namespace zarn::obx
