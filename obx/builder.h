// The request pipeline every object-storage operation goes through: a
// builder per call (URL form, headers and query, body length, signature),
// and the send with retries that rewinds the body and signs again.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/core/ctx.h"
#include "base/core/error.h"
#include "base/httpx/httpx.h"
#include "obx/client.h"
#include "obx/readers.h"
#include "obx/request.h"
#include "obx/retry.h"

namespace zarn::obx {

// Applied to every call that embeds it.
struct GenericInput {
  std::optional<std::chrono::system_clock::time_point> RequestDate;
  std::string RequestHost;
  std::map<std::string, std::string> RequestHeader;
  std::map<std::string, std::string> RequestQuery;
};

// An open file read from its current offset; it can seek and reports what
// is left of it.
class FileReader final : public httpx::Reader, public Seeker {
 public:
  static Result<std::shared_ptr<FileReader>> Open(const std::string& path);
  ~FileReader() override;
  Result<size_t> Read(std::span<char> buf) override;
  Result<int64_t> Seek(int64_t offset, Whence whence) override;
  // Size minus offset; fails when the two do not fit together.
  Result<int64_t> Unread() const;

 private:
  explicit FileReader(int fd) : fd_(fd) {}
  int fd_;
};

// The remaining length of a body of a known kind, -1 when unknown.
int64_t TryResolveLength(const httpx::Reader* body);

using SendFunc = std::function<Result<Response>(const Ctx&, Request&)>;

class RequestBuilder {
 public:
  std::shared_ptr<SignV4> Signer;
  std::string Scheme;
  std::string Host;
  std::string Bucket;
  std::string Object;
  UrlMode URLMode = UrlMode::kVirtualHost;
  std::optional<int64_t> ContentLength;
  url::Values Query;
  HeaderMap Header;
  std::shared_ptr<const Retryer> Retry;
  std::function<Error(Request&)> OnRetry;
  std::shared_ptr<const Classifier> classifier;
  bool IsCustomDomain = false;
  bool DisableEncodingMeta = false;
  std::optional<std::chrono::system_clock::time_point> RequestDate;
  std::string RequestHost;
  bool enableTrailerHeader = false;

  // A non-empty value replaces the header; an empty one changes nothing.
  RequestBuilder& WithHeader(const std::string& name, const std::string& value);
  // Always set, an empty value included ("name=").
  RequestBuilder& WithQuery(const std::string& name, const std::string& value);
  RequestBuilder& WithContentLength(int64_t n) {
    ContentLength = n;
    return *this;
  }
  // Null hook: one that does nothing; null classifier: no retries.
  RequestBuilder& WithRetry(std::function<Error(Request&)> on_retry, std::shared_ptr<const Classifier> c);
  RequestBuilder& WithEnableTrailer(bool on) {
    enableTrailerHeader = on;
    return *this;
  }
  RequestBuilder& SetGeneric(const GenericInput& in);

  // The URL form, the length, the trailer framing and the signature.
  Request Build(const std::string& method, std::shared_ptr<httpx::Reader> body);
  // Builds, then sends through `send` with the retry rule.
  Result<Response> Send(const Ctx& ctx, const std::string& method, std::shared_ptr<httpx::Reader> body,
                        const SendFunc& send);

 private:
  void Frame(Request& req) const;
  void Sign(Request& req) const;
};

// A builder for the bucket and key with the client's settings.
RequestBuilder NewBuilder(const ClientV2& client, const std::string& bucket, const std::string& key);

// Sends through the client's transport and checks the status (a body is
// expected on an error answer unless the method is HEAD).
SendFunc RoundTripper(ClientV2& client, int expected, std::vector<int> extra = {}, bool slow_log = false);

// Seeks the request's body to its start when it can seek.
Error OnRetryFromStart(Request& req);

// "Content-Type" -> canonical form; names with a space or a byte not allowed
// in a header name stay as they are.
std::string CanonicalName(const std::string& name);

// "Mon, 02 Jan 2006 15:04:05 GMT".
std::string HttpDate(std::chrono::system_clock::time_point t);

// Each byte outside the kept set becomes "%XX".
std::string EscapeHeader(std::string_view text, bool content_disposition_set);
std::string EncodeContentDisposition(std::string_view value);

}  // namespace zarn::obx
