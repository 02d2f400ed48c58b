/*
 * Builds the MTW service over the factory's platform client, passing the factory's environment on
 * for its hosts and links.
 */
#include "internal/service/mtw/mtw.h"

#include "internal/cmdutil/factory.h"

namespace zarn::mtw {

Result<std::shared_ptr<Service>> MakeService(std::type_identity<Service>, const cmdutil::Factory& f) {
  return cmdutil::OverPlatformClient(
      f, [&f](const cmdutil::PlatformClient& client) { return NewService(client, {.env = f.Environment()}); });
}

}  // namespace zarn::mtw
