// The `resources` group command, made by the root before the resources records hang
// their commands under it.
#pragma once

#include <memory>

#include "internal/cmdtree/command.h"

namespace zarn::resources {

std::unique_ptr<cmdtree::Command> GroupCmd();

}  // namespace zarn::resources
