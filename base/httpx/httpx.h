// The tool's one HTTP layer. Every road (gateway, identity, data plane,
// object storage, documentation, downloads, telemetry, update check) sends
// through it; nothing else in the tool talks to libcurl.
//
// What it does, and only that:
//   - http and https only, also on redirects; TLS is always verified, with an
//     optional CA bundle (file or PEM text);
//   - no proxy unless one is set explicitly (the environment is not read);
//   - no automatic "Expect: 100-continue", no added Accept or Content-Type;
//   - streamed request bodies (files, readers) and streamed response bodies
//     (event streams, large downloads);
//   - a Host override; cancellation and deadlines through zarn::Ctx;
//   - connection reuse across requests of one transport;
//   - redirects followed by the Client within an origin (scheme, host and
//     port); a call that carries credentials is never sent on to another
//     origin (nor from https to http), and a Host override never leaves its
//     origin;
//   - every credential a request carries is remembered among the run's
//     secrets (text::RunSecrets()), so that a peer's text that echoes it is
//     printed masked.
//
// Shapes follow a familiar client: a Transport sends one request (and can be
// wrapped by interceptors or replaced by a fake in tests), a Client adds the
// overall time-out and redirects on top.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/core/ctx.h"
#include "base/core/env.h"
#include "base/core/error.h"
#include "base/url/url.h"

namespace zarn::httpx {

// Header fields in the order they were added; names compare without case.
class Header {
 public:
  Header() = default;
  Header(std::initializer_list<std::pair<std::string, std::string>> init);

  // The first value of `name`, or "" when absent.
  std::string Get(std::string_view name) const;
  std::vector<std::string> Values(std::string_view name) const;
  bool Has(std::string_view name) const;
  // Replaces every field of that name by one.
  void Set(std::string_view name, std::string_view value);
  void Add(std::string_view name, std::string_view value);
  void Del(std::string_view name);

  const std::vector<std::pair<std::string, std::string>>& Fields() const { return fields_; }
  bool empty() const { return fields_.empty(); }

 private:
  std::vector<std::pair<std::string, std::string>> fields_;
};

// "content-type" -> "Content-Type", the canonical form of a header name.
std::string CanonicalHeaderKey(std::string_view name);

// The standard reason phrase of a status code ("Not Found"); "" when the
// code has none.
std::string StatusText(int code);

// The media type of a Content-Type value, lower-cased and without its
// parameters ("application/json" for "Application/JSON; charset=utf-8");
// nothing when the value names no type.
std::optional<std::string> MediaType(std::string_view content_type);

// Takes the pieces of a body in order as they arrive; an error ends the
// transfer with that error.
using Sink = std::function<Error(std::span<const char>)>;

// A body that can hand its bytes on from where it receives them.
class Drainer {
 public:
  virtual ~Drainer() = default;
  // Gives every byte left to `sink`, with no copy into a buffer of the
  // caller's and no pause between pieces; the count given, or the error of
  // the transfer or of the sink.
  virtual Result<int64_t> DrainTo(const Sink& sink) = 0;
};

// A source of bytes read in order.
class Reader {
 public:
  virtual ~Reader() = default;
  // Fills up to buf.size() bytes; 0 means the end has been reached.
  virtual Result<size_t> Read(std::span<char> buf) = 0;
  // The reader's bytes as a Drainer when it can be drained (an answer body
  // as it comes off the network), null when it can only be read. The reader
  // stays the owner, and reading and draining do not mix.
  virtual Drainer* AsDrainer() { return nullptr; }
};

// Reads everything (at most `limit` bytes; the rest is left unread). On a
// read error the bytes read so far are kept in `partial` when it is given.
Result<std::string> ReadAll(Reader& r, size_t limit = std::numeric_limits<size_t>::max(),
                            std::string* partial = nullptr);

// What a peer may make the tool hold in memory. An answer read whole (not
// streamed: event streams and downloads are read piece by piece) holds at
// most kMaxAnswerBytes; an error answer is only ever looked at through its
// first kMaxErrorBodyBytes.
inline constexpr size_t kMaxAnswerBytes = size_t{64} << 20;
inline constexpr size_t kMaxErrorBodyBytes = size_t{1} << 20;

// A whole answer body: more than `limit` bytes fails with
// "answer exceeds <limit> bytes" (the rest is not read).
Result<std::string> ReadAnswer(Reader& r, size_t limit = kMaxAnswerBytes);
// The start of an error answer: at most kMaxErrorBodyBytes, the rest never
// read.
Result<std::string> ReadErrorAnswer(Reader& r);
// The body of an answer with that status: a 2xx body through
// ReadAnswer(limit), any other through ReadErrorAnswer. `declared` is the
// length the answer announced for its body (-1: none): a success answer
// announced past the limit is refused before a byte of it is read, and the
// buffer is sized for the announced length at once, not grown as it comes.
Result<std::string> ReadAnswerOf(int status, Reader& r, size_t limit = kMaxAnswerBytes, int64_t declared = -1);

std::unique_ptr<Reader> StringReader(std::string data);

// The end of a stream where a value was expected ("EOF"), and a stream that
// ended inside one ("unexpected EOF"); compared with IsError.
const Error& ErrEOF();
const Error& ErrUnexpectedEOF();

// A request body. Bodies that can be opened again (bytes, files) let the
// client repeat a request for a 307/308 redirect or a retry; a one-shot
// reader cannot.
class Body {
 public:
  virtual ~Body() = default;
  // Length in bytes, or -1 when unknown (then sent chunked).
  virtual int64_t Length() const = 0;
  virtual bool Replayable() const = 0;
  // A fresh reader from the first byte. A one-shot body fails the second time.
  virtual Result<std::unique_ptr<Reader>> Open() const = 0;
  // The bytes, when the body is held in memory (signers hash them directly).
  virtual const std::string* Bytes() const { return nullptr; }

