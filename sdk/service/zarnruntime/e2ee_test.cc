/*
 * Tests request encryption against a fake data plane that really decrypts. The fixture points HOME
 * at a temporary directory, creates a P-256 certificate with its private key, and shares a
 * FakeModel that derives the key-nonce from the session token and answers under it. Some tests
 * drive a whole client through NewRequest, Send or the stream reader; others call an E2eeEncrypter
 * directly to pin down loading, caching and sharing. The server's recorded requests show what went
 * over the wire and how often a certificate was fetched.
 */
#include "sdk/service/zarnruntime/e2ee.h"

#include <gtest/gtest.h>
#include <openssl/pem.h>

#include <filesystem>
#include <sstream>
#include <thread>

#include "base/text/base64.h"
#include "sdk/service/zarnruntime/model/errors.h"
#include "sdk/service/zarnruntime/pkg/encryption/chat.h"
#include "tests/common/scoped_env.h"
#include "tests/common/temp_dir.h"
#include "tests/common/temp_home.h"
#include "tests/fake/fake_server.h"
#include "tests/fake/openssl_cert.h"

namespace halvex::zarnruntime {
namespace {

using zarn::fake::FakeServer;
using zarn::fake::Reply;
namespace enc = encryption;

// Key arguments for openssl; the client accepts no other curve, as the P-384 case further down
// shows.
const std::vector<std::string> kP256 = {"-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256"};

std::string CertAnswer(const std::string& pem) { return nlohmann::json{{"Certificate", pem}}.dump(); }

// The serving side of the fake data plane: it holds the certificate's
// private key, opens the request's first message and answers, sealed under
// the same key-nonce, "echo: " and what it read.
struct FakeModel {
  std::string key_path;
  std::string seen_plain;  // what the serving side decrypted
  std::string seen_error;

  Reply operator()(const zarn::fake::Request& r) {
    Reply reply;
    std::string kn = KeyNonce(r.Header("X-Session-Token"));
    auto body = nlohmann::json::parse(r.body);
    // The 44 bytes of a key-nonce split into a 32-byte AES key and, from offset 32, a 12-byte GCM
    // nonce.
    auto plain = enc::AesGcmDecryptBase64String(kn.substr(0, 32), kn.substr(32),
                                                body["messages"][0]["content"].get<std::string>());
    // A failed decryption becomes a 400, and seen_error keeps the reason so that the test can
    // print it beside the unexpected status.
    if (!plain) {
      seen_error = plain.error().Text();
      reply.status = 400;
      return reply;
    }
    seen_plain = *plain;
    auto sealed = enc::AesGcmEncryptBase64String(kn.substr(0, 32), kn.substr(32), "echo: " + *plain);
    nlohmann::json chunk = {{"id", "c"}, {"object", "chat.completion.chunk"}, {"created", 1}, {"model", "m-1"},
                            {"choices", {{{"index", 0}, {"delta", {{"content", *sealed}}}, {"finish_reason", nullptr}}}}};
    reply.headers.emplace("Content-Type", "text/event-stream");
    reply.headers.emplace("X-Client-Request-Id", r.Header("X-Client-Request-Id"));
    // Each event is a chunk of its own, so the stream reader gets the content and the end marker
    // separately.
    reply.chunks = {{zarn::fake::SseEvent(chunk.dump())}, {zarn::fake::SseEvent("[DONE]")}};
    return reply;
  }

