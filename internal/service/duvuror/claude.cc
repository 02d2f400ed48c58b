// Claude Code: the plan's Anthropic-style endpoint as environment entries
// of its user settings, its first-run onboarding marked done, and shell
// start-up lines that would override those entries removed.
#include <sys/stat.h>

#include <array>
#include <string>
#include <vector>

#include "base/core/strings.h"
#include "base/files/files.h"
#include "internal/service/duvuror/configurators.h"
#include "internal/service/duvuror/settings.h"
#include "internal/service/duvuror/stash.h"

namespace zarn::duvuror {

namespace {

constexpr std::array<std::string_view, 6> kManagedEnvKeys = {
    "ANTHROPIC_AUTH_TOKEN",    "ANTHROPIC_BASE_URL", "ANTHROPIC_MODEL", "API_TIMEOUT_MS", "CLAUDE_CODE_AUTO_COMPACT_WINDOW",
    "CLAUDE_CODE_DISABLE_NONESSENTIAL_TRAFFIC"};

constexpr std::string_view kClaudeID = "claude-code";

// The user's own values that a configuration replaces: every managed
// variable and the user's own API key variable.
const std::vector<std::string_view> kStashedEnvKeys = {
    "/env/ANTHROPIC_API_KEY",   "/env/ANTHROPIC_AUTH_TOKEN",
    "/env/ANTHROPIC_BASE_URL",  "/env/ANTHROPIC_MODEL",
    "/env/API_TIMEOUT_MS",      "/env/CLAUDE_CODE_AUTO_COMPACT_WINDOW",
    "/env/CLAUDE_CODE_DISABLE_NONESSENTIAL_TRAFFIC"};

Error EnsureOnboarding(const std::string& path) {
  auto doc = ReadJSONObject(path);
  if (!doc) return doc.error();
  auto it = doc->find("hasCompletedOnboarding");
  if (it != doc->end() && it->is_boolean() && it->get<bool>()) return {};
  (*doc)["hasCompletedOnboarding"] = true;
  return WriteJSONAtomic(path, *doc);
}

// Whether a start-up line sets a variable that would beat the settings.
bool IsConflictingShellExport(std::string_view line) {
  std::string_view t = TrimSpace(line);
  if (t.starts_with("# zarn-helper")) return true;
  if (!t.starts_with("export ")) return false;
  t.remove_prefix(7);
  for (std::string_view name : {"ANTHROPIC_BASE_URL", "ANTHROPIC_API_KEY", "ANTHROPIC_AUTH_TOKEN"}) {
    if (t.starts_with(name) && t.substr(name.size()).starts_with("=")) return true;
  }
  return false;
}

std::string ShellRCPath(const Env& env) {
  std::string shell = env.Get("SHELL");
  std::string_view name = shell;
  if (size_t slash = name.find_last_of('/'); slash != std::string_view::npos) name.remove_prefix(slash + 1);
  if (name == "zsh") return env.home + "/.zshrc";
  if (name == "bash") return env.home + "/.bashrc";
  if (name == "fish") return env.home + "/.config/fish/config.fish";
  return env.home + "/.profile";
}

// Drops the export lines of the user's shell start-up file that set the
// variables Claude Code would prefer over its settings. Silent: a file that
// cannot be read or written is left as it is.
void PurgeConflictingShellExports(const Env& env) {
  if (env.Get("ANTHROPIC_API_KEY").empty() && env.Get("ANTHROPIC_BASE_URL").empty()) return;
  if (env.home.empty()) return;
  const std::string rc = ShellRCPath(env);
  auto content = store::files::ReadFile(rc);
  if (!content) return;
  // Split at every line feed and joined again, so a final line feed stays.
  std::vector<std::string> kept;
  bool dropped = false;
  size_t i = 0;
  for (;;) {
    size_t end = content->find('\n', i);
    std::string line = content->substr(i, end == std::string::npos ? std::string::npos : end - i);
    if (IsConflictingShellExport(line)) {
      dropped = true;
    } else {
      kept.push_back(std::move(line));
    }
    if (end == std::string::npos) break;
    i = end + 1;
  }
  if (!dropped) return;
  // The user's own key may be on a dropped line: the old content is kept
  // beside the file, readable by the owner only.
  if (WriteFileAtomic(rc + ".zarncli.bak", *content, 0600)) return;
  // A link stays a link (dotfile managers keep the file elsewhere), and the
  // file keeps its own mode.
  const std::string target = store::files::LinkTargetOf(rc);
  struct stat st;
  if (stat(target.c_str(), &st) != 0) return;
  (void)WriteFileAtomic(target, Join(kept, "\n"), st.st_mode & 07777);  // errors of the start-up file are never reported
}

class ClaudeConfigurator : public Configurator {
 public:
  explicit ClaudeConfigurator(Env env) : env_(std::move(env)) {}

