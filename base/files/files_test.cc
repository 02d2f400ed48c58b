#include "base/files/files.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "base/files/write_guard.h"
#include "tests/common/temp_dir.h"

namespace zarn::store::files {
namespace {

namespace fs = std::filesystem;

TEST(PathParts, CleanPathFollowsGoPathClean) {
  const std::pair<std::string, std::string> cases[] = {
      {"", "."},
      {"./", "."},
      {"a/b/", "a/b"},
      {"a//b/./c", "a/b/c"},
      {"a/../..", ".."},
      {"../../evil", "../../evil"},
      {"a/../../evil", "../evil"},
      {"skills/../../x", "../x"},
      {"/../etc", "/etc"},
      {"/a/b/../c/", "/a/c"},
      {"..a/b", "..a/b"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(CleanPath(in), want) << in;
}

TEST(HomeDirTest, HomeVariableElseThePasswordDatabase) {
  Env env;
  env.home = "/somewhere/home";
  EXPECT_EQ(*HomeDir(env), "/somewhere/home");
  // Unset, empty or relative: never the working folder.
  for (const char* v : {"", "rel/home"}) {
    env.home = v;
    auto home = HomeDir(env);
    if (home) {
      EXPECT_EQ(home->front(), '/');
    } else {
      EXPECT_NE(home.error().Text().find("cannot find the home folder"), std::string::npos);
    }
  }
}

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

TEST_F(FilesTest, ReadDirNamesSortedAndMissingIsNotExist) {
  for (const char* name : {"b", ".hidden", "a"}) std::ofstream(dir_ + "/" + name) << "x";
  EXPECT_EQ(*ReadDirNames(dir_), (std::vector<std::string>{".hidden", "a", "b"}));
  auto missing = ReadDirNames(dir_ + "/none");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(IsNotExist(missing.error()));
  EXPECT_EQ(missing.error().Text(), "open " + dir_ + "/none: no such file or directory");
}

// Under a guard on a folder, every write of this layer into it refuses and
// leaves the disk as it was; a sibling folder whose name begins the same is
// not covered, and nothing is guarded once the guard is gone.
TEST_F(FilesTest, WritesUnderAGuardedFolderRefuseAndChangeNothing) {
  const std::string home = dir_ + "/home";
  fs::create_directories(home + "/.zarncli");
  std::ofstream(home + "/kept") << "old";
  const std::string sibling = dir_ + "/home-x";
  fs::create_directories(sibling);
  {
    HomeWriteGuard guard(home);
    struct Case {
      const char* what;
      Error err;
    } cases[] = {
        {"secret", WriteSecretFileAtomic(home + "/kept", "new")},
        {"private", WritePrivateFileAtomic(home + "/.zarncli/config.json", "{}")},
        {"marker", WriteMarkerFile(home + "/.zarncli/.migrated", "")},
        {"folder", MakeDirs(home + "/.claude/deep", 0700)},
        {"remove", RemoveIfExists(home + "/kept")},
    };
    for (const auto& c : cases) {
      EXPECT_TRUE(IsError(c.err, ErrDryRunWrite())) << c.what << ": " << c.err.Text();
    }
    EXPECT_EQ(cases[0].err.Text(), "refusing to write " + home + "/kept: a dry run writes nothing under HOME");
    auto replaced = ReplaceFile(home + "/kept", "new", ".kept.tmp-");
    ASSERT_TRUE(replaced);
    EXPECT_EQ(replaced->step, "dry-run");
    auto lock = LockFile(home + "/.zarncli/.lock");
    ASSERT_TRUE(lock) << lock.error().Text();
    EXPECT_FALSE(lock->held());
    EXPECT_FALSE(WriteSecretFileAtomic(sibling + "/f", "x"));
  }
  EXPECT_EQ(*ReadFile(home + "/kept"), "old");
  EXPECT_FALSE(fs::exists(home + "/.zarncli/config.json"));
  EXPECT_FALSE(fs::exists(home + "/.zarncli/.migrated"));
  EXPECT_FALSE(fs::exists(home + "/.zarncli/.lock"));
  EXPECT_FALSE(fs::exists(home + "/.claude"));
  EXPECT_FALSE(WriteSecretFileAtomic(home + "/kept", "new"));
  EXPECT_EQ(*ReadFile(home + "/kept"), "new");
}

TEST_F(FilesTest, ReadOfMissingFileIsNotExist) {
  auto r = ReadFile(dir_ + "/nope");
  ASSERT_FALSE(r);
  EXPECT_TRUE(IsNotExist(r.error()));
  EXPECT_EQ(r.error().Text(), "open " + dir_ + "/nope: no such file or directory");
  auto d = ReadFile(dir_);  // a folder opens but does not read
  ASSERT_FALSE(d);
  EXPECT_FALSE(IsNotExist(d.error()));
}

// A stamp lets a run skip reading a file again only when nothing can have
// changed it: an absent file that is still absent. A file that appeared, one
// replaced, and one changed so lately that the same size and times could
// hide a second write all count as changed.
TEST_F(FilesTest, StampSaysSameOnlyForAVersionThatCannotHaveChanged) {
  const std::string path = dir_ + "/stamped";
  std::optional<FileStamp> stamp;
  ASSERT_FALSE(ReadFile(path, stamp));
  ASSERT_TRUE(stamp);
  EXPECT_FALSE(stamp->exists);
  EXPECT_TRUE(StillSame(path, stamp));
  std::ofstream(path) << "a: 1\n";
  EXPECT_FALSE(StillSame(path, stamp));

  ASSERT_TRUE(ReadFile(path, stamp));
  ASSERT_TRUE(stamp && stamp->exists);
  EXPECT_EQ(stamp->size, 5);
  EXPECT_FALSE(StillSame(path, stamp));  // written under a second ago
  EXPECT_FALSE(StillSame(path, std::nullopt));

  ASSERT_FALSE(ReadFile(dir_, stamp));  // a folder: not known
  EXPECT_FALSE(stamp);
}

// Anything but a regular file of sane size is refused at once, with an
// error naming the path the caller gave; a FIFO without a writer or an
// endless device would otherwise stall the run or exhaust memory.
TEST_F(FilesTest, ReadRefusesWhatIsNotARegularFileOfSaneSize) {
  const std::string fifo = dir_ + "/fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const std::string zero_link = dir_ + "/zero";
  fs::create_symlink("/dev/zero", zero_link);
  const std::string big = dir_ + "/big";
  { std::ofstream(big) << ""; }
  ASSERT_EQ(truncate(big.c_str(), kMaxStoredFileSize + 1), 0);  // sparse: costs no disk
  const std::string unreadable = dir_ + "/unreadable";
  { std::ofstream(unreadable) << "x"; }
  chmod(unreadable.c_str(), 0);
  const bool root = geteuid() == 0;

  struct Case {
    std::string path, error;
  };
  const Case cases[] = {
      {fifo, "open " + fifo + ": not a regular file"},
      {zero_link, "open " + zero_link + ": not a regular file"},
      {"/dev/null", "open /dev/null: not a regular file"},
      {dir_, "read " + dir_ + ": is a directory"},
      {big, "read " + big + ": file too large (over 16 MB)"},
      {unreadable, root ? "" : "open " + unreadable + ": permission denied"},
  };
  for (const auto& c : cases) {
    if (c.error.empty()) continue;
    auto r = ReadFile(c.path);
    ASSERT_FALSE(r) << c.path;
    EXPECT_EQ(r.error().Text(), c.error);
    EXPECT_FALSE(IsNotExist(r.error())) << c.path;
    EXPECT_EQ(IsUnusableFile(r.error()), c.error.ends_with("not a regular file") || c.error.ends_with("16 MB)"))
        << c.path;
  }
}

// The check before a file is handed on to be read later: a folder, a FIFO
// without a writer and a device are refused at once, naming the path; size
// is no concern here.
TEST_F(FilesTest, CheckRegularFileAcceptsOnlyAReadableRegularFile) {
  const std::string fifo = dir_ + "/fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const std::string big = dir_ + "/big";
  { std::ofstream(big) << ""; }
  ASSERT_EQ(truncate(big.c_str(), kMaxStoredFileSize + 1), 0);
  struct Case {
    std::string path, error;
    bool not_exist;
  };
  const Case cases[] = {
      {big, "", false},
      {dir_, "open " + dir_ + ": not a regular file", false},
      {fifo, "open " + fifo + ": not a regular file", false},
      {"/dev/null", "open /dev/null: not a regular file", false},
      {dir_ + "/nope", "open " + dir_ + "/nope: no such file or directory", true},
  };
  for (const auto& c : cases) {
    Error err = CheckRegularFile(c.path);
    EXPECT_EQ(err.Text(), c.error) << c.path;
    EXPECT_EQ(IsNotExist(err), c.not_exist) << c.path;
  }
}

TEST_F(FilesTest, ReadAcceptsAFileOfExactlyTheLimit) {
  const std::string p = dir_ + "/limit";
  { std::ofstream(p) << "x"; }
  ASSERT_EQ(truncate(p.c_str(), kMaxStoredFileSize), 0);
  auto r = ReadFile(p);
  ASSERT_TRUE(r) << r.error().Text();
  EXPECT_EQ(r->size(), static_cast<size_t>(kMaxStoredFileSize));
}

TEST_F(FilesTest, ReadReturnsEveryByteWhateverTheSize) {
  // Around the first read's room (the size and a byte) and a page.
  for (size_t size : {0, 1, 2, 4095, 4096, 4097, 100000}) {
    std::string want(size, '\0');
    for (size_t i = 0; i < size; ++i) want[i] = static_cast<char>('a' + i % 23);
    const std::string p = dir_ + "/sized";
    { std::ofstream(p, std::ios::binary) << want; }
    auto r = ReadFile(p);
    ASSERT_TRUE(r) << size << ": " << r.error().Text();
    EXPECT_EQ(*r, want) << size;
  }
}

TEST_F(FilesTest, ReadOfAKernelFileThatTellsNoSizeGetsItAll) {
  // Files of the kernel's own report a size of 0, short or long.
  std::ifstream in("/proc/version");
  const std::string version((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto r = ReadFile("/proc/version");
  ASSERT_TRUE(r) << r.error().Text();
  EXPECT_EQ(*r, version);
  auto maps = ReadFile("/proc/self/maps");  // this test program's: more than a page
  ASSERT_TRUE(maps) << maps.error().Text();
  EXPECT_GT(maps->size(), 4096u);
  EXPECT_EQ(maps->back(), '\n');
}

// Whether another open file description could take the lock right now.
bool LockIsFree(const std::string& path) {
  int fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) return true;
  bool free = flock(fd, LOCK_EX | LOCK_NB) == 0;
  close(fd);
  return free;
}

TEST_F(FilesTest, LockIsExclusiveReentrantAndReleasedByTheLastHolder) {
  const std::string p = dir_ + "/.lock";
  {
    auto outer = LockFile(p);
    ASSERT_TRUE(outer) << outer.error().Text();
    EXPECT_EQ(ModeOf(p), 0600u);
    EXPECT_FALSE(LockIsFree(p));
    {
      auto inner = LockFile(p);  // the same thread again: no deadlock
      ASSERT_TRUE(inner);
      FileLock moved = std::move(*inner);
      EXPECT_TRUE(moved.held());
      EXPECT_FALSE(inner->held());
    }
    EXPECT_FALSE(LockIsFree(p));  // the outer holder still has it
  }
  EXPECT_TRUE(LockIsFree(p));
}

TEST_F(FilesTest, LockRefusesASymbolicLinkAndAMissingFolder) {
  fs::create_symlink(dir_ + "/elsewhere", dir_ + "/.lock");
  auto linked = LockFile(dir_ + "/.lock");
  ASSERT_FALSE(linked);
  EXPECT_EQ(linked.error().Text(), "open " + dir_ + "/.lock: too many levels of symbolic links");
  EXPECT_FALSE(fs::exists(dir_ + "/elsewhere"));
  auto missing = LockFile(dir_ + "/no/.lock");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(IsNotExist(missing.error()));
  EXPECT_TRUE(LockFile(dir_ + "/ok.lock"));  // a failed attempt leaves nothing held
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

TEST_F(FilesTest, MarkerIsWrittenPrivateAndNeverThroughALinkOrIntoAFifo) {
  std::string p = dir_ + "/.marker";
  { std::ofstream(p) << "a longer old text"; }
  chmod(p.c_str(), 0644);
  ASSERT_FALSE(WriteMarkerFile(p, "2026-12-14T10:00:00+08:00\n"));
  EXPECT_EQ(*ReadFile(p), "2026-12-14T10:00:00+08:00\n");
  EXPECT_EQ(ModeOf(p), 0600u);

  fs::create_symlink(dir_ + "/elsewhere", dir_ + "/.linked");
  EXPECT_TRUE(WriteMarkerFile(dir_ + "/.linked", "x"));
  EXPECT_FALSE(fs::exists(dir_ + "/elsewhere"));

  ASSERT_EQ(mkfifo((dir_ + "/.fifo").c_str(), 0600), 0);
  EXPECT_TRUE(WriteMarkerFile(dir_ + "/.fifo", "x"));  // returns at once: no reader is awaited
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

// The id of a process that has ended and been reaped.
long GonePid() {
  pid_t child = fork();
  if (child == 0) _exit(0);
  waitpid(child, nullptr, 0);
  return child;
}

TEST(ProcessGoneTest, OnlyAReapedProcessIsGone) {
  EXPECT_FALSE(ProcessGone(getpid()));
  EXPECT_FALSE(ProcessGone(getppid()));
  EXPECT_FALSE(ProcessGone(1));
  EXPECT_TRUE(ProcessGone(GonePid()));
  for (long bad : {0L, -1L, 1L << 40}) EXPECT_FALSE(ProcessGone(bad)) << bad;
}

TEST(OwnerPidOfTest, ReadsThePidAfterThePrefix) {
  struct Case {
    std::string_view name;
    std::optional<long> want;
  } cases[] = {
      {".sts.json.tmp-123-a1B2c3", 123},
      {".sts.json.tmp-7-", 7},
      {".sts.json.tmp-a1B2c3", std::nullopt},
      {".sts.json.tmp--a1B2c3", std::nullopt},
      {".sts.json.tmp-12x-a1B2c3", std::nullopt},
      {".sts.json.tmp-99999999999999999999999-a", std::nullopt},
      {".token.json.tmp-123-a1B2c3", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(OwnerPidOf(c.name, ".sts.json.tmp-"), c.want) << c.name;
}

// A run killed between creating its temporary file and the rename leaves
// it behind; the next write beside it removes it when its process is gone,
// and leaves alone what a live process is writing and what is not ours.
TEST_F(FilesTest, AWriteRemovesTheTemporariesOfGoneProcessesOnly) {
  const std::string p = dir_ + "/sts.json";
  const std::string gone = dir_ + "/.sts.json.tmp-" + std::to_string(GonePid()) + "-a1B2c3";
  const std::string live = dir_ + "/.sts.json.tmp-" + std::to_string(getppid()) + "-a1B2c3";
  const std::string keep[] = {live, dir_ + "/.sts.json.tmp-a1B2c3", dir_ + "/.sts.json.tmp-notapid",
                              dir_ + "/.other.json.tmp-" + std::to_string(GonePid()) + "-a1B2c3"};
  for (const std::string& f : keep) std::ofstream(f) << "x";
  { std::ofstream(gone) << "half a secret"; }
  ASSERT_FALSE(WriteSecretFileAtomic(p, "new"));
  EXPECT_FALSE(fs::exists(gone));
  for (const std::string& f : keep) EXPECT_TRUE(fs::exists(f)) << f;
  EXPECT_EQ(EntryCount(), 1u + std::size(keep));
  // The writers of other kinds of file sweep their own prefix the same way.
  { std::ofstream(dir_ + "/.zarncli-" + std::to_string(GonePid()) + "-a1B2c3") << "x"; }
  ASSERT_FALSE(ReplaceFile(dir_ + "/skill.md", "x", ".zarncli-", 0644));
  EXPECT_EQ(EntryCount(), 2u + std::size(keep));
}

TEST_F(FilesTest, ATemporaryNameSuffixIsKeptAndItsStaleFilesAreSwept) {
  const std::string gone = dir_ + "/.helper-" + std::to_string(GonePid()) + "-a1B2c3.tmp";
  const std::string other_suffix = dir_ + "/.helper-" + std::to_string(GonePid()) + "-a1B2c3";
  for (const std::string& f : {gone, other_suffix}) std::ofstream(f) << "x";
  // A write that cannot rename leaves no temporary file of its own: the
  // target is a folder.
  ASSERT_EQ(mkdir((dir_ + "/target").c_str(), 0700), 0);
  auto failure = ReplaceFile(dir_ + "/target", "x", ".helper-", 0600, ".tmp");
  ASSERT_TRUE(failure);
  EXPECT_EQ(failure->step, "rename");
  EXPECT_TRUE(failure->tmp.starts_with(dir_ + "/.helper-" + std::to_string(getpid()) + "-")) << failure->tmp;
  EXPECT_TRUE(failure->tmp.ends_with(".tmp")) << failure->tmp;
  EXPECT_FALSE(fs::exists(failure->tmp));
  EXPECT_FALSE(fs::exists(gone));
  EXPECT_TRUE(fs::exists(other_suffix));
  ASSERT_FALSE(ReplaceFile(dir_ + "/settings.json", "{}", ".helper-", 0600, ".tmp"));
  EXPECT_EQ(*ReadFile(dir_ + "/settings.json"), "{}");
  EXPECT_EQ(EntryCount(), 3u);
}

TEST_F(FilesTest, ASecretWriteReplacesALinkAndLeavesItsTargetAlone) {
  fs::create_directory(dir_ + "/outside");
  const std::string target = dir_ + "/outside/env";
  { std::ofstream(target) << "mine"; }
  chmod(target.c_str(), 0644);
  const std::string dangling = dir_ + "/outside/none";
  for (const std::string& to : {target, dangling}) {
    const std::string link = dir_ + "/.env";
    fs::remove(link);
    fs::create_symlink(to, link);
    ASSERT_FALSE(WriteSecretFileAtomic(link, "SECRET=1\n"));
    EXPECT_FALSE(fs::is_symlink(link)) << to;
    EXPECT_EQ(ModeOf(link), 0600u);
    EXPECT_EQ(*ReadFile(link), "SECRET=1\n");
  }
  EXPECT_EQ(*ReadFile(target), "mine");
  EXPECT_EQ(ModeOf(target), 0644u);
  EXPECT_FALSE(fs::exists(dangling));
}

TEST_F(FilesTest, RemovalNeverReachesThroughALink) {
  fs::create_directory(dir_ + "/outside");
  const std::string target = dir_ + "/outside/token.json";
  const std::string beside_target = dir_ + "/outside/.token.json.tmp-a1B2c3";
  for (const std::string& f : {target, beside_target}) std::ofstream(f) << "theirs";
  const std::string link = dir_ + "/token.json";
  fs::create_symlink(target, link);
  const std::string ours_old = dir_ + "/.token.json.tmp-d4E5f6";
  const std::string ours_new = dir_ + "/.token.json.tmp-" + std::to_string(getppid()) + "-d4E5f6";
  for (const std::string& f : {ours_old, ours_new}) std::ofstream(f) << "half";

  auto removed = RemoveRegularIfExists(link);
  ASSERT_TRUE(removed) << removed.error().Text();
  EXPECT_FALSE(*removed) << "a link is not a file of ours";
  EXPECT_FALSE(fs::exists(fs::symlink_status(link)));
  EXPECT_FALSE(fs::exists(ours_old));
  EXPECT_FALSE(fs::exists(ours_new)) << "removal takes every leftover, a live writer's too";
  EXPECT_TRUE(fs::exists(target));
  EXPECT_TRUE(fs::exists(beside_target));

  const std::string regular = dir_ + "/sts.json";
  { std::ofstream(regular) << "x"; }
  EXPECT_TRUE(*RemoveRegularIfExists(regular));
  EXPECT_FALSE(*RemoveRegularIfExists(regular));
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
