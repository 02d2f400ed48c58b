/*
 * Runs the chat commands from command line to request against a scripted platform client, and
 * checks printed text, request bodies, telemetry and refusals. A test scripts the answers on a
 * ChatRun, calls Exec with the arguments, then reads back output, bodies and events. Output and
 * calls add up within one ChatRun, so the table tests that execute commands build a new one for
 * each case. FlushedBuf tells flushed text from text merely written, which is how the tests see
 * that stream pieces arrive without delay. The last two tests call the helper functions directly.
 */
#include "shortcuts/workflows/chat.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "base/jsonx/json.h"
#include "internal/cmdutil/fixed_factory.h"
#include "internal/output/exit.h"
#include "internal/apis/testing_fakes.h"
#include "internal/service/experience/understand.h"
#include "tests/common/temp_dir.h"
#include "tests/common/temp_home.h"
#include "internal/service/experience/experience.h"

namespace zarn::workflows {
namespace {

using apis::ScriptedInvoker;
using nlohmann::json;

// Standard output as a reader on a pipe sees it: only what was flushed.
class FlushedBuf : public std::stringbuf {
 public:
  // The whole output as it stood at the last flush. It lags behind str() whenever something was
  // written and not yet flushed.
  std::string flushed;

 protected:
  // Called through ostream::flush. The 0 reports success; -1 would set the stream's bad bit, and
  // StreamPrinter would then return its "output closed" error.
  int sync() override {
    flushed = str();
    return 0;
  }
};

// A root with the global flags and the chat records over a fixed factory
// whose platform client is scripted; telemetry is recorded.
struct ChatRun {
  store::files::TempHome home;
  testutil::TempDir dir;
  // Shared with the factory's client, so a test can script answers before Exec and read the
  // recorded calls after it.
  std::shared_ptr<ScriptedInvoker> inv;
  std::shared_ptr<cmdutil::FixedFactory> factory = std::make_shared<cmdutil::FixedFactory>();
  std::unique_ptr<cmdtree::Command> root = std::make_unique<cmdtree::Command>("zarncli", "root");
  // Declared ahead of `out`, which is built over it, because members are initialized in the order
  // of declaration.
  FlushedBuf out_buf;
  std::ostream out{&out_buf};
  std::ostringstream err;
  // Grows in step with `extras`: every tracked event adds one entry to both, so equal indexes
  // belong to the same event.
  std::vector<std::string> events;
  std::vector<std::map<std::string, std::string>> extras;

  ChatRun() : inv(std::make_shared<ScriptedInvoker>()) {
    // Points the home directory at a temporary one, so no test depends on files of the user who
    // runs it.
    factory->env.home = home.path();
    inv->Allow("ZarnModels", Fail(std::string("no catalog")));  // the catalogue, looked up in passing
    core::CliConfig cfg;
    cfg.APIKey = "k";
    cfg.ProfileName = "p1";
    cfg.Type = "platform";
    factory->config = cfg;
    // Only the invoker is scripted. The bodies the tests compare are thus what the commands and
    // the service layer really built.
    factory->invoker = cmdutil::PlatformClient(inv);
    root->SetOut(&out);
    root->SetErr(&err);
    cmdutil::RegisterGlobalFlags(root->PersistentFlags(), *factory->globals);
    ChatDeps seams;
    // Captures `this`, so the ChatRun has to stay alive and in place for as long as its commands
    // can run.
    seams.track = [this](const Env&, const core::CliConfig*, std::string_view event, const evtra::EventProps* props) {
      events.push_back(std::string(event));
      // The properties are copied, since the pointer leads to a local of the tracking function
      // that is gone after the call.
      extras.push_back(props ? props->Extra : std::map<std::string, std::string>{});
    };
    common::RegisterAll(*root, ChatShortcutsWith(seams), common::FactoryBinding(factory));
  }

