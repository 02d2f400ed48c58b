/*
 * Reads plain JSON into the runtime's Responses records, member by member. The decoders check the
 * JSON shape of a member and pass its values to the setters, which map names to enumeration values
 * and fill the record, so direct callers of a setter meet the same rules. Small readers at the top
 * decide what counts as missing, null or of the wrong type. The first error ends the decoding and
 * the half-filled record is dropped; the check across members comes last, when the text format has
 * been set.
 */
#include "internal/apis/zarnruntime/responses_request.h"

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "base/core/strings.h"
#include "base/gofmt/gofmt.h"
#include "base/jsonx/json.h"
#include "sdk/service/zarnruntime/model/jsonrules/codec.h"

namespace zarn::apis::zarnruntime {
namespace {

namespace rs = ::responses;
using nlohmann::json;

// Names the type in Go's spelling for the error texts: 5 gives "float64", an object
// "map[string]interface {}", null "<nil>".
std::string TypeOf(const json& v) { return gofmt::TypeName(v); }

// The member `key` of an object, or null when it is absent.
const json* Member(const json& object, std::string_view key) {
  // The result points into `object`, so it is valid only while that value lives unchanged.
  auto it = object.find(std::string(key));
  return it == object.end() ? nullptr : &*it;
}

// Makes an explicit null count the same as an absent key.
bool Present(const json* v) { return v != nullptr && !v->is_null(); }

// The string under `key`, or "" when it is missing or not a string.
std::string StringOr(const json& object, std::string_view key) {
  // Callers cannot tell a missing key from a wrong type here: an `image_url` of 7 reads as an
  // empty URL and is not refused.
  const json* v = Member(object, key);
  return v != nullptr && v->is_string() ? v->get<std::string>() : std::string();
}

// A JSON number truncated toward zero; none for any other value.
std::optional<int64_t> IntegerLike(const json* v) {
  if (v == nullptr) return std::nullopt;
  if (v->is_number_integer()) return v->get<int64_t>();
  if (v->is_number_unsigned()) return static_cast<int64_t>(v->get<uint64_t>());
  if (v->is_number_float()) {
    // Truncates rather than rounds: 1024.9 becomes 1024 and -2.7 becomes -2.
    double d = std::trunc(v->get<double>());
    // The bound is 2^63. Converting a double outside the int64_t range is undefined behaviour, so
    // such values are clamped to the nearest limit before the cast.
    if (d >= 9.2233720368547758e18) return std::numeric_limits<int64_t>::max();
    if (d <= -9.2233720368547758e18) return std::numeric_limits<int64_t>::min();
    return static_cast<int64_t>(d);
  }
  return std::nullopt;
}

std::optional<double> Number(const json* v) {
  if (v == nullptr || !v->is_number()) return std::nullopt;
  return v->get<double>();
}

// The enumeration value of `name` in the enumeration's name table; the
// zero value ("unspecified") is never accepted.
std::optional<int> EnumByName(const google::protobuf::EnumDescriptor* d, std::string_view name) {
  // The lookup is exact and case-sensitive, so callers fold the name first. A name that maps to 0
  // is reported just like an unknown one.
  const auto* v = d->FindValueByName(std::string(name));
  if (v == nullptr || v->number() == 0) return std::nullopt;
  return v->number();
}

// Brings a name to the form the enumeration tables are searched with: "  AUTO " becomes "auto".
std::string Folded(std::string_view s) { return LowerASCII(TrimSpace(s)); }

// A value as JSON text in a byte-string record, as a request body writes it.
Error EncodeBytes(const json& value, rs::Bytes* out, std::string_view what) {
  auto text = jsonx::Encode(nlohmann::ordered_json(value), {.indent = 0, .escape_html = true, .trailing_newline = false});
  if (!text) return Wrap(what, text.error());
  out->set_value(std::move(*text));
  return {};
}

// The key of a content part that carries its text or URL, by the part's
// type.
constexpr std::pair<std::string_view, std::string_view> kContentKeys[] = {
    {"input_text", "text"},       {"input_image", "image_url"}, {"input_video", "video_url"},
    {"input_audio", "audio_url"}, {"input_file", "file_url"},
};

// The part's type is matched as written, without trimming or folding. Just the one key the table
// pairs with that type is read, so others such as `detail` or `fps` are dropped silently.
Error BuildContentItem(const json& value, rs::ContentItem* out) {
  if (!value.is_object()) {
    return Error::New("zarn runtime: responses content item must be an object, got " + TypeOf(value));
  }
  const std::string type = StringOr(value, "type");
  for (const auto& [name, key] : kContentKeys) {
    // The table and the branches of SetContentItem must list the same types: one found only in the
    // table is refused there, one found only in the setter is refused below.
    if (type == name) return SetContentItem(type, StringOr(value, key), out);
  }
  return Error::New("zarn runtime: unsupported content item type " + gofmt::Quote(type));
}

// Every item becomes an input message; an unknown or missing role is the
// user's.
Error BuildInputItem(const json& value, rs::InputItem* out) {
  if (!value.is_object()) {
    return Error::New("zarn runtime: responses input item must be an object, got " + TypeOf(value));
  }
  // Role names are compared exactly, and whatever matches none of them keeps this default:
  // "moderator", "User" and a numeric role all end up as the user's.
  rs::MessageRole_Enum role = rs::MessageRole::user;
  if (const json* r = Member(value, "role"); r != nullptr && r->is_string()) {
    const std::string name = r->get<std::string>();
    if (name == "system") role = rs::MessageRole::system;
    if (name == "developer") role = rs::MessageRole::developer;
    if (name == "assistant") role = rs::MessageRole::assistant;
  }
  auto* msg = out->mutable_input_message();
  msg->set_role(role);
  const json* content = Member(value, "content");
  // Content is mandatory, and null counts as missing. An empty string or empty list passes.
  if (!Present(content)) return Error::New("zarn runtime: responses input item is missing `content`");
  // Plain text is shorthand for a single text part: "b" becomes the same message as
  // [{"type":"input_text","text":"b"}].
  if (content->is_string()) {
    auto* t = msg->add_content()->mutable_text();
    t->set_type(rs::ContentItemType::input_text);
    t->set_text(content->get<std::string>());
    return {};
  }
  if (!content->is_array()) {
    return Error::New("zarn runtime: responses input item `content` must be a string or list, got " +
                      TypeOf(*content));
  }
  for (const json& part : *content) {
    // The part is appended before it is filled, so a refused part stays in the message. That does
    // no harm as long as the caller drops the record on error, as DecodeResponsesRequest does.
    if (Error err = BuildContentItem(part, msg->add_content())) return err;
  }
  return {};
}

Error BuildToolFunction(const json& object, rs::ToolFunction* out) {
  const json* name = Member(object, "name");
  // Trimming serves only to refuse a blank name. The name is stored as given, so " f " keeps its
  // spaces.
  if (name == nullptr || !name->is_string() || TrimSpace(name->get<std::string>()).empty()) {
    return Error::New("function tool requires `name`");
  }
  out->set_name(name->get<std::string>());
  out->set_type(rs::ToolType::function);
  // An empty or non-string description and a non-boolean `strict` leave their members unset
  // instead of failing.
  if (std::string d = StringOr(object, "description"); !d.empty()) out->set_description(d);
  if (const json* s = Member(object, "strict"); s != nullptr && s->is_boolean()) out->set_strict(s->get<bool>());
  // The parameters are carried as JSON text without a look at their shape; null counts as not
  // given.
  if (const json* p = Member(object, "parameters"); Present(p)) {
    if (Error err = EncodeBytes(*p, out->mutable_parameters(), "function tool `parameters` json")) return err;
  }
  return {};
}

Error DecodeToolChoice(const json& value, rs::ResponsesRequest* req) {
  // Only the string form is accepted; an object such as {"type":"function"} is an error.
  if (!value.is_string()) {
    return Error::New("zarn runtime: tool_choice must be a string (auto|required|none), got " + TypeOf(value));
  }
  return SetToolChoice(value.get<std::string>(), req);
}

Error DecodeReasoning(const json& value, rs::ResponsesRequest* req) {
  if (!value.is_object()) return Error::New("zarn runtime: reasoning must be an object, got " + TypeOf(value));
  // A missing or non-string effort arrives as "", which still marks the reasoning member as set.
  return SetReasoningEffort(StringOr(value, "effort"), req);
}

Error DecodeCaching(const json& value, rs::ResponsesRequest* req) {
  if (!value.is_object()) return Error::New("zarn runtime: caching must be an object, got " + TypeOf(value));
  const std::string type = StringOr(value, "type");
  std::optional<bool> prefix;
  if (const json* p = Member(value, "prefix"); p != nullptr && p->is_boolean()) prefix = p->get<bool>();
  // An absent, non-string or empty type is passed as "not given", because SetCaching refuses a
  // given type that is empty. A type of blanks is passed on and refused there.
  return SetCaching(type.empty() ? std::nullopt : std::optional<std::string_view>(type), prefix, req);
}

Error DecodeThinking(const json& value, rs::ResponsesRequest* req) {
  if (!value.is_object()) return Error::New("zarn runtime: thinking must be an object, got " + TypeOf(value));
  // As with reasoning, an object without a usable type still yields an empty thinking member.
  return SetThinking(StringOr(value, "type"), req);
}

Error DecodeText(const json& value, rs::ResponsesRequest* req) {
  if (!value.is_object()) return Error::New("zarn runtime: text must be an object, got " + TypeOf(value));
  const json* format = Member(value, "format");
  // Once `text` is present its format is required. An absent format is reported through a null
  // value, so the message ends in "<nil>".
  if (format == nullptr || !format->is_object()) {
    return Error::New("zarn runtime: text.format must be an object, got " +
                      TypeOf(format == nullptr ? json() : *format));
  }
  std::optional<bool> strict;
  if (const json* s = Member(*format, "strict"); s != nullptr && s->is_boolean()) strict = s->get<bool>();
  // The schema pointer is null when the key is absent; otherwise it points into `value`, which
  // outlives the call.
  return SetTextFormat(StringOr(*format, "type"), StringOr(*format, "name"), strict, Member(*format, "schema"), req);
}

}  // namespace

Result<std::vector<rs::IncludeType_Enum>> DecodeIncludeEnums(const json& list) {
  std::vector<rs::IncludeType_Enum> out;
  // A value that is not a list gives an empty result, not an error. DecodeListInputItemsRequest
  // tests for a list itself before calling.
  if (!list.is_array()) return out;
  const auto* d = rs::IncludeType_Enum_descriptor();
  for (size_t i = 0; i < list.size(); ++i) {
    const json& el = list[i];
    const std::string idx = std::to_string(i);
    if (!el.is_string()) {
      return Fail("zarn runtime: include[" + idx + "] must be a string, got " + TypeOf(el));
    }
    const std::string text(TrimSpace(el.get<std::string>()));
    // The enumeration's own names are tried first, trimmed but not folded, so
    // "MESSAGE.INPUT_IMAGE.IMAGE_URL" is not found. Only the short names below are matched in any
    // case. A result of 0 also goes on to them, which is how "unspecified" comes to be refused.
    std::optional<int> n = halvex::jsonrules::EnumNumber(d, text);
    if (!n || *n == 0) {
      const std::string lower = LowerASCII(text);
      if (lower == "image_url") n = rs::IncludeType::image_url;
      else if (lower == "audio_url") n = rs::IncludeType::audio_url;
      else if (lower == "encrypted_content") n = rs::IncludeType::encrypted_content;
      else {
        return Fail("zarn runtime: include[" + idx + "] " + gofmt::Quote(text) +
                    " not recognized (allowed: image_url|audio_url|encrypted_content)");
      }
    }
    // Repeated values are kept, so the result has one entry for each list element.
    out.push_back(static_cast<rs::IncludeType_Enum>(*n));
  }
  return out;
}

Result<rs::ResponsesRequest> DecodeResponsesRequest(const json& object) {
  rs::ResponsesRequest req;
  // A value that is not an object yields an empty record rather than an error.
  if (!object.is_object()) return req;
  // The model is set whenever it is a string, even an empty one, while the optional texts below
  // are set only when non-empty.
  if (const json* v = Member(object, "model"); v != nullptr && v->is_string()) req.set_model(v->get<std::string>());
  if (std::string id = StringOr(object, "previous_response_id"); !id.empty()) req.set_previous_response_id(id);
  // Only true is recorded; false and wrong types leave the member unset.
  if (const json* v = Member(object, "stream"); v != nullptr && v->is_boolean() && v->get<bool>()) {
    req.set_stream(true);
  }
  if (const json* v = Member(object, "input"); Present(v)) {
    if (v->is_string()) {
      req.mutable_input()->set_stringvalue(v->get<std::string>());
    } else if (v->is_array()) {
      auto* list = req.mutable_input()->mutable_listvalue();
      for (const json& item : *v) {
        // Each message is built in place in the list, so the items keep their order.
        if (Error err = BuildInputItem(item, list->add_listvalue())) return Fail(err);
      }
    } else {
      return Fail("zarn runtime: unsupported input type " + TypeOf(*v));
    }
  }
  if (const json* v = Member(object, "tools"); Present(v)) {
    if (Error err = SetTools(*v, &req)) return Fail(err);
  }
  if (const json* v = Member(object, "tool_choice"); Present(v)) {
    if (Error err = DecodeToolChoice(*v, &req)) return Fail(err);
  }
  // The scalar members are lenient: a value of the wrong type, such as a temperature of "0.5", is
  // dropped without an error. The members that take objects, lists or names fail instead.
  if (auto n = IntegerLike(Member(object, "max_tool_calls"))) req.set_max_tool_calls(*n);
  if (auto x = Number(Member(object, "temperature"))) req.set_temperature(*x);
  if (auto x = Number(Member(object, "top_p"))) req.set_top_p(*x);
  if (auto n = IntegerLike(Member(object, "max_output_tokens"))) req.set_max_output_tokens(*n);
  if (const json* v = Member(object, "store"); v != nullptr && v->is_boolean()) req.set_store(v->get<bool>());
  if (std::string s = StringOr(object, "instructions"); !s.empty()) req.set_instructions(s);
  if (const json* v = Member(object, "reasoning"); Present(v)) {
    if (Error err = DecodeReasoning(*v, &req)) return Fail(err);
  }
  if (const json* v = Member(object, "caching"); Present(v)) {
    if (Error err = DecodeCaching(*v, &req)) return Fail(err);
  }
  if (const json* v = Member(object, "thinking"); Present(v)) {
    if (Error err = DecodeThinking(*v, &req)) return Fail(err);
  }
  if (auto n = IntegerLike(Member(object, "expire_at"))) req.set_expire_at(*n);
  if (const json* v = Member(object, "text"); Present(v)) {
    if (Error err = DecodeText(*v, &req)) return Fail(err);
  }
  // Must follow the text step, since it examines the finished format.
  if (Error err = CheckResponsesRequest(req)) return Fail(err);
  return req;
}

Result<rs::ListInputItemsRequest> DecodeListInputItemsRequest(const json& object) {
  rs::ListInputItemsRequest req;
  if (!object.is_object()) return req;
  if (std::string s = StringOr(object, "after"); !s.empty()) req.set_after(s);
  if (std::string s = StringOr(object, "before"); !s.empty()) req.set_before(s);
  if (std::string s = StringOr(object, "order"); !s.empty()) req.set_order(s);
  if (const json* v = Member(object, "limit"); Present(v)) {
    auto n = IntegerLike(v);
    // Stricter than the limits of the create request: a `limit` of "10" is refused, while null
    // counts as absent.
    if (!n) return Fail("zarn runtime: list_response_input_items `limit` must be a number, got " + TypeOf(*v));
    req.set_limit(static_cast<int32_t>(*n));
  }
  // An `include` that is not a list is ignored, but a list with one unknown name fails the whole
  // request.
  if (const json* v = Member(object, "include"); v != nullptr && v->is_array()) {
    auto inc = DecodeIncludeEnums(*v);
    if (!inc) return Fail(inc.error());
    for (auto e : *inc) req.add_include(e);
  }
  return req;
}

Error SetContentItem(std::string_view type, std::string value, rs::ContentItem* out) {
  // The type selects which member of `out` is filled, and the matching type constant is stored
  // beside the value. An empty value is stored too. An unknown type leaves `out` untouched.
  if (type == "input_text") {
    auto* t = out->mutable_text();
    t->set_type(rs::ContentItemType::input_text);
    t->set_text(std::move(value));
  } else if (type == "input_image") {
    auto* i = out->mutable_image();
    i->set_type(rs::ContentItemType::input_image);
    i->set_image_url(std::move(value));
  } else if (type == "input_video") {
    auto* v = out->mutable_video();
    v->set_type(rs::ContentItemType::input_video);
    v->set_video_url(std::move(value));
  } else if (type == "input_audio") {
    auto* a = out->mutable_audio();
    a->set_type(rs::ContentItemType::input_audio);
    a->set_audio_url(std::move(value));
  } else if (type == "input_file") {
    auto* f = out->mutable_file();
    f->set_type(rs::ContentItemType::input_file);
    f->set_file_url(std::move(value));
  } else {
    return Error::New("zarn runtime: unsupported content item type " + gofmt::Quote(type));
  }
  return {};
}

Error SetTools(const json& value, rs::ResponsesRequest* req) {
  if (!value.is_array()) return Error::New("zarn runtime: tools must be an array, got " + TypeOf(value));
  // Tools are appended to those already in `req`, and an error part way leaves the earlier ones
  // there. The index in the messages counts from 0.
  for (size_t i = 0; i < value.size(); ++i) {
    const json& el = value[i];
    const std::string idx = std::to_string(i);
    if (!el.is_object()) {
      return Error::New("zarn runtime: tool[" + idx + "] must be an object, got " + TypeOf(el));
    }
    const std::string type = StringOr(el, "type");
    if (type.empty()) return Error::New("zarn runtime: tool[" + idx + "] missing `type`");
    if (type == "function") {
      // Built apart and moved in only on success, so a refused function tool never enters the
      // list.
      rs::ResponsesTool tool;
      if (Error err = BuildToolFunction(el, tool.mutable_tool_function())) {
        return Wrap("zarn runtime: tool[" + idx + "]", err);
      }
      *req->add_tools() = std::move(tool);
    } else if (type == "web_search") {
      // Nothing but the type is carried over; further keys of a web search tool, such as `limit`,
      // are ignored.
      req->add_tools()->mutable_tool_web_search()->set_type(rs::ToolType::web_search);
    } else {
      return Error::New("zarn runtime: tool[" + idx + "] type " + gofmt::Quote(type) +
                        " not supported in this build (function/web_search only; mcp/knowledge land in PR-5b)");
    }
  }
  return {};
}

Error SetToolChoice(std::string_view mode_in, rs::ResponsesRequest* req) {
  const std::string mode = Folded(mode_in);
  // Returns before the member is touched, so an empty mode leaves tool_choice out of the request
  // altogether.
  if (mode.empty()) return {};
  auto n = EnumByName(rs::ToolChoiceMode_Enum_descriptor(), mode);
  if (!n) {
    // The error quotes the folded name: "Sometimes" is reported as "sometimes".
    return Error::New("zarn runtime: unsupported tool_choice " + gofmt::Quote(mode) + " (allowed: auto|required|none)");
  }
  req->mutable_tool_choice()->set_mode(static_cast<rs::ToolChoiceMode_Enum>(*n));
  return {};
}

Error SetReasoningEffort(std::string_view effort_in, rs::ResponsesRequest* req) {
  // Asking for the mutable member marks it as present, so this must stay ahead of the early return
  // for an empty effort to be sent as an empty object.
  auto* out = req->mutable_reasoning();
  const std::string effort = Folded(effort_in);
  if (effort.empty()) return {};
  auto n = EnumByName(rs::ReasoningEffort_Enum_descriptor(), effort);
  if (!n) {
    return Error::New("zarn runtime: unsupported reasoning.effort " + gofmt::Quote(effort) +
                      " (allowed: minimal|low|medium|high)");
  }
  out->set_effort(static_cast<rs::ReasoningEffort_Enum>(*n));
  return {};
}

Error SetCaching(std::optional<std::string_view> type, std::optional<bool> prefix, rs::ResponsesRequest* req) {
  auto* out = req->mutable_caching();
  // No type and an empty type differ: the first skips this block, the second finds no enumeration
  // value and is refused.
  if (type) {
    const std::string folded = Folded(*type);
    auto n = EnumByName(rs::CacheType_Enum_descriptor(), folded);
    if (!n) {
      return Error::New("zarn runtime: unsupported caching.type " + gofmt::Quote(folded) +
                        " (allowed: enabled|disabled)");
    }
    out->set_type(static_cast<rs::CacheType_Enum>(*n));
  }
  // Written whenever it was given, so an explicit false is kept apart from an absent prefix.
  if (prefix) out->set_prefix(*prefix);
  return {};
}

Error SetThinking(std::string_view type, rs::ResponsesRequest* req) {
  // Comes before the early return so that the member exists even without a type.
  auto* out = req->mutable_thinking();
  if (type.empty()) return {};
  const std::string folded = Folded(type);
  auto n = EnumByName(rs::ThinkingType_Enum_descriptor(), folded);
  if (!n) {
    return Error::New("zarn runtime: unsupported thinking.type " + gofmt::Quote(folded) +
                      " (allowed: auto|enabled|disabled)");
  }
  out->set_type(static_cast<rs::ThinkingType_Enum>(*n));
  return {};
}

Error SetTextFormat(std::string_view type_in, std::string_view name, std::optional<bool> strict, const json* schema,
                    rs::ResponsesRequest* req) {
  const std::string type = Folded(type_in);
  // Unlike the other names, an empty format type is an error.
  if (type.empty()) return Error::New("zarn runtime: text.format.type is required");
  auto n = EnumByName(rs::TextType_Enum_descriptor(), type);
  if (!n) {
    return Error::New("zarn runtime: unsupported text.format.type " + gofmt::Quote(type) +
                      " (allowed: text|json_object|json_schema)");
  }
  // The format is assembled apart and replaces the one in `req` as a whole at the end. Any error
  // before that leaves the request's text member as it was.
  rs::TextFormat f;
  f.set_type(static_cast<rs::TextType_Enum>(*n));
  if (!name.empty()) f.set_name(std::string(name));
  if (strict) f.set_strict(*strict);
  // A JSON null schema counts as none, so with json_schema it is later refused by
  // CheckResponsesRequest.
  if (Present(schema)) {
    if (Error err = EncodeBytes(*schema, f.mutable_schema(), "zarn runtime: text.format.schema json")) return err;
  }
  *req->mutable_text()->mutable_format() = std::move(f);
  return {};
}

Error CheckResponsesRequest(const rs::ResponsesRequest& req) {
  // Only the presence of a schema is tested, not its content. The other format types pass without
  // one.
  if (req.has_text() && req.text().format().type() == rs::TextType::json_schema && !req.text().format().has_schema()) {
    return Error::New("zarn runtime: text.format.schema is required when type=json_schema");
  }
  return {};
}

}  // namespace zarn::apis::zarnruntime
