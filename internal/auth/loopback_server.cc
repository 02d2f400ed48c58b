/*
 * Serves HTTP/1.x on one thread, with poll() over non-blocking sockets. Bind makes the listening
 * socket; listen_after_bind accepts connections and moves bytes; Serve turns a complete request
 * head into an answer in the connection's output buffer, which the loop then sends. While that
 * buffer holds bytes the connection is polled only for writing, so it has one answer under way at
 * a time. The setters write plain members without a lock, so call them first, then bind, then run
 * the loop. stop() reaches the loop through an atomic flag and an eventfd.
 */
#include "internal/auth/loopback_server.h"

#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <exception>
#include <list>
#include <string_view>
#include <vector>

#include "base/core/strings.h"
#include "base/url/url.h"

namespace zarn::auth::loopback {

namespace {

using Clock = std::chrono::steady_clock;

// A status not listed here is still sent with its own number, only with "Unknown" as the phrase.
std::string_view Reason(int status) {
  switch (status) {
    case 200: return "OK";
    case 204: return "No Content";
    case 302: return "Found";
    case 400: return "Bad Request";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 500: return "Internal Server Error";
    default: return "Unknown";
  }
}

// Closes a descriptor and keeps errno as it was, so a failed bind's reason
// survives the clean-up.
void CloseKeepErrno(int fd) {
  int saved = errno;
  ::close(fd);
  errno = saved;
}

}  // namespace

// One client connection. It reads while out is empty, writes while out has bytes, and after a
// closing answer drains until the client closes. The loop keeps these in a std::list, so pointers
// to them stay valid when another is added.
struct Server::Conn {
  int fd = -1;
  std::string in;
  std::string out;
  size_t served = 0;
  bool close_after_write = false;
  bool draining = false;  // answered and half-closed, reading until the client closes
  // Only marks the connection: the sweep at the end of each round closes and erases it, so no
  // pointer gathered for that round is left dangling.
  bool dead = false;
  // When the connection is dropped unless something moves. Accepting, receiving and sending push
  // it on; data read while draining does not.
  Clock::time_point deadline;
};

// A failure leaves -1 here, which Bind checks and reports.
Server::Server() { wake_fd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK); }

// stop() wakes the loop but does not wait for it. A thread inside listen_after_bind() must be
// joined before destruction, since the loop still uses both descriptors.
Server::~Server() {
  stop();
  if (listen_fd_ >= 0) ::close(listen_fd_);
  if (wake_fd_ >= 0) ::close(wake_fd_);
}

Server& Server::set_pre_routing_handler(Handler handler) {
  handler_ = std::move(handler);
  return *this;
}

Server& Server::set_socket_options(std::function<void(int)> options) {
  socket_options_ = std::move(options);
  return *this;
}

Server& Server::set_keep_alive_max_count(size_t count) {
  // A count of 0 is treated as 1.
  keep_alive_max_ = std::max<size_t>(count, 1);
  return *this;
}

Server& Server::set_read_timeout(std::chrono::milliseconds timeout) {
  read_timeout_ = timeout;
  return *this;
}

int Server::bind_to_any_port(const std::string& host) { return Bind(host, 0); }

bool Server::bind_to_port(const std::string& host, int port) { return Bind(host, port) >= 0; }

// Tries each address the host resolves to and keeps the first that binds and listens. Returns the
// real port, or -1 with errno telling why.
int Server::Bind(const std::string& host, int port) {
  if (listen_fd_ >= 0) {
    errno = EISCONN;
    return -1;
  }
  // Without the eventfd stop() could not wake a loop blocked in poll(), so binding is refused.
  if (wake_fd_ < 0) {
    errno = EMFILE;
    return -1;
  }
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_PASSIVE;
  addrinfo* found = nullptr;
  std::string service = std::to_string(port);
  // An empty host becomes a null node, which together with AI_PASSIVE means the wildcard address.
  if (int rc = ::getaddrinfo(host.empty() ? nullptr : host.c_str(), service.c_str(), &hints, &found); rc != 0) {
    // getaddrinfo has error codes of its own and sets errno only for EAI_SYSTEM, so the others are
    // mapped to one errno value.
    errno = rc == EAI_SYSTEM ? errno : EADDRNOTAVAIL;
    return -1;
  }
  int fd = -1;
  for (addrinfo* ai = found; ai != nullptr; ai = ai->ai_next) {
    fd = ::socket(ai->ai_family, ai->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, ai->ai_protocol);
    if (fd < 0) continue;
    // Runs before bind() because options such as SO_REUSEADDR have an effect only then.
    if (socket_options_) socket_options_(fd);
    if (::bind(fd, ai->ai_addr, ai->ai_addrlen) == 0 && ::listen(fd, SOMAXCONN) == 0) break;
    CloseKeepErrno(fd);
    // Back to -1, so that after the last address a failure can be told from a socket that listens.
    fd = -1;
  }
  // freeaddrinfo may change errno, and the caller needs the reason of the last failed attempt.
  int saved = errno;
  ::freeaddrinfo(found);
  errno = saved;
  if (fd < 0) return -1;

  sockaddr_storage addr{};
  socklen_t len = sizeof addr;
  // With port 0 the kernel picks the port, so it has to be read back from the socket.
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    CloseKeepErrno(fd);
    return -1;
  }
  // Stored only once everything has worked, so a failed call can be tried again.
  listen_fd_ = fd;
  if (addr.ss_family == AF_INET6) return ntohs(reinterpret_cast<sockaddr_in6*>(&addr)->sin6_port);
  return ntohs(reinterpret_cast<sockaddr_in*>(&addr)->sin_port);
}

