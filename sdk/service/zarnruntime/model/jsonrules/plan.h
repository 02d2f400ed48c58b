// The codec's view of a schema: per message, its fields with their JSON
// rules read from the options once, and per enumeration, its wire names.
// Built on first use for a whole file and its imports, read-only afterwards.
#pragma once

#include <string>
#include <unordered_map>
#include <vector>

#include <google/protobuf/descriptor.h>
#include <google/protobuf/message.h>

namespace halvex::jsonrules {

struct EnumPlan {
  const google::protobuf::EnumDescriptor* ed = nullptr;
  std::string type_name;  // "*responses.ItemType_Enum"
  bool zero_named = false;
  bool write_wire_names = false;
  std::unordered_map<std::string, int> by_wire;  // the X_Enum_value table
  std::unordered_map<int, std::string> wire;     // the X_Enum_name table
};

struct MessagePlan;

enum class Emit { kOmitEmpty, kAlways, kNever };

struct SelectPlan {
  const google::protobuf::FieldDescriptor* sibling = nullptr;        // message field
  const google::protobuf::FieldDescriptor* sibling_field = nullptr;  // string field inside it
  bool always_present = false;
  bool fallback_to_parent = false;
};

struct FieldPlan {
  const google::protobuf::FieldDescriptor* fd = nullptr;
  std::string key;
  Emit emit = Emit::kOmitEmpty;
  const MessagePlan* msg = nullptr;  // message fields and map values
  const EnumPlan* en = nullptr;      // enumeration fields and map values
  bool http_header = false;
  bool has_select = false;
  SelectPlan select;
  std::string go_type;  // the type named in type-mismatch errors
};

struct MemberPlan {
  const google::protobuf::FieldDescriptor* fd = nullptr;
  const MessagePlan* msg = nullptr;
  const EnumPlan* en = nullptr;
  bool bare_list = false;
  std::vector<int> when_type;               // enumeration numbers
  std::vector<std::string> when_type_text;  // as written in the options
  std::vector<std::string> when_key;
};

enum class Form { kShape, kMatch };
enum class EmptyForm { kNull, kString, kFalse };

struct UnionPlan {
  const google::protobuf::OneofDescriptor* oneof = nullptr;
  Form form = Form::kShape;
  const EnumPlan* type_enum = nullptr;
  bool type_optional = false;
  EmptyForm empty = EmptyForm::kNull;
  std::vector<int> no_member_types;
  std::vector<int> message_types;
  const MemberPlan* message_member = nullptr;
  const MemberPlan* assistant_member = nullptr;
  const MemberPlan* other_member = nullptr;
  const EnumPlan* role_enum = nullptr;
  int assistant_role = -1;
  bool no_reader = false;
  std::vector<MemberPlan> members;
};

struct MessagePlan {
  const google::protobuf::Descriptor* d = nullptr;
  const google::protobuf::Message* prototype = nullptr;
  std::string go_name;  // "responses.ResponsesRequest"
  std::vector<FieldPlan> fields;
  const UnionPlan* onion = nullptr;
  bool raw_json = false;
  bool replace_on_read = false;
  bool is_struct = false;  // google.protobuf.Struct

  // The field of a JSON key: exact match first, then without regard to case;
  // nullptr for keys that match no field (and for fields never in JSON).
  const FieldPlan* FieldForKey(std::string_view key, bool folded) const;
};

const MessagePlan& PlanFor(const google::protobuf::Descriptor* d);
const EnumPlan& EnumPlanFor(const google::protobuf::EnumDescriptor* e);

}  // namespace halvex::jsonrules
