/*
 * Checks that width is counted in terminal cells, not bytes or characters, and that padding fills
 * up to a width without ever cutting.
 */
#include "base/text/width.h"

#include <gtest/gtest.h>

namespace zarn::text {
namespace {

TEST(WidthTest, CountsCells) {
  struct Case {
    const char* in;
    int want;
  } cases[] = {{"", 0}, {"abc", 3}, {"中文", 4}, {"a中b", 4}, {"ｆｕｌｌ", 8}, {"e\xcc\x81", 1}, {"🚀", 2}, {"é", 1}};
  for (const auto& c : cases) EXPECT_EQ(DisplayWidth(c.in), c.want) << c.in;
  EXPECT_EQ(PadRight("中", 4), "中  ");
  EXPECT_EQ(PadRight("abcdef", 3), "abcdef");
}

}  // namespace
}  // namespace zarn::text
