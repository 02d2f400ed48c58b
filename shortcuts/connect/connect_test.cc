/*
 * Runs the connect, uninstall and list commands against a temporary home folder and a temporary
 * skills package, then compares the printed text and the files left on disk. A test makes an agent
 * count as detected by creating its folder in the home, takes its options from the fixture and
 * reads the captured output back. Taking options also empties that output, so the checks on one
 * run must come before the options for the next. The mounted package is not part of the options: a
 * test that mounts another one has to mount the fixture's again before it can install from it.
 */
#include "shortcuts/connect/connect.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <sstream>

#include "internal/skillfs/skillfs.h"
#include "tests/common/temp_dir.h"

namespace zarn::connect {
namespace {

namespace fs = std::filesystem;

// Terminal colour sequences: cyan, green, yellow, red, dim and the reset that ends a coloured
// span. The expected strings are built from them, so a changed colour fails a test just as a
// changed word does.
const std::string C = "\033[0;36m", G = "\033[0;32m", Y = "\033[0;33m", R = "\033[0;31m", D = "\033[2m",
                  X = "\033[0m";

// GoogleTest builds a new fixture for each test, so no test sees the agents or skills that another
// one left in its home.
class ConnectTest : public ::testing::Test {
 protected:
  // Two skills, which is where the "2 skill(s)" in the expected texts comes from. The first has a
  // file in a subfolder, so a copy that took only the top level would be noticed.
  void SetUp() override {
    pkg_.WriteFile("skills/zarncli-a/SKILL.md", "A");
    pkg_.WriteFile("skills/zarncli-a/ref/r.md", "R");
    pkg_.WriteFile("skills/zarncli-b/SKILL.md", "B");
    skillfs::Mount(pkg_.Path());
  }
  // Parents are made too, and an empty folder is enough: detection asks only whether the folder is
  // there.
  void Dir(const std::string& rel) { fs::create_directories(home_.Join(rel)); }
  // Leaves `err` null, `path` unset and both switches off, so a test sets just what it is about. A
  // test that copies older options instead of calling this has to clear `out_` itself.
  Options Opts() {
    out_.str("");
    Options o;
    o.home = home_.Path();
    o.out = &out_;
    return o;
  }
  std::string Out() const { return out_.str(); }

