/*
 * Builds the activation service over the factory's platform client, leaving the poll timing at its
 * default values.
 */
#include "internal/service/modelactivation/modelactivation.h"

#include "internal/cmdutil/factory.h"

namespace zarn::modelactivation {

Result<std::shared_ptr<Service>> MakeService(std::type_identity<Service>, const cmdutil::Factory& f) {
  return cmdutil::OverPlatformClient(f, [](const cmdutil::PlatformClient& client) { return NewService(client); });
}

}  // namespace zarn::modelactivation
