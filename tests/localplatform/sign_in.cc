// The sign-in service of the local platform: an OAuth 2.0 server for the
// tool's two public clients, as strict as a real one, so that an end-to-end
// sign-in against it fails on a wrong client, redirect, verifier or code.
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "base/core/json_library.h"
#include "base/core/random.h"
#include "base/digest/digest.h"
#include "base/hosts/hosts.h"
#include "base/text/base64.h"
#include "base/url/url.h"
#include "internal/auth/oauth.h"
#include "internal/auth/testing_signin.h"
#include "tests/localplatform/peers.h"

namespace zarn::localplatform {

namespace {

// An http URL on a loopback address, without user information (so that
// "http://127.0.0.1:80@elsewhere/" is not one).
bool IsLoopbackCallback(std::string_view uri) {
  auto u = url::ParseURL(uri);
  return u && u->Scheme == "http" && !u->HasUser && hosts::IsLoopbackHost(u->Hostname());
}

// 32 random bytes as URL-safe Base64: a code or a refresh token nobody can
// guess from the last one.
std::string RandomToken() {
  uint8_t bytes[32];
  if (!SystemRandom()->Fill(bytes)) std::abort();  // a test peer without randomness cannot run
  return text::Base64Encode(std::string_view(reinterpret_cast<const char*>(bytes), sizeof bytes),
                            text::Base64::kRawURL);
}

// A PKCE verifier: 43 to 128 characters of the unreserved set.
bool IsVerifier(std::string_view v) {
  if (v.size() < 43 || v.size() > 128) return false;
  for (char c : v) {
    const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                    c == '.' || c == '_' || c == '~';
    if (!ok) return false;
  }
  return true;
}

// The S256 challenge of a verifier, computed here rather than by the tool's
// own code: URL-safe Base64 without padding of its SHA-256.
std::string S256(std::string_view verifier) {
  const std::string hex = digest::Sha256Hex(verifier);
  std::string raw;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) raw.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return text::Base64Encode(raw, text::Base64::kRawURL);
}

// The error answer of the token endpoint: {"error", "error_description"}.
fake::Reply OAuthError(int status, std::string_view error, std::string_view description) {
  fake::Reply reply = JSONReply(status, nlohmann::json{{"error", error}, {"error_description", description}}.dump());
  reply.headers.emplace("Cache-Control", "no-store");
  return reply;
}

}  // namespace

std::string NextID(std::string_view prefix) {
  static std::atomic<int> next{1};
  char n[16];
  std::snprintf(n, sizeof n, "%06d", next++);
  return std::string(prefix) + "-" + n;
}

std::string Account::Qrn() const { return "qrn:halv::" + account_id + ":user/" + user_name; }

SignInService::SignInService(Account account, std::string authorize_url)
    : account_(std::move(account)), authorize_url_(std::move(authorize_url)) {}

// Whether `redirect` is registered for `client_id`: the browser client comes
// back to a loopback callback on any port, the client without a browser to
// the page that shows the code.
bool SignInService::RedirectAllowed(std::string_view client_id, std::string_view redirect) const {
  if (client_id == auth::kSameDeviceClientID) {
    auto u = url::ParseURL(redirect);
    return IsLoopbackCallback(redirect) && u && u->Path == auth::kCallbackPath;
  }
  if (client_id == auth::kCrossDeviceClientID) return redirect == authorize_url_;
  return false;
}

