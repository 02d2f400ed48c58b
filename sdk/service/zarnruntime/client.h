// The data-plane client of the platform: what every operation shares. A
// Client is built once from its configuration and options and is safe to use
// from several tasks; Do sends one request with a fresh request id per
// attempt, bearer (or per-resource) authorisation and retries with back-off,
// and decodes the reply into a result record or an error:
//
//   auto client = NewClientWithApiKey(key, {WithBaseUrl(url)});
//   model::ChatCompletionResponse resp;
//   auto sink = Into(resp);
//   zarn::Error err = client->Do(ctx, "POST", client->FullURL("/chat/completions"), req.Model, &sink,
//                                {WithBody(RequestBody::Of(req))});
//
// Failures are model::APIError (the platform answered with an error object)
// or model::RequestError payloads, or the context's error when it ended
// during a wait between attempts.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/core/clock.h"
#include "base/core/ctx.h"
#include "base/core/error.h"
#include "base/core/json_library.h"
#include "base/core/random.h"
#include "base/httpx/host_limit.h"
#include "base/httpx/httpx.h"
#include "base/reflect/record.h"
#include "base/url/url.h"
#include "sdk/service/zarnruntime/body.h"
#include "sdk/service/zarnruntime/breaker.h"
#include "sdk/service/zarnruntime/model/bot.h"
#include "sdk/service/zarnruntime/model/content_generation.h"
#include "sdk/service/zarnruntime/model/embedding.h"
#include "sdk/service/zarnruntime/model/header.h"
#include "sdk/service/zarnruntime/model/image.h"
#include "sdk/service/zarnruntime/retry.h"
#include "sdk/service/zarnruntime/stream.h"

namespace responses {
class ResponsesRequest;
class ResponseObject;
class GetResponseRequest;
class ListInputItemsRequest;
class ListInputItemsResponse;
}  // namespace responses

