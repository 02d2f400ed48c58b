// The universal client end to end: session, client, query protocol, signer
// and HTTP layer against a fake server that checks the signature itself.
#include "sdk/halvex/universal/universal.h"

#include <gtest/gtest.h>

#include "sdk/halvex/corehandlers/handlers.h"
#include "sdk/halvex/halvexerr/halvexerr.h"
#include "tests/common/scoped_env.h"
#include "tests/common/temp_dir.h"
#include "tests/fake/fake_server.h"
#include "tests/fixtures/halv_signature.h"
#include "base/reflect/record_codec.h"

namespace halvex::universal {
namespace {

using json = nlohmann::json;
using zarn::testutil::ScopedEnv;
using zarn::testutil::TempDir;

// Total exceeds 2^53 (9007199254740992), so passing it through a double could change its digits.
const char* kAnswer =
    R"({"ResponseMetadata":{"RequestId":"req-1","Action":"ListEndpoints","Version":"2024-01-01","Service":"zarn","Region":"cn-beijing"},"Result":{"Items":[{"Id":"ep-1"}],"Total":12345678901234567}})";

// Ties the client to a local server and cuts it off from the machine's own settings. SetUp must
// clear the environment before Client opens a session. Client signs with the same secret that
// Verified checks against, so a signature that does not match fails the test even if the reply
// would have been accepted.
class UniversalTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Credentials, region, profile or proxy settings from the developer's shell could otherwise
    // change the session or divert the call from the local server.
    for (const char* n : {"HALVSTACK_ACCESS_KEY_ID", "HALVSTACK_SECRET_ACCESS_KEY", "HALVSTACK_REGION",
                          "HALVSTACK_PROFILE", "HALVSTACK_CA_BUNDLE", "HALVSTACK_SDK_LOAD_CONFIG", "HTTP_PROXY",
                          "http_proxy", "HTTPS_PROXY", "https_proxy", "HALVSTACK_ENABLE_ENDPOINT_CONFIG_STATE"}) {
      env_.Set(n, nullptr);
    }
    // An empty temporary home keeps configuration files in the real one out of the tests.
    env_.Set("HOME", home_.Path().c_str());
  }

  std::unique_ptr<Universal> Client() {
    Config cfg;
    // Pointing the endpoint at the local server is what keeps the calls on this machine.
    cfg.WithAkSk("AKTESTKEY", "SKTESTSECRET").WithRegion("cn-beijing").WithEndpoint(server_.BaseURL());
    auto s = session::NewSession({cfg});
    EXPECT_TRUE(s.has_value()) << s.error().Text();
    return New(*s);
  }

  // A signed request: the fake checks the signature on its own.
  std::function<zarn::fake::Reply(const zarn::fake::Request&)> Verified(std::string body = kAnswer,
                                                                          int status = 200) {
    // The handler runs after Verified has returned, so body and status are captured by value. The
    // fixture is captured by pointer, to get the server's host and port at request time.
    return [this, body, status](const zarn::fake::Request& req) {
      zarn::fake::Reply reply;
      auto check = zarn::fixtures::VerifyHalvSignature(req, "SKTESTSECRET", server_.HostPort());
      if (!check.ok) {
        // A bad signature is reported with its reason, and the 403 makes the client's call fail as
        // well.
        ADD_FAILURE() << check.reason;
        reply.status = 403;
        return reply;
      }
      EXPECT_EQ(check.access_key, "AKTESTKEY");
      EXPECT_EQ(check.region, "cn-beijing");
      EXPECT_EQ(check.service, "zarn");
      reply.status = status;
      reply.body = body;
      return reply;
    };
  }

  // Members are destroyed in reverse order: the server goes first, and the environment guard last.
  ScopedEnv env_;
  TempDir home_;
  zarn::fake::FakeServer server_;
};

