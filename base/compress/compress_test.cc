/*
 * Checks compression and inflation against each other, first through Gzip and Gunzip on whole
 * strings, then through GzipReader with hand-written sources that trickle bytes, fail, or give
 * everything at once. Error texts are compared exactly, and some of them are zlib's own wording,
 * so they depend on the library's messages.
 */
#include "base/compress/compress.h"

#include <gtest/gtest.h>
#include <zlib.h>

namespace zarn::compress {
namespace {

TEST(GzipTest, RoundTripsAndJoinsMembers) {
  for (std::string in : {std::string(), std::string("hello"), std::string(100000, 'x') + "tail"}) {
    auto z = Gzip(in);
    ASSERT_TRUE(z);
    // The cap equals the input's size, so each output must fit exactly; for the empty string the
    // cap is 0.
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
  // Cut input and empty input both run out of bytes before a member ends. In the last case the
  // first 10 bytes are the gzip header, and the low three bits of the 0xff that follows select
  // block type 3, which deflate reserves.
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
  // Gunzip reads in pieces of 16384, so the fourth piece finds 65535 - 49152 = 16383 bytes left
  // under the cap and fails.
  EXPECT_FALSE(Gunzip(*exact, 65535));
}

// The streaming reader over a source that hands out one byte at a time,
// read into a small buffer: every refill and member boundary is crossed.
TEST(GzipReaderTest, StreamsFromATrickleSource) {
  std::string in = std::string(70000, 'q') + "end";
  auto a = Gzip(in), b = Gzip("second");
  ASSERT_TRUE(a && b);
  std::string data = *a + *b;
  size_t pos = 0;
  GzipReader reader(
      [&](std::span<char> buf) -> Result<size_t> {
        if (pos == data.size()) return size_t{0};
        buf[0] = data[pos++];
        return size_t{1};
      },
      1 << 20);
  std::string out;
  char buf[7];
  for (;;) {
    auto n = reader.Read(buf);
    ASSERT_TRUE(n) << n.error().Text();
    if (*n == 0) break;
    out.append(buf, *n);
  }
  EXPECT_EQ(out, in + "second");
  // The end is remembered, so reading on gives 0 again.
  EXPECT_EQ(*reader.Read(buf), 0u);
}

TEST(GzipReaderTest, SourceErrorsAndTheCapStick) {
  GzipReader broken([](std::span<char>) -> Result<size_t> { return Fail("read archive: boom"); }, 10);
  char buf[64];
  // The second pass gets the error that the first one saved.
  for (int i = 0; i < 2; ++i) {
    auto r = broken.Read(buf);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().Text(), "read archive: boom");
  }
  auto z = Gzip(std::string(100, 'a'));
  ASSERT_TRUE(z);
  bool given = false;
  GzipReader capped(
      [&](std::span<char> out) -> Result<size_t> {
        if (given) return size_t{0};
        given = true;
        std::copy(z->begin(), z->end(), out.begin());
        return z->size();
      },
      50);
  auto r = capped.Read(buf);
  // One call inflates 64 of the 100 bytes, already over 50.
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Text(), "gzip: inflated data exceeds 50 bytes");
}

}  // namespace
}  // namespace zarn::compress
