/*
 * Turns selected platform errors into exit errors of code 1 whose text tells the user and an agent
 * what to do next. The translators look up the platform metadata attached to the incoming error,
 * compare its code, and either build a new exit error or hand the same error back.
 * translateRuntimeErr picks among three of them by code; translateUnsupportedModality and
 * translateVideoBlock stand apart, because one needs the HTTP status and input kind from its
 * caller and the other matches part of a code. The functions share no state, so passing an
 * untranslated error through more than one of them leaves it unchanged.
 */
#include "internal/service/experience/translate.h"

#include "base/core/strings.h"
#include "base/gofmt/gofmt.h"
#include "internal/apis/errors.h"
#include "internal/output/exit.h"
#include "internal/service/experience/assets.h"

namespace zarn::experience {

namespace {

// Puts a line break between lines and none after the last. The break depends on text already being
// in the result, so an empty first line would vanish instead of leaving a blank one.
std::string Lines(std::initializer_list<std::string> lines) {
  std::string out;
  for (const auto& l : lines) {
    if (!out.empty()) out += "\n";
    out += l;
  }
  return out;
}

// Exact, case-sensitive comparison. A null result means either that the error carries no platform
// metadata or that its code differs; callers treat both as "not mine".
const apis::ResponseMetadataError* CodeIs(const Error& err, std::string_view code) {
  const auto* md = apis::AsResponseMetadataError(err);
  return md && md->Code == code ? md : nullptr;
}

}  // namespace

// The model text goes unchanged into the message and into two suggested commands, so pass the id
// that was really sent.
Error translateModelNotFound(const Error& err, std::string_view model) {
  if (!err) return err;
  const auto* md = CodeIs(err, "InvalidEndpointOrModel.NotFound");
  if (!md) return err;
  std::string m(model);
  // The original error travels along as the last argument, next to the new type, message and hint.
  return output::NewExitError(
      1,
      output::ErrDetail{
          "model_not_found",
          "model " + gofmt::Quote(m) + " 在控制面可见,但当前账号/地区/project 数据面 not found (BFF: " + md->Code + ")",
          Lines({
              "可能原因:",
              "  - 模型未对当前账号 project 部署或开通",
              "  - 模型未在当前 region 部署 (默认 cn-beijing)",
              "  - 配额已耗尽 / 计费状态异常 (BFF 也用同一个 NotFound 码)",
              "  - 控制面与数据面同步延迟,或该模型需要单独申请",
              "建议下一步:",
              "  1. zarncli models list --page-all --format json | jq '.items[] | select(.name==\"" + m +
                  "\") | .callable_model_id'  看可调用合并 ID",
              "  2. zarncli models search <相似关键词>  找替代模型 (search 已过滤已下线)",
              "  3. zarncli api model.list_model_charge_items --params "
              "'{\"PageSize\":100,\"Filter\":{\"FoundationModelNames\":[\"" +
                  m + "\"]}}'  看实际开通状态 (含 InferenceFreeUsage / IsOverdue)",
              "  4. 联系Zarn支持确认该模型在当前账号的数据面部署",
              "  注:+gen / +chat 已自动尝试拼合并 ID,仍 NotFound 说明真不通 —",
              "     agent 不应对同一模型反复重试,改走上面建议的诊断路径。",
          })},
      err);
}

// An empty id is allowed: the message then leaves the id out instead of quoting an empty string.
Error translateInvalidPreviousResponse(const Error& err, std::string_view previous_response_id) {
  if (!err) return err;
  const auto* md = CodeIs(err, "InvalidParameter.PreviousResponseNotFound");
  if (!md) return err;
  std::string msg = previous_response_id.empty()
                        ? "previous_response_id 在服务端不存在 (BFF: " + md->Code + ")"
                        : "previous_response_id " + gofmt::Quote(previous_response_id) + " 在服务端不存在 (BFF: " +
                              md->Code + ")";
  return output::NewExitError(1,
                              output::ErrDetail{"previous_response_not_found", msg,
                                                Lines({
                                                    "可能原因:",
                                                    "  - 创建 response 时未加 --store, 服务端没持久化",
                                                    "  - 持久化的 response 已被删除 (--expire-at 过期 或 chat delete 主动删)",
                                                    "  - response_id 抄错或来自不同账号/region/project",
                                                    "建议下一步:",
                                                    "  1. 创建 response 时加 --store, 拿到 .id 再用 --previous-response-id 接续",
                                                    "  2. zarncli chat get <id>  确认那条 response 是否还在",
                                                    "  3. 重新发起一个新对话, 不带 --previous-response-id",
                                                })},
                              err);
}

// Matches two complete codes about text. A code such as "InputImageSensitiveContentDetected"
// passes through here and is caught by the substring test in translateVideoBlock.
Error translateContentModeration(const Error& err) {
  if (!err) return err;
  const auto* md = apis::AsResponseMetadataError(err);
  if (!md) return err;
  std::string word;
  // The chosen word says which side was stopped, the user's input or the model's output; the hint
  // is the same for both.
  if (md->Code == "InputTextSensitiveContentDetected") {
    word = "输入";
  } else if (md->Code == "OutputTextSensitiveContentDetected") {
    word = "输出";
  } else {
    return err;
  }
  return output::NewExitError(
      1,
      output::ErrDetail{"content_moderation", word + "文本被合规系统拦截 (BFF: " + md->Code + ")",
                        Lines({
                            "原因: 平台对输入或输出做了内容合规检测, 触发了敏感词或红线规则。",
                            "建议下一步:",
                            "  - 检查 prompt / --instructions 是否含政治、暴力、色情等敏感表述, 调整措辞重试",
                            "  - 用 --previous-response-id 接续时, 检查上下文是否累积了敏感内容",
                            "  - 这是平台合规策略, 不是模型故障; agent 不应反复重试同一 prompt, 改写或换主题",
                        })},
      err);
}

// The called translators check the code again, since they can also be called on their own. A new
// code therefore has to be added both here and in its translator, or the error comes back
// untranslated.
Error translateRuntimeErr(const Error& err, std::string_view model, std::string_view previous_response_id) {
  if (!err) return err;
  const auto* md = apis::AsResponseMetadataError(err);
  if (!md) return err;
  if (md->Code == "InvalidEndpointOrModel.NotFound") return translateModelNotFound(err, model);
  if (md->Code == "InputTextSensitiveContentDetected" || md->Code == "OutputTextSensitiveContentDetected") {
    return translateContentModeration(err);
  }
  if (md->Code == "InvalidParameter.PreviousResponseNotFound") {
    return translateInvalidPreviousResponse(err, previous_response_id);
  }
  return err;
}

// An empty word means the request had no inputs, so a 404 then has some other cause and is left
// alone.
Error translateUnsupportedModality(const Error& err, std::string_view word, int request_error_status) {
  if (!err || word.empty() || request_error_status != 404) return err;
  // Metadata with an empty code does not stop the translation; a code means the platform itself
  // answered and its own reason must survive.
  if (const auto* md = apis::AsResponseMetadataError(err); md && !md->Code.empty()) return err;
  std::string w(word);
  return output::NewExitError(
      1,
      output::ErrDetail{
          "unsupported_input_modality",
          "数据面对含" + w + "输入的请求返回 404 (空 body / request_id 为空), 当前 profile/plan 可能不支持该输入模态",
          Lines({
              "最可能原因: 当前 profile 的可调模型不支持该输入模态。",
              "  例如 agent-plan / coding-plan 是纯文本计划, 收到图像/视频/音频会在网关层直接 404 (空 request_id)。",
              "建议下一步:",
              "  1. zarncli profile list  找一个 type=platform 的 profile",
              "  2. 加 --profile <platform_xxx> 重试, 或 zarncli profile use <platform_xxx> 切默认",
              "  3. platform profile 下 zarncli resources list 确认有支持该模态的模型/endpoint",
              "  注: 这不是模型名打错; 同一命令在纯文本 plan 上反复重试不会成功, 必须换支持该模态的 profile。",
          })},
      err);
}

Error translateVideoBlock(const Error& err) {
  if (!err) return err;
  const auto* md = apis::AsResponseMetadataError(err);
  if (!md) return err;
  // Code and message are trimmed first, because both are printed and the code is also quoted into
  // the suggested command.
  std::string code(TrimSpace(md->Code));
  if (code.find("SensitiveContentDetected") == std::string::npos) return err;
  std::string msg(TrimSpace(md->Message));
  // A blank message falls back to the code, so the text after the colon is not empty.
  if (msg.empty()) msg = code;
  return output::ErrWithHint(1, "generation_failed", "generation blocked [" + code + "]: " + msg,
                             "diagnose + get a fix: zarncli doctor error " + gofmt::Quote(code));
}

// Looks at the first input alone: {"@doc.pdf", "a.png"} gives the document word. The empty result
// for no inputs is what switches translateUnsupportedModality off.
std::string firstInputModality(const std::vector<std::string>& inputs) {
  if (inputs.empty()) return "";
  std::string hint = inputModalityHint(inputs[0]);
  if (hint == "audio") return "音频";
  if (hint == "image") return "图像";
  if (hint == "video") return "视频";
  // Whatever is not recognised as audio, image or video counts as a document, so a non-empty input
  // list always yields a word.
  return "文档/文件";
}

}  // namespace zarn::experience
