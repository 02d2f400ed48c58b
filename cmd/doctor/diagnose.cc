/*
 * Builds and runs two diagnosis commands, one for an inference endpoint and one for a foundation
 * model. Both are made by newDiagnoseCommand, which turns the argument and flags into
 * DiagnoseOptions and calls the run function it was given. Each run function first checks the
 * target and window, then either prints a plan of calls for a dry run or gathers the services,
 * hands them to a diagnoser and prints its report. Since the checks come first, a dry run fails on
 * bad input just as a real run does.
 */
#include "cmd/doctor/diagnose.h"

#include "base/core/json_library.h"
#include "base/core/strings.h"
#include "base/gofmt/gofmt.h"
#include "internal/apis/mtw/mtw.h"
#include "internal/output/exit.h"
#include "internal/output/print.h"
#include "internal/service/doctor/common/common.h"
#include "internal/service/doctor/inferendpoint/inferendpoint.h"
#include "internal/service/doctor/model/model.h"
#include "internal/service/inferendpoint/inferendpoint.h"
#include "internal/service/model/model.h"
#include "internal/service/mtw/mtw.h"
#include "internal/service/usage/usage.h"

namespace zarn::cmd::doctor {
namespace {

constexpr std::string_view kAutoBindHelp =
    "MTW 订阅 + SLR 都已开通但 telemetry 未绑定 MTW workspace 时, 自动建 zarn_default + 绑 zarn telemetry "
    "(订阅 / SLR 缺失时仍只给云产品开通页跳转链接, 不会替用户开通)";

// Put into the long help of both commands, so the wording has to fit an endpoint as well as a
// model. It ends with a newline; the "\n" that follows it in each text makes the blank line.
constexpr std::string_view kPrecheckHelp =
    "MTW precheck: 该命令依赖账号已开通 MTW + 已建立跨服务授权 (SLR) +\n"
    "zarn telemetry 已绑定一个 MTW workspace. 缺其中任意一步, 命令直接报\n"
    "ExitError 并打出云产品开通页跳转链接 (LinkOpenMgmtCloudProduct).\n"
    "\n"
    "  --auto-bind: 当账号订阅 + SLR 都已开通, 但 telemetry 未绑定 MTW workspace\n"
    "  时, 自动 (a) 复用账号下首个 workspace, 没有就建 zarn_default\n"
    "  (mtw.standard.15d / 防误删); (b) 调 CreateTelemetryConfig 绑到 zarn\n"
    "  observability — 跟 riri 控制台「一键开启监控」向导端到端等价. 仅在\n"
    "  「订阅 + SLR 都已通过」时生效, 订阅 / SLR 缺失时仍只给跳转链接.\n";

// The text is joined on the first call and kept in a static, so the returned reference stays valid
// for the rest of the run.
const std::string& inferEndpointLong() {
  static const std::string text =
      "Run the §6.6.2 check list against an inference endpoint:\n"
      "\n"
      "  endpoint.exists / endpoint.status / endpoint.model_info  (Zarn GetEndpoint)\n"
      "  endpoint.usage                                            (Zarn GetInferenceUsage)\n"
      "  endpoint.errors / endpoint.error_rate                     (MTW, currently pending)\n"
      "  endpoint.quota_pressure                                   (Zarn ListModelRateLimit + MTW peak)\n"
      "\n" +
      std::string(kPrecheckHelp) +
      "\n"
      "Read-only. The output JSON keeps a stable schema:non-applicable / not-yet-wired\n"
      "checks become 'pending=true' instead of being omitted, so agents can branch on\n"
      "data presence.";
  return text;
}

// Missing data is described differently here than for endpoints: zero values in place of
// 'pending=true'. The two texts can't simply be merged.
const std::string& modelLong() {
  static const std::string text =
      "Run the §6.5.1 check list against a foundation model:\n"
      "\n"
      "  exists                          (Zarn GetFoundationModel)\n"
      "  endpoint_total / state_distribution (Zarn ListEndpoints by model)\n"
      "  usage                           (Zarn GetInferenceUsage by model)\n"
      "  errors / error_rate             (MTW PromQL by base_model)\n"
      "  account_quota_pressure          (Zarn ListModelRateLimit + MTW RPM peak)\n"
      "\n"
      "Read-only by default; --auto-bind makes errors / error_rate / quota.peak\n"
      "work end-to-end on a fresh account by binding MTW if needed (see below).\n"
      "\n" +
      std::string(kPrecheckHelp) +
      "\n"
      "Read-only. The output JSON keeps a stable schema; missing data falls back to\n"
      "zero values (errors=0, peak=0, etc.) so agents can branch on data presence\n"
      "without parsing pending/reason fields.";
  return text;
}

// If the global options can't be read, the value is still printed, with the format and transform
// of a default GlobalOptions.
Error print(const DiagnoseOptions& opts, const reflect::Value& value) {
  const auto globals = opts.factory->Globals();
  const cmdutil::GlobalOptions g = globals ? *globals : cmdutil::GlobalOptions{};
  auto r = output::PrintValue(value, g.Format, g.Transform, &opts.factory->IO()->Out());
  return r ? Error() : r.error();
}

bool dryRun(const DiagnoseOptions& opts) {
  const auto globals = opts.factory->Globals();
  return globals && globals->DryRun;
}

// The plan of a dry run; its keys come out in alphabetical order.
Error printPlan(const DiagnoseOptions& opts, std::string_view command, std::string_view key,
                const std::string& target, std::chrono::nanoseconds window, std::vector<std::string> would_call) {
  const auto globals = opts.factory->Globals();
  // `key` names the field that holds the target, "endpoint_id" or "model_name". The window is
  // written from the parsed value, so a blank --window shows up as the 24 hours it stands for.
  nlohmann::json plan = {{"dry_run", true},
                         {"command", command},
                         {std::string(key), target},
                         {"window", gofmt::Duration(window)},
                         {"format", globals ? globals->Format : std::string()},
                         {"would_call", std::move(would_call)}};
  return print(opts, reflect::ToValue(plan));
}

// The three services the diagnoses need, and the metrics one when it can be
// made (without it the metric steps are left empty).
Result<::zarn::doctor::common::Deps> services(const cmdutil::Factory& f) {
  ::zarn::doctor::common::Deps s;
  // The first of the three required services that can't be made ends the function with its error,
  // and the later ones are not tried.
  auto endpoints = f.Service<inferendpoint::Service>();
  if (!endpoints) return Fail(endpoints.error());
  s.Endpoints = *endpoints;
  auto usage = f.Service<usage::Service>();
  if (!usage) return Fail(usage.error());
  s.Usage = *usage;
  auto models = f.Service<model::Service>();
  if (!models) return Fail(models.error());
  s.Models = *models;
  // Unlike above, a failure is not returned; Metrics just keeps its initial value.
  if (auto metrics = f.Service<mtw::Service>()) s.Metrics = *metrics;
  return s;
}

// Input that has passed `check`: a trimmed, non-empty target and a window above zero. The run
// functions unpack it by position, so the order of the two fields matters.
struct Checked {
  std::string target;
  std::chrono::nanoseconds window;
};

// The target is tested before the window, so with both wrong the user sees `blank_message`. The
// trimmed target is the one used later: " abc " is planned and diagnosed as "abc".
Result<Checked> check(const DiagnoseOptions& opts, std::string_view blank_message) {
  const std::string target = Trimmed(opts.target);
  if (target.empty()) return Fail(output::ErrValidation(std::string(blank_message)));
  auto window = parseWindow(opts.window);
  if (!window) return Fail(window.error());
  return Checked{target, *window};
}

std::unique_ptr<cmdtree::Command> newDiagnoseCommand(std::string use, std::string short_help, std::string long_help,
                                                     std::string window_help, std::shared_ptr<cmdutil::Factory> f,
                                                     Error (*run)(const DiagnoseOptions&)) {
  auto cmd = std::make_unique<cmdtree::Command>(std::move(use), std::move(short_help), std::move(long_help));
  // Guarantees that args.at(0) below exists. It may still be blank, which `check` catches.
  cmd->args = cmdtree::ExactArgs(1);
  // Kept as text until the run function parses it. The default matches the 24 hours parseWindow
  // returns for blank text; change the two together.
  auto& window = cmd->Flags().AddString("window", "", "24h", std::move(window_help));
  auto& auto_bind = cmd->Flags().AddBool("auto-bind", "", false, std::string(kAutoBindHelp));
  // The closure shares ownership of the factory, but holds the two flags by reference, so it must
  // not outlive the command's flags.
  cmd->run = [f = std::move(f), run, &window, &auto_bind](cmdtree::Command& c,
                                                          const std::vector<std::string>& args) -> Error {
    DiagnoseOptions opts;
    opts.factory = f;
    opts.ctx = c.Context();
    opts.target = args.at(0);
    opts.window = window.Str();
    opts.auto_bind = auto_bind.Bool();
    return run(opts);
  };
  return cmd;
}

}  // namespace

// Blank text gives 24 hours and " 1h " gives one hour. "0s" and "-1h" parse but are refused, so
// callers can count on a window above zero.
Result<std::chrono::nanoseconds> parseWindow(std::string_view text) {
  const std::string_view trimmed = TrimSpace(text);
  if (trimmed.empty()) return std::chrono::nanoseconds(std::chrono::hours(24));
  auto d = gofmt::ParseDuration(trimmed);
  if (!d) return Fail(output::ErrValidation("invalid --window " + gofmt::Quote(trimmed) + ": " + d.error().Text()));
  if (*d <= std::chrono::nanoseconds::zero()) return Fail(output::ErrValidation("--window must be > 0"));
  return *d;
}

Error inferEndpointRun(const DiagnoseOptions& opts) {
  auto checked = check(opts, "endpoint id is required");
  if (!checked) return checked.error();
  const auto& [id, window] = *checked;
  // Returns before services() is called, so a dry run creates none of the services and no
  // diagnoser.
  if (dryRun(opts)) {
    const std::string quoted = gofmt::Quote(id);
    const std::string span = gofmt::Duration(window);
    // This list is written by hand and not taken from the diagnoser, so a change in the calls
    // Diagnose makes has to be repeated here. The first entry depends on the ID: a preset endpoint
    // is described through a different call than an ordinary one.
    return printPlan(opts, "doctor infer-endpoint", "endpoint_id", id, window,
                     {::zarn::doctor::common::IsPresetEndpointID(id) ? "Zarn InnerDescribeModelEndpointDetail(id=" + quoted + ")"
                                                     : "Zarn GetEndpoint(id=" + quoted + ")",
                      "Zarn GetInferenceUsage(endpoint=" + quoted + ", interval=Hour, window=" + span + ")",
                      "Zarn GetFoundationModel (resolve model_info)", "Zarn ListModelRateLimit (quota_pressure.limit)",
                      "Zarn ListTelemetryConfigs (resolve MTW workspace_id, soft-dep)",
                      "MTW QueryRange × N (errors / error_rate / RPM peak / TPM peak, window=" + span + ")"});
  }
  auto s = services(*opts.factory);
  if (!s) return s.error();
  // The services are moved into the diagnoser, so `s` must not be used after this line.
  auto diagnoser = ::zarn::doctor::inferendpoint::New(std::move(*s));
  ::zarn::doctor::inferendpoint::DiagnoseInput in{.EndpointID = id, .Window = window, .AutoBind = opts.auto_bind};
  auto report = diagnoser->Diagnose(opts.ctx, &in);
  // Only a failure of Diagnose itself becomes the command's error. The content of a report is not
  // examined here, so one that lists problems is printed like any other.
  if (!report) return report.error();
  return print(opts, reflect::ToValue(*report));
}

// Follows the same steps as inferEndpointRun, with a model name as the target and no special case
// for preset IDs.
Error modelRun(const DiagnoseOptions& opts) {
  auto checked = check(opts, "model name is required");
  if (!checked) return checked.error();
  const auto& [name, window] = *checked;
  if (dryRun(opts)) {
    const std::string quoted = gofmt::Quote(name);
    const std::string span = gofmt::Duration(window);
    // Also written by hand; keep it in step with what the model diagnoser calls.
    return printPlan(opts, "doctor model", "model_name", name, window,
                     {"Zarn GetFoundationModel(name=" + quoted + ")",
                      "Zarn ListEndpoints(filter=foundation_model=" + quoted + ", page-all)",
                      "Zarn InnerDescribeModelEndpoints(filter=foundation_model_names=[" + quoted + "], page-all)",
                      "Zarn GetInferenceUsage(model=" + quoted + ", interval=Hour, window=" + span + ")",
                      "Zarn ListModelRateLimit(model=" + quoted + ")",
                      "Zarn ListTelemetryConfigs (resolve MTW workspace_id, soft-dep)",
                      "MTW QueryRange × N (errors / error_rate / RPM peak, window=" + span + ")"});
  }
  auto s = services(*opts.factory);
  if (!s) return s.error();
  auto diagnoser = ::zarn::doctor::model::New(std::move(*s));
  ::zarn::doctor::model::DiagnoseInput in{.ModelName = name, .Window = window, .AutoBind = opts.auto_bind};
  auto report = diagnoser->Diagnose(opts.ctx, &in);
  if (!report) return report.error();
  return print(opts, reflect::ToValue(*report));
}

std::unique_ptr<cmdtree::Command> newInferEndpointCommand(std::shared_ptr<cmdutil::Factory> f) {
  return newDiagnoseCommand(
      "infer-endpoint <endpoint-id>", "Diagnose an inference endpoint (status, model, usage, quota pressure)",
      inferEndpointLong(), "Look-back window as a duration, e.g. 1h or 24h (7d is not accepted)", std::move(f),
      inferEndpointRun);
}

std::unique_ptr<cmdtree::Command> newModelCommand(std::shared_ptr<cmdutil::Factory> f) {
  // --window goes through the same parseWindow as for infer-endpoint, so the limit named in that
  // command's help applies here too.
  return newDiagnoseCommand("model <model-name>",
                            "Diagnose a foundation model (existence, endpoints, usage, error rate, quota)", modelLong(),
                            "Look-back window as a duration, e.g. 1h or 24h", std::move(f), modelRun);
}

}  // namespace zarn::cmd::doctor