  testutil::TempDir home_{"zarn-connect-home-"};
  testutil::TempDir pkg_{"zarn-connect-pkg-"};
  std::ostringstream out_;
};

// Three folders exist but only two agents are reported. codex is found by ~/.codex, yet its skills
// live in ~/.agents/skills, which cline already stands for, so that folder is filled once and
// under one name.
TEST_F(ConnectTest, InstallsIntoEachSkillsFolderOnceAndCleansLegacyFolders) {
  Dir(".claude");
  Dir(".agents");
  Dir(".codex");
  home_.WriteFile(".codex/skills/zarncli-stale/SKILL.md", "old");
  home_.WriteFile(".codex/skills/pellq-zarn-olvista-skill/SKILL.md", "other");
  home_.WriteFile(".codex/skills/mine/SKILL.md", "user's own");
  ASSERT_EQ(RunConnect(Opts()).Text(), "");
  // 2 skills × 2 folders gives the 4 in the last line. The 2 cleaned ones are zarncli-stale and
  // pellq-zarn-olvista-skill.
  EXPECT_EQ(Out(), "Detected " + C + "2" + X + " agent(s): claude-code cline\n" +
                       "Installing " + C + "2" + X + " skill(s)...\n\n" +
                       "  " + G + "installed" + X + " 2 → " + C + "claude-code" + X + " " + D + "(~/.claude/skills)" + X +
                       "\n" + "  " + G + "installed" + X + " 2 → " + C + "cline" + X + " " + D + "(~/.agents/skills)" +
                       X + "\n" + "  " + R + "cleaned" + X + " 2 legacy skill(s) from " + D + "~/.codex/skills" + X +
                       "\n" + "\n" + G + "Done." + X + " Installed 2 skill(s) × 2 agent(s) = 4 total.\n");
  for (std::string dir : {".claude/skills", ".agents/skills"}) {
    EXPECT_EQ(home_.ReadFile(dir + "/zarncli-a/SKILL.md"), "A");
    EXPECT_EQ(home_.ReadFile(dir + "/zarncli-a/ref/r.md"), "R");
    EXPECT_EQ(home_.ReadFile(dir + "/zarncli-b/SKILL.md"), "B");
  }
  // A skill under a name of the user's own must survive the cleaning of the legacy folder around
  // it.
  EXPECT_EQ(home_.ReadFile(".codex/skills/mine/SKILL.md"), "user's own");
  EXPECT_FALSE(fs::exists(home_.Join(".codex/skills/zarncli-stale")));
}

// Without ~/.agents nothing but codex stands for the shared folder, so it is named itself and the
// run has to create ~/.agents/skills.
TEST_F(ConnectTest, OnlyCodexServesTheSharedFolder) {
  Dir(".codex");
  ASSERT_EQ(RunConnect(Opts()).Text(), "");
  EXPECT_NE(Out().find("agent(s): codex\n"), std::string::npos) << Out();
  EXPECT_EQ(home_.ReadFile(".agents/skills/zarncli-b/SKILL.md"), "B");
}

// Own skills go whether folder or link (the link's target is left alone);
// files and foreign skills stay; conflicting skills go unless kept.
TEST_F(ConnectTest, PurgeAndConflictingSkills) {
  // The link's target lies in a folder of its own, so a removal that went through the link would
  // show as a missing keep.md.
  testutil::TempDir outside("zarn-connect-outside-");
  outside.WriteFile("keep.md", "outside");
  Dir(".claude/skills/zarncli-old");
  fs::create_directory_symlink(outside.Path(), home_.Join(".claude/skills/zarn-x"));
  // A plain file with the tool's prefix in its name: the prefix alone does not make an entry a
  // skill.
  home_.WriteFile(".claude/skills/zarncli-note.txt", "note");
  home_.WriteFile(".claude/skills/pellq-zarn-cindrel-skill/SKILL.md", "c");

  Options keep = Opts();
  keep.keep_conflicting = true;
  ASSERT_EQ(RunConnect(keep).Text(), "");
  // The 2 purged are the folder zarncli-old and the link zarn-x. The conflicting skill is neither
  // counted nor touched, because this run keeps it.
  EXPECT_NE(Out().find("  " + R + "purged" + X + " 2 old + " + G + "installed" + X + " 2 → "), std::string::npos)
      << Out();
  EXPECT_TRUE(fs::exists(home_.Join(".claude/skills/pellq-zarn-cindrel-skill/SKILL.md")));
  // symlink_status looks at the link itself. Plain exists() would follow it, and would report a
  // link left dangling as gone.
  EXPECT_FALSE(fs::exists(fs::symlink_status(home_.Join(".claude/skills/zarn-x"))));
  EXPECT_EQ(outside.ReadFile("keep.md"), "outside");
  EXPECT_EQ(home_.ReadFile(".claude/skills/zarncli-note.txt"), "note");

  // The same count for another reason: the 2 purged now are zarncli-a and zarncli-b from the first
  // run, as an install replaces its own earlier skills. With `keep_conflicting` off, the
  // conflicting skill goes too and is named in the line.
  ASSERT_EQ(RunConnect(Opts()).Text(), "");
  EXPECT_NE(Out().find("  " + R + "purged" + X + " 2 old + " + R + "removed" + X +
                       " 1 conflicting (pellq-zarn-cindrel-skill) + " + G + "installed" + X + " 2 → " + C +
                       "claude-code"),
            std::string::npos)
      << Out();
  EXPECT_FALSE(fs::exists(home_.Join(".claude/skills/pellq-zarn-cindrel-skill")));
}

// Takes the same failing refresh through its outcomes: a warning when there is no agent, an error
// when there are no skills, and a warning again once skills are there.
TEST_F(ConnectTest, NoAgentsNoSkillsAndAFailedRefresh) {
  Options o = Opts();
  o.refresh = true;
  int refreshed = 0;
  // Counts its calls, so the end of the test can show that each run with `refresh` set downloads
  // once and the run without it does not.
  o.refresh_skills = [&] {
    ++refreshed;
    return Error::New("所有 skill 源下载失败: override: HTTP 404 for http://h/x");
  };
  // With no agent to install into the command still succeeds. The refresh warning goes to `out`,
  // unlike the warnings about links, which go to `err`.
  ASSERT_EQ(RunConnect(o).Text(), "");
  EXPECT_EQ(refreshed, 1);
  EXPECT_EQ(Out(), Y + "刷新 skill 失败,改用本地现有 skill 继续:所有 skill 源下载失败: override: HTTP 404 for http://h/x" +
                       X + "\n" + Y + "No AI agents detected on this machine." + X +
                       "\nRun 'zarncli +connect list' to see all supported agents.\n");

  // Now an agent is there but the mounted package is empty. No refresh was asked for, so this is a
  // hint and not an error.
  Dir(".cursor");
  testutil::TempDir empty("zarn-connect-empty-");
  skillfs::Mount(empty.Path());
  ASSERT_EQ(RunConnect(Opts()).Text(), "");
  EXPECT_EQ(Out(), Y + "No skills found locally." + X + " Run " + C + "zarncli +connect --refresh" + X +
                       " to download them first.\n");

  // The refresh failed and no skills were there: nothing is installed
  // because of the download, so the command fails with it, into the agents
  // and into --path alike.
  for (const std::optional<std::string>& path : {std::optional<std::string>(), std::optional(home_.Join("to"))}) {
    // A copy of `o` keeps the failing refresh, which fresh options would lack; hence the output is
    // cleared by hand.
    Options f = o;
    out_.str("");
    f.path = path;
    EXPECT_EQ(RunConnect(f).Text(),
              "no skills to install: 所有 skill 源下载失败: override: HTTP 404 for http://h/x");
    EXPECT_EQ(Out(), "");
  }
  // The error has to come before any target folder is made, so neither --path nor the agent's
  // skills folder may exist.
  EXPECT_FALSE(fs::exists(home_.Join("to")));
  EXPECT_FALSE(fs::exists(home_.Join(".cursor/skills")));

  // With skills there, the failure stays a warning and they are installed.
  skillfs::Mount(pkg_.Path());
  Options f = o;
  out_.str("");
  ASSERT_EQ(RunConnect(f).Text(), "");
  EXPECT_TRUE(Out().starts_with(Y + "刷新 skill 失败,改用本地现有 skill 继续:所有 skill 源下载失败: override: HTTP 404 for "
                                    "http://h/x" + X + "\nDetected " + C + "1" + X + " agent(s): cursor\n"))
      << Out();
  EXPECT_EQ(home_.ReadFile(".cursor/skills/zarncli-a/SKILL.md"), "A");
  // One call in the first run, two in the loop and one here; the run that only gave the hint adds
  // none.
  EXPECT_EQ(refreshed, 4);
}

// With --path the agents play no part: this home has none, and the install still works.
TEST_F(ConnectTest, PathInstallsIntoOneFolder) {
  Options blank = Opts();
  // Blanks alone count as empty, for both commands.
  blank.path = "   ";
  EXPECT_EQ(RunConnect(blank).Text(), "--path must not be empty");
  EXPECT_EQ(RunUninstall(blank).Text(), "--path must not be empty");

  // A relative --path is resolved against the working folder, so the test moves into the home.
  // That folder belongs to the whole process and must be put back before the first ASSERT, which
  // would leave the test early.
  auto old_cwd = fs::current_path();
  fs::current_path(home_.Path());
  // Read back from the system because the temporary folder may itself be reached through a link,
  // and the working folder is reported with links resolved.
  std::string abs = fs::current_path().string() + "/skills/local";
  Options o = Opts();
  o.path = "skills/local";
  Error err = RunConnect(o);
  fs::current_path(old_cwd);
  ASSERT_EQ(err.Text(), "");
  EXPECT_EQ(Out(), "Installing " + C + "2" + X + " skill(s) to " + C + abs + X + "...\n\n" + "  " + G + "installed" + X +
                       " 2 → " + C + abs + X + "\n\n" + G + "Done." + X + " Installed 2 skill(s).\n");
  EXPECT_EQ(home_.ReadFile("skills/local/zarncli-a/SKILL.md"), "A");

  Options u = Opts();
  u.path = abs;
  ASSERT_EQ(RunUninstall(u).Text(), "");
  EXPECT_EQ(Out(), "  " + R + "removed" + X + " 2 skill(s) from " + C + abs + X + "\n\n" + G + "Done." + X +
                       " Removed 2 skill(s) total.\n");
}

// Finding no agent is a success with a message, so uninstalling twice or on a new machine does not
// fail.
TEST_F(ConnectTest, UninstallFromAgentsAndLegacyFolders) {
  EXPECT_EQ(RunUninstall(Opts()).Text(), "");
  EXPECT_EQ(Out(), Y + "No AI agents detected on this machine." + X + "\n");
  Dir(".claude");
  ASSERT_EQ(RunConnect(Opts()).Text(), "");
  // ~/.pi/agent also makes `pi` a detected agent (of ~/.agents/skills).
  home_.WriteFile(".pi/agent/skills/zarn-legacy/SKILL.md", "l");
  // Connect would remove this skill, but uninstall takes out only the tool's own and must leave
  // it.
  home_.WriteFile(".claude/skills/pellq-zarn-cindrel-skill/SKILL.md", "c");
  // Two agents are detected, claude-code and pi, but pi's ~/.agents/skills was never filled and
  // gets no line. The total is 2 from claude-code plus 1 from the legacy folder, so 3.
  ASSERT_EQ(RunUninstall(Opts()).Text(), "");
  EXPECT_EQ(Out(), "Uninstalling skills from 2 agent(s)...\n  " + R + "removed" + X + " 2 skill(s) from " + C +
                       "claude-code" + X + "\n  " + R + "removed" + X + " 1 skill(s) from " + D + "~/.pi/agent/skills" +
                       X + "\n\n" + G + "Done." + X + " Removed 3 skill(s) total.\n");
  EXPECT_TRUE(fs::exists(home_.Join(".claude/skills/pellq-zarn-cindrel-skill")));
}

// Every file below a folder with its content (links shown as links).
std::map<std::string, std::string> Tree(const std::string& dir) {
  std::map<std::string, std::string> out;
  // The iterator does not descend into linked folders by default, so a link adds one entry and not
  // the content behind it.
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    std::string rel = fs::relative(e.path(), dir).string();
    // Must come before the folder test, which follows links and would take a link to a folder for
    // a folder.
    if (e.is_symlink()) {
      out[rel] = "-> " + fs::read_symlink(e.path()).string();
    } else if (e.is_directory()) {
      // Folders are recorded as well, so a newly made empty one changes the result.
      out[rel + "/"] = "";
    } else {
      std::ifstream in(e.path(), std::ios::binary);
      out[rel] = std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
  }
  return out;
}

// An agent or legacy folder that a symbolic link leads out of HOME is
// skipped with a warning naming it (a dangling link included: making the
// folder would create it out there); a --path like it is refused. Links
// that stay inside HOME are followed as before.
TEST_F(ConnectTest, LinksOutOfHomeAreNeverWrittenThrough) {
  testutil::TempDir outside("zarn-connect-outside-");
  outside.WriteFile("claude/skills/zarncli-old/SKILL.md", "theirs");
  outside.WriteFile("codex-skills/zarncli-legacy/SKILL.md", "theirs");
  // The warnings name the resolved target, so the expected text needs the real path of the
  // temporary folder.
  const std::string out_real = fs::canonical(outside.Path()).string();
  // Three ways out of the home: the agent's own folder is a link, its skills folder is a dangling
  // link, and a legacy folder is a link. The fourth link, ~/.copilot, stays inside and has to be
  // followed.
  fs::create_directory_symlink(outside.Join("claude"), home_.Join(".claude"));
  Dir(".cursor");
  fs::create_directory_symlink(outside.Join("nowhere"), home_.Join(".cursor/skills"));
  Dir(".codex");
  fs::create_directory_symlink(outside.Join("codex-skills"), home_.Join(".codex/skills"));
  Dir("dotfiles/copilot");
  fs::create_directory_symlink("dotfiles/copilot", home_.Join(".copilot"));
  const auto before = Tree(outside.Path());
  const std::string why = " leads outside the home folder through a symbolic link (to ";
  // The codex line names no agent, because only its legacy folder is skipped; codex itself is
  // still served through ~/.agents/skills.
  const std::string warnings = "Warning: skipped claude-code: ~/.claude/skills" + why + out_real + "/claude/skills)\n" +
                               "Warning: skipped cursor: ~/.cursor/skills" + why + out_real + "/nowhere)\n" +
                               "Warning: skipped ~/.codex/skills" + why + out_real + "/codex-skills)\n";

  std::ostringstream warn;
  Options o = Opts();
  o.err = &warn;
  ASSERT_EQ(RunConnect(o).Text(), "");
  EXPECT_EQ(warn.str(), warnings);
  // Skipped agents are left out of the count as well, so 2 of the 4 remain.
  EXPECT_NE(Out().find("Detected " + C + "2" + X + " agent(s): codex github-copilot\n"), std::string::npos) << Out();
  EXPECT_EQ(home_.ReadFile("dotfiles/copilot/skills/zarncli-a/SKILL.md"), "A");
  EXPECT_EQ(home_.ReadFile(".agents/skills/zarncli-a/SKILL.md"), "A");
  EXPECT_EQ(Tree(outside.Path()), before);

  warn.str("");
  o = Opts();
  o.err = &warn;
  ASSERT_EQ(RunUninstall(o).Text(), "");
  EXPECT_EQ(warn.str(), warnings);
  EXPECT_FALSE(fs::exists(home_.Join("dotfiles/copilot/skills/zarncli-a")));
  EXPECT_EQ(Tree(outside.Path()), before);

  // Here the link leads to an error and not a warning, since the user named this folder. The
  // absolute path is shown shortened to "~".
  for (auto run : {RunConnect, RunUninstall}) {
    o = Opts();
    o.path = home_.Join(".claude/skills");
    EXPECT_EQ(run(o).Text(), "--path ~/.claude/skills" + why + out_real + "/claude/skills)");
  }
  EXPECT_EQ(Tree(outside.Path()), before);
}

TEST_F(ConnectTest, ListShowsEveryAgentWithItsStatus) {
  // amp and kimi-cli share this folder, so creating it alone must turn both to "detected".
  Dir(".config/agents");
  Options slash = Opts();
  slash.home += "/";  // HOME=/home/me/ still shows "~/.adal/skills"
  ASSERT_EQ(RunList(slash).Text(), "");
  const std::string with_slash = Out();
  ASSERT_EQ(RunList(Opts()).Text(), "");
  EXPECT_EQ(Out(), with_slash);
  std::istringstream lines(Out());
  std::vector<std::string> got;
  for (std::string l; std::getline(lines, l);) got.push_back(l);
  ASSERT_EQ(got.size(), 4u + 43u);
  EXPECT_EQ(got[0], C + "Supported AI Agents (43)" + X);
  EXPECT_EQ(got[1], "");
  EXPECT_EQ(got[2], "  AGENT                PATH                                          STATUS");
  EXPECT_EQ(got[3], "  ─────                ────                                          ──────");
  EXPECT_EQ(got[4], "  adal                 ~/.adal/skills                                " + D + "not found" + X);
  EXPECT_EQ(got[5], "  amp                  ~/.config/agents/skills                       " + G + "detected" + X);
  EXPECT_EQ(got[4 + 23], "  kimi-cli             ~/.config/agents/skills                       " + G + "detected" + X);
  EXPECT_EQ(got[4 + 42], "  zencoder             ~/.zencoder/skills                            " + D + "not found" + X);
}

TEST(AgentTableTest, DetectionFolders) {
  ASSERT_EQ(AgentList().size(), 43u);
  // codex and pi are the telling cases: both keep their skills in ~/.agents/skills, so taking the
  // parent of that folder would detect them by the wrong one.
  std::map<std::string, std::string> want = {
      {"codex", ".codex"}, {"pi", ".pi/agent"}, {"antigravity", ".gemini/antigravity"}, {"warp", ".agents"}};
  for (const auto& a : AgentList()) {
    if (want.count(a.name)) {
      EXPECT_EQ(DetectDir(a), want[a.name]) << a.name;
    }
  }
}

}  // namespace
}  // namespace zarn::connect
