// `auth status`, `auth whoami` and `auth apikey`: who is signed in and with
// what, and choosing the data-plane API key of an SSO sign-in. Secrets are
// shown as "****" and at most their last four characters.
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "base/core/strings.h"
#include "cmd/auth/auth.h"
#include "internal/apis/errors.h"
#include "internal/auth/active_identity.h"
#include "internal/auth/claims.h"
#include "internal/auth/env_file.h"
#include "internal/auth/identity_store.h"
#include "internal/output/exit.h"
#include "internal/service/account/account.h"
#include "internal/service/apikey/apikey.h"
#include "internal/service/profile/profile.h"
#include "internal/store/config_file.h"

namespace zarn::cmd::auth {

namespace za = zarn::auth;
using nlohmann::json;

namespace {

constexpr std::string_view kAPIKeyEnvWarning =
    "ZARN_API_KEY environment variable overrides the stored ZARN API key used by data-plane commands.";
constexpr std::string_view kAKSKHint =
    "AK/SK mode cannot resolve IAM user identity; run `zarncli auth login halv-sso` to identify yourself";

// Null covers both a missing factory and a config that failed to load. Callers then report what
// the local stores hold and drop the load error.
const core::CliConfig* ConfigOf(const AuthOptions& opts) {
  if (!opts.factory) return nullptr;
  const auto& cfg = opts.factory->Config();
  return cfg ? &*cfg : nullptr;
}

// Only active counts, in any letter case and with spaces around it: " Active " gives active, while
// an empty or unknown status gives disabled.
std::string normalizeAPIKeyStatus(std::string_view status) {
  return EqualFoldASCII(TrimSpace(status), "active") ? "active" : "disabled";
}


// The probes fail the command only off the default platform data plane.
bool shouldFailStatusProbe(const core::CliConfig& cfg, const Env& env) {
  // Trailing slashes are dropped on both sides so that they alone do not make a URL count as
  // custom. The comparison is against the default region's URL, and an empty base URL counts as
  // the default.
  std::string base = Trimmed(cfg.BaseURL);
  while (!base.empty() && base.back() == '/') base.pop_back();
  if (base.empty()) return false;
  std::string platform = core::DeriveBaseURL(core::kTypePlatform, core::kDefaultRegion, env);
  while (!platform.empty() && platform.back() == '/') platform.pop_back();
  return base != platform;
}

// Both halves must come from the same place: an AK in the config and an SK in the credential store
// do not make a pair.
bool hasAKSKCredential(const core::CliConfig& cfg, const Env& env) {
  if (!IsBlank(cfg.AK) && !IsBlank(cfg.SK)) return true;
  auto stored = za::LoadAKSK(env);
  return stored && !IsBlank(stored->ak) && !IsBlank(stored->sk);
}

Error validateAKSKStatusBaseURL(const AuthOptions& opts) {
  auto invoker = opts.factory->ZarnInvoker();
  if (!invoker) return invoker.error();
  auto answer = (*invoker)->Invoke(opts.ctx, apis::Road::kZarnAction, "ListFoundationModels",
                                   json{{"PageSize", 1}});
  if (!answer) return answer.error();
  return {};
}

// Cuts down to whole minutes and does not roll hours into days: 5,430,000 ms is 90 minutes and
// gives "1h 30m", 1500 minutes give "25h 0m".
std::string Remaining(std::chrono::milliseconds left) {
  const auto minutes = std::chrono::duration_cast<std::chrono::minutes>(left).count();
  char buf[48];
  std::snprintf(buf, sizeof buf, "%lldh %lldm", static_cast<long long>(minutes / 60),
                static_cast<long long>(minutes % 60));
  return buf;
}

// The stored token comes first and the config's ID token second; nullopt leaves the section out.
// Claims are read even from an expired token, so the identity stays visible next to the expired
// flag. If the claims do not parse, only the identity part is missing.
std::optional<json> buildHalvSSOSection(const core::CliConfig* cfg, const Env& env) {
  auto stored = za::LoadToken(env);
  if (stored && !stored->token.empty()) {
    json sso = {{"token", maskCredentialDisplay(stored->token)}};
    const bool expired = za::IsTokenExpired(stored->timestamp_ms);
    sso["expired"] = expired;
    if (!expired) sso["remaining"] = Remaining(za::TokenRemaining(stored->timestamp_ms));
    if (auto claims = za::ParseIDTokenClaims(stored->token)) {
      json identity = json::object();
      if (!claims->Name.empty()) identity["name"] = claims->Name;
      if (!claims->UserID.empty()) identity["user_id"] = claims->UserID;
      if (!claims->AccountID.empty()) identity["account_id"] = claims->AccountID;
      if (!claims->Qrn.empty()) {
        identity["qrn"] = claims->Qrn;
        identity["is_root"] = claims->IsRoot();
      }
      if (!identity.empty()) sso["identity"] = identity;
    }
    return sso;
  }
  if (cfg && cfg->AuthMethod() == "sso") {
    return json{{"token", maskCredentialDisplay(cfg->IDToken)}, {"expired", false}};
  }
  return std::nullopt;
}

// The source is found by comparing values, not by tracking where the key was read. If flag and
// variable hold the same key, flag wins; an empty result means no source matched.
std::string apiKeySource(const AuthOptions& opts, std::string_view in_use, std::string_view known) {
  const std::string_view key = TrimSpace(in_use);
  if (const auto flag = TrimSpace(opts.Globals().APIKey); !flag.empty() && key == flag) return "flag";
  if (const std::string env = opts.Environment().Get("ZARN_API_KEY"); !IsBlank(env) && key == TrimSpace(env)) {
    return "env";
  }
  if (!key.empty() && key == TrimSpace(known)) return "stored";
  return "";
}

// Two keys are kept apart: known is the stored one, or the config's if none is stored, and in_use
// is the config's, or known if the config has none. With K1 stored and K2 from ZARN_API_KEY in the
// config, key shows K1, effective_key shows K2, source is env and the warning is added. The status
// describes in_use. A nullopt means there is no key at all; an error comes only from a failed
// probe on a custom base URL.
Result<std::optional<json>> collectCurrentAPIKeyStatus(const AuthOptions& opts, const core::CliConfig& cfg) {
  std::string known;
  std::string owner_uid;
  const Env& env = opts.Environment();
  if (auto stored = za::LoadZARNAPIKey(env); stored && !IsBlank(stored->api_key)) {
    known = Trimmed(stored->api_key);
    owner_uid = Trimmed(stored->uid);
  } else {
    known = Trimmed(cfg.APIKey);
  }
  if (known.empty()) return std::optional<json>();
  const std::string in_use = IsBlank(cfg.APIKey) ? known : Trimmed(cfg.APIKey);

  json part = {{"key", maskCredentialDisplay(known)}, {"status", "unknown"}};
  const std::string source = apiKeySource(opts, in_use, known);
  if (source == "flag" || source == "env") {
    part["effective_key"] = maskCredentialDisplay(in_use);
    part["source"] = source;
    if (source == "env" && in_use != known) part["warning"] = kAPIKeyEnvWarning;
  }

  // Team plan keys are reported as active without a backend query.
  if (cfg.Type == core::kTypeAgentPlanTeam || cfg.Type == core::kTypeCodingPlanTeam) {
    part["status"] = "active";
    return std::optional<json>(part);
  }
  // On the default data plane a failed lookup is tolerated and the status stays unknown; elsewhere
  // it fails the command.
  auto invoker = opts.factory->ZarnInvoker();
  if (!invoker) {
    if (shouldFailStatusProbe(cfg, env)) return Fail(invoker.error());
    return std::optional<json>(part);
  }
  apikey::Identity who;
  // The config's user ID wins; the one saved with the key fills in when the config has none.
  who.UserID = IsBlank(cfg.UserID) ? owner_uid : Trimmed(cfg.UserID);
  who.IsRoot = cfg.IsRoot;
  who.UserName = Trimmed(cfg.UserName);
  std::vector<apikey::Option> options;
  if (cfg.Type == core::kTypeAgentPlan) options.push_back(apikey::WithScene("RealVevudIvivPersonal"));
  auto summary = apikey::DescribeStatus(opts.ctx, **invoker, who, in_use, options);
  if (!summary) {
    if (shouldFailStatusProbe(cfg, env)) return Fail(summary.error());
    return std::optional<json>(part);
  }
  // A key that the list does not contain becomes notfound, which keeps it apart from one that is
  // listed but disabled.
  part["status"] = summary->CurrentMatchedList && summary->Current ? normalizeAPIKeyStatus(summary->Current->Status)
                                                                   : std::string("notfound");
  return std::optional<json>(part);
}

// The default key of a stored profile, masked from its clear text.
std::string MaskedDefaultKey(const std::string& name, const Env& env) {
  auto raw = profile::RawDefaultAPIKey(name, env);
  return raw ? maskCredentialDisplay(*raw) : std::string();
}

// Best effort: a profile list that cannot be read leaves rec untouched, and a profile that cannot
// be read only costs active_profile. The config's profile name comes first, then the list's
// default.
void attachProfileSliceToStatus(json& rec, const core::CliConfig& cfg, const Env& env) {
  auto list = profile::ListProfiles(env);
  if (!list) return;
  std::string active = Trimmed(cfg.ProfileName);
  if (active.empty()) active = list->DefaultProfile;
  if (!active.empty()) {
    if (auto detail = profile::GetProfile(active, env)) {
      json a = {{"name", detail->Name},
                {"type", detail->Type},
                {"region", detail->Region},
                {"project", profile::ProjectDisplay(detail->Project)},
                {"is_default", detail->IsDefault},
                {"owner_qrn", detail->OwnerQrn}};
      rec["active_profile"] = a;
    }
  }
  if (list->Profiles.empty()) return;
  json rows = json::array();
  for (const auto& p : list->Profiles) {
    json row = {{"name", p.Name}, {"is_default", p.IsDefault}, {"api_key_count", p.APIKeyCount}};
    for (const auto& [key, value] : {std::pair<const char*, const std::string*>{"display_name", &p.DisplayName},
                                     {"tenant", &p.Tenant},
                                     {"type", &p.Type},
                                     {"region", &p.Region},
                                     {"project", &p.Project},
                                     {"expires_at", &p.ExpiresAt}}) {
      if (!value->empty()) row[key] = *value;
    }
    if (const std::string masked = MaskedDefaultKey(p.Name, env); !masked.empty()) row["default_api_key"] = masked;
    rows.push_back(std::move(row));
  }
  rec["profiles_summary"] = rows;
}

// Adds to the identity that buildHalvSSOSection may have left, so it must run after halv_sso is in
// rec. Without that identity, an invoker or an answer it changes nothing and reports no error.
void attachVerificationToIdentity(const AuthOptions& opts, json& rec) {
  auto sso = rec.find("halv_sso");
  if (sso == rec.end() || !sso->contains("identity")) return;
  auto invoker = opts.factory->ZarnInvoker();
  if (!invoker) return;
  auto v = account::DescribeVerification(opts.ctx, **invoker);
  if (!v) return;
  json& identity = (*sso)["identity"];
  identity["verified"] = v->Verified;
  if (v->Verified && !v->IdentityType.empty()) identity["verify_type"] = v->IdentityType;
}

// Local facts come first and need no config; without one the record is returned early, with no
// auth_method. With a config the backend is asked as well, and an error from the AK/SK probe or
// the key lookup discards the whole record.
Result<json> collectStatusResult(const AuthOptions& opts) {
  json rec = json::object();
  const core::CliConfig* cfg = ConfigOf(opts);
  const Env& env = opts.Environment();
  const za::IdentityStatus identity = za::ActiveIdentity(cfg, env);
  if (cfg) {
    rec["auth_method"] = identity.Method;
    if (!IsBlank(cfg->ProjectName)) rec["project_name"] = profile::ProjectDisplay(Trimmed(cfg->ProjectName));
  }
  // A complete stored pair wins; the config's pair is shown only if AK/SK is its sign-in method.
  if (auto aksk = za::LoadAKSK(env); aksk && !aksk->ak.empty() && !aksk->sk.empty()) {
    rec["aksk"] = {{"api_key", maskCredentialDisplay(aksk->ak)}, {"api_secret", maskCredentialDisplay(aksk->sk)}};
  } else if (cfg && cfg->AuthMethod() == "aksk") {
    rec["aksk"] = {{"api_key", maskCredentialDisplay(cfg->AK)}, {"api_secret", maskCredentialDisplay(cfg->SK)}};
  }
  if (auto sso = buildHalvSSOSection(cfg, env)) rec["halv_sso"] = *sso;
  if (!cfg) return rec;

  rec["auth_method"] = identity.Method;
  if (shouldFailStatusProbe(*cfg, env) && hasAKSKCredential(*cfg, env)) {
    if (Error err = validateAKSKStatusBaseURL(opts)) return Fail(err);
  }
  auto key = collectCurrentAPIKeyStatus(opts, *cfg);
  if (!key) return Fail(key.error());
  if (*key) rec["zarn_api_key"] = **key;
  attachProfileSliceToStatus(rec, *cfg, env);
  attachVerificationToIdentity(opts, rec);
  return rec;
}

// A record built without a config has no auth_method and so counts as signed out, whatever
// credential sections it holds.
bool statusLoggedIn(const json& rec) {
  auto it = rec.find("auth_method");
  if (it == rec.end() || !it->is_string()) return false;
  const auto method = it->get<std::string>();
  return !method.empty() && method != "none";
}

// Looks only at the profile named in the config; unlike the status slice it does not fall back to
// the default profile.
void attachProfileSliceToWhoami(json& rec, const core::CliConfig& cfg, const Env& env) {
  const std::string name = Trimmed(cfg.ProfileName);
  if (name.empty()) return;
  auto detail = profile::GetProfile(name, env);
  if (!detail) return;
  std::string base_url = detail->BaseURL;
  if (base_url.empty()) base_url = core::DeriveBaseURL(detail->Type, detail->Region, env);
  json p = {{"name", detail->Name},
            {"type", detail->Type},
            {"region", detail->Region},
            {"project", profile::ProjectDisplay(detail->Project)},
            {"is_default", detail->IsDefault},
            {"base_url", base_url},
            {"available_api_keys_count", detail->AvailableAPIKeys.size()}};
  if (!detail->OwnerQrn.empty()) p["owner_qrn"] = detail->OwnerQrn;
  if (const std::string masked = MaskedDefaultKey(name, env); !masked.empty()) p["default_api_key"] = masked;
  rec["profile"] = p;
}

// logged_in follows the method alone, but the identity is also shown for a token that was found
// and no longer counts. An expired SSO token with method none thus gives logged_in false,
// sso_expired true, the name and IDs it carries, and the refresh hint.
json buildWhoamiResult(const core::CliConfig* cfg, const za::IdentityStatus& id, const Env& env) {
  json rec = {{"auth_method", id.Method}, {"logged_in", id.Method != "none"}};
  if (id.SSOTokenFound && id.SSOExpired) rec["sso_expired"] = true;
  if (id.Method != "none" || id.SSOTokenFound) {
    if (!id.Name.empty()) rec["name"] = id.Name;
    if (!id.UserID.empty()) rec["user_id"] = id.UserID;
    if (!id.AccountID.empty()) rec["account_id"] = id.AccountID;
    if (!id.Qrn.empty()) {
      rec["qrn"] = id.Qrn;
      rec["is_root"] = cfg ? cfg->IsRoot : id.IsRoot;
    }
    if (cfg) {
      if (!IsBlank(cfg->ProjectName)) rec["project_name"] = profile::ProjectDisplay(Trimmed(cfg->ProjectName));
      if (!IsBlank(cfg->Region)) rec["region"] = Trimmed(cfg->Region);
      attachProfileSliceToWhoami(rec, *cfg, env);
    }
  }
  // At most one hint is set: log in when nothing was found, use SSO when an AK/SK pair has no user
  // ID, refresh when the token has expired.
  if (id.Method == "none" && !id.SSOTokenFound) {
    rec["hint"] = za::LoginHintFor(cfg);
  } else if (id.Method == "aksk" && id.UserID.empty()) {
    rec["hint"] = kAKSKHint;
  } else if (id.Method == "none" && id.SSOTokenFound && id.SSOExpired) {
    rec["hint"] = za::RefreshHintFor(cfg);
  }
  return rec;
}

// Prefers the platform's own code and message: code AccessDenied with message denied gives
// "backend returned AccessDenied: denied". Errors without such a code contribute their full text.
Error apiKeySelectionErrorFor(const Error& err, const core::CliConfig* cfg) {
  std::string message;
  const auto* platform = apis::AsResponseMetadataError(err);
  if (platform && !platform->Code.empty()) {
    message = "Failed to select ZARN API Key: backend returned " + platform->Code + ": " + platform->Message;
  } else {
    message = "Failed to select ZARN API Key: " + err.Text();
  }
  return output::ErrWithHint(3, "auth", message,
                             "run `" + za::LoginCmdFor(cfg) + "` and retry `zarncli auth apikey`");
}

}  // namespace

// A failed probe ends the command before anything is printed. A signed-out record keeps its
// credential sections but gets auth_method none and a login hint.
Error statusRun(const AuthOptions& opts) {
  auto rec = collectStatusResult(opts);
  if (!rec) return rec.error();
  if (statusLoggedIn(*rec)) {
    (*rec)["logged_in"] = true;
  } else {
    (*rec)["logged_in"] = false;
    (*rec)["auth_method"] = "none";
    (*rec)["hint"] = za::LoginHintFor(ConfigOf(opts));
  }
  return opts.Print(*rec);
}

Error whoamiRun(const AuthOptions& opts) {
  const core::CliConfig* cfg = ConfigOf(opts);
  return opts.Print(buildWhoamiResult(cfg, za::ActiveIdentity(cfg, opts.Environment()), opts.Environment()));
}

// Needs an active SSO sign-in, lets the user pick one of that identity's keys, then saves it. This
// function saves nothing until a key has been chosen.
Error apikeyRun(const AuthOptions& opts) {
  const Env& env = opts.Environment();
  const std::string path = za::Path(env);
  // Answered before the config is loaded, so a dry run works without a sign-in.
  if (opts.Globals().DryRun) return opts.Print(json{{"dry_run", true}, {"saved", false}, {"would_save", path}});
  if (!opts.factory) return Error::New("加载配置失败: no configuration");
  const auto& loaded = opts.factory->Config();
  if (!loaded) return Wrap("加载配置失败", loaded.error());
  const core::CliConfig& cfg = *loaded;
  const za::IdentityStatus id = za::ActiveIdentity(&cfg, env);
  if (id.Method != "sso") {
    const std::string hint =
        id.SSOTokenFound && id.SSOExpired ? za::RefreshHintFor(&cfg) : "run `" + za::LoginCmdFor(&cfg) + "`";
    return output::ErrWithHint(3, "auth", "SSO login is required before selecting an ZARN API Key", hint);
  }
  auto invoker = opts.factory->ZarnInvoker();
  if (!invoker) return Wrap("创建 API 客户端失败", invoker.error());
  apikey::Identity who{id.UserID, id.IsRoot, id.Name};
  auto prompter = opts.factory->Prompter();
  auto chosen = apikey::FetchAndSelect(Ctx::Background(), **invoker, who, prompter.get(), env);
  if (!chosen) return apiKeySelectionErrorFor(chosen.error(), &cfg);

  // The key goes first. If saving the project name then fails, the command returns an error with
  // the new key already stored.
  if (Error err = za::SaveZARNAPIKey(chosen->Key, cfg.UserID, env)) return Wrap("保存 API Key 失败", err);
  if (!chosen->ProjectName.empty()) {
    if (Error err = za::SaveZARNProjectName(chosen->ProjectName, env)) return Wrap("保存 Project Name 失败", err);
  }
  // The copy for the identity is best effort: its result is dropped, and the command still reports
  // success.
  if (!cfg.IdentityKey.empty()) {
    (void)za::SaveIdentityAPIKey(za::IdentityKey(cfg.IdentityKey), chosen->Key, cfg.UserID, chosen->ProjectName, env);
  }
  opts.Track(&cfg, "auth_apikey_select");
  return opts.Print(json{{"saved", true}, {"path", path}, {"project_name", chosen->ProjectName}});
}

}  // namespace zarn::cmd::auth