  Error Exec(std::vector<std::string> args) { return root->Execute(args); }
  // Everything written so far, flushed or not; tests that care about the difference read
  // `out_buf.flushed` as well.
  std::string Out() { return out_buf.str(); }
  std::string File(const std::string& name, const std::string& body) {
    std::string path = dir.Path() + "/" + name;
    // The temporary stream is closed at the end of this statement, so the content is on disk
    // before the path is returned.
    std::ofstream(path) << body;
    return path;
  }
  // The requests that reached the data plane (catalogue lookups left out).
  std::vector<ScriptedInvoker::Call> DataPlaneCalls() {
    std::vector<ScriptedInvoker::Call> out;
    // Tests of live refusals use this list and not Calls(), because a catalogue lookup may be
    // recorded even when no model request was sent.
    for (auto& c : inv->Calls()) {
      if (c.target != "ZarnModels") out.push_back(c);
    }
    return out;
  }
};

// The platform's form of an answer. Its input_tokens and output_tokens are expected back as
// prompt_tokens and completion_tokens in the printed record.
const json kAnswer = json::parse(R"({"id":"r1","object":"response","status":"completed","model":"m1",
    "usage":{"input_tokens":3,"output_tokens":2,"total_tokens":5},
    "output":[{"type":"message","content":[{"type":"output_text","text":"Hello!"}]}]})");

TEST(ChatCommand, PrintsTheResultRecordAndTracksSuccess) {
  ChatRun r;
  r.inv->Always("CreateResponses", kAnswer);
  // The second argument has spaces around it to show how the prompt is joined: one space goes
  // between the arguments and only the ends are trimmed, which leaves two spaces in "hello
  // there".
  ASSERT_FALSE(r.Exec({"+chat", "hello", " there ", "--model", "m1", "--no-progress"}));
  // Compared as text and not as parsed JSON, so key order, indentation and the final line break
  // are checked too.
  EXPECT_EQ(r.Out(),
            "{\n  \"id\": \"r1\",\n  \"model\": \"m1\",\n  \"content\": \"Hello!\",\n  \"usage\": {\n"
            "    \"prompt_tokens\": 3,\n    \"completion_tokens\": 2,\n    \"total_tokens\": 5\n  },\n"
            "  \"object\": \"response\",\n  \"status\": \"completed\"\n}\n");
  EXPECT_EQ(r.inv->Bodies("CreateResponses")[0], json::parse(R"({"model":"m1","input":"hello  there"})"));
  EXPECT_EQ(r.events, (std::vector<std::string>{"chat_success"}));
  EXPECT_EQ(r.extras[0], (std::map<std::string, std::string>{{"model_id", "m1"}, {"multimodal", "false"}}));
  // With --no-progress nothing at all may reach stderr.
  EXPECT_EQ(r.err.str(), "");
}

TEST(ChatCommand, StreamPrintsDeltasAsTheyCome) {
  const std::string hi = R"({"type":"response.output_text.delta","delta":"Hi"})";
  const std::string bang = R"({"type":"response.output_text.delta","delta":"!"})";
  const std::string think = R"({"type":"response.reasoning_summary_text.delta","delta":"hmm"})";
  const std::string args1 = R"({"type":"response.function_call_arguments.delta","delta":"{\"a\""})";
  const std::string args2 = R"({"type":"response.function_call_arguments.delta","delta":":1}"})";
  const std::string done = R"({"type":"response.completed","response":{"id":"r1"}})";
  struct Case {
    std::string name;
    std::vector<std::string> chunks;
    std::vector<std::string> extra_flags;
    std::string want;
  };
  // Between them the cases cover each heading rule: no heading for an answer alone, both headings
  // after reasoning, and a line break before the tool label only if text came first. In the raw
  // case "[DONE]" leaves no line, while the event after it is still printed.
  const Case cases[] = {
      {"answer only", {hi, bang, done, "[DONE]"}, {}, "Hi!\n"},
      {"reasoning first", {think, hi, bang}, {}, "Thinking:\nhmm\n\nResponse:\nHi!\n"},
      {"tool call after an answer", {hi, args1, args2}, {}, "Hi\n[Tool args] {\"a\":1}\n"},
      {"tool call alone", {args1, args2}, {}, "[Tool args] {\"a\":1}\n"},
      {"raw events, one a line, no closing break", {hi, "[DONE]", done}, {"--include-events"}, hi + "\n" + done + "\n"},
  };
  for (const auto& c : cases) {
    ChatRun r;
    r.inv->OnStream("CreateResponsesStream", c.chunks);
    std::vector<std::string> args = {"+chat", "hello", "--model", "m1", "--stream"};
    args.insert(args.end(), c.extra_flags.begin(), c.extra_flags.end());
    ASSERT_FALSE(r.Exec(args)) << c.name;
    EXPECT_EQ(r.Out(), c.want) << c.name;
    // Equal to the full output only if the last write was followed by a flush, the closing line
    // break included.
    EXPECT_EQ(r.out_buf.flushed, c.want) << c.name << ": everything reached the reader";
    EXPECT_EQ(r.events, (std::vector<std::string>{"chat_success"})) << c.name;
    // The flag must also reach the body, not just select the streaming call.
    EXPECT_EQ(r.inv->Bodies("CreateResponsesStream")[0]["stream"], true);
  }
}

