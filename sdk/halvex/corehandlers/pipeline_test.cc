// The whole pipeline (default configuration and handlers, client base,
// signer, core handlers, HTTP layer) against a fake server on 127.0.0.1.
#include <gtest/gtest.h>

#include "base/core/testing_fakes.h"
#include <openssl/hmac.h>
#include <openssl/sha.h>

#include <mutex>
#include <thread>

#include "sdk/halvex/client/client.h"
#include "sdk/halvex/corehandlers/handlers.h"
#include "sdk/halvex/defaults/defaults.h"
#include "sdk/halvex/halvexerr/halvexerr.h"
#include "sdk/halvex/request/validation.h"
#include "sdk/halvex/base/signer.h"
#include "sdk/halvex/signer/halv/sign.h"
#include "tests/sdktest/sdktest.h"
#include "tests/fake/fake_server.h"

namespace halvex {
namespace {

using std::chrono::milliseconds;

// ---- An independent check of the signature, from the canonical-request rules.

std::string Hex(const unsigned char* p, size_t n) {
  // Works byte by byte, high half first, so 0x4A becomes "4a". The digits are lower case because
  // the result is compared as text with the signature and hash headers.
  static const char* kHex = "0123456789abcdef";
  std::string out;
  for (size_t i = 0; i < n; i++) {
    out += kHex[p[i] >> 4];
    out += kHex[p[i] & 15];
  }
  return out;
}

std::string Sha256Hex(const std::string& s) {
  unsigned char d[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(s.data()), s.size(), d);
  return Hex(d, sizeof d);
}

// Returns the raw digest, not hex, because the key derivation in CheckSignature feeds each result
// in as the key of the next call.
std::string Hmac(const std::string& key, const std::string& msg) {
  unsigned char d[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), reinterpret_cast<const unsigned char*>(msg.data()),
       msg.size(), d, &n);
  // The length is passed explicitly because a digest may hold zero bytes, which would otherwise
  // cut the string short.
  return std::string(reinterpret_cast<char*>(d), n);
}

// Percent-encodes each byte outside letters, digits and "-_.~", with upper-case hex: a space
// becomes "%20" and "/" becomes "%2F". Case matters, since the encoded text is hashed.
std::string Uri(const std::string& s) {
  std::string out;
  // The bytes are taken as unsigned because isalnum is undefined for negative values, and a
  // sign-extended byte would print as more than two hex digits.
  for (unsigned char c : s) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
      out += static_cast<char>(c);
    } else {
      // Room for "%", two hex digits and the terminating zero.
      char buf[4];
      std::snprintf(buf, sizeof buf, "%%%02X", c);
      out += buf;
    }
  }
  return out;
}

// Picks one value out of the Authorization header: the text after "name=" up to the next comma, or
// to the end for the last field. From "Credential=A/b, SignedHeaders=host", the name "Credential"
// gives "A/b". An absent field gives an empty string, which then shows up as a signature mismatch.
std::string Field(const std::string& auth, const std::string& name) {
  size_t at = auth.find(name + "=");
  if (at == std::string::npos) return "";
  at += name.size() + 1;
  size_t end = auth.find(',', at);
  return auth.substr(at, end == std::string::npos ? std::string::npos : end - at);
}

// Empty when the request carries a valid signature for `secret`, else why not.
std::string CheckSignature(const zarn::fake::Request& req, const std::string& secret) {
  std::string auth = req.Header("Authorization");
  // Searching backwards from position 0 can only match at the very start, so this is a prefix
  // test.
  if (auth.rfind("HMAC-SHA256 ", 0) != 0) return "no HMAC-SHA256 authorization: " + auth;
  std::string credential = Field(auth, "Credential");
  // Drops the access key and keeps the rest: "AKTESTKEY/20240101/cn-beijing/zarn/request" leaves
  // "20240101/cn-beijing/zarn/request". Without a slash, npos + 1 wraps to 0 and the whole text is
  // kept.
  std::string scope = credential.substr(credential.find('/') + 1);
  std::string signed_headers = Field(auth, "SignedHeaders");
  std::string canonical = req.method + "\n" + req.path + "\n";
  std::string query;
  // Only pairs after the first get a "&", giving for example
  // "Action=ListEndpoints&Version=2024-01-01". The pairs are taken in the order in which params
  // iterates, and that order is part of what gets hashed.
  for (const auto& [k, v] : req.params) query += (query.empty() ? "" : "&") + Uri(k) + "=" + Uri(v);
  canonical += query + "\n";
  size_t start = 0;
  // Walks the header names in the order the client listed them, since the canonical request must
  // repeat that order. Each name contributes one "name:value" line with the value the server
  // received.
  while (start < signed_headers.size()) {
    size_t semi = signed_headers.find(';', start);
    std::string name = signed_headers.substr(start, semi == std::string::npos ? std::string::npos : semi - start);
    std::string value = req.Header(name);
    // The default HTTPS port is not part of the signed host, so "h.example:443" is hashed as
    // "h.example". Other ports, such as the fake server's own, stay. The size check keeps the
    // substr offset from wrapping on short values.
    if (name == "host" && value.size() > 4 && value.substr(value.size() - 4) == ":443") value.resize(value.size() - 4);
    canonical += name + ":" + value + "\n";
    if (semi == std::string::npos) break;
    start = semi + 1;
  }
  // Each header line already ends in a newline, so the extra one here makes the blank line that
  // separates the headers from the list of their names.
  canonical += "\n" + signed_headers + "\n" + Sha256Hex(req.body);
  // The canonical request above uses a hash computed from the received body, not the one the
  // client claims, so the claimed value needs its own comparison.
  if (req.Header("X-Content-Sha256") != Sha256Hex(req.body)) return "payload hash differs";
  std::string date = req.Header("X-Date");
  std::string sts = "HMAC-SHA256\n" + date + "\n" + scope + "\n" + Sha256Hex(canonical);
  std::string parts[4];
  std::stringstream ss(scope);
  // Splits the scope into date, region, service and the closing word. A scope with fewer parts
  // leaves the remaining strings empty, and the check then ends in a mismatch.
  for (auto& p : parts) std::getline(ss, p, '/');
  // Each step keys the next: the secret signs "20240101", that result signs "cn-beijing", then
  // "zarn", then "request". Changing the order or using hex in between gives a different key.
  std::string key = Hmac(Hmac(Hmac(Hmac(secret, parts[0]), parts[1]), parts[2]), parts[3]);
  std::string raw = Hmac(key, sts);
  std::string want = Hex(reinterpret_cast<const unsigned char*>(raw.data()), raw.size());
  // The canonical request goes into the message so that a failing test shows which line differs
  // from what the client signed.
  if (Field(auth, "Signature") != want) return "signature differs; canonical request:\n" + canonical;
  return "";
}

