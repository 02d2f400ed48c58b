// The data-plane road: operations of protocol "zarn_runtime" go to the
// runtime client, made once per ZarnClient from the profile's API key and
// data-plane base URL. The services' requests arrive as the runtime
// client's own records; a JSON body (the `api` command's) becomes that
// record first. Answers come back as JSON objects, streams as one event per
// chunk.
#include <memory>
#include <mutex>

#include "base/core/strings.h"
#include "base/files/files.h"
#include "base/gofmt/gofmt.h"
#include "base/httpx/httpx.h"
#include "base/jsonx/json.h"
#include "base/reflect/record.h"
#include "base/text/base64.h"
#include "internal/apiclient/client.h"
#include "internal/apiclient/roads.h"
#include "internal/apis/errors.h"
#include "internal/apis/zarnruntime/responses_request.h"
#include "internal/apis/zarnruntime/targets.h"
#include "sdk/service/zarnruntime/client.h"
#include "sdk/service/zarnruntime/model/errors.h"
#include "sdk/service/zarnruntime/model/jsonrules/codec.h"
#include "sdk/service/zarnruntime/responses.h"

namespace zarn::apiclient {
namespace {

namespace rt = halvex::zarnruntime;
namespace rtm = halvex::zarnruntime::model;
using apis::zarnruntime::Target;

constexpr jsonx::WriteOptions kCompact{.indent = 0, .escape_html = false, .trailing_newline = false};

// Whether a member of the record (an inlined record's members included)
// takes `key` when decoding: the decoder matches a key exactly, then
// regardless of letter case, and never fills a skipped member.
bool RecordTakesKey(const reflect::Value& record, std::string_view key) {
  for (const auto& f : record.Fields()) {
    if (f.flags & reflect::kSkip) continue;
    if (f.flags & reflect::kEmbed) {
      if (RecordTakesKey(f.value, key)) return true;
      continue;
    }
    if (EqualFoldASCII(f.JSONKey(), key)) return true;
  }
  return false;
}

// Reads a JSON body into the record under the record's own decoding rules,
// members the body does not name left as they are. A record with an extra
// body keeps there the keys none of its members takes, so they still reach
// the wire at the top level.
template <class T>
Error ReadInto(const nlohmann::json& body, T& out, std::string_view what) {
  if (auto r = reflect::FromJSON(body, out); !r) return Wrap(what, r.error());
  if constexpr (requires { out.ExtraBody; }) {
    if (!body.is_object()) return {};
    const reflect::Value record = reflect::ToValue(out);
    for (auto it = body.begin(); it != body.end(); ++it) {
      if (!RecordTakesKey(record, it.key())) out.ExtraBody[it.key()] = it.value();
    }
  }
  return {};
}

// The record of a JSON body the `api` command hands the data plane.
template <class T>
Result<T> RecordOf(const nlohmann::json& body, std::string_view what) {
  T out;
  if (Error e = ReadInto(body, out, what)) return Fail(e);
  return out;
}

Result<std::string> EncodeRecord(const auto& value) {
  if constexpr (std::is_base_of_v<google::protobuf::Message, std::remove_cvref_t<decltype(value)>>) {
    return halvex::jsonrules::Marshal(value);
  } else if constexpr (requires { value.MarshalJSON(); }) {
    return value.MarshalJSON();
  } else {
    return jsonx::Encode(reflect::ToJSON(value), kCompact);
  }
}

// The answer record as a JSON object without its reply headers.
Result<nlohmann::json> ToMapJSON(const auto& value) {
  auto text = EncodeRecord(value);
  if (!text) return Fail(text.error());
  auto j = jsonx::Parse(*text);
  if (!j) return Fail(j.error());
  if (j->is_null()) return nlohmann::json::object();
  if (j->is_object()) j->erase("HttpHeader");
  return j;
}

// A platform error of the data plane becomes the structured platform error
// of every road; everything else passes unchanged.
Error WrapRuntimeAPIErr(const Error& err) {
  if (!err) return err;
  const auto* api = AsError<rtm::APIError>(err);
  if (api == nullptr) return err;
  apis::ResponseMetadataError e;
  e.Transport = "zarnruntime";
  e.Code = api->Code;
  e.Message = api->Message;
  e.Type = api->Type;
  e.RequestID = api->RequestId;
  if (api->Param) e.Param = *api->Param;
  e.StatusCode = api->HTTPStatusCode;
  if (auto raw = jsonx::Encode(reflect::ToJSON(*api), kCompact)) e.RawResponse = *raw;
  return apis::MakeError(std::move(e));
}

// The trimmed string under "id", or "" when it is missing or not a string.
std::string IdOf(const nlohmann::json& body) {
  if (!body.is_object()) return {};
  auto it = body.find("id");
  if (it == body.end() || !it->is_string()) return {};
  return std::string(TrimSpace(it->get<std::string>()));
}

// The MIME type of an audio file by the ending of its path.
std::string AudioMimeByPath(std::string_view path) {
  const std::string lower = LowerASCII(path);
  static constexpr std::pair<std::string_view, std::string_view> kTypes[] = {
      {".wav", "audio/wav"}, {".aac", "audio/aac"}, {".flac", "audio/flac"},
      {".m4a", "audio/mp4"}, {".amr", "audio/amr"}, {".ogg", "audio/ogg"},
  };
  for (const auto& [ending, type] : kTypes) {
    if (lower.ends_with(ending)) return std::string(type);
  }
  return "audio/mpeg";
}

// The whole file; only a regular file is read (a FIFO or a device would
// stall the run).
Result<std::string> ReadLocalFile(const std::string& path) {
  if (Error err = store::files::CheckRegularFile(path)) return Fail(err);
  auto reader = httpx::Body::FromFile(path)->Open();
  if (!reader) return Fail(reader.error());
  return httpx::ReadAll(**reader);
}

// Audio of the input given as a local "file://" URL goes as a data URL with
// the file's bytes in Base64.
Error PreprocessAudioInputs(::responses::ResponsesRequest& request) {
  if (!request.has_input() || !request.input().has_listvalue()) return {};
  for (auto& item : *request.mutable_input()->mutable_listvalue()->mutable_listvalue()) {
    if (!item.has_input_message()) continue;
    for (auto& content : *item.mutable_input_message()->mutable_content()) {
      if (!content.has_audio()) continue;
      const std::string& url = content.audio().audio_url();
      if (!url.starts_with("file://")) continue;
      const std::string path = url.substr(7);
      auto bytes = ReadLocalFile(path);
      if (!bytes) return Wrap("read audio file " + gofmt::Quote(path), bytes.error());
      content.mutable_audio()->set_audio_url("data:" + AudioMimeByPath(path) + ";base64," +
                                             text::Base64Encode(*bytes, text::Base64::kStd));
    }
  }
  return {};
}

// The Responses request as it goes out: complete, and with local audio
// read in.
Result<::responses::ResponsesRequest> OutgoingResponses(const ::responses::ResponsesRequest& request) {
  if (Error err = apis::zarnruntime::CheckResponsesRequest(request)) return Fail(err);
  ::responses::ResponsesRequest req = request;
  if (Error err = PreprocessAudioInputs(req)) return Fail(err);
  return req;
}

nlohmann::json Deleted(const std::string& id) { return nlohmann::json{{"id", id}, {"deleted", true}}; }

template <class T>
Result<nlohmann::json> Answer(const Result<T>& r) {
  if (!r) return Fail(r.error());
  return ToMapJSON(*r);
}

// Receives every chunk of `reader` into the callback until the end of the
// stream; the reader is closed on every way out. A chunk is dropped as soon
// as its JSON text is written, so one large chunk is held at most twice. An
// event of a kind the reader does not know is passed on as it came; a text
// delta comes as the delta itself, its JSON text (the same text its record
// would give) written only for a callback that asks, so the commonest event
// costs no record, no reading of its text again and no writing of it.
template <class Reader>
Error DrainStream(std::unique_ptr<Reader> reader, const apis::StreamCallback& callback, std::string_view encode_what) {
  struct Closer {
    Reader* r;
    ~Closer() { r->Close(); }
  } closer{reader.get()};
  for (;;) {
    apis::StreamEvent event;
    rt::TextDelta text_delta;
    {
      std::string unknown_kind;
      auto chunk = [&] {
        if constexpr (requires { reader->Recv(&unknown_kind, &text_delta); }) {
          return reader->Recv(&unknown_kind, &text_delta);
        } else if constexpr (requires { reader->Recv(&unknown_kind); }) {
          return reader->Recv(&unknown_kind);
        } else {
          return reader->Recv();
        }
      }();
      if (!chunk) {
        if (IsError(chunk.error(), httpx::ErrEOF())) return {};
        return chunk.error();
      }
      if (!unknown_kind.empty()) {
        event.Data = std::move(unknown_kind);
      } else if (!text_delta.source.empty()) {
        event.TextDelta = std::move(text_delta.delta);
        event.WriteData = [&text_delta] { return text_delta.JSON(); };
      } else {
        auto encoded = EncodeRecord(*chunk);
        if (!encoded) return Wrap(encode_what, encoded.error());
        event.Data = std::move(*encoded);
      }
    }
    if (!callback) continue;
    if (Error err = callback(event)) return err;
  }
}

// A call whose request is a runtime record; the record must be the one of
// the target.
Result<nlohmann::json> RunRecord(const Ctx& ctx, const rt::Client& c, Target target,
                                 const apis::zarnruntime::Request& request) {
  switch (target) {
    case Target::kCreateContentsGenerationsTasks:
      if (const auto* r = std::get_if<rtm::CreateContentGenerationTaskRequest>(&request)) {
        // An extra key that names a member (in any letter case) sets that
        // member, and must hold what the member holds, as when the body
        // comes as one JSON object; the other keys stay extra.
        if (r->ExtraBody.empty()) return Answer(c.CreateContentGenerationTask(ctx, *r));
        rtm::CreateContentGenerationTaskRequest req = *r;
        req.ExtraBody.clear();
        if (Error e = ReadInto(nlohmann::json(r->ExtraBody), req, "zarn runtime: encode content generation task request")) {
          return Fail(e);
        }
        return Answer(c.CreateContentGenerationTask(ctx, req));
      }
      break;
    case Target::kGetContentsGenerationsTask:
      if (const auto* r = std::get_if<rtm::GetContentGenerationTaskRequest>(&request)) {
        std::string id(TrimSpace(r->ID));
        if (id.empty()) return Fail("zarn runtime: missing task id");
        return Answer(c.GetContentGenerationTask(ctx, {id}));
      }
      break;
    case Target::kListContentsGenerationsTasks:
      if (const auto* r = std::get_if<rtm::ListContentGenerationTasksRequest>(&request)) {
        return Answer(c.ListContentGenerationTasks(ctx, *r));
      }
      break;
    case Target::kDeleteContentsGenerationsTask:
      if (const auto* r = std::get_if<rtm::DeleteContentGenerationTaskRequest>(&request)) {
        std::string id(TrimSpace(r->ID));
        if (id.empty()) return Fail("zarn runtime: missing task id");
        if (Error e = c.DeleteContentGenerationTask(ctx, {id})) return Fail(e);
        return Deleted(id);
      }
      break;
    case Target::kCreateImageGeneration:
      if (const auto* r = std::get_if<rtm::GenerateImagesRequest>(&request)) return Answer(c.GenerateImages(ctx, *r));
      break;
    case Target::kCreateResponses:
      if (const auto* r = std::get_if<const ::responses::ResponsesRequest*>(&request)) {
        auto req = OutgoingResponses(**r);
        if (!req) return Fail(req.error());
        return Answer(c.CreateResponses(ctx, *req));
      }
      break;
    default:
      break;
  }
  return Fail("zarn runtime: unsupported action " + gofmt::Quote(apis::zarnruntime::TargetName(target)));
}

Error RunRecordStream(const Ctx& ctx, const rt::Client& c, Target target, const apis::zarnruntime::Request& request,
                      const apis::StreamCallback& callback) {
  if (target == Target::kCreateImageGenerationStream) {
    if (const auto* r = std::get_if<rtm::GenerateImagesRequest>(&request)) {
      auto reader = c.GenerateImagesStreaming(ctx, *r);
      if (!reader) return reader.error();
      return DrainStream(std::move(*reader), callback, "zarn runtime: encode image stream chunk");
    }
  }
  if (target == Target::kCreateResponsesStream) {
    if (const auto* r = std::get_if<const ::responses::ResponsesRequest*>(&request)) {
      auto req = OutgoingResponses(**r);
      if (!req) return req.error();
      auto reader = c.CreateResponsesStream(ctx, *req);
      if (!reader) return reader.error();
      return DrainStream(std::move(*reader), callback, "zarn runtime: encode responses stream chunk");
    }
  }
  return Error::New("zarn runtime: unsupported streaming action " +
                    gofmt::Quote(apis::zarnruntime::TargetName(target)));
}

}  // namespace

Result<std::shared_ptr<rt::Client>> ZarnClient::runtimeSDK() {
  std::call_once(runtime_once_, [this] {
    const core::CliConfig* c = cfg();
    std::string key = c ? std::string(TrimSpace(c->APIKey)) : "";
    if (key.empty()) {
      runtime_err_ = Error::New(
          "zarn runtime: API Key is required; configure one with `zarncli config init` or `--api-key`");
      return;
    }
    std::vector<rt::ConfigOption> opts;
    const std::string base = ResolveRuntimeBaseURL(c, base_.env);
    if (base != core::DefaultBaseURL(base_.env)) opts.push_back(rt::WithBaseUrl(base));
    if (std::string region(TrimSpace(c->Region)); !region.empty()) opts.push_back(rt::WithRegion(region));
    runtime_ = rt::NewClientWithApiKey(std::move(key), opts);
  });
  if (runtime_err_) return Fail(runtime_err_);
  return runtime_;
}

Result<nlohmann::json> ZarnClient::DoRuntimeAction(const Ctx& ctx, const std::string& target,
                                                   const nlohmann::json& body) {
  auto client = runtimeSDK();
  if (!client) return Fail(client.error());
  const rt::Client& c = **client;
  auto run = [&]() -> Result<nlohmann::json> {
    const auto t = apis::zarnruntime::TargetOf(target);
    if (!t) return Fail("zarn runtime: unsupported action " + gofmt::Quote(target));
    switch (*t) {
      case Target::kCreateChatCompletions: {
        auto req = RecordOf<rtm::CreateChatCompletionRequest>(body, "zarn runtime: encode chat completion request");
        if (!req) return Fail(req.error());
        return Answer(c.CreateChatCompletion(ctx, *req));
      }
      case Target::kCreateEmbeddings: {
        auto req = RecordOf<rtm::EmbeddingRequest>(body, "zarn runtime: encode embeddings request");
        if (!req) return Fail(req.error());
        return Answer(c.CreateEmbeddings(ctx, *req));
      }
      case Target::kCreateImageGeneration: {
        auto req = RecordOf<rtm::GenerateImagesRequest>(body, "zarn runtime: encode images request");
        if (!req) return Fail(req.error());
        return RunRecord(ctx, c, *t, *req);
      }
      case Target::kCreateContentsGenerationsTasks: {
        auto req = RecordOf<rtm::CreateContentGenerationTaskRequest>(
            body, "zarn runtime: encode content generation task request");
        if (!req) return Fail(req.error());
        return RunRecord(ctx, c, *t, *req);
      }
      case Target::kGetContentsGenerationsTask:
        return RunRecord(ctx, c, *t, rtm::GetContentGenerationTaskRequest{IdOf(body)});
      case Target::kListContentsGenerationsTasks: {
        auto req = RecordOf<rtm::ListContentGenerationTasksRequest>(
            body, "zarn runtime: encode list content generation tasks request");
        if (!req) return Fail(req.error());
        return RunRecord(ctx, c, *t, *req);
      }
      case Target::kDeleteContentsGenerationsTask:
        return RunRecord(ctx, c, *t, rtm::DeleteContentGenerationTaskRequest{IdOf(body)});
      case Target::kCreateResponses: {
        auto req = apis::zarnruntime::DecodeResponsesRequest(body);
        if (!req) return Fail(req.error());
        return RunRecord(ctx, c, *t, &*req);
      }
      case Target::kGetResponses: {
        std::string id = IdOf(body);
        if (id.empty()) return Fail("zarn runtime: missing response id");
        ::responses::GetResponseRequest req;
        if (auto it = body.find("include"); it != body.end() && it->is_array()) {
          auto include = apis::zarnruntime::DecodeIncludeEnums(*it);
          if (!include) return Fail(include.error());
          for (auto e : *include) req.add_include(e);
        }
        return Answer(c.GetResponses(ctx, id, req));
      }
      case Target::kDeleteResponse: {
        std::string id = IdOf(body);
        if (id.empty()) return Fail("zarn runtime: missing response id");
        if (Error e = c.DeleteResponse(ctx, id)) return Fail(e);
        return Deleted(id);
      }
      case Target::kListResponseInputItems: {
        std::string id = IdOf(body);
        if (id.empty()) return Fail("zarn runtime: missing response id");
        auto req = apis::zarnruntime::DecodeListInputItemsRequest(body);
        if (!req) return Fail(req.error());
        return Answer(c.ListResponseInputItems(ctx, id, *req));
      }
      // Streams go through the streaming road only.
      case Target::kCreateChatCompletionsStream:
      case Target::kCreateImageGenerationStream:
      case Target::kCreateResponsesStream:
        break;
    }
    return Fail("zarn runtime: unsupported action " + gofmt::Quote(target));
  };
  auto out = run();
  if (!out) return Fail(WrapRuntimeAPIErr(out.error()));
  return out;
}

Error ZarnClient::DoRuntimeStreamActionIter(const Ctx& ctx, const std::string& target, const nlohmann::json& body,
                                            const apis::StreamCallback& callback) {
  auto client = runtimeSDK();
  if (!client) return client.error();
  const rt::Client& c = **client;
  auto run = [&]() -> Error {
    const auto t = apis::zarnruntime::TargetOf(target);
    if (!t) return Error::New("zarn runtime: unsupported streaming action " + gofmt::Quote(target));
    switch (*t) {
      case Target::kCreateResponsesStream: {
        auto req = apis::zarnruntime::DecodeResponsesRequest(body);
        if (!req) return req.error();
        return RunRecordStream(ctx, c, *t, &*req, callback);
      }
      case Target::kCreateChatCompletionsStream: {
        auto req = RecordOf<rtm::CreateChatCompletionRequest>(body, "zarn runtime: encode chat stream request");
        if (!req) return req.error();
        auto reader = c.CreateChatCompletionStream(ctx, *req);
        if (!reader) return reader.error();
        return DrainStream(std::move(*reader), callback, "zarn runtime: encode stream chunk");
      }
      case Target::kCreateImageGenerationStream: {
        auto req = RecordOf<rtm::GenerateImagesRequest>(body, "zarn runtime: encode image stream request");
        if (!req) return req.error();
        return RunRecordStream(ctx, c, *t, *req, callback);
      }
      // Plain calls go through the plain road only.
      case Target::kCreateChatCompletions:
      case Target::kCreateEmbeddings:
      case Target::kCreateImageGeneration:
      case Target::kCreateContentsGenerationsTasks:
      case Target::kGetContentsGenerationsTask:
      case Target::kListContentsGenerationsTasks:
      case Target::kDeleteContentsGenerationsTask:
      case Target::kCreateResponses:
      case Target::kGetResponses:
      case Target::kDeleteResponse:
      case Target::kListResponseInputItems:
        break;
    }
    return Error::New("zarn runtime: unsupported streaming action " + gofmt::Quote(target));
  };
  return WrapRuntimeAPIErr(run());
}

Result<nlohmann::json> ZarnClient::DoRuntimeRecord(const Ctx& ctx, Target target,
                                                   const apis::zarnruntime::Request& request) {
  auto client = runtimeSDK();
  if (!client) return Fail(client.error());
  auto out = RunRecord(ctx, **client, target, request);
  if (!out) return Fail(WrapRuntimeAPIErr(out.error()));
  return out;
}

Error ZarnClient::DoRuntimeRecordStream(const Ctx& ctx, Target target, const apis::zarnruntime::Request& request,
                                        const apis::StreamCallback& callback) {
  auto client = runtimeSDK();
  if (!client) return client.error();
  return WrapRuntimeAPIErr(RunRecordStream(ctx, **client, target, request, callback));
}

}  // namespace zarn::apiclient