TEST(ChatCommand, EachDeltaIsFlushedBeforeTheNextArrives) {
  ChatRun r;
  // The stream checks, before each next chunk, what the reader has seen.
  std::vector<std::string> seen_before_chunk;
  // The callback prints and flushes before it returns, so the snapshot taken ahead of the second
  // chunk already holds the first delta.
  r.inv->OnStreamCall("CreateResponsesStream", [&](const Ctx&, const json&, const apis::StreamCallback& callback) {
    for (const char* delta : {"Hi", "!"}) {
      seen_before_chunk.push_back(r.out_buf.flushed);
      json ev = {{"type", "response.output_text.delta"}, {"delta", delta}};
      if (Error e = callback(apis::StreamEvent{"", ev.dump()})) return e;
    }
    return Error();
  });
  ASSERT_FALSE(r.Exec({"+chat", "hello", "--model", "m1", "--stream"}));
  // Nothing before "Hi" and "Hi" before "!". If the output were flushed only at the end, the
  // second snapshot would still be empty.
  EXPECT_EQ(seen_before_chunk, (std::vector<std::string>{"", "Hi"}));
  EXPECT_EQ(r.out_buf.flushed, "Hi!\n");
}

TEST(ChatCommand, StreamErrorsComeBackAndKeepWhatWasPrinted) {
  ChatRun r;
  // The script delivers one delta and then fails, so the error arrives after part of the answer
  // was printed.
  r.inv->OnStream("CreateResponsesStream", {R"({"type":"response.output_text.delta","delta":"Hi"})"},
                Error::New("connection reset"));
  Error err = r.Exec({"+chat", "hello", "--model", "m1", "--stream"});
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Text(), "zarnruntime.create_responses_stream: connection reset");
  // No line break follows "Hi", because the closing break belongs to finished streams; the failed
  // run records no success event either.
  EXPECT_EQ(r.Out(), "Hi");
  EXPECT_TRUE(r.events.empty());
}

TEST(ChatCommand, RequestFlagsReachTheRequest) {
  testutil::TempDir dir;
  // Kept in a directory of its own, because the table needs the path before any case has built its
  // ChatRun.
  std::string schema = dir.Path() + "/schema.json";
  std::ofstream(schema) << R"({"type":"object"})";
  struct Case {
    std::vector<std::string> flags;
    json body;
  };
  // The first case mixes spellings: "JSON_SCHEMA" and "High" are sent in lower case, " 0.5 " is
  // trimmed to a number, an empty --top-p is left out and --store=false is sent as an explicit
  // false. The second drops the blank --tools entry and shows that a false --cache-prefix may go
  // with a token cap.
  const Case cases[] = {
      {{"--text-format", "JSON_SCHEMA", "--text-schema", schema, "--text-strict", "--temperature", " 0.5 ", "--top-p",
        "", "--store=false", "--instructions", "be brief", "--previous-response-id", "r0", "--reasoning-effort",
        "High", "--thinking", "enabled", "--expire-at", "1700000000", "--tool-choice", "auto", "--caching", "enabled"},
       json::parse(R"({"model":"m1","input":"p","temperature":0.5,"store":false,
          "instructions":"be brief","previous_response_id":"r0","reasoning":{"effort":"high"},
          "thinking":{"type":"enabled"},"expire_at":1700000000,"tool_choice":"auto","caching":{"type":"enabled"},
          "text":{"format":{"type":"json_schema","name":"zarncli_response","strict":true,"schema":{"type":"object"}}}})")},
      {{"--tools", "web_search", "--tools", " ", "--max-tool-calls", "2", "--cache-prefix=false",
        "--max-output-tokens", "100"},
       json::parse(R"({"model":"m1","input":"p","tools":[{"type":"web_search"}],"max_tool_calls":2,
          "caching":{"prefix":false},"max_output_tokens":100})")},
      // The schema name goes only with json_schema.
      {{"--text-format", "json_object", "--text-schema-name", "x"},
       json::parse(R"({"model":"m1","input":"p","text":{"format":{"type":"json_object"}}})")},
  };
  for (const auto& c : cases) {
    ChatRun r;
    r.inv->Always("CreateResponses", kAnswer);
    std::vector<std::string> args = {"+chat", "p", "--model", "m1"};
    args.insert(args.end(), c.flags.begin(), c.flags.end());
    ASSERT_FALSE(r.Exec(args)) << c.body.dump();
    // The whole body is compared, so a field that should have been left out fails the case as
    // surely as a wrong value.
    EXPECT_EQ(r.inv->Bodies("CreateResponses")[0], c.body);
  }
}

