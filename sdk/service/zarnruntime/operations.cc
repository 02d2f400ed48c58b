// The operations of the data-plane client, one method each.
#include <string>

#include "base/url/url.h"
#include "sdk/service/zarnruntime/call.h"
#include "sdk/service/zarnruntime/client.h"
#include "sdk/service/zarnruntime/model/errors.h"

namespace halvex::zarnruntime {
namespace {

// Base path of the create, get, delete and list task calls. Get and delete append a slash and the
// id, list appends a question mark and the query, so it carries no trailing slash.
constexpr std::string_view kTasksPath = "/contents/generations/tasks";

// Sends a POST through OpenStream and hands the opened reply to a LineStream that the new Reader
// owns. A failed open returns before a reader exists, so no reader is ever built on a missing
// stream.
template <class Reader>
zarn::Result<std::unique_ptr<Reader>> OpenReader(const Client& c, const zarn::Ctx& ctx, std::string_view path,
                                                 std::string_view model_id, const Client::Options& options) {
  std::string request_id;
  auto resp = c.OpenStream(ctx, "POST", c.FullURL(path), model_id, options, &request_id);
  if (!resp) return zarn::Fail(resp.error());
  auto reader =
      std::make_unique<Reader>(std::make_unique<LineStream>(std::move(*resp), c.config().EmptyMessagesLimit));
  // Decided at compile time: chat readers, for plain and context chat alike, get decryption, while
  // the bot and image readers are returned without it.
  if constexpr (std::is_same_v<Reader, ChatCompletionStreamReader>) {
    // The key-nonce is kept under the request's own id.
    std::shared_ptr<RequestEncrypter> enc = c.config().encrypter;
    // The callback captures the encrypter pointer and the id by value because it can run after
    // this function's locals are gone; the shared pointer keeps the encrypter alive until then.
    // Running it makes the encrypter forget this request's entry.
    reader->SetDecryption(enc->KeyNonce(request_id), [enc, request_id] { enc->Forget(request_id); });
  }
  return reader;
}

}  // namespace

zarn::Result<model::ChatCompletionResponse> Client::CreateChatCompletion(
    const zarn::Ctx& ctx, const model::CreateChatCompletionRequest& request, const Options& options) const {
  // Refuses a streaming request before anything is sent, since DoInto decodes the answer as one
  // ChatCompletionResponse; streams go through CreateChatCompletionStream.
  if (request.IsStream()) return zarn::Fail(model::ErrChatCompletionStreamNotSupported());
  return DoInto<model::ChatCompletionResponse>(*this, ctx, "POST", "/chat/completions", request.GetModel(),
                                               WithOwnBody(options, RequestBody::Of(request)));
}

zarn::Result<std::unique_ptr<ChatCompletionStreamReader>> Client::CreateChatCompletionStream(
    const zarn::Ctx& ctx, const model::CreateChatCompletionRequest& request, const Options& options) const {
  model::CreateChatCompletionRequest streamed = request.WithStream(true);
  // Taken before the move below: the order in which call arguments are evaluated is unspecified,
  // so reading the model inside the call could meet an emptied request.
  const std::string model_id = streamed.GetModel();
  return OpenReader<ChatCompletionStreamReader>(*this, ctx, "/chat/completions", model_id,
                                                WithOwnBody(options, RequestBody::Of(std::move(streamed))));
}

zarn::Result<model::BotChatCompletionResponse> Client::CreateBotChatCompletion(
    const zarn::Ctx& ctx, const model::BotChatCompletionRequest& request, const Options& options) const {
  if (request.Stream) return zarn::Fail(model::ErrChatCompletionStreamNotSupported());
  model::BotChatCompletionRequest copy = request;
  // A bot id replaces the model both in the body and in the model id given to DoInto: BotID bot-1
  // with Model m sends bot-1 as the model. With an empty BotID the Model goes out unchanged.
  if (!copy.BotID.empty()) copy.Model = copy.BotID;
  const std::string model_id = copy.Model;
  return DoInto<model::BotChatCompletionResponse>(*this, ctx, "POST", "/bots/chat/completions", model_id,
                                                  WithOwnBody(options, RequestBody::Of(std::move(copy))));
}

zarn::Result<std::unique_ptr<BotChatCompletionStreamReader>> Client::CreateBotChatCompletionStream(
    const zarn::Ctx& ctx, const model::BotChatCompletionRequest& request, const Options& options) const {
  model::BotChatCompletionRequest copy = request;
  if (!copy.BotID.empty()) copy.Model = copy.BotID;
  // Set on the copy, whatever the caller chose, because the reply is read as a stream; the bot id
  // rule is that of CreateBotChatCompletion.
  copy.Stream = true;
  const std::string model_id = copy.Model;
  return OpenReader<BotChatCompletionStreamReader>(*this, ctx, "/bots/chat/completions", model_id,
                                                   WithOwnBody(options, RequestBody::Of(std::move(copy))));
}

zarn::Result<model::EmbeddingResponse> Client::CreateEmbeddings(const zarn::Ctx& ctx,
                                                                const model::EmbeddingRequestConverter& converter,
                                                                const Options& options) const {
  model::EmbeddingRequest request = converter.Convert();
  const std::string model_id = request.Model;
  // Read before the request is moved into the body. The format decides which reply type is
  // decoded: base64 replies pass through EmbeddingResponseBase64 and are converted at the end, so
  // callers get an EmbeddingResponse either way.
  const bool base64 = request.EncodingFormat == "base64";
  auto all = WithOwnBody(options, RequestBody::Of(std::move(request)));
  if (!base64) return DoInto<model::EmbeddingResponse>(*this, ctx, "POST", "/embeddings", model_id, all);
  auto encoded = DoInto<model::EmbeddingResponseBase64>(*this, ctx, "POST", "/embeddings", model_id, all);
  if (!encoded) return zarn::Fail(encoded.error());
  return encoded->ToEmbeddingResponse();
}

zarn::Result<model::MultimodalEmbeddingResponse> Client::CreateMultiModalEmbeddings(
    const zarn::Ctx& ctx, const model::MultiModalEmbeddingRequest& request, const Options& options) const {
  // Same two-way decoding as CreateEmbeddings. The request is not moved here, so request.Model can
  // still be read in the calls below.
  const bool base64 = request.EncodingFormat == "base64";
  auto all = WithOwnBody(options, RequestBody::Of(request));
  if (!base64) {
    return DoInto<model::MultimodalEmbeddingResponse>(*this, ctx, "POST", "/embeddings/multimodal", request.Model,
                                                      all);
  }
  auto encoded = DoInto<model::MultiModalEmbeddingResponseBase64>(*this, ctx, "POST", "/embeddings/multimodal",
                                                                  request.Model, all);
  if (!encoded) return zarn::Fail(encoded.error());
  return encoded->ToMultiModalEmbeddingResponse();
}

zarn::Result<model::TokenizationResponse> Client::CreateTokenization(
    const zarn::Ctx& ctx, const model::TokenizationRequestConverter& converter, const Options& options) const {
  model::TokenizationRequest request = converter.Convert();
  const std::string model_id = request.Model;
  return DoInto<model::TokenizationResponse>(*this, ctx, "POST", "/tokenization", model_id,
                                             WithOwnBody(options, RequestBody::Of(std::move(request))));
}

zarn::Result<model::ImagesResponse> Client::GenerateImages(const zarn::Ctx& ctx,
                                                           const model::GenerateImagesRequest& request,
                                                           const Options& options) const {
  // Checked before the images, so a client without an API key gets ErrAKSKNotSupported even when
  // its image list is bad too.
  if (config_.api_key.empty()) return zarn::Fail(model::ErrAKSKNotSupported());
  if (zarn::Error err = request.NormalizeImages()) return zarn::Fail(err);
  return DoInto<model::ImagesResponse>(*this, ctx, "POST", "/images/generations", request.Model,
                                       WithOwnBody(options, RequestBody::Of(request)));
}

zarn::Result<std::unique_ptr<ImageGenerationStreamReader>> Client::GenerateImagesStreaming(
    const zarn::Ctx& ctx, const model::GenerateImagesRequest& request, const Options& options) const {
  if (config_.api_key.empty()) return zarn::Fail(model::ErrAKSKNotSupported());
  if (zarn::Error err = request.NormalizeImages()) return zarn::Fail(err);
  // The stream flag is set on the JSON form of the request rather than on the record, so the const
  // request stays unchanged; the body is then sent as ready-made bytes.
  auto object = StructToMap(request);
  if (!object) return zarn::Fail(object.error());
  // Assigning by key to a JSON array, string or number would throw in nlohmann::json, so such a
  // value is turned into an error first.
  if (!object->is_object()) return zarn::Fail(zarn::Error::New("image generation request is not a JSON object"));
  (*object)["stream"] = true;
  auto text = zarn::jsonx::Encode(nlohmann::ordered_json(*object),
                                  {.indent = 0, .escape_html = true, .trailing_newline = false});
  if (!text) return zarn::Fail(text.error());
  return OpenReader<ImageGenerationStreamReader>(*this, ctx, "/images/generations", request.Model,
                                                 WithOwnBody(options, RequestBody::Bytes(std::move(*text))));
}

zarn::Result<model::CreateContentGenerationTaskResponse> Client::CreateContentGenerationTask(
    const zarn::Ctx& ctx, const model::CreateContentGenerationTaskRequest& request, const Options& options) const {
  if (config_.api_key.empty()) return zarn::Fail(model::ErrAKSKNotSupported());
  return DoInto<model::CreateContentGenerationTaskResponse>(*this, ctx, "POST", kTasksPath, request.Model,
                                                            WithOwnBody(options, RequestBody::Of(request)));
}

// Adds no body and passes an empty model id. The task id is not checked: an empty one asks for the
// path ending in a slash.
zarn::Result<model::GetContentGenerationTaskResponse> Client::GetContentGenerationTask(
    const zarn::Ctx& ctx, const model::GetContentGenerationTaskRequest& request, const Options& options) const {
  if (config_.api_key.empty()) return zarn::Fail(model::ErrAKSKNotSupported());
  return DoInto<model::GetContentGenerationTaskResponse>(*this, ctx, "GET",
                                                         std::string(kTasksPath) + "/" + request.ID, "", options);
}

// Has no reply value to give, so it calls Do itself instead of DoInto and must build the full URL
// first. Success is an Error that tests false.
zarn::Error Client::DeleteContentGenerationTask(const zarn::Ctx& ctx,
                                                const model::DeleteContentGenerationTaskRequest& request,
                                                const Options& options) const {
  if (config_.api_key.empty()) return model::ErrAKSKNotSupported();
  return Do(ctx, "DELETE", FullURL(std::string(kTasksPath) + "/" + request.ID), "", nullptr, options);
}

zarn::Result<model::CreateContextResponse> Client::CreateContext(const zarn::Ctx& ctx,
                                                                 const model::CreateContextRequest& request,
                                                                 const Options& options) const {
  return DoInto<model::CreateContextResponse>(*this, ctx, "POST", "/context/create", request.Model,
                                              WithOwnBody(options, RequestBody::Of(request)));
}

zarn::Result<model::ChatCompletionResponse> Client::CreateContextChatCompletion(
    const zarn::Ctx& ctx, const model::ContextChatCompletionRequest& request, const Options& options) const {
  if (request.Stream) return zarn::Fail(model::ErrChatCompletionStreamNotSupported());
  return DoInto<model::ChatCompletionResponse>(*this, ctx, "POST", "/context/chat/completions", request.Model,
                                               WithOwnBody(options, RequestBody::Of(request)));
}

zarn::Result<std::unique_ptr<ChatCompletionStreamReader>> Client::CreateContextChatCompletionStream(
    const zarn::Ctx& ctx, const model::ContextChatCompletionRequest& request, const Options& options) const {
  model::ContextChatCompletionRequest copy = request;
  // Set on a copy, so one request record can serve the plain call and then the streaming one.
  copy.Stream = true;
  const std::string model_id = copy.Model;
  return OpenReader<ChatCompletionStreamReader>(*this, ctx, "/context/chat/completions", model_id,
                                                WithOwnBody(options, RequestBody::Of(std::move(copy))));
}

zarn::Result<model::ListContentGenerationTasksResponse> Client::ListContentGenerationTasks(
    const zarn::Ctx& ctx, const model::ListContentGenerationTasksRequest& request, const Options& options) const {
  if (config_.api_key.empty()) return zarn::Fail(model::ErrAKSKNotSupported());
  zarn::url::Values query;
  // An unset, zero or negative page number or size is left out of the query.
  if (request.PageNum && *request.PageNum > 0) query.Set("page_num", std::to_string(*request.PageNum));
  if (request.PageSize && *request.PageSize > 0) query.Set("page_size", std::to_string(*request.PageSize));
  // An absent filter adds nothing; inside it, an unset and an empty text are treated alike and
  // left out.
  if (const auto& f = request.Filter) {
    if (f->Status && !f->Status->empty()) query.Set("filter.status", *f->Status);
    if (f->Model && !f->Model->empty()) query.Set("filter.model", *f->Model);
    if (f->ServiceTier && !f->ServiceTier->empty()) query.Set("filter.service_tier", *f->ServiceTier);
    // Add keeps one entry per id where Set would hold a single value. Order and empty ids are
    // preserved, so t2, an empty id and t1 become three filter.task_ids entries.
    for (const auto& id : f->TaskIDs) query.Add("filter.task_ids", id);
  }
  // The question mark is appended even to an empty query, giving a target that ends in it. The
  // encoded keys come out sorted, so the filter entries precede page_num whatever the order of the
  // calls above.
  return DoInto<model::ListContentGenerationTasksResponse>(*this, ctx, "GET",
                                                           std::string(kTasksPath) + "?" + query.Encode(), "", options);
}

}  // namespace halvex::zarnruntime
