// Migrations of older installations, run at the start of every resolution
// of a run's configuration, in this order: credentials of the credential
// file into the identity store, profiles without a type, and per-profile
// model lists into one default per modality. Each completed migration
// leaves a marker file in the program's home folder and does not run again.
// Migrations never fail their caller; notes go to `notes` (the run's
// standard error).
#pragma once

#include <ostream>
#include <string>
#include <string_view>

#include "base/core/env.h"
#include "base/core/error.h"
#include "internal/auth/env_file.h"

namespace zarn::store {

inline constexpr std::string_view kIdentityMigratedMarker = ".identity_migrated";
inline constexpr std::string_view kProfileSchemaV1Marker = ".profile_schema_v1_migrated";
inline constexpr std::string_view kProfileResourcesMarker = ".profile_resources_migrated";
inline constexpr std::string_view kPreProfileV1Suffix = ".pre-profile-v1.bak";
inline constexpr std::string_view kPreResourcesSuffix = ".pre-resources.bak";

// The credential file and config.yaml as one run read them, each once. A
// file that is missing or cannot be read is its error.
struct StoreSnapshot {
  Result<auth::EnvVars> env_vars = auth::EnvVars{};
  Result<std::string> config_text = std::string();
};
StoreSnapshot ReadStore(const Env& env);

// Runs the migrations over `snapshot`. When every marker is there, only the
// repair of the session identity's OAuth fields looks at the snapshot, and
// nothing is read again. Otherwise the migrations hold the store lock, read
// the files once more under it, and leave `snapshot` as they wrote the files.
void Migrate(StoreSnapshot& snapshot, const Env& env, std::ostream& notes);

}  // namespace zarn::store
