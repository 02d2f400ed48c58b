// `doctor infer-endpoint` and `doctor model`: the endpoint and model
// diagnoses over the services the factory hands out, printed as one JSON
// report; under --dry-run, the plan of what would be called.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <string_view>

#include "base/core/ctx.h"
#include "base/core/error.h"
#include "internal/cmdtree/command.h"
#include "internal/cmdutil/factory.h"

namespace zarn::cmd::doctor {

// The `infer-endpoint` and `model` commands under doctor.
std::unique_ptr<cmdtree::Command> newInferEndpointCommand(std::shared_ptr<cmdutil::Factory> f);
std::unique_ptr<cmdtree::Command> newModelCommand(std::shared_ptr<cmdutil::Factory> f);

// What one diagnosis run works with.
struct DiagnoseOptions {
  // Streams, global options (--format, --transform, --dry-run) and the
  // services of the run.
  std::shared_ptr<cmdutil::Factory> factory;
  Ctx ctx = Ctx::Background();
  std::string target;  // the endpoint id or model name as given
  std::string window;  // --window
  bool auto_bind = false;  // --auto-bind
};

Error inferEndpointRun(const DiagnoseOptions& opts);
Error modelRun(const DiagnoseOptions& opts);

// --window: trimmed; empty is 24 hours; else a positive duration ("90m",
// "1h30m"). Refusals are validation errors.
Result<std::chrono::nanoseconds> parseWindow(std::string_view text);

}  // namespace zarn::cmd::doctor
