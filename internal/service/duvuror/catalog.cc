/*
 * Answers questions about the coding tools in a fixed table, builds the objects that change their
 * settings and runs their installers. An id goes through FindTool or Lookup first, and an unknown
 * id ends in an empty answer or an error, not in some default tool. For wraps the configurator a
 * tool makes in one that takes the lock, so callers get the locking without asking for it. Install
 * turns a catalog row into a program with arguments and passes the child's output on as it
 * arrives. Paths, URLs and PATH searches follow the Env given to each call.
 */
#include "internal/service/duvuror/catalog.h"

#include <unistd.h>

#include <cctype>
#include <climits>
#include <ostream>

#include "base/core/strings.h"
#include "base/files/files.h"
#include "base/gofmt/gofmt.h"
#include "base/hosts/hosts.h"
#include "base/reflect/record_codec.h"
#include "internal/auth/store_lock.h"
#include "internal/core/config.h"
#include "internal/service/duvuror/configurators.h"
#include "internal/service/duvuror/process.h"
#include "internal/service/duvuror/tools.h"

namespace zarn::duvuror {

ZARN_RECORD_CODEC(ConfigureResult);

std::vector<Def> All(const Env& env) {
  std::vector<Def> rows;
  for (const Tool& t : Tools()) rows.push_back(RowOf(t, env));
  return rows;
}

std::optional<Def> Lookup(std::string_view id, const Env& env) {
  const Tool* t = FindTool(id);
  if (t == nullptr) return std::nullopt;
  return RowOf(*t, env);
}

namespace {

// A configurator whose changes hold the program's lock from the first read
// of a tool's file to the last rename, so that runs at the same time (two
// configures, a configure and an MCP injection) never write over each
// other's changes.
class LockedConfigurator : public Configurator {
 public:
  LockedConfigurator(std::unique_ptr<Configurator> inner, Env env) : inner_(std::move(inner)), env_(std::move(env)) {}

  zarn::Result<ConfigureResult> Configure(const Params& params) override {
    // The lock is a local variable, so it outlives the inner call and the building of its result.
    // When it cannot be taken, the inner configurator is not called at all.
    auto lock = LockToolFiles(env_);
    if (!lock) return Fail(lock.error());
    return inner_->Configure(params);
  }
  // Takes no lock, so it does not wait for a running Configure or Reset and may answer from the
  // state before that change.
  zarn::Result<bool> IsConfigured() override { return inner_->IsConfigured(); }
  zarn::Result<ConfigureResult> Reset() override {
    auto lock = LockToolFiles(env_);
    if (!lock) return Fail(lock.error());
    return inner_->Reset();
  }

