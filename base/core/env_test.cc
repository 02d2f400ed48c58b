/*
 * Checks that EnvVars behaves like a plain map while its copies share storage, and that Env reads
 * the process's environment. The first test runs each change in its table against two untouched
 * copies; the others cover variables that hold no map yet and the split of a real process
 * variable.
 */
#include "base/core/env.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

namespace zarn {
namespace {

using Map = EnvVars::Map;

// Copies share one map; whichever way one of them is changed, the others
// keep what they had, and the changed one has the change.
TEST(EnvVarsTest, AChangeReachesOnlyTheChangedCopy) {
  struct Case {
    const char* name;
    std::function<void(EnvVars&)> change;
    Map want;
  };
  const Map start = {{"A", "1"}, {"B", "2"}};
  const std::vector<Case> cases = {
      {"index", [](EnvVars& v) { v["A"] = "9"; }, {{"A", "9"}, {"B", "2"}}},
      {"index adds", [](EnvVars& v) { v["C"] = "3"; }, {{"A", "1"}, {"B", "2"}, {"C", "3"}}},
      {"emplace", [](EnvVars& v) { v.emplace("C", "3"); }, {{"A", "1"}, {"B", "2"}, {"C", "3"}}},
      {"insert", [](EnvVars& v) {
         // A is already set, and a map's insert keeps the present value, so only D is added.
         const Map more = {{"A", "kept"}, {"D", "4"}};
         v.insert(more.begin(), more.end());
       },
       {{"A", "1"}, {"B", "2"}, {"D", "4"}}},
      {"erase", [](EnvVars& v) { EXPECT_EQ(v.erase("A"), 1u); }, {{"B", "2"}}},
      {"erase of a name not set", [](EnvVars& v) { EXPECT_EQ(v.erase("Z"), 0u); }, start},
      {"clear", [](EnvVars& v) { v.clear(); }, {}},
      {"assign", [](EnvVars& v) { v = {{"X", "y"}}; }, {{"X", "y"}}},
  };
  for (const Case& c : cases) {
    EnvVars original(start);
    EnvVars copy = original;
    // Three objects hold one map now, so a write through changed has to copy it first.
    EnvVars changed = original;
    c.change(changed);
    EXPECT_EQ(changed.map(), c.want) << c.name;
    EXPECT_EQ(original.map(), start) << c.name;
    EXPECT_EQ(copy.map(), start) << c.name;
    // The copy that changed alone changes in place from now on.
    changed["late"] = "1";
    // After the erase that found nothing the map was still shared, so in that case the write to
    // "late" is what made the copy.
    EXPECT_EQ(original.map(), start) << c.name;
  }
}

TEST(EnvVarsTest, EmptyVariablesReadAndChangeLikeAMap) {
  EnvVars v;
  EXPECT_TRUE(v.empty());
  // Both iterators come from the one static empty map, which makes them comparable.
  EXPECT_EQ(v.find("A"), v.end());
  EXPECT_FALSE(v.contains("A"));
  EXPECT_EQ(v.erase("A"), 0u);
  Env env{.vars = v, .home = ""};
  EXPECT_EQ(env.Get("A"), "");
  env.vars["A"] = "";
  // Get gives "" both for a name not set and for one set to empty; contains tells them apart.
  EXPECT_TRUE(env.vars.contains("A"));
  EXPECT_EQ(env.vars.size(), 1u);
  EXPECT_TRUE(v.empty());
}

TEST(EnvTest, FromProcessReadsTheVariablesAndTheHome) {
  ASSERT_EQ(setenv("ZARN_ENV_TEST", "a=b", 1), 0);
  Env env = Env::FromProcess();
  EXPECT_EQ(env.Get("ZARN_ENV_TEST"), "a=b");  // split at the first '='
  EXPECT_EQ(env.home, env.Get("HOME"));
  unsetenv("ZARN_ENV_TEST");
}

}  // namespace
}  // namespace zarn
