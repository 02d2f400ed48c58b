/*
 * Turns a moderation code into a full diagnosis through two compile-time tables: the first maps
 * the code to a subtype, the second holds the subtype's texts and tags. Codes that share a cause
 * thus share one row, and a text is changed in one place. A compile-time check ties the tables
 * together, and the lookup relies on it.
 */
#include "internal/service/doctor/video/video.h"

#include <array>

#include "base/reflect/record_codec.h"

namespace zarn::video {

ZARN_RECORD_CODEC(Diagnosis);

namespace {

// Up to four texts; empty slots at the end are unused.
using Tags = std::array<std::string_view, 4>;

// One subtype's row (`meta`): the category is "policy" for all of them.
struct meta {
  std::string_view subtype;
  std::string_view rootCause;
  std::string_view hint;
  Tags rules;
  Tags needsBackend;
  std::string_view reference;
};

// Tags that name fewer than four texts leave the remaining slots empty, and videoTagList drops
// those. A row with Tags{} therefore gives an empty list, which the record leaves out of its JSON.
constexpr std::array<meta, 5> kRows{{
    {"input_real_face", "输入参考图/视频中检测到真实人脸,触发隐私拦截",
     "换用合规/虚拟人像作参考图后重试:zarncli +gen --input @<合规图> \"<prompt>\"", Tags{"real_face_in_input"},
     Tags{"deface"}, "error-codes"},
    {"input_copyright", "输入素材涉版权(文案 / 画面人物 / 视频音轨 / 参考音频)",
     "移除涉版权素材后重试;视频需先消歧:音轨版权→去音轨重传,画面人物版权→deface(待上线)",
     Tags{"text_copyright", "visual_person_copyright", "audio_track_copyright"}, Tags{"deface"}, "error-codes"},
    {"input_content_safety", "输入文本 / 图片 / 视频 / 音频触发内容安全策略", "调整输入中的敏感内容后重试(无自动修复)",
     Tags{"input_sensitive_content"}, Tags{}, "error-codes"},
    {"output_video_copyright",
     "输出视频触发版权拦截,根因需按信号消歧:prompt 点名版权 IP/名人 / 自动配乐版权 / 模型自主人脸 / 参考人物 ID 不稳",
     "按 skill 消歧后择一:prompt 点名版权 IP/名人(如某明星、某动漫角色、某品牌)→改写 prompt "
     "去掉专有名词换泛化外观描述(最常见);配乐→zarncli +gen … --generate-audio false;无参考图人物→先生成合规人像再 "
     "--input;参考图人脸不稳→裁剪后 --input + 强化一致性 prompt",
     Tags{"prompt_named_ip", "auto_music_copyright", "model_generated_face", "face_id_unstable"}, Tags{"deface"},
     "error-codes"},
    {"output_video_safety", "输出视频触发内容安全策略(非版权)", "调整输入 prompt / 素材中的敏感内容后重试",
     Tags{"output_sensitive_content"}, Tags{}, "error-codes"},
}};

struct codeRow {
  std::string_view code;
  std::string_view subtype;
};

// Codes are compared whole, so the order of entries does not matter and a dotted code needs an
// entry of its own. InputImageSensitiveContentDetected leads to input_content_safety, for example,
// while the same code with .PrivacyInformation leads to input_real_face. A new code also needs the
// array size raised.
constexpr std::array<codeRow, 12> kCodeMap{{
    {"InputImageSensitiveContentDetected.PrivacyInformation", "input_real_face"},
    {"InputVideoSensitiveContentDetected.PrivacyInformation", "input_real_face"},
    {"InputTextSensitiveContentDetected.PolicyViolation", "input_copyright"},
    {"InputImageSensitiveContentDetected.PolicyViolation", "input_copyright"},
    {"InputVideoSensitiveContentDetected.PolicyViolation", "input_copyright"},
    {"InputAudioSensitiveContentDetected.PolicyViolation", "input_copyright"},
    {"InputTextSensitiveContentDetected", "input_content_safety"},
    {"InputImageSensitiveContentDetected", "input_content_safety"},
    {"InputVideoSensitiveContentDetected", "input_content_safety"},
    {"InputAudioSensitiveContentDetected", "input_content_safety"},
    {"OutputVideoSensitiveContentDetected.PolicyViolation", "output_video_copyright"},
    {"OutputVideoSensitiveContentDetected", "output_video_safety"},
}};

// Derived from kCodeMap at compile time, so the published list cannot drift from the codes that
// Diagnose accepts.
constexpr std::array<std::string_view, kCodeMap.size()> kCodes = [] {
  std::array<std::string_view, kCodeMap.size()> codes{};
  for (size_t i = 0; i < kCodeMap.size(); ++i) codes[i] = kCodeMap[i].code;
  return codes;
}();

// A fresh list of the used slots, so a caller may change it freely.
std::vector<std::string> videoTagList(const Tags& tags) {
  std::vector<std::string> out;
  for (std::string_view t : tags) {
    if (!t.empty()) out.emplace_back(t);
  }
  return out;
}

// Returns a pointer into the static table, or null for an unknown subtype. Diagnose uses the
// result unchecked, which holds because the assertion below rejects a code whose subtype has no
// row.
const meta* rowOf(std::string_view subtype) {
  for (const meta& m : kRows) {
    if (m.subtype == subtype) return &m;
  }
  return nullptr;
}

// Every code names a subtype that has a row.
static_assert([] {
  for (const codeRow& c : kCodeMap) {
    bool found = false;
    for (const meta& m : kRows) found = found || m.subtype == c.subtype;
    if (!found) return false;
  }
  return true;
}());

}  // namespace

std::optional<Diagnosis> Diagnose(std::string_view code) {
  for (const codeRow& c : kCodeMap) {
    // There is no fallback to a parent code: a listed code with an unlisted suffix ends in
    // nullopt.
    if (c.code != code) continue;
    const meta* m = rowOf(c.subtype);
    // The texts are copied into strings, so the caller owns the whole record and may change it
    // without touching the tables.
    Diagnosis d;
    d.Category = "policy";
    d.Subtype = std::string(m->subtype);
    d.Code = std::string(code);
    d.RootCause = std::string(m->rootCause);
    d.Hint = std::string(m->hint);
    d.Rules = videoTagList(m->rules);
    d.NeedsBackend = videoTagList(m->needsBackend);
    d.Skill = std::string(kSkill);
    d.Reference = std::string(m->reference);
    return d;
  }
  return std::nullopt;
}

// The span views a static array, so it stays valid for as long as the program runs.
std::span<const std::string_view> Codes() { return kCodes; }

}  // namespace zarn::video
