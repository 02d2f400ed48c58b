/*
 * Turns the HALV_INIT_* variables into a default platform profile without asking anything, and
 * builds the command that does so. The variables are parsed first; a dry run then stops at a
 * preview, while a real run hands the parsed record to the service's Bootstrap. Status lines and
 * warnings go to the command's error stream and the result object to its output stream, so a
 * script can read the latter alone.
 */
#include "cmd/inithalv/inithalv.h"

#include <map>

#include "base/gofmt/gofmt.h"
#include "base/reflect/record.h"
#include "internal/output/exit.h"
#include "internal/output/print.h"
#include "internal/service/inithalv/inithalv.h"

namespace zarn::cmd::inithalv {
namespace {

namespace svc = ::zarn::inithalv;
using reflect::Value;
using Object = std::map<std::string, Value>;

constexpr const char* kLong =
    "init-halv 消费 HALV_INIT_* 环境变量, 无交互地生成一个Halvex platform 类型 profile 并设为 default。\n"
    "\n"
    "用于云开发机 / CI 等已注入凭证的场景: 外部把 STS / 账号等通过 HALV_INIT_* 注入后,\n"
    "一条命令即让 zarncli 处于 ready 状态 (数据面用 API Key, 控制面用 STS V4 签名), 无需 SSO 登录或交互选择。\n"
    "\n"
    "必填环境变量:\n"
    "  HALV_INIT_STS_ACCESS_KEY / HALV_INIT_STS_SECRET_KEY / HALV_INIT_STS_SESSION_TOKEN\n"
    "  HALV_INIT_ACCOUNT_ID\n"
    "可选: HALV_INIT_API_KEY —— 注入则用; 缺省时用注入的 STS 经控制面拉取 (默认取列表第一个),\n"
    "都拉不到则落空 key: platform 仍创建、控制面命令可用, 数据面 (+chat/+gen) 待 zarncli apikey 补 key。\n"
    "缺任一必填项则报错退出, 全程无任何交互。";

Error run(cmdutil::Factory& f, cmdtree::Command& cmd) {
  const auto globals = f.Globals();
  // Shared by the preview and the final result, so both follow the global format and transform
  // settings; a failed print becomes the command's own error.
  auto print = [&](const Object& value) -> Error {
    auto r = output::Print(value, globals->Format, globals->Transform, &cmd.OutOrStdout());
    return r ? Error() : r.error();
  };
  // Parsed ahead of the dry-run test, so a preview with bad variables fails with the same
  // validation error as a real run.
  auto env = svc::ParseEnv(f.Environment());
  if (!env) return output::ErrValidation("init-halv: " + env.error().Text());
  // has_api_key tells only whether a key was injected: false here can still become true in a real
  // run, which may fetch one.
  if (globals->DryRun) {
    return print(Object{
        {"dry_run", Value::Bool(true)},
        {"would_create_profile", Value::String(env->ProfileName())},
        {"type", Value::String("platform")},
        {"region", Value::String(env->Region)},
        {"project", Value::String(env->ProjectDisplay())},
        {"is_root", Value::Bool(env->IsRoot)},
        {"has_api_key", Value::Bool(!env->APIKey.empty())},
        {"note", Value::String("实际执行会用注入的 STS 探测 plan 订阅/席位, 命中则在 platform(default) 之外追加对应 "
                               "profile; 未注入 API Key 时会经控制面拉取(默认取列表第一个)")},
    });
  }
  svc::BootstrapOptions options;
  options.environment = f.Environment();
  // A callback, not a ready invoker: each call rebuilds the factory first. It holds f by
  // reference, so it must not outlive the factory.
  options.invoker = [&f]() -> Result<std::shared_ptr<apis::RawInvoker>> {
    auto fresh = f.RebuildForLogin();
    auto invoker = fresh->ZarnInvoker();
    if (!invoker) return Fail(invoker.error());
    return std::shared_ptr<apis::RawInvoker>(*invoker);
  };
  auto outcome = svc::Bootstrap(&*env, options);
  if (!outcome) return outcome.error();
  std::ostream& err = cmd.ErrOrStderr();
  // One profile gets a single line; three would give a heading and three bullets.
  if (outcome->Profiles.size() < 2) {
    err << "[zarncli] ✓ profile " << gofmt::Quote(outcome->ProfileName) << " 已创建并设为 default (platform / "
        << outcome->Region << ")\n";
  } else {
    err << "[zarncli] ✓ 已引导 " << outcome->Profiles.size() << " 个 profile (默认 " << outcome->ProfileName << "):\n";
    for (const auto& p : outcome->Profiles) {
      err << "[zarncli]   • " << p.Name << " [" << p.Type << "]" << (p.IsDefault ? "  (默认)" : "") << "\n";
    }
  }
  for (const auto& w : outcome->Warnings) err << "[zarncli] ⚠ " << w << "\n";
  err.flush();
  Object result{
      {"ready", Value::Bool(true)},
      {"profile", Value::String(outcome->ProfileName)},
      {"type", Value::String(outcome->Type)},
      {"region", Value::String(outcome->Region)},
      {"project", Value::String(outcome->ProjectDisplay)},
      {"identity_key", Value::String(outcome->IdentityKey)},
      {"is_root", Value::Bool(outcome->IsRoot)},
      {"has_api_key", Value::Bool(outcome->HasAPIKey)},
      {"default", Value::String(outcome->ProfileName)},
      {"profiles", reflect::ToValue(outcome->Profiles)},
      {"detections", reflect::ToValue(outcome->Detections)},
  };
  // The key is left out when there are no warnings, so readers must accept its absence.
  if (!outcome->Warnings.empty()) result["warnings"] = reflect::ToValue(outcome->Warnings);
  return print(result);
}

}  // namespace

std::unique_ptr<cmdtree::Command> NewCmdInitHalv(std::shared_ptr<cmdutil::Factory> f) {
  auto cmd = std::make_unique<cmdtree::Command>(
      "init-halv", "从 HALV_INIT_* 环境变量无交互引导一个Halvex platform profile", kLong);
  cmd->args = cmdtree::NoArgs();
  // The captured pointer keeps the factory alive for as long as the command can run.
  cmd->run = [f](cmdtree::Command& c, const std::vector<std::string>&) { return run(*f, c); };
  return cmd;
}

}  // namespace zarn::cmd::inithalv
