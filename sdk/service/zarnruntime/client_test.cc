/*
 * Runs the client against a scripted fake server and checks what goes out on the wire and what
 * comes back: decoded records, reply headers, API errors and request errors. Expectations are
 * placed on the server before the call that meets them, and its recorded requests are read
 * afterwards to count attempts and compare request ids. The Fixture replaces the back-off's sleep
 * with a recorder, so retries cost no time, while the cancellation test keeps the real wait
 * because it has to interrupt one. The closing tests need no server and call the body,
 * configuration, id and header helpers directly.
 */
#include "sdk/service/zarnruntime/client.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <set>
#include <thread>

#include "base/core/testing_fakes.h"
#include "sdk/halvex/halvexerr/halvexerr.h"
#include "sdk/service/zarnruntime/model/bot.h"
#include "sdk/service/zarnruntime/model/content_generation.h"
#include "sdk/service/zarnruntime/model/errors.h"
#include "tests/common/scoped_env.h"
#include "tests/common/temp_home.h"
#include "tests/fake/fake_server.h"

namespace halvex::zarnruntime {
namespace {

using std::chrono::seconds;
using zarn::fake::FakeServer;
using zarn::fake::Reply;

// Answers every request with `status` and `body`, echoing its request id
// as the platform does.
std::function<Reply(const zarn::fake::Request&)> Echo(int status, std::string body) {
  // Captured by value, because the server calls the handler after Echo has returned.
  return [status, body](const zarn::fake::Request& r) {
    Reply reply;
    reply.status = status;
    reply.body = body;
    // Tests compare the RequestId inside an error with the id the server received, so the reply
    // has to carry it back.
    reply.headers.emplace("X-Client-Request-Id", r.Header("X-Client-Request-Id"));
    reply.headers.emplace("Content-Type", "application/json");
    return reply;
  };
}

// A client of the fake server whose waits are recorded instead of slept.
struct Fixture {
  FakeServer server;
  // Declared before the client so that it outlives it: the client's back-off callback writes here.
  std::vector<seconds> waits;
  std::shared_ptr<Client> client;

  explicit Fixture(std::vector<ConfigOption> extra = {}) {
    Backoff b;
    // The callback holds this fixture's address, so a Fixture must stay where it was built. The
    // cast truncates to whole seconds: a wait of 1.7 s is recorded as 1.
    b.sleep = [this](const zarn::Ctx&, std::chrono::nanoseconds d) {
      waits.push_back(std::chrono::duration_cast<seconds>(d));
      return true;
    };
    // The trailing slash is deliberate: WithBaseUrl removes it, and the request paths then come
    // out as "/api/v3/chat/completions" with no double slash.
    std::vector<ConfigOption> opts{WithBaseUrl(server.BaseURL() + "/api/v3/"), WithBackoff(b)};
    // Options apply in order, so a test's own options come last and override the defaults above.
    opts.insert(opts.end(), extra.begin(), extra.end());
    client = NewClientWithApiKey("key-1", opts);
  }

