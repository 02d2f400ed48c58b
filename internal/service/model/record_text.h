// Records read straight from JSON text that has passed the scanner, with
// the rules of the record decoder (reflect::FromJSON): keys match exactly
// first (the last of equal keys wins), then regardless of ASCII case (the
// least such key in byte order); null leaves a value as it is (clears a
// list, resets an optional); unknown keys are ignored; a value of the wrong
// type fails the whole read. The model cache files are several MB, and this
// builds their records without a tree of each element first.
#pragma once

#include <cstdint>
#include <limits>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "base/core/error.h"
#include "base/core/strings.h"
#include "base/jsonx/json.h"
#include "base/jsonx/walk.h"
#include "base/reflect/record_codec.h"

namespace zarn::model::recordtext {

template <class T>
Error TypeError(std::string_view t, size_t p) {
  std::string_view kind;
  switch (t[p]) {
    case '"': kind = "string"; break;
    case '{': kind = "object"; break;
    case '[': kind = "array"; break;
    case 't':
    case 'f': kind = "bool"; break;
    default: kind = "number"; break;
  }
  return Error::New("json: cannot unmarshal " + std::string(kind) + " into Go value of type " +
                    reflect::GoTypeName<T>());
}

// Reads values of one text into records. The member lists of the records
// being read are kept from one record to the next, one per nesting level.
class Reader {
 public:
  explicit Reader(std::string_view text) : t_(text) {}

  // Reads the value [p, end) into `out`.
  template <class T>
  Error Decode(size_t p, size_t end, T& out);

 private:
  template <class T>
  Error DecodeRecord(size_t p, T& out);

