// +connect as a user meets it: a fresh HOME with one agent folder, CI=true,
// the skills root given by ZARNCLI_SKILLS_ROOT, and for --refresh an
// archive served over http by a fake file host through ZARNCLI_SKILLS_URL.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <thread>

#include "tests/common/tar_archive.h"
#include "tests/common/temp_dir.h"
#include "tests/e2e/envelope.h"
#include "tests/e2e/runner.h"
#include "tests/fake/fake_server.h"

namespace zarn {
namespace {

namespace fs = std::filesystem;
using testutil::TarEntry;
using testutil::TarLayout;

const std::string C = "\033[0;36m", G = "\033[0;32m", Y = "\033[0;33m", D = "\033[2m", X = "\033[0m";

// Every file below a folder with its content, by relative path.
std::map<std::string, std::string> Tree(const std::string& dir) {
  std::map<std::string, std::string> out;
  if (!fs::exists(dir)) return out;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    std::string rel = fs::relative(e.path(), dir).string();
    if (e.is_directory()) {
      out[rel + "/"] = "";
    } else {
      std::ifstream in(e.path(), std::ios::binary);
      out[rel] = std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
  }
  return out;
}

std::string Bytes(const TarLayout& layout) { return testutil::TarBytes(layout); }

class ConnectE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    pkg_.WriteFile("skills/zarncli-doctor/SKILL.md", "# doctor\nold skill\n");
    pkg_.WriteFile("skills/zarncli-doctor/ref/checks.md", "old reference\n");
    fs::create_directories(home_.Join(".claude"));
    old_tree_ = Tree(pkg_.Join("skills"));
  }
  std::map<std::string, std::string> Env(std::map<std::string, std::string> extra = {}) {
    extra.emplace("CI", "true");
    extra.emplace("ZARNCLI_SKILLS_ROOT", pkg_.Path());
    extra.emplace("TMPDIR", tmp_.Path());
    return extra;
  }
  e2e::RunResult Run(std::vector<std::string> args, std::map<std::string, std::string> extra = {}) {
    return e2e::RunProcess({.args = std::move(args), .env = Env(std::move(extra)), .home = home_.Path()});
  }
  void ExpectOldSkills() {
    EXPECT_EQ(Tree(pkg_.Join("skills")), old_tree_);
    EXPECT_TRUE(fs::is_empty(tmp_.Path())) << "temporary files left in TMPDIR";
  }

  testutil::TempDir home_{"zarn-connect-e2e-home-"};
  testutil::TempDir pkg_{"zarn-connect-e2e-pkg-"};
  testutil::TempDir tmp_{"zarn-connect-e2e-tmp-"};
  std::map<std::string, std::string> old_tree_;
};

TEST_F(ConnectE2E, InstallsTheSkillIntoTheDetectedAgent) {
  auto r = Run({"+connect"});
  ASSERT_EQ(r.exit_code, 0) << r;
  EXPECT_EQ(r.out, "Detected " + C + "1" + X + " agent(s): claude-code\n" + "Installing " + C + "1" + X +
                       " skill(s)...\n\n" + "  " + G + "installed" + X + " 1 → " + C + "claude-code" + X + " " + D +
                       "(~/.claude/skills)" + X + "\n\n" + G + "Done." + X +
                       " Installed 1 skill(s) × 1 agent(s) = 1 total.\n");
  EXPECT_EQ(home_.ReadFile(".claude/skills/zarncli-doctor/SKILL.md"), "# doctor\nold skill\n");
  EXPECT_EQ(home_.ReadFile(".claude/skills/zarncli-doctor/ref/checks.md"), "old reference\n");
}

TEST_F(ConnectE2E, ListShowsTheFortyThreeAgents) {
  // A HOME written with a trailing slash still shows "~/.claude/skills".
  auto r = e2e::RunProcess({.args = {"+connect", "list"}, .env = Env(), .home = home_.Path() + "/"});
  ASSERT_EQ(r.exit_code, 0) << r;
  std::istringstream in(r.out);
  std::vector<std::string> lines;
  for (std::string l; std::getline(in, l);) lines.push_back(l);
  ASSERT_EQ(lines.size(), 47u) << r;
  EXPECT_EQ(lines[0], C + "Supported AI Agents (43)" + X);
  EXPECT_EQ(lines[2], "  AGENT                PATH                                          STATUS");
  EXPECT_EQ(lines[3], "  ─────                ────                                          ──────");
  EXPECT_EQ(lines[4 + 5], "  claude-code          ~/.claude/skills                              " + G + "detected" + X);
  EXPECT_EQ(lines[4 + 8], "  codex                ~/.agents/skills                              " + D + "not found" + X);
  int detected = 0;
  for (const auto& l : lines) detected += l.find("detected") != std::string::npos;
  EXPECT_EQ(detected, 1);
}