namespace halvex::zarnruntime {

namespace file {
struct FileMeta;
struct UploadFileRequest;
struct ListFilesRequest;
struct ListFilesResponse;
struct DeleteFileResponse;
}  // namespace file

class ResponsesStreamReader;

inline constexpr std::string_view kDefaultRegion = "cn-beijing";
inline constexpr std::chrono::seconds kDefaultTimeout{600};
inline constexpr uint32_t kDefaultEmptyMessagesLimit = 300;
inline constexpr int kDefaultRetryTimes = 2;
inline constexpr int kDefaultBatchMaxParallel = 3000;

// The per-resource key of the access-key road: a short-lived API key for
// one endpoint, bot or preset endpoint (in a project).
class ResourceKeySource {
 public:
  virtual ~ResourceKeySource() = default;
  virtual zarn::Result<std::string> ResourceKey(const zarn::Ctx& ctx, std::string_view resource_type,
                                                std::string_view resource_id, std::string_view project_name) = 0;
};

struct RequestOptions;

// Encrypts a streamed chat request in place (its body and headers) when the
// request asks for end-to-end encryption.
class RequestEncrypter {
 public:
  virtual ~RequestEncrypter() = default;
  virtual zarn::Error Encrypt(const zarn::Ctx& ctx, std::string_view model_id, const std::string& request_id,
                              RequestOptions& options) = 0;
  // The key-nonce that encrypted the request with this id ("" when none),
  // for the decryption of its streamed answer.
  virtual std::string KeyNonce(const std::string& request_id) const { return {}; }
  // Drops a request's key-nonce once its answer has ended or failed.
  virtual void Forget(const std::string& request_id) {}
};

struct ClientConfig {
  std::string api_key;  // sent as the bearer token when not empty
  std::string ak, sk;   // access-key pair, used only without an API key
  std::string region = std::string(kDefaultRegion);
  std::string BaseURL;  // prefix of every operation path
  // Sends every request; by default bounded by kDefaultTimeout per exchange,
  // the reading of a streamed body included.
  std::shared_ptr<const zarn::httpx::Client> HTTPClient;
  uint32_t EmptyMessagesLimit = kDefaultEmptyMessagesLimit;
  int RetryTimes = kDefaultRetryTimes;  // retries after the first attempt
  Backoff backoff;
  // Local time of request ids.
  std::shared_ptr<const zarn::Clock> clock;
  // Request ids and back-off jitter.
  std::shared_ptr<const zarn::RandomSource> random;
  // The access-key road's keys; without one that road fails.
  std::shared_ptr<ResourceKeySource> resource_keys;
  // End-to-end encryption of streamed chat requests; by default the
  // certificate-backed one of e2ee.h over this configuration.
  std::shared_ptr<RequestEncrypter> encrypter;
  // Most exchanges per host that the batch road has open at once; 0: no bound.
  int batchMaxParallel = kDefaultBatchMaxParallel;
  // What the batch road sends through, under its per-host bound; null: a
  // fresh libcurl transport of its own. The batch road has no time-out.
  std::shared_ptr<zarn::httpx::Transport> BatchTransport;
  // The batch road's pauses (between attempts, at a closed breaker); null:
  // Ctx::SleepFor.
  Sleeper batch_sleep;
  // Local files of a Responses input: how often an uploaded file still
  // "processing" is asked for again, and how long their whole preparation
  // may take.
  std::chrono::milliseconds FilePollInterval{3000};
  std::chrono::milliseconds FilePreprocessTimeout{600000};
};

using ConfigOption = std::function<void(ClientConfig&)>;

// The base URL; exactly one trailing "/" is removed.
ConfigOption WithBaseUrl(std::string url);
// The region of the access-key road (the base URL stays as it is).
ConfigOption WithRegion(std::string region);
ConfigOption WithHTTPClient(std::shared_ptr<const zarn::httpx::Client> client);
ConfigOption WithRetryTimes(int times);
ConfigOption WithBackoff(Backoff backoff);
ConfigOption WithClock(std::shared_ptr<const zarn::Clock> clock);
ConfigOption WithRandom(std::shared_ptr<const zarn::RandomSource> random);
ConfigOption WithResourceKeySource(std::shared_ptr<ResourceKeySource> source);
ConfigOption WithRequestEncrypter(std::shared_ptr<RequestEncrypter> encrypter);
ConfigOption WithBatchMaxParallel(int n);
ConfigOption WithBatchTransport(std::shared_ptr<zarn::httpx::Transport> transport);
ConfigOption WithBatchSleep(Sleeper sleep);
ConfigOption WithFilePolling(std::chrono::milliseconds interval, std::chrono::milliseconds timeout);

// The defaults, the three credentials, then each option in order.
ClientConfig NewClientConfig(std::string api_key, std::string ak, std::string sk,
                             const std::vector<ConfigOption>& options = {});

// What the options of one request build.
struct RequestOptions {
  RequestBody body;
  zarn::httpx::Header header;
  zarn::url::Values query;
};
using RequestOption = std::function<void(RequestOptions&)>;

RequestOption WithCustomHeader(std::string key, std::string value);
// The body; the operation appends its own after the caller's options.
RequestOption WithBody(RequestBody body);

// Where a reply goes: its headers, then its body.
class ResultSink {
 public:
  virtual ~ResultSink() = default;
  virtual void SetHeader(model::HeaderMap header) = 0;
  // Reads the body; a failure is reported with the reply's status.
  virtual zarn::Error Decode(zarn::httpx::Reader& body) = 0;
};

// The first JSON value of a body (data after it is ignored): ErrEOF for a
// body with no value, ErrUnexpectedEOF for one that ends inside it, the
// decoder's text for anything else.
zarn::Result<nlohmann::json> DecodeFirstJSON(zarn::httpx::Reader& body);

// A sink that keeps the reply headers in the record's ReplyHeader (when it
// has one) and decodes the body's JSON into the record.
template <class T>
class RecordSink final : public ResultSink {
 public:
  explicit RecordSink(T& record) : record_(record) {}
  void SetHeader(model::HeaderMap header) override {
    if (model::ReplyHeader* h = model::ReplyHeaderOf(record_)) h->SetHeader(std::move(header));
  }
  zarn::Error Decode(zarn::httpx::Reader& body) override {
    auto j = DecodeFirstJSON(body);
    if (!j) return j.error();
    if (auto r = zarn::reflect::FromJSON(*j, record_); !r) return r.error();
    return {};
  }

