/*
 * Runs the migrations against throwaway home folders and checks the files they leave behind. The
 * usual path is RunAll, which takes one snapshot with ReadStore and hands it to Migrate, as a real
 * run does; the two read-count tests make those calls themselves with a CountingReader. Assertions
 * then look at markers, backups, the raw YAML and the profiles decoded by LoadConfigFile. A second
 * RunAll on the same home stands for a later run of the program, so the order of writes and runs
 * within a test matters.
 */
#include "internal/store/migrations.h"

#include <filesystem>
#include <map>
#include <sstream>

#include <gtest/gtest.h>

#include "internal/auth/active_identity.h"
#include "internal/auth/env_file.h"
#include "internal/auth/identity_store.h"
#include "internal/auth/testing_tokens.h"
#include "internal/store/config_file.h"
#include "tests/common/temp_home.h"

namespace zarn::store {
namespace {

namespace fs = std::filesystem;
using files::FileMode;
using files::ReadText;
using files::TempHome;
using files::WriteText;

// The three migrations in the order the resolution runs them.
std::string RunAll(const Env& env) {
  // The snapshot is new on every call, so nothing but the files in the home folder carries over
  // from one RunAll to the next. The returned text is what the user would have seen on standard
  // error.
  std::ostringstream notes;
  StoreSnapshot snapshot = ReadStore(env);
  Migrate(snapshot, env, notes);
  return notes.str();
}

bool Exists(const std::string& p) { return fs::exists(p); }

std::vector<std::string> Entries(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  // directory_iterator gives entries in no fixed order, so they are sorted before being compared
  // with a literal list.
  std::sort(names.begin(), names.end());
  return names;
}

TEST(Migrations, FirstRunWithoutHomeFolderOnlyWritesMarkers) {
  TempHome home;
  // With nothing to migrate the run must be silent, even though it creates the folder and the
  // markers.
  EXPECT_EQ(RunAll(home.env()), "");
  EXPECT_EQ(FileMode(home.app()), 0700u);
  // The markers, and the store's lock file the migrations ran under.
  EXPECT_EQ(Entries(home.app()), (std::vector<std::string>{".identity_migrated", ".lock", ".profile_resources_migrated",
                                                           ".profile_schema_v1_migrated"}));
  EXPECT_EQ(FileMode(home.app() + "/.lock"), 0600u);
  EXPECT_EQ(FileMode(home.app() + "/.identity_migrated"), 0600u);
  std::string marker = ReadText(home.app() + "/.identity_migrated");
  // The marker holds one timestamp line. With a numeric zone offset it is 26 bytes including the
  // newline; in UTC the six characters of the offset shrink to a single Z, so 5 fewer, 21. Index
  // 19 is the character right after the seconds, which tells the two forms apart.
  EXPECT_EQ(marker.size(), std::string("2024-01-02T03:04:05+08:00\n").size() - (marker[19] == 'Z' ? 5 : 0))
      << marker;
}

// Reads the store's files as the run does, counting the reads of each path.
struct CountingReader {
  // Keyed by path, and shared by every reader made from this object, so reads in ReadStore and in
  // Migrate add up.
  std::map<std::string, int> reads;
  StoreFileReader reader() {
    // The lambda keeps a pointer to this object, so the CountingReader must outlive the readers it
    // hands out.
    return [this](const std::string& path, std::optional<files::FileStamp>& stamp) {
      ++reads[path];
      return files::ReadFile(path, stamp);
    };
  }
};

TEST(Migrations, FirstRunReadsEachStoreFileOnce) {
  TempHome home;
  CountingReader counting;
  std::ostringstream notes;
  StoreSnapshot snapshot = ReadStore(home.env(), counting.reader());
  Migrate(snapshot, home.env(), notes, counting.reader());
  // Comparing the whole map also shows that no third path went through the reader. Both files are
  // missing here, and the attempt to read a missing file counts as its one read.
  EXPECT_EQ(counting.reads, (std::map<std::string, int>{{auth::Path(home.env()), 1}, {ConfigPath(home.env()), 1}}));
  EXPECT_TRUE(Exists(home.app() + "/.profile_resources_migrated"));
}

TEST(Migrations, FileWrittenBetweenTheReadAndTheLockIsReadAgain) {
  TempHome home;
  CountingReader counting;
  std::ostringstream notes;
  StoreSnapshot snapshot = ReadStore(home.env(), counting.reader());
  // Another run saves a profile (without a type) after this run read the
  // store: the migration must work on that file, not on the empty one.
  WriteText(ConfigPath(home.env()), "profiles:\n  late:\n    tenant: halv\n    api_key: k\n");
  Migrate(snapshot, home.env(), notes, counting.reader());
  // One read for the snapshot and one under the lock, because the file appeared in between. The
  // untouched credential file stays at 1.
  EXPECT_EQ(counting.reads[ConfigPath(home.env())], 2);
  EXPECT_EQ(counting.reads[auth::Path(home.env())], 1);
  auto f = LoadConfigFile(home.env());
  ASSERT_TRUE(f);
  ASSERT_TRUE(f->Profiles.contains("late"));
  EXPECT_EQ(f->Profiles.at("late")->Type, "platform");
  ASSERT_TRUE(snapshot.config_text);
  // The caller resolves from the snapshot afterwards, so it too must hold the late profile and not
  // the state first read.
  EXPECT_NE(snapshot.config_text->find("late"), std::string::npos);
}

TEST(Migrations, InvalidYAMLGetsOnlyTheIdentityMarkerUntilRepaired) {
  TempHome home;
  WriteText(ConfigPath(home.env()), "profiles: [\n");
  // The second pass shows that a broken file keeps holding back the two profile markers on later
  // runs, so those migrations can still happen once the YAML parses. The file itself must stay
  // byte for byte as the user left it.
  for (int i = 0; i < 2; ++i) {
    RunAll(home.env());
    EXPECT_TRUE(Exists(home.app() + "/.identity_migrated"));
    EXPECT_FALSE(Exists(home.app() + "/.profile_schema_v1_migrated"));
    EXPECT_FALSE(Exists(home.app() + "/.profile_resources_migrated"));
    EXPECT_EQ(ReadText(ConfigPath(home.env())), "profiles: [\n");
  }
}

TEST(Migrations, ProfilesWithTypesAreNotBackedUpOrRewritten) {
  TempHome home;
  const std::string text = "profiles:\n  a:\n    tenant: halv\n    api_key: k\n    type: platform\n";
  WriteText(ConfigPath(home.env()), text);
  RunAll(home.env());
  // The comparison is on raw text, so a rewrite that only changed the layout or the key order
  // would fail too.
  EXPECT_EQ(ReadText(ConfigPath(home.env())), text);
  EXPECT_FALSE(Exists(ConfigPath(home.env()) + ".pre-profile-v1.bak"));
  EXPECT_TRUE(Exists(home.app() + "/.profile_schema_v1_migrated"));
}

TEST(Migrations, ProfileWithoutTypeBecomesPlatformWithBackupOnce) {
  TempHome home;
  const std::string text =
      "default_profile: old\n"
      "profiles:\n"
      "  old:\n    tenant: halv\n    api_key: k-old\n"
      "  typed:\n    tenant: halv\n    type: coding-plan\n    api_key: k-typed\n"
      "  listed:\n    tenant: halv\n    api_key: k1\n    available_api_keys: [k2]\n";
  WriteText(ConfigPath(home.env()), text);
  RunAll(home.env());
  // The backup must be the text from before the rewrite, and readable by the owner only, since it
  // contains API keys.
  EXPECT_EQ(ReadText(ConfigPath(home.env()) + ".pre-profile-v1.bak"), text);
  EXPECT_EQ(FileMode(ConfigPath(home.env()) + ".pre-profile-v1.bak"), 0600u);
  auto f = LoadConfigFile(home.env());
  ASSERT_TRUE(f);
  EXPECT_EQ(f->Profiles.at("old")->Type, "platform");
  // A profile with a key but no list ends up with a list of that one key, whether or not it had a
  // type. An existing list is kept as it is: "listed" has the key k1 and still shows only k2.
  EXPECT_EQ(f->Profiles.at("old")->AvailableAPIKeys, (std::vector<std::string>{"k-old"}));
  EXPECT_EQ(f->Profiles.at("typed")->Type, "coding-plan");
  EXPECT_EQ(f->Profiles.at("typed")->AvailableAPIKeys, (std::vector<std::string>{"k-typed"}));
  EXPECT_EQ(f->Profiles.at("listed")->AvailableAPIKeys, (std::vector<std::string>{"k2"}));

  // The marker stops a second run: a new untyped profile stays as it is.
  ASSERT_FALSE(SaveProfile("later", core::ProfileConfig{.Tenant = "halv"}, false, home.env()));
  // With the first backup gone, a backup found after the next run could only come from a migration
  // that ran again.
  fs::remove(ConfigPath(home.env()) + ".pre-profile-v1.bak");
  RunAll(home.env());
  EXPECT_EQ(LoadConfigFile(home.env())->Profiles.at("later")->Type, "");
  EXPECT_FALSE(Exists(ConfigPath(home.env()) + ".pre-profile-v1.bak"));
}

TEST(Migrations, ResourcesSeededFromOldListsAndListsDropped) {
  TempHome home;
  const std::string text =
      "profiles:\n"
      "  plan:\n    tenant: halv\n    type: agent-plan\n"
      "    available_text_models: [t1, t2]\n    available_image_models: [i1]\n"
      "  kept:\n    tenant: halv\n    type: agent-plan\n    resources:\n      text:\n        default: mine\n"
      "    available_text_models: [t9]\n"
      "  plain:\n    tenant: halv\n    type: platform\n";
  WriteText(ConfigPath(home.env()), text);
  // A raw entry without a stored profile of that name is ignored.
  std::string notes = RunAll(home.env());
  // The count is 1 although two profiles have old lists: "kept" already has a text default, so
  // nothing is seeded for it.
  EXPECT_EQ(notes,
            "[zarncli] 已迁移 profile resources schema: 1 个 profile 的 default 模型已从老 available list 取首项 "
            "seed; 原 yaml 备份在 .pre-resources.bak.\n");
  EXPECT_EQ(ReadText(ConfigPath(home.env()) + ".pre-resources.bak"), text);
  auto f = LoadConfigFile(home.env());
  // The first entry of each list becomes the default, so [t1, t2] gives t1 and [i1] gives i1.
  // There was no video list, and that default stays empty.
  EXPECT_EQ(f->Profiles.at("plan")->Resources.Text.Default, "t1");
  EXPECT_EQ(f->Profiles.at("plan")->Resources.Image.Default, "i1");
  EXPECT_EQ(f->Profiles.at("plan")->Resources.Video.Default, "");
  // A default the user already chose wins over the old list; t9 is dropped along with its list.
  EXPECT_EQ(f->Profiles.at("kept")->Resources.Text.Default, "mine");
  EXPECT_EQ(ReadText(ConfigPath(home.env())).find("available_"), std::string::npos);
  EXPECT_EQ(RunAll(home.env()), "") << "markers keep migrations from running twice";
}

TEST(Migrations, OldListsSurviveTheEarlierMigrationsRewrites) {
  TempHome home;
  // The token's subject, 2100, is what the identity key halv-2100 is made from below.
  ASSERT_FALSE(auth::SaveToken(auth::testing::IDToken("2100"), home.env()));
  // No tenant, no identity key and no type: both earlier migrations rewrite the file.
  WriteText(ConfigPath(home.env()), "profiles:\n  plan:\n    available_text_models: [t1]\n    available_video_models: [v1]\n");
  RunAll(home.env());
  auto f = LoadConfigFile(home.env());
  ASSERT_TRUE(f);
  const auto& p = *f->Profiles.at("plan");
  EXPECT_EQ(p.Tenant, "halv");
  EXPECT_EQ(p.IdentityKey, "halv-2100");
  EXPECT_EQ(p.Type, "platform");
  // These values exist only in the old lists, so finding them here proves that the lists were
  // still known after the tenant, identity key and type had been written.
  EXPECT_EQ(p.Resources.Text.Default, "t1");
  EXPECT_EQ(p.Resources.Video.Default, "v1");
  EXPECT_EQ(ReadText(ConfigPath(home.env())).find("available_"), std::string::npos);
}

TEST(Migrations, CredentialFileIsCopiedIntoTheIdentityStore) {
  TempHome home;
  // The spaces around the subject are deliberate: the identity key looked up below is halv-2100,
  // without them.
  std::string token = auth::testing::IDToken(" 2100 ", "alice", 77);
  ASSERT_FALSE(auth::saveEnvVars({{"HALVEX_ID_TOKEN", token},
                                  {"HALVEX_ID_TOKEN_TIMESTAMP", "1234"},
                                  {"HALVEX_REFRESH_TOKEN", "rt"},
                                  {"HALVEX_OAUTH_CLIENT_ID", "cid"},
                                  {"HALVEX_ZARN_API_KEY", "api"},
                                  {"HALVEX_ZARN_API_KEY_UID", "u1"},
                                  {"HALVEX_ZARN_PROJECT_NAME", "proj"},
                                  {"HALVEX_ACCESS_KEY", "ak"},
                                  {"HALVEX_SECRET_KEY", "sk"},
                                  {"HALVEX_USER_ID", "77"}}, home.env()));
  // Taken after saveEnvVars, so the later comparison covers exactly what the migration was given.
  const std::string env_before = ReadText(auth::Path(home.env()));
  WriteText(ConfigPath(home.env()),
            "profiles:\n  a:\n    type: platform\n  b:\n    tenant: halv\n    identity_key: halv-9\n    type: platform\n"
            "  c: null\n");
  RunAll(home.env());
  auth::IdentityKey key("halv-2100");
  auto tok = auth::LoadIdentityTokenFull(key, home.env());
  ASSERT_TRUE(tok) << tok.error().Text();
  EXPECT_EQ(tok->IDToken, token);
  EXPECT_EQ(tok->RefreshToken, "rt");
  EXPECT_EQ(tok->ClientID, "cid");
  EXPECT_EQ(tok->TimestampMs, 1234);
  auto api = auth::LoadIdentityAPIKey(key, home.env());
  EXPECT_EQ(api->APIKey, "api");
  EXPECT_EQ(api->UID, "u1");
  EXPECT_EQ(api->ProjectName, "proj");
  EXPECT_EQ(auth::LoadIdentityAKSK(key, home.env())->SK, "sk");
  EXPECT_EQ(*auth::LoadIdentityUserID(key, home.env()), "77");
  EXPECT_EQ(ReadText(auth::Path(home.env())), env_before) << "values are copied, not moved";
  auto f = LoadConfigFile(home.env());
  // Only blanks are filled: "a" gets the tenant and the key of the session, "b" keeps its own
  // halv-9, and the null entry "c" stays null instead of turning into an empty profile.
  EXPECT_EQ(f->Profiles.at("a")->Tenant, "halv");
  EXPECT_EQ(f->Profiles.at("a")->IdentityKey, "halv-2100");
  EXPECT_EQ(f->Profiles.at("b")->IdentityKey, "halv-9");
  EXPECT_FALSE(f->Profiles.at("c").has_value());
}

TEST(Migrations, TokenWithoutSubjectMigratesNothingButBackfillsTenants) {
  TempHome home;
  // The token carries a name but no subject, so no identity key can be formed. Tenants are still
  // filled, the key stays empty, and the marker is written all the same.
  ASSERT_FALSE(auth::SaveToken(auth::testing::JWT({{"name", "n"}}), home.env()));
  WriteText(ConfigPath(home.env()), "profiles:\n  a:\n    type: platform\n");
  RunAll(home.env());
  EXPECT_FALSE(Exists(auth::IdentitiesDir(home.env())));
  EXPECT_EQ(LoadConfigFile(home.env())->Profiles.at("a")->Tenant, "halv");
  EXPECT_EQ(LoadConfigFile(home.env())->Profiles.at("a")->IdentityKey, "");
  EXPECT_TRUE(Exists(home.app() + "/.identity_migrated"));
}

TEST(Migrations, RepairFillsMissingOAuthFieldsOnEveryRun) {
  TempHome home;
  std::string token = auth::testing::IDToken("2100");
  ASSERT_FALSE(auth::SaveToken(token, home.env()));
  RunAll(home.env());  // marker written; the identity has no refresh token yet
  auth::IdentityKey key("halv-2100");
  // Stores the identity without refresh token and client ID, but with its own timestamp 5 and
  // lifetime 60, so that the repair has two blanks to fill and two values to leave alone.
  ASSERT_FALSE(auth::SaveIdentityTokenFull(key, auth::IdentityToken{token, "", "", 5, 60}, home.env()));
  ASSERT_FALSE(auth::SaveRefreshToken("rt2", home.env()));
  ASSERT_FALSE(auth::SaveOAuthClientID("cid2", home.env()));
  // Every marker exists by now, so what changes in this run is the work of the repair alone.
  RunAll(home.env());
  auto tok = auth::LoadIdentityTokenFull(key, home.env());
  EXPECT_EQ(tok->RefreshToken, "rt2");
  EXPECT_EQ(tok->ClientID, "cid2");
  // The repair must not replace the whole record: the timestamp and lifetime are still those saved
  // with the identity.
  EXPECT_EQ(tok->TimestampMs, 5);
  EXPECT_EQ(tok->ExpiresIn, 60);
}

}  // namespace
}  // namespace zarn::store
