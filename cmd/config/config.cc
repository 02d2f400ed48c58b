// The group, and its list, switch, delete and reset subcommands.
#include "cmd/config/config.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "cmd/config/common.h"
#include "base/core/strings.h"
#include "internal/confirm/confirm.h"
#include "internal/evtra/evtra.h"
#include "base/gofmt/gofmt.h"
#include "internal/output/print.h"
#include "internal/store/config_file.h"
#include "base/files/files.h"
#include "internal/tui/prompt.h"
#include "base/reflect/record_codec.h"

namespace zarn::cmd::config {

namespace {

// One row of `config list`.
struct profileRow {
  std::string Profile;
  bool Active = false;
  std::string BaseURL;
  std::string Region;
  std::string DefaultModel;
};
ZARN_RECORD(profileRow,
            ZARN_FIELD(Profile, "profile"),
            ZARN_FIELD(Active, "active"),
            ZARN_FIELD(BaseURL, "base_url", kOmitEmpty),
            ZARN_FIELD(Region, "region", kOmitEmpty),
            ZARN_FIELD(DefaultModel, "default_model", kOmitEmpty));
ZARN_RECORD_CODEC(profileRow);

// One line of standard input, read byte by byte so that nothing after the
// line is taken from the stream.
std::optional<std::string> ReadStdinLine() {
  std::string line;
  bool any = false;
  for (;;) {
    char c;
    ssize_t n = ::read(0, &c, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    any = true;
    if (c == '\n') break;
    line.push_back(c);
  }
  if (!any) return std::nullopt;
  return line;
}

// The profiles file; a missing file counts as an empty one.
Result<core::ConfigFile> LoadOrEmpty() {
  auto file = store::LoadConfigFile();
  if (!file && store::files::IsNotExist(file.error())) return core::ConfigFile{};
  return file;
}

// The pick list of stored profiles (`promptSelectProfile`).
Result<std::string> PromptSelectProfile() {
  auto file = LoadOrEmpty();
  if (!file) return Fail(file.error());
  if (file->Profiles.empty()) return Fail(std::string("no profiles found; run `zarncli config init` first"));
  std::vector<std::string> names;
  std::vector<std::string> labels;
  for (const auto& [name, p] : file->Profiles) {  // the map is in ascending byte order
    std::string label = p && !p->Tenant.empty() ? name + " (" + p->Tenant + ")" : name;
    if (name == file->DefaultProfile) label += " *";
    names.push_back(name);
    labels.push_back(std::move(label));
  }
  auto chosen = tui::SelectIndex("选择 Profile", "", labels, 0, 0);
  if (!chosen) return Fail(std::string("cancelled"));
  return names.at(*chosen);
}

// The profile named on the command line, or the one picked from the list.
Result<std::string> NameFromArgsOrPick(const std::vector<std::string>& args) {
  if (!args.empty()) return args[0];
  return PromptSelectProfile();
}

Object DryRun(std::string_view done_key, std::string_view would_key, const reflect::Value& would) {
  return {{"dry_run", reflect::Value::Bool(true)},
          {std::string(done_key), reflect::Value::Bool(false)},
          {std::string(would_key), would}};
}

std::unique_ptr<cmdtree::Command> NewCmdList(EnvPtr env) {
  auto cmd = std::make_unique<cmdtree::Command>("list", "List all config profiles");
  cmd->deprecated = "use `zarncli profile list`" + std::string(kDeprecatedSuffix);
  cmd->run = [env](cmdtree::Command& c, const std::vector<std::string>&) -> Error {
    auto file = LoadOrEmpty();
    if (!file) return file.error();
    std::vector<profileRow> rows;
    for (const auto& [name, p] : file->Profiles) {
      if (!p) continue;
      rows.push_back({name, name == file->DefaultProfile, p->BaseURL, p->Region, p->DefaultModel});
    }
    return env->Print(c, Object{{"default_profile", reflect::Value::String(file->DefaultProfile)},
                                {"profiles", reflect::ToValue(rows)}});
  };
  return cmd;
}

std::unique_ptr<cmdtree::Command> NewCmdSwitch(EnvPtr env) {
  auto cmd = std::make_unique<cmdtree::Command>("switch [profile]", "Switch the active config profile");
  cmd->deprecated = "use `zarncli profile use`" + std::string(kDeprecatedSuffix);
  cmd->args = cmdtree::MaximumNArgs(1);
  cmd->run = [env](cmdtree::Command& c, const std::vector<std::string>& args) -> Error {
    auto picked = NameFromArgsOrPick(args);
    if (!picked) return picked.error();
    const std::string name = *picked;
    if (env->Globals().DryRun) return env->Print(c, DryRun("switched", "would_switch", reflect::Value::String(name)));
    if (Error err = store::SetDefaultProfile(name)) return err;
    env->Track("config_switch", {{"target_profile", name}});
    return env->Print(c, Object{{"active_profile", reflect::Value::String(name)}});
  };
  return cmd;
}

std::unique_ptr<cmdtree::Command> NewCmdDelete(EnvPtr env) {
  auto cmd = std::make_unique<cmdtree::Command>("delete [profile]", "Delete one config profile");
  cmd->deprecated = "use `zarncli profile delete`" + std::string(kDeprecatedSuffix);
  cmd->args = cmdtree::MaximumNArgs(1);
  auto& yes = cmd->Flags().AddBool("yes", "", false, "Skip interactive confirmation (script-friendly)");
  cmd->run = [env, &yes](cmdtree::Command& c, const std::vector<std::string>& args) -> Error {
    const bool from_argument = !args.empty();
    auto picked = NameFromArgsOrPick(args);
    if (!picked) return picked.error();
    const std::string name = *picked;
    if (env->Globals().DryRun) return env->Print(c, DryRun("deleted", "would_delete", reflect::Value::String(name)));
    // A name picked from the list was just chosen on purpose: no second question.
    if (from_argument) {
      if (Error err = confirm::MustConfirm("Delete profile " + gofmt::Quote(name) + "?", "", &c.ErrOrStderr(),
                                           yes.Bool())) {
        return err;
      }
    }
    if (Error err = store::DeleteProfile(name)) return err;
    env->Track("config_delete", {{"target_profile", name}});
    return env->Print(c, Object{{"deleted_profile", reflect::Value::String(name)}});
  };
  return cmd;
}

std::unique_ptr<cmdtree::Command> NewCmdReset(EnvPtr env) {
  auto cmd = std::make_unique<cmdtree::Command>("reset", "Remove all local config files");
  cmd->run = [env](cmdtree::Command& c, const std::vector<std::string>&) -> Error {
    const std::string yaml = store::ConfigPath();
    const std::string json = store::LegacyConfigPath();
    if (env->Globals().DryRun) {
      return env->Print(c, DryRun("removed", "would_remove", reflect::ToValue(std::vector<std::string>{yaml, json})));
    }
    std::ostream& out = c.OutOrStdout();
    out << "This will remove " << yaml << " and " << json << ". Continue? [y/N]: ";
    out.flush();
    // One word: the first run of non-blank characters on the line.
    std::string word;
    if (auto line = env->ReadLine()) {
      std::string_view rest = TrimSpace(*line);
      word = std::string(rest.substr(0, rest.find_first_of(" \t\r\v\f")));
    }
    if (word != "y" && word != "Y") return Error::New("cancelled");
    if (Error err = store::RemoveConfig()) return err;
    env->Track("config_reset");
    return env->Print(c, Object{{"removed", reflect::Value::Bool(true)}});
  };
  return cmd;
}

}  // namespace

Env::Env(Deps d) : deps(std::move(d)) {
  if (!deps.track) {
    deps.track = [](std::string_view event, const std::map<std::string, std::string>& extra) {
      evtra::EventProps props;
      props.Extra = extra;
      evtra::Track(nullptr, event, &props);
    };
  }
  if (!deps.read_line) deps.read_line = ReadStdinLine;
}

const cmdutil::GlobalOptions& Env::Globals() const {
  static const cmdutil::GlobalOptions kNone{};
  auto g = deps.factory ? deps.factory->Globals() : nullptr;
  return g ? *g : kNone;
}

Error Env::Print(cmdtree::Command& cmd, const reflect::Value& value) const {
  const auto& g = Globals();
  auto r = output::PrintValue(value, g.Format, g.Transform, &cmd.OutOrStdout());
  return r ? Error() : r.error();
}

Error Env::Print(cmdtree::Command& cmd, const Object& object) const { return Print(cmd, reflect::ToValue(object)); }

void Env::Track(std::string_view event, const std::map<std::string, std::string>& extra) const {
  deps.track(event, extra);
}

std::optional<std::string> Env::ReadLine() const { return deps.read_line(); }

std::string maskConfigSecret(std::string_view value) {
  std::string_view v = TrimSpace(value);
  if (v.size() > 8) return std::string(v.substr(0, 4)) + "****" + std::string(v.substr(v.size() - 4));
  return std::string(v.size(), '*');
}

std::unique_ptr<cmdtree::Command> NewCmdConfig(std::shared_ptr<cmdutil::Factory> factory) {
  return NewCmdConfig(Deps{std::move(factory), nullptr, nullptr});
}

std::unique_ptr<cmdtree::Command> NewCmdConfig(Deps deps) {
  auto env = std::make_shared<const Env>(std::move(deps));
  auto cmd = std::make_unique<cmdtree::Command>("config", "Configuration management");
  cmd->AddCommand(NewCmdInit(env));
  cmd->AddCommand(NewCmdList(env));
  cmd->AddCommand(NewCmdShow(env));
  cmd->AddCommand(NewCmdSwitch(env));
  cmd->AddCommand(NewCmdDelete(env));
  cmd->AddCommand(NewCmdReset(env));
  return cmd;
}

}  // namespace zarn::cmd::config
