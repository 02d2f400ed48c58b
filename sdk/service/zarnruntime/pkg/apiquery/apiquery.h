// The URL-query encoder: walks a record by its field table and yields
// query values. Nested records and maps become keys such as a[b] (or a.b),
// lists become repeated, bracketed or comma-joined values:
//
//   struct Filter { std::optional<std::string> Status; };
//   ZARN_RECORD(Filter, ZARN_FIELD(Status, "status", kOmitZero));
//   auto values = apiquery::MarshalWithSettings(req, {.NestedFormat = 0, .ArrayFormat = 3});
//
// A field's key is its key in the table; fields without one (or "-") are
// left out unless they are kInline or kEmbed (encoded under the parent's
// key). kOmitZero drops a zero member; kDateOnly writes a time as its date.
// A member with a JSON form of its own (a ZarnEncode codec, or a
// MarshalJSON() that returns text) is written as that JSON text, as it
// stands. 8-bit integers give nothing. Values are written with
// url::Values::Encode (keys sorted, form-escaped).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/core/error.h"
#include "base/jsonx/json.h"
#include "base/reflect/record.h"
#include "base/url/url.h"
#include "sdk/service/zarnruntime/pkg/param/param.h"

namespace halvex::apiquery {

struct QuerySettings {
  int NestedFormat = 0;  // 0: parent[child]; 1: parent.child; other: as 0
  int ArrayFormat = 0;   // 0 comma, 1 repeat, 2 indices (refused), 3 brackets
};

struct Pair {
  std::string key;
  std::string value;
};

namespace internal {

// Shortest digits that read back as the same double, never in exponent form.
std::string FormatFloat(double v);
// RFC 3339 to the second, or the calendar date alone.
std::string FormatTime(std::chrono::system_clock::time_point t, bool date_only);
// The JSON text of a value written by its own codec.
std::string JSONText(const zarn::reflect::Value& v);

template <class T>
constexpr bool ContainsList();

template <class T>
constexpr bool FieldsContainList() {
  using Fields = decltype(ZarnRecordFields(static_cast<const T*>(nullptr)));
  return []<size_t... I>(std::index_sequence<I...>) {
    return (ContainsList<typename zarn::reflect::FieldAt<I, Fields>::member_type>() || ...);
  }(std::make_index_sequence<zarn::reflect::kFieldCount<Fields>>{});
}

// Whether an encoder of T holds a list encoder anywhere.
template <class T>
constexpr bool ContainsList() {
  using U = std::remove_cv_t<T>;
  if constexpr (zarn::reflect::HasCustomCodec<U> || param::IsTimePoint<U>::value ||
                (requires(const U& u) { u.MarshalJSON(); } && !zarn::reflect::IsRecord<U>)) {
    return false;
  } else if constexpr (zarn::reflect::IsVector<U>::value || std::is_same_v<U, nlohmann::json>) {
    return true;
  } else if constexpr (zarn::reflect::IsOptional<U>::value) {
    return ContainsList<typename U::value_type>();
  } else if constexpr (zarn::reflect::IsSharedPtr<U>::value) {
    return ContainsList<typename U::element_type>();
  } else if constexpr (param::IsMap<U>::value) {
    return ContainsList<typename U::key_type>() || ContainsList<typename U::mapped_type>();
  } else if constexpr (zarn::reflect::IsRecord<U>) {
    return FieldsContainList<U>();
  } else {
    return false;
  }
}

class Encoder {
 public:
  explicit Encoder(QuerySettings s) : s_(s) {}

  std::string RenderKeyPath(std::string_view parent, std::string_view name) const {
    if (parent.empty()) return std::string(name);
    if (s_.NestedFormat == 1) return std::string(parent) + "." + std::string(name);
    return std::string(parent) + "[" + std::string(name) + "]";
  }

  // Appends the pairs of `v` under `key` to `out`; the last error is
  // returned where the walk goes on after one.
  template <class T>
  zarn::Error Encode(const std::string& key, const T& v, std::vector<Pair>& out, unsigned flags, bool root) const {
    using U = std::remove_cv_t<T>;
    if constexpr (param::IsTimePoint<U>::value) {
      out.push_back({key, FormatTime(std::chrono::time_point_cast<std::chrono::system_clock::duration>(v),
                                     flags & zarn::reflect::kDateOnly)});
      return {};
    } else if constexpr (zarn::reflect::IsOptional<U>::value || zarn::reflect::IsSharedPtr<U>::value) {
      if (!v) return {};
      return Encode(key, *v, out, flags, false);
    } else if constexpr (requires { v.MarshalJSON(); } && !zarn::reflect::IsRecord<U>) {
      // A value that writes its own JSON text: the text as it stands.
      zarn::Result<std::string> text = v.MarshalJSON();
      if (!text) return zarn::Error::New("apiquery: json fallback marshal error " + text.error().Text());
      out.push_back({key, std::move(*text)});
      return {};
    } else if constexpr (zarn::reflect::HasCustomCodec<U>) {
      if (root) return {};  // the outermost value is walked, not written
      out.push_back({key, JSONText(ZarnEncode(v))});
      return {};
    } else if constexpr (std::is_same_v<U, nlohmann::json>) {
      return EncodeJSON(key, v, out);
    } else if constexpr (zarn::reflect::IsVector<U>::value) {
      return EncodeList(key, v, out);
    } else if constexpr (param::IsMap<U>::value) {
      return EncodeMap(key, v, out);
    } else if constexpr (param::IsUnion<U>()) {
      return EncodeUnion(key, v, out);
    } else if constexpr (zarn::reflect::IsRecord<U>) {
      return EncodeRecord(key, v, out);
    } else if constexpr (std::is_same_v<U, std::string>) {
      out.push_back({key, v});
      return {};
    } else if constexpr (std::is_same_v<U, bool>) {
      out.push_back({key, v ? "true" : "false"});
      return {};
    } else if constexpr (std::is_integral_v<U> && sizeof(U) == 1) {
      return {};  // 8-bit integers give no pair
    } else if constexpr (std::is_integral_v<U>) {
      out.push_back({key, std::to_string(v)});
      return {};
    } else if constexpr (std::is_floating_point_v<U>) {
      out.push_back({key, FormatFloat(static_cast<double>(v))});
      return {};
    } else {
      static_assert(sizeof(U) == 0, "type cannot be written as a URL query");
    }
  }

