#include "internal/service/model/model.h"

#include "internal/cmdutil/factory.h"

namespace zarn::model {

Result<std::shared_ptr<Service>> MakeService(std::type_identity<Service>, const cmdutil::Factory& f) {
  return cmdutil::OverPlatformClient(f, [&f](const cmdutil::PlatformClient& client) {
    // The model cache is scoped to the run's profile, region and project
    // when the configuration resolves, else left unscoped.
    std::vector<Option> options;
    if (const auto& cfg = f.Config()) {
      options.push_back(WithZarnModelsCacheScope(
          {cfg->ProfileName, cfg->Region, cfg->ProjectName, std::make_shared<const Env>(f.Environment())}));
    }
    return NewService(client, options);
  });
}

}  // namespace zarn::model
