/*
 * Drives the platform client down its roads against fakes and checks both what is sent and what is
 * reported. Harness builds clients and collects their telemetry events and the universal clients
 * made for them; RuntimeFixture adds a local server that plays the data plane, with a client that
 * talks to it. A typical test makes one call, then looks at the answer or error text, the recorded
 * requests and the number of failure events. Expected texts are compared whole in most places, so
 * a changed message or prefix in the client shows up here.
 */
#include "internal/apiclient/client.h"

#include <gtest/gtest.h>

#include "internal/apiclient/testing_test_util.h"
#include "internal/apis/errors.h"
#include "internal/apis/zarnruntime/responses_request.h"
#include "tests/fake/fake_server.h"

namespace zarn::apiclient {
namespace {

using nlohmann::json;
using testing::Harness;
using testing::RuntimeFixture;
using testing::SignedInConfig;

TEST(InvokeTest, RefusedProtocolsFailAndAreTrackedOnce) {
  struct Case {
    apis::Road road;
    std::string protocol, want;
  } cases[] = {
      {apis::Road::kZarnBFFAction, "zarn_bff_action",
       "zarn: ZarnBFF protocol is not available on the Halvex control plane (use OpenKEL actions)"},
      {apis::Road::kNodeBFFAction, "node_bff_action",
       "zarn: NodeBFF protocol is not available on the Halvex control plane (use OpenKEL actions)"},
  };
  for (const auto& c : cases) {
    Harness h;
    core::CliConfig cfg = SignedInConfig();
    auto client = h.Client(&cfg);
    auto r = client->Invoke(Ctx::Background(), c.road, "GetThing", json::object());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().Text(), c.want);
    // The refusing method does not report by itself; the single event comes from Invoke, which
    // called it.
    ASSERT_EQ(h.events.size(), 1u);
    EXPECT_EQ(h.events[0].event, "api_request_fail");
    EXPECT_EQ(h.events[0].props.FailReason, c.want);
    // The call can finish within a millisecond, and the duration is cut to whole milliseconds, so
    // zero is allowed.
    EXPECT_GE(h.events[0].props.DurationMs, 0);
    EXPECT_EQ(h.events[0].props.Extra, (std::map<std::string, std::string>{{"protocol", c.protocol},
                                                                            {"target", "GetThing"}}));
  }
}

TEST(RuntimeRoadTest, WithoutAnAPIKeyEveryCallFailsBeforeSending) {
  fake::FakeServer server;  // no route: a request fails the test
  Harness h;
  core::CliConfig cfg = SignedInConfig();
  cfg.BaseURL = server.BaseURL() + "/api/v3";
  // A key made of blanks has to count as missing.
  cfg.APIKey = "   ";
  auto client = h.Client(&cfg);
  const std::string want =
      "zarn runtime: API Key is required; configure one with `zarncli config init` or `--api-key`";
  // Called twice because the runtime client is made in a single attempt whose error is kept: the
  // second call must give the same answer as the first.
  for (int i = 0; i < 2; ++i) {
    auto r = client->Invoke(Ctx::Background(), apis::Road::kZarnRuntime, "CreateChatCompletions", json::object());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().Text(), want);
  }
  // The callback may be empty here, since the missing key ends the call before there is an event
  // to hand on.
  Error err = client->InvokeStreamIter(Ctx::Background(), apis::Road::kZarnRuntime, "CreateChatCompletionsStream",
                                       json::object(), {});
  EXPECT_EQ(err.Text(), want);
  // Two plain calls and one stream, each tracked once.
  EXPECT_EQ(h.events.size(), 3u);
  EXPECT_TRUE(server.Requests().empty());
}

