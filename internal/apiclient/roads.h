// Where the client's roads send: the data-plane base URL of a run's
// configuration, and the address and Host header of a gateway-style road.
#pragma once

#include <string>
#include <string_view>

#include "base/core/error.h"
#include "internal/apis/registry.h"
#include "internal/core/config.h"

namespace zarn::apiclient {

// The roads a named operation can take (the registry's own values).
using apis::Road;

// The configuration's data-plane base URL when it is not the built-in one
// ("" otherwise, and for no configuration), without trailing slashes; and
// its host.
std::string CustomBaseURL(const core::CliConfig* cfg, const Env& env);
std::string CustomEndpointHost(const core::CliConfig* cfg, const Env& env);

// The data-plane base URL the runtime road and the runtime probe use: the
// configured one, else the one of the profile's type and region, else the
// built-in one.
std::string ResolveRuntimeBaseURL(const core::CliConfig* cfg, const Env& env);

// The address a gateway-style request goes to for a standard host, and the
// Host header it then carries ("" when none): `override_env` names the
// variable of `env` that redirects the road (ZARN_OPENKEL_HOST,
// ZARN_IAM_HOST); an override may use plain http only for a loopback
// address.
struct SendBase {
  std::string base;
  std::string host;
};
Result<SendBase> OpenKelSendBase(std::string_view standard_host, std::string_view override_env, const Env& env);

}  // namespace zarn::apiclient
