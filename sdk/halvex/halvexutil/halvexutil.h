// Package halvexutil: generic helpers over any SDK value (records described
// by their shapes, or decoded JSON): a deep copy, reads by JMESPath and
// writes by a path of field names, two renderings for people, a lookup by
// dotted path in a decoded answer, and the masked copies of request
// parameters that the debug log shows. The default endpoint rule of the
// package is in endpoint.h.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/core/error.h"
#include "base/core/json_library.h"
#include "sdk/internal/shape/shape.h"

namespace halvex::halvexutil {

// The mask that replaces a sensitive value.
inline constexpr const char* kMask = "****";

// A new value of the same type holding a deep copy: references get new
// referents, lists and maps new storage; streams are shared; private fields
// stay empty.
std::shared_ptr<void> CopyOf(shape::Any src);
template <class T>
std::shared_ptr<T> CopyOf(const T& v) {
  return std::static_pointer_cast<T>(CopyOf(shape::Of(v)));
}
// Copies `src` into `dst` (same type) by the deep-copy rules.
void rcopy(shape::Any dst, shape::Any src);

// The values a JMESPath expression finds (records are read by their field
// names). Nothing found: an empty list.
zarn::Result<std::vector<nlohmann::json>> ValuesAtPath(shape::Any value, std::string_view path);
zarn::Result<std::vector<nlohmann::json>> ValuesAtPath(const nlohmann::json& value, std::string_view path);
// A record (by field names) or any other value as the JMESPath evaluator
// sees it.
nlohmann::json SearchValue(shape::Any value);

// Writes at every place the path finds, creating empty references on the
// way; path syntax: "A.B", "A[0]", "A[-1]", "A[]", "*", alternatives
// joined by "||". Field names match without regard to case.
// `new_value` empty (no value) empties the places.
void SetValueAtPath(shape::Any value, std::string_view path, shape::Any new_value);
// The same with a JSON value converted to each place's type (text, number,
// boolean; null empties the place).
void SetValueAtPath(shape::Any value, std::string_view path, const nlohmann::json& new_value);

// Renderings for people.
std::string Prettify(shape::Any value);
std::string StringValue(shape::Any value);
template <class T>
std::string Prettify(const T& v) {
  return Prettify(shape::Of(v));
}
template <class T>
std::string StringValue(const T& v) {
  return StringValue(shape::Of(v));
}

// The value at a dotted path of a decoded JSON answer; null when nothing is
// there. Fails for a non-numeric key at a list.
zarn::Result<nlohmann::json> ObtainSdkValue(const std::string& path, const nlohmann::json& obj);

// Logging copies: a form-encoded parameter text split into a map (without
// Action and Version), and a JSON object, each with the values of names
// holding a sensitive key (case counts) masked. None when not enabled.
std::optional<nlohmann::json> ParameterToMap(const std::string& encoded, const std::vector<std::string>& sensitive,
                                             bool enabled);
std::optional<nlohmann::json> BodyToMap(const nlohmann::json& obj, const std::vector<std::string>& sensitive,
                                        bool enabled);

}  // namespace halvex::halvexutil
