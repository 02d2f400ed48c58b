// The JSON codec of records: the templates behind the entry points that
// ZARN_RECORD declares. Only source files include this header; each
// package's source defines its records' entry points once, in the record's
// own namespace, after the record's ZARN_RECORD:
//
//   ZARN_RECORD_CODEC(Article);
//
// A member that is itself a record goes through that record's entry points,
// so no record's codec is compiled twice.
#pragma once

#include <cstddef>
#include <limits>
#include <tuple>
#include <utility>
#include <vector>
#include <nlohmann/json.hpp>

#include "base/reflect/record.h"

#define ZARN_RECORD_CODEC(Type)                                                              \
  [[maybe_unused]] ::zarn::reflect::Value ZarnToValue(const Type& v) {                       \
    return ::zarn::reflect::internal::RecordToValue(v);                                      \
  }                                                                                          \
  [[maybe_unused]] ::zarn::Error ZarnFromJSON(const ::nlohmann::json& j, Type& out,          \
                                              const ::zarn::reflect::internal::DecodePath& at) { \
    return ::zarn::reflect::internal::DecodeRecord(j, out, at);                              \
  }                                                                                          \
  static_assert(true)

namespace zarn::reflect {

namespace internal {

Error TypeError(const nlohmann::json& j, const DecodePath& at, const std::string& go_type);
const nlohmann::json* FindKey(const nlohmann::json& obj, std::string_view key);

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

// A record's codec is a short list of calls, one per field, into the code
// below that every record shares: the field's entry, the member's address
// and one function per member type (shared by every record with a member of
// that type), so a record adds little code of its own.

// The Value of the member at `member`; `empty` tells whether it counts as
// empty for "omit when empty".
using MemberValueFn = Value (*)(const void* member, bool& empty);
// Decodes into the member at `member`.
using DecodeMemberFn = Error (*)(const nlohmann::json& j, void* member, const DecodePath& at);

template <class M>
Value MemberValue(const void* member, bool& empty) {
  const M& m = *static_cast<const M*>(member);
  empty = MemberIsEmpty(m);
  return ToValue(m);
}

template <class T>
Error Decode(const nlohmann::json& j, T& out, const DecodePath& at);

template <class M>
Error DecodeMember(const nlohmann::json& j, void* member, const DecodePath& at) {
  return Decode(j, *static_cast<M*>(member), at);
}

// Collects a record's fields in order.
class RecordEncoder {
 public:
  explicit RecordEncoder(size_t fields);
  void Field(const FieldInfo& f, const void* member, MemberValueFn value);
  Value Finish(std::string_view record);

 private:
  std::vector<Value::Field> fields_;
};

// Decodes a JSON object into a record field by field; the first error stops
// it. `record` is the record's name, the outermost record's unless `at`
// already names one.
class RecordDecoder {
 public:
  RecordDecoder(const nlohmann::json& j, const DecodePath& at, std::string_view record);
  // False when there is nothing (more) to decode: null, or an error.
  bool Active() const { return active_; }
  // Decodes one field; false once an error stopped the decoding.
  bool Field(const FieldInfo& f, void* member, DecodeMemberFn decode);
  Error Finish() { return std::move(err_); }

 private:
  const nlohmann::json& j_;
  const DecodePath& at_;
  std::string_view record_;
  bool active_ = true;
  Error err_;
};

template <class T, size_t... I>
Value RecordToValue(const T& v, std::index_sequence<I...>) {
  [[maybe_unused]] const auto& defs = ZarnRecordTable(static_cast<const T*>(nullptr));
  RecordEncoder enc(sizeof...(I));
  (enc.Field(std::get<I>(defs), &(v.*(std::get<I>(defs).member)),
             &MemberValue<typename std::tuple_element_t<I, std::remove_cvref_t<decltype(defs)>>::member_type>),
   ...);
  return enc.Finish(ZarnRecordName(static_cast<const T*>(nullptr)));
}

// The entry points only pick the field count; inlined even unoptimized, so
// a record has one function per direction.
template <class T>
[[gnu::always_inline]] inline Value RecordToValue(const T& v) {
  using Fields = decltype(ZarnRecordFields(static_cast<const T*>(nullptr)));
  return RecordToValue(v, std::make_index_sequence<std::tuple_size_v<Fields>>{});
}

template <class T, size_t... I>
Error DecodeRecord(const nlohmann::json& j, T& out, const DecodePath& at, std::index_sequence<I...>) {
  RecordDecoder dec(j, at, ZarnRecordName(static_cast<const T*>(nullptr)));
  if (dec.Active()) {
    [[maybe_unused]] const auto& defs = ZarnRecordTable(static_cast<const T*>(nullptr));
    (dec.Field(std::get<I>(defs), &(out.*(std::get<I>(defs).member)),
               &DecodeMember<typename std::tuple_element_t<I, std::remove_cvref_t<decltype(defs)>>::member_type>) &&
     ...);
  }
  return dec.Finish();
}

template <class T>
[[gnu::always_inline]] inline Error DecodeRecord(const nlohmann::json& j, T& out, const DecodePath& at) {
  using Fields = decltype(ZarnRecordFields(static_cast<const T*>(nullptr)));
  return DecodeRecord(j, out, at, std::make_index_sequence<std::tuple_size_v<Fields>>{});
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
    return ZarnFromJSON(j, out, at);  // defined once by ZARN_RECORD_CODEC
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


// Decodes JSON into a list, a map or a plain value, with the same rules as
// FromJSON of a record.
template <class T>
  requires(!IsRecord<T>)
Result<void> FromJSON(const nlohmann::json& j, T& out) {
  if (Error e = internal::Decode(j, out, internal::DecodePath{})) return Fail(e);
  return {};
}

}  // namespace zarn::reflect
