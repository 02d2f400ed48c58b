// The Factory: where a run turns its global flags into live objects, and
// what hands every command the run's IO streams and prompter. It
// resolves the run's configuration once, on first use, builds the platform
// client once around it, and (as the domains arrive) each domain service once
// around that client. A failure to build anything is kept and handed out
// again on every later request; a fresh factory (RebuildForProfile,
// RebuildForLogin) starts over and shares nothing with the one that made it.
// Every getter may be called from several tasks at once.
#pragma once

#include <functional>
#include <memory>
#include <string_view>

#include "internal/apis/registry.h"
#include "base/core/env.h"
#include "base/core/error.h"
#include "internal/cmdutil/globals.h"
#include "internal/core/config.h"
#include "internal/store/migrations.h"
#include "internal/store/resolve.h"
#include "internal/tui/iostreams.h"
#include "internal/tui/prompt.h"

// The domain services the factory hands out; their headers are included
// only where a service is used, so a command does not compile all of them.
namespace zarn::apikey { class Service; }
namespace zarn::iam { class Service; }
namespace zarn::vevudiviv { class Service; }
namespace zarn::inferendpoint { class Service; }
namespace zarn::modelactivation { class Service; }
namespace zarn::experience { class Service; }
namespace zarn::model { class Service; }
namespace zarn::train { class Service; }
namespace zarn::pricing { class Service; }
namespace zarn::obxupload { class Service; }
namespace zarn::dataset { class Service; }
namespace zarn::usage { class Service; }
namespace zarn::mtw { class Service; }
namespace zarn::doctor::metrics { class Service; }
namespace zarn::mediaasset { class Service; }
namespace zarn::billing { class Service; }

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
  // The domain services over the platform client; its error is theirs. The
  // default factory builds each once; this base form makes one per call.
  virtual Result<std::shared_ptr<apikey::Service>> APIKeyService() const;
  virtual Result<std::shared_ptr<iam::Service>> IAMService() const;
  virtual Result<std::shared_ptr<vevudiviv::Service>> PlanService() const;
  virtual Result<std::shared_ptr<inferendpoint::Service>> InferEndpointService() const;
  virtual Result<std::shared_ptr<modelactivation::Service>> ModelActivationService() const;
  virtual Result<std::shared_ptr<pricing::Service>> PricingService() const;
  // The experience service (generation) over the platform client, built
  // once; the platform client's error is its error.
  virtual Result<std::shared_ptr<experience::Service>> ExperienceService() const;
  // The training-data upload service, built after the platform client (its
  // pre-signer) with the session's STS as its signing way; the platform
  // client's error is its error. The default factory builds it once.
  virtual Result<std::shared_ptr<obxupload::Service>> OBXService() const;
  // The dataset service (upload bucket, token counts) over the platform
  // client; its error is theirs. The default factory builds it once.
  virtual Result<std::shared_ptr<dataset::Service>> DatasetService() const;
  // The usage service (plan usage and inference statistics) over the
  // platform client; its error is theirs. The default factory builds it once.
  virtual Result<std::shared_ptr<usage::Service>> UsageService() const;
  // The metrics-workspace service over the platform client; its error is
  // theirs. The default factory builds it once, on first use.
  virtual Result<std::shared_ptr<mtw::Service>> MTWService() const;
  // The doctor metrics service over MTWService; its error is theirs. The
  // default factory builds it once, on first use. The query catalog is part
  // of the program: one that does not load ends the process (status 2).
  virtual Result<std::shared_ptr<doctor::metrics::Service>> DoctorMetricsService() const;
  // The media-asset service (the asset library's quota) over the platform
  // client; its error is theirs. The default factory builds it once.
  virtual Result<std::shared_ptr<mediaasset::Service>> MediaAssetService() const;
  // The billing service (split bills) over the platform client; its error
  // is theirs. The default factory builds it once.
  virtual Result<std::shared_ptr<billing::Service>> BillingService() const;
  // A new platform client over another configuration (never cached).
  virtual Result<PlatformClient> NewPlatformClient(const core::CliConfig& cfg) const;
  // The run's standard streams (never null).
  virtual std::shared_ptr<tui::IOStreams> IO() const = 0;
  // The run's questions on the terminal (never null).
  virtual std::shared_ptr<tui::Prompter> Prompter() const = 0;
  // The run's environment variables and home folder: what the store, the
  // resolution, sign-in and the model cache read instead of the process.
  virtual const Env& Environment() const = 0;
  // The model service around the platform client, with the cache scope of
  // the run's profile, region and project when the configuration resolves
  // (else no scope). The default factory builds it once and keeps the first
  // outcome; this base form builds a new one per call.
  virtual Result<std::shared_ptr<model::Service>> ModelService() const;
  // The fine-tuning service over the platform client (built once by the
  // default factory; its build error kept and handed out again).
  virtual Result<std::shared_ptr<train::Service>> TrainService() const;

  // A fresh factory over a copy of the record with `Profile` replaced. The
  // fresh factories share the IO streams, the prompter and the environment.
  virtual std::shared_ptr<Factory> RebuildForProfile(std::string_view name) const = 0;
  // A fresh factory over an unchanged copy of the record that resolves the
  // configuration without binding a stored profile (sign-in, bootstrap).
  virtual std::shared_ptr<Factory> RebuildForLogin() const = 0;
};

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
};

// A factory over `globals`; a null record is replaced by a new one with
// Format "json", PageLimit 10 and PageDelay 200.
std::shared_ptr<Factory> NewDefault(std::shared_ptr<GlobalOptions> globals, FactoryOptions opts = {});

// The resolution options of a record.
store::LoadOptions LoadOptionsFrom(const GlobalOptions& g, bool skip_profile_binding);

}  // namespace zarn::cmdutil
