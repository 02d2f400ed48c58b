/*
 * Checks the translators from both sides: the exact type, message and hint when a condition holds,
 * and the very same error when it does not. Platform builds the wrapped platform errors that go
 * in, and Detail unpacks the exit errors that come out. The hints are compared in full, so a
 * change to their wording in translate.cc has to be repeated here.
 */
#include "internal/service/experience/translate.h"

#include <gtest/gtest.h>

#include "internal/apis/errors.h"
#include "internal/output/exit.h"

namespace zarn::experience {
namespace {

// The metadata is wrapped in an outer error, so a translator passes these tests only if it finds
// the metadata beneath the wrapping.
Error Platform(std::string code, std::string message = "") {
  apis::ResponseMetadataError md;
  md.Transport = "zarnruntime";
  md.Code = std::move(code);
  md.Message = std::move(message);
  md.StatusCode = 404;
  return Wrap("zarnruntime.create_responses", apis::MakeError(md));
}

// Gives an empty detail when the error is no exit error or has none, so the comparisons that
// follow fail with readable output instead of dereferencing null.
output::ErrDetail Detail(const Error& err, int want_code = 1) {
  const auto* ee = output::AsExitError(err);
  EXPECT_NE(ee, nullptr) << err.Text();
  if (!ee) return {};
  EXPECT_EQ(ee->Code, want_code);
  return ee->Detail.value_or(output::ErrDetail{});
}

TEST(TranslateTest, ModelNotFoundNamesTheCallableIdEverywhere) {
  // Goes through the dispatcher, which covers both the choice by code and the translator it picks.
  auto d = Detail(translateRuntimeErr(Platform("InvalidEndpointOrModel.NotFound"), "olvista-5-0-260128", ""));
  EXPECT_EQ(d.Type, "model_not_found");
  EXPECT_EQ(d.Message,
            "model \"olvista-5-0-260128\" 在控制面可见,但当前账号/地区/project 数据面 not found (BFF: "
            "InvalidEndpointOrModel.NotFound)");
  // The id must appear in the jq filter and in the JSON parameters as well as in the message, so
  // that the commands can be copied as they are.
  EXPECT_EQ(d.Hint,
            "可能原因:\n"
            "  - 模型未对当前账号 project 部署或开通\n"
            "  - 模型未在当前 region 部署 (默认 cn-beijing)\n"
            "  - 配额已耗尽 / 计费状态异常 (BFF 也用同一个 NotFound 码)\n"
            "  - 控制面与数据面同步延迟,或该模型需要单独申请\n"
            "建议下一步:\n"
            "  1. zarncli models list --page-all --format json | jq '.items[] | "
            "select(.name==\"olvista-5-0-260128\") | .callable_model_id'  看可调用合并 ID\n"
            "  2. zarncli models search <相似关键词>  找替代模型 (search 已过滤已下线)\n"
            "  3. zarncli api model.list_model_charge_items --params "
            "'{\"PageSize\":100,\"Filter\":{\"FoundationModelNames\":[\"olvista-5-0-260128\"]}}'  看实际开通状态 (含 "
            "InferenceFreeUsage / IsOverdue)\n"
            "  4. 联系Zarn支持确认该模型在当前账号的数据面部署\n"
            "  注:+gen / +chat 已自动尝试拼合并 ID,仍 NotFound 说明真不通 —\n"
            "     agent 不应对同一模型反复重试,改走上面建议的诊断路径。");
}

TEST(TranslateTest, PreviousResponseAndModeration) {
  auto d = Detail(translateRuntimeErr(Platform("InvalidParameter.PreviousResponseNotFound"), "m", "resp_1"));
  EXPECT_EQ(d.Type, "previous_response_not_found");
  EXPECT_EQ(d.Message, "previous_response_id \"resp_1\" 在服务端不存在 (BFF: InvalidParameter.PreviousResponseNotFound)");
  EXPECT_EQ(d.Hint,
            "可能原因:\n"
            "  - 创建 response 时未加 --store, 服务端没持久化\n"
            "  - 持久化的 response 已被删除 (--expire-at 过期 或 chat delete 主动删)\n"
            "  - response_id 抄错或来自不同账号/region/project\n"
            "建议下一步:\n"
            "  1. 创建 response 时加 --store, 拿到 .id 再用 --previous-response-id 接续\n"
            "  2. zarncli chat get <id>  确认那条 response 是否还在\n"
            "  3. 重新发起一个新对话, 不带 --previous-response-id");
  // Called directly with an empty id to reach the shorter message.
  d = Detail(translateInvalidPreviousResponse(Platform("InvalidParameter.PreviousResponseNotFound"), ""));
  EXPECT_EQ(d.Message, "previous_response_id 在服务端不存在 (BFF: InvalidParameter.PreviousResponseNotFound)");

  // Both codes must give the same type and hint; just the word in front of the message changes.
  for (auto [code, word] : {std::pair{"InputTextSensitiveContentDetected", "输入"},
                            std::pair{"OutputTextSensitiveContentDetected", "输出"}}) {
    d = Detail(translateRuntimeErr(Platform(code), "m", ""));
    EXPECT_EQ(d.Type, "content_moderation");
    EXPECT_EQ(d.Message, std::string(word) + "文本被合规系统拦截 (BFF: " + code + ")");
    EXPECT_EQ(d.Hint,
              "原因: 平台对输入或输出做了内容合规检测, 触发了敏感词或红线规则。\n"
              "建议下一步:\n"
              "  - 检查 prompt / --instructions 是否含政治、暴力、色情等敏感表述, 调整措辞重试\n"
              "  - 用 --previous-response-id 接续时, 检查上下文是否累积了敏感内容\n"
              "  - 这是平台合规策略, 不是模型故障; agent 不应反复重试同一 prompt, 改写或换主题");
  }
}

TEST(TranslateTest, UnsupportedModalityOnlyForAnEmpty404WithMedia) {
  // A plain error without platform metadata. Its text is not parsed for the status; the 404 that
  // counts is the separate argument.
  Error transport = Error::New("zarnruntime.create_responses: status 404");
  // The document comes first, so the message names documents although an image follows.
  auto d = Detail(translateUnsupportedModality(transport, firstInputModality({"@doc.pdf", "a.png"}), 404));
  EXPECT_EQ(d.Type, "unsupported_input_modality");
  EXPECT_EQ(d.Message,
            "数据面对含文档/文件输入的请求返回 404 (空 body / request_id 为空), 当前 profile/plan 可能不支持该输入模态");
  EXPECT_EQ(d.Hint,
            "最可能原因: 当前 profile 的可调模型不支持该输入模态。\n"
            "  例如 agent-plan / coding-plan 是纯文本计划, 收到图像/视频/音频会在网关层直接 404 (空 request_id)。\n"
            "建议下一步:\n"
            "  1. zarncli profile list  找一个 type=platform 的 profile\n"
            "  2. 加 --profile <platform_xxx> 重试, 或 zarncli profile use <platform_xxx> 切默认\n"
            "  3. platform profile 下 zarncli resources list 确认有支持该模态的模型/endpoint\n"
            "  注: 这不是模型名打错; 同一命令在纯文本 plan 上反复重试不会成功, 必须换支持该模态的 profile。");
  // This case and the next two each break one condition: no inputs, a status other than 404, and a
  // platform code that is present.
  EXPECT_TRUE(translateUnsupportedModality(transport, firstInputModality({}), 404).SameAs(transport));
  EXPECT_TRUE(translateUnsupportedModality(transport, "图像", 500).SameAs(transport));
  Error coded = Platform("ModelNotOpen");
  EXPECT_TRUE(translateUnsupportedModality(coded, "图像", 404).SameAs(coded));
  // The extension is matched without regard to case; the next two lines add a "first:@" prefix and
  // a query string after the file name.
  EXPECT_EQ(firstInputModality({"x.MP3"}), "音频");
  EXPECT_EQ(firstInputModality({"first:@a.jpeg"}), "图像");
  EXPECT_EQ(firstInputModality({"https://x/v.webm?x"}), "视频");
}

TEST(TranslateTest, VideoBlockAndPassThrough) {
  // The blanks around the code must be gone from message and hint, and the blank message must be
  // replaced by the code, which is why the code appears twice.
  auto d = Detail(translateVideoBlock(Platform(" InputImageSensitiveContentDetected ", " ")));
  EXPECT_EQ(d.Type, "generation_failed");
  EXPECT_EQ(d.Message,
            "generation blocked [InputImageSensitiveContentDetected]: InputImageSensitiveContentDetected");
  EXPECT_EQ(d.Hint, "diagnose + get a fix: zarncli doctor error \"InputImageSensitiveContentDetected\"");
  d = Detail(translateVideoBlock(Platform("OutputVideoSensitiveContentDetected", "blocked by policy")));
  EXPECT_EQ(d.Message, "generation blocked [OutputVideoSensitiveContentDetected]: blocked by policy");

  Error other = Platform("RateLimitExceeded");
  for (const Error& e : {translateRuntimeErr(other, "m", "p"), translateModelNotFound(other, "m"),
                         translateVideoBlock(other), translateContentModeration(other)}) {
    // SameAs asks for the same error, not merely for equal text, so a translator that rebuilt an
    // equivalent error would fail.
    EXPECT_TRUE(e.SameAs(other));
  }
  // This code does get translated by the dispatcher, so a caller that wants nothing but the
  // not-found case must call translateModelNotFound directly.
  Error image_moderation = Platform("InputTextSensitiveContentDetected");
  EXPECT_TRUE(translateModelNotFound(image_moderation, "m").SameAs(image_moderation))
      << "images translate only model-not-found";
  // A default-constructed error means "no error" and must still mean that after translation.
  EXPECT_FALSE(translateRuntimeErr(Error(), "m", ""));
}

}  // namespace
}  // namespace zarn::experience
