// The Responses operations of the client, and the upload of the local files
// named in a create request's input before the request is sent.
#include "sdk/service/zarnruntime/responses.h"

#include <algorithm>
#include <charconv>
#include <exception>
#include <optional>
#include <string>
#include <vector>

#include "base/core/strings.h"
#include "base/jsonx/scan.h"
#include "sdk/service/zarnruntime/call.h"
#include "sdk/service/zarnruntime/model/errors.h"
#include "sdk/service/zarnruntime/model/jsonrules/codec.h"
#include "sdk/service/zarnruntime/model/jsonrules/sink.h"
#include "sdk/service/zarnruntime/pkg/errgroup/errgroup.h"

namespace halvex::zarnruntime {
namespace {

namespace rs = ::responses;

const zarn::Error& ErrMissingResponseID() {
  static const zarn::Error e = zarn::Error::New("missing required response_id parameter");
  return e;
}

// The request as its own JSON, written afresh for every attempt.
RequestBody MessageBody(const google::protobuf::Message& message) {
  std::shared_ptr<const google::protobuf::Message> held(message.New());
  const_cast<google::protobuf::Message&>(*held).CopyFrom(message);
  return RequestBody::FromEncoder([held]() -> zarn::Result<RequestBody::Encoded> {
    auto text = jsonrules::Marshal(*held);
    if (!text) return zarn::Fail(text.error());
    return RequestBody::Encoded{zarn::httpx::Body::FromString(std::move(*text)), "application/json", ""};
  });
}

// Query values as the encoded query that follows the path.
RequestBody QueryBody(zarn::Result<halvex::responses::QueryValues> values) {
  return RequestBody::FromEncoder([values = std::move(values)]() -> zarn::Result<RequestBody::Encoded> {
    if (!values) return zarn::Fail(values.error());
    zarn::url::Values v;
    for (const auto& [k, list] : *values) v.map()[k] = list;
    return RequestBody::Encoded{nullptr, "", v.Encode()};
  });
}

template <class M>
zarn::Result<M> DoMessage(const Client& c, const zarn::Ctx& ctx, std::string_view method, const std::string& path,
                          std::string_view model_id, const Client::Options& options) {
  return DoWith<M>(c, ctx, method, path, model_id, options, [](M& out) { return MessageSink<M>(out); });
}

// ---- local files of the input ----

// The URL a content item names as a possible local file: a video's, else an
// image's, else a file's; none when it has no such URL.
std::optional<std::string> MultiModalURL(const rs::ContentItem& item) {
  if (item.has_video() && !item.video().video_url().empty()) return item.video().video_url();
  if (item.has_image() && item.image().has_image_url() && !item.image().image_url().empty()) {
    return item.image().image_url();
  }
  if (item.has_file() && item.file().has_file_url() && !item.file().file_url().empty()) return item.file().file_url();
  return std::nullopt;
}

// Uploads one local file, waits while the platform is still processing it,
// and puts its file id in place of the item's URL.
zarn::Error PreprocessResponseFile(const Client& c, const zarn::Ctx& ctx, rs::ContentItem* item,
                                   const std::string& path) {
  file::UploadFileRequest upload{apiform::File::Open(path), std::string(file::kPurposeUserData), {}, {}};
  auto uploaded = c.UploadFile(ctx, upload);
  if (!uploaded) return uploaded.error();
  auto meta = c.RetrieveFile(ctx, uploaded->ID);
  if (!meta) return meta.error();
  while (meta->Status == file::kStatusProcessing) {
    // An ended context ends the wait at once.
    if (!ctx.SleepFor(c.config().FilePollInterval)) return ctx.Err();
    meta = c.RetrieveFile(ctx, uploaded->ID);
    if (!meta) return meta.error();
  }
  const std::string& id = uploaded->ID;
  if (item->has_video() && !item->video().video_url().empty()) {
    item->mutable_video()->set_video_url("");
    item->mutable_video()->set_file_id(id);
  } else if (item->has_image() && item->image().has_image_url() && !item->image().image_url().empty()) {
    item->mutable_image()->clear_image_url();
    item->mutable_image()->set_file_id(id);
  } else if (item->has_file() && item->file().has_file_url() && !item->file().file_url().empty()) {
    item->mutable_file()->clear_file_url();
    item->mutable_file()->set_file_id(id);
  }
  return {};
}

// Uploads the local files of the input at once, one task per file, under
// the client's time-out for the whole preparation; the first failure
// cancels the rest.
zarn::Error PreprocessResponseMultiModal(const Client& c, const zarn::Ctx& ctx, rs::ResponsesRequest& request) {
  if (!request.has_input() || !request.input().has_listvalue()) return {};
  auto* items = request.mutable_input()->mutable_listvalue()->mutable_listvalue();
  if (items->empty()) return {};
  auto [group_ctx, cancel] = ctx.WithTimeout(c.config().FilePreprocessTimeout).WithCancel();
  errgroup::Group group(cancel);
  for (auto& item : *items) {
    if (!item.has_input_message()) continue;
    for (auto& content : *item.mutable_input_message()->mutable_content()) {
      std::optional<std::string> url = MultiModalURL(content);
      if (!url) continue;
      auto path = file::LocalFileOf(*url);
      if (!path) {
        cancel();
        return path.error();
      }
      if (!path->has_value()) continue;
      group.Go([&c, gctx = group_ctx, item = &content, p = **path]() -> zarn::Error {
        try {
          return PreprocessResponseFile(c, gctx, item, p);
        } catch (const std::exception& e) {
          return zarn::Error::New(std::string("preprocessResponseContentItem recovered from panic: ") + e.what());
        }
      });
    }
  }
  zarn::Error err = group.Wait();
  cancel();
  return err;
}

// Appends a JSON integer.
void AppendInt(std::string& out, int64_t v) {
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, r.ptr);
}

// Appends a string member's value as the record writer writes the string
// (escaped for HTML). Printable ASCII that needs no escape either way is
// copied as it came, quotes and all.
void AppendFlatString(std::string& out, const FlatMember& m) {
  const std::string_view body = m.value.substr(1, m.value.size() - 2);
  const bool plain = std::ranges::all_of(body, [](char c) {
    auto b = static_cast<unsigned char>(c);
    return b >= 0x20 && b < 0x80 && b != '\\' && b != '<' && b != '>' && b != '&';
  });
  if (plain) {
    out += m.value;
  } else {
    zarn::jsonx::AppendString(out, FlatString(m), true);
  }
}

// Whether reading an event failed only because its "type" names no event
// this client reads: the selector's own failure, not one inside a member.
bool IsUnknownEventKind(const zarn::Error& err) {
  static const std::string kinds[] = {jsonrules::EnumTypeName(rs::EventType_Enum_descriptor()),
                                      "*" + rs::Event::descriptor()->full_name()};
  const auto* invalid = zarn::AsError<jsonrules::InvalidUnmarshalError>(err);
  return invalid && std::ranges::find(kinds, invalid->type) != std::end(kinds);
}

}  // namespace

