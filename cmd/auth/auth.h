// The `auth` command group: signing the tool in to the cloud and out again.
#pragma once

#include <memory>

#include "internal/cmdtree/command.h"

namespace zarn::cmd::auth {

// The group command; its subcommands (login, status, whoami, logout,
// apikey) join it here as they are built.
std::unique_ptr<cmdtree::Command> NewCmdAuth();

}  // namespace zarn::cmd::auth
