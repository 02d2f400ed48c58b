// `resources list`: which resources one profile may choose as its default
// for a modality, read live from the platform with that profile's own
// credentials, and which of them is the default now.
#pragma once

#include <string>
#include <vector>

#include "shortcuts/common/shortcut.h"

namespace zarn::resources {

std::vector<common::Shortcut> Shortcuts();

// What `resources list` works from; the flag layer fills it.
struct ListOptions {
  std::string profile;   // --profile as given; empty: the active one
  std::string modality;  // --modality as given
};
ListOptions bindListOptions(const common::RuntimeContext& rc);
Error runList(const Ctx& ctx, const ListOptions& opts, const common::Deps& deps);

}  // namespace zarn::resources
