#include "internal/cmdutil/factory.h"

#include "internal/service/model/model.h"
#include "internal/service/apikey/apikey.h"
#include "internal/service/experience/experience.h"
#include "internal/service/iam/iam.h"
#include "internal/service/inferendpoint/inferendpoint.h"
#include "internal/service/modelactivation/modelactivation.h"
#include "internal/service/pricing/pricing.h"
#include "internal/service/train/train.h"
#include "internal/service/obx/obx.h"
#include "internal/service/dataset/dataset.h"
#include "internal/service/usage/usage.h"
#include "internal/service/mtw/mtw.h"
#include "internal/service/doctor/metrics/service.h"
#include "internal/service/mediaasset/mediaasset.h"
#include "internal/service/billing/billing.h"
#include "internal/apiclient/types/types.h"
#include "internal/auth/sts.h"
#include "internal/service/vevudiviv/vevudiviv.h"
#include "internal/auth/env_file.h"
#include "internal/store/config_file.h"

#include <sys/stat.h>

#include <mutex>
#include <optional>

namespace zarn::cmdutil {

namespace {

// What tells whether a file was written or replaced since it was read: its
// identity, size and times (all zero when it cannot be looked at). A file
// replaced by a rename is another inode; one written in place has new times.
struct FileStamp {
  uint64_t dev = 0, ino = 0;
  int64_t size = 0, mtime_s = 0, mtime_ns = 0, ctime_s = 0, ctime_ns = 0;
  bool operator==(const FileStamp&) const = default;
};

FileStamp StampOf(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return {};
  return {st.st_dev, st.st_ino, st.st_size, st.st_mtim.tv_sec, st.st_mtim.tv_nsec, st.st_ctim.tv_sec,
          st.st_ctim.tv_nsec};
}

// The stamps of the two files a store snapshot holds.
struct StoreStamp {
  FileStamp credentials, config;
  bool operator==(const StoreStamp&) const = default;
};

StoreStamp StampStore(const Env& env) { return {StampOf(auth::Path(env)), StampOf(store::ConfigPath(env))}; }

// One cached item: built once by the first caller (the others wait), then
// the same value or error for every caller.
template <class T>
class Lazy {
 public:
  template <class Build>
  const Result<T>& Get(Build&& build) const {
    std::call_once(once_, [&] { result_.emplace(build()); });
    return *result_;
  }

 private:
  mutable std::once_flag once_;
  mutable std::optional<Result<T>> result_;
};

class DefaultFactory final : public Factory {
 public:
  DefaultFactory(std::shared_ptr<GlobalOptions> globals, bool skip_profile_binding, FactoryOptions opts)
      : globals_(std::move(globals)), skip_profile_binding_(skip_profile_binding), opts_(std::move(opts)) {}

  const Result<core::CliConfig>& Config() const override {
    return cfg_.Get([&] {
      std::lock_guard lock(store_mu_);
      return store::ResolveConfigFrom(readStore(), LoadOptionsFrom(*globals_, skip_profile_binding_), *opts_.env,
                                      opts_.io->ErrOut());
    });
  }

  store::StoreSnapshot Store() const override {
    std::lock_guard lock(store_mu_);
    return readStore();
  }

  std::shared_ptr<GlobalOptions> Globals() const override { return globals_; }

  Result<PlatformClient> ZarnInvoker() const override { return platformClient(); }
  Result<std::shared_ptr<apikey::Service>> APIKeyService() const override {
    return apikey_.Get([&] { return Factory::APIKeyService(); });
  }
  Result<std::shared_ptr<iam::Service>> IAMService() const override {
    return iam_.Get([&] { return Factory::IAMService(); });
  }
  Result<std::shared_ptr<vevudiviv::Service>> PlanService() const override {
    return plans_.Get([&] { return Factory::PlanService(); });
  }
  Result<std::shared_ptr<pricing::Service>> PricingService() const override {
    return pricing_.Get([&] { return Factory::PricingService(); });
  }
  Result<std::shared_ptr<inferendpoint::Service>> InferEndpointService() const override {
    return infer_endpoint_.Get([&] { return Factory::InferEndpointService(); });
  }
  Result<std::shared_ptr<modelactivation::Service>> ModelActivationService() const override {
    return model_activation_.Get([&] { return Factory::ModelActivationService(); });
  }
  Result<std::shared_ptr<experience::Service>> ExperienceService() const override {
    return experience_.Get([&] { return Factory::ExperienceService(); });
  }
  Result<std::shared_ptr<obxupload::Service>> OBXService() const override {
    return obx_.Get([&] { return Factory::OBXService(); });
  }
  Result<std::shared_ptr<dataset::Service>> DatasetService() const override {
    return dataset_.Get([&] { return Factory::DatasetService(); });
  }
  Result<std::shared_ptr<usage::Service>> UsageService() const override {
    return usage_.Get([&] { return Factory::UsageService(); });
  }
  Result<std::shared_ptr<mtw::Service>> MTWService() const override {
    return mtw_.Get([&] { return Factory::MTWService(); });
  }
  Result<std::shared_ptr<doctor::metrics::Service>> DoctorMetricsService() const override {
    return doctor_metrics_.Get([&] { return Factory::DoctorMetricsService(); });
  }
  Result<std::shared_ptr<mediaasset::Service>> MediaAssetService() const override {
    return media_asset_.Get([&] { return Factory::MediaAssetService(); });
  }
  Result<std::shared_ptr<billing::Service>> BillingService() const override {
    return billing_.Get([&] { return Factory::BillingService(); });
  }
  Result<PlatformClient> NewPlatformClient(const core::CliConfig& cfg) const override {
    return opts_.make_platform_client(cfg);
  }
  std::shared_ptr<tui::IOStreams> IO() const override { return opts_.io; }
  std::shared_ptr<tui::Prompter> Prompter() const override { return opts_.prompter; }
  const Env& Environment() const override { return *opts_.env; }

