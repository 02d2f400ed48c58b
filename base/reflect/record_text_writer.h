// Records written straight to indented JSON text from their field tables:
// the same bytes as writing the record's ToJSON tree with two-space
// indentation and no HTML escaping, without building a Value for every
// field first (a listing of a few thousand rows would otherwise hold each
// row twice over and spend most of its printing time on the copies).
//
// Only types whose JSON the tree writes without reshaping take this road:
// bools, integers, std::string, records, and optionals, shared pointers and
// lists of those. Floats (their non-finite values fail), maps and raw JSON
// (their keys are sorted on the way), types with their own codec and
// records that nest themselves stay on the Value road, and so does a record
// whose table embeds a record or holds one JSON key twice (WriteIndented
// says so by returning false).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>

#include "base/jsonx/json.h"
#include "base/reflect/record.h"
#include "base/reflect/record_codec.h"

namespace zarn::reflect::recordtext {

namespace writer {

// How deep the type check follows member types: deep enough for any
// printed result, and a stop for records that hold themselves.
inline constexpr int kMaxDepth = 12;

template <class T, int D>
constexpr bool Writable();

template <class Fields, int D, size_t... I>
constexpr bool FieldsWritable(std::index_sequence<I...>) {
  return (Writable<typename reflect::FieldAt<I, Fields>::member_type, D + 1>() && ...);
}

template <class T, int D>
constexpr bool Writable() {
  using U = std::remove_cv_t<T>;
  if constexpr (D > kMaxDepth || HasCustomCodec<U>) {
    return false;
  } else if constexpr (IsRecord<U>) {
    using Fields = decltype(ZarnRecordFields(static_cast<const U*>(nullptr)));
    return FieldsWritable<Fields, D>(std::make_index_sequence<reflect::kFieldCount<Fields>>{});
  } else if constexpr (std::is_same_v<U, bool> || std::is_integral_v<U> || std::is_same_v<U, std::string>) {
    return true;
  } else if constexpr (IsOptional<U>::value) {
    return Writable<typename U::value_type, D + 1>();
  } else if constexpr (IsSharedPtr<U>::value) {
    return Writable<typename U::element_type, D + 1>();
  } else if constexpr (IsVector<U>::value) {
    return !std::is_same_v<typename U::value_type, bool> && Writable<typename U::value_type, D + 1>();
  } else {
    return false;
  }
}

// A record's table as the tree writer lays it out unchanged: no embedded
// field and no JSON key twice among the written fields.
template <class T>
bool TableIsPlain() {
  static const bool plain = [] {
    const auto& defs = ZarnRecordTable(static_cast<const T*>(nullptr));
    std::vector<std::string_view> keys;
    bool ok = true;
    reflect::ApplyFields(
        [&](const auto&... f) {
          ((ok = ok && !(f.flags & kEmbed),
            f.flags & kSkip ? void() : keys.push_back(f.key.empty() ? f.name : f.key)),
           ...);
        },
        defs);
    for (size_t i = 0; ok && i < keys.size(); ++i) {
      for (size_t j = 0; j < i; ++j) {
        if (keys[i] == keys[j]) ok = false;
      }
    }
    return ok;
  }();
  return plain;
}

inline void Newline(std::string& out, int depth) {
  out += '\n';
  out.append(static_cast<size_t>(depth) * 2, ' ');
}

template <class T>
bool Write(std::string& out, const T& v, int depth);

template <class T>
bool WriteRecord(std::string& out, const T& v, int depth) {
  if (!TableIsPlain<T>()) return false;
  const auto& defs = ZarnRecordTable(static_cast<const T*>(nullptr));
  bool first = true;
  const bool ok = reflect::ApplyFields(
      [&](const auto&... f) {
        auto field = [&](const auto& def) {
          if (def.flags & kSkip) return true;
          const auto& m = v.*(def.member);
          if ((def.flags & kOmitEmpty) && ::zarn::reflect::internal::MemberIsEmpty(m)) return true;
          out += first ? "{" : ",";
          first = false;
          Newline(out, depth + 1);
          jsonx::AppendString(out, def.key.empty() ? def.name : def.key, false);
          out += ": ";
          return Write(out, m, depth + 1);
        };
        return (field(f) && ...);
      },
      defs);
  if (!ok) return false;
  if (first) {
    out += "{}";
    return true;
  }
  Newline(out, depth);
  out += '}';
  return true;
}

template <class T>
bool Write(std::string& out, const T& v, int depth) {
  using U = std::remove_cv_t<T>;
  if constexpr (IsRecord<U>) {
    return WriteRecord(out, v, depth);
  } else if constexpr (std::is_same_v<U, bool>) {
    out += v ? "true" : "false";
  } else if constexpr (std::is_integral_v<U> && std::is_unsigned_v<U>) {
    out += std::to_string(static_cast<uint64_t>(v));
  } else if constexpr (std::is_integral_v<U>) {
    out += std::to_string(static_cast<int64_t>(v));
  } else if constexpr (std::is_same_v<U, std::string>) {
    jsonx::AppendString(out, v, false);
  } else if constexpr (IsOptional<U>::value || IsSharedPtr<U>::value) {
    if (!v) {
      out += "null";
      return true;
    }
    return Write(out, *v, depth);
  } else {
    static_assert(IsVector<U>::value);
    if (v.empty()) {
      out += "[]";
      return true;
    }
    out += '[';
    bool first = true;
    for (const auto& e : v) {
      if (!first) out += ',';
      first = false;
      Newline(out, depth + 1);
      if (!Write(out, e, depth + 1)) return false;
    }
    Newline(out, depth);
    out += ']';
  }
  return true;
}

}  // namespace writer

// True for the types WriteIndented takes.
template <class T>
concept IndentedWritable = writer::Writable<T, 0>();

// Appends the value's JSON with two-space indentation and a closing line
// feed. False (with `out` left partly written) when a record on the way
// would be reshaped by the tree writer; the caller then goes the Value way.
template <class T>
  requires IndentedWritable<T>
bool WriteIndented(std::string& out, const T& v) {
  if (!writer::Write(out, v, 0)) return false;
  out += '\n';
  return true;
}

}  // namespace zarn::reflect::recordtext
