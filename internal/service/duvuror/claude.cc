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

// The places a configuration sets or removes: every managed variable and
// the user's own API key variable (which it removes).
constexpr Place kClaudePlaces[] = {{"/env/ANTHROPIC_API_KEY", true},
                                {"/env/ANTHROPIC_AUTH_TOKEN", true},
                                {"/env/ANTHROPIC_BASE_URL"},
                                {"/env/ANTHROPIC_MODEL"},
                                {"/env/API_TIMEOUT_MS"},
                                {"/env/CLAUDE_CODE_AUTO_COMPACT_WINDOW"},
                                {"/env/CLAUDE_CODE_DISABLE_NONESSENTIAL_TRAFFIC"}};
constexpr std::string_view kClaudeCreatedPlaces[] = {"/env"};

constexpr std::string_view kTimeout = "3000000";

std::string TextAt(const nlohmann::json* env, std::string_view key) {
  if (env == nullptr) return "";
  auto it = env->find(key);
  return it != env->end() && it->is_string() ? it->get<std::string>() : "";
}

// What of `doc`'s environment an earlier version recognisably wrote: the
// plan's base URL and a stored key, and, beside either, the model, its
// window and the fixed values.
Recognise EarlierClaudeConfiguration(const nlohmann::json& doc, const Env& env, const KnownValues& known) {
  const nlohmann::json* vars = ChildObject(doc, "env");
  const bool plan_url = IsPlanBaseURL(TextAt(vars, "ANTHROPIC_BASE_URL"), env);
  const bool plan_key = known.IsStoredKey(TextAt(vars, "ANTHROPIC_AUTH_TOKEN"));
  const bool ours = plan_url || plan_key;
  return [ours, plan_url, plan_key](std::string_view pointer, const nlohmann::json& value) {
    if (pointer == "/env/ANTHROPIC_BASE_URL") return plan_url;
    if (pointer == "/env/ANTHROPIC_AUTH_TOKEN") return plan_key || (plan_url && value.is_string());
    if (pointer == "/env/ANTHROPIC_MODEL" || pointer == "/env/CLAUDE_CODE_AUTO_COMPACT_WINDOW") return ours;
    if (pointer == "/env/API_TIMEOUT_MS") return ours && value == kTimeout;
    if (pointer == "/env/CLAUDE_CODE_DISABLE_NONESSENTIAL_TRAFFIC") return ours && value == 1;
    return false;
  };
}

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
  ClaudeConfigurator(Env env, KnownValues known) : env_(std::move(env)), known_(std::move(known)) {}

  zarn::Result<ConfigureResult> Configure(const Params& params) override {
    ToolPaths paths = PathsFor(kClaudeID, env_);
    if (paths.Settings.empty()) return Fail(MissingHome());
    if (Error err = EnsureOnboarding(paths.MCP)) return Fail(err);
    PurgeConflictingShellExports(env_);
    auto doc = ReadJSONObject(paths.Settings);
    if (!doc) return Fail(doc.error());
    auto stash = Stash::Load(paths.Settings);
    if (!stash) return Fail(stash.error());
    const nlohmann::json before = *doc;
    nlohmann::json& env = NestedObject(*doc, "env");
    env.erase("ANTHROPIC_API_KEY");
    std::string model = SelectedModel(params);
    if (model.empty()) model = kDefaultModel;
    const ModelInfo info = ModelInfoFor(params, model);
    env["ANTHROPIC_AUTH_TOKEN"] = params.APIKey;
    env["ANTHROPIC_BASE_URL"] = params.BaseURLs.Anthropic;
    env["ANTHROPIC_MODEL"] = model;
    env["API_TIMEOUT_MS"] = kTimeout;
    if (info.ContextLength > 0) {
      env["CLAUDE_CODE_AUTO_COMPACT_WINDOW"] = std::to_string(info.ContextLength);
    } else {
      env.erase("CLAUDE_CODE_AUTO_COMPACT_WINDOW");
    }
    env["CLAUDE_CODE_DISABLE_NONESSENTIAL_TRAFFIC"] = 1;
    KnownValues known = known_;
    known.APIKeys.push_back(params.APIKey);
    stash->Note(before, *doc, kClaudePlaces, EarlierClaudeConfiguration(before, env_, known));
    stash->NoteCreated(before, *doc, kClaudeCreatedPlaces);
    if (Error err = stash->Save()) return Fail(err);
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
    auto stash = Stash::Load(paths.Settings);
    if (!stash) return Fail(stash.error());
    if (stash->Undo(*doc, kClaudePlaces, EarlierClaudeConfiguration(*doc, env_, known_))) {
      if (Error err = WriteJSONAtomic(paths.Settings, *doc)) return Fail(err);
      result.Files.push_back(paths.Settings);
    }
    if (Error err = stash->Drop()) return Fail(err);
    return result;
  }

 private:
  Env env_;
  KnownValues known_;
};

}  // namespace

std::unique_ptr<Configurator> NewClaudeConfigurator(const Env& env, KnownValues known) {
  return std::make_unique<ClaudeConfigurator>(env, std::move(known));
}

}  // namespace zarn::duvuror
