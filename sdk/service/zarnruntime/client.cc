/*
 * Builds the client's configuration, turns a call into an HTTP request, sends it and sorts the
 * outcome into a decoded result or a typed error. Do runs NewRequest and then SendRequest inside
 * Retry, so every attempt gets its own request id, credentials and freshly encoded body.
 * OpenStream follows the same path but hands back the response with its body unread. Failures
 * found before or during sending are given an HTTP-like status as well, because NeedRetryError
 * decides mostly by status.
 */
#include "sdk/service/zarnruntime/client.h"

#include "sdk/service/zarnruntime/e2ee.h"

#include <algorithm>
#include <ctime>

#include "base/core/strings.h"
#include "base/hosts/hosts.h"
#include "base/jsonx/scan.h"
#include "sdk/halvex/halvexerr/halvexerr.h"
#include "sdk/service/zarnruntime/model/errors.h"

namespace halvex::zarnruntime {

namespace {

using zarn::httpx::Header;

// Sent with each request and looked up again in the reply's headers by HandleErrorResp, so both
// sides depend on this one name.
constexpr std::string_view kRequestIdHeader = "X-Client-Request-Id";

std::shared_ptr<const zarn::httpx::Client> DefaultHTTPClient() {
  zarn::httpx::ClientOptions opts;
  opts.timeout = std::chrono::duration_cast<std::chrono::milliseconds>(kDefaultTimeout);
  return std::make_shared<const zarn::httpx::Client>(opts);
}

}  // namespace

// Fields whose names differ only in case end up in one list, in the order they came. GetRetryAfter
// looks its key up by exact spelling and so relies on the canonical form made here.
model::HeaderMap ToHeaderMap(const Header& h) {
  model::HeaderMap m;
  for (const auto& [k, v] : h.Fields()) m[zarn::httpx::CanonicalHeaderKey(k)].push_back(v);
  return m;
}

// ---- configuration ----

ConfigOption WithBaseUrl(std::string url) {
  return [url = std::move(url)](ClientConfig& c) {
    c.BaseURL = url;
    // Takes off a single slash: "/api/v3/" becomes "/api/v3", while a value ending in two slashes
    // keeps one.
    if (!c.BaseURL.empty() && c.BaseURL.back() == '/') c.BaseURL.pop_back();
  };
}
ConfigOption WithRegion(std::string region) {
  return [region = std::move(region)](ClientConfig& c) { c.region = region; };
}
ConfigOption WithHTTPClient(std::shared_ptr<const zarn::httpx::Client> client) {
  return [client = std::move(client)](ClientConfig& c) { c.HTTPClient = client; };
}
ConfigOption WithRetryTimes(int times) {
  return [times](ClientConfig& c) { c.RetryTimes = times; };
}
ConfigOption WithBackoff(Backoff backoff) {
  return [backoff = std::move(backoff)](ClientConfig& c) { c.backoff = backoff; };
}
ConfigOption WithClock(std::shared_ptr<const zarn::Clock> clock) {
  return [clock = std::move(clock)](ClientConfig& c) { c.clock = clock; };
}
ConfigOption WithRandom(std::shared_ptr<const zarn::RandomSource> random) {
  return [random = std::move(random)](ClientConfig& c) { c.random = random; };
}
ConfigOption WithResourceKeySource(std::shared_ptr<ResourceKeySource> source) {
  return [source = std::move(source)](ClientConfig& c) { c.resource_keys = source; };
}
ConfigOption WithRequestEncrypter(std::shared_ptr<RequestEncrypter> encrypter) {
  return [encrypter = std::move(encrypter)](ClientConfig& c) { c.encrypter = encrypter; };
}
ConfigOption WithBatchMaxParallel(int n) {
  return [n](ClientConfig& c) { c.batchMaxParallel = n; };
}
ConfigOption WithBatchTransport(std::shared_ptr<zarn::httpx::Transport> transport) {
  return [transport = std::move(transport)](ClientConfig& c) { c.BatchTransport = transport; };
}
ConfigOption WithBatchSleep(Sleeper sleep) {
  return [sleep = std::move(sleep)](ClientConfig& c) { c.batch_sleep = sleep; };
}

ConfigOption WithFilePolling(std::chrono::milliseconds interval, std::chrono::milliseconds timeout) {
  return [interval, timeout](ClientConfig& c) {
    c.FilePollInterval = interval;
    c.FilePreprocessTimeout = timeout;
  };
}

ClientConfig NewClientConfig(std::string api_key, std::string ak, std::string sk,
                             const std::vector<ConfigOption>& options) {
  ClientConfig c;
  c.api_key = std::move(api_key);
  c.ak = std::move(ak);
  c.sk = std::move(sk);
  c.BaseURL = zarn::hosts::ForRegion(zarn::hosts::kDataPlane, kDefaultRegion, zarn::Env::FromProcess()) + "/api/v3";
  c.HTTPClient = DefaultHTTPClient();
  // Options run after the defaults and in the caller's order, so an option replaces a default and
  // a later option replaces an earlier one.
  for (const auto& opt : options) opt(c);
  return c;
}

RequestOption WithCustomHeader(std::string key, std::string value) {
  // The captured strings are copied, not moved out, because NewRequest applies the same option
  // again on each attempt. Set replaces a value the header already has.
  return [key = std::move(key), value = std::move(value)](RequestOptions& o) { o.header.Set(key, value); };
}
RequestOption WithBody(RequestBody body) {
  return [body = std::move(body)](RequestOptions& o) { o.body = body; };
}

// ---- bodies ----

RequestBody RequestBody::Bytes(std::string raw) {
  // The text is wrapped once, outside the lambda; each attempt then shares the same Body and
  // copies only the pointer.
  auto body = zarn::httpx::Body::FromString(std::move(raw));
  return FromEncoder([body]() -> zarn::Result<Encoded> { return Encoded{body, "application/json", ""}; });
}

RequestBody RequestBody::Stream(std::shared_ptr<const zarn::httpx::Body> body) {
  return FromEncoder([body]() -> zarn::Result<Encoded> { return Encoded{body, "application/json", ""}; });
}

zarn::Result<RequestBody::Encoded> RequestBody::Encode() const {
  // A default Encoded has a null body and an empty query, so NewRequest adds neither a body nor a
  // content type.
  if (!encode_) return Encoded{};
  return encode_();
}

// ---- replies ----

namespace {

// Parses the first JSON value of the text and ignores what follows it. Blank text gives ErrEOF,
// while a value cut off midway gives ErrUnexpectedEOF; NeedRetryError tests for the first of
// these, so the two must stay apart.
zarn::Result<nlohmann::json> firstJSONValue(std::string_view s) {
  size_t start = 0;
  while (start < s.size() && zarn::jsonx::internal::IsSpace(s[start])) ++start;
  if (start == s.size()) return zarn::Fail(zarn::httpx::ErrEOF());
  auto parsed = zarn::jsonx::Parse(s);
  if (parsed) return parsed;
  const auto* syntax = zarn::AsError<zarn::jsonx::SyntaxError>(parsed.error());
  // Data after a complete value is recognised by the parser's message, so this text has to match
  // its wording. The offset then serves as the length of the first value, and only that prefix is
  // parsed again.
  if (syntax && parsed.error().Text().find("after top-level value") != std::string::npos) {
    return zarn::jsonx::Parse(s.substr(0, syntax->offset));
  }
  if (parsed.error().Text() == "unexpected end of JSON input") return zarn::Fail(zarn::httpx::ErrUnexpectedEOF());
  return parsed;
}

}  // namespace

// Reads the whole answer before parsing, so a read error is returned as it is and takes precedence
// over any syntax error.
zarn::Result<nlohmann::json> DecodeFirstJSON(zarn::httpx::Reader& body) {
  auto text = zarn::httpx::ReadAnswer(body);
  if (!text) return zarn::Fail(text.error());
  return firstJSONValue(*text);
}

zarn::Error TextSink::Decode(zarn::httpx::Reader& body) {
  auto all = zarn::httpx::ReadAnswer(body);
  if (!all) return all.error();
  text_ = std::move(*all);
  return {};
}

// Turns a failed reply into an APIError when its body holds an error object, and otherwise into a
// RequestError with the same status and the reason the body could not be used.
zarn::Error HandleErrorResp(int status, const Header& header, zarn::httpx::Reader& body) {
  std::string request_id = header.Get(kRequestIdHeader);
  auto text = zarn::httpx::ReadErrorAnswer(body);
  // A body that could not be read takes the same way out as one that is not JSON, so the status
  // and request id are kept in both cases.
  auto j = text ? firstJSONValue(*text) : zarn::Result<nlohmann::json>(zarn::Fail(text.error()));
  if (!j) return model::NewRequestError(status, j.error(), request_id);
  model::ErrorResponse resp;
  if (auto r = zarn::reflect::FromJSON(*j, resp); !r) {
    // A partly read error object stands in for the cause, as the decoder
    // leaves it.
    return model::NewRequestError(status, r.error(), request_id);
  }
  // Valid JSON without an error object leaves no cause to report, only the status and the id.
  if (!resp.Error) return model::NewRequestError(status, {}, request_id);
  // Status and id come from the HTTP reply and overwrite whatever the decoded object held, since
  // NeedRetryError reads this status.
  resp.Error->HTTPStatusCode = status;
  resp.Error->RequestId = request_id;
  return model::NewAPIError(std::move(*resp.Error));
}

// ---- request ids, resource types, retry rules ----

std::string ResourceTypeOf(std::string_view model_id) {
  // Tested before the shorter prefix, which would match as well: "ep-m-1" is a presetendpoint,
  // "ep-1" an endpoint. A name with none of the prefixes falls through to presetendpoint.
  if (model_id.starts_with("ep-m-")) return "presetendpoint";
  if (model_id.starts_with("ep-")) return "endpoint";
  if (model_id.starts_with("bot-")) return "bot";
  return "presetendpoint";
}

// The id is the local time as fourteen digits followed by twenty hex digits, 34 characters for a
// four-digit year. A 64-bit number fills at most sixteen hex digits, so the second part starts
// with at least four zeros; 255 would end in "00FF".
std::string GenRequestId(const zarn::Clock& clock, const zarn::RandomSource& random) {
  std::time_t t = std::chrono::system_clock::to_time_t(clock.Now());
  std::tm local{};
  localtime_r(&t, &local);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y%m%d%H%M%S", &local);
  std::array<uint8_t, 8> b{};
  uint64_t n = 0;
  // If the random source fails, n stays zero and the id keeps its length and form.
  if (random.Fill(b)) std::memcpy(&n, b.data(), b.size());
  char hex[32];
  std::snprintf(hex, sizeof hex, "%020llX", static_cast<unsigned long long>(n));
  return std::string(stamp) + hex;
}

bool NeedRetryError(const zarn::Error& err) {
  if (const auto* api = zarn::AsError<model::APIError>(err)) {
    // An APIError is settled by its status alone: 429 and 503 are tried again, 400 and 404 are
    // not.
    return api->HTTPStatusCode >= 500 || api->HTTPStatusCode == 429;
  }
  if (zarn::IsError(err, zarn::httpx::ErrEOF())) return true;
  // Transport failures also pass this test, because SendOn and OpenStream report them with status
  // 500.
  if (const auto* req = zarn::AsError<model::RequestError>(err)) return req->HTTPStatusCode >= 500;
  return false;
}

// Returns whole seconds, or 0 when there is no header map, no such field, an empty list or a value
// that ParseDigitsInt64 does not accept, such as an HTTP date. Only the first value counts.
int64_t GetRetryAfter(const model::ReplyHeader& header) {
  const model::HeaderMap* m = header.GetHeader();
  if (!m) return 0;
  auto it = m->find("Retry-After");
  if (it == m->end() || it->second.empty()) return 0;
  return zarn::ParseDigitsInt64(it->second.front()).value_or(0);
}

// ---- the client ----

Client::Client(ClientConfig config) : config_(std::move(config)) {
  // A caller's option may have set a null client. It is filled in before the encrypter is built,
  // because that takes a copy of this pointer.
  if (!config_.HTTPClient) config_.HTTPClient = DefaultHTTPClient();
  if (!config_.encrypter) {
    config_.encrypter = std::make_shared<E2eeEncrypter>(
        E2eeOptions{config_.BaseURL, config_.HTTPClient, config_.clock, encryption::CertificateCache("", config_.clock), {}});
  }
  // Batch calls go through a transport of their own with a limit per host. The limit is raised to
  // at least 0 before the cast, since -1 would otherwise become a huge size_t.
  batch_transport_ = std::make_shared<zarn::httpx::HostLimitTransport>(
      config_.BatchTransport ? config_.BatchTransport : zarn::httpx::NewCurlTransport(),
      static_cast<size_t>(std::max(config_.batchMaxParallel, 0)));
  // Unlike DefaultHTTPClient, no timeout is set here, so kDefaultTimeout does not apply to batch
  // calls.
  zarn::httpx::ClientOptions batch_opts;
  batch_opts.transport = batch_transport_;
  batch_http_ = std::make_shared<const zarn::httpx::Client>(batch_opts);
  breakers_ = std::make_shared<ModelBreakerProvider>(config_.clock, config_.batch_sleep);
}

std::shared_ptr<Client> NewClientWithApiKey(std::string api_key, const std::vector<ConfigOption>& options) {
  return std::make_shared<Client>(NewClientConfig(std::move(api_key), "", "", options));
}

std::shared_ptr<Client> NewClientWithAccessKey(std::string ak, std::string sk,
                                               const std::vector<ConfigOption>& options) {
  // The empty API key is what sends SetCommonHeaders on to the resource key source.
  return std::make_shared<Client>(NewClientConfig("", std::move(ak), std::move(sk), options));
}

std::string Client::GenRequestId() const {
  return zarnruntime::GenRequestId(zarn::ClockOr(config_.clock), zarn::RandomOr(config_.random));
}

// Sets the Authorization header, replacing one the caller may have set. A configured API key is
// used at once, without looking at the model id or project; otherwise a key is fetched for the
// resource, which may involve the context.
zarn::Error Client::SetCommonHeaders(const zarn::Ctx& ctx, RequestOptions& options, std::string_view resource_type,
                                     std::string_view model_id, const std::string& request_id) const {
  if (!config_.api_key.empty()) {
    options.header.Set("Authorization", "Bearer " + config_.api_key);
    return {};
  }
  if (resource_type == "endpoint" && !model_id.starts_with("ep-")) {
    return model::NewRequestError(400, model::ErrEndpointKeyWithoutEndpoint(), request_id);
  }
  if (resource_type == "bot" && !model_id.starts_with("bot-")) {
    return model::NewRequestError(400, model::ErrBotKeyWithoutBotID(), request_id);
  }
  // The project is taken from the request's headers, so the caller's options must have been
  // applied by now. With access keys, a plain model name counts as a presetendpoint and is refused
  // with 400 if this header is missing.
  std::string project = options.header.Get("X-Project-Name");
  if (resource_type == "presetendpoint" && project.empty()) {
    return model::NewRequestError(400, model::ErrPresetEndpointWithoutProject(), request_id);
  }
  // A missing source is expressed as a failed fetch, so it gets the same wrapping as a real one
  // below.
  zarn::Result<std::string> key = config_.resource_keys
                                      ? config_.resource_keys->ResourceKey(ctx, resource_type, model_id, project)
                                      : zarn::Result<std::string>(zarn::Fail(model::ErrAKSKNotSupported()));
  if (!key) {
    zarn::Error cause = zarn::Error::WithCause("failed to get resource sts token. err=" + key.error().Text(),
                                               key.error());
    if (const auto* failure = halvexerr::Get(key.error());
        failure && failure->kind == halvexerr::Kind::kRequestFailure) {
      // The failed fetch passes on its own status and request id, so a 403 from it ends the call
      // while a 503 is tried again.
      return model::NewRequestError(failure->status_code, cause, failure->request_id);
    }
    // Failures without an HTTP status count as 500, which NeedRetryError accepts for another
    // attempt.
    return model::NewRequestError(500, cause, request_id);
  }
  options.header.Set("Authorization", "Bearer " + *key);
  return {};
}

zarn::Result<zarn::httpx::Request> Client::NewRequest(const zarn::Ctx& ctx, std::string_view method,
                                                      std::string_view url, std::string_view model_id,
                                                      const std::vector<RequestOption>& options) const {
  RequestOptions opts;
  const std::string request_id = GenRequestId();
  // Set before the options run, so an option that sets this header replaces the generated id on
  // the wire.
  opts.header.Set(kRequestIdHeader, request_id);
  const std::string resource_type = ResourceTypeOf(model_id);
  for (const auto& opt : options) opt(opts);

  // Runs after the options because it reads the project header they may set, and before
  // encryption, so a request without credentials is never encrypted.
  if (zarn::Error err = SetCommonHeaders(ctx, opts, resource_type, model_id, request_id)) return zarn::Fail(err);

  const model::ChatRequest* chat = opts.body.ChatRequest();
  // Only the exact value "true" asks for encryption.
  if (opts.header.Get("x-is-encrypted") == "true" && chat && chat->IsStream()) {
    // Encrypt receives opts before its query, body and headers are read below, so any change it
    // makes there goes into the request.
    if (zarn::Error err = config_.encrypter->Encrypt(ctx, model_id, request_id, opts)) {
      return zarn::Fail(model::NewRequestError(400, err, request_id));
    }
  }

  zarn::httpx::Request req;
  req.method = std::string(method);
  req.url = std::string(url);
  if (!opts.query.Empty()) {
    req.url += '?';
    req.url += opts.query.Encode();
  }

  // A value that cannot be encoded is reported as a 400 under this attempt's request id, and
  // nothing is sent.
  auto encoded = opts.body.Encode();
  if (!encoded) return zarn::Fail(model::NewRequestError(400, encoded.error(), request_id));
  if (!encoded->query.empty()) req.url += "?" + encoded->query;
  req.header = std::move(opts.header);
  if (encoded->body) {
    req.body = encoded->body;
    // The encoder's type overrides the caller's, because a multipart form can only be read with
    // the boundary named in it.
    req.header.Set("Content-Type", encoded->content_type);
  }
  return req;
}

// Returns the response whatever its status; only SendRequest and OpenStream turn a bad status into
// an error.
zarn::Result<zarn::httpx::Response> Client::Send(const zarn::Ctx& ctx, zarn::httpx::Request request) const {
  return SendOn(*config_.HTTPClient, ctx, std::move(request));
}

zarn::Error Client::SendRequest(const zarn::Ctx& ctx, zarn::httpx::Request request, ResultSink* result) const {
  return SendRequestOn(*config_.HTTPClient, ctx, std::move(request), result);
}

zarn::Result<zarn::httpx::Response> Client::SendOn(const zarn::httpx::Client& http, const zarn::Ctx& ctx,
                                                   zarn::httpx::Request request) const {
  // Copied out first, because the request is moved into the HTTP client before the id is needed
  // for an error.
  const std::string request_id = request.header.Get(kRequestIdHeader);
  request.header.Set("Accept", "application/json");
  // Only fills a gap, so the multipart type set by NewRequest survives.
  if (request.header.Get("Content-Type").empty()) request.header.Set("Content-Type", "application/json");
  auto resp = http.Do(ctx, std::move(request));
  if (!resp) return zarn::Fail(model::NewRequestError(500, resp.error(), request_id));
  return resp;
}

zarn::Error Client::SendRequestOn(const zarn::httpx::Client& http, const zarn::Ctx& ctx,
                                  zarn::httpx::Request request, ResultSink* result) const {
  const std::string request_id = request.header.Get(kRequestIdHeader);
  auto resp = SendOn(http, ctx, std::move(request));
  if (!resp) return resp.error();
  // The sink gets the headers before the status is checked, so those of a refused reply, such as
  // Retry-After, reach it too.
  if (result) result->SetHeader(ToHeaderMap(resp->header));
  // Statuses 200 to 399 count as success: a 304 goes on to the sink, a 404 to HandleErrorResp.
  if (resp->status < 200 || resp->status >= 400) return HandleErrorResp(resp->status, resp->header, *resp->body);
  if (!result) return {};
  // A reply that cannot be decoded keeps its own status, so a 200 with a malformed body does not
  // look like a server failure to NeedRetryError.
  if (zarn::Error err = result->Decode(*resp->body)) return model::NewRequestError(resp->status, err, request_id);
  return {};
}

zarn::Error Client::Retry(const zarn::Ctx& ctx, const std::function<zarn::Error()>& attempt,
                          const std::function<bool(const zarn::Error&)>& retry_test) const {
  return zarnruntime::Retry(ctx, config_.RetryTimes, config_.backoff, zarn::RandomOr(config_.random), attempt,
                            retry_test);
}

// The same sink serves all attempts, so its headers are those of the latest reply. An error from
// building the request goes through NeedRetryError just like one from sending.
zarn::Error Client::Do(const zarn::Ctx& ctx, std::string_view method, std::string_view url,
                       std::string_view model_id, ResultSink* result,
                       const std::vector<RequestOption>& options) const {
  return Retry(
      ctx,
      [&]() -> zarn::Error {
        auto req = NewRequest(ctx, method, url, model_id, options);
        if (!req) return req.error();
        return SendRequest(ctx, std::move(*req), result);
      },
      NeedRetryError);
}

zarn::Result<zarn::httpx::Response> Client::OpenStream(const zarn::Ctx& ctx, std::string_view method,
                                                      std::string_view url, std::string_view model_id,
                                                      const std::vector<RequestOption>& options,
                                                      std::string* last_request_id) const {
  // A placeholder that a successful attempt replaces; it is not returned when Retry reports an
  // error.
  zarn::Result<zarn::httpx::Response> out = zarn::Fail(zarn::httpx::ErrEOF());
  zarn::Error err = Retry(
      ctx,
      [&]() -> zarn::Error {
        auto req = NewRequest(ctx, method, url, model_id, options);
        if (!req) return req.error();
        const std::string request_id = req->header.Get(kRequestIdHeader);
        // Written before sending, so the caller learns the id even if the attempt fails; a later
        // attempt overwrites it.
        if (last_request_id) *last_request_id = request_id;
        // These headers are set after NewRequest and therefore win over the caller's options and
        // the body's own content type.
        req->header.Set("Content-Type", "application/json");
        req->header.Set("Accept", "text/event-stream");
        req->header.Set("Cache-Control", "no-cache");
        req->header.Set("Connection", "keep-alive");
        auto resp = config_.HTTPClient->Do(ctx, std::move(*req));
        // A failed attempt's key-nonce, if it was encrypted, is never needed.
        if (!resp) {
          config_.encrypter->Forget(request_id);
          return model::NewRequestError(500, resp.error(), request_id);
        }
        if (resp->status < 200 || resp->status >= 400) {
          config_.encrypter->Forget(request_id);
          return HandleErrorResp(resp->status, resp->header, *resp->body);
        }
        // Nothing is forgotten on success, since the body is still unread and an encrypted stream
        // needs its key-nonce to be decrypted.
        out = std::move(resp);
        return {};
      },
      NeedRetryError);
  if (err) return zarn::Fail(err);
  return out;
}

}  // namespace halvex::zarnruntime
