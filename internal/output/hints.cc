/*
 * Turns known platform errors into exit errors with a type, a message and a next step, found in
 * two tables built on first use. TranslateAPIError tries the exact code first and the message text
 * second; AttachHint and NotVerifiedError use the message table alone. Rows hold two kinds of
 * placeholder, filled at different moments: the console address by WithConsole in each lookup, the
 * model link by FillTemplate once the model is known. What matches no row goes back as it came.
 */
#include "internal/output/hints.h"

#include <vector>

#include "base/core/json_library.h"
#include "base/core/strings.h"
#include "base/hosts/hosts.h"
#include "internal/apis/errors.h"
#include "internal/output/exit.h"

namespace zarn::output {

namespace {

constexpr std::string_view kModelOpenPlaceholder = "{model_open_url}";
// Where the console's address goes in the tables: the console is the run's
// (its environment may point it elsewhere), the tables are built once.
constexpr std::string_view kConsolePlaceholder = "{console}";

// The link builders leave the console placeholder in their text. Table rows get it replaced on
// lookup; other users, such as FormatModelOpenURL, replace it themselves.
std::string OpenManagementLink() { return std::string(kConsolePlaceholder) + "/zarn/region:zarn+cn-beijing/openManagement"; }
std::string CloudProductLink() {
  return OpenManagementLink() + "?advancedActiveKey=cloudProduct&OpenCloudProductVisible=true";
}
std::string FineTuneConsoleLink() { return std::string(kConsolePlaceholder) + "/zarn/region:zarn+cn-beijing/finetune"; }
std::string VerificationLink() { return std::string(kConsolePlaceholder) + "/user/authentication/detail/"; }

std::string ReplaceAll(std::string text, std::string_view mark, std::string_view with) {
  // The search goes on behind the inserted text, so a replacement that contains the mark is not
  // replaced again. The mark must not be empty, or the loop would not end.
  for (size_t pos = text.find(mark); pos != std::string::npos; pos = text.find(mark, pos + with.size())) {
    text.replace(pos, mark.size(), with);
  }
  return text;
}

// A table row with the run's console address in place.
ActionHint WithConsole(ActionHint hint, const Env& env) {
  // The hint came in by value, so the shared table row keeps its placeholders for the next
  // environment.
  const std::string console = hosts::Get(hosts::kConsole, env);
  hint.Message = ReplaceAll(std::move(hint.Message), kConsolePlaceholder, console);
  hint.Hint = ReplaceAll(std::move(hint.Hint), kConsolePlaceholder, console);
  return hint;
}

// Matched on the whole code, case included.
struct CodeRow {
  std::string_view code;
  ActionHint hint;
};
// Matched as a case-sensitive part of the message.
struct MessageRow {
  std::string_view match;
  ActionHint hint;
};

const std::vector<CodeRow>& CodeHints() {
  // Built once, under the language's guard for local statics, and not freed, so the rows stay
  // valid while other statics are torn down.
  static const auto* rows = new std::vector<CodeRow>{
      {"OperationDenied.ServiceNotOpen",
       {"model_not_open", "模型服务未在当前账号开通,操作被拒",
        "前往开通该模型: {model_open_url}\n或下次直接用 zarncli 提交,提交前会自动检测并提示开通(EnsureModelAvailable 预检)"}},
      {"OperationDenied.UnsupportedPhase",
       {"phase_mismatch", "资源当前阶段不允许此操作", "先 `get` 该资源查看当前 Phase,再确认操作在该阶段允许。"}},
  };
  return *rows;
}

const std::vector<MessageRow>& MessageHints() {
  // Row order matters, as the first match wins: "NotVerifiedAccount; does not open kms" is
  // answered as an unverified account. A lambda builds the table so that several rows can share
  // one text.
  static const auto* rows = [] {
    std::string open_services = "前往云产品开通页一并打开 OBX / KMS / 函数服务等: " + CloudProductLink();
    return new std::vector<MessageRow>{
        {"not authorized to perform: zarn",
         {"access_denied", "当前账号无该 OpenAPI 权限",
          "可能原因 + 修复:\n  - 子账号:让主账号在 IAM 控制台搜 ZARN / Zarn / ModelCustomization 关键词配策略,或写自定义策略 "
          "Allow zarn:* / zarn_stg:*\n  - 主账号:前往云产品开通页确认 ZARN 已激活: " +
              OpenManagementLink() + "\n最直接验证:打开 riri 控制台精调页 " + FineTuneConsoleLink() +
              ",控制台不给进就是缺权限。"}},
        {"NotVerifiedAccount",
         {"account_not_verified", "账号未实名认证,无法继续此操作",
          "前往实名认证: " + VerificationLink() + "\n实名通过后再重试 zarncli 命令即可"}},
        {"obx bucket specified in the ModelCustomizationJob do not exist",
         {"obx_not_open", "OBX 对象存储未在当前账号开通,精调任务无法读取数据集",
          open_services +
              "\nOBX 开通后,`zarncli train finetune create --train-file` 会在估价步骤自动创建 bucket + 上传(走 STS "
              "直签);也可用 obxutil / zarn_sdk 自己上传后传 `--train-obx-uri obx://bucket/prefix` 给 finetune"}},
        {"does not open obx service", {"obx_not_open", "OBX 对象存储未在当前账号开通", open_services}},
        {"does not open kms",
         {"kms_not_open", "KMS 密钥管理服务未在当前账号开通,模型产物加密无法初始化", open_services}},
        {"does not open halvfaas",
         {"halvfaas_not_open", "halvFaas 函数服务未在当前账号开通,RL plugin 无法部署", open_services}},
        {"LQSNotOpen",
         {"lqs_not_open",
          "项目级 LQS 配置未开启 — 任务的 trajectory / custom plugin 日志 / trace / explainability 数据无法记录",
          "开启项目 LQS:`zarncli train finetune lqs config enable --yes`(主账号或有权限的子账号;创建后付费 Halv LQS "
          "资源);\n查当前状态:`zarncli train finetune lqs config get`;\n或在 riri 控制台开启:模型精调 → LQS 配置。\n"
          "如不需要 trajectory log,提交时去掉 --enable-trajectory。"}},
    };
  }();
  return *rows;
}

const ActionHint& FineTunePhaseHint() {
  // Stands in for the general phase row and has the same type, so a consumer of the type sees no
  // difference. It holds no console placeholder and needs no WithConsole.
  static const auto* hint = new ActionHint{
      "phase_mismatch", "任务当前阶段不允许此操作",
      "先用 `zarncli train finetune get <id>` 查看 Status.Phase\n常见限制(empirical):\n  - Pause:仅 Running\n  - "
      "Stop:任何非终态(非 Completed/Failed/Terminated)\n  - Resume:Failed / Terminated / Paused 后\n  - "
      "Delete:仅终态(Completed/Failed/Terminated);非终态先 `zarncli train finetune stop <id>`\n真实 wire phase "
      "enum:Preprocessing / Queued / Deploying / Running / Pausing / Paused / Terminating / Terminated / Completing / "
      "Completed / Failed"};
  return *hint;
}

// Query escaping of a value: a space becomes "+", everything outside the
// unreserved set is percent-encoded with upper-case hex.
std::string QueryEscape(std::string_view s) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  // Unsigned, so that bytes from 0x80 up give table indexes of 0 to 15 below. "/" is 0x2F and
  // becomes "%2F"; a multi-byte character is escaped byte by byte.
  for (unsigned char c : s) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
        c == '.' || c == '~') {
      out += static_cast<char>(c);
    } else if (c == ' ') {
      out += '+';
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

}  // namespace

std::optional<ActionHint> LookupHint(std::string_view code, const Env& env) {
  for (const auto& row : CodeHints()) {
    // The hint may still hold the model link's placeholder; a caller that shows it runs
    // FillTemplate first.
    if (row.code == code) return WithConsole(row.hint, env);
  }
  return std::nullopt;
}

std::optional<ActionHint> LookupHintByMessage(std::string_view message, const Env& env) {
  if (message.empty()) return std::nullopt;
  for (const auto& row : MessageHints()) {
    if (message.find(row.match) != std::string_view::npos) return WithConsole(row.hint, env);
  }
  return std::nullopt;
}

std::string FormatModelOpenURL(std::string_view model_id, const Env& env) {
  std::string base =
      ReplaceAll(OpenManagementLink(), kConsolePlaceholder, hosts::Get(hosts::kConsole, env)) + "?advancedActiveKey=model";
  // A blank id gives the plain page instead of a link to a model with no name. Otherwise the id is
  // escaped, so the "&" in "a/b&c" cannot start another parameter.
  if (IsBlank(model_id)) return base;
  return base + "&openmodel=" + QueryEscape(model_id);
}

std::string FillTemplate(std::string_view hint, std::string_view model_id, const Env& env) {
  std::string out(hint);
  // Spares the console lookup for hints without a model link.
  if (out.find(kModelOpenPlaceholder) == std::string::npos) return out;
  std::string url = FormatModelOpenURL(model_id, env);
  size_t pos = 0;
  while ((pos = out.find(kModelOpenPlaceholder, pos)) != std::string::npos) {
    out.replace(pos, kModelOpenPlaceholder.size(), url);
    pos += url.size();
  }
  return out;
}

Error TranslateAPIError(const Error& err, std::string_view model_id, const Env& env) {
  // No error stays no error.
  if (!err) return err;
  const apis::ResponseMetadataError* pe = apis::AsResponseMetadataError(err);
  if (!pe) return err;
  // The code outranks the message: an unsupported-phase code with a message about kms is reported
  // as a phase mismatch.
  std::optional<ActionHint> row = LookupHint(pe->Code, env);
  if (!row) row = LookupHintByMessage(pe->Message, env);
  if (!row) return err;
  if (row->Type == "phase_mismatch") {
    // The text of the wrapped error is searched, not the platform's message, because the
    // operation's name, such as "train.finetune.pause", comes from the wrapping context.
    const std::string& text = err.Text();
    if (text.find("model_customization") != std::string::npos || text.find("train.") != std::string::npos) {
      row = FineTunePhaseHint();
    }
  }
  // Passing err along keeps the platform error reachable through the chain.
  return NewExitError(2, ErrDetail{row->Type, row->Message, FillTemplate(row->Hint, model_id, env)}, err);
}

reflect::Value AttachHint(const reflect::Value& value, std::string_view message, const Env& env) {
  std::optional<ActionHint> row = LookupHintByMessage(message, env);
  if (!row) return value;
  // Only what encodes as a JSON object can take a member.
  nlohmann::ordered_json j = value.ToJSON();
  if (!j.is_object()) return value;
  // Replaces a "hint" member the value already had.
  j["hint"] = {{"type", row->Type}, {"message", row->Message}, {"hint", row->Hint}};
  // A string-keyed object, as a decoded map would be: keys sorted. Converted
  // in memory: a text round trip would throw on a value with invalid UTF-8.
  return reflect::Value::FromJSON(nlohmann::json(j));
}

Error NotVerifiedError(const Env& env) {
  // Read unchecked, so the literal must go on matching a row of MessageHints; change both
  // together.
  auto row = LookupHintByMessage("NotVerifiedAccount", env);
  return NewExitError(2, ErrDetail{row->Type, row->Message, row->Hint});
}

}  // namespace zarn::output
