// The diagnosis commands of the doctor group (`infer-endpoint` and `model`),
// kept apart from the group itself so that they grow in their own file.
#pragma once

#include <memory>

#include "internal/cmdtree/command.h"
#include "internal/cmdutil/factory.h"

namespace zarn::cmd::doctor {

// Adds the diagnosis commands to `doctor`, each over the factory `f`.
void addDiagnoseCommands(cmdtree::Command& doctor, const std::shared_ptr<cmdutil::Factory>& f);

}  // namespace zarn::cmd::doctor
