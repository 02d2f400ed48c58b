#include "tests/fake/fake_server.h"
#include "tests/fake/server_threads.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <strings.h>
#include <atomic>
#include <thread>

#include "tests/common/temp_dir.h"
#include "tests/fake/self_signed_cert.h"

namespace zarn::fake {

namespace {
// Read once when a server is built; a change does not reach servers that already run.
std::atomic<int> server_threads{16};
constexpr int kListenBacklog = 1024;
// A body from this size on is written from the route's answer itself
// instead of a copy for each request.
constexpr size_t kWrittenInPlace = size_t{1} << 20;
}  // namespace

// Zero or a negative number brings back the default of 16.
void SetServerThreads(int n) { server_threads = n > 0 ? n : 16; }

// Orders names without regard to case, so "Content-Type" and "content-type" are the same key. The
// characters are taken as unsigned because tolower is undefined for negative values.
bool CaseLess::operator()(const std::string& a, const std::string& b) const {
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](unsigned char x, unsigned char y) {
    return std::tolower(x) < std::tolower(y);
  });
}

// An absent header and an empty one both give ""; HasHeader tells them apart.
std::string Request::Header(std::string_view name) const {
  auto it = headers.find(std::string(name));
  return it == headers.end() ? "" : it->second;
}

bool Request::HasHeader(std::string_view name) const { return headers.count(std::string(name)) > 0; }

std::string Request::Param(std::string_view name) const {
  auto it = params.find(std::string(name));
  return it == params.end() ? "" : it->second;
}

std::string Request::Line() const { return method + " " + target; }

// Each line of the data gets its own "data: " prefix, since a bare newline would break the event:
// "a\nb" becomes "data: a\ndata: b\n" and a blank line. Empty data still gives one "data: " line.
std::string SseEvent(std::string_view data, std::string_view event) {
  std::string out;
  if (!event.empty()) {
    out += "event: ";
    out += event;
    out += "\n";
  }
  size_t start = 0;
  while (true) {
    size_t nl = data.find('\n', start);
    out += "data: ";
    out += data.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
    out += "\n";
    if (nl == std::string_view::npos) break;
    start = nl + 1;
  }
  // The blank line is what ends the event for the reader.
  out += "\n";
  return out;
}

// ---------------------------------------------------------------------------
// Routes

struct Route::State {
  // The conditions of the route. An empty method, an unset optional or an empty list asks for
  // nothing, so a new route matches every request.
  std::string method;
  std::optional<std::string> path;
  std::optional<std::string> prefix;
  std::vector<std::pair<std::string, std::string>> query;
  std::vector<std::pair<std::string, std::string>> headers;
  std::optional<std::string> body;
  std::vector<std::string> body_parts;
  // Each predicate comes with the words that Describe prints for it.
  std::vector<std::pair<std::function<bool(const Request&)>, std::string>> preds;

  int limit = 1;  // < 0: unlimited
  bool required = true;
  // Counted when the route is chosen, before the answer goes out, so a dropped or hanging answer
  // counts too.
  int hits = 0;
  // Lets Verify run more than once and still report a missing request a single time.
  bool reported = false;

  // Shared with the answers in flight: an answer of many MiB is never
  // copied for a request.
  std::shared_ptr<const fake::Reply> reply = std::make_shared<const fake::Reply>();
  // When set it is used in place of reply.
  std::function<fake::Reply(const Request&)> handler;

  // With a limit of 2 the route answers at 0 and 1 hits and is passed over at 2, so a later route
  // can take the next request.
  bool HasAnswersLeft() const { return limit < 0 || hits < limit; }
  // An unlimited route is satisfied by one hit, a limited one only by all of them: 2 hits of 3 are
  // still missing.
  bool Missing() const { return required && (limit < 0 ? hits == 0 : hits < limit); }

