// Streamed events, the response object and usage through the JSON codec.
#include <gtest/gtest.h>

#include <set>

#include "responsesapi.pb.h"
#include "sdk/service/zarnruntime/model/jsonrules/codec.h"
#include "sdk/service/zarnruntime/model/responses/utils.h"

namespace {

namespace jr = halvex::jsonrules;
namespace rs = halvex::responses;

// A row names at most one class, so it also states that the other class predicates must be false
// for that type.
struct TypeRow {
  const char* type;    // as the server sends it
  const char* member;  // the Event field that holds it
  // Take the class from what the predicates return, not from the spelling of the type:
  // response.mcp_call_arguments.done is 'd' rather than 'D', and
  // response.image_process_call.progressing is '-' while the in_progress and completed types
  // beside it are 'd'.
  char cls;            // 'd' delta, 'D' delta done, 'R' response done, '-' none
};

// Every event type, with the member it selects and its class.
const TypeRow kTypes[] = {
    {"response.created", "response", '-'},
    {"response.in_progress", "response_in_progress", '-'},
    {"response.completed", "response_completed", 'R'},
    {"response.failed", "response_failed", 'R'},
    {"response.incomplete", "response_incomplete", 'R'},
    {"response.output_item.added", "item", '-'},
    {"response.output_item.done", "item_done", '-'},
    {"response.content_part.added", "content_part", '-'},
    {"response.content_part.done", "content_part_done", '-'},
    {"response.output_text.delta", "text", 'd'},
    {"response.output_text.done", "text_done", 'D'},
    {"response.reasoning_summary_text.delta", "reasoning_text", 'd'},
    {"response.reasoning_summary_text.done", "reasoning_text_done", 'D'},
    {"response.reasoning_summary_part.added", "reasoning_part", '-'},
    {"response.reasoning_summary_part.done", "reasoning_part_done", '-'},
    {"response.function_call_arguments.delta", "function_call_arguments", 'd'},
    {"response.function_call_arguments.done", "function_call_arguments_done", 'D'},
    {"error", "error", '-'},
    {"response.transcription_part.added", "transcription_part", '-'},
    {"response.transcription_part.done", "transcription_part_done", '-'},
    {"response.transcription_text.delta", "transcription_text", 'd'},
    {"response.transcription_text.done", "transcription_text_done", 'D'},
    {"response.web_search_call.in_progress", "response_web_search_call_in_progress", 'd'},
    {"response.web_search_call.searching", "response_web_search_call_searching", 'd'},
    {"response.web_search_call.completed", "response_web_search_call_completed", 'd'},
    {"response.output_text.annotation.added", "response_annotation_added", 'd'},
    {"response.image_process_call.in_progress", "response_image_process_call_in_progress", 'd'},
    {"response.image_process_call.progressing", "response_image_process_call_processing", '-'},
    {"response.image_process_call.completed", "response_image_process_call_completed", 'd'},
    {"response.image_process_call.failed", "response_image_process_call_completed", 'd'},
    {"response.mcp_list_tools.in_progress", "response_mcp_list_tools_in_progress", '-'},
    {"response.mcp_list_tools.completed", "response_mcp_list_tools_completed", 'd'},
    {"response.mcp_call.in_progress", "response_mcp_call_in_progress", 'd'},
    {"response.mcp_call_arguments.delta", "response_mcp_call_arguments_delta", 'd'},
    {"response.mcp_call_arguments.done", "response_mcp_call_arguments_done", 'd'},
    {"response.mcp_call.completed", "response_mcp_call_completed", 'd'},
    {"response.mcp_call.failed", "response_mcp_call_failed", 'd'},
    {"response_mcp_approval_request", "response_mcp_approval_request", '-'},
    {"response.knowledge_search_call.in_progress", "response_knowledge_search_call_in_progress", 'd'},
    {"response.knowledge_search_call.searching", "response_knowledge_search_call_searching", 'd'},
    {"response.knowledge_search_call.completed", "response_knowledge_search_call_completed", 'd'},
    {"response.knowledge_search_call.failed", "response_knowledge_search_call_failed", 'd'},
    {"response_reasoning_text_delta", "reasoning_raw_text_delta", 'd'},
    {"response_reasoning_text_done", "reasoning_raw_text_done", 'D'},
    {"response.orlim_app_call.in_progress", "response_orlim_app_call_in_progress", '-'},
    {"response.orlim_app_call.failed", "response_orlim_app_call_failed", '-'},
    {"response.orlim_app_call.completed", "response_orlim_app_call_completed", '-'},
    {"response.orlim_app_call_block.added", "response_orlim_app_call_block_added", '-'},
    {"response.orlim_app_call_block.done", "response_orlim_app_call_block_done", '-'},
    {"response.orlim_app_call_reasoning_text.delta", "response_orlim_app_call_reasoning_text_delta", '-'},
    {"response.orlim_app_call_reasoning_text.done", "response_orlim_app_call_reasoning_text_done", '-'},
    {"response.orlim_app_call_output_text.delta", "response_orlim_app_call_output_text_delta", '-'},
    {"response.orlim_app_call_output_text.done", "response_orlim_app_call_output_text_done", '-'},
    {"response.orlim_app_call_search.in_progress", "response_orlim_app_call_search_in_progress", '-'},
    {"response.orlim_app_call_search.searching", "response_orlim_app_call_search_searching", '-'},
    {"response.orlim_app_call_search.completed", "response_orlim_app_call_search_completed", '-'},
    {"response.orlim_app_call_reasoning_search.in_progress", "response_orlim_app_call_reasoning_search_in_progress", '-'},
    {"response.orlim_app_call_reasoning_search.searching", "response_orlim_app_call_reasoning_search_searching", '-'},
    {"response.orlim_app_call_reasoning_search.completed", "response_orlim_app_call_reasoning_search_completed", '-'},
    {"response_agent_tool_call_in_progress", "response_agent_tool_call_in_progress", '-'},
    {"response_agent_tool_call_completed", "response_agent_tool_call_completed", '-'},
};

// Gives the spelling the codec writes for a type it has read. The argument is a copy, so the
// table's text stays untouched; a type without dots, such as "error" or
// "response_reasoning_text_done", comes back unchanged.
std::string Underscored(std::string s) {
  for (char& c : s) {
    if (c == '.') c = '_';
  }
  return s;
}

// Reads a minimal event for each row and checks the selected member, the written type and the
// class predicates together, so that a type wired to the wrong member or class fails under its own
// name.
TEST(Events, EveryTypeSelectsItsMemberAndWritesTheUnderscoreForm) {
  // The count is fixed by hand: adding or removing a row means changing it here, and the member
  // count at the end as well if the row brings or takes away a member.
  ASSERT_EQ(std::size(kTypes), 61u);
  for (const auto& row : kTypes) {
    responses::Event e;
    // For the first row this builds {"type":"response.created","sequence_number":7}. The 7
    // matters: a default of 0 would look the same whether or not the number had been read.
    std::string in = std::string(R"({"type":")") + row.type + R"(","sequence_number":7})";
    // This one is an ASSERT because the checks below need a filled event; it ends the loop at the
    // first type that can't be read, while a failed EXPECT lets the later rows run.
    ASSERT_TRUE(jr::Unmarshal(in, &e)) << row.type;
    EXPECT_EQ(rs::EventMember(&e), row.member) << row.type;
    std::string written = Underscored(row.type);
    // The type has to be kept apart from the member. The completed and failed types of
    // image_process_call share one member, yet each must come back under its own name.
    EXPECT_EQ(rs::GetEventType(&e), written) << row.type;
    // The type must be the first key of the object, so a prefix is compared here.
    EXPECT_TRUE(jr::Marshal(e)->starts_with(R"({"type":")" + written + "\"")) << *jr::Marshal(e);
    // The place of sequence_number differs between messages, last in a text delta but ahead of
    // "action" in an image event, so it is searched for anywhere in the text.
    EXPECT_NE(jr::Marshal(e)->find(R"("sequence_number":7)"), std::string::npos) << row.type;
    // Comparing with == checks both directions: a predicate that is true for a type of another
    // class fails just as one that misses its own.
    EXPECT_EQ(rs::IsDelta(&e), row.cls == 'd') << row.type;
    EXPECT_EQ(rs::IsDeltaDone(&e), row.cls == 'D') << row.type;
    EXPECT_EQ(rs::IsResponseDone(&e), row.cls == 'R') << row.type;
  }
  // Every member is reachable.
  std::set<std::string> members;
  // The set folds repeated members. Only response_image_process_call_completed occurs twice, for
  // the completed and failed types, so 61 rows leave 60 members.
  for (const auto& row : kTypes) members.insert(row.member);
  EXPECT_EQ(members.size(), 60u);
}

// The error tells how far the reading got. A type that is present but unknown or null names
// EventType_Enum, a missing type or a null document names Event, and a known type with a bad field
// names that field. The first row also shows that the written form isn't a valid input for a
// dotted type: "response_created" is refused although the codec writes it.
TEST(Events, BadTypes) {
  const std::pair<const char*, const char*> cases[] = {
      {R"({"type": "response_created"})", "json: Unmarshal(nil *responses.EventType_Enum)"},
      {R"({"type": "unspecified"})", "json: Unmarshal(nil *responses.EventType_Enum)"},
      {R"({"type": null})", "json: Unmarshal(nil *responses.EventType_Enum)"},
      {R"({"sequence_number": 1})", "json: Unmarshal(nil *responses.Event)"},
      {"null", "json: Unmarshal(nil *responses.Event)"},
      {" null\n", "json: Unmarshal(nil *responses.Event)"},
      {R"({"type": "response.output_text.delta", "sequence_number": "3"})",
       "json: cannot unmarshal string into Go struct field OutputTextEvent.sequence_number of type int64"},
  };
  for (const auto& [in, want] : cases) {
    responses::Event e;
    auto r = jr::Unmarshal(in, &e);
    // The error may be looked at only once the reading is known to have failed, hence an ASSERT
    // before it.
    ASSERT_FALSE(r) << in;
    EXPECT_EQ(r.error().Text(), want) << in;
    // Holds for the last row too: there the type was good and only sequence_number was wrong, yet
    // no half-filled member is left behind.
    EXPECT_EQ(e.event_case(), responses::Event::EVENT_NOT_SET);
  }
}

// An index of 0 is a real position, the first output or content part, so it must appear in the
// output. The fields come out in the codec's own order, not in that of the input: item_id moves
// behind delta.
TEST(Events, TextDeltaKeepsItsIndexes) {
  responses::Event e;
  ASSERT_TRUE(jr::Unmarshal(
      R"({"type": "response.output_text.delta", "item_id": "m", "output_index": 0, "content_index": 0, "delta": "Hi", "sequence_number": 3})",
      &e));
  EXPECT_EQ(*jr::Marshal(e),
            R"({"type":"response_output_text_delta","content_index":0,"delta":"Hi","item_id":"m","output_index":0,"sequence_number":3})");
  // An event that holds no member still has defined answers: it is written as null, its type is
  // the empty string, and no predicate claims it. GetEventType also takes a null pointer.
  responses::Event none;
  EXPECT_EQ(*jr::Marshal(none), "null");
  EXPECT_EQ(rs::GetEventType(&none), "");
  EXPECT_EQ(rs::GetEventType(nullptr), "");
  EXPECT_FALSE(rs::IsDelta(&none) || rs::IsDeltaDone(&none) || rs::IsResponseDone(&none));
  responses::Event zero;
  // Touching the member selects it but leaves its type at the default. The name is then "null",
  // which callers must tell apart from the empty string of an event with no member.
  zero.mutable_text();
  EXPECT_EQ(rs::GetEventType(&zero), "null");
}

// Whether a zero or empty value is written depends on the field and its message, not on one
// general rule, so each row pins a message's own choice. A change to a shared default would show
// up here.
TEST(Events, FieldRulesOfEventMessages) {
  // Compare the rows in pairs. An empty delta is kept by output_text.done but dropped by
  // mcp_call_arguments.delta, and output_index 0 is written for output_item.added but left out for
  // content_part.added and knowledge_search_call.completed. An empty error_message stays in
  // orlim_app_call.failed, while the empty message of "error" goes. In orlim_app_call.completed a
  // block without a type becomes null instead of vanishing, so two blocks in give two out and
  // positions hold.
  const std::pair<std::string, std::string> cases[] = {
      {R"({"type":"response.completed"})", R"({"type":"response_completed","sequence_number":0})"},
      {R"({"type":"response.output_item.added"})", R"({"type":"response_output_item_added","output_index":0,"sequence_number":0})"},
      {R"({"type":"response.output_item.done","item":null})", R"({"type":"response_output_item_done","output_index":0,"sequence_number":0})"},
      {R"({"type":"response.content_part.added"})", R"({"type":"response_content_part_added","content_index":0,"sequence_number":0})"},
      {R"({"type":"response.output_text.done","delta":""})",
       R"({"type":"response_output_text_done","content_index":0,"delta":"","output_index":0,"sequence_number":0})"},
      {R"({"type":"response.knowledge_search_call.completed","item_id":"i","output_index":0,"sequence_number":7})",
       R"({"type":"response_knowledge_search_call_completed","item_id":"i","sequence_number":7})"},
      {R"({"type":"response.mcp_call_arguments.delta","delta":""})", R"({"type":"response_mcp_call_arguments_delta","sequence_number":0})"},
      {R"({"type":"response.output_text.annotation.added","annotation_index":0})",
       R"({"type":"response_output_text_annotation_added","content_index":0,"output_index":0,"sequence_number":0})"},
      {R"({"type":"response.transcription_text.delta"})",
       R"({"type":"response_transcription_text_delta","transcription_index":0,"output_index":0,"sequence_number":0,"start_time":0,"end_time":0})"},
      {R"({"type":"error","message":""})", R"({"type":"error","sequence_number":0})"},
      {R"({"type":"response.orlim_app_call_reasoning_text.delta","block_index":0,"output_index":0})",
       R"({"type":"response_orlim_app_call_reasoning_text_delta","sequence_number":0})"},
      {R"({"type":"response.orlim_app_call.failed","error_message":""})",
       R"({"type":"response_orlim_app_call_failed","sequence_number":0,"error_message":""})"},
      {R"({"type":"response.orlim_app_call.completed","blocks":[{"text":"x"},{"type":"output_text","text":"y"}]})",
       R"({"type":"response_orlim_app_call_completed","sequence_number":0,"blocks":[null,{"type":"output_text","text":"y"}]})"},
      {R"({"type":"response_reasoning_text_delta"})",
       R"({"type":"response_reasoning_text_delta","content_index":0,"output_index":0,"sequence_number":0})"},
      {R"({"type":"response_mcp_approval_request","function_mcp_approval_request":{"type":"mcp_approval_request","name":"t"}})",
       R"({"type":"response_mcp_approval_request","function_mcp_approval_request":{"type":"mcp_approval_request","name":"t"},"sequence_number":0})"},
  };
  for (const auto& [in, want] : cases) {
    responses::Event e;
    auto r = jr::Unmarshal(in, &e);
    // The streamed text is evaluated only when the assertion fails, so error() isn't called on a
    // good result.
    ASSERT_TRUE(r) << in << ": " << r.error().Text();
    // The whole text is compared, which makes an extra field or a changed order a failure as well.
    EXPECT_EQ(*jr::Marshal(e), want) << in;
  }
}

// The action's type decides which arguments are read. With "grounding" they come back whole; with
// "other" the given arguments are written as null; and if the input had none, as in the "point"
// row, the key is left out altogether. An empty error object is kept as {}.
TEST(Events, ImageProcessingKeepsArgumentsAndFailures) {
  const std::pair<std::string, std::string> cases[] = {
      {R"({"type":"response.image_process_call.failed","item_id":"i","action":{"type":"zoom"},"error":{"message":"too big"}})",
       R"({"type":"response_image_process_call_failed","item_id":"i","sequence_number":0,"action":{"type":"zoom"},"error":{"message":"too big"}})"},
      {R"({"type":"response.image_process_call.completed","action":{"type":"grounding","result_image_url":""},"arguments":{"image_index":1,"bbox_str":"b","crop":true},"error":{}})",
       R"({"type":"response_image_process_call_completed","sequence_number":0,"action":{"type":"grounding","result_image_url":""},"arguments":{"image_index":1,"bbox_str":"b","crop":true},"error":{}})"},
      {R"({"type":"response.image_process_call.progressing","action":{"type":"other"},"arguments":{"image_index":1}})",
       R"({"type":"response_image_process_call_progressing","sequence_number":0,"action":{"type":"other"},"arguments":null})"},
      {R"({"type":"response.image_process_call.progressing","action":{"type":"point"}})",
       R"({"type":"response_image_process_call_progressing","sequence_number":0,"action":{"type":"point"}})"},
  };
  for (const auto& [in, want] : cases) {
    responses::Event e;
    auto r = jr::Unmarshal(in, &e);
    ASSERT_TRUE(r) << in << ": " << r.error().Text();
    EXPECT_EQ(*jr::Marshal(e), want) << in;
  }
  // A failed call lands in the member named completed, so code looking for the failure must read
  // the error there and use the event type to tell the two apart.
  responses::Event failed;
  ASSERT_TRUE(jr::Unmarshal(R"({"type":"response.image_process_call.failed","error":{"message":"m"}})", &failed));
  EXPECT_EQ(failed.response_image_process_call_completed().error().message(), "m");
}

// Carries one nested document through event, response, output items and usage, to catch a rule
// that works for a message alone but is lost when the message is nested.
TEST(Response, CompletedEventCarriesTheWholeResponse) {
  // The adjacent literals join into one document without line breaks; a comma missing at the end
  // of a piece would break the JSON.
  const std::string in =
      R"({"type":"response.completed","sequence_number":9,"response":{"created_at":1700000000,"id":"resp_1","model":"m",)"
      R"("object":"response","output":[{"type":"message","role":"assistant","content":[{"type":"output_text","text":"hi",)"
      R"("annotations":[{"type":"url_citation","title":"t","url":"u","cover_image":{"url":"c","width":1}}]}],"status":"completed","id":"msg_1"},)"
      R"({"type":"mcp_list_tools","server_label":"s","tools":[{"name":"t","input_schema":{"type":"object","max":1.0,"min":-0.5}}]}],)"
      R"("status":"completed","usage":{"input_tokens":0,"output_tokens":5,"total_tokens":5,"input_tokens_details":{"cached_tokens":0,"audio_tokens":0},)"
      R"("output_tokens_details":{"reasoning_tokens":0},"tool_usage":{"mcp":1},"tool_usage_details":{"mcp":{"s":1,"a":2}}},)"
      R"("store":false,"temperature":0,"context_management":{"applied_edits":[{"type":"clear_thinking","cleared_thinking_turns":1}]}}})";
  responses::Event e;
  auto r = jr::Unmarshal(in, &e);
  ASSERT_TRUE(r) << r.error().Text();
  EXPECT_TRUE(rs::IsResponseDone(&e));
  // The output differs from the input on purpose. The unknown audio_tokens is gone, the keys of
  // input_schema and of the tool_usage_details map are sorted, and 1.0 is written as 1.
  // Temperature now comes before usage, sequence_number moves to the end, and HttpHeader is added
  // as null. The given zeros and store:false survive.
  EXPECT_EQ(*jr::Marshal(e),
            R"({"type":"response_completed","response":{"created_at":1700000000,"id":"resp_1","model":"m",)"
            R"("object":"response","output":[{"type":"message","role":"assistant","content":[{"type":"output_text","text":"hi",)"
            R"("annotations":[{"type":"url_citation","title":"t","url":"u","cover_image":{"url":"c","width":1}}]}],"status":"completed","id":"msg_1"},)"
            R"({"type":"mcp_list_tools","server_label":"s","tools":[{"name":"t","input_schema":{"max":1,"min":-0.5,"type":"object"}}]}],)"
            R"("status":"completed","temperature":0,"usage":{"input_tokens":0,"output_tokens":5,"total_tokens":5,"input_tokens_details":{"cached_tokens":0},)"
            R"("output_tokens_details":{"reasoning_tokens":0},"tool_usage":{"mcp":1},"tool_usage_details":{"mcp":{"a":2,"s":1}}},)"
            R"("store":false,"context_management":{"applied_edits":[{"type":"clear_thinking","cleared_thinking_turns":1}]},"HttpHeader":null},)"
            R"("sequence_number":9})");
}

// HttpHeader is written even for an empty response, so it is in each successful row. An empty
// usage gains its three token counts but no details objects, and an empty chunk gains both times.
// A function_call_output isn't accepted as an output item, and that one item fails the whole
// response.
TEST(Response, ObjectRules) {
  const std::pair<std::string, std::string> cases[] = {
      {"{}", R"({"HttpHeader":null})"},
      {R"({"usage":{}})", R"({"usage":{"input_tokens":0,"output_tokens":0,"total_tokens":0},"HttpHeader":null})"},
      {R"({"output":[{"type":"function_call_output"}]})", "ERR json: Unmarshal(nil *responses.OutputItem)"},
      {R"({"output":[{"type":"transcription","transcription":[{"type":"transcription_text","chunks":[{}]}]}]})",
       R"({"output":[{"type":"transcription","transcription":[{"type":"transcription_text","chunks":[{"start_time":0,"end_time":0}]}]}],"HttpHeader":null})"},
      {R"({"status":"incomplete","incomplete_details":{"reason":"r","content_filter":{"type":"t","details":"d"}}})",
       R"({"incomplete_details":{"reason":"r","content_filter":{"type":"t","details":"d"}},"status":"incomplete","HttpHeader":null})"},
      {R"({"status":"failed","error":{"code":"c","message":"m"}})",
       R"({"error":{"code":"c","message":"m"},"status":"failed","HttpHeader":null})"},
      {R"({"safety_identifier":"s","prompt_cache_key":"k"})", R"({"safety_identifier":"s","prompt_cache_key":"k","HttpHeader":null})"},
  };
  for (const auto& [in, want] : cases) {
    responses::ResponseObject o;
    auto r = jr::Unmarshal(in, &o);
    // Folds success and failure into one string, so a row can expect either; the "ERR " prefix
    // can't be mistaken for JSON.
    std::string got = r ? *jr::Marshal(o) : "ERR " + r.error().Text();
    EXPECT_EQ(got, want) << in;
  }
  // Reading an unset submessage gives its default instance, so the chain of getters yields 0 and
  // needs no null check.
  EXPECT_EQ(responses::ResponseObject::default_instance().usage().input_tokens(), 0);
  EXPECT_EQ(responses::ToolUsage::default_instance().orlim_app(), 0);
}

}  // namespace