 private:
  T& record_;
};

template <class T>
RecordSink<T> Into(T& record) {
  return RecordSink<T>(record);
}

// A sink that takes the whole body as it is.
class TextSink final : public ResultSink {
 public:
  explicit TextSink(std::string& text) : text_(text) {}
  void SetHeader(model::HeaderMap header) override { header_ = std::move(header); }
  zarn::Error Decode(zarn::httpx::Reader& body) override;
  const model::HeaderMap& Header() const { return header_; }

 private:
  std::string& text_;
  model::HeaderMap header_;
};

// "presetendpoint", "endpoint" or "bot", from the model id's prefix.
std::string ResourceTypeOf(std::string_view model_id);

// 14 digits of local time (year to second), then a random 64-bit number in
// upper-case hexadecimal padded with zeros to 20 characters.
std::string GenRequestId(const zarn::Clock& clock, const zarn::RandomSource& random);

// The reply's header fields by canonical name.
model::HeaderMap ToHeaderMap(const zarn::httpx::Header& header);

// Whether Do retries after `err`: an API error with status 429 or >= 500,
// an end of stream, or a request error with status >= 500.
bool NeedRetryError(const zarn::Error& err);

// The reply's Retry-After in whole seconds; 0 when absent or not a number.
int64_t GetRetryAfter(const model::ReplyHeader& header);

class Client {
 public:
  explicit Client(ClientConfig config);

  const ClientConfig& config() const { return config_; }
  // BaseURL followed by `path`.
  std::string FullURL(std::string_view path) const { return config_.BaseURL + std::string(path); }

  // Sends the request with retries; each attempt has a new request id and
  // writes into the same `result` (none: the body is not read).
  zarn::Error Do(const zarn::Ctx& ctx, std::string_view method, std::string_view url, std::string_view model_id,
                 ResultSink* result, const std::vector<RequestOption>& options = {}) const;

  // One attempt's request, with its id in "X-Client-Request-Id"; failures
  // are RequestErrors.
  zarn::Result<zarn::httpx::Request> NewRequest(const zarn::Ctx& ctx, std::string_view method, std::string_view url,
                                                std::string_view model_id,
                                                const std::vector<RequestOption>& options) const;

  // Sends one request and decodes its reply into `result`.
  zarn::Error SendRequest(const zarn::Ctx& ctx, zarn::httpx::Request request, ResultSink* result) const;

  // Sends one request with "Accept: application/json" (and that content
  // type when it has none) and returns the reply with its body still open,
  // whatever its status: the start of SendRequest, for readers of event
  // streams. A transport failure is a RequestError with status 500.
  zarn::Result<zarn::httpx::Response> Send(const zarn::Ctx& ctx, zarn::httpx::Request request) const;

  // Runs `attempt` with the client's retry count, back-off and random source.
  zarn::Error Retry(const zarn::Ctx& ctx, const std::function<zarn::Error()>& attempt,
                    const std::function<bool(const zarn::Error&)>& retry_test) const;

  std::string GenRequestId() const;

  // Opens an event stream with retries around each attempt's request and
  // opening: the reply of the last attempt with its body open, or its
  // failure (an error status is decoded as Do decodes it).
  // `request_id`, when given, receives the id of the last attempt.
  zarn::Result<zarn::httpx::Response> OpenStream(const zarn::Ctx& ctx, std::string_view method, std::string_view url,
                                                 std::string_view model_id, const std::vector<RequestOption>& options,
                                                 std::string* request_id = nullptr) const;

  // ---- operations: each appends its own body after the caller's options ----
  using Options = std::vector<RequestOption>;

