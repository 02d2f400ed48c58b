/*
 * Drives the body readers over small in-memory sources and checks both the bytes that come out and
 * the side effects: checksums, progress events, limiter requests and sleeps. Hand-written fakes
 * stand in for the outside. One source can't rewind, one fails on reading, a listener records its
 * events, and a limiter refuses every other request. Threads appear only in the test of the shared
 * progress, which joins them before it looks at the recorded events.
 */
#include "obx/readers.h"

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "obx/errors.h"
#include "obx/testing_obx.h"

namespace zarn::obx {
namespace {

using namespace std::chrono_literals;

using testing::Drain;

// A plain reader: no seeking, no reset.
class PlainReader final : public httpx::Reader {
 public:
  // Implements neither Seeker nor Retryable, so the wrappers' casts give null and their "not
  // support" errors can be reached.
  explicit PlainReader(std::string data) : data_(std::move(data)) {}
  Result<size_t> Read(std::span<char> buf) override {
    // pos_ grows by at most what is left, so the subtraction can't wrap, and at the end n is 0.
    size_t n = std::min(buf.size(), data_.size() - pos_);
    std::copy_n(data_.data() + pos_, n, buf.data());
    pos_ += n;
    return n;
  }

 private:
  std::string data_;
  size_t pos_ = 0;
};

class FailingReader final : public httpx::Reader {
 public:
  Result<size_t> Read(std::span<char>) override { return Fail("disk gone"); }
};

TEST(CrcReader, ChecksTheExpectedValueOnlyAtTheEnd) {
  // The number is the CRC-64 of "hello". Its 8 bytes make 12 characters of Base64, which is the
  // fixed length checked below.
  CrcReader good(std::make_shared<BytesReader>("hello"), 0x9B1EDAE5DBB937B1ULL);
  EXPECT_EQ(*Drain(good, 2), "hello");
  EXPECT_EQ(*good.GetValue(), "mx7a5du5N7E=");
  EXPECT_EQ(good.GetLength(), 12);

  // The 5-byte buffer takes all of "hello" in one read, so the data is handed out before the
  // mismatch can be known. Only the following read, which finds 0 bytes, compares the sums.
  CrcReader bad(std::make_shared<BytesReader>("hello"), 42);
  char buf[5];
  auto first = bad.Read(std::span<char>(buf, 5));
  ASSERT_TRUE(first.has_value());  // the mismatch shows only at the end
  EXPECT_EQ(*first, 5u);
  auto end = bad.Read(std::span<char>(buf, 5));
  ASSERT_FALSE(end.has_value());
  const auto* c = AsError<ObxClientError>(end.error());
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->Base.Message, "crc check not equal");
  EXPECT_EQ(end.error().Cause().Text(), "expect crc: 42 , actual crc:11177612005948864433");

