// Who is signed in and how, for a run's configuration: the sign-in method,
// the user's name and ids (from the configuration, else from the ID token's
// claims), and whether a stored SSO token exists and has passed its life.
#pragma once

#include <string>
#include <string_view>

#include "base/core/env.h"
#include "base/core/error.h"
#include "internal/auth/env_file.h"
#include "internal/core/config.h"

namespace zarn::auth {

struct IdentityStatus {
  std::string Method = "none";  // "sso", "aksk", "apikey", "sts" or "none"
  std::string Name;
  std::string UserID;
  std::string AccountID;
  std::string Qrn;
  bool IsRoot = false;
  bool SSOExpired = false;
  bool SSOTokenFound = false;
};

// Never fails: unreadable tokens or files leave fields empty and flags false.
// `cfg` may be null.
IdentityStatus ActiveIdentity(const core::CliConfig* cfg, const Env& env);

// Saves HALVEX_USER_ID (trimmed; blanks only delete the key).
Error SaveHalvUserID(std::string_view user_id, const Env& env);
// The trimmed HALVEX_USER_ID; empty without error when the file or the key
// is missing.
Result<std::string> LoadHalvUserID(const Env& env);
// LoadHalvUserID over a credential file already read.
Result<std::string> HalvUserIDFrom(const Result<EnvVars>& vars);

// Sets the two SSO flags of `st` from the configuration or the stored token.
void applyHalvSSOExpiry(IdentityStatus& st, const core::CliConfig& cfg, const Env& env);

}  // namespace zarn::auth