  // All conditions must hold. Serve calls this with the server's mutex held, so a predicate must
  // not call back into the server or a route builder: it would wait for its own lock.
  bool Matches(const Request& r) const {
    if (!method.empty() && r.method != method) return false;
    if (path && r.path != *path) return false;
    if (prefix && !r.path.starts_with(*prefix)) return false;
    for (const auto& [name, value] : query) {
      // A name can come several times and one equal value is enough: "a=1&a=2" meets a condition
      // of a=2.
      auto [lo, hi] = r.params.equal_range(name);
      if (std::none_of(lo, hi, [&](const auto& kv) { return kv.second == value; })) return false;
    }
    for (const auto& [name, value] : headers) {
      auto [lo, hi] = r.headers.equal_range(name);
      if (std::none_of(lo, hi, [&](const auto& kv) { return kv.second == value; })) return false;
    }
    if (body && r.body != *body) return false;
    for (const auto& part : body_parts) {
      if (r.body.find(part) == std::string::npos) return false;
    }
    for (const auto& [pred, what] : preds) {
      if (!pred(r)) return false;
    }
    return true;
  }

  // Names the route in Verify's message; method POST with prefix /v1 reads "POST /v1*".
  std::string Describe() const {
    std::string d = method.empty() ? "any method" : method;
    if (path) d += " " + *path;
    if (prefix) d += " " + *prefix + "*";
    if (!path && !prefix) d += " any path";
    for (const auto& [n, v] : query) d += " query " + n + "=" + v;
    for (const auto& [n, v] : headers) d += " header " + n + ": " + v;
    if (body) d += " body \"" + *body + "\"";
    for (const auto& part : body_parts) d += " body contains \"" + part + "\"";
    for (const auto& pred : preds) d += " " + pred.second;
    return d;
  }
};

// ---------------------------------------------------------------------------
// The server

struct FakeServer::Impl {
  std::unique_ptr<httplib::Server> server;
  std::jthread thread;
  std::atomic<bool> loop_ended{false};
  int port = 0;
  int listener = -1;  // the listening socket, once bound

  mutable std::mutex mu;
  mutable std::condition_variable cv;  // a request arrived, or the server stops
  // Set once by Stop: stopping ends the waits of answers, and stopped makes a second Stop return
  // at once.
  bool stopping = false;
  bool stopped = false;
  // A deque, because adding at its end leaves references to the existing routes valid; Expect
  // hands such references out.
  std::deque<Route> routes;
  std::vector<Request> requests;
  // The number of recorded requests that Verify has already looked at, so each unexpected one is
  // reported once.
  size_t unexpected_reported = 0;

  std::optional<testutil::TempDir> cert_dir;

  // Waits up to `d` for the server to stop (0: only asks); true when it is
  // stopping.
  bool WaitStopping(std::chrono::milliseconds d) {
    std::unique_lock lock(mu);
    return cv.wait_for(lock, d, [&] { return stopping; });
  }
  void WaitUntilStopping() {
    std::unique_lock lock(mu);
    cv.wait(lock, [&] { return stopping; });
  }

  // Shuts down this server's side of its connections: every connected socket
  // of the process whose own end is 127.0.0.1:port (the client ends of the
  // same connections have the port as their peer, not as their own end).
  // With peer_port >= 0 only the connection from that client port.
  void ShutdownConnections(int peer_port) const {
    DIR* dir = opendir("/proc/self/fd");
    if (dir == nullptr) return;
    while (dirent* e = readdir(dir)) {
      char* end = nullptr;
      long fd = std::strtol(e->d_name, &end, 10);
      // Skips "." and "..", which are not numbers, and the descriptor that reads this directory.
      if (end == e->d_name || *end != '\0' || fd == dirfd(dir)) continue;
      sockaddr_in own{}, peer{};
      socklen_t own_len = sizeof own, peer_len = sizeof peer;
      if (getsockname(static_cast<int>(fd), reinterpret_cast<sockaddr*>(&own), &own_len) != 0) continue;
      if (own.sin_family != AF_INET || ntohs(own.sin_port) != port) continue;
      // The listening socket has the same port but no peer, so it drops out here and stays open.
      if (getpeername(static_cast<int>(fd), reinterpret_cast<sockaddr*>(&peer), &peer_len) != 0) continue;
      // The connections are shut down and not closed, since the library still owns the descriptors
      // and would otherwise close a number that may by then belong to something else.
      if (peer_port >= 0 && ntohs(peer.sin_port) != peer_port) continue;
      ::shutdown(static_cast<int>(fd), SHUT_RDWR);
    }
    closedir(dir);
  }

