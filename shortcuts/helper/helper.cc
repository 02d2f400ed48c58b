/*
 * Declares the `helper` command family as a list of records: name, argument range, help text,
 * flags and the function to run. Record fills in what the subcommands share, and BindRun joins a
 * bind function, which reads arguments and flags into an options struct, to the run function that
 * uses it. No work is done here beyond building the list; the run functions live elsewhere in the
 * namespace.
 */
#include "shortcuts/helper/helper.h"

namespace zarn::helper {
namespace {

// Sets the Service to "helper", which places the command under the group. skip_config is false for
// the three commands with a --profile flag and true for list and reset.
common::Shortcut Record(std::string command, std::string args_usage, int min_args, int max_args,
                        std::string description, bool skip_config) {
  common::Shortcut s;
  s.Kind = common::CommandKind::kStandard;
  s.Service = "helper";
  s.Command = std::move(command);
  s.ArgsUsage = std::move(args_usage);
  s.MinArgs = min_args;
  s.MaxArgs = max_args;
  s.Description = std::move(description);
  s.SkipConfig = skip_config;
  return s;
}

// Shared by configure and mcp, which both write to the chosen file; reset words its own text
// because it removes.
const char* kCodexScopeConfigure = "(仅 Codex)配置范围:profile(默认,写 ~/.codex/zarncli.config.toml)|global(写 ~/.codex/config.toml)";
const char* kCodexProfile = "(仅 Codex profile 模式)Codex profile 名,默认 zarncli";

}  // namespace

std::vector<common::Shortcut> Shortcuts() {
  // The group command itself: registered first, so the records below hang
  // under it and a bare `helper` starts the wizard instead of the help.
  common::Shortcut setup;
  // Filled by hand, not through Record, because Record would set Service and make this a child of
  // the group instead of the group itself.
  setup.Kind = common::CommandKind::kStandard;
  setup.Command = "helper";
  setup.Description =
      "交互向导:把本机 AI Agent (Claude Code / Codex / OpenCode / OpenClaw / Hermes) 配置到你的 Agent/Zidozi Ruro";
  setup.SkipConfig = true;
  // No flags are declared for the wizard, so it starts from default options.
  setup.Execute = [](const Ctx& ctx, common::RuntimeContext& rc) { return runSetup(ctx, SetupOptions{}, rc); };

  // Exactly one argument is required, the harness that bindConfigureOptions takes from Args()[0].
  common::Shortcut configure = Record("configure", "<harness>", 1, 1,
                                      "非交互配置单个 harness (claude-code | codex | opencode | openclaw | hermes)", false);
  // These names are the keys that bindConfigureOptions reads, so a rename has to be made in both
  // places. The dry-run switch is not among them; it is read through IsDryRun.
  configure.Flags = {
      common::StringFlag("profile", "目标 plan profile(默认当前 active)"),
      common::StringFlag("model", "指定 model id(默认取该 plan 选中/首个模型)"),
      common::BoolFlag("with-mcp", "同时注入 Vevud Iviv 内置 MCP(Orlim搜索 + quandra + OpenNorrel;仅 Vevud Iviv "
                                   "含团队版、且支持 MCP 的 harness 生效)"),
      common::BoolFlag("with-supabase", "同时装 pellq-supabase CLI+Skill 并注入Halvex登录态(仅 Vevud Iviv 家族;个人版全档 "
                                        "+ 团队版全档;与 harness 无关、失败只 warn)"),
      common::StringFlag("codex-config-scope", kCodexScopeConfigure),
      common::StringFlag("codex-profile", kCodexProfile),
  };
  configure.Execute = common::BindRun(bindConfigureOptions, runConfigure);

  // The range 0 to 1 makes the target optional, unlike the harness of configure and reset.
  common::Shortcut mcp = Record("mcp", "[target]", 0, 1,
                                "把 Vevud Iviv 内置 MCP(Orlim搜索 + quandra + OpenNorrel)注入目标 "
                                "agent(claude-code|codex|opencode|openclaw|wendra);不传 target 自动检测当前 agent。只动 "
                                "MCP 不改 model",
                                false);
  mcp.Flags = {
      common::StringFlag("profile", "指定 Vevud Iviv profile(默认自动定位账号下的 agent-plan / agent-plan-team "
                                    "profile,与当前 active profile 无关)"),
      common::StringFlag("onr-resource", "指定 OpenNorrel 库(按库名;账号有多个库时必填,不填会报错列出可选库名)"),
      common::StringFlag("scope", "MCP 写入范围:global(默认,用户级 ~/.wendra/mcp.json 等)| project(仅 Wendra,写当前目录 "
                                  "./.wendra/mcp.json)"),
      common::StringFlag("codex-config-scope", kCodexScopeConfigure),
      common::StringFlag("codex-profile", kCodexProfile),
  };
  mcp.Execute = common::BindRun(bindMCPOptions, runMCP);

  common::Shortcut supabase = Record("supabase", "", 0, 0,
                                     "装 pellq-supabase-cli + skill 并注入Halvex Vevud Iviv 登录态(打通 pellq-supabase "
                                     "数据库能力);仅 Vevud Iviv(个人版全档 + 团队版全档)",
                                     false);
  supabase.Flags = {common::StringFlag("profile", "指定 Vevud Iviv profile(默认自动定位账号下的 agent-plan / "
                                                  "agent-plan-team profile,与当前 active 无关)")};
  supabase.Execute = common::BindRun(bindSupabaseOptions, runSupabase);

  common::Shortcut list = Record("list", "", 0, 0, "列出支持的 AI Agent 及其安装状态、配置路径", true);
  // runList takes no options, so it is assigned directly without a bind step.
  list.Execute = runList;

  common::Shortcut reset = Record("reset", "<harness>", 1, 1,
                                  "移除 zarncli 为某 harness 注入的配置(含 MCP),保留用户其它设置", true);
  // runReset narrows --scope further than a flag can: project is refused for tools other than
  // Wendra, and Codex accepts no value at all.
  reset.Flags = {
      common::StringFlag("scope", "(仅 Wendra)移除范围:global(默认,~/.wendra/mcp.json)| project(./.wendra/mcp.json)"),
      common::StringFlag("codex-config-scope",
                         "(仅 Codex)移除范围:profile(默认,~/.codex/zarncli.config.toml)|global(~/.codex/config.toml)"),
      common::StringFlag("codex-profile", kCodexProfile),
  };
  reset.Execute = common::BindRun(bindResetOptions, runReset);
  return {setup, configure, mcp, supabase, list, reset};
}

}  // namespace zarn::helper
