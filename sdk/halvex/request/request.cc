/*
 * Builds a request and manages the body that its attempts send. New fills in the fields and
 * installs an empty body; SetBufferBody and SetReaderBody replace it and lead to ResetBody, which
 * puts a fresh view on the HTTP request. The views read the same underlying stream, so
 * GetNextRequestBody closes the old view before it seeks back to BodyStart for the next. Failures
 * in these steps are stored in Error or returned. The remaining functions bind a context, gather
 * or copy request details and adjust the User-Agent and Host.
 */
#include "sdk/halvex/request/request.h"

#include <mutex>
#include <stdexcept>

#include "sdk/halvex/halvexerr/halvexerr.h"
#include "sdk/halvex/types.h"

namespace halvex::request {
namespace {

// The view of the body that one attempt reads. Once closed it reads as
// empty, so a transport still busy with an abandoned attempt cannot take
// bytes from the next one.
class OffsetReader : public nethttp::Reader {
 public:
  explicit OffsetReader(nethttp::ReaderPtr buf) : buf_(std::move(buf)) {}

  // Moving the shared stream here means a view starts at `offset` only if nothing else reads or
  // seeks the stream before its first read.
  static zarn::Result<std::shared_ptr<OffsetReader>> New(nethttp::ReaderPtr buf, int64_t offset) {
    auto s = buf->Seek(offset, nethttp::kSeekStart);
    if (!s) return zarn::Fail(s.error());
    return std::make_shared<OffsetReader>(std::move(buf));
  }

  zarn::Result<size_t> Read(char* p, size_t n) override {
    std::lock_guard lk(mu_);
    if (closed_) return 0;
    return buf_->Read(p, n);
  }
  bool CanSeek() const override { return true; }
  zarn::Result<int64_t> Seek(int64_t offset, int whence) override {
    std::lock_guard lk(mu_);
    return buf_->Seek(offset, whence);
  }
  bool CanClose() const override { return true; }
  zarn::Error Close() override {
    // Taking the lock waits for a read in progress, so after Close returns this view takes no more
    // bytes.
    std::lock_guard lk(mu_);
    closed_ = true;
    return {};
  }

