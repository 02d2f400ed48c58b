#include "base/core/rounding.h"

#include <cmath>
#include <limits>

namespace zarn {

double RoundHalfAwayFromZero(double x, int decimals) {
  if (!std::isfinite(x)) return x;
  const double scale = std::pow(10.0, decimals);
  const double scaled = x * scale;
  // Too large to carry a fraction at this scale: already whole.
  if (!std::isfinite(scaled)) return x;
  return std::round(scaled) / scale;
}

int64_t TruncToInt64(double x) {
  if (std::isnan(x)) return 0;
  // 2^63 is exactly representable; anything at or beyond it clamps.
  constexpr double kLimit = 9223372036854775808.0;
  if (x >= kLimit) return std::numeric_limits<int64_t>::max();
  if (x < -kLimit) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(x);
}

}  // namespace zarn