// ---- The client under test.

class RecordingSleep {
 public:
  // Notes the delay and then really sleeps it, so a test can compare the requested delays with the
  // arrival times at the server. The lock is released before sleeping, so delays() does not have
  // to wait for the sleep to finish.
  void operator()(std::chrono::nanoseconds d) {
    {
      std::lock_guard lk(mu_);
      delays_.push_back(d);
    }
    std::this_thread::sleep_for(d);
  }
  // Returns a copy made under the lock, so the caller can read it while further delays are being
  // recorded.
  std::vector<std::chrono::nanoseconds> delays() const {
    std::lock_guard lk(mu_);
    return delays_;
  }

 private:
  mutable std::mutex mu_;
  std::vector<std::chrono::nanoseconds> delays_;
};

// The parts of the client that a test may vary. It stays an aggregate so that a test can name just
// one member, as in {.signing_region = ""}, and keep the defaults for the rest.
struct Options {
  std::string signing_region = "cn-beijing";
  std::string body = "{\"PageSize\":1}";
};

// A client of the service "zarn" whose Build step stands in for the query
// protocol: action and version in the query, a JSON body.
client::Client MakeClient(const std::string& endpoint, const Config& extra, Options opts = {}) {
  Config cfg = defaults::Config();
  cfg.WithAkSk("AKTESTKEY", "SKTESTSECRET");
  // Merged after the test keys, so settings in extra take precedence; the tests that pass their
  // own credentials or clock depend on this order.
  cfg.MergeIn(extra);
  metadata::ClientInfo info;
  info.ServiceName = "zarn";
  info.ServiceID = "zarn";
  info.APIVersion = "2024-01-01";
  info.Endpoint = endpoint;
  info.SigningRegion = opts.signing_region;
  request::Handlers h = defaults::Handlers();
  // The default Build list already holds the configuration's request hooks, so these run before
  // the steps appended here. A Content-Type set by a hook would be replaced by test.Build below.
  h.Build.PushBackNamed(corehandlers::SDKVersionUserAgentHandler());
  h.Build.PushBackNamed({"test.Build", [body = opts.body](request::Request& r) {
                           r.HTTPRequest->Url.RawQuery = "Action=" + r.Operation->Name + "&Version=" +
                                                         r.ClientInfo.APIVersion;
                           r.HTTPRequest->Header.Set("Content-Type", "application/json; charset=utf-8");
                           r.SetStringBody(body);
                         }});
  // Appended behind the default content length step, so the length is settled before the request
  // is signed. The signer must also come after Build, because it covers the query, the body and
  // the content type.
  h.Sign.PushBackNamed(signer::halv::SignRequestHandler());
  h.Unmarshal.PushBackNamed({"test.Unmarshal", [](request::Request& r) {
                               // Parses the answer only if the caller supplied a JSON target.
                               // Requests made without one leave the body unread here.
                               if (auto* out = r.Data.JSONObject()) {
                                 *out = nlohmann::json::parse(*nethttp::ReadAll(*r.HTTPResponse->Body));
                               }
                             }});
  return client::New(cfg, info, h);
}

// Builds a request without sending it, so a test can still change its context, configuration or
// redirect setting before Send. Without out, the result value is empty and test.Unmarshal does
// nothing.
request::RequestPtr ListEndpoints(const client::Client& c, nlohmann::json* out = nullptr) {
  request::Operation op;
  op.Name = "ListEndpoints";
  op.HTTPMethod = "POST";
  op.HTTPPath = "/";
  return c.NewRequest(op, {}, out ? request::Value::JSON(out) : request::Value());
}