  // Repeats the key agreement from the other end: the token is the client's public point in
  // base64, and combining it with the certificate's private key gives the same shared secret the
  // client derived from.
  std::string KeyNonce(const std::string& token) const {
    FILE* f = std::fopen(key_path.c_str(), "r");
    enc::ECKey priv(PEM_read_PrivateKey(f, nullptr, nullptr, nullptr));
    std::fclose(f);
    auto eph = enc::ECKey::FromPublicPoint(*zarn::text::Base64Decode(token, zarn::text::Base64::kStd));
    // A token that is no curve point still yields 44 bytes, so the substr calls on the result stay
    // in range.
    if (!eph) return std::string(44, '\0');
    return *enc::DeriveKeyBasic(*priv.SharedX(*eph), enc::kKeyNonceSize);
  }
};

model::CreateChatCompletionRequest StreamRequest(std::string model, std::string text) {
  model::CreateChatCompletionRequest req;
  req.Model = std::move(model);
  req.Stream = true;
  req.Messages.resize(1);
  req.Messages[0].Role = "user";
  req.Messages[0].Content = model::ChatCompletionMessageContent{std::move(text), std::nullopt};
  return req;
}

// The contents of the answer's data events, decrypted with `key_nonce`.
std::vector<std::string> ReadDeltas(zarn::httpx::Response& resp, const std::string& key_nonce) {
  std::vector<std::string> out;
  std::istringstream lines(*resp.ReadBody());
  for (std::string line; std::getline(lines, line);) {
    // Blank separator lines and the end marker carry no JSON and would break the parse below;
    // substr(6) then cuts off "data: ".
    if (!line.starts_with("data: ") || line == "data: [DONE]") continue;
    model::ChatCompletionStreamResponse chunk;
    EXPECT_TRUE(zarn::reflect::FromJSON(nlohmann::json::parse(line.substr(6)), chunk));
    // The call returns an error value, so false means the chunk was opened, in place.
    EXPECT_FALSE(enc::DecryptChatStreamResponse(key_nonce, chunk));
    out.push_back(chunk.Choices.at(0).Delta.Content);
  }
  return out;
}

class E2ee : public ::testing::Test {
 protected:
  // The client keeps its certificates under the process's HOME.
  E2ee() { process_env.Set("HOME", home.path().c_str()); }

  zarn::store::files::TempHome home;
  zarn::testutil::ScopedEnv process_env;
  zarn::testutil::TempDir certs{"zarn-e2ee-certs-"};
  FakeServer server;
  // Members are initialised in declaration order: this needs certs, and serving below needs the
  // key path made here, so the three must not be reordered.
  zarn::fake::OpensslCert cert = zarn::fake::MakeOpensslCert(certs.Path(), "model", kP256, {});
  // Held by shared_ptr because the route handlers capture a copy of the pointer; what the handler
  // records is then visible to the test.
  std::shared_ptr<FakeModel> serving = std::make_shared<FakeModel>(FakeModel{cert.key_path, "", ""});
  zarn::Ctx ctx = zarn::Ctx::Background();

