// The `models` commands over the model service: list, search, get, versions,
// finetune-config and the hidden _refresh-cache that the detached cache
// refresh runs.
#pragma once

#include <vector>

#include "shortcuts/common/shortcut.h"

namespace zarn::models {

std::vector<common::Shortcut> Shortcuts();

}  // namespace zarn::models
