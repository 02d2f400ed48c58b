// The Responses targets of the data-plane road against a fake data plane.
#include <gtest/gtest.h>

#include "internal/apiclient/client.h"
#include "internal/apiclient/testing_test_util.h"
#include "internal/apis/errors.h"
#include "tests/common/temp_dir.h"
#include "tests/fake/fake_server.h"

namespace zarn::apiclient {
namespace {

using nlohmann::json;

using Road = testing::RuntimeFixture;

using testing::kJSON;

// Runs each plain target through Invoke and checks both ends: the method, path, query and body the
// fake server receives, and the members of the JSON answer. The "create" row shows that an unknown
// key is ignored and that "stream": false is not sent. The ids with blanks, such as " resp_1 ",
// show that IdOf trims before the id becomes part of the path.
TEST(ResponsesRoadTest, PlainTargetsReachTheDataPlane) {
  struct Case {
    std::string name, target;
    json body;
    std::string method, path, query, sent_body, answer;
    json want;  // members the answer object must hold
  };
  // In the expected query "include%5B%5D" is the escaped form of "include[]", repeated once per
  // value in the list's order; the short name image_url goes out as message.input_image.image_url.
  // An include that is no list is skipped, so that row expects an empty query.
  const std::vector<Case> cases = {
      {"create", "CreateResponses", json::parse(R"({"model":"ep-1","input":"hi","unknown":1,"stream":false})"),
       "POST", "/api/v3/responses", "", R"({"input":"hi","model":"ep-1"})",
       R"({"id":"resp_1","object":"response","model":"ep-1","status":"completed"})",
       json{{"id", "resp_1"}, {"model", "ep-1"}, {"status", "completed"}}},
      {"get with includes", "GetResponses", json{{"id", " resp_1 "}, {"include", {"image_url", "encrypted_content"}}},
       "GET", "/api/v3/responses/resp_1", "include%5B%5D=message.input_image.image_url&include%5B%5D=encrypted_content",
       "", R"({"id":"resp_1"})", json{{"id", "resp_1"}}},
      {"get ignores an include that is not a list", "GetResponses", json{{"id", "resp_1"}, {"include", "x"}}, "GET",
       "/api/v3/responses/resp_1", "", "", R"({"id":"resp_1"})", json{{"id", "resp_1"}}},
      {"delete", "DeleteResponse", json{{"id", "resp_2 "}}, "DELETE", "/api/v3/responses/resp_2", "", "",
       R"({"id":"resp_2","object":"response","deleted":true})", json{{"id", "resp_2"}, {"deleted", true}}},
      {"list input items", "ListResponseInputItems",
       json{{"id", "resp_3"}, {"limit", 2}, {"order", "asc"}, {"after", "item_0"}}, "GET",
       "/api/v3/responses/resp_3/input_items", "after=item_0&limit=2&order=asc", "",
       R"({"object":"list","data":[{"type":"message","role":"user","content":[{"type":"input_text","text":"hi"}]}],"first_id":"a","last_id":"a","has_more":false})",
       json{{"first_id", "a"}, {"has_more", false}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh fixture per row keeps the recorded requests apart, so at(0) below is the request of
    // this row.
    Road f;
    f.server.Expect().Method(c.method).Path(c.path).Respond(200, c.answer, kJSON);
    auto r = f.client->Invoke(Ctx::Background(), apis::Road::kZarnRuntime, c.target, c.body);
    ASSERT_TRUE(r) << r.error().Text();
    // Only the wanted members are compared; the answer may hold more. For "delete" they come from
    // the id that was asked for, since the road builds that answer itself once the call succeeds.
    for (const auto& [k, v] : c.want.items()) EXPECT_EQ((*r)[k], v) << k;
    EXPECT_FALSE(r->contains("HttpHeader"));
    f.server.Verify();
    auto sent = f.server.Requests().at(0);
    EXPECT_EQ(sent.query, c.query);
    EXPECT_EQ(sent.body, c.sent_body);
    EXPECT_EQ(sent.Header("Authorization"), "Bearer key-1");
  }
}

// Each row must fail with exactly the given text before a request leaves. The server gets no
// expectation here, and its list of requests has to stay empty.
TEST(ResponsesRoadTest, RefusalsSendNothing) {
  testutil::TempDir dir{"zarn-road-"};
  // This file is never created, so the audio row fails on opening it, and the message quotes the
  // path with its capital letters kept.
  const std::string missing = dir.Path() + "/a.WAV";
  struct Case {
    std::string target;
    json body;
    std::string want;
  };
  // A numeric id counts as missing because IdOf accepts strings only. The image row names the
  // directory itself, which exists but is not a regular file. The last row asks the plain road for
  // a streaming target, which it refuses even though the body is empty.
  const std::vector<Case> cases = {
      {"GetResponses", json{{"id", 123}}, "zarn runtime: missing response id"},
      {"DeleteResponse", json::object(), "zarn runtime: missing response id"},
      {"ListResponseInputItems", json{{"id", "r"}, {"limit", "10"}},
       "zarn runtime: list_response_input_items `limit` must be a number, got string"},
      {"GetResponses", json{{"id", "r"}, {"include", {"logprobs"}}},
       "zarn runtime: include[0] \"logprobs\" not recognized (allowed: image_url|audio_url|encrypted_content)"},
      {"CreateResponses", json{{"model", "m"}, {"tools", {{{"type", "knowledge_search"}}}}},
       "zarn runtime: tool[0] type \"knowledge_search\" not supported in this build (function/web_search only; "
       "mcp/knowledge land in PR-5b)"},
      {"CreateResponses", json{{"input", 5}}, "zarn runtime: unsupported input type float64"},
      {"CreateResponses",
       json{{"input", {{{"content", {{{"type", "input_audio"}, {"audio_url", "file://" + missing}}}}}}}},
       "read audio file \"" + missing + "\": open " + missing + ": no such file or directory"},
      {"CreateResponses",
       json{{"input", {{{"content", {{{"type", "input_image"}, {"image_url", "file://" + dir.Path()}}}}}}}},
       "open " + dir.Path() + ": not a regular file"},
      {"CreateResponsesStream", json::object(), "zarn runtime: unsupported action \"CreateResponsesStream\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body.dump());
    Road f;
    auto r = f.client->Invoke(Ctx::Background(), apis::Road::kZarnRuntime, c.target, c.body);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().Text(), c.want);
    EXPECT_TRUE(f.server.Requests().empty());
  }
  // The streaming road decodes the body with the same function before it opens a stream, so a bad
  // tool gives the same kind of error. The empty callback is never reached.
  Road f;
  Error err = f.client->InvokeStreamIter(Ctx::Background(), apis::Road::kZarnRuntime, "CreateResponsesStream",
                                         json{{"tools", {{{"type", "mcp"}}}}}, {});
  EXPECT_EQ(err.Text(),
            "zarn runtime: tool[0] type \"mcp\" not supported in this build (function/web_search only; mcp/knowledge "
            "land in PR-5b)");
  EXPECT_TRUE(f.server.Requests().empty());
}

// Covers the three ways an audio URL can go: a local file with a known ending, a local file with
// another ending, and a remote URL.
TEST(ResponsesRoadTest, LocalAudioGoesAsADataURL) {
  testutil::TempDir dir{"zarn-road-"};
  // The capital ending checks that the type is found regardless of letter case.
  const std::string path = dir.WriteFile("clip.WAV", "RIFF");
  // The table of endings has no ".mp3", so this file takes the fallback type audio/mpeg.
  const std::string mp3 = dir.WriteFile("clip.mp3", "ID3");
  Road f;
  f.server.Expect().Method("POST").Path("/api/v3/responses").Respond(200, R"({"id":"r"})", kJSON);
  json body = {{"model", "m"},
               {"input",
                {{{"role", "user"},
                  {"content",
                   {{{"type", "input_audio"}, {"audio_url", "file://" + path}},
                    {{"type", "input_audio"}, {"audio_url", "file://" + mp3}},
                    {{"type", "input_audio"}, {"audio_url", "https://x/a.wav"}}}}}}}};
  auto r = f.client->Invoke(Ctx::Background(), apis::Road::kZarnRuntime, "CreateResponses", body);
  ASSERT_TRUE(r) << r.error().Text();
  auto sent = json::parse(f.server.Requests().at(0).body);
  const auto& content = sent["input"][0]["content"];
  // The four bytes "RIFF" become eight Base64 characters with two "=" of padding, while the three
  // bytes "ID3" below fill four characters exactly.
  EXPECT_EQ(content[0]["audio_url"], "data:audio/wav;base64,UklGRg==");
  EXPECT_EQ(content[1]["audio_url"], "data:audio/mpeg;base64,SUQz");
  EXPECT_EQ(content[2]["audio_url"], "https://x/a.wav");
}

// Sends two text deltas, a "done" event and the end mark through the stream, and records how each
// reaches the callback. The second delta is escaped on the wire, so it also checks that the
// callback gets "<" and not the escape.
TEST(ResponsesRoadTest, StreamHandsOnEachEventAsItsRecordEncodes) {
  Road f;
  f.server.Expect()
      .Method("POST")
      .Path("/api/v3/responses")
      .Stream({{.data = fake::SseEvent(R"({"type":"response.output_text.delta","delta":"He","sequence_number":1})",
                                       "response.output_text.delta")},
               {.data = fake::SseEvent(R"({"type":"response.output_text.delta","delta":"y\u003c","sequence_number":2})")},
               {.data = fake::SseEvent(R"({"type":"response.output_text.done","text":"Hey<","sequence_number":3})")},
               {.data = fake::SseEvent("[DONE]")}});
  // Each text delta comes with the delta itself, as its JSON text holds it,
  // and that text is written only when asked for.
  std::vector<std::string> got;
  Error err = f.client->InvokeStreamIter(Ctx::Background(), apis::Road::kZarnRuntime, "CreateResponsesStream",
                                         json{{"model", "m"}, {"input", "hi"}}, [&](const apis::StreamEvent& ev) {
                                           // The first server event carries an event name, yet the
                                           // field stays empty because DrainStream does not set
                                           // it.
                                           EXPECT_EQ(ev.Event, "");
                                           // For a delta this writes the text from a local of the
                                           // stream loop that lives only until the callback
                                           // returns, so it has to be asked for in here.
                                           auto j = json::parse(ev.DataText());
                                           // The four parts are the type, the delta or else the
                                           // text, the separate TextDelta or "-" when there is
                                           // none, and whether Data was already filled. Data is
                                           // looked at after DataText, so "asked" also shows that
                                           // asking leaves it empty.
                                           std::string seen = j["type"].get<std::string>() + ":" +
                                                              j.value("delta", j.value("text", "")) + ":" +
                                                              ev.TextDelta.value_or("-") + ":" +
                                                              (ev.Data.empty() ? "asked" : "written");
                                           got.push_back(seen);
                                           return Error();
                                         });
  EXPECT_FALSE(err) << err.Text();
  // Three entries for four server events: "[DONE]" ends the stream without a callback. The types
  // come with underscores where the wire has dots.
  EXPECT_EQ(got, (std::vector<std::string>{"response_output_text_delta:He:He:asked",
                                           "response_output_text_delta:y<:y<:asked",
                                           "response_output_text_done:Hey<:-:written"}));
  auto sent = f.server.Requests().at(0);
  // The body passed in has no "stream" key; the streaming call adds it.
  EXPECT_EQ(sent.body, R"({"input":"hi","model":"m","stream":true})");
  EXPECT_EQ(sent.Header("Accept"), "text/event-stream");
}

// An error object inside the stream makes the next receive fail. DrainStream returns that error
// without calling the callback, and its message must survive the change into the platform error.
TEST(ResponsesRoadTest, AnErrorObjectInTheStreamEndsIt) {
  Road f;
  f.server.Expect().Path("/api/v3/responses").Stream(
      {{.data = fake::SseEvent(R"({"error":{"code":"Overloaded","message":"busy","type":"ServerError"}})")}});
  int calls = 0;
  Error err = f.client->InvokeStreamIter(Ctx::Background(), apis::Road::kZarnRuntime, "CreateResponsesStream",
                                         json{{"model", "m"}, {"input", "hi"}}, [&](const apis::StreamEvent&) {
                                           ++calls;
                                           return Error();
                                         });
  // A count of zero proves that the error object was not handed on as an ordinary event.
  EXPECT_EQ(calls, 0);
  EXPECT_NE(err.Text().find("busy"), std::string::npos) << err.Text();
}

}  // namespace
}  // namespace zarn::apiclient
