#include "base/compress/compress.h"

#include <gtest/gtest.h>
#include <zlib.h>

namespace zarn::compress {
namespace {

TEST(GzipTest, RoundTripsAndJoinsMembers) {
  for (std::string in : {std::string(), std::string("hello"), std::string(100000, 'x') + "tail"}) {
    auto z = Gzip(in);
    ASSERT_TRUE(z);
    auto back = Gunzip(*z, in.size());
    ASSERT_TRUE(back) << back.error().Text();
    EXPECT_EQ(*back, in);
  }
  auto a = Gzip("ab", 9), b = Gzip("cd", 0);
  ASSERT_TRUE(a && b);
  auto joined = Gunzip(*a + *b, 64);
  ASSERT_TRUE(joined);
  EXPECT_EQ(*joined, "abcd");
}

TEST(GunzipTest, BadInputIsAnError) {
  auto z = Gzip("some text that is long enough to compress");
  ASSERT_TRUE(z);
  struct Case {
    std::string in;
    const char* want;
  } cases[] = {
      {z->substr(0, z->size() / 2), "unexpected EOF"},
      {"", "unexpected EOF"},
      {"not gzip at all", "gzip: incorrect header check"},
      {z->substr(0, 10) + std::string(20, '\xff'), "gzip: invalid block type"},
  };
  for (const auto& c : cases) {
    auto r = Gunzip(c.in, 1 << 16);
    ASSERT_FALSE(r) << c.want;
    EXPECT_EQ(r.error().Text(), c.want);
  }
}

// A bomb: a few kilobytes that inflate to sixteen megabytes. The cap stops
// the inflation at the limit instead of allocating all of it.
TEST(GunzipTest, CapsTheInflatedSize) {
  auto bomb = Gzip(std::string(16 << 20, '\0'), 9);
  ASSERT_TRUE(bomb);
  EXPECT_LT(bomb->size(), 200000u);
  auto r = Gunzip(*bomb, 65536);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Text(), "gzip: inflated data exceeds 65536 bytes");
  auto exact = Gzip(std::string(65536, 'a'));
  ASSERT_TRUE(exact);
  EXPECT_TRUE(Gunzip(*exact, 65536));
  EXPECT_FALSE(Gunzip(*exact, 65535));
}

}  // namespace
}  // namespace zarn::compress