 private:
  std::mutex mu_;
  nethttp::ReaderPtr buf_;
  bool closed_ = false;
};

std::string PortOnly(const std::string& host) {
  size_t colon = host.find(':');
  if (colon == std::string::npos) return "";
  // A colon may belong to an IPv6 address: "[::1]:443" gives "443", "[::1]" gives "".
  size_t bracket = host.find("]:");
  if (bracket != std::string::npos) return host.substr(bracket + 2);
  if (host.find(']') != std::string::npos) return "";
  return host.substr(colon + 1);
}

std::string StripPort(const std::string& host) {
  size_t colon = host.find(':');
  if (colon == std::string::npos) return host;
  size_t bracket = host.find(']');
  if (bracket != std::string::npos) {
    std::string h = host.substr(0, bracket);
    if (!h.empty() && h[0] == '[') h.erase(0, 1);
    return h;
  }
  return host.substr(0, colon);
}

bool IsDefaultPort(std::string scheme, const std::string& port) {
  if (port.empty()) return true;
  for (auto& c : scheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return (scheme == "http" && port == "80") || (scheme == "https" && port == "443");
}

}  // namespace

RequestPtr New(const halvex::Config& cfg, const metadata::ClientInfo& info, const request::Handlers& handlers,
               std::shared_ptr<request::Retryer> retryer, const request::Operation& op, Value params, Value data) {
  // The default goes only into the HTTP request; the operation record keeps its empty method.
  std::string method = op.HTTPMethod.empty() ? "POST" : op.HTTPMethod;
  auto http = std::make_shared<nethttp::Request>();
  http->Method = method;
  // A parse failure is kept rather than returned, so the caller gets a request whose URL was not
  // filled in and whose Error is set.
  zarn::Error err;
  auto u = nethttp::ParseURL(info.Endpoint + op.HTTPPath);
  if (u) {
    http->Url = std::move(*u);
    http->Host = http->Url.Host;
  } else {
    err = halvexerr::New("InvalidEndpointURL", "invalid endpoint uri", u.error());
  }
  SanitizeHostForHeader(*http);

  auto r = std::make_shared<Request>();
  r->Config = cfg;
  r->ClientInfo = info;
  r->Handlers = handlers.Copy();
  r->Retryer = std::move(retryer);
  r->Time = std::chrono::system_clock::now();
  r->ExpireTime = std::chrono::nanoseconds(0);
  r->Operation = std::make_shared<request::Operation>(op);
  r->HTTPRequest = std::move(http);
  r->Params = std::move(params);
  r->Data = std::move(data);
  r->Error = err;
  // Comes last because setting the body uses HTTPRequest and Operation, and ResetBody needs a
  // shared owner for its weak pointer; a failure here would replace the endpoint error.
  r->SetBufferBody("");
  return r;
}

void Request::ApplyOptions(const std::vector<Option>& options) {
  for (const auto& o : options) o(*this);
}

zarn::Ctx Request::Context() const { return context_ ? *context_ : zarn::Ctx::Background(); }

custom::RequestMetadata Request::Meta() const {
  custom::RequestMetadata m;
  m.ServiceName = ClientInfo.ServiceName;
  m.Version = ClientInfo.APIVersion;
  m.Action = Operation->Name;
  m.HttpMethod = Operation->HTTPMethod;
  m.Region = StringValue(Config.Region);
  return m;
}

void Request::SetContext(const zarn::Ctx& ctx) {
  zarn::Ctx bound = ctx;
  if (Config.ExtendContextWithMeta) {
    auto extended = Config.ExtendContextWithMeta(ctx, Meta());
    if (!extended) throw std::logic_error("nil context");
    bound = *extended;
  }
  context_ = bound;
  // The HTTP request is replaced, not edited, so holders of the old pointer keep the old context.
  auto copy = std::make_shared<nethttp::Request>(*HTTPRequest);
  copy->Context = bound;
  HTTPRequest = std::move(copy);
}

void Request::SetBufferBody(std::string bytes) { SetReaderBody(nethttp::NewBytesReader(std::move(bytes))); }

void Request::SetReaderBody(nethttp::ReaderPtr stream) {
  // A stream that cannot seek is wrapped so that it still answers seeks.
  if (!stream->CanSeek()) stream = ReadSeekCloser(std::move(stream));
  Body = stream;
  if (IsReaderSeekable(*stream)) {
    // The body begins where the stream stands now: one already read up to byte 10 is sent from
    // byte 10 on each attempt.
    auto pos = stream->Seek(0, nethttp::kSeekCurrent);
    if (!pos) {
      Error = halvexerr::New("SerializationError", "failed to determine start of request halvexbody", pos.error());
      return;
    }
    BodyStart = *pos;
  }
  ResetBody();
}

void Request::ResetBody() {
  auto body = GetNextRequestBody();
  if (!body) {
    Error = halvexerr::New("SerializationError", "failed to reset request halvexbody", body.error());
    return;
  }
  HTTPRequest->Body = *body;
  // A weak pointer avoids a cycle, since this request owns the HTTP request that holds the
  // function.
  std::weak_ptr<Request> self = weak_from_this();
  HTTPRequest->GetBody = [self]() -> zarn::Result<nethttp::ReaderPtr> {
    auto r = self.lock();
    if (!r) return zarn::Fail("request is gone");
    return r->GetNextRequestBody();
  };
}

zarn::Result<nethttp::ReaderPtr> Request::GetNextRequestBody() {
  // The previous attempt's view of the body is done with; closing a view
  // only marks it closed (the body stays open) and never fails.
  if (safe_body_) (void)safe_body_->Close();
  auto view = OffsetReader::New(Body, BodyStart);
  if (!view) {
    return zarn::Fail(halvexerr::New("SerializationError", "failed to get next request halvexbody reader", view.error()));
  }
  safe_body_ = *view;
  auto len = SeekerLen(*Body);
  if (!len) {
    return zarn::Fail(halvexerr::New("SerializationError", "failed to compute request halvexbody size", len.error()));
  }
  if (*len == 0) return nethttp::NoBody();
  // A negative length leaves the method to decide: GET, HEAD and DELETE go without a body, while
  // others, an empty method included, send the view.
  if (*len > 0) return safe_body_;
  const std::string& m = Operation->HTTPMethod;
  if (m == "GET" || m == "HEAD" || m == "DELETE") return nethttp::NoBody();
  return safe_body_;
}

// Gives the view even when the HTTP request was handed NoBody.
nethttp::ReaderPtr Request::GetBody() const { return safe_body_; }

bool Request::IsBodySeekable() const { return Body && IsReaderSeekable(*Body); }

custom::RequestInfo Request::MergeRequestInfo() const {
  custom::RequestInfo info;
  info.Context = context_;
  info.Request = HTTPRequest;
  info.Response = HTTPResponse;
  info.Name = Operation->Name;
  info.Method = Operation->HTTPMethod;
  info.ClientInfo = ClientInfo;
  info.Header = HTTPRequest ? &HTTPRequest->Header : nullptr;
  if (HTTPRequest) info.URL = HTTPRequest->Url;
  // These two pointers lead into this request, so the result must not be used after it is gone.
  info.Input = &Params;
  info.Output = &Data;
  info.Metadata = Metadata;
  info.Error = Error;
  return info;
}

std::shared_ptr<Request> Request::Copy() const {
  // The body, its current view and the HTTP request stay shared, and HTTPRequest->GetBody still
  // answers from the request that last reset it.
  auto r = std::make_shared<Request>(*this);
  r->Operation = std::make_shared<request::Operation>(*Operation);
  return r;
}

void AddToUserAgent(Request& r, const std::string& token) {
  std::string cur = r.HTTPRequest->Header.Get("User-Agent");
  r.HTTPRequest->Header.Set("User-Agent", cur.empty() ? token : cur + " " + token);
}

HandlerFn MakeAddToUserAgentHandler(const std::string& name, const std::string& version,
                                    const std::vector<std::string>& extra) {
  // For name "x", version "1.0" and extras "a" and "b" the token is "x/1.0/(a; b)".
  std::string token = name + "/" + version;
  if (!extra.empty()) {
    token += "/(";
    for (size_t i = 0; i < extra.size(); i++) {
      if (i) token += "; ";
      token += extra[i];
    }
    token += ")";
  }
  return [token](Request& r) { AddToUserAgent(r, token); };
}

void SanitizeHostForHeader(nethttp::Request& r) {
  std::string host = r.Host.empty() ? r.Url.Host : r.Host;
  std::string port = PortOnly(host);
  // With https, "h:443" becomes "h" and "h:8443" stays; the URL keeps its port either way.
  if (!port.empty() && IsDefaultPort(r.Url.Scheme, port)) r.Host = StripPort(host);
}

std::shared_ptr<nethttp::Request> CopyHTTPRequest(const nethttp::Request& r, nethttp::ReaderPtr body) {
  auto copy = std::make_shared<nethttp::Request>(r);
  copy->Body = std::move(body);
  // Rebuilding the header value by value keeps edits of either request out of the other's; the
  // remaining fields, GetBody included, are copied as they stand.
  copy->Header = nethttp::Header();
  for (const auto& [k, vs] : r.Header.map()) {
    for (const auto& v : vs) copy->Header.Add(k, v);
  }
  return copy;
}

}  // namespace halvex::request
