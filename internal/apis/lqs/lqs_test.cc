/*
 * Runs the log-search client against a local fake HTTP server and checks the request it puts on
 * the wire, the answer it decodes and the text of its errors. Each client gets the server's
 * address as its endpoint and a clock stopped at one instant, so the signed date is the same on
 * every run. A test first queues the replies, then searches, then reads back the requests the
 * server recorded. The last test exercises the byte-wise text cutter without a server.
 */
#include "base/core/json_library.h"
#include "internal/apis/lqs/lqs.h"

#include <gtest/gtest.h>

#include "tests/fake/fake_server.h"
#include "tests/fixtures/lqs_signature.h"

namespace zarn::lqs {
namespace {

// Stops time so that the X-Date header can be compared with a literal: 1704067200 seconds after
// the epoch is 20240101T000000Z.
class FixedClock final : public Clock {
 public:
  time_point Now() const override { return time_point(std::chrono::seconds(1704067200)); }  // 2024-01-01
};

// The client signs with these values and CheckLqsSignature is given the same ones, so both sides
// must change together.
const fixtures::LqsKeys kKeys{"AKSTS", "SKSTS", "cn-beijing"};

// The http option stays null, so requests use the default transport; the region can be replaced to
// reach the empty-region check.
Client ClientFor(const fake::FakeServer& server, std::string region = "cn-beijing") {
  return Client(ClientOptions{.region = std::move(region),
                              .ak = kKeys.access_key,
                              .sk = kKeys.secret_key,
                              .session_token = "STSTOKEN",
                              .endpoint = server.BaseURL(),
                              .clock = std::make_shared<FixedClock>()});
}

TEST(LqsSearchLogs, SendsOneSignedPostAndDecodesTheAnswer) {
  fake::FakeServer server;
  server.Expect().Method("POST").Path("/SearchLogs").Respond(200, R"({
    "ResultStatus":"Complete","Analysis":false,"ListOver":false,"HitCount":7,"Count":2,"Limit":2,
    "Context":"c2","Logs":[{"__time__":1500,"step":"3"},{"reward":0.5,"ok":true}]})");

  // HighLight is not set here, yet the expected body below still holds it as false.
  SearchLogsRequest req{.TopicID = "topic-1", .Query = "step:3", .StartTime = 10, .EndTime = 20,
                        .Limit = 2, .Sort = "desc", .Context = "c1"};
  auto got = ClientFor(server).SearchLogs(Ctx::Background(), &req);
  ASSERT_TRUE(got) << got.error().Text();
  EXPECT_EQ(got->HitCount, 7);
  EXPECT_EQ(got->Context, "c2");
  ASSERT_EQ(got->Logs.size(), 2u);
  EXPECT_EQ(got->Logs[1]["reward"], 0.5);

