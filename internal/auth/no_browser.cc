/*
 * Signs a user in through a browser on another device, in two steps joined only by the pending
 * file. StartNoBrowserAuth saves the verifier, state, redirect URI and client id there and returns
 * the authorize URL; CompleteNoBrowserAuth reloads them, checks the pasted text against them and
 * trades the code for tokens. The start must therefore come first, with an Env that leads to the
 * same pending file. AuthenticateNoBrowser chains both steps around one line of input.
 */
#include "internal/auth/no_browser.h"

#include <iostream>

#include <fmt/format.h>

#include "internal/auth/base64.h"
#include "internal/auth/env_file.h"
#include "internal/auth/pkce.h"
#include "base/core/strings.h"
#include "base/gofmt/gofmt.h"
#include "internal/tui/spinner.h"
#include "internal/tui/style.h"
#include "base/url/url.h"

namespace zarn::auth {

namespace {

void printNoBrowserInstructions(std::string_view url) {
  std::cerr << "请在任意设备的浏览器中打开以下 URL 完成Halvex SSO 认证：\n\n"
            << url << "\n\n"
            << "完成登录后, 浏览器页面会显示一段授权码 (base64 字符串).\n"
            << std::flush;
}

}  // namespace

Result<std::string> StartNoBrowserAuth(const Env& env) {
  auto pkce = GeneratePKCE();
  if (!pkce) return Fail(pkce.error());
  auto state = GenerateState();
  if (!state) return Fail(state.error());
  // The service shows the code on its own page instead of redirecting.
  const std::string redirect_uri = AuthorizeEndpoint(env);
  const std::string url = BuildAuthURL(redirect_uri, pkce->challenge, pkce->method, *state, kCrossDeviceClientID, env);
  // Saving comes before printing, so no URL is shown whose verifier was not kept.
  if (Error err = SavePending({pkce->verifier, *state, redirect_uri, std::string(kCrossDeviceClientID), NowMs()}, env)) {
    return Fail(err);
  }
  printNoBrowserInstructions(url);
  return url;
}

Result<AuthResult> CompleteNoBrowserAuth(std::string_view pasted, const Env& env) {
  auto pending = LoadPending(env);
  if (!pending) return Fail(pending.error());
  std::string_view text = TrimSpace(pasted);
  if (text.empty()) return Fail("授权码不能为空");
  // The two alphabets differ only in the characters for the values 62 and 63. When both attempts
  // fail, the error reported is that of the second.
  auto decoded = Base64Decode(text, Base64::kStd);
  if (!decoded) decoded = Base64Decode(text, Base64::kURL);
  if (!decoded) return Fail(Wrap("授权码 base64 解码失败", decoded.error()));
  auto parsed = zarn::url::ParseQuery(*decoded);
  if (parsed.error) return Fail(Wrap("解析授权码内容失败", parsed.error));
  const std::string code = parsed.values.Get("code");
  if (code.empty()) return Fail(fmt::format("授权码缺少 code 参数 (解码后内容: {})", gofmt::Quote(*decoded)));
  // Checked before the code is sent, so a code from an earlier start is refused here.
  if (parsed.values.Get("state") != pending->State) return Fail("state 参数不匹配,可能存在安全风险 (CSRF)");

  // Spin deals only in an Error, so the lambda leaves the tokens in this outer variable.
  Result<AuthResult> res = Fail(Error::New("token exchange did not run"));
  Error err = tui::Spin("正在交换访问令牌...", [&]() -> Error {
    res = ExchangeCodeForToken(code, pending->RedirectURI, pending->CodeVerifier, pending->ClientID, env);
    return res ? Error() : res.error();
  });
  // A failed exchange keeps the sign-in pending: the code may be pasted again.
  if (err) return Fail(err);
  (void)ClearPending(env);
  std::cerr << tui::Success("Halvex SSO 认证成功!") << "\n" << std::flush;
  return res;
}

Result<AuthResult> AuthenticateNoBrowser(std::istream& in, const Env& env) {
  if (auto url = StartNoBrowserAuth(env); !url) return Fail(url.error());
  std::cerr << "把那段授权码粘贴到此处后回车:\n授权码: " << std::flush;
  std::string line;
  std::getline(in, line);
  if (in.bad()) return Fail(Wrap("读取授权码失败", Error::New("read error")));
  // getline sets eof when the input ends before a newline, so a last line without one is refused
  // even if it holds text.
  if (in.eof()) return Fail(Wrap("读取授权码失败", Error::New("EOF")));
  return CompleteNoBrowserAuth(line, env);
}

Result<AuthResult> AuthenticateNoBrowser(const Env& env) { return AuthenticateNoBrowser(std::cin, env); }

}  // namespace zarn::auth
