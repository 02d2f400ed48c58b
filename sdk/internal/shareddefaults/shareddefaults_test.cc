#include "sdk/internal/shareddefaults/shareddefaults.h"

#include <gtest/gtest.h>
#include <stdlib.h>

namespace halvex::shareddefaults {
namespace {

TEST(SharedDefaults, PathsFollowHomeAtCallTime) {
  const char* old = getenv("HOME");
  std::string saved = old ? old : "";
  setenv("HOME", "/tmp/home-a", 1);
  EXPECT_EQ(SharedCredentialsFilename(), "/tmp/home-a/.halvex/credentials");
  EXPECT_EQ(SharedConfigFilename(), "/tmp/home-a/.halvex/config");
  EXPECT_EQ(SharedEndpointConfigFilename(), "/tmp/home-a/.halvex/endpoint");
  setenv("HOME", "", 1);
  EXPECT_EQ(SharedConfigFilename(), ".halvex/config");
  if (old) setenv("HOME", saved.c_str(), 1); else unsetenv("HOME");
}

}  // namespace
}  // namespace halvex::shareddefaults
