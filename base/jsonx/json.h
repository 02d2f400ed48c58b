// JSON text in the forms the tool promises its callers: the layout of the
// standard encoder of the language the wire formats were first written in
// (two-space indentation, exact integers, shortest floats, U+FFFD for bad
// UTF-8, optional HTML escaping), and a parser that keeps integers exact.
#pragma once

#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "base/core/error.h"

namespace zarn::jsonx {

struct WriteOptions {
  int indent = 2;               // spaces per level; 0 writes compact JSON
  bool escape_html = false;     // write <, >, & as \u003c, \u003e, \u0026
  bool trailing_newline = true; // end the document with one line feed
};

// Renders a value. Object keys come in the value's own order (sorted for
// nlohmann::json, insertion order for ordered_json). NaN and infinities,
// which JSON cannot hold, are written as null; use Encode to refuse them.
std::string Write(const nlohmann::json& v, const WriteOptions& opts = {});
std::string Write(const nlohmann::ordered_json& v, const WriteOptions& opts = {});

// Like Write, but fails with "json: unsupported value: NaN" (or +Inf/-Inf).
Result<std::string> Encode(const nlohmann::ordered_json& v, const WriteOptions& opts = {});

// Compact form with HTML escaping and no newline: what a request body holds.
std::string Marshal(const nlohmann::json& v);
std::string Marshal(const nlohmann::ordered_json& v);

// Parses one JSON document as the standard decoder reads it into a generic
// value. Integers stay exact (int64/uint64), other numbers are doubles; a
// number beyond the double range fails ("json: cannot unmarshal number 1e400
// into Go value of type float64"); invalid UTF-8 and lone surrogates in
// strings read as U+FFFD; nesting deeper than 10,000 levels fails. Syntax
// errors carry the decoder's texts (see scan.h). Nothing throws.
Result<nlohmann::json> Parse(std::string_view text);
Result<nlohmann::ordered_json> ParseOrdered(std::string_view text);

// Appends a quoted JSON string (with escaping) to `out`.
void AppendString(std::string& out, std::string_view s, bool escape_html);

// The encoder's text of a float: shortest round-trip digits, plain for
// 1e-6 <= |x| < 1e21 (and zero), exponent form otherwise ("1e+21", "1e-7",
// "1.5e-10").
std::string FormatFloat(double v);

// The same for a float32, from its own shortest digits (1e20f is
// "100000000000000000000", 1e-7f is "1e-7").
std::string FormatFloat32(float v);

// A JSON number's text as a double: nothing when it is not one or lies
// beyond the double range; values below the smallest double read as zero.
std::optional<double> ParseDouble(std::string_view s);

}  // namespace zarn::jsonx
