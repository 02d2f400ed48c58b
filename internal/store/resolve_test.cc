/*
 * Pins down which source wins for each setting when LoadConfigWithOptions builds a CliConfig:
 * flags, environment variables, a profile, the identity bound to it, the credential file or the
 * legacy config.json. Each test builds its own Home, stores profiles, tokens or keys in it, then
 * calls Load and compares the resulting fields or the error text. The saving helpers and Load
 * share the Env held by Home, so state builds up within a test: what one step stores or sets still
 * counts for later Loads until it is replaced or removed.
 */
#include "internal/store/resolve.h"

#include <sstream>

#include <gtest/gtest.h>

#include "internal/auth/active_identity.h"
#include "internal/auth/env_file.h"
#include "internal/auth/identity_store.h"
#include "internal/auth/sts.h"
#include "internal/auth/testing_signin.h"
#include "internal/store/config_file.h"
#include "tests/common/temp_home.h"
#include "internal/store/migrations.h"

namespace zarn::store {
namespace {

namespace t = auth::testing;
using core::CliConfig;
using core::ProfileConfig;

// Compared by equality, so a change to the wording in the resolution has to be made here too.
constexpr char kNotConfigured[] = "not configured, run `zarncli config init --profile default` or `zarncli auth login`";

// One text for a name given by flag, given by ZARN_PROFILE, or present in the file with a null
// entry.
std::string NotFound(std::string_view name) {
  return "profile \"" + std::string(name) +
         "\" not found; run `zarncli profile list` to see available profiles or `zarncli profile create` to add one";
}

// A fresh home handed to the resolution as its Env, with no ZARN_ variable
// set and the migrations marked done (so that a profile without identity
// stays one), and the sign-in service pointed at a fake that answers
// nothing unless scripted.
struct Home {
  files::TempHome home;
  t::FakeSignInService signin;
  Env env;
  std::ostringstream notes;
  Home() {
    env.home = home.path();
    env.vars["HOME"] = home.path();
    // Only the URL is copied from the fake's own Env, so token refreshes reach the fake server
    // while everything else stays as set here.
    env.vars["ZARNCLI_SIGNIN_URL"] = signin.env.Get("ZARNCLI_SIGNIN_URL");
    for (auto m : {kIdentityMigratedMarker, kProfileSchemaV1Marker, kProfileResourcesMarker}) {
      files::WriteText(home.app() + "/" + std::string(m), "done\n");
    }
  }
  // Must return void because ASSERT_FALSE expands to a plain return. A failed save therefore
  // records a failure but leaves only this helper, and the calling test runs on. An empty
  // `default_profile` stands for a file that names no default.
  void Profiles(std::map<std::string, std::optional<ProfileConfig>> profiles, std::string default_profile = "") {
    ASSERT_FALSE(SaveConfigFile(core::ConfigFile{std::move(default_profile), std::move(profiles)}, env));
  }
  // `value` null unsets the variable.
  void Set(std::string_view name, const char* value) {
    if (value) {
      env.vars[std::string(name)] = value;
    } else {
      env.vars.erase(std::string(name));
    }
  }
  Result<CliConfig> Load(const LoadOptions& opts) { return LoadConfigWithOptions(opts, env, notes); }
};

// With its default arguments the profile has a region but no key, so a key in the result must have
// come from somewhere else.
ProfileConfig Platform(std::string api_key = "", std::string region = "cn-beijing") {
  ProfileConfig p;
  p.Type = "platform";
  p.Region = std::move(region);
  p.APIKey = std::move(api_key);
  return p;
}

// Passed in the place where other tests give auth::NowMs(), so it counts in milliseconds.
const int64_t kOld = 1;  // a token timestamp far past its 48 hours

TEST(Resolve, NothingConfiguredAndTheBareAPIKey) {
  Home h;
  EXPECT_EQ(h.Load({}).error().Text(), kNotConfigured);

  // The key from the environment is enough by itself: no profile file exists, yet the profile
  // name, region and project come out with defaults.
  h.Set(kEnvAPIKey, "k-env");
  auto cfg = h.Load({.DryRun = true});
  ASSERT_TRUE(cfg) << cfg.error().Text();
  EXPECT_EQ(cfg->ProfileName, "default");
  EXPECT_EQ(cfg->APIKey, "k-env");
  EXPECT_EQ(cfg->Region, "cn-beijing");
  EXPECT_EQ(cfg->ProjectName, "default");
  // The expected URL is computed from an empty Env, so nothing set in this Home can leak into the
  // expectation.
  EXPECT_EQ(cfg->BaseURL, core::DefaultBaseURL(Env{}));
  EXPECT_EQ(cfg->NodeBFFPPE, "ppe_jwttoken");
  EXPECT_EQ(cfg->ZarnBFFPPE, "jwttoken");
  EXPECT_TRUE(cfg->DryRun);
  EXPECT_EQ(cfg->AuthMethod(), "apikey");
}

TEST(Resolve, ProfileChoiceOrder) {
  // An empty field means that the source is absent; `want` is the profile that must be bound.
  struct Case {
    std::string flag, env_profile, default_profile;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"aaa", "zeta", "zeta", "aaa"},    // the flag
      {"", "zeta", "aaa", "zeta"},       // then ZARN_PROFILE
      {"", "", "aaa", "aaa"},            // then the file's default
      {"", "", "", "alpha"},             // then the first platform profile by name
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want);
    Home h;
    // "aaa" sorts first but is a coding plan. With no name given, the order aaa, alpha, zeta must
    // therefore yield alpha, while the flag or the file's default may still pick aaa.
    h.Profiles({{"zeta", Platform("k-zeta")}, {"alpha", Platform("k-alpha")}, {"aaa", [] {
                  auto p = Platform("k-aaa");
                  p.Type = "coding-plan";
                  return p;
                }()}},
               c.default_profile);
    if (!c.env_profile.empty()) h.Set(kEnvProfile, c.env_profile.c_str());
    auto cfg = h.Load({.Profile = c.flag});
    ASSERT_TRUE(cfg) << cfg.error().Text();
    EXPECT_EQ(cfg->ProfileName, c.want);
    // Each key embeds its profile's name, which shows that the values were taken from the chosen
    // profile and not just its name.
    EXPECT_EQ(cfg->APIKey, "k-" + c.want);
  }
  // With no platform profile at all: "default".
  Home h;
  auto plan = Platform("k");
  plan.Type = "agent-plan";
  h.Profiles({{"plan", plan}});
  // The key lets this Load succeed; without a value in the result, the `->` below would have
  // nothing to read.
  h.Set(kEnvAPIKey, "k-env");
  EXPECT_EQ(h.Load({})->ProfileName, "default");
}

