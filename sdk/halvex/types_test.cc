/*
 * Checks the stream helpers against two extremes, a reader with no extra abilities and an
 * in-memory one that can seek and report its length, and then the interruptible sleep. The wrapper
 * must hide missing abilities without errors yet still let callers detect them.
 */
#include "sdk/halvex/types.h"

#include <gtest/gtest.h>

namespace halvex {
namespace {

// A reader that only reads.
class PlainReader : public nethttp::Reader {
 public:
  // Yields a single 'x' and then reports 0 bytes, which marks the end.
  zarn::Result<size_t> Read(char* buf, size_t n) override {
    if (done_ || n == 0) return 0;
    buf[0] = 'x';
    done_ = true;
    return 1;
  }

 private:
  bool done_ = false;
};

TEST(ReaderSeekerCloserTest, Abilities) {
  ReaderSeekerCloser plain(std::make_shared<PlainReader>());
  EXPECT_FALSE(plain.IsSeeker());
  EXPECT_EQ(*plain.GetLen(), -1);
  // The offset 5 is ignored: a wrapper that cannot seek answers 0 without an error.
  EXPECT_EQ(*plain.Seek(5, nethttp::kSeekStart), 0);
  EXPECT_FALSE(plain.Close());
  EXPECT_FALSE(plain.HasLen().second);
  EXPECT_FALSE(IsReaderSeekable(plain));
  // -1 rather than 0 shows that SeekerLen recognised the wrapper.
  EXPECT_EQ(*SeekerLen(plain), -1);

  ReaderSeekerCloser bytes(nethttp::NewBytesReader("hello"));
  EXPECT_TRUE(bytes.IsSeeker());
  EXPECT_EQ(bytes.HasLen(), std::make_pair(int64_t{5}, true));
  EXPECT_EQ(*bytes.GetLen(), 5);
  EXPECT_TRUE(IsReaderSeekable(bytes));
}

TEST(SeekerLenTest, KeepsPosition) {
  auto r = nethttp::NewBytesReader("0123456789");
  ASSERT_TRUE(r->Seek(4, nethttp::kSeekStart));
  EXPECT_EQ(*SeekerLen(*r), 6);
  char c;
  // Reading '4' proves that measuring the length put the position back.
  ASSERT_EQ(*r->Read(&c, 1), 1u);
  EXPECT_EQ(c, '4');
}

TEST(SleepTest, ContextEndsTheWait) {
  EXPECT_FALSE(SleepWithContext(zarn::Ctx::Background(), std::chrono::milliseconds(1)));
  auto [ctx, cancel] = zarn::Ctx::Background().WithCancel();
  cancel();
  auto start = std::chrono::steady_clock::now();
  // The context is cancelled beforehand, so the hour must not be waited out; the one-minute bound
  // leaves room for slow machines.
  auto err = SleepWithContext(ctx, std::chrono::hours(1));
  EXPECT_TRUE(zarn::IsError(err, zarn::ErrCanceled()));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::minutes(1));
}

}  // namespace
}  // namespace halvex
