// YAML for the tool's own files. The writer renders a JSON value (records
// come through their field tables as ordered JSON) as block-style YAML with
// two-space indentation; a text that would read back as anything but the
// same text (a boolean, a number, null, or text with YAML syntax in it) is
// written in double quotes; a float always holds a point (".inf", ".nan"
// for the others), so YAML 1.1 readers take it for a float too; a binary
// value is a scalar kept as it was read and is written as it is. Reading
// goes through yaml-cpp (yaml_decode.h).
#pragma once

#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>

namespace zarn::store {

// The YAML document of `v`, ending with a line feed. An empty object at the
// root is written "{}".
std::string WriteYAML(const nlohmann::ordered_json& v);

// True when `s` can be written as a plain scalar and read back as the same
// text.
bool IsPlainSafe(std::string_view s);

// `s` as a YAML scalar: plain when that is safe, else double-quoted.
std::string YAMLScalar(std::string_view s);

}  // namespace zarn::store
