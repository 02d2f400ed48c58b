/*
 * Checks the shared system clock and the system's random source, along with the ClockOr and
 * RandomOr helpers that fall back to them when given null.
 */
#include <gtest/gtest.h>

#include <array>
#include <chrono>

#include "base/core/clock.h"
#include "base/core/random.h"
#include "base/core/testing_fakes.h"

namespace zarn {
namespace {

using namespace std::chrono;

TEST(ClockTest, SystemClockFollowsTheRealTime) {
  auto before = system_clock::now();
  auto now = SystemClock()->Now();
  auto after = system_clock::now();
  EXPECT_LE(before, now);
  EXPECT_LE(now, after);
  EXPECT_EQ(SystemClock().get(), SystemClock().get()) << "one shared clock";
}

TEST(ClockTest, ClockOrFallsBackToTheSystemClock) {
  const auto t = system_clock::from_time_t(1704067200);
  auto fixed = std::make_shared<const FixedClock>(t);
  EXPECT_EQ(ClockOr(fixed).Now(), t);
  // Compares addresses: the fallback must be the shared clock itself, not another one like it.
  EXPECT_EQ(&ClockOr(nullptr), SystemClock().get());
}

TEST(RandomTest, KernelRandomFillsEveryByte) {
  // 64 bytes that all stay zero by chance: 2^-512.
  std::array<uint8_t, 64> a{}, b{};
  ASSERT_TRUE(SystemRandom()->Fill(a));
  ASSERT_TRUE(SystemRandom()->Fill(b));
  EXPECT_NE(a, b);
  std::array<uint8_t, 64> zero{};
  EXPECT_NE(a, zero);
  // An empty span is a valid request and succeeds with nothing to fill.
  EXPECT_TRUE(SystemRandom()->Fill(std::span<uint8_t>{}));
  EXPECT_EQ(&RandomOr(nullptr), SystemRandom().get());
}

}  // namespace
}  // namespace zarn