  // Without an expected value the end of the data is not checked.
  CrcReader none(std::make_shared<BytesReader>("hello"));
  EXPECT_TRUE(Drain(none, 3).has_value());
}

TEST(CrcReader, SeekAndResetRestartTheChecker) {
  CrcReader r(std::make_shared<BytesReader>("hello"));
  ASSERT_TRUE(Drain(r, 8).has_value());
  ASSERT_TRUE(r.Seek(0, Whence::kStart).has_value());
  EXPECT_EQ(r.Sum64(), 0u);
  ASSERT_TRUE(Drain(r, 8).has_value());
  // An Error is true when it holds a failure, so EXPECT_FALSE means that the reset worked.
  EXPECT_FALSE(r.Reset());
  EXPECT_EQ(*Drain(r, 8), "hello");
  // The text has been read three times by now. The sum of a single pass shows that both the seek
  // and the reset restarted the digest.
  EXPECT_EQ(r.Sum64(), 0x9B1EDAE5DBB937B1ULL);

  CrcReader plain(std::make_shared<PlainReader>("x"));
  auto s = plain.Seek(0, Whence::kStart);
  ASSERT_FALSE(s.has_value());
  EXPECT_TRUE(IsError(s.error(), errs::ReaderNotSupportSeek()));
  EXPECT_EQ(plain.Reset().Text(), "readCloserWithCRC not support Reset");
}

// The lock is for the parallel test, where several threads report at once. The tests read `events`
// without it, after the reads are done.
class Recorder final : public DataTransferListener {
 public:
  void DataTransferStatusChange(const DataTransferStatus& s) override {
    std::lock_guard<std::mutex> lock(mu);
    events.push_back(s);
  }
  std::mutex mu;
  std::vector<DataTransferStatus> events;
};

using T = DataTransferType;

TEST(ListenerReader, ReportsStartProgressAndSuccess) {
  auto rec = std::make_shared<Recorder>();
  // 524288 bytes is one more than the step, so a read of the whole body reports progress at once.
  // Nothing is then left to report at the end, which makes exactly three events. The -1 stands for
  // an unknown total.
  ListenerReader r(std::make_shared<BytesReader>(std::string(524288, 'x')), rec, -1);
  ASSERT_TRUE(Drain(r, 524288).has_value());
  ASSERT_EQ(rec->events.size(), 3u);
  EXPECT_EQ(rec->events[0].Type, T::kTransferStarted);
  EXPECT_EQ(rec->events[1].Type, T::kTransferProgress);
  EXPECT_EQ(rec->events[1].RWOnceBytes, 524288);
  EXPECT_EQ(rec->events[1].ConsumedBytes, 524288);
  EXPECT_EQ(rec->events[2].Type, T::kTransferSucceeded);
  EXPECT_EQ(rec->events[2].TotalBytes, 524288);  // an unknown total becomes what was read
  EXPECT_EQ(rec->events[2].ConsumedBytes, 524288);
}

TEST(ListenerReader, SmallReadsReportOnceAtTheEnd) {
  auto rec = std::make_shared<Recorder>();
  // 6 bytes stay far below the step, so the reads add up silently and the end reports them as one
  // amount.
  ListenerReader r(std::make_shared<BytesReader>("abcdef"), rec, 6);
  ASSERT_TRUE(Drain(r, 2).has_value());
  std::vector<T> types;
  for (const auto& e : rec->events) types.push_back(e.Type);
  // Started only while nothing was consumed; no progress below 512 KiB
  // until the end.
  EXPECT_EQ(types, (std::vector<T>{T::kTransferStarted, T::kTransferProgress, T::kTransferSucceeded}));
  EXPECT_EQ(rec->events[1].RWOnceBytes, 6);
}

TEST(ListenerReader, ASeekToTheStartCountsARetry) {
  auto rec = std::make_shared<Recorder>();
  ListenerReader r(std::make_shared<BytesReader>("abc"), rec, 3);
  ASSERT_TRUE(Drain(r, 8).has_value());
  // Drops the events of the first pass, so the indexes below belong to the second.
  rec->events.clear();
  ASSERT_TRUE(r.Seek(0, Whence::kStart).has_value());
  ASSERT_TRUE(Drain(r, 8).has_value());
  ASSERT_EQ(rec->events.size(), 3u);
  EXPECT_EQ(rec->events[0].Type, T::kTransferStarted);
  // The count is checked from the second event on, because the started event carries a fixed 0.
  EXPECT_EQ(rec->events[1].RetryCount, 1);
  EXPECT_EQ(rec->events[2].Type, T::kTransferSucceeded);
  EXPECT_EQ(rec->events[2].RetryCount, 1);

  ListenerReader plain(std::make_shared<PlainReader>("x"), rec, 1);
  EXPECT_EQ(plain.Reset().Text(), "readCloserWithListener base not support Reset");
}

TEST(ListenerReader, AReadFailureIsReported) {
  auto rec = std::make_shared<Recorder>();
  ListenerReader r(std::make_shared<FailingReader>(), rec, 3);
  EXPECT_FALSE(Drain(r, 8).has_value());
  // Started is sent before the base is read, so the failure is the second event, and nothing
  // follows it.
  ASSERT_EQ(rec->events.size(), 2u);
  EXPECT_EQ(rec->events[1].Type, T::kTransferFailed);
}

TEST(ParallelListenerReader, PartsShareOneTransfer) {
  auto rec = std::make_shared<Recorder>();
  auto progress = std::make_shared<SharedTransferProgress>();
  constexpr int kParts = 4;
  constexpr int64_t kPartSize = 300000;
  // 4 * 300000 = 1200000 bytes, more than twice the step, so progress is reported while the parts
  // are still running. How the amounts are split depends on the timing of the threads, so only
  // their sum is checked.
  progress->total = kParts * kPartSize;
  std::vector<std::jthread> tasks;
  for (int i = 0; i < kParts; ++i) {
    // Capturing by reference works because the threads are joined before the captured locals go
    // away.
    tasks.emplace_back([&] {
      ParallelListenerReader r(std::make_shared<BytesReader>(std::string(kPartSize, 'p')), rec, progress);
      ASSERT_TRUE(Drain(r, 10000).has_value());
    });
  }
  // Destroying a jthread joins it, so all parts are finished before the events are read.
  tasks.clear();
  int64_t reported = 0;
  int succeeded = 0;
  for (const auto& e : rec->events) {
    EXPECT_EQ(e.RetryCount, -1);
    if (e.Type == T::kTransferProgress) reported += e.RWOnceBytes;
    if (e.Type == T::kTransferSucceeded) ++succeeded;
  }
  EXPECT_EQ(reported, progress->total);  // every byte reported exactly once
  // Only the task whose bytes complete the total reports success, however the parts interleave.
  EXPECT_EQ(succeeded, 1);
}

class Limiter final : public RateLimiter {
 public:
  // The first call is refused and the second granted, so a read that needs a grant asks twice and
  // sleeps once.
  Grant Acquire(int64_t want) override {
    asked.push_back(want);
    return {++calls % 2 == 0, 5ms};  // refuses every other call
  }
  int calls = 0;
  std::vector<int64_t> asked;
};

TEST(LimiterReader, AsksForTheWholeBufferAndKeepsUnusedGrant) {
  auto limiter = std::make_shared<Limiter>();
  std::vector<std::chrono::nanoseconds> slept;
  // The sleeper only records the wait, so the test doesn't really sleep.
  LimiterReader r(std::make_shared<BytesReader>("abcdef"), limiter, [&](auto d) { slept.push_back(d); });
  char buf[4];
  // Asks for 4, is refused, sleeps, asks for 4 again and is granted. All 4 bytes are used.
  EXPECT_EQ(*r.Read(std::span<char>(buf, 4)), 4u);
  EXPECT_EQ(limiter->asked, (std::vector<int64_t>{4, 4}));
  EXPECT_EQ(slept.size(), 1u);
  // Only "ef" is left, so 2 of the 4 granted bytes stay unused.
  EXPECT_EQ(*r.Read(std::span<char>(buf, 4)), 2u);  // asks 4 again: nothing left over
  EXPECT_EQ(*r.Read(std::span<char>(buf, 2)), 0u);  // 2 unused from before: no asking
  // Two requests for each of the first two reads and none for the third.
  EXPECT_EQ(limiter->asked.size(), 4u);
  // A transport's large buffer is taken in steps a limiter can grant.
  auto stepped = std::make_shared<Limiter>();
  LimiterReader large(std::make_shared<BytesReader>(std::string(200000, 'x')), stepped, [](auto) {});
  // A buffer of 1048576 bytes over a source of 200000: the result is 65536 because of the step,
  // not because the data ran out.
  std::vector<char> wide(1 << 20);
  EXPECT_EQ(*large.Read(std::span<char>(wide)), 65536u);
  EXPECT_EQ(stepped->asked, (std::vector<int64_t>{65536, 65536}));
  EXPECT_EQ(LimiterReader(std::make_shared<PlainReader>("x"), limiter).Reset().Text(),
            "ReadCloserWithLimiter base not support Reset");
}

TEST(WindowReader, YieldsItsWindowAgainAfterASeekToTheStart) {
  // The source has 10 bytes and the window 4, so reading must stop after "0123" although the base
  // has more.
  WindowReader r(std::make_shared<BytesReader>("0123456789"), 4);
  EXPECT_EQ(*Drain(r, 3), "0123");
  ASSERT_TRUE(r.Seek(0, Whence::kStart).has_value());
  // Needs both halves of the seek: the base back at 0 and the limit back at 4. Without the second
  // the window would still be used up and give nothing.
  EXPECT_EQ(*Drain(r, 10), "0123");
  auto end = r.Seek(0, Whence::kEnd);
  ASSERT_FALSE(end.has_value());
  EXPECT_EQ(AsError<ObxClientError>(end.error())->Base.Message, "reader not support seek end action");
  // The window can be sought only if its source can.
  WindowReader plain(std::make_shared<PlainReader>("x"), 1);
  EXPECT_TRUE(IsError(plain.Seek(0, Whence::kStart).error(), errs::ReaderNotSupportSeek()));
}

}  // namespace
}  // namespace zarn::obx