  zarn::Result<model::ChatCompletionResponse> CreateChatCompletion(const zarn::Ctx& ctx,
                                                                   const model::CreateChatCompletionRequest& request,
                                                                   const Options& options = {}) const;
  // Sends the request marked as streaming; an answer to a request that was
  // encrypted end to end is decrypted chunk by chunk.
  zarn::Result<std::unique_ptr<ChatCompletionStreamReader>> CreateChatCompletionStream(
      const zarn::Ctx& ctx, const model::CreateChatCompletionRequest& request, const Options& options = {}) const;
  // A bot id, when given, stands in for the model.
  zarn::Result<model::BotChatCompletionResponse> CreateBotChatCompletion(
      const zarn::Ctx& ctx, const model::BotChatCompletionRequest& request, const Options& options = {}) const;
  zarn::Result<std::unique_ptr<BotChatCompletionStreamReader>> CreateBotChatCompletionStream(
      const zarn::Ctx& ctx, const model::BotChatCompletionRequest& request, const Options& options = {}) const;
  // Base64 vectors are returned as floats.
  zarn::Result<model::EmbeddingResponse> CreateEmbeddings(const zarn::Ctx& ctx,
                                                          const model::EmbeddingRequestConverter& converter,
                                                          const Options& options = {}) const;
  zarn::Result<model::MultimodalEmbeddingResponse> CreateMultiModalEmbeddings(
      const zarn::Ctx& ctx, const model::MultiModalEmbeddingRequest& request, const Options& options = {}) const;
  zarn::Result<model::TokenizationResponse> CreateTokenization(const zarn::Ctx& ctx,
                                                               const model::TokenizationRequestConverter& converter,
                                                               const Options& options = {}) const;
  zarn::Result<model::ImagesResponse> GenerateImages(const zarn::Ctx& ctx, const model::GenerateImagesRequest& request,
                                                     const Options& options = {}) const;
  zarn::Result<std::unique_ptr<ImageGenerationStreamReader>> GenerateImagesStreaming(
      const zarn::Ctx& ctx, const model::GenerateImagesRequest& request, const Options& options = {}) const;
  zarn::Result<model::CreateContentGenerationTaskResponse> CreateContentGenerationTask(
      const zarn::Ctx& ctx, const model::CreateContentGenerationTaskRequest& request, const Options& options = {}) const;
  zarn::Result<model::GetContentGenerationTaskResponse> GetContentGenerationTask(
      const zarn::Ctx& ctx, const model::GetContentGenerationTaskRequest& request, const Options& options = {}) const;
  zarn::Error DeleteContentGenerationTask(const zarn::Ctx& ctx, const model::DeleteContentGenerationTaskRequest& request,
                                          const Options& options = {}) const;
  zarn::Result<model::ListContentGenerationTasksResponse> ListContentGenerationTasks(
      const zarn::Ctx& ctx, const model::ListContentGenerationTasksRequest& request, const Options& options = {}) const;

  // ---- the batch road (batch.cc) ----

  // Sends the request through the batch HTTP client, paced by the model's
  // breaker, with no limit on attempts: it ends with success, an error that
  // NeedRetryError refuses, or the end of the context. After a retryable
  // failure a Retry-After of the last answer closes the breaker for that
  // many seconds; each retry follows a pause of 500 to 1500 ms.
  zarn::Error DoBatch(const zarn::Ctx& ctx, std::string_view method, std::string_view url, std::string_view model_id,
                      ResultSink* result, const std::vector<RequestOption>& options = {}) const;

  // A streaming request is refused, as by CreateChatCompletion.
  zarn::Result<model::ChatCompletionResponse> CreateBatchChatCompletion(
      const zarn::Ctx& ctx, const model::CreateChatCompletionRequest& request, const Options& options = {}) const;
  // Base64 vectors are returned as floats.
  zarn::Result<model::EmbeddingResponse> CreateBatchEmbeddings(const zarn::Ctx& ctx,
                                                               const model::EmbeddingRequestConverter& converter,
                                                               const Options& options = {}) const;
  zarn::Result<model::MultimodalEmbeddingResponse> CreateBatchMultiModalEmbeddings(
      const zarn::Ctx& ctx, const model::MultiModalEmbeddingRequest& request, const Options& options = {}) const;

