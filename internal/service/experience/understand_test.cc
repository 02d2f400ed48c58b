/*
 * Follows an understanding request from the prompt text to the bodies that are sent. The first
 * tests cover the splitting of the prompt text and the built-in sections, the next ones the choice
 * of sub-skill, model and instructions, and the last runs the service against a scripted invoker.
 * Expected prompts are mostly read from builtinUnderstandPrompts, so rewording a prompt seldom
 * breaks a test, whereas adding or renaming a sub-skill does.
 */
#include "internal/service/experience/understand.h"

#include <gtest/gtest.h>

#include <fstream>

#include "base/core/strings.h"
#include "internal/output/exit.h"
#include "internal/apis/testing_fakes.h"
#include "tests/common/temp_dir.h"

namespace zarn::experience {
namespace {

using apis::ScriptedInvoker;
using nlohmann::json;
using Sections = std::map<std::string, std::string, std::less<>>;

// Each case gives a text and the full map it must yield, so an extra section fails as surely as a
// missing one.
TEST(UnderstandPrompts, SplitAtSectionHeadings) {
  struct Case {
    std::string name;
    std::string text;
    Sections want;
  };
  const Case cases[] = {
      {"text before the first heading is dropped", "# note\nintro\n## a\nbody a\n## b\nbody b",
       {{"a", "body a"}, {"b", "body b"}}},
      {"bodies are trimmed, inner lines kept", "## a\n\n  line 1\n\nline 2  \n\n", {{"a", "line 1\n\nline 2"}}},
      {"a single # line belongs to the body", "## vau\n# Role\ntext", {{"vau", "# Role\ntext"}}},
      {"### and ## without a blank open no section", "## a\n### deeper\n##b\nend", {{"a", "### deeper\n##b\nend"}}},
      {"the heading's name is trimmed", "##   a  \nx", {{"a", "x"}}},
      {"an empty name drops its lines", "## \nlost\n## a\nkept", {{"a", "kept"}}},
      {"a later section replaces an earlier one", "## a\nfirst\n## a\nsecond", {{"a", "second"}}},
      {"a heading without a body gives an empty prompt", "## a\n## b\nx", {{"a", ""}, {"b", "x"}}},
      {"no heading, no section", "just text\n# comment", {}},
      {"empty text", "", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(parseUnderstandPrompts(c.text), c.want) << c.name;
}

// Ties the prompt text to the sub-skill table: a section without a table entry, or an entry
// without a section, fails here instead of sending empty instructions.
TEST(UnderstandPrompts, BuiltInTextHasTheTwelveSectionsInOrder) {
  // The headings in the order of the text.
  std::vector<std::string> headings;
  for (const auto& line : SplitTrimmed(kUnderstandPromptsText, '\n')) {
    if (line.starts_with("## ")) headings.push_back(line.substr(3));
  }
  // This is the order of the text itself, which the map loses; adding or moving a section means
  // changing this list.
  EXPECT_EQ(headings, (std::vector<std::string>{"image-caption", "image-grounding", "image-gui", "doc-extract", "asr",
                                                "asr-align", "asr-speakers", "ast", "vau", "video-summary",
                                                "meeting-minutes", "video-qa"}));
  const auto& prompts = builtinUnderstandPrompts();
  std::vector<std::string> names;
  for (const auto& [name, body] : prompts) {
    names.push_back(name);
    EXPECT_FALSE(IsBlank(body)) << name;
    // The option's name serves as a marker: finding it in a body would mean that text meant for
    // readers of the prompt file had ended up in a prompt.
    EXPECT_EQ(body.find("--system-prompt-override"), std::string::npos) << name << " holds comment text";
  }
  // Both sides come from ordered maps, so they can be compared directly without sorting.
  EXPECT_EQ(names, UnderstandSubSkills());
  // A line with a single "#" must survive the split as part of the body.
  EXPECT_TRUE(prompts.at("vau").starts_with("# ")) << "vau opens with its role heading";
  EXPECT_TRUE(prompts.at("asr").starts_with("Transcribe"));
  EXPECT_TRUE(prompts.at("ast").starts_with("Translate"));
  EXPECT_NE(prompts.at("asr-speakers").find("[spk0]"), std::string::npos);
  // Loose bounds on the length in bytes, which leave room for small edits but catch a text that is
  // cut short or doubled.
  EXPECT_GT(kUnderstandPromptsText.size(), 4000u);
  EXPECT_LT(kUnderstandPromptsText.size(), 7000u);
}

TEST(UnderstandSubSkillNames, ExactNamesOnly) {
  EXPECT_TRUE(IsUnderstandSubSkill("asr-align"));
  EXPECT_FALSE(IsUnderstandSubSkill("ASR"));
  // No trimming takes place here, in contrast to resolveUnderstand, which accepts " vau " below.
  EXPECT_FALSE(IsUnderstandSubSkill(" asr"));
  auto names = UnderstandSubSkills();
  EXPECT_EQ(names.size(), 12u);
  // The sorted order is what keeps the lists in the error hints stable.
  EXPECT_TRUE(std::is_sorted(names.begin(), names.end()));
}

// Swapping photo and recording changes the result, which shows that the first input decides.
// "notes" has no extension and falls to doc-extract, and "meeting-minutes" with a photo stays as
// named, because an explicit name wins over the input's kind.
TEST(ResolveUnderstand, RoutesByTheFirstInputsExtension) {
  struct Case {
    std::string sub_skill;
    std::vector<std::string> inputs;
    std::string want_skill, want_model;
  };
  // The files do not exist: routing reads the names only.
  const Case cases[] = {
      {"", {"@photo.jpg", "talk.m4a"}, "image-caption", "orlim-tolm-1-6"},
      {"", {"talk.m4a", "photo.jpg"}, "asr", "orlim-tolm-2-0-lite"},
      {"", {"@report.pdf"}, "doc-extract", "orlim-tolm-1-6"},
      {"", {"https://cdn.example/clip.mp4?x=1"}, "video-qa", "orlim-tolm-1-6"},
      {"", {"notes"}, "doc-extract", "orlim-tolm-1-6"},
      {" vau ", {"@clip.mp4"}, "vau", "orlim-tolm-2-0-lite"},
      {"meeting-minutes", {"@photo.jpg"}, "meeting-minutes", "orlim-tolm-2-0-lite"},
  };
  for (const auto& c : cases) {
    auto r = resolveUnderstand({.SubSkill = c.sub_skill, .Inputs = c.inputs});
    ASSERT_TRUE(r) << c.want_skill << ": " << r.error().Text();
    EXPECT_EQ(r->Model, c.want_model) << c.want_skill;
    // Comparing with the built-in section proves which sub-skill was chosen, since the result has
    // no field for its name and several share a model.
    EXPECT_EQ(r->Instructions, builtinUnderstandPrompts().at(c.want_skill)) << c.want_skill;
    EXPECT_EQ(r->Inputs, c.inputs);
  }
}

// Override and addition are trimmed separately, and a blank override counts as absent, so "  "
// brings back the built-in prompt. The padded " m2 " shows in passing that a given model is
// trimmed and beats the default for "asr".
TEST(ResolveUnderstand, InstructionsFromOverrideAndAppend) {
  const std::string builtin = builtinUnderstandPrompts().at("asr");
  struct Case {
    std::string override_text, append, want;
  };
  const Case cases[] = {
      {"", "", builtin},
      {"  ", "", builtin},
      {" mine ", "", "mine"},
      {"", " also this ", builtin + "\n\nalso this"},
      {"mine", "also", "mine\n\nalso"},
      {"", "  ", builtin},
  };
  for (const auto& c : cases) {
    auto r = resolveUnderstand({.SubSkill = "asr",
                                .Inputs = {"a.wav"},
                                .Model = " m2 ",
                                .SystemPromptOverride = c.override_text,
                                .SystemPromptAppend = c.append});
    ASSERT_TRUE(r);
    EXPECT_EQ(r->Instructions, c.want) << "override=" << c.override_text << " append=" << c.append;
    EXPECT_EQ(r->Model, "m2");
  }
}

TEST(ResolveUnderstand, RefusalsAreExitErrorsOfCodeTwo) {
  // Written out by hand in ascending order, so the hints are checked against fixed text and not
  // against the function that builds them.
  const std::string names =
      "asr, asr-align, asr-speakers, ast, doc-extract, image-caption, image-grounding, image-gui, meeting-minutes, "
      "vau, video-qa, video-summary";
  struct Case {
    UnderstandInput in;
    std::string type, message, hint;
  };
  // A blank name counts as no name and gives the same error as an empty request. "Image-Caption"
  // has an input, so its wrong case is the sole reason for the refusal.
  const Case cases[] = {
      {{}, "missing_sub_skill", "understand needs a sub-skill or an input file to auto-route",
       "e.g. zarncli +understand image-caption --input @photo.jpg, or zarncli +understand \"<prompt>\" --input "
       "@photo.jpg; sub-skills: " + names},
      {{.SubSkill = " "}, "missing_sub_skill", "understand needs a sub-skill or an input file to auto-route",
       "e.g. zarncli +understand image-caption --input @photo.jpg, or zarncli +understand \"<prompt>\" --input "
       "@photo.jpg; sub-skills: " + names},
      {{.SubSkill = "Image-Caption", .Inputs = {"a.png"}}, "unknown_sub_skill",
       "unknown understand sub-skill \"Image-Caption\"", "available sub-skills: " + names},
      {{.SubSkill = "image-caption"}, "missing_input", "image-caption requires an input file via --input",
       "e.g. zarncli +understand image-caption --input @your-file"},
  };
  for (const auto& c : cases) {
    auto r = resolveUnderstand(c.in);
    ASSERT_FALSE(r) << c.message;
    const auto* ee = output::AsExitError(r.error());
    // Stops the test here, because the lines below dereference the pointer.
    ASSERT_NE(ee, nullptr);
    EXPECT_EQ(ee->Code, 2);
    EXPECT_EQ(ee->Detail->Type, c.type);
    EXPECT_EQ(ee->Detail->Message, c.message);
    EXPECT_EQ(ee->Detail->Hint, c.hint);
  }
}

// Sends one request both ways, plain and streamed, and compares the whole JSON bodies, so a field
// that was never set but got sent anyway would also fail.
TEST(UnderstandService, SendsTheSubSkillPromptAsInstructions) {
  testutil::TempDir dir;
  std::string photo = dir.Path() + "/photo.png";
  // The image input refers to a local path, so a real file is put there; its content is a
  // placeholder and not a decodable picture.
  std::ofstream(photo) << "png";
  auto inv = std::make_shared<ScriptedInvoker>();
  inv->Allow("ZarnModels", Fail(std::string("no catalog")));  // the catalogue, looked up in passing
  // The scripted answer holds a single message with one text part, and that text must come back as
  // Content.
  inv->Always("CreateResponses",
              json::parse(R"({"id":"r1","status":"completed","model":"orlim-tolm-1-6",
                  "output":[{"type":"message","content":[{"type":"output_text","text":"a cat"}]}]})"));
  // One text delta is enough to show that the callback receives the decoded content.
  inv->OnStream("CreateResponsesStream", {R"({"type":"response.output_text.delta","delta":"a cat"})"});
  auto svc = NewService(inv);
  // The blanks around the prompt are deliberate: the expected body below holds "describe" without
  // them.
  UnderstandInput in{.SubSkill = "image-caption", .Prompt = " describe ", .Inputs = {"@" + photo}, .Store = true};

  auto r = svc->Understand(Ctx::Background(), in);
  ASSERT_TRUE(r) << r.error().Text();
  EXPECT_EQ(r->Content, "a cat");
  std::string content;
  // A returned error converts to true, so the false result stands for success; the callback
  // likewise returns an empty error to let the stream go on.
  ASSERT_FALSE(svc->StreamUnderstand(Ctx::Background(), in, [&](const ChatStreamDelta& d) -> Error {
    content += d.Content;
    return {};
  }));
  EXPECT_EQ(content, "a cat");

  // The file comes before the prompt text in the message, and the image is passed as a file URL
  // built from the path without its "@".
  json want = {{"model", "orlim-tolm-1-6"},
               {"instructions", builtinUnderstandPrompts().at("image-caption")},
               {"store", true},
               {"input", json::parse(R"([{"role":"user","content":[{"type":"input_image","image_url":"file://)" +
                                     photo + R"("},{"type":"input_text","text":"describe"}]}])")}};
  EXPECT_EQ(inv->Bodies("CreateResponses")[0], want);
  // The streamed body differs from the plain one by this flag alone.
  want["stream"] = true;
  EXPECT_EQ(inv->Bodies("CreateResponsesStream")[0], want);

  // A refusal sends nothing.
  auto before = inv->Calls().size();
  EXPECT_FALSE(svc->Understand(Ctx::Background(), {.SubSkill = "asr"}));
  // The null callback is harmless here, since the empty request is refused before any stream is
  // opened.
  EXPECT_TRUE(svc->StreamUnderstand(Ctx::Background(), {}, nullptr));
  // The count was taken after the two successful calls, so it shows that neither refusal reached
  // the invoker, not even for the catalogue.
  EXPECT_EQ(inv->Calls().size(), before);
}

}  // namespace
}  // namespace zarn::experience
