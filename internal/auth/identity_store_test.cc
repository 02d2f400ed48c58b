/*
 * Tests the credential store on disk: one folder per identity key under the identities folder,
 * with a JSON file for each kind of record. The store tests build a fresh TempHome and pass its
 * env() to the store calls, then read results back through the loaders or compare the raw files.
 * Save, Clear and Remove calls return an error value, so ASSERT_FALSE on them means success, while
 * a loader's result is true on success. Unsafe keys, symbolic links, damaged files and listing
 * order have tests of their own.
 */
#include "internal/auth/identity_store.h"

#include <sys/stat.h>
#include <utime.h>

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "base/files/files.h"
#include "tests/common/temp_home.h"

namespace zarn::auth {
namespace {

namespace fs = std::filesystem;
using store::files::TempHome;
using store::files::FileMode;
using store::files::ReadText;
using store::files::WriteText;

// Builds a key straight from the text, without the trimming and checks of NewIdentityKey, so tests
// can also hold unsafe keys such as "../../evil".
IdentityKey Key(std::string k) { return IdentityKey(std::move(k)); }

// Both parts are trimmed and then joined with a hyphen, so " halv " and " 1001 " give "halv-1001".
// A part made only of blanks, a tab included, counts as empty, and the error names the part at
// fault.
TEST(IdentityKeyTest, NewKeyTrimsAndJoins) {
  auto k = NewIdentityKey(" halv ", " 1001 ");
  ASSERT_TRUE(k);
  EXPECT_EQ(k->String(), "halv-1001");
  EXPECT_EQ(NewIdentityKey("  ", "1").error().Text(), "identity key: tenant cannot be empty");
  EXPECT_EQ(NewIdentityKey("halv", "\t").error().Text(), "identity key: account_id cannot be empty");
}

TEST(IdentityKeyTest, UnsafeKeysAreRefusedWithTheJoinedKeyQuoted) {
  struct Case {
    // The joined key as the error text shows it: in quotes, with a backslash doubled, a tab as \t
    // and byte 0x7f as \x7f.
    std::string tenant, account, joined_quoted;
  } refused[] = {
      {"halv", "a/b", "\"halv-a/b\""},     {"halv", "a\\b", "\"halv-a\\\\b\""}, {"halv", "1..2", "\"halv-1..2\""},
      {"halv", "1\t2", "\"halv-1\\t2\""}, {".halv", "1", "\".halv-1\""},       {"halv", "1\x7f", "\"halv-1\\x7f\""},
  };
  // The check applies to the joined key: ".halv" and "1" fail because "halv-1" then begins with a
  // dot, and "1..2" fails because the two dots stand inside the key. The message carries the
  // escaped form, so a control character never reaches the output raw.
  for (const auto& c : refused) {
    auto k = NewIdentityKey(c.tenant, c.account);
    ASSERT_FALSE(k) << c.joined_quoted;
    EXPECT_EQ(k.error().Text(),
              "identity key: " + c.joined_quoted + " 含非法字符 (路径分隔符 / .. / 控制字符 / . 前缀), 拒绝使用");
  }
  // A single dot inside the key and non-ASCII letters are allowed; only a leading dot or two dots
  // in a row are refused.
  EXPECT_TRUE(NewIdentityKey("halv", "10.01"));
  EXPECT_TRUE(NewIdentityKey("halv", "账号"));
  // A key joined from two non-empty parts has a hyphen in it and can't be one of these three, so
  // the predicate is tested directly.
  for (std::string bad : {"", ".", ".."}) EXPECT_FALSE(isSafeIdentityKey(bad)) << bad;
}

// The tenant is the text before the first hyphen, so "halv-1001-7" gives "halv" and not
// "halv-1001". With no hyphen, or with one at the very start, the whole key is the tenant, which
// keeps it from being empty here.
TEST(IdentityKeyTest, Tenant) {
  EXPECT_EQ(Key("halv-1001-7").Tenant(), "halv");
  EXPECT_EQ(Key("abc").Tenant(), "abc");
  EXPECT_EQ(Key("-abc").Tenant(), "-abc");
}

TEST(IdentityStore, FilesAreTwoSpaceJSONWithNewlineAndPrivateModes) {
  TempHome home;
  IdentityKey k = Key("halv-1001");
  // The fields are id token, refresh token, client id, timestamp in ms and lifetime, in that
  // order.
  ASSERT_FALSE(SaveIdentityTokenFull(k, IdentityToken{"id", "", "cid", 123, 0}, home.env()));
  std::string dir = IdentityDir(k, home.env());
  EXPECT_EQ(dir, home.app() + "/identities/halv-1001");
  // The empty refresh token and the zero lifetime are left out of the file rather than written as
  // "" and 0. The comparison is on exact bytes, so key order, indent and the final newline all
  // count.
  EXPECT_EQ(ReadText(dir + "/token.json"),
            "{\n  \"id_token\": \"id\",\n  \"client_id\": \"cid\",\n  \"timestamp_ms\": 123\n}\n");
  // The file is for its owner alone (0600), and so are the identity's folder and the identities
  // folder above it (0700), both made by the save.
  EXPECT_EQ(FileMode(dir + "/token.json"), 0600u);
  EXPECT_EQ(FileMode(dir), 0700u);
  EXPECT_EQ(FileMode(IdentitiesDir(home.env())), 0700u);

  ASSERT_FALSE(SaveIdentityAPIKey(k, "key", "", "", home.env()));
  EXPECT_EQ(ReadText(dir + "/apikey.json"), "{\n  \"api_key\": \"key\"\n}\n");
  // The fields left out of the file load as empty strings, not as an error.
  auto api = LoadIdentityAPIKey(k, home.env());
  ASSERT_TRUE(api);
  EXPECT_EQ(api->UID, "");
  EXPECT_EQ(api->ProjectName, "");

  ASSERT_FALSE(SaveIdentityMetadataFull(k, "", "1001", "", false, home.env()));
  // The site is written even when empty, unlike the user name and the root flag, which are left
  // out when empty or false.
  EXPECT_EQ(ReadText(dir + "/metadata.json"), "{\n  \"site\": \"\",\n  \"account_id\": \"1001\"\n}\n");
}

// All five records are saved before the first one is loaded, so a save that disturbed another
// record's file would show up here.
TEST(IdentityStore, RoundTripsEveryFile) {
  TempHome home;
  IdentityKey k = Key("halv-1");
  ASSERT_FALSE(SaveIdentitySTS(k, "ak", "sk", "st", 99, home.env()));
  ASSERT_FALSE(SaveIdentityAKSK(k, "a", "s", home.env()));
  ASSERT_FALSE(SaveIdentityUserID(k, "u7", home.env()));
  ASSERT_FALSE(SaveIdentityMetadataFull(k, "site", "1", "bob", true, home.env()));
  ASSERT_FALSE(SaveIdentityTokenFull(k, IdentityToken{"id", "rt", "cid", 5, 3600}, home.env()));
  auto sts = LoadIdentitySTS(k, home.env());
  ASSERT_TRUE(sts);
  EXPECT_EQ(sts->SessionToken, "st");
  EXPECT_EQ(sts->ExpiresAt, 99);
  EXPECT_EQ(LoadIdentityAKSK(k, home.env())->SK, "s");
  EXPECT_EQ(*LoadIdentityUserID(k, home.env()), "u7");
  auto md = LoadIdentityMetadata(k, home.env());
  EXPECT_TRUE(md->IsRoot);
  EXPECT_EQ(md->UserName, "bob");
  // Three loaders read the one saved token: the full record, the refresh token alone, and the
  // token with its timestamp.
  auto full = LoadIdentityTokenFull(k, home.env());
  EXPECT_EQ(full->ExpiresIn, 3600);
  EXPECT_EQ(*LoadIdentityRefreshToken(k, home.env()), "rt");
  EXPECT_EQ(LoadIdentityToken(k, home.env())->timestamp_ms, 5);
}

// Saving doesn't check the content: each save below succeeds with a needed value empty, and it is
// the loader that reports the gap, naming the identity.
TEST(IdentityStore, ShortContentErrors) {
  TempHome home;
  IdentityKey k = Key("halv-1001");
  ASSERT_FALSE(SaveIdentityTokenFull(k, IdentityToken{"", "", "cid", 1, 0}, home.env()));
  EXPECT_EQ(LoadIdentityToken(k, home.env()).error().Text(), "identity halv-1001: token is empty");
  EXPECT_EQ(LoadIdentityTokenFull(k, home.env()).error().Text(), "identity halv-1001: token is empty");
  // The file without an id token is still readable for its other fields: the client id loads
  // although both token loaders fail.
  EXPECT_EQ(*LoadIdentityOAuthClientID(k, home.env()), "cid");
  EXPECT_EQ(LoadIdentityRefreshToken(k, home.env()).error().Text(), "identity halv-1001: refresh_token is empty");
  ASSERT_FALSE(SaveIdentityUserID(k, "", home.env()));
  EXPECT_EQ(LoadIdentityUserID(k, home.env()).error().Text(), "identity halv-1001: user_id is empty");
  ASSERT_FALSE(SaveIdentityAPIKey(k, "", "u", "p", home.env()));
  EXPECT_EQ(LoadIdentityAPIKey(k, home.env()).error().Text(), "identity halv-1001: api_key is empty");
  ASSERT_FALSE(SaveIdentityAKSK(k, "a", "", home.env()));
  // One empty half is enough to refuse the pair; here the access key is present and the secret is
  // not.
  EXPECT_EQ(LoadIdentityAKSK(k, home.env()).error().Text(), "identity halv-1001: ak/sk incomplete");
  ASSERT_FALSE(SaveIdentitySTS(k, "a", "s", "", 0, home.env()));
  // All three STS strings are needed; an empty session token alone makes the set incomplete.
  EXPECT_EQ(LoadIdentitySTS(k, home.env()).error().Text(), "identity halv-1001: sts credentials incomplete");
  ASSERT_FALSE(SaveIdentitySTS(k, "a", "s", "t", 0, home.env()));
  EXPECT_TRUE(LoadIdentitySTS(k, home.env())) << "an expiry of 0 passes the loader";
}

TEST(IdentityStore, MissingAndMalformedFiles) {
  TempHome home;
  IdentityKey k = Key("halv-1");
  auto missing = LoadIdentitySTS(k, home.env());
  ASSERT_FALSE(missing);
  // Callers can tell "never saved" from "damaged" by this check, so the loader must pass the
  // not-found error on in a form IsNotExist still recognises.
  EXPECT_TRUE(store::files::IsNotExist(missing.error()));

  std::string path = IdentityDir(k, home.env()) + "/token.json";
  // The four cases are broken syntax, an array where an object belongs, a number in a string
  // field, and text after a complete object. Each must fail as a parse error that starts with the
  // file's path.
  for (std::string bad : {"{not json", "[1,2]", "{\"id_token\": 5}", "{\"id_token\":\"a\"} trailing"}) {
    WriteText(path, bad);
    auto r = LoadIdentityTokenFull(k, home.env());
    ASSERT_FALSE(r) << bad;
    EXPECT_TRUE(r.error().Text().starts_with("parse " + path + ": ")) << r.error().Text();
    EXPECT_EQ(ReadText(path), bad) << "a bad file is left as it was";
  }
}

TEST(IdentityStore, JSONKeysMatchRegardlessOfCase) {
  TempHome home;
  IdentityKey k = Key("halv-1");
  // The key differs from "user_id" only in case and still fills the field, and the unknown "extra"
  // is ignored.
  WriteText(IdentityDir(k, home.env()) + "/user_id.json", "{\"User_ID\": \"u\", \"extra\": 1}");
  EXPECT_EQ(*LoadIdentityUserID(k, home.env()), "u");
}

TEST(IdentityStore, UnsafeKeysStayInsideTheIdentitiesFolder) {
  TempHome home;
  IdentityKey bad = Key("../../evil");
  // The save succeeds, but into one fixed folder that stands in for every unsafe key, so the dots
  // and slashes never become part of a path.
  ASSERT_FALSE(SaveIdentityUserID(bad, "u1", home.env()));
  std::string blocked = IdentitiesDir(home.env()) + "/__invalid_identity_key_blocked__";
  EXPECT_TRUE(fs::exists(blocked + "/user_id.json"));
  EXPECT_FALSE(fs::exists(home.path() + "/../evil"));
  EXPECT_EQ(*LoadIdentityUserID(Key("a/b"), home.env()), "u1") << "every unsafe key reads the blocked folder";
  // Removal is stricter than saving and loading: it refuses an unsafe key instead of acting on the
  // shared folder, where it would delete what another unsafe key had saved.
  EXPECT_EQ(RemoveIdentity(bad, home.env()).Text(), "identity key \"../../evil\" 非法, 拒绝 RemoveAll (路径穿越防御)");
  EXPECT_EQ(ClearIdentitySTS(bad, home.env()).Text(), "identity key \"../../evil\" 非法, 拒绝 Clear STS");
  EXPECT_EQ(PurgeIdentityCredentials(bad, home.env()).error().Text(),
            "identity key \"../../evil\" 非法, 拒绝 Purge credentials");
  // The shared folder still has its file after the three refusals.
  EXPECT_TRUE(fs::exists(blocked + "/user_id.json"));
}

TEST(IdentityStore, PurgeKeepsUserIDAndMetadata) {
  TempHome home;
  IdentityKey k = Key("halv-1");
  ASSERT_FALSE(SaveIdentityTokenFull(k, IdentityToken{"id", "", "", 1, 0}, home.env()));
  ASSERT_FALSE(SaveIdentitySTS(k, "a", "s", "t", 1, home.env()));
  ASSERT_FALSE(SaveIdentityAPIKey(k, "k", "", "", home.env()));
  ASSERT_FALSE(SaveIdentityAKSK(k, "a", "s", home.env()));
  ASSERT_FALSE(SaveIdentityUserID(k, "u", home.env()));
  ASSERT_FALSE(SaveIdentityMetadataFull(k, "", "1", "", false, home.env()));
  // The result holds true when at least one file was removed. It is a value and not an error,
  // which is why it is compared with true rather than tested for success.
  EXPECT_EQ(PurgeIdentityCredentials(k, home.env()), true);
  std::vector<std::string> left;
  for (const auto& e : fs::directory_iterator(IdentityDir(k, home.env()))) left.push_back(e.path().filename().string());
  // The directory iterator gives names in no fixed order, so they are sorted before the
  // comparison.
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{"metadata.json", "user_id.json"}));
  EXPECT_EQ(PurgeIdentityCredentials(k, home.env()), false) << "missing files are no error, and nothing was removed";
  // Clearing an STS file that the purge already took is no error.
  EXPECT_FALSE(ClearIdentitySTS(k, home.env()));
  ASSERT_FALSE(RemoveIdentity(k, home.env()));
  EXPECT_FALSE(fs::exists(IdentityDir(k, home.env())));
  // A second removal finds no folder and still succeeds, so callers need not check first.
  EXPECT_FALSE(RemoveIdentity(k, home.env()));
}

