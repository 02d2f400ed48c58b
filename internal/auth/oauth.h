// Signing in to the cloud with OAuth 2.0 authorization code and PKCE
// ("S256"). The tool is a public client: it holds no secret and proves
// possession of the code with the PKCE verifier. The browser sign-in sends
// the user to the sign-in service's authorize page and takes the code back
// on a one-shot HTTP server on 127.0.0.1; the code and refresh grants go to
// the service's token endpoint. The service's answer carries, beside the ID
// and refresh tokens, the user's control-plane STS credentials as a JSON
// text inside the access token.
//
// The sign-in service's host is the "sign-in" host setting
// (ZARNCLI_SIGNIN_URL). Nothing here stores anything: callers save the
// AuthResult.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/core/env.h"
#include "base/core/error.h"

namespace zarn::auth {

inline constexpr std::string_view kAuthorizePath = "/authorize/oauth/authorize";
inline constexpr std::string_view kTokenPath = "/authorize/oauth/token";
// The browser sign-in's client; also what the refresh grant sends when it
// knows no other.
inline constexpr std::string_view kSameDeviceClientID = "qrn:signin:::devtools/same-device";
// The client of the sign-in without a browser.
inline constexpr std::string_view kCrossDeviceClientID = "qrn:signin:::devtools/cross-device";
inline constexpr std::string_view kOAuthScope = "Console:All:All";
inline constexpr std::string_view kCallbackListenAddr = "127.0.0.1:0";
inline constexpr std::string_view kCallbackPath = "/oauth/callback";
// How long the browser sign-in waits for the callback.
inline constexpr std::chrono::seconds kCallbackWait{300};
// Bound of one whole token request (connect, send, answer, body). Without
// one, a sign-in host that never answers would hang every command, since an
// expired ID token is refreshed while a run's configuration is resolved.
inline constexpr std::chrono::seconds kTokenRequestTimeout{30};

// The outcome of a sign-in or a refresh.
struct AuthResult {
  std::string IDToken;
  std::string RefreshToken;
  int64_t ExpiresIn = 0;  // seconds: lifetime of the issued credentials
  std::string STSAccessKey;  // empty when the service issued no STS
  std::string STSSecretKey;
  std::string STSSessionToken;
  std::string UserID;
  std::string ClientID;  // the client the tokens were issued to
};

// The browser sign-in: starts the loopback callback, opens the authorize
// URL, waits for the code, checks the state and exchanges the code. Progress
// lines go to standard error.
Result<AuthResult> Authenticate(const Env& env);

// Authenticate with a callback wait of the caller's.
struct AuthenticateOptions {
  std::chrono::milliseconds callback_wait = kCallbackWait;
  Env env;  // the sign-in host override and the browser
};
Result<AuthResult> AuthenticateWith(const AuthenticateOptions& opts);

// The refresh-token grant, bounded by `timeout` as a whole. An empty client
// id sends the same-device client.
Result<AuthResult> RefreshIDToken(std::string_view refresh_token, std::string_view client_id, const Env& env,
                                  std::chrono::milliseconds timeout = kTokenRequestTimeout);

// Opens the URL in the desktop's browser ($BROWSER, else xdg-open).
Error OpenBrowser(std::string_view url, const Env& env);

// The sign-in service's authorize and token endpoints.
std::string AuthorizeEndpoint(const Env& env);
std::string TokenEndpoint(const Env& env);

// The authorize URL: the authorize endpoint and the query (keys sorted,
// form-encoded). The verifier is never part of it.
std::string BuildAuthURL(std::string_view redirect_uri, std::string_view challenge, std::string_view method,
                         std::string_view state, std::string_view client_id, const Env& env);

// The authorization-code grant; when the answer has no STS but a refresh
// token, one refresh grant is tried for them.
Result<AuthResult> ExchangeCodeForToken(std::string_view code, std::string_view redirect_uri,
                                        std::string_view verifier, std::string_view client_id, const Env& env);

}  // namespace zarn::auth
