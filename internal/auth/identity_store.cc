#include "internal/auth/identity_store.h"

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "base/core/saturating.h"
#include "base/gofmt/gofmt.h"
#include "base/jsonx/json.h"
#include "base/files/files.h"
#include "base/reflect/record_codec.h"
#include "internal/auth/store_lock.h"

namespace zarn::auth {

namespace files = store::files;
namespace fs = std::filesystem;

namespace {

std::string FilePath(const IdentityKey& key, std::string_view file) {
  return IdentityDir(key) + "/" + std::string(file);
}

template <class T>
Result<T> Load(const IdentityKey& key, std::string_view file) {
  auto j = readIdentityJSON(key, file);
  if (!j) return Fail(j.error());
  T out;
  if (auto r = reflect::FromJSON(*j, out); !r) {
    return Fail(Wrap("parse " + FilePath(key, file), r.error()));
  }
  return out;
}

template <class T>
Error Save(const IdentityKey& key, std::string_view file, const T& record) {
  return writeIdentityJSON(key, file, reflect::ToJSON(record));
}

Error Short(const IdentityKey& key, std::string_view what) {
  return Error::New("identity " + key.String() + ": " + std::string(what));
}

Error RefuseUnsafe(const IdentityKey& key, std::string_view action) {
  return Error::New("identity key " + gofmt::Quote(key.String()) + " 非法, 拒绝 " + std::string(action));
}

// Refuses an identity folder (or the identities folder) that is a symbolic
// link: what is written or removed there would land wherever it points.
Error refuseLinkedFolder(const IdentityKey& key) {
  for (const std::string& dir : {IdentitiesDir(), IdentityDir(key)}) {
    struct stat st;
    if (lstat(dir.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
      return Error::New("identity folder " + dir +
                        " is a symbolic link; credentials are not written or removed through it");
    }
  }
  return {};
}

// Removes one file of the identity (a link there itself, never its
// target); whether a regular file was removed.
Result<bool> RemoveFile(const IdentityKey& key, std::string_view file) {
  if (Error err = refuseLinkedFolder(key)) return Fail(err);
  return files::RemoveRegularIfExists(FilePath(key, file));
}

// When the identity last signed in: token.json's timestamp, else the time
// metadata.json was written, else 0.
int64_t identityTimestamp(const IdentityKey& key) {
  if (auto t = LoadIdentityTokenFull(key); t && t->TimestampMs > 0) return t->TimestampMs;
  struct stat st;
  if (stat(FilePath(key, kMetadataFile).c_str(), &st) == 0) {
    return SatAdd(SatMul(st.st_mtim.tv_sec, 1000), st.st_mtim.tv_nsec / 1000000);
  }
  return 0;
}

}  // namespace

std::string IdentitiesDir() { return Dir() + "/identities"; }

std::string IdentityDir(const IdentityKey& key) {
  const std::string& k = key.String();
  return IdentitiesDir() + "/" + (isSafeIdentityKey(k) ? k : std::string(kBlockedIdentityDir));
}

Result<std::string> ensureIdentityDir(const IdentityKey& key) {
  if (Error err = refuseLinkedFolder(key)) return Fail(err);
  std::string dir = IdentityDir(key);
  if (Error err = files::EnsurePrivateDir(dir)) return Fail(Wrap("create identity dir", err));
  return dir;
}

Error writeIdentityJSON(const IdentityKey& key, std::string_view file, const nlohmann::ordered_json& value) {
  auto dir = ensureIdentityDir(key);
  if (!dir) return dir.error();
  auto lock = LockStore();
  if (!lock) return lock.error();
  return files::WriteSecretFileAtomic(*dir + "/" + std::string(file), jsonx::Write(value));
}

Result<nlohmann::json> readIdentityJSON(const IdentityKey& key, std::string_view file) {
  const std::string path = FilePath(key, file);
  auto text = files::ReadFile(path);
  if (!text) return Fail(text.error());
  auto j = jsonx::Parse(*text);
  if (!j) return Fail(Wrap("parse " + path, j.error()));
  return std::move(*j);
}

Error SaveIdentityTokenFull(const IdentityKey& key, const IdentityToken& token) {
  return Save(key, kTokenFile, token);
}

Error SaveIdentitySTS(const IdentityKey& key, std::string_view ak, std::string_view sk, std::string_view session_token,
                      int64_t expires_at_ms) {
  return Save(key, kSTSFile,
              IdentitySTS{std::string(ak), std::string(sk), std::string(session_token), expires_at_ms});
}

Error SaveIdentityAPIKey(const IdentityKey& key, std::string_view api_key, std::string_view uid,
                         std::string_view project_name) {
  return Save(key, kAPIKeyFile, IdentityAPIKey{std::string(api_key), std::string(uid), std::string(project_name)});
}

Error SaveIdentityAKSK(const IdentityKey& key, std::string_view ak, std::string_view sk) {
  return Save(key, kAKSKFile, IdentityAKSK{std::string(ak), std::string(sk)});
}

Error SaveIdentityUserID(const IdentityKey& key, std::string_view user_id) {
  return Save(key, kUserIDFile, IdentityUserID{std::string(user_id)});
}

Error SaveIdentityMetadataFull(const IdentityKey& key, std::string_view site, std::string_view account_id,
                               std::string_view user_name, bool is_root) {
  return Save(key, kMetadataFile,
              IdentityMetadata{std::string(site), std::string(account_id), std::string(user_name), is_root});
}

Result<IdentityToken> LoadIdentityTokenFull(const IdentityKey& key) {
  auto t = Load<IdentityToken>(key, kTokenFile);
  if (!t) return t;
  if (t->IDToken.empty()) return Fail(Short(key, "token is empty"));
  return t;
}

Result<StoredToken> LoadIdentityToken(const IdentityKey& key) {
  auto t = LoadIdentityTokenFull(key);
  if (!t) return Fail(t.error());
  return StoredToken{t->IDToken, t->TimestampMs};
}

Result<std::string> LoadIdentityRefreshToken(const IdentityKey& key) {
  auto t = Load<IdentityToken>(key, kTokenFile);
  if (!t) return Fail(t.error());
  if (t->RefreshToken.empty()) return Fail(Short(key, "refresh_token is empty"));
  return t->RefreshToken;
}

Result<std::string> LoadIdentityOAuthClientID(const IdentityKey& key) {
  auto t = Load<IdentityToken>(key, kTokenFile);
  if (!t) return Fail(t.error());
  return t->ClientID;
}

Result<std::string> LoadIdentityUserID(const IdentityKey& key) {
  auto u = Load<IdentityUserID>(key, kUserIDFile);
  if (!u) return Fail(u.error());
  if (u->UserID.empty()) return Fail(Short(key, "user_id is empty"));
  return u->UserID;
}

Result<IdentityAPIKey> LoadIdentityAPIKey(const IdentityKey& key) {
  auto k = Load<IdentityAPIKey>(key, kAPIKeyFile);
  if (k && k->APIKey.empty()) return Fail(Short(key, "api_key is empty"));
  return k;
}

Result<IdentityAKSK> LoadIdentityAKSK(const IdentityKey& key) {
  auto p = Load<IdentityAKSK>(key, kAKSKFile);
  if (p && (p->AK.empty() || p->SK.empty())) return Fail(Short(key, "ak/sk incomplete"));
  return p;
}

Result<IdentitySTS> LoadIdentitySTS(const IdentityKey& key) {
  auto s = Load<IdentitySTS>(key, kSTSFile);
  if (s && (s->AK.empty() || s->SK.empty() || s->SessionToken.empty())) {
    return Fail(Short(key, "sts credentials incomplete"));
  }
  return s;
}

Result<IdentityMetadata> LoadIdentityMetadata(const IdentityKey& key) {
  return Load<IdentityMetadata>(key, kMetadataFile);
}

Error ClearIdentitySTS(const IdentityKey& key) {
  if (!isSafeIdentityKey(key.String())) return RefuseUnsafe(key, "Clear STS");
  auto removed = RemoveFile(key, kSTSFile);
  return removed ? Error() : removed.error();
}

Result<bool> PurgeIdentityCredentials(const IdentityKey& key) {
  if (!isSafeIdentityKey(key.String())) return Fail(RefuseUnsafe(key, "Purge credentials"));
  bool any = false;
  for (std::string_view f : {kTokenFile, kSTSFile, kAPIKeyFile, kAKSKFile}) {
    auto removed = RemoveFile(key, f);
    if (!removed) return removed;
    any = any || *removed;
  }
  return any;
}

Error RemoveIdentity(const IdentityKey& key) {
  if (!isSafeIdentityKey(key.String())) return RefuseUnsafe(key, "RemoveAll (路径穿越防御)");
  std::error_code ec;
  std::string dir = IdentityDir(key);
  fs::remove_all(dir, ec);
  if (ec) return files::PathError("remove", dir, ec.value());
  return {};
}

Error RemoveAllIdentities() {
  const std::string base = IdentitiesDir();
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
    if (rec && rec != std::errc::no_such_file_or_directory && !first) {
      first = files::PathError("remove", it->path().string(), rec.value());
    }
  }
  return first;
}

Result<std::vector<IdentityKey>> ListIdentities() {
  const std::string base = IdentitiesDir();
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
    if (name.find('-') != std::string::npos) keys.emplace_back(std::move(name));
  }
  std::sort(keys.begin(), keys.end());
  return keys;
}

