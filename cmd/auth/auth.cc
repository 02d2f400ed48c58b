#include "cmd/auth/auth.h"

#include "shortcuts/common/shortcut.h"

namespace zarn::cmd::auth {

std::unique_ptr<cmdtree::Command> NewCmdAuth(std::shared_ptr<cmdutil::Factory> f) {
  auto cmd = std::make_unique<cmdtree::Command>("auth", "Authentication management");
  common::MarkGroup(*cmd);
  return cmd;
}

}  // namespace zarn::cmd::auth
