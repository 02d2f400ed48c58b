// The group, and its list, switch, delete and reset subcommands.
#include "cmd/config/config.h"

#include <algorithm>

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
#include "base/text/mask.h"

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
// Rows print their fields in this order. A blank base_url, region or default_model is left out,
// while profile and active are printed even when empty or false.
ZARN_RECORD(profileRow,
            ZARN_FIELD(Profile, "profile"),
            ZARN_FIELD(Active, "active"),
            ZARN_FIELD(BaseURL, "base_url", kOmitEmpty),
            ZARN_FIELD(Region, "region", kOmitEmpty),
            ZARN_FIELD(DefaultModel, "default_model", kOmitEmpty));
ZARN_RECORD_CODEC(profileRow);

// The profiles file from its text as read; a missing file counts as an
// empty one.
Result<core::ConfigFile> DecodeOrEmpty(const Result<std::string>& text, const Env& env) {
  // A missing file must be told apart before the general failure below, or a first run without any
  // configuration would end in an error. Other read failures are passed on, as are decoding
  // failures.
  if (!text && store::files::IsNotExist(text.error())) return core::ConfigFile{};
  if (!text) return Fail(text.error());
  return store::DecodeConfigFile(*text, env);
}

// Reads the file afresh. The pick list uses it, and so does listRun when there is no factory
// holding text already read.
Result<core::ConfigFile> LoadOrEmpty(const Env& env) {
  return DecodeOrEmpty(store::files::ReadFile(store::ConfigPath(env)), env);
}

// The pick list of stored profiles (`promptSelectProfile`).
Result<std::string> PromptSelectProfile(tui::Prompter& prompter, const Env& env) {
  auto file = LoadOrEmpty(env);
  if (!file) return Fail(file.error());
  // A missing file and one without profiles both end here, before the prompter is asked to show an
  // empty list.
  if (file->Profiles.empty()) return Fail(std::string("no profiles found; run `zarncli config init` first"));
  std::vector<std::string> names;
  std::vector<std::string> labels;
  for (const auto& [name, p] : file->Profiles) {  // the map is in ascending byte order
    // For example, `b` with tenant `halv` becomes "b (halv)", and gains " *" when it is the
    // default. A null entry keeps its bare name, so `p` is tested before it is dereferenced.
    std::string label = p && !p->Tenant.empty() ? name + " (" + p->Tenant + ")" : name;
    if (name == file->DefaultProfile) label += " *";
    // Both vectors grow in step: the index chosen among the labels then finds the plain name,
    // without tenant or star.
    names.push_back(name);
    labels.push_back(std::move(label));
  }
  auto chosen = prompter.Select("选择 Profile", "", labels, 0, 0);
  // Whatever made the prompter fail, a lack of terminal included, is reported as a cancellation.
  if (!chosen) return Fail(std::string("cancelled"));
  return names.at(*chosen);
}

// The profile named on the command line, or the one picked from the list.
Result<std::string> NameOrPick(const std::optional<std::string>& name, tui::Prompter& prompter, const Env& env) {
  // The name is not looked up here. An unknown one fails later, in the store call that changes the
  // file.
  if (name) return *name;
  return PromptSelectProfile(prompter, env);
}

// The preview shared by the commands that write. DryRun("switched", "would_switch", "b") gives
// dry_run true, switched false and would_switch "b". Object is a sorted map, so the order written
// here does not decide the order printed.
Object DryRun(std::string_view done_key, std::string_view would_key, const reflect::Value& would) {
  return {{"dry_run", reflect::Value::Bool(true)},
          {std::string(done_key), reflect::Value::Bool(false)},
          {std::string(would_key), would}};
}

}  // namespace

Error listRun(const ConfigOptions& opts) {
  // The run's own read of config.yaml, which the resolution of its
  // configuration uses too, so that a run reads the file once.
  auto file = opts.factory ? DecodeOrEmpty(opts.factory->Store().config_text, opts.Environment())
                           : LoadOrEmpty(opts.Environment());
  if (!file) return file.error();
  std::vector<profileRow> rows;
  for (const auto& [name, p] : file->Profiles) {
    // An entry such as `n: null` has no record to read, so it gets no row.
    if (!p) continue;
    rows.push_back({name, name == file->DefaultProfile, p->BaseURL, p->Region, p->DefaultModel});
  }
  return opts.Print(Object{{"default_profile", reflect::Value::String(file->DefaultProfile)},
                           {"profiles", reflect::ToValue(rows)}});
}

Error switchRun(const SwitchOptions& opts) {
  auto picked = NameOrPick(opts.name, *opts.prompter, opts.Environment());
  if (!picked) return picked.error();
  const std::string name = *picked;
  // The preview comes after the pick, so that it can name the profile, and before the write and
  // the event.
  if (opts.Globals().DryRun) return opts.Print(DryRun("switched", "would_switch", reflect::Value::String(name)));
  // A failed write returns here, so the event below stands for a switch that took place.
  if (Error err = store::SetDefaultProfile(name, opts.Environment())) return err;
  opts.Track("config_switch", {{"target_profile", name}});
  return opts.Print(Object{{"active_profile", reflect::Value::String(name)}});
}

