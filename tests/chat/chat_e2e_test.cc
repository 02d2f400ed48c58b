// +chat, the chat group and +understand as an agent meets them: a fresh HOME,
// CI=true, no terminal, an API key and a base URL on the command line and a
// fake data plane behind them.
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <future>
#include <iostream>

#include "base/core/json_library.h"
#include "internal/service/experience/understand.h"
#include "tests/common/temp_dir.h"
#include "tests/e2e/envelope.h"
#include "tests/e2e/pty_runner.h"
#include "tests/e2e/runner.h"
#include "tests/fake/fake_server.h"

namespace zarn {
namespace {

using e2e::Envelope;

using namespace std::chrono_literals;
using nlohmann::json;

// Runs the command line tool as a child process against a fake data plane inside the test, then
// checks the exit code, the exact output, the error envelope and the requests the server recorded.
// Expectations are registered before the child starts, and Verify and Requests are read once it
// has ended. Tests with one exchange share the fixture's server through Run or Args, while the
// tables of streams start a server for each case, so that one case's requests don't count for the
// next. The delta builders supply the JSON that is framed as server-sent events.
const fake::Headers kJSON = {{"Content-Type", "application/json"}};

// One event of a streamed response, as the data plane writes it.
fake::Chunk Event(const json& data) { return {fake::SseEvent(data.dump(), data["type"].get<std::string>())}; }
// Passed through Event, the type field also becomes the event's name, so the two agree. Tests that
// frame the JSON themselves can leave the name out.
json TextDelta(const std::string& delta, int seq) {
  return {{"type", "response.output_text.delta"}, {"item_id", "msg_1"}, {"output_index", 0},
          {"content_index", 0}, {"delta", delta}, {"sequence_number", seq}};
}
// Differs from a text delta in its type and in having summary_index where that has content_index;
// the printer has to tell reasoning from answer text by such fields.
json ReasoningDelta(const std::string& delta, int seq) {
  return {{"type", "response.reasoning_summary_text.delta"}, {"item_id", "rs_1"}, {"output_index", 0},
          {"summary_index", 0}, {"delta", delta}, {"sequence_number", seq}};
}

// gtest builds a new fixture for each test, so the server's expectations, its recorded requests
// and the home directory start empty every time.
class ChatE2E : public ::testing::Test {
 protected:
  // The shared flags go at the end, so a caller's list still begins with the command and its
  // positionals. The base URL includes /api/v3, which is why the expected paths begin with it.
  std::vector<std::string> Args(std::vector<std::string> args) {
    args.insert(args.end(), {"--api-key", "k-test", "--base-url", data_plane_.BaseURL() + "/api/v3"});
    return args;
  }
  e2e::RunResult Run(std::vector<std::string> args) {
    return e2e::RunProcess({.args = Args(std::move(args)), .env = {{"CI", "true"}}, .time_limit = 60s, .home = home_.Path()});
  }
  // Gives JSON null when fewer than i + 1 requests arrived, so looking up a key in the result
  // yields null and the comparison fails without reading past the list. Parsing with exceptions
  // off turns a malformed body into a discarded value.
  json SentBody(size_t i) {
    auto sent = data_plane_.Requests();
    if (i >= sent.size()) return nullptr;
    return json::parse(sent[i].body, nullptr, false);
  }

