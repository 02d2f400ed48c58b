// Numbers written as decimal text, as the platform sends amounts.
#pragma once

#include <optional>
#include <string_view>

namespace zarn {

// A number in plain decimal notation (optional sign, digits with an optional
// point, optional exponent: "-1.5", "199.00", "2e3"); empty for anything else,
// "NaN", "Inf" and hexadecimal included, and for a value beyond a double.
std::optional<double> ParseDecimal(std::string_view s);

}  // namespace zarn
