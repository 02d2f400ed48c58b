/*
 * Rounds values to four decimals and formats table cells.
 */
#include "internal/service/doctor/metrics/reduce.h"

#include <fmt/format.h>

#include <cmath>

#include "base/reflect/record_codec.h"

namespace zarn::doctor::metrics {

ZARN_RECORD_CODEC(ScalarValue);
ZARN_RECORD_CODEC(TableRow);

double roundTo4(double v) {
  // 2.71828 becomes 27182.8, then 27183.3 after the half, is cut to 27183 and gives 2.7183.
  double scaled = v * 10000;
  // std::trunc keeps magnitudes beyond any integer type whole.
  return std::trunc(scaled < 0 ? scaled - 0.5 : scaled + 0.5) / 10000;
}

std::string formatTableNumber(double v) { return std::isfinite(v) ? fmt::format("{:.4g}", v) : std::string(); }

}  // namespace zarn::doctor::metrics
