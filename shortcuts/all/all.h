// Every shortcut record of the tool, in group order, and their registration
// under the root command.
#pragma once

#include <vector>

#include "shortcuts/common/shortcut.h"

namespace zarn::shortcuts {

// The records of all shortcut groups concatenated in group order: models,
// usage, billing, docs, inferendpoint, plans, profile, resources, iam,
// helper, workflows, train, pricing. Each group adds its list here as it
// is built.
std::vector<common::Shortcut> All();

// RegisterAll(root, All(), binding).
void Register(cmdtree::Command& root, const common::Binding& binding);

}  // namespace zarn::shortcuts
