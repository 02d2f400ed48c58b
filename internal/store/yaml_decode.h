// Decodes a YAML document (read by yaml-cpp) into a record through the
// record's field table, the way the profiles file has always been read:
// keys match exactly, unknown keys are skipped, null leaves a value empty,
// a text field takes any scalar as written, and an integer field takes a
// plain integer. A value of the wrong kind is an error naming its line.
#pragma once

#include <yaml-cpp/yaml.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/core/error.h"
#include "base/reflect/record.h"

namespace zarn::store {

namespace yaml_internal {

std::string KindName(const YAML::Node& n);  // "!!map", "!!seq", "!!str", "!!int", ...
Error Mismatch(const YAML::Node& n, std::string_view go_type);
// A plain scalar that resolves to null ("", "~", "null", "Null", "NULL").
bool IsYAMLNull(const YAML::Node& n);
// A plain scalar holding a base-10 integer (or a whole float) in range.
bool ScalarToInt64(const YAML::Node& n, int64_t* out);

template <class T>
Error Decode(const YAML::Node& n, T& out);

template <class T>
Error DecodeRecord(const YAML::Node& n, T& out) {
  if (!n.IsMap()) return Mismatch(n, reflect::GoTypeName<T>());
  Error err;
  std::apply(
      [&](const auto&... f) {
        auto one = [&](const auto& fd) {
          if (err || (fd.flags & reflect::kSkip)) return;
          std::string_view key = fd.key.empty() ? fd.name : fd.key;
          for (auto it = n.begin(); it != n.end(); ++it) {
            if (it->first.IsScalar() && it->first.Scalar() == key) {
              err = Decode(it->second, out.*(fd.member));
              return;
            }
          }
        };
        (one(f), ...);
      },
      ZarnRecordFields(static_cast<const T*>(nullptr)));
  return err;
}

template <class T>
Error Decode(const YAML::Node& n, T& out) {
  if (!n.IsDefined() || IsYAMLNull(n)) {
    out = T{};
    return {};
  }
  if constexpr (reflect::IsOptional<T>::value) {
    typename T::value_type v{};
    if (Error e = Decode(n, v)) return e;
    out = std::move(v);
  } else if constexpr (reflect::IsRecord<T>) {
    return DecodeRecord(n, out);
  } else if constexpr (std::is_same_v<T, std::string>) {
    if (!n.IsScalar()) return Mismatch(n, "string");
    out = n.Scalar();
  } else if constexpr (std::is_same_v<T, bool>) {
    if (!n.IsScalar() || n.Tag() != "?") return Mismatch(n, "bool");
    const std::string& s = n.Scalar();
    if (s == "true" || s == "True" || s == "TRUE") {
      out = true;
    } else if (s == "false" || s == "False" || s == "FALSE") {
      out = false;
    } else {
      return Mismatch(n, "bool");
    }
  } else if constexpr (std::is_same_v<T, int64_t>) {
    if (!ScalarToInt64(n, &out)) return Mismatch(n, "int64");
  } else if constexpr (reflect::IsVector<T>::value) {
    if (!n.IsSequence()) return Mismatch(n, reflect::GoTypeName<T>());
    T items(n.size());
    for (size_t i = 0; i < n.size(); ++i) {
      if (Error e = Decode(n[i], items[i])) return e;
    }
    out = std::move(items);
  } else if constexpr (reflect::IsStringMap<T>::value) {
    if (!n.IsMap()) return Mismatch(n, reflect::GoTypeName<T>());
    T m;
    for (auto it = n.begin(); it != n.end(); ++it) {
      if (!it->first.IsScalar()) return Mismatch(it->first, "string");
      if (Error e = Decode(it->second, m[it->first.Scalar()])) return e;
    }
    out = std::move(m);
  } else {
    static_assert(sizeof(T) == 0, "type cannot be decoded from YAML");
  }
  return {};
}

}  // namespace yaml_internal

// Parses `text` and decodes it into `out`. An empty document leaves `out`
// empty. Errors read "yaml: line N: ..." (1-based lines).
template <class T>
Error DecodeYAML(std::string_view text, T& out) {
  YAML::Node root;
  try {
    root = YAML::Load(std::string(text));
  } catch (const YAML::Exception& e) {
    return Error::New("yaml: line " + std::to_string(e.mark.line + 1) + ": " + e.msg);
  }
  out = T{};
  try {
    return yaml_internal::Decode(root, out);
  } catch (const YAML::Exception& e) {
    return Error::New("yaml: line " + std::to_string(e.mark.line + 1) + ": " + e.msg);
  }
}

}  // namespace zarn::store
