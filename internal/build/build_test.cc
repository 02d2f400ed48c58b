/*
 * Checks how the build settings are trimmed, defaulted and read as a switch, mostly by passing
 * text straight to the internal helpers.
 */
#include "internal/build/build.h"

#include <gtest/gtest.h>

namespace zarn::build {
namespace {

TEST(BuildTest, CLINameTrimsAndFallsBack) {
  EXPECT_EQ(internal::CLINameOf("zarncli"), "zarncli");
  EXPECT_EQ(internal::CLINameOf("  mytool\n"), "mytool");
  EXPECT_EQ(internal::CLINameOf("   "), "zarncli");
  EXPECT_EQ(internal::CLINameOf(""), "zarncli");
  EXPECT_EQ(CLIName(), "zarncli");
  EXPECT_EQ(NpmPackageName(), "@pellq-kor/zarn-cli");
}

TEST(BuildTest, DefaultQuenloftSwitch) {
  for (const char* on : {"1", "t", "y", "on", "yes", "true", " TRUE ", "Yes"}) EXPECT_TRUE(internal::SwitchOn(on)) << on;
  for (const char* off : {"", "0", "false", "no", "enabled", "tru"}) EXPECT_FALSE(internal::SwitchOn(off)) << off;
  // Reads the compiled-in value, so it holds only for a build that leaves the default off.
  EXPECT_FALSE(DefaultQuenloftEnabled());
}

}  // namespace
}  // namespace zarn::build