TEST(ChatCommand, RefusalsComeBeforeAnyRequest) {
  // Serves only to hold the input files; the commands run on a fresh ChatRun for each case.
  ChatRun files;
  std::string fn_tools = files.File("fn.json", R"([{"type":"function","name":"f","parameters":{}}])");
  std::string object = files.File("obj.json", R"({"type":"function"})");
  // The first entry is a valid tool, which shows that a single bad entry refuses the whole file.
  std::string mixed = files.File("mixed.json", R"([{"type":"web_search"}, "x"])");
  std::string broken = files.File("broken.json", "[");
  std::string not_json = files.File("schema.txt", "type: object");
  std::string missing = files.dir.Path() + "/none.json";
  struct Case {
    std::vector<std::string> flags;
    int code;  // 0: a plain error
    std::string type, message, hint;
  };
  // Most of these are refused while the request is being put together. The schema that is not JSON
  // gets further, since its bytes are read unparsed, and fails when the request is encoded, still
  // ahead of any model call.
  const Case cases[] = {
      {{"--tools-file", fn_tools, "--max-tool-calls", "2"}, 2, "unsupported",
       "--max-tool-calls is only honored by built-in tools (e.g. web_search)",
       "drop --max-tool-calls when --tools-file (function tools) is used; rely on the model's natural stop instead"},
      {{"--cache-prefix", "--max-output-tokens", "10"}, 2, "unsupported",
       "--cache-prefix cannot be combined with --max-output-tokens",
       "drop --max-output-tokens to keep prefix-cache mode, or drop --cache-prefix to keep the token cap"},
      {{"--text-format", " json_schema "}, 0, "", "--text-format=json_schema requires --text-schema <path>", ""},
      {{"--text-format", "json_schema", "--text-schema", missing}, 0, "",
       "read --text-schema \"" + missing + "\": open " + missing + ": no such file or directory", ""},
      {{"--text-format", "json_schema", "--text-schema", not_json}, 0, "",
       "zarnruntime.create_responses: encode request: json: error calling MarshalJSON for type json.RawMessage: "
       "invalid character 'y' in literal true (expecting 'r')",
       ""},
      {{"--temperature", "warm"}, 0, "", "invalid --temperature \"warm\": must be a number", ""},
      {{"--top-p", "1..0"}, 0, "", "invalid --top-p \"1..0\": must be a number", ""},
      {{"--tools-file", missing}, 0, "",
       "read --tools-file \"" + missing + "\": open " + missing + ": no such file or directory", ""},
      {{"--tools-file", object}, 0, "",
       "parse --tools-file \"" + object +
           "\": json: cannot unmarshal object into Go value of type []map[string]interface {} (expect a JSON array "
           "of tool objects)",
       ""},
      {{"--tools-file", mixed}, 0, "",
       "parse --tools-file \"" + mixed +
           "\": json: cannot unmarshal string into Go value of type map[string]interface {} (expect a JSON array of "
           "tool objects)",
       ""},
      {{"--tools-file", broken}, 0, "",
       "parse --tools-file \"" + broken + "\": unexpected end of JSON input (expect a JSON array of tool objects)", ""},
  };
  for (const auto& c : cases) {
    ChatRun r;
    std::vector<std::string> args = {"+chat", "p", "--model", "m1"};
    args.insert(args.end(), c.flags.begin(), c.flags.end());
    Error err = r.Exec(args);
    ASSERT_TRUE(err) << c.message;
    // Null for a plain error. Cases with a code need the structured kind, and the others must not
    // have it.
    const auto* ee = output::AsExitError(err);
    if (c.code) {
      // An ASSERT, because the lines below dereference the pointer.
      ASSERT_NE(ee, nullptr) << c.message;
      EXPECT_EQ(ee->Code, c.code);
      EXPECT_EQ(ee->Detail->Type, c.type);
      EXPECT_EQ(ee->Detail->Message, c.message);
      EXPECT_EQ(ee->Detail->Hint, c.hint);
    } else {
      EXPECT_EQ(ee, nullptr) << c.message;
      EXPECT_EQ(err.Text(), c.message);
    }
    EXPECT_TRUE(r.DataPlaneCalls().empty()) << c.message;
    EXPECT_EQ(r.Out(), "");
  }
}

