// The Factory: where a run turns its global flags into live objects, and
// what hands every command the run's IO streams and prompter. It
// resolves the run's configuration once, on first use, builds the platform
// client once around it, and each domain service once around that client. A
// failure to build anything is kept and handed out again on every later
// request; a fresh factory (RebuildForProfile, RebuildForLogin) starts over
// and shares nothing with the one that made it but the run's read of the
// stored files, while they are unchanged since. Every getter may be called
// from several tasks at once.
#pragma once

#include <functional>
#include <memory>
#include <string_view>
#include <type_traits>
#include <typeindex>

#include "internal/apis/registry.h"
#include "base/core/env.h"
#include "base/core/error.h"
#include "internal/cmdutil/globals.h"
#include "internal/cmdutil/services.h"
#include "internal/core/config.h"
#include "internal/store/migrations.h"
#include "internal/store/resolve.h"
#include "internal/tui/iostreams.h"
#include "internal/tui/prompt.h"

namespace zarn::cmdutil {

using PlatformClient = std::shared_ptr<apis::RawInvoker>;

// Makes the platform client of a resolved configuration.
using PlatformClientMaker = std::function<Result<PlatformClient>(const core::CliConfig&)>;

// The platform client of this build over the run's environment, the one
// NewDefault factories use unless told otherwise. (The seam the platform
// client's package plugs into.)
PlatformClientMaker DefaultPlatformClientMaker(std::shared_ptr<const Env> env);

class Factory {
 public:
  virtual ~Factory() = default;

  // The run's configuration, resolved on the first call; the same result
  // (value or error) on every call.
  virtual const Result<core::CliConfig>& Config() const = 0;
  // The credential file and config.yaml as this run read them: the default
  // factory reads them once, on the first call of this or of Config(), and
  // Config()'s resolution works on that read, so that after it this is what
  // the migrations left. This base form reads the files under
  // Environment() on every call.
  virtual store::StoreSnapshot Store() const;
  // The record the factory was made over (the same record, not a copy).
  virtual std::shared_ptr<GlobalOptions> Globals() const = 0;
  // The platform client; a configuration error is its error.
  virtual Result<PlatformClient> ZarnInvoker() const = 0;
  // The domain service of type S: the one given up front for S, or else
  // the one its domain's maker builds, once per factory, on first use. The
  // maker is declared beside the service and found by the type:
  //   Result<std::shared_ptr<S>> MakeService(std::type_identity<S>, const Factory&, const Args&...);
  // A service over the platform client has the client's error as its own.
  // The build's error is kept and handed out again; `args` reach the maker
  // on the first build only.
  template <class S, class... Args>
  Result<std::shared_ptr<S>> Service(const Args&... args) const {
    const AnyService& got = service(typeid(S), [&]() -> AnyService {
      Result<std::shared_ptr<S>> made = MakeService(std::type_identity<S>{}, *this, args...);
      if (!made) return Fail(made.error());
      return std::shared_ptr<void>(std::move(*made));
    });
    if (!got) return Fail(got.error());
    return std::static_pointer_cast<S>(*got);
  }
  // A new platform client over another configuration (never cached).
  virtual Result<PlatformClient> NewPlatformClient(const core::CliConfig& cfg) const;
  // The run's standard streams (never null).
  virtual std::shared_ptr<tui::IOStreams> IO() const = 0;
  // The run's questions on the terminal (never null).
  virtual std::shared_ptr<tui::Prompter> Prompter() const = 0;
  // The run's environment variables and home folder: what the store, the
  // resolution, sign-in and the model cache read instead of the process.
  virtual const Env& Environment() const = 0;

  // A fresh factory over a copy of the record with `Profile` replaced. The
  // fresh factories share the IO streams, the prompter and the environment.
  virtual std::shared_ptr<Factory> RebuildForProfile(std::string_view name) const = 0;
  // A fresh factory over an unchanged copy of the record that resolves the
  // configuration without binding a stored profile (sign-in, bootstrap).
  virtual std::shared_ptr<Factory> RebuildForLogin() const = 0;

 protected:
  Factory() = default;
  // A copy (of a factory over fixed values) builds its own services.
  Factory(const Factory& /*other*/) {}
  Factory& operator=(const Factory&) = delete;
  // The services handed out instead of built; null for none.
  virtual const ServiceSet* GivenServices() const { return nullptr; }

 private:
  const AnyService& service(std::type_index type, const std::function<AnyService()>& build) const;

  ServiceCache services_;
};

// A service made by `make` over the factory's platform client; the
// client's error is the service's error. (What most makers do.)
template <class Make>
auto OverPlatformClient(const Factory& f, Make make)
    -> Result<decltype(make(std::declval<const PlatformClient&>()))> {
  auto client = f.ZarnInvoker();
  if (!client) return Fail(client.error());
  return make(*client);
}

struct FactoryOptions {
  // Empty: DefaultPlatformClientMaker(env). Fresh factories inherit it.
  PlatformClientMaker make_platform_client;
  // Null: the process's streams (IOStreams::System()).
  std::shared_ptr<tui::IOStreams> io;
  // Null: the terminal forms over `io`.
  std::shared_ptr<tui::Prompter> prompter;
  // The run's environment (production reads the process once, at the
  // entry). Null: an empty one (no variables, no home folder).
  std::shared_ptr<const Env> env;
  // Services handed out instead of built (tests give their doubles by
  // type). Fresh factories inherit them.
  ServiceSet services;
};

// A factory over `globals`; a null record is replaced by a new one with
// Format "json", PageLimit 10 and PageDelay 200.
std::shared_ptr<Factory> NewDefault(std::shared_ptr<GlobalOptions> globals, FactoryOptions opts = {});

// The resolution options of a record.
store::LoadOptions LoadOptionsFrom(const GlobalOptions& g, bool skip_profile_binding);

}  // namespace zarn::cmdutil