// Credentials land in the identity folder itself: a linked folder is
// refused, naming it, for writing and for removal, and a link in a file's
// place is replaced (its target left as it was).
TEST(IdentityStore, NothingIsWrittenOrRemovedThroughALink) {
  TempHome home;
  const std::string outside = home.path() + "/outside";
  fs::create_directories(outside);
  fs::create_directories(IdentitiesDir(home.env()));
  IdentityKey linked = Key("halv-1");
  // The identity's own folder is the link here, and the target holds a token file that belongs to
  // someone else.
  fs::create_directory_symlink(outside, IdentityDir(linked, home.env()));
  WriteText(outside + "/token.json", "{\"id_token\": \"theirs\", \"timestamp_ms\": 1}\n");
  const std::string refusal = "identity folder " + IdentityDir(linked, home.env()) +
                              " is a symbolic link; credentials are not written or removed through it";
  EXPECT_EQ(SaveIdentitySTS(linked, "a", "s", "t", 1, home.env()).Text(), refusal);
  EXPECT_EQ(PurgeIdentityCredentials(linked, home.env()).error().Text(), refusal);
  EXPECT_EQ(ClearIdentitySTS(linked, home.env()).Text(), refusal);
  // Neither direction went through the link: no sts.json appeared in the target, and its
  // token.json was not purged.
  EXPECT_FALSE(fs::exists(outside + "/sts.json"));
  EXPECT_TRUE(fs::exists(outside + "/token.json"));

  IdentityKey k = Key("halv-2");
  fs::create_directories(IdentityDir(k, home.env()));
  // Now the folder is real and only the file in it is a link.
  fs::create_symlink(outside + "/token.json", IdentityDir(k, home.env()) + "/token.json");
  ASSERT_FALSE(SaveIdentityTokenFull(k, IdentityToken{"mine", "", "", 2, 0}, home.env()));
  // The save put a new regular file with mode 0600 in the link's place. Writing through the link
  // would have overwritten the outside file, whose text is compared below.
  EXPECT_FALSE(fs::is_symlink(IdentityDir(k, home.env()) + "/token.json"));
  EXPECT_EQ(FileMode(IdentityDir(k, home.env()) + "/token.json"), 0600u);
  EXPECT_EQ(LoadIdentityToken(k, home.env())->token, "mine");
  EXPECT_EQ(ReadText(outside + "/token.json"), "{\"id_token\": \"theirs\", \"timestamp_ms\": 1}\n");
}

