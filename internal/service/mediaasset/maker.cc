/*
 * Builds the media asset service by passing the factory and NewService to OverPlatformClient.
 */
#include "internal/service/mediaasset/mediaasset.h"

#include "internal/cmdutil/factory.h"

namespace zarn::mediaasset {

Result<std::shared_ptr<Service>> MakeService(std::type_identity<Service>, const cmdutil::Factory& f) {
  return cmdutil::OverPlatformClient(f, NewService);
}

}  // namespace zarn::mediaasset
