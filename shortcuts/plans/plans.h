// The plan commands of the `plans` shortcut group: `plans get` (which
// subscription plans the account holds) and `plans model-list` (the models
// of one plan and the current selection).
#pragma once

#include <string>
#include <vector>

#include "shortcuts/common/shortcut.h"

namespace zarn::plans {

std::vector<common::Shortcut> Shortcuts();

Error runPlansGet(const Ctx& ctx, common::RuntimeContext& rc);

// What `plans model-list` works from; the flag layer fills it.
struct ModelListOptions {
  std::string plan;  // --plan as given
};
ModelListOptions bindModelListOptions(const common::RuntimeContext& rc);
Error runPlansModelList(const Ctx& ctx, common::RuntimeContext& rc, const ModelListOptions& opts);

// The --plan value lower-cased and trimmed; empty means "agent-plan-team";
// anything but the four plan keys is a validation error (exit 2).
Result<std::string> parseModelListPlan(std::string_view value);

}  // namespace zarn::plans
