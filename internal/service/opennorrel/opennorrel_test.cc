/*
 * Runs the three lookups against a scripted invoker, which answers an operation by name and
 * records the request bodies sent to it. The listing and key tests feed in differently nested
 * answers and compare both the result and the exact body, so a changed request field fails them
 * too. Pick is tested on plain lists, with no invoker.
 */
#include "internal/service/opennorrel/opennorrel.h"

#include <gtest/gtest.h>

#include "internal/apis/opennorrel/opennorrel.h"
#include "internal/apis/testing_fakes.h"

namespace zarn::opennorrel {
namespace {

using nlohmann::json;

// The inner Collections win when they hold rows ("a", not "outer"); when they are empty the outer
// ones are read. There "b" has an id of one space and is dropped, which leaves "c".
TEST(OpenNorrelList, BothAnswerShapesAndBlankIDsDropped) {
  struct Case {
    const char* name;
    json answer;
    std::vector<std::string> want;
  } cases[] = {
      {"nested", json::parse(R"({"Result":{"Result":{"Collections":[{"Name":"a","ResourceID":"r1"}]},
                                          "Collections":[{"Name":"outer","ResourceID":"r9"}]}})"),
       {"a"}},
      {"nested empty, outer used", json::parse(R"({"Result":{"Result":{"Collections":[]},
                                          "Collections":[{"Name":"b","ResourceID":" "},{"Name":"c","ResourceID":"r3","Project":"p"}]}})"),
       {"c"}},
      {"flat", json::parse(R"({"Result":{"Collections":[{"Name":"d","ResourceID":"r4"},{"Name":"e","ResourceID":"r5"}]}})"),
       {"d", "e"}},
      {"no result", json::object(), {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new invoker per case makes call 0 below the request of this very case.
    apis::ScriptedInvoker inv;
    inv.On("ListOpenNorrelCollections", c.answer);
    auto got = List(Ctx::Background(), inv);
    ASSERT_TRUE(got) << got.error().Text();
    EXPECT_EQ(Names(*got), c.want);
    EXPECT_EQ(inv.CallsTo("ListOpenNorrelCollections")[0].body, json::parse(R"({"Project":"","ProjectName":""})"));
  }
}

TEST(OpenNorrelList, FailureNamesTheOperation) {
  apis::ScriptedInvoker inv;
  inv.On("ListOpenNorrelCollections", Fail(std::string("boom")));
  auto got = List(Ctx::Background(), inv);
  ASSERT_FALSE(got);
  // List adds no text of its own to a failure, so the operation prefix must already be in the
  // error Call returns.
  EXPECT_EQ(got.error().Text(), "opennorrel.list_collections: boom");
}

TEST(OpenNorrelPick, ByNameOrIDOnlyOneOrSeveral) {
  std::vector<Resource> two = {{"lib1", "r1", ""}, {"lib2", "r2", ""}};
  struct Case {
    std::vector<Resource> list;
    const char* want;
    PickStatus status;
    const char* chosen;
    const char* error;
  } cases[] = {
      {{}, "x", PickStatus::kNone, "", nullptr},
      {two, "", PickStatus::kSeveral, "", nullptr},
      {two, " lib2 ", PickStatus::kOne, "r2", nullptr},
      {two, "r1", PickStatus::kOne, "r1", nullptr},
      {{{"only", "r7", ""}}, "", PickStatus::kOne, "r7", nullptr},
      {two, "lib3", PickStatus::kNone, "", "未找到名为 \"lib3\" 的 OpenNorrel 库;可选: [lib1, lib2]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want);
    auto got = Pick(c.list, c.want);
    // A null error marks a case that must succeed, including kNone for an empty list asked for
    // "x". A failed result holds no value, hence the continue before the checks below.
    if (c.error) {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error().Text(), c.error);
      continue;
    }
    ASSERT_TRUE(got);
    EXPECT_EQ(got->status, c.status);
    // For kNone and kSeveral the expected id is "", which shows that no library slips out with
    // those statuses.
    EXPECT_EQ(got->resource.ResourceID, c.chosen);
  }
}

TEST(OpenNorrelKey, NestedOrOuterKeyAndTheDefaultProject) {
  struct Case {
    json answer;
    const char* want;
  } cases[] = {
      {json::parse(R"({"Result":{"Result":{"ApiKey":"inner"},"ApiKey":"outer"}})"), "inner"},
      {json::parse(R"({"Result":{"Result":{"ApiKey":""},"ApiKey":"outer"}})"), "outer"},
      {json::parse(R"({"Result":{"ApiKey":"flat","Role":"r"}})"), "flat"},
      {json::object(), ""},
  };
  for (const auto& c : cases) {
    apis::ScriptedInvoker inv;
    inv.On("AccessOpenNorrelApiKey", c.answer);
    // A project of two spaces trims to nothing, so "default" is expected in both project fields.
    auto got = FetchKey(Ctx::Background(), inv, {"lib1", "r1", "  "});
    ASSERT_TRUE(got) << got.error().Text();
    EXPECT_EQ(*got, c.want);
    EXPECT_EQ(inv.CallsTo("AccessOpenNorrelApiKey")[0].body,
              json::parse(R"({"ResourceID":"r1","UserID":"default","ProjectName":"default","Project":"default"})"));
  }
  // A project that is set is kept, but trimmed: " p " goes out as "p".
  apis::ScriptedInvoker inv;
  inv.On("AccessOpenNorrelApiKey", json::object());
  ASSERT_TRUE(FetchKey(Ctx::Background(), inv, {"lib1", "r1", " p "}));
  EXPECT_EQ(inv.CallsTo("AccessOpenNorrelApiKey")[0].body["Project"], "p");
}

}  // namespace
}  // namespace zarn::opennorrel
