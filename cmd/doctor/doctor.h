// The `doctor` command: what is wrong with the tool, an endpoint, a model or
// an error code.
#pragma once

#include <memory>

#include "internal/cmdtree/command.h"
#include "internal/cmdutil/factory.h"

namespace zarn::cmd::doctor {

// The doctor command; its subcommands (error, infer-endpoint, metrics,
// model) and its own bare run join it here as they are built, each over
// the factory `f` (its streams, prompter and clients).
std::unique_ptr<cmdtree::Command> NewCmdDoctor(std::shared_ptr<cmdutil::Factory> f);

}  // namespace zarn::cmd::doctor
