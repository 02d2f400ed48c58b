// `resources list`: which resources one profile may choose as its default
// for a modality, read live from the platform with that profile's own
// credentials, and which of them is the default now.
#pragma once

#include <vector>

#include "shortcuts/common/shortcut.h"

namespace zarn::resources {

std::vector<common::Shortcut> Shortcuts();

}  // namespace zarn::resources
