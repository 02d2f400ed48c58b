/*
 * Carries out `helper configure`, `helper list` and `helper reset` on the agent tools of this
 * machine. Configure settles the tool, the Codex selection, the plan, the model and the MCP keys
 * in that order, and only then writes, through configureForPlan and applyDuvuror. Reset goes the
 * other way and has a separate path for Codex. Both turn to their dry-run printer after the checks
 * and before the first write. Progress lines go to stderr, and failures come back as errors.
 */
#include <chrono>
#include <ostream>

#include "base/core/strings.h"
#include "base/gofmt/gofmt.h"
#include "internal/output/exit.h"
#include "internal/tui/style.h"
#include "shortcuts/helper/helper.h"

namespace zarn::helper {

// Writes the tool's settings first and its MCP servers second. A null keys means settings only.
// Since Configure has finished by the time InjectMCP runs, an injection error does not mean that
// the tool's files are unchanged.
Result<duvuror::ConfigureResult> applyDuvuror(const Env& env, std::string_view id, const duvuror::MCPKeys* keys,
                                              const duvuror::Params& params, const duvuror::KnownValues& known) {
  auto configurator = duvuror::For(id, env, known);
  if (!configurator) return Fail(configurator.error());
  auto result = (*configurator)->Configure(params);
  if (!result) return Fail(result.error());
  if (keys == nullptr) return result;
  std::vector<duvuror::MCPOption> options;
  // Codex keeps its servers in the file picked by scope and profile, so injection needs the same
  // pair that Configure got through params.
  if (id == "codex") options.push_back(duvuror::WithCodexConfig(params.CodexConfigScope, params.CodexProfileName));
  duvuror::MCPInjection injected = duvuror::InjectMCP(id, *keys, env, options);
  if (injected.error) return Fail(injected.error);
  result->MCPServers = std::move(injected.written);
  return result;
}

// Joins plan, model and Codex selection into one Params, applies it and reports the files written.
// The activation hint is printed for Codex alone, and nothing is printed on failure.
Result<duvuror::ConfigureResult> configureForPlan(const Env& env, std::ostream& w, const std::string& id,
                                                  const duvuror::PlanContext& pc, const std::string& model,
                                                  std::vector<duvuror::ModelInfo> models,
                                                  const duvuror::CodexConfig& codex,
                                                  const std::optional<duvuror::MCPKeys>& keys) {
  duvuror::Params params = pc.BuildParams(model, std::move(models));
  params.CodexConfigScope = codex.scope;
  params.CodexProfileName = codex.profile;
  auto result = applyDuvuror(env, id, keys ? &*keys : nullptr, params, pc.known);
  if (!result) return result;
  w << tui::Success(id + " 已配置 → " + gofmt::FormatList(result->Files)) << "\n";
  if (id == "codex") w << tui::Subtle("提示:" + duvuror::CodexActivationHint(codex.scope, codex.profile)) << "\n";
  return result;
}

// Collects the tracking labels of a run: those for the MCP keys, then those for the Codex scope.
// Absent keys are passed on as null.
std::vector<std::string> toolTracks(std::string_view id, const std::optional<duvuror::MCPKeys>& keys,
                                    const duvuror::CodexConfig& codex) {
  std::vector<std::string> tracks = HelperMCPToolTracks(keys ? &*keys : nullptr);
  for (auto& t : HelperCodexConfigScopeTrack(id, codex.scope)) tracks.push_back(std::move(t));
  return tracks;
}

ConfigureOptions bindConfigureOptions(const common::RuntimeContext& rc) {
  return {.harness = rc.Args().empty() ? std::string() : rc.Args()[0],
          .profile = rc.Str("profile"),
          .model = rc.Str("model"),
          .with_mcp = rc.Bool("with-mcp"),
          .with_supabase = rc.Bool("with-supabase"),
          .codex_scope = rc.Str("codex-config-scope"),
          .codex_profile = rc.Str("codex-profile"),
          .dry_run = rc.IsDryRun()};
}

// Everything that can be refused is checked before configureForPlan, the first step that writes
// the tool's files. The tracking event is sent only after a real, successful run.
Error runConfigure(const Ctx& ctx, const ConfigureOptions& opts, const common::Deps& deps) {
  const auto start = std::chrono::steady_clock::now();
  const Env& env = deps.Environment();
  std::ostream& w = deps.Stderr();
  const std::string& id = opts.harness;
  auto def = duvuror::Lookup(id, env);
  if (!def) {
    return output::ErrValidation("未知 harness " + gofmt::Quote(id) +
                                 ";支持:claude-code / codex / opencode / openclaw / hermes");
  }
  // Wendra passes the lookup above but takes MCP servers only, so it is turned away before a plan
  // is resolved.
  if (id == "wendra") {
    return output::ErrValidation(
        "Wendra 无 model/provider 配置;请用 `zarncli helper mcp wendra [--scope project]` 注入 MCP");
  }
  auto codex = duvuror::ResolveCodexConfigSelection(deps.Prompter(), id, opts.codex_scope, opts.codex_profile);
  if (!codex) return codex.error();

  const core::CliConfig* cfg = deps.Config();
  auto pc = duvuror::ResolvePlanContext(PlanSourceFor(deps, opts.profile));
  if (!pc) return pc.error();

  std::vector<duvuror::ModelInfo> models;
  std::string model = opts.model;
  // A failed fetch is not an error yet. With --model given the run goes on with an empty model
  // list; without it, the fetched default is needed and its absence ends the run.
  auto fetched = duvuror::FetchPlanModels(ctx, *pc);
  if (fetched) models = fetched->models;
  if (model.empty()) {
    if (!fetched || fetched->defaultModel.empty()) return output::ErrValidation("无法确定 model:请用 --model 指定");
    model = fetched->defaultModel;
  }

  std::optional<duvuror::MCPKeys> keys;
  // All three conditions must hold. Otherwise keys stays empty, --with-mcp has no effect, and the
  // tool gets its settings without MCP servers.
  if (duvuror::IsVevudIvivType(pc->planType) && opts.with_mcp && def->SupportsMCP) {
    duvuror::MCPKeys k{.PlanKey = pc->apiKey};
    // Such a plan leaves out both OpenNorrel servers and no key is looked up. For other plans the
    // key is resolved, and a failure there costs only the OpenNorrel part: the note is printed and
    // the remaining servers are still injected.
    if (duvuror::PlanOmitsOpenNorrel(pc->planType)) {
      k.OmitOpenNorrel = true;
      k.OmitONRControlplane = true;
    } else {
      auto onr = pc->invoker ? resolveOpenNorrelKey(ctx, w, *pc->invoker, "", env)
                             : Result<OpenNorrelKey>(Fail(std::string("no platform client")));
      if (!onr) {
        w << tui::Subtle("注:检测到多个 OpenNorrel 库,configure 跳过 opennorrel-dataplane;用 `zarncli helper mcp "
                         "<target> --onr-resource <库名>` 单独注入。")
          << "\n";
        k.OmitOpenNorrel = true;
      } else {
        k.OpenNorrelKey = onr->key;
        k.OmitOpenNorrel = onr->omit;
      }
    }
    keys = k;
  }

  // The model fetch and the key lookup have already run, so the dry run shows the real model and
  // the servers that would be written.
  if (opts.dry_run) return printConfigureDryRun(deps, id, *pc, model, *codex, keys);
  auto result = configureForPlan(env, w, id, *pc, model, std::move(models), *codex, keys);
  if (!result) return result.error();

  std::vector<std::string> tracks = toolTracks(id, keys, *codex);
  // The outcome is kept only as a tracking label, so trouble with Supabase does not fail a
  // configure that has already succeeded.
  if (opts.with_supabase) tracks.push_back(configureSupabaseNonInteractive(ctx, w, deps, *pc));
  FireConfigureTrack(env, cfg, id, model, keys.has_value(), tracks, start);
  return {};
}

Error runList(const Ctx&, const common::Deps& deps) {
  const Env& env = deps.Environment();
  std::ostream& w = deps.Stderr();
  for (const auto& def : duvuror::All(env)) {
    std::string installed = duvuror::IsInstalled(def.ID, env) ? tui::Success("已安装") : tui::Subtle("未安装");
    // An error while reading the tool's configuration is shown as not configured, so one
    // unreadable file does not stop the list.
    auto configured = duvuror::IsConfigured(def.ID, env);
    std::string mark = configured && *configured ? tui::Success("已配置") : tui::Subtle("未配置");
    w << "  " << gofmt::PadRight(def.DisplayName, 14) << " " << gofmt::PadRight(installed, 6) << " "
      << gofmt::PadRight(mark, 6) << " " << duvuror::PathsFor(def.ID, env).Settings << "\n";
    if (def.SupportsMCP) {
      // The blank fields repeat the widths 14 and 6 of the row above; change them together, or the
      // MCP note leaves its column.
      w << "  " << std::string(14, ' ') << " " << std::string(6, ' ') << " "
        << gofmt::PadRight(tui::Subtle("支持 MCP"), 6) << " " << "\n";
    }
  }
  return {};
}

ResetOptions bindResetOptions(const common::RuntimeContext& rc) {
  return {.harness = rc.Args().empty() ? std::string() : rc.Args()[0],
          .scope = rc.Str("scope"),
          .codex_scope = rc.Str("codex-config-scope"),
          .codex_profile = rc.Str("codex-profile"),
          .dry_run = rc.IsDryRun()};
}

// Codex is handled completely in its own branch, where ResetCodexConfig does the whole removal.
// Other tools need two steps, Reset for the settings and RemoveMCP for the servers, and the
// success line waits for both.
Error runReset(const Ctx&, const ResetOptions& opts, const common::Deps& deps) {
  const Env& env = deps.Environment();
  std::ostream& w = deps.Stderr();
  auto scope = parseScope(opts.scope);
  if (!scope) return scope.error();
  const std::string& id = opts.harness;
  if (id == "codex") {
    // Even a valid --scope is refused for Codex, whose range is chosen by --codex-config-scope.
    if (!IsBlank(opts.scope)) {
      return output::ErrValidation("--scope 仅 Wendra 支持;Codex 请使用 --codex-config-scope profile|global");
    }
    auto codex = duvuror::ResolveCodexConfigSelection(deps.Prompter(), id, opts.codex_scope, opts.codex_profile);
    if (!codex) return codex.error();
    if (opts.dry_run) return printResetDryRun(deps, id, *scope, *codex);
    auto result = duvuror::ResetCodexConfig(env, codex->scope, codex->profile);
    if (!result) return result.error();
    w << tui::Success("codex 配置已移除 → " + gofmt::FormatList(result->Files)) << "\n";
    return {};
  }
  // For other tools the selection is used only by the dry run, which ignores it; the call matters
  // here for the error it may return.
  auto codex = duvuror::ResolveCodexConfigSelection(deps.Prompter(), id, opts.codex_scope, opts.codex_profile);
  if (!codex) return codex.error();
  // What an earlier version may have left without a record is told by the
  // stored profiles' keys.
  auto configurator = duvuror::For(id, env, duvuror::KnownValuesIn(PlanSourceFor(deps, "").file));
  if (!configurator) return output::ErrValidation(configurator.error().Text());
  // Checked after the configurator is made, so an unknown harness is reported as such before its
  // scope is looked at.
  if (*scope == duvuror::kScopeProject && id != "wendra") {
    return output::ErrValidation("--scope project 仅 Wendra 支持;其它 agent 去掉 --scope");
  }
  if (opts.dry_run) return printResetDryRun(deps, id, *scope, *codex);
  auto result = (*configurator)->Reset();
  if (!result) return result.error();
  if (Error err = duvuror::RemoveMCP(id, env, {duvuror::WithScope(*scope)})) return err;
  w << tui::Success(id + " 配置已移除 → " + gofmt::FormatList(result->Files)) << "\n";
  return {};
}

}  // namespace zarn::helper
