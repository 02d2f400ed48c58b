// The SDK's client configuration: 44 optional settings, hooks and
// references, chainable setters, and the merge rule by which a session lays
// configurations over each other (a setting that is set wins).
#pragma once

#include <chrono>
#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/core/clock.h"
#include "base/core/ctx.h"
#include "base/core/error.h"
#include "base/core/json_library.h"
#include "sdk/halvex/credentials/credentials.h"
#include "sdk/halvex/custom/custom.h"
#include "sdk/halvex/logger.h"
#include "sdk/halvex/response/response.h"
#include "sdk/internal/nethttp/http.h"

namespace halvex {

namespace endpoints {
class Resolver;
}

// Any retry policy; only a request retryer is used (see request::Retryer).
class RequestRetryer {
 public:
  virtual ~RequestRetryer();
};

// Credentials and region that a dynamic-credential hook gives for one call.
struct DynamicCredentialsValue {
  credentials::CredentialsPtr Credentials;  // none: the configuration's own
  std::optional<std::string> Region;
};

using DynamicCredentialsFn = std::function<DynamicCredentialsValue(const zarn::Ctx&)>;
using DynamicCredentialsWithMetaFn =
    std::function<zarn::Result<DynamicCredentialsValue>(const zarn::Ctx&, const custom::RequestMetadata&)>;
using DynamicCredentialsIncludeErrorFn = std::function<zarn::Result<DynamicCredentialsValue>(const zarn::Ctx&)>;
using LogAccountFn = std::function<std::optional<std::string>(const zarn::Ctx&)>;
using ExtendHttpRequestFn = std::function<void(const zarn::Ctx&, nethttp::Request&)>;
using ExtendHttpRequestWithMetaFn =
    std::function<void(const zarn::Ctx&, nethttp::Request&, const custom::RequestMetadata&)>;
using ExtraHttpParametersFn = std::function<std::optional<std::map<std::string, std::string>>(const zarn::Ctx&)>;
using ExtraHttpParametersWithMetaFn = std::function<std::optional<std::map<std::string, std::string>>(
    const zarn::Ctx&, const custom::RequestMetadata&)>;
using ExtraHttpJsonBodyFn = std::function<void(const zarn::Ctx&, nlohmann::json&, const custom::RequestMetadata&)>;
using CustomerUnmarshalErrorFn =
    std::function<zarn::Error(const zarn::Ctx&, const custom::RequestMetadata&, const response::HalvexResponse&)>;
using CustomerUnmarshalDataFn =
    std::function<nlohmann::json(const zarn::Ctx&, const custom::RequestInfo&, const response::HalvexResponse&)>;
using ExtendContextWithMetaFn =
    std::function<std::optional<zarn::Ctx>(const zarn::Ctx&, const custom::RequestMetadata&)>;
using ForceJsonNumberDecodeFn = std::function<bool(const zarn::Ctx&, const custom::RequestInfo&)>;
using SleepDelayFn = std::function<void(std::chrono::nanoseconds)>;

struct Config {
  std::optional<bool> CredentialsChainVerboseErrors;
  credentials::CredentialsPtr Credentials;
  std::optional<std::string> Endpoint;
  std::shared_ptr<endpoints::Resolver> EndpointResolver;
  std::optional<std::string> Site;
  std::optional<std::string> IPVersion;
  std::optional<std::string> RunningEnvironment;
  std::optional<bool> EnforceShouldRetryCheck;  // never carried by a merge
  std::optional<std::string> Region;
  std::optional<std::set<std::string>> BootstrapRegion;
  std::optional<bool> DisableSSL;
  std::optional<std::string> HTTPProxy;
  std::optional<std::string> HTTPSProxy;
  nethttp::ClientPtr HTTPClient;
  LogLevelRef LogLevel;
  nethttp::WriterPtr LogWriter;
  std::shared_ptr<bool> Debug;
  LoggerPtr Logger;
  std::optional<int> MaxRetries;  // -1: the service's default
  std::shared_ptr<RequestRetryer> Retryer;
  std::optional<bool> UseDualStack;
  SleepDelayFn SleepDelay;
  std::optional<bool> DisableRestProtocolURICleaning;
  std::optional<std::vector<std::string>> LogSensitives;
  DynamicCredentialsFn DynamicCredentials;
  DynamicCredentialsWithMetaFn DynamicCredentialsWithMeta;
  DynamicCredentialsIncludeErrorFn DynamicCredentialsIncludeError;
  LogAccountFn LogAccount;
  ExtendHttpRequestFn ExtendHttpRequest;
  ExtendHttpRequestWithMetaFn ExtendHttpRequestWithMeta;
  ExtraHttpParametersFn ExtraHttpParameters;
  ExtraHttpParametersWithMetaFn ExtraHttpParametersWithMeta;
  ExtraHttpJsonBodyFn ExtraHttpJsonBody;
  CustomerUnmarshalErrorFn CustomerUnmarshalError;
  CustomerUnmarshalDataFn CustomerUnmarshalData;
  ExtendContextWithMetaFn ExtendContextWithMeta;
  std::optional<std::string> ExtraUserAgent;
  std::vector<custom::SdkInterceptor> Interceptors;
  std::optional<bool> SimpleError;
  ForceJsonNumberDecodeFn ForceJsonNumberDecode;
  std::optional<bool> EndpointConfigState;
  std::optional<std::string> EndpointConfigPath;
  // The clock that dates signatures and judges their age; null: the system
  // clock.
  std::shared_ptr<const zarn::Clock> Clock;
  // Where the request pipeline's notes go ("request expired, resigning",
  // decoding failures); null: standard error.
  nethttp::WriterPtr NoteWriter;