  // One search must give one request: ListOver is false in the reply, but the client must not
  // fetch the next page.
  ASSERT_EQ(server.Requests().size(), 1u);
  const auto sent = server.Requests()[0];
  EXPECT_EQ(sent.Header("Content-Type"), "application/json");
  EXPECT_EQ(sent.Header("x-lqs-apiversion"), "0.3.0");
  EXPECT_EQ(sent.Header("x-lqs-user-locale"), "zh");
  EXPECT_EQ(sent.Header("X-Security-Token"), "STSTOKEN");
  EXPECT_EQ(sent.Header("X-Date"), "20240101T000000Z");
  EXPECT_EQ(fixtures::CheckLqsSignature(sent, kKeys), "");
  // The same request checked with another secret has to fail, or the empty result above would
  // prove nothing.
  EXPECT_NE(fixtures::CheckLqsSignature(sent, {"AKSTS", "other", "cn-beijing"}), "");
  // Compared as text and not as parsed JSON, so a change in key order fails too.
  EXPECT_EQ(sent.body,
            R"({"TopicId":"topic-1","Query":"step:3","StartTime":10,"EndTime":20,"Limit":2,"Sort":"desc",)"
            R"("Context":"c1","HighLight":false})");
}

TEST(LqsSearchLogs, LeavesOutEmptyOptionalKeysAndAcceptsAnEmptyLastPage) {
  fake::FakeServer server;
  // The reply lacks HitCount, Context and other keys, so decoding has to accept their absence.
  server.Expect().Path("/SearchLogs").Respond(200, R"({"ListOver":true,"Logs":[]})");
  SearchLogsRequest req{.TopicID = " t ", .StartTime = 1, .EndTime = 2};
  auto got = ClientFor(server).SearchLogs(Ctx::Background(), &req);
  ASSERT_TRUE(got) << got.error().Text();
  EXPECT_TRUE(got->ListOver);
  EXPECT_TRUE(got->Logs.empty());
  // The topic goes out as given, blanks and all.
  EXPECT_EQ(server.Requests()[0].body, R"({"TopicId":" t ","StartTime":1,"EndTime":2,"HighLight":false})");
}

TEST(LqsSearchLogs, RefusesBadInputBeforeAnyTraffic) {
  fake::FakeServer server;  // no route: any request would fail Verify
  SearchLogsRequest blank{.TopicID = "  "};
  SearchLogsRequest ok{.TopicID = "t"};
  // The blank request also has an empty region, so its expected text pins the order of the checks:
  // topic before region.
  struct Case {
    const SearchLogsRequest* req;
    std::string region;
    std::string want;
  } cases[] = {
      {nullptr, "cn-beijing", "nil request"},
      {&blank, "", "TopicID is required"},
      {&ok, "", "region is required"},
  };
  for (const auto& c : cases) {
    auto got = ClientFor(server, c.region).SearchLogs(Ctx::Background(), c.req);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().Text(), c.want);
  }
  EXPECT_TRUE(server.Requests().empty());
}

TEST(LqsSearchLogs, QuotesFailedAnswersCutToTheirLimits) {
  // 2000 bytes exceed the 512 quoted from a failed status, and 306 bytes exceed the 256 quoted
  // from a body that does not decode.
  const std::string long_body(2000, 'x');
  const std::string not_json = "<html>" + std::string(300, 'y');
  fake::FakeServer server;
  // Replies queued on one path are served in this order, one for each search below.
  server.Expect().Path("/SearchLogs").Respond(403, long_body);
  server.Expect().Path("/SearchLogs").Respond(200, not_json);
  server.Expect().Path("/SearchLogs").Respond(200, "oops");
  SearchLogsRequest req{.TopicID = "t"};
  Client client = ClientFor(server);

  auto denied = client.SearchLogs(Ctx::Background(), &req);
  ASSERT_FALSE(denied);
  EXPECT_EQ(denied.error().Text(), "LQS SearchLogs 403 Forbidden: " + std::string(512, 'x') + "...[truncated]");

  auto garbled = client.SearchLogs(Ctx::Background(), &req);
  ASSERT_FALSE(garbled);
  const std::string text = garbled.error().Text();
  // The parser's own message stands between this prefix and the quoted body; it is not pinned,
  // hence two partial matches.
  EXPECT_EQ(text.rfind("unmarshal LQS response: ", 0), 0u) << text;
  EXPECT_NE(text.find(" (body: " + not_json.substr(0, 256) + "...[truncated])"), std::string::npos) << text;

  auto short_garbled = client.SearchLogs(Ctx::Background(), &req);
  ASSERT_FALSE(short_garbled);
  EXPECT_NE(short_garbled.error().Text().find("(body: oops)"), std::string::npos);
}

TEST(LqsTruncate, CutsByBytes) {
  EXPECT_EQ(Truncate("abc", 3), "abc");
  EXPECT_EQ(Truncate("abcd", 3), "abc...[truncated]");
  // The two bytes are one UTF-8 character; the limit counts bytes, so the cut splits it.
  EXPECT_EQ(Truncate("\xc3\xa9", 1), "\xc3...[truncated]");
}

}  // namespace
}  // namespace zarn::lqs
