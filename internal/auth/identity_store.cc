/*
 * Keeps each identity's credentials as JSON files in a folder named after its key; the disk is the
 * only state, and listing reads folder names instead of an index. A saver turns its record into
 * JSON and hands it to writeIdentityJSON, which refuses linked folders, creates the folder, takes
 * the store lock and replaces the file. A loader reads and parses without that lock, relying on
 * the atomic replacement, and most loaders then reject a record whose essential fields are empty.
 * Removals check the key first, because path building redirects an unsafe key instead of failing.
 */
#include "internal/auth/identity_store.h"

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "base/core/json_library.h"
#include "base/core/saturating.h"
#include "base/files/files.h"
#include "base/gofmt/gofmt.h"
#include "base/jsonx/json.h"
#include "base/reflect/record_codec.h"
#include "internal/auth/store_lock.h"

namespace zarn::auth {

namespace files = store::files;
namespace fs = std::filesystem;

namespace {

std::string FilePath(const IdentityKey& key, std::string_view file, const Env& env) {
  return IdentityDir(key, env) + "/" + std::string(file);
}

// Reads one file into a record of type T. A read error is passed on unchanged, so a caller can
// still tell a missing file from a broken one; a record that does not fit T gives an error naming
// the path. Whether the fields hold anything is left to the calling loader.
template <class T>
Result<T> Load(const IdentityKey& key, std::string_view file, const Env& env) {
  auto j = readIdentityJSON(key, file, env);
  if (!j) return Fail(j.error());
  T out;
  if (auto r = reflect::FromJSON(*j, out); !r) {
    return Fail(Wrap("parse " + FilePath(key, file, env), r.error()));
  }
  return out;
}

// Writes the record as the whole new content of the file. Nothing is merged with what was there,
// so a caller has to supply each field it wants to keep.
template <class T>
Error Save(const IdentityKey& key, std::string_view file, const T& record, const Env& env) {
  return writeIdentityJSON(key, file, reflect::ToJSON(record), env);
}

Error Short(const IdentityKey& key, std::string_view what) {
  return Error::New("identity " + key.String() + ": " + std::string(what));
}

// The key is quoted because a refused key may hold control characters, which would otherwise go
// into the message as they are.
Error RefuseUnsafe(const IdentityKey& key, std::string_view action) {
  return Error::New("identity key " + gofmt::Quote(key.String()) + " 非法, 拒绝 " + std::string(action));
}

// Refuses an identity folder (or the identities folder) that is a symbolic
// link: what is written or removed there would land wherever it points.
Error refuseLinkedFolder(const IdentityKey& key, const Env& env) {
  for (const std::string& dir : {IdentitiesDir(env), IdentityDir(key, env)}) {
    struct stat st;
    // lstat looks at the entry itself, where stat would follow the link and report its target. A
    // folder that does not exist yet fails lstat and passes, which lets the first save create it.
    if (lstat(dir.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
      return Error::New("identity folder " + dir +
                        " is a symbolic link; credentials are not written or removed through it");
    }
  }
  return {};
}

// Removes one file of the identity (a link there itself, never its
// target); whether a regular file was removed.
Result<bool> RemoveFile(const IdentityKey& key, std::string_view file, const Env& env) {
  if (Error err = refuseLinkedFolder(key, env)) return Fail(err);
  return files::RemoveRegularIfExists(FilePath(key, file, env));
}

// When the identity last signed in: token.json's timestamp, else the time
// metadata.json was written, else 0.
int64_t identityTimestamp(const IdentityKey& key, const Env& env) {
  if (auto t = LoadIdentityTokenFull(key, env); t && t->TimestampMs > 0) return t->TimestampMs;
  struct stat st;
  if (stat(FilePath(key, kMetadataFile, env).c_str(), &st) == 0) {
    // Seconds and nanoseconds are joined into milliseconds: 1,700,000,000 s and 250,000,000 ns
    // give 1,700,000,000,250. The saturating helpers keep an extreme file time from overflowing.
    return SatAdd(SatMul(st.st_mtim.tv_sec, 1000), st.st_mtim.tv_nsec / 1000000);
  }
  return 0;
}

}  // namespace

std::string IdentitiesDir(const Env& env) { return Dir(env) + "/identities"; }

// The check is repeated here because IdentityKey's constructor accepts any text; only
// NewIdentityKey validates. A key such as "../x" therefore ends up in the blocked folder, whoever
// made it.
std::string IdentityDir(const IdentityKey& key, const Env& env) {
  const std::string& k = key.String();
  return IdentitiesDir(env) + "/" + (isSafeIdentityKey(k) ? k : std::string(kBlockedIdentityDir));
}

Result<std::string> ensureIdentityDir(const IdentityKey& key, const Env& env) {
  // The link check has to come before the folder is created, or EnsurePrivateDir would work on
  // whatever the link points to.
  if (Error err = refuseLinkedFolder(key, env)) return Fail(err);
  std::string dir = IdentityDir(key, env);
  if (Error err = files::EnsurePrivateDir(dir)) return Fail(Wrap("create identity dir", err));
  return dir;
}

Error writeIdentityJSON(const IdentityKey& key, std::string_view file, const nlohmann::ordered_json& value, const Env& env) {
  auto dir = ensureIdentityDir(key, env);
  if (!dir) return dir.error();
  // The lock object lives until the function returns, so the file is replaced while the lock is
  // held. If the lock cannot be taken, nothing is written.
  auto lock = LockStore(env);
  if (!lock) return lock.error();
  return files::WriteSecretFileAtomic(*dir + "/" + std::string(file), jsonx::Write(value));
}

Result<nlohmann::json> readIdentityJSON(const IdentityKey& key, std::string_view file, const Env& env) {
  const std::string path = FilePath(key, file, env);
  auto text = files::ReadFile(path);
  // The read error goes out without added text, which keeps the "does not exist" mark for callers;
  // only parse errors get the path put in front.
  if (!text) return Fail(text.error());
  auto j = jsonx::Parse(*text);
  if (!j) return Fail(Wrap("parse " + path, j.error()));
  return std::move(*j);
}

Error SaveIdentityTokenFull(const IdentityKey& key, const IdentityToken& token, const Env& env) {
  return Save(key, kTokenFile, token, env);
}

Error SaveIdentitySTS(const IdentityKey& key, std::string_view ak, std::string_view sk, std::string_view session_token,
                      int64_t expires_at_ms, const Env& env) {
  return Save(key, kSTSFile,
              IdentitySTS{std::string(ak), std::string(sk), std::string(session_token), expires_at_ms}, env);
}

// An empty uid or project name is left out of the JSON, and since the file is replaced whole,
// saving without one also removes the value stored before.
Error SaveIdentityAPIKey(const IdentityKey& key, std::string_view api_key, std::string_view uid,
                         std::string_view project_name, const Env& env) {
  return Save(key, kAPIKeyFile, IdentityAPIKey{std::string(api_key), std::string(uid), std::string(project_name)}, env);
}

Error SaveIdentityAKSK(const IdentityKey& key, std::string_view ak, std::string_view sk, const Env& env) {
  return Save(key, kAKSKFile, IdentityAKSK{std::string(ak), std::string(sk)}, env);
}

Error SaveIdentityUserID(const IdentityKey& key, std::string_view user_id, const Env& env) {
  return Save(key, kUserIDFile, IdentityUserID{std::string(user_id)}, env);
}

Error SaveIdentityMetadataFull(const IdentityKey& key, std::string_view site, std::string_view account_id,
                               std::string_view user_name, bool is_root, const Env& env) {
  return Save(key, kMetadataFile,
              IdentityMetadata{std::string(site), std::string(account_id), std::string(user_name), is_root}, env);
}

Result<IdentityToken> LoadIdentityTokenFull(const IdentityKey& key, const Env& env) {
  auto t = Load<IdentityToken>(key, kTokenFile, env);
  if (!t) return t;
  // A token.json can exist without an ID token. That is an error here, and it also makes
  // identityTimestamp ignore the file's timestamp.
  if (t->IDToken.empty()) return Fail(Short(key, "token is empty"));
  return t;
}

Result<StoredToken> LoadIdentityToken(const IdentityKey& key, const Env& env) {
  auto t = LoadIdentityTokenFull(key, env);
  if (!t) return Fail(t.error());
  return StoredToken{t->IDToken, t->TimestampMs};
}

Result<std::string> LoadIdentityRefreshToken(const IdentityKey& key, const Env& env) {
  // This uses Load instead of LoadIdentityTokenFull, so a refresh token can still be read when the
  // ID token beside it is empty.
  auto t = Load<IdentityToken>(key, kTokenFile, env);
  if (!t) return Fail(t.error());
  if (t->RefreshToken.empty()) return Fail(Short(key, "refresh_token is empty"));
  return t->RefreshToken;
}

Result<std::string> LoadIdentityOAuthClientID(const IdentityKey& key, const Env& env) {
  auto t = Load<IdentityToken>(key, kTokenFile, env);
  if (!t) return Fail(t.error());
  // An empty client id is returned as a success, unlike an empty token or user id, so the caller
  // has to handle the empty string.
  return t->ClientID;
}

Result<std::string> LoadIdentityUserID(const IdentityKey& key, const Env& env) {
  auto u = Load<IdentityUserID>(key, kUserIDFile, env);
  if (!u) return Fail(u.error());
  if (u->UserID.empty()) return Fail(Short(key, "user_id is empty"));
  return u->UserID;
}

Result<IdentityAPIKey> LoadIdentityAPIKey(const IdentityKey& key, const Env& env) {
  auto k = Load<IdentityAPIKey>(key, kAPIKeyFile, env);
  // The field is looked at only after a successful load; a failed load falls through and returns
  // its own error.
  if (k && k->APIKey.empty()) return Fail(Short(key, "api_key is empty"));
  return k;
}

Result<IdentityAKSK> LoadIdentityAKSK(const IdentityKey& key, const Env& env) {
  auto p = Load<IdentityAKSK>(key, kAKSKFile, env);
  if (p && (p->AK.empty() || p->SK.empty())) return Fail(Short(key, "ak/sk incomplete"));
  return p;
}

// All three parts are required, but ExpiresAt is not compared with the clock: expired credentials
// are returned as stored, and the caller has to check the time.
Result<IdentitySTS> LoadIdentitySTS(const IdentityKey& key, const Env& env) {
  auto s = Load<IdentitySTS>(key, kSTSFile, env);
  if (s && (s->AK.empty() || s->SK.empty() || s->SessionToken.empty())) {
    return Fail(Short(key, "sts credentials incomplete"));
  }
  return s;
}

Result<IdentityMetadata> LoadIdentityMetadata(const IdentityKey& key, const Env& env) {
  return Load<IdentityMetadata>(key, kMetadataFile, env);
}

Error ClearIdentitySTS(const IdentityKey& key, const Env& env) {
  // Without this check an unsafe key would be redirected and the call would delete from the
  // blocked folder, reporting success for an identity it never touched.
  if (!isSafeIdentityKey(key.String())) return RefuseUnsafe(key, "Clear STS");
  auto removed = RemoveFile(key, kSTSFile, env);
  // Both answers of RemoveFile, removed or not, count as success; only a failure is passed on.
  return removed ? Error() : removed.error();
}

// Stops at the first file that cannot be removed. Files deleted before that stay deleted, and the
// caller gets the error instead of the count so far, so a repeated call carries on with what is
// left.
Result<bool> PurgeIdentityCredentials(const IdentityKey& key, const Env& env) {
  if (!isSafeIdentityKey(key.String())) return Fail(RefuseUnsafe(key, "Purge credentials"));
  bool any = false;
  for (std::string_view f : {kTokenFile, kSTSFile, kAPIKeyFile, kAKSKFile}) {
    auto removed = RemoveFile(key, f, env);
    if (!removed) return removed;
    any = any || *removed;
  }
  return any;
}

Error RemoveIdentity(const IdentityKey& key, const Env& env) {
  if (!isSafeIdentityKey(key.String())) return RefuseUnsafe(key, "RemoveAll (路径穿越防御)");
  std::error_code ec;
  std::string dir = IdentityDir(key, env);
  // remove_all does not follow symbolic links: a link in the folder's place is deleted itself. A
  // folder that does not exist is no error, so removing an identity twice succeeds.
  fs::remove_all(dir, ec);
  if (ec) return files::PathError("remove", dir, ec.value());
  return {};
}

// Deletes the folders but keeps the identities folder itself and loose files in it. Names without
// "-" are included, so the blocked folder goes too, although ListIdentities does not show it. A
// missing identities folder means there is nothing to do.
Error RemoveAllIdentities(const Env& env) {
  const std::string base = IdentitiesDir(env);
  std::error_code ec;
  fs::directory_iterator it(base, ec);
  if (ec) {
    if (ec == std::errc::no_such_file_or_directory) return {};
    return Error::New("RemoveAllIdentities: 读 " + base + " 失败: " + files::PathError("open", base, ec.value()).Text());
  }
  Error first;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    std::error_code sec;
    // Symbolic links are not followed: a link is not an identity folder.
    if (!it->is_directory(sec) || it->is_symlink(sec)) continue;
    std::string name = it->path().filename().string();
    if (!isSafeIdentityKey(name)) continue;
    std::error_code rec;
    fs::remove_all(it->path(), rec);
    // One failure does not stop the loop: the other folders are still removed and the first error
    // is returned at the end. A folder that vanished in the meantime counts as removed.
    if (rec && rec != std::errc::no_such_file_or_directory && !first) {
      first = files::PathError("remove", it->path().string(), rec.value());
    }
  }
  return first;
}

Result<std::vector<IdentityKey>> ListIdentities(const Env& env) {
  const std::string base = IdentitiesDir(env);
  std::error_code ec;
  fs::directory_iterator it(base, ec);
  if (ec) {
    if (ec == std::errc::no_such_file_or_directory) return std::vector<IdentityKey>{};
    return Fail(files::PathError("open", base, ec.value()));
  }
  std::vector<IdentityKey> keys;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    std::error_code sec;
    if (!it->is_directory(sec) || it->is_symlink(sec)) continue;
    std::string name = it->path().filename().string();
    // The "-" is what marks a folder as an identity, which leaves out the blocked folder, whose
    // name has only underscores. The files inside are not opened, so an identity without any
    // credentials is listed as well.
    if (name.find('-') != std::string::npos) keys.emplace_back(std::move(name));
  }
  // Directory iteration has no defined order; sorting makes the result repeatable and gives
  // ListIdentitiesByTenant its order for ties.
  std::sort(keys.begin(), keys.end());
  return keys;
}