zarn::Error DecodeMessage(const nlohmann::json& value, google::protobuf::Message* message) {
  auto r = jsonrules::UnmarshalValue(value, message);
  if (!r) return r.error();
  return {};
}

namespace {

// Reads the output-text delta of `data` (see ReadTextDelta) into *delta
// and, when given, its record's JSON text into *json; false, with neither
// touched, for anything else.
bool ParseTextDelta(std::string_view data, std::string* delta, std::string* json) {
  // The members of the event's record in the order the writer writes them.
  enum Slot { kType, kContentIndex, kDelta, kItemID, kOutputIndex, kText, kSequenceNumber, kSlots };
  static constexpr std::string_view kKeys[kSlots] = {"type",         "content_index", "delta",          "item_id",
                                                     "output_index", "text",          "sequence_number"};
  FlatObject obj;
  if (!ReadFlatObject(data, &obj)) return false;
  const FlatMember* at[kSlots] = {};
  for (size_t i = 0; i < obj.size; ++i) {
    const FlatMember& m = obj.members[i];
    // A key spelt otherwise (escaped, in other letter case, not ASCII)
    // might still name a member; the record reader settles that.
    if (m.key_escaped) return false;
    if (std::ranges::any_of(m.key, [](char c) { return static_cast<unsigned char>(c) >= 0x80; })) {
      return false;
    }
    // Other keys are skipped, whatever they hold, as the reader skips them.
    for (int k = 0; k < kSlots; ++k) {
      // Neither spelling can match a key of another length.
      if (m.key.size() != kKeys[k].size()) continue;
      if (m.key == kKeys[k]) {
        if (at[k]) return false;  // the later one would win: left to the reader
        at[k] = &m;
        break;
      }
      if (zarn::EqualFoldASCII(m.key, kKeys[k])) return false;
    }
  }
  constexpr std::string_view kWireType = "\"response.output_text.delta\"";
  if (!at[kType] || at[kType]->kind != FlatMember::Kind::kString || at[kType]->value != kWireType) return false;
  if (!at[kDelta] || at[kDelta]->kind != FlatMember::Kind::kString || at[kText]) return false;
  if (at[kItemID] && at[kItemID]->kind != FlatMember::Kind::kString) return false;
  int64_t numbers[kSlots] = {};
  for (Slot k : {kContentIndex, kOutputIndex, kSequenceNumber}) {
    if (!at[k]) continue;
    auto n = FlatInt64(*at[k]);
    if (!n) return false;
    numbers[k] = *n;
  }
  if (delta) *delta = FlatString(*at[kDelta]);
  if (!json) return true;
  // As the record writer writes it: the type by its name in the schema,
  // the indexes always, the delta because it is set, the item id when not
  // empty (a string with any text between its quotes unescapes to some
  // text); strings escaped for HTML as every event is.
  std::string& out = *json;
  out.clear();
  out.reserve(data.size() + 64);
  out += R"({"type":")";
  out += kTextDeltaTypeName;
  out += R"(","content_index":)";
  AppendInt(out, numbers[kContentIndex]);
  out += R"(,"delta":)";
  AppendFlatString(out, *at[kDelta]);
  if (at[kItemID] && at[kItemID]->value.size() > 2) {
    out += R"(,"item_id":)";
    AppendFlatString(out, *at[kItemID]);
  }
  out += R"(,"output_index":)";
  AppendInt(out, numbers[kOutputIndex]);
  out += R"(,"sequence_number":)";
  AppendInt(out, numbers[kSequenceNumber]);
  out += '}';
  return true;
}

}  // namespace

