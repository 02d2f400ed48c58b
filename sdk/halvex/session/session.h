// Package session: the starting point of every SDK client. A session lays
// the caller's configurations over the defaults, the HALVSTACK_ environment
// and the shared files, resolves credentials when none were given, installs
// the file-based endpoint resolver and a private CA bundle when asked, and
// holds the handler lists every client starts from. Clients ask it for
// their client configuration: endpoint, signing region and proxy.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/core/error.h"
#include "sdk/halvex/client/client.h"
#include "sdk/halvex/config.h"
#include "sdk/halvex/request/handlers.h"
#include "sdk/halvex/session/shared_config.h"
#include "sdk/internal/nethttp/io.h"

namespace halvex::session {

enum class SharedConfigState {
  SharedConfigFromEnv = 0,  // the environment decides
  SharedConfigOff = 1,
  SharedConfigOn = 2,
};

struct Options {
  halvex::Config Config;
  // Replaces the environment's profile and wins over an environment key pair.
  std::string Profile;
  SharedConfigState SharedConfigMode = SharedConfigState::SharedConfigFromEnv;
  // When given (also empty) it replaces the default list of shared files.
  std::optional<std::vector<std::string>> SharedConfigFiles;
  // A PEM bundle of trusted roots, or none.
  nethttp::ReaderPtr CABundle;
  // Empty: the default handlers.
  request::Handlers Handlers;
};

// The HTTP clients a session made itself (trusted roots, proxy); shared by
// a session and its copies.
struct TransportState;

class Session : public client::ConfigProvider {
 public:
  std::shared_ptr<halvex::Config> Config;
  request::Handlers Handlers;

  // A session with the configurations merged into a copy of this one's,
  // its own handler lists, and no parameter-validation handler.
  std::shared_ptr<Session> Copy(const std::vector<halvex::Config>& configs = {}) const;

  // The client configuration of a service: the endpoint (resolved when the
  // configuration names none) with its scheme, the region as signing
  // region, and an HTTP client with the chosen proxy. Failures (resolver,
  // proxy URL) are returned, never swallowed.
  zarn::Result<client::Config> ClientConfig(const std::string& service_name,
                                            const std::vector<halvex::Config>& configs = {}) override;
  zarn::Result<client::Config> clientConfigWithErr(const std::string& service_name,
                                                   const std::vector<halvex::Config>& configs = {});
  // Without endpoint resolution, proxy or change to the HTTP client.
  client::Config ClientConfigNoResolveEndpoint(const std::vector<halvex::Config>& configs = {});

  const std::shared_ptr<TransportState>& Transport() const { return transport_; }
  void SetTransport(std::shared_ptr<TransportState> t) { transport_ = std::move(t); }

 private:
  std::shared_ptr<TransportState> transport_;
};

using SessionPtr = std::shared_ptr<Session>;

zarn::Result<SessionPtr> NewSession(const std::vector<halvex::Config>& configs = {});
zarn::Result<SessionPtr> NewSessionWithOptions(Options opts);

// The handler that sessions keep out of every Validate list.
inline constexpr const char* kValidateParametersHandlerName = "core.ValidateParametersHandler";

// The configuration dump of the debug log (level LogLevelDebugConfig).
std::string ConfigDump(const halvex::Config& cfg);

}  // namespace halvex::session
