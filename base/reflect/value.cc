/*
 * Implements the tagged tree that stands between records and JSON. The factories set the kind and
 * the storage that goes with it, leaving the other members at their defaults, so a reader has to
 * look at the kind before picking an accessor. FromJSON and ToJSON recurse through lists and
 * objects, and ToJSON also applies the field flags of records: skipping, omitting and inlining.
 */
#include "base/reflect/value.h"

#include <charconv>
#include <cmath>

#include "base/core/json_library.h"

namespace zarn::reflect {

Value Value::Bool(bool b) {
  Value v;
  v.kind_ = Kind::kBool;
  v.b_ = b;
  return v;
}
Value Value::Int(int64_t i) {
  Value v;
  v.kind_ = Kind::kInt;
  v.i_ = i;
  return v;
}
Value Value::Uint(uint64_t u) {
  Value v;
  v.kind_ = Kind::kUint;
  v.u_ = u;
  return v;
}
// Prints the float with its shortest round-trip digits and parses them back as a double. Widening
// 0.1f directly would give about 0.10000000149, while this gives 0.1. Infinities and NaN skip the
// parse and keep the widened value.
Value Value::Float32(float f) {
  char buf[32];
  auto r = std::to_chars(buf, buf + sizeof buf, f);
  double d = f;
  if (std::isfinite(f)) std::from_chars(buf, r.ptr, d);
  return Float(d);
}

Value Value::Float(double d) {
  Value v;
  v.kind_ = Kind::kFloat;
  v.d_ = d;
  return v;
}
Value Value::String(std::string s) {
  Value v;
  v.kind_ = Kind::kString;
  v.s_ = std::move(s);
  return v;
}
Value Value::List(std::vector<Value> items) {
  Value v;
  v.kind_ = Kind::kList;
  v.list_ = std::move(items);
  return v;
}
Value Value::Object(std::vector<Member> members) {
  Value v;
  v.kind_ = Kind::kObject;
  v.members_ = std::move(members);
  return v;
}
Value Value::Record(std::string type_name, std::vector<Field> fields) {
  Value v;
  v.kind_ = Kind::kRecord;
  // The type name shares s_ with string values, which is why AsString returns it for a record.
  v.s_ = std::move(type_name);
  v.fields_ = std::move(fields);
  return v;
}

namespace {
// A template because json and ordered_json are distinct types. Members keep the iteration order of
// the source: sorted by key for json, insertion order for ordered_json.
template <class J>
Value FromJSONImpl(const J& j) {
  switch (j.type()) {
    case nlohmann::json::value_t::boolean: return Value::Bool(j.template get<bool>());
    case nlohmann::json::value_t::number_integer: return Value::Int(j.template get<int64_t>());
    case nlohmann::json::value_t::number_unsigned: return Value::Uint(j.template get<uint64_t>());
    case nlohmann::json::value_t::number_float: return Value::Float(j.template get<double>());
    case nlohmann::json::value_t::string: return Value::String(j.template get<std::string>());
    case nlohmann::json::value_t::array: {
      std::vector<Value> items;
      items.reserve(j.size());
      for (const auto& e : j) items.push_back(FromJSONImpl(e));
      return Value::List(std::move(items));
    }
    case nlohmann::json::value_t::object: {
      std::vector<Value::Member> members;
      members.reserve(j.size());
      for (auto it = j.begin(); it != j.end(); ++it) members.push_back({it.key(), FromJSONImpl(it.value())});
      return Value::Object(std::move(members));
    }
    // JSON null ends up here, and so do binary values, which have no kind of their own.
    default: return Value();
  }
}
}  // namespace

Value Value::FromJSON(const nlohmann::json& j) { return FromJSONImpl(j); }
Value Value::FromJSON(const nlohmann::ordered_json& j) { return FromJSONImpl(j); }

bool Value::IsEmpty() const {
  switch (kind_) {
    case Kind::kNull: return true;
    case Kind::kBool: return !b_;
    case Kind::kInt: return i_ == 0;
    case Kind::kUint: return u_ == 0;
    // Negative zero compares equal to 0 and counts as empty; NaN does not.
    case Kind::kFloat: return d_ == 0;
    case Kind::kString: return s_.empty();
    case Kind::kList: return list_.empty();
    case Kind::kObject: return members_.empty();
    case Kind::kRecord: return false;
  }
  return false;
}

nlohmann::ordered_json Value::ToJSON() const {
  switch (kind_) {
    case Kind::kNull: return nullptr;
    case Kind::kBool: return b_;
    case Kind::kInt: return i_;
    case Kind::kUint: return u_;
    case Kind::kFloat: return d_;
    case Kind::kString: return s_;
    case Kind::kList: {
      auto a = nlohmann::ordered_json::array();
      for (const auto& e : list_) a.push_back(e.ToJSON());
      return a;
    }
    case Kind::kObject: {
      auto o = nlohmann::ordered_json::object();
      // If a key occurs twice, the later value replaces the earlier one but keeps its position.
      for (const auto& m : members_) o[m.key] = m.value.ToJSON();
      return o;
    }
    case Kind::kRecord: {
      auto o = nlohmann::ordered_json::object();
      for (const auto& f : fields_) {
        if (f.flags & kSkip) continue;
        // Emptiness comes from the kEmptyValue flag stored with the field, not from IsEmpty on the
        // value. A field flagged kOmitEmpty alone is therefore written even if its value is zero.
        if ((f.flags & kOmitEmpty) && (f.flags & kEmptyValue)) continue;
        // An embedded field whose value is not a record, such as null, falls through and is
        // written under its own key.
        if ((f.flags & kEmbed) && f.value.kind() == Kind::kRecord) {
          // Fields of the record itself win over promoted ones.
          nlohmann::ordered_json inner = f.value.ToJSON();
          for (auto it = inner.begin(); it != inner.end(); ++it) {
            // Blocks a promoted key that is already present, so of two embedded records the
            // earlier one wins.
            if (!o.contains(it.key())) o[it.key()] = it.value();
          }
          continue;
        }
        // Plain assignment lets an own field replace a promoted one written before it, though the
        // key stays where the promoted field put it.
        o[f.JSONKey()] = f.value.ToJSON();
      }
      return o;
    }
  }
  return nullptr;
}

}  // namespace zarn::reflect
