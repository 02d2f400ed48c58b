#include "internal/service/doctor/metrics/service.h"

#include "internal/cmdutil/factory.h"

namespace zarn::doctor::metrics {

Result<std::shared_ptr<Service>> MakeService(std::type_identity<Service>, const cmdutil::Factory& f) {
  // Over the factory's metrics-workspace service, whose error is its own.
  auto workspace = f.Service<mtw::Service>();
  if (!workspace) return Fail(workspace.error());
  return NewService(*workspace);
}

}  // namespace zarn::doctor::metrics
