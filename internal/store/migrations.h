// Migrations of older installations, run at the start of every resolution
// of a run's configuration, in this order: credentials of the credential
// file into the identity store, profiles without a type, and per-profile
// model lists into one default per modality. Each completed migration
// leaves a marker file in the program's home folder and does not run again.
// Migrations never fail their caller; notes go to `notes` (the run's
// standard error).
#pragma once

#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>

#include "base/core/env.h"
#include "base/core/error.h"
#include "base/files/files.h"
#include "internal/auth/env_file.h"

namespace zarn::store {

inline constexpr std::string_view kIdentityMigratedMarker = ".identity_migrated";
inline constexpr std::string_view kProfileSchemaV1Marker = ".profile_schema_v1_migrated";
inline constexpr std::string_view kProfileResourcesMarker = ".profile_resources_migrated";
inline constexpr std::string_view kPreProfileV1Suffix = ".pre-profile-v1.bak";
inline constexpr std::string_view kPreResourcesSuffix = ".pre-resources.bak";

// The credential file and config.yaml as one run read them, each once. A
// file that is missing or cannot be read is its error. The stamps tell which
// version of each file was read (empty when that is not known).
struct StoreSnapshot {
  Result<auth::EnvVars> env_vars = auth::EnvVars{};
  Result<std::string> config_text = std::string();
  std::optional<files::FileStamp> env_stamp;
  std::optional<files::FileStamp> config_stamp;
};

// How the store reads one of its files: files::ReadFile with the stamp of
// the version read. A test hands its own to count the reads.
using StoreFileReader = std::function<Result<std::string>(const std::string& path,
                                                           std::optional<files::FileStamp>& stamp)>;

StoreSnapshot ReadStore(const Env& env, const StoreFileReader& read = {});

// Runs the migrations over `snapshot`. When every marker is there, only the
// repair of the session identity's OAuth fields looks at the snapshot, and
// nothing is read again. Otherwise the migrations hold the store lock, read
// again under it only a file that changed since the snapshot was taken (so a
// first run reads each file once), and leave `snapshot` as they wrote the
// files.
void Migrate(StoreSnapshot& snapshot, const Env& env, std::ostream& notes, const StoreFileReader& read = {});

}  // namespace zarn::store
