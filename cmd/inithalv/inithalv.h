// The `init-halv` command: makes the tool ready without any question from
// injected HALV_INIT_* variables (cloud workstations, CI jobs).
#pragma once

#include <memory>

#include "internal/cmdtree/command.h"
#include "internal/cmdutil/factory.h"

namespace zarn::cmd::inithalv {

std::unique_ptr<cmdtree::Command> NewCmdInitHalv(std::shared_ptr<cmdutil::Factory> f);

}  // namespace zarn::cmd::inithalv