TEST_F(UniversalTest, ListEndpointsSignedJSONCall) {
  server_.Expect()
      .Method("POST")
      .Path("/")
      .Query("Action", "ListEndpoints")
      .Query("Version", "2024-01-01")
      .Handle(Verified());
  // The '<' is there to exercise escaping, and the keys are deliberately not in alphabetical
  // order.
  json input = {{"PageSize", 10}, {"Filter", {{"Name", "a<b"}}}};
  // The braces fill RequestUniversal in order: service, action, version, method code, content-type
  // code. The temporary client lives until the end of this statement, and the result is returned
  // by value.
  auto res = Client()->DoCall({"zarn", "ListEndpoints", "2024-01-01", POST, ApplicationJSON}, &input);
  ASSERT_FALSE(res.Error) << res.Error.Text();
  EXPECT_EQ(res.Output["ResponseMetadata"]["RequestId"], "req-1");
  EXPECT_EQ(res.Output["Result"]["Items"][0]["Id"], "ep-1");
  EXPECT_EQ(res.Output["Result"]["Total"].get<int64_t>(), 12345678901234567) << "large ids stay exact";

  auto got = server_.Requests();
  ASSERT_EQ(got.size(), 1u);
  // Action and version travel in the query even for a POST; the input goes into the body alone.
  EXPECT_EQ(got[0].query, "Action=ListEndpoints&Version=2024-01-01");
  // The charset is added on the way out; getContentType supplies only "application/json".
  EXPECT_EQ(got[0].Header("Content-Type"), "application/json; charset=utf-8");
  EXPECT_EQ(got[0].Header("Accept"), "application/json");
  EXPECT_NE(got[0].Header("User-Agent").find(corehandlers::SDKUserAgentToken()), std::string::npos)
      << got[0].Header("User-Agent");
  EXPECT_EQ(got[0].body, R"({"Filter":{"Name":"a\u003cb"},"PageSize":10})");
  EXPECT_FALSE(got[0].Header("X-Date").empty());
}

TEST_F(UniversalTest, MissingInputSendsAnEmptyObject) {
  server_.Expect().Method("POST").Path("/").Handle(Verified());
  // The input argument defaults to null, which DoCall replaces with an empty object; the body is
  // therefore "{}" and not empty or "null".
  auto res = Client()->DoCall({"zarn", "ListEndpoints", "2024-01-01", POST, ApplicationJSON});
  ASSERT_FALSE(res.Error) << res.Error.Text();
  ASSERT_EQ(server_.Requests().size(), 1u);
  EXPECT_EQ(server_.Requests()[0].body, "{}");
}

// Success is not judged by the HTTP status alone: an Error inside ResponseMetadata fails the call.
TEST_F(UniversalTest, ErrorCodeInA200AnswerFailsWithCodeAndRequestId) {
  server_.Expect().Method("POST").Path("/").Handle(Verified(
      R"({"ResponseMetadata":{"RequestId":"req-9","Error":{"Code":"InvalidParameter","Message":"bad page"}},"Result":{}})"));
  auto res = Client()->DoCall({"zarn", "ListEndpoints", "2024-01-01", POST, ApplicationJSON});
  ASSERT_TRUE(res.Error);
  EXPECT_EQ(halvexerr::Code(res.Error), "InvalidParameter");
  EXPECT_EQ(halvexerr::Message(res.Error), "bad page");
  EXPECT_EQ(halvexerr::RequestID(res.Error), "req-9");
  // The error keeps the real status, 200, beside the service's own code.
  EXPECT_EQ(halvexerr::StatusCode(res.Error), 200);
  EXPECT_EQ(res.Output["ResponseMetadata"]["RequestId"], "req-9") << "the output keeps the answer";
}

// The same envelope under an error status must give the same details, with 403 as the status.
TEST_F(UniversalTest, ErrorStatusWithAnEnvelope) {
  server_.Expect().Method("POST").Path("/").Handle(Verified(
      R"({"ResponseMetadata":{"RequestId":"req-4","Error":{"Code":"AccessDenied","Message":"no"}}})", 403));
  auto res = Client()->DoCall({"zarn", "ListEndpoints", "2024-01-01", POST, ApplicationJSON});
  ASSERT_TRUE(res.Error);
  EXPECT_EQ(halvexerr::Code(res.Error), "AccessDenied");
  EXPECT_EQ(halvexerr::StatusCode(res.Error), 403);
  EXPECT_EQ(halvexerr::RequestID(res.Error), "req-4");
}

