/*
 * Exercises the operation registry: entries go in through Register or NewOperation and come back
 * by exact name from Lookup or as a list from ListRegistered. The tests share one registry and
 * none of them removes what it added, so each uses its own names under "test." and checks only
 * those. The last two cases check the JSON form of an entry and the two-way mapping between roads
 * and their names.
 */
#include "base/core/json_library.h"
#include "internal/apis/registry.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

namespace zarn::apis {
namespace {

TEST(RegistryTest, RegisteringANameTwiceKeepsTheSecondEntry) {
  Register("test.twice", Road::kZarnAction, "First");
  Register("test.twice", Road::kZarnRuntime, "Second");
  Descriptor d;
  ASSERT_TRUE(Lookup("test.twice", &d));
  EXPECT_EQ(d.Name, "test.twice");
  EXPECT_EQ(d.Protocol, Road::kZarnRuntime);
  EXPECT_EQ(d.Target, "Second");
  auto all = ListRegistered();
  // Counting over the whole list shows that the second registration replaced the first entry,
  // where Lookup alone could miss a duplicate beside it.
  EXPECT_EQ(std::count_if(all.begin(), all.end(), [](const Descriptor& e) { return e.Name == "test.twice"; }), 1);
}

TEST(RegistryTest, LookupOfAnUnknownNameGivesAnEmptyEntry) {
  // The fields start out filled, so the checks below prove that a failed Lookup resets the
  // descriptor instead of leaving it alone.
  Descriptor d{"x", Road::kHalvIAMAction, "z"};
  EXPECT_FALSE(Lookup("test.never", &d));
  EXPECT_EQ(d.Name, "");
  EXPECT_EQ(d.Protocol, Descriptor{}.Protocol);
  EXPECT_EQ(d.Target, "");
  Register("test.exact", Road::kZarnAction, "T");
  EXPECT_FALSE(Lookup("test.exac", &d)) << "only the exact name is found";
  EXPECT_FALSE(Lookup("TEST.EXACT", &d));
}

TEST(RegistryTest, NewOperationRegistersAndCarriesTheThreeValues) {
  struct Req {};
  struct Resp {};
  auto op = NewOperation<Req, Resp>("test.new_op", Road::kHalvIAMAction, "ListUsers");
  EXPECT_EQ(op.Name, "test.new_op");
  EXPECT_EQ(op.Protocol, Road::kHalvIAMAction);
  EXPECT_EQ(op.Target, "ListUsers");
  Descriptor d;
  ASSERT_TRUE(Lookup("test.new_op", &d));
  EXPECT_EQ(d.Target, "ListUsers");
}

TEST(RegistryTest, ListIsACopySafeAgainstConcurrentRegistration) {
  // A jthread joins when destroyed, so an ASSERT that returns early from the loop below still
  // waits for the writer.
  std::jthread writer([] {
    for (int i = 0; i < 500; ++i) Register("test.concurrent." + std::to_string(i), Road::kZarnAction, "T");
  });
  for (int i = 0; i < 200; ++i) {
    auto list = ListRegistered();
    for (const auto& d : list) ASSERT_FALSE(d.Name.empty());
  }
  // The join has to come first: only then is the last name, for i = 499, certain to be registered.
  writer.join();
  EXPECT_TRUE(Lookup("test.concurrent.499", nullptr));
}

TEST(RegistryTest, DescriptorEncodesWithItsJSONKeys) {
  Descriptor d{"model.list_foundation_models", Road::kZarnAction, "ListFoundationModels"};
  EXPECT_EQ(reflect::ToJSON(d).dump(),
            R"({"name":"model.list_foundation_models","protocol":"zarn_action","target":"ListFoundationModels"})");
}

// Each road has one name, and the name reads back as that road; other
// names (another letter case too) are no road.
TEST(RegistryTest, RoadsGoByTheirNames) {
  const std::pair<Road, std::string_view> roads[] = {
      {Road::kZarnAction, "zarn_action"},        {Road::kZarnRuntime, "zarn_runtime"},
      {Road::kHalvIAMAction, "halv_iam_action"}, {Road::kZarnBFFAction, "zarn_bff_action"},
      {Road::kNodeBFFAction, "node_bff_action"},
  };
  for (const auto& [road, name] : roads) {
    EXPECT_EQ(RoadName(road), name);
    EXPECT_EQ(RoadOf(name), road);
  }
  EXPECT_EQ(RoadOf("ZARN_ACTION"), std::nullopt);
  EXPECT_EQ(RoadOf(""), std::nullopt);
}

}  // namespace
}  // namespace zarn::apis