  Result<std::shared_ptr<model::Service>> ModelService() const override {
    return model_.Get([&] { return Factory::ModelService(); });
  }
  Result<std::shared_ptr<train::Service>> TrainService() const override {
    return train_.Get([&] { return Factory::TrainService(); });
  }

  std::shared_ptr<Factory> RebuildForProfile(std::string_view name) const override {
    auto copy = std::make_shared<GlobalOptions>(*globals_);
    copy->Profile = std::string(name);
    return fresh(std::move(copy), false);
  }

  std::shared_ptr<Factory> RebuildForLogin() const override {
    return fresh(std::make_shared<GlobalOptions>(*globals_), true);
  }

 private:
  // The domain services' getters build on this one.
  const Result<PlatformClient>& platformClient() const {
    return zarn_.Get([&]() -> Result<PlatformClient> {
      const auto& cfg = Config();
      if (!cfg) return Fail(cfg.error());
      return opts_.make_platform_client(*cfg);
    });
  }

  // A fresh factory over `globals`. It starts from the files as this one
  // read them while they are unchanged since (nothing in the run or beside
  // it wrote them), so that a run opens them once; else it reads them again.
  std::shared_ptr<Factory> fresh(std::shared_ptr<GlobalOptions> globals, bool skip_profile_binding) const {
    auto made = std::make_shared<DefaultFactory>(std::move(globals), skip_profile_binding, opts_);
    std::lock_guard lock(store_mu_);
    if (store_ && stamp_ == StampStore(*opts_.env)) {
      made->store_ = store_;
      made->stamp_ = stamp_;
    }
    return made;
  }

  std::shared_ptr<GlobalOptions> globals_;
  bool skip_profile_binding_;
  FactoryOptions opts_;  // every member set
  // The files, read once; store_mu_ held. The stamp is taken before the
  // read, so a write during it makes the stamp stale, never the snapshot.
  // The migrations may write the files after it: then too the stamp no
  // longer matches and a fresh factory reads them again.
  store::StoreSnapshot& readStore() const {
    if (!store_) {
      stamp_ = StampStore(*opts_.env);
      store_ = store::ReadStore(*opts_.env);
    }
    return *store_;
  }

