// The JSON codec of records: the templates behind the entry points that
// ZARN_RECORD declares. Only source files include this header; each
// package's source defines its records' entry points once, in the record's
// own namespace, after the record's ZARN_RECORD:
//
//   ZARN_RECORD_CODEC(Article);
//
// A member that is itself a record goes through that record's entry points,
// so no record's codec is compiled twice. The templates below touch JSON
// values only through the functions declared here and defined in
// record.cc, so a source that defines codecs need not read the JSON
// library's full header.
#pragma once

#include <cstddef>
#include <limits>
#include <tuple>
#include <utility>
#include <vector>
#include <nlohmann/json_fwd.hpp>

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

bool IsNull(const nlohmann::json& j);
bool IsNull(const nlohmann::ordered_json& j);
bool IsArray(const nlohmann::json& j);
bool IsObject(const nlohmann::json& j);
size_t ArraySize(const nlohmann::json& j);
const nlohmann::json& ArrayItem(const nlohmann::json& j, size_t i);
void Assign(nlohmann::json& out, const nlohmann::json& j);
void Assign(nlohmann::ordered_json& out, const nlohmann::json& j);
// Hands each member of an object to `each`, in the object's order; the
// first error stops it.
using MemberFn = Error (*)(void* state, const std::string& key, const nlohmann::json& value);
Error EachMember(const nlohmann::json& j, void* state, MemberFn each);

// Decodes a bool, a number or a string that is not null; defined in
// record.cc for every such type.
template <class U>
Error DecodePlain(const nlohmann::json& j, U& out, const DecodePath& at);
extern template Error DecodePlain(const nlohmann::json&, bool&, const DecodePath&);
extern template Error DecodePlain(const nlohmann::json&, char&, const DecodePath&);
extern template Error DecodePlain(const nlohmann::json&, signed char&, const DecodePath&);
extern template Error DecodePlain(const nlohmann::json&, unsigned char&, const DecodePath&);
extern template Error DecodePlain(const nlohmann::json&, short&, const DecodePath&);
extern template Error DecodePlain(const nlohmann::json&, unsigned short&, const DecodePath&);
extern template Error DecodePlain(const nlohmann::json&, int&, const DecodePath&);
extern template Error DecodePlain(const nlohmann::json&, unsigned&, const DecodePath&);
extern template Error DecodePlain(const nlohmann::json&, long&, const DecodePath&);
extern template Error DecodePlain(const nlohmann::json&, unsigned long&, const DecodePath&);
extern template Error DecodePlain(const nlohmann::json&, long long&, const DecodePath&);
extern template Error DecodePlain(const nlohmann::json&, unsigned long long&, const DecodePath&);
extern template Error DecodePlain(const nlohmann::json&, float&, const DecodePath&);
extern template Error DecodePlain(const nlohmann::json&, double&, const DecodePath&);
extern template Error DecodePlain(const nlohmann::json&, std::string&, const DecodePath&);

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
    return IsNull(v);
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
  (enc.Field(reflect::Field<I>(defs), &(v.*(reflect::Field<I>(defs).member)),
             &MemberValue<typename reflect::FieldAt<I, decltype(defs)>::member_type>),
   ...);
  return enc.Finish(ZarnRecordName(static_cast<const T*>(nullptr)));
}

// The entry points only pick the field count; inlined even unoptimized, so
// a record has one function per direction.
template <class T>
[[gnu::always_inline]] inline Value RecordToValue(const T& v) {
  using Fields = decltype(ZarnRecordFields(static_cast<const T*>(nullptr)));
  return RecordToValue(v, std::make_index_sequence<reflect::kFieldCount<Fields>>{});
}

template <class T, size_t... I>
Error DecodeRecord(const nlohmann::json& j, T& out, const DecodePath& at, std::index_sequence<I...>) {
  RecordDecoder dec(j, at, ZarnRecordName(static_cast<const T*>(nullptr)));
  if (dec.Active()) {
    [[maybe_unused]] const auto& defs = ZarnRecordTable(static_cast<const T*>(nullptr));
    (dec.Field(reflect::Field<I>(defs), &(out.*(reflect::Field<I>(defs).member)),
               &DecodeMember<typename reflect::FieldAt<I, decltype(defs)>::member_type>) &&
     ...);
  }
  return dec.Finish();
}

template <class T>
[[gnu::always_inline]] inline Error DecodeRecord(const nlohmann::json& j, T& out, const DecodePath& at) {
  using Fields = decltype(ZarnRecordFields(static_cast<const T*>(nullptr)));
  return DecodeRecord(j, out, at, std::make_index_sequence<reflect::kFieldCount<Fields>>{});
}

template <class M>
Error DecodeMapMember(void* state, const std::string& key, const nlohmann::json& value) {
  auto& [m, at] = *static_cast<std::pair<M*, const DecodePath*>*>(state);
  DecodePath sub{at->record, at->path.empty() ? key : at->path + "." + key};
  return Decode(value, (*m)[key], sub);
}

template <class T>
Error Decode(const nlohmann::json& j, T& out, const DecodePath& at) {
  using U = std::remove_cv_t<T>;
  if constexpr (HasCustomCodec<U>) {
    return ZarnDecode(j, out);
  } else if constexpr (std::is_same_v<U, nlohmann::json> || std::is_same_v<U, nlohmann::ordered_json>) {
    Assign(out, j);
    return {};
  } else if constexpr (IsOptional<U>::value) {
    if (IsNull(j)) {
      out.reset();
      return {};
    }
    if (!out) out.emplace();
    return Decode(j, *out, at);
  } else if constexpr (IsSharedPtr<U>::value) {
    if (IsNull(j)) {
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
    if (IsNull(j)) {
      if constexpr (IsVector<U>::value || IsStringMap<U>::value) out.clear();
      return {};
    }
    if constexpr (std::is_arithmetic_v<U> || std::is_same_v<U, std::string>) {
      return DecodePlain(j, out, at);
    } else if constexpr (IsVector<U>::value) {
      if (!IsArray(j)) return TypeError(j, at, GoTypeName<U>());
      U items;
      items.resize(ArraySize(j));
      for (size_t i = 0; i < items.size(); ++i) {
        if (Error e = Decode(ArrayItem(j, i), items[i], at)) return e;
      }
      out = std::move(items);
    } else if constexpr (IsStringMap<U>::value) {
      if (!IsObject(j)) return TypeError(j, at, GoTypeName<U>());
      U m;
      std::pair<U*, const DecodePath*> state{&m, &at};
      if (Error e = EachMember(j, &state, &DecodeMapMember<U>)) return e;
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
