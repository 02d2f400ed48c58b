// The JSON codec of schema messages. One reflective writer and reader serve
// every message: they follow the field options of jsonrules.proto (keys,
// always/never written, union forms, enumeration wire names) and otherwise
// the plain rules: snake_case keys in field order, empty values left out,
// optional values written whenever set; on reading, keys match exactly and
// then without regard to case, unknown keys are skipped, and a value of the
// wrong kind fails the whole document.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "base/core/error.h"

namespace google::protobuf {
class Message;
class EnumDescriptor;
}  // namespace google::protobuf

namespace halvex::jsonrules {

struct MarshalOptions {
  // <, > and & inside strings written as \u003c, \u003e, \u0026, as the
  // encoder does for request bodies.
  bool escape_html = true;
};

// Compact JSON text of a message. Fails for a double that is NaN or
// infinite ("json: unsupported value: NaN") and for a raw JSON field that
// holds no valid JSON.
zarn::Result<std::string> Marshal(const google::protobuf::Message& m, const MarshalOptions& opts = {});

// The same JSON as an ordered value (keys in the order written). A raw JSON
// field's numbers become the value's numbers ("2.50" reads 2.5).
zarn::Result<nlohmann::ordered_json> ToValue(const google::protobuf::Message& m);

struct UnmarshalOptions {
  // Reads past what the schema has no name for instead of failing, and
  // keeps it, as JSON text under its key, on the message being read (see
  // KeptJSON and EnumText):
  //  - a key the message does not name;
  //  - a value naming something the schema does not know (an enumeration
  //    text, a union kind deeper inside it): the field is left empty and the
  //    value kept whole; null for an enumeration leaves it unset;
  //  - an object of a union whose "type" names no member, or that has no
  //    type where one is needed: the union holds no member and keeps every
  //    member of the object.
  // A value of another kind than the field's still fails. The simplest form
  // of a message item is tried strictly, so the member chosen is the one a
  // strict read chooses. Off by default: the client's own reading is strict.
  bool tolerant = false;
};

// Reads one JSON document into `m` (fields it does not name are kept,
// except for messages that replace themselves on reading).
zarn::Result<void> Unmarshal(std::string_view json, google::protobuf::Message* m,
                             const UnmarshalOptions& opts = {});
// Reads a value (written compactly first, then read as text).
zarn::Result<void> UnmarshalValue(const nlohmann::json& v, google::protobuf::Message* m,
                                  const UnmarshalOptions& opts = {});

// What a tolerant read kept on `m` under `key` (the key exactly, else
// without regard to case): the member's JSON text as it came. None when
// nothing was kept there.
std::optional<std::string> KeptJSON(const google::protobuf::Message& m, std::string_view key);
// The name held under `key` as a text: the wire name of an enumeration
// field that is set (0 only where 0 has a name), else the text a tolerant
// read kept there when that is a JSON string ("Completed " stays as it
// came); "" otherwise.
std::string EnumText(const google::protobuf::Message& m, std::string_view key);

// Error payloads, reachable with zarn::AsError<T>.
// "json: cannot unmarshal <value> into Go struct field <S>.<f> of type <t>",
// or "... into Go value of type <t>" outside a field.
struct UnmarshalTypeError {
  std::string value;
  std::string type;
  std::string struct_name;
  std::string field;
};
// "json: Unmarshal(nil *<package>.<Type>)": a selector names no member or no
// enumeration value.
struct InvalidUnmarshalError {
  std::string type;  // "*responses.ItemType_Enum"
};

// Enumerations. The wire-name table of an enumeration (name -> number, one
// row per value including 0) and its inverse; lookups are exact.
std::optional<int> EnumNumber(const google::protobuf::EnumDescriptor* e, std::string_view wire_name);
std::optional<std::string> EnumWireName(const google::protobuf::EnumDescriptor* e, int number);
// The enumeration's JSON writer: null for 0 (except where 0 has a name), else
// the quoted name ("\"auto\"", an undeclared number as its decimal text).
std::string EnumJSON(const google::protobuf::EnumDescriptor* e, int number);
// The enumeration's JSON reader: a JSON string naming a value other than 0
// (any value where 0 has a name).
zarn::Result<int> EnumFromJSON(const google::protobuf::EnumDescriptor* e, std::string_view json);
// The type name that the enumeration's errors give ("*responses.ItemType_Enum").
std::string EnumTypeName(const google::protobuf::EnumDescriptor* e);

}  // namespace halvex::jsonrules
