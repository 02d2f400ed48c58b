/*
 * Builds the doctor command group and carries out the bare status and the explanation of an error
 * code. A command's callback works in two steps: FillOptions puts the factory, streams, global
 * options and context into a record, then a run function works on that record and hands its error
 * back to the command tree. Both results leave through DoctorOptions::Print, which applies the
 * run's format and transform.
 */
#include "cmd/doctor/doctor.h"

#include "base/core/strings.h"
#include "base/gofmt/gofmt.h"
#include "cmd/doctor/diagnose.h"
#include "cmd/doctor/metrics.h"
#include "internal/output/print.h"
#include "internal/service/doctor/errorcode/errorcode.h"
#include "internal/store/config_file.h"

namespace zarn::cmd::doctor {

namespace {

constexpr std::string_view kErrorLong =
    "Translate a Halvex Zarn / common error code into a structured diagnosis:\n"
    "root cause, a runnable fix hint, and the zarncli-doctor skill reference to load\n"
    "for the full remediation.\n"
    "\n"
    "Read-only: it never regenerates or mutates anything. For composite codes such as\n"
    "OutputVideoSensitiveContentDetected.PolicyViolation it returns root-cause\n"
    "candidates plus the skill reference; the agent disambiguates by following it.\n"
    "\n"
    "Catalog: see skills/zarncli-doctor/references/error-codes.md (Zarn + common codes).";

std::unique_ptr<cmdtree::Command> NewCmdError(const std::shared_ptr<cmdutil::Factory>& f) {
  auto cmd = std::make_unique<cmdtree::Command>(
      "error <code>", "Diagnose an Zarn error code and route to its fix reference", std::string(kErrorLong));
  cmd->args = cmdtree::ExactArgs(1);
  // The factory is captured by value, so the command shares ownership and the callback may run
  // after this function has returned.
  cmd->run = [f](cmdtree::Command& c, const std::vector<std::string>& args) -> Error {
    ErrorOptions opts;
    FillOptions(opts, f, c);
    // ExactArgs(1) has already checked the count, so at(0) cannot throw.
    opts.code = args.at(0);
    return errorRun(opts);
  };
  return cmd;
}

}  // namespace

const cmdutil::GlobalOptions& DoctorOptions::Globals() const {
  // The fallback is static because a reference is returned; a local record would be gone by the
  // time the caller reads it.
  static const cmdutil::GlobalOptions kNone{};
  return globals ? *globals : kNone;
}

const Env& DoctorOptions::Environment() const {
  static const Env kNone;
  return factory ? factory->Environment() : kNone;
}

Error DoctorOptions::Print(const reflect::Value& value) const {
  const auto& g = Globals();
  // io must be set by now. FillOptions sees to that; a record filled by hand has to do it itself.
  auto r = output::PrintValue(value, g.Format, g.Transform, &io->Out());
  return r ? Error() : r.error();
}

void FillOptions(DoctorOptions& opts, const std::shared_ptr<cmdutil::Factory>& f, const cmdtree::Command& cmd) {
  opts.factory = f;
  if (f) {
    opts.io = f->IO();
    opts.globals = f->Globals();
  }
  // Covers both a null factory and one that returns no streams.
  if (!opts.io) opts.io = tui::IOStreams::System();
  opts.ctx = cmd.Context();
}

Error doctorRun(const DoctorOptions& opts) {
  return opts.Print(reflect::Value::Object({
      {"config_path", reflect::Value::String(store::ConfigPath(opts.Environment()))},
      {"ok", reflect::Value::Bool(true)},
  }));
}

Error errorRun(const ErrorOptions& opts) {
  // The lookup and the message both use the trimmed code, so an argument of two spaces is reported
  // as "".
  const std::string code = Trimmed(opts.code);
  auto diagnosis = errorcode::Diagnose(code, opts.Environment());
  if (!diagnosis) {
    // The number is taken from the table at run time, so the message follows when codes are added.
    return Error::New("unknown Zarn error code " + gofmt::Quote(code) + "; " +
                      std::to_string(errorcode::SupportedCodes().size()) +
                      " codes registered (see skills/zarncli-doctor/references/error-codes.md)");
  }
  return opts.Print(reflect::ToValue(*diagnosis));
}

std::unique_ptr<cmdtree::Command> NewCmdDoctor(std::shared_ptr<cmdutil::Factory> f) {
  auto cmd = std::make_unique<cmdtree::Command>("doctor", "Check cli runtime status");
  // A word after `doctor` that names no subcommand is refused, not ignored.
  cmd->args = cmdtree::NoArgs();
  cmd->run = [f](cmdtree::Command& c, const std::vector<std::string>&) -> Error {
    DoctorOptions opts;
    FillOptions(opts, f, c);
    return doctorRun(opts);
  };
  cmd->AddCommand(NewCmdError(f));
  cmd->AddCommand(newInferEndpointCommand(f));
  cmd->AddCommand(NewCmdMetrics(f));
  cmd->AddCommand(newModelCommand(f));
  return cmd;
}

}  // namespace zarn::cmd::doctor