 private:
  zarn::Error EncodeJSON(const std::string& key, const nlohmann::json& v, std::vector<Pair>& out) const;

  template <class V>
  zarn::Error EncodeList(const std::string& key, const std::vector<V>& list, std::vector<Pair>& out) const {
    if (s_.ArrayFormat == 0) {
      std::vector<Pair> parts;
      for (const auto& e : list) {
        if (zarn::Error err = Encode("", e, parts, 0, false)) return err;
      }
      if (parts.empty()) return {};
      std::string joined;
      for (size_t i = 0; i < parts.size(); ++i) joined += (i ? "," : "") + parts[i].value;
      out.push_back({key, std::move(joined)});
      return {};
    }
    std::string element_key = s_.ArrayFormat == 3 ? key + "[]" : key;
    zarn::Error last;
    for (const auto& e : list) {
      if (zarn::Error err = Encode(element_key, e, out, 0, false)) last = err;
    }
    return last;
  }

  template <class M>
  zarn::Error EncodeMap(const std::string& key, const M& m, std::vector<Pair>& out) const {
    for (const auto& [k, v] : m) {
      std::vector<Pair> key_parts;
      if (zarn::Error err = Encode("", k, key_parts, 0, false)) return err;
      if (key_parts.size() != 1) {
        return zarn::Error::New("apiquery: unexpected number of parts for encoded map key, map may contain non-primitive");
      }
      if (zarn::Error err = Encode(RenderKeyPath(key, key_parts[0].value), v, out, 0, false)) return err;
    }
    return {};
  }

  template <class R>
  zarn::Error EncodeRecord(const std::string& key, const R& r, std::vector<Pair>& out) const {
    zarn::Error last;
    zarn::reflect::ApplyFields(
        [&](const auto&... f) {
          auto one = [&](const auto& fd) {
            using namespace zarn::reflect;
            if (fd.flags & kSkip) return;
            bool inline_field = fd.flags & (kInline | kEmbed);
            if ((fd.key.empty() || fd.key == "-") && !inline_field) return;
            const auto& member = r.*(fd.member);
            if ((fd.flags & kOmitZero) && param::IsZero(member)) return;
            std::string path = inline_field ? key : RenderKeyPath(key, fd.key);
            if (zarn::Error err = Encode(path, member, out, fd.flags, false)) last = err;
          };
          (one(f), ...);
        },
        ZarnRecordFields(static_cast<const R*>(nullptr)));
    return last;
  }

  template <class R>
  zarn::Error EncodeUnion(const std::string& key, const R& r, std::vector<Pair>& out) const {
    zarn::Error err;
    bool set = param::VisitUnionMember(r, [&](const auto& member, unsigned flags) {
      err = Encode(key, member, out, flags, false);
    });
    if (!set) return zarn::Error::New("apiquery: union " + zarn::reflect::GoTypeName<R>() + " has no field set");
    return err;
  }

  QuerySettings s_;
};

}  // namespace internal

// The value's query values. A failure anywhere gives no values at all.
template <class T>
zarn::Result<zarn::url::Values> MarshalWithSettings(const T& value, QuerySettings settings) {
  // The list encoder is chosen by the list format, whether or not a list
  // holds elements.
  if (internal::ContainsList<T>()) {
    if (settings.ArrayFormat == 2) return zarn::Fail("The array indices format is not supported yet");
    if (settings.ArrayFormat < 0 || settings.ArrayFormat > 3) {
      return zarn::Fail("Unknown ArrayFormat value: " + std::to_string(settings.ArrayFormat));
    }
  }
  std::vector<Pair> pairs;
  if (zarn::Error err = internal::Encoder(settings).Encode("", value, pairs, 0, true)) return zarn::Fail(err);
  zarn::url::Values out;
  for (auto& p : pairs) out.Add(p.key, std::move(p.value));
  return out;
}

}  // namespace halvex::apiquery