Error deleteRun(const DeleteOptions& opts) {
  auto picked = NameOrPick(opts.name, *opts.prompter, opts.Environment());
  if (!picked) return picked.error();
  const std::string name = *picked;
  // Placed ahead of the confirmation, so that a preview needs neither --yes nor a terminal.
  if (opts.Globals().DryRun) return opts.Print(DryRun("deleted", "would_delete", reflect::Value::String(name)));
  // A name picked from the list was just chosen on purpose: no second question.
  if (opts.name) {
    if (Error err = confirm::MustConfirm(*opts.io, "Delete profile " + gofmt::Quote(name) + "?", "", opts.yes)) {
      return err;
    }
  }
  if (Error err = store::DeleteProfile(name, opts.Environment())) return err;
  opts.Track("config_delete", {{"target_profile", name}});
  return opts.Print(Object{{"deleted_profile", reflect::Value::String(name)}});
}

Error resetRun(const ConfigOptions& opts) {
  const std::string yaml = store::ConfigPath(opts.Environment());
  const std::string json = store::LegacyConfigPath(opts.Environment());
  if (opts.Globals().DryRun) {
    return opts.Print(DryRun("removed", "would_remove", reflect::ToValue(std::vector<std::string>{yaml, json})));
  }
  std::ostream& out = opts.io->Out();
  out << "This will remove " << yaml << " and " << json << ". Continue? [y/N]: ";
  // The question ends without a newline, so it may still sit in the buffer. It has to be visible
  // before the read below waits for an answer.
  out.flush();
  // One word: the first run of non-blank characters on the line.
  std::string word;
  // At end of input `any` is false and `word` stays empty, which counts as a refusal.
  if (auto line = opts.io->ReadLine(); line.any) {
    std::string_view rest = TrimSpace(line.text);
    // "  y please" gives "y". With no blank left after trimming, find_first_of returns npos and
    // substr takes the whole text.
    word = std::string(rest.substr(0, rest.find_first_of(" \t\r\v\f")));
  }
  // The whole word has to match, so "yes" cancels as well.
  if (word != "y" && word != "Y") return Error::New("cancelled");
  if (Error err = store::RemoveConfig(opts.Environment())) return err;
  opts.Track("config_reset");
  return opts.Print(Object{{"removed", reflect::Value::Bool(true)}});
}

std::unique_ptr<cmdtree::Command> NewCmdList(const Deps& deps, std::function<Error(const ConfigOptions&)> run) {
  auto cmd = std::make_unique<cmdtree::Command>("list", "List all config profiles");
  cmd->deprecated = "use `zarncli profile list`" + std::string(kDeprecatedSuffix);
  // `deps` is captured by value, which keeps the factory alive for as long as the command. The
  // options are built on each run, with the context of the command then running.
  cmd->run = [deps, run](cmdtree::Command& c, const std::vector<std::string>&) -> Error {
    ConfigOptions opts;
    FillCommon(opts, deps, c);
    return run ? run(opts) : listRun(opts);
  };
  return cmd;
}

std::unique_ptr<cmdtree::Command> NewCmdSwitch(const Deps& deps, std::function<Error(const SwitchOptions&)> run) {
  auto cmd = std::make_unique<cmdtree::Command>("switch [profile]", "Switch the active config profile");
  cmd->deprecated = "use `zarncli profile use`" + std::string(kDeprecatedSuffix);
  cmd->args = cmdtree::MaximumNArgs(1);
  cmd->run = [deps, run](cmdtree::Command& c, const std::vector<std::string>& args) -> Error {
    SwitchOptions opts;
    FillCommon(opts, deps, c);
    // Without an argument the optional stays empty, and that is what sends switchRun to the pick
    // list.
    if (!args.empty()) opts.name = args[0];
    return run ? run(opts) : switchRun(opts);
  };
  return cmd;
}

std::unique_ptr<cmdtree::Command> NewCmdDelete(const Deps& deps, std::function<Error(const DeleteOptions&)> run) {
  auto cmd = std::make_unique<cmdtree::Command>("delete [profile]", "Delete one config profile");
  cmd->deprecated = "use `zarncli profile delete`" + std::string(kDeprecatedSuffix);
  cmd->args = cmdtree::MaximumNArgs(1);
  auto& yes = cmd->Flags().AddBool("yes", "", false, "Skip interactive confirmation (script-friendly)");
  // The flag is held by reference and read inside the run, after parsing. Its value taken here
  // would still be the default, false.
  cmd->run = [deps, run, &yes](cmdtree::Command& c, const std::vector<std::string>& args) -> Error {
    DeleteOptions opts;
    FillCommon(opts, deps, c);
    if (!args.empty()) opts.name = args[0];
    opts.yes = yes.Bool();
    return run ? run(opts) : deleteRun(opts);
  };
  return cmd;
}

