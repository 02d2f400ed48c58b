/*
 * Runs the OAuth grants over HTTP and the browser sign-in built on them. Both grants go through
 * DoTokenExchange, which posts a form and turns the answer into an AuthResult; RefreshIDToken and
 * ExchangeCodeForToken then fill in what the answer lacks, such as the client id. AuthenticateWith
 * strings the steps together: callback server, authorize URL, browser, wait, state check, code
 * exchange. Its state and PKCE pair live only in local variables, so a single call carries the
 * sign-in from start to end.
 */
#include "internal/auth/oauth.h"

#include <iostream>
#include <map>

#include <fmt/format.h>

#include "base/core/json_library.h"
#include "base/core/strings.h"
#include "base/hosts/hosts.h"
#include "base/httpx/httpx.h"
#include "base/jsonx/json.h"
#include "base/reflect/record_codec.h"
#include "base/url/url.h"
#include "internal/auth/callback_server.h"
#include "internal/auth/claims.h"
#include "internal/auth/pkce.h"
#include "internal/sysopen/sysopen.h"
#include "internal/tui/spinner.h"
#include "internal/tui/style.h"

namespace zarn::auth {

namespace {

// The token endpoint's answer; "token_type" and "scope" are not used.
struct oauthTokenResponse {
  // Decoded a second time as stsCredentials in DoTokenExchange; the raw text is not passed on.
  std::string AccessToken;
  std::string TokenType;
  int64_t ExpiresIn = 0;
  std::string RefreshToken;
  std::string Scope;
  // The one field an answer must have: a blank value fails the whole exchange.
  std::string IDToken;
};
ZARN_RECORD(oauthTokenResponse,
            ZARN_FIELD(AccessToken, "access_token"),
            ZARN_FIELD(TokenType, "token_type"),
            ZARN_FIELD(ExpiresIn, "expires_in"),
            ZARN_FIELD(RefreshToken, "refresh_token"),
            ZARN_FIELD(Scope, "scope"),
            ZARN_FIELD(IDToken, "id_token"));
ZARN_RECORD_CODEC(oauthTokenResponse);

// Body of an answer whose status is not 200. If it does not decode or Error is empty, the message
// falls back to the HTTP status.
struct oauthErrorResponse {
  std::string Error;
  std::string ErrorDescription;
};
ZARN_RECORD(oauthErrorResponse,
            ZARN_FIELD(Error, "error"),
            ZARN_FIELD(ErrorDescription, "error_description"));
ZARN_RECORD_CODEC(oauthErrorResponse);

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
ZARN_RECORD_CODEC(stsCredentials);

// Shared by the token request body and the authorize query. Encode escapes the values, so "the
// code" becomes "the+code" and ":" becomes "%3A".
std::string EncodeForm(const std::map<std::string, std::string>& form) {
  zarn::url::Values v;
  for (const auto& [k, val] : form) v.Set(k, val);
  return v.Encode();
}

// Fails either because the text is not JSON or because the JSON does not fit T; the caller gets
// the error without added context.
template <class T>
Result<T> DecodeJSON(std::string_view text) {
  auto j = jsonx::Parse(text);
  if (!j) return Fail(j.error());
  T out;
  if (auto r = reflect::FromJSON(*j, out); !r) return Fail(r.error());
  return out;
}

// Posts one grant (form values, sent with sorted keys) to the token
// endpoint, bounded by `timeout` as a whole.
Result<AuthResult> DoTokenExchange(const std::map<std::string, std::string>& form, std::chrono::milliseconds timeout,
                                   const Env& env) {
  httpx::Request req;
  req.method = "POST";
  req.url = TokenEndpoint(env);
  req.header.Set("Content-Type", "application/x-www-form-urlencoded");
  req.body = httpx::Body::FromString(EncodeForm(form));
  httpx::Client client(httpx::ClientOptions{.timeout = timeout});
  auto resp = client.Do(Ctx::Background(), std::move(req));
  if (!resp) return Fail(Wrap("token 交换请求失败", resp.error()));
  auto body = resp->ReadBody();
  // Released before the read error is looked at, so the response body is let go on both paths.
  resp->body.reset();
  if (!body) return Fail(Wrap("读取 token 响应失败", body.error()));

  if (resp->status != 200) {
    // An HTML page sent with status 500 does not decode and gives "HTTP 500"; a JSON error gives
    // its code and description.
    auto e = DecodeJSON<oauthErrorResponse>(*body);
    if (!e || e->Error.empty()) return Fail(fmt::format("token 交换失败: HTTP {}", resp->status));
    return Fail(fmt::format("token 交换失败: {} - {}", e->Error, e->ErrorDescription));
  }
  auto tok = DecodeJSON<oauthTokenResponse>(*body);
  if (!tok) return Fail(Wrap("解析 token 响应失败", tok.error()));
  // Trimming serves this test only: the token is stored as received. Past this point a successful
  // result has a non-blank IDToken.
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
      // A session token that yields no user id leaves UserID empty but keeps the credentials.
      if (auto uid = ParseUserIDFromSessionToken(sts->SessionToken)) out.UserID = *uid;
    }
  }
  return out;
}

}  // namespace

