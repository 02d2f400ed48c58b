// The data-plane road: operations of protocol "zarn_runtime" go to the
// runtime client, made once per ZarnClient from the profile's API key and
// data-plane base URL. Bodies become the runtime client's request records,
// answers come back as JSON objects, streams as one event per chunk.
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
#include "internal/apiclient/responses_decode.h"
#include "internal/apiclient/roads.h"
#include "internal/apis/errors.h"
#include "sdk/service/zarnruntime/client.h"
#include "sdk/service/zarnruntime/model/errors.h"
#include "sdk/service/zarnruntime/model/jsonrules/codec.h"
#include "sdk/service/zarnruntime/responses.h"

namespace zarn::apiclient {
namespace {

namespace rt = halvex::zarnruntime;
namespace rtm = halvex::zarnruntime::model;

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

// The body as the record: a JSON round trip under the record's own rules.
// A record with an extra body keeps there the keys none of its members
// takes, so they still reach the wire at the top level.
template <class T>
Error RemapJSON(const nlohmann::json& from, T& into, std::string_view what) {
  if (auto r = reflect::FromJSON(from, into); !r) return Wrap(what, r.error());
  if constexpr (requires { into.ExtraBody; }) {
    if (!from.is_object()) return {};
    const reflect::Value record = reflect::ToValue(into);
    for (auto it = from.begin(); it != from.end(); ++it) {
      if (!RecordTakesKey(record, it.key())) into.ExtraBody[it.key()] = it.value();
    }
  }
  return {};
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

Result<::responses::ResponsesRequest> ResponsesRequestOf(const nlohmann::json& body) {
  auto req = DecodeResponsesRequest(body);
  if (!req) return Fail(req.error());
  if (Error err = PreprocessAudioInputs(*req)) return Fail(err);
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
// event of a kind the reader does not know is passed on as it came.
template <class Reader>
Error DrainStream(std::unique_ptr<Reader> reader, const apis::StreamCallback& callback, std::string_view encode_what) {
  struct Closer {
    Reader* r;
    ~Closer() { r->Close(); }
  } closer{reader.get()};
  for (;;) {
    std::string text;
    {
      std::string unknown_kind;
      auto chunk = [&] {
        if constexpr (requires { reader->Recv(&unknown_kind); }) {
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
        text = std::move(unknown_kind);
      } else {
        auto encoded = EncodeRecord(*chunk);
        if (!encoded) return Wrap(encode_what, encoded.error());
        text = std::move(*encoded);
      }
    }
    if (!callback) continue;
    if (Error err = callback(apis::StreamEvent{"", std::move(text)})) return err;
  }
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
    if (target == "CreateChatCompletions") {
      rtm::CreateChatCompletionRequest req;
      if (Error e = RemapJSON(body, req, "zarn runtime: encode chat completion request")) return Fail(e);
      return Answer(c.CreateChatCompletion(ctx, req));
    }
    if (target == "CreateEmbeddings") {
      rtm::EmbeddingRequest req;
      if (Error e = RemapJSON(body, req, "zarn runtime: encode embeddings request")) return Fail(e);
      return Answer(c.CreateEmbeddings(ctx, req));
    }
    if (target == "CreateImageGeneration") {
      rtm::GenerateImagesRequest req;
      if (Error e = RemapJSON(body, req, "zarn runtime: encode images request")) return Fail(e);
      return Answer(c.GenerateImages(ctx, req));
    }
    if (target == "CreateContentsGenerationsTasks") {
      rtm::CreateContentGenerationTaskRequest req;
      if (Error e = RemapJSON(body, req, "zarn runtime: encode content generation task request")) return Fail(e);
      return Answer(c.CreateContentGenerationTask(ctx, req));
    }
    if (target == "GetContentsGenerationsTask") {
      std::string id = IdOf(body);
      if (id.empty()) return Fail("zarn runtime: missing task id");
      return Answer(c.GetContentGenerationTask(ctx, {id}));
    }
    if (target == "ListContentsGenerationsTasks") {
      rtm::ListContentGenerationTasksRequest req;
      if (Error e = RemapJSON(body, req, "zarn runtime: encode list content generation tasks request")) {
        return Fail(e);
      }
      return Answer(c.ListContentGenerationTasks(ctx, req));
    }
    if (target == "DeleteContentsGenerationsTask") {
      std::string id = IdOf(body);
      if (id.empty()) return Fail("zarn runtime: missing task id");
      if (Error e = c.DeleteContentGenerationTask(ctx, {id})) return Fail(e);
      return Deleted(id);
    }
    if (target == "CreateResponses") {
      auto req = ResponsesRequestOf(body);
      if (!req) return Fail(req.error());
      return Answer(c.CreateResponses(ctx, *req));
    }
    if (target == "GetResponses") {
      std::string id = IdOf(body);
      if (id.empty()) return Fail("zarn runtime: missing response id");
      ::responses::GetResponseRequest req;
      if (auto it = body.find("include"); it != body.end() && it->is_array()) {
        auto include = DecodeIncludeEnums(*it);
        if (!include) return Fail(include.error());
        for (auto e : *include) req.add_include(e);
      }
      return Answer(c.GetResponses(ctx, id, req));
    }
    if (target == "DeleteResponse") {
      std::string id = IdOf(body);
      if (id.empty()) return Fail("zarn runtime: missing response id");
      if (Error e = c.DeleteResponse(ctx, id)) return Fail(e);
      return Deleted(id);
    }
    if (target == "ListResponseInputItems") {
      std::string id = IdOf(body);
      if (id.empty()) return Fail("zarn runtime: missing response id");
      auto req = DecodeListInputItemsRequest(body);
      if (!req) return Fail(req.error());
      return Answer(c.ListResponseInputItems(ctx, id, *req));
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
    if (target == "CreateResponsesStream") {
      auto req = ResponsesRequestOf(body);
      if (!req) return req.error();
      auto reader = c.CreateResponsesStream(ctx, *req);
      if (!reader) return reader.error();
      return DrainStream(std::move(*reader), callback, "zarn runtime: encode responses stream chunk");
    }
    if (target == "CreateChatCompletionsStream") {
      rtm::CreateChatCompletionRequest req;
      if (Error e = RemapJSON(body, req, "zarn runtime: encode chat stream request")) return e;
      auto reader = c.CreateChatCompletionStream(ctx, req);
      if (!reader) return reader.error();
      return DrainStream(std::move(*reader), callback, "zarn runtime: encode stream chunk");
    }
    if (target == "CreateImageGenerationStream") {
      rtm::GenerateImagesRequest req;
      if (Error e = RemapJSON(body, req, "zarn runtime: encode image stream request")) return e;
      auto reader = c.GenerateImagesStreaming(ctx, req);
      if (!reader) return reader.error();
      return DrainStream(std::move(*reader), callback, "zarn runtime: encode image stream chunk");
    }
    return Error::New("zarn runtime: unsupported streaming action " + gofmt::Quote(target));
  };
  return WrapRuntimeAPIErr(run());
}

}  // namespace zarn::apiclient
