// The control-plane client end to end: session, client, handlers, query
// protocol, signer and HTTP layer against a fake server that recomputes the
// signature on its own.
#include "sdk/service/zarn/service_zarn.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>

#include "sdk/halvex/halvexerr/halvexerr.h"
#include "sdk/halvex/logger.h"
#include "sdk/halvex/session/session.h"
#include "tests/common/scoped_env.h"
#include "tests/common/temp_dir.h"
#include "tests/fake/fake_server.h"
#include "tests/fixtures/halv_signature.h"

namespace halvex::zarnsvc {
namespace {

using json = nlohmann::json;
using zarn::testutil::ScopedEnv;
using zarn::testutil::TempDir;

// Default answer for most tests. The typed output has no place for "Unknown", and the tests still
// expect a decode without an error. The text carries no HTTPCode either, so a test that reads 200
// there is not reading it from this JSON.
const char* kKeyAnswer =
    R"({"ResponseMetadata":{"RequestId":"req-1","Action":"GetApiKey","Version":"2024-01-01","Service":"zarn","Region":"cn-beijing"},"Result":{"ApiKey":"sk-issued-42","ExpiredTime":1767225600,"Unknown":1}})";

// Keeps the order of the list, so comparing the result with a literal checks the position of each
// handler as well as its presence.
std::vector<std::string> Names(const request::HandlerList& list) {
  std::vector<std::string> out;
  for (const auto& h : list.Items()) out.push_back(h.Name);
  return out;
}

// The last `n` names of a list.
std::vector<std::string> Tail(const request::HandlerList& list, size_t n) {
  auto all = Names(list);
  // A list shorter than `n` comes back whole, because stepping back past its beginning would be
  // undefined. The comparison in the test then fails and prints the names that are there.
  return all.size() < n ? all : std::vector<std::string>(all.end() - static_cast<std::ptrdiff_t>(n), all.end());
}

// Ties three things together: an environment stripped of outside settings, a client whose endpoint
// is the local server, and replies that check the signature against the client's own values. A
// test queues its expectations on server_ first, then makes the call, then reads the recorded
// requests back.
class ZarnClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Settings of the machine that runs the tests must not reach the session: keys, region or
    // profile could compete with the static ones below, and a proxy could draw the requests away
    // from the local server.
    for (const char* n : {"HALVSTACK_ACCESS_KEY_ID", "HALVSTACK_SECRET_ACCESS_KEY", "HALVSTACK_REGION",
                          "HALVSTACK_PROFILE", "HALVSTACK_CA_BUNDLE", "HALVSTACK_SDK_LOAD_CONFIG", "HTTP_PROXY",
                          "http_proxy", "HTTPS_PROXY", "https_proxy", "HALVSTACK_ENABLE_ENDPOINT_CONFIG_STATE",
                          "HALVSTACK_EXECUTION_ENV"}) {
      env_.Set(n, nullptr);
    }
    // A home directory of the test's own keeps the developer's configuration files out of the
    // session.
    env_.Set("HOME", home_.Path().c_str());
  }

  // A client as the runtime client makes one: region and static keys only.
  ZARN Client(const std::vector<Config>& extra = {}) {
    Config cfg;
    // Keys and region must stay equal to those in Verified(), or the server's recomputed signature
    // no longer matches.
    cfg.WithAkSk("AKTESTKEY", "SKTESTSECRET").WithRegion("cn-beijing").WithEndpoint(server_.BaseURL());
    auto s = session::NewSession({cfg});
    // The streamed text is evaluated only when the check fails, so error() is not asked for on a
    // result that holds a session.
    EXPECT_TRUE(s.has_value()) << s.error().Text();
    // `extra` goes to New and not to the session, so a test's retry, logging or writer settings
    // are laid over the session's for this one client.
    auto c = New(**s, extra);
    EXPECT_TRUE(c.has_value()) << c.error().Text();
    return std::move(*c);
  }

  // Answers `body` to a request signed with the client's key pair for the
  // service "zarn" in "cn-beijing".
  std::function<zarn::fake::Reply(const zarn::fake::Request&)> Verified(std::string body = kKeyAnswer,
                                                                          int status = 200) {
    // The reply function owns its copy of the body, so one expectation can answer several calls
    // with it, as the tests with Times(n) need.
    return zarn::fixtures::SignedReply({"AKTESTKEY", "SKTESTSECRET", "cn-beijing", "zarn", server_.HostPort()},
                                       std::move(body), status);
  }