TEST(Resolve, NamedProfilesMustExist) {
  Home h;
  // With a usable key present, the errors below can only come from the profile name, not from
  // missing credentials.
  h.Set(kEnvAPIKey, "k-env");
  EXPECT_EQ(h.Load({.Profile = "ghost"}).error().Text(), NotFound("ghost"));
  h.Set(kEnvProfile, "spirit");
  EXPECT_EQ(h.Load({}).error().Text(), NotFound("spirit"));
  // Left set, "spirit" would make the later unnamed Load fail as well.
  h.Set(kEnvProfile, nullptr);

  // A null entry counts as missing.
  h.Profiles({{"nul", std::nullopt}});
  EXPECT_EQ(h.Load({.Profile = "nul"}).error().Text(), NotFound("nul"));

  // A broken file is no file: unnamed runs go on, named ones fail.
  files::WriteText(ConfigPath(h.env), "profiles: [unclosed\n");
  EXPECT_EQ(h.Load({}).value().ProfileName, "default");
  EXPECT_EQ(h.Load({.Profile = "p"}).error().Text(), NotFound("p"));

  // A default that names a deleted profile binds that name without values.
  h.Profiles({{"other", Platform("k-other")}}, "gone");
  auto cfg = h.Load({});
  ASSERT_TRUE(cfg);
  EXPECT_EQ(cfg->ProfileName, "gone");
  EXPECT_EQ(cfg->APIKey, "k-env");
  EXPECT_EQ(cfg->Type, "");
}

