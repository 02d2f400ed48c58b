// The request pipeline against peers that misbehave: waits the server asks
// for, bodies framed with a CRC trailer, stalls in each direction, and a
// server that wants a client certificate.
#include <gtest/gtest.h>
#include <httplib.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <mutex>
#include <thread>

#include "obx/bucket.h"
#include "obx/errors.h"
#include "obx/object_write.h"
#include "obx/testing_sink.h"
#include "obx/transport.h"
#include "tests/fake/fake_server.h"
#include "tests/fake/openssl_cert.h"

namespace zarn::obx {
namespace {

using namespace std::chrono_literals;
using fake::FakeServer;

// A retryer that notes each wait instead of sleeping it.
std::shared_ptr<Retryer> RecordingRetryer(std::vector<std::chrono::nanoseconds>& waits, std::mutex& mu) {
  auto r = std::make_shared<Retryer>();
  r->SetSleeper([&waits, &mu](const Ctx&, std::chrono::nanoseconds d) {
    std::lock_guard lock(mu);
    waits.push_back(d);
    return true;
  });
  return r;
}

TEST(RoundTrip, RetryAfterOfAnErrorAnswerSetsTheWaitAndOutlivesAnswersWithoutIt) {
  struct Case {
    std::vector<std::string> retry_after;  // one per 503 answer, "" for none
    std::vector<std::chrono::nanoseconds> waits;
  };
  const Case cases[] = {
      {{"5", "", "soon"}, {5s, 5s, 5s}},
      {{"", "1"}, {100ms, 1s}},
      {{"soon"}, {100ms}},
      {{"70"}, {60s}},
      {{"0"}, {100ms}},
  };
  for (const auto& c : cases) {
    FakeServer server;
    for (const auto& ra : c.retry_after) {
      fake::Headers h;
      if (!ra.empty()) h.emplace("Retry-After", ra);
      server.Expect().Method("PUT").Path("/bkt").Respond(503, R"({"Code":"Busy"})", h);
    }
    server.Expect().Method("PUT").Path("/bkt").Respond(200);
    std::vector<std::chrono::nanoseconds> waits;
    std::mutex mu;
    auto client = NewClientV2(server.BaseURL(), {WithRegion("r1"), WithRetryer(RecordingRetryer(waits, mu))});
    ASSERT_TRUE(client);
    auto out = CreateBucketV2(**client, Ctx::Background(), CreateBucketV2Input{.Bucket = "bkt"});
    ASSERT_TRUE(out) << out.error().Text();
    EXPECT_EQ(waits, c.waits) << "first Retry-After " << c.retry_after[0];
  }
}

TEST(RoundTrip, TrailerFramedBodyIsFramedOnceMoreOnARetry) {
  struct Case {
    std::string content_encoding;
    std::string sent_encoding;
  };
  const Case cases[] = {{"", "obx-chunked"}, {"gzip", "obx-chunked,gzip"}};
  for (const auto& c : cases) {
    FakeServer server;
    server.Expect().Method("PUT").Path("/bkt/hello.bin").Respond(503);
    server.Expect().Method("PUT").Path("/bkt/hello.bin").Respond(200, "",
                                                                {{"X-Obx-Hash-Crc64ecma", "11177612005948864433"}});
    auto client = NewClientV2(server.BaseURL(), {WithRegion("r1")});
    ASSERT_TRUE(client);
    (*client)->disableTrailerHeader = false;
    PutObjectV2Input in;
    in.Basic.Bucket = "bkt";
    in.Basic.Key = "hello.bin";
    in.Basic.ContentEncoding = c.content_encoding;
    in.Content = std::make_shared<BytesReader>("hello");
    auto out = PutObjectV2(**client, Ctx::Background(), in);
    ASSERT_TRUE(out) << out.error().Text();
    EXPECT_EQ(out->HashCrc64ecma, 0x9B1EDAE5DBB937B1u);
    auto seen = server.Requests();
    ASSERT_EQ(seen.size(), 2u);
    for (const auto& r : seen) {
      EXPECT_EQ(r.body, "5\r\nhello\r\n0\r\nx-obx-hash-crc64ecma:mx7a5du5N7E=\r\n\r\n");
      EXPECT_EQ(r.Header("Content-Length"), "50");
      EXPECT_EQ(r.headers.count("Content-Encoding"), 1u);
      EXPECT_EQ(r.Header("Content-Encoding"), c.sent_encoding);
      EXPECT_EQ(r.headers.count("X-Obx-Trailer"), 1u);
      EXPECT_EQ(r.Header("X-Obx-Trailer"), "x-obx-hash-crc64ecma");
      EXPECT_EQ(r.Header("X-Obx-Content-Sha256"), "STREAMING-UNSIGNED-PAYLOAD-TRAILER");
    }
  }
}

TEST(RoundTrip, UploadThatThePeerStopsReadingEndsAtTheWriteLimit) {
  testing::UploadSink sink;
  sink.StallBodies();
  auto client = NewClientV2("http://" + sink.HostPort(), {WithRegion("r1"), WithTransportConfig([](TransportConfig& tc) {
                                                            tc.WriteTimeout = 300ms;
                                                          })});
  ASSERT_TRUE(client);
  PutObjectV2Input in;
  in.Basic.Bucket = "bkt";
  in.Basic.Key = "big.bin";
  in.Content = httpx::StringReader(std::string(size_t{64} << 20, 'w'));
  auto out = PutObjectV2(**client, Ctx::Background().WithTimeout(60s), in);
  ASSERT_FALSE(out);
  EXPECT_NE(AsError<ObxClientError>(out.error()), nullptr) << out.error().Text();
  EXPECT_TRUE(httpx::IsTimeout(out.error().Cause())) << out.error().Text();
  EXPECT_NE(out.error().Text().find("i/o timeout"), std::string::npos) << out.error().Text();
}

TEST(RoundTrip, AnswerBodyThatStopsEndsAtTheReadLimit) {
  FakeServer server;
  server.Expect().Path("/bkt/obj").Stream({{"first part", 30s}, {"never"}}, 200, {{"Content-Type", "text/plain"}});
  TransportConfig tc;
  tc.ReadTimeout = 300ms;
  DefaultTransport t(tc);
  Request r;
  r.Scheme = "http";
  r.Host = server.HostPort();
  r.Path = "/bkt/obj";
  auto res = t.RoundTrip(Ctx::Background().WithTimeout(20s), r);
  ASSERT_TRUE(res) << res.error().Text();
  std::string got;
  auto body = httpx::ReadAll(*res->Body, std::numeric_limits<size_t>::max(), &got);
  server.Stop();
  ASSERT_FALSE(body);
  EXPECT_EQ(got, "first part");
  EXPECT_TRUE(httpx::IsTimeout(body.error())) << body.error().Text();
  EXPECT_FALSE(IsError(body.error(), ErrDeadlineExceeded())) << body.error().Text();
}

// An https peer on localhost that wants a certificate signed by `client_ca`.
class MutualTlsServer {
 public:
  MutualTlsServer(const std::string& cert, const std::string& key, const std::string& client_ca)
      : server_(cert.c_str(), key.c_str(), client_ca.c_str()) {
    // HEAD requests are served by the GET handler.
    server_.Get("/", [](const httplib::Request&, httplib::Response& res) {
      res.set_header("X-Obx-Bucket-Type", "hns");
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::jthread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(5ms);
  }
  ~MutualTlsServer() { server_.stop(); }
  int port() const { return port_; }

 private:
  httplib::SSLServer server_;
  int port_ = 0;
  std::jthread thread_;
};

TEST(RoundTrip, ClientCertificateIsPresentedWhenConfigured) {
  auto dir = std::filesystem::temp_directory_path() / ("obx_mtls_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const std::vector<std::string> ec = {"-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256"};
  fake::MakeOpensslCert(dir, "server", ec, {"localhost", "bkt.localhost"});
  fake::MakeOpensslCert(dir, "client", ec, {});
  fake::MakeOpensslCert(dir, "stranger", ec, {});
  const std::string d = dir.string();
  MutualTlsServer server(d + "/server.crt", d + "/server.key", d + "/client.crt");
  auto loopback = [](const Ctx&, const std::string&) {
    return Result<std::vector<std::string>>(std::vector<std::string>{"127.0.0.1"});
  };

  struct Case {
    std::string what;
    std::string cert;  // "" for none
    bool accepted;
  };
  const Case cases[] = {{"the expected certificate", "client", true},
                        {"no certificate", "", false},
                        {"a certificate of another issuer", "stranger", false}};
  for (const auto& c : cases) {
    std::vector<Option> options = {WithRegion("r1"), WithCACrt(d + "/server.crt"), WithLookup(loopback)};
    if (!c.cert.empty()) options.push_back(WithClientCert(d + "/" + c.cert + ".crt", d + "/" + c.cert + ".key"));
    auto client = NewClientV2("https://localhost:" + std::to_string(server.port()), options);
    ASSERT_TRUE(client) << client.error().Text();
    auto out = HeadBucket(**client, Ctx::Background().WithTimeout(20s), HeadBucketInput{"bkt"});
    EXPECT_EQ(static_cast<bool>(out), c.accepted) << c.what << ": " << (out ? "" : out.error().Text());
    if (out) {
      EXPECT_EQ(out->BucketType, "hns");
    }
  }
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace zarn::obx
