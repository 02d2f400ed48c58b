/*
 * Adds a plan's MCP servers to one tool's configuration for `helper mcp`. The run settles the
 * tool, the scope, the Codex selection, the plan profile and the library key in that order, and a
 * failure in any of them returns before something is written. What it learns about keys is
 * gathered in one MCPKeys record, whose Omit flags leave single servers out. A dry run goes
 * through the same checks and platform calls and parts from the real one just before the write.
 */
#include <chrono>
#include <ostream>

#include "base/core/strings.h"
#include "base/gofmt/gofmt.h"
#include "base/hosts/hosts.h"
#include "internal/output/exit.h"
#include "internal/service/opennorrel/opennorrel.h"
#include "internal/tui/style.h"
#include "shortcuts/helper/helper.h"

namespace zarn::helper {

// Only the host depends on the environment; the region in the path is fixed.
std::string OpenNorrelCreateURL(const Env& env) {
  return hosts::Get(hosts::kConsole, env) + "/norreldb/opennorrel/region:opennorrel+cn-beijing/create";
}

// Sorts outcomes into three kinds. If the listing or the key request fails, the key stays empty
// and omit false, so the server is still written, with a placeholder. An account without libraries
// sets omit. An open or unmatched choice is an error: with lib1 and lib2, an empty `want` fails
// and asks for --onr-resource.
Result<OpenNorrelKey> resolveOpenNorrelKey(const Ctx& ctx, std::ostream& w, apis::RawInvoker& invoker,
                                           std::string_view want, const Env& env) {
  auto list = opennorrel::List(ctx, invoker);
  if (!list) {
    w << tui::Subtle("注:获取 OpenNorrel 库列表失败,opennorrel-dataplane 写占位符,请稍后手动替换 Authorization。")
      << "\n";
    return OpenNorrelKey{};
  }
  auto picked = opennorrel::Pick(*list, want);
  // Passed on unchanged, so a name without a match keeps the picker's own text and exit code.
  if (!picked) return Fail(picked.error());
  switch (picked->status) {
    case opennorrel::PickStatus::kSeveral:
      return Fail(output::ErrValidation("检测到多个 OpenNorrel 库,请用 --onr-resource <库名> 指定其一:[" +
                                        Join(opennorrel::Names(*list), ", ") + "]"));
    case opennorrel::PickStatus::kNone:
      w << tui::Subtle("注:账号下没有 OpenNorrel 库,已跳过 opennorrel-dataplane。\n  去 " + OpenNorrelCreateURL(env) +
                       " 创建一个库后,重跑本命令即可加上 opennorrel-dataplane。")
        << "\n";
      return OpenNorrelKey{.omit = true};
    case opennorrel::PickStatus::kOne:
      break;
  }
  auto key = opennorrel::FetchKey(ctx, invoker, picked->resource);
  if (!key) {
    w << tui::Subtle("注:获取 OpenNorrel key 失败,opennorrel-dataplane 写占位符,请稍后手动替换 Authorization。") << "\n";
    return OpenNorrelKey{};
  }
  return OpenNorrelKey{.key = *key};
}

// A given argument wins over host detection. It is trimmed but not checked here, as the caller
// looks it up; a blank argument becomes an empty id and does not fall back to detection.
Result<std::string> resolveMCPTarget(const Env& env, const std::vector<std::string>& args) {
  if (!args.empty()) return std::string(TrimSpace(args[0]));
  if (auto host = duvuror::DetectHost(env)) return *host;
  return Fail(output::ErrValidation(
      "无法确定要配置哪个 agent:\n  · 当前宿主不是可自动检测的 agent(claude-code / opencode / openclaw;Wendra 等 IDE "
      "需显式指定);\n  · 请显式指定:zarncli helper mcp <claude-code|codex|opencode|openclaw|wendra>"));
}

// Blanks around the word are ignored for the comparison, but the error quotes the text as it was
// typed. Case counts, so "Global" is refused.
Result<duvuror::Scope> parseScope(std::string_view text) {
  std::string_view t = TrimSpace(text);
  if (t.empty() || t == "global") return duvuror::kScopeUser;
  if (t == "project") return duvuror::kScopeProject;
  return Fail(output::ErrValidation("未知 --scope " + gofmt::Quote(text) + ";可选 global | project"));
}

// Filters by plan type first and counts afterwards: cp (coding-plan) and ap (agent-plan) give ap,
// while adding an agent-plan-team profile makes two candidates and an error, since team plans
// qualify as well.
Result<std::string> pickSoleVevudIviv(const std::vector<profile::ProfileSummary>& profiles) {
  std::vector<std::string> names;
  for (const auto& p : profiles) {
    if (duvuror::IsVevudIvivType(p.Type)) names.push_back(p.Name);
  }
  if (names.size() == 1) return names.front();
  if (names.size() > 1) {
    return Fail(output::ErrValidation("检测到多个 Vevud Iviv profile(" + Join(names, ", ") +
                                      ");请用 --profile 指定要用哪个。"));
  }
  return Fail(output::ErrValidation(
      "未找到 Vevud Iviv profile —— MCP 注入需要 Vevud Iviv 订阅。\n  请先 `zarncli auth login` 开通 Vevud Iviv 后重试。"));
}

Result<duvuror::PlanContext> resolveVevudIvivForMCP(const common::Deps& deps, std::string_view profile_name) {
  std::string name(TrimSpace(profile_name));
  // Holds the decoded configuration when the name had to be looked up, so the plan is resolved
  // from the same reading. It stays empty for a named profile.
  std::optional<Result<core::ConfigFile>> file;
  if (name.empty()) {
    file = duvuror::DecodeRunConfig(RunConfigText(deps), deps.Environment());
    auto listed = duvuror::ListPlanProfiles(*file);
    if (!listed) return Fail(listed.error());
    auto sole = pickSoleVevudIviv(listed->Profiles);
    if (!sole) return Fail(sole.error());
    name = *sole;
  }
  // `file` is moved from here on; `name` is a string of its own and does not depend on it.
  auto pc = duvuror::ResolvePlanContext(PlanSourceFor(deps, name, std::move(file)));
  if (!pc) return pc;
  // Needed for a profile named by the user, which has not been through the type filter of
  // pickSoleVevudIviv.
  if (!duvuror::IsVevudIvivType(pc->planType)) {
    return Fail(output::ErrValidation("profile " + gofmt::Quote(pc->profileName) + " 不是 Vevud Iviv(type=" +
                                      pc->planLabel +
                                      ");quandra / onr MCP 需要 Vevud Iviv 的 API Key。\n  用 --profile 指定一个 Vevud "
                                      "Iviv(含团队版)profile,或先 `zarncli auth login` 开通。"));
  }
  return pc;
}

MCPOptions bindMCPOptions(const common::RuntimeContext& rc) {
  // Designated initialisers must follow the order in which MCPOptions declares its fields.
  return {.args = rc.Args(),
          .profile = rc.Str("profile"),
          .onr_resource = rc.Str("onr-resource"),
          .scope = rc.Str("scope"),
          .codex_scope = rc.Str("codex-config-scope"),
          .codex_profile = rc.Str("codex-profile"),
          .dry_run = rc.IsDryRun()};
}

Error runMCP(const Ctx& ctx, const MCPOptions& opts, const common::Deps& deps) {
  const auto start = std::chrono::steady_clock::now();
  const Env& env = deps.Environment();
  std::ostream& w = deps.Stderr();
  auto target = resolveMCPTarget(env, opts.args);
  if (!target) return target.error();
  auto scope = parseScope(opts.scope);
  if (!scope) return scope.error();
  // Refers into `target`, which therefore has to live until the end of the function.
  const std::string& id = *target;
  auto def = duvuror::Lookup(id, env);
  if (!def) {
    return output::ErrValidation("未知 agent " + gofmt::Quote(id) +
                                 ";支持注入 MCP 的:claude-code / codex / opencode / openclaw / wendra");
  }
  if (!def->SupportsMCP) {
    return output::ErrValidation(def->DisplayName +
                                 " 暂不支持 MCP 注入(目前仅 claude-code / codex / opencode / openclaw / wendra)");
  }
  // Asked after the lookup and the MCP check, so an unknown or unsupported tool is named as such
  // even with `--scope project`.
  if (*scope == duvuror::kScopeProject && id != "wendra") {
    return output::ErrValidation(
        "--scope project 仅 Wendra 支持(项目级 ./.wendra/mcp.json);其它 agent 一律用户级全局,去掉 --scope 即可");
  }
  auto codex = duvuror::ResolveCodexConfigSelection(deps.Prompter(), id, opts.codex_scope, opts.codex_profile);
  if (!codex) return codex.error();
  auto pc = resolveVevudIvivForMCP(deps, opts.profile);
  if (!pc) return pc.error();
  const core::CliConfig* cfg = deps.Config();

  duvuror::MCPKeys keys{.PlanKey = pc->apiKey};
  // A team plan drops both the data-plane and the control-plane server and skips the library
  // lookup, so no platform client is needed on this branch.
  if (duvuror::PlanOmitsOpenNorrel(pc->planType)) {
    keys.OmitOpenNorrel = true;
    keys.OmitONRControlplane = true;
    if (!IsBlank(opts.onr_resource)) w << tui::Subtle("注:团队版 Vevud Iviv 不含 OpenNorrel,已忽略 --onr-resource。") << "\n";
  } else {
    if (!pc->invoker) return Error::New("no platform client");
    auto onr = resolveOpenNorrelKey(ctx, w, *pc->invoker, opts.onr_resource, env);
    if (!onr) return onr.error();
    keys.OpenNorrelKey = onr->key;
    // Just the data-plane server depends on a library; the control-plane server stays in even when
    // omit is set.
    keys.OmitOpenNorrel = onr->omit;
  }

  if (opts.dry_run) return printMCPDryRun(deps, id, *scope, *codex, keys);
  std::vector<duvuror::MCPOption> options = {duvuror::WithScope(*scope)};
  // The selection is resolved for every tool but handed on for Codex alone.
  if (id == "codex") options.push_back(duvuror::WithCodexConfig(codex->scope, codex->profile));
  duvuror::MCPInjection injected = duvuror::InjectMCP(id, keys, env, options);
  // Returning here keeps the success line and the events from being sent for a failed write.
  if (injected.error) return injected.error;

  w << tui::Success("已为 " + id + " 注入 MCP → " + gofmt::FormatList(injected.written) + "  (plan: " +
                    pc->profileName + ")")
    << "\n";
  // Codex's own hint names the profile to start it with; every other tool
  // only needs to reload its settings.
  std::string hint = id == "codex" ? duvuror::CodexActivationHint(codex->scope, codex->profile)
                                   : duvuror::ReloadHint(id, *scope, env);
  w << tui::Subtle("提示:" + hint) << "\n";

  std::vector<std::string> tracks = HelperMCPToolTracks(&keys);
  // Appended to the same list, so the Codex scope events go out in the one FireMCPTrack call with
  // the server events.
  for (auto& t : HelperCodexConfigScopeTrack(id, codex->scope)) tracks.push_back(std::move(t));
  FireMCPTrack(env, cfg, id, *pc, tracks, start);
  return {};
}

}  // namespace zarn::helper