TEST(ChatCommand, DryRunPreviewsTheRequest) {
  ChatRun r;
  // --stream only adds a field to the preview here; a dry run opens no stream.
  ASSERT_FALSE(r.Exec({"+chat", "hi", "--model", "m1", "--dry-run", "--stream", "--tools", "web_search", "--input",
                       "https://cdn.example/a.png", "--reasoning-effort", "low", "--text-format", "text"}));
  EXPECT_EQ(jsonx::Parse(r.Out()).value(), json::parse(R"({"dry_run":true,"validated":true,"would_send":{
      "model":"m1","prompt":"hi","inputs":["https://cdn.example/a.png"],"tools":[{"type":"web_search"}],
      "reasoning_effort":"low","text_format":"text","stream":true}})"));
  // Calls() is read unfiltered, so the preview may not even look up the catalogue.
  EXPECT_TRUE(r.inv->Calls().empty());

  ChatRun blank;
  // Two spaces still count as an argument, so the command line is accepted and the refusal comes
  // from the dry run's own check.
  Error err = blank.Exec({"+chat", "  ", "--model", "m1", "--dry-run"});
  ASSERT_TRUE(err);
  EXPECT_EQ(output::AsExitError(err)->Detail->Message, "prompt is required");

  ChatRun refused;
  err = refused.Exec({"+chat", "p", "--model", "m1", "--dry-run", "--cache-prefix", "--max-output-tokens", "1"});
  EXPECT_EQ(output::AsExitError(err)->Detail->Type, "unsupported") << "the dry run applies the same refusals";
}

// The run works from its options record alone: a test hands the record
// instead of flags, and the same refusals apply before any request.
TEST(ChatCommand, RunFromOptionsRecord) {
  ChatRun r;
  common::RuntimeContext rc(*r.root, r.factory->globals, {}, r.factory);
  // The sampling numbers are left at their defaults, which must count as "not given" and not as an
  // error; the dry run further down would fail otherwise.
  ChatOptions opts{.prompt = "p", .model = "m1", .max_output_tokens = 10, .cache_prefix = true};
  // The seams are left out, so real telemetry would be used on success. Neither call in this test
  // gets that far: one is refused and the other is a dry run.
  Error err = runChat(Ctx::Background(), opts, rc);
  ASSERT_TRUE(err);
  EXPECT_EQ(output::AsExitError(err)->Detail->Type, "unsupported");
  EXPECT_TRUE(r.DataPlaneCalls().empty());

  // Clearing this one option removes the conflict; the token cap stays set and is accepted alone.
  opts.cache_prefix.reset();
  opts.dry_run = true;
  opts.tools = {"web_search"};
  ASSERT_FALSE(runChat(Ctx::Background(), opts, rc));
  EXPECT_EQ(jsonx::Parse(r.Out()).value(), json::parse(R"({"dry_run":true,"validated":true,"would_send":{
      "model":"m1","prompt":"p","tools":[{"type":"web_search"}]}})"));
  EXPECT_TRUE(r.DataPlaneCalls().empty());
}