std::unique_ptr<cmdtree::Command> NewCmdReset(const Deps& deps, std::function<Error(const ConfigOptions&)> run) {
  auto cmd = std::make_unique<cmdtree::Command>("reset", "Remove all local config files");
  cmd->run = [deps, run](cmdtree::Command& c, const std::vector<std::string>&) -> Error {
    ConfigOptions opts;
    FillCommon(opts, deps, c);
    return run ? run(opts) : resetRun(opts);
  };
  return cmd;
}

namespace {

const Env& EnvironmentOf(const cmdutil::Factory* factory) {
  // Static, because the function returns a reference that has to outlive the call.
  static const Env kNone;
  return factory ? factory->Environment() : kNone;
}

}  // namespace

// Takes what the factory offers first and then fills the gaps. The order matters: the fallback
// prompter is built on `opts.io`, so the streams must be settled before it.
void FillCommon(ConfigOptions& opts, const Deps& deps, cmdtree::Command& cmd) {
  opts.factory = deps.factory;
  if (deps.factory) {
    opts.io = deps.factory->IO();
    opts.prompter = deps.factory->Prompter();
    opts.globals = deps.factory->Globals();
  }
  if (!opts.io) opts.io = tui::IOStreams::System();
  if (!opts.prompter) opts.prompter = tui::NewPrompter(opts.io);
  // A tracker from `deps` wins. Otherwise the lambda below holds its own share of the factory, so
  // it stays usable if it is copied out of these options.
  opts.track = deps.track;
  if (!opts.track) {
    // The factory's environment as the event is sent, not a copy of it.
    opts.track = [factory = opts.factory](std::string_view event, const std::map<std::string, std::string>& extra) {
      evtra::EventProps props;
      props.Extra = extra;
      evtra::Track(EnvironmentOf(factory.get()), nullptr, event, &props);
    };
  }
  opts.ctx = cmd.Context();
}

const cmdutil::GlobalOptions& ConfigOptions::Globals() const {
  // Stands in when no global options were given, so callers can read Globals().DryRun without a
  // null check.
  static const cmdutil::GlobalOptions kNone{};
  return globals ? *globals : kNone;
}

const Env& ConfigOptions::Environment() const { return EnvironmentOf(factory.get()); }

Error ConfigOptions::Print(const reflect::Value& value) const {
  const auto& g = Globals();
  auto r = output::PrintValue(value, g.Format, g.Transform, &io->Out());
  // A default Error means success. A failure to format, transform or write becomes the result of
  // the run.
  return r ? Error() : r.error();
}

Error ConfigOptions::Print(const Object& object) const { return Print(reflect::ToValue(object)); }

void ConfigOptions::Track(std::string_view event, const std::map<std::string, std::string>& extra) const {
  // Calling an empty std::function throws, so options filled by hand without a tracker drop their
  // events here.
  if (track) track(event, extra);
}

std::string maskConfigSecret(std::string_view value) {
  return text::MaskSecret(value, text::MaskRule::kConfigSecret);
}

std::unique_ptr<cmdtree::Command> NewCmdConfig(std::shared_ptr<cmdutil::Factory> factory, std::string_view only) {
  // The null tracker makes an empty function, which FillCommon later replaces with the process's
  // telemetry.
  return NewCmdConfig(Deps{std::move(factory), nullptr}, only);
}

std::unique_ptr<cmdtree::Command> NewCmdConfig(Deps deps, std::string_view only) {
  // In the order help lists them; none has an alias.
  using Make = std::unique_ptr<cmdtree::Command> (*)(const Deps&);
  // The lambdas are needed because a function pointer carries no default arguments: each supplies
  // the empty `run`. They capture nothing, so they convert to `Make` and the table can be
  // constexpr.
  static constexpr struct {
    std::string_view name;
    Make make;
  } kSubcommands[] = {
      {"init", [](const Deps& d) { return NewCmdInit(d); }},
      {"list", [](const Deps& d) { return NewCmdList(d); }},
      {"show", [](const Deps& d) { return NewCmdShow(d); }},
      {"switch", [](const Deps& d) { return NewCmdSwitch(d); }},
      {"delete", [](const Deps& d) { return NewCmdDelete(d); }},
      {"reset", [](const Deps& d) { return NewCmdReset(d); }},
  };
  // "list" matches, and one subcommand is built. An empty word, a flag such as "--help" or a
  // misspelt name matches none, and then the whole group is built.
  const bool named = std::ranges::any_of(kSubcommands, [&](const auto& s) { return s.name == only; });
  auto cmd = std::make_unique<cmdtree::Command>("config", "Configuration management");
  for (const auto& s : kSubcommands) {
    if (!named || s.name == only) cmd->AddCommand(s.make(deps));
  }
  return cmd;
}

}  // namespace zarn::cmd::config
