// Per-identity folders under ~/.zarncli/identities/<key>, one JSON file per
// kind of credential. Nothing here ever reads or writes outside the
// identities folder: an unsafe key is redirected to a fixed "blocked" folder
// by the savers and loaders and refused by the removals.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "internal/auth/env_file.h"
#include "internal/auth/identity_key.h"
#include "base/core/env.h"
#include "base/core/error.h"
#include "base/reflect/record.h"

namespace zarn::core {
struct CliConfig;
}

namespace zarn::auth {

// token.json
struct IdentityToken {
  std::string IDToken;
  std::string RefreshToken;
  std::string ClientID;
  int64_t TimestampMs = 0;  // when the ID token was saved, ms since the epoch
  int64_t ExpiresIn = 0;    // seconds, from the token answer
};
ZARN_RECORD(IdentityToken,
            ZARN_FIELD(IDToken, "id_token"),
            ZARN_FIELD(RefreshToken, "refresh_token", kOmitEmpty),
            ZARN_FIELD(ClientID, "client_id", kOmitEmpty),
            ZARN_FIELD(TimestampMs, "timestamp_ms"),
            ZARN_FIELD(ExpiresIn, "expires_in", kOmitEmpty));

// sts.json
struct IdentitySTS {
  std::string AK;
  std::string SK;
  std::string SessionToken;
  int64_t ExpiresAt = 0;  // ms since the epoch
};
ZARN_RECORD(IdentitySTS,
            ZARN_FIELD(AK, "ak"),
            ZARN_FIELD(SK, "sk"),
            ZARN_FIELD(SessionToken, "session_token"),
            ZARN_FIELD(ExpiresAt, "expires_at"));

// apikey.json
struct IdentityAPIKey {
  std::string APIKey;
  std::string UID;
  std::string ProjectName;
};
ZARN_RECORD(IdentityAPIKey,
            ZARN_FIELD(APIKey, "api_key"),
            ZARN_FIELD(UID, "uid", kOmitEmpty),
            ZARN_FIELD(ProjectName, "project_name", kOmitEmpty));

// aksk.json
struct IdentityAKSK {
  std::string AK;
  std::string SK;
};
ZARN_RECORD(IdentityAKSK, ZARN_FIELD(AK, "ak"), ZARN_FIELD(SK, "sk"));

// user_id.json
struct IdentityUserID {
  std::string UserID;
};
ZARN_RECORD(IdentityUserID, ZARN_FIELD(UserID, "user_id"));

// metadata.json
struct IdentityMetadata {
  std::string Site;
  std::string AccountID;
  std::string UserName;
  bool IsRoot = false;
};
ZARN_RECORD(IdentityMetadata,
            ZARN_FIELD(Site, "site"),
            ZARN_FIELD(AccountID, "account_id"),
            ZARN_FIELD(UserName, "user_name", kOmitEmpty),
            ZARN_FIELD(IsRoot, "is_root", kOmitEmpty));

inline constexpr std::string_view kBlockedIdentityDir = "__invalid_identity_key_blocked__";
inline constexpr std::string_view kTokenFile = "token.json";
inline constexpr std::string_view kSTSFile = "sts.json";
inline constexpr std::string_view kAPIKeyFile = "apikey.json";
inline constexpr std::string_view kAKSKFile = "aksk.json";
inline constexpr std::string_view kUserIDFile = "user_id.json";
inline constexpr std::string_view kMetadataFile = "metadata.json";

// Dir(env) + "/identities".
std::string IdentitiesDir(const Env& env);
// The identity's folder, or the blocked folder for an unsafe key.
std::string IdentityDir(const IdentityKey& key, const Env& env);

// --- Primitives of this package. ---

// Creates the identity's folder (0700); "create identity dir: %w" on failure.
// An identity folder (or identities folder) that is a symbolic link is
// refused, naming it.
Result<std::string> ensureIdentityDir(const IdentityKey& key, const Env& env);
// Writes one file of the identity: the value as two-space JSON and a line
// feed, replaced atomically with mode 0600 (a symbolic link in the file's
// place is replaced, its target left alone).
Error writeIdentityJSON(const IdentityKey& key, std::string_view file, const nlohmann::ordered_json& value, const Env& env);
// Reads one file of the identity. A missing file carries
// files::ErrNotExist(); content that is not the expected JSON is an error
// that names the file.
Result<nlohmann::json> readIdentityJSON(const IdentityKey& key, std::string_view file, const Env& env);

// --- Savers. ---

Error SaveIdentityTokenFull(const IdentityKey& key, const IdentityToken& token, const Env& env);
Error SaveIdentitySTS(const IdentityKey& key, std::string_view ak, std::string_view sk, std::string_view session_token,
                      int64_t expires_at_ms, const Env& env);
Error SaveIdentityAPIKey(const IdentityKey& key, std::string_view api_key, std::string_view uid,
                         std::string_view project_name, const Env& env);
Error SaveIdentityAKSK(const IdentityKey& key, std::string_view ak, std::string_view sk, const Env& env);
Error SaveIdentityUserID(const IdentityKey& key, std::string_view user_id, const Env& env);
Error SaveIdentityMetadataFull(const IdentityKey& key, std::string_view site, std::string_view account_id,
                               std::string_view user_name, bool is_root, const Env& env);

// --- Loaders. ---

Result<StoredToken> LoadIdentityToken(const IdentityKey& key, const Env& env);
Result<IdentityToken> LoadIdentityTokenFull(const IdentityKey& key, const Env& env);
Result<std::string> LoadIdentityRefreshToken(const IdentityKey& key, const Env& env);
Result<std::string> LoadIdentityOAuthClientID(const IdentityKey& key, const Env& env);
Result<std::string> LoadIdentityUserID(const IdentityKey& key, const Env& env);
Result<IdentityAPIKey> LoadIdentityAPIKey(const IdentityKey& key, const Env& env);
Result<IdentityAKSK> LoadIdentityAKSK(const IdentityKey& key, const Env& env);
Result<IdentitySTS> LoadIdentitySTS(const IdentityKey& key, const Env& env);
Result<IdentityMetadata> LoadIdentityMetadata(const IdentityKey& key, const Env& env);

// --- Removal. ---

Error ClearIdentitySTS(const IdentityKey& key, const Env& env);
// Deletes token.json, sts.json, apikey.json and aksk.json; the user id and
// metadata stay. Whether any of them was a regular file that was removed
// (a symbolic link there is removed itself, never its target). A linked
// identity folder is refused.
Result<bool> PurgeIdentityCredentials(const IdentityKey& key, const Env& env);
Error RemoveIdentity(const IdentityKey& key, const Env& env);
Error RemoveAllIdentities(const Env& env);

// --- Listing. ---

// Every folder whose name holds a "-", sorted by name.
Result<std::vector<IdentityKey>> ListIdentities(const Env& env);
// The keys of one tenant, newest sign-in first.
Result<std::vector<IdentityKey>> ListIdentitiesByTenant(std::string_view tenant, const Env& env);
// The newest key of a tenant, or an empty key.
IdentityKey MostRecentIdentity(std::string_view tenant, const Env& env);

// --- Hints (the same text whatever the configuration holds). ---

std::string LoginHintFor(const core::CliConfig* cfg);
std::string RefreshHintFor(const core::CliConfig* cfg);
std::string LoginCmdFor(const core::CliConfig* cfg);

}  // namespace zarn::auth
