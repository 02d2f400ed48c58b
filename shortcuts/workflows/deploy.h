// `+deploy`: the guided way to an inference endpoint for a model. It
// resolves the model id, reuses a running endpoint of a custom model,
// makes sure the foundation model is open (asking first), creates the
// endpoint, writes sample code for it under ./zarn-examples/<endpoint id>
// and, on request, makes it the active profile's default for a modality.
#pragma once

#include <string>
#include <vector>

#include "internal/service/inferendpoint/inferendpoint.h"
#include "shortcuts/common/shortcut.h"

namespace zarn::workflows {

std::vector<common::Shortcut> DeployShortcuts();

// What `+deploy` works from; the flag layer fills it.
struct DeployOptions {
  std::string model;        // --model
  std::string domain;       // --domain; empty: the foundation model's first
  std::string set_default;  // --set-default as given: a modality or empty
  bool dry_run = false;     // --dry-run
  bool yes = false;         // --yes
  // The plain flags of the endpoint; the run adds the model and the dry run.
  inferendpoint::CreateEndpointInput create;
  // The JSON flags as given, decoded by the run.
  struct JSONFlags {
    std::string rate_limit, moderation, content_generation, inference_foundry, tags, service_info, watermark_info,
        intelligent_router, fallback, limit_coefficient, agentic_strategy;
  } json;
};
DeployOptions bindDeployOptions(const common::RuntimeContext& rc);
Error runDeploy(const Ctx& ctx, const DeployOptions& opts, const common::Deps& deps);

}  // namespace zarn::workflows
