#include "internal/skillfs/archive.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "base/gofmt/gofmt.h"
#include "tests/common/tar_archive.h"
#include "tests/common/temp_dir.h"

namespace zarn::skillfs {
namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;
using testutil::TarEntry;
using testutil::TarLayout;

const std::string kLongNul = "skills/zarncli-a/" + std::string(90, 'n') + "\0"s + std::string(20, 'm');

class ArchiveTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The unpacking folder goes under a temporary folder of the test's own,
    // so the test can see that nothing is left behind.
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
};

TEST_F(ArchiveTest, SkillsUnderAReleaseFolderReplaceTheWholeTree) {
  auto archive = Archive({.entries = {{.name = "release-2.0/skills/zarncli-doctor/SKILL.md", .data = "# doctor\n"},
                                      {.name = "release-2.0/skills/zarncli-doctor/ref/a.md", .data = "ref"},
                                      {.name = "release-2.0/README.md", .data = "readme"}}});
  ASSERT_EQ(ExtractSkillsTo(archive, Target(), {}, tmp_.Path()).Text(), "");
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
    ASSERT_EQ(ExtractSkillsTo(dir_.WriteFile("a.tar.gz", archives[i]), Target(), {}, tmp_.Path()).Text(), "");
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
      // A NUL would cut the name at the system call; pax values and long
      // names can carry one.
      {{.entries = {skill, {.name = "x", .data = "x", .pax = {{"path", "skills/zarncli-a/SKILL.md\0.evil"s}}}}},
       "不安全路径(含 NUL): \"skills/zarncli-a/SKILL.md\\x00.evil\""},
      {{.entries = {skill,
                    {.name = "skills/zarncli-a/l",
                     .type = "symlink",
                     .linkname = "t",
                     .pax = {{"linkpath", "ok\0/etc/passwd"s}}}}},
       "不安全链接目标(含 NUL): \"skills/zarncli-a/l\" -> \"ok\\x00/etc/passwd\""},
      {{.entries = {skill, {.name = kLongNul, .data = "x"}}, .format = "gnu"},
       "不安全路径(含 NUL): " + gofmt::Quote(kLongNul)},
      // A header that claims 2 GiB in a small download.
      {{.entries = {skill, {.name = "skills/zarncli-a/big.bin", .data = std::string(4096, 'b'), .declared_size = 2LL << 30}}},
       "skills archive exceeds 268435456 bytes at \"skills/zarncli-a/big.bin\", which declares 2147483648 bytes"},
  };
  std::vector<TarLayout> layouts;
  for (const auto& c : cases) layouts.push_back(c.layout);
  auto archives = testutil::TarBytesMany(layouts);
  for (size_t i = 0; i < layouts.size(); ++i) {
    const auto& c = cases[i];
    SCOPED_TRACE(c.want);
    auto archive = dir_.WriteFile("a.tar.gz", archives[i]);
    EXPECT_EQ(ExtractSkillsTo(archive, Target(), {}, tmp_.Path()).Text(), c.want);
    ExpectOldTreeIntact();
    ExpectNoLeftovers();
    EXPECT_FALSE(fs::exists(dir_.Join("evil")));
    EXPECT_FALSE(fs::exists(fs::path(dir_.Path()).parent_path() / "evil"));
  }
}

