#include "internal/skillfs/skillfs.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace zarn::skillfs {
namespace {

namespace fs = std::filesystem;

TEST(SkillfsTest, EnvironmentRootWinsUnchanged) {
  EXPECT_EQ(internal::RootFrom("/opt/skills/", "/usr/bin/zarncli", "/"), "/opt/skills/");
}

TEST(SkillfsTest, RootIsTwoLevelsAboveTheResolvedExecutable) {
  fs::path tmp = fs::temp_directory_path() / ("skillfs_test_" + std::to_string(::getpid()));
  fs::create_directories(tmp / "pkg" / "bin");
  fs::create_directories(tmp / "links");
  std::ofstream(tmp / "pkg" / "bin" / "zarncli") << "x";
  fs::create_symlink(tmp / "pkg" / "bin" / "zarncli", tmp / "links" / "zarncli");
  auto canonical_pkg = fs::canonical(tmp / "pkg").string();
  EXPECT_EQ(internal::RootFrom("", (tmp / "links" / "zarncli").string(), "/"), canonical_pkg);
  EXPECT_EQ(internal::RootFrom("", "./pkg/bin/zarncli", tmp.string()), canonical_pkg);
  // A path that does not resolve is kept as it is.
  EXPECT_EQ(internal::RootFrom("", "/nowhere/bin/zarncli", "/"), "/nowhere");
  fs::remove_all(tmp);
}

TEST(SkillfsTest, UnknownExecutableFallsBackToTheWorkingFolder) {
  testing::internal::CaptureStderr();
  EXPECT_EQ(internal::RootFrom("", "", "/"), ".");
  EXPECT_NE(testing::internal::GetCapturedStderr().find("ZARNCLI_SKILLS_ROOT"), std::string::npos);
}

TEST(SkillfsTest, MountKeepsTheRoot) {
  Mount("/a/b");
  EXPECT_EQ(Mounted(), "/a/b");
}

}  // namespace
}  // namespace zarn::skillfs
