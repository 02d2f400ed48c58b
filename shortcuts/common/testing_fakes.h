// Runs over a fixed configuration and a scripted platform client, in a
// home folder of their own.
//
// RecordsRun: shortcut records as a user would start them; the records hang
// under a root command with the global flags, and their output lands in `out`.
//
//   zarn::common::RecordsRun run(plans::Shortcuts(), cfg);
//   run.invoker->On("GetSeatInfo", answer);
//   Error err = run.root->Execute({"plans", "model-list"});
//
// FakeDeps: the dependencies of one run without a command tree; results land
// in `out`, notes in `err`.
//
//   zarn::common::FakeDeps deps(cfg);
//   deps.invoker->On("GetSeatInfo", answer);
//   Error err = plans::runPlansModelList(ctx, {.plan = "coding-plan"}, deps);
#pragma once

#include <memory>
#include <sstream>
#include <vector>

#include "base/core/env.h"
#include "internal/apis/testing_fakes.h"
#include "internal/cmdutil/fixed_factory.h"
#include "shortcuts/common/shortcut.h"
#include "tests/common/temp_home.h"

namespace zarn::common {

// The fixed factory and the scripted client both forms run over.
struct FixedRunParts {
  store::files::TempHome home;
  std::shared_ptr<cmdutil::FixedFactory> factory = std::make_shared<cmdutil::FixedFactory>();
  std::shared_ptr<apis::ScriptedInvoker> invoker = std::make_shared<apis::ScriptedInvoker>();

  // `env` holds the run's variables; its home is the run's own folder.
  FixedRunParts(core::CliConfig cfg, Env env) {
    factory->config = std::move(cfg);
    factory->env = std::move(env);
    factory->env.home = home.path();
    factory->invoker = cmdutil::PlatformClient(invoker);
  }
};

struct RecordsRun : FixedRunParts {
  std::unique_ptr<cmdtree::Command> root = std::make_unique<cmdtree::Command>("zarncli", "root");
  std::ostringstream out;

  RecordsRun(const std::vector<Shortcut>& records, core::CliConfig cfg, Env env = {})
      : FixedRunParts(std::move(cfg), std::move(env)) {
    root->SetOut(&out);
    root->SetErr(&out);
    cmdutil::RegisterGlobalFlags(root->PersistentFlags(), *factory->globals);
    RegisterAll(*root, records, FactoryBinding(factory));
  }
};

// The streams come first so that the Deps built over them outlives neither.
struct FakeStreams {
  std::ostringstream out;
  std::ostringstream err;
};

// The global options are the factory's (`factory->globals`), so a test sets
// --format or --transform there; the run's configuration is the factory's.
class FakeDeps : public FixedRunParts, public FakeStreams, public Deps {
 public:
  explicit FakeDeps(core::CliConfig cfg, Env env = {})
      : FixedRunParts(std::move(cfg), std::move(env)), Deps(factory->globals, factory, &out, &err) {
    if (const auto& c = factory->Config()) SetConfig(&*c);
  }
};

}  // namespace zarn::common
