#pragma once

// A small plain-HTTP/1.1 server for the sign-in callback on a loopback
// address. It reads each request's line and headers (no bodies, no TLS, no
// compression), hands them to one handler and writes the answer; so the binary
// does not load a TLS stack and compression libraries at every start for a
// server used only at sign-in. Its calls follow cpp-httplib's Server, which
// the test fakes use.
//
// One thread runs listen_after_bind(); stop() may be called from any thread.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <string>

namespace zarn::auth::loopback {

struct Request {
  std::string method;
  std::string target;  // as sent: path and query
  std::string path;    // the target's path, percent-decoded
};

struct Response {
  int status = 200;
  std::string body;
  std::string content_type;
  void set_content(std::string content, std::string type) {
    body = std::move(content);
    content_type = std::move(type);
  }
};

class Server {
 public:
  enum class HandlerResponse { Handled, Unhandled };
  using Handler = std::function<HandlerResponse(const Request&, Response&)>;

  // Longest request line plus headers accepted; a longer one is answered 400.
  static constexpr size_t kMaxHeaderBytes = 8192;
  // Connections open at once; more are closed unanswered.
  static constexpr size_t kMaxConnections = 32;

  Server();
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Every request goes to this handler; Unhandled (or no handler) is a 404.
  Server& set_pre_routing_handler(Handler handler);
  // Called with the listening socket before it is bound.
  Server& set_socket_options(std::function<void(int)> options);
  // Requests answered on one connection before it is closed (default 5).
  Server& set_keep_alive_max_count(size_t count);
  // How long a connection may stay silent, also between requests (default 5 s).
  Server& set_read_timeout(std::chrono::milliseconds timeout);

  // Binds and listens; the port chosen, or -1 with errno set.
  int bind_to_any_port(const std::string& host);
  bool bind_to_port(const std::string& host, int port);
  // Serves until stop(); false when nothing was bound or stop() came first.
  bool listen_after_bind();
  bool is_running() const { return running_.load(); }
  void stop();

 private:
  struct Conn;
  int Bind(const std::string& host, int port);
  void Serve(Conn& conn);

  Handler handler_;
  std::function<void(int)> socket_options_;
  size_t keep_alive_max_ = 5;
  std::chrono::milliseconds read_timeout_{5000};
  int listen_fd_ = -1;
  int wake_fd_ = -1;  // eventfd that stop() writes to wake the loop
  std::atomic<bool> running_{false};
  std::atomic<bool> stopped_{false};
};

}  // namespace zarn::auth::loopback
