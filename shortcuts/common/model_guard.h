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
};

// Questions and notes go through `io` (its error stream, its terminal state).
Error EnsureModelAvailable(const Ctx& ctx, const tui::IOStreams& io, modelactivation::Service& service,
                           std::string_view model, bool yes, const ModelGuardOptions& options = {});

}  // namespace zarn::common
