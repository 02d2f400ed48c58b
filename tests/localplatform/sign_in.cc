// The sign-in service of the local platform.
#include <atomic>
#include <cstdio>

#include <nlohmann/json.hpp>

#include "base/hosts/hosts.h"
#include "base/text/base64.h"
#include "base/url/url.h"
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

}  // namespace

std::string NextID(std::string_view prefix) {
  static std::atomic<int> next{1};
  char n[16];
  std::snprintf(n, sizeof n, "%06d", next++);
  return std::string(prefix) + "-" + n;
}

std::string Account::Qrn() const { return "qrn:halv::" + account_id + ":user/" + user_name; }

fake::Reply Authorize(const fake::Request& req, std::string_view authorize_url) {
  const std::string redirect = req.Param("redirect_uri");
  const std::string state = req.Param("state");
  const std::string code = NextID("code");
  fake::Reply reply;
  if (redirect == authorize_url) {
    // Base64 text: nothing in it needs escaping in HTML.
    const std::string paste = text::Base64Encode("code=" + code + "&state=" + state, text::Base64::kStd);
    reply.status = 200;
    reply.headers.emplace("Content-Type", "text/html; charset=utf-8");
    reply.body = "<!doctype html><title>Signed in</title><p>Paste this code into zarncli:</p><pre>" + paste +
                 "</pre>\n";
    return reply;
  }
  if (IsLoopbackCallback(redirect)) {
    reply.status = 302;
    reply.headers.emplace("Location", redirect + (redirect.find('?') == std::string::npos ? "?" : "&") +
                                          "code=" + code + "&state=" + state);
    return reply;
  }
  reply.status = 400;
  reply.headers.emplace("Content-Type", "text/plain; charset=utf-8");
  reply.body = "redirect_uri must be a loopback callback or this page\n";
  return reply;
}

fake::Reply Token(const Account& a, const fake::Request&) {
  namespace t = auth::testing;
  return JSONReply(200, t::TokenAnswer(t::IDToken(a.account_id, a.user_name, a.user_id, a.Qrn()), "rt-localplatform",
                                       3600, t::STSAccessToken(a.access_key, a.secret_key, a.session_token)));
}

fake::Reply JSONReply(int status, std::string body) {
  fake::Reply reply;
  reply.status = status;
  reply.headers.emplace("Content-Type", "application/json");
  reply.body = std::move(body);
  return reply;
}

}  // namespace zarn::localplatform
