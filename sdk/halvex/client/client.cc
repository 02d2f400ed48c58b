/*
 * Builds a service client from configuration, service information and handler lists, and starts
 * requests from it. New settles the retry policy first, then installs the debug handlers, then
 * runs the options, which therefore see a complete client and can override it.
 */
#include "sdk/halvex/client/client.h"

#include "sdk/halvex/client/debug_log.h"

#include <cxxabi.h>

#include <cstdlib>
#include <typeinfo>

namespace halvex::client {
namespace {

// The demangler allocates its result with malloc, so it is copied before being freed. If
// demangling fails, the raw type name is returned.
std::string TypeName(const std::type_info& t) {
  int status = 0;
  char* name = abi::__cxa_demangle(t.name(), nullptr, nullptr, &status);
  std::string out = status == 0 && name ? name : t.name();
  std::free(name);
  return out;
}

}  // namespace

ConfigProvider::~ConfigProvider() = default;

Client New(const halvex::Config& cfg, const metadata::ClientInfo& info, const request::Handlers& handlers,
           const std::vector<Option>& options) {
  Client c;
  c.Config = cfg;
  c.ClientInfo = info;
  c.Handlers = handlers.Copy();
  // A null Retryer also fails this cast and takes the default branch, but without a warning.
  if (auto retryer = std::dynamic_pointer_cast<request::Retryer>(cfg.Retryer)) {
    c.Retryer = std::move(retryer);
  } else {
    if (cfg.Retryer && cfg.Logger) {
      const RequestRetryer& any = *cfg.Retryer;
      cfg.Logger->Warn({TypeName(typeid(any)) + " does not implement request.Retryer; using DefaultRetryer instead"});
    }
    int max = cfg.MaxRetries.value_or(-1);
    // Unset and -1 both mean 3 retries; 0 stays 0.
    c.Retryer = std::make_shared<DefaultRetryer>(max == -1 ? 3 : max);
  }
  c.AddDebugHandlers();
  for (const auto& opt : options) opt(c);
  return c;
}

request::RequestPtr Client::NewRequest(const request::Operation& op, request::Value params, request::Value data) const {
  return request::New(Config, ClientInfo, Handlers, Retryer, op, std::move(params), std::move(data));
}

void Client::AddDebugHandlers() {
  if (!LogLevelAtLeast(Config.LogLevel, LogLevelDebug)) return;
  if (Config.LogLevelMatches(LogLevelDebugInput) || Config.LogLevelMatches(LogLevelDebugOutput)) {
    Handlers.Send.PushFrontNamed({kLogInputHandlerName, internal::LogInputHandler});
    Handlers.Complete.PushBackNamed({kLogOutputHandlerName, LogOutput});
  }
  // Pushed to the front last, so it runs before LogInput.
  Handlers.Send.PushFrontNamed({kLogRequestHandlerName, internal::LogRequestHandler});
  Handlers.Send.PushBackNamed({kLogResponseHandlerName, internal::LogResponseHandler});
}

}  // namespace halvex::client
