// What the form and query encoders share about the records they walk: the
// union marker (a record holding an APIUnion member is a union, exactly one
// of its other members set), its metadata, and the zero test of "omitzero".
#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <type_traits>
#include <variant>
#include <vector>

#include "base/core/json_library.h"
#include "base/reflect/record.h"

namespace halvex::param {

// One optional value: a map of extra fields, or an override of any other
// kind.
class Metadata {
 public:
  using ExtraFieldsMap = std::map<std::string, nlohmann::json>;

  void SetExtraFields(ExtraFieldsMap m) { held_ = std::move(m); }
  void SetOverride(nlohmann::json v) { held_ = std::move(v); }
  // The held map when the held value is one; otherwise none.
  const ExtraFieldsMap* ExtraFields() const { return std::get_if<ExtraFieldsMap>(&held_); }
  // (the held value, true) when one is held that is not an extra-fields map.
  std::pair<const nlohmann::json*, bool> Overrides() const {
    if (const auto* v = std::get_if<nlohmann::json>(&held_)) return {v, true};
    return {nullptr, false};
  }

 private:
  std::variant<std::monostate, ExtraFieldsMap, nlohmann::json> held_;
};

// The union marker. List it in the record's field table with kSkip.
struct APIUnion : Metadata {};

template <class T>
struct IsTimePoint : std::false_type {};
template <class D>
struct IsTimePoint<std::chrono::time_point<std::chrono::system_clock, D>> : std::true_type {};

template <class T>
struct IsMap : std::false_type {};
template <class K, class V, class C, class A>
struct IsMap<std::map<K, V, C, A>> : std::true_type {};

// True when the record's field table holds an APIUnion member.
template <class T>
constexpr bool IsUnion() {
  if constexpr (zarn::reflect::IsRecord<T>) {
    using Fields = decltype(ZarnRecordFields(static_cast<const T*>(nullptr)));
    return []<size_t... I>(std::index_sequence<I...>) {
      return (std::is_same_v<typename zarn::reflect::FieldAt<I, Fields>::member_type, APIUnion> || ...);
    }(std::make_index_sequence<zarn::reflect::kFieldCount<Fields>>{});
  } else {
    return false;
  }
}

// The zero value of its type: false, 0, "", an absent optional or pointer,
// an empty list or map, the epoch; a record whose members are all zero.
template <class T>
bool IsZero(const T& v) {
  using U = std::remove_cv_t<T>;
  if constexpr (zarn::reflect::IsOptional<U>::value || zarn::reflect::IsSharedPtr<U>::value) {
    return !v;
  } else if constexpr (std::is_same_v<U, nlohmann::json>) {
    return v.is_null();
  } else if constexpr (zarn::reflect::IsVector<U>::value || IsMap<U>::value) {
    return v.empty();
  } else if constexpr (std::is_arithmetic_v<U>) {
    return v == U{};
  } else if constexpr (std::is_same_v<U, std::string>) {
    return v.empty();
  } else if constexpr (IsTimePoint<U>::value) {
    return v.time_since_epoch().count() == 0;
  } else if constexpr (std::is_same_v<U, APIUnion>) {
    return true;
  } else if constexpr (zarn::reflect::IsRecord<U>) {
    return zarn::reflect::ApplyFields([&](const auto&... f) { return (IsZero(v.*(f.member)) && ...); },
                                      ZarnRecordFields(static_cast<const U*>(nullptr)));
  } else {
    return false;
  }
}

// Calls fn(member, field flags) on the first member of union record `r`
// that is set (the marker left aside); false when none is.
template <class R, class Fn>
bool VisitUnionMember(const R& r, Fn&& fn) {
  bool done = false;
  zarn::reflect::ApplyFields(
      [&](const auto&... f) {
        auto one = [&](const auto& fd) {
          const auto& member = r.*(fd.member);
          using M = std::remove_cvref_t<decltype(member)>;
          if constexpr (!std::is_same_v<M, APIUnion>) {
            if (done || IsZero(member)) return;
            done = true;
            fn(member, fd.flags);
          }
        };
        (one(f), ...);
      },
      ZarnRecordFields(static_cast<const R*>(nullptr)));
  return done;
}

}  // namespace halvex::param