TEST(Resolve, FlagsBeatEnvironmentBeatsProfile) {
  Home h;
  auto p = Platform("k-profile", "cn-beijing");
  p.Project = "proj-profile";
  p.BaseURL = "https://profile.example/api/v3";
  p.Env = "prod";
  p.DefaultModel = "m1";
  h.Profiles({{"p", p}}, "p");
  auto profile_only = h.Load({});
  ASSERT_TRUE(profile_only);
  EXPECT_EQ(profile_only->APIKey, "k-profile");
  EXPECT_EQ(profile_only->ProjectName, "proj-profile");
  EXPECT_EQ(profile_only->Env, "prod");
  EXPECT_EQ(profile_only->DefaultModel, "m1");
  EXPECT_EQ(profile_only->Type, "platform");

  // The profile stays the default, so each variable set here competes with a stored or derived
  // value.
  h.Set(kEnvAPIKey, "k-env");
  h.Set(kEnvProjectName, "proj-env");
  h.Set(kEnvBaseURL, "https://env.example");
  h.Set(kEnvRegion, "cn-env");
  h.Set(kEnvClientEnv, "stg");
  auto env = h.Load({});
  ASSERT_TRUE(env);
  EXPECT_EQ(env->APIKey, "k-env");
  EXPECT_EQ(env->ProjectName, "proj-env");
  EXPECT_EQ(env->BaseURL, "https://env.example");
  EXPECT_EQ(env->Region, "cn-env");
  EXPECT_EQ(env->Env, "stg");

  // The variables are still set, so every flag has to beat both lower layers at once.
  auto flags = h.Load({.APIKey = "k-flag",
                                      .ProjectName = "proj-flag",
                                      .BaseURL = "https://flag.example",
                                      .Region = "cn-flag",
                                      .Env = " STG "});
  ASSERT_TRUE(flags);
  EXPECT_EQ(flags->APIKey, "k-flag");
  EXPECT_EQ(flags->ProjectName, "proj-flag");
  EXPECT_EQ(flags->BaseURL, "https://flag.example");
  EXPECT_EQ(flags->Region, "cn-flag");
  EXPECT_EQ(flags->Env, " STG ");  // passes the check, stored as given
}

TEST(Resolve, InvalidEnvironmentNames) {
  Home h;
  h.Set(kEnvAPIKey, "k");
  EXPECT_EQ(h.Load({.Env = "dev"}).error().Text(),
            "invalid --env value \"dev\": must be one of: prod, stg");
  // The message names the source of the bad value: --env above, the variable here.
  h.Set(kEnvClientEnv, "dev");
  EXPECT_EQ(h.Load({}).error().Text(),
            "invalid ZARN_CLIENT_ENV value \"dev\": must be one of: prod, stg");
}

TEST(Resolve, TheBaseURLFollowsTheStoredRegion) {
  Home h;
  h.Profiles({{"p", Platform("k", "cn-beijing")}}, "p");
  h.Set(kEnvRegion, "cn-shanghai");
  // The two fields part ways: Region reports cn-shanghai from the variable, while the URL is still
  // derived from the profile's cn-beijing, as the profile stores no URL of its own.
  auto cfg = h.Load({});
  ASSERT_TRUE(cfg);
  EXPECT_EQ(cfg->Region, "cn-shanghai");
  EXPECT_EQ(cfg->BaseURL, core::DeriveBaseURL("platform", "cn-beijing", Env{}));
}

TEST(Resolve, ARefusedTenantStopsTheRun) {
  Home h;
  // The profile has a key, so the tenant check must stop a run that would otherwise have
  // credentials.
  auto p = Platform("k");
  p.Tenant = "elsewhere";
  h.Profiles({{"p", p}}, "p");
  EXPECT_EQ(h.Load({}).error().Text(), core::ValidateTenant("elsewhere").Text());
}

