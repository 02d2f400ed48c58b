// Stand-ins for the clock and the random source: a clock that stays where it
// is put, and a source that hands out bytes it was given.
#pragma once

#include <algorithm>
#include <cstdint>
#include <mutex>
#include <span>
#include <vector>

#include "base/core/clock.h"
#include "base/core/random.h"

namespace zarn {

class FixedClock final : public Clock {
 public:
  explicit FixedClock(time_point t) : t_(t) {}
  time_point Now() const override {
    std::lock_guard<std::mutex> lock(mu_);
    return t_;
  }
  void Set(time_point t) {
    std::lock_guard<std::mutex> lock(mu_);
    t_ = t;
  }

 private:
  mutable std::mutex mu_;
  time_point t_;
};

// Repeats `bytes` over every fill; an empty list makes every fill fail.
class FixedRandom final : public RandomSource {
 public:
  explicit FixedRandom(std::vector<uint8_t> bytes) : bytes_(std::move(bytes)) {}
  bool Fill(std::span<uint8_t> out) const override {
    if (bytes_.empty()) return false;
    for (size_t i = 0; i < out.size(); ++i) out[i] = bytes_[i % bytes_.size()];
    return true;
  }

 private:
  std::vector<uint8_t> bytes_;
};

}  // namespace zarn