std::optional<TextDelta> ReadTextDelta(std::string_view data) {
  TextDelta read;
  if (!ParseTextDelta(data, &read.delta, nullptr)) return std::nullopt;
  read.source = data;
  return read;
}

std::string TextDelta::JSON() const {
  std::string out;
  ParseTextDelta(source, nullptr, &out);
  return out;
}

zarn::Result<rs::Event> ResponsesStreamReader::Recv(std::string* unknown_kind, TextDelta* text_delta) {
  for (;;) {
    auto data = stream_->NextData();
    if (!data) return zarn::Fail(data.error());
    if (text_delta) {
      if (ParseTextDelta(*data, &text_delta->delta, nullptr)) {
        text_delta->source = std::move(*data);
        // The empty event is made in its place: moving one is a swap
        // through reflection, dearer than reading the delta.
        return {};
      }
    }
    rs::Event event;
    auto r = jsonrules::Unmarshal(*data, &event);
    if (r) return event;
    if (!IsUnknownEventKind(r.error())) return zarn::Fail(r.error());
    if (unknown_kind) {
      *unknown_kind = std::move(*data);
      return {};
    }
  }
}

zarn::Result<rs::ResponseObject> Client::CreateResponses(const zarn::Ctx& ctx, rs::ResponsesRequest& request,
                                                         const Options& options) const {
  if (zarn::Error err = PreprocessResponseMultiModal(*this, ctx, request)) return zarn::Fail(err);
  return DoMessage<rs::ResponseObject>(*this, ctx, "POST", "/responses", request.model(),
                                       WithOwnBody(options, MessageBody(request)));
}

zarn::Result<std::unique_ptr<ResponsesStreamReader>> Client::CreateResponsesStream(const zarn::Ctx& ctx,
                                                                                   rs::ResponsesRequest& request,
                                                                                   const Options& options) const {
  request.set_stream(true);
  if (zarn::Error err = PreprocessResponseMultiModal(*this, ctx, request)) return zarn::Fail(err);
  auto resp = OpenStream(ctx, "POST", FullURL("/responses"), request.model(),
                         WithOwnBody(options, MessageBody(request)));
  if (!resp) return zarn::Fail(resp.error());
  return std::make_unique<ResponsesStreamReader>(
      std::make_unique<ResponsesEventStream>(std::move(*resp), config_.EmptyMessagesLimit));
}

zarn::Result<rs::ResponseObject> Client::GetResponses(const zarn::Ctx& ctx, const std::string& response_id,
                                                      const rs::GetResponseRequest& request,
                                                      const Options& options) const {
  if (response_id.empty()) return zarn::Fail(ErrMissingResponseID());
  return DoMessage<rs::ResponseObject>(*this, ctx, "GET", "/responses/" + response_id, "",
                                       WithOwnBody(options, QueryBody(halvex::responses::URLQuery(request))));
}

zarn::Error Client::DeleteResponse(const zarn::Ctx& ctx, const std::string& response_id,
                                   const Options& options) const {
  if (response_id.empty()) return ErrMissingResponseID();
  return Do(ctx, "DELETE", FullURL("/responses/" + response_id), "", nullptr, options);
}

zarn::Result<rs::ListInputItemsResponse> Client::ListResponseInputItems(const zarn::Ctx& ctx,
                                                                        const std::string& response_id,
                                                                        const rs::ListInputItemsRequest& request,
                                                                        const Options& options) const {
  if (response_id.empty()) return zarn::Fail(ErrMissingResponseID());
  return DoMessage<rs::ListInputItemsResponse>(
      *this, ctx, "GET", "/responses/" + response_id + "/input_items", "",
      WithOwnBody(options, QueryBody(halvex::responses::URLQuery(request))));
}

}  // namespace halvex::zarnruntime