TEST_F(ConnectE2E, RefreshReplacesTheSkillsTree) {
  fake::FakeServer host;
  host.Expect().Method("GET").Path("/skills.tar.gz").Respond(
      200, Bytes({.entries = {{.name = "zarncli-skills-1.4.0/skills/zarncli-new/SKILL.md", .data = "new skill\n"}}}));
  auto r = Run({"+connect", "--refresh"}, {{"ZARNCLI_SKILLS_URL", host.BaseURL() + "/skills.tar.gz"}});
  ASSERT_EQ(r.exit_code, 0) << r;
  EXPECT_EQ(r.err, "zarncli: skills 已就绪 (override)\n");
  EXPECT_EQ(Tree(pkg_.Join("skills")),
            (std::map<std::string, std::string>{{"zarncli-new/", ""}, {"zarncli-new/SKILL.md", "new skill\n"}}));
  EXPECT_EQ(home_.ReadFile(".claude/skills/zarncli-new/SKILL.md"), "new skill\n");
  EXPECT_FALSE(fs::exists(home_.Join(".claude/skills/zarncli-doctor")));
  EXPECT_NE(r.out.find("Installed 1 skill(s) × 1 agent(s) = 1 total."), std::string::npos) << r;
  EXPECT_TRUE(fs::is_empty(tmp_.Path()));
}

// A refused archive is a warning: the command goes on with the skills it
// had, which are still there byte for byte, and ends with 0.
TEST_F(ConnectE2E, UnsafeArchivesAreRefusedByName) {
  const TarEntry skill{.name = "skills/zarncli-new/SKILL.md", .data = "new"};
  struct Case {
    TarLayout layout;
    std::string message;
  } cases[] = {
      {{.entries = {skill, {.name = "../../evil", .data = "x"}}}, "不安全路径(穿越): ../../evil"},
      {{.entries = {skill, {.name = "/tmp/evil", .data = "x"}}}, "不安全路径(绝对): /tmp/evil"},
      {{.entries = {skill, {.name = "skills/zarncli-new/link", .type = "symlink", .linkname = "/etc/passwd"}}},
       "不安全条目类型 \"2\": skills/zarncli-new/link"},
      {{.entries = {skill}, .global_header = true}, "不安全条目类型 \"g\": ././@PaxHeader"},
      {{.entries = {skill, {.name = "skills/zarncli-new/hard", .type = "link", .linkname = "skills/zarncli-new/SKILL.md"}}},
       "不安全条目类型 \"1\": skills/zarncli-new/hard"},
  };
  std::vector<TarLayout> layouts;
  for (const auto& c : cases) layouts.push_back(c.layout);
  auto archives = testutil::TarBytesMany(layouts);
  for (size_t i = 0; i < layouts.size(); ++i) {
    const auto& c = cases[i];
    SCOPED_TRACE(c.message);
    fake::FakeServer host;
    host.Expect().Path("/s.tgz").Respond(200, archives[i]);
    auto r = Run({"+connect", "--refresh"}, {{"ZARNCLI_SKILLS_URL", host.BaseURL() + "/s.tgz"}});
    EXPECT_EQ(r.exit_code, 0) << r;
    EXPECT_EQ(r.err, "zarncli: skill 源 override 下载失败: " + c.message + "\n");
    EXPECT_EQ(r.out.rfind(Y + "刷新 skill 失败,改用本地现有 skill 继续:所有 skill 源下载失败: override: " + c.message + X +
                              "\n",
                          0),
              0u)
        << r;
    EXPECT_EQ(home_.ReadFile(".claude/skills/zarncli-doctor/SKILL.md"), "# doctor\nold skill\n");
    ExpectOldSkills();
    EXPECT_FALSE(fs::exists(fs::path(tmp_.Path()).parent_path() / "evil"));
  }
}

