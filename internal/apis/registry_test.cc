#include "base/core/json_library.h"
#include "internal/apis/registry.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

namespace zarn::apis {
namespace {

TEST(RegistryTest, RegisteringANameTwiceKeepsTheSecondEntry) {
  Register("test.twice", std::string(kZarnAction), "First");
  Register("test.twice", std::string(kZarnRuntime), "Second");
  Descriptor d;
  ASSERT_TRUE(Lookup("test.twice", &d));
  EXPECT_EQ(d.Name, "test.twice");
  EXPECT_EQ(d.Protocol, "zarn_runtime");
  EXPECT_EQ(d.Target, "Second");
  auto all = ListRegistered();
  EXPECT_EQ(std::count_if(all.begin(), all.end(), [](const Descriptor& e) { return e.Name == "test.twice"; }), 1);
}

TEST(RegistryTest, LookupOfAnUnknownNameGivesAnEmptyEntry) {
  Descriptor d{"x", "y", "z"};
  EXPECT_FALSE(Lookup("test.never", &d));
  EXPECT_EQ(d.Name, "");
  EXPECT_EQ(d.Protocol, "");
  EXPECT_EQ(d.Target, "");
  Register("test.exact", "zarn_action", "T");
  EXPECT_FALSE(Lookup("test.exac", &d)) << "only the exact name is found";
  EXPECT_FALSE(Lookup("TEST.EXACT", &d));
}

TEST(RegistryTest, NewOperationRegistersAndCarriesTheThreeValues) {
  struct Req {};
  struct Resp {};
  auto op = NewOperation<Req, Resp>("test.new_op", "halv_iam_action", "ListUsers");
  EXPECT_EQ(op.Name, "test.new_op");
  EXPECT_EQ(op.Protocol, "halv_iam_action");
  EXPECT_EQ(op.Target, "ListUsers");
  Descriptor d;
  ASSERT_TRUE(Lookup("test.new_op", &d));
  EXPECT_EQ(d.Target, "ListUsers");
}

TEST(RegistryTest, ListIsACopySafeAgainstConcurrentRegistration) {
  std::jthread writer([] {
    for (int i = 0; i < 500; ++i) Register("test.concurrent." + std::to_string(i), "zarn_action", "T");
  });
  for (int i = 0; i < 200; ++i) {
    auto list = ListRegistered();
    for (const auto& d : list) ASSERT_FALSE(d.Name.empty());
  }
  writer.join();
  EXPECT_TRUE(Lookup("test.concurrent.499", nullptr));
}

TEST(RegistryTest, DescriptorEncodesWithItsJSONKeys) {
  Descriptor d{"model.list_foundation_models", "zarn_action", "ListFoundationModels"};
  EXPECT_EQ(reflect::ToJSON(d).dump(),
            R"({"name":"model.list_foundation_models","protocol":"zarn_action","target":"ListFoundationModels"})");
}

}  // namespace
}  // namespace zarn::apis
