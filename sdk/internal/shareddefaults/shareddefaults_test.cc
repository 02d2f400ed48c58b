/*
 * Changes HOME between calls within one test, so a path cached from the first call would fail it.
 */
#include "sdk/internal/shareddefaults/shareddefaults.h"

#include <gtest/gtest.h>

#include "tests/common/scoped_env.h"

namespace halvex::shareddefaults {
namespace {

TEST(SharedDefaults, PathsFollowHomeAtCallTime) {
  zarn::testutil::ScopedEnv env;
  env.Set("HOME", "/tmp/home-a");
  EXPECT_EQ(SharedCredentialsFilename(), "/tmp/home-a/.halvex/credentials");
  EXPECT_EQ(SharedConfigFilename(), "/tmp/home-a/.halvex/config");
  EXPECT_EQ(SharedEndpointConfigFilename(), "/tmp/home-a/.halvex/endpoint");
  // With HOME empty the path must have no leading slash.
  env.Set("HOME", "");
  EXPECT_EQ(SharedConfigFilename(), ".halvex/config");
}

}  // namespace
}  // namespace halvex::shareddefaults