TEST(IdentityStore, ListingAndOrder) {
  TempHome home;
  EXPECT_TRUE(ListIdentities(home.env())->empty()) << "no folder is an empty list";
  // With nobody signed in the result is an empty key, not an error.
  EXPECT_TRUE(MostRecentIdentity("halv", home.env()).empty());
  ASSERT_FALSE(SaveIdentityTokenFull(Key("halv-1"), IdentityToken{"a", "", "", 100, 0}, home.env()));
  ASSERT_FALSE(SaveIdentityTokenFull(Key("halv-2"), IdentityToken{"b", "", "", 200, 0}, home.env()));
  ASSERT_FALSE(SaveIdentityUserID(Key("halv-0"), "u", home.env()));  // neither token nor metadata
  ASSERT_FALSE(SaveIdentityUserID(Key("other-9"), "u", home.env()));
  // This makes the shared folder for unsafe keys, which must not show up as an identity in the
  // list.
  ASSERT_FALSE(SaveIdentityUserID(Key("x/y"), "u", home.env()));  // the blocked folder
  fs::create_directories(IdentitiesDir(home.env()) + "/.dot-1");
  WriteText(IdentitiesDir(home.env()) + "/plain-file", "x");
  auto all = ListIdentities(home.env());
  ASSERT_TRUE(all);
  std::vector<std::string> names;
  for (const auto& k : *all) names.push_back(k.String());
  // Names come in ascending order. A folder with a leading dot is listed, while the plain file and
  // the shared folder for unsafe keys are not.
  EXPECT_EQ(names, (std::vector<std::string>{".dot-1", "halv-0", "halv-1", "halv-2", "other-9"}));

  auto halv = ListIdentitiesByTenant("halv", home.env());
  ASSERT_TRUE(halv);
  ASSERT_EQ(halv->size(), 3u);
  // Within a tenant the newest comes first: timestamp 200 before 100, then halv-0, which has
  // neither token nor metadata to date it. The folder other-9 is filtered out.
  EXPECT_EQ((*halv)[0].String(), "halv-2");
  EXPECT_EQ((*halv)[1].String(), "halv-1");
  EXPECT_EQ((*halv)[2].String(), "halv-0");
  EXPECT_EQ(MostRecentIdentity("halv", home.env()).String(), "halv-2");

  // Without a token the metadata file's time counts.
  ASSERT_FALSE(SaveIdentityMetadataFull(Key("halv-0"), "", "0", "", false, home.env()));
  // The tokens' times are 100 and 200 ms after the epoch, while the metadata file was written just
  // now, so halv-0 moves from last place to first.
  EXPECT_EQ(MostRecentIdentity("halv", home.env()).String(), "halv-0");
}

