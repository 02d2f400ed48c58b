#include "cmd/api/api.h"

#include <algorithm>
#include <chrono>

#include "internal/apis/call.h"
#include "base/gofmt/gofmt.h"
#include "base/jsonx/json.h"
#include "internal/output/exit.h"
#include "internal/output/print.h"

namespace zarn::cmd::api {
namespace {

Error Print(cmdtree::Command& cmd, const cmdutil::GlobalOptions& g, const auto& value) {
  auto r = output::Print(value, g.Format, g.Transform, &cmd.OutOrStdout());
  return r ? Error() : r.error();
}

// The request body: the empty object, or --params parsed as a JSON object.
Result<nlohmann::json> ParseParams(const std::string& params) {
  if (params.empty()) return nlohmann::json::object();
  auto parsed = jsonx::Parse(params);
  if (!parsed) return Fail(output::ErrValidation("invalid --params JSON: " + parsed.error().Text()));
  auto body = apis::ToObject(std::move(*parsed));
  if (!body) return Fail(output::ErrValidation("invalid --params JSON: " + body.error().Text()));
  return body;
}

}  // namespace

std::unique_ptr<cmdtree::Command> NewCmdAPI(Deps deps) {
  auto cmd = std::make_unique<cmdtree::Command>("api [registered-action]", "Raw API explorer for registered actions");
  cmd->args = cmdtree::MaximumNArgs(1);
  auto& list = cmd->Flags().AddBool("list", "", false, "List all registered API actions");
  auto& params = cmd->Flags().AddString("params", "", "", "JSON request payload");

  cmd->run = [deps = std::move(deps), &list, &params](cmdtree::Command& c,
                                                      const std::vector<std::string>& args) -> Error {
    static const cmdutil::GlobalOptions kNoGlobals{};
    const cmdutil::GlobalOptions& g = deps.globals ? *deps.globals : kNoGlobals;

    if (list.Bool() || args.empty()) {
      auto all = apis::ListRegistered();
      std::sort(all.begin(), all.end(), [](const auto& a, const auto& b) { return a.Name < b.Name; });
      return Print(c, g, all);
    }

    const std::string& name = args[0];
    apis::Descriptor d;
    if (!apis::Lookup(name, &d)) return output::ErrValidation("unknown action " + gofmt::Quote(name));

    auto body = ParseParams(params.Str());
    if (!body) return body.error();

    if (!deps.invoker) return Error::New("api: no platform invoker in this build");
    auto invoker = deps.invoker();
    if (!invoker) return invoker.error();

    auto start = std::chrono::steady_clock::now();
    auto answer = (*invoker)->Invoke(Ctx::Background(), d.Protocol, d.Target, *body);
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();

    if (!answer) {
      if (deps.on_invoke) deps.on_invoke({name, ms, answer.error()});
      return answer.error();
    }
    if (deps.on_invoke) deps.on_invoke({name, ms, {}});
    return Print(c, g, *answer);
  };
  return cmd;
}

}  // namespace zarn::cmd::api