std::string AuthorizeEndpoint(const Env& env) { return hosts::Get(hosts::kSignIn, env) + std::string(kAuthorizePath); }
std::string TokenEndpoint(const Env& env) { return hosts::Get(hosts::kSignIn, env) + std::string(kTokenPath); }

std::string BuildAuthURL(std::string_view redirect_uri, std::string_view challenge, std::string_view method,
                         std::string_view state, std::string_view client_id, const Env& env) {
  std::map<std::string, std::string> q{
      {"client_id", std::string(client_id)},
      {"code_challenge", std::string(challenge)},
      {"code_challenge_method", std::string(method)},
      {"redirect_uri", std::string(redirect_uri)},
      {"response_type", "code"},
      {"scope", std::string(kOAuthScope)},
      {"state", std::string(state)},
  };
  return AuthorizeEndpoint(env) + "?" + EncodeForm(q);
}

Error OpenBrowser(std::string_view url, const Env& env) { return sysopen::Open(url, env); }

Result<AuthResult> RefreshIDToken(std::string_view refresh_token, std::string_view client_id, const Env& env,
                                  std::chrono::milliseconds timeout) {
  // The same value is sent and returned in ClientID, so the caller learns which client the tokens
  // belong to even after passing none.
  std::string cid = client_id.empty() ? std::string(kSameDeviceClientID) : std::string(client_id);
  auto res = DoTokenExchange(
      {
          {"grant_type", "refresh_token"},
          {"refresh_token", std::string(refresh_token)},
          {"client_id", cid},
      },
      timeout, env);
  if (!res) return res;
  // An answer may leave out the refresh token, which means the one sent stays valid. Without this
  // line a caller saving the result would lose it.
  if (res->RefreshToken.empty()) res->RefreshToken = std::string(refresh_token);
  res->ClientID = cid;
  return res;
}