  ScopedEnv env_;
  TempDir home_;
  zarn::fake::FakeServer server_;
};

TEST_F(ZarnClientTest, NewIdentityAndHandlersAfterTheSessionDefaults) {
  // Has to be set before the request is built, since the User-Agent checked at the end of the test
  // must carry this value.
  env_.Set("HALVSTACK_EXECUTION_ENV", "ci-runner");
  server_.Expect().Handle(Verified());
  ZARN c = Client();
  EXPECT_EQ(c.ClientInfo.ServiceName, "zarn");
  EXPECT_EQ(c.ClientInfo.ServiceID, "zarn");
  EXPECT_EQ(c.ClientInfo.APIVersion, "2024-01-01");
  EXPECT_EQ(c.ClientInfo.Endpoint, server_.BaseURL());
  // The signing name stays empty, yet the server accepts the call only if it was signed for
  // "zarn". The signer therefore has to get the service name from another field.
  EXPECT_EQ(c.ClientInfo.SigningName, "");
  EXPECT_EQ(c.ClientInfo.SigningRegion, "cn-beijing");
  EXPECT_EQ(c.ClientInfo.JSONVersion, "");
  EXPECT_EQ(c.ClientInfo.TargetPrefix, "");
  // Nothing in the test configures retries, so this is the default.
  EXPECT_EQ(c.MaxRetries(), 3);

  // The whole list is compared here, which shows that the query protocol's Build comes after the
  // session's defaults. For the lists below only the end is compared, so handlers added earlier in
  // them do not break the test.
  EXPECT_EQ(Names(c.Handlers.Build),
            (std::vector<std::string>{"core.CustomerRequestHandler", "core.SDKVersionUserAgentHandler",
                                      "core.AddHostExecEnvUserAgentHandler", "halvexsdk.halvexquery.Build"}));
  // The signer must come last: a handler that changed the request after it could make the
  // signature wrong. The content length is therefore settled just before.
  EXPECT_EQ(Tail(c.Handlers.Sign, 2),
            (std::vector<std::string>{"core.BuildContentLengthHandler", "halv.SignRequestHandler"}));
  EXPECT_EQ(Tail(c.Handlers.Unmarshal, 1), (std::vector<std::string>{"halvexsdk.halvexquery.Unmarshal"}));
  EXPECT_EQ(Tail(c.Handlers.UnmarshalMeta, 1), (std::vector<std::string>{"halvexsdk.halvexquery.UnmarshalMeta"}));
  EXPECT_EQ(Tail(c.Handlers.UnmarshalError, 1), (std::vector<std::string>{"halvexsdk.halvexquery.UnmarshalError"}));
  // With no parameter validation in the list, an input that lacks required fields is still sent,
  // and it is left to the service to refuse it.
  for (const auto& name : Names(c.Handlers.Validate)) EXPECT_NE(name, "core.ValidateParametersHandler");

  ASSERT_FALSE(c.GetApiKey().Error);
  auto got = server_.Requests();
  ASSERT_EQ(got.size(), 1u);
  std::string ua = got[0].Header("User-Agent");
  EXPECT_NE(ua.find("halvex-sdk-cpp/"), std::string::npos) << ua;
  EXPECT_NE(ua.find("exec-env/ci-runner"), std::string::npos) << ua;
}

TEST_F(ZarnClientTest, GetApiKeyWithoutInputSendsAnEmptyObject) {
  // A null input still gives a JSON object as the body. The action and version travel in the query
  // string, so the body holds the input's fields and nothing else.
  server_.Expect().Method("POST").Path("/").Handle(Verified());
  // The client is a temporary that is gone after this statement. The result is used afterwards, so
  // it must not depend on the client.
  auto out = Client().GetApiKey();
  ASSERT_FALSE(out.Error) << out.Error.Text();
  auto got = server_.Requests();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].query, "Action=GetApiKey&Version=2024-01-01");
  EXPECT_EQ(got[0].body, "{}");
  EXPECT_EQ(got[0].Header("Content-Type"), "application/json; charset=utf-8");
  EXPECT_EQ(got[0].Header("Accept"), "application/json");
  EXPECT_EQ(got[0].Header("Host"), server_.HostPort());
}

