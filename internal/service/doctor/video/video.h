// The moderation codes of text, images, audio and video: twelve platform
// codes grouped into five subtypes, each of which names the candidate root
// causes an agent branches on. Consulted before the general error-code
// table, since several of these codes only differ from a general one by a
// dotted suffix. Also the diagnosis record that every error-code answer is
// printed as.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/reflect/record.h"

namespace zarn::video {

// What one platform error code means and where its full fix is written.
struct Diagnosis {
  std::string Category;  // "zarn", "common" or "policy"
  std::string Subtype;
  std::string Code;  // as the caller gave it, also when a parent code's row answered
  std::string RootCause;
  std::string Hint;
  std::vector<std::string> Rules;         // candidate root causes, for an agent to branch on
  std::vector<std::string> NeedsBackend;  // backend capabilities the full fix still waits for
  std::string Skill;                      // the agent skill that holds the remediation
  std::string Reference;                  // the skill's reference document
};
ZARN_RECORD(Diagnosis,
            ZARN_FIELD(Category, "category"),
            ZARN_FIELD(Subtype, "subtype"),
            ZARN_FIELD(Code, "code"),
            ZARN_FIELD(RootCause, "root_cause"),
            ZARN_FIELD(Hint, "hint"),
            ZARN_FIELD(Rules, "rules", kOmitEmpty),
            ZARN_FIELD(NeedsBackend, "needs_backend", kOmitEmpty),
            ZARN_FIELD(Skill, "skill"),
            ZARN_FIELD(Reference, "reference"));

// The skill every diagnosis points at.
inline constexpr std::string_view kSkill = "zarncli-doctor";

// The diagnosis of a moderation code (matched exactly), or nothing when the
// code is not one of the twelve.
std::optional<Diagnosis> Diagnose(std::string_view code);

// The twelve moderation codes.
std::span<const std::string_view> Codes();

}  // namespace zarn::video
