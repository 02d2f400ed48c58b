// `+gen` and the `gen` group (`gen get`, `gen list`, `gen delete`): image and
// video generation through the experience service, saving what was
// generated into a local folder and opening it for a person at a terminal.
// The records only read flags and call the service; what reaches outside
// the process (downloads, the desktop opener, telemetry) comes in GenDeps.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/core/ctx.h"
#include "base/core/error.h"
#include "internal/downloader/downloader.h"
#include "internal/evtra/evtra.h"
#include "internal/service/experience/experience.h"
#include "shortcuts/common/runtime_context.h"
#include "shortcuts/common/shortcut.h"

namespace zarn::workflows {

struct GenDeps {
  // Saves one URL: (ctx, url, folder, name) -> path. Empty: downloader::SaveURL.
  std::function<Result<std::string>(const Ctx&, std::string_view, std::string_view, std::string_view)> save_url;
  // Opens one saved file. Empty: sysopen::OpenFile.
  std::function<Error(std::string_view, const Env&)> open_file;
  // Records a telemetry event. Empty: evtra::Track.
  std::function<void(const Env&, const core::CliConfig*, std::string_view, const evtra::EventProps*)> track;
};

// The four records with the real downloads, opener and telemetry.
std::vector<common::Shortcut> GenShortcuts();
std::vector<common::Shortcut> GenShortcutsWith(GenDeps seams);

// Where a generated asset goes and whether it is opened, for `+gen` and
// `gen get`.
struct GenAssetOptions {
  std::string save_to;        // --save-to: the folder to save into; empty: nothing is saved
  std::optional<bool> open;   // --open, when given
  bool no_open = false;       // --no-open given and true
  bool format_json = false;   // --format json given on the command line
};
GenAssetOptions bindGenAssetOptions(const common::RuntimeContext& rc);

// What `+gen` works from; its binding fills it from the flags and the
// positional arguments. Optional values are set only when the user gave the
// flag.
struct GenOptions {
  // Every request flag and the prompt; the run adds the model, the
  // modality, the guidance scale and the extra body. The stream road sends
  // only the image fields.
  experience::GenerateInput request;
  std::string model;     // --model as given; empty: the profile's default
  std::string modality;  // --modality as given
  Result<std::optional<double>> guidance_scale;  // parsed; a bad number is the error
  std::string extra_body;                        // --extra-body as given, decoded by the run
  bool stream = false;
  bool dry_run = false;
  GenAssetOptions assets;
};
GenOptions bindGenOptions(const common::RuntimeContext& rc);
Error runGen(const Ctx& ctx, const GenOptions& opts, const common::Deps& deps, const GenDeps& seams = {});

// `gen get`, `gen list` and `gen delete`.
struct GenGetOptions {
  std::string id;
  GenAssetOptions assets;
  bool dry_run = false;
};
GenGetOptions bindGenGetOptions(const common::RuntimeContext& rc);
Error runGenGet(const Ctx& ctx, const GenGetOptions& opts, const common::Deps& deps, const GenDeps& seams = {});

using GenListOptions = experience::ListGenerationTasksInput;
GenListOptions bindGenListOptions(const common::RuntimeContext& rc);
Error runGenList(const Ctx& ctx, const GenListOptions& opts, const common::Deps& deps);

struct GenDeleteOptions {
  std::string id;
  bool dry_run = false;
  bool yes = false;
};
GenDeleteOptions bindGenDeleteOptions(const common::RuntimeContext& rc);
Error runGenDelete(const Ctx& ctx, const GenDeleteOptions& opts, const common::Deps& deps);

// The model to use when `--model` may be omitted: the flag (with the plan
// alias of "auto" for text), else the profile's default resource of the
// modality ("text", "image" or "video"), read from the store of `env`.
Result<std::string> resolveModelDefault(std::string_view profile_name, std::string_view modality,
                                        std::string_view model_flag, const Env& env);
// "auto" for text on a plan profile becomes "zarn-code-latest"; anything
// else is returned as it is.
std::string applyChatAliasWithActiveProfile(std::string_view profile_name, std::string_view modality,
                                            std::string_view model, const Env& env);
std::string ApplyPlanChatModelAlias(std::string_view model, std::string_view modality, std::string_view profile_type);

// `--extra-body`: none for blank text, else a JSON object.
Result<nlohmann::json> parseExtraBody(std::string_view text);

// "i2v"/"t2v" for video, "i2i"/"t2i" otherwise.
std::string genMode(std::string_view kind, bool has_inputs);

}  // namespace zarn::workflows