// A JSON body does not go with GET or HEAD, so the request is refused while it is being built. No
// expectation is registered, and the final check shows that the server received nothing.
TEST_F(UniversalTest, GetWithJSONTypeFailsBeforeSending) {
  for (HttpMethod m : {GET, HEAD}) {
    auto res = Client()->DoCall({"zarn", "ListEndpoints", "2024-01-01", m, ApplicationJSON});
    ASSERT_TRUE(res.Error);
    EXPECT_EQ(halvexerr::Code(res.Error), "SerializationError");
    EXPECT_EQ(halvexerr::Message(res.Error), "not support such content-type");
  }
  EXPECT_TRUE(server_.Requests().empty());
}

TEST_F(UniversalTest, FormAndQueryRequests) {
  // These replies are canned and skip the signature check; this test looks only at how parameters
  // are encoded. Two POSTs and two GETs are expected.
  server_.Expect().Method("POST").Path("/").Times(2).Respond(200, kAnswer);
  server_.Expect().Method("GET").Path("/").Times(2).Respond(200, kAnswer);
  json input = {{"Name", "a b"}, {"Size", 2}};
  auto u = Client();
  // On a POST the form code and the default code must give the same request, both form-encoded.
  for (ContentType type : {FormUrlencoded, Default}) {
    auto res = u->DoCall({"zarn", "CreateThing", "2024-01-01", POST, type}, &input);
    ASSERT_FALSE(res.Error) << res.Error.Text();
  }
  ASSERT_FALSE(u->DoCall({"zarn", "ListThings", "2024-01-01", GET, Default}, &input).Error);
  // Code 9 matches no case in getMethod, so it goes out as a GET and uses up the second GET
  // expectation.
  ASSERT_FALSE(u->DoCall({"zarn", "ListThings", "2024-01-01", 9, Default}, &input).Error) << "unknown codes GET";
  auto got = server_.Requests();
  ASSERT_EQ(got.size(), 4u);
  // Requests are recorded in the order sent: indexes 0 and 1 are the POSTs, 2 and 3 the GETs.
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(got[i].Header("Content-Type"), "application/x-www-form-urlencoded; charset=utf-8");
    // Form encoding writes the space in "a b" as '+' and the number 2 as plain text.
    EXPECT_EQ(got[i].body, "Name=a+b&Size=2");
    EXPECT_EQ(got[i].query, "Action=CreateThing&Version=2024-01-01");
  }
  for (int i = 2; i < 4; ++i) {
    // On a GET the input joins Action and Version in one query sorted by name, and the body stays
    // empty.
    EXPECT_EQ(got[i].query, "Action=ListThings&Name=a+b&Size=2&Version=2024-01-01");
    EXPECT_EQ(got[i].body, "");
  }
}

// An optional field combined with kOmitEmpty lets an unset page size be left out, which differs
// from sending 0.
struct ListInput {
  std::optional<int64_t> PageSize;
};
ZARN_RECORD(ListInput, ZARN_FIELD(PageSize, "PageSize", kOmitEmpty));
ZARN_RECORD_CODEC(ListInput);

struct Endpoint {
  std::string Id;
};
ZARN_RECORD(Endpoint, ZARN_FIELD(Id));
ZARN_RECORD_CODEC(Endpoint);

struct ListOutput {
  std::vector<Endpoint> Items;
  int64_t Total = 0;
};
ZARN_RECORD(ListOutput, ZARN_FIELD(Items), ZARN_FIELD(Total));
ZARN_RECORD_CODEC(ListOutput);

TEST_F(UniversalTest, TypedCall) {
  // The expectation matches the exact body, so the record must encode to {"PageSize":5} under its
  // declared field name.
  server_.Expect().Method("POST").Path("/").Body(R"({"PageSize":5})").Handle(Verified());
  ListInput in;
  in.PageSize = 5;
  json out;
  // Input and output kinds can be mixed: here a record goes in and plain JSON comes out. The
  // template overload wraps both pointers, so in and out must live until the call returns.
  zarn::Error e = Client()->DoCallWithType({"zarn", "ListEndpoints", "2024-01-01", POST, ApplicationJSON}, &in, &out);
  ASSERT_FALSE(e) << e.Text();
  // A JSON output receives the whole envelope, so the items sit under "Result".
  EXPECT_EQ(out["Result"]["Items"][0]["Id"], "ep-1");
}

}  // namespace
}  // namespace halvex::universal
