// The `auth` command group: signing the tool in to the cloud and out again.
#pragma once

#include <memory>

#include "internal/cmdtree/command.h"
#include "internal/cmdutil/factory.h"

namespace zarn::cmd::auth {

// The group command; its subcommands (login, status, whoami, logout,
// apikey) join it here as they are built, each over the factory `f` (its
// streams, prompter and clients).
std::unique_ptr<cmdtree::Command> NewCmdAuth(std::shared_ptr<cmdutil::Factory> f);

}  // namespace zarn::cmd::auth
