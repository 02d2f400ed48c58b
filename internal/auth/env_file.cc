/*
 * Stores credentials as KEY="value" lines in one .env file below the home directory and reads them
 * back. Each Load function reads the file once and hands the result to its From partner, so a
 * caller that needs several values can call readEnvVars once and use the From functions on the
 * same result. Saves go through saveEnvVars, which merges the updates into the current text under
 * the store lock; loads take no lock. In an update an empty value means that the key is deleted.
 * The token age functions at the end work on the timestamp saved with the ID token.
 */
#include "internal/auth/env_file.h"

#include <cstdlib>
#include <limits>
#include <optional>
#include <set>
#include <vector>

#include "base/core/saturating.h"
#include "base/core/strings.h"
#include "base/files/files.h"
#include "internal/auth/store_lock.h"

namespace zarn::auth {

namespace files = store::files;

namespace {

constexpr std::string_view kNoSSOToken = "未找到Halvex SSO 凭证，请运行: zarncli auth login halv-sso";

// The twelve keys of a sign-in session.
constexpr std::string_view kSignInKeys[] = {
    kEnvIDToken,    kEnvIDTokenTimestamp, kEnvRefreshToken,       kEnvOAuthClientID,
    kEnvSTSAccessKey, kEnvSTSSecretKey,   kEnvSTSSessionToken,    kEnvSTSExpiresAtMs,
    kEnvUserID,     kEnvZarnAPIKey,       kEnvZarnAPIKeyUID,      kEnvZarnProjectName,
};

// Text that ends in a newline yields a last empty piece, and empty text yields one empty line.
// Joining the pieces with newlines gives the same text back, which mergeEnvText depends on.
std::vector<std::string_view> SplitLines(std::string_view text) {
  std::vector<std::string_view> lines;
  size_t start = 0;
  for (;;) {
    size_t nl = text.find('\n', start);
    if (nl == std::string_view::npos) {
      lines.push_back(text.substr(start));
      return lines;
    }
    lines.push_back(text.substr(start, nl - start));
    start = nl + 1;
  }
}

// The key of a key line, or nothing for comments, blank lines and lines
// without a usable "=".
std::optional<std::string_view> KeyOf(std::string_view line) {
  std::string_view t = TrimSpace(line);
  // These tests have to agree with those in parseEnvVars. If they differed, a save could pass over
  // a line that a load still reads, and an old or deleted value would stay in force.
  if (t.empty() || t.front() == '#') return std::nullopt;
  size_t eq = t.find('=');
  if (eq == std::string_view::npos || eq == 0) return std::nullopt;
  return TrimSpace(t.substr(0, eq));
}

std::string KeyLine(std::string_view key, std::string_view value) {
  std::string line(key);
  line += "=\"";
  line += sanitizeEnvValue(value);
  line += '"';
  return line;
}

// A missing key and an empty value look the same to the callers, which fits the rule that saving
// an empty value deletes the key.
std::string Lookup(const EnvVars& vars, std::string_view key) {
  auto it = vars.find(key);
  return it == vars.end() ? std::string() : it->second;
}

}  // namespace

std::string Dir(const Env& env) {
  // Without a home the directory is relative to the current working directory. Otherwise "/home/u"
  // and "/home/u/" both give "/home/u/.zarncli".
  if (env.home.empty()) return ".zarncli";
  std::string dir = env.home;
  if (!dir.empty() && dir.back() != '/') dir += '/';
  return dir + ".zarncli";
}

std::string Path(const Env& env) { return Dir(env) + "/.env"; }

int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

Result<EnvVars> readEnvVars(const Env& env) {
  auto text = files::ReadFile(Path(env));
  // A missing file is an error here, while saveEnvVars takes it as an empty one.
  if (!text) return Fail(text.error());
  return parseEnvVars(*text);
}

EnvVars parseEnvVars(std::string_view text) {
  EnvVars vars;
  for (std::string_view line : SplitLines(text)) {
    std::string_view t = TrimSpace(line);
    if (t.empty() || t.front() == '#') continue;
    size_t eq = t.find('=');
    if (eq == std::string_view::npos || eq == 0) continue;
    std::string_view key = TrimSpace(t.substr(0, eq));
    std::string_view value = TrimSpace(t.substr(eq + 1));
    // Each end is tested on its own, so a value with a quote on one side loses just that one. A
    // lone quote is gone after the first test and the second finds an empty view.
    if (value.starts_with('"')) value.remove_prefix(1);
    if (value.ends_with('"')) value.remove_suffix(1);
    // When a key occurs twice, the later line wins.
    vars[std::string(key)] = std::string(value);
  }
  return vars;
}

// The characters are dropped and not escaped, since parseEnvVars undoes no escapes: a"b is stored
// as ab. A line break left in a value would end its line and let the rest be read as another key.
std::string sanitizeEnvValue(std::string_view v) {
  std::string out;
  out.reserve(v.size());
  for (char c : v) {
    if (c != '\r' && c != '\n' && c != '"') out += c;
  }
  return out;
}

// Comments, blank lines and keys that are not in the updates keep their text and order. With the
// lines A=1, # c and B=2 and the updates A empty, B=3 and C=4, the result is # c, B="3" and C="4".
// If a key stands on several lines, each of them is rewritten or removed, so no stale duplicate
// can win on the next load.
std::string mergeEnvText(std::string_view current, const EnvVars& updates) {
  std::vector<std::string> out;
  std::set<std::string, std::less<>> seen;
  for (std::string_view line : SplitLines(current)) {
    auto key = KeyOf(line);
    auto it = key ? updates.find(*key) : updates.end();
    if (it == updates.end()) {
      out.emplace_back(line);
      continue;
    }
    seen.emplace(it->first);
    if (!it->second.empty()) out.push_back(KeyLine(it->first, it->second));
  }
  auto drop_trailing_blanks = [&out] {
    while (!out.empty() && TrimSpace(out.back()).empty()) out.pop_back();
  };
  // New keys go right after the last non-blank line.
  drop_trailing_blanks();
  // `updates` is a sorted map, so new keys are added in key order. Deleting a key that the file
  // never had adds nothing.
  for (const auto& [key, value] : updates) {
    if (!seen.contains(key) && !value.empty()) out.push_back(KeyLine(key, value));
  }
  drop_trailing_blanks();
  // The empty last piece makes the joined text end in a newline. If no line is left, the text
  // stays empty.
  if (!out.empty()) out.emplace_back();
  std::string text;
  for (size_t i = 0; i < out.size(); ++i) {
    if (i > 0) text += '\n';
    text += out[i];
  }
  return text;
}

Error saveEnvVars(const EnvVars& updates, const Env& env) {
  if (Error err = files::EnsurePrivateDir(Dir(env))) return err;
  // Another run's save between our read and our write would be lost.
  auto lock = LockStore(env);
  // The lock is held by this local until the function returns, so it spans the read, the merge and
  // the write.
  if (!lock) return lock.error();
  const std::string path = Path(env);
  // Stays empty when the file does not exist yet, so a first save writes the updates alone.
  std::string current;
  if (auto text = files::ReadFile(path)) {
    current = std::move(*text);
  } else if (!files::IsNotExist(text.error())) {
    // Never rebuild a file we could not read from the updates alone: that
    // would drop every other credential in it.
    return text.error();
  }
  // A link in the file's place is replaced, never written through.
  return files::WriteSecretFileAtomic(path, mergeEnvText(current, updates));
}

Error SaveToken(std::string_view token, const Env& env) {
  // Token and time go into one save, so a failure between two saves cannot leave a new token
  // beside the old time.
  return saveEnvVars({{std::string(kEnvIDToken), std::string(token)},
                      {std::string(kEnvIDTokenTimestamp), std::to_string(NowMs())}}, env);
}

Result<StoredToken> LoadToken(const Env& env) { return TokenFrom(readEnvVars(env)); }

Result<StoredToken> TokenFrom(const Result<EnvVars>& vars) {
  // An unreadable file and an absent token give the user the same hint to sign in. Only the first
  // carries a cause.
  if (!vars) return Fail(Error::WithCause(std::string(kNoSSOToken), vars.error()));
  StoredToken t;
  t.token = Lookup(*vars, kEnvIDToken);
  if (t.token.empty()) return Fail(std::string(kNoSSOToken));
  // A missing or malformed time becomes 0, which the age functions below take as expired. The
  // token itself is still returned.
  t.timestamp_ms = ParseInt64(Lookup(*vars, kEnvIDTokenTimestamp)).value_or(0);
  return t;
}

Error SaveRefreshToken(std::string_view token, const Env& env) {
  return saveEnvVars({{std::string(kEnvRefreshToken), std::string(token)}}, env);
}

Result<std::string> LoadRefreshToken(const Env& env) { return RefreshTokenFrom(readEnvVars(env)); }

Result<std::string> RefreshTokenFrom(const Result<EnvVars>& vars) {
  if (!vars) return Fail(vars.error());
  std::string v = Lookup(*vars, kEnvRefreshToken);
  if (v.empty()) return Fail("未找到 refresh_token");
  return v;
}

Error SaveOAuthClientID(std::string_view client_id, const Env& env) {
  return saveEnvVars({{std::string(kEnvOAuthClientID), std::string(client_id)}}, env);
}

std::string LoadOAuthClientID(const Env& env) { return OAuthClientIDFrom(readEnvVars(env)); }

// An unreadable file and a missing id both come back as empty text, so the caller cannot tell them
// apart.
std::string OAuthClientIDFrom(const Result<EnvVars>& vars) {
  return vars ? Lookup(*vars, kEnvOAuthClientID) : std::string();
}

Result<AKSK> LoadAKSK(const Env& env) { return AKSKFrom(readEnvVars(env)); }

Result<AKSK> AKSKFrom(const Result<EnvVars>& vars) {
  if (!vars) return Fail(vars.error());
  AKSK p{Lookup(*vars, kEnvAccessKey), Lookup(*vars, kEnvSecretKey)};
  // Half a pair is treated like none.
  if (p.ak.empty() || p.sk.empty()) return Fail("AK/SK 未配置");
  return p;
}

Error SaveZARNAPIKey(std::string_view api_key, std::string_view uid, const Env& env) {
  return saveEnvVars({{std::string(kEnvZarnAPIKey), std::string(api_key)},
                      {std::string(kEnvZarnAPIKeyUID), std::string(uid)}}, env);
}

Result<StoredAPIKey> LoadZARNAPIKey(const Env& env) { return ZARNAPIKeyFrom(readEnvVars(env)); }

Result<StoredAPIKey> ZARNAPIKeyFrom(const Result<EnvVars>& vars) {
  if (!vars) return Fail(vars.error());
  StoredAPIKey k{Lookup(*vars, kEnvZarnAPIKey), Lookup(*vars, kEnvZarnAPIKeyUID)};
  // Only the key is required. An empty uid is passed on, so callers that compare it must expect
  // that.
  if (k.api_key.empty()) return Fail("未找到 ZARN API Key");
  return k;
}

Error SaveZARNProjectName(std::string_view project, const Env& env) {
  return saveEnvVars({{std::string(kEnvZarnProjectName), std::string(project)}}, env);
}

Result<std::string> LoadZARNProjectName(const Env& env) { return ZARNProjectNameFrom(readEnvVars(env)); }

Result<std::string> ZARNProjectNameFrom(const Result<EnvVars>& vars) {
  if (!vars) return Fail(vars.error());
  std::string v = Lookup(*vars, kEnvZarnProjectName);
  if (v.empty()) return Fail("未找到 ZARN Project Name");
  return v;
}

std::pair<std::string, std::string> LoadPPE(const Env& env) { return PPEFrom(readEnvVars(env)); }

// This cannot fail: each lane falls back to its own default when the file is unreadable or its key
// is missing or empty.
std::pair<std::string, std::string> PPEFrom(const Result<EnvVars>& vars) {
  std::pair<std::string, std::string> lanes{"ppe_jwttoken", "jwttoken"};
  if (!vars) return lanes;
  if (std::string v = Lookup(*vars, kEnvNodeBFFPPE); !v.empty()) lanes.first = v;
  if (std::string v = Lookup(*vars, kEnvZarnBFFPPE); !v.empty()) lanes.second = v;
  return lanes;
}

Result<bool> Remove(const Env& env) { return files::RemoveRegularIfExists(Path(env)); }

// Unlike Remove, this keeps the file and the keys outside kSignInKeys, such as the AK/SK pair and
// the PPE lanes. It works by saving an empty value for each listed key.
Error ClearHalvCredentialsFromEnv(const Env& env) {
  EnvVars updates;
  for (std::string_view k : kSignInKeys) updates.emplace(std::string(k), std::string());
  if (Error err = saveEnvVars(updates, env)) return err;
  files::RemoveTemporaries(Path(env));
  return {};
}

// Time 0 stands for unknown and counts as expired. A time in the future gives a negative age and
// so is not expired. At an age of exactly kTokenLife this still returns false, while
// TokenRemainingAt already gives zero.
bool IsTokenExpiredAt(int64_t timestamp_ms, int64_t now_ms) {
  if (timestamp_ms == 0) return true;
  return SatSub(now_ms, timestamp_ms) > kTokenLife.count();
}

std::chrono::milliseconds TokenRemainingAt(int64_t timestamp_ms, int64_t now_ms) {
  if (timestamp_ms == 0) return std::chrono::milliseconds(0);
  int64_t elapsed = SatSub(now_ms, timestamp_ms);
  if (elapsed >= kTokenLife.count()) return std::chrono::milliseconds(0);
  // A time far in the future makes `elapsed` so negative that the subtraction below would
  // overflow. With a timestamp of the largest int64 and a now of 0, the true result would be that
  // maximum plus kTokenLife, so the maximum is returned.
  if (elapsed < kTokenLife.count() - std::numeric_limits<int64_t>::max()) {
    return std::chrono::milliseconds(std::numeric_limits<int64_t>::max());
  }
  return std::chrono::milliseconds(kTokenLife.count() - elapsed);
}

bool IsTokenExpired(int64_t timestamp_ms) { return IsTokenExpiredAt(timestamp_ms, NowMs()); }

std::chrono::milliseconds TokenRemaining(int64_t timestamp_ms) { return TokenRemainingAt(timestamp_ms, NowMs()); }

}  // namespace zarn::auth
