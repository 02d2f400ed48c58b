/*
 * Switches the local store to the identity that has just signed in. ActivateIdentity checks the
 * input, derives the identity key and compares it with the key of the default profile to choose a
 * path. Both paths write the credentials twice, to the credential file and to the identity's own
 * folder. Failing to save the ID token in the credential file ends the activation, while trouble
 * with the folder copy does not. Clean-up comes before writing, so that it can't remove what was
 * just stored.
 */
#include "internal/service/sso/activate.h"

#include <filesystem>
#include <ostream>

#include "base/core/strings.h"
#include "base/files/files.h"
#include "base/gofmt/gofmt.h"
#include "internal/auth/active_identity.h"
#include "internal/auth/env_file.h"
#include "internal/auth/identity_store.h"
#include "internal/store/config_file.h"

namespace zarn::sso {

namespace {

// Runs before anything is written, so refused input leaves the store as it was.
Error validateInputs(const ActivateInput& in) {
  if (TrimSpace(in.Tenant) != core::kTenantHalv) {
    return Error::New("sso.ActivateIdentity: 不支持的 tenant: " + gofmt::Quote(in.Tenant));
  }
  if (IsBlank(in.Claims.AccountID)) return Error::New("sso.ActivateIdentity: halv claims.Sub 不能为空");
  if (IsBlank(in.Claims.Qrn)) {
    return Error::New("sso.ActivateIdentity: halv claims.Qrn 不能为空 (BuildFirstProfileSet 需要 owner_qrn)");
  }
  return {};
}

// Drops null profiles and those of other identities. If that removes the default profile and
// others remain, the first one left in the map's order becomes the default; if none remain, the
// default stays empty.
Error pruneNonMatchingProfiles(const auth::IdentityKey& key, const Env& env) {
  Error err = store::UpdateConfigFile(
      [&](core::ConfigFile& file) {
        bool deleted = false;
        for (auto it = file.Profiles.begin(); it != file.Profiles.end();) {
          if (!it->second || it->second->IdentityKey != key.String()) {
            // The name is compared before the erase, which invalidates the iterator; erase then
            // returns the next entry, so this branch does not advance it itself.
            if (it->first == file.DefaultProfile) file.DefaultProfile.clear();
            it = file.Profiles.erase(it);
            deleted = true;
          } else {
            ++it;
          }
        }
        if (!deleted) return store::NoChange();
        if (file.DefaultProfile.empty() && !file.Profiles.empty()) file.DefaultProfile = file.Profiles.begin()->first;
        return Error();
      },
      store::WhenMissing::kFail, env);
  // Without a config file there is nothing to prune, so that one error counts as success.
  return err && store::files::IsNotExist(err) ? Error() : err;
}

// A failed removal does not stop the loop. The first error is kept and reported in a single
// warning at the end, and the caller carries on.
void removeIdentitiesExcept(const auth::IdentityKey& key, std::ostream& warn, const Env& env) {
  namespace fs = std::filesystem;
  std::error_code ec;
  const fs::path dir = auth::IdentitiesDir(env);
  if (!fs::exists(dir, ec)) return;
  Error first;
  fs::directory_iterator it(dir, ec);
  if (ec) {
    first = Error::New(ec.message());
  } else {
    for (const auto& entry : it) {
      std::error_code type_ec;
      // is_directory follows links, so the second test is what keeps a link to a folder from being
      // removed. Plain files, and entries whose type can't be read, are left alone as well.
      if (!entry.is_directory(type_ec) || entry.is_symlink(type_ec)) continue;
      const std::string name = entry.path().filename().string();
      if (name == key.String()) continue;
      if (Error err = auth::RemoveIdentity(auth::IdentityKey(name), env); err && !first) first = err;
    }
  }
  if (first) {
    warn << "[zarncli] 警告: 清 identities/ 非 " << key.String() << " 子目录失败: " << first.Text() << "\n";
  }
}

// The ID token is saved first, and its failure returns before the other fields are touched. Those
// are optional: an empty one is skipped rather than written as blank, and the result of saving it
// is ignored.
Error writeCredentialsToEnv(const ActivateCredentials& c, const Env& env) {
  if (c.IDToken.empty()) return Error::New("Credentials.IDToken 不能为空 (halv)");
  if (Error err = auth::SaveToken(c.IDToken, env)) return Wrap("SaveToken", err);
  if (!c.RefreshToken.empty()) (void)auth::SaveRefreshToken(c.RefreshToken, env);
  if (!c.ClientID.empty()) (void)auth::SaveOAuthClientID(c.ClientID, env);
  if (c.STS) (void)auth::SaveHalvSTS(c.STS->AccessKey, c.STS->SecretKey, c.STS->SessionToken, c.STS->ExpiresAtMs, env);
  if (!c.UserID.empty()) (void)auth::SaveHalvUserID(c.UserID, env);
  return {};
}

// Returns nothing, because activation goes on whatever happens here; a failed token save gives a
// warning.
void writeCredentialsToIdentityStore(const auth::IdentityKey& key, const ActivateCredentials& c, std::ostream& warn,
                                     const Env& env) {
  if (!c.IDToken.empty()) {
    auth::IdentityToken token{c.IDToken, c.RefreshToken, c.ClientID, auth::NowMs(), c.ExpiresIn};
    if (Error err = auth::SaveIdentityTokenFull(key, token, env)) {
      warn << "[zarncli] 警告: SaveIdentityTokenFull 失败: " << err.Text() << "\n";
    }
  }
  if (c.STS) {
    (void)auth::SaveHalvSTSToIdentity(key, c.STS->AccessKey, c.STS->SecretKey, c.STS->SessionToken,
                                      c.STS->ExpiresAtMs, env);
  }
  if (!c.UserID.empty()) (void)auth::SaveIdentityUserID(key, c.UserID, env);
}

// Copies the profile's API key to the credential file and then to the identity's folder. If the
// first save fails, the project name and the folder copy are skipped; if only the project name
// fails, the folder copy is still made. A profile without a key changes nothing.
void syncHalvAPIKeyToEnv(const core::ProfileConfig& p, const auth::IdentityKey& key, const ActivateInput& in) {
  const Env& env = in.Environment;
  const std::string api_key(TrimSpace(p.APIKey));
  if (api_key.empty()) return;
  // The user ID is the first non-empty one of four: the claims, the new credentials, the stored
  // user ID, and the one kept beside the stored API key. It may still be empty after that and is
  // passed on as it is.
  std::string uid(TrimSpace(in.Claims.UserID));
  if (uid.empty()) uid = std::string(TrimSpace(in.Credentials.UserID));
  if (uid.empty()) {
    if (auto stored = auth::LoadHalvUserID(env)) uid = *stored;
  }
  if (uid.empty()) {
    // Has to be read before the save below replaces that entry.
    if (auto stored = auth::LoadZARNAPIKey(env)) uid = stored->uid;
  }
  if (Error err = auth::SaveZARNAPIKey(api_key, uid, env)) {
    *in.Warn << "警告: 同步 API Key 到 .env 失败: " << err.Text() << "\n";
    return;
  }
  if (!p.Project.empty()) {
    if (Error err = auth::SaveZARNProjectName(p.Project, env)) {
      *in.Warn << "警告: 同步 Project Name 到 .env 失败: " << err.Text() << "\n";
    }
  }
  if (!key.empty()) (void)auth::SaveIdentityAPIKey(key, api_key, uid, p.Project, env);
}

Result<ActivateOutcome> buildProfileSet(const Ctx& ctx, const auth::IdentityKey& key, const ActivateInput& in,
                                        ActivateOutcome out) {
  if (in.Prompter == nullptr) return Fail("sso.ActivateIdentity (fresh, halv): Prompter 不能为空");
  FirstProfileInput build;
  build.prompter = in.Prompter;
  build.owner_qrn = in.Claims.Qrn;
  build.api_key_fetcher = in.APIKeyFetcher;
  // Calling an empty std::function throws, so without one the plans stay an empty list.
  if (in.AvailablePlans) build.plans = in.AvailablePlans();
  build.project_fetcher = in.ProjectFetcher;
  build.warn = in.Warn;
  build.env = in.Environment;
  auto set = BuildFirstProfileSet(ctx, build);
  if (!set) return Fail(Wrap("sso.ActivateIdentity (fresh, halv): BuildFirstProfileSet", set.error()));
  if (set->empty()) return Fail("sso.ActivateIdentity (fresh, halv): BuildFirstProfileSet 返回空");
  for (size_t i = 0; i < set->size(); ++i) {
    NamedProfile& np = (*set)[i];
    // Set before saving, because readActiveIdentity compares this value at the next sign-in to
    // recognise the same account.
    np.profile.IdentityKey = key.String();
    // Only entry 0, the profile the user answered the questions for, passes true. Profiles are
    // saved one by one, so an error stops the loop with the earlier ones already stored.
    if (Error err = store::SaveProfile(np.name, np.profile, i == 0, in.Environment)) {
      return Fail(Wrap("sso.ActivateIdentity (fresh, halv): SaveProfile " + gofmt::Quote(np.name), err));
    }
  }
  // Must come before the loop below, which moves the profiles out of the set.
  syncHalvAPIKeyToEnv(set->front().profile, key, in);
  for (auto& np : *set) {
    out.Profiles.push_back(std::move(np.profile));
    out.Names.push_back(std::move(np.name));
  }
  return out;
}

// Asks no questions and builds no profiles, so the outcome's Profiles and Names stay empty. An
// error while pruning the config file returns before any identity folder is removed.
Result<ActivateOutcome> activatePathSame(const auth::IdentityKey& key, const ActivateInput& in) {
  const Env& env = in.Environment;
  if (Error err = pruneNonMatchingProfiles(key, env)) return Fail(Wrap("sso.ActivateIdentity (same): prune yaml", err));
  removeIdentitiesExcept(key, *in.Warn, env);
  if (Error err = writeCredentialsToEnv(in.Credentials, env)) {
    return Fail(Wrap("sso.ActivateIdentity (same): write env", err));
  }
  writeCredentialsToIdentityStore(key, in.Credentials, *in.Warn, env);
  ActivateOutcome out;
  out.Path = std::string(kPathSame);
  out.Key = key;
  out.OldKey = key;
  return out;
}

Result<ActivateOutcome> activatePathFresh(const Ctx& ctx, const auth::IdentityKey& key, const auth::IdentityKey& old,
                                          const ActivateInput& in) {
  const Env& env = in.Environment;
  // Emptying the profiles file must succeed, while the two clean-ups after it only warn.
  if (Error err = store::SaveConfigFile(core::ConfigFile{}, env)) {
    return Fail(Wrap("sso.ActivateIdentity (fresh): clean yaml", err));
  }
  if (Error err = auth::ClearHalvCredentialsFromEnv(env)) {
    *in.Warn << "[zarncli] 警告: 清 HALVEX_* .env 失败: " << err.Text() << "\n";
  }
  if (Error err = auth::RemoveAllIdentities(env)) {
    *in.Warn << "[zarncli] 警告: 清 identities/ 失败: " << err.Text() << "\n";
  }
  if (Error err = writeCredentialsToEnv(in.Credentials, env)) {
    return Fail(Wrap("sso.ActivateIdentity (fresh): write env", err));
  }
  writeCredentialsToIdentityStore(key, in.Credentials, *in.Warn, env);
  ActivateOutcome out;
  out.Path = std::string(kPathFresh);
  out.Key = key;
  out.OldKey = old;
  return buildProfileSet(ctx, key, in, std::move(out));
}

}  // namespace

// A config that can't be loaded, no default name, a default that names no profile, and a null
// profile all give an empty key, which sends ActivateIdentity down the fresh path.
auth::IdentityKey readActiveIdentity(const Env& env) {
  auto file = store::LoadConfigFile(env);
  if (!file || file->DefaultProfile.empty()) return {};
  auto it = file->Profiles.find(file->DefaultProfile);
  if (it == file->Profiles.end() || !it->second) return {};
  return auth::IdentityKey(it->second->IdentityKey);
}

Result<ActivateOutcome> ActivateIdentity(const Ctx& ctx, const ActivateInput& in) {
  if (Error err = validateInputs(in)) return Fail(err);
  auto key = auth::NewIdentityKey(TrimSpace(in.Tenant), in.Claims.AccountID);
  if (!key) return Fail(Wrap("sso.ActivateIdentity: newKey 派生失败", key.error()));
  // Read before either path runs, since the fresh path empties the file this comes from and still
  // reports the old key.
  const auth::IdentityKey active = readActiveIdentity(in.Environment);
  if (!active.empty() && active == *key) return activatePathSame(*key, in);
  return activatePathFresh(ctx, *key, active, in);
}

}  // namespace zarn::sso
