/*
 * Drives the chat service against a scripted platform that records request bodies and plays back
 * answers, errors and stream events. The request tests compare the JSON that was sent; the answer
 * tests print the compact result and compare exact text, so member order counts there. A model
 * lookup comes before a chat request is sent, which is why the usual invoker is scripted with a
 * failing catalogue. Stream events are checked first through the decoder alone and then through
 * StreamResponses and its callback. The stored-response calls come last.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <functional>

#include "base/core/strings.h"
#include "base/jsonx/json.h"
#include "base/reflect/record_codec.h"
#include "internal/apis/errors.h"
#include "internal/output/exit.h"
#include "internal/service/experience/experience.h"
#include "internal/apis/testing_fakes.h"
#include "internal/service/experience/service_impl.h"
#include "sdk/service/zarnruntime/model/errors.h"
#include "tests/common/temp_dir.h"

namespace zarn::experience {
namespace {

using apis::ScriptedInvoker;
using nlohmann::json;

// Every member of a decoded stream event but its text, in one line.
std::string DeltaText(const std::optional<ChatStreamDelta>& d) {
  if (!d) return "none";
  // A dash keeps "no usage" apart from a usage whose total is 0. The total stands for the three
  // counts here; EventsBecomeDeltas compares them one by one.
  std::string usage = d->FinalUsage ? std::to_string(d->FinalUsage->TotalTokens) : "-";
  // The raw event is left out because one caller compares two events whose raw texts differ on
  // purpose.
  return "type=" + d->EventType + " content=" + d->Content + " reasoning=" + d->ReasoningContent +
         " args=" + d->FunctionCallArgs + " id=" + d->FinalResponseID + " usage=" + usage +
         " final=" + d->FinalContent + "/" + d->FinalReasoning + (d->Incomplete ? " incomplete" : "");
}

// Indent 0 puts the record on one line, and the writer ends it with a newline, so the expected
// texts end in "\n" too.
std::string Printed(const ResponsesResult& r) { return jsonx::Write(reflect::ToJSON(r), {.indent = 0}); }

// A platform whose catalogue, looked up in passing, has nothing.
std::shared_ptr<ScriptedInvoker> NoCatalog() {
  auto i = std::make_shared<ScriptedInvoker>();
  // A failed lookup does not fail the chat call: the trimmed model name is sent as it is, so the
  // bodies below carry "m1".
  i->Allow("ZarnModels", Fail(std::string("no catalog")));
  return i;
}

struct ChatServiceTest : ::testing::Test {
  // Must stay above svc, whose initializer reads it. A test that puts another invoker here must
  // also build svc again, since the existing service keeps using the one it was made with.
  std::shared_ptr<ScriptedInvoker> inv = NoCatalog();
  std::shared_ptr<Service> svc = NewService(inv);
  Ctx ctx = Ctx::Background();
  testutil::TempDir dir;

  std::string File(const std::string& name, const std::string& body = "x") {
    std::string path = dir.Path() + "/" + name;
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // file before the path is handed out.
    std::ofstream(path) << body;
    return path;
  }
  // A minimal answer with assistant text.
  void AnswerText(const std::string& text = "ok") {
    // The doubled braces make "output" and "content" arrays that hold one object. The text must
    // not be blank: CreateResponses refuses a completed answer that has neither text nor function
    // calls.
    inv->Always("CreateResponses", {{"id", "r1"},
                                    {"status", "completed"},
                                    {"output", {{{"type", "message"}, {"content", {{{"type", "output_text"}, {"text", text}}}}}}}});
  }
};

// Compares the whole body for each input, so a member sent without being asked for fails the case
// just as a missing one does.
TEST_F(ChatServiceTest, RequestBodiesFollowTheInput) {
  std::string photo = File("photo.png");
  std::string doc = File("notes.pdf");
  struct Case {
    std::string name;
    CreateResponsesInput in;
    json body;
  };
  // Starts a case from a model name with blanks around it, so the "m1" expected in the bodies also
  // shows the trimming. The lambda takes a generic callable so that cases can capture file paths
  // or nothing.
  auto with = [](auto fill) {
    CreateResponsesInput in;
    in.Model = " m1 ";
    fill(in);
    return in;
  };
  const Case cases[] = {
      {"prompt alone is a text", with([](auto& in) { in.Prompt = "  hello "; }),
       json::parse(R"({"model":"m1","input":"hello"})")},
      {"media first, the prompt last",
       with([&](auto& in) {
         // Set before the inputs here, yet expected as the last content part: the builder adds the
         // references in their own order and the prompt after them.
         in.Prompt = "what is this";
         // Gives one reference for each content type. The ".mp4" is recognised in spite of the
         // query, which stays in the URL, and the pdf has no media kind, so it goes out as
         // "input_file".
         in.Inputs = {"@" + photo, "https://cdn.example/a.mp4?x=1", "https://cdn.example/s.mp3", "@" + doc};
       }),
       json::parse(R"({"model":"m1","input":[{"role":"user","content":[
         {"type":"input_image","image_url":"file://)" + photo + R"("},
         {"type":"input_video","video_url":"https://cdn.example/a.mp4?x=1"},
         {"type":"input_audio","audio_url":"https://cdn.example/s.mp3"},
         {"type":"input_file","file_url":"file://)" + doc + R"("},
         {"type":"input_text","text":"what is this"}]}]})")},
      {"inputs without a prompt send the parts alone",
       with([&](auto& in) { in.Inputs = {"first:https://cdn.example/a.png"}; }),
       json::parse(R"({"model":"m1","input":[{"role":"user","content":[
         {"type":"input_image","image_url":"https://cdn.example/a.png"}]}]})")},
      {"settings in capitals are sent lower-cased, texts trimmed",
       with([](auto& in) {
         in.Prompt = "p";
         // Names such as this one are trimmed and lower-cased, " HIGH " becoming "high", while
         // free text such as the instructions and the previous response id is trimmed and keeps
         // its case.
         in.ReasoningEffort = " HIGH ";
         in.Caching = "Enabled";
         in.CachePrefix = true;
         in.Thinking = "DISABLED";
         in.TextFormat = " JSON_OBJECT ";
         in.Instructions = " be brief ";
         in.PreviousResponseID = " r0 ";
         in.ToolChoice = " auto ";
         in.Temperature = 0.7;
         in.TopP = 0.9;
         // Zero here, and false for Store below, must still reach the body: the builder asks
         // whether the optional is set, not whether its value is non-zero.
         in.MaxOutputTokens = 0;
         in.Store = false;
         in.MaxToolCalls = 2;
         in.ExpireAt = 1700000000;
         in.Tools = {json{{"type", "web_search"}}};
       }),
       json::parse(R"({"model":"m1","input":"p","instructions":"be brief","previous_response_id":"r0",
         "tool_choice":"auto","temperature":0.7,"top_p":0.9,"max_output_tokens":0,"store":false,
         "max_tool_calls":2,"expire_at":1700000000,"tools":[{"type":"web_search"}],
         "reasoning":{"effort":"high"},"caching":{"type":"enabled","prefix":true},"thinking":{"type":"disabled"},
         "text":{"format":{"type":"json_object"}}})")},
      {"a cache prefix alone sends only the prefix", with([](auto& in) {
         in.Prompt = "p";
         // False is a set value, so a "caching" object is sent even though no caching type was
         // given, and "type" is left out of it.
         in.CachePrefix = false;
       }),
       json::parse(R"({"model":"m1","input":"p","caching":{"prefix":false}})")},
      {"json_schema with an empty schema sends no schema", with([](auto& in) {
         in.Prompt = "p";
         in.TextFormat = "json_schema";
         // Set but empty, so the builder skips parsing and hands on a null schema. The name and
         // the strict flag are still sent without a "schema" member.
         in.TextSchema = "";
         in.TextSchemaName = " zarncli_response ";
         in.TextStrict = true;
       }),
       json::parse(R"({"model":"m1","input":"p","text":{"format":{"type":"json_schema","name":"zarncli_response","strict":true}}})")},
      {"a schema travels as JSON", with([](auto& in) {
         in.Prompt = "p";
         in.TextFormat = "JSON_SCHEMA";
         // The blanks around the schema are accepted by the JSON parser. The body must hold the
         // schema as an object, not as a quoted string, and must have no name or strict flag
         // because none was given.
         in.TextSchema = R"( {"type":"object","properties":{"a":{"type":"string"}}} )";
       }),
       json::parse(R"({"model":"m1","input":"p","text":{"format":{"type":"json_schema",
         "schema":{"type":"object","properties":{"a":{"type":"string"}}}}}})")},
  };
  for (const auto& c : cases) {
    // A new invoker for each case keeps the recorded bodies to one, which the size check below
    // relies on. The service is rebuilt with it, and AnswerText then scripts the new invoker.
    auto fresh = NoCatalog();
    inv = fresh;
    svc = NewService(inv);
    AnswerText();
    auto r = svc->CreateResponses(ctx, c.in);
    ASSERT_TRUE(r) << c.name << ": " << r.error().Text();
    auto bodies = inv->Bodies("CreateResponses");
    ASSERT_EQ(bodies.size(), 1u) << c.name;
    // JSON objects compare equal whatever order their members are in, so the expected bodies can
    // be written in any order; the order of array elements, such as content parts, does count.
    EXPECT_EQ(bodies[0], c.body) << c.name << "\n" << bodies[0].dump();
  }
}

TEST_F(ChatServiceTest, StreamingRequestsCarryStreamTrue) {
  // A stream with no events is enough, since this test looks at the request. The null callback is
  // allowed because StreamResponses tests it before calling it.
  inv->OnStream("CreateResponsesStream", {});
  CreateResponsesInput in;
  in.Model = "m1";
  in.Prompt = "p";
  // An Error converts to true when it holds a failure, so ASSERT_FALSE means that the stream
  // succeeded.
  ASSERT_FALSE(svc->StreamResponses(ctx, in, nullptr));
  EXPECT_EQ(inv->Bodies("CreateResponsesStream")[0], json::parse(R"({"model":"m1","input":"p","stream":true})"));
}

TEST_F(ChatServiceTest, TheCatalogueTurnsTheModelIntoItsCallableID) {
  // Replaces the failing catalogue from the fixture with one that knows the model. The callable id
  // joins name and version with a dash: "m1" and "250101" give "m1-250101". The "Id" of the entry
  // does not appear in it.
  inv->Always("ZarnModels", {{"Result", {{"data", {{{"Id", "3"}, {"Name", "m1"}, {"Version", "250101"}, {"PrimaryVersion", true}}}}}}});
  AnswerText();
  CreateResponsesInput in;
  in.Model = "m1";
  in.Prompt = "p";
  ASSERT_TRUE(svc->CreateResponses(ctx, in));
  EXPECT_EQ(inv->Bodies("CreateResponses")[0]["model"], "m1-250101");
}

// Exit errors with code 2 are what the caller gets for bad arguments. The schema case differs: its
// parse failure comes back as a plain wrapped error that is no exit error.
TEST_F(ChatServiceTest, BadInputFailsBeforeAnyRequest) {
  struct Case {
    std::string name;
    CreateResponsesInput in;
    int code;  // 0: a plain error
    std::string text;
  };
  // The starting input is valid, so a case fails for the single thing it changes and not for an
  // earlier check.
  auto with = [](auto fill) {
    CreateResponsesInput in;
    in.Model = "m1";
    in.Prompt = "p";
    fill(in);
    return in;
  };
  const Case cases[] = {
      {"blank model", with([](auto& in) { in.Model = "  "; }), 2, "model is required"},
      {"no prompt, no input", with([](auto& in) { in.Prompt = " "; }), 2,
       "prompt is required when no --input is provided"},
      {"missing local file", with([](auto& in) { in.Inputs = {"@nowhere.png"}; }), 2,
       "input file not found: nowhere.png"},
      {"schema that is not JSON", with([](auto& in) {
         // The format has to be set for the schema to be read at all; without it the builder
         // ignores TextSchema and this input would not fail there.
         in.TextFormat = "json_schema";
         in.TextSchema = "{not json";
       }),
       0,
       "zarnruntime.create_responses: encode request: json: error calling MarshalJSON for type json.RawMessage: "
       "invalid character 'n' looking for beginning of object key string"},
  };
  for (const auto& c : cases) {
    auto r = svc->CreateResponses(ctx, c.in);
    ASSERT_FALSE(r) << c.name;
    const auto* ee = output::AsExitError(r.error());
    if (c.code) {
      ASSERT_NE(ee, nullptr) << c.name << ": " << r.error().Text();
      EXPECT_EQ(ee->Code, c.code) << c.name;
      EXPECT_EQ(ee->Detail->Message, c.text) << c.name;
    } else {
      EXPECT_EQ(ee, nullptr) << c.name;
      EXPECT_EQ(r.error().Text(), c.text) << c.name;
    }
  }
  // The cases share one invoker, so this single check covers them together. The builder returns
  // from these failures before it resolves the model, and a change that moves the lookup earlier
  // would break that order.
  EXPECT_TRUE(inv->Calls().empty());
}

// Names the platform does not know fail the call in the call's own error,
// after the model is resolved and before anything is sent.
TEST_F(ChatServiceTest, UnknownNamesFailTheCallBeforeSending) {
  // A case spoils one name at a time because the builder stops at the first it refuses, going
  // through tools, tool choice, reasoning effort, caching, thinking and text format in that order.
  // Messages quote the lower-cased name, so "Sometimes" is reported as "sometimes".
  struct Case {
    std::function<void(CreateResponsesInput&)> fill;
    std::string text;
  } cases[] = {
      {[](auto& in) { in.Tools = {json{{"type", "mcp"}}}; },
       "tool[0] type \"mcp\" not supported in this build (function/web_search only; mcp/knowledge land in PR-5b)"},
      {[](auto& in) { in.ToolChoice = "Sometimes"; },
       "unsupported tool_choice \"sometimes\" (allowed: auto|required|none)"},
      {[](auto& in) { in.ReasoningEffort = "max"; },
       "unsupported reasoning.effort \"max\" (allowed: minimal|low|medium|high)"},
      {[](auto& in) { in.Caching = "on"; }, "unsupported caching.type \"on\" (allowed: enabled|disabled)"},
      {[](auto& in) { in.Thinking = "on"; }, "unsupported thinking.type \"on\" (allowed: auto|enabled|disabled)"},
      {[](auto& in) { in.TextFormat = "yaml"; },
       "unsupported text.format.type \"yaml\" (allowed: text|json_object|json_schema)"},
  };
  for (const auto& c : cases) {
    auto fresh = NoCatalog();
    inv = fresh;
    svc = NewService(inv);
    CreateResponsesInput in;
    in.Model = "m1";
    in.Prompt = "p";
    c.fill(in);
    auto r = svc->CreateResponses(ctx, in);
    ASSERT_FALSE(r) << c.text;
    // The single and the streamed call share the request builder, so their messages differ just in
    // the operation name at the front.
    EXPECT_EQ(r.error().Text(), "zarnruntime.create_responses: zarn runtime: " + c.text);
    Error err = svc->StreamResponses(ctx, in, nullptr);
    EXPECT_EQ(err.Text(), "zarnruntime.create_responses_stream: zarn runtime: " + c.text);
    // The lookup in the catalogue may have happened by now, so the check is on the bodies of the
    // two chat operations and not on the whole list of calls.
    EXPECT_TRUE(inv->Bodies("CreateResponses").empty()) << c.text;
    EXPECT_TRUE(inv->Bodies("CreateResponsesStream").empty()) << c.text;
  }
}

TEST_F(ChatServiceTest, AnswerBecomesTheCompactResult) {
  // The answer mixes a reasoning item, a message with a reasoning part inside it, and a function
  // call, so that the sorting of text is seen at both the item and the part level.
  inv->Always("CreateResponses", json::parse(R"({
    "id":"r1","object":"response","status":"completed","created_at":1700000000,"model":"m1-250101",
    "store":true,"expire_at":1800000000,"previous_response_id":"r0",
    "caching":{"type":"enabled","prefix":true},"thinking":{"type":"enabled"},"reasoning":{"effort":"low"},
    "text":{"format":{"type":"json_object"}},
    "usage":{"input_tokens":10,"output_tokens":5,"total_tokens":15},
    "output":[
      {"type":"reasoning","summary":[{"type":"summary_text","text":"think "},{"type":"summary_text","text":" "}],
       "content":[{"type":"reasoning_text","text":"more"}]},
      {"type":"message","role":"assistant","content":[{"type":"output_text","text":"Hello"},
        {"type":"reasoning_note","text":"!"},{"type":"output_text","text":" world"}]},
      {"type":"function_call","name":"f","arguments":"{}","call_id":"c1"}
    ]})"));
  CreateResponsesInput in;
  in.Model = "m1";
  in.Prompt = "p";
  auto r = svc->CreateResponses(ctx, in);
  ASSERT_TRUE(r) << r.error().Text();
  // A reasoning item gives its content before its summary: "more", then "think ", while the blank
  // summary part is dropped. The message's "reasoning_note" part adds "!", which makes "morethink
  // !". The other two parts join to "Hello world". The function call is copied from the raw
  // answer, and its keys print in sorted order.
  EXPECT_EQ(Printed(*r),
            R"({"id":"r1","model":"m1-250101","content":"Hello world","reasoning_content":"morethink !",)"
            R"("usage":{"prompt_tokens":10,"completion_tokens":5,"total_tokens":15},)"
            R"("function_calls":[{"arguments":"{}","call_id":"c1","name":"f","type":"function_call"}],)"
            R"("object":"response","status":"completed","created_at":1700000000,"store":true,"expire_at":1800000000,)"
            R"("previous_response_id":"r0","caching":{"type":"enabled","prefix":true},"thinking":{"type":"enabled"},)"
            R"("reasoning":{"effort":"low"},"text_format":"json_object"})"
            "\n");
}

// The caching settings the answer echoes are printed as they came: a type
// name this build does not know, a prefix alone (false too), and nothing
// for an empty echo.
TEST_F(ChatServiceTest, CachingEchoIsPrintedAsItCame) {
  struct Case {
    std::string caching;  // the answer's "caching"
    std::string printed;  // what the result prints after "status" ("" for none)
  } cases[] = {
      {R"({"type":"enabled","prefix":true})", R"(,"caching":{"type":"enabled","prefix":true})"},
      {R"({"type":"Lasting"})", R"(,"caching":{"type":"Lasting"})"},
      {R"({"prefix":false})", R"(,"caching":{"prefix":false})"},
      {R"({})", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.caching);
    auto answers = NoCatalog();
    answers->On("CreateResponses", json::parse(R"({"id":"r1","status":"completed","output":[{"type":"message",)"
                                               R"("content":[{"type":"output_text","text":"Hi"}]}],"caching":)" +
                                               c.caching + "}"));
    // Designated initializers must follow the order in which the struct declares its members, so
    // Prompt stands before Model here and in the tests below.
    auto r = NewService(answers)->CreateResponses(ctx, CreateResponsesInput{.Prompt = "p", .Model = "m1"});
    ASSERT_TRUE(r) << r.error().Text();
    // Members without a value are not printed, so the caching text follows "status" directly. For
    // "{}" the answer has a caching object with neither type nor prefix; CreateResponses then
    // leaves the field unset and nothing is added.
    EXPECT_EQ(Printed(*r), R"({"id":"r1","content":"Hi","status":"completed")" + c.printed + "}\n");
  }
}

// Items, parts and names a later platform may send are read as the runtime
// reads what it knows: text parts under "content" and "summary" count by
// their types and the item's kind, and names are printed as they came.
TEST_F(ChatServiceTest, AnswersOfKindsTheRuntimeDoesNotKnowStillGiveTheirText) {
  // "reasoning_trace" contains "reasoning", so its "a" and "b" are reasoning text. In
  // "audio_transcript" the part types decide: "hi" is content and "r" is reasoning. The message's
  // summary is ignored, and an item with no type still gives its "?". The results are "hi!?" and
  // "abr".
  inv->Always("CreateResponses", json::parse(R"({"id":"r1","object":"response.v2","status":"done",
    "output":[
      {"type":"reasoning_trace","content":[{"type":"text","text":"a"}],"summary":[{"type":"summary_text","text":"b"}]},
      {"type":"audio_transcript","content":[{"type":"output_text","text":"hi"},{"type":"reasoning_text","text":"r"}]},
      {"type":"message","summary":[{"text":"not a message's"}],"content":[{"type":"output_text","text":"!"}]},
      {"content":[{"type":"output_text","text":"?"}]}
    ]})"));
  auto r = svc->CreateResponses(ctx, CreateResponsesInput{.Prompt = "p", .Model = "m1"});
  ASSERT_TRUE(r) << r.error().Text();
  EXPECT_EQ(Printed(*r), R"({"id":"r1","content":"hi!?","reasoning_content":"abr","object":"response.v2","status":"done"})"
                         "\n");

  auto bad = NoCatalog();
  // A text that is a number is not skipped like a blank one: it fails the whole call with a decode
  // error, even for an item of an unknown kind.
  bad->Always("CreateResponses", json::parse(R"({"status":"completed","output":[{"type":"x","content":[{"text":5}]}]})"));
  auto refused = NewService(bad)->CreateResponses(ctx, CreateResponsesInput{.Prompt = "p", .Model = "m1"});
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().Text().starts_with("zarnruntime.create_responses: decode response: json: cannot unmarshal "
                                                 "number"))
      << refused.error().Text();
}

// A completed or blank status promises an answer, so an empty one is refused. The status is
// trimmed and compared without regard to case, so "Completed " counts as completed, and a text of
// two blanks counts as no text. A function call is enough of an answer, and an incomplete status
// is let through with its reason.
TEST_F(ChatServiceTest, AnswersWithoutTextAreRefusedUnlessIncompleteOrCalling) {
  struct Case {
    std::string name;
    json answer;
    std::string printed;  // empty: refused as invalid_response
  };
  const Case cases[] = {
      {"completed without text", json::parse(R"({"id":"r1","status":"Completed ","output":[]})"), ""},
      {"blank status without text", json::parse(R"({"id":"r1","output":[{"type":"message","content":[{"type":"output_text","text":"  "}]}]})"), ""},
      {"only a function call",
       json::parse(R"({"id":"r1","status":"completed","output":[{"type":"function_call","name":"f"}]})"),
       R"({"id":"r1","function_calls":[{"name":"f","type":"function_call"}],"status":"completed"})"},
      {"incomplete without text",
       json::parse(R"({"id":"r1","status":"incomplete","incomplete_details":{"reason":"max_output_tokens"}})"),
       R"({"id":"r1","status":"incomplete","incomplete_details":{"reason":"max_output_tokens"}})"},
  };
  for (const auto& c : cases) {
    auto fresh = NoCatalog();
    fresh->Always("CreateResponses", c.answer);
    auto r = NewService(fresh)->CreateResponses(ctx, CreateResponsesInput{.Prompt = "p", .Model = "m1"});
    if (c.printed.empty()) {
      ASSERT_FALSE(r) << c.name;
      const auto* ee = output::AsExitError(r.error());
      ASSERT_NE(ee, nullptr) << c.name;
      // Code 1 marks a bad reply from the platform, where input refused by the service itself
      // gives 2.
      EXPECT_EQ(ee->Code, 1);
      EXPECT_EQ(ee->Detail->Type, "invalid_response");
      // The message ends with the whole raw answer in compact form, so the reader of the error
      // sees what was received.
      EXPECT_EQ(ee->Detail->Message, "zarnruntime.create_responses (zarn_runtime/CreateResponses): responses reply "
                                     "had no assistant text; raw_response=" +
                                         jsonx::Marshal(c.answer));
      EXPECT_EQ(ee->Detail->Hint, "rerun with `--debug` to inspect the full transport request/response logs");
    } else {
      ASSERT_TRUE(r) << c.name << ": " << r.error().Text();
      EXPECT_EQ(Printed(*r), c.printed + "\n") << c.name;
    }
  }
}

TEST_F(ChatServiceTest, PlatformErrorsAreTranslated) {
  // One metadata object is reused with a new code before each MakeError, so the errors have to
  // take its values at the time of the call. The transport stays the same for them.
  apis::ResponseMetadataError md;
  md.Transport = "zarnruntime";
  md.Code = "InvalidEndpointOrModel.NotFound";
  Error not_found = apis::MakeError(md);
  md.Code = "InvalidParameter.PreviousResponseNotFound";
  Error no_previous = apis::MakeError(md);
  md.Code = "InputTextSensitiveContentDetected";
  Error moderated = apis::MakeError(md);
  // Of the errors built here, this one has the type from which translateResponsesErr reads an HTTP
  // status; for the others the status passed on is 0.
  Error empty_404 = halvex::zarnruntime::model::NewRequestError(404, Error::New("empty body"), "");
  md.Code = "Other";
  Error other = apis::MakeError(md);

  struct Case {
    std::string name;
    Error answer;
    std::vector<std::string> inputs;
    std::string type;  // empty: unchanged
    std::string message;
  };
  std::string photo = File("a.png");
  std::string pdf = File("a.pdf");
  // The 404 is translated when the request has inputs, and the message names the kind of the
  // first: image for the png, document or file for the pdf. The same 404 without inputs stays as
  // it was, as does an error with a code the translation does not know.
  const Case cases[] = {
      {"model not found names the callable id", not_found, {}, "model_not_found",
       "model \"m1\" 在控制面可见,但当前账号/地区/project 数据面 not found (BFF: InvalidEndpointOrModel.NotFound)"},
      {"previous response", no_previous, {}, "previous_response_not_found",
       "previous_response_id \" r0\" 在服务端不存在 (BFF: InvalidParameter.PreviousResponseNotFound)"},
      {"moderation", moderated, {}, "content_moderation",
       "输入文本被合规系统拦截 (BFF: InputTextSensitiveContentDetected)"},
      {"empty 404 with an image", empty_404, {"@" + photo}, "unsupported_input_modality",
       "数据面对含图像输入的请求返回 404 (空 body / request_id 为空), 当前 profile/plan 可能不支持该输入模态"},
      {"empty 404 with a document", empty_404, {"@" + pdf}, "unsupported_input_modality",
       "数据面对含文档/文件输入的请求返回 404 (空 body / request_id 为空), 当前 profile/plan 可能不支持该输入模态"},
      {"empty 404 without inputs", empty_404, {}, "", ""},
      {"another code", other, {}, "", ""},
  };
  // Both calls pass their errors through the same translation, so one table serves for the two of
  // them.
  for (bool stream : {false, true}) {
    for (const auto& c : cases) {
      auto fresh = NoCatalog();
      if (stream) {
        fresh->OnStream("CreateResponsesStream", {}, c.answer);
      } else {
        fresh->On("CreateResponses", Fail(c.answer));
      }
      // The previous response id is set in every case but shows up in one message, where it is
      // quoted with its leading blank, as typed and not as trimmed for the request.
      CreateResponsesInput in{.Prompt = "p", .Model = "m1", .Inputs = c.inputs, .PreviousResponseID = " r0"};
      Error err = stream ? NewService(fresh)->StreamResponses(ctx, in, nullptr)
                         : NewService(fresh)->CreateResponses(ctx, in).error();
      ASSERT_TRUE(err) << c.name;
      const auto* ee = output::AsExitError(err);
      if (c.type.empty()) {
        EXPECT_EQ(ee, nullptr) << c.name;
        // An error that is not translated must still be found by IsError, so that callers can
        // recognise the platform's own error.
        EXPECT_TRUE(IsError(err, c.answer)) << c.name;
        continue;
      }
      ASSERT_NE(ee, nullptr) << c.name << ": " << err.Text();
      EXPECT_EQ(ee->Code, 1) << c.name;
      EXPECT_EQ(ee->Detail->Type, c.type) << c.name;
      EXPECT_EQ(ee->Detail->Message, c.message) << c.name;
    }
  }
}

TEST(ChatStreamDecode, EventsBecomeDeltas) {
  // A member that a case does not name stays empty and is still compared, so text placed in the
  // wrong member fails the case. The usage array holds input, output and total tokens, in that
  // order.
  struct Want {
    std::string content, reasoning, args, final_id, final_content, final_reasoning;
    std::optional<std::array<int64_t, 3>> usage;
    bool incomplete = false;
  };
  struct Case {
    std::string data;
    std::optional<Want> want;  // none: no delta
  };
  // "response.created" takes usage from the event itself, "response.completed" from inside its
  // response. A usage that cannot be read inside the response is left out and the event is kept.
  // The audio delta is no known kind of text, so just its type and raw text survive, whereas a
  // delta that is a number drops the event.
  const Case cases[] = {
      {R"({"type":"response.output_text.delta","delta":"Hi"})", Want{.content = "Hi"}},
      {R"({"type":"response.reasoning_summary_text.delta","delta":"hmm"})", Want{.reasoning = "hmm"}},
      {R"({"type":"response.function_call_arguments.delta","delta":"{\"a\""})", Want{.args = "{\"a\""}},
      {R"({"type":"response.audio.delta","delta":"AAAA"})", Want{}},
      {R"({"type":"response.output_text.done","text":"Hi!"})", Want{.final_content = "Hi!"}},
      {R"({"type":"response.reasoning_text.done","text":"all"})", Want{.final_reasoning = "all"}},
      {R"({"type":"response.created","response":{"id":"r9"},"usage":{"input_tokens":1,"output_tokens":2,"total_tokens":3}})",
       Want{.final_id = "r9", .usage = std::array<int64_t, 3>{1, 2, 3}}},
      {R"({"type":"response.completed","response":{"id":"r1","usage":{"input_tokens":4,"output_tokens":5,"total_tokens":9}}})",
       Want{.final_id = "r1", .usage = std::array<int64_t, 3>{4, 5, 9}}},
      {R"({"type":"response.completed","text":"ignored","response":{"id":"r1","usage":"bad"}})", Want{.final_id = "r1"}},
      {R"({"type":"response.incomplete","response":{"id":"r2"}})", Want{.final_id = "r2", .incomplete = true}},
      {"  [DONE]  ", std::nullopt},
      {"", std::nullopt},
      {"not json", std::nullopt},
      {"[1,2]", std::nullopt},
      {R"({"type":"response.output_text.delta","delta":5})", std::nullopt},
  };
  for (const auto& c : cases) {
    auto d = decodeResponseStreamDelta(c.data);
    if (!c.want) {
      EXPECT_FALSE(d) << c.data;
      continue;
    }
    ASSERT_TRUE(d) << c.data;
    // The raw event is the text without the blanks around it, not a rewritten form of the parsed
    // JSON.
    EXPECT_EQ(d->RawEvent, std::string(TrimSpace(c.data)));
    EXPECT_EQ(d->Content, c.want->content) << c.data;
    EXPECT_EQ(d->ReasoningContent, c.want->reasoning) << c.data;
    EXPECT_EQ(d->FunctionCallArgs, c.want->args) << c.data;
    EXPECT_EQ(d->FinalResponseID, c.want->final_id) << c.data;
    EXPECT_EQ(d->FinalContent, c.want->final_content) << c.data;
    EXPECT_EQ(d->FinalReasoning, c.want->final_reasoning) << c.data;
    EXPECT_EQ(d->Incomplete, c.want->incomplete) << c.data;
    // An assertion rather than an expectation, because the block below dereferences both
    // optionals.
    ASSERT_EQ(d->FinalUsage.has_value(), c.want->usage.has_value()) << c.data;
    if (d->FinalUsage) {
      // The outer parentheses keep the macro from splitting its argument at the commas inside the
      // braces.
      EXPECT_EQ((std::array<int64_t, 3>{d->FinalUsage->PromptTokens, d->FinalUsage->CompletionTokens,
                                        d->FinalUsage->TotalTokens}),
                *c.want->usage)
          << c.data;
    }
  }
}

// Delta events are read the cheap way where they are plain; the outcome is
// the full decoder's. A member holding a list (which the decoder skips)
// makes the same event go the full way, so each case is read both ways.
TEST(ChatStreamDecode, PlainDeltasReadAsTheFullDecoderReadsThem) {
  // Some events can be read the cheap way, such as the first. Others must be passed on by it:
  // repeated keys, escaped keys, keys that match a known member except for case, and numbers that
  // do not fit 64 bits, such as 92233720368547758070, or have a fraction, such as 1.5. The first
  // entry is used by position after the loop.
  const std::string cases[] = {
      R"({"type":"response_output_text_delta","content_index":0,"delta":"Hi \u003cb\u003e","output_index":0,"sequence_number":1})",
      // The runtime reader's own writing of a delta, and texts near it.
      R"({"type":"response_output_text_delta","content_index":2,"delta":"\"q\"\n\ud83d\ude00 \ud83d \/","item_id":"m\u003c1","output_index":0,"sequence_number":-0})",
      R"({"type":"response_output_text_delta","content_index":0,"delta":"","output_index":0,"sequence_number":1})",
      R"({"type":"response_output_text_delta","content_index":0,"delta":"x","output_index":0,"sequence_number":1,"delta":"y"})",
      R"({"type":"response_output_text_delta","content_index":0,"delta":"x","output_index":0,"sequence_number":92233720368547758070})",
      R"({"type":"response_output_text_delta","content_index":00,"delta":"x","output_index":0,"sequence_number":1})",
      R"({"type":"response_output_text_delta","content_index":0,"delta":"a\qb","output_index":0,"sequence_number":1})",
      "{\"type\":\"response_output_text_delta\",\"content_index\":0,\"delta\":\"a\tb\",\"output_index\":0,\"sequence_number\":1}",
      R"({"delta":"\"q\"\n\ud83d\ude00 \ud83d \/","type":"response.output_text.delta"})",
      "{\"type\":\"response.output_text.delta\",\"delta\":\"\xff bad \xe2\x80\xa8\"}",
      R"({"type":"response.reasoning_summary_text.delta","delta":"hmm","n":null,"ok":true})",
      R"({"type":"response.function_call_arguments.delta","delta":"{\"a\"","item_id":"fc_1"})",
      R"({"type":"response.audio.delta","delta":"AAAA"})",
      R"({"type":"Response.Output_Text.Delta","delta":"case"})",
      R"({"type":"response.output_text.delta","delta":""})",
      R"({"type":"response.output_text.delta","delta":"a","delta":"b"})",
      R"({"type":"response.output_text.delta","type":"response.reasoning_summary_text.delta","delta":"b"})",
      R"({"type":"response.output_text.delta","Delta":"a"})",
      R"({"type":"response.output_text.delta","delta":"a","DELTA":"b"})",
      R"({"TYPE":"response.reasoning.delta","type":"response.output_text.delta","delta":"a"})",
      R"({"type":"response.output_text.delta","d\u0065lta":"a","delta":"b"})",
      R"({"type":"response.output_text.delta","delta":"a","text":5})",
      R"({"type":"response.output_text.delta","delta":"a","usage":"x"})",
      R"({"type":"response.output_text.delta","delta":"a","Response":7})",
      R"({"type":"response.output_text.delta","delta":"a","n":1e400})",
      R"({"type":"response.output_text.delta","delta":"a","n":1.5})",
      R"({"type":"response.output_text.delta","delta":5})",
      R"({"type":7,"delta":"a"})",
      R"({"delta":"a"})",
      R"({"type":"response.output_text.delta","delta":"a",})",
  };
  const auto& text = DeltaText;
  for (const std::string& data : cases) {
    auto quick = decodeResponseStreamDelta(data);
    std::string full_data = data;
    // Inserted right after the opening brace, so {"type":... becomes {"zz":[0],"type":... and the
    // lean reader gives up at the list. The name "zz" matches no member the decoder reads, so
    // nothing else about the event changes.
    if (full_data.starts_with('{')) full_data.insert(1, R"("zz":[0],)");
    auto full = decodeResponseStreamDelta(full_data);
    EXPECT_EQ(text(quick), text(full)) << data;
    if (quick) {
      // Compared for the unchanged event alone, since the raw text of the other one carries the
      // added member.
      EXPECT_EQ(quick->RawEvent, data);
    }
  }
  auto plain = decodeResponseStreamDelta(cases[0]);
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->Content, "Hi <b>");
  EXPECT_EQ(plain->EventType, "response_output_text_delta");
}

TEST_F(ChatServiceTest, StreamHandsDeltasOverInOrderAndStopsOnTheCallbacksError) {
  // The "[DONE]" chunk stands before the last delta on purpose: it decodes to no delta and is
  // skipped, but does not end the stream, so "!" must still arrive. Four chunks therefore give
  // three callbacks.
  const std::vector<std::string> chunks = {R"({"type":"response.created","response":{"id":"r1"}})",
                                           R"({"type":"response.output_text.delta","delta":"Hi"})", "[DONE]",
                                           R"({"type":"response.output_text.delta","delta":"!"})"};
  // Scripts the same stream twice, once for each of the two StreamResponses calls in this test.
  inv->OnStream("CreateResponsesStream", chunks).OnStream("CreateResponsesStream", chunks);
  CreateResponsesInput in{.Prompt = "p", .Model = "m1"};
  std::vector<std::string> seen;
  ASSERT_FALSE(svc->StreamResponses(ctx, in, [&](const ChatStreamDelta& d) -> Error {
    seen.push_back(d.EventType + ":" + d.Content);
    return {};
  }));
  EXPECT_EQ(seen, (std::vector<std::string>{"response.created:", "response.output_text.delta:Hi",
                                            "response.output_text.delta:!"}));

  Error stop = Error::New("write: broken pipe");
  int calls = 0;
  // The first callback is for "response.created" and the second for "Hi", which returns the error.
  // A count that stays at 2 shows that the later "!" was not delivered.
  Error err = svc->StreamResponses(ctx, in, [&](const ChatStreamDelta&) -> Error { return ++calls == 2 ? stop : Error(); });
  // The callback's error goes through the same translation as platform errors and must still be
  // recognisable afterwards.
  EXPECT_TRUE(IsError(err, stop)) << err.Text();
  EXPECT_EQ(calls, 2);
}

// A text delta the client hands over already read comes out as its text
// reads, empty or not, and leaves nothing behind in the events after it.
TEST_F(ChatServiceTest, StreamTakesDeltasHandedOverAsTheirTextReads) {
  const std::string head = R"({"type":"response_output_text_delta","content_index":0,"delta":)";
  const std::string tail = R"(,"output_index":0,"sequence_number":1})";
  const std::vector<apis::StreamEvent> events = {
      {"", R"({"type":"response.created","response":{"id":"r1"}})", std::nullopt},
      {"", head + R"("Hi \u003c\ud83d\ude00")" + tail, "Hi <\xf0\x9f\x98\x80"},
      {"", head + R"("")" + tail, ""},
      {"", R"({"type":"response.reasoning_summary_text.delta","delta":"hmm"})", std::nullopt},
      {"", head + R"("!")" + tail, "!"},
      {"", R"({"type":"response.completed","response":{"id":"r1","usage":{"input_tokens":1,"output_tokens":2,"total_tokens":3}}})",
       std::nullopt},
  };
  inv->OnStreamCall("CreateResponsesStream", [&](const Ctx&, const json&, const apis::StreamCallback& callback) -> Error {
    for (const auto& ev : events) {
      // Passes the callback's failure straight back, so an error from the service ends the stream
      // at that event.
      if (Error err = callback(ev)) return err;
    }
    return {};
  });
  std::vector<std::string> seen, want;
  ASSERT_FALSE(svc->StreamResponses(ctx, {.Prompt = "p", .Model = "m1"}, [&](const ChatStreamDelta& d) -> Error {
    // The text is copied inside the callback because the service fills one delta again and again,
    // and its raw text is written from the event being handled at that moment.
    seen.push_back(DeltaText(d) + " raw=" + d.RawText());
    return {};
  }));
  // The expected lines come from decoding the text of the same events, so a delta handed over must
  // be indistinguishable from a decoded one. A reasoning event sits between the text deltas to
  // show anything that was carried over.
  for (const auto& ev : events) want.push_back(DeltaText(decodeResponseStreamDelta(ev.Data)) + " raw=" + ev.Data);
  EXPECT_EQ(seen, want);
  EXPECT_TRUE(seen.at(1).starts_with("type=response_output_text_delta content=Hi <\xf0\x9f\x98\x80 reasoning= "))
      << seen.at(1);
}

TEST_F(ChatServiceTest, StreamNeedsAStreamingInvoker) {
  // The input has to be valid here: the check for streaming runs inside the model step, after the
  // input checks and before the catalogue is asked. The error comes back without an operation name
  // in front and is not an exit error.
  Error err = NewService(apis::WithoutStreaming(std::make_shared<ScriptedInvoker>()))->StreamResponses(ctx, {.Prompt = "p", .Model = "m1"}, nullptr);
  EXPECT_EQ(err.Text(), "responses stream is not supported by the configured invoker");
  EXPECT_EQ(output::AsExitError(err), nullptr);
}

TEST_F(ChatServiceTest, StoredResponseCalls) {
  // The answer includes "status" and "object", but the expected result does not: GetResponses
  // copies fewer members than CreateResponses does.
  inv->Always("GetResponses", json::parse(R"({"id":"r1","model":"m1","status":"completed","object":"response",
      "text":{"format":{"type":"text"}},"usage":{"input_tokens":1,"output_tokens":2,"total_tokens":3},
      "output":[{"type":"message","content":[{"type":"output_text","text":"Hi"}]},{"type":"function_call","name":"f"}]})"));
  auto got = svc->GetResponses(ctx, {" r1 ", {"message.input_image.image_url"}});
  ASSERT_TRUE(got) << got.error().Text();
  EXPECT_EQ(Printed(*got),
            R"({"id":"r1","model":"m1","content":"Hi","usage":{"prompt_tokens":1,"completion_tokens":2,"total_tokens":3},)"
            R"("function_calls":[{"name":"f","type":"function_call"}],"text_format":"text"})"
            "\n");
  EXPECT_EQ(inv->Bodies("GetResponses")[0], json::parse(R"({"id":"r1","include":["message.input_image.image_url"]})"));

  // A "deleted" of false is passed on as the platform's answer and is not turned into an error.
  inv->Always("DeleteResponse", {{"id", "r1"}, {"deleted", false}});
  auto del = svc->DeleteResponse(ctx, {"r1"});
  ASSERT_TRUE(del);
  EXPECT_EQ(jsonx::Write(reflect::ToJSON(*del), {.indent = 0}), "{\"id\":\"r1\",\"deleted\":false}\n");

  // An empty list is left unset in the result, so "data" is printed as null and not as [].
  inv->Always("ListResponseInputItems", {{"object", "list"}, {"data", json::array()}, {"has_more", false}});
  // The values are id, after, before, limit, order and include. The texts are trimmed, and the
  // blank "before" becomes empty and is missing from the body checked below.
  auto list = svc->ListResponseInputItems(ctx, {" r1 ", " i1 ", " ", 5, " asc ", {"a", "b"}});
  ASSERT_TRUE(list);
  EXPECT_EQ(jsonx::Write(reflect::ToJSON(*list), {.indent = 0}), "{\"object\":\"list\",\"data\":null,\"has_more\":false}\n");
  EXPECT_EQ(inv->Bodies("ListResponseInputItems")[0],
            json::parse(R"({"id":"r1","after":"i1","limit":5,"order":"asc","include":["a","b"]})"));

  // An id that is empty or turns empty when trimmed is refused by the three calls alike, as a
  // validation error.
  for (const auto& id : {"", "  "}) {
    const Error errs[] = {svc->GetResponses(ctx, {id, {}}).error(), svc->DeleteResponse(ctx, {id}).error(),
                          svc->ListResponseInputItems(ctx, {id}).error()};
    for (const auto& e : errs) {
      const auto* ee = output::AsExitError(e);
      ASSERT_NE(ee, nullptr);
      EXPECT_EQ(ee->Detail->Message, "response id is required");
      EXPECT_EQ(ee->Detail->Type, "validation");
    }
  }
  // Counts the three good calls above; the six with blank ids must not have reached the platform.
  EXPECT_EQ(inv->Calls().size(), 3u);
}

}  // namespace
}  // namespace zarn::experience