TEST(RuntimeRoadTest, PlainTargetsReachTheDataPlane) {
  struct Case {
    std::string name, target;
    json body;
    std::string method, path, sent_body;  // sent_body: a part of the body sent
    int status;
    std::string answer;
    json want;  // the answer object, or the error text as a string
  };
  // The JSON passes through the runtime's records in both directions. In the chat case the unknown
  // key is dropped and an explicit null name appears on the way out, while usage is filled with
  // zeros on the way back. In the delete case the id is trimmed before it goes into the path, and
  // the server's empty object becomes an answer that names the id.
  const std::vector<Case> cases = {
      {"chat completion", "CreateChatCompletions",
       json::parse(R"({"model":"ep-1","messages":[{"role":"user","content":"hi"}],"unknown":1})"), "POST",
       "/api/v3/chat/completions", R"({"model":"ep-1","messages":[{"role":"user","content":"hi","name":null}]})",
       200, R"({"id":"c1","object":"chat.completion","created":1,"model":"ep-1","choices":[]})",
       json::parse(R"({"choices":[],"created":1,"id":"c1","model":"ep-1","object":"chat.completion",
           "usage":{"completion_tokens":0,"completion_tokens_details":{"reasoning_tokens":0},"prompt_tokens":0,
           "prompt_tokens_details":{"cached_tokens":0},"total_tokens":0}})")},
      {"delete task with a padded id", "DeleteContentsGenerationsTask", json{{"id", " cgt-1 "}}, "DELETE",
       "/api/v3/contents/generations/tasks/cgt-1", "", 200, "{}", json{{"id", "cgt-1"}, {"deleted", true}}},
      {"platform error", "GetContentsGenerationsTask", json{{"id", "cgt-2"}}, "GET",
       "/api/v3/contents/generations/tasks/cgt-2", "", 400,
       R"({"error":{"code":"InvalidParameter","message":"bad id","type":"BadRequest"}})",
       "zarnruntime: API error: bad id"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new server and client per case, so that the request count at the end covers this case
    // alone.
    RuntimeFixture f;
    f.server.Expect().Method(c.method).Path(c.path).Respond(c.status, c.answer, {{"Content-Type", "application/json"}});
    auto r = f.client->Invoke(Ctx::Background(), apis::Road::kZarnRuntime, c.target, c.body);
    // A string as the wanted value marks a case that must fail with that text.
    if (c.want.is_string()) {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().Text(), c.want.get<std::string>());
      // The metadata must still be reachable from the error that Invoke returns, not just its
      // text.
      const auto* meta = apis::AsResponseMetadataError(r.error());
      ASSERT_NE(meta, nullptr);
      EXPECT_EQ(meta->Transport, "zarnruntime");
      EXPECT_EQ(meta->Code, "InvalidParameter");
      EXPECT_EQ(meta->StatusCode, 400);
      // This is not the server's answer byte for byte: it is the inner error object written anew,
      // without the outer "error" key and with an empty request_id added.
      EXPECT_EQ(meta->RawResponse, R"({"code":"InvalidParameter","message":"bad id","type":"BadRequest","request_id":""})");
    } else {
      ASSERT_TRUE(r) << r.error().Text();
      EXPECT_EQ(*r, c.want);
    }
    f.server.Verify();
    auto sent = f.server.Requests();
    // Holds for the 400 case too: an error answer of that kind is not sent again.
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].Header("Authorization"), "Bearer key-1");
    EXPECT_EQ(sent[0].Header("X-Client-Request-Id").size(), 34u);
    // The exact bytes are compared, so the order of the keys matters as well; the GET and DELETE
    // cases send no body.
    EXPECT_EQ(sent[0].body, c.sent_body);
  }
}

// Each case fails while the request is being prepared. A streaming target is refused on the plain
// call, a numeric id is not converted to text, a blank id is empty once trimmed, and a member of
// the wrong JSON type is reported with its name and expected type.
TEST(RuntimeRoadTest, RefusalsSendNothing) {
  struct Case {
    std::string target;
    json body;
    std::string want;
  } cases[] = {
      {"CreateChatCompletionsStream", json::object(), "zarn runtime: unsupported action \"CreateChatCompletionsStream\""},
      {"GetContentsGenerationsTask", json{{"id", 123}}, "zarn runtime: missing task id"},
      {"DeleteContentsGenerationsTask", json{{"id", "  "}}, "zarn runtime: missing task id"},
      {"CreateChatCompletions", json{{"messages", "x"}},
       "zarn runtime: encode chat completion request: json: cannot unmarshal string into Go struct field "
       "CreateChatCompletionRequest.messages of type []ChatCompletionMessage"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    RuntimeFixture f;
    auto r = f.client->Invoke(Ctx::Background(), apis::Road::kZarnRuntime, c.target, c.body);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().Text(), c.want);
    EXPECT_TRUE(f.server.Requests().empty());
  }
}