// A refresh whose download fails with no skills on disk installs nothing
// because of it: the run fails with the download named, and no agent folder
// is made. Plain +connect on the same machine keeps its hint and succeeds.
TEST_F(ConnectE2E, AFailedRefreshWithNoSkillsOnDiskFails) {
  fs::remove_all(pkg_.Join("skills"));
  fake::FakeServer host;
  host.Expect().Path("/s.tgz").Respond(404, "gone");
  const std::string url = host.BaseURL() + "/s.tgz";
  auto r = Run({"+connect", "--refresh"}, {{"ZARNCLI_SKILLS_URL", url}});
  EXPECT_EQ(r.exit_code, 1) << r;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(e2e::EnvelopeError(r),
            (nlohmann::json{{"type", "error"},
                            {"message", "no skills to install: 所有 skill 源下载失败: override: HTTP 404 for " + url}}));
  EXPECT_FALSE(fs::exists(home_.Join(".claude/skills")));
  EXPECT_TRUE(fs::is_empty(tmp_.Path()));

  r = Run({"+connect"});
  ASSERT_EQ(r.exit_code, 0) << r;
  EXPECT_EQ(r.out, Y + "No skills found locally." + X + " Run " + C + "zarncli +connect --refresh" + X +
                       " to download them first.\n");
}

// Archives that would fill the disk or hide a name behind a NUL are refused
// by the entry's name before it is written. A file limit on the child makes
// any attempt to write one of the big entries kill it, so a refusal that
// came only after writing fails the test.
TEST_F(ConnectE2E, HostileArchivesAreRefusedBeforeWriting) {
  using namespace std::string_literals;
  const TarEntry skill{.name = "skills/zarncli-new/SKILL.md", .data = "new"};
  // 2 MB of text that does not compress much, under a header claiming 2 GiB.
  std::string noise(2 << 20, ' ');
  uint32_t x = 12345;
  for (char& c : noise) {
    x = x * 1103515245u + 12345u;
    c = static_cast<char>('!' + (x >> 16) % 90);
  }
  std::vector<TarEntry> many;
  for (int i = 0; i < 5; ++i) many.push_back({.name = "skills/zarncli-new/f" + std::to_string(i), .data = "x"});
  many.insert(many.begin(), skill);
  struct Case {
    const char* what;
    std::string archive;
    std::map<std::string, std::string> env;
    std::string message;
  } cases[] = {
      {"declared size beyond the download",
       Bytes({.entries = {skill, {.name = "skills/zarncli-new/big.bin", .data = noise, .declared_size = 2LL << 30}}}),
       {},
       "skills archive exceeds 268435456 bytes at \"skills/zarncli-new/big.bin\", which declares 2147483648 bytes"},
      {"gzip bomb", testutil::GzipBomb({.entries = {skill}}, "skills/zarncli-new/zeros.bin", 4ULL << 30), {},
       "skills archive exceeds 268435456 bytes at \"skills/zarncli-new/zeros.bin\", which declares 4294967296 bytes"},
      {"pax path with a NUL",
       Bytes({.entries = {skill, {.name = "x", .data = "#!/bin/sh\n", .pax = {{"path", "skills/zarncli-new/SKILL.md\0.sh"s}}}}}),
       {},
       "不安全路径(含 NUL): \"skills/zarncli-new/SKILL.md\\x00.sh\""},
      {"entries beyond the limit set in the environment", Bytes({.entries = many}),
       {{"ZARNCLI_SKILLS_MAX_ENTRIES", "3"}}, "skills archive exceeds 3 entries at \"skills/zarncli-new/f2\""},
      {"bytes beyond the limit set in the environment", Bytes({.entries = many}),
       {{"ZARNCLI_SKILLS_MAX_BYTES", "5"}}, "skills archive exceeds 5 bytes at \"skills/zarncli-new/f2\", which declares 1 bytes"},
  };
  EXPECT_GT(cases[0].archive.size(), 1u << 20);
  EXPECT_LT(cases[1].archive.size(), 8u << 20);

  struct rlimit saved;
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
  struct rlimit capped = saved;
  capped.rlim_cur = std::min<rlim_t>(saved.rlim_cur, 300u << 20);
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &capped), 0);
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    fake::FakeServer host;
    host.Expect().Path("/s.tgz").Respond(200, c.archive);
    c.env.emplace("ZARNCLI_SKILLS_URL", host.BaseURL() + "/s.tgz");
    auto r = Run({"+connect", "--refresh"}, c.env);
    EXPECT_EQ(r.exit_code, 0) << r;
    EXPECT_EQ(r.err, "zarncli: skill 源 override 下载失败: " + c.message + "\n");
    EXPECT_EQ(home_.ReadFile(".claude/skills/zarncli-doctor/SKILL.md"), "# doctor\nold skill\n");
    EXPECT_FALSE(fs::exists(home_.Join(".claude/skills/zarncli-new")));
    ExpectOldSkills();
  }
  ::setrlimit(RLIMIT_FSIZE, &saved);
}