  static std::shared_ptr<const Body> FromString(std::string data);
  // The file is opened when the request is sent; its size then is the length.
  static std::shared_ptr<const Body> FromFile(std::string path);
  static std::shared_ptr<const Body> FromReader(std::unique_ptr<Reader> r, int64_t length = -1);
  // The bodies one after another, each opened when the reading reaches it
  // (a multipart form streams its files this way). Its length is the sum,
  // or -1 when one of them does not know its own.
  static std::shared_ptr<const Body> Concat(std::vector<std::shared_ptr<const Body>> parts);
};

struct Request {
  std::string method = "GET";
  std::string url;
  Header header;
  // Sent as the Host header instead of the URL's authority; TLS still checks
  // the URL's host. Empty: none.
  std::string host;
  std::shared_ptr<const Body> body;  // null: no body
  // Addresses to use for a host instead of resolving it, as libcurl's
  // resolve entries: "host:port:addr[,addr...]". Empty: the system resolver.
  std::vector<std::string> resolve;
};

// Where the time of one exchange went, in microseconds from its start; -1
// when the step did not happen (a reused connection has no look-up, connect
// or handshake).
struct Timings {
  int64_t dns_us = -1;         // name resolution done
  int64_t connect_us = -1;     // TCP connected
  int64_t tls_us = -1;         // TLS handshake done
  int64_t sent_us = -1;        // request written (body included)
  int64_t first_byte_us = -1;  // first byte of the answer
  bool reused = false;         // the connection came from the pool
  std::string remote_ip;       // the address that answered
};

struct Response {
  int status = 0;
  std::string proto;  // "HTTP/1.1", "HTTP/2"
  Header header;
  std::string url;  // the URL that answered (after redirects)
  // Never null in a successful result. Reading it may block for more data
  // from the network; destroying it closes the exchange.
  std::unique_ptr<Reader> body;
  // The length the answer declares for its body (Content-Length); -1 when
  // it declares none or has no body (an answer to HEAD, a 204 or a 304).
  int64_t content_length = -1;
  Timings timings;

