#include "internal/skillfs/archive.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "tests/common/scoped_env.h"
#include "tests/common/tar_archive.h"
#include "tests/common/temp_dir.h"

namespace zarn::skillfs {
namespace {

namespace fs = std::filesystem;
using testutil::TarEntry;
using testutil::TarLayout;

class ArchiveTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The unpacking folder goes under a TMPDIR of the test's own, so the
    // test can see that nothing is left behind.
    env_.Set("TMPDIR", tmp_.Path().c_str());
    dir_.WriteFile("skills/zarncli-old/SKILL.md", "old skill\n");
    dir_.WriteFile("skills/zarncli-old/ref/notes.md", "old notes\n");
  }
  std::string Archive(TarLayout layout) {
    std::string path = dir_.Join("a.tar.gz");
    testutil::MakeTar(path, layout);
    return path;
  }
  std::string Target() const { return dir_.Join("skills"); }
  void ExpectOldTreeIntact() {
    EXPECT_EQ(dir_.ReadFile("skills/zarncli-old/SKILL.md"), "old skill\n");
    EXPECT_EQ(dir_.ReadFile("skills/zarncli-old/ref/notes.md"), "old notes\n");
  }
  void ExpectNoLeftovers() {
    EXPECT_TRUE(fs::is_empty(tmp_.Path()));
    for (const auto& e : fs::directory_iterator(dir_.Path())) {
      EXPECT_EQ(e.path().filename().string().rfind(".zarncli-skills-new-", 0), std::string::npos) << e.path();
    }
  }

  testutil::TempDir dir_{"zarn-skills-root-"};
  testutil::TempDir tmp_{"zarn-skills-tmp-"};
  testutil::ScopedEnv env_;
};

