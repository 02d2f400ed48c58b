/*
 * Runs the profiles-file operations against real files in a throwaway home and compares the
 * reloaded records, the exact text, the file modes or the error messages. TempHome supplies the
 * Env that leads each call to that home, and some tests write raw text first to reach states that
 * the API would not produce. Two tests fork processes to show that the store lock covers the whole
 * of a change. An Error counts as true when something failed, so ASSERT_FALSE around a save means
 * that it worked.
 */
#include "internal/store/config_file.h"

#include <yaml-cpp/yaml.h>

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include <gtest/gtest.h>

#include "base/core/json_library.h"
#include "base/files/files.h"
#include "internal/auth/identity_store.h"
#include "internal/auth/store_lock.h"
#include "tests/common/temp_home.h"

namespace zarn::store {
namespace {

namespace fs = std::filesystem;
using files::FileMode;
using files::ReadText;
using files::TempHome;
using files::WriteText;

// Fills just the tenant, the type and perhaps a key. Empty fields are left out when the file is
// written, which keeps the expected texts short.
core::ProfileConfig Profile(std::string type, std::string api_key = "") {
  core::ProfileConfig p;
  p.Tenant = "halv";
  p.Type = std::move(type);
  p.APIKey = std::move(api_key);
  return p;
}

TEST(ConfigFile, SaveIntoMissingHomeCreatesPrivateFolderAndFileAndDefault) {
  TempHome home;
  ASSERT_FALSE(SaveProfile("a", Profile("platform"), false, home.env()));
  // The test never creates this folder; the save has to make it, with access for the owner alone.
  EXPECT_EQ(FileMode(home.app()), 0700u);
  EXPECT_EQ(FileMode(ConfigPath(home.env())), 0600u);
  auto f = LoadConfigFile(home.env());
  ASSERT_TRUE(f) << f.error().Text();
  // The save did not ask for the default role; the first profile gets it because there was none.
  EXPECT_EQ(f->DefaultProfile, "a");
  // Compares the full text, so an empty api_key or an empty resources block slipping into the file
  // would be noticed.
  EXPECT_EQ(ReadText(ConfigPath(home.env())),
            "default_profile: a\n"
            "profiles:\n"
            "  a:\n"
            "    tenant: halv\n"
            "    type: platform\n");
}

// Processes that each change the file at once: the lock is held from the
// read to the rename, so no change overwrites another's. The change waits
// a little inside the lock to make the window wide.
TEST(UpdateConfigFile, ParallelProcessesKeepEveryChange) {
  TempHome home;
  // Saved before the fork so that each child finds the same entry to extend.
  ASSERT_FALSE(SaveProfile("base", Profile("platform"), true, home.env()));
  constexpr int kProcs = 8;
  std::vector<pid_t> children;
  for (int i = 0; i < kProcs; ++i) {
    pid_t pid = fork();
    if (pid == 0) {
      Error err = UpdateConfigFile(
          [i](core::ConfigFile& file) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            // Each child adds a profile of its own and also appends to one shared list, so an
            // overwritten change would show up in either count.
            file.Profiles["p" + std::to_string(i)] = Profile("platform");
            file.Profiles["base"]->AvailableAPIKeys.push_back("k" + std::to_string(i));
            return Error();
          },
          WhenMissing::kStartEmpty, home.env());
      // _exit skips destructors and exit handlers; a normal return would let the child delete the
      // home that the parent and the other children still use. The exit code carries the result
      // back.
      _exit(err ? 1 : 0);
    }
    children.push_back(pid);
  }
  for (pid_t pid : children) {
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    // A child that crashed has no exit code to trust, so a normal end is required first.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  auto f = LoadConfigFile(home.env());
  ASSERT_TRUE(f) << f.error().Text();
  // Eight children and the base profile make nine entries, and the shared list must hold eight
  // keys.
  EXPECT_EQ(f->Profiles.size(), static_cast<size_t>(kProcs + 1));
  EXPECT_EQ(f->Profiles.at("base")->AvailableAPIKeys.size(), static_cast<size_t>(kProcs));
}

TEST(UpdateConfigFile, AFailedOrEmptyChangeWritesNothing) {
  TempHome home;
  // A missing file: an empty start, or an error when asked for.
  EXPECT_FALSE(UpdateConfigFile([](core::ConfigFile&) { return NoChange(); }, WhenMissing::kStartEmpty, home.env()));
  // NoChange after an empty start must not leave an empty file behind.
  EXPECT_FALSE(fs::exists(ConfigPath(home.env())));
  // The change itself would succeed; the error comes from the load, before the change is called.
  Error missing = UpdateConfigFile([](core::ConfigFile&) { return Error(); }, WhenMissing::kFail, home.env());
  EXPECT_TRUE(files::IsNotExist(missing)) << missing.Text();
  EXPECT_FALSE(fs::exists(ConfigPath(home.env())));

  ASSERT_FALSE(SaveProfile("a", Profile("platform", "sk-aaaaaaaaaa"), true, home.env()));
  const std::string before = ReadText(ConfigPath(home.env()));
  // The profiles are cleared in memory before the refusal, so an unchanged file shows that the
  // edit was thrown away.
  Error refused = UpdateConfigFile(
      [](core::ConfigFile& file) {
        file.Profiles.clear();
        return Error::New("no");
      },
      WhenMissing::kStartEmpty, home.env());
  EXPECT_EQ(refused.Text(), "no");
  EXPECT_EQ(ReadText(ConfigPath(home.env())), before);

  // A file that does not decode is reported and left as it is.
  WriteText(ConfigPath(home.env()), "profiles: [");
  // kStartEmpty forgives a missing file but not a broken one; otherwise the user's text would be
  // lost to an empty start.
  Error broken = UpdateConfigFile([](core::ConfigFile&) { return Error(); }, WhenMissing::kStartEmpty, home.env());
  EXPECT_TRUE(broken);
  EXPECT_EQ(ReadText(ConfigPath(home.env())), "profiles: [");
}

TEST(ConfigFile, DefaultMovesOnlyWhenAsked) {
  TempHome home;
  ASSERT_FALSE(SaveProfile("a", Profile("platform"), false, home.env()));
  ASSERT_FALSE(SaveProfile("b", Profile("coding-plan"), false, home.env()));
  // a became the default as the first profile, and saving b without asking leaves it so. Saving c
  // with the flag set moves it.
  EXPECT_EQ(LoadConfigFile(home.env())->DefaultProfile, "a");
  ASSERT_FALSE(SaveProfile("c", Profile("agent-plan"), true, home.env()));
  EXPECT_EQ(LoadConfigFile(home.env())->DefaultProfile, "c");
  ASSERT_FALSE(SetDefaultProfile("b", home.env()));
  EXPECT_EQ(LoadConfigFile(home.env())->DefaultProfile, "b");
  // Setting and deleting an unknown name fail with the same message, the name in quotes.
  EXPECT_EQ(SetDefaultProfile("zz", home.env()).Text(), "profile \"zz\" not found");
  EXPECT_EQ(DeleteProfile("zz", home.env()).Text(), "profile \"zz\" not found");
  EXPECT_EQ(SaveProfile("", Profile("x"), false, home.env()).Text(), "profile name cannot be empty");
}

TEST(ConfigFile, MissingFile) {
  TempHome home;
  auto f = LoadConfigFile(home.env());
  ASSERT_FALSE(f);
  EXPECT_TRUE(files::IsNotExist(f.error()));
  // These two need an existing file, so the error is the missing file and not an unknown profile.
  EXPECT_TRUE(files::IsNotExist(SetDefaultProfile("a", home.env())));
  EXPECT_TRUE(files::IsNotExist(DeleteProfile("a", home.env())));
  // Removing and purging count as done when there is nothing to remove, so a sign-out in a new
  // home succeeds.
  EXPECT_FALSE(RemoveConfig(home.env()));
  auto purge = PurgeProfileCredentials(home.env());
  EXPECT_FALSE(purge.err);
  EXPECT_TRUE(purge.reports.empty());
}

TEST(ConfigFile, EverythingRoundTrips) {
  TempHome home;
  core::ProfileConfig p;
  p.Tenant = "halv";
  p.IdentityKey = "halv-2100001234";
  p.APIKey = "k-1";
  p.AK = "AKLT";
  p.SK = "secret==";
  p.BaseURL = "https://x.example/api/v3";
  p.AnthropicBaseURL = "https://x.example/api";
  p.Region = "cn-beijing";
  // A text that YAML would read as a boolean if it were written plain; the project below would be
  // read as a number. Both have to come back as the same strings.
  p.DefaultModel = "true";
  p.Env = "prod";
  p.Type = "agent-plan";
  p.Project = "123";
  p.OwnerQrn = "qrn:iam::1:user/a";
  // The word null would be read as no value, and the outer spaces would be lost, unless the writer
  // quotes them.
  p.AvailableAPIKeys = {"k-1", "null", "  padded "};
  p.PlanTier = "max";
  // Holds a colon followed by a space and a space followed by a number sign, which plain YAML
  // would take for a mapping and a comment.
  p.Label = "工作: 主账号 #1";
  p.ExpiresAt = 1782900000;
  p.Resources.Text.Default = "m-text";
  // Image is left unset on purpose; its absence is checked in the written file below.
  p.Resources.Video.Default = "m-video";
  core::ConfigFile in;
  // Some YAML readers take yes for a boolean. It serves both as the default and as a map key, so
  // both positions are tested.
  in.DefaultProfile = "yes";
  in.Profiles["yes"] = p;
  in.Profiles["empty"] = core::ProfileConfig{};
  // A null entry and a profile with empty fields are different states, and each must come back as
  // itself.
  in.Profiles["nulled"] = std::nullopt;
  ASSERT_FALSE(SaveConfigFile(in, home.env()));
  auto out = LoadConfigFile(home.env());
  ASSERT_TRUE(out) << out.error().Text();
  EXPECT_EQ(out->DefaultProfile, "yes");
  ASSERT_EQ(out->Profiles.size(), 3u);
  // Compares the whole record, so a field lost on the way fails here.
  EXPECT_EQ(out->Profiles.at("yes"), p);
  EXPECT_EQ(out->Profiles.at("empty"), core::ProfileConfig{});
  EXPECT_FALSE(out->Profiles.at("nulled").has_value());

  // The library reads the same document with the same texts.
  YAML::Node n = YAML::LoadFile(ConfigPath(home.env()));
  EXPECT_EQ(n["profiles"]["yes"]["project"].Scalar(), "123");
  // yaml-cpp gives a quoted scalar the tag ! and a plain one the tag ?, so this shows that 123 was
  // written in quotes.
  EXPECT_EQ(n["profiles"]["yes"]["project"].Tag(), "!");
  EXPECT_EQ(n["profiles"]["yes"]["expires_at"].as<int64_t>(), 1782900000);
  EXPECT_EQ(n["profiles"]["yes"]["resources"]["video"]["default"].Scalar(), "m-video");
  // A lookup of a missing key gives a node that tests false, so the unset image part was left out
  // of the file.
  EXPECT_FALSE(n["profiles"]["yes"]["resources"]["image"]);
  EXPECT_TRUE(n["profiles"]["nulled"].IsNull());
  EXPECT_EQ(n["profiles"]["empty"].size(), 0u);
}

// Looks at the tree before it becomes YAML: profile a keeps the one part that is set, while b
// loses resources altogether.
TEST(ConfigFile, ResourcesLeftOutWhenAllEmpty) {
  TempHome home;
  core::ConfigFile f;
  core::ProfileConfig p;
  p.Type = "platform";
  p.Resources.Image.Default = "img";
  f.Profiles["a"] = p;
  f.Profiles["b"] = Profile("platform");
  auto tree = ConfigFileTree(f);
  EXPECT_EQ(tree["profiles"]["a"]["resources"].dump(), R"({"image":{"default":"img"}})");
  EXPECT_FALSE(tree["profiles"]["b"].contains("resources"));
}

TEST(ConfigFile, DecodingRules) {
  TempHome home;
  struct Case {
    std::string text;
    bool ok;
    // Holds the expected project of profile a when the case is to succeed, and otherwise the start
    // of the error after the file's path. A number or a boolean is taken as its text for a string
    // field, ~ gives an empty one, and an unknown key is skipped.
    std::string project_or_error;
  } cases[] = {
      {"", true, ""},
      {"profiles:\n  a:\n    project: 123\n", true, "123"},
      {"profiles:\n  a:\n    project: true\n", true, "true"},
      {"profiles:\n  a:\n    project: ~\n", true, ""},
      {"profiles:\n  a:\n    project: p\n    unknown_key: [1, 2]\n", true, "p"},
      {"profiles:\n  a:\n    expires_at: \"12\"\n", false,
       "yaml: line 3: cannot unmarshal the value of key \"expires_at\" into int64"},
      {"profiles:\n  a:\n    project: [1]\n", false,
       "yaml: line 3: cannot unmarshal the value of key \"project\" into string"},
      {"profiles: [1]\n", false, "yaml: line 1: cannot unmarshal the value of key \"profiles\" into map[string]"},
      {"just text\n", false, "yaml: line 1: cannot unmarshal the document into ConfigFile"},
      {"profiles:\n  a:\n    available_api_keys:\n      - [sk-nested-secret]\n", false,
       "yaml: line 4: cannot unmarshal the value of key \"available_api_keys\" into string"},
      {"profiles:\n  ? [k]\n  : {}\n", false,
       "yaml: line 2: cannot unmarshal a mapping key under \"profiles\" into string"},
      {"profiles:\n  a: {\n", false, "yaml: line"},
  };
  for (const auto& c : cases) {
    WriteText(ConfigPath(home.env()), c.text);
    auto f = LoadConfigFile(home.env());
    if (c.ok) {
      ASSERT_TRUE(f) << c.text << ": " << f.error().Text();
      // The empty document has no profile a, which this treats like an empty project.
      std::string project = f->Profiles.contains("a") ? f->Profiles.at("a")->Project : "";
      EXPECT_EQ(project, c.project_or_error) << c.text;
    } else {
      ASSERT_FALSE(f) << c.text;
      // Compares the start alone, because the last case gives no more than the general form of the
      // parser's message. The path in front tells the user which file to mend.
      EXPECT_TRUE(f.error().Text().starts_with(ConfigPath(home.env()) + ": " + c.project_or_error)) << f.error().Text();
    }
  }
}

// A value the decoder cannot use is named by line, key and type; the value
// itself (a secret in the wrong place) never appears in the error.
TEST(ConfigFile, DecodeErrorsNeverQuoteTheValue) {
  TempHome home;
  struct Case {
    // The keys are put where the decoder expects another type: a plain text in place of a list, a
    // mapping key under api_key, a list for a text, and the document itself.
    std::string text, error;
  } cases[] = {
      {"profiles:\n  a:\n    available_api_keys: sk-live-0123456789abcdef\n",
       "yaml: line 3: cannot unmarshal the value of key \"available_api_keys\" into []string"},
      {"profiles:\n  a:\n    api_key:\n      sk-live-0123456789abcdef: 1\n",
       "yaml: line 4: cannot unmarshal the value of key \"api_key\" into string"},
      {"default_profile: [sk-live-0123456789abcdef]\n",
       "yaml: line 1: cannot unmarshal the value of key \"default_profile\" into string"},
      {"sk-live-0123456789abcdef\n", "yaml: line 1: cannot unmarshal the document into ConfigFile"},
  };
  for (const auto& c : cases) {
    WriteText(ConfigPath(home.env()), c.text);
    auto f = LoadConfigFile(home.env());
    ASSERT_FALSE(f) << c.text;
    // Requires the exact text here, where a prefix would not do: a value quoted at the end of the
    // message has to fail the test.
    EXPECT_EQ(f.error().Text(), ConfigPath(home.env()) + ": " + c.error);
  }
}

// What a conforming YAML parser refuses is refused (yaml-cpp alone reads
// some of it as a document), and a refused file is never rewritten.
TEST(ConfigFile, MalformedFileIsNeverReplaced) {
  TempHome home;
  struct Case {
    std::string text, error;
  } cases[] = {
      {"profiles:\n  a: {\n", "yaml: line 3: while parsing a flow node: did not find expected node content"},
      {"default_profile: a\nprofiles:\n  a:\n    api_key: \"sk-unterminated",
       "yaml: line 4: while scanning a quoted scalar: found unexpected end of stream"},
      {"default_profile: a\nprofiles:\n  a:\n    api_key: 'sk-unterminated\n",
       "yaml: line 4: while scanning a quoted scalar: found unexpected end of stream"},
      {"default_profile: a\nprofiles:\n  a:\n    region: r\n    api_key\n",
       "yaml: line 5: while scanning a simple key: could not find expected ':'"},
      {"default_profile: a\ndefault_profile: b\n", "yaml: line 2: mapping key \"default_profile\" already defined at line 1"},
      {"profiles:\n  a:\n    region: r\n  b: {}\n  a:\n    region: s\n",
       "yaml: line 5: mapping key \"a\" already defined at line 2"},
      {"profiles:\n  a:\n    region: r\n    \"region\": s\n", "yaml: line 4: mapping key \"region\" already defined at line 3"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    WriteText(ConfigPath(home.env()), c.text);
    auto f = LoadConfigFile(home.env());
    ASSERT_FALSE(f);
    EXPECT_TRUE(f.error().Text().starts_with(ConfigPath(home.env()) + ": " + c.error)) << f.error().Text();
    // The save must fail although it may start from an empty file, and the other operations fail
    // as well. Each would otherwise rewrite the file from records that do not match its text.
    EXPECT_TRUE(SaveProfile("b", Profile("platform"), true, home.env()));
    EXPECT_TRUE(SetDefaultProfile("a", home.env()));
    EXPECT_TRUE(DeleteProfile("a", home.env()));
    EXPECT_TRUE(PurgeProfileCredentials(home.env()).err);
    // Compared after the four attempts, so a rewrite by any of them would show.
    EXPECT_EQ(ReadText(ConfigPath(home.env())), c.text);
  }
}

// Duplicates are counted within one mapping: region may stand in both a and b, and a list may
// repeat the value k.
TEST(ConfigFile, TheSameKeyInDifferentMappingsIsFine) {
  TempHome home;
  WriteText(ConfigPath(home.env()), "default_profile: a\nprofiles:\n  a:\n    region: r\n  b:\n    region: s\n"
                          "    available_api_keys: [k, k]\n");
  auto f = LoadConfigFile(home.env());
  ASSERT_TRUE(f) << f.error().Text();
  EXPECT_EQ(f->Profiles.at("b")->Region, "s");
}

// The migrations' backup copies of config.yaml hold the same keys: a reset
// and a purge take them along.
TEST(ConfigFile, ResetAndPurgeRemoveTheMigrationBackups) {
  // The same setup goes through both ways of clearing, each in a home of its own.
  for (bool reset : {true, false}) {
    SCOPED_TRACE(reset ? "reset" : "purge");
    TempHome home;
    ASSERT_FALSE(SaveProfile("a", Profile("platform", "sk-secret"), true, home.env()));
    // The third path is the temporary file of an interrupted backup write; it can hold the same
    // keys and must go too.
    const std::string backups[] = {ConfigPath(home.env()) + ".pre-profile-v1.bak", ConfigPath(home.env()) + ".pre-resources.bak",
                                   home.app() + "/.config.yaml.pre-resources.bak.tmp-a1B2c3"};
    for (const auto& b : backups) WriteText(b, "profiles:\n  a:\n    api_key: sk-secret\n");
    if (reset) {
      ASSERT_FALSE(RemoveConfig(home.env()));
    } else {
      ASSERT_FALSE(PurgeProfileCredentials(home.env()).err);
    }
    for (const auto& b : backups) EXPECT_FALSE(fs::exists(b)) << b;
    // A reset removes the profiles file along with the backups, while a purge keeps it and empties
    // its keys.
    EXPECT_EQ(fs::exists(ConfigPath(home.env())), !reset);
  }
}

TEST(ConfigFile, NullEntriesCountAsPresent) {
  TempHome home;
  WriteText(ConfigPath(home.env()), "default_profile: b\nprofiles:\n  a: null\n  b:\n    api_key: k\n");
  // The entry a has no value, but its key exists, and that is enough for it to be the default.
  ASSERT_FALSE(SetDefaultProfile("a", home.env()));
  auto purge = PurgeProfileCredentials(home.env());
  ASSERT_FALSE(purge.err);
  // The null entry is passed over; b alone had a key to remove.
  ASSERT_EQ(purge.reports.size(), 1u);
  EXPECT_EQ(purge.reports[0].Profile, "b");
  // Deleting works on a null entry too, and as a was the default by now, the role moves to b, the
  // one profile left.
  ASSERT_FALSE(DeleteProfile("a", home.env()));
  auto f = LoadConfigFile(home.env());
  EXPECT_EQ(f->DefaultProfile, "b");
  EXPECT_EQ(f->Profiles.size(), 1u);
}

TEST(ConfigFile, DeletingTheOnlyDefaultLeavesAnEmptyDocument) {
  TempHome home;
  ASSERT_FALSE(SaveProfile("only", Profile("platform"), true, home.env()));
  ASSERT_FALSE(DeleteProfile("only", home.env()));
  // With no default and no profiles nothing is left to write but an empty mapping, and the checks
  // below show that it loads again.
  EXPECT_EQ(ReadText(ConfigPath(home.env())), "{}\n");
  auto f = LoadConfigFile(home.env());
  ASSERT_TRUE(f);
  EXPECT_EQ(f->DefaultProfile, "");
  EXPECT_TRUE(f->Profiles.empty());
}

TEST(ConfigFile, DeletingTheDefaultPicksARemainingProfile) {
  TempHome home;
  ASSERT_FALSE(SaveProfile("m", Profile("platform"), true, home.env()));
  // Saved as m, z, b so that the order of saving and the order of names differ.
  ASSERT_FALSE(SaveProfile("z", Profile("platform"), false, home.env()));
  ASSERT_FALSE(SaveProfile("b", Profile("platform"), false, home.env()));
  ASSERT_FALSE(DeleteProfile("m", home.env()));
  // After m is gone the names in order are b and z, so b is chosen although z was saved earlier.
  EXPECT_EQ(LoadConfigFile(home.env())->DefaultProfile, "b");
}

TEST(ConfigFile, ReplacingAProfileIsOneWriteThatKeepsOrPassesTheDefault) {
  struct Case {
    std::string what, old_name, name, default_before;
    bool make_default;
    // Listed in name order, because the loop below collects the names in the order of the profile
    // map.
    std::vector<std::string> want_names;
    // The cases cover a default that moves with the replaced profile, one that stays on another,
    // one moved on request, a rewrite under the same name, and an old name that does not exist,
    // where nothing is removed and three profiles remain.
    std::string want_default;
  } cases[] = {
      {"the default replaced", "old", "new", "old", false, {"new", "other"}, "new"},
      {"another default kept", "old", "new", "other", false, {"new", "other"}, "other"},
      {"made default", "old", "new", "other", true, {"new", "other"}, "new"},
      {"same name rewritten", "old", "old", "other", false, {"old", "other"}, "other"},
      {"missing old name", "gone", "new", "other", false, {"new", "old", "other"}, "other"},
  };
  for (const auto& c : cases) {
    TempHome home;
    ASSERT_FALSE(SaveProfile("old", Profile("platform", "k-old"), false, home.env()));
    ASSERT_FALSE(SaveProfile("other", Profile("coding-plan"), false, home.env()));
    // The first save made old the default, so each case sets its own starting point explicitly.
    ASSERT_FALSE(SetDefaultProfile(c.default_before, home.env()));
    ASSERT_FALSE(ReplaceProfile(c.old_name, c.name, Profile("platform", "k-new"), c.make_default, home.env())) << c.what;
    auto f = LoadConfigFile(home.env());
    ASSERT_TRUE(f) << c.what;
    std::vector<std::string> names;
    for (const auto& [name, p] : f->Profiles) names.push_back(name);
    EXPECT_EQ(names, c.want_names) << c.what;
    EXPECT_EQ(f->DefaultProfile, c.want_default) << c.what;
    // Shows that the new profile was stored whole, also in the case where the name stays the same.
    EXPECT_EQ(f->Profiles.at(c.name)->APIKey, "k-new") << c.what;
  }
  TempHome home;
  // No file exists in this home; the empty name is refused before that could matter.
  EXPECT_EQ(ReplaceProfile("a", "", Profile("x"), false, home.env()).Text(), "profile name cannot be empty");
}

TEST(ConfigFile, UnknownKeysDisappearOnSave) {
  TempHome home;
  WriteText(ConfigPath(home.env()), "profiles:\n  a:\n    type: agent-plan\n    available_text_models: [m1]\n");
  // Saves another profile, yet the unknown key under a goes too: the whole file is written again
  // from the records, which have no place for it.
  ASSERT_FALSE(SaveProfile("b", Profile("platform"), false, home.env()));
  EXPECT_EQ(ReadText(ConfigPath(home.env())).find("available_text_models"), std::string::npos);
}

TEST(ConfigFile, PurgeStripsKeysAndKeyListsAndReportsThemSorted) {
  TempHome home;
  core::ProfileConfig keys_only;
  // A profile with nothing but a key list must still be reported, since any listed key could be
  // put to use again.
  keys_only.AvailableAPIKeys = {"secret-k1", "secret-k2"};
  core::ProfileConfig all = Profile("platform", "secret-key");
  all.AK = "secret-ak";
  all.SK = "secret-sk";
  all.AvailableAPIKeys = {"secret-key"};
  core::ProfileConfig sk_only;
  sk_only.SK = "secret-s";
  // Saved out of name order, so the sorted reports checked below cannot come from the order of
  // saving.
  ASSERT_FALSE(SaveProfile("z-all", all, true, home.env()));
  ASSERT_FALSE(SaveProfile("keys-only", keys_only, false, home.env()));
  ASSERT_FALSE(SaveProfile("a-sk", sk_only, false, home.env()));
  // The legacy file has an api_key and an sk but no ak, so the purge should name just those two.
  WriteText(LegacyConfigPath(home.env()), R"({"profile":"p","api_key":"k","sk":"s","region":"cn-beijing"})");
  auto r = PurgeProfileCredentials(home.env());
  ASSERT_FALSE(r.err) << r.err.Text();
  ASSERT_EQ(r.reports.size(), 3u);
  EXPECT_EQ(r.reports[0].Profile, "a-sk");
  EXPECT_EQ(r.reports[0].Fields, (std::vector<std::string>{"sk"}));
  EXPECT_EQ(r.reports[1].Profile, "keys-only");
  EXPECT_EQ(r.reports[1].Fields, (std::vector<std::string>{"available_api_keys"}));
  EXPECT_EQ(r.reports[2].Profile, "z-all");
  // Fields follow the fixed order of the purge, with the key list last.
  EXPECT_EQ(r.reports[2].Fields, (std::vector<std::string>{"api_key", "ak", "sk", "available_api_keys"}));
  EXPECT_EQ(r.legacy_fields, (std::vector<std::string>{"api_key", "sk"}));
  // No secret is left in the file; the profiles and the default stay.
  const std::string yaml = ReadText(ConfigPath(home.env()));
  // Each planted value contains the word secret, so one search covers the single keys and the
  // lists.
  EXPECT_EQ(yaml.find("secret"), std::string::npos) << yaml;
  EXPECT_EQ(yaml.find("available_api_keys"), std::string::npos) << yaml;
  EXPECT_EQ(FileMode(ConfigPath(home.env())), 0600u);
  auto f = LoadConfigFile(home.env());
  EXPECT_EQ(f->DefaultProfile, "z-all");
  EXPECT_EQ(f->Profiles.size(), 3u);
  EXPECT_EQ(f->Profiles.at("z-all")->Type, "platform");
  // The emptied keys are gone and the other settings stay. The text ends without a newline, as the
  // purge asks of the JSON writer.
  EXPECT_EQ(ReadText(LegacyConfigPath(home.env())), "{\n  \"profile\": \"p\",\n  \"region\": \"cn-beijing\"\n}");
  EXPECT_EQ(FileMode(LegacyConfigPath(home.env())), 0600u);
  // A second purge finds nothing and writes nothing.
  auto again = PurgeProfileCredentials(home.env());
  EXPECT_FALSE(again.err);
  EXPECT_TRUE(again.reports.empty());
  EXPECT_EQ(ReadText(ConfigPath(home.env())), yaml);
}

// The purge holds the store lock from its read to its write: a profile
// another process saves under the lock meanwhile is purged too, never lost
// and never left with its keys.
TEST(ConfigFile, PurgeWaitsForTheStoreLock) {
  TempHome home;
  ASSERT_FALSE(SaveProfile("a", Profile("platform", "secret-a"), true, home.env()));
  // The pipe tells the parent when the child has the lock; without that signal the purge might run
  // first and find nothing to wait for.
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  const pid_t pid = fork();
  if (pid == 0) {
    auto lock = auth::LockStore(home.env());
    if (!lock || write(ready[1], "x", 1) != 1) _exit(1);
    // Keeps the lock long enough for the parent to start its purge and block on it.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    core::ProfileConfig late = Profile("platform", "secret-late");
    late.AvailableAPIKeys = {"secret-late"};
    // The save takes the store lock again while the child still holds it. Code 1 stands for a
    // failed lock or signal, 2 for a failed save.
    _exit(SaveProfile("late", late, false, home.env()) ? 2 : 0);
  }
  // With the parent's write end closed, a child that dies early makes the read below return 0
  // instead of waiting forever.
  close(ready[1]);
  char c = 0;
  ASSERT_EQ(read(ready[0], &c, 1), 1);
  close(ready[0]);
  // Starts while the child holds the lock, so it must read the file after the late profile has
  // been saved.
  auto r = PurgeProfileCredentials(home.env());
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  ASSERT_FALSE(r.err) << r.err.Text();
  ASSERT_EQ(r.reports.size(), 2u);
  // Reports come in name order, a before late. Had the purge read the file too early, there would
  // be one report.
  EXPECT_EQ(r.reports[1].Profile, "late");
  EXPECT_EQ(r.reports[1].Fields, (std::vector<std::string>{"api_key", "available_api_keys"}));
  const std::string yaml = ReadText(ConfigPath(home.env()));
  EXPECT_EQ(yaml.find("secret"), std::string::npos) << yaml;
  // The profile itself must survive; a purge writing back an older copy of the file would have
  // dropped it.
  EXPECT_NE(yaml.find("late:"), std::string::npos) << yaml;
}

TEST(ConfigFile, PurgeLeavesUndecodableLegacyFileAlone) {
  TempHome home;
  WriteText(LegacyConfigPath(home.env()), "{not json");
  auto r = PurgeProfileCredentials(home.env());
  // A legacy file that cannot be parsed is no failure of the purge, and its text stays as it was.
  EXPECT_FALSE(r.err);
  EXPECT_TRUE(r.legacy_fields.empty());
  EXPECT_EQ(ReadText(LegacyConfigPath(home.env())), "{not json");
}

TEST(ConfigFile, PurgeIdentityStoreAndRemoveConfig) {
  TempHome home;
  // With no identities stored the answer is an empty list.
  EXPECT_TRUE(PurgeIdentityStoreCredentials(home.env()).empty());
  ASSERT_FALSE(auth::SaveIdentityAPIKey(auth::IdentityKey("halv-2"), "k", "", "", home.env()));
  // This identity has a user id but no credential, so it must not appear among the purged keys.
  ASSERT_FALSE(auth::SaveIdentityUserID(auth::IdentityKey("halv-1"), "u", home.env()));
  // Only a folder that held a credential file is reported.
  auto purged = PurgeIdentityStoreCredentials(home.env());
  ASSERT_EQ(purged.size(), 1u);
  EXPECT_EQ(purged[0].String(), "halv-2");
  EXPECT_FALSE(fs::exists(auth::IdentityDir(auth::IdentityKey("halv-2"), home.env()) + "/apikey.json"));

  ASSERT_FALSE(SaveProfile("a", Profile("platform"), true, home.env()));
  // Gives the removal both files to delete; the legacy one would not exist otherwise.
  WriteText(LegacyConfigPath(home.env()), "{}");
  ASSERT_FALSE(RemoveConfig(home.env()));
  EXPECT_FALSE(fs::exists(ConfigPath(home.env())));
  EXPECT_FALSE(fs::exists(LegacyConfigPath(home.env())));
}

}  // namespace
}  // namespace zarn::store