void Server::stop() {
  // Only the first call writes to the eventfd. The flag is never reset, so a stopped server can't
  // be run again.
  if (stopped_.exchange(true)) return;
  if (wake_fd_ >= 0) {
    uint64_t one = 1;
    // The loop never reads the counter, so the descriptor stays readable. A stop() that lands
    // between the loop's flag check and poll() therefore still ends the wait.
    [[maybe_unused]] auto n = ::write(wake_fd_, &one, sizeof one);
  }
}

bool Server::listen_after_bind() {
  if (listen_fd_ < 0 || stopped_.load()) return false;
  running_ = true;
  std::list<Conn> conns;
  std::vector<pollfd> fds;
  std::vector<Conn*> polled;
  while (!stopped_.load()) {
    fds.clear();
    polled.clear();
    // Slots 0 and 1 are the eventfd and the listening socket; connection i of this round is in
    // slot i + 2.
    fds.push_back({wake_fd_, POLLIN, 0});
    fds.push_back({listen_fd_, POLLIN, 0});
    auto now = Clock::now();
    int timeout_ms = -1;
    for (Conn& c : conns) {
      fds.push_back({c.fd, static_cast<short>(c.out.empty() ? POLLIN : POLLOUT), 0});
      polled.push_back(&c);
      // Rounded up: with 0.4 ms left, rounding down would give a timeout of 0 and the loop would
      // spin until the deadline. With no connections the timeout stays -1 and poll() waits without
      // limit.
      auto left = std::chrono::ceil<std::chrono::milliseconds>(c.deadline - now).count();
      // A deadline already past must give 0, as a negative timeout would wait forever.
      left = std::max<int64_t>(left, 0);
      if (timeout_ms < 0 || left < timeout_ms) timeout_ms = static_cast<int>(left);
    }
    int n = ::poll(fds.data(), fds.size(), timeout_ms);
    if (n < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (fds[0].revents != 0) break;
    if (fds[1].revents & POLLIN) {
      int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
      if (fd >= 0) {
        // At the limit the connection is accepted and closed at once; left in the queue it would
        // make every poll() return immediately.
        if (conns.size() >= kMaxConnections) {
          ::close(fd);
        } else {
          conns.push_back({.fd = fd, .deadline = Clock::now() + read_timeout_});
        }
      }
    }
    // Goes over this round's polled connections, not conns: one accepted just above has no slot in
    // fds until the next round.
    for (size_t i = 0; i < polled.size(); ++i) {
      Conn& c = *polled[i];
      short ev = fds[i + 2].revents;
      // Hang-ups and errors are not told apart here; the send or recv below meets them and marks
      // the connection dead.
      if (ev == 0) continue;
      if (!c.out.empty()) {
        // MSG_NOSIGNAL turns a closed peer into an error return instead of a SIGPIPE that would
        // end the process.
        ssize_t sent = ::send(c.fd, c.out.data(), c.out.size(), MSG_NOSIGNAL);
        if (sent < 0) {
          if (errno != EAGAIN && errno != EINTR) c.dead = true;
          continue;
        }
        // A send may take only part of the answer; the rest waits for the next POLLOUT.
        c.out.erase(0, static_cast<size_t>(sent));
        c.deadline = Clock::now() + read_timeout_;
        if (c.out.empty()) {
          if (c.close_after_write) {
            // Read what the client still sends until it closes too: closing
            // with unread input would reset the connection and could lose
            // the answer on its way.
            ::shutdown(c.fd, SHUT_WR);
            c.draining = true;
            // Draining lasts one second at most, or the read timeout if that is shorter, so a
            // client that keeps sending can't hold the slot.
            c.deadline = Clock::now() + std::min<std::chrono::milliseconds>(read_timeout_, std::chrono::seconds(1));
          } else {
            // Its bytes are already in c.in, so poll() would not report them.
            Serve(c);  // a request that came in behind the last one
          }
        }
        continue;
      }
      char buf[4096];
      ssize_t got = ::recv(c.fd, buf, sizeof buf, 0);
      if (got == 0) {
        c.dead = true;
      } else if (got < 0) {
        if (errno != EAGAIN && errno != EINTR) c.dead = true;
      } else if (!c.draining) {
        c.in.append(buf, static_cast<size_t>(got));
        c.deadline = Clock::now() + read_timeout_;
        Serve(c);
      }
    }
    // Taken again because the round itself took time, and the sweep is the one place in the loop
    // where connections leave the list.
    now = Clock::now();
    for (auto it = conns.begin(); it != conns.end();) {
      if (it->dead || it->deadline <= now) {
        ::close(it->fd);
        it = conns.erase(it);
      } else {
        ++it;
      }
    }
  }
  // The listening socket stays open here; the destructor closes it.
  for (Conn& c : conns) ::close(c.fd);
  running_ = false;
  return true;
}

// Answers the first complete request in the connection's input, if any.
void Server::Serve(Conn& c) {
  // One answer at a time, and none after an answer that closes the connection.
  if (!c.out.empty() || c.close_after_write) return;
  size_t end = c.in.find("\r\n\r\n");
  // No blank line yet and still within the limit: wait for more input.
  if (end == std::string::npos && c.in.size() <= kMaxHeaderBytes) return;

  Response res;
  bool close = false;
  Request req;
  bool handled = false;
  // The limit includes the blank line: a head ending at 8188 makes 8192 bytes and passes, one
  // ending at 8189 is refused. The rest of the input is then not parsed, so the connection closes.
  if (end == std::string::npos || end + 4 > kMaxHeaderBytes) {
    res.status = 400;
    close = true;
  } else {
    std::string_view head(c.in.data(), end);
    size_t line_end = head.find("\r\n");
    std::string_view line = head.substr(0, line_end);
    std::string_view headers = line_end == std::string_view::npos ? std::string_view() : head.substr(line_end + 2);
    size_t sp1 = line.find(' ');
    size_t sp2 = sp1 == std::string_view::npos ? sp1 : line.find(' ', sp1 + 1);
    std::string_view version = sp2 == std::string_view::npos ? std::string_view() : line.substr(sp2 + 1);
    // Method, target and version must all be there. "GET /x" has no second space and gets a 400,
    // as does "GET /x SPDY/3".
    if (sp1 == 0 || sp2 == std::string_view::npos || sp2 == sp1 + 1 || !version.starts_with("HTTP/1.")) {
      res.status = 400;
      close = true;
    } else {
      req.method = line.substr(0, sp1);
      req.target = line.substr(sp1 + 1, sp2 - sp1 - 1);
      // The query is cut off before decoding, so an encoded question mark stays part of the path.
      // "/oauth/call%62ack?code=a%20b" gives "/oauth/callback", while target keeps the text as
      // sent.
      std::string_view path = std::string_view(req.target).substr(0, req.target.find('?'));
      auto decoded = zarn::url::PathUnescape(path);
      // A path that can't be decoded is passed on as sent, not refused.
      req.path = decoded ? *decoded : std::string(path);
      // HTTP/1.1 keeps the connection open by default and HTTP/1.0 does not; a Connection header
      // can change either.
      bool keep_alive = version != "HTTP/1.0";
      while (!headers.empty()) {
        size_t eol = headers.find("\r\n");
        std::string_view h = headers.substr(0, eol);
        headers = eol == std::string_view::npos ? std::string_view() : headers.substr(eol + 2);
        size_t colon = h.find(':');
        if (colon == std::string_view::npos) continue;
        std::string_view name = h.substr(0, colon);
        std::string_view value = TrimSpace(h.substr(colon + 1));
        if (EqualFoldASCII(name, "Connection")) {
          if (EqualFoldASCII(value, "close")) keep_alive = false;
          if (EqualFoldASCII(value, "keep-alive")) keep_alive = true;
        } else if ((EqualFoldASCII(name, "Content-Length") && value != "0") ||
                   EqualFoldASCII(name, "Transfer-Encoding")) {
          keep_alive = false;  // bodies are not read: answer and close
        }
      }
      close = !keep_alive;
      handled = true;
    }
    // Removes this head with its blank line only, so a request sent behind it stays for the next
    // call.
    c.in.erase(0, end + 4);
  }
  if (handled) {
    HandlerResponse hr = HandlerResponse::Unhandled;
    try {
      if (handler_) hr = handler_(req, res);
    } catch (const std::exception&) {
      // A new Response drops whatever the handler had filled in before it threw.
      res = Response{.status = 500};
      hr = HandlerResponse::Handled;
    }
    if (hr == HandlerResponse::Unhandled) res = Response{.status = 404};
  }
  // Refused requests count too. With a maximum of 2, the second answer brings served to 2 and says
  // close.
  if (++c.served >= keep_alive_max_) close = true;

  std::string& out = c.out;
  out = "HTTP/1.1 " + std::to_string(res.status) + " " + std::string(Reason(res.status)) + "\r\n";
  if (!res.content_type.empty()) out += "Content-Type: " + res.content_type + "\r\n";
  // Always sent, even as 0, so the client knows where the answer ends on a connection that stays
  // open. For HEAD it gives the length of the body that is left out below.
  out += "Content-Length: " + std::to_string(res.body.size()) + "\r\n";
  out += close ? "Connection: close\r\n\r\n" : "Connection: Keep-Alive\r\n\r\n";
  if (req.method != "HEAD") out += res.body;
  c.close_after_write = close;
}

}  // namespace zarn::auth::loopback
