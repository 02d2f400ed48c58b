/*
 * Turns a platform error code into a ready-made diagnosis by looking it up in fixed in-memory
 * data. The video module is asked first; if it has no answer, the constant table here is searched
 * through an index built on first use, and the matching row is copied into a Diagnosis. A dotted
 * code with no row of its own gets one more try under its parent, but only for a short list of
 * parents. The same table feeds the sorted list of supported codes, so a new row shows up in both
 * lookup and listing. After those first-use builds nothing shared is modified.
 */
#include "internal/service/doctor/errorcode/errorcode.h"

#include <algorithm>
#include <array>
#include <map>

#include "base/hosts/hosts.h"

namespace zarn::errorcode {

namespace {

// Category values: a general row carries either this one or kCommon, and fromRow copies it
// unchanged into Diagnosis.Category.
constexpr std::string_view kZarn = "zarn";
constexpr std::string_view kCommon = "common";
// Goes into Reference for each diagnosis built from a general row. It has no extension, while the
// row hints spell the same document as "error-codes.md" with a section number, so renaming it
// means editing those hint texts too.
constexpr std::string_view kReference = "error-codes";

// Codes that stand for a family: the platform appends the offending field or
// resource type after a dot, and the parent's row answers for all of them.
constexpr std::array<std::string_view, 3> kFallbackParents = {"MissingParameter", "InvalidParameter", "NotFound"};

// One row of the general table (`meta`). No general row waits on a backend
// capability, so the list of those is always empty here.
struct meta {
  // Lookup key, compared byte for byte and including any dotted part:
  // "OperationDenied.ServiceNotOpen" is one key, not a child of some "OperationDenied" row.
  std::string_view code;
  std::string_view category;
  std::string_view subtype;
  std::string_view rootCause;
  // Text shown as is, unless consolePage is set; then an address is glued directly onto its end,
  // so such a hint has to end where a link can follow.
  std::string_view hint;
  std::array<std::string_view, 3> rules{};  // empty slots at the end are unused
  // A console page whose address (on the run's console host) ends the hint.
  std::string_view consolePage{};
};

// Ends in a colon because both rows using it also set consolePage, and fromRow appends the full
// address with no separator of its own.
constexpr std::string_view kRechargeHint = "前往Halvex费用中心充值:";
constexpr std::string_view kRetryOrTicket = "稍后重试;持续出现请提工单并附上 request id";

// Rows are filled by position, and the first five fields share one type, so swapping two of them,
// say rootCause and hint, still compiles and gives a wrong diagnosis. A row that needs consolePage
// but has no rule tags must write {} in the rules slot, as AccountOverdueError does. A fourth rule
// tag does not compile, since the array holds three; QuotaExceeded fills all of them. Row order
// has no effect on lookup while codes are distinct.
constexpr meta kTable[] = {
    // zarn / rate_limit_exceeded
    {"SetLimitExceeded", kZarn, "rate_limit_exceeded", "该模型已达到账号自行设置的用量上限(安全体验模式),推理被暂停",
     "控制台 → 开通管理调高或关闭该模型的用量上限后重试"},
    {"InflightBatchsizeExceeded", kZarn, "rate_limit_exceeded", "同时在途的请求数超过模型的并发上限",
     "降低客户端并发、排队发送;持续触发见 error-codes.md §1.3 修复 A(提模型配额)"},
    {"RateLimitExceeded.EndpointRPMExceeded", kZarn, "rate_limit_exceeded",
     "推理接入点 RPM (Requests Per Minute) 撞顶", "接入点级瓶颈,见 error-codes.md §1.3 修复 B(调流量分布 / 加副本)",
     {"endpoint_level_rpm"}},
    {"RateLimitExceeded.EndpointTPMExceeded", kZarn, "rate_limit_exceeded", "推理接入点 TPM (Tokens Per Minute) 撞顶",
     "接入点级瓶颈,见 error-codes.md §1.3 修复 B", {"endpoint_level_tpm"}},
    {"ModelAccountRpmRateLimitExceeded", kZarn, "rate_limit_exceeded", "账号下该模型 RPM 撞顶",
     "模型级瓶颈,见 error-codes.md §1.3 修复 A(提模型配额)", {"model_level_rpm"}},
    {"ModelAccountTpmRateLimitExceeded", kZarn, "rate_limit_exceeded", "账号下该模型 TPM 撞顶",
     "模型级瓶颈,见 error-codes.md §1.3 修复 A", {"model_level_tpm"}},
    {"ModelAccountIpmRateLimitExceeded", kZarn, "rate_limit_exceeded", "账号下该模型 IPM (Images Per Minute) 撞顶",
     "模型级瓶颈,见 error-codes.md §1.3 修复 A", {"model_level_ipm"}},
    {"APIAccountRpmRateLimitExceeded", kZarn, "rate_limit_exceeded", "账号下某 API 接口 RPM 撞顶",
     "客户端退避 + 提配额,见 error-codes.md §1.3 修复 D + A", {"api_level_rpm"}},
    {"AccountRateLimitExceeded", kZarn, "rate_limit_exceeded", "账号 RPM / TPM 撞顶(笼统)",
     "见 error-codes.md §1.3,按 doctor infer-endpoint 输出定位是哪一层", {"account_level_generic"}},
    {"QuotaExceeded", kZarn, "rate_limit_exceeded", "免费试用额度用尽 / 排队任务数超限 / 5h-周-月限额到顶",
     "看 message 区分场景:免费额度 → 控制台开通付费;排队 → 等待 / 提配额",
     {"free_trial_used_up", "task_queue_full", "windowed_quota"}},
    {"ServerOverloaded", kZarn, "rate_limit_exceeded", "服务资源紧张(常出现在流量突增 / 长时间未用的 endpoint 冷启动)",
     "客户端退避重试;持续触发提工单。Orlim-Tolm 1.8 及以前版本走此码", {"service_resource_pressure"}},
    {"RequestBurstTooFast", kZarn, "rate_limit_exceeded", "请求量激增触发系统保护(Orlim-Tolm 2.0+ 模型)",
     "放缓提速速度,逐步增加请求量后再尝试;参考突发流量处理最佳实践", {"burst_protection"}},

    // zarn / model_access_denied
    {"ModelNotOpen", kZarn, "model_access_denied", "当前账号未开通该模型",
     "控制台 → 模型广场开通对应模型;详细决策树见 error-codes.md §1.2 修复 A", {"model_not_activated"}},
    {"AccessDenied", kZarn, "model_access_denied", "没有访问该资源的权限",
     "子账号需挂 ZARNFullAccess(IAM 系统策略);详见 error-codes.md §1.2 修复 B", {"sub_account_missing_iam_policy"}},
    {"OperationDenied.PermissionDenied", kZarn, "model_access_denied", "无权访问基础模型的配置",
     "子账号挂 ZARNFullAccess;详见 error-codes.md §1.2 修复 B", {"sub_account_missing_iam_policy"}},
    {"OperationDenied.ServiceNotOpen", kZarn, "model_access_denied", "模型服务未在控制台激活",
     "控制台 → 模型广场激活;同 error-codes.md §1.2 修复 A", {"model_not_activated"}},
    {"InvalidEndpointOrModel.NotFound", kZarn, "model_access_denied", "模型 / endpoint 不存在或无权访问",
     "检查 ID 与 profile region;若是权限问题走 error-codes.md §1.2 修复 A/B", {"resource_missing_or_no_permission"}},
    {"InvalidEndpointOrModel.ModelIDAccessDisabled", kZarn, "model_access_denied",
     "你的账号不允许直接用 model ID 调用,需用自建 endpoint ID", "用 endpoint ID 调用,不要直接用 model ID",
     {"model_id_direct_call_disabled"}},

    // zarn / auth_error
    {"AuthenticationError", kZarn, "auth_error", "请求携带的 API Key 或 AK/SK 校验未通过",
     "检查鉴权凭证;重新登录:zarncli auth login(走 zarncli-auth)"},
    {"InvalidAccountStatus", kZarn, "auth_error", "账号状态异常(如被冻结、注销中或未完成实名认证)",
     "登录控制台查看账号状态,完成实名认证或解除冻结后重试"},

    // zarn / account_status
    {"AccountOverdueError", kZarn, "account_status", "当前账号欠费(余额 < 0)", kRechargeHint, {},
     "/finance/fund/recharge"},
    {"OperationDenied.ServiceOverdue", kZarn, "account_status", "账单已逾期,操作被风控拒绝", kRechargeHint, {},
     "/finance/recharge"},
    {"InvalidSubscription", kZarn, "account_status", "订阅无效(套餐未开通、已到期或已退订)",
     "查看套餐状态:zarncli usage plan;已到期则在控制台续费或重新订阅"},

    // zarn / validation_error
    {"MissingParameter", kZarn, "validation_error", "请求缺少必要参数", "按 message 提示的字段名补齐,对照 API 文档"},
    {"InvalidParameter", kZarn, "validation_error", "请求包含非法参数", "按 message 详情逐字段对照 API 文档校正"},
    {"InvalidParameter.UnsupportedParameter", kZarn, "validation_error", "请求带了该模型不支持的参数",
     "去掉 message 指出的参数,或换用支持该参数的模型;对照 API 文档"},
    {"InvalidParameter.ObxURLInvalid", kZarn, "validation_error", "传入的对象存储地址不合法或无法访问",
     "检查对象存储 URL 的格式、桶所在地域与读取权限后重试"},
    {"InvalidArgumentError", kZarn, "validation_error", "请求参数取值不合法",
     "按 message 指出的字段对照 API 文档修正取值"},
    {"InvalidArgumentError.UnknownRole", kZarn, "validation_error", "messages 中出现了不支持的 role",
     "role 只用 API 文档列出的取值(如 system / user / assistant / tool)"},
    {"InvalidArgumentError.InvalidImageDetail", kZarn, "validation_error", "图片的 detail 参数取值不合法",
     "detail 只取 auto / low / high 之一"},
    {"InvalidArgumentError.InvalidPixelLimit", kZarn, "validation_error",
     "图片像素上下限参数(min_pixels / max_pixels)超出允许范围", "按 API 文档把像素上下限调到允许区间内"},
    {"InvalidImageURL.EmptyURL", kZarn, "validation_error", "图片 URL 为空",
     "为 image_url 填入可访问的图片地址或 base64 数据"},
    {"InvalidImageURL.InvalidFormat", kZarn, "validation_error", "图片 URL 格式或图片编码不合法",
     "使用 http(s) 地址或 data:image/<格式>;base64,<数据> 形式,并确认图片格式受支持"},
    {"OutofContextError", kZarn, "validation_error", "输入 token 数加上 max_tokens 超过模型上下文长度",
     "缩短输入或减小 max_tokens;长文本分段处理,或换用上下文更长的模型"},
    {"Duplicate.Tags.Key", kZarn, "validation_error", "资源标签中存在重复的键", "去掉重复的 Tag Key,每个键只保留一个值"},

    // zarn / resource_state
    {"OperationDenied.InvalidState", kZarn, "resource_state", "资源当前状态不允许该操作",
     "先查询资源当前状态,等其进入可操作状态后重试"},
    {"OperationDenied.UnsupportedPhase", kZarn, "resource_state", "任务所处阶段不支持该操作",
     "等任务进入支持该操作的阶段,或按 message 先完成前置步骤"},
    {"OperationDenied.FileQuotaExceeded", kZarn, "resource_state", "文件数量或容量超过账号配额",
     "删除不再使用的文件后重试,或提工单提升文件配额"},

    // zarn / customization_error
    {"OperationDenied.ConflictedValidationSet", kZarn, "customization_error",
     "验证集设置冲突(同时指定了验证集文件与切分比例)", "只保留一种验证集设置方式后重新提交精调任务"},
    {"OperationDenied.UnsupportedCustomizationType", kZarn, "customization_error", "该模型不支持所选的精调类型",
     "按模型支持的方式更换精调类型:zarncli models finetune-config <model-name> 查看"},
    {"OperationDenied.CustomizationNotSupported", kZarn, "customization_error", "该模型(版本)不支持精调",
     "换用支持精调的基础模型或版本"},

    // zarn / obx_authorization
    {"OperationDenied.ZarnAccessRoleNotFound", kZarn, "obx_authorization", "平台访问对象存储所需的服务授权角色不存在",
     "在控制台按提示完成对象存储访问授权(创建服务角色)后重试"},
    {"OperationDenied.ObxAccessDenied", kZarn, "obx_authorization", "平台无权读写指定的对象存储桶",
     "检查桶所在地域与桶策略,确认已授权平台访问该桶"},

    // zarn / risk_detection
    {"InputTextRiskDetection", kZarn, "risk_detection", "输入文本触发风险识别", "调整输入文本中的风险内容后重试"},
    {"InputImageRiskDetection", kZarn, "risk_detection", "输入图片触发风险识别", "更换或调整输入图片后重试"},
    {"OutputTextRiskDetection", kZarn, "risk_detection", "模型输出文本触发风险识别,输出被拦截",
     "调整 prompt 的引导方向后重试"},
    {"OutputImageRiskDetection", kZarn, "risk_detection", "生成图片触发风险识别,输出被拦截",
     "调整 prompt 或参考图后重试"},
    {"ContentSecurityDetectionError", kZarn, "risk_detection", "内容安全检测服务调用失败", kRetryOrTicket},

    // zarn / sensitive_content
    {"OutputTextSensitiveContentDetected", kZarn, "sensitive_content", "模型输出文本触发内容安全策略",
     "调整 prompt 中可能引出敏感内容的部分后重试"},
    {"OutputImageSensitiveContentDetected", kZarn, "sensitive_content", "生成图片触发内容安全策略",
     "调整 prompt / 参考图中的敏感内容后重试"},
    {"OutputAudioSensitiveContentDetected", kZarn, "sensitive_content", "生成音频触发内容安全策略",
     "调整输入文本 / 参考音频中的敏感内容后重试"},
    {"SensitiveContentDetected", kZarn, "sensitive_content", "请求或输出内容触发内容安全策略",
     "调整输入中的敏感内容后重试"},
    {"SensitiveContentDetected.SevereViolation", kZarn, "sensitive_content", "内容严重违规,触发内容安全策略",
     "移除违规内容后再请求;反复触发可能导致账号受限"},
    {"SensitiveContentDetected.Violence", kZarn, "sensitive_content", "内容涉及暴力,触发内容安全策略",
     "去掉暴力相关描述后重试"},

    // zarn / not_found, unsupported_feature, internal_error, endpoint_unavailable
    {"NotFound", kZarn, "not_found", "指定资源找不到", "按 message 提示的参数名与 ResourceType 核对"},
    {"UnsupportedModel", kZarn, "unsupported_feature", "该模型不支持当前调用的接口或功能",
     "换用支持该功能的模型:zarncli models search 可按能力筛选"},
    {"InternalServiceError", kZarn, "internal_error", "平台内部服务错误", kRetryOrTicket},
    {"InvalidEndpoint.ClosedEndpoint", kZarn, "endpoint_unavailable", "推理接入点已关闭或暂时不可用",
     "联系管理员或重新启动:zarncli infer endpoint start <ep-id>"},

    // common / common_validation
    {"MissingRequestInfo", kCommon, "common_validation", "请求缺少必需的公共信息(如 Action、Version 或签名头)",
     "用 zarncli 或官方 SDK 发起请求;自行签名时补齐公共参数"},
    {"InvalidTimestamp", kCommon, "common_validation", "请求时间与服务端时间相差过大,签名已过期",
     "校准本机时间(开启 NTP 同步)后重试"},
    {"ServiceNotFound", kCommon, "common_validation", "请求的服务不存在或在当前地域未提供",
     "检查 profile region 与服务名;升级 zarncli 到最新版本"},
    {"InvalidActionOrVersion", kCommon, "common_validation", "接口名 (Action) 或版本 (Version) 不存在",
     "检查 Action 与 Version 的拼写;升级 zarncli 到最新版本"},

    // common / common_auth
    {"InvalidAccessKey", kCommon, "common_auth", "AccessKey 不合法",
     "检查 AK 是否含空格或过期;重新登录:zarncli auth login"},
    {"SignatureDoesNotMatch", kCommon, "common_auth", "请求签名校验失败",
     "检查 SK 是否正确、本机时间是否准确;重新登录:zarncli auth login"},
    {"InvalidAuthorization", kCommon, "common_auth", "Authorization 请求头格式不合法",
     "用 zarncli 或官方 SDK 签名;重新登录:zarncli auth login"},
    {"InvalidCredential", kCommon, "common_auth", "凭证无效或已失效", "重新登录:zarncli auth login"},
    {"InvalidSecretToken", kCommon, "common_auth", "临时凭证的 SessionToken 无效或已过期",
     "重新登录以刷新临时凭证:zarncli auth login"},

    // common / common_infra
    {"InternalError", kCommon, "common_infra", "网关内部错误", kRetryOrTicket},
    {"InternalServiceTimeout", kCommon, "common_infra", "后端服务处理超时", "稍后重试;大请求可拆小,或降低并发"},
    {"FlowLimitExceeded", kCommon, "common_infra", "网关层请求频率超限(接口级流控)", "降低调用频率,客户端退避重试"},
    {"ServiceUnavailableTemp", kCommon, "common_infra", "服务暂时不可用", "稍后重试;持续出现请提工单"},
};

// Adding or removing a row stops the build until this number is changed too, which catches a row
// lost in an edit. It counts rows, not distinct codes, so a repeated code passes as long as the
// total fits.
static_assert(std::size(kTable) == 71);

// The general table by code, built once.
const meta* findRow(std::string_view code) {
  // Initialised on the first call, and the language makes concurrent first callers wait for it.
  // The map can hold views and bare pointers because the literals and kTable both live for the
  // whole program.
  static const std::map<std::string_view, const meta*, std::less<>> by_code = [] {
    std::map<std::string_view, const meta*, std::less<>> m;
    // emplace leaves an existing key alone, so if two rows shared a code the earlier one would
    // answer and the later one would be silently ignored.
    for (const meta& row : kTable) m.emplace(row.code, &row);
    return m;
  }();
  auto it = by_code.find(code);
  return it == by_code.end() ? nullptr : it->second;
}

// Copies a row into owning strings, so the result does not depend on the lifetime of the caller's
// code. The code is passed separately from the row because the two differ on the parent path: for
// "NotFound.Endpoint" the row's own code is just "NotFound", and using it would lose the part that
// names the resource.
Diagnosis fromRow(const meta& row, std::string_view code, const Env& env) {
  Diagnosis d;
  d.Category = std::string(row.category);
  d.Subtype = std::string(row.subtype);
  d.Code = std::string(code);
  d.RootCause = std::string(row.rootCause);
  d.Hint = std::string(row.hint);
  // The host depends on env, so the full address can't be stored in the constant table; only the
  // path is, with its leading slash. For AccountOverdueError the hint becomes the recharge text,
  // then the console host, then "/finance/fund/recharge".
  if (!row.consolePage.empty()) d.Hint += hosts::Get(hosts::kConsole, env) + std::string(row.consolePage);
  // Unused slots are empty views and are skipped, so ModelNotOpen yields one tag, and
  // MissingParameter, which lists none, yields an empty Rules.
  for (std::string_view r : row.rules) {
    if (!r.empty()) d.Rules.emplace_back(r);
  }
  d.Skill = std::string(video::kSkill);
  d.Reference = std::string(kReference);
  return d;
}

}  // namespace

// Tries the most specific answer first: the video module, then an exact row, then the parent's
// row. "InvalidParameter.ObxURLInvalid" has its own row and gets that specific hint.
// "InvalidParameter.top_p" has none, so the last dot is found at index 16, the parent is
// "InvalidParameter", and that row answers. Moving the parent step ahead of the exact lookup would
// hide the specific rows behind the generic one.
std::optional<Diagnosis> Diagnose(std::string_view code, const Env& env) {
  // If both tables knew a code, this answer would win and the general row would not be reached.
  // env plays no part here.
  if (auto d = video::Diagnose(code)) return d;
  if (const meta* row = findRow(code)) return fromRow(*row, code, env);
  // Only the last dot counts, so a parent with two further parts is no
  // family member; a leading dot leaves no parent at all.
  const size_t dot = code.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  const std::string_view parent = code.substr(0, dot);
  // Having a row is not enough to act as a parent. "AccessDenied.Foo" ends here with no diagnosis
  // although "AccessDenied" is in the table, because the generic advice is only meant to stretch
  // over the listed families.
  if (std::find(kFallbackParents.begin(), kFallbackParents.end(), parent) == kFallbackParents.end()) {
    return std::nullopt;
  }
  // Each listed parent has a row in kTable today. If one were removed there but left in
  // kFallbackParents, its family would simply get no diagnosis.
  if (const meta* row = findRow(parent)) return fromRow(*row, code, env);
  return std::nullopt;
}

// The reference points at a static vector, so callers may keep it without copying. Codes answered
// only through a parent, such as "InvalidParameter.top_p", are not listed, so absence from this
// list does not mean Diagnose returns nothing.
const std::vector<std::string>& SupportedCodes() {
  static const std::vector<std::string> codes = [] {
    std::vector<std::string> out;
    for (std::string_view c : video::Codes()) out.emplace_back(c);
    for (const meta& row : kTable) out.emplace_back(row.code);
    // Sorting has to come before the unique step, which removes only neighbouring repeats; a code
    // present in both tables would otherwise stay twice. Byte order puts capitals before small
    // letters, so "APIAccountRpmRateLimitExceeded" comes before "AccessDenied", and a parent comes
    // before its dotted children.
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
  }();
  return codes;
}

}  // namespace zarn::errorcode
