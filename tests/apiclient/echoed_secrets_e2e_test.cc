// Peers that turn the run's credentials against it: a peer that echoes the
// request in its error message, and one that points a signed or
// authenticated call at another origin. The built binary, a signed-in HOME
// (STS session) or an API key on the command line, fakes on 127.0.0.1.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "base/core/json_library.h"
#include "base/text/mask.h"
#include "tests/e2e/envelope.h"
#include "tests/e2e/runner.h"
#include "tests/fake/fake_server.h"
#include "tests/fixtures/gateway.h"

namespace zarn {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

std::string Message(const e2e::RunResult& r) {
  const json e = e2e::EnvelopeError(r);
  return e.contains("message") && e["message"].is_string() ? e["message"].get<std::string>() : "<none> " + r.err;
}

// The echo of a request, as a peer that quotes what it got would write it:
// its credentials first (a quoted body is cut to its start), then the line.
std::string Echo(const fake::Request& req) {
  return "token " + req.Header("X-Security-Token") + ", authorization " + req.Header("Authorization") + " for " +
         req.Line();
}

// A run whose call a peer pointed at `other`: refused before anything was
// sent there, the envelope naming that origin.
void ExpectRedirectRefused(const e2e::RunResult& r, const fake::FakeServer& other) {
  EXPECT_NE(r.exit_code, 0) << r;
  EXPECT_EQ(r.out, "");
  EXPECT_NE(Message(r).find("redirect of an authenticated request to another origin \"" + other.BaseURL() +
                            "\" refused"),
            std::string::npos)
      << r;
  EXPECT_TRUE(other.Requests().empty()) << other.Requests().front().Line();
}

class GatewayEchoTest : public fixtures::GatewayTest {
 protected:
  GatewayEchoTest() {
    options_.sts_session_token = "STSe2eSessionToken0123456789";
    options_.sts_secret_key = "SKe2eSecretKey0123456789";
  }
};

// `infer endpoint list` signs with the stored STS session; whatever form the
// gateway's error takes, the envelope shows the echoed session token masked
// and never the secret key.
TEST_F(GatewayEchoTest, TheEnvelopeMasksTheSessionTokenAPeerEchoes) {
  struct Case {
    std::string name;
    std::function<fake::Reply(const fake::Request&)> answer;
  };
  const Case cases[] = {
      {"platform error in a 200 answer",
       [](const fake::Request& q) {
         return fake::Reply{.status = 200, .headers = fake::kJSON,
                            .body = fixtures::PlatformError("InvalidToken", "rejected " + Echo(q))};
       }},
      {"platform error in a 401 answer",
       [](const fake::Request& q) {
         return fake::Reply{.status = 401, .headers = fake::kJSON,
                            .body = fixtures::PlatformError("InvalidToken", "rejected " + Echo(q))};
       }},
      {"a text answer quoted as it came",
       [](const fake::Request& q) {
         return fake::Reply{.status = 200, .headers = {{"Content-Type", "text/plain"}}, .body = "rejected " + Echo(q)};
       }},
  };
  const std::string token = options_.sts_session_token;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fake::FakeServer gateway;
    gateway.Expect().Method("POST").Query("Action", "ListEndpoints").Always().Handle(c.answer);
    auto r = Run({"infer", "endpoint", "list"}, {{"ZARN_OPENKEL_HOST", gateway.BaseURL()}});
    EXPECT_NE(r.exit_code, 0) << r;
    ASSERT_FALSE(gateway.Requests().empty());
    EXPECT_EQ(gateway.Requests().back().Header("X-Security-Token"), token) << "the peer was sent the token";
    EXPECT_EQ(r.err.find(token), std::string::npos) << r;
    EXPECT_EQ(r.err.find(options_.sts_secret_key), std::string::npos) << r;
    EXPECT_NE(Message(r).find(text::MaskSecret(token, text::MaskRule::kMiddleChars)), std::string::npos) << r;
  }
}

