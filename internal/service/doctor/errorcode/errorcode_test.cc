/*
 * Pins the answers of Diagnose, which turns an error code and an Env into a diagnosis, or into
 * nothing when the code is unknown. Some tests name codes and compare single fields or the printed
 * JSON; others walk SupportedCodes and feed its codes back into Diagnose, so that the list and the
 * lookup are held to agree. The totals are fixed here (83 codes, 16 tagged rows outside policy, a
 * count per group), so adding or removing a row means updating them together. The tests share no
 * state.
 */
#include "internal/service/doctor/errorcode/errorcode.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <sstream>

#include "internal/output/print.h"

namespace zarn::errorcode {
namespace {

using Strings = std::vector<std::string>;

// Renders the diagnosis through the output layer as JSON and returns the bytes. A failed print is
// a non-fatal expectation, so the caller still goes on with whatever text was written.
std::string printed(const Diagnosis& d) {
  std::ostringstream out;
  auto r = output::Print(d, "json", "", &out);
  EXPECT_TRUE(r) << r.error().Text();
  return out.str();
}

// Compares the whole text, so key order, indentation, unescaped Chinese and the final newline are
// part of the contract. The row has rules but no backend needs, and needs_backend must then be
// absent, not an empty list.
TEST(ErrorCodeTest, ModelNotOpenPrintsEveryKeyInOrder) {
  auto d = Diagnose("ModelNotOpen", Env{});
  ASSERT_TRUE(d);
  EXPECT_EQ(printed(*d),
            "{\n"
            "  \"category\": \"zarn\",\n"
            "  \"subtype\": \"model_access_denied\",\n"
            "  \"code\": \"ModelNotOpen\",\n"
            "  \"root_cause\": \"当前账号未开通该模型\",\n"
            "  \"hint\": \"控制台 → 模型广场开通对应模型;详细决策树见 error-codes.md §1.2 修复 A\",\n"
            "  \"rules\": [\n"
            "    \"model_not_activated\"\n"
            "  ],\n"
            "  \"skill\": \"zarncli-doctor\",\n"
            "  \"reference\": \"error-codes\"\n"
            "}\n");
}

// Covers the ways a code finds its row: the moderation table, an exact general row, then the row
// of the parent before the last dot. InvalidParameter.top_p is answered with the root cause of
// InvalidParameter, while InvalidParameter.UnsupportedParameter keeps its own.
TEST(ErrorCodeTest, AnswersByTableAndByParentCode) {
  struct Case {
    std::string code;
    std::string category, subtype, root_cause;
    Strings rules, needs_backend;
  } cases[] = {
      // The moderation table is asked first, also for codes that look general.
      {"OutputVideoSensitiveContentDetected.PolicyViolation", "policy", "output_video_copyright",
       "输出视频触发版权拦截,根因需按信号消歧:prompt 点名版权 IP/名人 / 自动配乐版权 / 模型自主人脸 / 参考人物 ID 不稳",
       {"prompt_named_ip", "auto_music_copyright", "model_generated_face", "face_id_unstable"}, {"deface"}},
      {"OutputVideoSensitiveContentDetected", "policy", "output_video_safety", "输出视频触发内容安全策略(非版权)",
       {"output_sensitive_content"}, {}},
      {"InputTextSensitiveContentDetected", "policy", "input_content_safety",
       "输入文本 / 图片 / 视频 / 音频触发内容安全策略", {"input_sensitive_content"}, {}},
      {"InputAudioSensitiveContentDetected.PolicyViolation", "policy", "input_copyright",
       "输入素材涉版权(文案 / 画面人物 / 视频音轨 / 参考音频)",
       {"text_copyright", "visual_person_copyright", "audio_track_copyright"}, {"deface"}},
      {"InputVideoSensitiveContentDetected.PrivacyInformation", "policy", "input_real_face",
       "输入参考图/视频中检测到真实人脸,触发隐私拦截", {"real_face_in_input"}, {"deface"}},
      // General rows, with and without rules.
      {"QuotaExceeded", "zarn", "rate_limit_exceeded", "免费试用额度用尽 / 排队任务数超限 / 5h-周-月限额到顶",
       {"free_trial_used_up", "task_queue_full", "windowed_quota"}, {}},
      {"InvalidAccessKey", "common", "common_auth", "AccessKey 不合法", {}, {}},
      {"Duplicate.Tags.Key", "zarn", "validation_error", "资源标签中存在重复的键", {}, {}},
      // A dotted code with its own row is not sent to its parent.
      {"InvalidParameter.UnsupportedParameter", "zarn", "validation_error", "请求带了该模型不支持的参数", {}, {}},
      // Family members answered by the parent's row.
      {"InvalidParameter.top_p", "zarn", "validation_error", "请求包含非法参数", {}, {}},
      {"MissingParameter.Model", "zarn", "validation_error", "请求缺少必要参数", {}, {}},
      {"NotFound.Endpoint", "zarn", "not_found", "指定资源找不到", {}, {}},
      {"InvalidParameter.", "zarn", "validation_error", "请求包含非法参数", {}, {}},
  };
  for (const auto& c : cases) {
    auto d = Diagnose(c.code, Env{});
    // Fatal because the checks below dereference the result; the first code without an answer ends
    // the test and is named in the message.
    ASSERT_TRUE(d) << c.code;
    EXPECT_EQ(d->Category, c.category) << c.code;
    EXPECT_EQ(d->Subtype, c.subtype) << c.code;
    // The code comes back as it was asked, even when a parent row answered: InvalidParameter.top_p
    // is not shortened to InvalidParameter.
    EXPECT_EQ(d->Code, c.code);
    EXPECT_EQ(d->RootCause, c.root_cause) << c.code;
    EXPECT_EQ(d->Rules, c.rules) << c.code;
    EXPECT_EQ(d->NeedsBackend, c.needs_backend) << c.code;
    EXPECT_EQ(d->Skill, "zarncli-doctor");
    EXPECT_EQ(d->Reference, "error-codes");
  }
}

// The parent step is taken once and does not repeat: InvalidParameter.top_p.x is cut to
// InvalidParameter.top_p, which answers for no children. With a leading dot the part before it is
// empty, so there is no parent to ask.
TEST(ErrorCodeTest, UnknownCodesAreNotFound) {
  for (const char* code : {
           "",
           "ModelNotOpen.x",         // its parent is no family
           "NotFound.a.b",           // only the last dot counts
           ".InvalidParameter",      // the only dot leads
           ".NotFound",              //
           "modelnotopen",           // case matters
           "invalidparameter.top_p", //
           " ModelNotOpen",          // the caller trims
           "InvalidParameter.top_p.x",
           "RateLimitExceeded",      // only its dotted children are rows
           "Nope",
       }) {
    // The quotes make the empty code and the leading space visible in a failure message.
    EXPECT_FALSE(Diagnose(code, Env{})) << '"' << code << '"';
  }
}

TEST(ErrorCodeTest, RowsWithoutListsPrintNeitherKey) {
  // Dereferenced without a check, so the codes used in this test must stay known to Diagnose.
  const std::string general = printed(*Diagnose("InvalidParameter.top_p", Env{}));
  EXPECT_EQ(general.find("\"rules\""), std::string::npos) << general;
  EXPECT_EQ(general.find("\"needs_backend\""), std::string::npos) << general;
  EXPECT_NE(general.find("\"code\": \"InvalidParameter.top_p\""), std::string::npos) << general;
  // A row with rules but no backend needs shows that the two lists are left out independently of
  // each other.
  const std::string video = printed(*Diagnose("InputTextSensitiveContentDetected", Env{}));
  EXPECT_NE(video.find("\"rules\""), std::string::npos) << video;
  EXPECT_EQ(video.find("\"needs_backend\""), std::string::npos) << video;
}

// The hint is built for the run: the console base comes from the Env and the path from the code,
// which is why the two overdue codes lead to different recharge pages. The override ends in a
// slash, yet the expected link has a single slash between base and path.
TEST(ErrorCodeTest, RechargeHintsLinkTheRunsConsole) {
  struct Case {
    std::string code;
    Env env;
    std::string hint;
  } cases[] = {
      {"AccountOverdueError", Env{}, "前往Halvex费用中心充值:https://console.halvex.example/finance/fund/recharge"},
      {"OperationDenied.ServiceOverdue", Env{}, "前往Halvex费用中心充值:https://console.halvex.example/finance/recharge"},
      {"AccountOverdueError", Env{.vars = {{"ZARNCLI_CONSOLE_URL", "https://console.private.example/"}}},
       "前往Halvex费用中心充值:https://console.private.example/finance/fund/recharge"},
  };
  for (const auto& c : cases) {
    auto d = Diagnose(c.code, c.env);
    ASSERT_TRUE(d) << c.code;
    EXPECT_EQ(d->Hint, c.hint);
    EXPECT_EQ(d->Subtype, "account_status");
  }
}

TEST(ErrorCodeTest, SupportedCodesAreEightyThreeSortedAndEachAnswersItself) {
  const Strings& codes = SupportedCodes();
  ASSERT_EQ(codes.size(), 83u);
  // Looks for the first neighbours where the left is greater than or equal to the right. Finding
  // none proves ascending byte order and, because equality counts as a hit, also the absence of
  // duplicates.
  EXPECT_TRUE(std::adjacent_find(codes.begin(), codes.end(), std::greater_equal<>()) == codes.end())
      << "not strictly ascending";

  // Per category and subtype, as the platform groups its codes.
  std::map<std::string, int> counts;
  for (const auto& code : codes) {
    auto d = Diagnose(code, Env{});
    ASSERT_TRUE(d) << code;
    EXPECT_EQ(d->Code, code);
    EXPECT_FALSE(d->RootCause.empty()) << code;
    EXPECT_FALSE(d->Hint.empty()) << code;
    // Backend needs are reserved for policy rows; a general row that gained one would fail here.
    if (d->Category != "policy") {
      EXPECT_TRUE(d->NeedsBackend.empty()) << code;
    }
    ++counts[d->Category + "/" + d->Subtype];
  }
  // The counts add up to 83: 12 policy, 58 zarn and 13 common. A row moved to another subtype
  // keeps the total but breaks two entries here.
  const std::map<std::string, int> want = {
      {"policy/input_real_face", 2},          {"policy/input_copyright", 4},
      {"policy/input_content_safety", 4},     {"policy/output_video_copyright", 1},
      {"policy/output_video_safety", 1},      {"zarn/rate_limit_exceeded", 12},
      {"zarn/model_access_denied", 6},        {"zarn/auth_error", 2},
      {"zarn/account_status", 3},             {"zarn/validation_error", 12},
      {"zarn/resource_state", 3},             {"zarn/customization_error", 3},
      {"zarn/obx_authorization", 2},          {"zarn/risk_detection", 5},
      {"zarn/sensitive_content", 6},          {"zarn/not_found", 1},
      {"zarn/unsupported_feature", 1},        {"zarn/internal_error", 1},
      {"zarn/endpoint_unavailable", 1},       {"common/common_validation", 4},
      {"common/common_auth", 5},              {"common/common_infra", 4},
  };
  // Map equality also rejects a group that is missing from the wanted list, so a new subtype
  // cannot slip in unnoticed.
  EXPECT_EQ(counts, want);
}

TEST(ErrorCodeTest, OnlyTheTaggedRowsCarryRules) {
  int tagged = 0;
  for (const auto& code : SupportedCodes()) {
    // The dereference below relies on listed codes being answered, which the preceding test
    // checks.
    auto d = Diagnose(code, Env{});
    // Policy rows are skipped, so the total covers just the general and common rows that carry
    // rules.
    if (d->Category != "policy" && !d->Rules.empty()) ++tagged;
  }
  EXPECT_EQ(tagged, 16);
  EXPECT_EQ(Diagnose("AccessDenied", Env{})->Rules, Strings{"sub_account_missing_iam_policy"});
  EXPECT_EQ(Diagnose("OperationDenied.ServiceNotOpen", Env{})->Rules, Strings{"model_not_activated"});
}

}  // namespace
}  // namespace zarn::errorcode
