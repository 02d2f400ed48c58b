// The credential file ~/.zarncli/.env: the credentials of the current sign-in
// as KEY="value" lines. Every save merges its updates into the existing file
// (comments, blank lines and other keys stay where they are) and replaces the
// file atomically with mode 0600.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <utility>

#include "base/core/env.h"
#include "base/core/error.h"

namespace zarn::auth {

// Keys of the credential file.
inline constexpr std::string_view kEnvIDToken = "HALVEX_ID_TOKEN";
inline constexpr std::string_view kEnvIDTokenTimestamp = "HALVEX_ID_TOKEN_TIMESTAMP";
inline constexpr std::string_view kEnvRefreshToken = "HALVEX_REFRESH_TOKEN";
inline constexpr std::string_view kEnvOAuthClientID = "HALVEX_OAUTH_CLIENT_ID";
inline constexpr std::string_view kEnvSTSAccessKey = "HALVEX_STS_ACCESS_KEY";
inline constexpr std::string_view kEnvSTSSecretKey = "HALVEX_STS_SECRET_KEY";
inline constexpr std::string_view kEnvSTSSessionToken = "HALVEX_STS_SESSION_TOKEN";
inline constexpr std::string_view kEnvSTSExpiresAtMs = "HALVEX_STS_EXPIRES_AT_MS";
inline constexpr std::string_view kEnvUserID = "HALVEX_USER_ID";
inline constexpr std::string_view kEnvZarnAPIKey = "HALVEX_ZARN_API_KEY";
inline constexpr std::string_view kEnvZarnAPIKeyUID = "HALVEX_ZARN_API_KEY_UID";
inline constexpr std::string_view kEnvZarnProjectName = "HALVEX_ZARN_PROJECT_NAME";
inline constexpr std::string_view kEnvAccessKey = "HALVEX_ACCESS_KEY";
inline constexpr std::string_view kEnvSecretKey = "HALVEX_SECRET_KEY";
inline constexpr std::string_view kEnvNodeBFFPPE = "NODEBFF_PPE_NAME";
inline constexpr std::string_view kEnvZarnBFFPPE = "ZARNBFF_PPE_NAME";

// The program's home folder: <home>/.zarncli, or the relative ".zarncli"
// when the environment has no home folder.
std::string Dir(const Env& env);
// The credential file: Dir(env) + "/.env".
std::string Path(const Env& env);

// Milliseconds since the Unix epoch, now.
int64_t NowMs();

// --- Primitives of this package (other files of the package use them). ---

using EnvVars = std::map<std::string, std::string, std::less<>>;

// Every key line of the file; a later line of a key wins. A missing file is
// an error that carries files::ErrNotExist().
Result<EnvVars> readEnvVars(const Env& env);

// The key lines of the file's text, as readEnvVars reads them.
EnvVars parseEnvVars(std::string_view text);

// Merges `updates` into the file: a key line of an updated key is rewritten
// in place (or dropped for an empty value), new keys are appended, every
// other line stays. A file that exists but cannot be read is an error and is
// left as it is. The file is replaced with a regular 0600 file, also where a
// symbolic link was (whose target is left alone).
Error saveEnvVars(const EnvVars& updates, const Env& env);

// The value without carriage returns, line feeds and double quotes.
std::string sanitizeEnvValue(std::string_view v);

// The merge itself, on text: the new contents of a file whose current
// contents are `current`.
std::string mergeEnvText(std::string_view current, const EnvVars& updates);

// --- Operations. ---

struct StoredToken {
  std::string token;
  int64_t timestamp_ms = 0;
};

Error SaveToken(std::string_view token, const Env& env);
Result<StoredToken> LoadToken(const Env& env);
Error SaveRefreshToken(std::string_view token, const Env& env);
Result<std::string> LoadRefreshToken(const Env& env);
Error SaveOAuthClientID(std::string_view client_id, const Env& env);
// Never fails: empty when the file cannot be read or has no such key.
std::string LoadOAuthClientID(const Env& env);

struct AKSK {
  std::string ak;
  std::string sk;
};
Result<AKSK> LoadAKSK(const Env& env);

struct StoredAPIKey {
  std::string api_key;
  std::string uid;
};
Error SaveZARNAPIKey(std::string_view api_key, std::string_view uid, const Env& env);
Result<StoredAPIKey> LoadZARNAPIKey(const Env& env);
Error SaveZARNProjectName(std::string_view project, const Env& env);
Result<std::string> LoadZARNProjectName(const Env& env);

// The two lane names: {node back end, platform console back end}, with the
// defaults "ppe_jwttoken" and "jwttoken".
std::pair<std::string, std::string> LoadPPE(const Env& env);

// The loaders above over a file already read (readEnvVars' result): the same
// values and the same errors, without another read.
Result<StoredToken> TokenFrom(const Result<EnvVars>& vars);
Result<std::string> RefreshTokenFrom(const Result<EnvVars>& vars);
std::string OAuthClientIDFrom(const Result<EnvVars>& vars);
Result<AKSK> AKSKFrom(const Result<EnvVars>& vars);
Result<StoredAPIKey> ZARNAPIKeyFrom(const Result<EnvVars>& vars);
Result<std::string> ZARNProjectNameFrom(const Result<EnvVars>& vars);
std::pair<std::string, std::string> PPEFrom(const Result<EnvVars>& vars);

// Deletes the credential file (a symbolic link there itself, never its
// target); a missing file is no error. Whether a regular file was removed.
Result<bool> Remove(const Env& env);
// Deletes the twelve sign-in keys; access keys, lane names and other lines stay.
Error ClearHalvCredentialsFromEnv(const Env& env);

// The ID token lives 48 hours from the time it was saved.
inline constexpr std::chrono::milliseconds kTokenLife = std::chrono::hours(48);
bool IsTokenExpired(int64_t timestamp_ms);
std::chrono::milliseconds TokenRemaining(int64_t timestamp_ms);
// The same rules against a given "now" (ms since the epoch).
bool IsTokenExpiredAt(int64_t timestamp_ms, int64_t now_ms);
std::chrono::milliseconds TokenRemainingAt(int64_t timestamp_ms, int64_t now_ms);

}  // namespace zarn::auth