// A signed call that the gateway redirects anywhere but its own origin is
// refused before anything is sent there; the envelope names the origin.
TEST_F(GatewayEchoTest, ASignedCallIsNotRedirectedToAnotherPort) {
  fake::FakeServer other;
  const std::string port = other.BaseURL().substr(other.BaseURL().rfind(':') + 1);
  for (const std::string& location :
       {other.BaseURL() + "/", "http://u:p@127.0.0.1:" + port + "/", "//127.0.0.1:" + port + "/"}) {
    SCOPED_TRACE(location);
    fake::FakeServer gateway;
    gateway.Expect().Method("POST").Query("Action", "ListEndpoints").Always().Respond(307, "", {{"Location", location}});
    ExpectRedirectRefused(Run({"infer", "endpoint", "list"}, {{"ZARN_OPENKEL_HOST", gateway.BaseURL()}}), other);
  }
}

class ChatEchoTest : public ::testing::Test {
 protected:
  e2e::RunResult Chat(const fake::FakeServer& plane, std::vector<std::string> extra = {}) {
    std::vector<std::string> args = {"+chat", "hello", "--model", "m1", "--api-key", kKey,
                                     "--base-url", plane.BaseURL() + "/api/v3"};
    args.insert(args.end(), extra.begin(), extra.end());
    return e2e::RunProcess({.args = args, .env = {{"CI", "true"}}, .time_limit = 60s, .home = home_.Path()});
  }

  static constexpr const char* kKey = "sk-e2e-0123456789abcdef";
  testutil::TempDir home_{"zarn-echo-e2e-"};
};

// The data plane's error may echo the Authorization it got: as a JSON error,
// as text, or as an error event in the middle of a stream. The envelope
// shows the key masked.
TEST_F(ChatEchoTest, TheEnvelopeMasksTheAPIKeyAPeerEchoes) {
  struct Case {
    std::string name;
    std::vector<std::string> extra;
    std::function<fake::Reply(const fake::Request&)> answer;
  };
  const Case cases[] = {
      {"JSON error, 401", {},
       [](const fake::Request& q) {
         json body = {{"error", {{"code", "AuthenticationError"}, {"message", "bad key: " + Echo(q)},
                                 {"type", "invalid_request_error"}}}};
         return fake::Reply{.status = 401, .headers = fake::kJSON, .body = body.dump()};
       }},
      {"error event in a stream", {"--stream"},
       [](const fake::Request& q) {
         json event = {{"error", {{"message", "bad key: " + Echo(q)}, {"type", "auth"}, {"code", "Unauthorized"}}}};
         return fake::Reply{.status = 200, .headers = {{"Content-Type", "text/event-stream"}},
                            .chunks = {{fake::SseEvent(event.dump())}}};
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fake::FakeServer plane;
    plane.Expect().Method("POST").Path("/api/v3/responses").Always().Handle(c.answer);
    auto r = Chat(plane, c.extra);
    EXPECT_NE(r.exit_code, 0) << r;
    ASSERT_FALSE(plane.Requests().empty());
    EXPECT_EQ(plane.Requests()[0].Header("Authorization"), std::string("Bearer ") + kKey);
    EXPECT_EQ(r.err.find(kKey), std::string::npos) << r;
    EXPECT_NE(Message(r).find(text::MaskSecret(kKey, text::MaskRule::kMiddleChars)), std::string::npos) << r;
  }
}

// A call with an API key is not redirected to another port of the host.
TEST_F(ChatEchoTest, AKeyedCallIsNotRedirectedToAnotherPort) {
  fake::FakeServer other;
  fake::FakeServer plane;
  plane.Expect().Method("POST").Path("/api/v3/responses").Always().Respond(
      307, "", {{"Location", other.BaseURL() + "/api/v3/responses"}});
  ExpectRedirectRefused(Chat(plane), other);
}

}  // namespace
}  // namespace zarn