  // Copies what is needed out of the library's request, because the record outlives it.
  static Request Record(const httplib::Request& h) {
    Request r;
    r.method = h.method;
    r.target = h.target;
    size_t q = h.target.find('?');
    // Without a "?" the cut position is npos and the whole target is the path; "/a?x=1" gives "/a"
    // and "x=1".
    r.path = h.target.substr(0, q);
    r.query = q == std::string::npos ? "" : h.target.substr(q + 1);
    for (const auto& [name, value] : h.headers) {
      // The library adds the socket's addresses as pseudo headers; they were never sent.
      bool pseudo = (name == "REMOTE_ADDR" && value == h.remote_addr) ||
                    (name == "REMOTE_PORT" && value == std::to_string(h.remote_port)) ||
                    (name == "LOCAL_ADDR" && value == h.local_addr) ||
                    (name == "LOCAL_PORT" && value == std::to_string(h.local_port));
      if (!pseudo) r.headers.emplace(name, value);
    }
    r.body = h.body;
    r.params.insert(h.params.begin(), h.params.end());
    for (const auto& [name, part] : h.files) r.form.push_back({part.name, part.filename, part.content_type, part.content});
    return r;
  }

  // Runs on the library's worker threads, several at once; the shared state is touched only in the
  // locked block.
  void Serve(const httplib::Request& hreq, httplib::Response& res) {
    // The answer goes out exactly as scripted: the library compresses for an
    // Accept-Encoding and slices for a Range, so it must not see either. The
    // request object is the library's own mutable one, handed over as const.
    auto& mutable_req = const_cast<httplib::Request&>(hreq);
    // Recorded before the headers are changed below, so tests still see the Accept-Encoding that
    // was sent.
    Request r = Record(hreq);
    mutable_req.headers.erase("Accept-Encoding");
    mutable_req.ranges.clear();

    // Copies taken under the lock, so the route can be scripted anew while this answer is still
    // going out.
    std::shared_ptr<const fake::Reply> reply;
    std::function<fake::Reply(const Request&)> handler;
    bool matched = false;
    {
      std::lock_guard lock(mu);
      for (Route& route : routes) {
        Route::State& st = *route.state_;
        if (st.HasAnswersLeft() && st.Matches(r)) {
          // Choosing and counting happen under one lock, so two requests at the same time cannot
          // both take a route's last answer.
          ++st.hits;
          reply = st.reply;
          handler = st.handler;
          matched = true;
          break;
        }
      }
      r.unexpected = !matched;
      // The request is recorded before it is answered: a waiter in WaitForRequests can wake while
      // the client still has no reply.
      requests.push_back(r);
      cv.notify_all();
    }
    if (!matched) {
      // The client is told at once what was not scripted, instead of waiting for its own time-out.
      fake::Reply none;
      none.status = 404;
      none.headers = {{"Content-Type", "text/plain; charset=utf-8"}};
      none.body = "fake server: no route for " + r.Line() + " (unexpected request)\n";
      reply = std::make_shared<const fake::Reply>(std::move(none));
    } else if (handler) {
      // Called without the lock, so a handler may block or ask the server for its requests.
      reply = std::make_shared<const fake::Reply>(handler(r));
    }
    Send(std::move(reply), hreq, res);
  }

