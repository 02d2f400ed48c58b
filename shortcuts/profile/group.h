// The `profile` group command, made by the root before the profile records hang
// their commands under it.
#pragma once

#include <memory>

#include "internal/cmdtree/command.h"

namespace zarn::profile {

std::unique_ptr<cmdtree::Command> GroupCmd();

}  // namespace zarn::profile
