/*
 * Runs a small HTTP server on a local address that waits for one sign-in redirect and hands its
 * outcome to the waiting caller. Start binds the socket, runs the accept loop on its own thread
 * and returns once the loop is running. Handle runs on the server's side, lets the first request
 * on the expected path settle the result, and passes it through Deliver to Wait under a mutex and
 * a condition variable. Close stops the server and joins the thread; the destructor calls it too.
 */
#include "internal/auth/callback_server.h"

#include <sys/socket.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

#include <fmt/format.h>

#include "base/core/errno_text.h"
#include "base/core/strings.h"
#include "base/url/url.h"
#include "internal/auth/loopback_server.h"

namespace zarn::auth {
namespace {

// Go's html.EscapeString: & ' < > " as character references.
std::string htmlEscape(std::string_view s) {
  // Input is read once and written to a separate string, so the ampersands of inserted references
  // are not escaped again. Bytes of multi-byte characters fall through to the default case
  // unchanged.
  std::string out;
  out.reserve(s.size());
  for (char c : s) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '\'': out += "&#39;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&#34;"; break;
      default: out += c;
    }
  }
  return out;
}

// The two placeholders take the error and its description, in that order, and both must be escaped
// by the caller.
constexpr std::string_view kFailurePage =
    "<html><head><title>认证失败</title></head><body><h1>认证失败</h1><p>错误: {}</p><p>描述: {}</p>"
    "<p>请关闭此页面并重试。</p></body></html>";
constexpr std::string_view kSuccessPage =
    "<html><head><title>Halvex SSO 认证</title></head><body><h1>认证成功</h1>"
    "<p>Halvex SSO 登录已完成，可以关闭此页面返回终端。</p><script>window.close();</script></body></html>";
constexpr std::string_view kMissingPage =
    "<html><head><title>认证错误</title></head><body><h1>认证错误</h1><p>缺少必要的认证参数。</p>"
    "<p>请关闭此页面并重试。</p></body></html>";

class LoopbackCallbackServer final : public CallbackServer {
 public:
  ~LoopbackCallbackServer() override { Close(); }

  int Port() const override { return port_; }

  std::optional<CallbackResult> Wait(std::chrono::milliseconds wait) override {
    std::unique_lock lock(mu_);
    // The predicate is tested before sleeping, so a result delivered before Wait was called is
    // returned at once. A timeout gives nullopt, and the caller may wait again.
    if (!cv_.wait_for(lock, wait, [&] { return result_.has_value(); })) return std::nullopt;
    // Returns a copy and leaves result_ set, so a later Wait gives the same answer.
    return result_;
  }

  void Close() override {
    // Only the first caller goes on to stop and join, which lets the destructor follow an explicit
    // Close.
    if (closed_.exchange(true)) return;
    server_.stop();
    if (thread_.joinable()) thread_.join();
  }

