/*
 * Builds the shared Service by passing NewService and the factory to cmdutil::OverPlatformClient,
 * whose result it returns.
 */
#include "internal/service/vevudiviv/vevudiviv.h"

#include "internal/cmdutil/factory.h"

namespace zarn::vevudiviv {

Result<std::shared_ptr<Service>> MakeService(std::type_identity<Service>, const cmdutil::Factory& f) {
  return cmdutil::OverPlatformClient(f, NewService);
}

}  // namespace zarn::vevudiviv
