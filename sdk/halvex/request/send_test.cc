/*
 * Drives Send and the presign calls with handlers in place of a transport. Script answers each
 * attempt with the next status code and records the body it was given, so the tests can count
 * attempts and compare what was sent. Its validation handler turns a status of 300 or more into an
 * error, and TestAfterRetry joins in after the Retry handlers. The last test needs no Script,
 * since presigning signs a copy and sends nothing.
 */
#include <gtest/gtest.h>

#include "sdk/halvex/halvexerr/halvexerr.h"
#include "sdk/halvex/request/request.h"
#include "sdk/halvex/request/test_util.h"

namespace halvex::request {
namespace {

using testing::NewTestRequest;
using testing::TestAfterRetry;

// A send handler answering from a script of status codes, recording the
// body of every attempt.
struct Script {
  std::vector<int> statuses;
  std::vector<std::string> bodies;
  size_t next = 0;

  // The send handler keeps a pointer to this Script, so the Script must stay in place and outlive
  // the sends.
  void Install(Handlers& h) {
    h.Send.PushBackNamed({"fake.Send", [this](Request& r) {
                            auto body = r.HTTPRequest->Body;
                            // Reading the body to its end leaves nothing for the next attempt
                            // unless the request was rewound in between.
                            bodies.push_back(body ? *nethttp::ReadAll(*body) : "");
                            auto resp = std::make_shared<nethttp::Response>();
                            // Past the end of the list the last status repeats, so {500} fails for
                            // ever. The list must not be empty.
                            resp->StatusCode = statuses[std::min(next, statuses.size() - 1)];
                            next++;
                            r.HTTPResponse = resp;
                          }});
    h.ValidateResponse.PushBackNamed({"fake.Validate", [](Request& r) {
                                        if (r.HTTPResponse->StatusCode >= 300) {
                                          r.Error = halvexerr::New("UnknownError", "unknown error");
                                        }
                                      }});
    h.AfterRetry.PushBackNamed({"test.AfterRetry", TestAfterRetry});
  }
};

// Two failures and a success give three attempts but a RetryCount of 2. Equal bodies show that
// each retry started again from the first byte.
TEST(SendTest, RetriesAndReplaysTheBody) {
  Handlers h;
  Script s{{500, 500, 200}};
  s.Install(h);
  auto r = NewTestRequest("https://h.example", "POST", 3, h);
  r->SetStringBody("payload");
  EXPECT_FALSE(r->Send());
  EXPECT_EQ(s.next, 3u);
  EXPECT_EQ(s.bodies, (std::vector<std::string>{"payload", "payload", "payload"}));
  EXPECT_EQ(r->RetryCount, 2);
}

// Three allowed retries make 4 sends. CompleteAttempt runs for each of them, Complete only once
// for the whole call.
TEST(SendTest, GivesUpAfterMaxRetries) {
  Handlers h;
  Script s{{500}};
  s.Install(h);
  int attempts_completed = 0, completes = 0;
  h.CompleteAttempt.PushBack([&](Request&) { attempts_completed++; });
  h.Complete.PushBack([&](Request&) { completes++; });
  auto r = NewTestRequest("https://h.example", "POST", 3, h);
  auto err = r->Send();
  ASSERT_TRUE(err);
  EXPECT_EQ(halvexerr::Code(err), "UnknownError");
  EXPECT_EQ(s.next, 4u);
  EXPECT_EQ(attempts_completed, 4);
  EXPECT_EQ(completes, 1);
}

TEST(SendTest, NoRetryForStatus501OrUnseekableBody) {
  Handlers h;
  // The 200 in second place would make Send succeed if it retried, so an error and a single send
  // prove that it stopped.
  Script s{{501, 200}};
  s.Install(h);
  auto r = NewTestRequest("https://h.example", "POST", 3, h);
  EXPECT_TRUE(r->Send());
  EXPECT_EQ(s.next, 1u);

  // A body that cannot be replayed ends the loop after the first failure.
  class OneShot : public nethttp::Reader {
   public:
    zarn::Result<size_t> Read(char*, size_t) override { return 0; }
  };
  Handlers h2;
  Script s2{{500, 200}};
  s2.Install(h2);
  auto r2 = NewTestRequest("https://h.example", "POST", 3, h2);
  r2->SetReaderBody(std::make_shared<OneShot>());
  EXPECT_TRUE(r2->Send());
  EXPECT_EQ(s2.next, 1u);
}

// The error from Validate leaves Build before its own handlers run, passes through Sign and ends
// Send before anything is sent.
TEST(SendTest, ValidationFailureStopsBeforeBuild) {
  Handlers h;
  int builds = 0, sends = 0;
  h.Validate.AfterEachFn = HandlerListStopOnError;
  h.Validate.PushBack([](Request& r) { r.Error = halvexerr::New("InvalidParameter", "bad"); });
  h.Build.PushBack([&](Request&) { builds++; });
  h.Send.PushBack([&](Request&) { sends++; });
  auto r = NewTestRequest("https://h.example", "POST", 3, h);
  auto err = r->Send();
  EXPECT_EQ(halvexerr::Code(err), "InvalidParameter");
  EXPECT_EQ(builds, 0);
  EXPECT_EQ(sends, 0);
}

// One failure and one success: the build is kept for the second attempt, while the signature is
// made again.
TEST(SendTest, BuildRunsOnceSignEveryAttempt) {
  Handlers h;
  Script s{{500, 200}};
  s.Install(h);
  int builds = 0, signs = 0;
  h.Build.PushBack([&](Request&) { builds++; });
  h.Sign.PushBack([&](Request&) { signs++; });
  auto r = NewTestRequest("https://h.example", "POST", 3, h);
  EXPECT_FALSE(r->Send());
  EXPECT_EQ(builds, 1);
  EXPECT_EQ(signs, 2);
}

TEST(SendTest, InterceptorsSeeEveryAttemptAndTheLastValue) {
  Handlers h;
  Script s{{500, 500, 200}};
  s.Install(h);
  auto r = NewTestRequest("https://h.example", "POST", 3, h);
  int befores = 0, afters = 0;
  int last_value = -1;
  // Before returns 1, 2 and 3 over the three attempts, and After runs once at the end with the 3.
  r->Config.AddInterceptor({[&](const custom::RequestInfo&) { return std::any(++befores); },
                            [&](const std::any& v, const custom::RequestInfo& info) {
                              afters++;
                              last_value = std::any_cast<int>(v);
                              EXPECT_EQ(info.Name, "Op");
                            }});
  // Without a Before there is no value to hand on, so After must accept an empty one. It brings
  // the After count to 2, one call for each interceptor.
  r->Config.AddInterceptor({nullptr, [&](const std::any& v, const custom::RequestInfo&) {
                              EXPECT_FALSE(v.has_value());
                              afters++;
                            }});
  EXPECT_FALSE(r->Send());
  EXPECT_EQ(befores, 3);
  EXPECT_EQ(afters, 2);
  EXPECT_EQ(last_value, 3);
}

TEST(SendTest, SignFailureIsNotRetried) {
  Handlers h;
  Script s{{200}};
  s.Install(h);
  // Signing happens before sending in each round, and its error returns from Send without asking
  // the Retry handlers, so the script is never used.
  h.Sign.PushBack([](Request& r) { r.Error = halvexerr::New("MissingRegion", "could not find region configuration"); });
  auto r = NewTestRequest("https://h.example", "POST", 3, h);
  EXPECT_EQ(halvexerr::Code(r->Send()), "MissingRegion");
  EXPECT_EQ(s.next, 0u);
}

TEST(PresignTest, ExpiryAndCopy) {
  Handlers h;
  h.Sign.PushBack([](Request& r) {
    // Marks the URL only when the request counts as presigned, so the query string shows that the
    // expiry was set before signing.
    if (r.IsPresigned()) r.HTTPRequest->Url.RawQuery = "X-Signature=s";
  });
  auto r = NewTestRequest("https://h.example", "GET", 3, h);
  // A zero duration is refused before signing; a usable one must be above zero.
  auto bad = r->Presign(std::chrono::nanoseconds(0));
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().Text(),
            "InvalidPresignExpireError: presigned URL requires an expire duration greater than 0");
  auto url = r->Presign(std::chrono::minutes(15));
  ASSERT_TRUE(url);
  EXPECT_EQ(*url, "https://h.example/?X-Signature=s");
  EXPECT_FALSE(r->IsPresigned());  // the copy was presigned, not this request

  bool before_ran = false;
  // Set after the earlier presign calls, the hook is seen by the next copy. Its error comes back
  // unchanged and no URL is produced.
  r->Operation->BeforePresignFn = [&](Request&) {
    before_ran = true;
    return zarn::Error::New("no presign");
  };
  auto refused = r->PresignRequest(std::chrono::minutes(1));
  EXPECT_TRUE(before_ran);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().Text(), "no presign");
}

}  // namespace
}  // namespace halvex::request
