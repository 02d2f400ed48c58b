/*
 * Checks how the skills root is chosen, which download sources are tried and in what order, how a
 * refresh swaps the skills folder, and how skills are listed and copied from the mounted view. The
 * refresh tests run the whole path: manifest and environment give the sources, a local fake server
 * answers, and the notes, the folder and the view are compared afterwards. The mounted root is
 * shared by the whole process, so a test that depends on it mounts its own first.
 */
#include "internal/skillfs/skillfs.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "base/files/files.h"
#include "tests/common/tar_archive.h"
#include "tests/common/temp_dir.h"
#include "tests/fake/fake_server.h"

namespace zarn::skillfs {
namespace {

namespace fs = std::filesystem;

// The trailing slash has to survive: a root from the environment comes back as given, and the
// executable's path plays no part.
TEST(SkillfsTest, EnvironmentRootWinsUnchanged) {
  EXPECT_EQ(internal::RootFrom("/opt/skills/", "/usr/bin/zarncli", "/"), "/opt/skills/");
}

TEST(SkillfsTest, RootIsTwoLevelsAboveTheResolvedExecutable) {
  // The process id keeps test runs that share the system's temporary folder apart.
  fs::path tmp = fs::temp_directory_path() / ("skillfs_test_" + std::to_string(::getpid()));
  fs::create_directories(tmp / "pkg" / "bin");
  fs::create_directories(tmp / "links");
  std::ofstream(tmp / "pkg" / "bin" / "zarncli") << "x";
  fs::create_symlink(tmp / "pkg" / "bin" / "zarncli", tmp / "links" / "zarncli");
  // The temporary folder may itself be reached through a link, so the expected value is resolved
  // too; otherwise the comparison would fail on such systems.
  auto canonical_pkg = fs::canonical(tmp / "pkg").string();
  // The link must be followed before cutting: links/zarncli leads to pkg/bin/zarncli and gives
  // pkg, while cutting the link's own path would give the folder above links.
  EXPECT_EQ(internal::RootFrom("", (tmp / "links" / "zarncli").string(), "/"), canonical_pkg);
  // A relative path is joined to the working folder passed in, not to the one the test process
  // runs in.
  EXPECT_EQ(internal::RootFrom("", "./pkg/bin/zarncli", tmp.string()), canonical_pkg);
  // A path that does not resolve is kept as it is.
  EXPECT_EQ(internal::RootFrom("", "/nowhere/bin/zarncli", "/"), "/nowhere");
  fs::remove_all(tmp);
}

TEST(SkillfsTest, RootOfTheRunningExecutableIsThePathLibrarysAnswer) {
  // Root cuts the kernel's path of the executable as text.
  std::error_code ec;
  const fs::path exe = fs::canonical(fs::read_symlink("/proc/self/exe", ec));
  ASSERT_FALSE(ec);
  // An empty Env holds no override, so Root has to fall through to the executable's path.
  EXPECT_EQ(Root(Env{}), exe.parent_path().parent_path().string());
  // The same cut of other resolved paths, up to the top.
  for (std::string p : {"/work/main/build/release/zarncli", "/opt/pkg/bin/zarncli", "/bin/zarncli", "/zarncli", "/",
                        "/a/b"}) {
    // The top folder is its own parent: /zarncli becomes / at the first cut and stays / at the
    // second, where a plain cut at the last slash could leave an empty text.
    EXPECT_EQ(store::files::ParentOf(store::files::ParentOf(p)), fs::path(p).parent_path().parent_path().string())
        << p;
  }
}

TEST(SkillfsTest, UnknownExecutableFallsBackToTheWorkingFolder) {
  testing::internal::CaptureStderr();
  EXPECT_EQ(internal::RootFrom("", "", "/"), ".");
  // Looks for the variable's name alone, so the warning may be reworded as long as it tells the
  // user what to set.
  EXPECT_NE(testing::internal::GetCapturedStderr().find("ZARNCLI_SKILLS_ROOT"), std::string::npos);
}

TEST(SkillfsTest, MountKeepsTheRoot) {
  Mount("/a/b");
  EXPECT_EQ(Mounted(), "/a/b");
}

// gtest builds a new fixture for each test, so manifests and variables set by one test do not
// reach the next.
class SourcesTest : public ::testing::Test {
 protected:
  testutil::TempDir root_{"zarn-skills-src-"};
  Env env_;
};

TEST_F(SourcesTest, OverrideThenPrimaryThenFallbackWithTheirChecksums) {
  root_.WriteFile("manifest.json", R"({"skills":{"primary":{"url":"https://cdn/a.tgz","sha256":"AB","extra":1},
                                     "fallback":{"url":"https://mirror/b.tgz","sha256":"cd","kind":"mirror"}}})");
  // The spaces and the newline around the address must be trimmed before use.
  env_.vars["ZARNCLI_SKILLS_URL"] = "  http://127.0.0.1:9/s.tgz \n";
  auto got = CandidateSources(root_.Path(), env_);
  ASSERT_TRUE(got) << got.error().Text();
  ASSERT_EQ(got->size(), 3u);
  EXPECT_EQ((*got)[0].url, "http://127.0.0.1:9/s.tgz");
  EXPECT_EQ((*got)[0].kind, "override");
  // The override has no checksum, so this flag is what lets a plain http address through
  // InstallFromSource.
  EXPECT_TRUE((*got)[0].from_user);
  EXPECT_EQ((*got)[0].sha256, "");
  // The primary entry gives no kind, so it is named after its place in the manifest; the
  // fallback's own label, mirror, replaces that name below.
  EXPECT_EQ((*got)[1].kind, "primary");
  // The checksum keeps its upper case here; ignoring case is left to the later comparison.
  EXPECT_EQ((*got)[1].sha256, "AB");
  EXPECT_EQ((*got)[2].kind, "mirror");
  EXPECT_EQ((*got)[2].sha256, "cd");
  EXPECT_FALSE((*got)[2].from_user);
}

