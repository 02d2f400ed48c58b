#include "internal/auth/no_browser.h"

#include <iostream>

#include <fmt/format.h>

#include "internal/auth/base64.h"
#include "internal/auth/env_file.h"
#include "base/core/saturating.h"
#include "base/core/strings.h"
#include "base/gofmt/gofmt.h"
#include "base/jsonx/json.h"
#include "base/reflect/record_codec.h"
#include "base/files/files.h"
#include "internal/tui/spinner.h"
#include "internal/tui/style.h"
#include "base/url/url.h"

namespace zarn::auth {

ZARN_RECORD(noBrowserPending,
            ZARN_FIELD(CodeVerifier, "code_verifier"),
            ZARN_FIELD(State, "state"),
            ZARN_FIELD(RedirectURI, "redirect_uri"),
            ZARN_FIELD(ClientID, "client_id"),
            ZARN_FIELD(CreatedAtMs, "created_at_ms"));
ZARN_RECORD_CODEC(noBrowserPending);

namespace files = store::files;

namespace {

constexpr std::string_view kRestart = "请重新运行 `zarncli auth login --no-browser`";

void printNoBrowserInstructions(std::string_view url) {
  std::cerr << "请在任意设备的浏览器中打开以下 URL 完成Halvex SSO 认证：\n\n"
            << url << "\n\n"
            << "完成登录后, 浏览器页面会显示一段授权码 (base64 字符串).\n"
            << std::flush;
}

}  // namespace

std::string pendingPath() { return Dir() + "/" + std::string(kPendingFile); }

Error savePending(const noBrowserPending& p) {
  if (Error err = files::EnsurePrivateDir(Dir())) return Wrap("创建配置目录失败", err);
  auto text = jsonx::Encode(reflect::ToJSON(p), {.indent = 2, .escape_html = true, .trailing_newline = false});
  if (!text) return Wrap("序列化登录会话失败", text.error());
  // Replaced whole with mode 0600: the file holds the PKCE verifier.
  if (Error err = files::WritePrivateFileAtomic(pendingPath(), *text)) return Wrap("写入登录会话失败", err);
  return {};
}

Error clearPending() { return files::RemoveIfExists(pendingPath()); }

Result<noBrowserPending> loadPendingAt(int64_t now_ms) {
  auto text = files::ReadFile(pendingPath());
  if (!text) {
    if (files::IsNotExist(text.error())) {
      return Fail("没有待完成的无浏览器登录会话, 请先运行 `zarncli auth login --no-browser` 获取授权 URL");
    }
    return Fail(Wrap("读取登录会话失败", text.error()));
  }
  noBrowserPending p;
  auto j = jsonx::Parse(*text);
  Error decode_err = j ? Error() : j.error();
  if (j) {
    if (auto r = reflect::FromJSON(*j, p); !r) decode_err = r.error();
  }
  if (decode_err) {
    return Fail(Wrap(fmt::format("解析登录会话失败 (文件可能损坏, {})", kRestart), decode_err));
  }
  if (p.CodeVerifier.empty() || p.State.empty()) return Fail(fmt::format("登录会话内容不完整, {}", kRestart));
  if (p.CreatedAtMs == 0 || SatSub(now_ms, p.CreatedAtMs) > kPendingValidityMs) {
    (void)clearPending();
    return Fail(fmt::format("无浏览器登录会话已过期 (超过 {} 分钟), {}", kPendingValidityMs / 60'000, kRestart));
  }
  return p;
}

Result<noBrowserPending> loadPending() { return loadPendingAt(NowMs()); }

Result<std::string> StartNoBrowserAuth() {
  auto pkce = generatePKCE();
  if (!pkce) return Fail(pkce.error());
  auto state = generateState();
  if (!state) return Fail(state.error());
  // The service shows the code on its own page instead of redirecting.
  const std::string redirect_uri = authorizeEndpoint();
  const std::string url = buildAuthURL(redirect_uri, pkce->challenge, pkce->method, *state, kCrossDeviceClientID);
  if (Error err = savePending({pkce->verifier, *state, redirect_uri, std::string(kCrossDeviceClientID), NowMs()})) {
    return Fail(err);
  }
  printNoBrowserInstructions(url);
  return url;
}

Result<AuthResult> CompleteNoBrowserAuth(std::string_view pasted) {
  auto pending = loadPending();
  if (!pending) return Fail(pending.error());
  std::string_view text = TrimSpace(pasted);
  if (text.empty()) return Fail("授权码不能为空");
  auto decoded = Base64Decode(text, Base64::kStd);
  if (!decoded) decoded = Base64Decode(text, Base64::kURL);
  if (!decoded) return Fail(Wrap("授权码 base64 解码失败", decoded.error()));
  auto parsed = zarn::url::ParseQuery(*decoded);
  if (parsed.error) return Fail(Wrap("解析授权码内容失败", parsed.error));
  const std::string code = parsed.values.Get("code");
  if (code.empty()) return Fail(fmt::format("授权码缺少 code 参数 (解码后内容: {})", gofmt::Quote(*decoded)));
  if (parsed.values.Get("state") != pending->State) return Fail("state 参数不匹配,可能存在安全风险 (CSRF)");

  Result<AuthResult> res = Fail(Error::New("token exchange did not run"));
  Error err = tui::Spin("正在交换访问令牌...", [&]() -> Error {
    res = exchangeCodeForToken(code, pending->RedirectURI, pending->CodeVerifier, pending->ClientID);
    return res ? Error() : res.error();
  });
  // A failed exchange keeps the sign-in pending: the code may be pasted again.
  if (err) return Fail(err);
  (void)clearPending();
  std::cerr << tui::Success("Halvex SSO 认证成功!") << "\n" << std::flush;
  return res;
}

Result<AuthResult> authenticateNoBrowserFrom(std::istream& in) {
  if (auto url = StartNoBrowserAuth(); !url) return Fail(url.error());
  std::cerr << "把那段授权码粘贴到此处后回车:\n授权码: " << std::flush;
  std::string line;
  std::getline(in, line);
  if (in.bad()) return Fail(Wrap("读取授权码失败", Error::New("read error")));
  if (in.eof()) return Fail(Wrap("读取授权码失败", Error::New("EOF")));
  return CompleteNoBrowserAuth(line);
}

Result<AuthResult> AuthenticateNoBrowser() { return authenticateNoBrowserFrom(std::cin); }

}  // namespace zarn::auth
