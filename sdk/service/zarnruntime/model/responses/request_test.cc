// Requests, input items, tools and options through the JSON codec.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>

#include "base/core/json_library.h"
#include "responsesapi.pb.h"
#include "sdk/service/zarnruntime/model/jsonrules/codec.h"
#include "sdk/service/zarnruntime/model/responses/utils.h"

namespace {

namespace jr = halvex::jsonrules;
namespace rs = halvex::responses;

// Reads the text into a fresh T and writes it again, returning the JSON or "ERR " with the
// message. Reading and writing failures share the prefix, so only the message tells which step
// failed. T must be named by the caller, as it can't be deduced from the argument.
template <class T>
std::string RoundTrip(const std::string& in) {
  // A new message for each call keeps one table row from leaning on what an earlier one left
  // behind.
  T m;
  auto r = jr::Unmarshal(in, &m);
  if (!r) return "ERR " + r.error().Text();
  auto out = jr::Marshal(m);
  if (!out) return "ERR " + out.error().Text();
  return *out;
}

// Compact and already in the order in which the codec writes, so that the same text serves as
// input and as expected output. A new field has to be put where the writer places it, not simply
// at the end. The zeros, false values and empty instructions are deliberate: they show that given
// values aren't dropped as defaults.
const char kFullRequest[] =
    R"({"input":[)"
    R"({"role":"user","content":[{"type":"input_text","text":"hi"},)"
    R"({"type":"input_image","detail":"high","image_url":"https://x/a.png"},)"
    R"({"type":"input_video","video_url":"https://x/v.mp4","fps":29.97},)"
    R"({"type":"input_audio","audio_url":"data:audio/wav;base64,AAAA"},)"
    R"({"type":"input_file","file_id":"file-1","filename":"a.pdf"}]},)"
    R"({"arguments":"{}","call_id":"c1","name":"f","type":"function_call"},)"
    R"({"id":"r1","type":"item_reference"}],)"
    R"("model":"m1","max_output_tokens":0,"previous_response_id":"resp_0","thinking":{"type":"enabled"},)"
    R"("service_tier":"auto","store":false,"stream":true,"temperature":0.7,"tools":[)"
    R"({"name":"f","strict":true,"type":"function","description":"d","parameters":{"type":"object","properties":{"n":{"type":"number"}}}},)"
    R"({"type":"web_search","limit":0,"user_location":{"type":"approximate","city":"Beijing"},"sources":["tavelo","search_engine"],"max_keyword":3},)"
    R"({"type":"image_process","point":{"type":"on"},"zoom":{}},)"
    R"({"type":"mcp","server_label":"s","server_url":"https://m","allowed_tools":["a","b"],)"
    R"("headers":{"Authorization":"Bearer x","X-A":"1"},"require_approval":{"always":{"tool_names":["a"]}},"server_description":"d"},)"
    R"({"type":"knowledge_search","knowledge_resource_id":"kb","description":"d","limit":5,"dense_weight":0.5,)"
    R"("doc_filter":{"conds":[{"n":1}],"op":"and"},"ranking_options":{"x":true},"max_keyword":2},)"
    R"({"type":"orlim_app","feature":{"chat":{"type":"enabled"},"deep_chat":{"type":"disabled","role_description":"r"}},"user_location":{"type":"approximate"}}],)"
    R"("top_p":0,"instructions":"","include":["message.input_image.image_url","encrypted_content"],)"
    R"("caching":{"type":"enabled","prefix":true},)"
    R"("text":{"format":{"type":"json_schema","schema":{"type":"object"},"name":"out","description":"d","strict":true}},)"
    R"("expire_at":1700000000,"tool_choice":{"type":"function","name":"f"},"parallel_tool_calls":false,"max_tool_calls":3,)"
    R"("reasoning":{"effort":"high"},"context_management":{"edits":[{"type":"clear_thinking","keep":"all"}]},)"
    R"("session":{"id":"s1"},"prompt_cache_key":"k","safety_identifier":"u1"})";

// Equal text alone doesn't show where the values went, so the request is read a second time and
// some are fetched through the typed getters.
TEST(Request, FullRequestReadsAndWritesBackExactly) {
  EXPECT_EQ(RoundTrip<responses::ResponsesRequest>(kFullRequest), kFullRequest);
  responses::ResponsesRequest r;
  ASSERT_TRUE(jr::Unmarshal(kFullRequest, &r));
  // The request says 0, which differs from saying nothing: presence must be recorded even for a
  // default value.
  EXPECT_TRUE(r.has_max_output_tokens());
  // The first listvalue() takes the list form of the input, the second indexes it from 0, so 2 is
  // the third item, the item_reference.
  EXPECT_EQ(r.input().listvalue().listvalue(2).reference().id(), "r1");
  EXPECT_EQ(r.tools(3).tool_mcp().headers().at("X-A"), "1");
  // The first item has no "type" in the JSON and is therefore held as an easy message. Its content
  // part 2 is the video. 29.97 has no exact binary form, so the comparison allows for float
  // rounding.
  EXPECT_FLOAT_EQ(r.input().listvalue().listvalue(0).easy_message().content().listvalue().listvalue(2).video().fps(),
                  29.97f);
}

// What was set is written, even when it equals the default, and what wasn't set is left out. The
// third row also shows that "Model" matches the field model regardless of case and that an unknown
// key is skipped with its nested value.
TEST(Request, OptionalFieldsKeepTheirPresence) {
  EXPECT_EQ(RoundTrip<responses::ResponsesRequest>(R"({"model":"m","input":"hi"})"), R"({"input":"hi","model":"m"})");
  EXPECT_EQ(RoundTrip<responses::ResponsesRequest>(R"({"max_output_tokens":0})"), R"({"max_output_tokens":0})");
  EXPECT_EQ(RoundTrip<responses::ResponsesRequest>(R"({"Model":"m","unknown":{"a":[1]}})"), R"({"model":"m"})");
  // The same rule holds for a request built in code: calling a setter with false or 0 makes the
  // field present.
  responses::ResponsesRequest r;
  r.set_store(false);
  r.set_temperature(0);
  r.set_parallel_tool_calls(false);
  EXPECT_EQ(*jr::Marshal(r), R"({"store":false,"temperature":0,"parallel_tool_calls":false})");
  // JSON has no form for NaN, so writing fails as a whole instead of giving null or leaving the
  // field out.
  r.set_temperature(std::nan(""));
  EXPECT_EQ(jr::Marshal(r).error().Text(), "json: unsupported value: NaN");
}

// Reading doesn't merge into the target. A success clears fields that the document doesn't
// mention, and a failure changes nothing, so a caller can go on using the old request after an
// error.
TEST(Request, ReadingReplacesTheWholeRequest) {
  responses::ResponsesRequest r;
  r.set_model("kept?");
  ASSERT_TRUE(jr::Unmarshal(R"({"input":"x"})", &r));
  EXPECT_EQ(r.model(), "");
  r.set_model("kept");
  // The input here is valid and stands before the bad stream value, yet the model set above
  // survives.
  EXPECT_FALSE(jr::Unmarshal(R"({"input":"x","stream":"yes"})", &r));
  EXPECT_EQ(r.model(), "kept");
}

// One wrong value refuses the request; nothing is coerced, so "yes" isn't a bool and 1.5 isn't cut
// to 1. The texts are compared in full, including the Go type names. Syntax errors carry no "json:
// " prefix, unlike type errors.
TEST(Request, TypeMismatchesFailTheDocument) {
  EXPECT_EQ(RoundTrip<responses::ResponsesRequest>(R"({"stream":"yes"})"),
            "ERR json: cannot unmarshal string into Go struct field ResponsesRequest.stream of type bool");
  EXPECT_EQ(RoundTrip<responses::ResponsesRequest>(R"({"max_output_tokens":1.5})"),
            "ERR json: cannot unmarshal number 1.5 into Go struct field ResponsesRequest.max_output_tokens of type int64");
  EXPECT_EQ(RoundTrip<responses::ResponsesRequest>(R"({"tools":{}})"),
            "ERR json: cannot unmarshal object into Go struct field ResponsesRequest.tools of type "
            "[]*responses.ResponsesTool");
  EXPECT_EQ(RoundTrip<responses::ResponsesRequest>(R"({"model":"m",})"),
            "ERR invalid character '}' looking for beginning of object key string");
  // The closing brace is missing, which is reported as an early end of input and not as an invalid
  // character.
  EXPECT_EQ(RoundTrip<responses::ResponsesRequest>(R"({"model":"m")"), "ERR unexpected end of JSON input");
}

// A table of union readings: the input and what is written back.
struct UnionCase {
  std::string in;
  // Either the JSON that is written or "ERR " and the message, just as RoundTrip returns them.
  std::string out;
};

// Runs each row through RoundTrip<T>. A failed row is reported with its input and the rest still
// run.
template <class T>
void Table(const std::vector<UnionCase>& cases) {
  for (const auto& c : cases) EXPECT_EQ(RoundTrip<T>(c.in), c.out) << c.in;
}

// The kind of JSON value selects the form: a string is taken as text and an array as a list of
// items. An object fits neither, and its error names the list type.
TEST(Unions, Input) {
  Table<responses::ResponsesInput>({
      {R"("hi")", R"("hi")"},
      {"[]", "[]"},
      {R"({"a": 1})", "ERR json: cannot unmarshal object into Go value of type []*responses.InputItem"},
  });
  // With neither form set, input and message content are written as an empty string, whereas an
  // unset tool choice further down is written as null.
  responses::ResponsesInput empty;
  EXPECT_EQ(*jr::Marshal(empty), R"("")");
  responses::MessageContent content;
  EXPECT_EQ(*jr::Marshal(content), R"("")");
}

// An item's form follows from its type, role and content together. Without a type, a role and
// content are enough for a plain message. A reasoning_text part is accepted from the assistant but
// refused from the user. The transcription and agent_tool_call types read without error yet are
// written as null, so success doesn't mean that the item holds anything. Some fields are read but
// not written back, such as status, or an approve of false.
TEST(Unions, InputItems) {
  Table<responses::InputItem>({
      {R"({"role": "user", "content": "hi"})", R"({"role":"user","content":"hi"})"},
      {R"({"type": "message", "role": "assistant", "content": [{"type": "output_text", "text": "x"}], "status": "completed"})",
       R"({"type":"message","role":"assistant","content":[{"type":"output_text","text":"x"}]})"},
      {R"({"type": "message", "role": "assistant", "content": [{"type": "reasoning_text", "text": "x"}]})",
       R"({"type":"message","role":"assistant","content":[{"type":"reasoning_text","text":"x"}]})"},
      {R"({"type": "message", "role": "user", "content": [{"type": "reasoning_text", "text": "x"}]})",
       "ERR json: Unmarshal(nil *responses.ContentItem)"},
      {R"({"type": "message", "role": "boss", "content": 5})", "ERR json: Unmarshal(nil *responses.MessageRole_Enum)"},
      {R"({"type": "transcription"})", "null"},
      {R"({"type": "agent_tool_call"})", "null"},
      {R"({"type": "item_reference", "id": "r"})", R"({"id":"r","type":"item_reference"})"},
      {R"({"type": "function_call_output", "output": "o", "call_id": "c", "status": "completed"})",
       R"({"output":"o","call_id":"c","type":"function_call_output"})"},
      {R"({"type": "mcp_approval_response", "approval_request_id": "a", "approve": false})",
       R"({"type":"mcp_approval_response","approval_request_id":"a"})"},
      {R"({"type": "unspecified"})", "ERR json: Unmarshal(nil *responses.ItemType_Enum)"},
      {R"("text")", "ERR json: cannot unmarshal string into Go value of type responses.InputItem"},
  });
  // The item is filled first so that the failing read below has something it could damage.
  responses::InputItem item;
  ASSERT_TRUE(jr::Unmarshal(R"({"type":"message","role":"assistant","content":[{"type":"reasoning_text","text":"x"}]})", &item));
  EXPECT_TRUE(item.has_output_message());
  // A developer message is held to the same rule as the user's: a reasoning_text part makes the
  // reading fail.
  EXPECT_FALSE(jr::Unmarshal(R"({"role":"developer","content":[{"type":"reasoning_text","text":"x"}],"type":"message"})", &item));
  EXPECT_TRUE(item.has_output_message());  // a failed reading leaves the item as it was
}

// A content part needs a type that is valid in this place: text alone isn't enough, and
// transcription_text is refused here although an output item's transcription list takes it. For
// video an empty video_url is dropped while fps 0 stays; the file_id is written for video but not
// for audio.
TEST(Unions, ContentParts) {
  Table<responses::ContentItem>({
      {R"({"text": "t"})", "ERR json: Unmarshal(nil *responses.ContentItem)"},
      {R"({"type": "summary_text", "text": "s"})", R"({"type":"summary_text","text":"s"})"},
      {R"({"type": "transcription_text"})", "ERR json: Unmarshal(nil *responses.ContentItem)"},
      {R"({"type": "input_image", "image_url": "u", "image_pixel_limit": {"max_pixels": 9}})",
       R"({"type":"input_image","image_url":"u"})"},
      {R"({"type": "input_audio", "audio_url": "a", "file_id": "f"})", R"({"type":"input_audio","audio_url":"a"})"},
      {R"({"type": "input_video", "video_url": "", "file_id": "f", "fps": 0})",
       R"({"type":"input_video","file_id":"f","fps":0})"},
  });
  // The limit is set directly here, which shows that the writer leaves it out and that its absence
  // in the row above isn't only a matter of reading.
  responses::ContentItemImage img;
  img.mutable_image_pixel_limit()->set_max_pixels(5);
  EXPECT_EQ(*jr::Marshal(img), "{}");
}

// A tool is chosen by its type alone, so a name without one is refused. A tool choice may be a
// plain word or an object, and its types aren't the same set as the tools': image_process is a
// tool but not a choice. An empty headers map isn't written, while an empty name in an mcp choice
// is.
TEST(Unions, ToolsAndToolChoice) {
  Table<responses::ResponsesTool>({
      {R"({"type": "web_search_preview"})", "ERR json: Unmarshal(nil *responses.ResponsesTool)"},
      {R"({"name": "f"})", "ERR json: Unmarshal(nil *responses.ResponsesTool)"},
      {R"({"type": "mcp", "headers": {}})", R"({"type":"mcp"})"},
  });
  Table<responses::ResponsesToolChoice>({
      {R"("auto")", R"("auto")"},
      {R"("always")", "ERR json: cannot unmarshal string into Go value of type responses.ResponsesToolChoice"},
      {R"({"type": "image_process"})", "ERR json: Unmarshal(nil *responses.ResponsesToolChoice)"},
      {R"({"type": "mcp", "server_label": "s", "name": ""})", R"({"type":"mcp","server_label":"s","name":""})"},
      {R"({"type": "web_search"})", R"({"type":"web_search"})"},
      {R"({"type": "knowledge_search"})", R"({"type":"knowledge_search"})"},
  });
  responses::ResponsesToolChoice none;
  EXPECT_EQ(*jr::Marshal(none), "null");
  // With the function form set, mode() still answers 0 and doesn't fail, so a caller can't learn
  // from it alone which form the choice holds.
  responses::ResponsesToolChoice fn;
  fn.mutable_function_tool_choice()->set_name("f");
  EXPECT_EQ(fn.mode(), 0);
  // Both forms, the bare list and the object with tool_names, come back as they were given; one
  // isn't turned into the other.
  Table<responses::McpAllowedTools>({
      {R"(["a", "b"])", R"(["a","b"])"},
      {R"({"tool_names": ["a"]})", R"({"tool_names":["a"]})"},
  });
  // A string is read as a mode and anything else as a filter, which is why the number 3 fails with
  // the filter's type in the message.
  Table<responses::McpRequireApproval>({
      {R"("never")", R"("never")"},
      {R"({"never": {"tool_names": ["x"]}})", R"({"never":{"tool_names":["x"]}})"},
      {R"(3)", "ERR json: cannot unmarshal number into Go value of type responses.McpToolApprovalFilter"},
  });
}

// A block without a type is written as null, the same result as inside a completed app call event.
// A search card loses its index on the way. For images the action chooses the argument form: point
// adds draw_line:false though the input lacks it, crop has no form here and gives null, and a bad
// value inside the arguments is reported with its path, arguments.scale.
TEST(Unions, AppBlocksAndImageArguments) {
  Table<responses::OrlimAppCallBlock>({
      {R"({"text": "x"})", "null"},
      {R"({"type": "search", "queries": ["q"], "results": [{"text_card": {"title": "t", "index": 3}}], "parent_id": "p"})",
       R"({"type":"search","queries":["q"],"results":[{"text_card":{"title":"t"}}],"parent_id":"p"})"},
  });
  // The arguments are chosen by the action and read from "arguments"; an item
  // that carries them at its own level (as the platform may) is read too.
  Table<responses::ItemFunctionImageProcess>({
      {R"({"type": "image_process", "action": {"type": "rotate"}, "arguments": {"image_index": 1, "degree": 90}})",
       R"({"type":"image_process","action":{"type":"rotate"},"arguments":{"image_index":1,"degree":90}})"},
      {R"j({"type": "image_process", "action": {"type": "point"}, "image_index": 2, "points": "(1,2)"})j",
       R"j({"type":"image_process","action":{"type":"point"},"arguments":{"image_index":2,"points":"(1,2)","draw_line":false}})j"},
      {R"({"type": "image_process", "action": {"type": "crop"}, "arguments": {"image_index": 1}})",
       R"({"type":"image_process","action":{"type":"crop"},"arguments":null})"},
      {R"({"type": "image_process", "action": {"type": "zoom"}, "arguments": {"scale": "x"}})",
       "ERR json: cannot unmarshal string into Go struct field ResponseImageProcessZoomArgs.arguments.scale of type "
       "float64"},
  });
  // The same message is read into twice. The second document has no arguments, so a result of 0
  // shows that the rotate arguments from the first are gone.
  responses::ItemFunctionImageProcess p;
  ASSERT_TRUE(jr::Unmarshal(R"({"action":{"type":"rotate"},"arguments":{"degree":9}})", &p));
  // Rotate arguments answer 3; no arguments and a null pointer both answer 0, so callers needn't
  // check the pointer first.
  EXPECT_EQ(rs::GetParamType(&p.arguments()), 3);
  ASSERT_TRUE(jr::Unmarshal(R"({"action":{"type":"crop"}})", &p));
  EXPECT_EQ(rs::GetParamType(&p.arguments()), 0);
  EXPECT_EQ(rs::GetParamType(nullptr), 0);
  // Filled without an action, which shows that the helper and the writer go by the argument form
  // that is set. The scale wasn't set and is still written as 0.
  responses::ResponseImageProcessArgs a;
  a.mutable_zoom_args()->set_image_index(4);
  EXPECT_EQ(rs::GetImageIndex(&a), 4);
  EXPECT_EQ(*jr::Marshal(a), R"({"image_index":4,"scale":0})");
}

TEST(RawJson, KeptAsGivenAndWrittenCompact) {
  Table<responses::ToolFunction>({
      {R"({"type": "function", "parameters": { "n" : 2.50 }})", R"({"type":"function","parameters":{"n":2.50}})"},
      {R"({"parameters": "a<b"})", R"({"parameters":"a\u003cb"})"},
  });
  // Raw JSON that was never filled has no text at all, which isn't a valid document, so writing it
  // is an error and not null.
  responses::Bytes b;
  EXPECT_EQ(jr::Marshal(b).error().Text(), "unexpected end of JSON input");
  // The setter accepts any text; a malformed one shows up only when the message is written. The
  // error then wraps the parser's message and names the type that couldn't be written.
  responses::ToolFunction f;
  f.mutable_parameters()->set_value("{x}");
  EXPECT_EQ(jr::Marshal(f).error().Text(),
            "json: error calling MarshalJSON for type *responses.Bytes: invalid character 'x' looking for beginning "
            "of object key string");
  // Reading keeps the spaces around the tokens in value(); compacting belongs to writing. Code
  // that compares value() must expect the text as it was given.
  ASSERT_TRUE(jr::Unmarshal(R"({ "type" : "object" })", &b));
  EXPECT_EQ(b.value(), R"({ "type" : "object" })");
  auto v = jr::ToValue(b);
  ASSERT_TRUE(v);
  EXPECT_EQ(*v, nlohmann::ordered_json::parse(R"({"type":"object"})"));
}

// The same field name can follow different rules: an empty id is kept in an input message but
// dropped from an output message. Unlike raw parameters, input_schema is parsed into a struct, so
// its keys are sorted, 1.0 becomes 1 and 1e-3 becomes 0.001. A null schema counts as absent, and
// an array is refused because a struct must be an object.
TEST(Items, FieldRules) {
  Table<responses::ItemFunctionMcpApprovalResponse>({{R"({"approve": true})", R"({"approve":true})"}, {"{}", "{}"}});
  Table<responses::ItemInputMessage>({{R"({"id": ""})", R"({"id":""})"}});
  Table<responses::ItemOutputMessage>({{R"({"id": ""})", "{}"}});
  Table<responses::ItemReference>({{R"({"id": "x"})", R"({"id":"x"})"}});
  Table<responses::McpTool>({
      {R"({"name": "t", "input_schema": {"b": [1.0, true, null, {"c": "d"}], "a": 1e-3}})",
       R"({"name":"t","input_schema":{"a":0.001,"b":[1,true,null,{"c":"d"}]}})"},
      {R"({"input_schema": null})", "{}"},
      {R"({"input_schema": [1]})",
       "ERR json: cannot unmarshal array into Go struct field McpTool.input_schema of type structpb.Struct"},
  });
  Table<responses::Annotation>({
      {R"({"chunk_id": 0, "chunk_attachment": [{"k": 1}]})", R"({"chunk_id":0,"chunk_attachment":[{"k":1}]})"},
  });
  // Seven fields are set and three are written: id, summary, index and has_image stay out of the
  // JSON even when they hold values.
  responses::OrlimAppSearchTextItem card;
  card.set_id(1);
  card.set_summary("s");
  card.set_title("t");
  card.set_sitename("n");
  card.set_url("u");
  card.set_index(5);
  card.set_has_image(true);
  EXPECT_EQ(*jr::Marshal(card), R"({"title":"t","sitename":"n","url":"u"})");
  // The status is left out even when set in code, which matches the function_call_output row among
  // the input items.
  responses::ItemFunctionToolCallOutput out;
  out.set_status(responses::ItemStatus_Enum_completed);
  EXPECT_EQ(*jr::Marshal(out), "{}");
}

// Empty records pin what is written with nothing set: a chunk gives both times, a delete request
// gives its empty id, and the delete reply gives nothing.
TEST(Options, SmallRecords) {
  responses::AudioChunk chunk;
  EXPECT_EQ(*jr::Marshal(chunk), R"({"start_time":0,"end_time":0})");
  responses::DeleteResponseRequest del;
  EXPECT_EQ(*jr::Marshal(del), R"({"response_id":""})");
  responses::DeleteResponseResponse deleted;
  EXPECT_EQ(*jr::Marshal(deleted), "{}");
  // has_more has three states, and the writer keeps them apart: null when it was never set,
  // otherwise true or false.
  responses::ListInputItemsResponse page;
  EXPECT_EQ(*jr::Marshal(page), R"({"has_more":null,"HttpHeader":null})");
  page.set_has_more(false);
  EXPECT_EQ(*jr::Marshal(page), R"({"has_more":false,"HttpHeader":null})");
  responses::ResponsesText text;
  EXPECT_EQ(*jr::Marshal(text), "{}");
  responses::OrlimAppFeature feature;
  // Calling the mutable getter is enough to make the submessage present, so it is written as {}
  // with none of its own fields.
  feature.mutable_deep_chat();
  EXPECT_EQ(*jr::Marshal(feature), R"({"deep_chat":{}})");
  // The list holds input items, so function_call_output is accepted here though a response's
  // output refuses it. HttpHeader can also be read from JSON, not only set in code.
  EXPECT_EQ(RoundTrip<responses::ListInputItemsResponse>(R"({"data":[{"type":"function_call_output"}],"has_more":true,"HttpHeader":{"X-Id":["1"]}})"),
            R"({"data":[{"type":"function_call_output"}],"has_more":true,"HttpHeader":{"X-Id":["1"]}})");
}

// Only the optional parameters go into the query. The response id never shows up there, so a
// request with nothing but an id gives an empty query.
TEST(Query, GetAndListRequests) {
  responses::GetResponseRequest get;
  get.set_response_id("resp_1");
  EXPECT_TRUE(rs::URLQuery(get)->empty());
  // The values keep their order and their duplicates, and nothing is filtered: an unspecified
  // entry is sent as "null".
  get.add_include(responses::IncludeType_Enum_encrypted_content);
  get.add_include(responses::IncludeType_Enum_audio_url);
  get.add_include(responses::IncludeType_Enum_audio_url);
  get.add_include(responses::IncludeType_Enum_unspecified);
  rs::QueryValues want{{"include[]", {"encrypted_content", "audio_url", "audio_url", "null"}}};
  EXPECT_EQ(*rs::URLQuery(get), want);

  responses::ListInputItemsRequest list;
  list.set_response_id("resp_1");
  EXPECT_TRUE(rs::URLQuery(list)->empty());
  // An empty after and a limit of 0 are sent because they were set; presence decides here, not the
  // value.
  list.set_after("");
  list.set_limit(0);
  list.add_include(responses::IncludeType_Enum_image_url);
  rs::QueryValues want2{{"after", {""}}, {"limit", {"0"}}, {"include[]", {"message.input_image.image_url"}}};
  EXPECT_EQ(*rs::URLQuery(list), want2);
  // The range isn't checked at this point, so a negative limit passes through as "-3".
  list.set_limit(-3);
  list.set_order("desc");
  EXPECT_EQ(rs::URLQuery(list)->at("limit"), std::vector<std::string>{"-3"});
  EXPECT_EQ(rs::URLQuery(list)->at("order"), std::vector<std::string>{"desc"});
}

// Headers live with the response and are written under HttpHeader. The names come out sorted, with
// Content-Type ahead of X-Request-Id although it was given second, while the values under one name
// keep their order.
TEST(Headers, ResponseObjectCarriesReplyHeaders) {
  responses::ResponseObject r;
  EXPECT_EQ(*jr::Marshal(r), R"({"HttpHeader":null})");
  rs::SetHeader(&r, {{"X-Request-Id", {"a", "b"}}, {"Content-Type", {"application/json"}}});
  EXPECT_EQ(*jr::Marshal(r), R"({"HttpHeader":{"Content-Type":["application/json"],"X-Request-Id":["a","b"]}})");
  EXPECT_EQ(rs::GetHeader(r).at("X-Request-Id").size(), 2u);
  // Clearing the message drops its headers too, so a reused response doesn't show those of an
  // earlier reply.
  r.Clear();
  EXPECT_EQ(*jr::Marshal(r), R"({"HttpHeader":null})");
}

// The developer tool answers as the codec does.
TEST(Respjson, AnswersOneLine) {
  // The name is passed to the tool as its argument and picks the message type; in is the document
  // sent to its standard input.
  struct Case {
    std::string name, in, out;
  } cases[] = {
      {"responses.ResponsesRequest", R"({"model":"m","input":"hi"})", "OK {\"input\":\"hi\",\"model\":\"m\"}\n"},
      {"responses.ContentItem", "{}", "ERR json: Unmarshal(nil *responses.ContentItem)\n"},
  };
  for (const auto& c : cases) {
    // RESPJSON_PATH must be a string literal, since it is joined to its neighbours at compile
    // time. The document sits in single quotes for the shell, so a case must not contain one. The
    // newline that echo adds is plain white space to the reader.
    std::string cmd = std::string("echo '") + c.in + "' | " RESPJSON_PATH " " + c.name;
    // pclose as the deleter closes the pipe and waits for the child on each way out, also when an
    // assertion returns early. It isn't called if popen gave null.
    std::unique_ptr<FILE, int (*)(FILE*)> p(popen(cmd.c_str(), "r"), pclose);
    ASSERT_TRUE(p);
    std::string got;
    // The output may arrive in pieces, so the loop appends as many bytes as each read returned and
    // stops at the first read of 0.
    char buf[512];
    while (size_t n = fread(buf, 1, sizeof buf, p.get())) got.append(buf, n);
    // Only standard output is captured, so the ERR line must be printed there too. The closing
    // newline is part of the expected answer, and the exit status isn't checked.
    EXPECT_EQ(got, c.out) << c.name;
  }
}

}  // namespace