// Downloads, unpacking and stage folders of a run that is gone (killed) are
// removed by the next refresh; those of a live process stay.
TEST_F(ConnectE2E, LeftoversOfGoneRunsAreRemovedByTheNextRefresh) {
  const std::string dead = "99999999", live = std::to_string(::getpid());
  tmp_.WriteFile("zarncli-skills-" + dead + "-a1b2c3.tar.gz", "half a download");
  tmp_.WriteFile("zarncli-skills-x-" + dead + "-a1b2c3/skills/zarncli-half/SKILL.md", "h");
  pkg_.WriteFile(".zarncli-skills-new-" + dead + "-a1b2c3/skills/x", "h");
  const std::string alive = tmp_.WriteFile("zarncli-skills-" + live + "-d4e5f6.tar.gz", "a live run's download");
  fake::FakeServer host;
  host.Expect().Path("/s.tgz").Respond(200, Bytes({.entries = {{.name = "skills/zarncli-new/SKILL.md", .data = "new"}}}));
  auto r = Run({"+connect", "--refresh"}, {{"ZARNCLI_SKILLS_URL", host.BaseURL() + "/s.tgz"}});
  ASSERT_EQ(r.exit_code, 0) << r;
  EXPECT_EQ(pkg_.ReadFile("skills/zarncli-new/SKILL.md"), "new");
  EXPECT_FALSE(fs::exists(tmp_.Join("zarncli-skills-" + dead + "-a1b2c3.tar.gz")));
  EXPECT_FALSE(fs::exists(tmp_.Join("zarncli-skills-x-" + dead + "-a1b2c3")));
  EXPECT_FALSE(fs::exists(pkg_.Join(".zarncli-skills-new-" + dead + "-a1b2c3")));
  EXPECT_EQ(tmp_.ReadFile(fs::path(alive).filename().string()), "a live run's download");
  fs::remove(alive);
  EXPECT_TRUE(fs::is_empty(tmp_.Path()));
}

// ~/.claude linked to a folder outside HOME: nothing is written or removed
// there, and the run says which agent it skipped.
TEST_F(ConnectE2E, AnAgentFolderLinkedOutsideHomeIsSkipped) {
  testutil::TempDir outside("zarn-connect-e2e-outside-");
  outside.WriteFile("claude/skills/zarncli-doctor/SKILL.md", "somebody else's\n");
  const std::string real = fs::canonical(outside.Path()).string() + "/claude/skills";
  fs::remove_all(home_.Join(".claude"));
  fs::create_directory_symlink(outside.Join("claude"), home_.Join(".claude"));
  const auto before = Tree(outside.Path());
  const std::string why = "~/.claude/skills leads outside the home folder through a symbolic link (to " + real + ")";

  auto r = Run({"+connect"});
  ASSERT_EQ(r.exit_code, 0) << r;
  EXPECT_EQ(r.err, "Warning: skipped claude-code: " + why + "\n");
  EXPECT_EQ(r.out, Y + "No AI agents detected on this machine." + X +
                       "\nRun 'zarncli +connect list' to see all supported agents.\n");
  r = Run({"+connect", "uninstall"});
  ASSERT_EQ(r.exit_code, 0) << r;
  EXPECT_EQ(r.err, "Warning: skipped claude-code: " + why + "\n");
  r = Run({"+connect", "--path", home_.Join(".claude/skills")});
  EXPECT_EQ(r.exit_code, 1) << r;
  EXPECT_NE(r.err.find("--path " + why), std::string::npos) << r;
  EXPECT_EQ(Tree(outside.Path()), before);
}

