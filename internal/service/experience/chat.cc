// Chat over the Responses API: the request built from a chat input, the
// single and the streamed call, the compact result, and the stored-response
// calls (get, delete, list input items).
#include <functional>

#include "base/core/strings.h"
#include "base/jsonx/json.h"
#include "base/reflect/record_codec.h"
#include "internal/apis/call.h"
#include "internal/apis/zarnruntime/invoker.h"
#include "internal/apis/zarnruntime/responses_request.h"
#include "internal/apis/zarnruntime/zarnruntime.h"
#include "internal/output/exit.h"
#include "internal/service/experience/experience.h"
#include "internal/service/experience/params.h"
#include "internal/service/experience/service_impl.h"
#include "internal/service/experience/translate.h"
#include "responsesapi.pb.h"
#include "sdk/service/zarnruntime/model/errors.h"
#include "sdk/service/zarnruntime/model/jsonrules/codec.h"
#include "sdk/service/zarnruntime/responses.h"
#include "sdk/service/zarnruntime/stream.h"

namespace responses {

zarn::reflect::Value ZarnEncode(const ResponsesCaching& caching) {
  using zarn::reflect::Value;
  std::vector<Value::Member> members;
  if (std::string type = halvex::jsonrules::EnumText(caching, "type"); !type.empty()) {
    members.push_back({"type", Value::String(std::move(type))});
  }
  if (caching.has_prefix()) members.push_back({"prefix", Value::Bool(caching.prefix())});
  return Value::Object(std::move(members));
}

zarn::Error ZarnDecode(const nlohmann::json& j, ResponsesCaching& out) {
  auto r = halvex::jsonrules::UnmarshalValue(j, &out, {.tolerant = true});
  return r ? zarn::Error() : r.error();
}

}  // namespace responses