TEST(RuntimeRoadTest, StreamsHandOnEachChunkAndStopAtTheCallbacksError) {
  // The second chunk holds two server-sent events, the "b" object and the end marker, so the
  // reader has to split by event and not by chunk. The marker itself must not reach the callback.
  const std::vector<fake::Chunk> chunks = {
      {.data = "data: {\"id\":\"a\",\"choices\":[]}\n\n"},
      {.data = "data: {\"id\":\"b\",\"choices\":[]}\n\ndata: [DONE]\n\n"},
  };
  {
    RuntimeFixture f;
    f.server.Expect().Path("/api/v3/chat/completions").Stream(chunks);
    std::vector<std::string> ids;
    Error err = f.client->InvokeStreamIter(Ctx::Background(), apis::Road::kZarnRuntime, "CreateChatCompletionsStream",
                                           json{{"model", "ep-1"}}, [&](const apis::StreamEvent& ev) {
                                             // The data lines come without an "event:" line, so
                                             // the event name stays empty.
                                             EXPECT_EQ(ev.Event, "");
                                             ids.push_back(json::parse(ev.Data)["id"]);
                                             return Error();
                                           });
    EXPECT_FALSE(err) << err.Text();
    EXPECT_EQ(ids, (std::vector<std::string>{"a", "b"}));
    // The caller's body holds just the model; the stream flag is added on the way out.
    EXPECT_NE(f.server.Requests().at(0).body.find(R"("stream":true)"), std::string::npos);
  }
  {
    RuntimeFixture f;
    f.server.Expect().Path("/api/v3/chat/completions").Stream(chunks);
    int calls = 0;
    // Returned from the first event on. The same error must come back without a prefix, and the
    // second event must not be delivered.
    Error stop = Error::New("enough");
    Error err = f.client->InvokeStreamIter(Ctx::Background(), apis::Road::kZarnRuntime, "CreateChatCompletionsStream",
                                           json{{"model", "ep-1"}}, [&](const apis::StreamEvent&) {
                                             ++calls;
                                             return stop;
                                           });
    EXPECT_EQ(err.Text(), "enough");
    EXPECT_EQ(calls, 1);
    // Stopping from the callback is the caller's choice and is not tracked as a failed request.
    EXPECT_TRUE(f.h.events.empty());
  }
}