  Config& WithCredentialsChainVerboseErrors(bool v);
  Config& WithCredentials(credentials::CredentialsPtr creds);
  // A cache over a static pair with an empty session token.
  Config& WithAkSk(std::string ak, std::string sk);
  Config& WithEndpoint(std::string endpoint);
  Config& WithSimpleError(bool v);
  Config& WithLogSensitives(std::vector<std::string> keys);
  Config& WithExtendHttpRequest(ExtendHttpRequestFn fn);
  Config& WithExtendHttpRequestWithMeta(ExtendHttpRequestWithMetaFn fn);
  Config& WithExtendContextWithMeta(ExtendContextWithMetaFn fn);
  Config& WithExtraHttpParameters(ExtraHttpParametersFn fn);
  Config& WithExtraHttpParametersWithMeta(ExtraHttpParametersWithMetaFn fn);
  Config& WithExtraHttpJsonBody(ExtraHttpJsonBodyFn fn);
  Config& WithExtraUserAgent(std::optional<std::string> ua);
  Config& WithLogAccount(LogAccountFn fn);
  Config& WithDynamicCredentials(DynamicCredentialsFn fn);
  Config& WithDynamicCredentialsWithMeta(DynamicCredentialsWithMetaFn fn);
  Config& WithDynamicCredentialsIncludeError(DynamicCredentialsIncludeErrorFn fn);
  Config& WithCustomerUnmarshalError(CustomerUnmarshalErrorFn fn);
  Config& WithCustomerUnmarshalData(CustomerUnmarshalDataFn fn);
  Config& WithForceJsonNumberDecode(ForceJsonNumberDecodeFn fn);
  Config& WithEndpointResolver(std::shared_ptr<endpoints::Resolver> resolver);
  Config& WithSite(std::string site);
  Config& WithIPVersion(std::string v);
  Config& WithRunningEnvironment(std::string env);
  Config& WithRegion(std::string region);
  Config& WithBootstrapRegion(const std::set<std::string>& regions);
  Config& WithDisableSSL(bool v);
  Config& WithHTTPProxy(std::string proxy);
  Config& WithHTTPSProxy(std::string proxy);
  Config& WithHTTPClient(nethttp::ClientPtr client);
  Config& WithMaxRetries(int n);
  Config& WithLogLevel(LogLevelType level);
  Config& WithLogger(LoggerPtr logger);
  Config& WithLogWriter(nethttp::WriterPtr writer);
  Config& WithUseDualStack(bool v);
  Config& WithSleepDelay(SleepDelayFn fn);
  Config& WithEndpointConfigState(bool v);
  Config& WithEndpointConfigPath(std::string path);
  Config& WithDebug(bool v);
  Config& WithClock(std::shared_ptr<const zarn::Clock> clock);
  Config& WithNoteWriter(nethttp::WriterPtr writer);
  Config& AddInterceptor(custom::SdkInterceptor interceptor);

  // Merges each configuration in order; an absent one does nothing.
  void MergeIn(std::initializer_list<const Config*> others);
  void MergeIn(const Config& other) { MergeIn({&other}); }
  // The receiver merged into an empty configuration, then each given one.
  Config Copy(std::initializer_list<const Config*> others = {}) const;

  // Whether the configured level holds every bit of `v`.
  bool LogLevelMatches(LogLevelType v) const { return halvex::LogLevelMatches(LogLevel, v); }
};

inline Config NewConfig() { return Config{}; }

// Writes one note of the request pipeline to the configuration's note
// writer, or to standard error when it has none; never to standard output.
void WriteNote(const Config& c, std::string_view line);

std::string StringValue(const std::optional<std::string>& v);
bool BoolValue(const std::optional<bool>& v);
int IntValue(const std::optional<int>& v);

}  // namespace halvex
