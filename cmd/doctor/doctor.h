// The `doctor` command: what is wrong with the tool, an endpoint, a model or
// an error code. Bare, it confirms that the tool runs and where its
// configuration lives; `doctor error` explains a platform error code from
// the built-in table; the diagnosis commands (cmd/doctor/diagnose.h) and
// `doctor metrics` (cmd/doctor/metrics.h) join the group.
//
// Each command is a flag layer that fills its options record and calls its
// run function, which works on the record alone, so tests call the run
// functions with their own factory and streams.
#pragma once

#include <memory>
#include <string>

#include "base/core/ctx.h"
#include "base/core/error.h"
#include "base/reflect/value.h"
#include "internal/cmdtree/command.h"
#include "internal/cmdutil/factory.h"
#include "internal/tui/iostreams.h"

namespace zarn::cmd::doctor {

// What every doctor command works with.
struct DoctorOptions {
  std::shared_ptr<cmdutil::Factory> factory;
  std::shared_ptr<tui::IOStreams> io;
  std::shared_ptr<const cmdutil::GlobalOptions> globals;  // null: the zero record
  Ctx ctx = Ctx::Background();

  const cmdutil::GlobalOptions& Globals() const;
  // The factory's environment; an empty one without a factory.
  const Env& Environment() const;
  // Prints one value on io's output through the run's --format and --transform.
  Error Print(const reflect::Value& value) const;
};

// The common options of one run of `cmd` over the factory `f`: its streams
// and global options, and the command's context.
void FillOptions(DoctorOptions& opts, const std::shared_ptr<cmdutil::Factory>& f, const cmdtree::Command& cmd);

struct ErrorOptions : DoctorOptions {
  std::string code;  // the argument as given
};

// Bare `doctor`: {"config_path", "ok": true}; reads no configuration.
Error doctorRun(const DoctorOptions& opts);
// `doctor error <code>`: the diagnosis of the trimmed code, or a plain error
// naming how many codes the table knows.
Error errorRun(const ErrorOptions& opts);

// The doctor command and its subcommands, each over the factory `f`.
std::unique_ptr<cmdtree::Command> NewCmdDoctor(std::shared_ptr<cmdutil::Factory> f);

}  // namespace zarn::cmd::doctor
