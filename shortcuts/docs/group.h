// The `docs` group command, made by the root before the docs records hang
// their commands under it.
#pragma once

#include <memory>

#include "internal/cmdtree/command.h"

namespace zarn::docscmd {

std::unique_ptr<cmdtree::Command> GroupCmd();

}  // namespace zarn::docscmd
