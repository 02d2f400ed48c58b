// The plan the coding tools are configured for: the plan types and their
// labels, one plan profile resolved into a plan context (type, key, base
// URLs, platform client, model metadata) from what the run has read
// already, the plan's models with their limits, and the Codex
// configuration scope a command asks for.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/core/ctx.h"
#include "base/core/env.h"
#include "base/core/error.h"
#include "internal/core/config.h"
#include "internal/service/duvuror/catalog.h"
#include "internal/service/duvuror/codex.h"
#include "internal/service/profile/profile.h"
#include "internal/service/vevudiviv/vevudiviv.h"

namespace zarn::apis { class RawInvoker; }
namespace zarn::model {
class Service;
class ModelMetaLookup;
}  // namespace zarn::model
namespace zarn::tui { class Prompter; }

namespace zarn::duvuror {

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
  BaseURLs baseURLs;
  std::shared_ptr<apis::RawInvoker> invoker;
  // The model service that offers the metadata lookup; null when it cannot.
  std::shared_ptr<model::Service> metaOwner;
  model::ModelMetaLookup* meta = nullptr;
  // The keys of every stored profile, which a configuration of an earlier
  // version may have left in a tool's file.
  KnownValues known;

  Params BuildParams(const std::string& model, std::vector<ModelInfo> models) const;
};

// What a run has read and built for one profile, as the resolution takes
// it: the configuration and config.yaml as the run resolved and read them
// (the file decoded once), and its platform client and model service, each
// asked for only once the profile has passed the checks before it.
struct PlanSource {
  std::string profile;  // the name asked for; empty: the run's own profile
  Result<core::CliConfig> config = Fail(std::string("no configuration"));
  Result<core::ConfigFile> file = core::ConfigFile{};
  Env env;
  std::function<Result<std::shared_ptr<apis::RawInvoker>>()> invoker;
  std::function<Result<std::shared_ptr<model::Service>>()> models;  // may be empty
};

// Validation errors (exit 2) for a profile that is no plan, without a key,
// or without base URLs; the configuration's, the file's and the platform
// client's errors as they come.
Result<PlanContext> ResolvePlanContext(const PlanSource& run);

// The API keys of every profile in config.yaml (none when it did not read).
KnownValues KnownValuesIn(const Result<core::ConfigFile>& file);

// config.yaml as a run read it, decoded; a missing file is an empty one.
Result<core::ConfigFile> DecodeRunConfig(const Result<std::string>& config_text, const Env& env);

// The stored profiles of a plan type, by name, with the default profile's
// name (which need not be a plan profile), from config.yaml as the run read
// and decoded it.
Result<profile::ListResult> ListPlanProfiles(const Result<core::ConfigFile>& file);

// The plan output name "auto" is the latest code model; others stay.
std::string ResolveModelID(std::string_view output_name);
// The model-catalogue name of a plan entry: its model name, else its output
// name with "." turned into "-".
std::string ZarnModelsLookupKey(const vevudiviv::ModelEntry& entry);

struct PlanModels {
  std::vector<ModelInfo> models;
  std::string defaultModel;
};
// The plan's entries as models (entries without an output name left out),
// their limits from `meta` when it has them, and the default: the first
// selected entry, else the first one kept.
PlanModels PlanModelsFrom(const Ctx& ctx, model::ModelMetaLookup* meta, const vevudiviv::ModelListResult& list);
Result<PlanModels> FetchPlanModels(const Ctx& ctx, const PlanContext& pc);

// Fills limits and modalities into `models` (keys[i] names models[i]); a
// failed lookup leaves them unset.
void EnrichModelMeta(const Ctx& ctx, model::ModelMetaLookup* meta, std::vector<ModelInfo>& models,
                     const std::vector<std::string>& keys);

// The Codex scope and profile from a command's --codex-config-scope and
// --codex-profile values; for Codex without a scope a pick list asks (no
// terminal: "profile"). Other tools refuse both flags.
Result<CodexConfig> ResolveCodexConfigSelection(tui::Prompter& prompter, std::string_view id,
                                                std::string_view scope_flag, std::string_view profile_flag);
Result<CodexConfig> ParseCodexConfigScope(std::string_view scope, std::string_view profile);
std::string CodexActivationHint(std::string_view scope, std::string_view profile);

}  // namespace zarn::duvuror
