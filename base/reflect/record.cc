#include "base/reflect/record_codec.h"

#include "base/core/strings.h"

namespace zarn::reflect::internal {

namespace {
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
  if (kind.rfind("number ", 0) == 0 && !j.is_number_float() && go_type == "string") kind = "number";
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
  for (auto jt = obj.begin(); jt != obj.end(); ++jt) {
    if (EqualFoldASCII(jt.key(), key)) return &jt.value();
  }
  return nullptr;
}

RecordEncoder::RecordEncoder(size_t fields) { fields_.reserve(fields); }

void RecordEncoder::Field(const FieldInfo& f, const void* member, MemberValueFn value) {
  bool empty = false;
  Value v = value(member, empty);
  fields_.push_back(Value::Field{std::string(f.name), std::string(f.key), f.flags | (empty ? kEmptyValue : 0u),
                                 std::move(v)});
}

Value RecordEncoder::Finish(std::string_view record) { return Value::Record(std::string(record), std::move(fields_)); }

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
  sub.record = at_.record.empty() ? std::string(record_) : at_.record;
  if (f.flags & kEmbed) {
    sub.path = at_.path;
    err_ = decode(j_, member, sub);
  } else {
    std::string_view key = f.key.empty() ? f.name : f.key;
    const nlohmann::json* e = FindKey(j_, key);
    if (!e) return true;
    sub.path = at_.path.empty() ? std::string(key) : at_.path + "." + std::string(key);
    err_ = decode(*e, member, sub);
  }
  active_ = !err_;
  return active_;
}

}  // namespace zarn::reflect::internal
