/*
 * Keeps STS credentials usable by looking for stored ones first and spending a refresh grant only
 * when none are fresh. EnsureFreshHalvSTSForIdentity is the way in for requests; it goes through
 * the refreshers, which take the store lock, look again at what is stored and then run the grant
 * through refreshAndPersist. Results travel through the stored files: the grant saves the new STS,
 * and the refresh functions read them back to learn whether any arrived. The functions ending in
 * Locked rely on the caller holding the lock.
 */
#include "internal/auth/sts.h"

#include <fmt/format.h>

#include "internal/auth/active_identity.h"
#include "internal/auth/claims.h"
#include "internal/auth/env_file.h"
#include "internal/auth/identity_store.h"
#include "internal/auth/oauth.h"
#include "internal/auth/store_lock.h"
#include "base/core/saturating.h"
#include "base/core/strings.h"
#include "base/files/write_guard.h"
#include "internal/core/config.h"
#include "base/gofmt/gofmt.h"

namespace zarn::auth {

namespace {

constexpr int64_t kSTSSkewMs = 60'000;

// A failed load counts as not fresh, so callers simply move on to their next source.
bool Fresh(const Result<HalvSTSCredentials>& s) { return s && !IsHalvSTSExpired(s->ExpiresAtMs); }

}  // namespace

STSRefreshers DefaultSTSRefreshers(const Env& env) {
  // The environment is captured by value, so the refreshers may outlive the reference passed in.
  return {[env] { return RefreshHalvSTS(env); }, [env](const IdentityKey& key) { return RefreshHalvSTSForIdentity(key, env); }};
}

bool IsHalvSTSExpiredAt(int64_t expires_at_ms, int64_t now_ms) {
  if (expires_at_ms <= 0) return true;
  // Exactly 60 seconds left is already too few: with an expiry of 1,000,000 the answer is false at
  // 939,999 and true at 940,000.
  return now_ms + kSTSSkewMs >= expires_at_ms;
}

bool IsHalvSTSExpired(int64_t expires_at_ms) { return IsHalvSTSExpiredAt(expires_at_ms, NowMs()); }

Error SaveHalvSTS(std::string_view ak, std::string_view sk, std::string_view session_token, int64_t expires_at_ms, const Env& env) {
  return saveEnvVars({
      {std::string(kEnvSTSAccessKey), std::string(ak)},
      {std::string(kEnvSTSSecretKey), std::string(sk)},
      {std::string(kEnvSTSSessionToken), std::string(session_token)},
      {std::string(kEnvSTSExpiresAtMs), std::to_string(expires_at_ms)},
  }, env);
}

Result<HalvSTSCredentials> LoadHalvSTS(const Env& env) { return HalvSTSFrom(readEnvVars(env)); }

// Takes the whole Result so that a failed read of the file passes through as this function's own
// error.
Result<HalvSTSCredentials> HalvSTSFrom(const Result<EnvVars>& vars) {
  if (!vars) return Fail(vars.error());
  auto get = [&](std::string_view k) {
    auto it = vars->find(k);
    return it == vars->end() ? std::string() : it->second;
  };
  HalvSTSCredentials c{get(kEnvSTSAccessKey), get(kEnvSTSSecretKey), get(kEnvSTSSessionToken), 0};
  // An absent key and an empty value look the same here, and a partial set is as useless as none.
  if (c.AccessKey.empty() || c.SecretKey.empty() || c.SessionToken.empty()) {
    return Fail("未找到完整的Halvex STS 凭证");
  }
  std::string exp = get(kEnvSTSExpiresAtMs);
  if (exp.empty()) return Fail(fmt::format("缺少 {}", kEnvSTSExpiresAtMs));
  // Only the number's form and range matter here; an expiry of 0 loads and is then judged stale by
  // IsHalvSTSExpiredAt.
  auto ms = ParseInt64(exp);
  if (!ms) {
    return Fail(Wrap(fmt::format("解析 {} 失败", kEnvSTSExpiresAtMs),
                     Error::New("strconv.ParseInt: parsing " + gofmt::Quote(exp) + ": invalid syntax")));
  }
  c.ExpiresAtMs = *ms;
  return c;
}

Error ClearHalvSTS(const Env& env) {
  // Blank values are enough, since HalvSTSFrom treats them as missing credentials.
  return saveEnvVars({
      {std::string(kEnvSTSAccessKey), ""},
      {std::string(kEnvSTSSecretKey), ""},
      {std::string(kEnvSTSSessionToken), ""},
      {std::string(kEnvSTSExpiresAtMs), ""},
  }, env);
}

Error SaveHalvSTSToIdentity(const IdentityKey& key, std::string_view ak, std::string_view sk,
                            std::string_view session_token, int64_t expires_at_ms, const Env& env) {
  return SaveIdentitySTS(key, ak, sk, session_token, expires_at_ms, env);
}

Result<HalvSTSCredentials> LoadHalvSTSFromIdentity(const IdentityKey& key, const Env& env) {
  auto s = LoadIdentitySTS(key, env);
  if (!s) return Fail(s.error());
  return HalvSTSCredentials{s->AK, s->SK, s->SessionToken, s->ExpiresAt};
}

Error ErrRefreshRefused(const Error& cause) {
  return Error::WithCause(
      "the sign-in has expired and cannot be renewed under --dry-run, since renewing it rewrites the stored "
      "credentials; run the command once without --dry-run or sign in again with `zarncli auth login`; nothing "
      "was changed",
      cause);
}

Result<RefreshedTokens> refreshAndPersist(std::string_view refresh_token, std::string_view client_id, const Env& env) {
  // A grant may rotate the refresh token and revoke the one it was given,
  // so a refresh whose answer cannot be saved would leave the stored
  // sign-in dead. Where the credential file may not be written (a dry run),
  // no grant is sent at all.
  if (Error refused = store::files::CheckWriteAllowed(Path(env))) return Fail(ErrRefreshRefused(refused));
  auto res = RefreshIDToken(refresh_token, client_id, env);
  if (!res) return Fail(res.error());
  // Taken after the answer has arrived, because its expires_in counts from about then.
  const int64_t now = NowMs();
  // The ID token and the refresh token are the two results whose failed save fails the refresh;
  // the stored sign-in depends on them.
  if (Error err = SaveToken(res->IDToken, env)) return Fail(Wrap("保存刷新后的 token 失败", err));
  // An answer without a refresh token leaves the stored one in place for the next grant.
  if (!res->RefreshToken.empty()) {
    if (Error err = SaveRefreshToken(res->RefreshToken, env)) return Fail(Wrap("保存刷新后的 refresh_token 失败", err));
  }
  // From here on a failed save only loses a secondary result; the new ID
  // token is already safe.
  const bool has_sts = !res->STSAccessKey.empty();
  // expires_in comes from the service: a huge value means "far off", not overflow.
  const int64_t expires_at = SatAdd(now, SatMul(res->ExpiresIn, 1000));
  // When the answer has no STS the old ones stay stored, and RefreshHalvSTS recognises that case
  // by their being stale.
  if (has_sts) (void)SaveHalvSTS(res->STSAccessKey, res->STSSecretKey, res->STSSessionToken, expires_at, env);
  if (!res->UserID.empty()) (void)SaveHalvUserID(res->UserID, env);
  // The identity's files are written under the account the new token names, not under the key a
  // caller asked for. Without a readable account they are skipped and the refresh still succeeds.
  if (auto claims = ParseIDTokenClaims(res->IDToken); claims && !claims->AccountID.empty()) {
    if (auto key = NewIdentityKey(core::kTenantHalv, claims->AccountID)) {
      (void)SaveIdentityTokenFull(*key, IdentityToken{res->IDToken, res->RefreshToken, res->ClientID, now,
                                                      res->ExpiresIn}, env);
      if (has_sts) {
        (void)SaveHalvSTSToIdentity(*key, res->STSAccessKey, res->STSSecretKey, res->STSSessionToken, expires_at, env);
      }
      if (!res->UserID.empty()) (void)SaveIdentityUserID(*key, res->UserID, env);
    }
  }
  if (!res->ClientID.empty()) (void)SaveOAuthClientID(res->ClientID, env);
  // These are the answer's own values, so the refresh token is empty when the service sent none.
  return RefreshedTokens{res->IDToken, res->RefreshToken};
}

namespace {

// The refresh grants themselves; the caller holds the store lock, so the
// refresh token read here is the latest one (the service may revoke a used
// refresh token, and another run may just have rotated it).
Result<RefreshedTokens> RefreshSessionLocked(const Env& env) {
  auto rt = LoadRefreshToken(env);
  if (!rt) return Fail(Wrap("无 refresh_token 可用", rt.error()));
  return refreshAndPersist(*rt, LoadOAuthClientID(env), env);
}

Result<RefreshedTokens> RefreshIdentityLocked(const IdentityKey& key, const Env& env) {
  auto rt = LoadIdentityRefreshToken(key, env);
  if (!rt) {
    return Fail(Error::WithCause(
        fmt::format("identity {} 无 refresh_token: {} (请重新登录该 identity)", key.String(), rt.error().Text()),
        rt.error()));
  }
  auto cid = LoadIdentityOAuthClientID(key, env);
  // A client id that cannot be loaded goes on as an empty string and does not stop the refresh.
  return refreshAndPersist(*rt, cid ? *cid : std::string(), env);
}

}  // namespace

Result<RefreshedTokens> TryRefreshHalvToken(const Env& env) {
  auto lock = LockStore(env);
  if (!lock) return Fail(lock.error());
  // A run that waited for the lock finds the token another run refreshed.
  if (auto tok = LoadToken(env); tok && !IsTokenExpired(tok->timestamp_ms)) {
    // A valid ID token is enough to return here; a refresh token that cannot be loaded becomes an
    // empty string.
    return RefreshedTokens{tok->token, LoadRefreshToken(env).value_or("")};
  }
  return RefreshSessionLocked(env);
}

Result<RefreshedTokens> TryRefreshHalvTokenForIdentity(const IdentityKey& key, const Env& env) {
  // The empty key stands for the session, whose function takes the lock itself.
  if (key.empty()) return TryRefreshHalvToken(env);
  auto lock = LockStore(env);
  if (!lock) return Fail(lock.error());
  if (auto tok = LoadIdentityTokenFull(key, env); tok && !IsTokenExpired(tok->TimestampMs)) {
    return RefreshedTokens{tok->IDToken, tok->RefreshToken};
  }
  return RefreshIdentityLocked(key, env);
}

Result<HalvSTSCredentials> RefreshHalvSTS(const Env& env) {
  auto lock = LockStore(env);
  if (!lock) return Fail(Wrap("STS 续期失败", lock.error()));
  if (auto sts = LoadHalvSTS(env); Fresh(sts)) return sts;  // renewed by another run meanwhile
  // Goes straight to the grant: TryRefreshHalvToken would return early on an ID token that is
  // still valid, and no new STS would come.
  if (auto r = RefreshSessionLocked(env); !r) return Fail(Wrap("STS 续期失败", r.error()));
  // refreshAndPersist ignores a failed save of the STS, so reading them back is what shows whether
  // they were stored.
  auto sts = LoadHalvSTS(env);
  if (!sts) return Fail(Wrap("refresh 成功但 STS 未落地", sts.error()));
  // STS still stale after a successful grant mean that no usable new ones were stored. They are
  // cleared, and only a new sign-in is offered as the way out.
  if (!IsHalvSTSExpired(sts->ExpiresAtMs)) return sts;
  (void)ClearHalvSTS(env);
  return Fail("refresh 未返回新 STS, 已清理过期凭证, 请重新登录 (zarncli auth login)");
}

Result<HalvSTSCredentials> RefreshHalvSTSForIdentity(const IdentityKey& key, const Env& env) {
  if (key.empty()) return RefreshHalvSTS(env);
  auto lock = LockStore(env);
  if (!lock) return Fail(Wrap(fmt::format("identity {} STS 续期失败", key.String()), lock.error()));
  // Checked under the lock, so a run that waited can use what another run has just saved for this
  // identity.
  if (auto sts = LoadHalvSTSFromIdentity(key, env); Fresh(sts)) return sts;
  if (auto r = RefreshIdentityLocked(key, env); !r) {
    return Fail(Wrap(fmt::format("identity {} STS 续期失败", key.String()), r.error()));
  }
  // If the new token named another account, its STS went to that identity's files, and this load
  // still sees the old ones for the key.
  auto sts = LoadHalvSTSFromIdentity(key, env);
  if (!sts) return Fail(Wrap(fmt::format("identity {} refresh 成功但 STS 未落地", key.String()), sts.error()));
  if (!IsHalvSTSExpired(sts->ExpiresAtMs)) return sts;
  (void)ClearIdentitySTS(key, env);
  return Fail(fmt::format("identity {} refresh 未返回新 STS, 已清理过期凭证, 请重新登录该 identity", key.String()));
}

// Derives the identity from the stored ID token's claims, always with the kTenantHalv tenant, so
// it follows whichever sign-in was saved last.
Result<IdentityKey> SessionIdentityKey(const Env& env) {
  auto tok = LoadToken(env);
  if (!tok) return Fail(Wrap("load token", tok.error()));
  auto claims = ParseIDTokenClaims(tok->token);
  if (!claims) return Fail(Wrap("parse claims", claims.error()));
  if (claims->AccountID.empty()) return Fail("claims.sub empty");
  return NewIdentityKey(core::kTenantHalv, claims->AccountID);
}

namespace {

// Whether the credential file's ID token names the identity (true for an
// empty key).
bool isEnvHalvSTSForIdentity(const IdentityKey& key, const Env& env) {
  if (key.empty()) return true;
  auto got = SessionIdentityKey(env);
  // A session whose token cannot be read or names no account matches no identity.
  return got && *got == key;
}

}  // namespace

// Tries sources from cheapest to dearest and returns the first that is fresh; the saves into the
// identity's files are best effort, since the caller already has working credentials. The lookups
// before the refresher run without the store lock, which is why the default refreshers repeat them
// under it.
Result<HalvSTSCredentials> EnsureFreshHalvSTSForIdentity(const IdentityKey& key, const STSRefreshers& refreshers,
                                                         const Env& env) {
  if (!key.empty()) {
    if (auto own = LoadHalvSTSFromIdentity(key, env); Fresh(own)) return own;
  }
  // Freshness is tested first, so the ID token is parsed only when the STS could be used. For a
  // key, the match keeps one identity from being given another's credentials.
  if (auto session = LoadHalvSTS(env); Fresh(session) && isEnvHalvSTSForIdentity(key, env)) {
    if (!key.empty()) {
      (void)SaveHalvSTSToIdentity(key, session->AccessKey, session->SecretKey, session->SessionToken,
                                  session->ExpiresAtMs, env);
    }
    return session;
  }
  if (key.empty()) {
    if (!refreshers.session) return Fail("STS refresher not initialized");
    return refreshers.session();
  }
  if (!refreshers.identity) return Fail("identity STS refresher not initialized");
  auto sts = refreshers.identity(key);
  if (!sts) return sts;
  // The grant may have rewritten the session, so it is read again. If A was asked for and the
  // session now names B, the call fails with both names and A's files are not written here.
  auto actual = SessionIdentityKey(env);
  // A refresher can be any function, so its result is saved here without relying on it having done
  // so.
  if (!actual || *actual == key) {
    (void)SaveHalvSTSToIdentity(key, sts->AccessKey, sts->SecretKey, sts->SessionToken, sts->ExpiresAtMs, env);
    return sts;
  }
  return Fail(fmt::format("refresh 后身份校验失败: 请求 {}, .env 实际 {} (请重新登录目标 identity)",
                          gofmt::Quote(key.String()), gofmt::Quote(actual->String())));
}

Result<HalvSTSCredentials> EnsureFreshHalvSTS(const STSRefreshers& refreshers, const Env& env) {
  // With the empty key only the session refresher can be called.
  return EnsureFreshHalvSTSForIdentity(IdentityKey(), refreshers, env);
}

}  // namespace zarn::auth
