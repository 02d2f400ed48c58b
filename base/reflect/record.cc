/*
 * Decodes JSON into the members of C++ records and gathers members into a generic record Value,
 * with the steps that the per-record templates share. To decode, a RecordDecoder takes one JSON
 * value, and Field then runs once per table entry, finding the key with FindKey and passing the
 * value to the member's decode function. Bools, numbers and strings end in DecodePlain, and a
 * mismatch becomes a TypeError worded from the DecodePath handed down. To encode, a RecordEncoder
 * collects fields in call order until Finish moves them out.
 */
#include "base/core/json_library.h"
#include "base/reflect/record_codec.h"

#include "base/core/strings.h"

namespace zarn::reflect::internal {

namespace {
// Numbers carry their text, as in "number 256"; TypeError depends on that prefix.
std::string JSONKind(const nlohmann::json& j) {
  switch (j.type()) {
    case nlohmann::json::value_t::string: return "string";
    case nlohmann::json::value_t::boolean: return "bool";
    case nlohmann::json::value_t::array: return "array";
    case nlohmann::json::value_t::object: return "object";
    case nlohmann::json::value_t::number_integer:
    case nlohmann::json::value_t::number_unsigned:
    case nlohmann::json::value_t::number_float: return "number " + j.dump();
    default: return "null";
  }
}
}  // namespace

Error TypeError(const nlohmann::json& j, const DecodePath& at, const std::string& go_type) {
  std::string kind = JSONKind(j);
  // Only an integer aimed at a string loses its digits: 12 gives "number", while 1.5 stays "number
  // 1.5".
  if (kind.rfind("number ", 0) == 0 && !j.is_number_float() && go_type == "string") kind = "number";
  // With no record or no path there is no field to name, as for an element of a top-level list.
  if (at.record.empty() || at.path.empty()) {
    return Error::New("json: cannot unmarshal " + kind + " into Go value of type " + go_type);
  }
  std::string rec = at.record;
  auto pos = rec.rfind("::");
  if (pos != std::string::npos) rec = rec.substr(pos + 2);
  return Error::New("json: cannot unmarshal " + kind + " into Go struct field " + rec + "." + at.path + " of type " +
                    go_type);
}

const nlohmann::json* FindKey(const nlohmann::json& obj, std::string_view key) {
  auto it = obj.find(std::string(key));
  if (it != obj.end()) return &*it;
  // Objects iterate in sorted key order, so among several case variants the first in that order
  // wins: "REGION" before "Region".
  for (auto jt = obj.begin(); jt != obj.end(); ++jt) {
    if (EqualFoldASCII(jt.key(), key)) return &jt.value();
  }
  return nullptr;
}

bool IsNull(const nlohmann::json& j) { return j.is_null(); }
bool IsNull(const nlohmann::ordered_json& j) { return j.is_null(); }
bool IsArray(const nlohmann::json& j) { return j.is_array(); }
bool IsObject(const nlohmann::json& j) { return j.is_object(); }
size_t ArraySize(const nlohmann::json& j) { return j.size(); }
// Unchecked access: i must be below ArraySize(j).
const nlohmann::json& ArrayItem(const nlohmann::json& j, size_t i) { return j[i]; }
void Assign(nlohmann::json& out, const nlohmann::json& j) { out = j; }
// The two JSON types differ in object storage, so the value crosses as text. Its keys arrive
// sorted, not in input order.
void Assign(nlohmann::ordered_json& out, const nlohmann::json& j) { out = nlohmann::ordered_json::parse(j.dump()); }

// The untyped state pointer lets one function pointer type serve every map type.
Error EachMember(const nlohmann::json& j, void* state, MemberFn each) {
  for (auto it = j.begin(); it != j.end(); ++it) {
    if (Error e = each(state, it.key(), it.value())) return e;
  }
  return {};
}

template <class U>
Error DecodePlain(const nlohmann::json& j, U& out, const DecodePath& at) {
  if constexpr (std::is_same_v<U, bool>) {
    if (!j.is_boolean()) return TypeError(j, at, GoTypeName<U>());
    out = j.get<bool>();
  } else if constexpr (std::is_integral_v<U>) {
    // is_number_integer is also true for unsigned storage, which the next branch handles with
    // uint64_t.
    if (j.is_number_integer() && !j.is_number_unsigned()) {
      auto v = j.get<int64_t>();
      // Negatives are refused before the cast, which would turn -1 into a huge unsigned value.
      if (std::is_unsigned_v<U> ? v < 0 || static_cast<uint64_t>(v) > std::numeric_limits<U>::max()
                                : v < static_cast<int64_t>(std::numeric_limits<U>::min()) ||
                                      v > static_cast<int64_t>(std::numeric_limits<U>::max())) {
        return TypeError(j, at, GoTypeName<U>());
      }
      out = static_cast<U>(v);
    } else if (j.is_number_unsigned()) {
      auto v = j.get<uint64_t>();
      // Comparing as uint64_t keeps 9223372036854775808 from wrapping before it is refused for
      // int64_t.
      if (v > static_cast<uint64_t>(std::numeric_limits<U>::max())) return TypeError(j, at, GoTypeName<U>());
      out = static_cast<U>(v);
    } else {
      // Floats land here too, so 1.0 is refused for an integer.
      return TypeError(j, at, GoTypeName<U>());
    }
  } else if constexpr (std::is_floating_point_v<U>) {
    if (!j.is_number()) return TypeError(j, at, GoTypeName<U>());
    out = j.get<U>();
  } else {
    static_assert(std::is_same_v<U, std::string>);
    if (!j.is_string()) return TypeError(j, at, GoTypeName<U>());
    out = j.get_ref<const std::string&>();
  }
  return {};
}

// This list must match the extern template declarations in record_codec.h; a type declared there
// but absent here fails to link.
template Error DecodePlain(const nlohmann::json&, bool&, const DecodePath&);
template Error DecodePlain(const nlohmann::json&, char&, const DecodePath&);
template Error DecodePlain(const nlohmann::json&, signed char&, const DecodePath&);
template Error DecodePlain(const nlohmann::json&, unsigned char&, const DecodePath&);
template Error DecodePlain(const nlohmann::json&, short&, const DecodePath&);
template Error DecodePlain(const nlohmann::json&, unsigned short&, const DecodePath&);
template Error DecodePlain(const nlohmann::json&, int&, const DecodePath&);
template Error DecodePlain(const nlohmann::json&, unsigned&, const DecodePath&);
template Error DecodePlain(const nlohmann::json&, long&, const DecodePath&);
template Error DecodePlain(const nlohmann::json&, unsigned long&, const DecodePath&);
template Error DecodePlain(const nlohmann::json&, long long&, const DecodePath&);
template Error DecodePlain(const nlohmann::json&, unsigned long long&, const DecodePath&);
template Error DecodePlain(const nlohmann::json&, float&, const DecodePath&);
template Error DecodePlain(const nlohmann::json&, double&, const DecodePath&);
template Error DecodePlain(const nlohmann::json&, std::string&, const DecodePath&);

RecordEncoder::RecordEncoder(size_t fields) { fields_.reserve(fields); }

// The value function reports emptiness from the member itself, so an optional holding 0 is not
// marked kEmptyValue.
void RecordEncoder::Field(const FieldInfo& f, const void* member, MemberValueFn value) {
  bool empty = false;
  Value v = value(member, empty);
  fields_.push_back(Value::Field{std::string(f.name), std::string(f.key), f.flags | (empty ? kEmptyValue : 0u),
                                 std::move(v)});
}

Value RecordEncoder::Finish(std::string_view record) { return Value::Record(std::string(record), std::move(fields_)); }

// Keeps references to j and at, so both must outlive the decoder. Null is no error: decoding just
// stays inactive and the record is unchanged.
RecordDecoder::RecordDecoder(const nlohmann::json& j, const DecodePath& at, std::string_view record)
    : j_(j), at_(at), record_(record) {
  if (j.is_null()) {
    active_ = false;
  } else if (!j.is_object()) {
    // The record's own name, as a type name: without its namespace.
    auto pos = record.rfind("::");
    err_ = TypeError(j, at, std::string(pos == std::string_view::npos ? record : record.substr(pos + 2)));
    active_ = false;
  }
}

bool RecordDecoder::Field(const FieldInfo& f, void* member, DecodeMemberFn decode) {
  if (f.flags & kSkip) return true;
  DecodePath sub;
  // A nested record keeps the outermost name, so errors read Outer.items.size rather than
  // Inner.size.
  sub.record = at_.record.empty() ? std::string(record_) : at_.record;
  if (f.flags & kEmbed) {
    // An embedded record reads the same object and adds nothing to the path.
    sub.path = at_.path;
    err_ = decode(j_, member, sub);
  } else {
    std::string_view key = f.key.empty() ? f.name : f.key;
    const nlohmann::json* e = FindKey(j_, key);
    // An absent key leaves the member as it was and decoding goes on.
    if (!e) return true;
    // The path uses the declared key, not the spelling found in the JSON.
    sub.path = at_.path.empty() ? std::string(key) : at_.path + "." + std::string(key);
    err_ = decode(*e, member, sub);
  }
  // A false result ends the && chain in DecodeRecord, so later fields stay untouched.
  active_ = !err_;
  return active_;
}

}  // namespace zarn::reflect::internal
