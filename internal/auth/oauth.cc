#include "internal/auth/oauth.h"

#include <httplib.h>
#include <sys/socket.h>
#include <openssl/rand.h>
#include <openssl/sha.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <condition_variable>
#include <iostream>
#include <mutex>
#include <thread>

#include <fmt/format.h>

#include "internal/auth/base64.h"
#include "internal/auth/claims.h"
#include "base/core/strings.h"
#include "base/hosts/hosts.h"
#include "base/httpx/httpx.h"
#include "base/jsonx/json.h"
#include "base/reflect/record.h"
#include "internal/sysopen/sysopen.h"
#include "internal/tui/spinner.h"
#include "internal/tui/style.h"
#include "base/url/url.h"

namespace zarn::auth {

namespace {

// The token endpoint's answer; "token_type" and "scope" are not used.
struct oauthTokenResponse {
  std::string AccessToken;
  std::string TokenType;
  int64_t ExpiresIn = 0;
  std::string RefreshToken;
  std::string Scope;
  std::string IDToken;
};
ZARN_RECORD(oauthTokenResponse,
            ZARN_FIELD(AccessToken, "access_token"),
            ZARN_FIELD(TokenType, "token_type"),
            ZARN_FIELD(ExpiresIn, "expires_in"),
            ZARN_FIELD(RefreshToken, "refresh_token"),
            ZARN_FIELD(Scope, "scope"),
            ZARN_FIELD(IDToken, "id_token"));

struct oauthErrorResponse {
  std::string Error;
  std::string ErrorDescription;
};
ZARN_RECORD(oauthErrorResponse,
            ZARN_FIELD(Error, "error"),
            ZARN_FIELD(ErrorDescription, "error_description"));

// The STS credentials packed as JSON text into "access_token".
struct stsCredentials {
  std::string AccessKeyID;
  std::string SecretAccessKey;
  std::string SessionToken;
};
ZARN_RECORD(stsCredentials,
            ZARN_FIELD(AccessKeyID, "access_key_id"),
            ZARN_FIELD(SecretAccessKey, "secret_access_key"),
            ZARN_FIELD(SessionToken, "session_token"));

std::atomic<int64_t> g_token_timeout_ms{std::chrono::milliseconds(kTokenRequestTimeout).count()};

Result<std::string> RandomBytes(size_t n) {
  std::string out(n, '\0');
  if (RAND_bytes(reinterpret_cast<unsigned char*>(out.data()), static_cast<int>(n)) != 1) {
    return Fail("crypto/rand: no random bytes available");
  }
  return out;
}

std::string EncodeForm(const std::map<std::string, std::string>& form) {
  halvex::nethttp::Values v;
  for (const auto& [k, val] : form) v.Set(k, val);
  return v.Encode();
}

template <class T>
Result<T> DecodeJSON(std::string_view text) {
  auto j = jsonx::Parse(text);
  if (!j) return Fail(j.error());
  T out;
  if (auto r = reflect::FromJSON(*j, out); !r) return Fail(r.error());
  return out;
}

// --- The callback server. ---

constexpr std::string_view kFailurePage =
    "<html><head><title>认证失败</title></head><body><h1>认证失败</h1><p>错误: {}</p><p>描述: {}</p>"
    "<p>请关闭此页面并重试。</p></body></html>";
constexpr std::string_view kSuccessPage =
    "<html><head><title>Halvex SSO 认证</title></head><body><h1>认证成功</h1>"
    "<p>Halvex SSO 登录已完成，可以关闭此页面返回终端。</p><script>window.close();</script></body></html>";
constexpr std::string_view kMissingPage =
    "<html><head><title>认证错误</title></head><body><h1>认证错误</h1><p>缺少必要的认证参数。</p>"
    "<p>请关闭此页面并重试。</p></body></html>";

class HttplibCallbackServer final : public CallbackServer {
 public:
  ~HttplibCallbackServer() override { Close(); }

  int Port() const override { return port_; }

  std::optional<callbackResult> Wait(std::chrono::milliseconds wait) override {
    std::unique_lock lock(mu_);
    if (!cv_.wait_for(lock, wait, [&] { return result_.has_value(); })) return std::nullopt;
    return result_;
  }

  void Close() override {
    if (closed_.exchange(true)) return;
    StopLoop();
  }