TEST(Resolve, BoundIdentitySuppliesItsCredentials) {
  Home h;
  const auth::IdentityKey key("halv-1001");
  const std::string token = t::IDToken("1001", "alice", 42, "qrn:halv::1001:root");
  // Stamped with the current time and a 3600 second lifetime, so the token is used as it is and
  // the fake needs no scripted answer.
  ASSERT_FALSE(auth::SaveIdentityTokenFull(key, {token, "rt", "", auth::NowMs(), 3600}, h.env));
  // The user ID stored with the key, uid-9, must lose to the token's 42 checked below.
  ASSERT_FALSE(auth::SaveIdentityAPIKey(key, "k-identity", "uid-9", "proj-identity", h.env));
  auto p = Platform();
  p.IdentityKey = key.String();
  h.Profiles({{"p", p}}, "p");
  auto cfg = h.Load({});
  ASSERT_TRUE(cfg) << cfg.error().Text();
  EXPECT_EQ(cfg->IdentityKey, "halv-1001");
  EXPECT_EQ(cfg->IDToken, token);
  EXPECT_EQ(cfg->AccountID, "1001");
  EXPECT_EQ(cfg->UserID, "42");
  EXPECT_EQ(cfg->UserName, "alice");
  EXPECT_TRUE(cfg->IsRoot);
  EXPECT_EQ(cfg->APIKey, "k-identity");
  EXPECT_EQ(cfg->ProjectName, "proj-identity");
  // Both a token and an API key are present, and the token decides the method.
  EXPECT_EQ(cfg->AuthMethod(), "sso");
}

TEST(Resolve, AnExpiredIdentityTokenIsRefreshedOnTheWay) {
  Home h;
  const auth::IdentityKey key("halv-1001");
  ASSERT_FALSE(auth::SaveIdentityTokenFull(key, {t::IDToken("1001"), "rt-A", "cid", kOld, 3600}, h.env));
  // A different name and user ID from the stored token, so "bob" below proves that the claims are
  // read from the refreshed one.
  const std::string fresh = t::IDToken("1001", "bob", 7);
  h.signin.server.Expect().BodyContains("refresh_token=rt-A").Respond(200, t::TokenAnswer(fresh, "rt-A2", 3600));
  auto p = Platform();
  p.IdentityKey = key.String();
  h.Profiles({{"p", p}}, "p");
  auto cfg = h.Load({});
  ASSERT_TRUE(cfg) << cfg.error().Text();
  EXPECT_EQ(cfg->IDToken, fresh);
  EXPECT_EQ(cfg->UserName, "bob");
  // The rotated refresh token must be written back to the identity, or the next refresh would send
  // the old rt-A again.
  EXPECT_EQ(auth::LoadIdentityTokenFull(key, h.env)->RefreshToken, "rt-A2");
}

TEST(Resolve, AnIdentityWhoseTokenCannotBeRefreshedFallsBackToOtherCredentials) {
  Home h;
  const auth::IdentityKey key("halv-1001");
  ASSERT_FALSE(auth::SaveIdentityTokenFull(key, {t::IDToken("1001"), "rt-A", "", kOld, 3600}, h.env));
  // With the token unusable, the account ID and user name have to come from this metadata.
  ASSERT_FALSE(auth::SaveIdentityMetadataFull(key, "site", "1001", "meta-name", false, h.env));
  h.signin.server.Expect().Respond(400, R"({"error":"invalid_grant"})");
  auto p = Platform();
  p.IdentityKey = key.String();
  h.Profiles({{"p", p}}, "p");
  // The credential file's session and keys belong to no profile: never used here.
  ASSERT_FALSE(auth::SaveToken(t::IDToken("9999"), h.env));
  // Appends by rewriting the whole file, which keeps the token saved just above.
  files::WriteText(auth::Path(h.env), files::ReadText(auth::Path(h.env)) + "HALVEX_ACCESS_KEY=\"ak\"\nHALVEX_SECRET_KEY=\"sk\"\n");
  ASSERT_FALSE(auth::SaveHalvUserID("uid-from-env", h.env));

  auto none = h.Load({});
  // A bound identity without usable credentials is still a successful load with method "none", not
  // the "not configured" error.
  ASSERT_TRUE(none) << none.error().Text();
  EXPECT_EQ(none->IDToken, "");
  EXPECT_EQ(none->AK, "");
  EXPECT_EQ(none->AccountID, "1001");
  EXPECT_EQ(none->UserName, "meta-name");
  EXPECT_EQ(none->UserID, "uid-from-env");  // the one thing it may take
  EXPECT_EQ(none->AuthMethod(), "none");

  // Fresh STS of the identity make it an STS run.
  h.signin.server.Expect().Respond(400, R"({"error":"invalid_grant"})");
  ASSERT_FALSE(auth::SaveHalvSTSToIdentity(key, "ak", "sk", "tok", auth::NowMs() + 3'600'000, h.env));
  auto sts = h.Load({});
  ASSERT_TRUE(sts);
  EXPECT_TRUE(sts->HalvControlPlaneSTS);
  EXPECT_EQ(sts->AuthMethod(), "sts");
}