 private:
  std::unique_ptr<Configurator> inner_;
  Env env_;
};

}  // namespace

zarn::Result<store::files::FileLock> LockToolFiles(const Env& env) {
  // Without a home folder there is no lock file to take (and no tool file
  // under it to protect): no folder is made in the working folder instead.
  if (env.home.empty()) return store::files::FileLock();
  return auth::LockStore(env);
}

bool KnownValues::IsStoredKey(std::string_view value) const {
  // An absent setting reads as an empty string, which must not count as ours even if an empty key
  // is in the list.
  if (value.empty()) return false;
  for (const std::string& k : APIKeys) {
    if (k == value) return true;
  }
  return false;
}

zarn::Result<std::unique_ptr<Configurator>> For(std::string_view id, const Env& env, KnownValues known) {
  const Tool* t = FindTool(id);
  if (t == nullptr) return Fail("duvuror: 未知或本期未支持的 harness " + gofmt::Quote(id));
  // The known values move into the inner configurator, while the environment is also kept by the
  // wrapper, which needs it to find the lock.
  return std::unique_ptr<Configurator>(std::make_unique<LockedConfigurator>(t->make(env, std::move(known)), env));
}

bool IsPlanReference(std::string_view ref) {
  for (std::string_view id : kKnownPlanProviders) {
    // The slash must follow the id directly: for an id "p", "p/m" matches, while "p" and "px/m" do
    // not. Without it, a provider whose name merely begins with ours would match.
    if (ref.starts_with(id) && ref.substr(id.size()).starts_with("/")) return true;
  }
  return false;
}

zarn::Result<bool> IsConfigured(std::string_view id, const Env& env) {
  auto c = For(id, env);
  if (!c) return Fail(c.error());
  return (*c)->IsConfigured();
}

std::string ResolveHomePath(const Env& env, std::string_view path) {
  if (path == "~") return env.home;
  // Cuts two characters, so "~/oc/x.json" becomes the home folder plus "/oc/x.json". A form such
  // as "~other/x" matches neither prefix and is taken as a relative path below.
  if (path.starts_with("~/") || path.starts_with("~\\")) return env.home + "/" + std::string(path.substr(2));
  if (path.starts_with("/")) return std::string(path);
  char cwd[PATH_MAX];
  if (getcwd(cwd, sizeof cwd) == nullptr) return std::string(path);
  return store::files::CleanPath(std::string(cwd) + "/" + std::string(path));
}

std::string EnvPathOr(const Env& env, std::string_view name, const std::string& fallback) {
  std::string value(TrimSpace(env.Get(name)));
  // Trimming comes first, so a variable of only spaces counts as unset. The fallback is returned
  // untouched, without being resolved.
  if (value.empty()) return fallback;
  return ResolveHomePath(env, value);
}

ToolPaths PathsFor(std::string_view id, const Env& env) {
  const Tool* t = FindTool(id);
  // A missing home empties every path, even where a variable names an absolute file, so nothing is
  // built at the root of the file system by joining to an empty home.
  if (t == nullptr || env.home.empty()) return {};
  return t->paths(env, kScopeUser);
}

std::string MCPPathFor(std::string_view id, Scope scope, const Env& env) {
  const Tool* t = FindTool(id);
  // Only a tool marked for project scope gets a project file; the others fall back to their user
  // file without an error. This branch does not go through PathsFor, so it does not require a home
  // folder.
  if (t != nullptr && t->project_scope && scope == kScopeProject) return t->paths(env, scope).MCP;
  return PathsFor(id, env).MCP;
}

std::optional<BaseURLs> DeriveBaseURLs(std::string_view region, std::string_view plan_type, const Env& env) {
  if (region.empty()) return std::nullopt;
  std::string openai = core::DeriveBaseURL(plan_type, region, env);
  if (openai.empty()) return std::nullopt;
  std::string anthropic = openai;
  // The Anthropic form is the OpenAI form without its last three characters: ".../api/coding/v3"
  // gives ".../api/coding". An address without that ending is used for both forms.
  if (anthropic.ends_with("/v3")) anthropic.resize(anthropic.size() - 3);
  return BaseURLs{openai, anthropic};
}

namespace {

bool IsPlanURLOfRegion(std::string_view url, std::string_view region, const Env& env) {
  for (std::string_view type :
       {core::kTypeCodingPlan, core::kTypeCodingPlanTeam, core::kTypeAgentPlan, core::kTypeAgentPlanTeam}) {
    auto urls = DeriveBaseURLs(region, type, env);
    // The comparison is exact, so a URL with an extra trailing slash does not match.
    if (urls && (url == urls->OpenAI || url == urls->Anthropic)) return true;
  }
  return false;
}

}  // namespace

bool IsPlanBaseURL(std::string_view url, const Env& env) {
  // The data plane's address with the region cut out of it, then the
  // region that fits there, then the plan URLs of that region.
  const std::string pattern = hosts::Get(hosts::kDataPlane, env);
  constexpr std::string_view kMark = "{region}";
  const size_t mark = pattern.find(kMark);
  if (mark == std::string::npos) {
    // The region here only has to be non-empty, because DeriveBaseURLs returns nothing for an
    // empty one.
    return IsPlanURLOfRegion(url, "any", env);  // one address for every region
  }
  const std::string_view prefix = std::string_view(pattern).substr(0, mark);
  const std::string_view suffix = std::string_view(pattern).substr(mark + kMark.size());
  if (!url.starts_with(prefix)) return false;
  const std::string_view rest = url.substr(prefix.size());
  // With the pattern "a-{region}.b" and the URL "a-r1.b/v3", the prefix is "a-", the rest is
  // "r1.b/v3" and the suffix is found at 2, so the region is "r1". With no suffix, the next slash
  // ends the region.
  const size_t end = suffix.empty() ? rest.find('/') : rest.find(suffix);
  if (end == std::string_view::npos || end == 0) return false;
  // The region cut out is only a candidate: the whole URL must still equal one derived for it, so
  // a matching start alone is not enough.
  return IsPlanURLOfRegion(url, rest.substr(0, end), env);
}

std::optional<std::string> DetectHost(const Env& env) {
  std::vector<std::string_view> found;
  for (const Tool& t : Tools()) {
    if (t.hosts != nullptr && t.hosts(env)) found.push_back(t.id);
  }
  // Variables are inherited by child processes, so one tool started inside another can leave two
  // candidates; no guess is made between them.
  if (found.size() != 1) return std::nullopt;
  return std::string(found.front());
}

bool IsInstalled(std::string_view id, const Env& env) {
  auto def = Lookup(id, env);
  if (!def) return false;
  if (def->DetectCommand.empty()) return true;
  return LookPath(env, def->DetectCommand).has_value();
}

std::string PythonCommand(const Env& env) {
  // python3 is looked up first and wins whenever it is found; python is only the second choice.
  for (std::string_view name : {"python3", "python"}) {
    if (LookPath(env, name)) return std::string(name);
  }
  return "";
}

RuntimeCheck RuntimeReady(std::string_view id, const Env& env) {
  auto def = Lookup(id, env);
  // The default result is not ready and carries no message, so callers must expect an empty text
  // for an unknown id.
  if (!def) return {};
  if (def->Runtime == kRuntimeNode && !LookPath(env, "npm")) {
    return {false, "需要 Node.js / npm,请先安装(" + hosts::Get(hosts::kNodeJSSite, env) + ")后重试"};
  }
  if (def->Runtime == kRuntimePython && PythonCommand(env).empty()) {
    return {false, "需要 Python " + def->MinPythonVer + "+,未找到 python3,请先安装后重试"};
  }
  return {true, ""};
}

InstallSpec InstallCommandSpec(std::string_view os_name, const std::string& command,
                               const std::function<std::optional<std::string>(std::string_view)>& look_path) {
  // The whole line is one argument, so the shell handles its pipes and quotes.
  if (os_name != "windows") return {"sh", {"-c", command}, true};
  std::vector<std::string> fields;
  size_t i = 0;
  while (i < command.size()) {
    while (i < command.size() && std::isspace(static_cast<unsigned char>(command[i]))) ++i;
    size_t start = i;
    while (i < command.size() && !std::isspace(static_cast<unsigned char>(command[i]))) ++i;
    if (i > start) fields.push_back(command.substr(start, i - start));
  }
  // Words are split at white space only, and quotes have no meaning here. "npm install -g" has
  // three words and is refused, since a fourth must name the package.
  if (fields.size() < 4 || fields[0] != "npm" || fields[1] != "install" || fields[2] != "-g") return {};
  auto npm = look_path("npm");
  if (!npm) return {};
  return {*npm, std::vector<std::string>(fields.begin() + 1, fields.end()), true};
}

Error Install(const Ctx& ctx, std::string_view id, const Env& env, std::ostream& output) {
  auto def = Lookup(id, env);
  if (!def) return Error::New("duvuror: 未知 harness " + gofmt::Quote(id));
  if (def->InstallCommand.empty()) return Error::New("duvuror: " + def->DisplayName + " 无安装命令");
  auto look = [&env](std::string_view name) { return LookPath(env, name); };
  InstallSpec how = InstallCommandSpec("linux", def->InstallCommand, look);
  if (!how.ok) {
    return Error::New("Windows 暂不支持自动安装 " + def->DisplayName + ",请手动执行: " + def->InstallCommand);
  }
  auto fail = [&](const Error& cause) {
    return Error::WithCause("安装 " + def->DisplayName + " 失败(" + def->InstallCommand + "): " + cause.Text(), cause);
  };
  auto program = LookPath(env, how.program);
  if (!program) return fail(NotFoundOnPath(how.program));
  // The child sees the bare name as its first argument, while the full path found on the PATH is
  // what gets run.
  std::vector<std::string> argv = {how.program};
  argv.insert(argv.end(), how.args.begin(), how.args.end());
  // Each chunk is flushed at once, so the user can follow a long install.
  Error err = RunProgram(ctx, env, *program, argv, [&output](std::string_view chunk) {
    output.write(chunk.data(), static_cast<std::streamsize>(chunk.size()));
    output.flush();
  });
  if (err) return fail(err);
  return {};
}

std::vector<ModelInfo> EffectiveModels(const Params& params) {
  // The list wins over the single model here, whereas SelectedModel prefers the single one. With
  // Model "m0" and Models "m1" and "m2", the selection is "m0" although it is not in this list.
  if (!params.Models.empty()) return params.Models;
  if (!params.Model.empty()) return {ModelInfo{.ID = params.Model}};
  return {};
}

std::string SelectedModel(const Params& params) {
  if (!params.Model.empty()) return params.Model;
  if (!params.Models.empty()) return params.Models.front().ID;
  return "";
}

ModelInfo ModelInfoFor(const Params& params, std::string_view id) {
  for (const ModelInfo& m : EffectiveModels(params)) {
    if (m.ID == id) return m;
  }
  // A selected model outside the list still gets an entry, whose zero lengths mean unknown.
  return ModelInfo{.ID = std::string(id)};
}

bool IsVevudIviv(std::string_view plan_type) { return plan_type == "agent-plan" || plan_type == "agent-plan-team"; }


}  // namespace zarn::duvuror
