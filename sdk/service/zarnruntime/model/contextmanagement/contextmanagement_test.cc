/*
 * Checks how the contextmanagement protobuf messages are read from JSON and written back by the
 * jsonrules codec. Tables of cases go through Check, which reads a text, writes the message again
 * through Json and compares the result, or the error text, with the expected string. Other tests
 * build or inspect messages directly, to see which arm of a union was chosen and what an empty
 * union writes. The last test pins the order of the messages in the proto file. No state is shared
 * between tests.
 */
#include <gtest/gtest.h>

#include "contextmanagement.pb.h"
#include "sdk/service/zarnruntime/model/jsonrules/codec.h"

namespace {

namespace cm = ::contextmanagement;
using halvex::jsonrules::Marshal;
using halvex::jsonrules::Unmarshal;

// A failed write is reported here without ending the test. The empty string returned then fails
// the caller's comparison too, since no expected text is empty.
std::string Json(const google::protobuf::Message& m) {
  auto r = Marshal(m);
  EXPECT_TRUE(r) << r.error().Text();
  return r ? *r : "";
}

// One JSON document read into T and written back.
struct RoundTrip {
  std::string in;
  std::string out;  // "ERR <text>" when reading fails
};

template <class T>
void Check(const std::vector<RoundTrip>& cases) {
  for (const auto& c : cases) {
    // A fresh message for each case, so that nothing read earlier can show up in a later result.
    T m;
    auto r = Unmarshal(c.in, &m);
    // Success and failure are folded into one string, so a single table can hold both kinds of
    // case.
    std::string got = r ? Json(m) : "ERR " + r.error().Text();
    EXPECT_EQ(got, c.out) << c.in;
  }
}

// The "type" member picks the variant, and the other members are then read by that variant's
// rules: "keep": "all" is valid for clear_thinking and an error for clear_tool_uses. Without a
// type, or with a null one, the edit stays empty and writes null, while an unknown type fails. A
// "value" of 0 is dropped on writing.
TEST(ContextManagement, EditsReadAndWriteBack) {
  Check<cm::Edit>({
      {R"({"type": "clear_thinking", "keep": "all"})", R"({"type":"clear_thinking","keep":"all"})"},
      {R"({"type": "clear_thinking", "keep": {"type": "thinking_turns", "value": 2}})",
       R"({"type":"clear_thinking","keep":{"type":"thinking_turns","value":2}})"},
      {R"({"type": "clear_thinking", "keep": {"type": "all"}})", R"({"type":"clear_thinking","keep":{"type":"all"}})"},
      {R"({"type": "clear_thinking", "keep": "thinking_turns"})",
       "ERR json: cannot unmarshal string into Go struct field ClearThinking.keep of type "
       "contextmanagement.ThinkingTurnsParam"},
      {R"({"type": "clear_tool_uses", "clear_tool_inputs": false})",
       R"({"type":"clear_tool_uses","clear_tool_inputs":false})"},
      {R"({"type": "clear_tool_uses", "clear_tool_inputs": {"clear_tool_names": ["a", "b"]}})",
       R"({"type":"clear_tool_uses","clear_tool_inputs":{"clear_tool_names":["a","b"]}})"},
      {R"({"type": "clear_tool_uses", "clear_tool_inputs": ["a"]})",
       "ERR json: cannot unmarshal array into Go struct field ClearToolUses.clear_tool_inputs of type "
       "contextmanagement.ToolNameList"},
      {R"({"keep": "all"})", "null"},
      {R"({"type": null})", "null"},
      {R"({"type": "unspecified"})", "ERR json: Unmarshal(nil *contextmanagement.EditTypeEnum)"},
      {R"({"type": "clear_all"})", "ERR json: Unmarshal(nil *contextmanagement.EditTypeEnum)"},
      {R"({"type": "clear_tool_uses", "keep": "all"})",
       "ERR json: cannot unmarshal string into Go struct field ClearToolUses.keep of type "
       "contextmanagement.ToolUsesKeep"},
      {R"({"type": "clear_tool_uses", "keep": {"type": "tool_uses", "value": 0}})",
       R"({"type":"clear_tool_uses","keep":{"type":"tool_uses"}})"},
      {R"([1])", "ERR json: cannot unmarshal array into Go value of type contextmanagement.Edit"},
  });
}

TEST(ContextManagement, RequestExample) {
  const std::string in =
      R"({"edits": [{"type": "clear_tool_uses", "clear_tool_inputs": true, "exclude_tools": ["web_search"],)"
      R"( "keep": {"type": "tool_uses", "value": 3}, "trigger": {"type": "tool_uses", "value": 10}},)"
      R"( {"type": "clear_thinking", "keep": "all"}]})";
  cm::ContextManagement m;
  ASSERT_TRUE(Unmarshal(in, &m));
  // Fatal on purpose of the index accesses below: edits(0) and edits(1) need two elements.
  ASSERT_EQ(m.edits_size(), 2);
  // A bare true must land in the clear_all arm of the union, not in the list of tool names.
  EXPECT_TRUE(m.edits(0).clear_tool_uses().clear_tool_inputs().clear_all());
  EXPECT_EQ(m.edits(1).clear_thinking().keep().all(), cm::StringAll_enum_all);
  EXPECT_EQ(Json(m),
            R"({"edits":[{"type":"clear_tool_uses","clear_tool_inputs":true,"exclude_tools":["web_search"],)"
            R"("keep":{"type":"tool_uses","value":3},"trigger":{"type":"tool_uses","value":10}},)"
            R"({"type":"clear_thinking","keep":"all"}]})");
}

TEST(ContextManagement, EmptyUnionsWriteTheirEmptyForms) {
  cm::ClearToolUses c;
  // Creates the submessage without choosing an arm. It is then present but empty, and is written
  // as false.
  c.mutable_clear_tool_inputs();
  EXPECT_EQ(Json(c), R"({"clear_tool_inputs":false})");
  cm::ClearThinking t;
  t.mutable_keep()->set_all(cm::StringAll_enum_unspecified);
  EXPECT_EQ(Json(t), R"({"keep":null})");
  cm::Edit e;
  EXPECT_EQ(Json(e), "null");
  cm::AppliedEdit a;
  EXPECT_EQ(Json(a), "null");
}

// The third report has no type and a count of 0, yet is kept as clear-thinking because the count
// is present. The fourth has only the type and gains a count of 0. The unknown type "other" keeps
// its name and is written with cleared_tool_uses 0.
TEST(ContextManagement, ReportsKeepTheirKindAndCount) {
  // A clear-thinking report is recognised by its type or by its count.
  Check<cm::ContextManagementResponse>({
      {R"({"applied_edits": [{"type": "clear_tool_uses", "cleared_tool_uses": 4},)"
       R"( {"type": "clear_thinking", "cleared_thinking_turns": 2}, {"cleared_thinking_turns": 0},)"
       R"( {"type": "clear_thinking"}, {"type": "other"}]})",
       R"({"applied_edits":[{"type":"clear_tool_uses","cleared_tool_uses":4},)"
       R"({"type":"clear_thinking","cleared_thinking_turns":2},{"cleared_thinking_turns":0},)"
       R"({"type":"clear_thinking","cleared_thinking_turns":0},{"type":"other","cleared_tool_uses":0}]})"},
  });
  cm::AppliedEdit a;
  ASSERT_TRUE(Unmarshal(R"({"type":"clear_thinking","cleared_thinking_turns":3})", &a));
  EXPECT_EQ(a.clear_thinking_response().cleared_thinking_turns(), 3);
}

// Unlike the "value" of a keep rule, a count of 0 is not dropped.
TEST(ContextManagement, CountsAreAlwaysWritten) {
  cm::ClearToolUsesResponse r;
  EXPECT_EQ(Json(r), R"({"cleared_tool_uses":0})");
  cm::ClearThinkingResponse t;
  EXPECT_EQ(Json(t), R"({"cleared_thinking_turns":0})");
}

// The second text names a valid type and fails only at "keep", so the codec must not switch the
// union to the new arm before the whole read has succeeded.
TEST(ContextManagement, FailedReadLeavesUnionAsItWas) {
  cm::Edit e;
  ASSERT_TRUE(Unmarshal(R"({"type":"clear_thinking","keep":"all"})", &e));
  EXPECT_FALSE(Unmarshal(R"({"type":"clear_tool_uses","keep":"all"})", &e));
  EXPECT_TRUE(e.has_clear_thinking());
}

// Adding, removing or moving a message in the proto file means changing both this list and the
// count of 19.
TEST(ContextManagement, EveryMessageAtItsPosition) {
  const char* names[] = {"ToolUsesKeepType", "ToolUsesKeep",  "ThinkingTurnsParamType",   "ThinkingTurnsParam",
                         "ToolUsesTriggerType", "ToolUsesTrigger", "StringAll", "ToolNameList", "EditType",
                         "ClearToolUsesInputs", "ClearToolUses", "ClearThinkingKeep", "ClearThinking", "Edit",
                         "ContextManagement", "ClearToolUsesResponse", "ClearThinkingResponse", "AppliedEdit",
                         "ContextManagementResponse"};
  const auto* file = cm::Edit::descriptor()->file();
  EXPECT_EQ(file->name(), "contextmanagement.proto");
  // Fatal, so the loop below cannot index past the end of either list.
  ASSERT_EQ(file->message_type_count(), 19);
  for (int i = 0; i < 19; ++i) EXPECT_EQ(file->message_type(i)->name(), names[i]) << i;
}

}  // namespace