// Gives the canned answer with the requested status only if the signature holds. Otherwise it
// records a test failure with the reason and answers 403, so the client side sees an error as
// well.
zarn::fake::Reply Verified(const zarn::fake::Request& req, int status = 200) {
  zarn::fake::Reply reply;
  std::string why = CheckSignature(req, "SKTESTSECRET");
  if (!why.empty()) {
    ADD_FAILURE() << why;
    reply.status = 403;
    return reply;
  }
  reply.status = status;
  reply.body = R"({"ResponseMetadata":{"RequestId":"r1"},"Result":{"Items":[]}})";
  return reply;
}

class PipelineTest : public ::testing::Test {
 protected:
  // The default configuration reads its region from this variable, so a value set on the host
  // running the tests would change the outcome.
  void SetUp() override { unsetenv("HALVSTACK_REGION"); }
};

TEST_F(PipelineTest, SignedRequestVerifiedByTheFake) {
  zarn::fake::FakeServer server;
  server.Expect().Method("POST").Path("/").Query("Action", "ListEndpoints").Query("Version", "2024-01-01")
      .Handle([](const zarn::fake::Request& r) { return Verified(r); });
  auto c = MakeClient(server.BaseURL(), {});
  nlohmann::json out;
  auto r = ListEndpoints(c, &out);
  ASSERT_FALSE(r->Send()) << r->Error.Text();
  EXPECT_EQ(out["ResponseMetadata"]["RequestId"], "r1");
  auto got = server.Requests();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].Header("Content-Type"), "application/json; charset=utf-8");
  EXPECT_EQ(got[0].body, "{\"PageSize\":1}");
  EXPECT_NE(got[0].Header("User-Agent").find("halvex-sdk-cpp/1.2.25/("), std::string::npos);
}

// Compares the whole Authorization header with known values, once without and once with a session
// token. The token adds x-security-token to the signed headers, which is why the two signatures
// differ.
TEST_F(PipelineTest, FixedVectorThroughThePipeline) {
  // This is midnight UTC on 2024-01-01, hence the "20240101" in the credential scope. The same
  // clock judges the signature's age, so a request dated years back is not taken for an expired
  // one.
  auto jan1 = std::make_shared<zarn::FixedClock>(std::chrono::system_clock::from_time_t(1704067200));
  for (std::string token : {"", "STSTOKEN123"}) {
    zarn::fake::FakeServer server;
    std::string want = token.empty()
                           ? "HMAC-SHA256 Credential=AKTESTKEY/20240101/cn-beijing/zarn/request, "
                             "SignedHeaders=content-type;host;x-content-sha256;x-date, "
                             "Signature=44a9daa3c6915f2368dcd594af5f62c19ad9b66c0862dd44f978be23cc4d9069"
                           : "HMAC-SHA256 Credential=AKTESTKEY/20240101/cn-beijing/zarn/request, "
                             "SignedHeaders=content-type;host;x-content-sha256;x-date;x-security-token, "
                             "Signature=2dd6ac14bf9f23038a867fc856bd88a087ba2b94358f0546bed8d38215d78e28";
    server.Expect().Header("Authorization", want).Header("Host", "open.example.test")
        .Header("X-Content-Sha256", "1729b22d549da6849a05908aa9a571359b939f89d8bbb3633b56e7cc6839e6f3")
        .Respond(200, "{}");
    Config extra;
    extra.WithCredentials(credentials::NewStaticCredentials("AKTESTKEY", "SKTESTSECRET", token)).WithClock(jan1);
    // The signed host is the one of the vector; the request still goes to the fake.
    extra.WithExtendHttpRequest([](const zarn::Ctx&, nethttp::Request& req) { req.Host = "open.example.test"; });
    auto c = MakeClient(server.BaseURL(), extra);
    auto r = ListEndpoints(c);
    EXPECT_FALSE(r->Send()) << r->Error.Text();
  }
}

// The default retryer allows three retries, so four attempts reach the server. The back-off
// doubles each time: 30 to 60 ms, then 60 to 120 ms, then 120 to 240 ms.
TEST_F(PipelineTest, FourServerErrorsFourAttemptsWithBackOff) {
  zarn::fake::FakeServer server;
  std::mutex mu;
  std::vector<std::chrono::steady_clock::time_point> arrivals;
  server.Expect().Times(4).Handle([&](const zarn::fake::Request& r) {
    {
      std::lock_guard lk(mu);
      arrivals.push_back(std::chrono::steady_clock::now());
    }
    // The signature is verified before the status is replaced, so the retries are checked for a
    // valid signature too, not just the first attempt.
    auto reply = Verified(r);
    reply.status = 500;
    return reply;
  });
  auto sleep = std::make_shared<RecordingSleep>();
  Config extra;
  // The hook holds the recorder by shared pointer, so the delays seen through the client end up in
  // the object the test reads.
  extra.WithSleepDelay([sleep](std::chrono::nanoseconds d) { (*sleep)(d); });
  auto c = MakeClient(server.BaseURL(), extra);
  auto r = ListEndpoints(c);
  auto err = r->Send();
  ASSERT_TRUE(err);
  EXPECT_EQ(halvexerr::Code(err), "UnknownError");
  EXPECT_EQ(r->RetryCount, 3);
  EXPECT_EQ(r->HTTPResponse->StatusCode, 500);
  ASSERT_EQ(arrivals.size(), 4u);
  auto delays = sleep->delays();
  ASSERT_EQ(delays.size(), 3u);
  for (int n = 0; n < 3; n++) {
    EXPECT_GE(delays[n], milliseconds(30) * (1 << n)) << n;
    EXPECT_LT(delays[n], milliseconds(60) * (1 << n)) << n;
    // Only a lower bound is checked here, because sending and scheduling can lengthen the gap
    // between arrivals but cannot shorten it below the delay.
    EXPECT_GE(arrivals[n + 1] - arrivals[n], milliseconds(30) * (1 << n)) << n;
  }
}

