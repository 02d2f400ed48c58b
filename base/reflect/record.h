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
//
// ZARN_RECORD only declares the record's two codec entry points; the
// package's source file defines them once with ZARN_RECORD_CODEC(Type)
// (base/reflect/record_codec.h, in the record's namespace), so the JSON
// codec of a record is compiled in one place and this header stays light:
//
//   // article.cc
//   #include "base/reflect/record_codec.h"
//   ZARN_RECORD_CODEC(Article);
//
// ToValue, ToJSON, GoTypeName and FromJSON of a record need only this
// header; FromJSON of a plain list or map needs record_codec.h. A record
// that a source file keeps to itself and never codes as JSON (read only
// through its field table) needs no ZARN_RECORD_CODEC.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/core/error.h"
#include "base/reflect/value.h"

namespace zarn::reflect {

namespace internal {
// Decoding context for error texts: the outermost record and the key path.
struct DecodePath {
  std::string record;
  std::string path;
};
}  // namespace internal

// Where a field travels in a request besides a JSON body, for encoders that
// put a record on a query and in headers (JSON ignores it):
//   ZARN_FIELD(VersionID, reflect::InQuery("versionId")),
//   ZARN_FIELD(Disposition, reflect::InHeader("Content-Disposition").Escaped()),
//   ZARN_FIELD(MaxKeys, reflect::InQuery("max-keys").Default("1000")),
//   ZARN_FIELD(Meta, reflect::InHeaders("X-Obx-Meta-")),
enum class Place : unsigned char { kNone, kQuery, kHeader, kHeaders };
struct Wire {
  Place place = Place::kNone;
  std::string_view name;      // query key, header name, or the prefix of a map's headers
  std::string_view fallback;  // what a zero number is sent as ("": not sent)
  bool escaped = false;       // the text is escaped on the way out

  constexpr Wire Default(std::string_view v) const {
    Wire w = *this;
    w.fallback = v;
    return w;
  }
  constexpr Wire Escaped() const {
    Wire w = *this;
    w.escaped = true;
    return w;
  }
};
constexpr Wire InQuery(std::string_view name) { return {Place::kQuery, name, {}, false}; }
constexpr Wire InHeader(std::string_view name) { return {Place::kHeader, name, {}, false}; }
constexpr Wire InHeaders(std::string_view prefix) { return {Place::kHeaders, prefix, {}, false}; }

// What a field is, apart from where it lives: the part of a field's entry
// that code shared by every record reads.
struct FieldInfo {
  std::string_view name;
  std::string_view key;
  unsigned flags;
  Wire wire{};
};

template <class C, class M>
struct FieldDef : FieldInfo {
  using member_type = M;
  M C::*member;
};

template <class C, class M>
constexpr FieldDef<C, M> MakeField(std::string_view name, M C::*member, std::string_view key = {},
                                   unsigned flags = kNone, Wire wire = {}) {
  return {{name, key, flags, wire}, member};
}
template <class C, class M>
constexpr FieldDef<C, M> MakeField(std::string_view name, M C::*member, Wire wire, unsigned flags = kNone) {
  return {{name, {}, flags, wire}, member};
}

#define ZARN_FIELD(member, ...) ::zarn::reflect::MakeField(#member, &ZarnSelf::member __VA_OPT__(, ) __VA_ARGS__)

// A record's field table: one slot per field, each its own FieldDef type,
// in declaration order. A plain aggregate rather than a std::tuple: the
// tuple's constructors and their constraints are instantiated for every
// record of every header a source reads, which cost about 40 ms of
// compile per record (some 900 records live in headers); this costs a
// tenth of that. Read it with Field<I>, FieldAt, kFieldCount and
// ApplyFields.
template <size_t I, class F>
struct FieldSlot {
  F field;
};
template <class Seq, class... F>
struct FieldSlots;
template <size_t... I, class... F>
struct FieldSlots<std::index_sequence<I...>, F...> : FieldSlot<I, F>... {};
template <class... F>
struct FieldTable : FieldSlots<std::index_sequence_for<F...>, F...> {
  static constexpr size_t kSize = sizeof...(F);
};
template <class... F>
constexpr FieldTable<F...> MakeFieldTable(F... f) {
  return {{{f}...}};
}

// The I-th field of a table (the slot's type is found from its index).
template <size_t I, class F>
constexpr const F& Field(const FieldSlot<I, F>& slot) {
  return slot.field;
}
template <class Table>
inline constexpr size_t kFieldCount = std::remove_cvref_t<Table>::kSize;
template <size_t I, class Table>
using FieldAt = std::remove_cvref_t<decltype(Field<I>(std::declval<const std::remove_cvref_t<Table>&>()))>;

// fn(field 0, field 1, ...), what std::apply does for a tuple.
template <class Fn, class... F>
constexpr decltype(auto) ApplyFields(Fn&& fn, const FieldTable<F...>& table) {
  return [&]<size_t... I>(std::index_sequence<I...>) -> decltype(auto) {
    return std::forward<Fn>(fn)(Field<I>(table)...);
  }(std::index_sequence_for<F...>{});
}

// The field table is constant data that the compiler lays out;
// ZarnRecordTable hands out the table itself, ZarnRecordFields a copy of
// it. The codecs and shapes read the table in place, so a record has no
// code of its own that builds its table at run time.
#define ZARN_RECORD(Type, ...)                                          \
  [[maybe_unused]] inline const auto& ZarnRecordTable(const Type*) {    \
    using ZarnSelf = Type;                                              \
    using enum ::zarn::reflect::FieldFlag;                              \
    static constexpr auto zarn_fields = ::zarn::reflect::MakeFieldTable(__VA_ARGS__); \
    return zarn_fields;                                                 \
  }                                                                     \
  [[maybe_unused]] inline auto ZarnRecordFields(const Type* p) { return ZarnRecordTable(p); } \
  [[maybe_unused]] constexpr std::string_view ZarnRecordName(const Type*) { return #Type; } \
  _Pragma("GCC diagnostic push")                                        \
  _Pragma("GCC diagnostic ignored \"-Wunused-function\"")                \
  ::zarn::reflect::Value ZarnToValue(const Type& v);                    \
  ::zarn::Error ZarnFromJSON(const ::nlohmann::json& j, Type& out,      \
                             const ::zarn::reflect::internal::DecodePath& at); \
  _Pragma("GCC diagnostic pop")                                         \
  static_assert(true)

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
    return ZarnToValue(v);  // defined once by ZARN_RECORD_CODEC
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
auto ToJSON(const T& v) {
  return ToValue(v).ToJSON();
}

// Decodes JSON into `out`: keys match exactly first, then regardless of
// letter case; unknown keys are skipped; null leaves plain values as they
// are; a value of the wrong kind is an error in the decoder's words.
// Lists, maps and plain values decode through the overload in
// record_codec.h.
template <class T>
  requires IsRecord<T>
Result<void> FromJSON(const nlohmann::json& j, T& out) {
  if (Error e = ZarnFromJSON(j, out, internal::DecodePath{})) return Fail(e);
  return {};
}

}  // namespace zarn::reflect
