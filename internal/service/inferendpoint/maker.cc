/*
 * Builds the endpoint service by passing the factory and NewService to OverPlatformClient,
 * returning its result unchanged.
 */
#include "internal/service/inferendpoint/inferendpoint.h"

#include "internal/cmdutil/factory.h"

namespace zarn::inferendpoint {

Result<std::shared_ptr<Service>> MakeService(std::type_identity<Service>, const cmdutil::Factory& f) {
  return cmdutil::OverPlatformClient(f, NewService);
}

}  // namespace zarn::inferendpoint
