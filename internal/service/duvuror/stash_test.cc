/*
 * Checks the stash against files in a sandbox: which texts Load refuses, what Save leaves on disk,
 * and what Undo makes of a document. The tests that configure something call Note, Save and a
 * fresh Load in turn, so the record is judged as read back, not as held in memory. They pass
 * kNothing as the recogniser, so whatever is taken for ours must come from the record; the
 * first-layout test brings a recogniser of its own.
 */
#include "internal/service/duvuror/stash.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "base/core/json_library.h"
#include "internal/service/duvuror/testing_sandbox.h"

namespace zarn::duvuror {
namespace {

using nlohmann::json;
using testing::ModeOf;
using testing::Sandbox;

// One secret place and one plain one, so that both forms of record are used. Tests also pick them
// by index: 0 is the key, 1 the model.
constexpr Place kPlaces[] = {{"/env/KEY", true}, {"/env/MODEL"}};

// Recognises nothing: a file nobody configured before.
const Recognise kNothing = [](std::string_view, const json&) { return false; };

// The rows go down through Load's checks: text that does not parse, a list, another layout number,
// then wrong members or entries. "env" fails for want of a leading slash, "sk-plain" for not being
// 64 hex digits. The last row has no "layout", so it is tried as the first layout, which knows no
// "was".
TEST(Stash, StashesThatCannotBeUsedAreRefusedNamingTheStash) {
  struct Case {
    const char* name;
    const char* content;
    const char* message;  // after "parse STASH "
  } cases[] = {
      {"cut short", R"({"layout": 2, "user": {"/env/MO)", "(非法 JSON,拒绝覆盖以免丢失原内容): "},
      {"empty", "", "(非法 JSON,拒绝覆盖以免丢失原内容): "},
      {"a list", "[]", "(未知的 stash 格式,拒绝覆盖以免丢失原内容): not a mapping"},
      {"a later layout", R"({"layout": 3, "user": {}, "wrote": {}})",
       "(未知的 stash 格式,拒绝覆盖以免丢失原内容): layout 3"},
      {"a member more", R"({"layout": 2, "user": {}, "wrote": {}, "more": 1})",
       "(未知的 stash 格式,拒绝覆盖以免丢失原内容): layout 2 with other members"},
      {"a record without a value", R"({"layout": 2, "user": {}, "wrote": {"/env/MODEL": {}}})",
       "(未知的 stash 格式,拒绝覆盖以免丢失原内容): layout 2 with other members"},
      {"a digest that is none", R"({"layout": 2, "user": {}, "wrote": {"/env/KEY": {"sha256": "sk-plain"}}})",
       "(未知的 stash 格式,拒绝覆盖以免丢失原内容): layout 2 with other members"},
      {"no pointer", R"({"layout": 2, "user": {"env": {}}, "wrote": {}})",
       "(未知的 stash 格式,拒绝覆盖以免丢失原内容): layout 2 with other members"},
      {"first layout, unknown member", R"({"/env/MODEL": {"was": 1}})",
       "(未知的 stash 格式,拒绝覆盖以免丢失原内容): no layout"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Sandbox box;
    const std::string file = box.Path("settings.json");
    box.Write("settings.json.zarncli-stash", c.content);
    auto stash = Stash::Load(file);
    ASSERT_FALSE(stash);
    EXPECT_TRUE(stash.error().Text().starts_with("parse " + StashPathFor(file) + " " + c.message))
        << stash.error().Text();
  }
}

TEST(Stash, AStashBehindALinkIsRefused) {
  Sandbox box;
  // The target is a valid stash, so the link alone can be the cause of the refusal.
  const std::string target = box.Write("elsewhere.json", R"({"layout": 2, "user": {}, "wrote": {}})");
  ASSERT_EQ(symlink(target.c_str(), box.Path("settings.json.zarncli-stash").c_str()), 0);
  auto stash = Stash::Load(box.Path("settings.json"));
  ASSERT_FALSE(stash);
  // The error has to name the link, not the file it leads to.
  EXPECT_NE(stash.error().Text().find(box.Path("settings.json.zarncli-stash")), std::string::npos);
}

TEST(Stash, TheRecordKeepsASecretOnlyAsItsDigest) {
  Sandbox box;
  const std::string file = box.Path("settings.json");
  auto stash = Stash::Load(file);
  ASSERT_TRUE(stash);
  const json before = {{"env", {{"KEY", "sk-users"}, {"MODEL", "theirs"}}}};
  const json after = {{"env", {{"KEY", "sk-plan"}, {"MODEL", "m1"}}}};
  stash->Note(before, after, kPlaces, kNothing);
  ASSERT_FALSE(stash->Save());
  EXPECT_EQ(ModeOf(StashPathFor(file)), 0600u);
  const json saved = json::parse(box.Read("settings.json.zarncli-stash"));
  EXPECT_EQ(saved["layout"], 2);
  EXPECT_EQ(saved["user"]["/env/MODEL"], json({{"value", "theirs"}}));
  EXPECT_EQ(saved["wrote"]["/env/MODEL"], json({{"value", "m1"}}));
  ASSERT_TRUE(saved["wrote"]["/env/KEY"].contains("sha256"));
  // Searches the raw text, so the key would be found under any member.
  EXPECT_EQ(box.Read("settings.json.zarncli-stash").find("sk-plan"), std::string::npos);

  // Read back, the record tells our values from a value the user put there
  // since.
  auto again = Stash::Load(file);
  ASSERT_TRUE(again);
  EXPECT_TRUE(again->IsOurs(kPlaces[0], "sk-plan", kNothing));
  EXPECT_FALSE(again->IsOurs(kPlaces[0], "sk-users-new", kNothing));
  EXPECT_TRUE(again->IsOurs(kPlaces[1], "m1", kNothing));
}

TEST(Stash, UndoTakesOnlyOursAndGivesTheUsersBack) {
  struct Case {
    const char* name;
    json now;    // the file at the reset
    json after;  // the file after it
  } cases[] = {
      {"as configured", json::parse(R"({"env": {"KEY": "sk-plan", "MODEL": "m1", "OWN": 1}})"),
       json::parse(R"({"env": {"KEY": "sk-users", "OWN": 1}})")},
      {"the user changed the model since", json::parse(R"({"env": {"KEY": "sk-plan", "MODEL": "newer"}})"),
       json::parse(R"({"env": {"KEY": "sk-users", "MODEL": "newer"}})")},
      {"the user changed the key since", json::parse(R"({"env": {"KEY": "sk-newer", "MODEL": "m1"}})"),
       json::parse(R"({"env": {"KEY": "sk-newer"}})")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Sandbox box;
    const std::string file = box.Path("settings.json");
    auto stash = Stash::Load(file);
    ASSERT_TRUE(stash);
    // This keeps {"value": "sk-users"} for the key and {} for the model, and records both written
    // values. In the second row "newer" neither matches the record nor is an empty place, so it
    // stays; in the third "sk-newer" keeps "sk-users" from coming back, while "m1" still goes.
    stash->Note(json::parse(R"({"env": {"KEY": "sk-users"}})"),
                json::parse(R"({"env": {"KEY": "sk-plan", "MODEL": "m1"}})"), kPlaces, kNothing);
    ASSERT_FALSE(stash->Save());
    auto loaded = Stash::Load(file);
    ASSERT_TRUE(loaded);
    json doc = c.now;
    EXPECT_TRUE(loaded->Undo(doc, kPlaces, kNothing));
    EXPECT_EQ(doc, c.after);
  }
}

// A stash of the first layout holds the user's values and no record: what
// is ours is then what the configurator recognises.
TEST(Stash, TheFirstLayoutGivesTheUsersValuesBack) {
  Sandbox box;
  const std::string file = box.Path("settings.json");
  // Load turns the "ours" entry into {}, so there is nothing to give back for the key. "sk-users"
  // is not recognised and its place is not empty, so it stays, while "m1" is recognised, removed
  // and replaced by "theirs".
  box.Write("settings.json.zarncli-stash", R"({"/env/MODEL": {"value": "theirs"}, "/env/KEY": {"ours": "x"}})");
  auto stash = Stash::Load(file);
  ASSERT_TRUE(stash);
  const Recognise plan_model = [](std::string_view pointer, const json& v) {
    return pointer == "/env/MODEL" && v == "m1";
  };
  json doc = json::parse(R"({"env": {"MODEL": "m1", "KEY": "sk-users"}})");
  EXPECT_TRUE(stash->Undo(doc, kPlaces, plan_model));
  EXPECT_EQ(doc, json::parse(R"({"env": {"MODEL": "theirs", "KEY": "sk-users"}})"));
}

}  // namespace
}  // namespace zarn::duvuror
