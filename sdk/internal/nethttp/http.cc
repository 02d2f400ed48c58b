/*
 * Builds requests, gives transport failures a typed payload, and renders requests and responses as
 * wire text for logs. NewRequest parses the URL and copies its host into the request, and the
 * request dump reads those fields back. Both dumps take their header fields from Header::map,
 * which is what makes the names canonical and sorted. The shared NoBody reader is recognised by
 * pointer, not by content.
 */
#include "sdk/internal/nethttp/http.h"

#include <cctype>

#include "base/gofmt/gofmt.h"

namespace halvex::nethttp {
namespace {

class EmptyReader : public Reader {
 public:
  zarn::Result<size_t> Read(char*, size_t) override { return 0; }
  std::optional<int64_t> Len() const override { return 0; }
};

}  // namespace

Header::Map Header::map() const {
  Map m;
  // Names that differ only in case merge here: x-b with 1, then X-B with 2, gives X-B with {1, 2}.
  for (const auto& [k, v] : Fields()) m[CanonicalHeaderKey(k)].push_back(v);
  return m;
}

const ReaderPtr& NoBody() {
  // Allocated once and never freed, so the reference stays valid during static destruction and
  // callers can compare pointers with it.
  static const ReaderPtr* const kNoBody = new ReaderPtr(std::make_shared<EmptyReader>());
  return *kNoBody;
}

zarn::Result<std::shared_ptr<Request>> NewRequest(std::string method, std::string_view url) {
  auto u = ParseURL(url);
  if (!u) return zarn::Fail(u.error());
  auto req = std::make_shared<Request>();
  req->Method = method.empty() ? "GET" : std::move(method);
  req->Url = std::move(*u);
  req->Host = req->Url.Host;
  return req;
}

Client::~Client() = default;

std::string StatusText(int code) { return zarn::httpx::StatusText(code); }

zarn::Error NewURLError(std::string op, std::string url, zarn::Error cause) {
  // The text has to be built before op and url are moved into the payload.
  std::string text = op + " " + zarn::gofmt::Quote(url) + ": " + cause.Text();
  return zarn::Error::WithPayload(std::move(text), URLError{std::move(op), std::move(url), cause}, cause);
}

zarn::Error NewNetOpError(std::string op, std::string text, bool temporary, bool timeout) {
  return zarn::Error::WithPayload(std::move(text), NetOpError{std::move(op), temporary, timeout});
}

const zarn::Error& ErrRequestCanceled() {
  static const zarn::Error* const kErr = new zarn::Error(zarn::Error::New("net/http: request canceled"));
  return *kErr;
}

const zarn::Error& ErrRequestCanceledConn() {
  static const zarn::Error* const kErr =
      new zarn::Error(zarn::Error::New("net/http: request canceled while waiting for connection"));
  return *kErr;
}

zarn::Result<std::string> DumpRequestOut(Request& req, bool body, const std::set<std::string>& masked) {
  std::string payload;
  if (body && req.Body && req.Body != NoBody()) {
    auto all = ReadAll(*req.Body);
    if (!all) return zarn::Fail(all.error());
    payload = std::move(*all);
    // ReadAll drained the stream, so a reader over a copy of the bytes takes its place; payload
    // itself is still needed for the dump.
    req.Body = NewBytesReader(payload);
  }
  auto value_of = [&](const std::string& key, const std::string& v) {
    // The lookup is exact and the keys come from map(), so masked must hold canonical names.
    return masked.count(key) ? std::string("****") : v;
  };
  std::string out = req.Method + " " + req.Url.RequestURI() + " " + req.Proto + "\r\n";
  out += "Host: " + (req.Host.empty() ? req.Url.Host : req.Host) + "\r\n";
  const Header::Map fields = req.Header.map();
  if (auto ua = fields.find("User-Agent"); ua != fields.end()) {
    for (const auto& v : ua->second) out += "User-Agent: " + v + "\r\n";
  }
  if (req.ContentLength > 0) out += "Content-Length: " + std::to_string(req.ContentLength) + "\r\n";
  for (const auto& [k, vs] : fields) {
    // These three have fixed places above, and skipping them here avoids writing them twice.
    if (k == "Host" || k == "User-Agent" || k == "Content-Length") continue;
    for (const auto& v : vs) out += k + ": " + value_of(k, v) + "\r\n";
  }
  out += "\r\n";
  if (body) out += payload;
  return out;
}

std::string DumpResponseHead(const Response& resp) {
  // With an empty Status, code 404 becomes "404 Not Found".
  std::string status = resp.Status.empty() ? std::to_string(resp.StatusCode) + " " + StatusText(resp.StatusCode)
                                           : resp.Status;
  std::string out = resp.Proto + " " + status + "\r\n";
  for (const auto& [k, vs] : resp.Header.map()) {
    for (const auto& v : vs) out += k + ": " + v + "\r\n";
  }
  out += "\r\n";
  return out;
}

}  // namespace halvex::nethttp
