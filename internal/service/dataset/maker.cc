/*
 * Builds the dataset service for a factory by passing NewService to OverPlatformClient, whose
 * result is returned unchanged.
 */
#include "internal/service/dataset/dataset.h"

#include "internal/cmdutil/factory.h"

namespace zarn::dataset {

Result<std::shared_ptr<Service>> MakeService(std::type_identity<Service>, const cmdutil::Factory& f) {
  return cmdutil::OverPlatformClient(f, NewService);
}

}  // namespace zarn::dataset