  Error Start(const callbackServerOpts& opts) {
    path_ = opts.path;
    std::string host = opts.listenAddr;
    int port = 0;
    if (auto colon = host.rfind(':'); colon != std::string::npos) {
      auto p = ParseInt64(std::string_view(host).substr(colon + 1));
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
    server_.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
      Handle(req, res);
      return httplib::Server::HandlerResponse::Handled;
    });
    errno = 0;
    if (port == 0) {
      port_ = server_.bind_to_any_port(host);
    } else {
      port_ = server_.bind_to_port(host, port) ? port : -1;
    }
    if (port_ < 0) {
      closed_ = true;
      return ListenError(opts.listenAddr, errno != 0 ? std::strerror(errno) : "cannot listen");
    }
    // The accept loop runs on its own task; how it ended (a failure, or an
    // exception out of the library) is kept for the start to report.
    thread_ = std::jthread([this] {
      try {
        if (!server_.listen_after_bind()) loop_error_ = "accept loop failed";
      } catch (const std::exception& e) {
        loop_error_ = e.what();
      } catch (...) {
        loop_error_ = "accept loop failed";
      }
      loop_ended_ = true;
    });
    // stop() does nothing until the accept loop runs, so wait for it, for a
    // bounded time: a loop that ends or never starts is a failed start.
    const auto deadline = std::chrono::steady_clock::now() + kStartTimeout;
    while (!server_.is_running()) {
      if (loop_ended_ || std::chrono::steady_clock::now() >= deadline) {
        const std::string reason = loop_ended_ ? (loop_error_.empty() ? "accept loop ended" : loop_error_)
                                               : "accept loop did not start";
        Close();
        return ListenError(opts.listenAddr, reason);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return {};
  }

 private:
  static constexpr auto kStartTimeout = std::chrono::seconds(5);

  // Ends the accept loop and waits for its task. stop() acts only on a
  // running loop, so a loop that starts late is stopped once it runs.
  void StopLoop() {
    if (!thread_.joinable()) return;
    bool stopped = false;
    while (!loop_ended_) {
      if (!stopped && server_.is_running()) {
        server_.stop();
        stopped = true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    thread_.join();
  }

  static Error ListenError(std::string_view addr, std::string_view reason) {
    return Wrap(fmt::format("无法启动回调服务器 ({})", addr), Error::New(fmt::format("listen tcp {}: {}", addr, reason)));
  }

  void Deliver(callbackResult r) {
    {
      std::lock_guard lock(mu_);
      result_ = std::move(r);
    }
    cv_.notify_all();
  }

  void Handle(const httplib::Request& req, httplib::Response& res) {
    if (req.path != path_) {
      res.status = 404;
      res.set_content("404 page not found\n", "text/plain; charset=utf-8");
      return;
    }
    if (claimed_.exchange(true)) {
      res.status = 200;
      return;
    }
    res.status = 200;
    const std::string html = "text/html; charset=utf-8";
    std::string_view target = req.target;
    auto q = target.find('?');
    auto values = halvex::nethttp::ParseQuery(q == std::string_view::npos ? std::string_view() : target.substr(q + 1))
                      .values;
    std::string error = values.Get("error");
    if (error.empty()) error = values.Get("Error");
    if (!error.empty()) {
      std::string desc = values.Get("error_description");
      if (desc.empty()) desc = "未知错误";
      res.set_content(fmt::format(fmt::runtime(kFailurePage), htmlEscape(error), htmlEscape(desc)), html);
      Deliver({.err = Error::New(fmt::format("OAuth 错误: {} - {}", error, desc))});
      return;
    }
    std::string code = values.Get("code");
    std::string state = values.Get("state");
    if (!code.empty() && !state.empty()) {
      res.set_content(std::string(kSuccessPage), html);
      Deliver({.code = std::move(code), .state = std::move(state)});
      return;
    }
    res.set_content(std::string(kMissingPage), html);
    Deliver({.err = Error::New("缺少必要的 OAuth 参数")});
  }

  httplib::Server server_;
  std::jthread thread_;
  std::string loop_error_;  // written by the loop's task before loop_ended_
  std::atomic<bool> loop_ended_{false};
  std::string path_;
  int port_ = -1;
  std::atomic<bool> claimed_{false};
  std::atomic<bool> closed_{false};
  std::mutex mu_;
  std::condition_variable cv_;
  std::optional<callbackResult> result_;
};

}  // namespace

std::chrono::milliseconds SetTokenRequestTimeout(std::chrono::milliseconds timeout) {
  return std::chrono::milliseconds(g_token_timeout_ms.exchange(timeout.count()));
}

std::string htmlEscape(std::string_view s) {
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

std::string pkceChallenge(std::string_view verifier) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(verifier.data()), verifier.size(), digest);
  return Base64Encode(std::string_view(reinterpret_cast<const char*>(digest), sizeof digest), Base64::kRawURL);
}

Result<PKCE> generatePKCE() {
  auto raw = RandomBytes(32);
  if (!raw) return Fail(raw.error());
  PKCE p;
  p.verifier = Base64Encode(*raw, Base64::kRawURL);
  p.challenge = pkceChallenge(p.verifier);
  p.method = "S256";
  return p;
}

Result<std::string> generateState() {
  auto raw = RandomBytes(16);
  if (!raw) return Fail(raw.error());
  return HexEncode(*raw);
}

std::string authorizeEndpoint() { return hosts::Get(hosts::kSignIn) + std::string(kAuthorizePath); }
std::string getTokenEndpoint() { return hosts::Get(hosts::kSignIn) + std::string(kTokenPath); }

std::string buildAuthURL(std::string_view redirect_uri, std::string_view challenge, std::string_view method,
                         std::string_view state, std::string_view client_id) {
  std::map<std::string, std::string> q{
      {"client_id", std::string(client_id)},
      {"code_challenge", std::string(challenge)},
      {"code_challenge_method", std::string(method)},
      {"redirect_uri", std::string(redirect_uri)},
      {"response_type", "code"},
      {"scope", std::string(kOAuthScope)},
      {"state", std::string(state)},
  };
  return authorizeEndpoint() + "?" + EncodeForm(q);
}

Result<std::unique_ptr<CallbackServer>> startCallbackServerWith(const callbackServerOpts& opts) {
  auto srv = std::make_unique<HttplibCallbackServer>();
  if (Error err = srv->Start(opts)) return Fail(err);
  return std::unique_ptr<CallbackServer>(std::move(srv));
}

Error OpenBrowser(std::string_view url) { return sysopen::Open(url); }

Result<AuthResult> doTokenExchange(const std::map<std::string, std::string>& form) {
  httpx::Request req;
  req.method = "POST";
  req.url = getTokenEndpoint();
  req.header.Set("Content-Type", "application/x-www-form-urlencoded");
  req.body = httpx::Body::FromString(EncodeForm(form));
  httpx::Client client(httpx::ClientOptions{.timeout = std::chrono::milliseconds(g_token_timeout_ms.load())});
  auto resp = client.Do(Ctx::Background(), std::move(req));
  if (!resp) return Fail(Wrap("token 交换请求失败", resp.error()));
  auto body = resp->ReadBody();
  resp->body.reset();
  if (!body) return Fail(Wrap("读取 token 响应失败", body.error()));

  if (resp->status != 200) {
    auto e = DecodeJSON<oauthErrorResponse>(*body);
    if (!e || e->Error.empty()) return Fail(fmt::format("token 交换失败: HTTP {}", resp->status));
    return Fail(fmt::format("token 交换失败: {} - {}", e->Error, e->ErrorDescription));
  }
  auto tok = DecodeJSON<oauthTokenResponse>(*body);
  if (!tok) return Fail(Wrap("解析 token 响应失败", tok.error()));
  if (TrimSpace(tok->IDToken).empty()) {
    return Fail("token 交换返回空 id_token (HTTP 200 但响应缺 id_token 字段, 可能是 scope/配置变更)");
  }
  AuthResult out;
  out.IDToken = tok->IDToken;
  out.RefreshToken = tok->RefreshToken;
  out.ExpiresIn = tok->ExpiresIn;
  if (!tok->AccessToken.empty()) {
    // An access token that is not such an object only means: no STS.
    if (auto sts = DecodeJSON<stsCredentials>(tok->AccessToken); sts && !sts->AccessKeyID.empty()) {
      out.STSAccessKey = sts->AccessKeyID;
      out.STSSecretKey = sts->SecretAccessKey;
      out.STSSessionToken = sts->SessionToken;
      if (auto uid = ParseUserIDFromSessionToken(sts->SessionToken)) out.UserID = *uid;
    }
  }
  return out;
}

Result<AuthResult> RefreshIDToken(std::string_view refresh_token, std::string_view client_id) {
  std::string cid = client_id.empty() ? std::string(kSameDeviceClientID) : std::string(client_id);
  auto res = doTokenExchange({
      {"grant_type", "refresh_token"},
      {"refresh_token", std::string(refresh_token)},
      {"client_id", cid},
  });
  if (!res) return res;
  if (res->RefreshToken.empty()) res->RefreshToken = std::string(refresh_token);
  res->ClientID = cid;
  return res;
}

Result<AuthResult> exchangeCodeForToken(std::string_view code, std::string_view redirect_uri,
                                        std::string_view verifier, std::string_view client_id) {
  auto res = doTokenExchange({
      {"grant_type", "authorization_code"},
      {"code", std::string(code)},
      {"client_id", std::string(client_id)},
      {"code_verifier", std::string(verifier)},
      {"redirect_uri", std::string(redirect_uri)},
      {"scope", std::string(kOAuthScope)},
  });
  if (!res) return res;
  res->ClientID = std::string(client_id);
  if (res->STSAccessKey.empty() && !res->RefreshToken.empty()) {
    // The service may hand out STS only on a refresh; its failure only
    // means the sign-in has no STS.
    if (auto r = RefreshIDToken(res->RefreshToken, client_id)) {
      if (!r->STSAccessKey.empty()) {
        res->STSAccessKey = r->STSAccessKey;
        res->STSSecretKey = r->STSSecretKey;
        res->STSSessionToken = r->STSSessionToken;
        res->ExpiresIn = r->ExpiresIn;
      }
      if (!r->UserID.empty()) res->UserID = r->UserID;
      if (!r->RefreshToken.empty()) res->RefreshToken = r->RefreshToken;
      if (!r->IDToken.empty()) res->IDToken = r->IDToken;
    }
  }
  return res;
}

Result<AuthResult> Authenticate() { return AuthenticateWith({}); }

Result<AuthResult> AuthenticateWith(const AuthenticateOptions& opts) {
  auto srv = startCallbackServerWith({std::string(kCallbackListenAddr), std::string(kCallbackPath)});
  if (!srv) return Fail(srv.error());
  std::unique_ptr<CallbackServer> server = std::move(*srv);  // closed whenever this returns

  const std::string redirect_uri = fmt::format("http://127.0.0.1:{}{}", server->Port(), kCallbackPath);
  auto pkce = generatePKCE();
  if (!pkce) return Fail(pkce.error());
  auto state = generateState();
  if (!state) return Fail(state.error());
  const std::string url = buildAuthURL(redirect_uri, pkce->challenge, pkce->method, *state, kSameDeviceClientID);

  std::cerr << tui::Step("正在打开浏览器进行Halvex SSO 认证...") << "\n"
            << tui::Subtle("如果浏览器未自动打开，请手动访问:") << "\n"
            << url << "\n"
            << std::flush;
  if (Error err = OpenBrowser(url)) std::cerr << "无法自动打开浏览器: " << err.Text() << "\n" << std::flush;

  std::optional<callbackResult> got;
  Error err = tui::Spin("等待浏览器认证完成...", [&]() -> Error {
    got = server->Wait(opts.callback_wait);
    if (!got) return Error::New("OAuth 认证超时（5分钟），请重试");
    return got->err;
  });
  if (err) return Fail(err);
  if (got->state != *state) return Fail("state 参数不匹配，可能存在安全风险");

  Result<AuthResult> res = Fail(Error::New("token exchange did not run"));
  err = tui::Spin("正在交换访问令牌...", [&]() -> Error {
    res = exchangeCodeForToken(got->code, redirect_uri, pkce->verifier, kSameDeviceClientID);
    return res ? Error() : res.error();
  });
  if (err) return Fail(err);
  std::cerr << tui::Success("Halvex SSO 认证成功！") << "\n" << std::flush;
  return res;
}

}  // namespace zarn::auth
