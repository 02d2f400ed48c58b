/*
 * Checks how variables and INI files become settings, and which credentials those settings lead
 * to. The tests run the stages separately: loadEnvConfig against a cleared environment,
 * loadSharedConfig against files in a temporary directory, and resolveCredentials against records
 * that are loaded or filled by hand. Two kinds of failure are kept apart, those returned while
 * loading or resolving and those that appear only when Get() is called on the result.
 */
#include "sdk/halvex/session/shared_config.h"

#include <gtest/gtest.h>

#include "sdk/halvex/halvexerr/halvexerr.h"
#include "tests/common/scoped_env.h"
#include "tests/common/temp_dir.h"

namespace halvex::session {
namespace {

using zarn::testutil::ScopedEnv;
using zarn::testutil::TempDir;

// A clean environment: no HALVSTACK_ variable leaks in from the machine.
void ClearEnv(ScopedEnv& env) {
  // Covers the HALVSTACK_ names read by loadEnvConfig and envConfigLoad. A name added there
  // belongs here too, or the machine's own value could change a result. HOME is left to the
  // caller.
  for (const char* n :
       {"HALVSTACK_SDK_LOAD_CONFIG", "HALVSTACK_ACCESS_KEY_ID", "HALVSTACK_ACCESS_KEY", "HALVSTACK_SECRET_ACCESS_KEY",
        "HALVSTACK_SECRET_KEY", "HALVSTACK_SESSION_TOKEN", "HALVSTACK_REGION", "HALVSTACK_DEFAULT_REGION",
        "HALVSTACK_PROFILE", "HALVSTACK_DEFAULT_PROFILE", "HALVSTACK_SHARED_CREDENTIALS_FILE", "HALVSTACK_CONFIG_FILE",
        "HALVSTACK_CA_BUNDLE", "HALVSTACK_ENABLE_ENDPOINT_CONFIG_STATE", "HALVSTACK_ENDPOINT_CONFIG_PATH"}) {
    env.Set(n, nullptr);
  }
}

TEST(EnvConfig, KeysRegionAndSwitches) {
  ScopedEnv env;
  ClearEnv(env);
  TempDir home;
  env.Set("HOME", home.Path().c_str());

  EnvConfig cfg = loadEnvConfig();
  EXPECT_FALSE(cfg.SharedConfigEnabled);
  EXPECT_FALSE(cfg.Creds.HasKeys());
  // With neither path variable set, both paths fall back to defaults built from HOME, which is why
  // the test redirects it first.
  EXPECT_EQ(cfg.SharedCredentialsFile, home.Path() + "/.halvex/credentials");
  EXPECT_EQ(cfg.SharedConfigFile, home.Path() + "/.halvex/config");
  // No value is expected here rather than false, since unset must stay distinguishable from
  // switched off.
  EXPECT_FALSE(cfg.EndpointConfigState.has_value());

  // The second key name counts when the first is empty.
  env.Set("HALVSTACK_ACCESS_KEY_ID", "");
  env.Set("HALVSTACK_ACCESS_KEY", "AK");
  env.Set("HALVSTACK_SECRET_ACCESS_KEY", "SK");
  env.Set("HALVSTACK_SESSION_TOKEN", "TOK");
  cfg = loadEnvConfig();
  EXPECT_EQ(cfg.Creds.AccessKeyID, "AK");
  EXPECT_EQ(cfg.Creds.SecretAccessKey, "SK");
  EXPECT_EQ(cfg.Creds.SessionToken, "TOK");
  EXPECT_EQ(cfg.Creds.ProviderName, "EnvConfigCredentials");

  // A key id without a secret keeps nothing, the token neither.
  env.Set("HALVSTACK_SECRET_ACCESS_KEY", nullptr);
  cfg = loadEnvConfig();
  EXPECT_EQ(cfg.Creds.AccessKeyID, "");
  EXPECT_EQ(cfg.Creds.SessionToken, "");

  // The _DEFAULT_ names count only while the shared configuration is on. The same two values are
  // therefore invisible at first and appear once the switch is "True".
  env.Set("HALVSTACK_DEFAULT_REGION", "cn-x");
  env.Set("HALVSTACK_DEFAULT_PROFILE", "p");
  EXPECT_EQ(loadEnvConfig().Region, "");
  EXPECT_EQ(loadEnvConfig().Profile, "");
  env.Set("HALVSTACK_SDK_LOAD_CONFIG", "True");
  EXPECT_TRUE(loadEnvConfig().SharedConfigEnabled);
  EXPECT_EQ(loadEnvConfig().Region, "cn-x");
  EXPECT_EQ(loadEnvConfig().Profile, "p");
  // "yes" is not among the accepted spellings, so it turns the switch off again instead of leaving
  // it as it was.
  env.Set("HALVSTACK_SDK_LOAD_CONFIG", "yes");
  EXPECT_FALSE(loadEnvConfig().SharedConfigEnabled);

  // Only the exact lower-case "false" disables the state. The "0" and "FALSE" rows pin this down,
  // because a usual boolean parser would read them as false.
  const std::pair<const char*, std::optional<bool>> states[] = {{"0", true}, {"false", false}, {"true", true},
                                                                {"FALSE", true}};
  for (const auto& [value, want] : states) {
    env.Set("HALVSTACK_ENABLE_ENDPOINT_CONFIG_STATE", value);
    EXPECT_EQ(loadEnvConfig().EndpointConfigState, want) << value;
  }
}

// Gives each test its own directory, so files can be named freely. Write returns the path, which
// is then passed to loadSharedConfig explicitly; no default location is involved.
class SharedConfigTest : public ::testing::Test {
 protected:
  std::string Write(const char* name, const char* content) { return dir_.WriteFile(name, content); }
  TempDir dir_;
};

TEST_F(SharedConfigTest, NoFilesGiveEmptySettings) {
  // Both paths are absent, so the list of parsed files is empty and the missing "default" profile
  // is not reported. One readable file without that section would turn this into an error.
  auto cfg = loadSharedConfig("", {dir_.Join("none1"), dir_.Join("none2")}, true);
  ASSERT_TRUE(cfg.has_value()) << cfg.error().Text();
  EXPECT_FALSE(cfg->Creds.HasKeys());
  EXPECT_EQ(cfg->Region, "");
}

TEST_F(SharedConfigTest, ProfileSectionLookup) {
  // The two regions differ so that the result reveals which section was used: "a" for the bare
  // name, "b" for the prefixed one. In the first file both exist, and the bare name must win.
  std::string both = Write("both", "[work]\nregion = a\n[profile work]\nregion = b\n");
  std::string prefixed = Write("prefixed", "[profile work]\nregion = b\n");
  std::string other = Write("other", "[home]\nregion = c\n");

  auto cfg = loadSharedConfig("work", {both}, true);
  ASSERT_TRUE(cfg.has_value());
  EXPECT_EQ(cfg->Region, "a");
  cfg = loadSharedConfig("work", {prefixed}, true);
  ASSERT_TRUE(cfg.has_value());
  EXPECT_EQ(cfg->Region, "b");
  cfg = loadSharedConfig("work", {other}, true);
  ASSERT_FALSE(cfg.has_value());
  // The file was read but holds only another profile, so every file searched lacks it. That is the
  // condition for this error.
  EXPECT_EQ(cfg.error().Text(), "SharedConfigProfileNotExistsError: failed to get profile, work");
  EXPECT_TRUE(IsSharedConfigProfileNotExistsError(cfg.error()));
}

TEST_F(SharedConfigTest, CredentialsFileOverridesConfigFileKeyByKey) {
  std::string config = Write("config", "[default]\nregion = r1\nhalvex_access_key_id = A1\n"
                                       "halvex_secret_access_key = S1\ncredential_process = echo\n");
  std::string creds = Write("credentials", "[default]\nhalvex_access_key_id = A2\nhalvex_secret_access_key = S2\n");
  // Order matters: the config file is loaded first and the credentials file last. The second
  // replaces the pair A1/S1 with A2/S2 but names no region or process, so r1 and echo remain.
  auto cfg = loadSharedConfig("", {config, creds}, true);
  ASSERT_TRUE(cfg.has_value()) << cfg.error().Text();
  EXPECT_EQ(cfg->Region, "r1");
  EXPECT_EQ(cfg->Creds.AccessKeyID, "A2");
  // The provider name ends with the path of the file that supplied the pair, which confirms that
  // it was replaced as a unit.
  EXPECT_EQ(cfg->Creds.ProviderName, "SharedConfigCredentials: " + creds);
  EXPECT_EQ(cfg->CredentialProcess, "echo");

  // The key pair wins over the process when both are set.
  auto c = resolveCredentials({}, EnvConfig{}, *cfg);
  ASSERT_TRUE(c.has_value());
  auto v = (*c)->Get();
  ASSERT_TRUE(v.has_value());
  EXPECT_EQ(v->AccessKeyID, "A2");
}

TEST_F(SharedConfigTest, ExtraKeysOffIgnoresRoleKeys) {
  std::string f = Write("f", "[default]\nregion = r\nsource_profile = x\ncredential_source = Environment\n"
                             "credential_process = run-me\nhalvex_access_key_id = A\n");
  // With extra keys off, source_profile is never read, so the undefined profile x is not looked up
  // and cannot fail the load. credential_process lies outside that switch and is still taken.
  auto cfg = loadSharedConfig("default", {f}, false);
  ASSERT_TRUE(cfg.has_value()) << cfg.error().Text();
  EXPECT_EQ(cfg->Region, "");
  EXPECT_EQ(cfg->SourceProfileName, "");
  EXPECT_EQ(cfg->CredentialSource, "");
  EXPECT_EQ(cfg->CredentialProcess, "run-me");
  // Only the key id is set: the pair is not taken.
  EXPECT_EQ(cfg->Creds.AccessKeyID, "");
}

TEST_F(SharedConfigTest, RoleRulesWithExtraKeys) {
  // One file holds all the profiles, so each load below differs only in the name it starts from.
  std::string f = Write("f",
                        "[profile work]\nsource_profile = base\n"
                        "[conflict]\nrole_qrn = qrn:r\ncredential_process = p\ncredential_source = Environment\n"
                        "[self]\nrole_qrn = qrn:self\nsource_profile = self\n"
                        "halvex_access_key_id = SA\nhalvex_secret_access_key = SS\n"
                        "[chained]\nrole_qrn = qrn:c\nsource_profile = empty\n"
                        "[empty]\nregion = x\n"
                        "[dangling]\nrole_qrn = qrn:d\nsource_profile = nowhere\n");
  // Found through the "profile work" section. It names a source but no role, and this is reported
  // before the link is followed, so the absence of base plays no part.
  auto cfg = loadSharedConfig("work", {f}, true);
  ASSERT_FALSE(cfg.has_value());
  EXPECT_EQ(cfg.error().Text(),
            "CredentialRequiresARNError: credential type source_profile requires role_arn, profile work");

  // The role is present, so the first check passes. The count of sources then gives 2, for the
  // process and the credential source, and the load is refused.
  cfg = loadSharedConfig("conflict", {f}, true);
  ASSERT_FALSE(cfg.has_value());
  EXPECT_EQ(cfg.error().Text(), "SharedConfigErr: only source profile or credential source can be specified, not both");

  // The first visit records self and drops its own keys in favour of the link. The second visit
  // finds self already recorded, clears the role and link, and keeps SA/SS. The result is a chain
  // of two objects, and resolution walks to the second one.
  cfg = loadSharedConfig("self", {f}, true);
  ASSERT_TRUE(cfg.has_value()) << cfg.error().Text();
  ASSERT_TRUE(cfg->SourceProfile);
  auto c = resolveCredentials({}, EnvConfig{}, *cfg);
  ASSERT_TRUE(c.has_value());
  auto v = (*c)->Get();
  ASSERT_TRUE(v.has_value()) << v.error().Text();
  EXPECT_EQ(v->AccessKeyID, "SA");

  // The linked profile exists but has only a region, so it offers nothing to act as a source.
  cfg = loadSharedConfig("chained", {f}, true);
  ASSERT_FALSE(cfg.has_value());
  EXPECT_EQ(cfg.error().Text(),
            "SharedConfigAssumeRoleError: failed to load assume role for qrn:c, source profile empty has no shared "
            "credentials");
  // The linked profile is in no file. The plain profile error is translated into the role error,
  // so that the caller learns which link was broken.
  cfg = loadSharedConfig("dangling", {f}, true);
  ASSERT_FALSE(cfg.has_value());
  EXPECT_EQ(halvexerr::Code(cfg.error()), "SharedConfigAssumeRoleError");
}

TEST_F(SharedConfigTest, FileThatDoesNotParseNamesTheFile) {
  // The quote is never closed. Unlike an absent file, which is skipped, a file that opens but does
  // not parse must stop the load.
  std::string bad = Write("bad", "[default]\nk = \"unterminated\n");
  auto cfg = loadSharedConfig("", {bad}, false);
  ASSERT_FALSE(cfg.has_value());
  EXPECT_EQ(halvexerr::Code(cfg.error()), "SharedConfigLoadError");
  EXPECT_EQ(cfg.error().Text(), "SharedConfigLoadError: failed to load config file, " + bad +
                                    "\ncaused by: INIParseError: missing '\"' in string value");
}

TEST(ResolveCredentials, SourcesInOrder) {
  EnvConfig env;
  env.Creds = credentials::Value{"EA", "ES", "", "EnvConfigCredentials"};
  env.Profile = "named";
  sharedConfig profile;
  profile.Creds = credentials::Value{"PA", "PS", "", "SharedConfigCredentials: f"};

  // The environment pair wins unless the options name a profile.
  auto c = resolveCredentials({}, env, profile);
  EXPECT_EQ((*c)->Get()->AccessKeyID, "EA");
  // The first member is the verbose flag and the second the profile. Any non-empty profile name
  // bypasses the environment pair; the name itself is not looked up, as the profile record is
  // passed in.
  c = resolveCredentials({false, "p"}, env, profile);
  EXPECT_EQ((*c)->Get()->AccessKeyID, "PA");

  sharedConfig from_env;
  // A profile can point back to the environment: the named profile skips the first check, and this
  // source then picks the same pair again.
  from_env.CredentialSource = "Environment";
  c = resolveCredentials({false, "p"}, env, from_env);
  EXPECT_EQ((*c)->Get()->AccessKeyID, "EA");

  sharedConfig bad_source;
  bad_source.CredentialSource = "Ec2InstanceMetadata";
  // An unsupported source fails during resolution itself, so the outer result already holds the
  // error and there is nothing to call Get() on.
  c = resolveCredentials({false, "p"}, env, bad_source);
  ASSERT_FALSE(c.has_value());
  EXPECT_EQ(c.error().Text(),
            "SharedConfigErr: credential source values must be EcsContainer, Ec2InstanceMetadata, or Environment");

  // Nothing at all: a chain that fails on first use.
  c = resolveCredentials({}, EnvConfig{}, sharedConfig{});
  // Here resolution succeeds and Get() fails instead. Session creation relies on this difference
  // to work without any credentials.
  ASSERT_TRUE(c.has_value());
  auto v = (*c)->Get();
  ASSERT_FALSE(v.has_value());
  EXPECT_EQ(halvexerr::Code(v.error()), "NoCredentialProviders");
}

}  // namespace
}  // namespace halvex::session