namespace zarn::experience {

ZARN_RECORD_CODEC(CompletionUsage);
ZARN_RECORD_CODEC(ResponsesThinkingEcho);
ZARN_RECORD_CODEC(ResponsesReasoningEcho);
ZARN_RECORD_CODEC(ResponsesIncompleteDetailsEcho);
ZARN_RECORD_CODEC(ResponsesResult);
ZARN_RECORD_CODEC(DeleteResponseResult);
ZARN_RECORD_CODEC(ListInputItemsResult);

namespace rt = apis::zarnruntime;
namespace rs = ::responses;
namespace jr = halvex::jsonrules;
namespace zr = halvex::zarnruntime;

namespace {

std::string LowerTrimmed(std::string_view s) { return LowerASCII(TrimSpace(s)); }

// The shape of one stream event's data that the decoder reads.
struct StreamEventData {
  std::string Type;
  std::string Delta;
  std::string Text;
  nlohmann::json Response;
  nlohmann::json Usage;  // read as the runtime's usage
};
ZARN_RECORD(StreamEventData,
            ZARN_FIELD(Type, "type"),
            ZARN_FIELD(Delta, "delta"),
            ZARN_FIELD(Text, "text"),
            ZARN_FIELD(Response, "response"),
            ZARN_FIELD(Usage, "usage"));
ZARN_RECORD_CODEC(StreamEventData);

// Moves a string member (exact key) out of an object, leaving an empty
// string in its place; none when it is absent or not a string, so that the
// record reader still sees and refuses a value of the wrong kind.
std::optional<std::string> takeString(nlohmann::json& obj, const std::string& key) {
  auto it = obj.find(key);
  if (it == obj.end() || !it->is_string()) return std::nullopt;
  return std::exchange(it->get_ref<std::string&>(), std::string());
}

CompletionUsage FromWireUsage(const rs::Usage& u) {
  return CompletionUsage{u.input_tokens(), u.output_tokens(), u.total_tokens()};
}

// The token counts of a usage object; none when it is not one.
std::optional<CompletionUsage> usageOf(const nlohmann::json& usage) {
  auto u = rt::ReadAnswer<rs::Usage>(usage);
  if (!u) return std::nullopt;
  return FromWireUsage(*u);
}

// The content part of one asset reference.
Error addAssetContentItem(std::string_view ref, rs::ItemInputMessage* msg) {
  auto asset = ParseAssetRef(ref);
  if (!asset) return asset.error();
  std::string_view type = "input_file";
  if (asset->Kind == AssetKind::kImage) type = "input_image";
  if (asset->Kind == AssetKind::kVideo) type = "input_video";
  if (asset->Kind == AssetKind::kAudio) type = "input_audio";
  return rt::SetContentItem(type, asset->URL, msg->add_content());
}

std::string extractIDFromResponseEnvelope(const nlohmann::json& response) {
  if (!response.is_object()) return "";
  auto it = response.find("id");
  return it != response.end() && it->is_string() ? it->get<std::string>() : "";
}

std::optional<CompletionUsage> extractUsageFromResponseEnvelope(const nlohmann::json& response) {
  if (!response.is_object()) return std::nullopt;
  auto it = response.find("usage");
  if (it == response.end() || it->is_null()) return std::nullopt;
  return usageOf(*it);
}

// The output items of the raw answer whose "type" begins with "function_".
std::vector<nlohmann::json> functionCalls(const nlohmann::json& raw) {
  std::vector<nlohmann::json> out;
  if (!raw.is_object()) return out;
  auto output = raw.find("output");
  if (output == raw.end() || !output->is_array()) return out;
  for (const auto& item : *output) {
    if (!item.is_object()) continue;
    auto type = item.find("type");
    if (type != item.end() && type->is_string() && type->get<std::string>().starts_with("function_")) {
      out.push_back(item);
    }
  }
  return out;
}

// One text part of an output item: its type as the platform named it, and
// its text.
struct TextPart {
  std::string type;
  std::string text;
};

TextPart textPart(const rs::OutputContentItemText& part) { return {jr::EnumText(part, "type"), part.text()}; }

// The message that holds an output item's members: its member's, or the
// item itself for an item of a kind the runtime does not know (the tolerant
// reader keeps the members there).
const google::protobuf::Message& itemBody(const rs::OutputItem& item) {
  const auto* r = item.GetReflection();
  const auto* fd = r->GetOneofFieldDescriptor(item, item.GetDescriptor()->oneof_decl(0));
  return fd != nullptr ? r->GetMessage(item, fd) : item;
}

// The parts of a list the item's message has no field for, kept by the
// tolerant reader (a reasoning item's "content", the lists of an item of an
// unknown kind), read as an output message's content.
Result<std::vector<TextPart>> keptParts(const google::protobuf::Message& body, std::string_view key) {
  std::vector<TextPart> out;
  auto kept = jr::KeptJSON(body, key);
  if (!kept) return out;
  rs::ItemOutputMessage parts;
  if (auto r = jr::Unmarshal("{\"content\":" + *kept + "}", &parts, {.tolerant = true}); !r) return Fail(r.error());
  for (const auto& c : parts.content()) out.push_back(textPart(c.text()));
  return out;
}

// The two translations of a failed Responses call: an empty 404 of a
// request with media inputs, then the platform codes that retrying cannot
// fix.
Error translateResponsesErr(const Error& err, const CreateResponsesInput& in, std::string_view callable) {
  if (!err) return err;
  int status = 0;
  if (const auto* re = AsError<halvex::zarnruntime::model::RequestError>(err)) status = re->HTTPStatusCode;
  Error e = translateUnsupportedModality(err, firstInputModality(in.Inputs), status);
  return translateRuntimeErr(e, callable, in.PreviousResponseID);
}

}  // namespace

// The Responses request of a chat input, "stream" true when streaming. The
// input is checked first and nothing is asked of the platform before that;
// `callable` then turns the model into the id the platform calls, or fails
// the call. The members whose values are names are read last and refused as
// the data-plane road refuses them, in the call's own error.
Result<rs::ResponsesRequest> buildResponsesRequest(const CreateResponsesInput& in, bool stream,
                                                   std::string_view op_name,
                                                   const std::function<Result<std::string>(const std::string&)>& callable) {
  rs::ResponsesRequest r;
  std::string model = Trimmed(in.Model);
  if (model.empty()) return Fail(output::ErrValidation("model is required"));
  const std::string format = LowerTrimmed(in.TextFormat);
  nlohmann::json schema;
  if (!format.empty() && in.TextSchema && !in.TextSchema->empty()) {
    // The schema travels as raw JSON; bytes that are not JSON cannot be
    // encoded into the request.
    auto parsed = jsonx::Parse(*in.TextSchema);
    if (!parsed) {
      return Fail(Wrap(std::string(op_name) + ": encode request",
                       Wrap("json: error calling MarshalJSON for type json.RawMessage", parsed.error())));
    }
    schema = std::move(*parsed);
  }

  std::string prompt = Trimmed(in.Prompt);
  if (!in.Inputs.empty()) {
    auto* msg = r.mutable_input()->mutable_listvalue()->add_listvalue()->mutable_input_message();
    msg->set_role(rs::MessageRole::user);
    for (const auto& ref : in.Inputs) {
      if (Error err = addAssetContentItem(ref, msg)) return Fail(err);
    }
    if (!prompt.empty()) {
      if (Error err = rt::SetContentItem("input_text", prompt, msg->add_content())) return Fail(err);
    }
  } else {
    if (prompt.empty()) return Fail(output::ErrValidation("prompt is required when no --input is provided"));
    r.mutable_input()->set_stringvalue(prompt);
  }

  auto callable_model = callable(model);
  if (!callable_model) return Fail(callable_model.error());
  r.set_model(std::move(*callable_model));
  if (std::string id = Trimmed(in.PreviousResponseID); !id.empty()) r.set_previous_response_id(id);
  if (std::string instructions = Trimmed(in.Instructions); !instructions.empty()) r.set_instructions(instructions);
  if (in.Temperature) r.set_temperature(*in.Temperature);
  if (in.TopP) r.set_top_p(*in.TopP);
  if (in.MaxOutputTokens) r.set_max_output_tokens(*in.MaxOutputTokens);
  if (in.Store) r.set_store(*in.Store);
  if (in.MaxToolCalls) r.set_max_tool_calls(*in.MaxToolCalls);
  if (in.ExpireAt) r.set_expire_at(*in.ExpireAt);
  if (stream) r.set_stream(true);

  auto names = [&]() -> Error {
    if (!in.Tools.empty()) {
      if (Error err = rt::SetTools(nlohmann::json(in.Tools), &r)) return err;
    }
    if (Error err = rt::SetToolChoice(in.ToolChoice, &r)) return err;
    if (std::string effort = LowerTrimmed(in.ReasoningEffort); !effort.empty()) {
      if (Error err = rt::SetReasoningEffort(effort, &r)) return err;
    }
    if (std::string caching = LowerTrimmed(in.Caching); !caching.empty() || in.CachePrefix) {
      std::optional<std::string_view> type;
      if (!caching.empty()) type = caching;
      if (Error err = rt::SetCaching(type, in.CachePrefix, &r)) return err;
    }
    if (std::string thinking = LowerTrimmed(in.Thinking); !thinking.empty()) {
      if (Error err = rt::SetThinking(thinking, &r)) return err;
    }
    if (!format.empty()) {
      if (Error err = rt::SetTextFormat(format, Trimmed(in.TextSchemaName), in.TextStrict, &schema, &r)) return err;
    }
    return {};
  };
  if (Error err = names()) {
    return Fail(translateResponsesErr(apis::internal::InvokeError(std::string(op_name), err), in, r.model()));
  }
  return r;
}

Result<ResponseText> extractResponseText(const rs::ResponseObject& answer) {
  ResponseText out;
  auto add = [](std::string& to, const std::string& text) {
    if (!IsBlank(text)) to += text;
  };
  for (const auto& item : answer.output()) {
    const google::protobuf::Message& body = itemBody(item);
    std::vector<TextPart> content;
    if (item.has_output_message()) {
      for (const auto& c : item.output_message().content()) content.push_back(textPart(c.text()));
    } else {
      auto kept = keptParts(body, "content");
      if (!kept) return Fail(kept.error());
      content = std::move(*kept);
    }
    std::vector<TextPart> summary;
    if (item.has_reasoning()) {
      for (const auto& s : item.reasoning().summary()) summary.push_back({jr::EnumText(s, "type"), s.text()});
    } else {
      auto kept = keptParts(body, "summary");
      if (!kept) return Fail(kept.error());
      summary = std::move(*kept);
    }
    if (LowerASCII(jr::EnumText(body, "type")).contains("reasoning")) {
      for (const auto& part : content) add(out.reasoning, part.text);
      for (const auto& part : summary) add(out.reasoning, part.text);
      continue;
    }
    for (const auto& part : content) {
      add(LowerASCII(part.type).contains("reasoning") ? out.reasoning : out.content, part.text);
    }
  }
  return out;
}

namespace {

// Where a delta goes by the type of its event (in lower case); a delta of
// another kind goes nowhere.
void placeDelta(std::string_view t, std::string delta, ChatStreamDelta& d) {
  if (t.contains("reasoning")) {
    d.ReasoningContent = std::move(delta);
  } else if (t.contains("output_text") || t.contains("text.delta")) {
    d.Content = std::move(delta);
  } else if (t.contains("function_call") && t.contains("arguments")) {
    d.FunctionCallArgs = std::move(delta);
  }
}

// An event carrying a delta, read without a tree: a flat object whose
// "type" and non-empty "delta" are strings under exactly those keys, the
// other members scalars under keys that name no member of StreamEventData.
// None for anything else, which the full decoder reads (or drops) as ever.
std::optional<ChatStreamDelta> leanStreamDelta(std::string_view trimmed) {
  zr::FlatObject obj;
  if (!zr::ReadFlatObject(trimmed, &obj)) return std::nullopt;
  const zr::FlatMember* type = nullptr;
  const zr::FlatMember* delta = nullptr;
  for (size_t i = 0; i < obj.size; ++i) {
    const zr::FlatMember& m = obj.members[i];
    if (m.key_escaped || m.kind == zr::FlatMember::Kind::kContainer) return std::nullopt;
    if (std::ranges::any_of(m.key, [](char c) { return static_cast<unsigned char>(c) >= 0x80; })) return std::nullopt;
    // A number the full decoder might refuse (beyond a double) is left to it.
    if (m.kind == zr::FlatMember::Kind::kNumber && !zr::FlatInt64(m)) return std::nullopt;
    const zr::FlatMember** slot = m.key == "type" ? &type : m.key == "delta" ? &delta : nullptr;
    if (slot) {
      if (*slot || m.kind != zr::FlatMember::Kind::kString) return std::nullopt;
      *slot = &m;
      continue;
    }
    for (std::string_view k : {"type", "delta", "text", "response", "usage"}) {
      if (EqualFoldASCII(m.key, k)) return std::nullopt;
    }
  }
  if (!type || !delta) return std::nullopt;
  std::string text = zr::FlatString(*delta);
  if (text.empty()) return std::nullopt;
  ChatStreamDelta d;
  d.EventType = zr::FlatString(*type);
  d.RawEvent = trimmed;
  placeDelta(LowerASCII(d.EventType), std::move(text), d);
  return d;
}

}  // namespace

std::optional<ChatStreamDelta> decodeResponseStreamDelta(std::string_view data) {
  std::string_view trimmed = TrimSpace(data);
  if (trimmed.empty() || trimmed == "[DONE]") return std::nullopt;
  if (auto d = leanStreamDelta(trimmed)) return d;
  auto doc = jsonx::Parse(trimmed);
  if (!doc || !doc->is_object()) return std::nullopt;
  // The members that can be large are moved out of the tree before the
  // record is read, so one large event is held as its text and one value.
  StreamEventData ev;
  std::optional<std::string> delta = takeString(*doc, "delta");
  std::optional<std::string> text = takeString(*doc, "text");
  nlohmann::json response;
  if (auto it = doc->find("response"); it != doc->end()) response = std::exchange(*it, nullptr);
  if (auto r = reflect::FromJSON(*doc, ev); !r) return std::nullopt;
  std::optional<CompletionUsage> usage;
  if (!ev.Usage.is_null() && !(usage = usageOf(ev.Usage))) return std::nullopt;
  if (delta) ev.Delta = std::move(*delta);
  if (text) ev.Text = std::move(*text);
  if (!response.is_null()) ev.Response = std::move(response);
  doc->clear();

  ChatStreamDelta d;
  d.EventType = ev.Type;
  d.RawEvent = trimmed;
  std::string t = LowerASCII(ev.Type);
  if (!ev.Delta.empty()) {
    placeDelta(t, std::move(ev.Delta), d);
  } else if (t.contains("response.created") || t.contains("response_created")) {
    if (!ev.Response.is_null()) d.FinalResponseID = extractIDFromResponseEnvelope(ev.Response);
    if (usage) d.FinalUsage = usage;
  } else if (!t.contains("response.completed") && !t.contains("response_completed") &&
             !t.contains("response.incomplete") && !t.contains("response_incomplete")) {
    if (!ev.Text.empty()) {
      if (t.contains("reasoning") && t.contains("done")) {
        d.FinalReasoning = std::move(ev.Text);
      } else if (t.contains("done") && (t.contains("output_text") || t.contains("text.done"))) {
        d.FinalContent = std::move(ev.Text);
      }
    }
  } else {
    d.Incomplete = t.contains("incomplete");
    if (!ev.Response.is_null()) {
      d.FinalResponseID = extractIDFromResponseEnvelope(ev.Response);
      d.FinalUsage = extractUsageFromResponseEnvelope(ev.Response);
    }
  }
  return d;
}

Result<ResponsesResult> service::CreateResponses(const Ctx& ctx, const CreateResponsesInput& in) {
  const auto& op = rt::CreateResponses();
  auto req = buildResponsesRequest(in, false, op.Name, [&](const std::string& model) -> Result<std::string> {
    return Catalog(*invoker_, warn_).resolveCallableModelID(ctx, model);
  });
  if (!req) return Fail(req.error());
  auto r = rt::CallRecordWithRaw(ctx, *invoker_, op, *req);
  if (r.error) return Fail(translateResponsesErr(r.error, in, req->model()));

  const rs::ResponseObject& resp = *r.response;
  auto extracted = extractResponseText(resp);
  if (!extracted) return Fail(apis::internal::DecodeError(op.Name, extracted.error()));
  ResponseText& text = *extracted;
  std::vector<nlohmann::json> calls = functionCalls(r.raw);
  std::string status = Trimmed(jr::EnumText(resp, "status"));
  if ((status.empty() || EqualFoldASCII(status, "completed")) && IsBlank(text.content) && IsBlank(text.reasoning) &&
      calls.empty()) {
    return Fail(InvalidResponse(op, "responses reply had no assistant text", r.raw));
  }

  ResponsesResult out;
  out.ID = resp.id();
  out.Model = resp.model();
  out.Content = std::move(text.content);
  out.ReasoningContent = std::move(text.reasoning);
  if (resp.has_usage()) out.Usage = FromWireUsage(resp.usage());
  out.FunctionCalls = std::move(calls);
  out.Object = jr::EnumText(resp, "object");
  out.Status = jr::EnumText(resp, "status");
  out.CreatedAt = resp.created_at();
  if (resp.has_store()) out.Store = resp.store();
  out.ExpireAt = resp.expire_at();
  out.PreviousResponseID = resp.previous_response_id();
  if (resp.has_caching() && (!jr::EnumText(resp.caching(), "type").empty() || resp.caching().has_prefix())) {
    out.Caching = std::make_shared<rs::ResponsesCaching>(resp.caching());
  }
  if (std::string type = jr::EnumText(resp.thinking(), "type"); !type.empty()) out.Thinking = ResponsesThinkingEcho{type};
  if (std::string effort = jr::EnumText(resp.reasoning(), "effort"); !effort.empty()) {
    out.Reasoning = ResponsesReasoningEcho{effort};
  }
  if (resp.has_incomplete_details()) {
    out.IncompleteDetails = ResponsesIncompleteDetailsEcho{resp.incomplete_details().reason()};
  }
  out.TextFormat = jr::EnumText(resp.text().format(), "type");
  return out;
}

Error service::StreamResponses(const Ctx& ctx, const CreateResponsesInput& in, const ChatDeltaFunc& fn) {
  const auto& op = rt::CreateResponsesStream();
  const bool streams = invoker_->Streams();
  auto req = buildResponsesRequest(in, true, op.Name, [&](const std::string& model) -> Result<std::string> {
    if (!streams) return Fail("responses stream is not supported by the configured invoker");
    return Catalog(*invoker_, warn_).resolveCallableModelID(ctx, model);
  });
  if (!req) return req.error();
  // Most events are output-text deltas that the client hands over already
  // read; each of them fills the same delta, whose strings keep their room
  // from one event to the next, and whose JSON text is written only for a
  // reader that asks for it.
  ChatStreamDelta text;
  text.EventType = zr::kTextDeltaTypeName;
  const apis::StreamEvent* current = nullptr;
  text.WriteRawEvent = [&current] { return current->DataText(); };
  Error err = rt::CallRecordStream(ctx, *invoker_, op, *req, [&](const apis::StreamEvent& ev) -> Error {
    if (ev.TextDelta) {
      current = &ev;
      text.Content = *ev.TextDelta;
      return fn ? fn(text) : Error();
    }
    auto d = decodeResponseStreamDelta(ev.Data);
    if (!d) return {};
    return fn ? fn(*d) : Error();
  });
  return translateResponsesErr(NotEventStream(op, err), in, req->model());
}

Result<ResponsesResult> service::GetResponses(const Ctx& ctx, const GetResponsesInput& in) {
  std::string id = Trimmed(in.ID);
  if (id.empty()) return Fail(output::ErrValidation("response id is required"));
  const auto& op = rt::GetResponses();
  auto r = rt::CallParamsWithRaw(ctx, *invoker_, op, rt::GetResponseRequest{id, in.Include});
  if (r.error) return Fail(r.error);
  const rs::ResponseObject& resp = *r.response;
  auto text = extractResponseText(resp);
  if (!text) return Fail(apis::internal::DecodeError(op.Name, text.error()));
  ResponsesResult out;
  out.ID = resp.id();
  out.Model = resp.model();
  out.Content = std::move(text->content);
  out.ReasoningContent = std::move(text->reasoning);
  out.FunctionCalls = functionCalls(r.raw);
  out.TextFormat = jr::EnumText(resp.text().format(), "type");
  if (resp.has_usage()) out.Usage = FromWireUsage(resp.usage());
  return out;
}

Result<DeleteResponseResult> service::DeleteResponse(const Ctx& ctx, const DeleteResponseInput& in) {
  std::string id = Trimmed(in.ID);
  if (id.empty()) return Fail(output::ErrValidation("response id is required"));
  auto r = rt::CallParamsWithRaw(ctx, *invoker_, rt::DeleteResponse(), rt::DeleteResponseRequest{id});
  if (r.error) return Fail(r.error);
  return DeleteResponseResult{r.response->id(), r.response->deleted()};
}

Result<ListInputItemsResult> service::ListResponseInputItems(const Ctx& ctx, const ListInputItemsInput& in) {
  rt::ListResponseInputItemsRequest req;
  req.ID = Trimmed(in.ID);
  if (req.ID.empty()) return Fail(output::ErrValidation("response id is required"));
  req.After = Trimmed(in.After);
  req.Before = Trimmed(in.Before);
  req.Order = Trimmed(in.Order);
  req.Limit = in.Limit;
  req.Include = in.Include;
  auto r = rt::CallParamsWithRaw(ctx, *invoker_, rt::ListResponseInputItems(), req);
  if (r.error) return Fail(r.error);
  const rs::ListInputItemsResponse& list = *r.response;
  ListInputItemsResult out;
  out.Object = jr::EnumText(list, "object");
  // The items as received, as the function calls of an answer are.
  if (r.raw.is_object()) {
    const nlohmann::json* data = reflect::internal::FindKey(r.raw, "data");
    if (data != nullptr && data->is_array() && !data->empty()) out.Data = *data;
  }
  out.FirstID = list.first_id();
  out.LastID = list.last_id();
  out.HasMore = list.has_more();
  return out;
}

}  // namespace zarn::experience