// A service's record and the `api` command's JSON of the same request put
// the same bytes on the wire.
TEST(RuntimeRoadTest, RecordsGoOutAsTheirJSONWould) {
  namespace rtm = halvex::zarnruntime::model;
  using apis::zarnruntime::Target;
  // The ratio is given twice, as a member and as an extra key, next to an extra key the record has
  // no member for. The test does not say which ratio wins, only that both ways of calling agree.
  // The angle brackets in the text would show a difference in escaping.
  rtm::CreateContentGenerationTaskRequest task;
  task.Model = "m";
  task.Content = {{.Type = "text", .Text = "a <cat>"}};
  task.Ratio = "1:1";
  task.Priority = 2;
  task.ExtraBody = {{"ratio", "16:9"}, {"new_field", 1}};
  rtm::GenerateImagesRequest image;
  image.Model = "m";
  image.Prompt = "p";
  image.Size = "2K";
  // Mixes nested schemas, whole and fractional numbers, zero and false values and keys out of
  // alphabetical order: places where two encoders could easily differ in their bytes.
  auto chat = apis::zarnruntime::DecodeResponsesRequest(json::parse(R"({"model":"m",
      "input":[{"role":"user","content":[{"type":"input_image","image_url":"https://x/a.png"},
                                         {"type":"input_text","text":"a <cat>"}]}],
      "tools":[{"type":"function","name":"f","parameters":{"type":"object","b":1,"a":2.5}},{"type":"web_search"}],
      "tool_choice":"auto","temperature":0.7,"max_output_tokens":0,"store":false,"reasoning":{"effort":"high"},
      "caching":{"prefix":true},"thinking":{"type":"disabled"},"expire_at":1700000000,
      "text":{"format":{"type":"json_schema","name":"s","strict":true,"schema":{"b":"<x>","a":[1,2]}}}})"));
  ASSERT_TRUE(chat) << chat.error().Text();
  // The responses case holds a pointer to the decoded request, so chat has to stay alive as long
  // as these cases are used.
  struct Case {
    std::string name;
    Target target;
    apis::zarnruntime::Request record;
    std::string path, answer;
  } cases[] = {
      {"task", Target::kCreateContentsGenerationsTasks, task, "/api/v3/contents/generations/tasks", R"({"id":"t1"})"},
      {"image", Target::kCreateImageGeneration, image, "/api/v3/images/generations", R"({"created":1,"data":[]})"},
      {"responses", Target::kCreateResponses, &*chat, "/api/v3/responses", R"({"id":"r1","status":"completed"})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RuntimeFixture f;
    // One expectation for each of the two sends that follow.
    f.server.Expect().Method("POST").Path(c.path).Respond(200, c.answer, {{"Content-Type", "application/json"}});
    f.server.Expect().Method("POST").Path(c.path).Respond(200, c.answer, {{"Content-Type", "application/json"}});
    // The record goes first and its JSON form second; the comparison of sent[0] with sent[1]
    // relies on that order.
    auto typed = f.client->InvokeRecord(Ctx::Background(), c.target, c.record);
    ASSERT_TRUE(typed) << typed.error().Text();
    // BodyOf turns the same record into the JSON object, so both calls start from one source and
    // only the road differs.
    auto generic = f.client->Invoke(Ctx::Background(), apis::Road::kZarnRuntime, std::string(apis::zarnruntime::TargetName(c.target)),
                                    apis::zarnruntime::BodyOf(c.target, c.record).value());
    ASSERT_TRUE(generic) << generic.error().Text();
    EXPECT_EQ(*typed, *generic);
    f.server.Verify();
    auto sent = f.server.Requests();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].body, sent[1].body);
    EXPECT_TRUE(f.h.events.empty());
  }

  // An extra key of the wrong kind for its member fails alike on both roads.
  task.ExtraBody = {{"duration", "5s"}};
  // A fresh server without expectations: the string given for duration must be refused before
  // anything is sent.
  RuntimeFixture f;
  auto typed = f.client->InvokeRecord(Ctx::Background(), Target::kCreateContentsGenerationsTasks, task);
  auto generic = f.client->Invoke(Ctx::Background(), apis::Road::kZarnRuntime, "CreateContentsGenerationsTasks",
                                  apis::zarnruntime::BodyOf(Target::kCreateContentsGenerationsTasks, task).value());
  ASSERT_FALSE(typed);
  ASSERT_FALSE(generic);
  EXPECT_EQ(typed.error().Text(), generic.error().Text());
  // Only the start is fixed here; the line above has already shown that the rest is the same on
  // both roads.
  EXPECT_TRUE(typed.error().Text().starts_with("zarn runtime: encode content generation task request: "))
      << typed.error().Text();
  EXPECT_TRUE(f.server.Requests().empty());
}

TEST(RuntimeRoadTest, RecordRefusalsSendNothingAndAreTracked) {
  namespace rtm = halvex::zarnruntime::model;
  using apis::zarnruntime::Target;
  // The last case pairs a target with a record made for another one. It is refused as an
  // unsupported action named after the target, and not sent in the wrong shape.
  struct Case {
    Target target;
    apis::zarnruntime::Request record;
    std::string want;
  } cases[] = {
      {Target::kGetContentsGenerationsTask, rtm::GetContentGenerationTaskRequest{"  "}, "zarn runtime: missing task id"},
      {Target::kDeleteContentsGenerationsTask, rtm::DeleteContentGenerationTaskRequest{""},
       "zarn runtime: missing task id"},
      {Target::kCreateImageGeneration, rtm::GetContentGenerationTaskRequest{"t"},
       "zarn runtime: unsupported action \"CreateImageGeneration\""},
  };
  for (const auto& c : cases) {
    RuntimeFixture f;
    auto r = f.client->InvokeRecord(Ctx::Background(), c.target, c.record);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().Text(), c.want);
    EXPECT_TRUE(f.server.Requests().empty());
    // One event per refused call, as on the JSON road.
    EXPECT_EQ(f.h.events.size(), 1u);
  }
  RuntimeFixture f;
  // The target exists but has no streaming form, so the call ends before the null callback could
  // matter.
  Error err = f.client->InvokeRecordStream(Ctx::Background(), Target::kCreateImageGeneration,
                                           rtm::GenerateImagesRequest{}, nullptr);
  EXPECT_EQ(err.Text(), "zarn runtime: unsupported streaming action \"CreateImageGeneration\"");
}

