// The guard that commands run before they deploy, fine-tune or create
// endpoints on a foundation model: the model must be open for the account.
// An open model passes at once; otherwise the account must be verified, the
// user must agree on a terminal (or, without one, the headless variable must
// allow it), and the model is opened and polled until it is available.
#pragma once

#include <functional>
#include <string_view>
#include <vector>

#include "base/core/ctx.h"
#include "base/core/env.h"
#include "base/core/error.h"
#include "internal/apis/registry.h"
#include "internal/service/modelactivation/modelactivation.h"
#include "internal/tui/iostreams.h"

namespace zarn::common {

// The variable that lets a run without a terminal open a model.
inline constexpr std::string_view kAllowHeadlessActivationEnv = "ZARNCLI_ALLOW_HEADLESS_ACTIVATION";

// Whether the account behind the invoker is verified; an error means unknown.
using AccountVerifiedFunc = std::function<Result<bool>(const Ctx&, apis::RawInvoker&)>;

struct ModelGuardOptions {
  // The platform client; null skips the verification check.
  apis::RawInvoker* invoker = nullptr;
  // Reads the account's verification through `invoker`; empty skips it.
  AccountVerifiedFunc account_verified;
  // Passed on to the activation call unchanged.
  std::vector<modelactivation::OpenOption> open_options;
  // The run's environment: the headless variable and the console's address.
  Env env;
};

class Deps;

// Questions and notes go through `io` (its error stream, its terminal state).
Error EnsureModelAvailable(const Ctx& ctx, const tui::IOStreams& io, modelactivation::Service& service,
                           std::string_view model, bool yes, const ModelGuardOptions& options = {});

// The check of a command that is about to create something on a foundation
// model, through the run's factory: a dry run only probes whether the model
// is open and notes on standard error what the real run (`real_run`, such as
// "创建" or "部署") would do; a real run makes sure the model is open
// (EnsureModelAvailable with the account's verification and `yes`, the
// command's --yes).
Error EnsureModelOpenForRun(const Ctx& ctx, const Deps& deps, std::string_view model, bool dry_run, bool yes,
                            std::string_view real_run);

}  // namespace zarn::common
