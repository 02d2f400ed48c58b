// Value is the generic tree that printers and the transform path walk. It
// keeps what plain JSON loses about records: each field's own name beside
// its JSON key, and whether it is left out when empty, so a printer can
// lay a record out as columns and a path step can name a field either way.
#pragma once

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <vector>

namespace zarn::reflect {

enum FieldFlag : unsigned {
  kNone = 0,
  kOmitEmpty = 1u,  // left out of JSON when empty
  kSkip = 2u,       // never in JSON (a field tagged "-")
  kEmbed = 4u,      // a record whose fields stand inline in JSON
  kEmptyValue = 8u, // set by the mechanism: the member was empty (an unset optional, "", 0, ...)
  // Read by the form and query encoders only (JSON ignores them):
  kOmitZero = 16u,  // no part or pair when the member is empty
  kInline = 32u,    // a query field encoded under its parent's key
  kExtras = 64u,    // a form record's map of further parts, named like its fields
  kDateOnly = 128u, // a time written as its calendar date (2024-05-01)
};

class Value {
 public:
  enum class Kind { kNull, kBool, kInt, kUint, kFloat, kString, kList, kObject, kRecord };
  struct Member;  // one key of an object
  struct Field;   // one field of a record

  Value() = default;
  static Value Null();
  static Value Bool(bool b);
  static Value Int(int64_t i);
  static Value Uint(uint64_t u);
  static Value Float(double d);
  // A float32 holds the double of its own shortest digits, so it prints as
  // those digits (1e20f as 1e20, not 100000002004087734272).
  static Value Float32(float f);
  static Value String(std::string s);
  static Value List(std::vector<Value> items);
  // An object prints its members in the order given.
  static Value Object(std::vector<Member> members);
  static Value Record(std::string type_name, std::vector<Field> fields);
  static Value FromJSON(const nlohmann::json& j);
  static Value FromJSON(const nlohmann::ordered_json& j);

  Kind kind() const { return kind_; }
  bool is_null() const { return kind_ == Kind::kNull; }
  bool AsBool() const { return b_; }
  int64_t AsInt() const { return i_; }
  uint64_t AsUint() const { return u_; }
  double AsFloat() const { return d_; }
  const std::string& AsString() const { return s_; }  // also the record's type name
  const std::vector<Value>& Items() const { return list_; }
  const std::vector<Member>& Members() const { return members_; }
  const std::vector<Field>& Fields() const { return fields_; }

  // Empty in the sense of "omit when empty": false, zero, "", null, and
  // empty lists and objects. Records are never empty.
  bool IsEmpty() const;

  // JSON of the value: records in field order without skipped fields and
  // without empty omit-when-empty fields; objects in member order.
  nlohmann::ordered_json ToJSON() const;

 private:
  Kind kind_ = Kind::kNull;
  bool b_ = false;
  int64_t i_ = 0;
  uint64_t u_ = 0;
  double d_ = 0;
  std::string s_;
  std::vector<Value> list_;
  std::vector<Member> members_;
  std::vector<Field> fields_;
};

struct Value::Member {
  std::string key;
  Value value;
};

struct Value::Field {
  std::string name;  // the record's own field name, such as "ProjectName"
  std::string key;   // its JSON key, such as "project_name"; empty when none was given
  unsigned flags = kNone;
  Value value;

  // The key the field has in JSON: its JSON key, else its own name.
  const std::string& JSONKey() const { return key.empty() ? name : key; }
};

// Defined once Member and Field are complete: a compiler may instantiate
// Value's members as soon as an inline function uses them.
inline Value Value::Null() { return Value(); }

}  // namespace zarn::reflect