TEST(ChatGroup, StoredResponses) {
  ChatRun r;
  r.inv->Always("GetResponses", kAnswer);
  // A comma does not split a value: "a,b" stays one entry, and only a repeated --include adds
  // another.
  ASSERT_FALSE(r.Exec({"chat", "get", "r1", "--include", "a,b", "--include", "c"}));
  EXPECT_EQ(r.inv->Bodies("GetResponses")[0], json::parse(R"({"id":"r1","include":["a,b","c"]})"));
  EXPECT_EQ(jsonx::Parse(r.Out()).value(), json::parse(R"({"id":"r1","model":"m1","content":"Hello!",
      "usage":{"prompt_tokens":3,"completion_tokens":2,"total_tokens":5}})"));

  ChatRun items;
  items.inv->Always("ListResponseInputItems", json::parse(R"({"object":"list","data":[{"id":"i2"}],"first_id":"i2",
      "last_id":"i2","has_more":true})"));
  ASSERT_FALSE(items.Exec({"chat", "list-input-items", "r1", "--after", "i1", "--limit", "2", "--order", "asc",
                           "--include", "image_url", "--include", "audio_url"}));
  // The limit must arrive as a number, and the values of --include in the order given.
  EXPECT_EQ(items.inv->Bodies("ListResponseInputItems")[0],
            json::parse(R"({"id":"r1","after":"i1","limit":2,"order":"asc","include":["image_url","audio_url"]})"));
  // Checked as text, because the record has to keep the platform's key order, which is not
  // alphabetical.
  EXPECT_EQ(items.Out(), "{\n  \"object\": \"list\",\n  \"data\": [\n    {\n      \"id\": \"i2\"\n    }\n  ],\n"
                         "  \"first_id\": \"i2\",\n  \"last_id\": \"i2\",\n  \"has_more\": true\n}\n");

  ChatRun del;
  del.inv->Always("DeleteResponse", {{"id", "r1"}, {"deleted", true}});
  ASSERT_FALSE(del.Exec({"chat", "delete", "r1"}));
  EXPECT_EQ(del.Out(), "{\n  \"id\": \"r1\",\n  \"deleted\": true\n}\n");

  ChatRun dry;
  ASSERT_FALSE(dry.Exec({"chat", "delete", "r1", "--dry-run"}));
  EXPECT_EQ(dry.Out(), "{\n  \"id\": \"r1\",\n  \"status\": \"dry_run\",\n  \"would_delete\": true\n}\n");
  // No answer was scripted for this run, and the preview must not ask for one.
  EXPECT_TRUE(dry.inv->Calls().empty());
}

TEST(UnderstandCommand, NamedSubSkillOrWholePrompt) {
  ChatRun named;
  // The extension is in upper case so that the "video" expected below also covers the lowering of
  // case.
  std::string clip = named.File("clip.MOV", "mov");
  named.inv->Always("CreateResponses", kAnswer);
  ASSERT_FALSE(named.Exec({"+understand", "video-summary", "by", "chapter", "--input", "@" + clip, "--no-progress"}));
  const auto& prompts = experience::builtinUnderstandPrompts();
  // Without --model the sub-skill supplies both the model and the instructions. Only the words
  // after the sub-skill's name make up the text part.
  EXPECT_EQ(named.inv->Bodies("CreateResponses")[0],
            json({{"model", "orlim-tolm-1-6"},
                  {"instructions", prompts.at("video-summary")},
                  {"input", json::parse(R"([{"role":"user","content":[{"type":"input_video","video_url":"file://)" +
                                        clip + R"("},{"type":"input_text","text":"by chapter"}]}])")}}));
  EXPECT_EQ(named.events, (std::vector<std::string>{"understand_success"}));
  // "model_id" is the model named in the scripted answer, not the one in the request body above.
  EXPECT_EQ(named.extras[0], (std::map<std::string, std::string>{
                                 {"model_id", "m1"}, {"modality", "video"}, {"task", "video-summary"}}));

  ChatRun routed;
  routed.inv->Always("CreateResponses", kAnswer);
  // "what" is not a sub-skill, so both words form the prompt. The clip still lies in the first
  // run's directory, so `named` has to stay in scope.
  ASSERT_FALSE(routed.Exec({"+understand", "what", "happens", "--input", "@" + clip, "--model", "m2", "--no-progress",
                            "--system-prompt-append", "short"}));
  json body = routed.inv->Bodies("CreateResponses")[0];
  EXPECT_EQ(body["model"], "m2");
  // The appended text follows the built-in prompt after an empty line and does not replace it.
  EXPECT_EQ(body["instructions"], prompts.at("video-qa") + "\n\nshort") << "routed by the input's kind";
  EXPECT_EQ(body["input"][0]["content"][1]["text"], "what happens");
  EXPECT_EQ(routed.extras[0], (std::map<std::string, std::string>{{"model_id", "m1"}, {"modality", "video"}}))
      << "no task when routed";
}

