// The platform client this build's factories make.
#include "internal/cmdutil/factory.h"

namespace zarn::cmdutil {

PlatformClientMaker DefaultPlatformClientMaker() {
  // The platform client's package is not linked into this build yet; until
  // it is, asking for the client (or a service built on it) fails here.
  return [](const core::CliConfig&) -> Result<PlatformClient> {
    return Fail("platform client is not available in this build");
  };
}

}  // namespace zarn::cmdutil
