// `auth logout`: removes the stored credentials (the credential file, the
// keys stored in profiles with their lists of available keys, the
// credential files of every identity folder) and keeps the profiles, the
// default profile and identity metadata.
// Nothing is removed through a symbolic link, and the report names only
// what was removed.
#include "cmd/auth/auth.h"
#include "internal/auth/env_file.h"
#include "internal/auth/identity_store.h"
#include "internal/store/config_file.h"

namespace zarn::cmd::auth {

using nlohmann::json;

Error logoutRun(const LogoutOptions& opts) {
  const Env& env = opts.Environment();
  if (opts.Globals().DryRun) {
    return opts.Print(json{{"dry_run", true},
                           {"logged_out", false},
                           {"reset_service_account", opts.reset_service_account},
                           {"would_remove", json::array({zarn::auth::Path(env),
                                                         store::ConfigPath(env) + " (profile credentials only)",
                                                         store::LegacyConfigPath(env) + " (credentials only)",
                                                         zarn::auth::IdentitiesDir(env) +
                                                             " (credential files only, metadata kept)"})}});
  }
  // Only what was removed is reported: a symbolic link in the credential
  // file's place is removed, but its target (not ours) keeps what it holds.
  auto env_removed = zarn::auth::Remove(env);
  if (!env_removed) return env_removed.error();
  json removed = {{"env_file", *env_removed}};

  store::PurgeResult purge = store::PurgeProfileCredentials(env);
  if (purge.err) {
    removed["purge_error"] = purge.err.Text();
  } else {
    if (!purge.reports.empty()) {
      json reports = json::array();
      for (const auto& r : purge.reports) reports.push_back(json{{"profile", r.Profile}, {"fields", r.Fields}});
      removed["profiles_purged"] = reports;
    }
    if (!purge.legacy_fields.empty()) removed["legacy_config_purged"] = purge.legacy_fields;
  }

  const auto identities = store::PurgeIdentityStoreCredentials(env);
  if (!identities.empty()) {
    json keys = json::array();
    for (const auto& k : identities) keys.push_back(k.String());
    removed["identities_purged"] = keys;
  }
  return opts.Print(json{{"logged_out", true}, {"removed_credentials", removed}});
}

}  // namespace zarn::cmd::auth