  // The delay comes first, then a hang or a drop, then the answer itself.
  void Send(std::shared_ptr<const fake::Reply> reply, const httplib::Request& hreq, httplib::Response& res) {
    res.status = reply->status;
    bool hang = reply->hang;
    // A stop during the delay is treated as a hang: the wait below returns at once and the
    // connection is shut down without an answer.
    if (reply->delay.count() > 0 && WaitStopping(reply->delay)) hang = true;
    if (hang) WaitUntilStopping();
    if (hang || reply->drop) {
      // The library still writes an answer after this returns; it meets a
      // closed connection.
      ShutdownConnections(hreq.remote_port);
      return;
    }
    // The type is kept apart from the other headers because the content providers below take it as
    // an argument; copying it as well would send it twice.
    std::string content_type;
    const auto type = reply->headers.find("Content-Type");
    if (type != reply->headers.end()) content_type = type->second;
    for (auto it = reply->headers.begin(); it != reply->headers.end(); ++it) {
      if (it != type) res.headers.emplace(it->first, it->second);
    }
    // Chunks take precedence over a body, which is ignored when there are any.
    if (reply->chunks.empty() && reply->body.size() < kWrittenInPlace) {
      if (!content_type.empty()) res.headers.emplace("Content-Type", content_type);
      res.body = reply->body;
      return;
    }
    // The provider is called again with a new offset until all is sent, at most 1 MiB each time:
    // 2.5 MiB take three calls. Its copy of reply keeps the body alive after Send returns, and a
    // stop of the server ends the transfer early.
    if (reply->chunks.empty()) {
      // A large body is written from the route's own, a piece at a time.
      res.set_content_provider(reply->body.size(), content_type,
                               [this, reply](size_t offset, size_t length, httplib::DataSink& sink) {
                                 return sink.write(reply->body.data() + offset, std::min(length, kWrittenInPlace)) &&
                                        !WaitStopping(std::chrono::milliseconds(0));
                               });
    } else {
      // One chunk goes out per call; next lives in the lambda and keeps the position between
      // calls.
      res.set_chunked_content_provider(content_type, [this, reply, next = size_t{0}](size_t, httplib::DataSink& sink) mutable {
        if (next == reply->chunks.size()) {
          sink.done();
          return true;
        }
        const Chunk& c = reply->chunks[next++];
        // Runs on the server thread just before the chunk is written, so a test can act between
        // two chunks.
        if (c.before) c.before();
        // An empty chunk would end the transfer encoding: only its pause counts.
        if (!c.data.empty() && !sink.write(c.data.data(), c.data.size())) return false;
        // The pause follows its chunk, the last one included, and a stop cuts it short and breaks
        // off the stream.
        return !WaitStopping(c.pause);
      });
    }
    // The providers set the header even for an empty type, so it is removed again when the script
    // has none.
    if (content_type.empty()) res.headers.erase("Content-Type");
  }
};

