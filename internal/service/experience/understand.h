// Understanding sub-skills: named system prompts with a default model, run
// as ordinary Responses calls. The prompts are one UTF-8 text built into the
// program (understand_prompts.txt), split into one prompt per sub-skill at
// its "## <name>" heading.
#pragma once

#include <map>
#include <string>
#include <string_view>

#include "base/core/error.h"
#include "internal/service/experience/experience.h"

namespace zarn::experience {

// The built-in prompt text, generated from understand_prompts.txt.
extern const std::string_view kUnderstandPromptsText;

struct understandSubSkill {
  std::string Modality;  // the input kind the sub-skill is meant for
  std::string DefaultModel;
};

// The sub-skill table by name.
const std::map<std::string, understandSubSkill, std::less<>>& understandSubSkillTable();

// The sections of a prompt text: a line beginning with "## " opens the
// section named by the rest of the line, trimmed; the lines up to the next
// heading, joined and trimmed, are its prompt. Lines before the first
// heading and under an empty name are dropped; a later section replaces an
// earlier one of the same name.
std::map<std::string, std::string, std::less<>> parseUnderstandPrompts(std::string_view text);
// The built-in text split once, on first use.
const std::map<std::string, std::string, std::less<>>& builtinUnderstandPrompts();

// The Responses input of an understanding request: the sub-skill (named or
// routed from the first input), its model and its instructions. Errors are
// exit errors of code 2: "missing_sub_skill", "unknown_sub_skill",
// "missing_input".
Result<CreateResponsesInput> resolveUnderstand(const UnderstandInput& in);

}  // namespace zarn::experience