// The wait is the 2 s from the Retry-After header plus a back-off of 500 ms to just under 1000 ms,
// so it falls between 2500 and 3000 ms. No sleep hook is set, so the test really takes that long.
TEST_F(PipelineTest, RetryAfterIsWaitedFor) {
  zarn::fake::FakeServer server;
  std::vector<std::chrono::steady_clock::time_point> arrivals;
  std::mutex mu;
  auto record = [&] {
    std::lock_guard lk(mu);
    arrivals.push_back(std::chrono::steady_clock::now());
  };
  server.Expect().Handle([&](const zarn::fake::Request&) {
    record();
    zarn::fake::Reply reply;
    reply.status = 429;
    reply.headers = {{"Retry-After", "2"}};
    return reply;
  });
  server.Expect().Handle([&](const zarn::fake::Request& r) {
    record();
    return Verified(r);
  });
  auto c = MakeClient(server.BaseURL(), {});
  auto r = ListEndpoints(c);
  ASSERT_FALSE(r->Send()) << r->Error.Text();
  EXPECT_GE(r->RetryDelay, milliseconds(2500));
  EXPECT_LT(r->RetryDelay, milliseconds(3000));
  ASSERT_EQ(arrivals.size(), 2u);
  EXPECT_GE(arrivals[1] - arrivals[0], milliseconds(2500));
}

// The server accepts the request and never answers, so cancellation is the only way out of Send.
// The canceller is declared after the server and the context, so it is joined before either is
// destroyed.
TEST_F(PipelineTest, CancelledSendIsNeverRetried) {
  zarn::fake::FakeServer server;
  server.Expect().Hang();
  auto c = MakeClient(server.BaseURL(), {});
  auto r = ListEndpoints(c);
  auto [ctx, cancel] = zarn::Ctx::Background().WithCancel();
  r->SetContext(ctx);
  // Cancelled once the request has arrived, so the send is under way.
  std::jthread canceller([c2 = cancel, &server] {
    server.WaitForRequests(1);
    c2();
  });
  auto err = r->Send();
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Text(), "RequestCanceled: request context canceled\ncaused by: context canceled");
  // The verdict must be an explicit false. An empty optional would mean that nobody had decided,
  // which is a different state.
  EXPECT_EQ(r->Retryable, std::optional<bool>(false));
  EXPECT_EQ(r->RetryCount, 0);
  // Stopping the server first makes the count final, so a late second request could not slip in
  // after the check.
  server.Stop();
  EXPECT_EQ(server.Requests().size(), 1u);
}

TEST_F(PipelineTest, CancelEndsTheBackOffAtOnce) {
  zarn::fake::FakeServer server;
  server.Expect().Respond(503, "{}");
  auto retryer = std::make_shared<client::DefaultRetryer>(3);
  // A 503 would now be followed by a wait of at least 60 s. Returning within the 50 s checked
  // below, after a cancel at 200 ms, therefore shows that the wait itself was interrupted.
  retryer->MinThrottleDelay = std::chrono::seconds(60);
  Config extra;
  extra.Retryer = retryer;
  auto c = MakeClient(server.BaseURL(), extra);
  auto r = ListEndpoints(c);
  auto [ctx, cancel] = zarn::Ctx::Background().WithCancel();
  r->SetContext(ctx);
  std::jthread canceller([c2 = cancel] {
    std::this_thread::sleep_for(milliseconds(200));
    c2();
  });
  auto start = std::chrono::steady_clock::now();
  auto err = r->Send();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(50));
  EXPECT_EQ(halvexerr::Code(err), "RequestCanceled");
  EXPECT_EQ(halvexerr::Message(err), "request context canceled");
  EXPECT_EQ(server.Requests().size(), 1u);
}

// Both checks belong to validation, which runs before anything is sent. The first client has an
// endpoint but no region; the second has a region but no endpoint, so each error has a single
// cause.
TEST_F(PipelineTest, NoRegionFailsBeforeSending) {
  zarn::fake::FakeServer server;  // no route: any request would be unexpected
  auto c = MakeClient(server.BaseURL(), {}, {.signing_region = ""});
  auto r = ListEndpoints(c);
  auto err = r->Send();
  EXPECT_EQ(err.Text(), "MissingRegion: could not find region configuration");
  EXPECT_TRUE(server.Requests().empty());

  auto no_endpoint = MakeClient("", {});
  auto r2 = ListEndpoints(no_endpoint);
  EXPECT_EQ(halvexerr::Code(r2->Send()), "MissingEndpoint");
}