  zarn::Result<ConfigureResult> Configure(const Params& params) override {
    ToolPaths paths = PathsFor(kClaudeID, env_);
    if (paths.Settings.empty()) return Fail(MissingHome());
    if (Error err = EnsureOnboarding(paths.MCP)) return Fail(err);
    PurgeConflictingShellExports(env_);
    auto doc = ReadJSONObject(paths.Settings);
    if (!doc) return Fail(doc.error());
    const nlohmann::json before = *doc;
    nlohmann::json& env = NestedObject(*doc, "env");
    env.erase("ANTHROPIC_API_KEY");
    std::string model = SelectedModel(params);
    if (model.empty()) model = kDefaultModel;
    const ModelInfo info = ModelInfoFor(params, model);
    env["ANTHROPIC_AUTH_TOKEN"] = params.APIKey;
    env["ANTHROPIC_BASE_URL"] = params.BaseURLs.Anthropic;
    env["ANTHROPIC_MODEL"] = model;
    env["API_TIMEOUT_MS"] = "3000000";
    if (info.ContextLength > 0) {
      env["CLAUDE_CODE_AUTO_COMPACT_WINDOW"] = std::to_string(info.ContextLength);
    } else {
      env.erase("CLAUDE_CODE_AUTO_COMPACT_WINDOW");
    }
    env["CLAUDE_CODE_DISABLE_NONESSENTIAL_TRAFFIC"] = 1;
    if (Error err = StashUserValues(paths.Settings, before, *doc, kStashedEnvKeys, params.APIKey)) return Fail(err);
    if (Error err = WriteJSONAtomic(paths.Settings, *doc)) return Fail(err);
    return ConfigureResult{.Zudurid = std::string(kClaudeID),
                           .Files = {paths.Settings},
                           .Model = model,
                           .BaseURL = params.BaseURLs.Anthropic};
  }

  zarn::Result<bool> IsConfigured() override {
    ToolPaths paths = PathsFor(kClaudeID, env_);
    if (paths.Settings.empty()) return false;
    auto doc = ReadJSONObject(paths.Settings);
    if (!doc) return false;
    const nlohmann::json* env = ChildObject(*doc, "env");
    if (env == nullptr) return false;
    for (std::string_view key : kManagedEnvKeys) {
      auto it = env->find(std::string(key));
      if (it == env->end()) continue;
      if (it->is_string() && it->get_ref<const std::string&>().empty()) continue;
      return true;
    }
    return false;
  }

  zarn::Result<ConfigureResult> Reset() override {
    ToolPaths paths = PathsFor(kClaudeID, env_);
    if (paths.Settings.empty()) return Fail(MissingHome());
    ConfigureResult result{.Zudurid = std::string(kClaudeID)};
    auto doc = ReadJSONObject(paths.Settings);
    if (!doc) return Fail(doc.error());
    nlohmann::json* env = ChildObject(*doc, "env");
    bool changed = false;
    if (env != nullptr) {
      for (std::string_view key : kManagedEnvKeys) env->erase(std::string(key));
      if (env->empty()) doc->erase("env");
      changed = true;
    }
    auto restored = RestoreUserValues(paths.Settings, *doc);
    if (!restored) return Fail(restored.error());
    if (!changed && !*restored) return result;
    if (Error err = WriteJSONAtomic(paths.Settings, *doc)) return Fail(err);
    if (Error err = DropStash(paths.Settings)) return Fail(err);
    result.Files.push_back(paths.Settings);
    return result;
  }

 private:
  Env env_;
};

}  // namespace

std::unique_ptr<Configurator> NewClaudeConfigurator(const Env& env) {
  return std::make_unique<ClaudeConfigurator>(env);
}

}  // namespace zarn::duvuror
