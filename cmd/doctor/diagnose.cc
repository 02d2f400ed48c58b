#include "cmd/doctor/diagnose.h"

namespace zarn::cmd::doctor {

// Adds nothing: the group stands on its bare run and `error`.
void addDiagnoseCommands(cmdtree::Command&, const std::shared_ptr<cmdutil::Factory>&) {}

}  // namespace zarn::cmd::doctor
