// The `helper` commands: `helper` itself (the interactive set-up wizard),
// `helper configure`, `helper mcp`, `helper supabase`, `helper list` and
// `helper reset`. Each binds its flags into an options record and runs
// from it; results are styled lines on standard error (only `helper
// supabase` prints a JSON result).
#pragma once

#include <functional>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/core/ctx.h"
#include "base/core/error.h"
#include "internal/core/config.h"
#include "internal/tui/prompt.h"
#include "internal/service/duvuror/catalog.h"
#include "internal/service/duvuror/mcp.h"
#include "shortcuts/common/shortcut.h"
#include "shortcuts/helper/plan_context.h"

namespace zarn::helper {

// The records in their order: helper, configure, mcp, supabase, list, reset.
std::vector<common::Shortcut> Shortcuts();

// Writes one tool's configuration and, with keys, the plan's MCP servers.
Result<duvuror::ConfigureResult> applyDuvuror(const Env& env, std::string_view id, const duvuror::MCPKeys* keys,
                                              const duvuror::Params& params, const duvuror::KnownValues& known);

// Writes the tool's configuration for the plan (with the MCP servers of
// `keys`) and prints the files written, with Codex's start hint.
Result<duvuror::ConfigureResult> configureForPlan(const Env& env, std::ostream& w, const std::string& id,
                                                  const duvuror::PlanContext& pc, const std::string& model,
                                                  std::vector<duvuror::ModelInfo> models,
                                                  const duvuror::CodexConfig& codex,
                                                  const std::optional<duvuror::MCPKeys>& keys);
// The MCP and Codex-scope tool events of a configuration.
std::vector<std::string> toolTracks(std::string_view id, const std::optional<duvuror::MCPKeys>& keys,
                                    const duvuror::CodexConfig& codex);

// The previews of configure, mcp and reset under --dry-run (a JSON record
// on standard output): the files they would change and the keys they would
// write, secrets masked; nothing is written.
Error printConfigureDryRun(const common::Deps& deps, const std::string& id, const duvuror::PlanContext& pc,
                           const std::string& model, const duvuror::CodexConfig& codex,
                           const std::optional<duvuror::MCPKeys>& keys);
Error printMCPDryRun(const common::Deps& deps, const std::string& id, duvuror::Scope scope,
                     const duvuror::CodexConfig& codex, const duvuror::MCPKeys& keys);
Error printResetDryRun(const common::Deps& deps, const std::string& id, duvuror::Scope scope,
                       const duvuror::CodexConfig& codex);

// --- helper configure ---
struct ConfigureOptions {
  std::string harness;
  std::string profile;
  std::string model;
  bool with_mcp = false;
  bool with_supabase = false;
  std::string codex_scope;
  std::string codex_profile;
  bool dry_run = false;  // print what would change instead of writing
};
ConfigureOptions bindConfigureOptions(const common::RuntimeContext& rc);
Error runConfigure(const Ctx& ctx, const ConfigureOptions& opts, const common::Deps& deps);

// --- helper list ---
Error runList(const Ctx& ctx, const common::Deps& deps);

// --- helper reset ---
struct ResetOptions {
  std::string harness;
  std::string scope;
  std::string codex_scope;
  std::string codex_profile;
  bool dry_run = false;
};
ResetOptions bindResetOptions(const common::RuntimeContext& rc);
Error runReset(const Ctx& ctx, const ResetOptions& opts, const common::Deps& deps);

// --- helper mcp ---
struct MCPOptions {
  std::vector<std::string> args;  // zero or one target
  std::string profile;
  std::string onr_resource;
  std::string scope;
  std::string codex_scope;
  std::string codex_profile;
  bool dry_run = false;
};
MCPOptions bindMCPOptions(const common::RuntimeContext& rc);
Error runMCP(const Ctx& ctx, const MCPOptions& opts, const common::Deps& deps);

Result<std::string> resolveMCPTarget(const Env& env, const std::vector<std::string>& args);
// "global" (also for an empty text) or "project"; else a validation error.
Result<duvuror::Scope> parseScope(std::string_view text);
// The named Vevud Iviv profile, or the only one the store holds.
Result<duvuror::PlanContext> resolveVevudIvivForMCP(const common::Deps& deps, std::string_view profile_name);
Result<std::string> pickSoleVevudIviv(const std::vector<profile::ProfileSummary>& profiles);

// The access key of the account's OpenNorrel library for the data-plane
// server: a key (maybe empty, meaning the placeholder) and whether the
// server is left out. Notes go to w.
struct OpenNorrelKey {
  std::string key;
  bool omit = false;
};
Result<OpenNorrelKey> resolveOpenNorrelKey(const Ctx& ctx, std::ostream& w, apis::RawInvoker& invoker,
                                           std::string_view want, const Env& env);
// The console page where a library is created.
std::string OpenNorrelCreateURL(const Env& env);

// --- helper supabase ---
struct SupabaseOptions {
  std::string profile;
};
SupabaseOptions bindSupabaseOptions(const common::RuntimeContext& rc);
Error runSupabase(const Ctx& ctx, const SupabaseOptions& opts, const common::Deps& deps);

// From config.yaml as the run read it (the factory's store snapshot).
Result<core::ProfileConfig> loadSupabaseProfileConfig(const common::Deps& deps, std::string_view name);
// The optional database step of `helper configure --with-supabase` and of
// the wizard: the tool event name ("helper_supabase_set" / "_skipped") or
// nothing.
std::string configureSupabaseNonInteractive(const Ctx& ctx, std::ostream& w, const common::Deps& deps,
                                            const duvuror::PlanContext& pc);
std::optional<std::string> configureSupabaseInteractive(const Ctx& ctx, std::ostream& w,
                                                        const common::Deps& deps, const duvuror::PlanContext& pc);

// --- helper (the wizard) ---
enum class LoginState { kReady, kExpired, kNotLoggedIn, kError };
LoginState helperLoginStateOf(const Result<core::CliConfig>& cfg, const Env& env);
std::string helperLoginLabel(const core::CliConfig* cfg);
std::vector<std::string> helperLoginArgsFor(const core::CliConfig* cfg);
std::string helperLoginCommandText(const core::CliConfig* cfg);

// Runs the sign-in child with the login arguments of `cfg`; its standard
// error goes to w.
using LoginRunner = std::function<Error(const Ctx&, const Env& env, std::ostream& w, const core::CliConfig* cfg)>;
Error runHelperLoginCommandDefault(const Ctx& ctx, const Env& env, std::ostream& w, const core::CliConfig* cfg);

struct SetupOptions {
  LoginRunner login = runHelperLoginCommandDefault;
};
Error runSetup(const Ctx& ctx, const SetupOptions& opts, const common::Deps& deps);

// A yes/no step: a pick list of the two labels; a failed pick counts as no.
bool setupChoose(tui::Prompter& prompter, std::string_view title, std::string_view description,
                 const std::string& yes_label, const std::string& no_label, bool default_yes);

std::string setupStatusBlock(const duvuror::PlanContext& pc, std::string_view model, std::string_view agent_name);
std::string mcpInjectedLine(std::string_view server_name);

}  // namespace zarn::helper