// The refresh killed while it unpacks a large archive: the skills folder is
// the old tree or the new one, never a mix or nothing.
TEST_F(ConnectE2E, RefreshKilledWhileUnpackingKeepsAWholeTree) {
  const std::string big(48 << 20, 'z');
  fake::FakeServer host;
  host.Allow().Path("/big.tgz").Respond(
      200, Bytes({.entries = {{.name = "skills/zarncli-new/SKILL.md", .data = "new"},
                              {.name = "skills/zarncli-new/blob.bin", .data = big}}}));
  auto env = Env({{"ZARNCLI_SKILLS_URL", host.BaseURL() + "/big.tgz"}});
  // Starts the refresh and kills it once the unpacking folder holds part of
  // the large file. A run that got through before the kill (a starved test
  // process) has installed the new tree; the old one is put back and the
  // race run again.
  auto kill_while_unpacking = [&]() -> bool {
    auto child = e2e::internal::MakeChildSpec(e2e::ZarncliPath(), {"+connect", "--refresh"}, env, home_.Path(), "");
    auto argv = e2e::internal::CStrings(child.argv);
    auto envp = e2e::internal::CStrings(child.envp);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addclosefrom_np(&fa, 3);
    pid_t pid = -1;
    int rc = posix_spawn(&pid, child.program.c_str(), &fa, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&fa);
    if (rc != 0) {
      ADD_FAILURE() << "posix_spawn: " << rc;
      return false;
    }
    bool caught = false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!caught && std::chrono::steady_clock::now() < deadline) {
      std::error_code ec;
      for (const auto& e : fs::directory_iterator(tmp_.Path(), ec)) {
        if (e.path().filename().string().rfind("zarncli-skills-x-", 0) != 0) continue;
        auto blob = e.path() / "skills/zarncli-new/blob.bin";
        if (fs::exists(blob, ec) && fs::file_size(blob, ec) > 0 && !ec) caught = true;
      }
      if (!caught) std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    ::kill(pid, SIGKILL);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    for (const auto& e : fs::directory_iterator(tmp_.Path())) fs::remove_all(e.path());
    return caught && WIFSIGNALED(status);
  };
  bool killed = false;
  for (int attempt = 0; attempt < 3 && !killed; ++attempt) {
    killed = kill_while_unpacking();
    auto tree = Tree(pkg_.Join("skills"));
    if (killed) {
      EXPECT_EQ(tree, old_tree_);
    } else {
      // Finished first: the whole new tree, then the old one back for another try.
      EXPECT_EQ(pkg_.ReadFile("skills/zarncli-new/SKILL.md"), "new");
      EXPECT_EQ(fs::file_size(pkg_.Join("skills/zarncli-new/blob.bin")), big.size());
      fs::remove_all(pkg_.Join("skills"));
      pkg_.WriteFile("skills/zarncli-doctor/SKILL.md", "# doctor\nold skill\n");
      pkg_.WriteFile("skills/zarncli-doctor/ref/checks.md", "old reference\n");
    }
  }
  ASSERT_TRUE(killed) << "no run was caught while unpacking";

  // The next refresh completes and leaves the new tree (no agent folder:
  // the large file is not copied around).
  fs::remove_all(home_.Join(".claude"));
  auto r = e2e::RunProcess({.args = {"+connect", "--refresh"}, .env = env, .home = home_.Path()});
  ASSERT_EQ(r.exit_code, 0) << r;
  EXPECT_EQ(pkg_.ReadFile("skills/zarncli-new/SKILL.md"), "new");
  EXPECT_EQ(fs::file_size(pkg_.Join("skills/zarncli-new/blob.bin")), big.size());
  EXPECT_FALSE(fs::exists(pkg_.Join("skills/zarncli-doctor")));
  EXPECT_TRUE(fs::is_empty(tmp_.Path()));
}

// Without HOME the folder comes from the password database, never from the
// working folder; without either the command fails.
TEST_F(ConnectE2E, WithoutHomeTheWorkingFolderIsNeverUsed) {
  auto r = e2e::RunProcess({.args = {"+connect", "list"}, .env = {{"CI", "true"}, {"HOME", ""}}, .cwd = tmp_.Path()});
  if (r.exit_code == 0) {
    EXPECT_NE(r.out.find("  adal                 ~/.adal/skills "), std::string::npos) << r;
  } else {
    EXPECT_NE(r.err.find("cannot find the home folder"), std::string::npos) << r;
  }
}

}  // namespace
}  // namespace zarn