TEST_F(ZarnClientTest, GetApiKeyBodyKeysInDeclaredOrder) {
  struct Case {
    const char* name;
    // Calls the setters on a fresh input. The order of the calls is varied on purpose, because it
    // must not show in the body.
    std::function<void(GetApiKeyInput&)> fill;
    const char* body;
  };
  // A field is sent when it was set, not when it differs from zero: a duration of 0 and an empty
  // resource type both appear. The list is the exception, since an empty one is dropped even
  // though it was set, while a list holding one empty string is kept. The bodies are compared as
  // exact text, so a change in key order fails the test too.
  const std::vector<Case> cases = {
      {"runtime client's request",
       [](GetApiKeyInput& in) { in.SetDurationSeconds(604800).SetResourceType("endpoint").SetResourceIds({"ep-1"}); },
       R"({"DurationSeconds":604800,"ResourceIds":["ep-1"],"ResourceType":"endpoint"})"},
      {"project stands second",
       [](GetApiKeyInput& in) {
         in.SetResourceType("endpoint").SetProjectName("proj").SetResourceIds({"ep-1"}).SetDurationSeconds(604800);
       },
       R"({"DurationSeconds":604800,"ProjectName":"proj","ResourceIds":["ep-1"],"ResourceType":"endpoint"})"},
      {"empty id list left out",
       [](GetApiKeyInput& in) { in.SetDurationSeconds(60).SetResourceIds({}).SetResourceType("endpoint"); },
       R"({"DurationSeconds":60,"ResourceType":"endpoint"})"},
      {"one empty id kept", [](GetApiKeyInput& in) { in.SetResourceIds({""}); }, R"({"ResourceIds":[""]})"},
      {"zero and empty text are present",
       [](GetApiKeyInput& in) { in.SetDurationSeconds(0).SetResourceType(""); },
       R"({"DurationSeconds":0,"ResourceType":""})"},
  };
  server_.Expect().Times(static_cast<int>(cases.size())).Handle(Verified());
  ZARN c = Client();
  for (const auto& tc : cases) {
    // A new input for each case, so that no field set by an earlier case leaks into a later body.
    GetApiKeyInput in;
    tc.fill(in);
    auto out = c.GetApiKey(&in);
    ASSERT_FALSE(out.Error) << tc.name << ": " << out.Error.Text();
  }
  auto got = server_.Requests();
  ASSERT_EQ(got.size(), cases.size());
  // The calls run one after the other, so request i belongs to case i.
  for (size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(got[i].body, cases[i].body) << cases[i].name;
}

TEST_F(ZarnClientTest, GetApiKeyFillsTheOutputFromTheAnswer) {
  server_.Expect().Times(2).Handle(Verified());
  ZARN c = Client();
  GetApiKeyInput in;
  in.SetDurationSeconds(604800).SetResourceType("endpoint").SetResourceIds({"ep-1"});
  auto typed = c.GetApiKeyWithContext(zarn::Ctx::Background(), &in);
  ASSERT_FALSE(typed.Error) << typed.Error.Text();
  ASSERT_TRUE(typed.Output);
  EXPECT_EQ(typed.Output->ApiKey, "sk-issued-42");
  EXPECT_EQ(typed.Output->ExpiredTime, 1767225600);
  ASSERT_TRUE(typed.Output->Metadata);
  EXPECT_EQ(typed.Output->Metadata->RequestId, "req-1");
  EXPECT_EQ(typed.Output->Metadata->Region, "cn-beijing");
  // Taken from the HTTP exchange, since the body has no such key.
  EXPECT_EQ(typed.Output->Metadata->HTTPCode, 200);

  auto generic = c.GetApiKeyCommon();
  ASSERT_FALSE(generic.Error) << generic.Error.Text();
  ASSERT_TRUE(generic.Output);
  // The generic call hands back the whole envelope, so its two keys are ResponseMetadata and
  // Result. The typed call above unwraps Result and puts the metadata in a field of its own.
  EXPECT_EQ(generic.Output->size(), 2u) << generic.Output->dump();
  EXPECT_EQ((*generic.Output)["ResponseMetadata"]["RequestId"], "req-1");
  EXPECT_EQ((*generic.Output)["Result"]["ApiKey"], "sk-issued-42");
  EXPECT_EQ((*generic.Output)["Result"]["ExpiredTime"], 1767225600);
}

TEST_F(ZarnClientTest, ServiceErrorInA200AnswerLeavesTheOutputEmpty) {
  // The error sits inside the metadata of an answer with status 200, next to a filled Result. The
  // call must count as failed and the Result must not be decoded.
  server_.Expect().Handle(Verified(
      R"({"ResponseMetadata":{"RequestId":"req-9","Error":{"Code":"AccessDenied","Message":"no access"}},"Result":{"ApiKey":"sk-x","ExpiredTime":1}})"));
  auto out = Client().GetApiKey();
  ASSERT_TRUE(out.Error);
  EXPECT_EQ(halvexerr::Code(out.Error), "AccessDenied");
  EXPECT_EQ(halvexerr::Message(out.Error), "no access");
  EXPECT_EQ(halvexerr::RequestID(out.Error), "req-9");
  // The status stays 200, so a caller has to look at Error and cannot tell the failure from the
  // status code.
  EXPECT_EQ(halvexerr::StatusCode(out.Error), 200);
  ASSERT_TRUE(out.Output) << "the output is given back with the error";
  // A present output with unset fields: a caller that tests only the pointer would take this for a
  // success.
  EXPECT_FALSE(out.Output->ApiKey);
  EXPECT_FALSE(out.Output->ExpiredTime);
}

TEST_F(ZarnClientTest, ExpiryBeyondInt32FailsTheDecoding) {
  // The two answers stand on either side of the int32 limit: 2147483647 is the largest value that
  // fits, and one more must be refused instead of wrapping to a negative expiry.
  server_.Expect().Handle(Verified(R"({"ResponseMetadata":{"RequestId":"r"},"Result":{"ExpiredTime":2147483647}})"));
  server_.Expect().Handle(Verified(R"({"ResponseMetadata":{"RequestId":"r"},"Result":{"ExpiredTime":2147483648}})"));
  auto notes = std::make_shared<nethttp::StringWriter>();
  Config once;
  once.WithNoteWriter(notes).WithMaxRetries(0);  // a decoding failure is otherwise retried
  ZARN c = Client({once});
  auto last = c.GetApiKey();
  ASSERT_FALSE(last.Error) << last.Error.Text();
  EXPECT_EQ(last.Output->ExpiredTime, 2147483647);
  auto over = c.GetApiKey();
  ASSERT_TRUE(over.Error);
  // The whole text is compared, in the wording of Go's encoding/json. It says "int" although the
  // limit is that of 32 bits.
  EXPECT_EQ(over.Error.Text(),
            "json: cannot unmarshal number 2147483648 into Go struct field GetApiKeyOutput.ExpiredTime of type int");
  // The failure is also written to the note writer, not only returned.
  EXPECT_NE(notes->Str().find("Unmarshal err, "), std::string::npos);
}

TEST_F(ZarnClientTest, AbsentContextRaisesBeforeOptionsAndSending) {
  // No expectation is queued, because nothing may reach the server in this test.
  ZARN c = Client();
  bool option_ran = false;
  std::vector<request::Option> options = {[&](request::Request&) { option_ran = true; }};
  GetApiKeyInput in;
  // A try block instead of EXPECT_THROW, because the message is checked as well as the type.
  try {
    // An absent context is a caller's mistake and raises an exception, unlike a cancelled one,
    // which comes back in Error. A null input, as in the generic call below, is allowed.
    c.GetApiKeyWithContext(std::nullopt, &in, options);
    ADD_FAILURE() << "no exception";
  } catch (const std::logic_error& e) {
    EXPECT_STREQ(e.what(), "context cannot be nil");
  }
  EXPECT_THROW(c.ListEndpointsCommonWithContext(std::nullopt, nullptr, options), std::logic_error);
  EXPECT_FALSE(option_ran);
  EXPECT_TRUE(server_.Requests().empty());
}

// Requests with headers of their own: the fake answers without checking the
// signature, whose header list the independent check fixes.
TEST_F(ZarnClientTest, OptionsRunInOrderAfterTheContextIsBound) {
  server_.Expect().Respond(200, kKeyAnswer);
  // The context is cancelled before the call starts. The call can succeed only if the first option
  // replaces it before the request looks at it, which is what this test depends on.
  auto cancelled = zarn::Ctx::Background().WithCancel();
  cancelled.cancel();
  std::vector<std::string> seen;
  std::vector<request::Option> options = {
      [&](request::Request& r) {
        // Notes whether the caller's context is already on the request when the first option runs.
        seen.push_back(r.HasContext() ? "bound" : "unbound");
        r.SetContext(zarn::Ctx::Background());  // replaces the cancelled one
      },
      [&](request::Request& r) {
        seen.push_back("second");
        r.HTTPRequest->Header.Set("X-Trace", "t-1");
      },
  };
  auto out = Client().GetApiKeyWithContext(cancelled.ctx, nullptr, options);
  ASSERT_FALSE(out.Error) << out.Error.Text();
  EXPECT_EQ(seen, (std::vector<std::string>{"bound", "second"}));
  ASSERT_EQ(server_.Requests().size(), 1u);
  EXPECT_EQ(server_.Requests()[0].Header("X-Trace"), "t-1");
}

TEST_F(ZarnClientTest, CancelledContextFailsTheCall) {
  auto cancelled = zarn::Ctx::Background().WithCancel();
  cancelled.cancel();
  // The same cancelled context as in the test above, but with no option to replace it, so the
  // cancellation must come back as the error.
  auto out = Client().GetApiKeyWithContext(cancelled.ctx, nullptr);
  ASSERT_TRUE(out.Error);
  EXPECT_TRUE(zarn::IsError(out.Error, zarn::ErrCanceled())) << out.Error.Text();
}

TEST_F(ZarnClientTest, RequestEntryPointSendsNothingUntilSend) {
  // The server asks for a header that is set only after the request has been created, so a match
  // shows that changes made before Send() go out.
  server_.Expect().Header("X-Extra", "1").Respond(200, kKeyAnswer);
  ZARN c = Client();
  auto pending = c.GetApiKeyRequest();
  ASSERT_TRUE(pending.Request);
  ASSERT_TRUE(pending.Output);
  EXPECT_EQ(pending.Request->Operation->Name, "GetApiKey");
  EXPECT_EQ(pending.Request->Operation->HTTPMethod, "POST");
  EXPECT_EQ(pending.Request->Operation->HTTPPath, "/");
  // The content type is there as soon as the request is created, so a caller can still replace it
  // before sending.
  EXPECT_EQ(pending.Request->HTTPRequest->Header.Get("Content-Type"), "application/json; charset=utf-8");
  EXPECT_TRUE(server_.Requests().empty());

  // The request keeps its own input and the output alive.
  std::weak_ptr<GetApiKeyOutput> output = pending.Output;
  request::RequestPtr r = pending.Request;
  // Drops the test's shared pointers to the output. From here on only the request can be holding
  // it.
  pending = {};
  ASSERT_FALSE(output.expired());
  r->HTTPRequest->Header.Set("X-Extra", "1");
  ASSERT_FALSE(r->Send()) << r->Error.Text();
  EXPECT_EQ(server_.Requests().at(0).body, "{}");
  // Send() decoded into the same output object that was handed out with the request.
  EXPECT_EQ(output.lock()->ApiKey, "sk-issued-42");
}

TEST_F(ZarnClientTest, GenericEntryPointsSendTheObjectGiven) {
  // nlohmann::json keeps object keys sorted, so Filter goes out before PageSize although the input
  // names them the other way round. The "<" must be sent as an escape; in this raw string the
  // backslash is literal text.
  server_.Expect().Body(R"({"Filter":{"Name":"a\u003cb"},"PageSize":10})").Handle(Verified());
  server_.Expect().Body("{}").Handle(Verified());
  ZARN c = Client();
  json input = {{"PageSize", 10}, {"Filter", {{"Name", "a<b"}}}};
  auto given = c.ListEndpointsCommonWithContext(zarn::Ctx::Background(), &input);
  ASSERT_FALSE(given.Error) << given.Error.Text();
  auto pending = c.ListEndpointsCommonRequest();
  // Before sending, the generic output is an empty object and not JSON null.
  EXPECT_EQ(*pending.Output, json::object());
  ASSERT_FALSE(pending.Request->Send()) << pending.Request->Error.Text();
  for (const auto& req : server_.Requests()) EXPECT_EQ(req.Param("Action"), "ListEndpoints");
}

// Every operation names its own action, typed and generic alike; the typed
// call decodes the answer into its own output record.
TEST_F(ZarnClientTest, EveryOperationSendsItsAction) {
  using Call = std::function<zarn::Error(const ZARN&)>;
  struct Case {
    const char* action;
    Call typed;
    Call generic;
  };
// Makes one case per operation. For GetApiKey it gives the text "GetApiKey" and calls to
// GetApiKeyWithContext and GetApiKeyCommon, so an operation in the list without both methods does
// not compile. The comma at the end separates the entries of the initializer below.
#define ZARN_SVC_TEST_CASE(Op)                                                  \
  Case{#Op, [](const ZARN& c) { return c.Op##WithContext(zarn::Ctx::Background(), nullptr).Error; }, \
       [](const ZARN& c) { return c.Op##Common().Error; }},
  const std::vector<Case> cases = {ZARN_SVC_OPERATIONS(ZARN_SVC_TEST_CASE)};
#undef ZARN_SVC_TEST_CASE
  // Written out by hand, so that an operation dropped from, added to or misspelt in the macro's
  // list is noticed. The order must be that of the macro's list, since the two are compared by
  // index.
  const std::vector<std::string> actions = {
      "CreateBatchInferenceJob", "CreateEndpoint", "CreateEvaluationJob", "CreateModelCustomizationJob",
      "DeleteEndpoint", "GetApiKey", "GetEndpoint", "GetEndpointCertificate", "GetModelCustomizationJob",
      "GetModelCustomizationJobMetricData", "GetModelCustomizationJobMetrics", "ListBatchInferenceJobs",
      "ListEndpoints", "ListModelCustomizationJobs", "ResumeModelCustomizationJob", "StopEndpoint",
      "TerminateModelCustomizationJob"};
  ASSERT_EQ(cases.size(), actions.size());
  // Two calls for each of the 17 operations make 34. An empty Result must decode into every output
  // type.
  server_.Expect().Times(static_cast<int>(2 * cases.size())).Handle(Verified(R"({"ResponseMetadata":{},"Result":{}})"));
  ZARN c = Client();
  for (size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(cases[i].action, actions[i]);
    EXPECT_FALSE(cases[i].typed(c)) << actions[i];
    EXPECT_FALSE(cases[i].generic(c)) << actions[i];
  }
  auto got = server_.Requests();
  ASSERT_EQ(got.size(), 2 * actions.size());
  for (size_t i = 0; i < actions.size(); ++i) {
    // Each operation sends its typed request first and its generic one second. GetApiKey, at index
    // 5, owns requests 10 and 11.
    for (size_t k : {2 * i, 2 * i + 1}) {
      EXPECT_EQ(got[k].query, "Action=" + actions[i] + "&Version=2024-01-01");
      EXPECT_EQ(got[k].body, "{}") << actions[i] << ": Validate is never run by the pipeline";
    }
  }
}

// The issued key is a secret: the record's text and the SDK's debug dumps
// of the answer show it masked.
TEST_F(ZarnClientTest, IssuedKeyMaskedInTextAndDebugDumps) {
  server_.Expect().Handle(Verified());
  auto log = std::make_shared<nethttp::StringWriter>();
  Config debug;
  // Turns on the two dumps that could show the key: the raw response body and the decoded output.
  debug.WithLogger(NewDefaultLogger())
      .WithDebug(true)
      .WithLogLevel(LogLevelDebugResponseBody | LogLevelDebugOutput)
      .WithLogWriter(log);
  auto out = Client({debug}).GetApiKey();
  ASSERT_FALSE(out.Error) << out.Error.Text();
  EXPECT_EQ(out.Output->ApiKey, "sk-issued-42") << "the caller gets the key itself";
  EXPECT_EQ(out.Output->String(),
            "{\n"
            "  Metadata: {\n"
            "    RequestId: \"req-1\",\n"
            "    Action: \"GetApiKey\",\n"
            "    Version: \"2024-01-01\",\n"
            "    Service: \"zarn\",\n"
            "    Region: \"cn-beijing\",\n"
            "    HTTPCode: 200\n"
            "  },\n"
            "  ApiKey: \"****\",\n"
            "  ExpiredTime: 1767225600\n"
            "}");
  EXPECT_EQ(out.Output->GoString(), out.Output->String());
  std::string text = log->Str();
  EXPECT_EQ(text.find("sk-issued-42"), std::string::npos) << text;
  // The last three checks keep the one above from passing for the wrong reason: an empty log would
  // not hold the key either. They show that both dumps were written and that the key's field was
  // in them.
  EXPECT_NE(text.find(R"("ApiKey":"****")"), std::string::npos) << text;
  EXPECT_NE(text.find("[Response] zarn/GetApiKey WithBody:"), std::string::npos) << text;
  EXPECT_NE(text.find("[Response Struct]"), std::string::npos) << text;
}

TEST_F(ZarnClientTest, HooksSeeEveryNewClientAndRequest) {
  server_.Expect().Header("X-Hooked", "yes").Respond(200, kKeyAnswer);
  std::vector<std::string> client_build;
  // The hooks are not members of the client, and this one captures a local variable by reference,
  // so it must not outlive the test body.
  ClientInitHook = [&](client::Client& c) { client_build = Names(c.Handlers.Build); };
  RequestInitHook = [](request::Request& r) { r.HTTPRequest->Header.Set("X-Hooked", "yes"); };
  ZARN c = Client();
  auto out = c.GetApiKey();
  // Cleared before the first ASSERT, which returns from the test on failure. Left in place, the
  // hooks would act on clients of later tests and write to a variable that is gone.
  ClientInitHook = nullptr;
  RequestInitHook = nullptr;
  ASSERT_FALSE(out.Error) << out.Error.Text();
  ASSERT_FALSE(client_build.empty());
  EXPECT_EQ(client_build.back(), "halvexsdk.halvexquery.Build") << "called once the handlers are installed";
}

TEST_F(ZarnClientTest, OneClientServesSeveralThreads) {
  constexpr int kThreads = 6;
  server_.Expect().Times(kThreads).Handle(Verified());
  // The threads share one const client, so the calls go through const methods only.
  const ZARN c = Client();
  // Sized before the threads start: each thread writes its own element and the vector does not
  // grow, so no lock is needed.
  std::vector<std::string> keys(kThreads);
  {
    // A jthread joins when destroyed, so the end of this block waits for all calls before the keys
    // are read.
    std::vector<std::jthread> threads;
    for (int i = 0; i < kThreads; ++i) {
      // The index is captured by value because the loop goes on changing it while the threads run.
      threads.emplace_back([&, i] {
        GetApiKeyInput in;
        in.SetDurationSeconds(60 + i).SetResourceType("endpoint");
        auto out = c.GetApiKey(&in);
        // A failed call leaves its element empty, which the comparison after the join reports.
        if (!out.Error && out.Output->ApiKey) keys[i] = *out.Output->ApiKey;
      });
    }
  }
  for (const auto& k : keys) EXPECT_EQ(k, "sk-issued-42");
}

TEST(ZarnNewTest, ProviderFailureIsReturned) {
  // Records the service name it is asked for and then fails, so the test covers New without a
  // session or server.
  struct Failing : client::ConfigProvider {
    std::string asked;
    zarn::Result<client::Config> ClientConfig(const std::string& service,
                                              const std::vector<halvex::Config>&) override {
      asked = service;
      return zarn::Fail("no configuration");
    }
  } provider;
  // The provider's error comes back in the result with its text unchanged, and no client is made.
  auto c = New(provider);
  ASSERT_FALSE(c.has_value());
  EXPECT_EQ(c.error().Text(), "no configuration");
  EXPECT_EQ(provider.asked, "zarn");
}

}  // namespace
}  // namespace halvex::zarnsvc
