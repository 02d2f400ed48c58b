// The frame of every object-storage operation: the input check, a builder
// for the bucket and key, the per-call extras, a sub-resource, the input
// record placed on the query and in headers from its field table, a JSON
// body with its MD5, the retry rule, the send with the expected status,
// and the decoding of the answer. Each operation is a short function over
// an Operation; the answer's body closes with the Response that holds it.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "base/core/ctx.h"
#include "base/core/error.h"
#include "base/reflect/record.h"
#include "obx/bucket.h"
#include "obx/builder.h"
#include "obx/errors.h"
#include "obx/readers.h"
#include "obx/request.h"
#include "obx/retry.h"

namespace zarn::obx {

// A point in time of a record; the zero time is "not set". In JSON it is an
// RFC 3339 text.
struct Time {
  std::chrono::system_clock::time_point t{};
  bool IsZero() const { return t.time_since_epoch().count() == 0; }
  friend bool operator==(const Time&, const Time&) = default;
};
reflect::Value ZarnEncode(const Time& t);
Error ZarnDecode(const nlohmann::json& j, Time& t);

// An HTTP date (IMF-fixdate) read as UTC; the zero time when unreadable.
Time ParseHttpDate(std::string_view text);
// A header read as a decimal number; nullopt when absent or unreadable.
std::optional<uint64_t> HeaderUint(const httpx::Header& h, std::string_view name);
std::optional<int64_t> HeaderInt(const httpx::Header& h, std::string_view name);

// The headers that describe an object a write makes: how it is served,
// who may read it, where it redirects, and its storage class.
struct ObjectHeaders {
  std::string CacheControl;
  std::string ContentDisposition;
  std::string ContentEncoding;
  std::string ContentLanguage;
  std::string ContentType;
  Time Expires;
  std::string ACL;
  std::string GrantFullControl;
  std::string GrantRead;
  std::string GrantReadAcp;
  std::string GrantWriteAcp;
  std::string WebsiteRedirectLocation;
  std::string StorageClass;
};
ZARN_RECORD(ObjectHeaders, ZARN_FIELD(CacheControl, reflect::InHeader("Cache-Control")),
            ZARN_FIELD(ContentDisposition, reflect::InHeader("Content-Disposition").Escaped()),
            ZARN_FIELD(ContentEncoding, reflect::InHeader("Content-Encoding")),
            ZARN_FIELD(ContentLanguage, reflect::InHeader("Content-Language")),
            ZARN_FIELD(ContentType, reflect::InHeader("Content-Type")),
            ZARN_FIELD(Expires, reflect::InHeader("Expires")), ZARN_FIELD(ACL, reflect::InHeader("X-Obx-Acl")),
            ZARN_FIELD(GrantFullControl, reflect::InHeader("X-Obx-Grant-Full-Control")),
            ZARN_FIELD(GrantRead, reflect::InHeader("X-Obx-Grant-Read")),
            ZARN_FIELD(GrantReadAcp, reflect::InHeader("X-Obx-Grant-Read-Acp")),
            ZARN_FIELD(GrantWriteAcp, reflect::InHeader("X-Obx-Grant-Write-Acp")),
            ZARN_FIELD(WebsiteRedirectLocation, reflect::InHeader("X-Obx-Website-Redirect-Location")),
            ZARN_FIELD(StorageClass, reflect::InHeader("X-Obx-Storage-Class")));

// The shared retry rules.
std::shared_ptr<const Classifier> StatusCodeRule();
std::shared_ptr<const Classifier> ServerErrorRule();
std::shared_ptr<const Classifier> PartServerErrorRule();

// The value checks of the families ("" and the listed texts pass).
Error CheckSSECAlgorithm(const std::string& algorithm);
Error CheckMetadataDirective(const std::string& directive);

namespace frame_internal {
void PutText(RequestBuilder& b, const reflect::Wire& w, const std::string& text);
void PutMeta(RequestBuilder& b, std::string_view prefix, const std::map<std::string, std::string>& meta);

template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};
}  // namespace frame_internal

template <class T>
void WithParams(RequestBuilder& b, const T& record);

