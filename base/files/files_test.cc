#include "base/files/files.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "tests/common/temp_dir.h"

namespace zarn::store::files {
namespace {

namespace fs = std::filesystem;

class FilesTest : public ::testing::Test {
 protected:
  static unsigned ModeOf(const std::string& p) {
    struct stat st {};
    EXPECT_EQ(stat(p.c_str(), &st), 0) << p;
    return st.st_mode & 0777;
  }
  size_t EntryCount() const {
    return static_cast<size_t>(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()));
  }
  testutil::TempDir tmp_{"zarn-files-"};
  std::string dir_ = tmp_.Path();
};

TEST(PathParts, ParentAndBase) {
  struct Case {
    std::string path, parent, base;
  };
  const Case cases[] = {
      {"/home/u/.zarncli/config.json", "/home/u/.zarncli", "config.json"},
      {"config.json", ".", "config.json"},
      {"/config.json", "/", "config.json"},
      {"a/", "a", ""},
      {"", ".", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ParentOf(c.path), c.parent) << c.path;
    EXPECT_EQ(BaseOf(c.path), c.base) << c.path;
  }
}

TEST_F(FilesTest, ReadOfMissingFileIsNotExist) {
  auto r = ReadFile(dir_ + "/nope");
  ASSERT_FALSE(r);
  EXPECT_TRUE(IsNotExist(r.error()));
  EXPECT_EQ(r.error().Text(), "open " + dir_ + "/nope: No such file or directory");
  auto d = ReadFile(dir_);  // a folder opens but does not read
  ASSERT_FALSE(d);
  EXPECT_FALSE(IsNotExist(d.error()));
}

TEST_F(FilesTest, AtomicWriteReplacesWithPrivateModeAndLeavesNoTemporaryFile) {
  std::string p = dir_ + "/f.txt";
  { std::ofstream(p) << "old"; }
  chmod(p.c_str(), 0644);
  ASSERT_FALSE(WritePrivateFileAtomic(p, "new contents"));
  EXPECT_EQ(*ReadFile(p), "new contents");
  EXPECT_EQ(ModeOf(p), 0600u);
  EXPECT_EQ(EntryCount(), 1u);
  ASSERT_FALSE(WritePrivateFileAtomic(p, ""));
  EXPECT_EQ(*ReadFile(p), "");
}

TEST_F(FilesTest, AtomicWriteIntoMissingFolderFailsAndCreatesNothing) {
  Error err = WritePrivateFileAtomic(dir_ + "/missing/f", "x");
  ASSERT_TRUE(err);
  EXPECT_FALSE(fs::exists(dir_ + "/missing"));
}

TEST_F(FilesTest, AtomicWriteThroughSymlinkKeepsTheLink) {
  fs::create_directory(dir_ + "/real");
  std::string real = dir_ + "/real/config";
  { std::ofstream(real) << "a"; }
  std::string link = dir_ + "/link";
  fs::create_symlink(real, link);
  ASSERT_FALSE(WritePrivateFileAtomic(link, "b"));
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(*ReadFile(real), "b");
}

TEST_F(FilesTest, EnsurePrivateDirCreatesParentsWith0700) {
  std::string d = dir_ + "/a/b/c";
  ASSERT_FALSE(EnsurePrivateDir(d));
  EXPECT_EQ(ModeOf(dir_ + "/a"), 0700u);
  EXPECT_EQ(ModeOf(d), 0700u);
  ASSERT_FALSE(EnsurePrivateDir(d));  // existing folder is fine
  { std::ofstream(dir_ + "/file") << "x"; }
  EXPECT_TRUE(EnsurePrivateDir(dir_ + "/file"));
}

TEST_F(FilesTest, RemovalTakesLeftoverTemporariesAlong) {
  std::string p = dir_ + "/secret";
  { std::ofstream(p) << "x"; }
  { std::ofstream(dir_ + "/.secret.tmp-a1B2c3") << "half"; }
  { std::ofstream(dir_ + "/.secret.tmp-keep-me") << "other"; }
  { std::ofstream(dir_ + "/.other.tmp-a1B2c3") << "other"; }
  EXPECT_FALSE(RemoveIfExists(p));
  EXPECT_FALSE(fs::exists(p));
  EXPECT_FALSE(fs::exists(dir_ + "/.secret.tmp-a1B2c3"));
  EXPECT_TRUE(fs::exists(dir_ + "/.secret.tmp-keep-me"));
  EXPECT_TRUE(fs::exists(dir_ + "/.other.tmp-a1B2c3"));
}

TEST_F(FilesTest, RemoveIfExistsIgnoresMissing) {
  std::string p = dir_ + "/x";
  EXPECT_FALSE(RemoveIfExists(p));
  { std::ofstream(p) << "x"; }
  EXPECT_FALSE(RemoveIfExists(p));
  EXPECT_FALSE(fs::exists(p));
}

}  // namespace
}  // namespace zarn::store::files