TEST(Resolve, AProfileWithoutIdentityUsesTheCredentialFilesSession) {
  Home h;
  const std::string token = t::IDToken("1001", "alice", 42);
  ASSERT_FALSE(auth::SaveToken(token, h.env));
  // The profile has neither key nor project, so both come from the credential file; the user ID is
  // again the token's, not uid-k.
  ASSERT_FALSE(auth::SaveZARNAPIKey("k-env-file", "uid-k", h.env));
  ASSERT_FALSE(auth::SaveZARNProjectName("proj-env-file", h.env));
  h.Profiles({{"p", Platform()}}, "p");
  auto cfg = h.Load({});
  ASSERT_TRUE(cfg) << cfg.error().Text();
  EXPECT_EQ(cfg->IdentityKey, "");
  EXPECT_EQ(cfg->IDToken, token);
  EXPECT_EQ(cfg->UserID, "42");
  EXPECT_EQ(cfg->APIKey, "k-env-file");
  EXPECT_EQ(cfg->ProjectName, "proj-env-file");
}

TEST(Resolve, WithoutAProfileTheLegacySourcesCount) {
  Home h;
  h.Profiles({{"p", Platform("k-profile")}}, "p");
  // Skipping the binding ignores the profile.
  EXPECT_EQ(h.Load({.SkipProfileBinding = true}).error().Text(), kNotConfigured);

  // config.json counts only with both keys.
  files::WriteText(LegacyConfigPath(h.env), R"({"api_key":"k-legacy"})");
  EXPECT_EQ(h.Load({.SkipProfileBinding = true}).error().Text(), kNotConfigured);
  files::WriteText(LegacyConfigPath(h.env), R"({"profile":"old","ak":"AK","sk":"SK","region":"cn-x"})");
  // The flag supplies the project, the file the keys and region; the URL is the general default,
  // which does not depend on cn-x.
  auto legacy = h.Load({.ProjectName = "proj-flag", .SkipProfileBinding = true});
  ASSERT_TRUE(legacy) << legacy.error().Text();
  EXPECT_EQ(legacy->ProfileName, "old");
  EXPECT_EQ(legacy->AK, "AK");
  EXPECT_EQ(legacy->Region, "cn-x");
  EXPECT_EQ(legacy->ProjectName, "proj-flag");
  EXPECT_EQ(legacy->BaseURL, core::DefaultBaseURL(Env{}));
  // The Loads below no longer skip the binding, so a stored default profile "p" would be bound and
  // hide the session's credentials.
  ASSERT_FALSE(RemoveConfig(h.env));

  // The session's STS alone.
  ASSERT_FALSE(auth::SaveHalvSTS("ak", "sk", "tok", auth::NowMs() + 3'600'000, h.env));
  auto sts = h.Load({});
  ASSERT_TRUE(sts);
  // No profile name is filled in here, unlike the run with a bare API key, which reports
  // "default".
  EXPECT_EQ(sts->ProfileName, "");
  EXPECT_EQ(sts->AuthMethod(), "sts");

  // A live session token comes first.
  ASSERT_FALSE(auth::SaveToken(t::IDToken("1001"), h.env));
  EXPECT_EQ(h.Load({})->AuthMethod(), "sso");
}

}  // namespace
}  // namespace zarn::store