namespace frame_internal {
template <class M>
void PutField(RequestBuilder& b, const M& v, const reflect::Wire& w) {
  if constexpr (reflect::IsRecord<M>) {
    WithParams(b, v);
  } else if constexpr (std::is_same_v<M, std::string>) {
    if (w.place != reflect::Place::kNone) PutText(b, w, v);
  } else if constexpr (std::is_same_v<M, bool>) {
    if (w.place != reflect::Place::kNone) PutText(b, w, v ? "true" : "false");
  } else if constexpr (std::is_integral_v<M>) {
    if (w.place != reflect::Place::kNone) PutText(b, w, v == 0 ? std::string(w.fallback) : std::to_string(v));
  } else if constexpr (std::is_same_v<M, Time>) {
    if (w.place != reflect::Place::kNone) PutText(b, w, v.IsZero() ? "" : HttpDate(v.t));
  } else if constexpr (std::is_same_v<M, std::map<std::string, std::string>>) {
    if (w.place == reflect::Place::kHeaders) PutMeta(b, w.name, v);
  } else if constexpr (IsOptional<M>::value) {
    if (v && w.place != reflect::Place::kNone) PutField(b, *v, w);
  }
}
}  // namespace frame_internal

// Puts the fields that carry a place on the builder: query pairs and
// headers with non-empty texts (a flag always, a zero number as its
// default), one prefixed header per map entry; record fields are walked.
template <class T>
void WithParams(RequestBuilder& b, const T& record) {
  reflect::ApplyFields([&](const auto&... f) { (frame_internal::PutField(b, record.*(f.member), f.wire), ...); },
                       ZarnRecordFields(static_cast<const T*>(nullptr)));
}

// The body layers of an upload or download, inside out: the content, the
// progress listener, the rate limiter, the CRC-64 digest (with `expect_crc`
// not 0, a read that reaches the end fails on a different CRC).
std::shared_ptr<httpx::Reader> WrapReader(std::shared_ptr<httpx::Reader> content, int64_t total,
                                          std::shared_ptr<DataTransferListener> listener,
                                          std::shared_ptr<RateLimiter> limiter, std::shared_ptr<CrcReader>* crc,
                                          uint64_t init_crc, bool with_crc, uint64_t expect_crc = 0);

// A retry hook that seeks the request's body back to where `content` stands
// now; empty when the content cannot seek.
Result<std::function<Error(Request&)>> SeekBackHook(httpx::Reader* content);

// The retry rule of a streamed body, by what the caller's stream can do:
// reset itself, else seek (back to where it stands now), else nothing (no
// hook and no retries).
struct BodyRetry {
  std::function<Error(Request&)> hook;
  std::shared_ptr<const Classifier> classifier;
};
Result<BodyRetry> BodyRetryRule(httpx::Reader* content, std::shared_ptr<const Classifier> when_rewindable);

// "Expect: 100-continue" for a body longer than the client's threshold or
// of unknown length (-1); none otherwise.
void SetExpectHeader(const ClientV2& c, RequestBuilder& b, int64_t length);

// Compares the answer's "X-Obx-Hash-Crc64ecma" with the local CRC-64.
Error CheckCrc64(const Response& response, const CrcReader* crc);

// One call of an operation.
class Operation {
 public:
  Operation(ClientV2& c, const std::string& bucket, const std::string& key,
            const std::vector<BuilderOption>& options = {});

  RequestBuilder& builder() { return b_; }
  Operation& Generic(const GenericInput& g) {
    b_.SetGeneric(g);
    return *this;
  }
  // A sub-resource: a query key, with an empty value unless one is given.
  Operation& Sub(const std::string& name, const std::string& value = "") {
    b_.WithQuery(name, value);
    return *this;
  }
  template <class In>
  Operation& Params(const In& in) {
    WithParams(b_, in);
    return *this;
  }
  // A JSON body; with `md5` its "Content-MD5" header.
  Operation& Json(const MarshaledInput& body, bool md5 = true);
  Operation& Body(std::shared_ptr<httpx::Reader> body) {
    body_ = std::move(body);
    return *this;
  }
  Operation& Retry(std::function<Error(Request&)> hook, std::shared_ptr<const Classifier> c) {
    b_.WithRetry(std::move(hook), std::move(c));
    return *this;
  }
  // Sends; a status other than `expected` (or `extra`) is an error.
  // `slow_log` marks the transfer for the slow-transfer log.
  Result<Response> Send(const Ctx& ctx, const std::string& method, int expected, std::vector<int> extra = {},
                        bool slow_log = false);

 private:
  ClientV2& c_;
  RequestBuilder b_;
  std::shared_ptr<httpx::Reader> body_;
};

// 206 for a ranged read ("Range" header or a "partNumber" query), else 200.
int ExpectedCode(const RequestBuilder& b);

// Decodes the answer's JSON over `out`; a failure is a server error with
// the answer's URL, EC and request id.
Error DecodeJson(Response& r, const std::function<Error(const nlohmann::json&)>& into);
template <class Out>
Error DecodeInto(Response& r, Out& out) {
  return DecodeJson(r, [&out](const nlohmann::json& j) -> Error {
    auto ok = reflect::FromJSON(j, out);
    return ok ? Error() : ok.error();
  });
}

}  // namespace zarn::obx