TEST(IdentityStore, RemoveAllKeepsUnsafeNamesAndPlainFiles) {
  TempHome home;
  EXPECT_FALSE(RemoveAllIdentities(home.env())) << "no folder is no error";
  ASSERT_FALSE(SaveIdentityUserID(Key("halv-1"), "u", home.env()));
  // The unsafe key's data goes to the shared folder. That folder's own name passes the key check,
  // so it is removed below along with halv-1.
  ASSERT_FALSE(SaveIdentityUserID(Key("../x"), "u", home.env()));
  fs::create_directories(IdentitiesDir(home.env()) + "/.hidden");
  WriteText(IdentitiesDir(home.env()) + "/plain", "x");
  ASSERT_FALSE(RemoveAllIdentities(home.env()));
  EXPECT_FALSE(fs::exists(IdentitiesDir(home.env()) + "/halv-1"));
  EXPECT_FALSE(fs::exists(IdentitiesDir(home.env()) + "/__invalid_identity_key_blocked__"));
  // A name with a leading dot fails the key check and is skipped, as is anything that is not a
  // folder; the call still reports success.
  EXPECT_TRUE(fs::exists(IdentitiesDir(home.env()) + "/.hidden"));
  EXPECT_TRUE(fs::exists(IdentitiesDir(home.env()) + "/plain"));
}

TEST(IdentityStore, HintTexts) {
  // A null argument gets the general wording, with halv-sso as the login to run.
  EXPECT_EQ(LoginHintFor(nullptr), "run `zarncli auth login` or `zarncli auth login halv-sso`");
  EXPECT_EQ(RefreshHintFor(nullptr), "SSO token expired; run `zarncli auth login halv-sso` to refresh");
  EXPECT_EQ(LoginCmdFor(nullptr), "zarncli auth login halv-sso");
}

}  // namespace
}  // namespace zarn::auth