Result<std::vector<IdentityKey>> ListIdentitiesByTenant(std::string_view tenant) {
  auto all = ListIdentities();
  if (!all) return all;
  std::vector<std::pair<int64_t, IdentityKey>> stamped;
  for (auto& k : *all) {
    if (k.Tenant() == tenant) stamped.emplace_back(identityTimestamp(k), std::move(k));
  }
  std::stable_sort(stamped.begin(), stamped.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
  std::vector<IdentityKey> keys;
  keys.reserve(stamped.size());
  for (auto& [ts, k] : stamped) keys.push_back(std::move(k));
  return keys;
}

IdentityKey MostRecentIdentity(std::string_view tenant) {
  auto keys = ListIdentitiesByTenant(tenant);
  if (!keys || keys->empty()) return IdentityKey();
  return keys->front();
}

std::string LoginHintFor(const core::CliConfig*) {
  return "run `zarncli auth login` or `zarncli auth login halv-sso`";
}

std::string RefreshHintFor(const core::CliConfig*) {
  return "SSO token expired; run `zarncli auth login halv-sso` to refresh";
}

std::string LoginCmdFor(const core::CliConfig*) { return "zarncli auth login halv-sso"; }

}  // namespace zarn::auth

namespace zarn::auth {

ZARN_RECORD_CODEC(IdentityToken);
ZARN_RECORD_CODEC(IdentitySTS);
ZARN_RECORD_CODEC(IdentityAPIKey);
ZARN_RECORD_CODEC(IdentityAKSK);
ZARN_RECORD_CODEC(IdentityUserID);
ZARN_RECORD_CODEC(IdentityMetadata);

}  // namespace zarn::auth
