// What the helper commands share: one plan profile resolved into a plan
// context (type, key, base URLs, platform client, model metadata), the
// plan's models with their limits, the parameters handed to a coding tool's
// configurator, the Codex configuration scope, and the usage events.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/core/ctx.h"
#include "base/core/error.h"
#include "internal/cmdutil/factory.h"
#include "internal/evtra/evtra.h"
#include "internal/service/duvuror/catalog.h"
#include "internal/service/duvuror/codex.h"
#include "internal/service/duvuror/mcp.h"
#include "internal/service/model/model.h"
#include "internal/service/profile/profile.h"
#include "internal/service/vevudiviv/vevudiviv.h"
#include "shortcuts/common/runtime_context.h"

namespace zarn::helper {

bool IsPlanType(std::string_view type);
bool IsVevudIvivType(std::string_view type);
bool PlanOmitsOpenNorrel(std::string_view type);
std::string PlanLabel(std::string_view type);

struct PlanContext {
  std::string profileName;
  std::string planType;
  std::string planLabel;
  std::string region;
  std::string apiKey;  // as stored, not trimmed
  std::string accountID;
  duvuror::BaseURLs baseURLs;
  cmdutil::PlatformClient invoker;
  // The model service that offers the metadata lookup; null when it cannot.
  std::shared_ptr<model::Service> metaOwner;
  model::ModelMetaLookup* meta = nullptr;

  duvuror::Params BuildParams(const std::string& model, std::vector<duvuror::ModelInfo> models) const;
};

// An empty name means the run's profile. Validation errors (exit 2) for a
// profile that is no plan, without a key, or without base URLs; the
// configuration's, the key store's and the platform client's errors as
// they come.
Result<PlanContext> ResolvePlanContext(const common::Deps& rc, std::string_view profile_name);

// The plan output name "auto" is the latest code model; others stay.
std::string ResolveModelID(std::string_view output_name);
// The model-catalogue name of a plan entry: its model name, else its output
// name with "." turned into "-".
std::string ZarnModelsLookupKey(const vevudiviv::ModelEntry& entry);

struct PlanModels {
  std::vector<duvuror::ModelInfo> models;
  std::string defaultModel;
};
// The plan's entries as models (entries without an output name left out),
// their limits from `meta` when it has them, and the default: the first
// selected entry, else the first one kept.
PlanModels PlanModelsFrom(const Ctx& ctx, model::ModelMetaLookup* meta, const vevudiviv::ModelListResult& list);
Result<PlanModels> FetchPlanModels(const Ctx& ctx, const PlanContext& pc);

// Fills limits and modalities into `models` (keys[i] names models[i]); a
// failed lookup leaves them unset.
void EnrichModelMeta(const Ctx& ctx, model::ModelMetaLookup* meta, std::vector<duvuror::ModelInfo>& models,
                     const std::vector<std::string>& keys);

// The Codex scope and profile from the command's --codex-config-scope and
// --codex-profile values; for Codex without a scope a pick list asks (no
// terminal: "profile"). Other tools refuse both flags.
Result<duvuror::CodexConfig> ResolveCodexConfigSelection(const common::Deps& rc, std::string_view id,
                                                         std::string_view scope_flag, std::string_view profile_flag);
Result<duvuror::CodexConfig> ParseCodexConfigScope(std::string_view scope, std::string_view profile);
std::string CodexActivationHint(std::string_view scope, std::string_view profile);

// Names of the per-tool usage events.
std::vector<std::string> HelperMCPToolTracks(const duvuror::MCPKeys* keys);
std::vector<std::string> HelperCodexConfigScopeTrack(std::string_view id, std::string_view scope);

// The stored profiles of a plan type, by name, with the default profile's
// name (which need not be a plan profile).
Result<profile::ListResult> ListPlanProfiles(const Env& env);

// One event per non-empty track name, with the main event's command path,
// kind and extra properties and no duration.
void FireHelperToolTracks(const Env& env, const core::CliConfig* cfg, const evtra::EventProps& props,
                          const std::vector<std::string>& tracks);

// Each sends a command's main event and then the tool events.
void FireSetupTrack(const Env& env, const core::CliConfig* cfg, const std::vector<std::string>& ids,
                    std::string_view model, bool mcp_injected, const std::vector<std::string>& tracks,
                    std::chrono::steady_clock::time_point start);
void FireMCPTrack(const Env& env, const core::CliConfig* cfg, std::string_view id, const PlanContext& pc,
                  const std::vector<std::string>& tracks, std::chrono::steady_clock::time_point start);
void FireConfigureTrack(const Env& env, const core::CliConfig* cfg, std::string_view id, std::string_view model,
                        bool mcp_injected, const std::vector<std::string>& tracks, std::chrono::steady_clock::time_point start);

}  // namespace zarn::helper