TEST_F(ArchiveTest, SkillsUnderAReleaseFolderReplaceTheWholeTree) {
  auto archive = Archive({.entries = {{.name = "release-2.0/skills/zarncli-doctor/SKILL.md", .data = "# doctor\n"},
                                      {.name = "release-2.0/skills/zarncli-doctor/ref/a.md", .data = "ref"},
                                      {.name = "release-2.0/README.md", .data = "readme"}}});
  ASSERT_EQ(ExtractSkillsTo(archive, Target()).Text(), "");
  EXPECT_EQ(dir_.ReadFile("skills/zarncli-doctor/SKILL.md"), "# doctor\n");
  EXPECT_EQ(dir_.ReadFile("skills/zarncli-doctor/ref/a.md"), "ref");
  EXPECT_FALSE(fs::exists(dir_.Join("skills/zarncli-old")));
  struct stat st {};
  ASSERT_EQ(::stat(dir_.Join("skills/zarncli-doctor/SKILL.md").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  ASSERT_EQ(::stat(dir_.Join("skills/zarncli-doctor").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0755u);
  ExpectNoLeftovers();
}

// Every format python writes, with the legacy NUL type and a name longer
// than the 100 bytes of the old header.
TEST_F(ArchiveTest, TopLevelSkillsInEveryFormat) {
  const std::string deep = "skills/zarncli-long/" + std::string(60, 'r') + "/" + std::string(60, 's') + ".md";
  const std::vector<std::string> formats = {"pax", "gnu", "ustar"};
  std::vector<TarLayout> layouts;
  for (const auto& format : formats) {
    layouts.push_back({.entries = {{.name = "skills/", .type = "dir"},
                                 {.name = "skills/zarncli-long/SKILL.md", .data = "x", .type = "nul"},
                                 {.name = deep, .data = "deep"}},
                     .format = format});
  }
  auto archives = testutil::TarBytesMany(layouts);
  for (size_t i = 0; i < formats.size(); ++i) {
    SCOPED_TRACE(formats[i]);
    ASSERT_EQ(ExtractSkillsTo(dir_.WriteFile("a.tar.gz", archives[i]), Target()).Text(), "");
    EXPECT_EQ(dir_.ReadFile(deep), "deep");
  }
  ExpectNoLeftovers();
}

// Each refused archive names its entry; the skills in use stay byte for byte.
TEST_F(ArchiveTest, UnsafeEntriesAreRefusedAndTheOldTreeStays) {
  const TarEntry skill{.name = "skills/zarncli-a/SKILL.md", .data = "a"};
  struct Case {
    TarLayout layout;
    std::string want;
  } cases[] = {
      {{.entries = {skill, {.name = "../../evil", .data = "x"}}}, "不安全路径(穿越): ../../evil"},
      {{.entries = {skill, {.name = "skills/../../evil", .data = "x"}}}, "不安全路径(穿越): skills/../../evil"},
      {{.entries = {skill, {.name = "/etc/evil", .data = "x"}}}, "不安全路径(绝对): /etc/evil"},
      {{.entries = {skill, {.name = "skills/zarncli-a/l", .type = "symlink", .linkname = "/etc/passwd"}}},
       "不安全条目类型 \"2\": skills/zarncli-a/l"},
      {{.entries = {skill, {.name = "skills/zarncli-a/h", .type = "link", .linkname = "skills/zarncli-a/SKILL.md"}}},
       "不安全条目类型 \"1\": skills/zarncli-a/h"},
      {{.entries = {skill, {.name = "skills/zarncli-a/p", .type = "fifo"}}}, "不安全条目类型 \"6\": skills/zarncli-a/p"},
      {{.entries = {skill}, .global_header = true}, "不安全条目类型 \"g\": ././@PaxHeader"},
      {{.entries = {{.name = "skills/zarncli-a/README.md", .data = "no SKILL.md"}}},
       "archive 内找不到有效 skills/(无 */SKILL.md)"},
  };
  std::vector<TarLayout> layouts;
  for (const auto& c : cases) layouts.push_back(c.layout);
  auto archives = testutil::TarBytesMany(layouts);
  for (size_t i = 0; i < layouts.size(); ++i) {
    const auto& c = cases[i];
    SCOPED_TRACE(c.want);
    auto archive = dir_.WriteFile("a.tar.gz", archives[i]);
    EXPECT_EQ(ExtractSkillsTo(archive, Target()).Text(), c.want);
    ExpectOldTreeIntact();
    ExpectNoLeftovers();
    EXPECT_FALSE(fs::exists(dir_.Join("evil")));
    EXPECT_FALSE(fs::exists(fs::path(dir_.Path()).parent_path() / "evil"));
  }
}

TEST_F(ArchiveTest, BrokenArchivesAreErrors) {
  std::string plain = dir_.WriteFile("plain.tar.gz", "this is not gzip data at all");
  EXPECT_EQ(ExtractSkillsTo(plain, Target()).Text(), "gzip: incorrect header check");
  auto archive = Archive({.entries = {{.name = "skills/zarncli-a/SKILL.md", .data = std::string(5000, 'a')}}});
  fs::resize_file(archive, fs::file_size(archive) / 2);
  EXPECT_EQ(ExtractSkillsTo(archive, Target()).Text(), "unexpected EOF");
  EXPECT_EQ(ExtractSkillsTo(dir_.Join("missing.tar.gz"), Target()).Text(),
            "open " + dir_.Join("missing.tar.gz") + ": no such file or directory");
  ExpectOldTreeIntact();
  ExpectNoLeftovers();
}

// A file where the archive later wants a folder stops the extraction.
TEST_F(ArchiveTest, AFileInTheWayOfAFolderIsAnError) {
  std::string folder = tmp_.Join("x");
  fs::create_directory(folder);
  auto archive = Archive({.entries = {{.name = "a", .data = "file"}, {.name = "a/b", .data = "under a file"}}});
  EXPECT_EQ(SafeExtractTarGz(archive, folder).Text(), "mkdir " + folder + "/a: not a directory");
}

TEST_F(ArchiveTest, StagesOfAKilledRunAreRemovedByTheNext) {
  // A pid that cannot be alive (above the kernel's pid limit), and our own.
  std::string dead = dir_.Join(".zarncli-skills-new-99999999-abc123");
  std::string ours = dir_.Join(".zarncli-skills-new-" + std::to_string(::getpid()) + "-abc123");
  fs::create_directories(dead + "/skills/zarncli-half");
  fs::create_directories(ours);
  auto archive = Archive({.entries = {{.name = "skills/zarncli-a/SKILL.md", .data = "a"}}});
  ASSERT_EQ(ExtractSkillsTo(archive, Target()).Text(), "");
  EXPECT_FALSE(fs::exists(dead));
  EXPECT_TRUE(fs::exists(ours));
}

TEST_F(ArchiveTest, FirstTimeInstallCreatesTheTarget) {
  std::string target = dir_.Join("fresh/pkg/skills");
  auto archive = Archive({.entries = {{.name = "skills/zarncli-a/SKILL.md", .data = "a"}}});
  ASSERT_EQ(ExtractSkillsTo(archive, target).Text(), "");
  EXPECT_TRUE(IsSkillsDir(target));
  EXPECT_EQ(FindSkillsDir(dir_.Join("fresh/pkg")), target);
}

}  // namespace
}  // namespace zarn::skillfs
