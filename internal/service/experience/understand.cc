// Understanding: the sub-skill table, the split of the built-in prompts, and
// the turn of an understanding request into a Responses request.
#include "internal/service/experience/understand.h"

#include <vector>

#include "base/core/strings.h"
#include "base/gofmt/gofmt.h"
#include "internal/output/exit.h"
#include "internal/service/experience/service_impl.h"

namespace zarn::experience {

namespace {

// Default for the image and file sub-skills and for two of the three video ones; "vau" takes the
// audio model although its input is video.
constexpr std::string_view kVisionModel = "orlim-tolm-1-6";
constexpr std::string_view kAudioModel = "orlim-tolm-2-0-lite";

// The sub-skill the first input's kind routes to.
std::string_view routedSubSkill(std::string_view modality_hint) {
  // The names returned here must be keys of the sub-skill table, since resolveUnderstand looks the
  // routed name up like one the user typed.
  if (modality_hint == "image") return "image-caption";
  if (modality_hint == "video") return "video-qa";
  if (modality_hint == "audio") return "asr";
  return "doc-extract";
}

// Built from the table, so the lists in the error hints follow it when a sub-skill is added or
// removed.
std::string subSkillList() { return Join(UnderstandSubSkills(), ", "); }

Error errMissingSubSkill() {
  return output::ErrWithHint(2, "missing_sub_skill", "understand needs a sub-skill or an input file to auto-route",
                             "e.g. zarncli +understand image-caption --input @photo.jpg, or zarncli +understand "
                             "\"<prompt>\" --input @photo.jpg; sub-skills: " +
                                 subSkillList());
}

}  // namespace

const std::map<std::string, understandSubSkill, std::less<>>& understandSubSkillTable() {
  // Allocated once and never freed, so references to the table stay valid even while other static
  // objects are destroyed at exit. The transparent comparator allows lookups by string_view
  // without building a string.
  static const auto* table = new std::map<std::string, understandSubSkill, std::less<>>{
      {"image-caption", {"image", std::string(kVisionModel)}},
      {"image-grounding", {"image", std::string(kVisionModel)}},
      {"image-gui", {"image", std::string(kVisionModel)}},
      {"doc-extract", {"file", std::string(kVisionModel)}},
      {"video-summary", {"video", std::string(kVisionModel)}},
      {"video-qa", {"video", std::string(kVisionModel)}},
      {"vau", {"video", std::string(kAudioModel)}},
      {"asr", {"audio", std::string(kAudioModel)}},
      {"asr-align", {"audio", std::string(kAudioModel)}},
      {"asr-speakers", {"audio", std::string(kAudioModel)}},
      {"ast", {"audio", std::string(kAudioModel)}},
      {"meeting-minutes", {"audio", std::string(kAudioModel)}},
  };
  return *table;
}

// Compares the name as given: " asr" and "ASR" are both refused here, while resolveUnderstand
// trims first and so accepts " asr".
bool IsUnderstandSubSkill(std::string_view name) { return understandSubSkillTable().contains(name); }

std::vector<std::string> UnderstandSubSkills() {
  std::vector<std::string> names;
  for (const auto& [name, _] : understandSubSkillTable()) names.push_back(name);
  return names;  // the map keeps them in ascending order
}

// Walks the text line by line, collecting views into it, and stores a section when the next
// heading or the end of the text is reached. For "## a\nfirst\n## a\nsecond" the second store
// overwrites the first and the result is a = "second".
std::map<std::string, std::string, std::less<>> parseUnderstandPrompts(std::string_view text) {
  std::map<std::string, std::string, std::less<>> out;
  std::string name;
  std::vector<std::string_view> lines;
  bool open = false;
  // Stores the section collected so far, if it has a name, and clears the lines in every case, so
  // lines under an empty name do not leak into the next section.
  auto close = [&] {
    if (open && !name.empty()) {
      std::string body;
      for (size_t i = 0; i < lines.size(); ++i) {
        if (i) body += '\n';
        body += lines[i];
      }
      out[name] = std::string(TrimSpace(body));
    }
    lines.clear();
  };
  size_t start = 0;
  // The bound includes the size itself: empty text, or text ending in a line break, gives one last
  // empty line, which trimming removes. Without a further break, end becomes the size and start
  // passes it, which ends the loop.
  while (start <= text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    // The blank is part of the marker, so "# Role", "### deeper" and "##b" stay in the body.
    if (line.starts_with("## ")) {
      // Must run before the name changes, or the collected lines would be stored under the new
      // heading.
      close();
      name = std::string(TrimSpace(line.substr(3)));
      open = true;
    } else if (open) {
      lines.push_back(line);
    }
    start = end + 1;
  }
  // The last section has no heading after it to trigger the store.
  close();
  return out;
}

const std::map<std::string, std::string, std::less<>>& builtinUnderstandPrompts() {
  static const auto* prompts = new std::map<std::string, std::string, std::less<>>(
      parseUnderstandPrompts(kUnderstandPromptsText));
  return *prompts;
}

// The checks run in a fixed order: no name and no input, then an unknown name, then a missing
// input. A misspelled name without an input is thus reported as unknown.
Result<CreateResponsesInput> resolveUnderstand(const UnderstandInput& in) {
  std::string name(TrimSpace(in.SubSkill));
  if (name.empty()) {
    if (in.Inputs.empty()) return Fail(errMissingSubSkill());
    // Routing reads the first input alone and happens just when no name was given; a named
    // sub-skill is not compared with the kind of its input.
    name = std::string(routedSubSkill(inputModalityHint(in.Inputs[0])));
  }
  const auto& table = understandSubSkillTable();
  auto skill = table.find(name);
  if (skill == table.end()) {
    return Fail(output::ErrWithHint(2, "unknown_sub_skill", "unknown understand sub-skill " + gofmt::Quote(name),
                                    "available sub-skills: " + subSkillList()));
  }
  if (in.Inputs.empty()) {
    return Fail(output::ErrWithHint(2, "missing_input", name + " requires an input file via --input",
                                    "e.g. zarncli +understand " + name + " --input @your-file"));
  }

  CreateResponsesInput out;
  out.Model = std::string(TrimSpace(in.Model));
  if (out.Model.empty()) out.Model = skill->second.DefaultModel;
  std::string instructions(TrimSpace(in.SystemPromptOverride));
  if (instructions.empty()) {
    const auto& prompts = builtinUnderstandPrompts();
    // A sub-skill without a built-in section goes on with empty instructions instead of failing.
    if (auto p = prompts.find(name); p != prompts.end()) instructions = p->second;
  }
  // The addition follows the override or the built-in prompt after a blank line: "mine" and "also"
  // give "mine\n\nalso". With nothing before it, it stands alone, without leading breaks.
  if (std::string_view append = TrimSpace(in.SystemPromptAppend); !append.empty()) {
    instructions = IsBlank(instructions) ? std::string(append) : instructions + "\n\n" + std::string(append);
  }
  out.Instructions = std::move(instructions);
  // Prompt and inputs are copied untouched, so any trimming of the prompt is left to the Responses
  // call.
  out.Prompt = in.Prompt;
  out.Inputs = in.Inputs;
  out.Temperature = in.Temperature;
  out.TopP = in.TopP;
  out.MaxOutputTokens = in.MaxOutputTokens;
  out.ReasoningEffort = in.ReasoningEffort;
  out.Thinking = in.Thinking;
  out.Store = in.Store;
  return out;
}

// A refused request returns before CreateResponses is reached, so nothing is sent for it.
Result<ResponsesResult> service::Understand(const Ctx& ctx, const UnderstandInput& in) {
  auto req = resolveUnderstand(in);
  if (!req) return Fail(req.error());
  return CreateResponses(ctx, *req);
}

// Resolves the request just as Understand does, so both send the same instructions and model; fn
// is not touched when that fails.
Error service::StreamUnderstand(const Ctx& ctx, const UnderstandInput& in, const ChatDeltaFunc& fn) {
  auto req = resolveUnderstand(in);
  if (!req) return req.error();
  return StreamResponses(ctx, *req, fn);
}

}  // namespace zarn::experience