  std::string_view t_;
  std::vector<std::vector<jsonx::Member>> members_;
  size_t depth_ = 0;
};

// The member a field reads, by the decoder's key rules; null when none.
// `keys` holds the unescaped text of escaped keys.
inline const jsonx::Member* FindMember(const std::vector<jsonx::Member>& members,
                                       const std::vector<std::string>& keys, std::string_view key) {
  const jsonx::Member* exact = nullptr;
  const jsonx::Member* folded = nullptr;
  std::string_view folded_key;
  for (size_t i = 0; i < members.size(); ++i) {
    std::string_view k = members[i].key_escaped ? std::string_view(keys[i]) : members[i].key;
    if (k == key) {
      exact = &members[i];  // the last of equal keys
    } else if (!exact && EqualFoldASCII(k, key) && (!folded || k <= folded_key)) {
      folded = &members[i];
      folded_key = k;
    }
  }
  return exact ? exact : folded;
}

template <class T>
Error Reader::DecodeRecord(size_t p, T& out) {
  if (t_[p] == 'n') return {};
  if (t_[p] != '{') return TypeError<T>(t_, p);
  if (members_.size() <= depth_) members_.resize(depth_ + 1);
  std::vector<jsonx::Member>& members = members_[depth_];
  members.clear();
  jsonx::ForEachMember(t_, p, [&](const jsonx::Member& m) { members.push_back(m); });
  std::vector<std::string> keys;
  for (size_t i = 0; i < members.size(); ++i) {
    if (!members[i].key_escaped) continue;
    keys.resize(members.size());
    jsonx::StringText(members[i].key, true, &keys[i]);
  }
  ++depth_;
  Error err;
  std::apply(
      [&](const auto&... f) {
        auto one = [&](const auto& fd) {
          if (err || (fd.flags & reflect::kSkip)) return;
          if (fd.flags & reflect::kEmbed) {
            err = Decode(p, jsonx::ValueEnd(t_, p), out.*(fd.member));
            return;
          }
          // Looked up in this level's list, which deeper records leave alone.
          const jsonx::Member* m = FindMember(members_[depth_ - 1], keys, fd.key.empty() ? fd.name : fd.key);
          if (m) err = Decode(m->value, m->end, out.*(fd.member));
        };
        (one(f), ...);
      },
      ZarnRecordFields(static_cast<const T*>(nullptr)));
  --depth_;
  return err;
}

template <class T>
Error Reader::Decode(size_t p, size_t end, T& out) {
  using U = std::remove_cv_t<T>;
  using namespace reflect;
  const std::string_view t = t_;
  if constexpr (HasCustomCodec<U> || std::is_same_v<U, nlohmann::json> ||
                std::is_same_v<U, nlohmann::ordered_json>) {
    // A raw value, or one that decodes itself, from its own tree.
    auto parsed = jsonx::Parse(t.substr(p, end - p));
    if (!parsed) return parsed.error();
    return internal::Decode(*parsed, out, internal::DecodePath{});
  } else if constexpr (IsOptional<U>::value) {
    if (t[p] == 'n') {
      out.reset();
      return {};
    }
    if (!out) out.emplace();
    return Decode(p, end, *out);
  } else if constexpr (IsSharedPtr<U>::value) {
    if (t[p] == 'n') {
      out.reset();
      return {};
    }
    auto v = std::make_shared<typename U::element_type>();
    Error e = Decode(p, end, *v);
    out = std::move(v);
    return e;
  } else if constexpr (IsRecord<U>) {
    return DecodeRecord(p, out);
  } else {
    const char c = t[p];
    if (c == 'n') {
      if constexpr (IsVector<U>::value || IsStringMap<U>::value) out.clear();
      return {};
    }
    if constexpr (std::is_same_v<U, bool>) {
      if (c != 't' && c != 'f') return TypeError<U>(t, p);
      out = c == 't';
    } else if constexpr (std::is_integral_v<U>) {
      if (c != '-' && (c < '0' || c > '9')) return TypeError<U>(t, p);
      const jsonx::NumberValue n = jsonx::ClassifyNumber(t.substr(p, end - p));
      if (n.kind == jsonx::NumberValue::kInt) {
        if (std::is_unsigned_v<U> ? n.i < 0 || static_cast<uint64_t>(n.i) > std::numeric_limits<U>::max()
                                  : n.i < static_cast<int64_t>(std::numeric_limits<U>::min()) ||
                                        n.i > static_cast<int64_t>(std::numeric_limits<U>::max())) {
          return TypeError<U>(t, p);
        }
        out = static_cast<U>(n.i);
      } else if (n.kind == jsonx::NumberValue::kUint) {
        if (n.u > static_cast<uint64_t>(std::numeric_limits<U>::max())) return TypeError<U>(t, p);
        out = static_cast<U>(n.u);
      } else {
        return TypeError<U>(t, p);
      }
    } else if constexpr (std::is_floating_point_v<U>) {
      if (c != '-' && (c < '0' || c > '9')) return TypeError<U>(t, p);
      const jsonx::NumberValue n = jsonx::ClassifyNumber(t.substr(p, end - p));
      switch (n.kind) {
        case jsonx::NumberValue::kInt: out = static_cast<U>(n.i); break;
        case jsonx::NumberValue::kUint: out = static_cast<U>(n.u); break;
        default: out = static_cast<U>(n.d); break;
      }
    } else if constexpr (std::is_same_v<U, std::string>) {
      if (c != '"') return TypeError<U>(t, p);
      jsonx::ReadString(t, p, &out);
    } else if constexpr (IsVector<U>::value) {
      if (c != '[') return TypeError<U>(t, p);
      U items;
      Error err;
      jsonx::ForEachElement(t, p, [&](size_t at) {
        size_t at_end = jsonx::ValueEnd(t, at);
        if (!err) err = Decode(at, at_end, items.emplace_back());
        return at_end;
      });
      if (err) return err;
      out = std::move(items);
    } else if constexpr (IsStringMap<U>::value) {
      if (c != '{') return TypeError<U>(t, p);
      // As the tree holds them: one entry per key, the last value of a key.
      std::map<std::string, std::pair<size_t, size_t>> spans;
      jsonx::ForEachMember(t, p, [&](const jsonx::Member& m) {
        std::string key;
        jsonx::StringText(m.key, m.key_escaped, &key);
        spans[std::move(key)] = {m.value, m.end};
      });
      U m;
      for (const auto& [key, span] : spans) {
        if (Error e = Decode(span.first, span.second, m[key])) return e;
      }
      out = std::move(m);
    } else {
      static_assert(sizeof(U) == 0, "type cannot be decoded from JSON");
    }
    return {};
  }
}

}  // namespace zarn::model::recordtext
