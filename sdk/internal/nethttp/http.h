// The HTTP request and response records that the SDK pipeline edits before
// and after a send, the client interface that sends them, the transport
// error forms the retry rules look at, and wire-form dumps for debug logs.
// Header fields and body readers are base/httpx's own types, seen the way
// the pipeline reads them (canonical names, a sorted view, seekable bodies).
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/core/ctx.h"
#include "base/core/error.h"
#include "base/httpx/httpx.h"
#include "sdk/internal/nethttp/io.h"
#include "sdk/internal/nethttp/url.h"

namespace halvex::nethttp {

// "content-type" -> "Content-Type"; a key with bytes that cannot appear in a
// header name is returned unchanged.
using zarn::httpx::CanonicalHeaderKey;

// The header fields of base/httpx with names put in canonical form as they
// are added (as the wire shows them), read by name without regard to case,
// and viewed as a map sorted by canonical name with each name's values in
// the order they were added.
class Header : public zarn::httpx::Header {
 public:
  using Map = std::map<std::string, std::vector<std::string>>;

  Header() = default;
  // The fields of an answer, names as they came.
  explicit Header(zarn::httpx::Header fields) : zarn::httpx::Header(std::move(fields)) {}

  void Set(std::string_view key, std::string_view value) { zarn::httpx::Header::Set(CanonicalHeaderKey(key), value); }
  void Add(std::string_view key, std::string_view value) { zarn::httpx::Header::Add(CanonicalHeaderKey(key), value); }
  // The number of distinct names.
  size_t Size() const { return map().size(); }
  Map map() const;
};

// The marker body of a request that is sent with no body at all.
const ReaderPtr& NoBody();

struct Request {
  std::string Method = "GET";
  URL Url;
  std::string Proto = "HTTP/1.1";
  nethttp::Header Header;
  ReaderPtr Body;  // none, NoBody(), or a stream
  // Yields a fresh copy of the body when the client must send it again.
  std::function<zarn::Result<ReaderPtr>()> GetBody;
  int64_t ContentLength = 0;
  std::string Host;  // the Host the request is sent with; the URL's host when empty
  zarn::Ctx Context = zarn::Ctx::Background();
};

// A request for `method` and `url` with the URL's host as Host.
zarn::Result<std::shared_ptr<Request>> NewRequest(std::string method, std::string_view url);

struct Response {
  std::string Status;  // "200 OK"
  int StatusCode = 0;
  std::string Proto = "HTTP/1.1";
  nethttp::Header Header;
  ReaderPtr Body;
  int64_t ContentLength = -1;  // the body's declared length; -1 when unknown or there is no body
};

// The standard reason text of a status code ("" when unknown).
std::string StatusText(int code);

// What one send gives: a response, an error, or (after a failed redirect)
// both.
struct SendResult {
  std::shared_ptr<Response> response;
  zarn::Error error;
};

// The HTTP client the SDK sends through. Failures carry a URLError payload.
class Client {
 public:
  virtual ~Client();
  // Sends the request, following redirects by the client's own policy.
  virtual SendResult Do(Request& req) = 0;
  // Sends the request once and returns the first answer, redirects included.
  virtual SendResult RoundTrip(Request& req) = 0;
  // The bound on a whole exchange; zero when there is none.
  virtual std::chrono::nanoseconds Timeout() const { return std::chrono::nanoseconds(0); }
};

using ClientPtr = std::shared_ptr<Client>;

// The failure of one operation on a URL ("Post \"https://h/\": <cause>").
struct URLError {
  std::string Op;
  std::string Url;
  zarn::Error Err;
};
zarn::Error NewURLError(std::string op, std::string url, zarn::Error cause);

// A network-level failure; `temporary` answers what the platform calls a
// temporary network error; `op` is "dial", "read" or "write".
struct NetOpError {
  std::string Op;
  bool Temporary = false;
  bool Timeout = false;
};
zarn::Error NewNetOpError(std::string op, std::string text, bool temporary, bool timeout);

// The client's reports of a request that was cancelled by its caller.
const zarn::Error& ErrRequestCanceled();          // "net/http: request canceled"
const zarn::Error& ErrRequestCanceledConn();      // "... while waiting for connection"

// The request in wire form: request line, Host, the other headers sorted,
// a blank line and, when `body` is set, the body. Reading the body replaces
// it with an in-memory copy. Values of `masked` headers are replaced.
zarn::Result<std::string> DumpRequestOut(Request& req, bool body, const std::set<std::string>& masked);

// The status line and headers of a response, sorted, and a blank line.
std::string DumpResponseHead(const Response& resp);

}  // namespace halvex::nethttp