TEST(InvokeStreamTest, OnlyTheDataPlaneStreams) {
  Harness h;
  core::CliConfig cfg = SignedInConfig();
  auto client = h.Client(&cfg);
  // The road is checked before anything else about the call, so neither the target nor the empty
  // callback plays a part in the refusal.
  Error err = client->InvokeStreamIter(Ctx::Background(), apis::Road::kZarnAction, "ListEndpoints", json::object(), {});
  EXPECT_EQ(err.Text(), "zarn: unsupported streaming protocol \"zarn_action\"");
  // This entry returns the list and the error together; here the list is empty because no stream
  // was opened.
  auto [events, err2] = client->InvokeStream(Ctx::Background(), apis::Road::kHalvIAMAction, "ListUsers", json::object());
  EXPECT_TRUE(events.empty());
  EXPECT_EQ(err2.Text(), "zarn: unsupported streaming protocol \"halv_iam_action\"");
  // Both entries track their own refusal, which makes one event for each call.
  EXPECT_EQ(h.events.size(), 2u);
}

TEST(NewZarnClientTest, AccessKeyRoadOnlyForLongLivedKeys) {
  struct Case {
    std::string name;
    core::CliConfig cfg;
    bool want_universal;
  };
  // The variants are built from a few base profiles, so that one setting at a time decides:
  // quenloft is aksk plus a flag, and sso+aksk is the signed-in profile plus the key pair.
  core::CliConfig aksk;
  aksk.AK = "AK";
  aksk.SK = "SK";
  core::CliConfig apikey;
  apikey.APIKey = "key";
  core::CliConfig sso = SignedInConfig();
  core::CliConfig sso_and_aksk = SignedInConfig();
  sso_and_aksk.AK = "AK";
  sso_and_aksk.SK = "SK";
  core::CliConfig sts;
  sts.HalvControlPlaneSTS = true;
  core::CliConfig quenloft = aksk;
  quenloft.Quenloft = true;
  // An empty profile still takes the access-key road, because the client rules out other kinds of
  // sign-in and does not check that keys are there. A missing pair matters later, when an action
  // needs it.
  core::CliConfig nothing;
  std::vector<Case> cases = {
      {"aksk", aksk, true},       {"apikey", apikey, false}, {"sso", sso, false}, {"sso+aksk", sso_and_aksk, false},
      {"sts", sts, false},        {"quenloft", quenloft, false}, {"none", nothing, true},
  };
  for (const auto& c : cases) {
    Harness h;
    auto client = h.Client(&c.cfg);
    ASSERT_TRUE(client) << c.name;
    EXPECT_EQ(client->HasUniversal(), c.want_universal) << c.name;
  }
}

TEST(NewZarnClientTest, UniversalClientSettings) {
  Harness h;
  core::CliConfig cfg;
  cfg.AK = "AK";
  cfg.SK = "SK";
  // The endpoint is taken from the base URL: the scheme and the path are dropped and the port is
  // kept.
  cfg.BaseURL = "https://private.example:8443/api/v3/";
  auto client = h.Client(&cfg);
  ASSERT_EQ(h.universals.size(), 1u);
  const auto& uc = h.universals[0]->made_with;
  // The profile names no region, so this is the default one.
  EXPECT_EQ(uc.Region, "cn-beijing");
  EXPECT_EQ(uc.AccessKey, "AK");
  EXPECT_EQ(uc.SecretKey, "SK");
  EXPECT_EQ(uc.Endpoint, "private.example:8443");
  // Compares the pointers: the SDK must use the very client of the base, with its interceptors,
  // and not one built alike.
  EXPECT_EQ(uc.HTTPClient, client->base().http_client);
}

TEST(NewZarnClientTest, SessionFailureEndsConstruction) {
  core::CliConfig cfg;
  // The key pair puts the profile on the access-key road; a signed-in profile would not call the
  // factory at all.
  cfg.AK = "AK";
  cfg.SK = "SK";
  // The factory set by this option is kept, because the client fills in its default only where
  // none was given.
  auto c = NewZarnClient(&cfg, Env{}, {[](BaseClient& b) {
                           b.universal = [](const UniversalConfig&) -> Result<std::shared_ptr<UniversalClient>> {
                             return Fail("bad region");
                           };
                         }});
  ASSERT_FALSE(c);
  EXPECT_EQ(c.error().Text(), "zarn: create session: bad region");
}

