// The `models` commands over the model service: list, search, get, versions,
// finetune-config and the hidden _refresh-cache that the detached cache
// refresh runs.
#pragma once

#include <string>
#include <vector>

#include "internal/service/model/model.h"
#include "shortcuts/common/shortcut.h"

namespace zarn::models {

std::vector<common::Shortcut> Shortcuts();

// --- Each command's options record (the service's input where that is all
// the command takes), the binding that fills it from the flags and the
// arguments, and the run function over it. ---

model::ListFoundationModelsInput bindListOptions(const common::RuntimeContext& rc);
Error runList(const Ctx& ctx, const model::ListFoundationModelsInput& opts, const common::Deps& deps);

struct SearchOptions {
  model::SearchModelsInput input;
  bool size_set = false;  // --size was given (a negative one is refused)
};
SearchOptions bindSearchOptions(const common::RuntimeContext& rc);
Error runSearch(const Ctx& ctx, const SearchOptions& opts, const common::Deps& deps);

model::GetModelDetailInput bindGetOptions(const common::RuntimeContext& rc);
Error runGet(const Ctx& ctx, const model::GetModelDetailInput& opts, const common::Deps& deps);

struct VersionsOptions {
  std::string model;  // --model, else the argument
};
VersionsOptions bindVersionsOptions(const common::RuntimeContext& rc);
Error runVersions(const Ctx& ctx, const VersionsOptions& opts, const common::Deps& deps);

model::GetFinetuneConfigInput bindFinetuneConfigOptions(const common::RuntimeContext& rc);
Error runFinetuneConfig(const Ctx& ctx, const model::GetFinetuneConfigInput& opts, const common::Deps& deps);

// The cache scope to refresh: --cache-profile, --cache-region, --cache-project.
struct RefreshCacheOptions {
  std::string profile;
  std::string region;
  std::string project;
};
RefreshCacheOptions bindRefreshCacheOptions(const common::RuntimeContext& rc);
Error runRefreshCache(const Ctx& ctx, const RefreshCacheOptions& opts, const common::Deps& deps);

}  // namespace zarn::models