// Both totals are counted from the headers: the entry that passes a limit
// is refused by name before any of it is written; up to the limit is fine.
TEST_F(ArchiveTest, LimitsStopTheEntryThatPassesThem) {
  const TarEntry a{.name = "skills/zarncli-a/SKILL.md", .data = "123456"};
  const TarEntry b{.name = "skills/zarncli-a/b.md", .data = "7890"};
  const TarEntry c{.name = "skills/zarncli-a/c.md", .data = "x"};
  struct Case {
    const char* what;
    std::string archive;
    Limits limits;
    std::string want;
    std::string refused;  // a file that must not exist afterwards
  } cases[] = {
      {"exactly at both limits", testutil::TarBytes({.entries = {a, b}}), {.max_bytes = 10, .max_entries = 2}, "",
       "skills/zarncli-a/c.md"},
      {"one entry too many", testutil::TarBytes({.entries = {a, b, c}}), {.max_bytes = 100, .max_entries = 2},
       "skills archive exceeds 2 entries at \"skills/zarncli-a/c.md\"", "skills/zarncli-a/c.md"},
      {"one byte too many", testutil::TarBytes({.entries = {a, b, c}}), {.max_bytes = 10, .max_entries = 100},
       "skills archive exceeds 10 bytes at \"skills/zarncli-a/c.md\", which declares 1 bytes", "skills/zarncli-a/c.md"},
      // 64 MiB of zeros in well under a MiB: refused at its header.
      {"gzip bomb", testutil::GzipBomb({.entries = {a}}, "skills/zarncli-a/zeros.bin", 64 << 20),
       {.max_bytes = 1 << 20, .max_entries = 100},
       "skills archive exceeds 1048576 bytes at \"skills/zarncli-a/zeros.bin\", which declares 67108864 bytes",
       "skills/zarncli-a/zeros.bin"},
      // Headers alone (here one pax record) cannot inflate without end
      // either: the stream stops at the content limit plus room per entry.
      {"inflating headers",
       testutil::TarBytes({.entries = {{.name = "n", .data = "x", .pax = {{"comment", std::string(9000, 'c')}}}}}),
       {.max_bytes = 100, .max_entries = 1}, "gzip: inflated data exceeds " + std::to_string(MaxInflated({100, 1})) + " bytes",
       "n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    testutil::TempDir out("zarn-skills-out-");
    EXPECT_EQ(SafeExtractTarGz(dir_.WriteFile("a.tar.gz", c.archive), out.Path(), c.limits).Text(), c.want);
    EXPECT_FALSE(fs::exists(out.Join(c.refused)));
    // What came before the refused entry is there (the caller removes it).
    if (c.refused != "n") {
      EXPECT_EQ(out.ReadFile("skills/zarncli-a/SKILL.md"), "123456");
    }
  }
  EXPECT_EQ(MaxInflated({100, 1}), 100u + 4096u);
}

TEST_F(ArchiveTest, LimitsFromTheEnvironment) {
  const Limits defaults;
  EXPECT_EQ(defaults.max_bytes, 256u << 20);
  EXPECT_EQ(defaults.max_entries, 100000u);
  struct Case {
    const char* value;
    uint64_t want;
  } cases[] = {{nullptr, 256u << 20}, {"1000", 1000}, {"0", 256u << 20},    {"-5", 256u << 20},
               {"1e3", 256u << 20},   {"", 256u << 20}, {" 7", 256u << 20}, {"99999999999999999999", 256u << 20}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value ? c.value : "(unset)");
    Env env;
    if (c.value) env.vars["ZARNCLI_SKILLS_MAX_BYTES"] = c.value;
    env.vars["ZARNCLI_SKILLS_MAX_ENTRIES"] = "12";
    EXPECT_EQ(LimitsFromEnv(env).max_bytes, c.want);
    EXPECT_EQ(LimitsFromEnv(env).max_entries, 12u);
  }
}

TEST_F(ArchiveTest, BrokenArchivesAreErrors) {
  std::string plain = dir_.WriteFile("plain.tar.gz", "this is not gzip data at all");
  EXPECT_EQ(ExtractSkillsTo(plain, Target(), {}, tmp_.Path()).Text(), "gzip: incorrect header check");
  auto archive = Archive({.entries = {{.name = "skills/zarncli-a/SKILL.md", .data = std::string(5000, 'a')}}});
  fs::resize_file(archive, fs::file_size(archive) / 2);
  EXPECT_EQ(ExtractSkillsTo(archive, Target(), {}, tmp_.Path()).Text(), "unexpected EOF");
  EXPECT_EQ(ExtractSkillsTo(dir_.Join("missing.tar.gz"), Target(), {}, tmp_.Path()).Text(),
            "open " + dir_.Join("missing.tar.gz") + ": no such file or directory");
  ExpectOldTreeIntact();
  ExpectNoLeftovers();
}

