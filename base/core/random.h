// A source of random bytes as an object. Code that draws random bytes takes
// a RandomSource (as a member or an option, defaulting to SystemRandom()),
// so a caller can hand it a known sequence.
#pragma once

#include <cstdint>
#include <memory>
#include <span>

namespace zarn {

class RandomSource {
 public:
  virtual ~RandomSource() = default;
  // Fills all of `out`; false when the source could not.
  virtual bool Fill(std::span<uint8_t> out) const = 0;
};

// The kernel's secure generator (getrandom(2)).
class KernelRandom final : public RandomSource {
 public:
  bool Fill(std::span<uint8_t> out) const override;
};

// One shared KernelRandom, never destroyed.
const std::shared_ptr<const RandomSource>& SystemRandom();

// A source that reads `random`, or the system's when it is null.
inline const RandomSource& RandomOr(const std::shared_ptr<const RandomSource>& random) {
  return random ? *random : *SystemRandom();
}

}  // namespace zarn