TEST_F(PipelineTest, RefusedConnectionIsRetriedThenReported) {
  int port;
  {
    // Borrows a free port and gives it up at the end of the block, so nothing listens there when
    // the client connects.
    zarn::fake::FakeServer gone;
    port = gone.Port();
  }
  Config extra;
  // Skips the back-off so that the three retries follow at once.
  extra.WithSleepDelay([](std::chrono::nanoseconds) {});
  auto c = MakeClient("http://127.0.0.1:" + std::to_string(port), extra);
  auto r = ListEndpoints(c);
  auto err = r->Send();
  EXPECT_EQ(halvexerr::Code(err), "RequestError");
  EXPECT_EQ(halvexerr::Message(err), "send request failed");
  EXPECT_EQ(r->RetryCount, 3);
  // Even when no connection was made, a response object exists with status 0, so later handlers
  // can read it without a null check.
  ASSERT_TRUE(r->HTTPResponse);
  EXPECT_EQ(r->HTTPResponse->StatusCode, 0);
}

TEST_F(PipelineTest, RedirectsFollowedUnlessDisabled) {
  zarn::fake::FakeServer server;
  // Two answers are needed: one for the request that follows the redirect and one for the request
  // that must not.
  server.Expect().Path("/").Times(2).Respond(302, "", {{"Location", "/moved"}});
  server.Expect().Path("/moved").Respond(200, "{}");
  auto c = MakeClient(server.BaseURL(), {});
  auto r = ListEndpoints(c);
  EXPECT_FALSE(r->Send());
  auto r2 = ListEndpoints(c);
  // The 302 now reaches the status check itself, which accepts only 200 to 299. It becomes an
  // error, and it is not one that gets retried.
  r2->DisableFollowRedirects = true;
  auto err = r2->Send();
  EXPECT_EQ(halvexerr::Code(err), "UnknownError");
  EXPECT_EQ(r2->RetryCount, 0);
}

// Credentials whose retrievals are counted.
class CountingProvider : public credentials::Provider {
 public:
  // Never reports expiry by itself, so a second retrieval can only come from the credentials being
  // expired explicitly.
  bool IsExpired() override { return false; }
  zarn::Result<credentials::Value> Retrieve() override {
    calls++;
    return credentials::Value{"AKTESTKEY", "SKTESTSECRET", "", "Counting"};
  }
  int calls = 0;
};

// The first retrieval signs the attempt that gets the 401. The ExpiredToken error must then
// discard the cached value, so signing the retry retrieves again and the count reaches 2.
TEST_F(PipelineTest, ExpiredTokenExpiresTheCredentialsBeforeTheRetry) {
  zarn::fake::FakeServer server;
  server.Expect().Respond(401, "{}");
  server.Expect().Handle([](const zarn::fake::Request& r) { return Verified(r); });
  auto provider = std::make_shared<CountingProvider>();
  Config extra;
  extra.WithCredentials(credentials::NewCredentials(provider));
  extra.WithSleepDelay([](std::chrono::nanoseconds) {});
  auto c = MakeClient(server.BaseURL(), extra);
  // The 401 answer has an empty JSON object as its body, so this step supplies the error code that
  // the expiry logic looks for.
  c.Handlers.UnmarshalError.PushBackNamed({"test.UnmarshalError", [](request::Request& r) {
                                             r.Error = halvexerr::NewRequestFailure(
                                                 halvexerr::New("ExpiredToken", "token expired"), 401, "r");
                                           }});
  auto r = ListEndpoints(c);
  ASSERT_FALSE(r->Send()) << r->Error.Text();
  EXPECT_EQ(provider->calls, 2);
}

// A Retry handler marks the failure as retryable while the retryer says no. Without enforcement
// the handler's verdict stands and the second answer, a 200, ends in success. With enforcement the
// retryer is asked after all and the 404 is final.
TEST_F(PipelineTest, EnforceShouldRetryCheckAsksTheRetryerAgain) {
  class Never : public request::Retryer {
   public:
    int MaxRetries() const override { return 3; }
    std::chrono::nanoseconds RetryRules(request::Request&) const override { return {}; }
    bool ShouldRetry(request::Request&) const override { return false; }
  };
  for (bool enforce : {false, true}) {
    zarn::fake::FakeServer server;
    server.Expect().Respond(404, "{}");
    // Only the run without enforcement may send a second request, so only that run gets a route
    // for it.
    if (!enforce) server.Expect().Respond(200, "{}");
    Config extra;
    extra.Retryer = std::make_shared<Never>();
    auto c = MakeClient(server.BaseURL(), extra);
    c.Handlers.Retry.PushBack([](request::Request& r) { r.Retryable = true; });
    auto r = ListEndpoints(c);
    r->Config.EnforceShouldRetryCheck = enforce;
    // Send returns an error, which converts to true, exactly when enforcement stops the retry.
    EXPECT_EQ(static_cast<bool>(r->Send()), enforce);
  }
}

