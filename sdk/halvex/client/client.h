// The base of every service client: the retry policy, the service's client
// information, the configuration and the handler lists that every request
// of the client starts from; plus the debug handlers that dump requests and
// responses when the log level asks for it.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "sdk/halvex/client/default_retryer.h"
#include "sdk/halvex/client/metadata/client_info.h"
#include "sdk/halvex/config.h"
#include "sdk/halvex/request/request.h"

namespace halvex::client {

// What a configuration provider hands to a client for one service.
struct Config {
  std::shared_ptr<halvex::Config> Config;
  request::Handlers Handlers;
  std::string Endpoint;
  std::string SigningRegion;
  std::string SigningName;
  bool SigningNameDerived = false;
};

class ConfigProvider {
 public:
  virtual ~ConfigProvider();
  virtual zarn::Result<client::Config> ClientConfig(const std::string& service_name,
                                                    const std::vector<halvex::Config>& configs) = 0;
};

class Client;
using Option = std::function<void(Client&)>;

class Client {
 public:
  std::shared_ptr<request::Retryer> Retryer;
  metadata::ClientInfo ClientInfo;
  halvex::Config Config;
  request::Handlers Handlers;

  int MaxRetries() const { return Retryer->MaxRetries(); }
  std::chrono::nanoseconds RetryRules(request::Request& r) const { return Retryer->RetryRules(r); }
  bool ShouldRetry(request::Request& r) const { return Retryer->ShouldRetry(r); }

  request::RequestPtr NewRequest(const request::Operation& op, request::Value params, request::Value data) const;
  // Installs the debug handlers that the log level asks for.
  void AddDebugHandlers();
};

Client New(const halvex::Config& cfg, const metadata::ClientInfo& info, const request::Handlers& handlers,
           const std::vector<Option>& options = {});

// The output handler of the structured debug log, usable on its own.
void LogOutput(request::Request& r);

inline constexpr const char* kLogRequestHandlerName = "halvexsdk.client.LogRequest";
inline constexpr const char* kLogInputHandlerName = "halvexsdk.client.LogInput";
inline constexpr const char* kLogResponseHandlerName = "halvexsdk.client.LogResponse";
inline constexpr const char* kLogOutputHandlerName = "halvexsdk.client.LogOutput";
inline constexpr const char* kLogResponseBodyHandlerName = "halvexsdk.client.LogResponse.ResponseBody";

}  // namespace halvex::client
