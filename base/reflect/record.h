// The one record-reflection mechanism. A record declares its fields once,
// in a table beside the struct, and that table drives JSON encoding and
// decoding, the generic Value tree (printers, the transform path) and the
// column layout of tables and CSV:
//
//   struct Article { std::string Title; std::optional<int64_t> Count; };
//   ZARN_RECORD(Article,
//     ZARN_FIELD(Title, "title"),
//     ZARN_FIELD(Count, "count", kOmitEmpty));
//
// ZARN_RECORD stands at namespace scope in the record's own namespace. A
// field without a key is written under its own name. Flags: kOmitEmpty,
// kSkip (never in JSON), kEmbed (a record whose fields are written inline).
//
// Member types: bool, integers, floating point, std::string, records,
// std::optional<T>, std::shared_ptr<T>, std::vector<T>,
// std::map<std::string, T>, and nlohmann::json / ordered_json for raw
// values. An empty vector encodes as []; use std::optional<std::vector<T>>
// where an absent list must encode as null. A type can take part with its
// own pair of ADL functions:
//   reflect::Value ZarnEncode(const T&);
//   zarn::Error ZarnDecode(const nlohmann::json&, T&);
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <vector>

#include "base/core/error.h"
#include "base/reflect/value.h"

namespace zarn::reflect {

template <class C, class M>
struct FieldDef {
  std::string_view name;
  M C::*member;
  std::string_view key;
  unsigned flags;
};

template <class C, class M>
constexpr FieldDef<C, M> MakeField(std::string_view name, M C::*member, std::string_view key = {},
                                   unsigned flags = kNone) {
  return {name, member, key, flags};
}

#define ZARN_FIELD(member, ...) ::zarn::reflect::MakeField(#member, &ZarnSelf::member __VA_OPT__(, ) __VA_ARGS__)

#define ZARN_RECORD(Type, ...)                                          \
  [[maybe_unused]] inline auto ZarnRecordFields(const Type*) {          \
    using ZarnSelf = Type;                                              \
    using enum ::zarn::reflect::FieldFlag;                              \
    return std::make_tuple(__VA_ARGS__);                                \
  }                                                                     \
  [[maybe_unused]] constexpr std::string_view ZarnRecordName(const Type*) { return #Type; }

template <class T>
concept IsRecord = requires(const T* p) { ZarnRecordFields(p); };

template <class T>
concept HasCustomCodec = requires(const T& v, const nlohmann::json& j, T& out) {
  { ZarnEncode(v) } -> std::same_as<Value>;
  { ZarnDecode(j, out) } -> std::same_as<Error>;
};

template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};
template <class T>
struct IsVector : std::false_type {};
template <class T, class A>
struct IsVector<std::vector<T, A>> : std::true_type {};
template <class T>
struct IsStringMap : std::false_type {};
template <class T, class C, class A>
struct IsStringMap<std::map<std::string, T, C, A>> : std::true_type {};
template <class T>
struct IsSharedPtr : std::false_type {};
template <class T>
struct IsSharedPtr<std::shared_ptr<T>> : std::true_type {};

template <class T>
Value ToValue(const T& v);

template <class T>
std::string GoTypeName();

namespace internal {

// Emptiness as "omit when empty" sees it: on the member itself, so an
// optional that holds 0 is present while an unset one is empty.
template <class T>
bool MemberIsEmpty(const T& v) {
  using U = std::remove_cv_t<T>;
  if constexpr (IsRecord<U>) {
    return false;
  } else if constexpr (IsOptional<U>::value || IsSharedPtr<U>::value) {
    return !v;
  } else if constexpr (std::is_same_v<U, nlohmann::json> || std::is_same_v<U, nlohmann::ordered_json>) {
    return v.is_null();
  } else if constexpr (IsVector<U>::value || IsStringMap<U>::value) {
    return v.empty();
  } else if constexpr (std::is_arithmetic_v<U>) {
    return v == U{};
  } else if constexpr (std::is_convertible_v<const U&, std::string_view>) {
    return std::string_view(v).empty();
  } else {
    return ToValue(v).IsEmpty();
  }
}

template <class T>
Value RecordToValue(const T& v) {
  std::vector<Value::Field> fields;
  std::apply(
      [&](const auto&... f) {
        fields.reserve(sizeof...(f));
        (fields.push_back(Value::Field{std::string(f.name), std::string(f.key),
                                       f.flags | (MemberIsEmpty(v.*(f.member)) ? kEmptyValue : 0u),
                                       ToValue(v.*(f.member))}),
         ...);
      },
      ZarnRecordFields(static_cast<const T*>(nullptr)));
  return Value::Record(std::string(ZarnRecordName(static_cast<const T*>(nullptr))), std::move(fields));
}

// Decoding context for error texts: the outermost record and the key path.
struct DecodePath {
  std::string record;
  std::string path;
};

Error TypeError(const nlohmann::json& j, const DecodePath& at, const std::string& go_type);
const nlohmann::json* FindKey(const nlohmann::json& obj, std::string_view key);

template <class T>
Error Decode(const nlohmann::json& j, T& out, const DecodePath& at);

template <class T>
Error DecodeRecord(const nlohmann::json& j, T& out, const DecodePath& at) {
  if (j.is_null()) return {};
  if (!j.is_object()) return TypeError(j, at, GoTypeName<T>());
  Error err;
  std::apply(
      [&](const auto&... f) {
        auto one = [&](const auto& fd) {
          if (err || (fd.flags & kSkip)) return;
          DecodePath sub;
          sub.record = at.record.empty() ? std::string(ZarnRecordName(static_cast<const T*>(nullptr))) : at.record;
          if (fd.flags & kEmbed) {
            sub.path = at.path;
            err = Decode(j, out.*(fd.member), sub);
            return;
          }
          std::string_view key = fd.key.empty() ? fd.name : fd.key;
          const nlohmann::json* e = FindKey(j, key);
          if (!e) return;
          sub.path = at.path.empty() ? std::string(key) : at.path + "." + std::string(key);
          err = Decode(*e, out.*(fd.member), sub);
        };
        (one(f), ...);
      },
      ZarnRecordFields(static_cast<const T*>(nullptr)));
  return err;
}

template <class T>
Error Decode(const nlohmann::json& j, T& out, const DecodePath& at) {
  using U = std::remove_cv_t<T>;
  if constexpr (HasCustomCodec<U>) {
    return ZarnDecode(j, out);
  } else if constexpr (std::is_same_v<U, nlohmann::json>) {
    out = j;
    return {};
  } else if constexpr (std::is_same_v<U, nlohmann::ordered_json>) {
    out = nlohmann::ordered_json::parse(j.dump());
    return {};
  } else if constexpr (IsOptional<U>::value) {
    if (j.is_null()) {
      out.reset();
      return {};
    }
    if (!out) out.emplace();
    return Decode(j, *out, at);
  } else if constexpr (IsSharedPtr<U>::value) {
    if (j.is_null()) {
      out.reset();
      return {};
    }
    auto p = std::make_shared<typename U::element_type>();
    Error e = Decode(j, *p, at);
    out = std::move(p);
    return e;
  } else if constexpr (IsRecord<U>) {
    return DecodeRecord(j, out, at);
  } else {
    if (j.is_null()) {
      if constexpr (IsVector<U>::value || IsStringMap<U>::value) out.clear();
      return {};
    }
    if constexpr (std::is_same_v<U, bool>) {
      if (!j.is_boolean()) return TypeError(j, at, GoTypeName<U>());
      out = j.get<bool>();
    } else if constexpr (std::is_integral_v<U>) {
      if (j.is_number_integer() && !j.is_number_unsigned()) {
        auto v = j.get<int64_t>();
        if (std::is_unsigned_v<U> ? v < 0 || static_cast<uint64_t>(v) > std::numeric_limits<U>::max()
                                  : v < static_cast<int64_t>(std::numeric_limits<U>::min()) ||
                                        v > static_cast<int64_t>(std::numeric_limits<U>::max())) {
          return TypeError(j, at, GoTypeName<U>());
        }
        out = static_cast<U>(v);
      } else if (j.is_number_unsigned()) {
        auto v = j.get<uint64_t>();
        if (v > static_cast<uint64_t>(std::numeric_limits<U>::max())) return TypeError(j, at, GoTypeName<U>());
        out = static_cast<U>(v);
      } else {
        return TypeError(j, at, GoTypeName<U>());
      }
    } else if constexpr (std::is_floating_point_v<U>) {
      if (!j.is_number()) return TypeError(j, at, GoTypeName<U>());
      out = j.get<U>();
    } else if constexpr (std::is_same_v<U, std::string>) {
      if (!j.is_string()) return TypeError(j, at, GoTypeName<U>());
      out = j.get_ref<const std::string&>();
    } else if constexpr (IsVector<U>::value) {
      if (!j.is_array()) return TypeError(j, at, GoTypeName<U>());
      U items;
      items.resize(j.size());
      for (size_t i = 0; i < j.size(); ++i) {
        if (Error e = Decode(j[i], items[i], at)) return e;
      }
      out = std::move(items);
    } else if constexpr (IsStringMap<U>::value) {
      if (!j.is_object()) return TypeError(j, at, GoTypeName<U>());
      U m;
      for (auto it = j.begin(); it != j.end(); ++it) {
        DecodePath sub{at.record, at.path.empty() ? it.key() : at.path + "." + it.key()};
        if (Error e = Decode(it.value(), m[it.key()], sub)) return e;
      }
      out = std::move(m);
    } else {
      static_assert(sizeof(U) == 0, "type cannot be decoded from JSON");
    }
    return {};
  }
}

}  // namespace internal

template <class T>
std::string GoTypeName() {
  using U = std::remove_cv_t<T>;
  if constexpr (IsRecord<U>) {
    std::string_view n = ZarnRecordName(static_cast<const U*>(nullptr));
    auto pos = n.rfind("::");
    return std::string(pos == std::string_view::npos ? n : n.substr(pos + 2));
  } else if constexpr (std::is_same_v<U, bool>) {
    return "bool";
  } else if constexpr (std::is_same_v<U, std::string>) {
    return "string";
  } else if constexpr (std::is_same_v<U, double>) {
    return "float64";
  } else if constexpr (std::is_same_v<U, float>) {
    return "float32";
  } else if constexpr (std::is_integral_v<U>) {
    std::string base = std::is_unsigned_v<U> ? "uint" : "int";
    if constexpr (sizeof(U) == 4) return base;
    return base + std::to_string(sizeof(U) * 8);
  } else if constexpr (IsOptional<U>::value) {
    return GoTypeName<typename U::value_type>();  // the decoder names the pointed-to type
  } else if constexpr (IsSharedPtr<U>::value) {
    return GoTypeName<typename U::element_type>();
  } else if constexpr (IsVector<U>::value) {
    return "[]" + GoTypeName<typename U::value_type>();
  } else if constexpr (IsStringMap<U>::value) {
    return "map[string]" + GoTypeName<typename U::mapped_type>();
  } else {
    return "interface {}";
  }
}

template <class T>
Value ToValue(const T& v) {
  using U = std::remove_cv_t<T>;
  if constexpr (HasCustomCodec<U>) {
    return ZarnEncode(v);
  } else if constexpr (std::is_same_v<U, Value>) {
    return v;
  } else if constexpr (std::is_same_v<U, nlohmann::json> || std::is_same_v<U, nlohmann::ordered_json>) {
    return Value::FromJSON(v);
  } else if constexpr (IsRecord<U>) {
    return internal::RecordToValue(v);
  } else if constexpr (std::is_same_v<U, bool>) {
    return Value::Bool(v);
  } else if constexpr (std::is_integral_v<U> && std::is_unsigned_v<U>) {
    return Value::Uint(v);
  } else if constexpr (std::is_integral_v<U>) {
    return Value::Int(v);
  } else if constexpr (std::is_same_v<U, float>) {
    return Value::Float32(v);
  } else if constexpr (std::is_floating_point_v<U>) {
    return Value::Float(static_cast<double>(v));
  } else if constexpr (std::is_convertible_v<const U&, std::string_view>) {
    return Value::String(std::string(std::string_view(v)));
  } else if constexpr (IsOptional<U>::value || IsSharedPtr<U>::value) {
    return v ? ToValue(*v) : Value();
  } else if constexpr (IsVector<U>::value) {
    std::vector<Value> items;
    items.reserve(v.size());
    for (const auto& e : v) items.push_back(ToValue(e));
    return Value::List(std::move(items));
  } else if constexpr (IsStringMap<U>::value) {
    std::vector<Value::Member> members;
    members.reserve(v.size());
    for (const auto& [k, e] : v) members.push_back({k, ToValue(e)});
    return Value::Object(std::move(members));
  } else {
    static_assert(sizeof(U) == 0, "type has no field table");
  }
}

// JSON of a value: records in field order, empty omit-when-empty fields and
// skipped fields left out, maps with sorted keys.
template <class T>
nlohmann::ordered_json ToJSON(const T& v) {
  return ToValue(v).ToJSON();
}

// Decodes JSON into `out`: keys match exactly first, then regardless of
// letter case; unknown keys are skipped; null leaves plain values as they
// are; a value of the wrong kind is an error in the decoder's words.
template <class T>
Result<void> FromJSON(const nlohmann::json& j, T& out) {
  if (Error e = internal::Decode(j, out, internal::DecodePath{})) return Fail(e);
  return {};
}

}  // namespace zarn::reflect
