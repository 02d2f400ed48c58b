// Migrations of older installations, run at the start of every resolution
// of a run's configuration, in this order: credentials of the credential
// file into the identity store, profiles without a type, and per-profile
// model lists into one default per modality. Each completed migration
// leaves a marker file in the program's home folder and does not run again.
// Migrations never fail their caller; notes go to `notes` (standard error).
#pragma once

#include <iostream>
#include <string_view>

#include "internal/auth/identity_key.h"

namespace zarn::store {

inline constexpr std::string_view kIdentityMigratedMarker = ".identity_migrated";
inline constexpr std::string_view kProfileSchemaV1Marker = ".profile_schema_v1_migrated";
inline constexpr std::string_view kProfileResourcesMarker = ".profile_resources_migrated";
inline constexpr std::string_view kPreProfileV1Suffix = ".pre-profile-v1.bak";
inline constexpr std::string_view kPreResourcesSuffix = ".pre-resources.bak";

void MigrateToIdentityStore(std::ostream& notes = std::cerr);
void MigrateProfileSchemaV1();
void MigrateProfileResources(std::ostream& notes = std::cerr);

}  // namespace zarn::store
