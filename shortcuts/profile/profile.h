// The `profile` records: creation, the project switch, and listing,
// switching and maintenance of the stored profiles.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/core/error.h"
#include "internal/cmdutil/factory.h"
#include "internal/service/profile/profile.h"
#include "shortcuts/common/shortcut.h"

namespace zarn::profilecmd {

std::vector<common::Shortcut> Shortcuts();

// The records of each piece, in the group's order.
common::Shortcut CreateShortcut();
common::Shortcut ProjectShortcut();
std::vector<common::Shortcut> MaintenanceShortcuts();

// Flag declarations of the group's records.
common::Flag textFlag(std::string name, std::string desc, std::string def = "", bool required = false);
common::Flag boolFlag(std::string name, std::string desc);

// Whether `tier` (trimmed, any case) is a tier of the plan `type`.
bool isValidPlanTier(std::string_view type, std::string_view tier);
// ZARN_FETCHER_DEBUG is exactly "1".
bool fetcherDebugEnabled(const Env& env);
// The identity's active keys in clear through the factory's client; when the
// listing fails, the key cached in the credential file (with a note).
profile::APIKeyFetcher buildAPIKeyFetcher(std::shared_ptr<cmdutil::Factory> factory);
// The fetcher `profile keys refresh` uses for a stored profile type.
Result<profile::APIKeyFetcher> buildKeyFetcherForType(std::shared_ptr<cmdutil::Factory> factory,
                                                      std::string_view type);
// An id without surrounding blanks and one pair of matching quotes.
std::string sanitizeResourceID(std::string_view id);

// --- Each command's options record, the binding that fills it from the
// flags and arguments, and the run function over it. ---

// `profile create`: the service's own creation options.
profile::CreateOptions bindCreateOptions(const common::RuntimeContext& rc);
Error runCreate(const Ctx& ctx, const profile::CreateOptions& flags, const common::Deps& deps);

struct ProjectOptions {
  std::string project;  // the argument, trimmed; empty: chosen interactively
  bool yes = false;     // --yes
};
ProjectOptions bindProjectOptions(const common::RuntimeContext& rc);
Error runProject(const Ctx& ctx, const ProjectOptions& opts, const common::Deps& deps);

// `profile show`: the argument, else --profile; empty: the active one.
struct ShowOptions {
  std::string profile;
};
ShowOptions bindShowOptions(const common::RuntimeContext& rc);
Error runShow(const Ctx& ctx, const ShowOptions& opts, const common::Deps& deps);

struct UseOptions {
  std::optional<std::string> profile;  // the argument; none: chosen interactively
  bool dry_run = false;
};
UseOptions bindUseOptions(const common::RuntimeContext& rc);
Error runUse(const Ctx& ctx, const UseOptions& opts, const common::Deps& deps);

struct RenameOptions {
  std::string profile;  // the argument
  std::string label;    // --to
  bool dry_run = false;
};
RenameOptions bindRenameOptions(const common::RuntimeContext& rc);
Error runRename(const Ctx& ctx, const RenameOptions& opts, const common::Deps& deps);

struct DeleteOptions {
  std::string profile;  // the argument
  bool yes = false;     // --yes
  bool dry_run = false;
};
DeleteOptions bindDeleteOptions(const common::RuntimeContext& rc);
Error runDelete(const Ctx& ctx, const DeleteOptions& opts, const common::Deps& deps);

// The `keys` and `models` commands that work on one profile: --profile;
// empty: the active one.
struct TargetOptions {
  std::string profile;
};
TargetOptions bindTargetOptions(const common::RuntimeContext& rc);
Error runKeysList(const Ctx& ctx, const TargetOptions& opts, const common::Deps& deps);
Error runKeysRefresh(const Ctx& ctx, const TargetOptions& opts, const common::Deps& deps);
Error runModelsList(const Ctx& ctx, const TargetOptions& opts, const common::Deps& deps);
Error runModelsRefresh(const Ctx& ctx, const TargetOptions& opts, const common::Deps& deps);

struct KeysUseOptions {
  std::string key;      // the argument: a 1-based index or a whole key
  std::string profile;  // --profile
  bool dry_run = false;
};
KeysUseOptions bindKeysUseOptions(const common::RuntimeContext& rc);
Error runKeysUse(const Ctx& ctx, const KeysUseOptions& opts, const common::Deps& deps);

struct SetDefaultOptions {
  std::string id;        // the argument as given
  std::string profile;   // --profile
  std::string modality;  // --modality as given
  bool skip_verify = false;
};
SetDefaultOptions bindSetDefaultOptions(const common::RuntimeContext& rc);
Error runSetDefault(const Ctx& ctx, const SetDefaultOptions& opts, const common::Deps& deps);

}  // namespace zarn::profilecmd