TEST_F(SourcesTest, ManifestCases) {
  struct Case {
    const char* manifest;  // nullptr: no file
    size_t count;
    // An empty prefix means the case must succeed. Otherwise just the start of the message is
    // compared, as the rest comes from the parser.
    std::string error_prefix;
  } cases[] = {
      {nullptr, 0, ""},
      {R"({"skills":{"primary":null,"fallback":{"url":""}}})", 0, ""},
      {R"({"skills":{"fallback":{"url":"https://m/b.tgz"}}})", 1, ""},
      {"{not json", 0, "解析 manifest.json: "},
      {R"({"skills":{"primary":{"url":5}}})", 0, "解析 manifest.json: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.manifest ? c.manifest : "none");
    // The cases share one folder, so the manifest of the case before has to go; removing a file
    // that is not there is no error.
    std::filesystem::remove(root_.Join("manifest.json"));
    if (c.manifest) root_.WriteFile("manifest.json", c.manifest);
    auto got = CandidateSources(root_.Path(), env_);
    if (c.error_prefix.empty()) {
      ASSERT_TRUE(got) << got.error().Text();
      EXPECT_EQ(got->size(), c.count);
    } else {
      ASSERT_FALSE(got);
      // rfind from position 0 can match nowhere but at the start, so a result of 0 means that the
      // text begins with the prefix.
      EXPECT_EQ(got.error().Text().rfind(c.error_prefix, 0), 0u) << got.error().Text();
    }
  }
  std::filesystem::remove(root_.Join("manifest.json"));
  // A folder in the manifest's place gives a read failure other than a missing file, which must be
  // reported instead of counting as no sources.
  std::filesystem::create_directory(root_.Join("manifest.json"));
  auto dir = CandidateSources(root_.Path(), env_);
  ASSERT_FALSE(dir);
  EXPECT_EQ(dir.error().Text(), "读 manifest.json: read " + root_.Join("manifest.json") + ": is a directory");
}

// Starts each test with one old skill installed, an archive of one new skill held in memory, and
// an empty temporary folder.
class RefreshTest : public ::testing::Test {
 protected:
  void SetUp() override {
    env_.vars["ZARNCLI_SKILLS_ROOT"] = root_.Path();
    // A private TMPDIR lets the tests prove that no download is left behind by checking that this
    // folder is empty.
    env_.vars["TMPDIR"] = tmp_.Path();
    root_.WriteFile("skills/zarncli-old/SKILL.md", "old");
    testutil::MakeTar(tmp_.Join("good.tgz"), {.entries = {{.name = "skills/zarncli-new/SKILL.md", .data = "new"}}});
    good_ = tmp_.ReadFile("good.tgz");
    // The archive was needed on disk just to read its bytes; left there, it would break the later
    // emptiness checks.
    std::filesystem::remove(tmp_.Join("good.tgz"));
  }
  // Clears the notes first so that they describe one run. The transport stays null, so requests go
  // through the default one to the local server.
  Error Run() {
    notes_.str("");
    return Refresh(Ctx::Background(), {.notes = &notes_, .env = env_});
  }

  testutil::TempDir root_{"zarn-skills-root-"};
  testutil::TempDir tmp_{"zarn-skills-tmp-"};
  Env env_;
  std::string good_;
  std::ostringstream notes_;
};

TEST_F(RefreshTest, ChecksumFailureOfThePrimaryFallsBackToACheckedFallback) {
  fake::FakeServer server;
  server.Expect().Path("/p.tgz").Respond(200, good_);
  server.Expect().Path("/f.tgz").Respond(200, good_);
  // Writes the bytes to a file because FileSHA256 takes a path, and removes it at once to keep the
  // temporary folder empty.
  auto sum = [&] {
    std::string path = tmp_.WriteFile("sum", good_);
    auto s = FileSHA256(path);
    std::filesystem::remove(path);
    return *s;
  }();
  // The fallback's checksum is given in upper case, so the refresh succeeds only if the comparison
  // ignores case.
  std::string upper = sum;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  root_.WriteFile("manifest.json", R"({"skills":{"primary":{"url":")" + server.BaseURL() +
                                       R"(/p.tgz","sha256":"00ff"},"fallback":{"url":")" + server.BaseURL() +
                                       R"(/f.tgz","sha256":")" + upper + R"("}}})");
  // Mounts another root first; otherwise the later check of Mounted could pass without Refresh
  // having mounted anything.
  Mount("/elsewhere");
  ASSERT_EQ(Run().Text(), "");
  EXPECT_EQ(notes_.str(), "zarncli: skill 源 primary 下载失败: sha256 不匹配 (期望 00ff, 实际 " + sum +
                              ")\nzarncli: skills 已就绪 (fallback)\n");
  EXPECT_EQ(root_.ReadFile("skills/zarncli-new/SKILL.md"), "new");
  // The old skill must be gone: the skills folder is replaced as a whole, not merged with the
  // archive.
  EXPECT_FALSE(std::filesystem::exists(root_.Join("skills/zarncli-old")));
  EXPECT_EQ(Mounted(), root_.Path());
  EXPECT_TRUE(std::filesystem::is_empty(tmp_.Path()));
}

