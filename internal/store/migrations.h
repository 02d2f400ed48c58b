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

// --- Steps, exposed for tests. ---

// Fills a missing refresh token or client id of the session's identity from
// the credential file; runs on every resolution.
void repairHalvOAuthFieldsFromEnv(std::ostream& notes);
// Copies the credential file's session into its identity folder; the key,
// or an empty key when there is no usable session.
auth::IdentityKey migrateHalvCredentials(std::ostream& notes);
// Empty tenants become "halv", empty identity keys become `key`.
void backfillProfileTenants(const auth::IdentityKey& key);

}  // namespace zarn::store
