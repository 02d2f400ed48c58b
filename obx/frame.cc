/*
 * Carries out the steps the operations share around a request: placing texts in the query and
 * headers, layering the body's readers, choosing how a body is rewound for a retry, sending, and
 * checking or decoding the answer. An Operation gathers its builder and body first, and Send then
 * hands both over with the expected statuses. The rewind hooks work on the body held by the
 * request at retry time, not on the stream they were made from. Values that are unset or empty
 * mostly mean "send nothing" here, so callers need not test for them.
 */
#include "obx/frame.h"

#include <cstring>
#include <ctime>

#include "base/core/json_library.h"
#include "base/core/strings.h"
#include "base/gofmt/gofmt.h"
#include "obx/client.h"

namespace zarn::obx {

// The zero Time is the Unix epoch, but it is written as year 1, Go's zero time. A real time of
// exactly 1970-01-01T00:00:00Z therefore also encodes as unset.
reflect::Value ZarnEncode(const Time& t) {
  if (t.IsZero()) return reflect::Value::String("0001-01-01T00:00:00Z");
  return reflect::Value::String(gofmt::RFC3339(t.t));
}

Error ZarnDecode(const nlohmann::json& j, Time& t) {
  // Null leaves `t` as it was; it does not reset it. On an error `t` is untouched too, since it is
  // assigned only after a successful parse.
  if (j.is_null()) return {};
  if (!j.is_string()) return Error::New("json: cannot unmarshal " + std::string(j.type_name()) + " into Go value of type time.Time");
  auto parsed = gofmt::ParseRFC3339(j.get_ref<const std::string&>());
  if (!parsed) return parsed.error();
  t.t = *parsed;
  return {};
}

Time ParseHttpDate(std::string_view text) {
  // strptime needs a terminated string, which a view does not promise.
  std::string s(text);
  std::tm tm{};
  const char* end = ::strptime(s.c_str(), "%a, %d %b %Y %H:%M:%S GMT", &tm);
  // The whole text must match: anything after "GMT" gives the zero time. timegm then reads the
  // fields as UTC whatever the local zone, so "Thu, 01 Jan 1970 00:00:10 GMT" is 10 seconds past
  // the epoch.
  if (end == nullptr || *end != '\0') return {};
  return Time{std::chrono::system_clock::from_time_t(::timegm(&tm))};
}

std::optional<uint64_t> HeaderUint(const httpx::Header& h, std::string_view name) {
  return ParseDigitsUint64(h.Get(name));
}

std::optional<int64_t> HeaderInt(const httpx::Header& h, std::string_view name) {
  return ParseDigitsInt64(h.Get(name));
}

std::shared_ptr<const Classifier> StatusCodeRule() {
  // Built on the first call, which the language makes thread-safe, and shared by all later ones.
  static const auto rule = std::make_shared<const StatusCodeClassifier>();
  return rule;
}
std::shared_ptr<const Classifier> ServerErrorRule() {
  static const auto rule = std::make_shared<const ServerErrorClassifier>();
  return rule;
}
std::shared_ptr<const Classifier> PartServerErrorRule() {
  static const auto rule = std::make_shared<const PartServerErrorClassifier>();
  return rule;
}

Error CheckSSECAlgorithm(const std::string& algorithm) {
  // The match is exact, so "aes256" is refused.
  if (algorithm.empty() || algorithm == "AES256" || algorithm == "kms") return {};
  return errs::InvalidSSECAlgorithm();
}

Error CheckMetadataDirective(const std::string& directive) {
  if (directive.empty() || directive == "COPY" || directive == "REPLACE") return {};
  return errs::InvalidMetadataDirective();
}

namespace frame_internal {

void PutText(RequestBuilder& b, const reflect::Wire& w, const std::string& text) {
  // An empty text sets nothing, so an earlier value of the same header or query key stays.
  if (text.empty()) return;
  std::string name(w.name);
  if (w.place == reflect::Place::kQuery) {
    b.Query.Set(name, text);
    return;
  }
  // Escaping applies to fields marked so in their table, unless the builder turns it off;
  // Content-Disposition has an encoding of its own.
  if (w.escaped && !b.DisableEncodingMeta) {
    b.WithHeader(name, EqualFoldASCII(name, "Content-Disposition") ? EncodeContentDisposition(text)
                                                                    : EscapeHeader(text, false));
    return;
  }
  b.WithHeader(name, text);
}

void PutMeta(RequestBuilder& b, std::string_view prefix, const std::map<std::string, std::string>& meta) {
  for (const auto& [k, v] : meta) {
    std::string key = b.DisableEncodingMeta ? k : EscapeHeader(k, false);
    std::string value = b.DisableEncodingMeta ? v : EscapeHeader(v, false);
    // Assignment replaces, so keys that differ only in case end as one header and the last in map
    // order wins: with "A" and "a", the value of "a" is sent. Unlike PutText, an empty value still
    // makes a header.
    b.Header[CanonicalName(std::string(prefix) + key)] = {value};
  }
}

}  // namespace frame_internal

std::shared_ptr<httpx::Reader> WrapReader(std::shared_ptr<httpx::Reader> content, int64_t total,
                                          std::shared_ptr<DataTransferListener> listener,
                                          std::shared_ptr<RateLimiter> limiter, std::shared_ptr<CrcReader>* crc,
                                          uint64_t init_crc, bool with_crc, uint64_t expect_crc) {
  std::shared_ptr<httpx::Reader> r = std::move(content);
  // Each layer reads through the one before, so the order of these steps is the nesting. `total`
  // matters only to the listener.
  if (listener) r = std::make_shared<ListenerReader>(r, listener, total);
  if (limiter) r = std::make_shared<LimiterReader>(r, limiter);
  if (with_crc) {
    auto c = std::make_shared<CrcReader>(r, expect_crc, init_crc);
    // Set only when a digest is asked for; otherwise the caller's pointer keeps its value.
    if (crc) *crc = c;
    r = c;
  }
  return r;
}

void SetExpectHeader(const ClientV2& c, RequestBuilder& b, int64_t length) {
  // A threshold of zero or less turns the header off. With a threshold of 1000, a length of 1000
  // sends none, while 1001 or -1 does. The other branch erases, so a value set earlier does not
  // linger.
  if (c.except100ContinueThreshold > 0 && (length < 0 || length > c.except100ContinueThreshold)) {
    b.Header["Expect"] = {"100-continue"};
  } else {
    b.Header.erase("Expect");
  }
}

Error CheckCrc64(const Response& response, const CrcReader* crc) {
  // Without a local digest or the server's header there is nothing to compare, and that counts as
  // success. A header that is present but unreadable is an error.
  if (!crc || !response.Header.Has("X-Obx-Hash-Crc64ecma")) return {};
  auto server = HeaderUint(response.Header, "X-Obx-Hash-Crc64ecma");
  if (!server) return OutputError(response, "obx: server returned invalid crc", true);
  if (*server != crc->Sum64()) {
    return OutputError(response,
                       "obx: crc64 check failed, expected:" + std::to_string(*server) + ", in fact:" +
                           std::to_string(crc->Sum64()),
                       true);
  }
  return {};
}

Result<std::function<Error(Request&)>> SeekBackHook(httpx::Reader* content) {
  auto* s = dynamic_cast<Seeker*>(content);
  if (!s) return std::function<Error(Request&)>();
  auto pos = s->Seek(0, Whence::kCurrent);
  if (!pos) return Fail(pos.error());
  // The start is where the stream stands now, not its beginning: a stream handed over at offset 10
  // goes back to 10 on a retry.
  int64_t start = *pos;
  return std::function<Error(Request&)>([start](Request& req) -> Error {
    // The request's body may be a wrapper around the original stream, so the wrapper itself must
    // be able to seek, or the retry ends with this error.
    auto* seeker = dynamic_cast<Seeker*>(req.Content.get());
    if (!seeker) return NewClientError("Io Reader not support retry");
    auto r = seeker->Seek(start, Whence::kStart);
    return r ? Error() : r.error();
  });
}

Result<BodyRetry> BodyRetryRule(httpx::Reader* content, std::shared_ptr<const Classifier> when_rewindable) {
  // Reset is tried first, so a stream that can both reset and seek uses its own reset.
  if (dynamic_cast<Retryable*>(content)) {
    return BodyRetry{[](Request& req) -> Error {
                       auto* r = dynamic_cast<Retryable*>(req.Content.get());
                       return r ? r->Reset() : Error::New("io Reader not support reset. ");
                     },
                     std::move(when_rewindable)};
  }
  if (dynamic_cast<Seeker*>(content)) {
    auto hook = SeekBackHook(content);
    if (!hook) return Fail(hook.error());
    return BodyRetry{std::move(*hook), std::move(when_rewindable)};
  }
  return BodyRetry{};
}

Operation::Operation(ClientV2& c, const std::string& bucket, const std::string& key,
                     const std::vector<BuilderOption>& options)
    : c_(c), b_(NewBuilder(c, bucket, key, options)) {}

Operation& Operation::Json(const MarshaledInput& body, bool md5) {
  body_ = std::make_shared<BytesReader>(body.data);
  // The digest comes ready-made with the marshaled body, so it matches the bytes sent.
  if (md5) b_.WithHeader("Content-MD5", body.md5);
  return *this;
}

Result<Response> Operation::Send(const Ctx& ctx, const std::string& method, int expected, std::vector<int> extra,
                                 bool slow_log) {
  return b_.Send(ctx, method, body_, RoundTripper(c_, expected, std::move(extra), slow_log));
}

int ExpectedCode(const RequestBuilder& b) {
  // An empty "partNumber" counts as absent, but a "Range" header counts whatever its value.
  if (b.Header.count("Range") || !b.Query.Get("partNumber").empty()) return 206;
  return 200;
}

Error DecodeJson(Response& r, const std::function<Error(const nlohmann::json&)>& into) {
  auto doc = MarshalOutput(r);
  // A body that cannot be read as JSON fails in MarshalOutput and is returned as is; an error from
  // `into` is plain, so it is wrapped here to add the answer's details.
  if (!doc) return doc.error();
  if (Error err = into(*doc)) return OutputError(r, err.Text());
  return {};
}

}  // namespace zarn::obx