TEST_F(RefreshTest, AllSourcesFailingKeepsTheOldSkills) {
  fake::FakeServer server;
  server.Expect().Path("/missing.tgz").Respond(404, "no");
  env_.vars["ZARNCLI_SKILLS_URL"] = server.BaseURL() + "/missing.tgz?v=1&t=2";
  // The fallback is plain http without a checksum and not named by the user. The server is given
  // no answer for /plain.tgz, as the refusal comes before a request.
  root_.WriteFile("manifest.json", R"({"skills":{"fallback":{"url":")" + server.BaseURL() + R"(/plain.tgz"}}})");
  Error err = Run();
  std::string url = server.BaseURL() + "/missing.tgz?v=1&t=2";
  // The final error joins the failures in the order tried, while the notes carry one line for each
  // source.
  EXPECT_EQ(err.Text(), "所有 skill 源下载失败: override: HTTP 404 for " + url +
                            "; fallback: 拒绝无 sha256 校验的明文 http 源: " + server.BaseURL() + "/plain.tgz");
  EXPECT_EQ(notes_.str(), "zarncli: skill 源 override 下载失败: HTTP 404 for " + url +
                              "\nzarncli: skill 源 fallback 下载失败: 拒绝无 sha256 校验的明文 http 源: " +
                              server.BaseURL() + "/plain.tgz\n");
  EXPECT_EQ(root_.ReadFile("skills/zarncli-old/SKILL.md"), "old");
  EXPECT_TRUE(std::filesystem::is_empty(tmp_.Path()));
}

TEST_F(RefreshTest, NoSourceAtAll) {
  // SetUp writes no manifest and sets no source override, so the list of sources is empty and that
  // is an error of its own.
  EXPECT_EQ(Run().Text(), "manifest 无 skills 源,且未设 ZARNCLI_SKILLS_URL");
}

