#include "sdk/service/zarnruntime/pkg/errgroup/errgroup.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>

#include "base/core/ctx.h"

namespace halvex::zarnruntime::errgroup {
namespace {

TEST(Group, AllSucceed) {
  std::atomic<int> ran{0};
  int cancels = 0;
  Group g([&] { ++cancels; });
  for (int i = 0; i < 5; ++i) g.Go([&] { ++ran; return zarn::Error(); });
  EXPECT_FALSE(g.Wait());
  EXPECT_EQ(ran, 5);
  EXPECT_EQ(cancels, 1);  // Wait's own call
}

TEST(Group, TheFirstErrorWinsAndCancelsTheOthers) {
  auto [ctx, cancel] = zarn::Ctx::Background().WithCancel();
  std::atomic<bool> third_saw_cancel{false};
  std::atomic<int> ended{0};
  Group g(cancel);
  g.Go([&] { ++ended; return zarn::Error(); });
  g.Go([&] { ++ended; return zarn::Error::New("second failed"); });
  g.Go([&, c = ctx] {
    // Fails only after the second task has cancelled the shared context.
    while (!c.Done()) c.SleepFor(std::chrono::milliseconds(5));
    third_saw_cancel = true;
    ++ended;
    return zarn::Error::New("third failed");
  });
  zarn::Error err = g.Wait();
  EXPECT_EQ(err.Text(), "second failed");
  EXPECT_TRUE(third_saw_cancel);
  EXPECT_EQ(ended, 3);  // Wait returns after all three have ended
}

}  // namespace
}  // namespace halvex::zarnruntime::errgroup
