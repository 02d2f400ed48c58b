// `+deploy`: the guided way to an inference endpoint for a model. It
// resolves the model id, reuses a running endpoint of a custom model,
// makes sure the foundation model is open (asking first), creates the
// endpoint, writes sample code for it under ./zarn-examples/<endpoint id>
// and, on request, makes it the active profile's default for a modality.
#pragma once

#include <vector>

#include "shortcuts/common/shortcut.h"

namespace zarn::workflows {

std::vector<common::Shortcut> DeployShortcuts();

}  // namespace zarn::workflows