TEST(SkillViewTest, NamesAreFoldersWithASkillFile) {
  testutil::TempDir root("zarn-skills-view-");
  // An empty root counts as a view that was never set, which differs from a mounted root without a
  // skills folder: that one gives an empty list.
  Mount("");
  EXPECT_EQ(SkillNames().error().Text(), "skills filesystem not initialised");
  Mount(root.Path());
  EXPECT_TRUE(SkillNames()->empty());
  root.WriteFile("skills/zarncli-b/SKILL.md", "b");
  root.WriteFile("skills/zarncli-a/SKILL.md", "a");
  root.WriteFile("skills/zarncli-a/ref/deep/x.md", "x");
  root.WriteFile("skills/no-skill-file/README.md", "r");
  root.WriteFile("skills/loose.md", "l");
  // b was written before a, so the result shows sorting by name. The folder without SKILL.md and
  // the loose file are left out.
  EXPECT_EQ(*SkillNames(), (std::vector<std::string>{"zarncli-a", "zarncli-b"}));
}

// Installing into an agent's folder: every skill staged, made durable once
// and swapped in whole; a link in a skill's place, or inside the old copy of
// a skill, is never written through and what it leads to is left alone;
// nothing of the stage stays behind.
TEST(SkillViewTest, CopySkillsSwapsEachSkillInWholeAndLeavesNoStage) {
  testutil::TempDir root("zarn-skills-view-"), agent("zarn-agent-"), outside("zarn-outside-");
  Mount(root.Path());
  root.WriteFile("skills/zarncli-a/SKILL.md", "a");
  root.WriteFile("skills/zarncli-a/ref/x.md", "x");
  root.WriteFile("skills/zarncli-b/SKILL.md", "b");
  agent.WriteFile("skills/zarncli-a/SKILL.md", "stale");
  agent.WriteFile("skills/zarncli-a/gone.md", "old");
  agent.WriteFile("skills/users-own/SKILL.md", "mine");
  outside.WriteFile("keep.md", "k");
  // The old copy's ref is a link to a folder outside. Writing ref/x.md into the old copy in place
  // would land there, so the new copy must bring its own ref.
  std::filesystem::create_directory_symlink(outside.Path(), agent.Join("skills/zarncli-a/ref"));
  const std::vector<std::string> names = {"zarncli-a", "zarncli-b"};
  auto failure = CopySkills(names, agent.Join("skills"));
  ASSERT_FALSE(failure) << failure->name << ": " << failure->error.Text();
  EXPECT_EQ(agent.ReadFile("skills/zarncli-a/SKILL.md"), "a");
  EXPECT_FALSE(std::filesystem::is_symlink(agent.Join("skills/zarncli-a/ref")));
  EXPECT_EQ(agent.ReadFile("skills/zarncli-a/ref/x.md"), "x");
  EXPECT_EQ(agent.ReadFile("skills/zarncli-b/SKILL.md"), "b");
  EXPECT_FALSE(std::filesystem::exists(agent.Join("skills/zarncli-a/gone.md")));
  EXPECT_EQ(agent.ReadFile("skills/users-own/SKILL.md"), "mine");
  struct stat st {};
  ASSERT_EQ(::stat(agent.Join("skills/zarncli-a/ref/x.md").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  std::vector<std::string> entries;
  for (const auto& e : std::filesystem::directory_iterator(agent.Join("skills"))) {
    entries.push_back(e.path().filename().string());
  }
  // A directory is listed in no fixed order, so the names are sorted before comparing; a stage
  // left behind would show up as an extra entry.
  std::sort(entries.begin(), entries.end());
  EXPECT_EQ(entries, (std::vector<std::string>{"users-own", "zarncli-a", "zarncli-b"}));

  std::filesystem::remove_all(agent.Join("skills/zarncli-b"));
  // Now the link stands in the place of the skill itself. It leads to a usable folder, yet the
  // copy must refuse it instead of following it.
  std::filesystem::create_directory_symlink(outside.Path(), agent.Join("skills/zarncli-b"));
  failure = CopySkills(names, agent.Join("skills"));
  ASSERT_TRUE(failure);
  EXPECT_EQ(failure->name, "zarncli-b");
  EXPECT_EQ(failure->error.Text(), "mkdir " + agent.Join("skills/zarncli-b") + ": too many levels of symbolic links");
  EXPECT_TRUE(std::filesystem::is_symlink(agent.Join("skills/zarncli-b")));
  // The listing and the kept text together show that nothing was added, removed or rewritten
  // behind the link.
  EXPECT_EQ(store::files::ReadDirNames(outside.Path()).value(), (std::vector<std::string>{"keep.md"}));
  EXPECT_EQ(outside.ReadFile("keep.md"), "k");
}

}  // namespace
}  // namespace zarn::skillfs