// ---- Debug dumps.

struct LogCapture {
  std::shared_ptr<nethttp::StringWriter> out = std::make_shared<nethttp::StringWriter>();
  // Switches on debugging as well as the level, and routes the default logger into the captured
  // writer.
  Config Extra(LogLevelType level) {
    Config c;
    c.WithLogger(NewDefaultLogger()).WithDebug(true).WithLogLevel(level).WithLogWriter(out);
    return c;
  }
  // Moves on by one character after each match, so overlapping matches count too: "aa" occurs
  // twice in "aaa".
  int Count(const std::string& what) const {
    std::string s = out->Str();
    int n = 0;
    for (size_t at = s.find(what); at != std::string::npos; at = s.find(what, at + 1)) n++;
    return n;
  }
};

// A 500 followed by a success makes two attempts, so the dump and both masked headers must each
// appear twice. The dump is taken after signing, when the signature and session token are already
// in the headers, so masking is what keeps them out of the log.
TEST_F(PipelineTest, RequestDumpPerAttemptWithoutSecrets) {
  zarn::fake::FakeServer server;
  server.Expect().Respond(500, "{}");
  server.Expect().Handle([](const zarn::fake::Request& r) { return Verified(r); });
  LogCapture log;
  Config extra = log.Extra(LogLevelDebugRequest);
  extra.WithCredentials(credentials::NewStaticCredentials("AKTESTKEY", "SKTESTSECRET", "SESSIONTOKENVALUE"));
  extra.WithSleepDelay([](std::chrono::nanoseconds) {});
  auto c = MakeClient(server.BaseURL(), extra);
  auto r = ListEndpoints(c);
  ASSERT_FALSE(r->Send()) << r->Error.Text();
  EXPECT_EQ(log.Count("[Request] zarn/ListEndpoints NoBody:\n---[ REQUEST POST-SIGN ]-----------------------------\n"
                      "POST /?Action=ListEndpoints&Version=2024-01-01 HTTP/1.1\r\n"),
            2);
  EXPECT_EQ(log.Count("[Response]"), 0);
  std::string text = log.out->Str();
  EXPECT_EQ(text.find("SESSIONTOKENVALUE"), std::string::npos);
  EXPECT_EQ(text.find("Signature="), std::string::npos);
  EXPECT_EQ(text.find("SKTESTSECRET"), std::string::npos);
  EXPECT_EQ(log.Count("Authorization: ****"), 2);
  EXPECT_EQ(log.Count("X-Security-Token: ****"), 2);
}

// The body is a stream that cannot be rewound, yet logging has to read it. The server matches the
// complete original body, which shows that the dump neither consumed it nor sent the masked copy.
TEST_F(PipelineTest, RequestBodyDumpKeepsAnUnseekableBody) {
  zarn::fake::FakeServer server;
  server.Expect().Body(R"({"Name":"n","SecretKey":"hidden"})").Respond(200, "{}");
  LogCapture log;
  auto c = MakeClient(server.BaseURL(), log.Extra(LogLevelDebugRequestBody));
  // Runs after test.Build and so replaces the string body that step had set.
  c.Handlers.Build.PushBack([](request::Request& r) { r.SetReaderBody(std::make_shared<sdktest::StreamReader>(R"({"Name":"n","SecretKey":"hidden"})")); });
  auto r = ListEndpoints(c);
  ASSERT_FALSE(r->Send()) << r->Error.Text();
  EXPECT_EQ(log.Count("[Request] zarn/ListEndpoints WithBody:"), 1);
  EXPECT_EQ(log.Count(R"({"Name":"n","SecretKey":"****"})"), 1);
  EXPECT_EQ(log.Count("hidden"), 0);
}

// Two answers give two body logs and two summaries. The first answer has no log id header, so its
// RequestID is empty; the second shows "log-9".
TEST_F(PipelineTest, ResponseBodyLoggedOncePerAnswer) {
  zarn::fake::FakeServer server;
  server.Expect().Respond(500, R"({"Error":"busy"})");
  server.Expect().Respond(200, R"({"Result":{"ApiKey":"sk-live-123"}})", {{"X-Qvz-Logid", "log-9"}});
  LogCapture log;
  Config extra = log.Extra(LogLevelDebugResponseBody | LogLevelDebugResponseSummary);
  extra.WithSleepDelay([](std::chrono::nanoseconds) {});
  auto c = MakeClient(server.BaseURL(), extra);
  nlohmann::json out;
  auto r = ListEndpoints(c, &out);
  ASSERT_FALSE(r->Send()) << r->Error.Text();
  EXPECT_EQ(out["Result"]["ApiKey"], "sk-live-123");  // the caller gets the answer as it came
  EXPECT_EQ(log.Count("[Response] zarn/ListEndpoints WithBody:  HTTP/1.1 "), 2);
  EXPECT_EQ(log.Count("[Response] zarn/ListEndpoints RequestID: \n"), 1);
  EXPECT_EQ(log.Count("[Response] zarn/ListEndpoints RequestID: log-9\n"), 1);
  EXPECT_EQ(log.Count(R"({"Result":{"ApiKey":"****"}})"), 1);
  EXPECT_EQ(log.Count("sk-live-123"), 0);
  // The two entries are test.Unmarshal and the step added for logging.
  EXPECT_EQ(r->Handlers.Unmarshal.Len(), 2u);  // replaced on the retry, not added twice
}

