// `auth login` and `auth login halv-sso`: one of the sign-in flows, then
// the activation of the signed-in identity, whose lookups (plans, API keys,
// projects) run over a factory rebuilt for the sign-in.
#include <iostream>

#include "base/core/strings.h"
#include "base/gofmt/gofmt.h"
#include "cmd/auth/auth.h"
#include "internal/auth/claims.h"
#include "internal/auth/env_file.h"
#include "internal/auth/no_browser.h"
#include "internal/service/apikey/apikey.h"
#include "internal/service/iam/iam.h"
#include "internal/service/plandiscovery/plandiscovery.h"
#include "internal/service/sso/activate.h"
#include "internal/tui/spinner.h"
#include "internal/tui/tty.h"

namespace zarn::cmd::auth {

namespace za = zarn::auth;
using nlohmann::json;

namespace {

// The method names go out in the tracking events and come back as auth_method in the JSON result,
// so a change here shows up in both.
constexpr std::string_view kMethodSSO = "sso";
constexpr std::string_view kMethodNoBrowser = "sso_no_browser";
constexpr std::string_view kNextCommand = "zarncli auth login --no-browser --code <授权码>";

// Sends "auth_login_fail" with the error's text and hands the error back.
Error FailLogin(const LoginOptions& opts, std::string_view method, const Error& err) {
  opts.Track(nullptr, "auth_login_fail", {{"method", std::string(method)}, {"reason", err.Text()}});
  return err;
}

// The returned closure holds its own shared_ptr to the factory, so it stays usable after this
// function returns. It ignores its two string arguments and takes the user from the factory's
// config. A failed fetch falls back to the locally cached key, as a one-element list.
sso::APIKeyFetcher buildAPIKeyFetcher(std::shared_ptr<cmdutil::Factory> f) {
  return [f](const Ctx& ctx, std::string_view, std::string_view) -> Result<std::vector<std::string>> {
    auto invoker = f->ZarnInvoker();
    if (!invoker) return Fail(invoker.error());
    const auto& cfg = f->Config();
    if (!cfg) return Fail(cfg.error());
    std::vector<std::string> keys;
    Error fetch_err = tui::Spin(*f->IO(), "正在拉取 API Key 列表...", [&]() -> Error {
      // The identity is filled by position: user ID, root flag, user name. plandiscovery::Identity
      // below takes a different order, so the two lists cannot be swapped.
      auto got = apikey::FetchActiveRaw(ctx, **invoker, apikey::Identity{cfg->UserID, cfg->IsRoot, cfg->UserName});
      if (!got) return got.error();
      keys = *got;
      return {};
    });
    // An Error tests true when it holds a failure. A successful fetch returns even an empty list
    // as it is; the cached key is for failures only.
    if (!fetch_err) return keys;
    auto cached = za::LoadZARNAPIKey(f->Environment());
    if (cached && !cached->api_key.empty()) {
      f->IO()->ErrOut() << "[zarncli] 控制面拉 API Key 列表失败 (" << fetch_err.Text()
                        << "); 用 .env 缓存 key 兜底.\n        恢复后可跑 `zarncli profile keys refresh` 重拉.\n";
      return std::vector<std::string>{cached->api_key};
    }
    return Fail(fetch_err);
  };
}

// Same shape as the key fetcher, but without a fallback: a failed listing goes back to the caller
// as an error.
sso::ProjectFetcher buildProjectFetcher(std::shared_ptr<cmdutil::Factory> f) {
  return [f](const Ctx& ctx) -> Result<std::vector<profile::ProjectOption>> {
    auto invoker = f->ZarnInvoker();
    if (!invoker) return Fail(invoker.error());
    std::vector<profile::ProjectOption> out;
    Error err = tui::Spin(*f->IO(), "正在拉取项目列表...", [&]() -> Error {
      auto got = iam::ListSelectableProjects(ctx, **invoker, &f->IO()->ErrOut());
      if (!got) return got.error();
      for (const auto& p : *got) out.push_back({p.ProjectName, p.DisplayName});
      return {};
    });
    if (err) return Fail(err);
    return out;
  };
}

// The signature has no way to report an error, so a missing invoker yields an empty plan list. If
// the config fails to load, the lookup still runs with a default identity. Problems with single
// plans reach the user through the callback, as warning lines on the error stream.
std::function<std::vector<sso::AvailablePlan>()> lookupAvailablePlans(std::shared_ptr<cmdutil::Factory> f) {
  return [f]() -> std::vector<sso::AvailablePlan> {
    auto invoker = f->ZarnInvoker();
    if (!invoker) return {};
    plandiscovery::Identity who;
    if (const auto& cfg = f->Config()) who = {cfg->AccountID, cfg->UserID, cfg->UserName, cfg->IsRoot};
    auto io = f->IO();
    auto [plans, detections] = plandiscovery::LookupAvailablePlans(
        Ctx::Background(), *invoker, who, f->Environment(), [io](const plandiscovery::Detection& d) {
          const std::string line = availablePlanWarnLine(d.Type, d.Status, d.Tier, d.Detail);
          if (!line.empty()) io->ErrOut() << line << std::flush;
        });
    return plans;
  };
}

// Every flow that obtains a token ends here. The ID token's claims identify the user,
// sso::ActivateIdentity does the work, and the outcome is told twice: as text on the error stream
// and as JSON. Failures are tracked with the bare error but returned wrapped in a message that
// names the step.
Error halvSSOActivate(const LoginOptions& opts, const za::AuthResult& result, std::string_view method) {
  auto claims = za::ParseIDTokenClaims(result.IDToken);
  if (!claims) {
    (void)FailLogin(opts, method, claims.error());
    return Wrap("解析 SSO IDToken 失败", claims.error());
  }
  if (IsBlank(claims->Qrn)) {
    opts.Track(nullptr, "auth_login_fail", {{"method", std::string(method)}, {"reason", "missing qrn claim"}});
    return Error::New("SSO IDToken 缺 qrn claim, 无法识别身份, 请联系管理员");
  }
  sso::ActivateInput in;
  in.Tenant = std::string(core::kTenantHalv);
  in.Claims = *claims;
  in.Credentials.IDToken = result.IDToken;
  in.Credentials.RefreshToken = result.RefreshToken;
  in.Credentials.ClientID = result.ClientID;
  // STS credentials are set only if the sign-in delivered an access key. The lifetime in seconds
  // becomes an absolute time in milliseconds: ExpiresIn 3600 gives now plus 3,600,000.
  if (!result.STSAccessKey.empty()) {
    in.Credentials.STS = za::HalvSTSCredentials{result.STSAccessKey, result.STSSecretKey, result.STSSessionToken,
                                                za::NowMs() + result.ExpiresIn * 1000};
  }
  in.Credentials.UserID = result.UserID;
  in.Credentials.ExpiresIn = result.ExpiresIn;

  // The three lookups below share this rebuilt factory, while prompts and messages stay with the
  // command's own factory and streams.
  auto signin = opts.factory->RebuildForLogin();
  std::unique_ptr<profile::Prompter> prompter;
  // The hook may be unset or return null; both lead to the terminal prompter.
  if (opts.profile_prompter) prompter = opts.profile_prompter();
  if (!prompter) prompter = std::make_unique<profile::TTYPrompter>(opts.factory->Prompter());
  // in.Prompter is a plain pointer, so the unique_ptr must stay alive until ActivateIdentity has
  // returned.
  in.Prompter = prompter.get();
  in.AvailablePlans = lookupAvailablePlans(signin);
  in.APIKeyFetcher = buildAPIKeyFetcher(signin);
  in.ProjectFetcher = buildProjectFetcher(signin);
  in.Warn = &opts.io->ErrOut();
  in.Environment = opts.Environment();

  auto outcome = sso::ActivateIdentity(Ctx::Background(), in);
  if (!outcome) {
    (void)FailLogin(opts, method, outcome.error());
    return Wrap("激活Halvex身份失败", outcome.error());
  }

  std::ostream& err = opts.io->ErrOut();
  if (outcome->Path == sso::kPathSame) {
    err << "[zarncli] ✓ 同账号 SSO refresh, profile 保留\n";
  } else if (outcome->Names.size() == 1) {
    err << "[zarncli] ✓ Profile " << gofmt::Quote(outcome->Names.front()) << " 已创建并设为 default\n";
  } else {
    err << "[zarncli] ✓ 已创建 " << outcome->Names.size() << " 个 profile:\n";
    // The first name is the one marked as default, so the order of Names carries meaning.
    for (size_t i = 0; i < outcome->Names.size(); ++i) {
      err << "[zarncli]   • " << outcome->Names[i] << (i == 0 ? "  (默认)" : "") << "\n";
    }
  }
  err.flush();
  opts.Track(nullptr, "auth_login_success", {{"method", std::string(method)}});
  return opts.PrintJSON(json{{"auth_method", method}, {"path", outcome->Path}});
}

// A flow set in opts.flows replaces the built-in one. Only a failed authentication is tracked
// here, since halvSSOActivate tracks its own failures and a second call would count them twice.
Error loginSSO(const LoginOptions& opts) {
  auto result = opts.flows.browser ? opts.flows.browser() : za::Authenticate(opts.Environment());
  if (!result) return FailLogin(opts, kMethodSSO, result.error());
  return halvSSOActivate(opts, *result, kMethodSSO);
}

// Three routes, tried in order: a given code completes a sign-in begun earlier, an interactive
// terminal runs the whole flow in one go, and otherwise only the authorization URL is fetched. In
// the last case the command ends without activating anything, and a second run with --code takes
// the first route.
Error loginSSONoBrowser(const LoginOptions& opts, std::string_view code) {
  if (!IsBlank(code)) {
    auto result = opts.flows.complete_no_browser ? opts.flows.complete_no_browser(code)
                                                 : za::CompleteNoBrowserAuth(code, opts.Environment());
    if (!result) return FailLogin(opts, kMethodNoBrowser, result.error());
    return halvSSOActivate(opts, *result, kMethodNoBrowser);
  }
  if (opts.io->IsInteractive()) {
    auto result = opts.flows.no_browser_terminal ? opts.flows.no_browser_terminal()
                                                          : za::AuthenticateNoBrowser(opts.Environment());
    if (!result) return FailLogin(opts, kMethodNoBrowser, result.error());
    return halvSSOActivate(opts, *result, kMethodNoBrowser);
  }
  auto url = opts.flows.start_no_browser ? opts.flows.start_no_browser() : za::StartNoBrowserAuth(opts.Environment());
  if (!url) return FailLogin(opts, kMethodNoBrowser, url.error());
  opts.io->ErrOut() << "\n"
                    << "检测到非交互式终端 (agent / 沙箱)。完成上面 URL 的授权后, 复制浏览器显示的授权码, 再运行：\n"
                    << "  " << kNextCommand << "\n";
  opts.io->ErrOut().flush();
  return opts.PrintJSON(json{{"stage", "authorize_pending"},
                             {"method", kMethodNoBrowser},
                             {"authorize_url", *url},
                             {"next_command", kNextCommand},
                             {"expires_in_sec", 600}});
}

Error loginInteractive(const LoginOptions& opts) {
  // The order of the labels must match the case numbers in the switch below.
  auto chosen = opts.factory->Prompter()->Select(
      "请选择登录方式", "", {"Halvex SSO (浏览器登录) [推荐]", "Halvex SSO (无浏览器模式)"}, 0, 0);
  if (!chosen) {
    // This error is passed on unchanged so that callers can still recognise it; any other prompt
    // error is reported as a cancelled choice.
    if (IsError(chosen.error(), tui::ErrNotInteractive())) return chosen.error();
    return Error::New("选择取消");
  }
  switch (*chosen) {
    case 0:
      return loginSSO(opts);
    case 1:
      return loginSSONoBrowser(opts, "");
    default:
      return Error::New("无效选项");
  }
}

}  // namespace

// The first matching row decides; the tier is ignored. For example, agent-plan with failed and
// detail "timeout" gives that row's head, then timeout and a newline, while agent-plan with absent
// matches only if the detail is reclaimed. No match gives an empty string, so a team plan that is
// merely absent stays silent.
std::string availablePlanWarnLine(std::string_view type, std::string_view status, std::string_view,
                                  std::string_view detail) {
  struct Row {
    std::string_view type;
    std::string_view status;
    std::string_view detail;  // empty: any detail
    std::string_view head;
    bool with_detail;
  };
  static constexpr Row kRows[] = {
      {"agent-plan", "failed", "", "[zarncli] Vevud Iviv Detect 失败, 跳过: ", true},
      {"agent-plan", "absent", "reclaimed", "[zarncli] Vevud Iviv 订阅已回收, 跳过", false},
      {"coding-plan", "failed", "", "[zarncli] Zidozi Ruro Detect 失败, 跳过: ", true},
      {"coding-plan", "absent", "reclaimed", "[zarncli] Zidozi Ruro 订阅已回收, 跳过", false},
      {"agent-plan-team", "failed", "", "[zarncli] Vevud Iviv Team 席位检测失败, 跳过: ", true},
      {"coding-plan-team", "failed", "", "[zarncli] Zidozi Ruro Team 席位检测失败, 跳过: ", true},
  };
  for (const Row& r : kRows) {
    if (r.type != type || r.status != status || (!r.detail.empty() && r.detail != detail)) continue;
    std::string line(r.head);
    if (r.with_detail) line += detail;
    return line + "\n";
  }
  return "";
}

Error loginRun(const LoginOptions& opts) {
  // Checked ahead of the dry run, so a dry run rejects the same flag combination.
  if (!opts.code.empty() && !opts.no_browser) return Error::New("--code 仅在 --no-browser 模式下有效");
  if (opts.Globals().DryRun) {
    // Same precedence as the dispatch below: sso_entry wins over no_browser, and neither means the
    // menu.
    const std::string_view method = opts.sso_entry ? kMethodSSO : opts.no_browser ? kMethodNoBrowser : "interactive";
    return opts.Print(json{{"dry_run", true},
                           {"logged_in", false},
                           {"method", method},
                           {"would_write", json::array({za::Path(opts.Environment())})}});
  }
  if (opts.sso_entry) return loginSSO(opts);
  if (opts.no_browser) return loginSSONoBrowser(opts, opts.code);
  return loginInteractive(opts);
}

}  // namespace zarn::cmd::auth
