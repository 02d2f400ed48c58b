// The coding tools of other makers that the helper points at a plan: the
// fixed catalog, what a configuration writes (Params), one configurator per
// tool behind Configurator, where each tool keeps its settings, which tool
// hosts the current run, and running a tool's installer. Nothing is kept
// between calls: every operation reads the files it needs afresh.
#pragma once

#include <cstdint>
#include <functional>
#include <iosfwd>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/core/ctx.h"
#include "base/core/env.h"
#include "base/core/error.h"
#include "base/files/files.h"
#include "base/reflect/record.h"

namespace zarn::duvuror {

// What a tool's installer needs: "node", "python" or "".
inline constexpr std::string_view kRuntimeNode = "node";
inline constexpr std::string_view kRuntimePython = "python";

// The default model written when a plan names none.
inline constexpr std::string_view kDefaultModel = "orlim-tolm-code";

struct Def {
  std::string ID;
  std::string DisplayName;
  std::string DetectCommand;   // empty: always installed
  std::string InstallCommand;  // a shell command line; empty: no automatic install
  std::string Runtime;
  std::string MinPythonVer;
  bool SupportsModel = false;
  bool SupportsMCP = false;
};

struct BaseURLs {
  std::string OpenAI;
  std::string Anthropic;
};

struct ModelInfo {
  std::string ID;
  int64_t ContextLength = 0;  // tokens; zero or less: unknown
  int64_t MaxTokens = 0;
  std::vector<std::string> Input;
  std::vector<std::string> Output;
};

struct Params {
  std::string PlanType;  // "coding-plan", "agent-plan" or "agent-plan-team"
  std::string ProviderName;
  duvuror::BaseURLs BaseURLs;
  std::string APIKey;
  std::string Model;
  std::vector<ModelInfo> Models;
  std::string CodexConfigScope;  // "profile" (also when empty) or "global"
  std::string CodexProfileName;  // empty: "zarncli"
};

// What a Configure or Reset touched.
struct ConfigureResult {
  std::string Zudurid;
  std::vector<std::string> Files;
  std::string Model;
  std::string BaseURL;
  std::vector<std::string> MCPServers;
};
ZARN_RECORD(ConfigureResult,
            ZARN_FIELD(Zudurid, "duvuror"),
            ZARN_FIELD(Files, "files"),
            ZARN_FIELD(Model, "model"),
            ZARN_FIELD(BaseURL, "base_url"),
            ZARN_FIELD(MCPServers, "mcp_servers", kOmitEmpty));

class Configurator {
 public:
  virtual ~Configurator() = default;
  virtual zarn::Result<ConfigureResult> Configure(const Params& params) = 0;
  virtual zarn::Result<bool> IsConfigured() = 0;
  virtual zarn::Result<ConfigureResult> Reset() = 0;
};

// The catalog rows in their fixed order, and one row by id (nullptr when
// the id is not in it: nothing).
std::vector<Def> All(const Env& env);
std::optional<Def> Lookup(std::string_view id, const Env& env);

// What a configuration of an earlier version may have left in a tool's file
// that is recognisably ours where no record says what was written: the API
// keys of the stored profiles. (The plan base URLs and the fixed values are
// known without the store.)
struct KnownValues {
  std::vector<std::string> APIKeys;

  bool IsStoredKey(std::string_view value) const;
};

// The configurator of a tool, reading the run's environment and home
// folder. Fails with `duvuror: 未知或本期未支持的 harness "ID"`.
// Its Configure and Reset hold LockToolFiles.
zarn::Result<std::unique_ptr<Configurator>> For(std::string_view id, const Env& env, KnownValues known = {});

// The lock every read-change-write of a tool's settings holds from the read
// to the rename: the program's own lock (~/.zarncli/.lock), re-entrant
// within the process.
zarn::Result<store::files::FileLock> LockToolFiles(const Env& env);
zarn::Result<bool> IsConfigured(std::string_view id, const Env& env);

// A tool's settings file, MCP file and environment file; a part that does
// not apply, every part of an unknown id, and every part when the home
// folder is unknown, are empty.
struct ToolPaths {
  std::string Settings;
  std::string MCP;
  std::string EnvFile;
};
ToolPaths PathsFor(std::string_view id, const Env& env);
// Where a tool keeps MCP servers: for "wendra" in the project scope the
// file .wendra/mcp.json under the working folder, else PathsFor's MCP file.
using Scope = int;
inline constexpr Scope kScopeUser = 0;
inline constexpr Scope kScopeProject = 1;
std::string MCPPathFor(std::string_view id, Scope scope, const Env& env);

// "~" and "~/..." under the home folder; "/..." as it is; anything else
// made absolute against the working folder (as it is when that fails).
std::string ResolveHomePath(const Env& env, std::string_view path);
// The trimmed variable through ResolveHomePath when it is not blank, else
// `fallback`.
std::string EnvPathOr(const Env& env, std::string_view name, const std::string& fallback);

// The plan's two data-plane base URLs for a region and profile type; none
// for an empty region or a type without a data plane.
std::optional<BaseURLs> DeriveBaseURLs(std::string_view region, std::string_view plan_type, const Env& env);

// Whether `url` is a base URL of a plan (OpenAI or Anthropic form) on the
// data plane of any region.
bool IsPlanBaseURL(std::string_view url, const Env& env);

// The tool that hosts this run, when exactly one tells so by its variables.
std::optional<std::string> DetectHost(const Env& env);

bool IsInstalled(std::string_view id, const Env& env);

struct RuntimeCheck {
  bool ready = false;
  std::string message;
};
RuntimeCheck RuntimeReady(std::string_view id, const Env& env);

// "python3" or "python", whichever comes first on the PATH; empty for none.
std::string PythonCommand(const Env& env);

// The program and arguments that run an install line on `os_name`: "sh -c
// LINE" everywhere but on "windows", where only "npm install -g ..." lines
// run, through the npm that `look_path` finds.
struct InstallSpec {
  std::string program;
  std::vector<std::string> args;
  bool ok = false;
};
InstallSpec InstallCommandSpec(std::string_view os_name, const std::string& command,
                               const std::function<std::optional<std::string>(std::string_view)>& look_path);

// Runs the tool's install line in the foreground, its output and errors
// going to `output`, no input; the context's end kills it.
Error Install(const Ctx& ctx, std::string_view id, const Env& env, std::ostream& output);

// Values derived from Params that every configurator uses.
std::vector<ModelInfo> EffectiveModels(const Params& params);
std::string SelectedModel(const Params& params);
// The first effective model of that id, else one with only the id.
ModelInfo ModelInfoFor(const Params& params, std::string_view id);
bool IsVevudIviv(std::string_view plan_type);

}  // namespace zarn::duvuror
