/*
 * Works out who is signed in from a configuration, and stores and reads the user id kept in the
 * credential file. ActiveIdentity takes configured values first, fills the gaps from the ID
 * token's claims and then lets applyHalvSSOExpiry set the SSO flags.
 */
#include "internal/auth/active_identity.h"

#include "internal/auth/claims.h"
#include "internal/auth/env_file.h"
#include "internal/auth/identity_store.h"
#include "base/core/strings.h"
#include "base/files/files.h"

namespace zarn::auth {

void applyHalvSSOExpiry(IdentityStatus& st, const core::CliConfig& cfg, const Env& env) {
  if (!cfg.IDToken.empty()) {
    // The resolution only ever puts a fresh token into the configuration.
    st.SSOTokenFound = true;
    st.SSOExpired = false;
    return;
  }
  // The identity key, once trimmed, decides which store is read: blank means the credential file,
  // otherwise only that identity's token, with no falling back.
  std::string_view key = TrimSpace(cfg.IdentityKey);
  auto tok = key.empty() ? LoadToken(env) : LoadIdentityToken(IdentityKey(std::string(key)), env);
  // A failed load leaves both flags as they came in, so "no token" is never reported as "expired".
  if (!tok) return;
  st.SSOTokenFound = true;
  st.SSOExpired = IsTokenExpired(tok->timestamp_ms);
}

IdentityStatus ActiveIdentity(const core::CliConfig* cfg, const Env& env) {
  IdentityStatus st;
  if (cfg == nullptr) return st;
  st.Method = cfg->AuthMethod();
  st.Name = std::string(TrimSpace(cfg->UserName));
  st.UserID = std::string(TrimSpace(cfg->UserID));
  st.AccountID = std::string(TrimSpace(cfg->AccountID));
  st.IsRoot = cfg->IsRoot;
  if (!cfg->IDToken.empty()) {
    // Claims that do not parse are skipped, and the configured values stand. IsRoot is not taken
    // from the claims.
    if (auto claims = ParseIDTokenClaims(cfg->IDToken)) {
      if (st.Name.empty()) st.Name = claims->Name;
      if (st.UserID.empty()) st.UserID = claims->UserID;
      if (st.AccountID.empty()) st.AccountID = claims->AccountID;
      st.Qrn = claims->Qrn;
    }
  }
  applyHalvSSOExpiry(st, *cfg, env);
  return st;
}

Error SaveHalvUserID(std::string_view user_id, const Env& env) {
  return saveEnvVars({{std::string(kEnvUserID), std::string(TrimSpace(user_id))}}, env);
}

Result<std::string> LoadHalvUserID(const Env& env) { return HalvUserIDFrom(readEnvVars(env)); }

Result<std::string> HalvUserIDFrom(const Result<EnvVars>& vars) {
  if (!vars) {
    // A missing file means that no id was saved yet; other read errors are passed on.
    if (store::files::IsNotExist(vars.error())) return std::string();
    return Fail(vars.error());
  }
  auto it = vars->find(kEnvUserID);
  if (it == vars->end()) return std::string();
  return std::string(TrimSpace(it->second));
}

}  // namespace zarn::auth
