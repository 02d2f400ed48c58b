// Records read straight from JSON text that has passed the scanner, with
// the rules of the record decoder (reflect::FromJSON): keys match exactly
// first (the last of equal keys wins), then regardless of ASCII case (the
// least such key in byte order); null leaves a value as it is (clears a
// list, resets an optional); unknown keys are ignored; a value of the wrong
// type fails the whole read. Large files of records (the model cache files
// are several MB) are read this way, without a tree of each element first.
#pragma once

#include <array>
#include <cstdint>
#include <limits>
#include <map>
#include <tuple>
#include <utility>
#include <string>
#include <string_view>
#include <vector>

#include "base/core/error.h"
#include "base/core/json_library.h"
#include "base/core/strings.h"
#include "base/jsonx/json.h"
#include "base/jsonx/walk.h"
#include "base/reflect/record_codec.h"

namespace zarn::reflect::recordtext {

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

// Reads values of one text into records.
class Reader {
 public:
  explicit Reader(std::string_view text) : t_(text) {}

  // Reads the value at `p` into `out` and sets `*end` just past it (only
  // when it succeeds). `out` must hold its default value.
  template <class T>
  Error Decode(size_t p, T& out, size_t* end);

 private:
  template <class T>
  Error DecodeRecord(size_t p, T& out, size_t* end);
  template <class T>
  Error DecodeRecordByKeyRules(size_t p, T& out, size_t* end);
  // Reads the value at `p` into field number `index` of `out`.
  template <class T, size_t... I>
  Error DecodeField(size_t index, size_t p, T& out, size_t* end, std::index_sequence<I...>);