Result<std::vector<IdentityKey>> ListIdentitiesByTenant(std::string_view tenant, const Env& env) {
  auto all = ListIdentities(env);
  if (!all) return all;
  std::vector<std::pair<int64_t, IdentityKey>> stamped;
  for (auto& k : *all) {
    // std::move is only a cast here: the key is moved when emplace_back builds the pair, after
    // identityTimestamp has returned, so the timestamp is read with the key intact. Taking it once
    // per key also avoids reading files inside the sort.
    if (k.Tenant() == tenant) stamped.emplace_back(identityTimestamp(k, env), std::move(k));
  }
  // The sort is stable, so equal times keep the name order: with halv-1 and halv-2 at 100 and
  // halv-3 at 200 the result is halv-3, halv-1, halv-2.
  std::stable_sort(stamped.begin(), stamped.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
  std::vector<IdentityKey> keys;
  keys.reserve(stamped.size());
  for (auto& [ts, k] : stamped) keys.push_back(std::move(k));
  return keys;
}

IdentityKey MostRecentIdentity(std::string_view tenant, const Env& env) {
  auto keys = ListIdentitiesByTenant(tenant, env);
  // A failed listing and a tenant without identities both give the empty key, so a caller that
  // needs the reason has to call ListIdentitiesByTenant.
  if (!keys || keys->empty()) return IdentityKey();
  return keys->front();
}

// The configuration pointer is never read in these three functions, so null is accepted.
std::string LoginHintFor(const core::CliConfig*) {
  return "run `zarncli auth login` or `zarncli auth login halv-sso`";
}

std::string RefreshHintFor(const core::CliConfig*) {
  return "SSO token expired; run `zarncli auth login halv-sso` to refresh";
}

std::string LoginCmdFor(const core::CliConfig*) { return "zarncli auth login halv-sso"; }

}  // namespace zarn::auth

namespace zarn::auth {

// These six are the record types that Load and Save pass to reflect::FromJSON and reflect::ToJSON.
ZARN_RECORD_CODEC(IdentityToken);
ZARN_RECORD_CODEC(IdentitySTS);
ZARN_RECORD_CODEC(IdentityAPIKey);
ZARN_RECORD_CODEC(IdentityAKSK);
ZARN_RECORD_CODEC(IdentityUserID);
ZARN_RECORD_CODEC(IdentityMetadata);

}  // namespace zarn::auth
