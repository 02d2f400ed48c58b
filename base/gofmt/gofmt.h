// The text forms that messages and outputs share with the formatting verbs
// of the language the platform's tools speak: %q quoting, %v of values,
// %T names of JSON values, durations ("1m30s") and RFC 3339 times.
#pragma once

#include <chrono>
#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "base/core/error.h"

namespace zarn::gofmt {

// %q: double-quoted, with quotes, backslashes, control characters and
// non-printable runes escaped; printable Unicode stays as it is.
std::string Quote(std::string_view s);

// %q of a rune: single-quoted, with the same escapes ('a', '\'', '"',
// '\n', '\x00', '\u00a0'). A byte quoted this way is the rune of the same
// value ('\u0080', 'ÿ'), as the JSON decoder's error texts write it.
std::string QuoteRune(char32_t r);

// %v of a float64: shortest digits, exponent form when the decimal
// exponent is below -4 or at least 6 ("1e+21", "1e-07", "1e+06", "100").
std::string FormatFloatV(double v);

// %v of a list of texts: "[a b c]".
std::string FormatList(const std::vector<std::string>& items);

// %-Ns: `s` followed by spaces up to `width` characters (not bytes);
// unchanged when it is already as long.
std::string PadRight(std::string_view s, size_t width);

// %v of a decoded JSON value: texts bare, numbers shortest, lists
// "[a b]", objects "map[k:v ...]" with sorted keys, null "<nil>".
std::string FormatV(const nlohmann::json& v);
std::string FormatV(const nlohmann::ordered_json& v);

// %T of a decoded JSON value: "string", "float64", "bool",
// "[]interface {}", "map[string]interface {}", "<nil>".
std::string TypeName(const nlohmann::json& v);

// Parses a duration the way the durations above are written: an optional
// sign, then one or more decimal numbers, each with an optional fraction and
// a unit of ns, us (µs, μs), ms, s, m or h ("90s", "1.5h", "1h30m", "-1m").
// "0" alone needs no unit. Errors read like `time: invalid duration "x"`.
Result<std::chrono::nanoseconds> ParseDuration(std::string_view s);
// A duration as "1h2m3.5s", "1m30s", "10m0s", "500ms", "1.5µs", "0s".
std::string Duration(std::chrono::nanoseconds d);

// RFC 3339 with seconds ("2024-01-31T08:45:01Z" or "+08:00"); `offset` is
// the zone's offset east of UTC. The Nano form adds trimmed fractions.
std::string RFC3339(std::chrono::system_clock::time_point t, std::chrono::seconds offset = std::chrono::seconds(0));
std::string RFC3339Nano(std::chrono::system_clock::time_point t,
                        std::chrono::seconds offset = std::chrono::seconds(0));

// Parses RFC 3339 (with optional fractional seconds and a Z or ±hh:mm zone).
Result<std::chrono::system_clock::time_point> ParseRFC3339(std::string_view s);

}  // namespace zarn::gofmt