  std::string_view t_;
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

template <class FD>
std::string_view FieldKey(const FD& fd) {
  return fd.key.empty() ? fd.name : fd.key;
}

// The keys a member can match, in field order; a skipped field has none.
template <class T>
auto MemberKeys() {
  return reflect::ApplyFields(
      [](const auto&... f) {
        return std::array<std::string_view, sizeof...(f)>{
            ((f.flags & reflect::kSkip) ? std::string_view() : FieldKey(f))...};
      },
      ZarnRecordFields(static_cast<const T*>(nullptr)));
}

// Whether a record's members can be read in one pass: none is embedded, and
// no two keys differ only in case (one member would then feed two fields).
template <class T, size_t N>
bool OnePassRecord(const std::array<std::string_view, N>& keys) {
  const bool embedded =
      reflect::ApplyFields([](const auto&... f) { return (((f.flags & reflect::kEmbed) != 0) || ...); },
                           ZarnRecordFields(static_cast<const T*>(nullptr)));
  if (embedded) return false;
  for (size_t i = 0; i < N; ++i) {
    for (size_t j = i + 1; j < N; ++j) {
      if (!keys[i].empty() && !keys[j].empty() && EqualFoldASCII(keys[i], keys[j])) return false;
    }
  }
  return true;
}

// Most objects hold each field's key once, exactly as written, and nothing
// that differs from a key only in case: those members are read in one pass,
// in the order they come. Anything else (an escaped key, a repeated key, a
// key that matches a field only regardless of case, a wrong type) starts the
// object over by the key rules, which settle every such case.
template <class T>
Error Reader::DecodeRecord(size_t p, T& out, size_t* end) {
  if (t_[p] == 'n') {
    *end = p + 4;
    return {};
  }
  if (t_[p] != '{') return TypeError<T>(t_, p);
  static const auto fields = ZarnRecordFields(static_cast<const T*>(nullptr));
  static_assert(reflect::kFieldCount<decltype(fields)> <= 64);
  static const auto keys = MemberKeys<T>();
  static const bool one_pass = OnePassRecord<T>(keys);
  if (one_pass) {
    static constexpr size_t kFields = reflect::kFieldCount<decltype(fields)>;
    uint64_t seen = 0;
    bool plain = true;
    // Members mostly come in field order: the search for a key starts at the
    // field after the last one found.
    size_t next = 0;
    size_t q = jsonx::SkipSpaceAt(t_, p + 1);
    while (t_[q] != '}') {
      bool escaped = false;
      const size_t key_end = jsonx::StringEnd(t_, q, &escaped);
      if (escaped) {
        plain = false;
        break;
      }
      const std::string_view key = t_.substr(q + 1, key_end - q - 2);
      const size_t v = jsonx::SkipSpaceAt(t_, jsonx::SkipSpaceAt(t_, key_end) + 1);
      size_t v_end = 0;
      size_t found = kFields;
      for (size_t n = 0, i = next; n < kFields; ++n, i = i + 1 == kFields ? 0 : i + 1) {
        if (!keys[i].empty() && key == keys[i]) {
          found = i;
          break;
        }
      }
      if (found == kFields) {
        // No two fields' keys are equal regardless of case, so only a key
        // that matches none exactly can match one that way.
        for (size_t i = 0; i < kFields && plain; ++i) plain = keys[i].empty() || !EqualFoldASCII(key, keys[i]);
        if (!plain) break;
        v_end = jsonx::ValueEnd(t_, v);
      } else {
        const uint64_t bit = uint64_t{1} << found;
        if ((seen & bit) || DecodeField(found, v, out, &v_end, std::make_index_sequence<kFields>{})) {
          plain = false;
          break;
        }
        seen |= bit;
        next = found + 1 == kFields ? 0 : found + 1;
      }
      q = jsonx::SkipSpaceAt(t_, v_end);
      if (t_[q] == ',') q = jsonx::SkipSpaceAt(t_, q + 1);
    }
    if (plain) {
      *end = q + 1;
      return {};
    }
    out = T{};
  }
  return DecodeRecordByKeyRules(p, out, end);
}

template <class T, size_t... I>
Error Reader::DecodeField(size_t index, size_t p, T& out, size_t* end, std::index_sequence<I...>) {
  static const auto fields = ZarnRecordFields(static_cast<const T*>(nullptr));
  Error err;
  (void)((index == I && ((err = Decode(p, out.*(reflect::Field<I>(fields).member), end)), true)) || ...);
  return err;
}

template <class T>
Error Reader::DecodeRecordByKeyRules(size_t p, T& out, size_t* end) {
  std::vector<jsonx::Member> members;
  std::vector<std::string> keys;
  *end = jsonx::ForEachMember(t_, p, [&](const jsonx::Member& m) { members.push_back(m); });
  for (size_t i = 0; i < members.size(); ++i) {
    if (!members[i].key_escaped) continue;
    keys.resize(members.size());
    jsonx::StringText(members[i].key, true, &keys[i]);
  }
  Error err;
  reflect::ApplyFields(
      [&](const auto&... f) {
        auto one = [&](const auto& fd) {
          if (err || (fd.flags & reflect::kSkip)) return;
          size_t unused = 0;
          if (fd.flags & reflect::kEmbed) {
            err = Decode(p, out.*(fd.member), &unused);
          } else if (const jsonx::Member* m = FindMember(members, keys, FieldKey(fd))) {
            err = Decode(m->value, out.*(fd.member), &unused);
          }
        };
        (one(f), ...);
      },
      ZarnRecordFields(static_cast<const T*>(nullptr)));
  return err;
}

template <class T>
Error Reader::Decode(size_t p, T& out, size_t* end) {
  using U = std::remove_cv_t<T>;
  using namespace reflect;
  const std::string_view t = t_;
  if constexpr (HasCustomCodec<U> || std::is_same_v<U, nlohmann::json> ||
                std::is_same_v<U, nlohmann::ordered_json>) {
    // A raw value, or one that decodes itself, from its own tree.
    const size_t e = jsonx::ValueEnd(t, p);
    auto parsed = jsonx::Parse(t.substr(p, e - p));
    if (!parsed) return parsed.error();
    if (Error err = internal::Decode(*parsed, out, internal::DecodePath{})) return err;
    *end = e;
    return {};
  } else if constexpr (IsOptional<U>::value) {
    if (t[p] == 'n') {
      out.reset();
      *end = p + 4;
      return {};
    }
    if (!out) out.emplace();
    return Decode(p, *out, end);
  } else if constexpr (IsSharedPtr<U>::value) {
    if (t[p] == 'n') {
      out.reset();
      *end = p + 4;
      return {};
    }
    auto v = std::make_shared<typename U::element_type>();
    Error e = Decode(p, *v, end);
    out = std::move(v);
    return e;
  } else if constexpr (IsRecord<U>) {
    return DecodeRecord(p, out, end);
  } else {
    const char c = t[p];
    if (c == 'n') {
      if constexpr (IsVector<U>::value || IsStringMap<U>::value) out.clear();
      *end = p + 4;
      return {};
    }
    if constexpr (std::is_same_v<U, bool>) {
      if (c != 't' && c != 'f') return TypeError<U>(t, p);
      out = c == 't';
      *end = p + (c == 't' ? 4 : 5);
    } else if constexpr (std::is_integral_v<U>) {
      if (c != '-' && (c < '0' || c > '9')) return TypeError<U>(t, p);
      const size_t e = jsonx::NumberEnd(t, p);
      const jsonx::NumberValue n = jsonx::ClassifyNumber(t.substr(p, e - p));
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
      *end = e;
    } else if constexpr (std::is_floating_point_v<U>) {
      if (c != '-' && (c < '0' || c > '9')) return TypeError<U>(t, p);
      const size_t e = jsonx::NumberEnd(t, p);
      const jsonx::NumberValue n = jsonx::ClassifyNumber(t.substr(p, e - p));
      switch (n.kind) {
        case jsonx::NumberValue::kInt: out = static_cast<U>(n.i); break;
        case jsonx::NumberValue::kUint: out = static_cast<U>(n.u); break;
        default: out = static_cast<U>(n.d); break;
      }
      *end = e;
    } else if constexpr (std::is_same_v<U, std::string>) {
      if (c != '"') return TypeError<U>(t, p);
      *end = jsonx::ReadString(t, p, &out);
    } else if constexpr (IsVector<U>::value) {
      if (c != '[') return TypeError<U>(t, p);
      U items;
      Error err;
      size_t e = jsonx::ForEachElement(t, p, [&](size_t at) {
        size_t at_end = 0;
        if (!err) err = Decode(at, items.emplace_back(), &at_end);
        return err ? jsonx::ValueEnd(t, at) : at_end;
      });
      if (err) return err;
      out = std::move(items);
      *end = e;
    } else if constexpr (IsStringMap<U>::value) {
      if (c != '{') return TypeError<U>(t, p);
      // As the tree holds them: one entry per key, the last value of a key.
      std::map<std::string, size_t> values;
      const size_t e = jsonx::ForEachMember(t, p, [&](const jsonx::Member& m) {
        std::string key;
        jsonx::StringText(m.key, m.key_escaped, &key);
        values[std::move(key)] = m.value;
      });
      U m;
      for (const auto& [key, at] : values) {
        size_t unused = 0;
        if (Error err = Decode(at, m[key], &unused)) return err;
      }
      out = std::move(m);
      *end = e;
    } else {
      static_assert(sizeof(U) == 0, "type cannot be decoded from JSON");
    }
    return {};
  }
}

}  // namespace zarn::reflect::recordtext
