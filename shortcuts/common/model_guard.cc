/*
 * Makes sure a model is open for the account before a run uses it, and opens it when the user
 * agrees. EnsureModelAvailable asks for the state, then checks the account, then gets consent,
 * then opens and waits; each step can end the run. EnsureModelOpenForRun is the entry for
 * commands: a dry run just probes and prints a note, while a real run fills the guard's options
 * and goes through those steps.
 */
#include "shortcuts/common/model_guard.h"

#include "base/gofmt/gofmt.h"
#include "internal/confirm/confirm.h"
#include "internal/output/exit.h"
#include "internal/output/hints.h"
#include "internal/service/account/account.h"
#include "shortcuts/common/runtime_context.h"
#include "internal/service/modelactivation/modelactivation.h"

namespace zarn::common {

Error EnsureModelAvailable(const Ctx& ctx, const tui::IOStreams& io, modelactivation::Service& service,
                           std::string_view model, bool yes, const ModelGuardOptions& options) {
  auto available = service.CheckModelAvailable(ctx, model);
  if (!available) return available.error();
  if (*available) return {};

  // Comes before the consent question, so an unverified account is not asked to agree to something
  // it cannot have. If the check itself fails, the run goes on.
  if (options.invoker != nullptr && options.account_verified) {
    auto verified = options.account_verified(ctx, *options.invoker);
    if (verified && !*verified) return output::NotVerifiedError(options.env);
  }

  const std::string quoted = gofmt::Quote(model);
  std::ostream& err = io.ErrOut();
  // `yes` counts at a terminal, where it is handed to Confirm. Without one it is ignored, and just
  // the environment variable lets the opening proceed, because it creates billed resources.
  if (io.IsInteractive()) {
    auto agreed = confirm::Confirm(io, "模型 " + quoted + " 未开通，开通后会产生账号级计费资源，确认开通?",
                                   "开通模型是计费写操作。", yes);
    if (!agreed) return agreed.error();
    if (!*agreed) return Error::New("操作已取消：模型未开通");
  } else if (!confirm::HeadlessEnvAllowed(kAllowHeadlessActivationEnv, options.env)) {
    return output::NewExitError(
        2, output::ErrDetail{"model_activation_required",
                             "模型 " + quoted + " 未开通；开通是账号级计费写操作，非交互环境拒绝自动开通",
                             "请在真实终端运行该命令以确认开通，或在网页 console 开通：" +
                                 output::FormatModelOpenURL("", options.env) +
                                 "。注意：非交互下 --yes 不授权开通；确属无人值守自动化再显式设 "
                                 "ZARNCLI_ALLOW_HEADLESS_ACTIVATION=1"});
  } else {
    err << "[zarncli] ZARNCLI_ALLOW_HEADLESS_ACTIVATION 已设；非交互开通模型 " << quoted << "（账号级计费写操作）。\n";
  }

  err << "正在开通模型 " << quoted << "，请稍候...\n";
  // Flushed so that the note is visible while the polling below blocks.
  err.flush();
  if (Error failed = service.OpenModelActivationItemWithPolling(ctx, model, options.open_options)) {
    Error translated = output::TranslateAPIError(failed, model, options.env);
    // An unchanged error means there was no translation for it, so it gets the general prefix
    // instead.
    if (!translated.SameAs(failed)) return translated;
    return Wrap("模型开通失败", failed);
  }
  err << "模型 " << quoted << " 已成功开通\n";
  err.flush();
  return {};
}

Error EnsureModelOpenForRun(const Ctx& ctx, const Deps& deps, std::string_view model, bool dry_run, bool yes,
                            std::string_view real_run) {
  if (deps.Factory() == nullptr) return Error::New("no factory");
  auto activation = deps.Factory()->Service<modelactivation::Service>();
  if (!activation) return activation.error();
  const std::string quoted = gofmt::Quote(model);
  const std::string when(real_run);
  if (dry_run) {
    auto open = (*activation)->ProbeModelAvailable(ctx, model);
    // A failed probe must not fail a dry run; it becomes a note and the result is still success.
    if (!open) {
      deps.Stderr() << "ℹ 未能确认模型 " << quoted << " 的开通状态（探测失败: " << open.error().Text()
                    << "）；不影响预演，真实" << when << "前会再检测。\n";
    } else if (!*open) {
      deps.Stderr() << "⚠ 模型 " << quoted << " 未开通；真实" << when
                    << "时会请求开通（账号级计费写操作，需 --yes 或交互确认）。预演不会开通。\n";
    }
    deps.Stderr().flush();
    return {};
  }
  ModelGuardOptions guard;
  guard.env = deps.Environment();
  auto invoker = deps.ZarnInvoker();
  // Borrowed from `invoker`, which lives until the guard call below returns. Without a client the
  // account check is left out rather than failing the run.
  if (invoker) guard.invoker = invoker->get();
  guard.account_verified = [](const Ctx& c, apis::RawInvoker& inv) -> Result<bool> {
    auto status = account::DescribeVerification(c, inv);
    if (!status) return Fail(status.error());
    return status->Verified;
  };
  return EnsureModelAvailable(ctx, deps.IO(), **activation, model, yes, guard);
}

}  // namespace zarn::common
