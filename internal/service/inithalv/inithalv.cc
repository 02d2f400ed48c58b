/*
 * Turns HALV_INIT_* variables into stored credentials and profiles. parseEnv checks and normalizes
 * the variables into an Env, which Bootstrap then consumes. Bootstrap writes the STS credentials
 * first, then settles the API key, and finally builds and saves the profiles, since these carry
 * both the identity key and the API key. Failures of the STS writes, the profile name check or a
 * profile save end the run, while other store failures and a missing key become warnings in the
 * outcome.
 */
#include "internal/service/inithalv/inithalv.h"

#include <chrono>
#include <cstdlib>

#include "base/core/strings.h"
#include "base/gofmt/gofmt.h"
#include "base/reflect/record_codec.h"
#include "internal/auth/active_identity.h"
#include "internal/auth/env_file.h"
#include "internal/auth/identity_key.h"
#include "internal/auth/identity_store.h"
#include "internal/auth/sts.h"
#include "internal/core/config.h"
#include "internal/service/profile/profile.h"
#include "internal/service/sso/profileset.h"
#include "internal/store/config_file.h"

namespace zarn::inithalv {

ZARN_RECORD_CODEC(ProfileInfo);

namespace {

constexpr int64_t kTrillion = 1000000000000;
constexpr int64_t kTwelveHoursMs = 12LL * 3600 * 1000;

// Uses the wall clock, because the expiry it feeds is an absolute epoch time.
int64_t nowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// Account 2100 without a user name gives "qrn:iam::2100:user/user"; with the root flag it gives
// "qrn:iam::2100:root" and the user name is ignored.
std::string constructOwnerQrn(const std::string& account_id, bool is_root, const std::string& user_name) {
  if (is_root) return "qrn:iam::" + account_id + ":root";
  return "qrn:iam::" + account_id + ":user/" + (user_name.empty() ? std::string("user") : user_name);
}

}  // namespace

std::string Env::ProfileName() const { return profile::DefaultProfileName("platform", Region, Project); }

std::string Env::ProjectDisplay() const { return profile::ProjectDisplay(Project); }

// Text that doesn't parse becomes 0 and so takes the same fallback as zero. 1700000000 is read as
// seconds and becomes 1700000000000, while 1700000000123 is already above the limit and is kept.
// The limit itself still counts as seconds, and scaling it gives 10^15, far from overflowing
// int64.
int64_t resolveSTSExpiry(std::string_view text, int64_t now_ms) {
  const int64_t v = ParseDigitsInt64(TrimSpace(text)).value_or(0);
  if (v <= 0) return now_ms + kTwelveHoursMs;
  return v <= kTrillion ? v * 1000 : v;
}

Result<Env> parseEnv(const Lookup& lookup) {
  // Trimming here means that a variable holding only blanks counts as missing or unset below.
  auto get = [&](std::string_view name) { return std::string(TrimSpace(lookup(name))); };
  Env env;
  env.STSAccessKey = get("HALV_INIT_STS_ACCESS_KEY");
  env.STSSecretKey = get("HALV_INIT_STS_SECRET_KEY");
  env.STSSessionToken = get("HALV_INIT_STS_SESSION_TOKEN");
  env.AccountID = get("HALV_INIT_ACCOUNT_ID");
  env.APIKey = get("HALV_INIT_API_KEY");
  env.Region = get("HALV_INIT_REGION");
  env.UserID = get("HALV_INIT_USER_ID");
  env.UserName = get("HALV_INIT_USER_NAME");
  // Gathers every missing name before failing, so one error lists them all in this fixed order.
  std::vector<std::string> missing;
  if (env.STSAccessKey.empty()) missing.push_back("HALV_INIT_STS_ACCESS_KEY");
  if (env.STSSecretKey.empty()) missing.push_back("HALV_INIT_STS_SECRET_KEY");
  if (env.STSSessionToken.empty()) missing.push_back("HALV_INIT_STS_SESSION_TOKEN");
  if (env.AccountID.empty()) missing.push_back("HALV_INIT_ACCOUNT_ID");
  if (!missing.empty()) return Fail("缺少必填环境变量: " + Join(missing, ", "));
  if (env.Region.empty()) env.Region = "cn-beijing";
  env.Project = get("HALV_INIT_PROJECT_NAME");
  if (env.Project.empty()) env.Project = std::string(kAccountWideProject);
  const std::string root = LowerASCII(get("HALV_INIT_IS_ROOT"));
  // Matches whole lowercased words, so "Yes" and "T" count as true, but "on" or any other text is
  // false.
  env.IsRoot = root == "1" || root == "t" || root == "y" || root == "yes" || root == "true";
  const std::string qrn = get("HALV_INIT_QRN");
  if (!qrn.empty()) {
    env.OwnerQrn = qrn;
    // An explicit QRN overrides the flag read above: with the flag "true" and a QRN ending in
    // ":user/dev", IsRoot becomes false. This keeps IsRoot and OwnerQrn in agreement.
    env.IsRoot = qrn.size() >= 5 && qrn.ends_with(":root");
  } else {
    env.OwnerQrn = constructOwnerQrn(env.AccountID, env.IsRoot, env.UserName);
  }
  env.STSExpiresAtMs = resolveSTSExpiry(get("HALV_INIT_STS_EXPIRE"), nowMs());
  return env;
}

Result<Env> ParseEnv(const zarn::Env& environment) {
  return parseEnv([&](std::string_view name) { return environment.Get(name); });
}

// Gives one failed entry per plan type, so the caller still sees each type when no probe could
// run. An empty error falls back to a fixed detail text.
std::vector<plandiscovery::Detection> allFailedDetections(const Error& err) {
  const std::string detail = err ? err.Text() : "控制面 invoker 不可用";
  std::vector<plandiscovery::Detection> out;
  for (const char* type : {"agent-plan", "coding-plan", "agent-plan-team", "coding-plan-team"}) {
    out.push_back({type, std::string(plandiscovery::kFailed), "", detail});
  }
  return out;
}

// Runs the whole setup in a fixed order and reports what was stored. Steps completed before a
// failure are not rolled back, so an error can leave credentials on disk without a profile.
Result<BootstrapOutcome> Bootstrap(const Env* env, const BootstrapOptions& options) {
  if (env == nullptr) return Fail("init-halv: nil env");
  BootstrapOutcome out;
  out.Region = env->Region;
  out.Project = env->Project;
  out.ProjectDisplay = env->ProjectDisplay();
  out.IsRoot = env->IsRoot;
  const zarn::Env& home = options.environment;
  // Turns a failed write into a labelled warning and lets the run go on; a successful write adds
  // nothing.
  auto warn_store = [&](std::string_view label, const Error& err) {
    if (err) out.Warnings.push_back(std::string(label) + " 落盘失败: " + err.Text());
  };

  // Derived from the account ID and needed before any identity store write, as it names the entry
  // that the credentials, user ID, metadata and API key go to.
  auto key = auth::NewIdentityKey("halv", env->AccountID);
  if (!key) return Fail(Wrap("init-halv: 派生 identity key 失败", key.error()));
  out.IdentityKey = key->String();
  if (Error err = auth::SaveHalvSTS(env->STSAccessKey, env->STSSecretKey, env->STSSessionToken, env->STSExpiresAtMs, home)) {
    return Fail(Wrap("init-halv: 写 STS 到 .env 失败", err));
  }
  if (Error err = auth::SaveHalvSTSToIdentity(*key, env->STSAccessKey, env->STSSecretKey, env->STSSessionToken,
                                              env->STSExpiresAtMs, home)) {
    return Fail(Wrap("init-halv: 写 STS 到 identity store 失败", err));
  }
  if (!env->UserID.empty()) {
    warn_store("user_id → .env", auth::SaveHalvUserID(env->UserID, home));
    warn_store("user_id → identity store", auth::SaveIdentityUserID(*key, env->UserID, home));
  }
  warn_store("identity metadata", auth::SaveIdentityMetadataFull(*key, "", env->AccountID, env->UserName, env->IsRoot, home));

  // Made only after the STS writes, so a source that reads the stored credentials finds the new
  // ones. Its error is kept rather than returned, because the platform profile can be saved
  // without an invoker.
  std::shared_ptr<apis::RawInvoker> invoker;
  Error invoker_err;
  if (options.invoker) {
    auto made = options.invoker();
    if (made) {
      invoker = *made;
    } else {
      invoker_err = made.error();
    }
  }
  // The account-wide marker is not a real project name, so it is stored as empty text and the
  // project write below is skipped. The platform profile itself keeps the marker.
  const std::string stored_project = env->Project == kAccountWideProject ? "" : env->Project;
  const plandiscovery::Identity who{env->AccountID, env->UserID, env->UserName, env->IsRoot};

  std::string api_key;
  std::vector<std::string> available;
  std::string fetch_note;
  // A key given in the environment wins and no keys are fetched, even when an invoker exists.
  if (!env->APIKey.empty()) {
    api_key = env->APIKey;
    available = {api_key};
  } else if (invoker) {
    // The default fetcher captures `home` by reference, which is fine only because it is called
    // within this block.
    const KeyFetch fetch = options.fetch_keys ? options.fetch_keys
                                              : [&home](const Ctx& ctx, apis::RawInvoker& inv,
                                                        const plandiscovery::Identity& id) {
                                                  return plandiscovery::PlatformAPIKeysNonInteractive(ctx, inv, id, home);
                                                };
    auto keys = fetch(Ctx::Background(), *invoker, who);
    if (keys) {
      available = *keys;
      // The first fetched key becomes the active one; the full list stays selectable in the
      // profile.
      if (!available.empty()) api_key = available.front();
    } else {
      // Held back for the missing-key warning. A fetch that succeeds with an empty list leaves no
      // note.
      fetch_note = " (拉取失败: " + keys.error().Text() + ")";
    }
  }
  if (api_key.empty()) {
    out.Warnings.push_back("数据面 API Key 未获取" + fetch_note +
                           "; 控制面命令(models/usage/deploy)可正常用。到Zarn控制台创建 API Key 后重跑 init-halv 即可用 "
                           "+chat/+gen:" +
                           core::ZarnConsoleAPIKeyURL(env->Region.empty() ? "cn-beijing" : env->Region, home));
  } else {
    warn_store("API Key → .env", auth::SaveZARNAPIKey(api_key, env->UserID, home));
    warn_store("API Key → identity store", auth::SaveIdentityAPIKey(*key, api_key, env->UserID, stored_project, home));
  }
  if (!stored_project.empty()) warn_store("project name → .env", auth::SaveZARNProjectName(stored_project, home));
  out.HasAPIKey = !api_key.empty();

  core::ProfileConfig platform;
  platform.Tenant = "halv";
  platform.Type = "platform";
  platform.Region = env->Region;
  platform.Project = env->Project;
  platform.OwnerQrn = env->OwnerQrn;
  platform.IdentityKey = key->String();
  platform.APIKey = api_key;
  platform.AvailableAPIKeys = available;
  out.ProfileName = env->ProfileName();
  // The name is built from the region and project variables, so it is checked before it is used to
  // save a profile.
  if (!profile::IsSafeProfileName(out.ProfileName)) {
    return Fail("init-halv: 派生的 profile 名 " + gofmt::Quote(out.ProfileName) + " 非法");
  }

  std::vector<plandiscovery::AvailablePlan> plans;
  // Without an invoker source, plan detection is skipped silently. A source that failed instead
  // gives a warning and failed detections, so the two cases can be told apart in the outcome.
  if (options.invoker) {
    if (!invoker) {
      out.Warnings.push_back("控制面 invoker 构造失败, 跳过 plan 探测(只建 platform): " + invoker_err.Text());
      out.Detections = allFailedDetections(invoker_err);
    } else {
      auto [found, detections] = plandiscovery::LookupAvailablePlans(Ctx::Background(), invoker, who, home);
      plans = std::move(found);
      out.Detections = std::move(detections);
    }
  }
  // Building errors become warnings; the profiles that the set does contain are still saved.
  auto set = sso::BuildProfileSetForInit(Ctx::Background(), platform, plans, home);
  for (const auto& err : set.errors) out.Warnings.push_back(err.Text());

  // The platform profile is the first of the set and becomes the default.
  std::vector<sso::NamedProfile> profiles = set.profiles;
  // Forces the name checked above, so the saved default profile matches the ProfileName reported
  // in the outcome.
  if (!profiles.empty()) profiles.front().name = out.ProfileName;
  for (size_t i = 0; i < profiles.size(); ++i) {
    auto& np = profiles[i];
    np.profile.IdentityKey = key->String();
    // Only index 0 is saved as the default, so the order of the set matters. A failed save stops
    // the loop, leaving the earlier profiles stored.
    if (Error err = store::SaveProfile(np.name, np.profile, i == 0, home)) {
      return Fail(Wrap("init-halv: 保存 profile " + gofmt::Quote(np.name) + " 失败", err));
    }
    out.Profiles.push_back({np.name, np.profile.Type, np.profile.PlanTier, i == 0, !np.profile.APIKey.empty()});
  }
  return out;
}

}  // namespace zarn::inithalv