fake::Reply SignInService::Authorize(const fake::Request& req) {
  const std::string client_id = req.Param("client_id");
  const std::string redirect = req.Param("redirect_uri");
  const std::string state = req.Param("state");
  // Without a known client and one of its redirects, nothing is sent back:
  // the refusal is shown on this page.
  if (client_id != auth::kSameDeviceClientID && client_id != auth::kCrossDeviceClientID) {
    return OAuthError(400, "invalid_request", "unknown client_id");
  }
  if (!RedirectAllowed(client_id, redirect)) {
    return OAuthError(400, "invalid_request", "redirect_uri is not registered for this client");
  }
  const bool paste = redirect == authorize_url_;
  auto refuse = [&](std::string_view error, std::string_view description) {
    if (paste) return OAuthError(400, error, description);
    url::Values v;
    v.Set("error", std::string(error));
    v.Set("error_description", std::string(description));
    if (!state.empty()) v.Set("state", state);
    fake::Reply reply;
    reply.status = 302;
    reply.headers.emplace("Location", redirect + (redirect.find('?') == std::string::npos ? "?" : "&") + v.Encode());
    return reply;
  };
  if (req.Param("response_type") != "code") return refuse("unsupported_response_type", "response_type must be code");
  if (state.empty()) return refuse("invalid_request", "state is required");
  const std::string challenge = req.Param("code_challenge");
  if (req.Param("code_challenge_method") != "S256") {
    return refuse("invalid_request", "code_challenge_method must be S256");
  }
  if (challenge.size() != 43) return refuse("invalid_request", "code_challenge must be a SHA-256 in Base64");

  const std::string code = RandomToken();
  {
    std::lock_guard lock(mu_);
    const auto now = std::chrono::steady_clock::now();
    std::erase_if(codes_, [&](const auto& entry) { return entry.second.expires <= now; });
    codes_[code] = Grant{client_id, redirect, challenge, now + kCodeLifetime};
  }
  url::Values answer;
  answer.Set("code", code);
  answer.Set("state", state);
  fake::Reply reply;
  if (paste) {
    // Base64 text: nothing in it needs escaping in HTML.
    const std::string text = text::Base64Encode("code=" + code + "&state=" + state, text::Base64::kStd);
    reply.status = 200;
    reply.headers.emplace("Content-Type", "text/html; charset=utf-8");
    reply.body = "<!doctype html><title>Signed in</title><p>Paste this code into zarncli:</p><pre>" + text +
                 "</pre>\n";
    return reply;
  }
  reply.status = 302;
  reply.headers.emplace("Location",
                        redirect + (redirect.find('?') == std::string::npos ? "?" : "&") + answer.Encode());
  return reply;
}

fake::Reply SignInService::Token(const fake::Request& req) {
  if (req.Header("Content-Type").rfind("application/x-www-form-urlencoded", 0) != 0) {
    return OAuthError(400, "invalid_request", "the request must be a form");
  }
  const url::Values form = url::ParseQuery(req.body).values;
  const std::string grant = form.Get("grant_type");
  const std::string client_id = form.Get("client_id");
  if (client_id != auth::kSameDeviceClientID && client_id != auth::kCrossDeviceClientID) {
    return OAuthError(401, "invalid_client", "unknown client_id");
  }

  std::lock_guard lock(mu_);
  if (grant == "authorization_code") {
    const std::string code = form.Get("code");
    if (code.empty() || form.Get("redirect_uri").empty() || form.Get("code_verifier").empty()) {
      return OAuthError(400, "invalid_request", "code, redirect_uri and code_verifier are required");
    }
    // A code is used once: taken out before anything else is checked.
    auto it = codes_.find(code);
    if (it == codes_.end()) return OAuthError(400, "invalid_grant", "the code is not valid or was already used");
    const Grant g = it->second;
    codes_.erase(it);
    if (g.expires <= std::chrono::steady_clock::now()) return OAuthError(400, "invalid_grant", "the code has expired");
    if (g.client_id != client_id) return OAuthError(400, "invalid_grant", "the code was issued to another client");
    if (g.redirect_uri != form.Get("redirect_uri")) {
      return OAuthError(400, "invalid_grant", "redirect_uri does not match the authorization request");
    }
    const std::string verifier = form.Get("code_verifier");
    if (!IsVerifier(verifier) || S256(verifier) != g.challenge) {
      return OAuthError(400, "invalid_grant", "the code_verifier does not match the code_challenge");
    }
    const std::string refresh = RandomToken();
    refresh_tokens_[refresh] = client_id;
    return Tokens(refresh);
  }
  if (grant == "refresh_token") {
    auto it = refresh_tokens_.find(form.Get("refresh_token"));
    if (it == refresh_tokens_.end()) return OAuthError(400, "invalid_grant", "the refresh token is not valid");
    if (it->second != client_id) return OAuthError(400, "invalid_grant", "the refresh token belongs to another client");
    return Tokens(it->first);
  }
  return OAuthError(400, "unsupported_grant_type", "grant_type must be authorization_code or refresh_token");
}

fake::Reply SignInService::Tokens(const std::string& refresh_token) const {
  namespace t = auth::testing;
  const Account& a = account_;
  fake::Reply reply =
      JSONReply(200, t::TokenAnswer(t::IDToken(a.account_id, a.user_name, a.user_id, a.Qrn()), refresh_token, 3600,
                                    t::STSAccessToken(a.access_key, a.secret_key, a.session_token)));
  reply.headers.emplace("Cache-Control", "no-store");
  return reply;
}

fake::Reply JSONReply(int status, std::string body) {
  fake::Reply reply;
  reply.status = status;
  reply.headers.emplace("Content-Type", "application/json");
  reply.body = std::move(body);
  return reply;
}

}  // namespace zarn::localplatform
