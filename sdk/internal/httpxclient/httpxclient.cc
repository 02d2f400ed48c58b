/*
 * Sends the SDK's requests through base/httpx and wraps the answers for the pipeline. Do and
 * RoundTrip share Send, which copies the request, reads its body into memory, runs the exchange
 * and hands the open body to a BodyReader. Failures of the exchange go through TranslateError,
 * which sorts them by error kind first and by message text last.
 */
#include "sdk/internal/httpxclient/httpxclient.h"

#include <span>

namespace halvex::httpxclient {
namespace {

namespace hx = zarn::httpx;

bool Contains(const std::string& s, const char* part) { return s.find(part) != std::string::npos; }

// The response body of an exchange; closing it ends the exchange.
class BodyReader : public nethttp::Reader {
 public:
  explicit BodyReader(std::unique_ptr<hx::Reader> r) : r_(std::move(r)) {}
  zarn::Result<size_t> Read(char* buf, size_t n) override {
    // After Close there is no reader left, and 0 bytes reads as the end of the body.
    if (!r_) return 0;
    return r_->Read(std::span<char>(buf, n));
  }
  bool CanClose() const override { return true; }
  zarn::Error Close() override {
    r_.reset();
    return {};
  }

 private:
  std::unique_ptr<hx::Reader> r_;
};

}  // namespace

zarn::Error TranslateError(const zarn::Error& err, const std::string& method, const std::string& url) {
  const auto* te = zarn::AsError<hx::TransportError>(err);
  std::string u = te ? te->url : hx::RedactURL(url);
  // The text tests below need the bare cause; the transport error around it has already given its
  // URL.
  zarn::Error cause = te && err.Cause() ? err.Cause() : err;
  const std::string& text = cause.Text();
  zarn::Error mapped;
  // The order matters: cancellation and time-outs are settled before the text, which could also
  // name a failed read or connect.
  if (zarn::IsError(err, zarn::ErrCanceled()) || (te && te->canceled)) {
    mapped = nethttp::ErrRequestCanceled();
  } else if (zarn::IsError(err, zarn::ErrDeadlineExceeded())) {
    mapped = nethttp::NewNetOpError("read", "context deadline exceeded", true, true);
  } else if (te && te->timeout) {
    // "onnect" matches both "Connect" and "connect", so a time-out text with either counts as a
    // dial failure.
    mapped = nethttp::NewNetOpError(Contains(text, "onnect") ? "dial" : "read", text, true, true);
  } else if (Contains(text, "Failed to connect") || Contains(text, "Couldn't connect")) {
    mapped = nethttp::NewNetOpError("dial", text, false, false);
  } else if (Contains(text, "Recv failure")) {
    mapped = nethttp::NewNetOpError(
        "read", Contains(text, "Connection reset") ? "read: connection reset by peer" : "read: " + text, false, false);
  } else if (Contains(text, "Send failure")) {
    std::string what = Contains(text, "Broken pipe")        ? "write: broken pipe"
                       : Contains(text, "Connection reset") ? "write: connection reset by peer"
                                                            : "write: " + text;
    mapped = nethttp::NewNetOpError("write", what, false, false);
  } else {
    mapped = cause;
  }
  return nethttp::NewURLError(hx::MethodWord(method), u, mapped);
}

HttpxClient::HttpxClient(std::shared_ptr<hx::Transport> transport, std::chrono::milliseconds timeout)
    : timeout_(timeout),
      follow_(hx::ClientOptions{transport, timeout, 10}),
      single_(hx::ClientOptions{transport, timeout, 0}) {}

nethttp::SendResult HttpxClient::Do(nethttp::Request& req) { return Send(follow_, req); }
nethttp::SendResult HttpxClient::RoundTrip(nethttp::Request& req) { return Send(single_, req); }

nethttp::SendResult HttpxClient::Send(const hx::Client& client, nethttp::Request& req) {
  hx::Request out;
  out.method = req.Method;
  out.url = req.Url.String();
  // The Host field decides the Host header; the length is the body's own.
  out.host = req.Host;
  out.header = req.Header;
  // Both go from the copy only, so the caller's header set stays as it was.
  out.header.Del("Host");
  out.header.Del("Content-Length");
  if (req.Body && req.Body != nethttp::NoBody()) {
    // This reads req.Body to its end, so sending the request again needs a fresh body. A read
    // failure returns before anything is sent.
    auto data = nethttp::ReadAll(*req.Body);
    if (!data) return {nullptr, nethttp::NewURLError(hx::MethodWord(req.Method), hx::RedactURL(out.url), data.error())};
    out.body = hx::Body::FromString(std::move(*data));
  }
  auto resp = client.Do(req.Context, std::move(out));
  // The URL is built again from req because out has been moved away.
  if (!resp) return {nullptr, TranslateError(resp.error(), req.Method, req.Url.String())};

  auto r = std::make_shared<nethttp::Response>();
  r->StatusCode = resp->status;
  r->Status = std::to_string(resp->status) + " " + nethttp::StatusText(resp->status);
  r->Proto = resp->proto.empty() ? "HTTP/1.1" : resp->proto;
  r->Header = nethttp::Header(std::move(resp->header));
  r->ContentLength = resp->content_length;
  r->Body = std::make_shared<BodyReader>(std::move(resp->body));
  return {r, {}};
}

nethttp::ClientPtr NewClient(const hx::TransportOptions& opts, std::chrono::milliseconds timeout) {
  return std::make_shared<HttpxClient>(hx::NewCurlTransport(opts), timeout);
}

const nethttp::ClientPtr& DefaultClient() {
  // Never deleted, so code running at process exit can still use it.
  static const nethttp::ClientPtr* const kClient = new nethttp::ClientPtr(std::make_shared<HttpxClient>());
  return *kClient;
}

}  // namespace halvex::httpxclient
