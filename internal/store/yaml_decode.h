// Decodes a YAML document into a record through the record's field table,
// the way the profiles file has always been read: keys match exactly,
// unknown keys are skipped, null leaves a value empty, a text field takes any
// scalar as written, and an integer field takes a plain integer. The text is
// first checked by libyaml, a conforming parser, so that what it refuses
// (an unterminated quote, a key without a value, a mapping key given twice)
// is an error and never read as something else; yaml-cpp then builds the
// tree. A value of the wrong kind is an error naming its line, its key and
// the expected type, never the value (it may be a secret).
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

// "yaml: line N: cannot unmarshal the value of key "KEY" into TYPE"; an
// empty key stands for the whole document.
Error Mismatch(const YAML::Node& n, std::string_view key, std::string_view go_type);
// "yaml: line N: cannot unmarshal a mapping key under "KEY" into string".
Error MapKeyMismatch(const YAML::Node& n, std::string_view key);
// A plain scalar that resolves to null ("", "~", "null", "Null", "NULL").
bool IsYAMLNull(const YAML::Node& n);
// A plain scalar holding a base-10 integer (or a whole float) in range.
bool ScalarToInt64(const YAML::Node& n, int64_t* out);
// "yaml: line N: " and yaml-cpp's reason; its depth guard, which stops
// at about 500 levels with the text "bad file", reads "nesting too deep".
Error ParseError(const YAML::Exception& e);

// `key` is the mapping key the value sits under (list items keep their
// list's key), for the error texts.
template <class T>
Error Decode(const YAML::Node& n, T& out, std::string_view key);

template <class T>
Error DecodeRecord(const YAML::Node& n, T& out, std::string_view at) {
  if (!n.IsMap()) return Mismatch(n, at, reflect::GoTypeName<T>());
  Error err;
  reflect::ApplyFields(
      [&](const auto&... f) {
        auto one = [&](const auto& fd) {
          if (err || (fd.flags & reflect::kSkip)) return;
          std::string_view key = fd.key.empty() ? fd.name : fd.key;
          for (auto it = n.begin(); it != n.end(); ++it) {
            if (it->first.IsScalar() && it->first.Scalar() == key) {
              err = Decode(it->second, out.*(fd.member), key);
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
Error Decode(const YAML::Node& n, T& out, std::string_view key) {
  if (!n.IsDefined() || IsYAMLNull(n)) {
    out = T{};
    return {};
  }
  if constexpr (reflect::IsOptional<T>::value) {
    typename T::value_type v{};
    if (Error e = Decode(n, v, key)) return e;
    out = std::move(v);
  } else if constexpr (reflect::IsRecord<T>) {
    return DecodeRecord(n, out, key);
  } else if constexpr (std::is_same_v<T, std::string>) {
    if (!n.IsScalar()) return Mismatch(n, key, "string");
    out = n.Scalar();
  } else if constexpr (std::is_same_v<T, bool>) {
    if (!n.IsScalar() || n.Tag() != "?") return Mismatch(n, key, "bool");
    const std::string& s = n.Scalar();
    if (s == "true" || s == "True" || s == "TRUE") {
      out = true;
    } else if (s == "false" || s == "False" || s == "FALSE") {
      out = false;
    } else {
      return Mismatch(n, key, "bool");
    }
  } else if constexpr (std::is_same_v<T, int64_t>) {
    if (!ScalarToInt64(n, &out)) return Mismatch(n, key, "int64");
  } else if constexpr (reflect::IsVector<T>::value) {
    if (!n.IsSequence()) return Mismatch(n, key, reflect::GoTypeName<T>());
    T items(n.size());
    for (size_t i = 0; i < n.size(); ++i) {
      if (Error e = Decode(n[i], items[i], key)) return e;
    }
    out = std::move(items);
  } else if constexpr (reflect::IsStringMap<T>::value) {
    if (!n.IsMap()) return Mismatch(n, key, reflect::GoTypeName<T>());
    T m;
    for (auto it = n.begin(); it != n.end(); ++it) {
      if (!it->first.IsScalar()) return MapKeyMismatch(it->first, key);
      const std::string& name = it->first.Scalar();
      if (Error e = Decode(it->second, m[name], name)) return e;
    }
    out = std::move(m);
  } else {
    static_assert(sizeof(T) == 0, "type cannot be decoded from YAML");
  }
  return {};
}

}  // namespace yaml_internal

// Checks `text`: its nesting (base/text/yaml_nesting.h), then with libyaml
// its syntax, and that no mapping gives a key twice ("yaml: line N: mapping
// key "x" already defined at line M").
Error CheckYAMLSyntax(std::string_view text);

// Checks, parses and decodes `text` into `out`. An empty document leaves
// `out` empty. Errors read "yaml: line N: ..." (1-based lines).
template <class T>
Error DecodeYAML(std::string_view text, T& out) {
  if (Error err = CheckYAMLSyntax(text)) return err;
  YAML::Node root;
  try {
    root = YAML::Load(std::string(text));
  } catch (const YAML::Exception& e) {
    return yaml_internal::ParseError(e);
  }
  out = T{};
  try {
    return yaml_internal::Decode(root, out, "");
  } catch (const YAML::Exception& e) {
    return yaml_internal::ParseError(e);
  }
}

}  // namespace zarn::store
