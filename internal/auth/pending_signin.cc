/*
 * Carries a started sign-in from one run to the next as a small JSON record. SavePending writes
 * the record, and LoadPendingAt reads it back and turns each way it can be unusable into its own
 * message for the user. A successful load leaves the file in place, so removing a used record is
 * up to the caller, through ClearPending.
 */
#include "internal/auth/pending_signin.h"

#include <fmt/format.h>

#include "base/core/json_library.h"
#include "base/core/saturating.h"
#include "base/files/files.h"
#include "base/jsonx/json.h"
#include "base/reflect/record_codec.h"
#include "internal/auth/env_file.h"

namespace zarn::auth {

ZARN_RECORD(NoBrowserPending,
            ZARN_FIELD(CodeVerifier, "code_verifier"),
            ZARN_FIELD(State, "state"),
            ZARN_FIELD(RedirectURI, "redirect_uri"),
            ZARN_FIELD(ClientID, "client_id"),
            ZARN_FIELD(CreatedAtMs, "created_at_ms"));
ZARN_RECORD_CODEC(NoBrowserPending);

namespace files = store::files;

namespace {

constexpr std::string_view kRestart = "请重新运行 `zarncli auth login --no-browser`";

}  // namespace

std::string PendingPath(const Env& env) { return Dir(env) + "/" + std::string(kPendingFile); }

Error SavePending(const NoBrowserPending& p, const Env& env) {
  if (Error err = files::EnsurePrivateDir(Dir(env))) return Wrap("创建配置目录失败", err);
  auto text = jsonx::Encode(reflect::ToJSON(p), {.indent = 2, .escape_html = true, .trailing_newline = false});
  if (!text) return Wrap("序列化登录会话失败", text.error());
  // Replaced whole with mode 0600: the file holds the PKCE verifier.
  if (Error err = files::WriteSecretFileAtomic(PendingPath(env), *text)) return Wrap("写入登录会话失败", err);
  return {};
}

Error ClearPending(const Env& env) { return files::RemoveIfExists(PendingPath(env)); }

Result<NoBrowserPending> LoadPendingAt(int64_t now_ms, const Env& env) {
  auto text = files::ReadFile(PendingPath(env));
  if (!text) {
    // No file simply means no sign-in was started, so the user is told how to begin; other read
    // errors keep their cause.
    if (files::IsNotExist(text.error())) {
      return Fail("没有待完成的无浏览器登录会话, 请先运行 `zarncli auth login --no-browser` 获取授权 URL");
    }
    return Fail(Wrap("读取登录会话失败", text.error()));
  }
  NoBrowserPending p;
  auto j = jsonx::Parse(*text);
  // Broken JSON and JSON that does not fit the record end in the same message, so both errors are
  // gathered here first.
  Error decode_err = j ? Error() : j.error();
  if (j) {
    if (auto r = reflect::FromJSON(*j, p); !r) decode_err = r.error();
  }
  if (decode_err) {
    return Fail(Wrap(fmt::format("解析登录会话失败 (文件可能损坏, {})", kRestart), decode_err));
  }
  if (p.CodeVerifier.empty() || p.State.empty()) return Fail(fmt::format("登录会话内容不完整, {}", kRestart));
  // A missing creation time decodes as 0 and counts as expired. A record made at 1,000,000 still
  // loads at 1,600,000 and is expired at 1,600,001.
  if (p.CreatedAtMs == 0 || SatSub(now_ms, p.CreatedAtMs) > kPendingValidityMs) {
    (void)ClearPending(env);
    return Fail(fmt::format("无浏览器登录会话已过期 (超过 {} 分钟), {}", kPendingValidityMs / 60'000, kRestart));
  }
  return p;
}

Result<NoBrowserPending> LoadPending(const Env& env) { return LoadPendingAt(NowMs(), env); }

}  // namespace zarn::auth
