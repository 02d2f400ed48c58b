/*
 * Tests the loopback server over real TCP connections to 127.0.0.1. Running wraps a server whose
 * loop has its own thread, and Exchange sends raw request bytes and collects all that comes back
 * until the server closes. Expected answers are mostly compared byte for byte, so header order and
 * the Connection value count as well. Tests for the read timeout and for bind failures use Server
 * directly.
 */
#include "internal/auth/loopback_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace zarn::auth::loopback {
namespace {

// A server on 127.0.0.1 that answers every request with "path|target" and
// records the requests it saw, unless the path is /unhandled.
class Running {
 public:
  // Sets up the server and binds before the thread starts, because the loop reads those members
  // without a lock. It returns only once the loop reports running, so a test can connect right
  // away.
  explicit Running(size_t keep_alive_max = 5) {
    server_.set_keep_alive_max_count(keep_alive_max);
    server_.set_pre_routing_handler([this](const Request& req, Response& res) {
      if (req.path == "/unhandled") return Server::HandlerResponse::Unhandled;
      {
        // The handler runs on the server's thread while the test reads the list through seen().
        std::lock_guard lock(mu_);
        seen_.push_back(req.method + " " + req.path + " " + req.target);
      }
      res.set_content(req.path + "|" + req.target, "text/plain");
      return Server::HandlerResponse::Handled;
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~Running() {
    // The thread must be joined before any member goes: mu_ and seen_ are declared last and so are
    // destroyed first, and the handler uses both.
    server_.stop();
    thread_.join();
  }
  int port() const { return port_; }
  Server& server() { return server_; }
  std::thread& thread() { return thread_; }
  std::vector<std::string> seen() {
    std::lock_guard lock(mu_);
    return seen_;
  }

 private:
  Server server_;
  std::thread thread_;
  int port_ = -1;
  std::mutex mu_;
  std::vector<std::string> seen_;
};

int Connect(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  // Limits each recv to five seconds, so a server that fails to close makes a test fail instead of
  // hang.
  timeval tv{.tv_sec = 5, .tv_usec = 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  return fd;
}

// Sends the bytes and reads until the server closes the connection.
std::string Exchange(int port, const std::string& request) {
  int fd = Connect(port);
  EXPECT_EQ(::send(fd, request.data(), request.size(), MSG_NOSIGNAL), static_cast<ssize_t>(request.size()));
  std::string got;
  char buf[4096];
  // Ends on 0, when the server has closed, and also on -1, when the receive limit has passed; the
  // text so far is returned either way.
  for (ssize_t n; (n = ::recv(fd, buf, sizeof buf, 0)) > 0;) got.append(buf, static_cast<size_t>(n));
  ::close(fd);
  return got;
}

size_t Count(const std::string& s, const std::string& part) {
  size_t n = 0;
  // Moves on by one character, so overlapping matches would count too.
  for (size_t at = s.find(part); at != std::string::npos; at = s.find(part, at + 1)) ++n;
  return n;
}

TEST(LoopbackServer, AnswersEachRequestShape) {
  struct Case {
    std::string name;
    std::string request;
    std::string answer;  // the whole answer, up to the server closing
  };
  // As long as the whole header limit by itself, so any request line in front puts the head over
  // it.
  const std::string big(Server::kMaxHeaderBytes, 'a');
  // Each request must lead the server to close, since Exchange reads to the end. In the first case
  // the body is "/oauth/callback" (15), the bar (1) and the raw target (28), which makes the 44 in
  // Content-Length.
  const std::vector<Case> cases = {
      {"decoded path, raw target",
       "GET /oauth/call%62ack?code=a%20b HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n",
       "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 44\r\nConnection: close\r\n\r\n"
       "/oauth/callback|/oauth/call%62ack?code=a%20b"},
      {"head has no body", "HEAD /x HTTP/1.1\r\nConnection: close\r\n\r\n",
       "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 5\r\nConnection: close\r\n\r\n"},
      {"http/1.0 closes", "GET /x HTTP/1.0\r\n\r\n",
       "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 5\r\nConnection: close\r\n\r\n/x|/x"},
      {"a body is not read: answer and close", "POST /x HTTP/1.1\r\nContent-Length: 3\r\n\r\nabc",
       "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 5\r\nConnection: close\r\n\r\n/x|/x"},
      {"unhandled is 404", "GET /unhandled HTTP/1.1\r\nConnection: close\r\n\r\n",
       "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n"},
      {"no version", "GET /x\r\n\r\n", "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n"},
      {"not http", "GET /x SPDY/3\r\n\r\n",
       "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n"},
      {"headers too long", "GET /x HTTP/1.1\r\nX: " + big + "\r\n\r\n",
       "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n"},
      {"headers too long without an end", "GET /x HTTP/1.1\r\nX: " + big + big + big,
       "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n"},
  };
  // All cases share one server but each has its own connection, so the limit of five answers per
  // connection is not reached.
  Running srv;
  for (const auto& c : cases) {
    EXPECT_EQ(Exchange(srv.port(), c.request), c.answer) << c.name;
  }
}

TEST(LoopbackServer, KeepAliveAnswersPipelinedRequestsUpToTheMaximum) {
  // Both requests go out in one send, so the second is usually in the server's buffer before the
  // first has been answered.
  const std::string two = "GET /1 HTTP/1.1\r\n\r\nGET /2 HTTP/1.1\r\n\r\n";
  {
    Running srv(1);
    std::string got = Exchange(srv.port(), two);
    EXPECT_EQ(Count(got, "HTTP/1.1 200"), 1u) << got;
    EXPECT_EQ(Count(got, "Connection: close"), 1u) << got;
    // The second request is not just unanswered: the handler never saw it, as Serve takes nothing
    // more after a closing answer.
    EXPECT_EQ(srv.seen(), std::vector<std::string>{"GET /1 /1"});
  }
  {
    Running srv(2);
    std::string got = Exchange(srv.port(), two);
    // Only the last allowed answer says close; that close is also what ends Exchange, since
    // neither request asks for it.
    EXPECT_EQ(got,
              "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 5\r\nConnection: Keep-Alive\r\n\r\n/1|/1"
              "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 5\r\nConnection: close\r\n\r\n/2|/2");
  }
}

TEST(LoopbackServer, AnIdleConnectionHoldsUpNoOther) {
  Running srv;
  int idle = Connect(srv.port());  // a browser's spare connection that never sends
  EXPECT_EQ(Exchange(srv.port(), "GET /cb HTTP/1.1\r\nConnection: close\r\n\r\n"),
            "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 7\r\nConnection: close\r\n\r\n/cb|/cb");
  ::close(idle);
}

TEST(LoopbackServer, AConnectionSilentPastTheReadTimeoutIsClosed) {
  Server server;
  // Far below the client's five-second receive limit, so the 0 from recv can only be the server
  // closing; the client's own timeout would give -1.
  server.set_read_timeout(std::chrono::milliseconds(50));
  int port = server.bind_to_any_port("127.0.0.1");
  ASSERT_GT(port, 0);
  std::thread t([&] { server.listen_after_bind(); });
  while (!server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  int fd = Connect(port);
  char c;
  EXPECT_EQ(::recv(fd, &c, 1, 0), 0);  // closed by the server, unanswered
  ::close(fd);
  server.stop();
  t.join();
}

TEST(LoopbackServer, StopEndsTheLoopWithConnectionsOpen) {
  // Held by pointer so the server can be stopped and destroyed in the middle of the test, while
  // the client's socket is still open.
  auto srv = std::make_unique<Running>();
  int idle = Connect(srv->port());
  srv.reset();  // stop() and join must not wait for the idle connection
  char c;
  // Closed either way: after being accepted (end of stream) or still
  // waiting in the listen queue (reset).
  ssize_t got = ::recv(idle, &c, 1, 0);
  // The loop may end before it accepts the connection, so both outcomes are right; a receive
  // timeout would give a different errno and fail.
  EXPECT_TRUE(got == 0 || (got < 0 && errno == ECONNRESET)) << got << " " << errno;
  ::close(idle);
}

TEST(LoopbackServer, BindFailuresKeepTheReason) {
  Running first;
  Server second;
  // Cleared first, so the value checked below must come from this bind and has survived the
  // clean-up inside it.
  errno = 0;
  EXPECT_FALSE(second.bind_to_port("127.0.0.1", first.port()));
  EXPECT_EQ(errno, EADDRINUSE);
  EXPECT_FALSE(second.listen_after_bind());  // nothing bound

  Server stopped;
  ASSERT_GT(stopped.bind_to_any_port("127.0.0.1"), 0);
  stopped.stop();
  // A stop() before the loop starts is remembered, so the call returns false at once instead of
  // blocking the test.
  EXPECT_FALSE(stopped.listen_after_bind());
}

}  // namespace
}  // namespace zarn::auth::loopback
