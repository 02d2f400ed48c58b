#include "internal/cmdutil/factory.h"

#include "base/files/files.h"
#include "internal/auth/env_file.h"
#include "internal/store/config_file.h"

#include <mutex>
#include <optional>

namespace zarn::cmdutil {

namespace {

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
  Result<PlatformClient> NewPlatformClient(const core::CliConfig& cfg) const override {
    return opts_.make_platform_client(cfg);
  }
  std::shared_ptr<tui::IOStreams> IO() const override { return opts_.io; }
  std::shared_ptr<tui::Prompter> Prompter() const override { return opts_.prompter; }
  const Env& Environment() const override { return *opts_.env; }

  std::shared_ptr<Factory> RebuildForProfile(std::string_view name) const override {
    auto copy = std::make_shared<GlobalOptions>(*globals_);
    copy->Profile = std::string(name);
    return fresh(std::move(copy), false);
  }

  std::shared_ptr<Factory> RebuildForLogin() const override {
    return fresh(std::make_shared<GlobalOptions>(*globals_), true);
  }

 protected:
  const ServiceSet* GivenServices() const override { return &opts_.services; }

 private:
  // The domain services build on this one.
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
    if (store_ && store::files::StillSame(auth::Path(*opts_.env), store_->env_stamp) &&
        store::files::StillSame(store::ConfigPath(*opts_.env), store_->config_stamp)) {
      made->store_ = store_;
    }
    return made;
  }

  std::shared_ptr<GlobalOptions> globals_;
  bool skip_profile_binding_;
  FactoryOptions opts_;  // every member set
  // The files, read once; store_mu_ held. The snapshot stamps the version of
  // each file it read, so a fresh factory can tell whether they changed.
  store::StoreSnapshot& readStore() const {
    if (!store_) store_ = store::ReadStore(*opts_.env);
    return *store_;
  }

  mutable std::mutex store_mu_;
  mutable std::optional<store::StoreSnapshot> store_;
  Lazy<core::CliConfig> cfg_;
  Lazy<PlatformClient> zarn_;
};

}  // namespace

const AnyService& Factory::service(std::type_index type, const std::function<AnyService()>& build) const {
  if (const ServiceSet* given = GivenServices()) {
    if (const AnyService* service = given->Find(type)) return *service;
  }
  return services_.Get(type, build);
}

store::StoreSnapshot Factory::Store() const { return store::ReadStore(Environment()); }

Result<PlatformClient> Factory::NewPlatformClient(const core::CliConfig& cfg) const {
  return DefaultPlatformClientMaker(std::make_shared<const Env>(Environment()))(cfg);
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