  fake::FakeServer data_plane_;
  testutil::TempDir home_{"zarn-chat-e2e-"};
};

TEST_F(ChatE2E, ChatPrintsTheResultObject) {
  data_plane_.Expect().Method("POST").Path("/api/v3/responses").Respond(200, R"({
      "id":"resp_1","object":"response","status":"completed","created_at":1700000000,"model":"m1",
      "output":[{"type":"message","id":"msg_1","role":"assistant","status":"completed",
                 "content":[{"type":"output_text","text":"Hello!","annotations":[]}]}],
      "usage":{"input_tokens":3,"output_tokens":2,"total_tokens":5}})", kJSON);
  auto r = Run({"+chat", "hello", "--model", "m1"});
  ASSERT_EQ(r.exit_code, 0) << r;
  // Compared as text, so key order, the two-space indent and the last newline are all part of the
  // contract. The reply's input_tokens 3 and output_tokens 2 must come out as prompt_tokens and
  // completion_tokens.
  EXPECT_EQ(r.out,
            "{\n  \"id\": \"resp_1\",\n  \"model\": \"m1\",\n  \"content\": \"Hello!\",\n  \"usage\": {\n"
            "    \"prompt_tokens\": 3,\n    \"completion_tokens\": 2,\n    \"total_tokens\": 5\n  },\n"
            "  \"object\": \"response\",\n  \"status\": \"completed\",\n  \"created_at\": 1700000000\n}\n");
  data_plane_.Verify();
  auto body = SentBody(0);
  EXPECT_EQ(body["model"], "m1");
  EXPECT_EQ(body["input"], "hello");
  EXPECT_EQ(data_plane_.Requests()[0].Header("Authorization"), "Bearer k-test");
}

TEST_F(ChatE2E, StreamPrintsTheDeltas) {
  struct Case {
    std::string name;
    std::vector<fake::Chunk> events;
    std::string want;
  };
  // The closing event carries no output text, so what is printed can only have come from the
  // deltas. Its sequence number 9 leaves a gap after 2 or 3, which the reader has to accept.
  const json completed = {{"type", "response.completed"},
                          {"sequence_number", 9},
                          {"response", {{"id", "resp_1"}, {"object", "response"}, {"status", "completed"}, {"model", "m1"}}}};
  // The headings depend on reasoning being present: an answer alone prints bare, while a reasoning
  // delta brings "Thinking:" and, after a blank line, "Response:" before the first piece of the
  // answer.
  const Case cases[] = {
      {"answer only", {Event(TextDelta("Hi", 1)), Event(TextDelta("!", 2)), Event(completed)}, "Hi!\n"},
      {"reasoning first",
       {Event(ReasoningDelta("Let me think", 1)), Event(TextDelta("Hi", 2)), Event(TextDelta("!", 3)), Event(completed)},
       "Thinking:\nLet me think\n\nResponse:\nHi!\n"},
  };
  for (const auto& c : cases) {
    // A server for each case keeps Verify and request index 0 tied to this case's single call.
    fake::FakeServer plane;
    plane.Expect().Method("POST").Path("/api/v3/responses").Stream(c.events);
    auto r = e2e::RunProcess({.args = {"+chat", "hello", "--model", "m1", "--stream", "--api-key", "k-test",
                                       "--base-url", plane.BaseURL() + "/api/v3"},
                              .env = {{"CI", "true"}},
                              .time_limit = 60s,
                              .home = home_.Path()});
    ASSERT_EQ(r.exit_code, 0) << c.name << "\n" << r;
    EXPECT_EQ(r.out, c.want) << c.name;
    plane.Verify();
    auto body = json::parse(plane.Requests().at(0).body);
    EXPECT_EQ(body["stream"], true) << c.name;
  }
}

// The largest peak resident size of any child this test process has waited
// for, in MiB: an upper bound of the last child's own peak.
// Streams as servers really write them: keep-alive comments, CR line ends,
// event kinds newer than the tool, an error object with spaces in it.
TEST_F(ChatE2E, StreamReadsWhatServersSend) {
  struct Case {
    std::string name;
    std::vector<fake::Chunk> chunks;
    std::vector<std::string> extra_args;
    int code;
    std::string want_out;
    std::string want_message;  // the envelope's message when it fails
  };
  // No event name is passed here, unlike in Event, which leaves the type field inside the data to
  // tell what kind of event it is.
  const std::string hi = fake::SseEvent(TextDelta("Hi", 1).dump());
  const std::string bang = fake::SseEvent(TextDelta("!", 3).dump());
  // Kept as raw text because the output is compared with it byte for byte. Its keys are not in
  // alphabetical order, so parsing it into a sorted JSON object and printing that again would
  // change the line and fail the test.
  const std::string unknown = R"({"type":"response.brand_new_kind","sequence_number":2,"note":"new"})";
  // The event stream format allows a lone CR as a line end, so the blank line that closes an event
  // becomes two CRs in a row.
  auto cr = [](std::string s) {
    std::replace(s.begin(), s.end(), '\n', '\r');
    return s;
  };
  // None of these streams sends a completed event: the successful ones simply end after the last
  // delta and still exit with 0. In the error case "Hi" is expected without a newline, because the
  // failure comes before the final line end is written.
  const Case cases[] = {
      {"keep-alive comment first", {{": keepalive\n\n"}, {hi}, {": keepalive\n\n"}, {bang}}, {}, 0, "Hi!\n", ""},
      {"CR line ends", {{cr(hi)}, {cr(bang)}}, {}, 0, "Hi!\n", ""},
      {"unknown event kind between two deltas", {{hi}, {fake::SseEvent(unknown)}, {bang}}, {}, 0, "Hi!\n", ""},
      {"unknown event kind is still shown as an event",
       {{hi}, {fake::SseEvent(unknown)}, {bang}},
       {"--include-events"},
       0,
       "",  // checked below: three lines, the middle one as the server sent it
       ""},
      {"error object with spaces after the deltas",
       {{hi}, {"data: { \"error\": {\"message\": \"quota exhausted\", \"type\": \"rate_limit\", "
               "\"code\": \"QuotaExceeded\"}}\n\n"}},
       {},
       1,
       "Hi",
       "quota exhausted"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fake::FakeServer plane;
    plane.Expect().Method("POST").Path("/api/v3/responses").Stream(c.chunks);
    std::vector<std::string> args = {"+chat", "hello", "--model", "m1", "--stream", "--api-key", "k-test",
                                     "--base-url", plane.BaseURL() + "/api/v3"};
    args.insert(args.end(), c.extra_args.begin(), c.extra_args.end());
    auto r = e2e::RunProcess({.args = args, .env = {{"CI", "true"}}, .time_limit = 60s, .home = home_.Path()});
    ASSERT_EQ(r.exit_code, c.code) << r;
    if (c.extra_args.empty()) {
      EXPECT_EQ(r.out, c.want_out);
    } else {
      std::vector<std::string> lines;
      // Collects only lines closed by a newline; text after the last one would be dropped. Three
      // entries therefore mean three finished lines, one for each event.
      for (size_t at = 0, nl; (nl = r.out.find('\n', at)) != std::string::npos; at = nl + 1) {
        lines.push_back(r.out.substr(at, nl - at));
      }
      ASSERT_EQ(lines.size(), 3u) << r;
      EXPECT_EQ(json::parse(lines[0])["delta"], "Hi");
      EXPECT_EQ(lines[1], unknown);
      EXPECT_EQ(json::parse(lines[2])["delta"], "!");
    }
    if (!c.want_message.empty()) {
      EXPECT_NE(Envelope(r)["error"]["message"].get<std::string>().find(c.want_message), std::string::npos) << r;
    }
  }
}

// A streamed call answered with something that is not an event stream fails
// as the plain call would, with the start of what came, and reads no more
// of a line than the cap.
TEST_F(ChatE2E, StreamRefusesAnswersThatAreNotEventStreams) {
  // The opening piece starts a valid delta whose string never closes, and 20 MiB of filler follow
  // without a line end. The cap is 10 MiB (10485760 bytes), so the reader has to give up about
  // halfway.
  std::vector<fake::Chunk> endless_line = {{"data: {\"type\":\"response.output_text.delta\",\"delta\":\""}};
  for (int i = 0; i < 20; ++i) endless_line.push_back({std::string(1 << 20, 'x')});
  // Longer than the quoted part, to show the cut: the opening tags take 27 characters, so the 256
  // quoted ones are those tags and 229 of the 1000 'h's.
  const std::string html = "<!DOCTYPE html><html><body>" + std::string(1000, 'h') + "</body></html>";
  const std::string plain = R"({"id":"resp_1","object":"response","status":"completed"})";
  const std::string prefix = "zarnruntime.create_responses_stream (zarn_runtime/CreateResponsesStream): ";
  struct Case {
    std::string name;
    std::vector<fake::Chunk> chunks;
    fake::Headers headers;
    std::string want_message;  // the envelope's message up to the quoted body
    std::string want_head;     // the start of the body that the message quotes; "" when it quotes none
  };
  // Cases with empty headers go out as text/event-stream, as the third message shows. That one has
  // the right content type and a wrong body, so the header alone can't decide the matter.
  const Case cases[] = {
      {"HTML page", {{html}}, {{"Content-Type", "text/html"}},
       prefix + "reply is not an event stream (Content-Type \"text/html\"); raw_response=", html.substr(0, 256)},
      {"plain JSON", {{plain}}, {{"Content-Type", "application/json"}},
       prefix + "reply is not an event stream (Content-Type \"application/json\"); raw_response=", plain},
      {"plain JSON sent as an event stream", {{plain + "\n"}}, {},
       prefix + "reply is not an event stream (Content-Type \"text/event-stream\"); raw_response=", plain + "\n"},
      {"a 20 MB line without a line end", endless_line, {}, "event stream line exceeds 10485760 bytes", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fake::FakeServer plane;
    plane.Expect().Method("POST").Path("/api/v3/responses").Stream(c.chunks, 200, c.headers);
    auto r = e2e::RunProcess({.args = {"+chat", "hello", "--model", "m1", "--stream", "--api-key", "k-test",
                                       "--base-url", plane.BaseURL() + "/api/v3"},
                              .env = {{"CI", "true"}},
                              .time_limit = 120s,
                              .home = home_.Path()});
    EXPECT_EQ(r.exit_code, 1) << r;
    EXPECT_EQ(r.out, "");
    EXPECT_LT(r.err.size(), 4096u);
    json err = Envelope(r)["error"];
    // Falls back to an empty string when the message is missing or not a string, since get would
    // throw and hide the checks that follow.
    const std::string message = err["message"].is_string() ? err["message"].get<std::string>() : "";
    if (c.want_head.empty()) {
      EXPECT_NE(message.find(c.want_message), std::string::npos) << r;
    } else {
      EXPECT_EQ(err["type"], "invalid_response") << r;
      ASSERT_TRUE(message.starts_with(c.want_message)) << r;
      // The quoted body is itself a JSON string, so parsing the rest of the message undoes the
      // escaped quotes and newline. Anything left after the closing quote would make the parse
      // fail, so the message has to end there.
      EXPECT_EQ(json::parse(message.substr(c.want_message.size()), nullptr, false), c.want_head) << r;
    }
    EXPECT_LT(r.peak_rss_mib, 400) << "a child's peak resident size grew with the answer";
  }
}

// One event near the line cap costs a bounded multiple of its size: the
// child's peak grows by at most eight times the event over a run with a
// small event (the line buffer's growth and the pieces of the reply's reads
// account for the spread between runs). The sanitizer's quarantine, which would
// keep every freed buffer resident, is turned off for these children.
TEST_F(ChatE2E, OneLargeEventCostsABoundedMultipleOfItsSize) {
  // May be null when the variable is unset, and a std::string must not be built from a null
  // pointer; hence the fallback to "" below. The added option goes last because a later sanitizer
  // flag overrides an earlier one.
  const char* asan = std::getenv("ASAN_OPTIONS");
  // Each call registers its own expectation and runs one child, so the two measurements differ
  // only in the size of the delta. A failed exit prints standard error alone, as standard output
  // may hold megabytes.
  auto run = [&](size_t size) {
    const std::string delta(size, 'y');
    data_plane_.Expect().Method("POST").Path("/api/v3/responses").Stream({Event(TextDelta(delta, 1))});
    auto r = e2e::RunProcess(
        {.args = Args({"+chat", "hello", "--model", "m1", "--stream"}),
         .env = {{"CI", "true"}, {"ASAN_OPTIONS", std::string(asan ? asan : "") + ":quarantine_size_mb=0"}},
         .time_limit = 300s,
         .home = home_.Path()});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out.size(), size + 1);
    // With the size check above, this proves the output is the delta and one closing character:
    // the first byte that isn't 'y' sits at index size, the last position.
    EXPECT_EQ(r.out.find_first_not_of('y'), size);
    return r.peak_rss_mib;
  };
  // 9 MiB is 9437184 bytes, which leaves 1 MiB of the 10485760 for the JSON around the delta.
  constexpr size_t kEventMiB = 9;  // under the 10 MiB line cap with its framing
  const long base = run(1024);
  const long large = run(kEventMiB << 20);
  // The bound works out at 8 x 9 = 72 MiB above the run with a 1 KiB delta, so the tool's fixed
  // footprint cancels out.
  EXPECT_LT(large - base, static_cast<long>(8 * kEventMiB)) << "base " << base << " MiB, large " << large << " MiB";
}

// The second delta is held back on the server until the first has shown on
// the reader's side: the printer writes and flushes each piece as it comes.
TEST_F(ChatE2E, FirstDeltaArrivesWhileTheRestIsHeldBack) {
  // The server's hook needs the runner, but the runner can only start once the server is set up,
  // and the hook may fire before the constructor returns. The future lets the hook wait for the
  // pointer.
  std::promise<e2e::PtyRunner*> runner_ready;
  auto runner_future = runner_ready.get_future().share();
  // Atomic because the hook may run on another thread than the test body, which reads the flag
  // after the child has ended.
  std::atomic<bool> seen_early{false};
  fake::Chunk held = Event(TextDelta("!", 2));
  held.before = [&] {
    e2e::PtyRunner* runner = runner_future.get();
    // An upper bound on the wait only; the check is whether "Hi" came at all.
    seen_early = runner->WaitFor("Hi", 30s);
  };
  data_plane_.Expect().Method("POST").Path("/api/v3/responses").Stream({Event(TextDelta("Hi", 1)), held});
  e2e::PtyRunner runner({.args = Args({"+chat", "hello", "--model", "m1", "--stream"}),
                         .env = {{"CI", "true"}},
                         .home = home_.Path()});
  // Must come before Wait: until the pointer is set the hook blocks, the second delta stays unsent
  // and the child can't finish.
  runner_ready.set_value(&runner);
  auto r = runner.Wait(60s);
  EXPECT_EQ(r.exit_code, 0) << r;
  EXPECT_TRUE(seen_early) << "the first delta had not reached standard output";
  // The terminal turns the newline into CR LF, and control sequences are stripped before the
  // comparison.
  EXPECT_EQ(e2e::StripAnsi(r.out), "Hi!\r\n");
}

TEST_F(ChatE2E, ListInputItemsSendsTheQuery) {
  data_plane_.Expect().Method("GET").Path("/api/v3/responses/resp_1/input_items").Respond(200, R"({
      "object":"list","data":[{"type":"message","id":"msg_1","role":"user",
        "content":[{"type":"input_text","text":"hello"}]}],
      "first_id":"msg_1","last_id":"msg_1","has_more":false})", kJSON);
  auto r = Run({"chat", "list-input-items", "resp_1", "--after", "msg_0", "--limit", "5", "--order", "asc",
                "--include", "image_url", "--include", "encrypted_content"});
  ASSERT_EQ(r.exit_code, 0) << r;
  data_plane_.Verify();
  // The query is compared whole, so its order counts: the keys come out sorted although --include
  // was given last. The short name image_url is expanded to its full path while encrypted_content
  // passes unchanged, and %5B%5D is the encoded "[]" of a repeated key.
  EXPECT_EQ(data_plane_.Requests().at(0).query,
            "after=msg_0&include%5B%5D=message.input_image.image_url&include%5B%5D=encrypted_content&limit=5&order=asc");
  auto out = json::parse(r.out);
  EXPECT_EQ(out["first_id"], "msg_1");
  EXPECT_EQ(out["has_more"], false);
}

// The server is given no expectation; the proof is the empty request list, as the printed object
// would look the same had a call been made.
TEST_F(ChatE2E, DeleteDryRunSendsNothing) {
  auto r = Run({"chat", "delete", "resp_1", "--dry-run"});
  ASSERT_EQ(r.exit_code, 0) << r;
  EXPECT_EQ(r.out, "{\n  \"id\": \"resp_1\",\n  \"status\": \"dry_run\",\n  \"would_delete\": true\n}\n");
  EXPECT_TRUE(data_plane_.Requests().empty());
}


// A local image goes up as a file first; the request then carries the
// sub-skill's prompt as its instructions and the file as an input.
TEST_F(ChatE2E, UnderstandSendsTheSubSkillPromptAndTheImage) {
  // Not a decodable image, only the first four bytes of the PNG signature and some filler. The
  // path that comes back is passed with a leading "@", which marks it as a file to read.
  const std::string photo = home_.WriteFile("photo.png", "\x89PNG-bytes");
  auto meta = [](const std::string& status) {
    return json{{"object", "file"}, {"id", "file-7"}, {"purpose", "user_data"}, {"filename", "photo.png"},
                {"created_at", 1},  {"expire_at", 2}, {"status", status}}
        .dump();
  };
  data_plane_.Expect().Method("POST").Path("/api/v3/files").Respond(200, meta("active"), kJSON);
  // The upload already answers "active", so asking for the file's status again is allowed but not
  // required; Verify accepts the run either way.
  data_plane_.Expect().Method("GET").Path("/api/v3/files/file-7").Respond(200, meta("active"), kJSON).Optional();
  data_plane_.Expect().Method("POST").Path("/api/v3/responses").Respond(200, R"({
      "id":"resp_2","object":"response","status":"completed","model":"orlim-tolm-1-6",
      "output":[{"type":"message","id":"msg_1","role":"assistant","status":"completed",
                 "content":[{"type":"output_text","text":"A cat on a sofa.","annotations":[]}]}]})", kJSON);
  auto r = Run({"+understand", "image-caption", "--input", "@" + photo});
  ASSERT_EQ(r.exit_code, 0) << r;
  EXPECT_EQ(json::parse(r.out)["content"], "A cat on a sofa.");
  data_plane_.Verify();
  json body;
  // Searched by path because the optional status request shifts the position of the responses
  // call: it is the second request without it and the third with it.
  for (const auto& req : data_plane_.Requests()) {
    if (req.path == "/api/v3/responses") body = json::parse(req.body);
  }
  EXPECT_EQ(body["model"], "orlim-tolm-1-6");
  // Compared with the tool's own table, so a reworded prompt needs no change here.
  EXPECT_EQ(body["instructions"], experience::builtinUnderstandPrompts().at("image-caption"));
  // Exactly one part: no prompt was typed on the command line, so the image must not be joined by
  // an empty text part.
  ASSERT_EQ(body["input"][0]["content"].size(), 1u) << body.dump();
  EXPECT_EQ(body["input"][0]["content"][0]["type"], "input_image");
  EXPECT_EQ(body["input"][0]["content"][0]["file_id"], "file-7");
}

