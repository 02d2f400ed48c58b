/*
 * Checks the bounded line memory, the capacity computed for it and the text written to a log file.
 * The last two run small tables of cases through one assertion loop.
 */
#include <gtest/gtest.h>

#include <limits>

#include "base/files/files.h"
#include "shortcuts/train/train.h"
#include "tests/common/temp_dir.h"

namespace zarn::traincmd {
namespace {

TEST(RecentSet, KeepsTheNewestLinesUpToItsCapacity) {
  recentSet seen(2);
  seen.Add("a");
  seen.Add("b");
  seen.Add("a");  // already there: neither moved nor counted twice
  EXPECT_TRUE(seen.Has("a"));
  seen.Add("c");  // the oldest, "a", goes
  EXPECT_FALSE(seen.Has("a"));
  EXPECT_TRUE(seen.Has("b"));
  EXPECT_TRUE(seen.Has("c"));
}

TEST(RecentSet, RemembersFourTailsWithoutOverflowing) {
  constexpr int64_t kMost = std::numeric_limits<int64_t>::max();
  // kMost / 4 is the largest tail that is still multiplied, giving kMost - 3; one more is capped
  // at kMost.
  const struct {
    int64_t tail, want;
  } cases[] = {{0, 1024}, {-3, 1024}, {5, 20}, {kMost / 4, kMost / 4 * 4}, {kMost / 4 + 1, kMost}, {kMost, kMost}};
  for (const auto& c : cases) EXPECT_EQ(recentCapacity(c.tail), c.want) << c.tail;
}

TEST(LinesFile, EndsWithOneLineFeedUnlessEmpty) {
  testutil::TempDir dir;
  const struct {
    std::vector<std::string> lines;
    std::string text;
  } cases[] = {{{}, ""}, {{"a", "b"}, "a\nb\n"}, {{"a", "b\n"}, "a\nb\n"}};
  // Every case writes to the same path, so the third would fail if its text were appended to the
  // second's.
  for (const auto& c : cases) {
    const std::string path = dir.Join("f.txt");
    ASSERT_FALSE(writeLinesFile(path, c.lines));
    EXPECT_EQ(*store::files::ReadFile(path), c.text);
  }
}

}  // namespace
}  // namespace zarn::traincmd