  mutable std::mutex store_mu_;
  mutable std::optional<store::StoreSnapshot> store_;
  mutable StoreStamp stamp_;
  Lazy<core::CliConfig> cfg_;
  Lazy<PlatformClient> zarn_;
  Lazy<std::shared_ptr<apikey::Service>> apikey_;
  Lazy<std::shared_ptr<iam::Service>> iam_;
  Lazy<std::shared_ptr<vevudiviv::Service>> plans_;
  Lazy<std::shared_ptr<pricing::Service>> pricing_;
  Lazy<std::shared_ptr<inferendpoint::Service>> infer_endpoint_;
  Lazy<std::shared_ptr<modelactivation::Service>> model_activation_;
  Lazy<std::shared_ptr<experience::Service>> experience_;
  Lazy<std::shared_ptr<model::Service>> model_;
  Lazy<std::shared_ptr<train::Service>> train_;
  Lazy<std::shared_ptr<obxupload::Service>> obx_;
  Lazy<std::shared_ptr<dataset::Service>> dataset_;
  Lazy<std::shared_ptr<usage::Service>> usage_;
  Lazy<std::shared_ptr<mtw::Service>> mtw_;
  Lazy<std::shared_ptr<doctor::metrics::Service>> doctor_metrics_;
  Lazy<std::shared_ptr<mediaasset::Service>> media_asset_;
  Lazy<std::shared_ptr<billing::Service>> billing_;
};

// A domain service over the platform client; the client's error is its error.
template <class Make>
auto OverInvoker(const Factory& f, Make make) -> Result<decltype(make(std::declval<PlatformClient&>()))> {
  auto invoker = f.ZarnInvoker();
  if (!invoker) return Fail(invoker.error());
  return make(*invoker);
}

}  // namespace

Result<std::shared_ptr<apikey::Service>> Factory::APIKeyService() const {
  return OverInvoker(*this, apikey::NewService);
}

Result<std::shared_ptr<iam::Service>> Factory::IAMService() const { return OverInvoker(*this, iam::NewService); }

Result<std::shared_ptr<vevudiviv::Service>> Factory::PlanService() const {
  return OverInvoker(*this, vevudiviv::NewService);
}

Result<std::shared_ptr<pricing::Service>> Factory::PricingService() const {
  return OverInvoker(*this, pricing::NewService);
}

Result<std::shared_ptr<inferendpoint::Service>> Factory::InferEndpointService() const {
  return OverInvoker(*this, inferendpoint::NewService);
}

Result<std::shared_ptr<modelactivation::Service>> Factory::ModelActivationService() const {
  return OverInvoker(*this, [](PlatformClient& client) { return modelactivation::NewService(client); });
}

Result<std::shared_ptr<experience::Service>> Factory::ExperienceService() const {
  return OverInvoker(*this, experience::NewService);
}

store::StoreSnapshot Factory::Store() const { return store::ReadStore(Environment()); }
Result<std::shared_ptr<obxupload::Service>> Factory::OBXService() const {
  auto invoker = ZarnInvoker();
  if (!invoker) return Fail(invoker.error());
  obxupload::Options opts;
  opts.env = Environment();
  const auto& cfg = Config();
  auth::IdentityKey key(cfg ? cfg->IdentityKey : std::string());
  auto env = std::make_shared<const Env>(Environment());
  opts.load_sts = [key, env] {
    return auth::EnsureFreshHalvSTSForIdentity(key, auth::DefaultSTSRefreshers(*env), *env);
  };
  return obxupload::NewService(std::dynamic_pointer_cast<apiclient::types::OBXPreSigner>(*invoker), std::move(opts));
}

Result<std::shared_ptr<usage::Service>> Factory::UsageService() const {
  return OverInvoker(*this, [](PlatformClient& client) { return usage::NewService(client); });
}

Result<std::shared_ptr<mtw::Service>> Factory::MTWService() const {
  return OverInvoker(*this, [this](PlatformClient& client) {
    return mtw::NewService(client, {.env = Environment()});
  });
}

Result<std::shared_ptr<doctor::metrics::Service>> Factory::DoctorMetricsService() const {
  auto metrics = MTWService();
  if (!metrics) return Fail(metrics.error());
  return doctor::metrics::NewService(*metrics);
}

Result<std::shared_ptr<mediaasset::Service>> Factory::MediaAssetService() const {
  return OverInvoker(*this, mediaasset::NewService);
}

Result<std::shared_ptr<billing::Service>> Factory::BillingService() const {
  return OverInvoker(*this, [](PlatformClient& client) { return billing::NewService(client); });
}

Result<std::shared_ptr<dataset::Service>> Factory::DatasetService() const {
  return OverInvoker(*this, dataset::NewService);
}

Result<PlatformClient> Factory::NewPlatformClient(const core::CliConfig& cfg) const {
  return DefaultPlatformClientMaker(std::make_shared<const Env>(Environment()))(cfg);
}

Result<std::shared_ptr<model::Service>> Factory::ModelService() const {
  auto invoker = ZarnInvoker();
  if (!invoker) return Fail(invoker.error());
  std::vector<model::Option> options;
  if (const auto& cfg = Config()) {
    options.push_back(model::WithZarnModelsCacheScope(
        {cfg->ProfileName, cfg->Region, cfg->ProjectName, std::make_shared<const Env>(Environment())}));
  }
  return model::NewService(*invoker, options);
}

Result<std::shared_ptr<train::Service>> Factory::TrainService() const {
  return OverInvoker(*this, [this](PlatformClient& client) {
    return train::NewService(client, {.env = Environment()});
  });
}

store::LoadOptions LoadOptionsFrom(const GlobalOptions& g, bool skip_profile_binding) {
  return store::LoadOptions{
      .Profile = g.Profile,
      .APIKey = g.APIKey,
      .ProjectName = g.ProjectName,
      .BaseURL = g.BaseURL,
      .Region = g.Region,
      .Env = g.Env,
      .Quenloft = g.Quenloft,
      .DryRun = g.DryRun,
      .Debug = g.Debug,
      .SkipProfileBinding = skip_profile_binding,
  };
}

std::shared_ptr<Factory> NewDefault(std::shared_ptr<GlobalOptions> globals, FactoryOptions opts) {
  if (!globals) {
    globals = std::make_shared<GlobalOptions>();
    globals->Format = "json";
    globals->PageLimit = 10;
    globals->PageDelay = 200;
  }
  if (!opts.env) opts.env = std::make_shared<const Env>();
  if (!opts.make_platform_client) opts.make_platform_client = DefaultPlatformClientMaker(opts.env);
  if (!opts.io) opts.io = tui::IOStreams::System();
  if (!opts.prompter) opts.prompter = tui::NewPrompter(opts.io);
  return std::make_shared<DefaultFactory>(std::move(globals), false, std::move(opts));
}

}  // namespace zarn::cmdutil