  // Sets the batch road's bound of open exchanges per host (0 or less: none).
  void StartBatchWorker(int n);
  void StopBatchWorker() {}
  zarn::Result<model::CreateContextResponse> CreateContext(const zarn::Ctx& ctx,
                                                           const model::CreateContextRequest& request,
                                                           const Options& options = {}) const;
  zarn::Result<model::ChatCompletionResponse> CreateContextChatCompletion(
      const zarn::Ctx& ctx, const model::ContextChatCompletionRequest& request, const Options& options = {}) const;
  zarn::Result<std::unique_ptr<ChatCompletionStreamReader>> CreateContextChatCompletionStream(
      const zarn::Ctx& ctx, const model::ContextChatCompletionRequest& request, const Options& options = {}) const;

  // The Responses API (responses.h). Before a create request is sent, the
  // local files ("file" URLs) of its input are uploaded and replaced by
  // their file ids in `request`; the streamed variant also marks `request`
  // as streaming.
  zarn::Result<::responses::ResponseObject> CreateResponses(const zarn::Ctx& ctx,
                                                            ::responses::ResponsesRequest& request,
                                                            const Options& options = {}) const;
  zarn::Result<std::unique_ptr<ResponsesStreamReader>> CreateResponsesStream(const zarn::Ctx& ctx,
                                                                             ::responses::ResponsesRequest& request,
                                                                             const Options& options = {}) const;
  zarn::Result<::responses::ResponseObject> GetResponses(const zarn::Ctx& ctx, const std::string& response_id,
                                                         const ::responses::GetResponseRequest& request,
                                                         const Options& options = {}) const;
  zarn::Error DeleteResponse(const zarn::Ctx& ctx, const std::string& response_id, const Options& options = {}) const;
  zarn::Result<::responses::ListInputItemsResponse> ListResponseInputItems(
      const zarn::Ctx& ctx, const std::string& response_id, const ::responses::ListInputItemsRequest& request,
      const Options& options = {}) const;

  // Files (files.h); they address no model.
  zarn::Result<file::FileMeta> UploadFile(const zarn::Ctx& ctx, const file::UploadFileRequest& request,
                                          const Options& options = {}) const;
  zarn::Result<file::FileMeta> RetrieveFile(const zarn::Ctx& ctx, const std::string& file_id,
                                            const Options& options = {}) const;
  zarn::Result<file::ListFilesResponse> ListFiles(const zarn::Ctx& ctx, const file::ListFilesRequest& request,
                                                  const Options& options = {}) const;
  zarn::Result<file::DeleteFileResponse> DeleteFile(const zarn::Ctx& ctx, const std::string& file_id,
                                                    const Options& options = {}) const;

 private:
  zarn::Result<zarn::httpx::Response> SendOn(const zarn::httpx::Client& http, const zarn::Ctx& ctx,
                                             zarn::httpx::Request request) const;
  zarn::Error SendRequestOn(const zarn::httpx::Client& http, const zarn::Ctx& ctx, zarn::httpx::Request request,
                            ResultSink* result) const;
  zarn::Error SetCommonHeaders(const zarn::Ctx& ctx, RequestOptions& options, std::string_view resource_type,
                               std::string_view model_id, const std::string& request_id) const;

  ClientConfig config_;
  std::shared_ptr<zarn::httpx::HostLimitTransport> batch_transport_;
  std::shared_ptr<const zarn::httpx::Client> batch_http_;
  std::shared_ptr<ModelBreakerProvider> breakers_;
};

// A client authenticated by an API key (never empty on the tool's roads).
std::shared_ptr<Client> NewClientWithApiKey(std::string api_key, const std::vector<ConfigOption>& options = {});
// A client authenticated per resource from an access-key pair.
std::shared_ptr<Client> NewClientWithAccessKey(std::string ak, std::string sk,
                                               const std::vector<ConfigOption>& options = {});

// The reply's error body as an APIError, or a RequestError with the reply's
// status, the decoding failure as cause and the request id.
zarn::Error HandleErrorResp(int status, const zarn::httpx::Header& header, zarn::httpx::Reader& body);

}  // namespace halvex::zarnruntime
