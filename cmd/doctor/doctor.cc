#include "cmd/doctor/doctor.h"

#include "cmd/doctor/diagnose.h"

#include "shortcuts/common/shortcut.h"

namespace zarn::cmd::doctor {

std::unique_ptr<cmdtree::Command> NewCmdDoctor(std::shared_ptr<cmdutil::Factory> f) {
  auto cmd = std::make_unique<cmdtree::Command>("doctor", "Check cli runtime status");
  // Until its own bare run exists, doctor behaves as a group.
  common::MarkGroup(*cmd);
  addDiagnoseCommands(*cmd, f);
  return cmd;
}

}  // namespace zarn::cmd::doctor
