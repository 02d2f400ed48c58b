// The platform client this build's factories make.
#include "internal/apiclient/client.h"
#include "internal/cmdutil/factory.h"

namespace zarn::cmdutil {

// The returned maker shares ownership of `env`, so it may outlive its caller; `env` must not be
// null, since each call dereferences it.
PlatformClientMaker DefaultPlatformClientMaker(std::shared_ptr<const Env> env) {
  return [env = std::move(env)](const core::CliConfig& cfg) -> Result<PlatformClient> {
    auto client = apiclient::NewZarnClient(&cfg, *env);
    if (!client) return Fail(client.error());
    return PlatformClient(std::move(*client));
  };
}

}  // namespace zarn::cmdutil
