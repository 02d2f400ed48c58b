// The older `config` command group: create or overwrite one profile, list
// the profiles, show the resolved configuration or one stored profile with
// its secrets masked, switch the default profile, delete a profile, and
// remove both configuration files. All but `reset` are deprecated in favour
// of the profile commands and say so when they run.
//
// Each subcommand is a flag layer that fills its options record and calls
// its run function (listRun, switchRun, ...), which runs on the record alone.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/core/ctx.h"
#include "base/reflect/value.h"
#include "internal/cmdtree/command.h"
#include "internal/cmdutil/factory.h"
#include "internal/tui/iostreams.h"
#include "internal/tui/prompt.h"

namespace zarn::cmd::config {

// Records one telemetry event (with no configuration) and its extra
// properties.
using Tracker = std::function<void(std::string_view event, const std::map<std::string, std::string>& extra)>;

struct Deps {
  // The run's streams, prompter, global options, configuration and client.
  std::shared_ptr<cmdutil::Factory> factory;
  // Empty: the process's telemetry.
  Tracker track;
};

// A printed object: keys in sorted order, values of any shape.
using Object = std::map<std::string, reflect::Value>;

// What every subcommand works with.
struct ConfigOptions {
  std::shared_ptr<tui::IOStreams> io;
  std::shared_ptr<tui::Prompter> prompter;
  std::shared_ptr<const cmdutil::GlobalOptions> globals;  // null: the zero record
  // `config show` asks it for the resolved configuration and the platform client.
  std::shared_ptr<cmdutil::Factory> factory;
  Tracker track;  // may be empty
  Ctx ctx = Ctx::Background();

  const cmdutil::GlobalOptions& Globals() const;
  // The factory's environment; an empty one without a factory.
  const Env& Environment() const;
  // Prints on io's output through the run's --format and --transform.
  Error Print(const reflect::Value& value) const;
  Error Print(const Object& object) const;
  void Track(std::string_view event, const std::map<std::string, std::string>& extra = {}) const;
};

struct InitOptions : ConfigOptions {
  // No flag of init's own was set: the form on the terminal instead.
  bool interactive = false;
  std::string name = "default";  // --profile
  std::string tenant;            // --tenant
  std::string api_key;           // --api-key
  std::string base_url;          // --base-url
  std::string region;            // --region
  std::string default_model;     // --default-model
  std::string ak;                // --access-key
  std::string sk;                // --secret-key
  bool set_default = false;      // --set-default
};

struct ShowOptions : ConfigOptions {
  std::string profile;  // --profile: one stored profile instead of the resolved configuration
};

struct SwitchOptions : ConfigOptions {
  std::optional<std::string> name;  // none: picked from the list
};

struct DeleteOptions : ConfigOptions {
  std::optional<std::string> name;  // none: picked from the list (and not asked again)
  bool yes = false;                 // --yes
};

Error initRun(const InitOptions& opts);
Error listRun(const ConfigOptions& opts);
Error showRun(const ShowOptions& opts);
Error switchRun(const SwitchOptions& opts);
Error deleteRun(const DeleteOptions& opts);
Error resetRun(const ConfigOptions& opts);

// The group with its subcommands; when `only` names one of them (the word
// a run gives after "config"), with that one alone, as the run reaches no
// other.
std::unique_ptr<cmdtree::Command> NewCmdConfig(std::shared_ptr<cmdutil::Factory> factory, std::string_view only = {});
std::unique_ptr<cmdtree::Command> NewCmdConfig(Deps deps, std::string_view only = {});

// The subcommands; a non-empty `run` replaces the run function.
std::unique_ptr<cmdtree::Command> NewCmdInit(const Deps& deps, std::function<Error(const InitOptions&)> run = {});
std::unique_ptr<cmdtree::Command> NewCmdList(const Deps& deps, std::function<Error(const ConfigOptions&)> run = {});
std::unique_ptr<cmdtree::Command> NewCmdShow(const Deps& deps, std::function<Error(const ShowOptions&)> run = {});
std::unique_ptr<cmdtree::Command> NewCmdSwitch(const Deps& deps, std::function<Error(const SwitchOptions&)> run = {});
std::unique_ptr<cmdtree::Command> NewCmdDelete(const Deps& deps, std::function<Error(const DeleteOptions&)> run = {});
std::unique_ptr<cmdtree::Command> NewCmdReset(const Deps& deps, std::function<Error(const ConfigOptions&)> run = {});

// A secret for display (text::MaskRule::kConfigSecret).
std::string maskConfigSecret(std::string_view value);

}  // namespace zarn::cmd::config
