// Short-lived STS credentials of the control plane, and keeping them fresh.
// They are kept for the current session in the credential file and per
// identity in its sts.json; they count as stale from 60 seconds before their
// expiry. A refresh uses the OAuth refresh token, saves everything the answer
// brings (the credential file becomes that session; the identity the new ID
// token names gets its files), and the fresh-STS lookup checks that a refresh
// did not switch to another identity.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "internal/auth/env_file.h"
#include "internal/auth/identity_key.h"
#include "base/core/env.h"
#include "base/core/error.h"

namespace zarn::auth {

// One STS session.
struct HalvSTSCredentials {
  std::string AccessKey;
  std::string SecretKey;
  std::string SessionToken;
  int64_t ExpiresAtMs = 0;  // ms since the epoch
};

// --- Storage. ---

// The four STS keys of the credential file, in one save.
Error SaveHalvSTS(std::string_view ak, std::string_view sk, std::string_view session_token, int64_t expires_at_ms, const Env& env);
Result<HalvSTSCredentials> LoadHalvSTS(const Env& env);
// LoadHalvSTS over a credential file already read.
Result<HalvSTSCredentials> HalvSTSFrom(const Result<EnvVars>& vars);
Error ClearHalvSTS(const Env& env);
Error SaveHalvSTSToIdentity(const IdentityKey& key, std::string_view ak, std::string_view sk,
                            std::string_view session_token, int64_t expires_at_ms, const Env& env);
Result<HalvSTSCredentials> LoadHalvSTSFromIdentity(const IdentityKey& key, const Env& env);

// True when the expiry is 0 or below, or fewer than 60 seconds remain.
bool IsHalvSTSExpired(int64_t expires_at_ms);
bool IsHalvSTSExpiredAt(int64_t expires_at_ms, int64_t now_ms);

// --- Token refresh. ---

struct RefreshedTokens {
  std::string IDToken;
  std::string RefreshToken;
};

// Refreshes the credential file's session. Runs under the store lock and
// re-reads the stored token first: when another run refreshed it meanwhile
// (it is no longer expired), that token is returned and no grant is sent.
Result<RefreshedTokens> TryRefreshHalvToken(const Env& env);
// The same with the identity's token and refresh token (the session's for
// an empty key).
Result<RefreshedTokens> TryRefreshHalvTokenForIdentity(const IdentityKey& key, const Env& env);
// One refresh grant, with every result saved. Where the credential file
// may not be written (during a dry run) no grant is sent and the refresh
// fails with ErrRefreshRefused.
Result<RefreshedTokens> refreshAndPersist(std::string_view refresh_token, std::string_view client_id, const Env& env);
// The failure of a refresh that may not save its answer; `cause` is the
// file layer's refusal.
Error ErrRefreshRefused(const Error& cause);
// A refresh of the credential file's session (the identity's with a key),
// then its saved STS; STS that are stale at once are cleared and reported.
Result<HalvSTSCredentials> RefreshHalvSTS(const Env& env);
Result<HalvSTSCredentials> RefreshHalvSTSForIdentity(const IdentityKey& key, const Env& env);
// The identity key of the credential file's session.
Result<IdentityKey> SessionIdentityKey(const Env& env);

// --- Fresh STS for a request. ---

// The two ways to new STS EnsureFreshHalvSTSForIdentity goes through: the
// session's and an identity's; an empty one makes the call fail.
struct STSRefreshers {
  std::function<Result<HalvSTSCredentials>()> session;
  std::function<Result<HalvSTSCredentials>(const IdentityKey&)> identity;
};
// RefreshHalvSTS and RefreshHalvSTSForIdentity.
STSRefreshers DefaultSTSRefreshers(const Env& env);

// The identity's own fresh sts.json; else the credential file's fresh STS
// when they belong to the same identity (copied into it); else a refresh
// through `refreshers`, whose STS an identity keeps only when the session
// still names it afterwards. The empty key works on the credential file's
// session.
Result<HalvSTSCredentials> EnsureFreshHalvSTSForIdentity(const IdentityKey& key, const STSRefreshers& refreshers,
                                                         const Env& env);
Result<HalvSTSCredentials> EnsureFreshHalvSTS(const STSRefreshers& refreshers, const Env& env);

}  // namespace zarn::auth