TEST(UnderstandCommand, StreamsWithoutToolArguments) {
  ChatRun r;
  std::string photo = r.File("p.png", "png");
  // The last chunk is a tool argument fragment. +chat would print it under a label; here it must
  // leave no trace.
  r.inv->OnStream("CreateResponsesStream", {R"({"type":"response.reasoning_text.delta","delta":"look"})",
                                          R"({"type":"response.output_text.delta","delta":"a cat"})",
                                          R"({"type":"response.function_call_arguments.delta","delta":"{}"})"});
  ASSERT_FALSE(r.Exec({"+understand", "image-caption", "--input", "@" + photo, "--stream"}));
  EXPECT_EQ(r.Out(), "Thinking:\nlook\n\nResponse:\na cat\n");
  EXPECT_EQ(r.extras[0], (std::map<std::string, std::string>{{"modality", "image"}, {"task", "image-caption"}}))
      << "the stream reports --model as given: none";
}

TEST(UnderstandCommand, RefusalsComeBeforeAnyRequest) {
  struct Case {
    std::vector<std::string> args;
    std::string type, message;
  };
  // The third case lacks an input file as well, yet the bad number is what gets reported, because
  // the run checks it before it calls the service.
  const Case cases[] = {
      {{"+understand", "describe this"}, "missing_sub_skill",
       "understand needs a sub-skill or an input file to auto-route"},
      {{"+understand", "asr"}, "missing_input", "asr requires an input file via --input"},
      {{"+understand", "asr", "--temperature", "x"}, "", "invalid --temperature \"x\": must be a number"},
  };
  for (const auto& c : cases) {
    ChatRun r;
    Error err = r.Exec(c.args);
    ASSERT_TRUE(err) << c.message;
    const auto* ee = output::AsExitError(err);
    if (c.type.empty()) {
      EXPECT_EQ(err.Text(), c.message);
    } else {
      ASSERT_NE(ee, nullptr);
      EXPECT_EQ(ee->Code, 2);
      EXPECT_EQ(ee->Detail->Type, c.type);
      EXPECT_EQ(ee->Detail->Message, c.message);
    }
    // Stricter than in the chat refusals: not even a catalogue lookup is allowed.
    EXPECT_TRUE(r.inv->Calls().empty()) << c.message;
  }
}

TEST(UnderstandModality, FirstInputsExtension) {
  struct Case {
    std::vector<std::string> inputs;
    std::string want;
  };
  // The cases aim at the edges of the parsing: a query or fragment after the extension, a second
  // input of another kind that must be ignored, a dot in a directory name, an unknown extension,
  // no input at all, and a doubled "@", of which one is removed and the other does no harm to the
  // extension.
  const Case cases[] = {
      {{" @clip.MOV?x=1 "}, "video"},   {{"https://h.example/a.b/photo.JPEG#f", "x.mp3"}, "image"},
      {{"talk.m4a"}, "audio"},          {{"@/docs/report.pdf"}, "doc"},
      {{"notes"}, ""},                  {{"dir.v2/notes"}, ""},
      {{"archive.zip"}, ""},            {{}, ""},
      {{"@@x.png"}, "image"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(understandModality(c.inputs), c.want) << (c.inputs.empty() ? "(none)" : c.inputs[0]);
  }
}

TEST(ChatTools, FunctionToolDetection) {
  EXPECT_TRUE(hasFunctionTool({json{{"type", " Function "}}}));
  // The second tool has no "type" and is recognized by its two keys; it also shows that the search
  // goes on past a built-in tool.
  EXPECT_TRUE(hasFunctionTool({json{{"type", "web_search"}}, json{{"name", "f"}, {"parameters", json::object()}}}));
  // A name without parameters is not enough.
  EXPECT_FALSE(hasFunctionTool({json{{"type", "web_search"}}, json{{"name", "f"}}}));
  // A type that is not text must be passed over without an exception.
  EXPECT_FALSE(hasFunctionTool({json{{"type", 1}}}));
}

}  // namespace
}  // namespace zarn::workflows