  int CertificateRequests() {
    int n = 0;
    for (const auto& r : server.Requests()) n += r.path == "/e2e/get/certificate";
    return n;
  }
};

TEST_F(E2ee, StreamedChatRoundTripThroughTheDataPlane) {
  server.Allow().Method("POST").Path("/e2e/get/certificate").Respond(200, CertAnswer(cert.cert_pem));
  server.Allow().Method("POST").Path("/chat/completions").Handle([s = serving](const auto& r) { return (*s)(r); });
  auto client = NewClientWithApiKey("key-1", {WithBaseUrl(server.BaseURL())});
  const auto req = StreamRequest("m-1", "secret question");

  // The second round must reuse the certificate from the first, which the count of one fetch after
  // the loop confirms.
  for (int round = 0; round < 2; ++round) {
    auto http_req = client->NewRequest(ctx, "POST", client->FullURL("/chat/completions"), "m-1",
                                       {WithCustomHeader("x-is-encrypted", "true"), WithBody(RequestBody::Of(req))});
    ASSERT_TRUE(http_req) << http_req.error().Text();
    // Read the id now, since the request is moved into Send and the key-nonce can be looked up by
    // nothing else.
    const std::string id = http_req->header.Get("X-Client-Request-Id");
    // An uncompressed P-256 point has 1 + 32 + 32 = 65 bytes, and base64 turns those into 22
    // groups of 4, or 88 characters.
    EXPECT_EQ(http_req->header.Get("X-Session-Token").size(), 88u);
    auto resp = client->Send(ctx, std::move(*http_req));
    ASSERT_TRUE(resp) << resp.error().Text();
    ASSERT_EQ(resp->status, 200) << serving->seen_error;
    const std::string kn = client->config().encrypter->KeyNonce(id);
    ASSERT_EQ(kn.size(), 44u);
    EXPECT_EQ(ReadDeltas(*resp, kn), std::vector<std::string>{"echo: secret question"});
    client->config().encrypter->Forget(id);
    EXPECT_EQ(client->config().encrypter->KeyNonce(id), "");
  }
  EXPECT_EQ(serving->seen_plain, "secret question");
  EXPECT_EQ(*req.Messages[0].Content->StringValue, "secret question");  // the caller's record stays
  EXPECT_EQ(CertificateRequests(), 1);
  const auto requests = server.Requests();
  // The certificate is fetched while the first request is being built, before any chat request is
  // sent, so it is the first one recorded.
  const auto& fetch = requests.at(0);
  EXPECT_EQ(fetch.body, R"({"model":"m-1"})");
  EXPECT_EQ(fetch.Header("Authorization"), "Bearer key-1");
  EXPECT_EQ(fetch.Header("X-Session-Token"), "/e2e/get/certificate");
  EXPECT_EQ(zarn::store::files::ReadText(home.path() + "/.zarn/certificates/m-1.pem"), cert.cert_pem);
}

// The stream reader opens each chunk with the request's key-nonce, and the
// key-nonce is forgotten at "[DONE]", at Close and on an error status.
TEST_F(E2ee, StreamReaderOpensEachChunkAndForgetsTheKeyNonce) {
  server.Allow().Method("POST").Path("/e2e/get/certificate").Respond(200, CertAnswer(cert.cert_pem));
  // The body condition sends "m-down" to a 500, while the other model reaches the echoing handler
  // below.
  server.Allow().Method("POST").Path("/chat/completions").BodyContains(R"("model":"m-down")").Respond(
      500, R"({"error":{"code":"InternalError","message":"down","type":"ServerError"}})");
  server.Allow().Method("POST").Path("/chat/completions").Handle([s = serving](const auto& r) { return (*s)(r); });
  auto client = NewClientWithApiKey("key-1", {WithBaseUrl(server.BaseURL()), WithRetryTimes(0)});
  const std::vector<RequestOption> encrypted = {WithCustomHeader("x-is-encrypted", "true")};
  // Gives the id of the latest request the server recorded, so it must be called before another
  // request goes out.
  auto last_id = [&] { return server.Requests().back().Header("X-Client-Request-Id"); };
  auto& keys = *client->config().encrypter;

  {
    auto reader = client->CreateChatCompletionStream(ctx, StreamRequest("m-1", "to the end"), encrypted);
    ASSERT_TRUE(reader) << reader.error().Text();
    const std::string id = last_id();
    auto chunk = (*reader)->Recv();
    ASSERT_TRUE(chunk) << chunk.error().Text();
    EXPECT_EQ(chunk->Choices.at(0).Delta.Content, "echo: to the end");
    EXPECT_EQ(keys.KeyNonce(id).size(), 44u);
    // Reading the end marker already drops the key-nonce; the check after this line comes before
    // Close on purpose, to tell the two apart.
    EXPECT_TRUE(zarn::IsError((*reader)->Recv().error(), zarn::httpx::ErrEOF()));
    EXPECT_EQ(keys.KeyNonce(id), "");
    (*reader)->Close();
  }
  {
    auto reader = client->CreateChatCompletionStream(ctx, StreamRequest("m-1", "closed early"), encrypted);
    ASSERT_TRUE(reader) << reader.error().Text();
    const std::string id = last_id();
    // No chunk has been read yet, so the key-nonce must still be there, and Close alone has to
    // remove it.
    EXPECT_EQ(keys.KeyNonce(id).size(), 44u);
    (*reader)->Close();
    EXPECT_EQ(keys.KeyNonce(id), "");
  }
  {
    auto reader = client->CreateChatCompletionStream(ctx, StreamRequest("m-down", "lost"), encrypted);
    ASSERT_FALSE(reader);
    // The token proves that the request was encrypted; without this check, an empty key-nonce
    // below could also mean that none was ever stored.
    EXPECT_EQ(server.Requests().back().Header("X-Session-Token").size(), 88u);
    EXPECT_EQ(keys.KeyNonce(last_id()), "");
  }
}

TEST_F(E2ee, OnlyStreamedRequestsMarkedExactlyTrueAreEncrypted) {
  auto client = NewClientWithApiKey("k", {WithBaseUrl(server.BaseURL())});
  auto streamed = StreamRequest("m-1", "plain");
  auto unstreamed = streamed.WithStream(false);
  struct Case {
    std::string value;
    const model::CreateChatCompletionRequest* req;
  };
  // The first two cases fail on the value's letter case although the request is streamed; the
  // third has the exact value but is not streamed.
  for (const Case& c : {Case{"True", &streamed}, Case{"TRUE", &streamed}, Case{"true", &unstreamed}}) {
    auto http_req = client->NewRequest(ctx, "POST", client->FullURL("/chat/completions"), "m-1",
                                       {WithCustomHeader("X-Is-Encrypted", c.value), WithBody(RequestBody::Of(*c.req))});
    ASSERT_TRUE(http_req) << c.value;
    EXPECT_FALSE(http_req->header.Has("X-Session-Token")) << c.value;
  }
  EXPECT_EQ(CertificateRequests(), 0);
}

TEST_F(E2ee, AModelNameWithAPointIsRefusedBeforeItBecomesAFileName) {
  server.Allow().Method("POST").Path("/e2e/get/certificate").Respond(200, CertAnswer(cert.cert_pem));
  auto client = NewClientWithApiKey("k", {WithBaseUrl(server.BaseURL())});
  auto http_req = client->NewRequest(ctx, "POST", client->FullURL("/chat/completions"), "m.1",
                                     {WithCustomHeader("x-is-encrypted", "true"),
                                      WithBody(RequestBody::Of(StreamRequest("m.1", "x")))});
  // The certificate itself is good and gets fetched; the refusal comes when Load saves it under
  // the model's name, and NewRequest reports it as a RequestError with status 400.
  ASSERT_FALSE(http_req);
  const auto* re = zarn::AsError<model::RequestError>(http_req.error());
  ASSERT_NE(re, nullptr);
  EXPECT_EQ(re->HTTPStatusCode, 400);
  EXPECT_EQ(http_req.error().Cause().Text(), "saving Certificate failed: invalid model parameter: m.1");
  // Not even the directory exists, so the name was rejected before the cache wrote anything.
  EXPECT_FALSE(std::filesystem::exists(home.path() + "/.zarn/certificates"));
}

TEST_F(E2ee, RefusedCertificatesAndErrorAnswersAreNeitherCachedNorRemembered) {
  auto p384 = zarn::fake::MakeOpensslCert(certs.Path(), "p384", {"-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-384"}, {});
  // Two answers for the same route, used in turn: a certificate on the wrong curve, then an error
  // object.
  server.Expect().Method("POST").Path("/e2e/get/certificate").Respond(200, CertAnswer(p384.cert_pem));
  server.Expect().Method("POST").Path("/e2e/get/certificate")
      .Respond(403, R"({"error":{"message":"no","code":"Denied"}})");
  // Built directly, with the mode fixed by a lambda so that the environment variable plays no
  // part.
  E2eeEncrypter e2ee(E2eeOptions{server.BaseURL(), std::make_shared<zarn::httpx::Client>(), nullptr,
                                 enc::CertificateCache(home.path()), [] { return std::string(); }});
  auto first = e2ee.GetE2eeClient(ctx, "m-1", "Bearer k");
  ASSERT_FALSE(first);
  EXPECT_EQ(first.error().Text(), "creating E2eeClient failed: certificate public key is not on the P-256 curve");
  EXPECT_FALSE(std::filesystem::exists(home.path() + "/.zarn/certificates/m-1.pem"));
  // This call reaches the server again, because the failure before it left neither a client nor a
  // flight nor a cached file behind.
  auto second = e2ee.GetE2eeClient(ctx, "m-1", "Bearer k");
  ASSERT_FALSE(second);
  // The code is printed ahead of the message, although the answer lists them the other way round,
  // because keys are printed in sorted order.
  EXPECT_EQ(second.error().Text(), "loading Certificate failed: getting Certificate failed: map[code:Denied message:no]");
}

TEST_F(E2ee, ConcurrentFirstRequestsShareOneCertificateLoad) {
  Reply slow;
  slow.body = CertAnswer(cert.cert_pem);
  // The delay keeps the first load open long enough for the other threads to find its flight and
  // wait.
  slow.delay = std::chrono::milliseconds(300);
  server.Allow().Method("POST").Path("/e2e/get/certificate").Answer(slow);
  E2eeEncrypter e2ee(E2eeOptions{server.BaseURL(), std::make_shared<zarn::httpx::Client>(), nullptr,
                                 enc::CertificateCache(home.path()), [] { return std::string(); }});
  // Sized up front, so each thread writes just its own slot and the vector never reallocates under
  // them.
  std::vector<std::shared_ptr<const E2eeClient>> got(4);
  {
    // The inner scope makes the jthreads join as it closes, so the slots are complete before they
    // are read below.
    std::vector<std::jthread> tasks;
    for (size_t i = 0; i < got.size(); ++i) {
      tasks.emplace_back([&, i] {
        auto c = e2ee.GetE2eeClient(ctx, "m-1", "Bearer k");
        if (c) got[i] = *c;
      });
    }
  }
  for (const auto& c : got) {
    ASSERT_NE(c, nullptr);
    // Compares pointers, not contents: the callers must hold the very same client object.
    EXPECT_EQ(c, got[0]);
  }
  EXPECT_EQ(CertificateRequests(), 1);
}

TEST_F(E2ee, KeyRingModeNamesTheRingAndKeyInAHeader) {
  // The last argument supplies the names that GetCertInfo reads back as ring id "r-1" and key id
  // "k-1"; with both present, the client counts as a KCVM one.
  auto named = zarn::fake::MakeOpensslCert(certs.Path(), "named", kP256, {"ring.r-1", "key.k-1"});
  server.Allow().Method("POST").Path("/e2e/get/certificate").Respond(200, CertAnswer(named.cert_pem));
  auto e2ee = std::make_shared<E2eeEncrypter>(E2eeOptions{server.BaseURL(), std::make_shared<zarn::httpx::Client>(),
                                                          nullptr, enc::CertificateCache(home.path()),
                                                          [] { return std::string("KCVM"); }});
  auto client = NewClientWithApiKey("k", {WithBaseUrl(server.BaseURL()), WithRequestEncrypter(e2ee)});
  auto http_req = client->NewRequest(ctx, "POST", client->FullURL("/chat/completions"), "m-1",
                                     {WithCustomHeader("x-is-encrypted", "true"),
                                      WithBody(RequestBody::Of(StreamRequest("m-1", "x")))});
  ASSERT_TRUE(http_req) << http_req.error().Text();
  // The certificate is generated during the test, so its expiry is read from it and cannot be
  // written as a constant.
  const int64_t expiry = enc::GetCertInfo(named.cert_pem).expire_time;
  EXPECT_EQ(http_req->header.Get("X-Encrypt-Info"),
            R"({"Version":"KCVMv0.1","RingID":"r-1","KeyID":"k-1","ExpireTime":)" + std::to_string(expiry) + "}");
  // In this mode the fetch also carries a "type" with the version, which the ordinary request body
  // in the round-trip test lacks.
  EXPECT_EQ(server.Requests().at(0).body, R"({"model":"m-1","type":"KCVMv0.1"})");
}

}  // namespace
}  // namespace halvex::zarnruntime