  Error Start(const CallbackServerOptions& opts) {
    path_ = opts.path;
    std::string host = opts.listenAddr;
    int port = 0;
    if (auto colon = host.rfind(':'); colon != std::string::npos) {
      auto p = ParseInt64(std::string_view(host).substr(colon + 1));
      // A port such as 99999 is refused here, before the narrowing to int and before any socket is
      // opened.
      if (!p || *p < 0 || *p > 65535) return ListenError(opts.listenAddr, "invalid port");
      port = static_cast<int>(*p);
      host.resize(colon);
    }
    // One request per connection: a browser's idle keep-alive connection
    // must not hold up closing the server.
    server_.set_keep_alive_max_count(1);
    // The library's default also sets SO_REUSEPORT, which would let a second
    // listener share the port; the callback's port is ours alone.
    server_.set_socket_options([](int sock) {
      int yes = 1;
      ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    });
    // Answering from the pre-routing hook means that no routes are needed: every request that gets
    // this far goes to Handle, which checks the path itself.
    server_.set_pre_routing_handler([this](const loopback::Request& req, loopback::Response& res) {
      Handle(req, res);
      return loopback::Server::HandlerResponse::Handled;
    });
    // Cleared so that a stale value from earlier work is not reported as the reason for a failed
    // bind.
    errno = 0;
    if (port == 0) {
      port_ = server_.bind_to_any_port(host);
    } else {
      port_ = server_.bind_to_port(host, port) ? port : -1;
    }
    if (port_ < 0) {
      // No thread was started, so marking the server closed leaves the destructor with nothing to
      // do.
      closed_ = true;
      return ListenError(opts.listenAddr, errno != 0 ? ErrnoText(errno) : "cannot listen");
    }
    // The accept loop runs on its own task; how it ended (a failure, or an
    // exception) is kept for the start to report.
    thread_ = std::jthread([this] {
      // An exception that left the thread's function would end the program, so each one is turned
      // into text here.
      try {
        if (!server_.listen_after_bind()) loop_error_ = "accept loop failed";
      } catch (const std::exception& e) {
        loop_error_ = e.what();
      } catch (...) {
        loop_error_ = "accept loop failed";
      }
      // Set last: a reader that sees this flag as true can then read loop_error_ without a lock.
      loop_ended_ = true;
    });
    // Wait for the loop to run, for a bounded time: a loop that ends or
    // never starts is a failed start.
    const auto deadline = std::chrono::steady_clock::now() + kStartTimeout;
    while (!server_.is_running()) {
      // Two ways to fail: the loop has already ended, with or without a reason, or five seconds
      // passed without it running.
      if (loop_ended_ || std::chrono::steady_clock::now() >= deadline) {
        const std::string reason = loop_ended_ ? (loop_error_.empty() ? "accept loop ended" : loop_error_)
                                               : "accept loop did not start";
        // Joins the thread before the error is returned, so no loop outlives a failed start.
        Close();
        return ListenError(opts.listenAddr, reason);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return {};
  }

 private:
  static constexpr auto kStartTimeout = std::chrono::seconds(5);

  static Error ListenError(std::string_view addr, std::string_view reason) {
    return Wrap(fmt::format("无法启动回调服务器 ({})", addr), Error::New(fmt::format("listen tcp {}: {}", addr, reason)));
  }

  void Deliver(CallbackResult r) {
    {
      std::lock_guard lock(mu_);
      result_ = std::move(r);
    }
    // Notified after the lock is released, so a woken waiter does not block on it straight away.
    cv_.notify_all();
  }

  void Handle(const loopback::Request& req, loopback::Response& res) {
    // Other paths, such as a browser's icon request, get a 404 and do not use up the single
    // result.
    if (req.path != path_) {
      res.status = 404;
      res.set_content("404 page not found\n", "text/plain; charset=utf-8");
      return;
    }
    // The exchange picks one winner even if two requests arrive together. Later ones, a reload for
    // instance, get an empty 200 and leave the result alone.
    if (claimed_.exchange(true)) {
      res.status = 200;
      return;
    }
    res.status = 200;
    const std::string html = "text/html; charset=utf-8";
    std::string_view target = req.target;
    auto q = target.find('?');
    // For "/callback?code=a&state=b" this parses "code=a&state=b"; without a question mark the
    // query is empty and the request ends at the missing-parameters page.
    auto values = zarn::url::ParseQuery(q == std::string_view::npos ? std::string_view() : target.substr(q + 1))
                      .values;
    std::string error = values.Get("error");
    if (error.empty()) error = values.Get("Error");
    // Errors are looked at before the code, so a request that carries both is reported as failed.
    if (!error.empty()) {
      std::string desc = values.Get("error_description");
      if (desc.empty()) desc = "未知错误";
      // The page gets the escaped text because both values come from the query, while the error
      // passed to the caller keeps them as received.
      res.set_content(fmt::format(fmt::runtime(kFailurePage), htmlEscape(error), htmlEscape(desc)), html);
      Deliver({.err = Error::New(fmt::format("OAuth 错误: {} - {}", error, desc))});
      return;
    }
    std::string code = values.Get("code");
    std::string state = values.Get("state");
    // Both values must be present. The state is handed on as received; it is not compared with
    // anything here.
    if (!code.empty() && !state.empty()) {
      res.set_content(std::string(kSuccessPage), html);
      Deliver({.code = std::move(code), .state = std::move(state)});
      return;
    }
    res.set_content(std::string(kMissingPage), html);
    Deliver({.err = Error::New("缺少必要的 OAuth 参数")});
  }

  loopback::Server server_;
  std::jthread thread_;
  std::string loop_error_;  // written by the loop's task before loop_ended_
  std::atomic<bool> loop_ended_{false};
  // Written before the thread starts and not changed afterwards, so Handle reads it without a
  // lock.
  std::string path_;
  int port_ = -1;
  std::atomic<bool> claimed_{false};
  std::atomic<bool> closed_{false};
  // Guards result_.
  std::mutex mu_;
  std::condition_variable cv_;
  std::optional<CallbackResult> result_;
};

}  // namespace

Result<std::unique_ptr<CallbackServer>> StartCallbackServer(const CallbackServerOptions& opts) {
  // Allocated before Start because the handler and the thread capture this, so the object must not
  // move once it is running.
  auto srv = std::make_unique<LoopbackCallbackServer>();
  if (Error err = srv->Start(opts)) return Fail(err);
  return std::unique_ptr<CallbackServer>(std::move(srv));
}

}  // namespace zarn::auth
