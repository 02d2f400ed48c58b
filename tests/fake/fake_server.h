// FakeServer: a scripted HTTP(S) peer on 127.0.0.1 that a test starts in place
// of any server of the cloud (gateway, identity, data plane, object storage,
// telemetry collector, package registry, ...). It listens on an ephemeral
// port, records every request, answers from the routes the test scripted and
// fails the test (gtest) when an expected request never came or an
// unscripted one did.
//
//   zarn::fake::FakeServer server;                      // or FakeServer(Scheme::kHttps)
//   server.Expect().Method("POST").Path("/v1/items").Query("Action", "List")
//         .Header("X-Token", "t").BodyContains("\"name\"")
//         .Respond(200, R"({"ok":true})", {{"Content-Type", "application/json"}});
//   server.Allow().Path("/events").Stream({{zarn::fake::SseEvent("a"), 50ms}, {zarn::fake::SseEvent("b")}});
//   server.Expect().Path("/slow").Hang();               // never answers until the server stops
//   ... point the client at server.BaseURL() (and server.CACertPath() for https) ...
//   server.Requests()[0].Header("Authorization");      // every request, in arrival order
//   server.Verify();                                    // also run by the destructor
//
// Routes are tried in the order they were added; the first one whose
// predicates all hold and that has answers left answers. A request that no
// route takes gets 404 with a text body that names it, and counts as
// unexpected. Script the routes before the client sends what they answer.
// The server sends bytes exactly as scripted: it never compresses and never
// cuts a body to a Range. Methods served: GET, HEAD, POST, PUT, PATCH, DELETE,
// OPTIONS. Up to 16 connections are served at once. The process ignores
// SIGPIPE from the first FakeServer on (a client that goes away mid-answer
// must not kill the test).
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zarn::fake {

// Header names compare without regard to letter case.
struct CaseLess {
  bool operator()(const std::string& a, const std::string& b) const;
};
using Headers = std::multimap<std::string, std::string, CaseLess>;

// The header of a JSON answer.
inline const Headers kJSON{{"Content-Type", "application/json"}};

// One request as the server received it.
struct Request {
  std::string method;
  std::string path;    // as on the wire: not percent-decoded, without the query
  std::string query;   // raw query text after '?', "" when there is none
  std::string target;  // the request target as sent: path plus "?query"
  Headers headers;
  std::string body;
  std::multimap<std::string, std::string> params;  // the query, decoded
  // A multipart form's parts, sorted by part name (the form is read into
  // these; `body` then stays empty).
  struct FormPart {
    std::string name, filename, content_type, content;
  };
  std::vector<FormPart> form;
  bool unexpected = false;  // no route took it (it got the 404)

  // First value of a header, "" when absent.
  std::string Header(std::string_view name) const;
  bool HasHeader(std::string_view name) const;
  // First decoded value of a query parameter, "" when absent.
  std::string Param(std::string_view name) const;
  // "POST /v1/items?Action=List", for failure messages.
  std::string Line() const;
};

// One piece of a streamed answer: written with its own chunk of the chunked
// transfer encoding, flushed, then the server waits `pause` (cut short when
// the server stops).
struct Chunk {
  std::string data;
  std::chrono::milliseconds pause{0};
  // Runs on the server before the chunk is written: a test holds the chunk
  // back here until the client has taken what came before it.
  std::function<void()> before;
};

// An answer. By default a complete answer with a Content-Length.
struct Reply {
  int status = 200;
  Headers headers;
  std::string body;
  // Non-empty: chunked transfer, one flushed write per chunk; `body` is unused.
  std::vector<Chunk> chunks;
  // Waits this long before answering (cut short when the server stops).
  std::chrono::milliseconds delay{0};
  // Never answers: the connection is held open until the server stops, then
  // closed without a byte of answer. For client time-outs.
  bool hang = false;
  // Closes the connection at once without answering.
  bool drop = false;
};

// "event: <event>\n" (when given) + one "data: " line per line of data + "\n".
std::string SseEvent(std::string_view data, std::string_view event = "");

class FakeServer;

// A scripted route, built in place: server.Expect().Method("GET").Respond(...).
// Predicates are AND-ed; no predicate matches every request.
class Route {
 public:
  Route& Method(std::string method);  // exact, e.g. "POST"
  Route& Path(std::string path);      // exact raw path, without the query
  Route& PathPrefix(std::string prefix);
  Route& Query(std::string name, std::string value);  // a decoded parameter has this value
  Route& Header(std::string name, std::string value);  // a header has exactly this value
  Route& Body(std::string body);                       // the body is exactly this
  Route& BodyContains(std::string part);
  Route& Match(std::function<bool(const Request&)> pred, std::string what = "custom predicate");

  // How many requests it answers (default 1); required routes want all of them.
  Route& Times(int n);
  // Answers any number; a required route wants at least one.
  Route& Always();
  // Not missing when it never came.
  Route& Optional();

  // The answer (default: 200, empty body).
  Route& Respond(int status, std::string body = "", Headers headers = {});
  // An event stream: 200, Content-Type text/event-stream unless `headers` names one.
  Route& Stream(std::vector<Chunk> chunks, int status = 200, Headers headers = {});
  Route& Hang();
  Route& Drop();
  // Any answer, e.g. a stream with a status and headers of its own.
  Route& Answer(Reply reply);
  // A dynamic answer, computed per request on a server thread.
  Route& Handle(std::function<Reply(const Request&)> handler);

 private:
  friend class FakeServer;
  struct State;
  Route(FakeServer* server, std::shared_ptr<State> state) : server_(server), state_(std::move(state)) {}
  Route& Edit(const std::function<void(State&)>& change);
  FakeServer* server_;
  std::shared_ptr<State> state_;
};

enum class Scheme { kHttp, kHttps };

class FakeServer {
 public:
  // Starts listening at once. kHttps makes a throwaway self-signed certificate
  // for 127.0.0.1 and localhost; a client verifies with CACertPath().
  explicit FakeServer(Scheme scheme = Scheme::kHttp);
  // Stops the server, then Verify().
  ~FakeServer();
  FakeServer(const FakeServer&) = delete;
  FakeServer& operator=(const FakeServer&) = delete;

  // A required route answering once (change with Times/Always/Optional).
  Route& Expect();
  // An optional route answering any number of requests.
  Route& Allow();

  // "http://127.0.0.1:PORT" or "https://127.0.0.1:PORT", no trailing slash.
  std::string BaseURL() const;
  int Port() const { return port_; }
  // "127.0.0.1:PORT".
  std::string HostPort() const;
  // PEM file of the server's certificate (its own CA); "" for plain http.
  // Valid while the server lives.
  const std::string& CACertPath() const { return ca_cert_path_; }

  // Every request so far, in arrival order (unexpected ones included).
  std::vector<Request> Requests() const;
  std::vector<Request> UnexpectedRequests() const;
  // Waits until at least `n` requests have arrived; false on time-out.
  bool WaitForRequests(std::size_t n, std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;

  // Unexpected requests are then no failure (they still get the 404).
  void AllowUnexpected() { allow_unexpected_ = true; }

  // Adds a gtest failure for every required route that did not get all its
  // requests and for every unexpected request. Each problem is reported once.
  void Verify();

  // Stops serving: ends hanging answers and pauses, closes the connections
  // and joins the server's threads. Idempotent.
  void Stop();

 private:
  friend class Route;
  struct Impl;
  std::unique_ptr<Impl> impl_;
  int port_ = 0;
  bool tls_ = false;
  bool allow_unexpected_ = false;
  std::string ca_cert_path_;
};

}  // namespace zarn::fake
