/*
 * Turns a JSON scalar into query text; null, lists, objects and fractional numbers give empty text
 * and false.
 */
#include "internal/apiclient/iam_query.h"

#include <cmath>
#include <cstdint>

namespace zarn::apiclient {

std::pair<std::string, bool> IAMQueryText(const nlohmann::json& v) {
  if (v.is_string()) return {v.get<std::string>(), true};
  if (v.is_boolean()) return {v.get<bool>() ? "true" : "false", true};
  if (v.is_number_integer()) {
    return {v.is_number_unsigned() ? std::to_string(v.get<uint64_t>()) : std::to_string(v.get<int64_t>()), true};
  }
  if (v.is_number_float()) {
    double d = v.get<double>();
    // The bound keeps the cast within int64_t: 10.0 becomes "10", but 1e19 is refused.
    if (std::isfinite(d) && std::trunc(d) == d && std::fabs(d) < 9.2e18) {
      return {std::to_string(static_cast<int64_t>(d)), true};
    }
  }
  return {"", false};
}

}  // namespace zarn::apiclient
