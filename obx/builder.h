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
#include "obx/client_options.h"
#include "obx/readers.h"
#include "obx/request.h"
#include "obx/retry.h"
#include "obx/signer.h"

namespace zarn::obx {

class ClientV2;

// Applied to every call that embeds it.
struct GenericInput {
  std::optional<std::chrono::system_clock::time_point> RequestDate;
  std::string RequestHost;
  std::map<std::string, std::string> RequestHeader;
  std::map<std::string, std::string> RequestQuery;
};

// An open file read from its own offset with pread, so that the position
// is the reader's alone; it can seek and reports what is left of it.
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
  int64_t offset_ = 0;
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
  // Kept for the ranged reads; the builder itself does not send it.
  std::optional<obx::Range> Range;
  url::Values Query;
  HeaderMap Header;
  std::shared_ptr<const Retryer> Retry;
  std::function<Error(Request&)> OnRetry;
  std::shared_ptr<const Classifier> classifier;
  bool IsCustomDomain = false;
  bool DisableEncodingMeta = false;
  std::optional<std::chrono::system_clock::time_point> RequestDate;
  std::string RequestHost;
  // The source of a copy: bucket and key.
  std::optional<std::pair<std::string, std::string>> CopySource;
  // Set for requests to the account-level control endpoint only.
  std::string AccountID;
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
  RequestBuilder& WithCopySource(std::string bucket, std::string key) {
    CopySource.emplace(std::move(bucket), std::move(key));
    return *this;
  }
  RequestBuilder& WithEnableTrailer(bool on) {
    enableTrailerHeader = on;
    return *this;
  }
  RequestBuilder& SetGeneric(const GenericInput& in);

  // The URL form, the length, the trailer framing and the signature.
  Request Build(const std::string& method, std::shared_ptr<httpx::Reader> body);
  // Build without the trailer framing.
  Request BuildControl(const std::string& method, std::shared_ptr<httpx::Reader> body);
  // Builds, then sends through `send` with the retry rule.
  Result<Response> Send(const Ctx& ctx, const std::string& method, std::shared_ptr<httpx::Reader> body,
                        const SendFunc& send);
  // Sends to the control endpoint at `path` as it stands, with the account
  // id header; a retry neither rewinds nor frames the body (the hook may).
  // A non-empty `raw_path` is `path` escaped, sent and signed as it is.
  Result<Response> RequestControl(const Ctx& ctx, const std::string& method, std::shared_ptr<httpx::Reader> body,
                                  const std::string& path, const SendFunc& send, const std::string& raw_path = "");
  // The same for the vectors endpoint, without an account.
  Result<Response> RequestVectors(const Ctx& ctx, const std::string& method, std::shared_ptr<httpx::Reader> body,
                                  const std::string& path, const SendFunc& send);
  // The URL of the built request (no body) signed in its query for
  // `expires`; `extra_signed_headers` are headers its user will send, signed
  // too. Unsigned without a signer.
  Result<std::string> PreSignedURL(const std::string& method, std::chrono::nanoseconds expires,
                                   const std::map<std::string, std::string>& extra_signed_headers = {});

 private:
  // The URL form, the body and its length, and the builder's maps.
  Request Form(const std::string& method, std::shared_ptr<httpx::Reader> body) const;
  void AddCopySource(Request& req) const;
  void Frame(Request& req) const;
  void Sign(Request& req) const;
  // A request made from the builder as it stands, for the control and vector
  // endpoints.
  Request Direct(const std::string& method, std::shared_ptr<httpx::Reader> body, const std::string& path) const;
  // Sends `req` with the retry rule; `reframe`: a retry restores the body as
  // the operation gave it and frames it again.
  Result<Response> SendBuilt(const Ctx& ctx, Request& req, const SendFunc& send, bool reframe);
};

// Adjusts a builder after its defaults, before the retryer is attached.
using BuilderOption = std::function<void(RequestBuilder&)>;

// A builder for the bucket and key with the client's settings.
RequestBuilder NewBuilder(const ClientV2& client, const std::string& bucket, const std::string& key,
                          const std::vector<BuilderOption>& options = {});
// A builder for the account-level control endpoint: the client's control
// scheme, the host "<account id>.<control endpoint>" (empty when the client
// has no control endpoint), no bucket, key or content type.
RequestBuilder NewControlBuilder(const ClientV2& client, const std::string& account_id,
                                 const std::vector<BuilderOption>& options = {});

// Sends through the client's transport and checks the status (a body is
// expected on an error answer unless the method is HEAD).
SendFunc RoundTripper(ClientV2& client, int expected, std::vector<int> extra = {}, bool slow_log = false);

// "/bucket/key?versionId=v": the key escaped as a query component, the
// version id as given and only when non-empty.
std::string CopySourceValue(const std::string& bucket, const std::string& key, const std::string& version_id);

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
