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

#include <limits>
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