// An unpacking folder on another file system than the target (a tmpfs
// /tmp) cannot be renamed into the stage: the tree is copied there. Folders
// come before, between and after the files below them, and each file lands
// with its content and mode.
TEST_F(ArchiveTest, AnUnpackingFolderOnAnotherFileSystemIsCopiedIntoTheStage) {
  struct stat shm {}, here {};
  if (::stat("/dev/shm", &shm) != 0 || ::stat(dir_.Path().c_str(), &here) != 0 || shm.st_dev == here.st_dev) {
    GTEST_SKIP() << "no second file system at /dev/shm";
  }
  std::string other = "/dev/shm/zarn-skills-tmp-XXXXXX";
  ASSERT_NE(::mkdtemp(other.data()), nullptr);
  struct Remove {
    std::string path;
    ~Remove() { fs::remove_all(path); }
  } remove{other};
  auto archive = Archive({.entries = {{.name = "skills/zarncli-a/ref/x/1.md", .data = "one"},
                                      {.name = "skills/zarncli-a/ref/", .type = "dir"},
                                      {.name = "skills/zarncli-a/SKILL.md", .data = "# a\n"},
                                      {.name = "skills/zarncli-a/ref/x/", .type = "dir"},
                                      {.name = "skills/zarncli-a/ref/x/2.md", .data = "two"},
                                      {.name = "skills/zarncli-b/SKILL.md", .data = "# b\n"}}});
  ASSERT_EQ(ExtractSkillsTo(archive, Target(), {}, other).Text(), "");
  EXPECT_EQ(dir_.ReadFile("skills/zarncli-a/SKILL.md"), "# a\n");
  EXPECT_EQ(dir_.ReadFile("skills/zarncli-a/ref/x/1.md"), "one");
  EXPECT_EQ(dir_.ReadFile("skills/zarncli-a/ref/x/2.md"), "two");
  EXPECT_EQ(dir_.ReadFile("skills/zarncli-b/SKILL.md"), "# b\n");
  EXPECT_FALSE(fs::exists(dir_.Join("skills/zarncli-old")));
  struct stat st {};
  ASSERT_EQ(::stat(dir_.Join("skills/zarncli-a/ref/x/2.md").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  ASSERT_EQ(::stat(dir_.Join("skills/zarncli-a/ref/x").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0755u);
  EXPECT_TRUE(fs::is_empty(other));
  ExpectNoLeftovers();
}

// A file where the archive later wants a folder stops the extraction.
TEST_F(ArchiveTest, AFileInTheWayOfAFolderIsAnError) {
  std::string folder = tmp_.Join("x");
  fs::create_directory(folder);
  auto archive = Archive({.entries = {{.name = "a", .data = "file"}, {.name = "a/b", .data = "under a file"}}});
  EXPECT_EQ(SafeExtractTarGz(archive, folder, {}).Text(), "mkdir " + folder + "/a: not a directory");
}

// Stage folders beside the target and unpacking folders in TMPDIR of a
// run that was killed go with the next run; a live process's stay.
TEST_F(ArchiveTest, LeftoversOfAKilledRunAreRemovedByTheNext) {
  // A pid that cannot be alive (above the kernel's pid limit), our own, and
  // our parent's (alive, not ours).
  const std::string dead = "99999999", ours = std::to_string(::getpid()), parent = std::to_string(::getppid());
  const std::vector<std::string> gone = {dir_.Join(".zarncli-skills-new-" + dead + "-abc123"),
                                         tmp_.Join("zarncli-skills-x-" + dead + "-abc123")};
  const std::vector<std::string> kept = {dir_.Join(".zarncli-skills-new-" + ours + "-abc123"),
                                         tmp_.Join("zarncli-skills-x-" + parent + "-abc123"),
                                         tmp_.Join("zarncli-skills-x-notapid-abc123")};
  for (const auto& d : gone) fs::create_directories(d + "/skills/zarncli-half");
  for (const auto& d : kept) fs::create_directories(d);
  auto archive = Archive({.entries = {{.name = "skills/zarncli-a/SKILL.md", .data = "a"}}});
  ASSERT_EQ(ExtractSkillsTo(archive, Target(), {}, tmp_.Path()).Text(), "");
  for (const auto& d : gone) EXPECT_FALSE(fs::exists(d)) << d;
  for (const auto& d : kept) EXPECT_TRUE(fs::exists(d)) << d;
}

TEST_F(ArchiveTest, FirstTimeInstallCreatesTheTarget) {
  std::string target = dir_.Join("fresh/pkg/skills");
  auto archive = Archive({.entries = {{.name = "skills/zarncli-a/SKILL.md", .data = "a"}}});
  ASSERT_EQ(ExtractSkillsTo(archive, target, {}, tmp_.Path()).Text(), "");
  EXPECT_TRUE(IsSkillsDir(target));
  EXPECT_EQ(FindSkillsDir(dir_.Join("fresh/pkg")), target);
}

}  // namespace
}  // namespace zarn::skillfs
