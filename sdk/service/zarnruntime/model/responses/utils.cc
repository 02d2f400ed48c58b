/*
 * Turns request messages into URL query values, moves HTTP headers in and out of response
 * messages, and answers questions about events and image arguments. Both URLQuery overloads go
 * through Query, which finds the bound fields by reflection, so a new parameter needs only a
 * binding in the schema. Headers live in the response as a protobuf Struct that maps each name to
 * a list of strings; FromStruct and ToStruct must agree on that shape. The event and image helpers
 * look at which union member is set and accept null, answering false, zero or empty text.
 * SetHeader, by contrast, needs a real message.
 */
#include "sdk/service/zarnruntime/model/responses/utils.h"

#include <google/protobuf/struct.pb.h>

#include <charconv>
#include <string_view>

#include "responsesapi.pb.h"
#include "jsonrules.pb.h"
#include "sdk/service/zarnruntime/model/jsonrules/codec.h"

namespace halvex::responses {
namespace {

using google::protobuf::FieldDescriptor;
using google::protobuf::Message;

// Fields with a query binding, in field order.
QueryValues Query(const Message& m) {
  QueryValues out;
  const auto* d = m.GetDescriptor();
  const auto* r = m.GetReflection();
  for (int i = 0; i < d->field_count(); ++i) {
    const FieldDescriptor* fd = d->field(i);
    const std::string& key = fd->options().GetExtension(::jsonrules::query);
    if (key.empty()) continue;
    if (fd->is_repeated()) {
      int n = r->FieldSize(m, fd);
      // Leaves before the map is touched, because indexing it below would create a key with no
      // values.
      if (n == 0) continue;
      // Repeated fields get "[]" after their key: a field bound to k with two elements becomes one
      // entry, k[], with two values in their original order.
      auto& values = out[key + "[]"];
      for (int k = 0; k < n; ++k) {
        if (fd->cpp_type() == FieldDescriptor::CPPTYPE_ENUM) {
          // The enumeration's JSON text without its quotes: a wire name, "null" for 0.
          std::string j = jsonrules::EnumJSON(fd->enum_type(), r->GetRepeatedEnumValue(m, fd, k));
          // The size check keeps the subtraction from wrapping around. A number whose JSON text is
          // just two quotes ends up as an empty value.
          if (j.size() >= 2 && j.front() == '"') j = j.substr(1, j.size() - 2);
          values.push_back(std::move(j));
        } else {
          // A repeated field with a query binding must hold enumerations or strings, since
          // protobuf reflection does not allow reading other types as strings.
          values.push_back(r->GetRepeatedString(m, fd, k));
        }
      }
      continue;
    }
    // An optional field that is unset is left out, but one set to 0 is sent as "0". A field
    // without presence tracking is sent even at its default value.
    if (fd->has_presence() && !r->HasField(m, fd)) continue;
    switch (fd->cpp_type()) {
      case FieldDescriptor::CPPTYPE_STRING: out[key].push_back(r->GetString(m, fd)); break;
      case FieldDescriptor::CPPTYPE_INT32: out[key].push_back(std::to_string(r->GetInt32(m, fd))); break;
      case FieldDescriptor::CPPTYPE_INT64: out[key].push_back(std::to_string(r->GetInt64(m, fd))); break;
      // Single fields of other types, enumerations among them, add nothing to the query.
      default: break;
    }
  }
  return out;
}

Header FromStruct(const google::protobuf::Struct& s) {
  Header h;
  for (const auto& [name, v] : s.fields()) {
    // Taking the entry before the loop keeps a header name that has no values. A stored value that
    // is not a list reads as an empty one.
    auto& values = h[name];
    for (const auto& x : v.list_value().values()) values.push_back(x.string_value());
  }
  return h;
}

void ToStruct(const Header& h, google::protobuf::Struct* s) {
  // Without this, names from earlier headers would remain beside the new ones.
  s->Clear();
  for (const auto& [name, values] : h) {
    // The list is created even when there are no values, so such a name survives the way back
    // through FromStruct.
    auto* list = (*s->mutable_fields())[name].mutable_list_value();
    for (const auto& v : values) list->add_values()->set_string_value(v);
  }
}

bool Holds(const Event* e, std::initializer_list<Event::EventCase> cases) {
  if (!e) return false;
  for (auto c : cases) {
    if (e->event_case() == c) return true;
  }
  return false;
}

}  // namespace

zarn::Result<QueryValues> URLQuery(const GetResponseRequest& r) { return Query(r); }
zarn::Result<QueryValues> URLQuery(const ListInputItemsRequest& r) { return Query(r); }

Header GetHeader(const ResponseObject& r) { return FromStruct(r.httpheader()); }
void SetHeader(ResponseObject* r, const Header& h) {
  // Clearing leaves the field unset, whereas mutable_httpheader would mark an empty Struct as
  // present.
  if (h.empty()) {
    r->clear_httpheader();
  } else {
    ToStruct(h, r->mutable_httpheader());
  }
}
Header GetHeader(const ListInputItemsResponse& r) { return FromStruct(r.httpheader()); }
void SetHeader(ListInputItemsResponse* r, const Header& h) {
  if (h.empty()) {
    r->clear_httpheader();
  } else {
    ToStruct(h, r->mutable_httpheader());
  }
}

// The type follows from the union member that is set, so it cannot disagree with the arguments.
// Null and an empty union both give 0.
int GetParamType(const ResponseImageProcessArgs* a) {
  if (!a) return 0;
  switch (a->union_case()) {
    case ResponseImageProcessArgs::kPointArgs: return ResponseImageProcessType_Enum_point;
    case ResponseImageProcessArgs::kGroundingArgs: return ResponseImageProcessType_Enum_grounding;
    case ResponseImageProcessArgs::kRotateArgs: return ResponseImageProcessType_Enum_rotate;
    case ResponseImageProcessArgs::kZoomArgs: return ResponseImageProcessType_Enum_zoom;
    default: return 0;
  }
}

// Zero is also the answer for null and for an empty union, so it does not by itself show that an
// index was given.
int64_t GetImageIndex(const ResponseImageProcessArgs* a) {
  if (!a) return 0;
  switch (a->union_case()) {
    case ResponseImageProcessArgs::kPointArgs: return a->point_args().image_index();
    case ResponseImageProcessArgs::kGroundingArgs: return a->grounding_args().image_index();
    case ResponseImageProcessArgs::kRotateArgs: return a->rotate_args().image_index();
    case ResponseImageProcessArgs::kZoomArgs: return a->zoom_args().image_index();
    default: return 0;
  }
}

// Wider than text fragments: it also covers progress and completion events of search, image and
// MCP calls. The finished MCP arguments count here and not in IsDeltaDone; the two lists share no
// member.
bool IsDelta(const Event* e) {
  return Holds(e, {Event::kText,
                   Event::kReasoningText,
                   Event::kReasoningRawTextDelta,
                   Event::kFunctionCallArguments,
                   Event::kTranscriptionText,
                   Event::kResponseAnnotationAdded,
                   Event::kResponseWebSearchCallInProgress,
                   Event::kResponseWebSearchCallSearching,
                   Event::kResponseWebSearchCallCompleted,
                   Event::kResponseImageProcessCallInProgress,
                   Event::kResponseImageProcessCallCompleted,
                   Event::kResponseMcpListToolsCompleted,
                   Event::kResponseMcpCallInProgress,
                   Event::kResponseMcpCallArgumentsDelta,
                   Event::kResponseMcpCallArgumentsDone,
                   Event::kResponseMcpCallCompleted,
                   Event::kResponseMcpCallFailed,
                   Event::kResponseKnowledgeSearchCallInProgress,
                   Event::kResponseKnowledgeSearchCallSearching,
                   Event::kResponseKnowledgeSearchCallCompleted,
                   Event::kResponseKnowledgeSearchCallFailed});
}

bool IsDeltaDone(const Event* e) {
  return Holds(e, {Event::kTextDone, Event::kReasoningTextDone, Event::kReasoningRawTextDone,
                   Event::kFunctionCallArgumentsDone, Event::kTranscriptionTextDone});
}

bool IsResponseDone(const Event* e) {
  return Holds(e, {Event::kResponseCompleted, Event::kResponseFailed, Event::kResponseIncomplete});
}

std::string EventMember(const Event* e) {
  if (!e || e->event_case() == Event::EVENT_NOT_SET) return "";
  // The case value of a union is the field number of its set member, so this lookup finds a field
  // once the unset case is ruled out.
  return Event::descriptor()->FindFieldByNumber(e->event_case())->name();
}

std::string GetEventType(const Event* e) {
  if (!e || e->event_case() == Event::EVENT_NOT_SET) return "";
  const FieldDescriptor* fd = Event::descriptor()->FindFieldByNumber(e->event_case());
  const Message& m = e->GetReflection()->GetMessage(*e, fd);
  // Relies on the member being a message with an enumeration field called type; a new event member
  // must have one too.
  const FieldDescriptor* type = m.GetDescriptor()->FindFieldByName("type");
  std::string j = jsonrules::EnumJSON(type->enum_type(), m.GetReflection()->GetEnumValue(m, type));
  // Strips the quotes, as Query does. The result is the writer's text: EventType 10 gives
  // response_output_text_delta, not the dotted form that the reader takes, and a 0 written as null
  // stays the word null.
  if (j.size() >= 2 && j.front() == '"') j = j.substr(1, j.size() - 2);
  return j;
}

}  // namespace halvex::responses
