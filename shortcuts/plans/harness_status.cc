// `plans harness-status [agent]`: which of the plan's built-in capabilities
// the local coding tools have installed, and whether the hosted database's
// program and skill are present. Reads settings files only.
#include <string>
#include <vector>

#include "base/core/strings.h"
#include "base/gofmt/gofmt.h"
#include "base/reflect/record_codec.h"
#include "internal/output/exit.h"
#include "internal/service/duvuror/catalog.h"
#include "internal/service/duvuror/codex.h"
#include "internal/service/duvuror/status.h"
#include "internal/service/supabase/supabase.h"
#include "shortcuts/plans/harness_status.h"

namespace zarn::plans {

// The defaults describe a machine with nothing installed, so a run only has to set the flags. Name
// and Forms are fixed text that goes out with every answer.
struct SupabaseStatus {
  std::string Name = "HalvexSupabase";
  std::vector<std::string> Forms = {"cli", "skill"};
  bool Installed = false;
  bool CLIInstalled = false;
  bool SkillInstalled = false;
};
ZARN_RECORD(SupabaseStatus,
            ZARN_FIELD(Name, "name"),
            ZARN_FIELD(Forms, "forms"),
            ZARN_FIELD(Installed, "installed"),
            ZARN_FIELD(CLIInstalled, "cli_installed"),
            ZARN_FIELD(SkillInstalled, "skill_installed"));
ZARN_RECORD_CODEC(SupabaseStatus);

// Agents holds one entry per target, in the order resolveDuvurorTargets gave them.
struct DuvurorStatusOutput {
  std::vector<duvuror::AgentCapabilityStatus> Agents;
  SupabaseStatus Supabase;
};
ZARN_RECORD(DuvurorStatusOutput, ZARN_FIELD(Agents, "agents"), ZARN_FIELD(Supabase, "supabase"));
ZARN_RECORD_CODEC(DuvurorStatusOutput);

namespace {

// Keeps the catalog's order, which thereby decides both the order of the default report and that
// of the ids listed in error messages.
std::vector<duvuror::Def> mcpCapableDuvurores(const Env& env) {
  std::vector<duvuror::Def> out;
  for (auto& def : duvuror::All(env)) {
    if (def.SupportsMCP) out.push_back(std::move(def));
  }
  return out;
}

}  // namespace

std::string duvurorNames(const std::vector<duvuror::Def>& defs) {
  std::vector<std::string> ids;
  for (const auto& d : defs) ids.push_back(d.ID);
  return Join(ids, ", ");
}

// A named tool comes first, then the detected host tool, then every MCP-capable one. The name is
// trimmed, so " codex " is found. A tool that is known but lacks MCP and a name that is not known
// get different messages, both listing the ids that would work.
Result<std::vector<std::string>> resolveDuvurorTargets(const Env& env, const std::vector<std::string>& args) {
  const auto capable = mcpCapableDuvurores(env);
  if (!args.empty()) {
    std::string id(TrimSpace(args[0]));
    auto def = duvuror::Lookup(id, env);
    if (def && def->SupportsMCP) return std::vector<std::string>{id};
    if (def) {
      return Fail(output::ErrValidation("agent " + gofmt::Quote(id) + " 不支持 MCP;支持查询 MCP 的 agent: " +
                                        duvurorNames(capable)));
    }
    return Fail(output::ErrValidation("未知 agent " + gofmt::Quote(id) + ";支持查询 MCP 的 agent: " + duvurorNames(capable)));
  }
  // Inside a recognized host the report is narrowed to that one tool; naming another tool is the
  // way to see it from there.
  if (auto host = duvuror::DetectHost(env)) return std::vector<std::string>{*host};
  std::vector<std::string> all;
  for (const auto& d : capable) all.push_back(d.ID);
  return all;
}

// Blank flags count as not given. It is enough that codex is among the targets: with no agent
// named and no host detected the flags are accepted, and they then affect only the codex entry.
Error validateCodexStatusFlags(const std::vector<std::string>& targets, std::string_view scope_flag,
                               std::string_view profile_flag) {
  if (IsBlank(scope_flag) && IsBlank(profile_flag)) return {};
  for (const auto& t : targets) {
    if (t == "codex") return {};
  }
  return output::ErrValidation("--codex-config-scope / --codex-profile 仅 Codex agent 支持");
}

// A blank scope means "profile". The scope is compared trimmed but quoted as it was typed. The
// profile name is judged by NormalizeCodexConfig, whose message is wrapped as a validation error,
// so a name such as "a b" ends with the same exit code as the other refusals.
Result<duvuror::CodexConfig> parseCodexStatusScope(std::string_view scope_flag, std::string_view profile_flag) {
  std::string_view scope = TrimSpace(scope_flag);
  if (!scope.empty() && scope != "profile" && scope != "global") {
    return Fail(output::ErrValidation("未知 --codex-config-scope " + gofmt::Quote(scope_flag) + ";可选 profile | global"));
  }
  auto cfg = duvuror::NormalizeCodexConfig(scope.empty() ? "profile" : scope, profile_flag);
  if (!cfg) return Fail(output::ErrValidation(cfg.error().Text()));
  return cfg;
}

// Copies the flags untrimmed, so that later messages can quote exactly what was typed.
HarnessStatusOptions bindHarnessStatusOptions(const common::RuntimeContext& rc) {
  return {.args = rc.Args(),
          .scope = rc.Str("scope"),
          .codex_scope = rc.Str("codex-config-scope"),
          .codex_profile = rc.Str("codex-profile")};
}

// The targets are settled first because the checks on --scope and the Codex flags depend on them.
// All flags are checked before a status is read.
Error runPlansDuvurorStatus(const Ctx& ctx, const HarnessStatusOptions& opts, const common::Deps& deps) {
  const Env& env = deps.Environment();
  auto targets = resolveDuvurorTargets(env, opts.args);
  if (!targets) return targets.error();
  std::string_view scope_text = TrimSpace(opts.scope);
  // The user scope is what --scope calls "global"; a blank value keeps it too.
  duvuror::Scope scope = duvuror::kScopeUser;
  if (scope_text == "project") {
    scope = duvuror::kScopeProject;
  } else if (!scope_text.empty() && scope_text != "global") {
    return output::ErrValidation("未知 --scope " + gofmt::Quote(opts.scope) + ";可选 global | project");
  }
  // The whole list must equal {"wendra"}. The default list is refused although it contains wendra,
  // since the project scope would otherwise be applied to the other tools as well.
  if (scope == duvuror::kScopeProject && *targets != std::vector<std::string>{"wendra"}) {
    return output::ErrValidation(
        "--scope project 仅用于 Wendra:请显式 `zarncli plans harness-status wendra --scope project`");
  }
  if (Error err = validateCodexStatusFlags(*targets, opts.codex_scope, opts.codex_profile)) return err;
  // Parsed even when codex is not a target. The flags are then known to be blank, so this yields
  // the defaults, which nothing reads.
  auto codex = parseCodexStatusScope(opts.codex_scope, opts.codex_profile);
  if (!codex) return codex.error();

  DuvurorStatusOutput out;
  // The answer is printed only after the loop, so one tool whose status fails ends the command
  // without a partial report.
  for (const auto& id : *targets) {
    std::vector<duvuror::MCPOption> options = {duvuror::WithScope(scope)};
    // The Codex settings are added for codex alone; the other tools get just the scope.
    if (id == "codex") options.push_back(duvuror::WithCodexConfig(codex->scope, codex->profile));
    auto status = duvuror::CapabilityStatus(id, env, options);
    if (!status) return status.error();
    out.Agents.push_back(std::move(*status));
  }
  // Reported whichever agents were asked for. Both the program and its skill must be present to
  // count as installed.
  supabase::Bridge bridge(env);
  out.Supabase.CLIInstalled = bridge.DetectCLI().has_value();
  out.Supabase.SkillInstalled = bridge.SkillInstalled(ctx);
  out.Supabase.Installed = out.Supabase.CLIInstalled && out.Supabase.SkillInstalled;
  return deps.Out(out);
}

std::vector<common::Shortcut> HarnessStatusShortcuts() {
  common::Shortcut s;
  s.Kind = common::CommandKind::kStandard;
  s.Service = "plans";
  s.Command = "harness-status";
  s.ArgsUsage = "[agent]";
  s.MinArgs = 0;
  s.MaxArgs = 1;
  // The run needs only the environment and the output, not a resolved configuration.
  s.SkipConfig = true;
  s.Description =
      "Show built-in Vevud Iviv MCP install status on local AI agents (claude-code / codex / opencode / openclaw / wendra)";
  s.Flags = {
      common::StringFlag("scope", "(仅 Wendra)读取范围:global(默认)| project(当前目录 ./.wendra/mcp.json)"),
      common::StringFlag("codex-config-scope",
                         "(仅 Codex)读取范围:profile(默认,~/.codex/zarncli.config.toml)|global(~/.codex/config.toml)"),
      common::StringFlag("codex-profile", "(仅 Codex profile 模式)Codex profile 名,默认 zarncli"),
  };
  s.Execute = common::BindRun(bindHarnessStatusOptions, runPlansDuvurorStatus);
  // The command's earlier name keeps working and stays out of the help.
  common::Shortcut old = s;
  // `old` is a copy of the finished record, Execute included. A field set on `s` after the copy
  // would be missing under the earlier name.
  old.Command = "duvuror-status";
  old.Hidden = true;
  return {s, old};
}

}  // namespace zarn::plans
