#include <map>

#include "base/core/strings.h"
#include "base/gofmt/gofmt.h"
#include "internal/confirm/confirm.h"
#include "internal/service/train/train.h"
#include "shortcuts/train/train.h"

namespace zarn::traincmd {

namespace {

// The project as the questions name it.
std::string projectShown(const std::string& project) {
  return gofmt::Quote(project.empty() ? "<active profile project>" : project);
}

Error update(const Ctx& ctx, const common::Deps& deps, const train::UpdateLQSConfigInput& in) {
  auto service = deps.Factory()->Service<train::Service>();
  if (!service) return service.error();
  return (*service)->UpdateLQSConfig(ctx, &in);
}

}  // namespace

// Blocks only when the service answers that LQS is disabled. If the state cannot be read, it warns
// on stderr and returns success, so a failed lookup does not stop the job; failing to obtain the
// service at all is still an error.
Error preflightLQSEnabledForTrajectory(const Ctx& ctx, const common::Deps& deps) {
  auto service = deps.Factory()->Service<train::Service>();
  if (!service) return service.error();
  // Passes null because this check has no project name to give, unlike runLQSGet, which sends the
  // one from its options.
  auto config = (*service)->GetLQSConfig(ctx, nullptr);
  if (!config) {
    deps.Stderr() << "[warn] could not verify project LQS state: " << config.error().Text() << " (continuing)\n";
    return {};
  }
  if (config->Enabled) return {};
  return Error::New(
      "--enable-trajectory needs project-level LQS to be enabled first.\n"
      "  Status: disabled\n"
      "  Fix:    zarncli train finetune lqs config enable --yes\n"
      "          (creates billable Halv LQS topics; sub-account: ask main-account admin via riri console → 模型精调 → "
      "LQS配置)\n"
      "  Skip:   drop --enable-trajectory (job will run without trajectory log)");
}

LQSOptions bindLQSGetOptions(const common::RuntimeContext& rc) {
  return {.project_name = std::string(TrimSpace(rc.Str("project-name")))};
}

// Leaves dry_run at its default; the disable and delete commands do not read it.
LQSOptions bindLQSChangeOptions(const common::RuntimeContext& rc) {
  return {.project_name = std::string(TrimSpace(rc.Str("project-name"))), .yes = rc.Bool("yes")};
}

LQSOptions bindLQSEnableOptions(const common::RuntimeContext& rc) {
  return {.project_name = std::string(TrimSpace(rc.Str("project-name"))),
          .yes = rc.Bool("yes"),
          .dry_run = rc.Bool("dry-run")};
}

Error runLQSGet(const Ctx& ctx, const LQSOptions& opts, const common::Deps& deps) {
  auto service = deps.Factory()->Service<train::Service>();
  if (!service) return service.error();
  train::LQSConfigInput in{opts.project_name};
  auto out = (*service)->GetLQSConfig(ctx, &in);
  if (!out) return out.error();
  return deps.Out(*out);
}

Error runLQSEnable(const Ctx& ctx, const LQSOptions& opts, const common::Deps& deps) {
  // A dry run asks nothing but still calls UpdateLQSConfig below, with DryRun set in the request.
  if (!opts.dry_run) {
    if (Error err = confirm::MustConfirm(
            deps.IO(), "Enable finetune LQS for project " + projectShown(opts.project_name) + "?",
            "This creates four post-paid Halv LQS topics (trajectory / custom log / trace / explainability). Charges "
            "accrue per ingested log volume — see the riri console LQS pricing card for unit cost.",
            opts.yes)) {
      return err;
    }
  }
  auto service = deps.Factory()->Service<train::Service>();
  if (!service) return service.error();
  train::UpdateLQSConfigInput in{.ProjectName = opts.project_name, .EnableLQSConfig = true, .DryRun = opts.dry_run};
  if (Error err = (*service)->UpdateLQSConfig(ctx, &in)) return err;
  // Returns before the read-back, and prints a marker in place of a configuration.
  if (opts.dry_run) return deps.Out(std::map<std::string, bool>{{"enabled_dry_run", true}});
  // Reads the state again so that the output shows the service's answer and not an echo of the
  // request. An error from this read is returned although the update before it succeeded.
  train::LQSConfigInput read{opts.project_name};
  auto out = (*service)->GetLQSConfig(ctx, &read);
  if (!out) return out.error();
  return deps.Out(*out);
}

Error runLQSDisable(const Ctx& ctx, const LQSOptions& opts, const common::Deps& deps) {
  if (Error err = confirm::MustConfirm(
          deps.IO(), "Disable finetune LQS for project " + projectShown(opts.project_name) + "?",
          "Stops new LQS ingestion across all jobs in this project. Existing data is retained per LQS retention; jobs "
          "that opt into --enable-trajectory while disabled will silently produce no trajectory log.",
          opts.yes)) {
    return err;
  }
  // DeleteLQSConfig is not set here, and that is all that separates this request from the one in
  // runLQSDelete.
  return update(ctx, deps, {.ProjectName = opts.project_name, .EnableLQSConfig = false});
}

Error runLQSDelete(const Ctx& ctx, const LQSOptions& opts, const common::Deps& deps) {
  if (Error err = confirm::MustConfirm(
          deps.IO(), "Permanently delete finetune LQS resources for project " + projectShown(opts.project_name) + "?",
          "Irreversible — stored trajectory / custom log / trace / explainability data will be destroyed. To stop "
          "ingestion without losing existing data, use `lqs config disable` instead.",
          opts.yes)) {
    return err;
  }
  // Sends the disabling and the deleting flag together in one request.
  return update(ctx, deps, {.ProjectName = opts.project_name, .EnableLQSConfig = false, .DeleteLQSConfig = true});
}

}  // namespace zarn::traincmd