// Returns only when the accept loop runs, so a client can connect at once. Each step that fails
// throws std::runtime_error.
FakeServer::FakeServer(Scheme scheme) : impl_(std::make_unique<Impl>()), tls_(scheme == Scheme::kHttps) {
  static std::once_flag ignore_sigpipe;
  // Writing to a connection the client has closed would raise SIGPIPE and end the whole test
  // process. The setting is process-wide, so once is enough.
  std::call_once(ignore_sigpipe, [] { ::signal(SIGPIPE, SIG_IGN); });

  if (tls_) {
    impl_->cert_dir.emplace("zarn-fake-tls-");
    ca_cert_path_ = impl_->cert_dir->Join("cert.pem");
    std::string key_path = impl_->cert_dir->Join("key.pem");
    if (std::string err = WriteSelfSignedCert(ca_cert_path_, key_path); !err.empty()) {
      throw std::runtime_error("fake server: " + err);
    }
    impl_->server = std::make_unique<httplib::SSLServer>(ca_cert_path_.c_str(), key_path.c_str());
  } else {
    impl_->server = std::make_unique<httplib::Server>();
  }
  httplib::Server& s = *impl_->server;
  if (!s.is_valid()) throw std::runtime_error("fake server: the server could not be set up");
  // An answer that hangs, waits or streams holds one of these threads until it is done, so their
  // number bounds how many can be under way together.
  s.new_task_queue = [threads = server_threads.load()] { return new httplib::ThreadPool(threads); };
  s.set_tcp_nodelay(true);
  s.set_keep_alive_max_count(1000);

  Impl* impl = impl_.get();
  httplib::Server::Handler serve = [impl](const httplib::Request& req, httplib::Response& res) { impl->Serve(req, res); };
  // The pattern takes every path, which leaves the choice of the answer to Serve alone.
  s.Get(".*", serve);
  s.Post(".*", serve);
  s.Put(".*", serve);
  s.Patch(".*", serve);
  s.Delete(".*", serve);
  s.Options(".*", serve);

  // A callback of one's own replaces the library's default, so the default is called first. The
  // callback also yields the listening descriptor needed for the second listen below.
  s.set_socket_options([impl](socket_t sock) {
    httplib::default_socket_options(sock);
    impl->listener = sock;
  });
  // The system picks a free port, so several servers can run side by side.
  port_ = s.bind_to_any_port("127.0.0.1");
  if (port_ <= 0) throw std::runtime_error("fake server: cannot listen on 127.0.0.1");
  // The server library was built with a listen backlog of 5: a tool opening
  // a hundred connections at once (a fan-out over months) would overflow it
  // and wait a second for every SYN sent again. Listening again on the bound
  // socket raises it (the kernel still caps it at net.core.somaxconn).
  if (impl_->listener < 0 || ::listen(impl_->listener, kListenBacklog) != 0) {
    throw std::runtime_error("fake server: cannot raise the listen backlog");
  }
  // Set before the thread starts, since ShutdownConnections finds the server's connections by it.
  impl_->port = port_;
  impl_->thread = std::jthread([&s, impl = impl_.get()] {
    try {
      s.listen_after_bind();
    } catch (...) {
      // The accept loop's end is seen below or by Stop; nothing escapes the task.
    }
    impl->loop_ended = true;
  });
  // stop() is a no-op until the accept loop runs, so wait for it, for a
  // bounded time.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // An accept loop that has already ended is noticed through loop_ended, without waiting out the
  // ten seconds.
  while (!s.is_running()) {
    if (impl_->loop_ended || std::chrono::steady_clock::now() >= deadline) {
      throw std::runtime_error("fake server: the accept loop did not start");
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

// Stopping first joins the accept thread, so Verify judges the requests after serving has ended.
FakeServer::~FakeServer() {
  Stop();
  Verify();
}

// A new route matches anything and must be hit exactly once, until the builder calls narrow or
// change it.
Route& FakeServer::Expect() {
  std::lock_guard lock(impl_->mu);
  return impl_->routes.emplace_back(Route(this, std::make_shared<Route::State>()));
}

// Any number of hits will do, none included.
Route& FakeServer::Allow() { return Expect().Always().Optional(); }

std::string FakeServer::HostPort() const { return "127.0.0.1:" + std::to_string(port_); }

std::string FakeServer::BaseURL() const { return (tls_ ? "https://" : "http://") + HostPort(); }

// Returns a copy, so the caller can walk it while more requests arrive.
std::vector<Request> FakeServer::Requests() const {
  std::lock_guard lock(impl_->mu);
  return impl_->requests;
}

std::vector<Request> FakeServer::UnexpectedRequests() const {
  std::lock_guard lock(impl_->mu);
  std::vector<Request> out;
  std::copy_if(impl_->requests.begin(), impl_->requests.end(), std::back_inserter(out),
               [](const Request& r) { return r.unexpected; });
  return out;
}

// Counts unexpected requests too. False means that the time ran out first.
bool FakeServer::WaitForRequests(std::size_t n, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(impl_->mu);
  return impl_->cv.wait_for(lock, timeout, [&] { return impl_->requests.size() >= n; });
}

void FakeServer::Verify() {
  std::vector<std::string> problems;
  {
    std::lock_guard lock(impl_->mu);
    for (Route& route : impl_->routes) {
      Route::State& st = *route.state_;
      if (st.reported || !st.Missing()) continue;
      st.reported = true;
      // A route with Times(2) and one hit reads "got 1, wanted 2"; an unlimited one wants "at
      // least 1".
      std::string wanted = st.limit < 0 ? "at least 1" : std::to_string(st.limit);
      problems.push_back("fake server " + HostPort() + ": expected request never came: " + st.Describe() +
                         " (got " + std::to_string(st.hits) + ", wanted " + wanted + ")");
    }
    for (size_t i = impl_->unexpected_reported; i < impl_->requests.size(); ++i) {
      if (impl_->requests[i].unexpected && !allow_unexpected_) {
        problems.push_back("fake server " + HostPort() + ": unexpected request: " + impl_->requests[i].Line());
      }
    }
    impl_->unexpected_reported = impl_->requests.size();
  }
  // The failures are raised after the lock is released.
  for (const std::string& p : problems) ADD_FAILURE() << p;
}

void FakeServer::Stop() {
  {
    std::lock_guard lock(impl_->mu);
    if (impl_->stopped) return;
    impl_->stopped = true;
    impl_->stopping = true;
    // Wakes answers that are delayed, hanging or pausing; each then sees stopping and gives up its
    // thread.
    impl_->cv.notify_all();
  }
  // Idle keep-alive connections hold a server thread for seconds: close them
  // before and after the listener goes (a connection may be accepted between).
  impl_->ShutdownConnections(-1);
  // Ends the accept loop, so that the thread joined below can return.
  impl_->server->stop();
  impl_->ShutdownConnections(-1);
  if (impl_->thread.joinable()) impl_->thread.join();
}

// ---------------------------------------------------------------------------
// The route builder: every change happens under the server's lock, so a route
// can be scripted while other requests are served.

Route& Route::Edit(const std::function<void(State&)>& change) {
  // The lock is not recursive, so a change must not call another builder method or the server.
  std::lock_guard lock(server_->impl_->mu);
  change(*state_);
  return *this;
}

Route& Route::Method(std::string method) {
  return Edit([&](State& st) { st.method = std::move(method); });
}
Route& Route::Path(std::string path) {
  return Edit([&](State& st) { st.path = std::move(path); });
}
Route& Route::PathPrefix(std::string prefix) {
  return Edit([&](State& st) { st.prefix = std::move(prefix); });
}
// Each call adds a condition, as do Header, BodyContains and Match, whereas Method, Path,
// PathPrefix and Body replace the earlier value.
Route& Route::Query(std::string name, std::string value) {
  return Edit([&](State& st) { st.query.emplace_back(std::move(name), std::move(value)); });
}
Route& Route::Header(std::string name, std::string value) {
  return Edit([&](State& st) { st.headers.emplace_back(std::move(name), std::move(value)); });
}
Route& Route::Body(std::string body) {
  return Edit([&](State& st) { st.body = std::move(body); });
}
Route& Route::BodyContains(std::string part) {
  return Edit([&](State& st) { st.body_parts.push_back(std::move(part)); });
}
Route& Route::Match(std::function<bool(const Request&)> pred, std::string what) {
  return Edit([&](State& st) { st.preds.emplace_back(std::move(pred), std::move(what)); });
}
// A negative number means unlimited; with 0 the route never answers.
Route& Route::Times(int n) {
  return Edit([&](State& st) { st.limit = n; });
}
// Lifts the limit only: the route must still be hit once unless Optional is called too.
Route& Route::Always() {
  return Edit([&](State& st) { st.limit = -1; });
}
Route& Route::Optional() {
  return Edit([&](State& st) { st.required = false; });
}
Route& Route::Answer(fake::Reply reply) {
  return Edit([&](State& st) {
    // A new reply object is put in place and the old one is not changed, so answers in flight
    // finish with what they started with.
    st.reply = std::make_shared<const fake::Reply>(std::move(reply));
    // Serve prefers a handler, so an earlier one has to go for this reply to be used.
    st.handler = nullptr;
  });
}
Route& Route::Handle(std::function<fake::Reply(const Request&)> handler) {
  return Edit([&](State& st) { st.handler = std::move(handler); });
}

Route& Route::Respond(int status, std::string body, Headers headers) {
  fake::Reply r;
  r.status = status;
  r.body = std::move(body);
  r.headers = std::move(headers);
  return Answer(std::move(r));
}

Route& Route::Stream(std::vector<Chunk> chunks, int status, Headers headers) {
  fake::Reply r;
  r.status = status;
  r.headers = std::move(headers);
  // Only a default: a type given by the caller stays.
  if (r.headers.find("Content-Type") == r.headers.end()) r.headers.emplace("Content-Type", "text/event-stream");
  r.chunks = std::move(chunks);
  return Answer(std::move(r));
}

// The client gets no answer until the server stops, and the request keeps a server thread for that
// long.
Route& Route::Hang() {
  fake::Reply r;
  r.hang = true;
  return Answer(std::move(r));
}

// The connection is shut down without an answer as soon as the request has been read and recorded.
Route& Route::Drop() {
  fake::Reply r;
  r.drop = true;
  return Answer(std::move(r));
}

}  // namespace zarn::fake