// ---- Handlers one by one.

request::RequestPtr Bare(const std::string& method = "POST") {
  metadata::ClientInfo info;
  info.ServiceName = "zarn";
  info.Endpoint = "https://h.example";
  request::Operation op;
  op.Name = "Op";
  op.HTTPMethod = method;
  return request::New(defaults::Config(), info, {}, std::make_shared<client::DefaultRetryer>(3), op, {}, {});
}

// An unusable length header on a request without a body is removed, not sent as it stands. Once
// there is a body, the header and the field both carry its size, here 5.
TEST(CoreHandlersTest, ContentLength) {
  auto r = Bare();
  r->HTTPRequest->Header.Set("Content-Length", "abc");
  corehandlers::BuildContentLengthHandler().Fn(*r);
  EXPECT_FALSE(r->HTTPRequest->Header.Has("Content-Length"));
  EXPECT_EQ(r->HTTPRequest->ContentLength, 0);
  r->SetStringBody("12345");
  corehandlers::BuildContentLengthHandler().Fn(*r);
  EXPECT_EQ(r->HTTPRequest->Header.Get("Content-Length"), "5");
  EXPECT_EQ(r->HTTPRequest->ContentLength, 5);
}

TEST(CoreHandlersTest, ResponseStatusCheck) {
  // Covers both ends of the accepted range: 299 passes and 300 fails. Status 0 is what a request
  // without any answer carries, and it must fail too.
  for (auto [status, ok] : std::vector<std::pair<int, bool>>{{200, true}, {204, true}, {299, true}, {300, false},
                                                             {0, false}, {404, false}}) {
    // A fresh request for each status, so an error left by one case cannot affect the next.
    auto r = Bare();
    r->HTTPResponse = std::make_shared<nethttp::Response>();
    r->HTTPResponse->StatusCode = status;
    corehandlers::ValidateResponseHandler().Fn(*r);
    EXPECT_EQ(!r->Error, ok) << status;
    if (!ok) {
      EXPECT_EQ(r->Error.Text(), "UnknownError: unknown error");
    }
  }
}

TEST(CoreHandlersTest, OldRequestIsSignedAgainWithANoteOnStandardError) {
  auto note = std::make_shared<nethttp::StringWriter>();
  int signs = 0;
  auto r = Bare();
  r->Config.WithAkSk("AK", "SK").WithNoteWriter(note);
  r->Handlers.Sign.PushBack([&](request::Request&) { signs++; });
  // Six minutes is past the five-minute limit, so the handler has to run the Sign list again,
  // which the counter observes.
  r->Time = std::chrono::system_clock::now() - std::chrono::minutes(6);
  corehandlers::ValidateReqSigHandler().Fn(*r);
  EXPECT_EQ(note->Str(), "request expired, resigning\n");
  EXPECT_EQ(signs, 1);

  auto fresh = Bare();
  fresh->Config.WithAkSk("AK", "SK").WithNoteWriter(note);
  corehandlers::ValidateReqSigHandler().Fn(*fresh);
  auto empty = Bare();  // still the empty credentials of the defaults
  empty->Config.WithNoteWriter(note);
  empty->Time = r->Time;
  corehandlers::ValidateReqSigHandler().Fn(*empty);
  // Comparing the full text shows that neither the fresh request nor the one with empty
  // credentials added a second note.
  EXPECT_EQ(note->Str(), "request expired, resigning\n");
}

// Pins the limit: a signature four minutes old is kept, and one exactly five minutes old is
// renewed. By the real clock a signature from 2024 would already be expired at the first check, so
// the zero count shows that the configured clock is used.
TEST(CoreHandlersTest, SignatureAgeIsJudgedByTheConfiguredClock) {
  auto note = std::make_shared<nethttp::StringWriter>();
  const auto signed_at = std::chrono::system_clock::from_time_t(1704067200);
  auto clock = std::make_shared<zarn::FixedClock>(signed_at + std::chrono::minutes(4));
  int signs = 0;
  auto r = Bare();
  r->Config.WithAkSk("AK", "SK").WithNoteWriter(note).WithClock(clock);
  r->Handlers.Sign.PushBack([&](request::Request&) { signs++; });
  r->Time = signed_at;
  corehandlers::ValidateReqSigHandler().Fn(*r);
  EXPECT_EQ(signs, 0);
  clock->Set(signed_at + std::chrono::minutes(5));
  corehandlers::ValidateReqSigHandler().Fn(*r);
  EXPECT_EQ(signs, 1);
  EXPECT_EQ(note->Str(), "request expired, resigning\n");
}

