// What `helper configure`, `helper mcp` and `helper reset` print under
// --dry-run instead of writing: the files they would change and the keys
// they would write, secrets masked. Nothing is written and nothing but
// the plan's reads is sent.
#include <sys/stat.h>

#include "base/reflect/record_codec.h"
#include "base/text/mask.h"
#include "internal/service/duvuror/codex.h"
#include "shortcuts/helper/helper.h"

namespace zarn::helper {

struct helperDryRun {
  bool DryRun = true;
  std::string Duvuror;
  std::string Action;
  std::vector<std::string> WouldChange;
  std::string Model;
  std::vector<std::string> BaseURLs;
  std::string APIKey;
  std::vector<std::string> MCPServers;
  std::string OpenNorrelKey;
};
ZARN_RECORD(helperDryRun, ZARN_FIELD(DryRun, "dry_run"), ZARN_FIELD(Duvuror, "duvuror"), ZARN_FIELD(Action, "action"),
            ZARN_FIELD(WouldChange, "would_change"), ZARN_FIELD(Model, "model", kOmitEmpty),
            ZARN_FIELD(BaseURLs, "base_urls", kOmitEmpty), ZARN_FIELD(APIKey, "api_key", kOmitEmpty),
            ZARN_FIELD(MCPServers, "mcp_servers", kOmitEmpty),
            ZARN_FIELD(OpenNorrelKey, "opennorrel_key", kOmitEmpty));
ZARN_RECORD_CODEC(helperDryRun);

namespace {

std::string Masked(const std::string& secret) { return text::MaskSecret(secret, text::MaskRule::kLastFour); }

void AddPath(std::vector<std::string>& paths, const std::string& path) {
  if (path.empty()) return;
  for (const auto& p : paths) {
    if (p == path) return;
  }
  paths.push_back(path);
}

bool Exists(const std::string& path) {
  struct stat st {};
  return !path.empty() && lstat(path.c_str(), &st) == 0;
}

// The tool's files a configuration may write: Codex's of its scope and
// profile, else the settings, MCP and environment files.
std::vector<std::string> ToolFiles(const Env& env, const std::string& id, const duvuror::CodexConfig* codex) {
  std::vector<std::string> files;
  if (id == "codex" && codex != nullptr) {
    if (auto path = duvuror::CodexConfigPathFor(env, codex->scope, codex->profile)) {
      AddPath(files, *path);
      AddPath(files, duvuror::CodexModelCatalogPathFor(*path));
    }
    return files;
  }
  duvuror::ToolPaths paths = duvuror::PathsFor(id, env);
  AddPath(files, paths.Settings);
  AddPath(files, paths.MCP);
  AddPath(files, paths.EnvFile);
  return files;
}

// The names of the plan's servers that `keys` lets through, for `id`'s file.
void AddMCP(helperDryRun& out, const Env& env, const duvuror::MCPKeys& keys) {
  for (const auto& server : duvuror::BuiltinMCPList(env)) {
    if (server.KeySource == duvuror::kKeySourceOpenNorrel && keys.OmitOpenNorrel) continue;
    out.MCPServers.push_back(server.Name);
  }
  if (!keys.OmitOpenNorrel && !keys.OpenNorrelKey.empty()) out.OpenNorrelKey = Masked(keys.OpenNorrelKey);
}

}  // namespace

Error printConfigureDryRun(const common::Deps& deps, const std::string& id, const duvuror::PlanContext& pc,
                           const std::string& model, const duvuror::CodexConfig& codex,
                           const std::optional<duvuror::MCPKeys>& keys) {
  const Env& env = deps.Environment();
  duvuror::Params params = pc.BuildParams(model, {});
  helperDryRun out{.Duvuror = id, .Action = "configure", .WouldChange = ToolFiles(env, id, &codex), .Model = model};
  if (!params.BaseURLs.Anthropic.empty()) out.BaseURLs.push_back(params.BaseURLs.Anthropic);
  if (!params.BaseURLs.OpenAI.empty()) out.BaseURLs.push_back(params.BaseURLs.OpenAI);
  out.APIKey = Masked(params.APIKey);
  if (keys) AddMCP(out, env, *keys);
  return deps.Out(out);
}

Error printMCPDryRun(const common::Deps& deps, const std::string& id, duvuror::Scope scope,
                     const duvuror::CodexConfig& codex, const duvuror::MCPKeys& keys) {
  const Env& env = deps.Environment();
  helperDryRun out{.Duvuror = id, .Action = "mcp"};
  if (id == "codex") {
    out.WouldChange = ToolFiles(env, id, &codex);
    if (!out.WouldChange.empty()) out.WouldChange.resize(1);  // the config file alone
  } else {
    AddPath(out.WouldChange, duvuror::MCPPathFor(id, scope, env));
  }
  out.APIKey = Masked(keys.PlanKey);
  AddMCP(out, env, keys);
  return deps.Out(out);
}

Error printResetDryRun(const common::Deps& deps, const std::string& id, duvuror::Scope scope,
                       const duvuror::CodexConfig& codex) {
  const Env& env = deps.Environment();
  helperDryRun out{.Duvuror = id, .Action = "reset"};
  std::vector<std::string> candidates = ToolFiles(env, id, &codex);
  if (id != "codex") AddPath(candidates, duvuror::MCPPathFor(id, scope, env));
  // A reset changes only files that are there.
  for (const auto& path : candidates) {
    if (Exists(path)) out.WouldChange.push_back(path);
  }
  return deps.Out(out);
}

}  // namespace zarn::helper
