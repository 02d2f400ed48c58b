/*
 * Checks the text against a decimal grammar by hand before handing it to std::from_chars, which
 * alone would also take "inf" and "nan".
 */
#include "base/core/decimal.h"

#include <charconv>
#include <system_error>

namespace zarn {

std::optional<double> ParseDecimal(std::string_view s) {
  std::string_view body = s;
  if (body.starts_with('+') || body.starts_with('-')) body.remove_prefix(1);
  size_t digits = 0, i = 0;
  for (; i < body.size() && body[i] >= '0' && body[i] <= '9'; ++i) ++digits;
  if (i < body.size() && body[i] == '.') {
    for (++i; i < body.size() && body[i] >= '0' && body[i] <= '9'; ++i) ++digits;
  }
  // Digits on either side of the point count: "5." and ".5" pass, "." doesn't.
  if (digits == 0) return std::nullopt;
  if (i < body.size() && (body[i] == 'e' || body[i] == 'E')) {
    ++i;
    if (i < body.size() && (body[i] == '+' || body[i] == '-')) ++i;
    size_t exp_digits = 0;
    for (; i < body.size() && body[i] >= '0' && body[i] <= '9'; ++i) ++exp_digits;
    if (exp_digits == 0) return std::nullopt;
  }
  if (i != body.size()) return std::nullopt;
  // from_chars takes no leading '+'.
  std::string_view text = s.starts_with('+') ? s.substr(1) : s;
  double v = 0;
  auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  // "1e400" passes the grammar but is beyond a double's range, so it is refused here.
  if (ec != std::errc() || ptr != text.data() + text.size()) return std::nullopt;
  return v;
}

}  // namespace zarn