TEST(CoreHandlersTest, UserAgentTokens) {
  auto r = Bare();
  corehandlers::SDKVersionUserAgentHandler().Fn(*r);
  EXPECT_EQ(r->HTTPRequest->Header.Get("User-Agent"), corehandlers::SDKUserAgentToken());
  // Set but empty must behave as if there were nothing to add, leaving the header unchanged.
  setenv("HALVSTACK_EXECUTION_ENV", "", 1);
  corehandlers::AddHostExecEnvUserAgentHandler().Fn(*r);
  EXPECT_EQ(r->HTTPRequest->Header.Get("User-Agent"), corehandlers::SDKUserAgentToken());
  setenv("HALVSTACK_EXECUTION_ENV", "ci", 1);
  corehandlers::AddHostExecEnvUserAgentHandler().Fn(*r);
  EXPECT_EQ(r->HTTPRequest->Header.Get("User-Agent"), corehandlers::SDKUserAgentToken() + " exec-env/ci");
  // The environment belongs to the whole process, so the value must not leak into later tests.
  unsetenv("HALVSTACK_EXECUTION_ENV");
}

struct Input {
  std::string Name;
  // Returns an empty error for a valid input. The name passed to ErrInvalidParams becomes the
  // prefix of the field, giving "Input.Name" in the message.
  zarn::Error Validate() const {
    if (!Name.empty()) return {};
    request::ErrInvalidParams errs("Input");
    errs.Add(request::NewErrParamRequired("Name"));
    return errs.ToError();
  }
};

TEST(CoreHandlersTest, ValidateParameters) {
  Input in;
  auto r = Bare();
  // The value refers to the test's own object, so setting in.Name later is seen by the second
  // validation without assigning Params again.
  r->Params = request::Value::Of(&in);
  corehandlers::ValidateParametersHandler().Fn(*r);
  EXPECT_EQ(r->Error.Text(), "InvalidParameter: 1 validation error(s) found.\n- missing required field, Input.Name.\n");
  in.Name = "x";
  // Cleared by hand so that the last check judges only the second run.
  r->Error = {};
  corehandlers::ValidateParametersHandler().Fn(*r);
  EXPECT_FALSE(r->Error);
}

// The plain hook runs before the one with metadata, which is why the second already sees X-A as
// "1". The region reported comes from the request's configuration.
TEST(CoreHandlersTest, CustomerRequestHooks) {
  auto r = Bare();
  r->Config.WithRegion("cn-beijing");
  std::string seen;
  r->Config.WithExtendHttpRequest([](const zarn::Ctx&, nethttp::Request& req) { req.Header.Set("X-A", "1"); });
  r->Config.WithExtendHttpRequestWithMeta(
      [&](const zarn::Ctx&, nethttp::Request& req, const custom::RequestMetadata& m) {
        seen = m.ServiceName + "|" + m.Action + "|" + m.HttpMethod + "|" + m.Region + "|" + req.Header.Get("X-A");
        EXPECT_FALSE(m.Request);
      });
  corehandlers::CustomerRequestHandler().Fn(*r);
  EXPECT_EQ(seen, "zarn|Op|POST|cn-beijing|1");
}

// Checks the names and the order of the default steps. In Send, the age check comes before the
// actual send, so an expired signature is renewed before the request goes out.
TEST(CoreHandlersTest, DefaultLists) {
  auto h = defaults::Handlers();
  auto names = [](const request::HandlerList& l) {
    std::vector<std::string> out;
    for (const auto& x : l.Items()) out.push_back(x.Name);
    return out;
  };
  EXPECT_EQ(names(h.Validate), (std::vector<std::string>{"core.ValidateEndpointHandler"}));
  EXPECT_EQ(names(h.Build), (std::vector<std::string>{"core.CustomerRequestHandler"}));
  EXPECT_EQ(names(h.Sign), (std::vector<std::string>{"core.BuildContentLengthHandler"}));
  EXPECT_EQ(names(h.Send), (std::vector<std::string>{"core.ValidateReqSigHandler", "core.SendHandler"}));
  EXPECT_EQ(names(h.ValidateResponse), (std::vector<std::string>{"core.ValidateResponseHandler"}));
  EXPECT_EQ(names(h.AfterRetry), (std::vector<std::string>{"core.AfterRetryHandler"}));
  EXPECT_TRUE(h.Validate.AfterEachFn);
  EXPECT_FALSE(h.Send.AfterEachFn);

  // The variable is read on each call of defaults::Config, so removing it below takes effect at
  // once and the region becomes an empty string, not a null pointer.
  setenv("HALVSTACK_REGION", "cn-shanghai", 1);
  auto cfg = defaults::Config();
  EXPECT_EQ(*cfg.Region, "cn-shanghai");
  unsetenv("HALVSTACK_REGION");
  EXPECT_EQ(*defaults::Config().Region, "");
  EXPECT_EQ(defaults::Config().Credentials, credentials::EmptyCredentials());
  // Not a literal count: under this default, a client with the default retryer still makes three
  // retries.
  EXPECT_EQ(*defaults::Config().MaxRetries, -1);
  EXPECT_EQ(*defaults::Config().LogLevel, LogLevelOff);
}

}  // namespace
}  // namespace halvex
