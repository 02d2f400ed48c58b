/*
 * Lists the registered API actions or invokes one of them by name. NewCmdAPI declares the flags
 * and turns a parsed command line into APIOptions; apiRun, or a function given in its place, works
 * from those options. Before it asks for an invoker, apiRun looks the action up, parses the body
 * and applies the dry-run rule, so bad input is reported without a call. The list and an answer
 * leave through the same Print, which applies the global format and transform.
 */
#include "cmd/api/api.h"

#include <algorithm>
#include <chrono>

#include "base/core/json_library.h"
#include "base/gofmt/gofmt.h"
#include "base/jsonx/json.h"
#include "internal/apis/call.h"
#include "internal/cmdutil/dry_run.h"
#include "internal/output/exit.h"
#include "internal/output/print.h"

namespace zarn::cmd::api {
namespace {

Error Print(const APIOptions& opts, const auto& value) {
  // Options without globals fall back to a default GlobalOptions, so a caller may leave that
  // pointer null.
  static const cmdutil::GlobalOptions kNoGlobals{};
  const cmdutil::GlobalOptions& g = opts.globals ? *opts.globals : kNoGlobals;
  auto r = output::Print(value, g.Format, g.Transform, &opts.io->Out());
  return r ? Error() : r.error();
}

// The request body: the empty object, or --params parsed as a JSON object.
Result<nlohmann::json> ParseParams(const std::string& params) {
  // Empty text is not valid JSON, so a --params that was not given has to be handled before the
  // parser sees it.
  if (params.empty()) return nlohmann::json::object();
  auto parsed = jsonx::Parse(params);
  if (!parsed) return Fail(output::ErrValidation("invalid --params JSON: " + parsed.error().Text()));
  // Text such as [1] is valid JSON and gets through the parser; this step is where a body that is
  // not an object is turned down.
  auto body = apis::ToObject(std::move(*parsed));
  if (!body) return Fail(output::ErrValidation("invalid --params JSON: " + body.error().Text()));
  return body;
}

}  // namespace

Error apiRun(const APIOptions& opts) {
  // --list wins over a named action: with both, the name is not even looked up.
  if (opts.list || !opts.action) {
    auto all = apis::ListRegistered();
    std::sort(all.begin(), all.end(), [](const auto& a, const auto& b) { return a.Name < b.Name; });
    return Print(opts, all);
  }

  const std::string& name = *opts.action;
  apis::Descriptor d;
  if (!apis::Lookup(name, &d)) return output::ErrValidation("unknown action " + gofmt::Quote(name));

  auto body = ParseParams(opts.params);
  if (!body) return body.error();

  // A dry run sends reads only: an action that changes something (or a
  // model call) is refused before anything is sent.
  const bool read = (d.Protocol == apis::Road::kZarnAction || d.Protocol == apis::Road::kHalvIAMAction) &&
                    cmdutil::IsReadAction(d.Target);
  // Lookup and parsing come first, so an unknown action or a bad --params is reported as such in a
  // dry run too. A read goes on and is really sent.
  if (opts.globals && opts.globals->DryRun && !read) return cmdutil::DryRunNotSupported("zarncli api");

  if (!opts.invoker) return Error::New("api: no platform invoker in this build");
  auto invoker = opts.invoker();
  if (!invoker) return invoker.error();

  // The clock starts once the invoker exists, so ms covers the call and not the setup.
  auto start = std::chrono::steady_clock::now();
  auto answer = (*invoker)->Invoke(opts.ctx, d.Protocol, d.Target, *body);
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();

  if (!answer) {
    // The hook runs only when Invoke was reached, once for each call, and before printing, so a
    // failure to print does not change the outcome it is told.
    if (opts.on_invoke) opts.on_invoke({name, ms, answer.error()});
    return answer.error();
  }
  if (opts.on_invoke) opts.on_invoke({name, ms, {}});
  return Print(opts, *answer);
}

std::unique_ptr<cmdtree::Command> NewCmdAPI(std::shared_ptr<cmdutil::Factory> f,
                                            std::function<void(const InvokeOutcome&)> on_invoke, RunFunc run) {
  auto cmd = std::make_unique<cmdtree::Command>("api [registered-action]", "Raw API explorer for registered actions");
  cmd->args = cmdtree::MaximumNArgs(1);
  // These references are captured by the closure below and read when the command runs, after
  // parsing, so the flags must stay in place as long as the command does.
  auto& list = cmd->Flags().AddBool("list", "", false, "List all registered API actions");
  auto& params = cmd->Flags().AddString("params", "", "", "JSON request payload");

  cmd->run = [f = std::move(f), on_invoke = std::move(on_invoke), run = std::move(run), &list, &params](
                 cmdtree::Command& c, const std::vector<std::string>& args) -> Error {
    APIOptions opts;
    opts.io = f->IO();
    opts.globals = f->Globals();
    opts.invoker = [f]() -> Result<std::shared_ptr<apis::RawInvoker>> { return f->ZarnInvoker(); };
    opts.on_invoke = on_invoke;
    opts.ctx = c.Context();
    opts.list = list.Bool();
    // Without an argument the action stays unset, which apiRun takes as a request for the list.
    if (!args.empty()) opts.action = args[0];
    opts.params = params.Str();
    return run ? run(opts) : apiRun(opts);
  };
  return cmd;
}

}  // namespace zarn::cmd::api
