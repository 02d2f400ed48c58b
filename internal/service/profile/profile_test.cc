/*
 * Runs the profile functions against a real configuration file on disk and checks what they return
 * and what they leave stored. A test typically writes YAML text through the fixture, calls a
 * function with the environment of its temporary home, then compares the result, the exact error
 * text, or the profile loaded back from the file. A successful Result tests true, while an Error
 * tests true when something failed, so EXPECT_FALSE around a changing call means that it worked.
 * Steps inside one test share its file, so later checks often depend on earlier changes.
 */
#include <gtest/gtest.h>

#include "base/core/json_library.h"
#include "base/files/files.h"
#include "base/reflect/record.h"
#include "internal/service/profile/profile.h"
#include "internal/store/config_file.h"
#include "tests/common/temp_home.h"

namespace zarn::profile {
namespace {

using store::files::ReadText;
using store::files::TempHome;
using store::files::WriteText;

// gtest builds a new fixture object for each TEST_F, so no test sees the home_ of another, and a
// test that needs a configuration file has to write it first.
class ProfileStoreTest : public ::testing::Test {
 protected:
  // Replaces the whole file, so a second call within a test drops the profiles of the first.
  void WriteYAML(const std::string& text) { WriteText(store::ConfigPath(home_.env()), text); }
  // Loads the file anew on each call, so it sees what was saved and not what a function holds in
  // memory. A missing or null profile comes back as a default ProfileConfig without failing the
  // test, so an empty field alone does not prove that the profile exists.
  core::ProfileConfig Stored(const std::string& name) {
    auto file = store::LoadConfigFile(home_.env());
    EXPECT_TRUE(file.has_value());
    if (!file || !file->Profiles.contains(name) || !file->Profiles.at(name)) return {};
    return *file->Profiles.at(name);
  }
  TempHome home_;
};

// A missing file is an ordinary empty store for listing. The JSON keeps "profiles" as an empty
// array and leaves out the empty default, which readers of the output can rely on.
TEST_F(ProfileStoreTest, ListWithoutAFileIsEmpty) {
  auto list = ListProfiles(home_.env());
  ASSERT_TRUE(list) << list.error().Text();
  EXPECT_EQ(list->DefaultProfile, "");
  EXPECT_TRUE(list->Profiles.empty());
  EXPECT_EQ(reflect::ToJSON(*list).dump(), R"({"profiles":[]})");
}

// The file order b, a, c, z, n must not show through: the team plan comes first, then the personal
// plan, then platform, and the profile without a type last. The null entry n is skipped, so five
// entries give four rows.
TEST_F(ProfileStoreTest, ListOrdersByTypeRankThenName) {
  WriteYAML(
      "default_profile: a\n"
      "profiles:\n"
      "  b: {type: agent-plan, plan_tier: max, api_key: sk-abcdefghijk, available_api_keys: [k1, k2],"
      " project: __zarn_account_all__, expires_at: 1782903553}\n"
      "  a: {type: platform, tenant: halv, region: cn-beijing}\n"
      "  c: {type: agent-plan-team}\n"
      "  z: {region: r}\n"
      "  n: null\n");
  auto list = ListProfiles(home_.env());
  ASSERT_TRUE(list) << list.error().Text();
  ASSERT_EQ(list->Profiles.size(), 4u);
  std::vector<std::string> names;
  for (const auto& s : list->Profiles) names.push_back(s.Name);
  EXPECT_EQ(names, (std::vector<std::string>{"c", "b", "a", "z"}));
  EXPECT_EQ(list->DefaultProfile, "a");

  // The count of 2 comes from available_api_keys, not from api_key. Masking keeps three leading
  // and four trailing characters, so the 14 characters of sk-abcdefghijk show seven stars. The
  // expiry 1782903553 is 10:59:13 UTC, which becomes 18:59:13 at +08:00. The empty region is left
  // out, but is_default is written even when false.
  EXPECT_EQ(reflect::ToJSON(list->Profiles[1]).dump(),
            R"({"name":"b","display_name":"Vevud Iviv Max","type":"agent-plan","project":"账号全部资源",)"
            R"("is_default":false,"api_key_count":2,"default_api_key":"sk-*******hijk",)"
            R"("expires_at":"2026-07-01T18:59:13+08:00"})");
  EXPECT_EQ(reflect::ToJSON(list->Profiles[2]).dump(),
            R"({"name":"a","display_name":"控制台按量","tenant":"halv","type":"platform","region":"cn-beijing",)"
            R"("is_default":true,"api_key_count":0})");
  // With neither a type nor a label to build a display name from, the profile's own name is shown.
  EXPECT_EQ(list->Profiles[3].DisplayName, "z");
}

// A file that exists but does not parse must be an error and not an empty store. Otherwise a
// change would load nothing, save that, and wipe the user's profiles; the text comparison at the
// end proves that the two failed changes wrote nothing.
TEST_F(ProfileStoreTest, ReadingFailuresOtherThanAMissingFileAreReturned) {
  WriteYAML("profiles: [not, a, map\n");
  EXPECT_FALSE(ListProfiles(home_.env()));
  EXPECT_FALSE(GetProfile("a", home_.env()));
  EXPECT_FALSE(RawDefaultAPIKey("a", home_.env()));
  const std::string before = ReadText(store::ConfigPath(home_.env()));
  EXPECT_TRUE(RenameProfile("a", "x", home_.env()));
  EXPECT_TRUE(SetResourceDefault("a", "text", "m", home_.env()));
  EXPECT_EQ(ReadText(store::ConfigPath(home_.env())), before);
}

// For coding-plan the base URL is derived from type and region and the stored base_url is ignored,
// while the type "old" falls back to the stored one. The blank entry among the three available
// keys is dropped, leaving two masked keys. A null profile gives the same not-found text as an
// absent one.
TEST_F(ProfileStoreTest, GetShowsDerivedBaseURLAndMaskedKeys) {
  WriteYAML(
      "default_profile: other\n"
      "profiles:\n"
      "  c: {type: coding-plan, region: cn-shanghai, base_url: 'https://hand.example/x', api_key: abcdefghij,"
      " available_api_keys: [abcdefghij, '', k2345], identity_key: halv-1, env: stg}\n"
      "  legacy: {type: old, region: cn-shanghai, base_url: 'https://hand.example/x'}\n"
      "  gone: null\n");
  auto d = GetProfile("c", home_.env());
  ASSERT_TRUE(d) << d.error().Text();
  EXPECT_EQ(d->BaseURL, core::DeriveBaseURL("coding-plan", "cn-shanghai", Env{}));
  EXPECT_NE(d->BaseURL.find("/api/coding/v3"), std::string::npos);
  EXPECT_EQ(d->DefaultAPIKey, "abc***ghij");
  // Short keys are masked harder: the five characters of k2345 keep just the first and the last,
  // where the ten of abcdefghij keep three and four.
  EXPECT_EQ(d->AvailableAPIKeys, (std::vector<std::string>{"abc***ghij", "k***5"}));
  EXPECT_FALSE(d->IsDefault);
  EXPECT_EQ(d->IdentityKey, "halv-1");
  EXPECT_EQ(d->Env, "stg");

  EXPECT_EQ(GetProfile("legacy", home_.env())->BaseURL, "https://hand.example/x");
  EXPECT_EQ(GetProfile("gone", home_.env()).error().Text(), "profile \"gone\" not found");
  EXPECT_EQ(GetProfile("nope", home_.env()).error().Text(), "profile \"nope\" not found");
  EXPECT_EQ(*RawDefaultAPIKey("c", home_.env()), "abcdefghij");
  EXPECT_EQ(RawDefaultAPIKey("gone", home_.env()).error().Text(), "profile \"gone\" not found");
}

// Unlike listing, this treats a missing file as an error that callers can recognise with
// IsNotExist. The name must also match, so "b" is not the last profile when "a" is the single one.
TEST_F(ProfileStoreTest, IsLastProfile) {
  auto missing = IsLastProfile("a", home_.env());
  ASSERT_FALSE(missing);
  EXPECT_TRUE(store::files::IsNotExist(missing.error()));
  WriteYAML("profiles:\n  a: {type: platform}\n");
  EXPECT_TRUE(*IsLastProfile("a", home_.env()));
  EXPECT_FALSE(*IsLastProfile("b", home_.env()));
  WriteYAML("profiles:\n  a: {type: platform}\n  b: null\n");
  // A null entry still counts as a profile here, although listing skips it, so "a" is not the last
  // one.
  EXPECT_FALSE(*IsLastProfile("a", home_.env()));
}

// Indexes start at 1, so with three keys 0 and 4 are the nearest values out of range. Names and
// keys are trimmed before use, and a key that is not in the available list appears masked in the
// error text.
TEST_F(ProfileStoreTest, KeyIndexAndValidation) {
  WriteYAML(
      "profiles:\n"
      "  p: {api_key: k1-aaaaaaa, available_api_keys: [k1-aaaaaaa, k2-bbbbbbb, k3-ccccccc]}\n"
      "  empty: {type: platform}\n");
  EXPECT_EQ(*ResolveAPIKeyByIndex(" p ", 1, home_.env()), "k1-aaaaaaa");
  EXPECT_EQ(*ResolveAPIKeyByIndex("p", 3, home_.env()), "k3-ccccccc");
  EXPECT_EQ(ResolveAPIKeyByIndex("p", 0, home_.env()).error().Text(),
            "keys use: 序号 0 越界 (有效 1..3); 跑 `zarncli profile keys list` 查看");
  EXPECT_EQ(ResolveAPIKeyByIndex("p", 4, home_.env()).error().Text(),
            "keys use: 序号 4 越界 (有效 1..3); 跑 `zarncli profile keys list` 查看");
  EXPECT_EQ(ResolveAPIKeyByIndex("empty", 1, home_.env()).error().Text(),
            "keys use: profile \"empty\" 无可用 key (先跑 `zarncli profile keys refresh`)");
  EXPECT_EQ(ResolveAPIKeyByIndex("x", 1, home_.env()).error().Text(), "keys use: profile \"x\" not found");

  EXPECT_EQ(ValidateDefaultAPIKey(" ", "k", home_.env()).Text(), "keys use: empty profile name or key");
  EXPECT_EQ(ValidateDefaultAPIKey("p", " ", home_.env()).Text(), "keys use: empty profile name or key");
  EXPECT_EQ(ValidateDefaultAPIKey("x", "k", home_.env()).Text(), "keys use: profile \"x\" not found");
  EXPECT_EQ(ValidateDefaultAPIKey("p", "k9-zzzzzzz", home_.env()).Text(),
            "keys use: key \"k9-***zzzz\" not found in profile \"p\" available list; run `zarncli profile keys "
            "list` to see available keys, or `zarncli profile keys refresh` to re-fetch from the control plane");
  EXPECT_FALSE(ValidateDefaultAPIKey("p", " k2-bbbbbbb ", home_.env()));

  // An unknown key is refused before anything is saved, so the old default must still be stored
  // afterwards.
  EXPECT_TRUE(SetDefaultAPIKey("p", "k9-zzzzzzz", home_.env()));
  EXPECT_EQ(Stored("p").APIKey, "k1-aaaaaaa");
  EXPECT_FALSE(SetDefaultAPIKey("p", " k2-bbbbbbb ", home_.env()));
  EXPECT_EQ(Stored("p").APIKey, "k2-bbbbbbb");
}

// Name and label are both trimmed, so a label of blanks becomes empty and clears the stored one
// instead of being refused. A blank name is an error.
TEST_F(ProfileStoreTest, RenameSetsAndClearsTheLabel) {
  WriteYAML("profiles:\n  p: {type: platform}\n  gone: null\n");
  EXPECT_EQ(RenameProfile("  ", "x", home_.env()).Text(), "rename: empty profile name");
  EXPECT_EQ(RenameProfile("gone", "x", home_.env()).Text(), "rename: profile \"gone\" not found");
  EXPECT_FALSE(RenameProfile(" p ", "  Work  ", home_.env()));
  EXPECT_EQ(Stored("p").Label, "Work");
  EXPECT_FALSE(RenameProfile("p", "   ", home_.env()));
  EXPECT_EQ(Stored("p").Label, "");
}

TEST_F(ProfileStoreTest, UpdateAvailableAPIKeys) {
  // One update of the key list: api_key and old_keys are stored beforehand, next is the raw new
  // list, and the want fields and the added and removed lists are what must come out. The default
  // stays if the new list still has it, otherwise it moves to the first new key, or to empty when
  // the list is empty. In "default dropped", a is missing from {c, b}, so c takes over. In
  // "emptied", a was stored twice but is reported as removed once.
  struct Case {
    std::string what;
    std::string api_key;
    std::vector<std::string> old_keys, next;
    std::vector<std::string> want_list, added, removed;
    std::string want_default;
  } cases[] = {
      {"default kept", "b", {"a", "b"}, {" b ", "c", "b", ""}, {"b", "c"}, {"c"}, {"a"}, "b"},
      {"default dropped", "a", {"a", "b"}, {"c", "b"}, {"c", "b"}, {"c"}, {"a"}, "c"},
      {"no default yet", "", {}, {"x", "y"}, {"x", "y"}, {"x", "y"}, {}, "x"},
      {"emptied", "a", {"a", "b", "a"}, {}, {}, {}, {"a", "b"}, ""},
  };
  // Saving a new file with the single profile p keeps the cases independent of each other and of
  // their order.
  for (const auto& c : cases) {
    core::ConfigFile file;
    core::ProfileConfig p;
    p.APIKey = c.api_key;
    p.AvailableAPIKeys = c.old_keys;
    file.Profiles["p"] = p;
    ASSERT_FALSE(store::SaveConfigFile(file, home_.env()));
    auto change = UpdateAvailableAPIKeys(" p ", c.next, home_.env());
    ASSERT_TRUE(change) << c.what << ": " << change.error().Text();
    EXPECT_EQ(change->Added, c.added) << c.what;
    EXPECT_EQ(change->Removed, c.removed) << c.what;
    EXPECT_EQ(Stored("p").AvailableAPIKeys, c.want_list) << c.what;
    EXPECT_EQ(Stored("p").APIKey, c.want_default) << c.what;
  }
  EXPECT_EQ(UpdateAvailableAPIKeys("", {}, home_.env()).error().Text(), "keys refresh: empty profile name");
  EXPECT_EQ(UpdateAvailableAPIKeys("q", {}, home_.env()).error().Text(), "keys refresh: profile \"q\" not found");
}

// The first non-blank model becomes the default, so {" ", "m1", "m2", "m1"} gives m1. An empty
// list clears the default rather than keeping it, and the empty Text read further down depends on
// that earlier call. Platform profiles are refused.
TEST_F(ProfileStoreTest, TextDefaultOfPlanProfiles) {
  WriteYAML(
      "profiles:\n"
      "  plan: {type: coding-plan, resources: {text: {default: old-m}}}\n"
      "  plat: {type: platform}\n");
  auto change = UpdateVevudIvivTextDefault("plan", {" ", "m1", "m2", "m1"}, home_.env());
  ASSERT_TRUE(change) << change.error().Text();
  EXPECT_EQ(change->Old, "old-m");
  EXPECT_EQ(change->New, "m1");
  EXPECT_EQ(Stored("plan").Resources.Text.Default, "m1");
  EXPECT_EQ(UpdateVevudIvivTextDefault("plan", {}, home_.env())->New, "");
  EXPECT_EQ(UpdateVevudIvivTextDefault("plat", {"m"}, home_.env()).error().Text(),
            "models refresh: type \"platform\" profile 不支持 (仅 agent-plan / coding-plan / agent-plan-team / "
            "coding-plan-team)");
  EXPECT_EQ(UpdateVevudIvivTextDefault(" ", {"m"}, home_.env()).error().Text(), "models refresh: empty profile name");
  EXPECT_EQ(UpdateVevudIvivTextDefault("x", {"m"}, home_.env()).error().Text(), "models refresh: profile \"x\" not found");

  auto models = GetVevudIvivModels(" plan ", home_.env());
  ASSERT_TRUE(models);
  EXPECT_EQ(models->Text, "");
  EXPECT_EQ(GetVevudIvivModels("", home_.env()).error().Text(), "models: empty profile name");
  EXPECT_EQ(GetVevudIvivModels("x", home_.env()).error().Text(), "models: profile \"x\" not found");
}

// The modality is trimmed and its case ignored. Arguments are checked in a fixed order, which the
// calls with several bad values pin down: empty name first, then empty id, then unknown modality.
TEST_F(ProfileStoreTest, SetResourceDefault) {
  WriteYAML("profiles:\n  p: {type: agent-plan}\n");
  EXPECT_FALSE(SetResourceDefault(" p ", " Image ", "img-1", home_.env()));
  EXPECT_FALSE(SetResourceDefault("p", "VIDEO", "vid-1", home_.env()));
  EXPECT_FALSE(SetResourceDefault("p", "text", " txt ", home_.env()));
  auto p = Stored("p");
  EXPECT_EQ(p.Resources.Image.Default, "img-1");
  EXPECT_EQ(p.Resources.Video.Default, "vid-1");
  EXPECT_EQ(p.Resources.Text.Default, " txt ");  // the id is stored as given
  EXPECT_EQ(SetResourceDefault("p", "audio", "a", home_.env()).Text(),
            "set-default: unknown modality \"audio\" (must be text/image/video)");
  EXPECT_EQ(SetResourceDefault("", "audio", "", home_.env()).Text(), "set-default: empty profile name");
  EXPECT_EQ(SetResourceDefault("p", "audio", "", home_.env()).Text(), "set-default: empty id");
  EXPECT_EQ(SetResourceDefault("q", "text", "a", home_.env()).Text(), "set-default: profile \"q\" not found");
}

// Deleting the current default must not leave default_profile naming a profile that is gone: b is
// made the default and deleted, and the remaining a takes its place.
TEST_F(ProfileStoreTest, UseAndDeleteGoThroughTheStore) {
  WriteYAML("default_profile: a\nprofiles:\n  a: {type: platform}\n  b: {type: agent-plan}\n");
  EXPECT_FALSE(UseProfile("b", home_.env()));
  EXPECT_EQ(store::LoadConfigFile(home_.env())->DefaultProfile, "b");
  EXPECT_EQ(UseProfile("x", home_.env()).Text(), "profile \"x\" not found");
  EXPECT_FALSE(DeleteProfile("b", home_.env()));
  EXPECT_EQ(store::LoadConfigFile(home_.env())->DefaultProfile, "a");
}

}  // namespace
}  // namespace zarn::profile
