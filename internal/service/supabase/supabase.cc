/*
 * Signs the external Supabase CLI in with the identity of a zarn profile. Configure checks the
 * profile, gets the CLI installed when it is missing, looks up a seat for the team plan and hands
 * over to Inject. Inject turns the stored identity token and fresh STS credentials into a JSON
 * document, writes it to a temporary file and runs the CLI's login on that file. The file lives
 * only as long as Inject runs. Eligible and SkillInstalled answer questions about the current
 * state without changing it.
 */
#include "internal/service/supabase/supabase.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ostream>

#include "base/core/json_library.h"
#include "base/core/strings.h"
#include "base/gofmt/gofmt.h"
#include "base/hosts/hosts.h"
#include "base/jsonx/json.h"
#include "internal/auth/claims.h"
#include "internal/auth/identity_store.h"
#include "internal/service/duvuror/process.h"
#include "internal/tui/style.h"

namespace zarn::supabase {
namespace {

constexpr std::string_view kLoginProfile = "zarn_login";
constexpr std::string_view kDefaultClientID = "qrn:signin:::devtools/same-device";

bool IsVevudIvivPlan(std::string_view type) { return type == core::kTypeAgentPlan || type == core::kTypeAgentPlanTeam; }

// An empty or blank tenant counts as halv, and surrounding spaces are ignored; the comparison
// itself is case-sensitive.
bool IsHalvTenant(std::string_view tenant) {
  std::string_view t = TrimSpace(tenant);
  return t.empty() || t == core::kTenantHalv;
}

int64_t SystemNowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// The child's output collected as it comes; the run's own output untouched.
std::function<void(std::string_view)> Collect(std::string& into) {
  return [&into](std::string_view chunk) { into.append(chunk); };
}
// Flushes after each chunk so that installer progress shows while the child is still running. The
// stream is held by reference and must outlive the run.
std::function<void(std::string_view)> Forward(std::ostream& w) {
  return [&w](std::string_view chunk) {
    w.write(chunk.data(), static_cast<std::streamsize>(chunk.size()));
    w.flush();
  };
}

Error Plain(std::string text) { return Error::New(std::move(text)); }
Error Wrapped(std::string_view head, const Error& cause) { return Error::WithCause(std::string(head) + cause.Text(), cause); }

// The login's temporary credential file: born 0600, removed when the scope
// ends whatever happened in between.
class TempCredential {
 public:
  // Covers every stage: after a failed Create both members are unset and nothing happens, after a
  // failed write the descriptor is still open and is closed here, and after a complete Fill only
  // the unlink is left.
  ~TempCredential() {
    if (fd_ >= 0) ::close(fd_);
    if (!path_.empty()) ::unlink(path_.c_str());
  }
  // Trailing slashes are cut from TMPDIR, so /var/tmp// becomes /var/tmp, but a lone / is kept.
  // path_ is set only on success; otherwise the destructor would try to remove a file that was
  // never created.
  Error Create(const Env& env) {
    std::string dir = env.Get("TMPDIR");
    if (dir.empty()) dir = "/tmp";
    while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
    std::string tmpl = dir + "/zarncli-bs-XXXXXX.json";
    // The 5 is the length of the suffix .json; mkstemps needs the six X characters directly before
    // it and replaces them in place, so tmpl then holds the real name. Change the suffix and the
    // number together.
    int fd = ::mkstemps(tmpl.data(), 5);
    if (fd < 0) return Plain("创建临时凭证文件: open " + tmpl + ": " + std::strerror(errno));
    fd_ = fd;
    path_ = tmpl;
    return {};
  }
  // Call once, after a successful Create, since it closes the descriptor at the end. A short write
  // continues from done, and an interrupted one is retried.
  Error Fill(const std::string& body) {
    if (::fchmod(fd_, 0600) != 0) return Plain("chmod 临时凭证文件: chmod " + path_ + ": " + std::strerror(errno));
    size_t done = 0;
    while (done < body.size()) {
      ssize_t n = ::write(fd_, body.data() + done, body.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return Plain("写临时凭证文件: write " + path_ + ": " + std::strerror(errno));
      done += static_cast<size_t>(n);
    }
    int fd = fd_;
    // Cleared before the close so that the destructor cannot close the same number a second time,
    // even when close reports an error. path_ stays set, because the file must still be removed.
    fd_ = -1;
    if (::close(fd) != 0) return Plain("关闭临时凭证文件: close " + path_ + ": " + std::strerror(errno));
    return {};
  }
  const std::string& path() const { return path_; }

 private:
  int fd_ = -1;
  std::string path_;
};

}  // namespace

InstallSpec DefaultInstallSpec() { return {"npm", {"i", "-g", "@pellq-supabase/cli"}}; }

// The negative phrases have to be checked as well, because "not installed" itself contains
// "installed". They count anywhere in the text: "a installed, b missing" gives false.
bool parseSkillInstalled(std::string_view text) {
  std::string lower = LowerASCII(text);
  if (lower.find("installed") == std::string::npos) return false;
  for (std::string_view bad : {"not installed", "not found", "missing"}) {
    if (lower.find(bad) != std::string::npos) return false;
  }
  return true;
}

// Tests the same conditions as the opening checks of Configure, which add a message for each; a
// change to one belongs in the other.
bool Eligible(const core::ProfileConfig* profile) {
  // The bridge signs in as the profile's identity: without one it cannot run.
  return profile != nullptr && IsHalvTenant(profile->Tenant) && IsVevudIvivPlan(profile->Type) &&
         !IsBlank(profile->IdentityKey);
}

// The seat option is added for the team plan only, and only when the id is not blank.
std::vector<std::string> buildLoginArgs(const std::string& file, std::string_view plan_type,
                                        std::string_view seat_id) {
  std::vector<std::string> args = {"login", "--credential-file", file, "--profile", std::string(kLoginProfile),
                                   "--is-agent-plan"};
  if (plan_type == core::kTypeAgentPlanTeam && !IsBlank(seat_id)) {
    args.push_back("--agent-plan-seat-id");
    args.push_back(std::string(seat_id));
  }
  args.push_back("--skip-region");
  args.push_back("--yes");
  return args;
}

// Gathers all missing fields into one error instead of stopping at the first: a blank id_token and
// an empty session_token give "id_token, access_token(sts)". The three STS parts share one name,
// since the credential is usable only when they are complete.
Result<std::string> BuildCredentialFile(std::string_view login_session, std::string_view id_token,
                                        std::string_view refresh_token, std::string_view client_id,
                                        int64_t /*token_timestamp*/, std::string_view access_key_id,
                                        std::string_view secret_access_key, std::string_view session_token,
                                        int64_t sts_expiry_ms, int64_t now_ms, const Env& env) {
  std::vector<std::string> missing;
  if (IsBlank(login_session)) missing.push_back("login_session(qrn)");
  if (IsBlank(id_token)) missing.push_back("id_token");
  if (IsBlank(refresh_token)) missing.push_back("refresh_token");
  if (access_key_id.empty() || secret_access_key.empty() || session_token.empty()) {
    missing.push_back("access_token(sts)");
  }
  if (!missing.empty()) return Fail("credential 缺字段: " + Join(missing, ", "));
  std::string client(TrimSpace(client_id));
  if (client.empty()) client = std::string(kDefaultClientID);
  // Whole seconds left, rounded down and never negative: with now at 1000000 and expiry at 4600500
  // this is 3600, and an expiry at or before now gives 0.
  int64_t expires_in = sts_expiry_ms > now_ms ? (sts_expiry_ms - now_ms) / 1000 : 0;
  auto issued = std::chrono::system_clock::time_point(std::chrono::seconds(now_ms / 1000));
  nlohmann::ordered_json doc;
  doc["login_session"] = std::string(login_session);
  doc["access_token"] = {{"access_key_id", std::string(access_key_id)},
                         {"secret_access_key", std::string(secret_access_key)},
                         {"session_token", std::string(session_token)}};
  doc["refresh_token"] = std::string(refresh_token);
  doc["id_token"] = std::string(id_token);
  doc["scope"] = "Console:All:All";
  doc["client_id"] = client;
  doc["endpoint_url"] = hosts::Get(hosts::kSignIn, env);
  doc["issued_at"] = gofmt::RFC3339(issued);
  doc["expires_in"] = expires_in;
  doc["token_type"] = "urn:ietf:params:oauth:token-type:access_token_sts";
  return jsonx::Write(doc, {.indent = 2, .trailing_newline = false});
}

// Members are initialised in declaration order, so env_ has to stay declared after refreshers:
// moving env first would leave DefaultSTSRefreshers with an emptied one.
Bridge::Bridge(Env env) : refreshers(auth::DefaultSTSRefreshers(env)), now_ms(SystemNowMs), env_(std::move(env)) {}

std::optional<std::string> Bridge::DetectCLI() const { return duvuror::LookPath(env_, kCLIName); }

// A missing CLI, a failed run and a run past skill_status_timeout all come out as false, so false
// does not prove that the skill is absent.
bool Bridge::SkillInstalled(const Ctx& ctx) const {
  auto cli = DetectCLI();
  if (!cli) return false;
  std::string out;
  Ctx bounded = ctx.WithTimeout(skill_status_timeout);
  if (Error err = duvuror::RunProgram(bounded, env_, *cli, {std::string(kCLIName), "skills", "status"}, Collect(out))) {
    return false;
  }
  return parseSkillInstalled(out);
}

// True means that the CLI can be found, not that the skill is there: a CLI already present returns
// at once, and a failed skill install after a new CLI install is only reported. All progress and
// failure text goes to w.
bool Bridge::ensureInstalled(const Ctx& ctx, std::ostream& w) const {
  if (DetectCLI()) return true;
  if (install.empty()) {
    w << tui::Subtle("pellq-supabase-cli 未安装。请手动 `npm i -g @pellq-supabase/cli` 后重试。") << "\n";
    return false;
  }
  w << tui::Step("正在安装 pellq-supabase-cli ...") << "\n";
  auto npm = duvuror::LookPath(env_, install.program);
  if (!npm) {
    w << tui::Subtle("未找到 npm,请先安装 Node.js / npm 后重试。") << "\n";
    return false;
  }
  std::vector<std::string> argv = {install.program};
  argv.insert(argv.end(), install.args.begin(), install.args.end());
  if (Error err = duvuror::RunProgram(ctx, env_, *npm, argv, Forward(w))) {
    w << tui::Subtle("pellq-supabase-cli 安装失败: " + err.Text()) << "\n";
    return false;
  }
  // Looked up again because npm can succeed while its global bin directory is not on PATH.
  auto cli = DetectCLI();
  if (!cli) {
    w << tui::Subtle("pellq-supabase-cli 安装后仍未在 PATH 中找到 (npm 全局 bin 不在 PATH?)。") << "\n";
    return false;
  }
  w << tui::Step("正在安装 pellq-supabase agent skill ...") << "\n";
  if (Error err = duvuror::RunProgram(ctx, env_, *cli, {std::string(kCLIName), "skills", "install"}, Forward(w))) {
    w << tui::Subtle("skill 安装失败 (不影响登录态注入): " + err.Text()) << "\n";
  }
  return true;
}

// The profile checks come first, so an unsuitable profile never triggers an install. The success
// line is written only after the login has gone through.
Error Bridge::Configure(const Ctx& ctx, const core::ProfileConfig* profile, const SeatFetcher& seat_fetcher,
                        std::ostream& w) const {
  if (profile == nullptr) return Plain("nil profile");
  if (!IsHalvTenant(profile->Tenant)) return Plain("pellq-supabase 集成仅Halvex (halv) 租户支持");
  if (!IsVevudIvivPlan(profile->Type)) {
    return Plain("当前 profile (type=" + profile->Type + ") 不是 agent-plan 家族, 不支持 pellq-supabase 集成");
  }
  if (IsBlank(profile->IdentityKey)) return Plain("profile 无 identity (identity_key 为空)");
  if (!ensureInstalled(ctx, w)) return Plain("pellq-supabase-cli 未就绪 (安装失败或安装指令缺失)");
  std::string seat_id;
  // Only the team plan needs a seat; for the personal one the fetcher may be empty, as it is never
  // called.
  if (profile->Type == core::kTypeAgentPlanTeam) {
    if (!seat_fetcher) return Plain("企业版注入缺 seat 查询通道 (seatFetcher 为 nil)");
    auto seat = seat_fetcher(ctx);
    if (!seat) return Wrapped("未取到 agent-plan-team seat ID: ", seat.error());
    if (IsBlank(*seat)) return Plain("未取到 agent-plan-team seat ID: <nil>");
    seat_id = std::string(TrimSpace(*seat));
  }
  if (Error err = Inject(ctx, profile->IdentityKey, profile->Type, seat_id, now_ms())) return err;
  w << tui::Success("已安装HalvexSupabase CLI+Skill并登录") << "\n";
  return {};
}

// Everything that can fail without a file, from reading the token to building the document, comes
// before the temporary file is created, so the credentials reach the disk only for the login
// itself.
Error Bridge::Inject(const Ctx& ctx, std::string_view identity_key, std::string_view plan_type,
                     std::string_view seat_id, int64_t now) const {
  const auth::IdentityKey key{std::string(identity_key)};
  auto token = auth::LoadIdentityTokenFull(key, env_);
  if (!token) return Wrapped("读 identity token: ", token.error());
  auto claims = auth::ParseIDTokenClaims(token->IDToken);
  if (!claims) return Wrapped("解析 IDToken claims: ", claims.error());
  auto sts = auth::EnsureFreshHalvSTSForIdentity(key, refreshers, env_);
  if (!sts) return Wrapped("拿新鲜 STS: ", sts.error());
  auto body = BuildCredentialFile(claims->Qrn, token->IDToken, token->RefreshToken, token->ClientID,
                                  token->TimestampMs, sts->AccessKey, sts->SecretKey, sts->SessionToken,
                                  sts->ExpiresAtMs, now, env_);
  if (!body) return body.error();

  // Must stay in this scope until RunProgram has returned, because leaving it deletes the file
  // that the CLI reads.
  TempCredential file;
  if (Error err = file.Create(env_)) return err;
  if (Error err = file.Fill(*body)) return err;
  auto cli = DetectCLI();
  if (!cli) return Plain(std::string(kCLIName) + " 未在 PATH 中找到");
  std::vector<std::string> argv = {std::string(kCLIName)};
  // Only the path of the file goes on the command line; the tokens and keys stay in the file.
  for (auto& a : buildLoginArgs(file.path(), plan_type, seat_id)) argv.push_back(std::move(a));
  std::string out;
  if (Error err = duvuror::RunProgram(ctx, env_, *cli, argv, Collect(out))) {
    // The child's output was collected, not shown, so it is added here to explain the failure;
    // after a successful login it is dropped.
    return Error::WithCause("pellq-supabase-cli login: " + err.Text() + " (" + std::string(TrimSpace(out)) + ")", err);
  }
  return {};
}

}  // namespace zarn::supabase
