/*
 * Builds the usage Service over the platform client; the unnamed std::type_identity argument
 * merely selects this overload by type.
 */
#include "internal/service/usage/usage.h"

#include "internal/cmdutil/factory.h"

namespace zarn::usage {

Result<std::shared_ptr<Service>> MakeService(std::type_identity<Service>, const cmdutil::Factory& f) {
  return cmdutil::OverPlatformClient(f, [](const cmdutil::PlatformClient& client) { return NewService(client); });
}

}  // namespace zarn::usage
