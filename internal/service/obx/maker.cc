#include "internal/service/obx/obx.h"

#include "internal/cmdutil/factory.h"
#include "internal/auth/sts.h"

namespace zarn::obxupload {

Result<std::shared_ptr<Service>> MakeService(std::type_identity<Service>, const cmdutil::Factory& f) {
  // The platform client pre-signs; the session's STS, refreshed for the
  // run's identity, is the other way of signing.
  return cmdutil::OverPlatformClient(f, [&f](const cmdutil::PlatformClient& client) {
    Options opts;
    opts.env = f.Environment();
    const auto& cfg = f.Config();
    auth::IdentityKey key(cfg ? cfg->IdentityKey : std::string());
    auto env = std::make_shared<const Env>(f.Environment());
    opts.load_sts = [key, env] {
      return auth::EnsureFreshHalvSTSForIdentity(key, auth::DefaultSTSRefreshers(*env), *env);
    };
    return NewService(client, std::move(opts));
  });
}

}  // namespace zarn::obxupload