  // The model goes into the body and also to Do as the model id. The sink refers to resp rather
  // than owning a copy, so the caller can read the decoded answer, or what a failed decoding left,
  // after the call.
  zarn::Error Chat(model::ChatCompletionResponse& resp, std::string_view model = "ep-1") {
    model::CreateChatCompletionRequest req;
    req.Model = std::string(model);
    auto sink = Into(resp);
    return client->Do(zarn::Ctx::Background(), "POST", client->FullURL("/chat/completions"), model, &sink,
                      {WithBody(RequestBody::Of(req))});
  }
};

// ^[0-9]{14}0000[0-9A-F]{16}$
bool IsRequestId(const std::string& id) {
  // 14 time digits plus 20 number digits make 34. A 64-bit number has at most 16 hexadecimal
  // digits, so padding to 20 always leaves "0000" at positions 14 to 17.
  if (id.size() != 34 || id.substr(14, 4) != "0000") return false;
  for (size_t i = 0; i < id.size(); ++i) {
    char c = id[i];
    bool digit = c >= '0' && c <= '9';
    // Positions below 18 (time and padding) must be decimal; the last 16 may also be A to F, but
    // not lower case.
    if (i < 18 ? !digit : !(digit || (c >= 'A' && c <= 'F'))) return false;
  }
  return true;
}

// The default of two retries gives three attempts. The caller gets the failure of the last one,
// decoded as an APIError.
TEST(Client, RetriesA503WithAFreshRequestIdPerAttempt) {
  Fixture f;
  f.server.Expect().Path("/api/v3/chat/completions").Times(3).Handle(
      Echo(503, R"({"error":{"code":"ServerOverloaded","message":"busy","type":"server_error"}})"));
  model::ChatCompletionResponse resp;
  zarn::Error err = f.Chat(resp);
  const auto* api = zarn::AsError<model::APIError>(err);
  ASSERT_NE(api, nullptr) << err.Text();
  EXPECT_EQ(api->HTTPStatusCode, 503);
  EXPECT_EQ(api->Code, "ServerOverloaded");

  auto reqs = f.server.Requests();
  ASSERT_EQ(reqs.size(), 3u);
  std::set<std::string> ids;
  for (const auto& r : reqs) {
    std::string id = r.Header("X-Client-Request-Id");
    EXPECT_TRUE(IsRequestId(id)) << id;
    ids.insert(id);
  }
  // A set drops duplicates, so three entries prove that no attempt reused an id.
  EXPECT_EQ(ids.size(), 3u);
  EXPECT_EQ(api->RequestId, reqs[2].Header("X-Client-Request-Id"));
  EXPECT_EQ(err.Text(), "Error code: 503 - {\"code\":\"ServerOverloaded\",\"message\":\"busy\",\"type\":\"server_error\","
                        "\"request_id\":\"" + api->RequestId + "\"}");
  // Three attempts have two pauses between them, with none after the last. Jitter makes the exact
  // lengths unpredictable here, so they are checked as ranges of truncated seconds.
  ASSERT_EQ(f.waits.size(), 2u);
  EXPECT_LE(f.waits[0], seconds(1));
  EXPECT_GE(f.waits[1], seconds(1));
  EXPECT_LE(f.waits[1], seconds(2));
}

TEST(Client, AZeroJitterWaitsOneThenTwoSeconds) {
  // Zero bytes from the random source remove the jitter, so the doubling from 1 s to 2 s shows
  // exactly. The same source feeds the request ids, which is why this test does not expect them to
  // differ.
  Fixture f({WithRandom(std::make_shared<zarn::FixedRandom>(std::vector<uint8_t>{0}))});
  f.server.Expect().Times(3).Handle(Echo(429, R"({"error":{"message":"slow","type":"rate"}})"));
  model::ChatCompletionResponse resp;
  EXPECT_NE(zarn::AsError<model::APIError>(f.Chat(resp)), nullptr);
  EXPECT_EQ(f.waits, (std::vector<seconds>{seconds(1), seconds(2)}));
}

TEST(Client, SendsTheRequestAndKeepsTheReplyHeaders) {
  Fixture f;
  // The reply has text after its JSON object on purpose: the decoder takes the first value and
  // ignores the rest, so the call must still succeed.
  f.server.Expect()
      .Method("POST")
      .Path("/api/v3/chat/completions")
      .Header("Authorization", "Bearer key-1")
      .Header("Accept", "application/json")
      .Header("Content-Type", "application/json")
      .Body(R"({"model":"ep-1","messages":[]})")
      .Respond(200, R"({"id":"c1","choices":[{"index":0,"message":{"role":"assistant","content":"hi"}}]} trailing)",
               {{"X-Request-Trace", "t1"}});
  model::ChatCompletionResponse resp;
  ASSERT_TRUE(f.Chat(resp).ok());
  EXPECT_EQ(resp.ID, "c1");
  EXPECT_EQ(*resp.Choices.at(0).Message.Content->StringValue, "hi");
  EXPECT_EQ(resp.HttpHeader.Get("X-Request-Trace"), "t1");

  // A bot answer keeps them in the chat answer it carries.
  f.server.Expect().Respond(200, R"({"id":"b1","metadata":{"k":"v"}})", {{"X-Request-Trace", "t2"}});
  model::BotChatCompletionResponse bot;
  auto sink = Into(bot);
  ASSERT_TRUE(f.client->Do(zarn::Ctx::Background(), "POST", f.client->FullURL("/bots/chat/completions"), "bot-1", &sink)
                  .ok());
  // The id stands at the top level of the bot reply, yet it lands in the chat record nested inside
  // the bot record.
  EXPECT_EQ(bot.Chat.ID, "b1");
  EXPECT_EQ(bot.Chat.HttpHeader.Get("X-Request-Trace"), "t2");
}

// Replies that carry no platform error object, or no decodable body.
TEST(Client, UndecodableRepliesAreRequestErrors) {
  struct Case {
    const char* name;
    int status;
    std::string body;
    // Three where NeedRetryError accepts the failure, else one. An empty body counts as an end of
    // stream and is retried even with status 400 or 200, whereas a body cut off inside its JSON is
    // a different error and is not.
    int attempts;
    // Text of the error's cause; empty when the body was valid JSON without an error object, so
    // that nothing failed to decode.
    std::string cause;
  };
  // In "not json" the decoder takes the leading n as the start of null, so it complains about the
  // o that follows.
  const Case cases[] = {
      {"empty error body", 400, "", 3, "EOF"},
      {"error body not JSON", 502, "<html>bad gateway</html>", 3,
       "invalid character '<' looking for beginning of value"},
      {"error body without error object", 400, "{}", 1, ""},
      {"error body with other members", 404, R"({"message":"nope"})", 1, ""},
      {"success body not JSON", 200, "not json", 1, "invalid character 'o' in literal null (expecting 'u')"},
      {"success body empty", 200, "", 3, "EOF"},
      {"success body cut short", 200, R"({"id":"c)", 1, "unexpected EOF"},
      {"success body of the wrong kind", 200, R"({"id":5})", 1,
       "json: cannot unmarshal number into Go struct field ChatCompletionResponse.id of type string"},
  };
  for (const auto& c : cases) {
    // A new server per case keeps the request count below limited to that case.
    Fixture f;
    f.server.Expect().Times(c.attempts).Handle(Echo(c.status, c.body));
    model::ChatCompletionResponse resp;
    zarn::Error err = f.Chat(resp);
    const auto* re = zarn::AsError<model::RequestError>(err);
    ASSERT_NE(re, nullptr) << c.name << ": " << err.Text();
    EXPECT_EQ(re->HTTPStatusCode, c.status) << c.name;
    EXPECT_EQ(err.Cause().Text(), c.cause) << c.name;
    EXPECT_EQ(f.server.Requests().size(), static_cast<size_t>(c.attempts)) << c.name;
    EXPECT_EQ(re->RequestId, f.server.Requests().back().Header("X-Client-Request-Id")) << c.name;
    // Without a cause the message prints "<nil>" in its place.
    if (c.cause.empty()) {
      EXPECT_EQ(err.Text(), "RequestError code: " + std::to_string(c.status) + ", err: <nil>, request_id: " +
                                re->RequestId);
    }
  }
}

TEST(Client, A400IsTriedOnce) {
  Fixture f;
  f.server.Expect().Handle(Echo(400, R"({"error":{"code":"InvalidParameter","message":"bad","param":"model","type":"bad_request"}})"));
  model::ChatCompletionResponse resp;
  zarn::Error err = f.Chat(resp);
  const auto* api = zarn::AsError<model::APIError>(err);
  ASSERT_NE(api, nullptr);
  EXPECT_EQ(api->Param.value_or(""), "model");
  // No recorded wait means that no retry was even prepared.
  EXPECT_TRUE(f.waits.empty());
}

TEST(Client, ATransportFailureIsARetriedRequestError) {
  Fixture f;
  f.server.Expect().Times(3).Drop();
  model::ChatCompletionResponse resp;
  zarn::Error err = f.Chat(resp);
  const auto* re = zarn::AsError<model::RequestError>(err);
  ASSERT_NE(re, nullptr) << err.Text();
  // No HTTP status was received; the client reports 500 for a transport failure, which also puts
  // it in the range that is retried.
  EXPECT_EQ(re->HTTPStatusCode, 500);
}

TEST(Client, CancellingTheContextEndsAWaitAtOnce) {
  FakeServer server;
  server.Expect().Handle(Echo(503, R"({"error":{"message":"busy","type":"t"}})"));
  Backoff b;
  // The Fixture is not used here, since its recorder would return at once. max is raised together
  // with initial so that it does not lie below it.
  b.initial = std::chrono::milliseconds(200000);  // only the cancellation can end this wait
  b.max = b.initial;
  auto client = NewClientWithApiKey("k", {WithBaseUrl(server.BaseURL()), WithBackoff(b)});
  auto [ctx, cancel] = zarn::Ctx::Background().WithCancel();
  // The thread is declared after the server it refers to, so it is joined before the server is
  // destroyed. The pause after the first request gives the client time to read the 503 and enter
  // its back-off; a cancellation before that would hit the exchange instead of the wait.
  std::jthread canceller([&server, cancel = cancel] {
    server.WaitForRequests(1);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    cancel();
  });
  std::string text;
  TextSink sink(text);
  zarn::Error err = client->Do(ctx, "GET", client->FullURL("/x"), "", &sink);
  // The context's error replaces the 503 that led to the wait, and no second request follows.
  EXPECT_TRUE(zarn::IsError(err, zarn::ErrCanceled())) << err.Text();
  EXPECT_EQ(server.Requests().size(), 1u);
}

// A key source that answers from a table.
class FakeKeys : public ResourceKeySource {
 public:
  zarn::Result<std::string> ResourceKey(const zarn::Ctx&, std::string_view type, std::string_view id,
                                        std::string_view project) override {
    // Recorded before the failure check, so refused questions are listed too. The form is
    // type#id@project, with nothing after the @ when no project is given.
    asked.push_back(std::string(type) + "#" + std::string(id) + "@" + std::string(project));
    if (fail) return zarn::Fail(fail);
    return std::string("sts-key");
  }
  std::vector<std::string> asked;
  zarn::Error fail;
};

TEST(Client, AccessKeyRoadAsksForAKeyPerResource) {
  FakeServer server;
  auto keys = std::make_shared<FakeKeys>();
  auto client = NewClientWithAccessKey("ak", "sk", {WithBaseUrl(server.BaseURL()), WithResourceKeySource(keys)});
  std::string text;
  TextSink sink(text);

  // A model named without a prefix needs a project: refused before sending.
  zarn::Error err = client->Do(zarn::Ctx::Background(), "POST", client->FullURL("/x"), "some-model", &sink);
  const auto* re = zarn::AsError<model::RequestError>(err);
  ASSERT_NE(re, nullptr);
  EXPECT_EQ(re->HTTPStatusCode, 400);
  EXPECT_TRUE(zarn::IsError(err, model::ErrPresetEndpointWithoutProject()));
  // "some-model" counts as a preset endpoint, and without a project the request fails before the
  // key source is asked.
  EXPECT_TRUE(keys->asked.empty());

  server.Expect().Path("/x").Header("Authorization", "Bearer sts-key").Respond(200, "ok");
  ASSERT_TRUE(client->Do(zarn::Ctx::Background(), "POST", client->FullURL("/x"), "ep-123", &sink).ok());
  EXPECT_EQ(text, "ok");
  EXPECT_EQ(keys->asked, std::vector<std::string>{"endpoint#ep-123@"});

  // The key source's status and request id must pass through to the RequestError, in place of a
  // generic status and the client's own id.
  keys->fail = halvexerr::NewRequestFailure(halvexerr::New("AccessDenied", "no"), 403, "cp-req");
  err = client->Do(zarn::Ctx::Background(), "POST", client->FullURL("/x"), "bot-1", &sink,
                   {WithCustomHeader("X-Project-Name", "p")});
  re = zarn::AsError<model::RequestError>(err);
  ASSERT_NE(re, nullptr);
  EXPECT_EQ(re->HTTPStatusCode, 403);
  EXPECT_EQ(re->RequestId, "cp-req");
  EXPECT_TRUE(err.Cause().Text().starts_with("failed to get resource sts token. err=AccessDenied: no")) << err.Text();
}

TEST(Client, AnEncryptedStreamWithoutACertificateIsRefusedBeforeItIsSent) {
  zarn::store::files::TempHome home;
  zarn::testutil::ScopedEnv process_env;  // the client keeps its certificates under the process's HOME
  // An empty home holds no stored certificate, so the client has to fetch one from the server.
  process_env.Set("HOME", home.path().c_str());
  FakeServer server;
  // The refusal comes with status 200, so it has to be recognised from the error object in the
  // body.
  server.Expect().Method("POST").Path("/e2e/get/certificate").Respond(200, R"({"error":{"code":"NoCert"}})");
  auto client = NewClientWithApiKey("k", {WithBaseUrl(server.BaseURL())});
  model::CreateChatCompletionRequest req;
  req.Model = "ep-1";
  // Encryption applies to streamed chat requests, so the header alone would not be enough.
  req.Stream = true;
  zarn::Error err = client->Do(zarn::Ctx::Background(), "POST", client->FullURL("/chat/completions"), "ep-1", nullptr,
                               {WithCustomHeader("X-Is-Encrypted", "true"), WithBody(RequestBody::Of(req))});
  const auto* re = zarn::AsError<model::RequestError>(err);
  ASSERT_NE(re, nullptr);
  // Status 400 is not retried, which is why the certificate is asked for just once.
  EXPECT_EQ(re->HTTPStatusCode, 400);
  EXPECT_EQ(err.Cause().Text(), "loading Certificate failed: getting Certificate failed: map[code:NoCert]");
  ASSERT_EQ(server.Requests().size(), 1u);  // the certificate only: the chat request never went out
}

// A record that travels as a URL query.
struct Listing {
  std::vector<std::pair<std::string, std::string>> pairs;
  zarn::Result<zarn::url::Values> URLQuery() const {
    zarn::url::Values v;
    for (const auto& [k, val] : pairs) v.Add(k, val);
    return v;
  }
};

TEST(Client, AQueryRecordGoesOnTheURL) {
  FakeServer server;
  // Keys come out sorted although "include[]" is added first. A space becomes +, and & and the
  // brackets are percent-encoded.
  server.Expect().Method("GET").Match([](const auto& r) { return r.target == "/files?a+b=x%26y&include%5B%5D=1"; })
      .Respond(200, "{}");
  // A record without pairs must not leave a bare "?" on the URL.
  server.Expect().Method("GET").Match([](const auto& r) { return r.target == "/files"; }).Respond(200, "{}");
  auto client = NewClientWithApiKey("k", {WithBaseUrl(server.BaseURL())});
  std::string text;
  TextSink sink(text);
  ASSERT_TRUE(client->Do(zarn::Ctx::Background(), "GET", client->FullURL("/files"), "", &sink,
                         {WithBody(RequestBody::Of(Listing{{{"include[]", "1"}, {"a b", "x&y"}}}))}).ok());
  ASSERT_TRUE(client->Do(zarn::Ctx::Background(), "GET", client->FullURL("/files"), "", &sink,
                         {WithBody(RequestBody::Of(Listing{}))}).ok());
  ASSERT_EQ(server.Requests().size(), 2u);
  EXPECT_EQ(server.Requests()[0].body, "");
}

TEST(StructToMap, ReadsTheBodyBackAsAnObject) {
  model::CreateContentGenerationTaskRequest req;
  req.Model = "m";
  // This is 2^53 + 1, which a double cannot hold: a detour through floating point would give
  // 9007199254740992.
  req.ExtraBody["seed"] = nlohmann::json(int64_t{9007199254740993});
  auto j = StructToMap(req);
  ASSERT_TRUE(j);
  EXPECT_EQ(j->at("seed").get<int64_t>(), 9007199254740993);
  EXPECT_EQ(j->at("model"), "m");
  model::ChatMessageImageURL image{"https://x/?a=<b>", ""};
  EXPECT_EQ(StructToMap(image)->dump(), R"({"url":"https://x/?a=<b>"})");
}

TEST(ClientConfig, BaseURLAndRegionOptions) {
  const std::pair<const char*, const char*> cases[] = {
      {"https://h/api/v3/", "https://h/api/v3"},
      {"https://h/api/v3//", "https://h/api/v3/"},
      {"https://h/api/v3", "https://h/api/v3"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(NewClientConfig("k", "", "", {WithBaseUrl(in)}).BaseURL, want);
  ClientConfig def = NewClientConfig("k", "", "");
  ClientConfig regional = NewClientConfig("k", "", "", {WithRegion("cn-shanghai")});
  // Choosing a region must not move the base URL.
  EXPECT_EQ(regional.BaseURL, def.BaseURL);
  EXPECT_TRUE(def.BaseURL.ends_with("/api/v3"));
  EXPECT_TRUE(def.BaseURL.starts_with("https://"));
  EXPECT_EQ(regional.region, "cn-shanghai");
  EXPECT_EQ(def.RetryTimes, 2);
  EXPECT_EQ(def.EmptyMessagesLimit, 300u);
  EXPECT_EQ(def.HTTPClient->options().timeout, std::chrono::milliseconds(600000));
}

TEST(RequestId, LocalTimeThenPaddedUpperHex) {
  // Request ids use local time, so the zone is fixed first; tzset makes the C library read the new
  // value.
  setenv("TZ", "UTC", 1);
  tzset();
  zarn::FixedClock clock(std::chrono::sys_days{std::chrono::year{2024} / 5 / 1} + std::chrono::hours(8) +
                         std::chrono::minutes(9) + std::chrono::seconds(10));
  // The single byte 0xab is repeated to fill all eight bytes of the number. The adjacent literals
  // are time, padding and number.
  EXPECT_EQ(GenRequestId(clock, zarn::FixedRandom({0xab})), "20240501080910" "0000" "ABABABABABABABAB");
  // The random number is read in the machine's byte order; 1 is padded to 20 digits.
  EXPECT_EQ(GenRequestId(clock, zarn::FixedRandom({0x01, 0, 0, 0, 0, 0, 0, 0})),
            "20240501080910" "00000000000000000001");
}

// "ep-m-" also begins with "ep-", so the longer prefix has to win. A name without a known prefix,
// the empty one included, counts as a preset endpoint.
TEST(ResourceType, ByPrefix) {
  const std::pair<const char*, const char*> cases[] = {
      {"ep-m-123", "presetendpoint"}, {"ep-123", "endpoint"}, {"bot-1", "bot"}, {"model-x", "presetendpoint"},
      {"", "presetendpoint"}};
  for (const auto& [id, want] : cases) EXPECT_EQ(ResourceTypeOf(id), want) << id;
}

// With several values the first one counts. The date form of the header is not a number and gives
// 0.
TEST(RetryAfter, WholeSecondsOrZero) {
  const std::pair<std::vector<std::string>, int64_t> cases[] = {
      {{"7"}, 7}, {{""}, 0}, {{"Wed, 21 Oct 2015 07:28:00 GMT"}, 0}, {{"3", "9"}, 3}, {{}, 0}};
  for (const auto& [values, want] : cases) {
    model::ReplyHeader h;
    model::HeaderMap m;
    // An empty list stands for an absent header, so no key is created; that differs from a header
    // present with an empty value.
    if (!values.empty()) m["Retry-After"] = values;
    h.SetHeader(m);
    EXPECT_EQ(GetRetryAfter(h), want);
  }
  EXPECT_EQ(GetRetryAfter(model::ReplyHeader{}), 0);
}

}  // namespace
}  // namespace halvex::zarnruntime