  // The body read whole, bounded as ReadAnswerOf bounds it.
  Result<std::string> ReadBody(size_t limit = kMaxAnswerBytes) {
    return ReadAnswerOf(status, *body, limit, content_length);
  }
};

// The length of the body an answer to `method` with this status and these
// headers carries, as its Content-Length declares it; -1 when it has no
// body, declares no length, declares it twice apart or not as a number, or
// is sent in chunks (whose framing overrides any declared length).
int64_t DeclaredBodyLength(std::string_view method, int status, const Header& header);

// An answer made in memory (status, body, headers), for a transport that
// answers without the network.
Response MakeResponse(int status, std::string body, Header header = {});

// Sends one request and returns the answer with its headers read and its
// body still open. Implementations are safe to use from several tasks.
class Transport {
 public:
  virtual ~Transport() = default;
  virtual Result<Response> RoundTrip(const Ctx& ctx, const Request& req) = 0;
};

using RoundTripFunc = std::function<Result<Response>(const Ctx&, const Request&)>;
// A transport made from a function (interceptors, fakes).
std::shared_ptr<Transport> TransportFunc(RoundTripFunc fn);

struct TransportOptions {
  // Extra trusted roots, added to nothing: when either is set it replaces
  // the system bundle. Verification itself can never be turned off.
  std::string ca_file;
  std::string ca_pem;
  // The proxy for a URL ("http://host:port", "https://…", "socks5://…");
  // "" sends directly. Unset: always direct. The environment is never read.
  std::function<std::string(std::string_view url)> proxy;
  std::chrono::milliseconds connect_timeout{30000};
  // Idle connections kept for reuse (one per idle slot).
  size_t max_idle = 16;
  // Speak HTTP/1.1 only (no HTTP/2 upgrade or negotiation).
  bool http1_only = false;
  // How long a request that carries "Expect: 100-continue" waits for the
  // interim answer before sending its body anyway. Zero: libcurl's default.
  std::chrono::milliseconds expect_continue_timeout{0};
  // Stall limits, zero for none: no byte of the request written for
  // `write_timeout` while it is being sent, no answer header for
  // `response_header_timeout` once it is sent, no byte of the answer for
  // `read_timeout` while it is being read. A stall aborts the exchange as a
  // time-out.
  std::chrono::milliseconds write_timeout{0};
  std::chrono::milliseconds response_header_timeout{0};
  std::chrono::milliseconds read_timeout{0};
  // A client certificate and its key (PEM files), both or neither.
  std::string client_cert_file;
  std::string client_key_file;
};

// A transport over libcurl. Connections are reused between requests.
std::shared_ptr<Transport> NewCurlTransport(TransportOptions opts = {});
// The process-wide transport with the default options (never a proxy).
std::shared_ptr<Transport> DefaultTransport();

// The proxy rules of the conventional variables, for the roads whose own
// rules say to honour them: HTTPS_PROXY for https URLs, HTTP_PROXY for http
// URLs (each also in lower case; HTTP_PROXY is ignored when REQUEST_METHOD
// is set), NO_PROXY ("*", host names with their sub-domains, IPs, CIDR
// ranges, optional ports). Loopback hosts are never proxied. A proxy given
// without a scheme is http. The variables are read from `env` when this is
// called.
std::function<std::string(std::string_view url)> ProxyFromEnvironment(const Env& env);
// A transport that follows ProxyFromEnvironment(env), shared by every caller
// with the same proxy variables for the life of the process.
std::shared_ptr<Transport> EnvironmentTransport(const Env& env);

struct ClientOptions {
  std::shared_ptr<Transport> transport;  // null: DefaultTransport()
  // Bounds the whole exchange, redirects and reading the body included.
  // Zero: no bound beyond the caller's Ctx.
  std::chrono::milliseconds timeout{0};
  // Redirects followed before giving up; 0 returns the 3xx answer itself.
  int max_redirects = 10;
};

class Client {
 public:
  Client() : Client(ClientOptions{}) {}
  explicit Client(ClientOptions opts);

  // Sends the request, following redirects. Transport failures come back as
  // "<Method> \"<url>\": <cause>" (the URL without its query); a Ctx that
  // ends gives a cause for which IsError(err, ErrCanceled()) or
  // IsError(err, ErrDeadlineExceeded()) holds. An answer with any status is
  // a success.
  Result<Response> Do(const Ctx& ctx, Request req) const;

  const ClientOptions& options() const { return opts_; }

 private:
  ClientOptions opts_;
};

// The details of a failed exchange, carried as the error's payload.
struct TransportError {
  std::string method;
  std::string url;   // without query
  bool timeout = false;   // the Ctx deadline or the connect time-out
  bool canceled = false;  // the Ctx was cancelled
  bool connect_failed = false;  // no connection could be made (refused, unreachable)
  // How far the exchange got before it failed (all -1 when no connection
  // was made).
  Timings timings;
};

// True when the exchange failed because a deadline or time-out passed.
bool IsTimeout(const Error& err);

// A URL with its user info and query removed, fit for messages and logs.
inline std::string RedactURL(std::string_view url) { return url::Redact(url); }

// "Get", "Post", …: the method as the error texts write it.
std::string MethodWord(std::string_view method);

}  // namespace zarn::httpx
