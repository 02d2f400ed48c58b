// A run of shortcut records as a user would start them, over a fixed
// configuration and a scripted platform client: the records hang under a
// root command with the global flags, and their output lands in `out`.
//
//   zarn::common::RecordsRun run(plans::Shortcuts(), cfg);
//   run.invoker->On("GetSeatInfo", answer);
//   Error err = run.root->Execute({"plans", "model-list"});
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

struct RecordsRun {
  store::files::TempHome home;
  std::shared_ptr<cmdutil::FixedFactory> factory = std::make_shared<cmdutil::FixedFactory>();
  std::shared_ptr<apis::ScriptedInvoker> invoker = std::make_shared<apis::ScriptedInvoker>();
  std::unique_ptr<cmdtree::Command> root = std::make_unique<cmdtree::Command>("zarncli", "root");
  std::ostringstream out;

  // `env` holds the run's variables; its home is the run's own folder.
  RecordsRun(const std::vector<Shortcut>& records, core::CliConfig cfg, Env env = {}) {
    factory->config = std::move(cfg);
    factory->env = std::move(env);
    factory->env.home = home.path();
    factory->invoker = cmdutil::PlatformClient(invoker);
    root->SetOut(&out);
    root->SetErr(&out);
    cmdutil::RegisterGlobalFlags(root->PersistentFlags(), *factory->globals);
    RegisterAll(*root, records, FactoryBinding(factory));
  }
};

}  // namespace zarn::common