TEST(DoCallTest, AccessKeyRoadRoutesByService) {
  Harness h;
  core::CliConfig cfg;
  cfg.AK = "AK";
  cfg.SK = "SK";
  // Set to something other than the default, so that the check on the second client shows the
  // region being carried over.
  cfg.Region = "cn-shanghai";
  auto client = h.Client(&cfg);
  auto r = client->DoAction(Ctx::Background(), "ListEndpoints", {{"PageSize", 1}});
  ASSERT_TRUE(r) << r.error().Text();
  // Still one: the call used the client made during construction.
  ASSERT_EQ(h.universals.size(), 1u);
  ASSERT_EQ(h.universals[0]->calls.size(), 1u);
  const auto& [req, body] = h.universals[0]->calls[0];
  EXPECT_EQ(req.ServiceName, "zarn");
  EXPECT_EQ(req.Action, "ListEndpoints");
  EXPECT_EQ(req.Version, "2024-01-01");
  EXPECT_EQ(req.HttpMethod, "POST");
  EXPECT_EQ(body, (json{{"PageSize", 1}}));

  // Other services get their own client on the default open-API host, made once.
  ASSERT_TRUE(client->DoAction(Ctx::Background(), "QueryRange", json::object()));
  ASSERT_TRUE(client->DoAction(Ctx::Background(), "ListWorkspaces", json::object()));
  // Two actions of the same service add a single client, so it is kept after the first and found
  // again for the second.
  ASSERT_EQ(h.universals.size(), 2u);
  const auto& mtw = *h.universals[1];
  // The service's client goes to the default open-API host, while the region still comes from the
  // profile.
  EXPECT_EQ(mtw.made_with.Endpoint, "open.halvex.example");
  EXPECT_EQ(mtw.made_with.Region, "cn-shanghai");
  ASSERT_EQ(mtw.calls.size(), 2u);
  EXPECT_EQ(mtw.calls[0].first.ServiceName, "mtw");
  EXPECT_EQ(mtw.calls[0].first.Version, "2021-03-03");
  EXPECT_EQ(mtw.calls[1].first.Action, "ListWorkspaces");
}

TEST(InvokeTest, ControlPlaneBodiesGetTheProfilesProject) {
  Harness h;
  core::CliConfig cfg;
  cfg.AK = "AK";
  cfg.SK = "SK";
  // The padding shows that the name is trimmed before it is stamped.
  cfg.ProjectName = " p1 ";
  auto client = h.Client(&cfg);
  ASSERT_TRUE(client->Invoke(Ctx::Background(), apis::Road::kZarnAction, "ListEndpoints", json::object()));
  // A project already in the body wins over the profile's.
  ASSERT_TRUE(client->Invoke(Ctx::Background(), apis::Road::kZarnAction, "ListEndpoints", {{"ProjectName", "mine"}}));
  ASSERT_EQ(h.universals.size(), 1u);
  ASSERT_EQ(h.universals[0]->calls.size(), 2u);
  EXPECT_EQ(h.universals[0]->calls[0].second, (json{{"ProjectName", "p1"}}));
  EXPECT_EQ(h.universals[0]->calls[1].second, (json{{"ProjectName", "mine"}}));
}

TEST(DoCallTest, OtherServicesNeedBothKeys) {
  Harness h;
  // This profile has a universal client but no keys, which is enough to be built and not enough
  // for a service that needs a client of its own.
  core::CliConfig nothing;
  auto client = h.Client(&nothing);
  auto r = client->DoAction(Ctx::Background(), "ListSplitBillDetail", json::object());
  ASSERT_FALSE(r);
  // The first "zarn: ListSplitBillDetail: " is the prefix added by DoAction; the second "zarn: "
  // belongs to the cause it wraps.
  EXPECT_EQ(r.error().Text(),
            "zarn: ListSplitBillDetail: zarn: action requires AK/SK auth (service=billing); current profile has no "
            "AK/SK");
  EXPECT_EQ(h.universals.size(), 1u) << "only the default client was made";
  // The refusal must not fall back to the default client, which would sign for the wrong service.
  EXPECT_TRUE(h.universals[0]->calls.empty());
}

TEST(DoActionTest, MissingAnswerBecomesAnEmptyObject) {
  Harness h;
  core::CliConfig cfg;
  cfg.AK = "AK";
  cfg.SK = "SK";
  auto client = h.Client(&cfg);
  // Makes the fake answer with a JSON null. This has to follow the creation of the client, since
  // the list of universal clients is empty before it.
  h.universals[0]->answer = nullptr;
  auto r = client->DoAction(Ctx::Background(), "ListEndpoints", json::object());
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, json::object());
}

}  // namespace
}  // namespace zarn::apiclient