// The redirect URI and verifier must be those of the authorize request that produced the code: the
// endpoint compares the first directly and the second through its challenge.
Result<AuthResult> ExchangeCodeForToken(std::string_view code, std::string_view redirect_uri,
                                        std::string_view verifier, std::string_view client_id, const Env& env) {
  auto res = DoTokenExchange(
      {
          {"grant_type", "authorization_code"},
          {"code", std::string(code)},
          {"client_id", std::string(client_id)},
          {"code_verifier", std::string(verifier)},
          {"redirect_uri", std::string(redirect_uri)},
          {"scope", std::string(kOAuthScope)},
      },
      kTokenRequestTimeout, env);
  if (!res) return res;
  res->ClientID = std::string(client_id);
  if (res->STSAccessKey.empty() && !res->RefreshToken.empty()) {
    // The service may hand out STS only on a refresh; its failure only
    // means the sign-in has no STS.
    if (auto r = RefreshIDToken(res->RefreshToken, client_id, env)) {
      // ExpiresIn moves only together with the STS values, so it describes the credentials in the
      // result. If the code grant says 100 without STS and the refresh says 900 with them, the
      // result says 900.
      if (!r->STSAccessKey.empty()) {
        res->STSAccessKey = r->STSAccessKey;
        res->STSSecretKey = r->STSSecretKey;
        res->STSSessionToken = r->STSSessionToken;
        res->ExpiresIn = r->ExpiresIn;
      }
      if (!r->UserID.empty()) res->UserID = r->UserID;
      // Newer tokens are taken over even when the refresh brought no STS, since a service may
      // retire a refresh token once it has been used.
      if (!r->RefreshToken.empty()) res->RefreshToken = r->RefreshToken;
      if (!r->IDToken.empty()) res->IDToken = r->IDToken;
    }
  }
  return res;
}

// Leaves callback_wait at its default, kCallbackWait.
Result<AuthResult> Authenticate(const Env& env) { return AuthenticateWith({.env = env}); }

Result<AuthResult> AuthenticateWith(const AuthenticateOptions& opts) {
  // Port 0 in the listen address lets the system choose a free port, so the server has to be up
  // before the redirect URI can be written.
  auto srv = StartCallbackServer({std::string(kCallbackListenAddr), std::string(kCallbackPath)});
  if (!srv) return Fail(srv.error());
  std::unique_ptr<CallbackServer> server = std::move(*srv);  // closed whenever this returns

  const std::string redirect_uri = fmt::format("http://127.0.0.1:{}{}", server->Port(), kCallbackPath);
  // Fresh for each sign-in: the verifier stays in this process until the code exchange, while the
  // challenge and the state go out in the URL.
  auto pkce = GeneratePKCE();
  if (!pkce) return Fail(pkce.error());
  auto state = GenerateState();
  if (!state) return Fail(state.error());
  const std::string url = BuildAuthURL(redirect_uri, pkce->challenge, pkce->method, *state, kSameDeviceClientID, opts.env);

  std::cerr << tui::Step("正在打开浏览器进行Halvex SSO 认证...") << "\n"
            << tui::Subtle("如果浏览器未自动打开，请手动访问:") << "\n"
            << url << "\n"
            << std::flush;
  // Not fatal, because the URL printed above can be opened by hand while the wait below goes on.
  if (Error err = OpenBrowser(url, opts.env)) std::cerr << "无法自动打开浏览器: " << err.Text() << "\n" << std::flush;

  std::optional<CallbackResult> got;
  Error err = tui::Spin("等待浏览器认证完成...", [&]() -> Error {
    // An empty value means the wait ran out; a callback that reported a failure arrives as
    // got->err. Once Spin returns without an error, got therefore holds a value.
    got = server->Wait(opts.callback_wait);
    if (!got) return Error::New("OAuth 认证超时（5分钟），请重试");
    return got->err;
  });
  if (err) return Fail(err);
  // Compared before the exchange, so a callback that does not belong to this sign-in causes no
  // token request.
  if (got->state != *state) return Fail("state 参数不匹配，可能存在安全风险");

  // Starts as a failure and is replaced inside the lambda, since Spin passes back only an Error
  // and not the tokens.
  Result<AuthResult> res = Fail(Error::New("token exchange did not run"));
  err = tui::Spin("正在交换访问令牌...", [&]() -> Error {
    // Takes the very redirect_uri string that went into the authorize URL; building it again could
    // let the two drift apart.
    res = ExchangeCodeForToken(got->code, redirect_uri, pkce->verifier, kSameDeviceClientID, opts.env);
    return res ? Error() : res.error();
  });
  if (err) return Fail(err);
  std::cerr << tui::Success("Halvex SSO 认证成功！") << "\n" << std::flush;
  return res;
}

}  // namespace zarn::auth