TEST_F(ChatE2E, BadInputFailsBeforeAnyRequest) {
  // Deliberately not JSON. A parser that sees 't' expects the literal true, so it stops at the
  // second character, which gives the "invalid character 'y' in literal true" in the messages
  // below.
  std::string schema = home_.WriteFile("schema.txt", "type: object");
  std::string tools = home_.WriteFile("tools.json", R"([{"type":"function","name":"f","parameters":{}}])");
  // The hint lists the names in alphabetical order, so adding or renaming a sub-skill means
  // changing this string too.
  const std::string sub_skills =
      "asr, asr-align, asr-speakers, ast, doc-extract, image-caption, image-grounding, image-gui, meeting-minutes, "
      "vau, video-qa, video-summary";
  struct Case {
    std::vector<std::string> args;
    int code;
    std::string type, message, hint;
  };
  // Two kinds of failure are told apart by exit code: the generic type "error" exits with 1, while
  // flag combinations that are refused and arguments that are missing have a type of their own, a
  // hint and code 2.
  const Case cases[] = {
      {{"+chat", "p", "--model", "m1", "--text-format", "json_schema"}, 1, "error",
       "--text-format=json_schema requires --text-schema <path>", ""},
      {{"+chat", "p", "--model", "m1", "--text-format", "json_schema", "--text-schema", schema}, 1, "error",
       "zarnruntime.create_responses: encode request: json: error calling MarshalJSON for type json.RawMessage: "
       "invalid character 'y' in literal true (expecting 'r')",
       ""},
      {{"+chat", "p", "--model", "m1", "--stream", "--text-format", "json_schema", "--text-schema", schema}, 1, "error",
       "zarnruntime.create_responses_stream: encode request: json: error calling MarshalJSON for type "
       "json.RawMessage: invalid character 'y' in literal true (expecting 'r')",
       ""},
      {{"+chat", "p", "--model", "m1", "--tools-file", tools, "--max-tool-calls", "2"}, 2, "unsupported",
       "--max-tool-calls is only honored by built-in tools (e.g. web_search)",
       "drop --max-tool-calls when --tools-file (function tools) is used; rely on the model's natural stop instead"},
      {{"+chat", "p", "--model", "m1", "--cache-prefix", "--max-output-tokens", "8"}, 2, "unsupported",
       "--cache-prefix cannot be combined with --max-output-tokens",
       "drop --max-output-tokens to keep prefix-cache mode, or drop --cache-prefix to keep the token cap"},
      {{"+understand", "describe", "this"}, 2, "missing_sub_skill",
       "understand needs a sub-skill or an input file to auto-route",
       "e.g. zarncli +understand image-caption --input @photo.jpg, or zarncli +understand \"<prompt>\" --input "
       "@photo.jpg; sub-skills: " + sub_skills},
      {{"+understand", "video-qa", "what", "happens"}, 2, "missing_input", "video-qa requires an input file via --input",
       "e.g. zarncli +understand video-qa --input @your-file"},
  };
  for (const auto& c : cases) {
    auto r = Run(c.args);
    EXPECT_EQ(r.exit_code, c.code) << r;
    // The whole error object is compared, so a case without a hint also requires that the envelope
    // has no hint key, and an unexpected extra field fails the test.
    json want = {{"type", c.type}, {"message", c.message}};
    if (!c.hint.empty()) want["hint"] = c.hint;
    EXPECT_EQ(Envelope(r)["error"], want) << r;
    EXPECT_EQ(r.out, "");
  }
  // Checked once after the loop: all cases share the fixture's server, so a single request from
  // any of them would show here.
  EXPECT_TRUE(data_plane_.Requests().empty());
}

}  // namespace
}  // namespace zarn
