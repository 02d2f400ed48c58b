/*
 * Drives the upload service through its public interface against a local HTTP server and checks
 * both the result a caller gets and the requests that reached the server. StsRoad supplies
 * credentials and a client maker that points at that server, while PreSignedRoad leaves the
 * credentials out, so that writes go through a URL taken from ScriptedPreSigner. Signed URLs have
 * to be queued before the service is called, because each pre-sign request uses one up. What was
 * asked, what was sent and how many clients were built are read after the call has returned.
 */
#include "internal/service/obx/obx.h"

#include <gtest/gtest.h>

#include <atomic>
#include <deque>
#include <mutex>

#include "obx/client.h"
#include "obx/readers.h"
#include "tests/fake/fake_server.h"
#include "tests/fake/object_store.h"

namespace zarn::obxupload {
namespace {

using apiclient::types::OBXPreSignInput;
using apiclient::types::OBXPreSignOutput;
using fake::FakeServer;

// A pre-sign service that answers each request with the next scripted URL
// and keeps what it was asked.
class ScriptedPreSigner final : public apiclient::types::OBXPreSigner {
 public:
  // The request is recorded before the queue is looked at, so asked also counts calls that then
  // fail. An empty queue is an error, which makes a pre-sign call the test did not plan for
  // surface as a failed upload.
  Result<OBXPreSignOutput> PreSignOBX(const Ctx&, const OBXPreSignInput& in) override {
    std::lock_guard lock(mu_);
    asked.push_back(in);
    if (answers.empty()) return Fail("no pre-sign answer scripted");
    auto next = answers.front();
    answers.pop_front();
    // A scripted failure has already been popped here, so it is used up by one call just as a URL
    // is.
    if (!next) return Fail(next.error());
    return OBXPreSignOutput{*next, "ps-1", in.Region};
  }
  // Handed out from the front, one for each call. An element may hold an error instead of a URL,
  // to script a refusal.
  std::deque<Result<std::string>> answers;
  std::vector<OBXPreSignInput> asked;

 private:
  // Held only inside PreSignOBX. Tests fill answers and read asked without it, so they must do so
  // while no upload is running.
  std::mutex mu_;
};

// The token and the access key can be varied one at a time, which the client cache test needs in
// order to change a single part of the credentials.
auth::HalvSTSCredentials Sts(std::string token = "tok-1", std::string ak = "AKSTS") {
  return {std::move(ak), "sk-secret", std::move(token), 0};
}

// Size comes from data even when a body is passed in, so that body must hold the same bytes as
// data.
PutInput PutOf(std::string data, std::shared_ptr<httpx::Reader> body = nullptr) {
  PutInput in;
  in.Object = {"bkt", "mcj-ds/u/train.jsonl", "cn-beijing"};
  // The size must be taken before the next line, which moves data into the reader.
  in.Size = static_cast<int64_t>(data.size());
  // The default reader can be rewound, which a second send after bucket creation requires. A test
  // of the other case passes its own body.
  in.Body = body ? body : std::make_shared<obx::BytesReader>(std::move(data));
  in.ContentType = "application/x-ndjson";
  return in;
}

// The STS road against `server`: clients are counted, and each points at
// the server whatever endpoint it is built for.
struct StsRoad {
  explicit StsRoad(FakeServer& server) : server(server) {}
  // The loader is a parameter so that a test can hand out different credentials from one write to
  // the next.
  Options Make(std::function<Result<auth::HalvSTSCredentials>()> load = [] { return Sts(); }) {
    Options o;
    o.load_sts = std::move(load);
    // The lambda keeps this, so the StsRoad has to stay in place and outlive the service built
    // from these options.
    o.make_client = [this](const ClientParams& params) -> Result<std::shared_ptr<obx::ClientV2>> {
      // Counted before the client is made, so an attempt that fails counts too.
      ++built;
      built_for.push_back(params);
      // Only the region is passed on. The endpoint and the credentials are kept in built_for for
      // the test to inspect, and the server's own address is used instead.
      auto c = obx::NewClientV2(server.BaseURL(), {obx::WithRegion(params.region)});
      if (!c) return Fail(c.error());
      return std::shared_ptr<obx::ClientV2>(std::move(*c));
    };
    return o;
  }
  FakeServer& server;
  std::atomic<int> built{0};
  std::vector<ClientParams> built_for;
};

// The pre-signed road against `server`: object URLs name buckets under
// "<region>.localhost:PORT", which the transport sends to the server.
Options PreSignedRoad(const FakeServer& server, const std::string& bucket = "bkt") {
  // load_sts stays null, which leaves pre-signing as the only way to write.
  Options o;
  const std::string port = std::to_string(server.Port());
  // The service puts the bucket in front of this host: bucket bkt in cn-beijing at port 8080
  // becomes bkt.cn-beijing.localhost:8080.
  o.endpoint_for_region = [port](const std::string& region) { return region + ".localhost:" + port; };
  auto inner = httpx::NewCurlTransport();
  // A curl resolve entry of the form host:port:address. The region is fixed in it, so a test using
  // another region would not get its host mapped.
  const std::string resolve = bucket + ".cn-beijing.localhost:" + port + ":127.0.0.1";
  // The request arrives const, so the resolve entry is added to a copy. The lambda's shared
  // pointer keeps the curl transport alive as long as the options or the service use it.
  o.transport = httpx::TransportFunc([inner, resolve](const Ctx& ctx, const httpx::Request& req) {
    httpx::Request r = req;
    r.resolve.push_back(resolve);
    return inner->RoundTrip(ctx, r);
  });
  return o;
}

// The host must match what PreSignedRoad yields for bkt and cn-beijing, or the service refuses the
// URL as belonging to another host. rest starts with a slash and may carry a query.
std::string ObjectURL(const FakeServer& server, const std::string& rest) {
  return "http://bkt.cn-beijing.localhost:" + std::to_string(server.Port()) + rest;
}

TEST(UploadSTS, MissingBucketIsCreatedAndTheSameBytesSentAgainOnOneClient) {
  FakeServer server;
  // The store starts without buckets, so the first write is answered as going to a missing one.
  fake::ObjectStore store(server);
  StsRoad road(server);
  auto presign = std::make_shared<ScriptedPreSigner>();
  auto svc = NewService(presign, road.Make());

  auto out = svc->Put(Ctx::Background(), PutOf("{\"a\":1}\n"));
  ASSERT_TRUE(out) << out.error().Text();
  // On the STS way the ETag comes back without its quotes, unlike on the pre-signed way.
  EXPECT_EQ(out->ETag, fake::ObjectStore::Md5Hex("{\"a\":1}\n"));
  EXPECT_EQ(out->StatusCode, 200);
  auto reqs = server.Requests();
  // The refused write, the creation of the bucket, then the same write again.
  ASSERT_EQ(reqs.size(), 3u);
  EXPECT_EQ(reqs[0].Line(), "PUT /bkt/mcj-ds/u/train.jsonl");
  EXPECT_EQ(reqs[1].Line(), "PUT /bkt");
  EXPECT_EQ(reqs[2].Line(), "PUT /bkt/mcj-ds/u/train.jsonl");
  EXPECT_EQ(reqs[2].body, "{\"a\":1}\n");
  EXPECT_EQ(reqs[2].Header("Content-Type"), "application/x-ndjson");
  // The seven characters of the JSON object and the newline. A body not rewound before the second
  // send would fail the body check above.
  EXPECT_EQ(reqs[2].Header("Content-Length"), "8");
  EXPECT_EQ(store.Object("bkt", "mcj-ds/u/train.jsonl"), "{\"a\":1}\n");

  // The bucket now exists, and neither region nor credentials have changed, so this write must
  // reuse the client built for the first.
  auto again = svc->Put(Ctx::Background(), PutOf("x"));
  ASSERT_TRUE(again) << again.error().Text();
  EXPECT_EQ(road.built, 1);
  ASSERT_EQ(road.built_for.size(), 1u);
  EXPECT_EQ(road.built_for[0].region, "cn-beijing");
  EXPECT_EQ(road.built_for[0].endpoint, "obx.cn-beijing.halvex.example");
  EXPECT_TRUE(presign->asked.empty());
}

TEST(UploadSTS, AnOverriddenLoopbackHostIsWrittenOverPlainHttp) {
  FakeServer server;
  fake::ObjectStore store(server);
  // make_client is left null so that the service's default client is used, which signs its
  // requests. The environment's host setting is then what leads it to the server.
  Options o;
  o.load_sts = [] { return Sts(); };
  o.env.vars["ZARNCLI_OBX_HOST"] = "localhost:" + std::to_string(server.Port());
  auto svc = NewService(nullptr, std::move(o));
  auto out = svc->Put(Ctx::Background(), PutOf("{}\n"));
  ASSERT_TRUE(out) << out.error().Text();
  EXPECT_EQ(store.Object("bkt", "mcj-ds/u/train.jsonl"), "{}\n");
  const auto reqs = server.Requests();
  ASSERT_EQ(reqs.size(), 3u);
  for (const auto& r : reqs) {
    // With a host name the bucket goes in front of it, whereas StsRoad's numeric address leaves
    // the bucket in the path.
    EXPECT_EQ(r.Header("Host"), "bkt.localhost:" + std::to_string(server.Port())) << r.Line();
    EXPECT_TRUE(r.Header("Authorization").starts_with("OBX4-HMAC-SHA256 Credential=AKSTS/")) << r.Line();
  }
}

TEST(UploadSTS, BucketThatAlreadyExistsCountsAsCreated) {
  FakeServer server;
  // The two answers for the object path belong to successive writes, so their order matters:
  // missing bucket first, success after the creation attempt.
  server.Expect().Method("PUT").Path("/bkt/k").Respond(404, R"({"Code":"NoSuchBucket","Message":"gone"})");
  // The bucket may have appeared between the first write and the creation, so this conflict has to
  // lead on to the second write instead of ending the put.
  server.Expect().Method("PUT").Path("/bkt").Respond(409, R"({"Code":"BucketAlreadyExists","Message":"taken"})");
  server.Expect().Method("PUT").Path("/bkt/k").Respond(200, "", {{"ETag", "\"e1\""}});
  StsRoad road(server);
  auto svc = NewService(nullptr, road.Make());
  auto in = PutOf("abc");
  in.Object.Key = "k";
  auto out = svc->Put(Ctx::Background(), in);
  ASSERT_TRUE(out) << out.error().Text();
  EXPECT_EQ(out->ETag, "e1");
}

// A refused write ends the put, with what the storage said; an answer that
// says nothing is named by its status and its request.
TEST(UploadSTS, RefusedWriteIsNeitherRepeatedNorPreSigned) {
  struct Case {
    const char* body;
    std::string message;  // after "Message="
  } cases[] = {
      {R"({"Code":"AccessDenied","Message":"no"})", "no, RequestID=, EC="},
      {"{}", "obx: server returned HTTP 403 without error details for PUT http://127.0.0.1:PORT/bkt/k, RequestID=, EC="},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    FakeServer server;
    server.Expect().Method("PUT").Path("/bkt/k").Respond(403, c.body);
    StsRoad road(server);
    auto presign = std::make_shared<ScriptedPreSigner>();
    // A usable URL is queued on purpose. If the service fell back to pre-signing after the
    // refusal, the attempt would show up in asked.
    presign->answers.push_back(std::string("https://bkt.obx.cn-beijing.halvex.example/k"));
    auto svc = NewService(presign, road.Make());
    auto in = PutOf("abc");
    in.Object.Key = "k";
    auto out = svc->Put(Ctx::Background(), in);
    ASSERT_FALSE(out);
    std::string message = c.message;
    // The server's port is known only at run time, so it is filled in here. The first case has no
    // such placeholder and stays as it is.
    if (auto at = message.find("PORT"); at != std::string::npos) message.replace(at, 4, std::to_string(server.Port()));
    EXPECT_EQ(out.error().Text(), "obx: PutObject bkt/k: obx: request error:  Message=" + message);
    EXPECT_EQ(server.Requests().size(), 1u);
    EXPECT_TRUE(presign->asked.empty());
  }
}

TEST(UploadSTS, FailuresAroundAMissingBucket) {
  struct Case {
    std::string name;
    bool seekable;
    // Zero means that no creation request is expected, so the put must end after the first write.
    int create_status;
    std::string want;
    // Counts requests that reached the server: 1 when the body cannot be rewound, since creating
    // the bucket would be of no use, and 2 when the creation itself is refused.
    size_t requests;
  };
  const Case cases[] = {
      {"unseekable body", false, 0,
       "obx: PutObject bkt/k: bucket missing and reader is not seekable; create the bucket up front", 1},
      {"creation refused", true, 403, "obx: PutObject bkt/k (bucket missing, create failed): ", 2},
  };
  for (const auto& c : cases) {
    FakeServer server;
    server.Expect().Method("PUT").Path("/bkt/k").Respond(404, R"({"Code":"NoSuchBucket","Message":"gone"})");
    if (c.create_status) {
      server.Expect().Method("PUT").Path("/bkt").Respond(c.create_status, R"({"Code":"AccessDenied","Message":"no"})");
    }
    StsRoad road(server);
    auto svc = NewService(nullptr, road.Make());
    // A null body makes PutOf use its rewindable reader; StringReader stands for a body that can
    // be read only once.
    auto in = PutOf("abc", c.seekable ? nullptr : std::shared_ptr<httpx::Reader>(httpx::StringReader("abc")));
    in.Object.Key = "k";
    auto out = svc->Put(Ctx::Background(), in);
    ASSERT_FALSE(out) << c.name;
    // Only the start is compared, because a refused creation is followed by the storage's own
    // error text.
    EXPECT_TRUE(out.error().Text().starts_with(c.want)) << c.name << ": " << out.error().Text();
    // When creation fails, the error of the first write is kept behind the creation error, so both
    // causes reach the caller.
    if (c.create_status) {
      EXPECT_NE(out.error().Text().find("; orig: "), std::string::npos) << out.error().Text();
    }
    EXPECT_EQ(server.Requests().size(), c.requests) << c.name;
  }
}

TEST(UploadSTS, CachedClientFollowsKeysTokenAndRegion) {
  FakeServer server;
  fake::ObjectStore store(server);
  // With the bucket in place each write is a single request, and creation plays no part in the
  // counts.
  store.AddBucket("bkt");
  // One entry for each of the five writes. The loader pops without checking for an empty queue, so
  // the test relies on one load per Put.
  std::deque<auth::HalvSTSCredentials> sessions = {Sts("t1"), Sts("t1"), Sts("t2"), Sts("t2"), Sts("t2", "AK2")};
  StsRoad road(server);
  auto svc = NewService(nullptr, road.Make([&] {
    auto s = sessions.front();
    sessions.pop_front();
    return s;
  }));
  const std::string regions[] = {"cn-beijing", "cn-beijing", "cn-beijing", " cn-shanghai ", "cn-shanghai"};
  // Write 0 builds the first client and write 1 reuses it. Write 2 brings a new token, write 3 a
  // new region and write 4 a new access key, and each of these changes builds one more, giving 1,
  // 1, 2, 3, 4.
  const int built_after[] = {1, 1, 2, 3, 4};
  for (size_t i = 0; i < std::size(regions); ++i) {
    auto in = PutOf("x");
    in.Object.Region = regions[i];
    auto out = svc->Put(Ctx::Background(), in);
    ASSERT_TRUE(out) << i << ": " << out.error().Text();
    EXPECT_EQ(road.built, built_after[i]) << "write " << i;
  }
  EXPECT_EQ(road.built_for.back().region, "cn-shanghai");
  EXPECT_EQ(road.built_for.back().sts.AccessKey, "AK2");
}

TEST(UploadPreSigned, WithoutStsTheSignedURLCarriesTheBody) {
  FakeServer server;
  fake::ObjectStore store(server);
  store.AddBucket("bkt");
  auto presign = std::make_shared<ScriptedPreSigner>();
  presign->answers.push_back(ObjectURL(server, "/mcj-ds/u/train.jsonl?X-Obx-Signature=s1"));
  Options opts = PreSignedRoad(server);
  // Failing to load credentials is not reported to the caller; it sends the write the pre-signed
  // way. This differs from a refusal by the storage, which ends the put.
  opts.load_sts = [] { return Result<auth::HalvSTSCredentials>(Fail("not signed in")); };
  auto svc = NewService(presign, opts);

  auto out = svc->Put(Ctx::Background(), PutOf("line\n"));
  ASSERT_TRUE(out) << out.error().Text();
  // The pre-signed way returns the ETag header as received, quotes included.
  EXPECT_EQ(out->ETag, "\"" + fake::ObjectStore::Md5Hex("line\n") + "\"");
  // The id is the one from the storage's answer, not the ps-1 that the pre-sign answer carries.
  EXPECT_EQ(out->RequestID, "put-1");
  ASSERT_EQ(presign->asked.size(), 1u);
  const auto& asked = presign->asked[0];
  EXPECT_EQ(asked.Method, "PUT");
  // The service asks for an https URL even though the scripted answer is plain http, which is
  // accepted here for the localhost host.
  EXPECT_EQ(asked.TargetURL, "https://bkt.cn-beijing.localhost:" + std::to_string(server.Port()) +
                                 "/mcj-ds/u/train.jsonl");
  EXPECT_EQ(asked.Region, "cn-beijing");
  EXPECT_TRUE(asked.Query.empty());
  // PutOf gives no content hash, so the unsigned marker is what gets signed. Content-Type is not
  // among the headers to sign, yet it is sent with the upload.
  EXPECT_EQ(asked.Header, (std::map<std::string, std::vector<std::string>>{
                              {"X-Obx-Content-Sha256", {"UNSIGNED-PAYLOAD"}}}));
  auto reqs = server.Requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].Param("X-Obx-Signature"), "s1");
  // The header that was signed must go out with the same value, because the signature covers it.
  EXPECT_EQ(reqs[0].Header("X-Obx-Content-Sha256"), "UNSIGNED-PAYLOAD");
  EXPECT_EQ(reqs[0].Header("Content-Type"), "application/x-ndjson");
  EXPECT_EQ(reqs[0].Header("Content-Length"), "5");
  EXPECT_EQ(store.Object("bkt", "mcj-ds/u/train.jsonl"), "line\n");
}

TEST(UploadPreSigned, ErrorAnswersAreReported) {
  // 2000 characters in all: six for the tag and 1994 of filler, well past the 800 that an error
  // message quotes.
  const std::string html = "<html>" + std::string(1994, 'x');
  struct Case {
    int status;
    std::string body;
    std::string want;
  };
  // A JSON body with a Code is reported as code, message and request id. Anything else, including
  // JSON that has only a Message, is quoted as it came and cut after 800 characters.
  const Case cases[] = {
      {403, R"({"Code":"AccessDenied","Message":"no","RequestId":"r1"})", "obx: HTTP 403 AccessDenied: no (RequestId=r1)"},
      {500, html, "obx: HTTP 500: " + html.substr(0, 800) + "...(truncated)"},
      {404, "", "obx: HTTP 404: "},
      {400, R"({"Message":"no code"})", R"(obx: HTTP 400: {"Message":"no code"})"},
  };
  for (const auto& c : cases) {
    FakeServer server;
    server.Expect().Method("PUT").Path("/k").Respond(c.status, c.body);
    auto presign = std::make_shared<ScriptedPreSigner>();
    presign->answers.push_back(ObjectURL(server, "/k?sig=1"));
    auto svc = NewService(presign, PreSignedRoad(server));
    auto in = PutOf("abc");
    in.Object.Key = "/k";
    auto out = svc->Put(Ctx::Background(), in);
    ASSERT_FALSE(out) << c.status;
    EXPECT_EQ(out.error().Text(), c.want);
  }
}

TEST(UploadPreSigned, SignedURLElsewhereIsRefusedUnsent) {
  FakeServer server;  // no route: any request fails the test
  const std::string port = std::to_string(server.Port());
  struct Case {
    std::string url;
    std::string want;
  };
  const Case cases[] = {
      {"http://bkt.obx.cn-beijing.halvex.example/k?s=1", "obx: pre-sign returned a URL that is not https"},
      {"ftp://bkt.cn-beijing.localhost:" + port + "/k", "obx: pre-sign returned a URL that is not https"},
      {"https://evil.example/k?s=1", "obx: pre-sign returned a URL for another host"},
      {"http://127.0.0.1:" + port + "/bkt/k?s=1", "obx: pre-sign returned a URL for another host"},
      {"not a url", "obx: pre-sign returned a URL that is not https"},
  };
  for (const auto& c : cases) {
    auto presign = std::make_shared<ScriptedPreSigner>();
    presign->answers.push_back(c.url);
    auto svc = NewService(presign, PreSignedRoad(server));
    auto in = PutOf("abc");
    in.Object.Key = "k";
    auto out = svc->Put(Ctx::Background(), in);
    ASSERT_FALSE(out) << c.url;
    EXPECT_EQ(out.error().Text(), c.want) << c.url;
  }
  EXPECT_TRUE(server.Requests().empty());
}

TEST(UploadPreSigned, InputChecksComeBeforeAnyRequest) {
  auto presign = std::make_shared<ScriptedPreSigner>();
  // Default options contain no credentials loader and no transport, so the service gets this far
  // on its input checks alone.
  auto svc = NewService(presign, {});
  struct Case {
    std::function<void(PutInput&)> change;
    std::string want;
  };
  const Case cases[] = {
      {[](PutInput& in) { in.Body = nullptr; }, "obx: PutInput.Body is required"},
      {[](PutInput& in) { in.Size = -1; }, "obx: PutInput.Size must be >= 0, got -1"},
      {[](PutInput& in) { in.Object.Bucket = " "; }, "obx: ObjectRef.Bucket is required"},
      {[](PutInput& in) { in.Object.Key = ""; }, "obx: ObjectRef.Key is required"},
      {[](PutInput& in) { in.Object.Region = ""; }, "obx: ObjectRef.Region is required (no fallback configured)"},
  };
  for (const auto& c : cases) {
    // A fresh valid input for each case, so that the one changed field is the sole cause of the
    // error.
    auto in = PutOf("abc");
    c.change(in);
    auto out = svc->Put(Ctx::Background(), in);
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error().Text(), c.want);
  }
  EXPECT_TRUE(presign->asked.empty());
  // A null pre-signer is accepted by NewService and is reported only when a write needs it.
  auto none = NewService(nullptr, {})->Put(Ctx::Background(), PutOf("abc"));
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().Text(), "obx: preSigner is not configured");
}

TEST(UploadMultipart, InitReadsTheUploadIdFromXmlOrJson) {
  struct Case {
    std::string body;
    std::string want_id;
    // Empty means that the call must succeed and want_id is compared instead.
    std::string want_error;
  };
  // The entity in the XML id is decoded, and the spaces around the JSON id are trimmed. A body
  // without an id and an empty body are both errors although the status is 200, and the message
  // quotes the raw body.
  const Case cases[] = {
      {"<?xml version=\"1.0\"?><InitiateMultipartUploadResult><Bucket>bkt</Bucket><Key>k</Key>"
       "<UploadId>u-&amp;1</UploadId></InitiateMultipartUploadResult>",
       "u-&1", ""},
      {R"({"Bucket":"bkt","UploadId":" u-2 "})", "u-2", ""},
      {R"({"Bucket":"bkt"})", "", R"(obx: init-mpu: empty UploadId in response; raw={"Bucket":"bkt"})"},
      {"", "", "obx: init-mpu: parse response: empty body\nraw="},
  };
  for (const auto& c : cases) {
    FakeServer server;
    // The route demands the uploads parameter that the signed URL lacks, so the call succeeds only
    // if the service adds it before sending.
    server.Expect().Method("POST").Path("/k").Query("uploads", "").Respond(200, c.body);
    auto presign = std::make_shared<ScriptedPreSigner>();
    presign->answers.push_back(ObjectURL(server, "/k?sig=1"));  // "uploads" left out by the signer
    auto svc = NewService(presign, PreSignedRoad(server));
    auto out = svc->InitMultipart(Ctx::Background(), {{"bkt", "k", "cn-beijing"}, "", 0});
    if (c.want_error.empty()) {
      ASSERT_TRUE(out) << out.error().Text();
      EXPECT_EQ(out->UploadId, c.want_id);
      EXPECT_EQ(out->Object.Key, "k");
    } else {
      ASSERT_FALSE(out);
      EXPECT_EQ(out.error().Text(), c.want_error);
    }
    ASSERT_EQ(presign->asked.size(), 1u);
    EXPECT_EQ(presign->asked[0].Method, "POST");
    EXPECT_EQ(presign->asked[0].Query, (std::map<std::string, std::vector<std::string>>{{"uploads", {""}}}));
  }
}

TEST(UploadMultipart, PartURLLackingUploadIdGetsIt) {
  FakeServer server;
  // The id contains a space, so it has to be escaped when it is added to the URL and must read as
  // the same text on the server. The parameters already present, partNumber and sig, must survive
  // the addition.
  server.Expect().Method("PUT").Path("/k").Query("partNumber", "10000").Query("uploadId", "u 1")
      .Query("sig", "1").Respond(200, "", {{"ETag", "\"p\""}});
  auto presign = std::make_shared<ScriptedPreSigner>();
  presign->answers.push_back(ObjectURL(server, "/k?partNumber=10000&sig=1"));
  auto svc = NewService(presign, PreSignedRoad(server));
  UploadPartInput in;
  in.Handle = {{"bkt", "k", "cn-beijing"}, "u 1"};
  // The highest part number that is allowed; 10001 is refused before signing.
  in.PartNumber = 10000;
  in.Body = std::make_shared<obx::BytesReader>("part");
  in.Size = 4;
  auto out = svc->UploadPart(Ctx::Background(), in);
  ASSERT_TRUE(out) << out.error().Text();
  // The quotes stay on, and CompleteMultipart passes the tag on in that form.
  EXPECT_EQ(out->ETag, "\"p\"");
  EXPECT_EQ(out->PartNumber, 10000);
  EXPECT_EQ(server.Requests().at(0).body, "part");
}

TEST(UploadMultipart, ChecksRefuseBeforeSigning) {
  auto presign = std::make_shared<ScriptedPreSigner>();
  auto svc = NewService(presign, {});
  const UploadHandle h{{"bkt", "k", "cn-beijing"}, "u1"};
  // Gives an empty string on success, so a check that wrongly lets the input through also fails
  // the comparison.
  auto part = [&](int n, std::string id, bool body, int64_t size) {
    UploadPartInput in;
    in.Handle = h;
    in.Handle.UploadId = std::move(id);
    in.PartNumber = n;
    if (body) in.Body = std::make_shared<obx::BytesReader>("x");
    in.Size = size;
    auto r = svc->UploadPart(Ctx::Background(), in);
    return r ? std::string() : r.error().Text();
  };
  EXPECT_EQ(part(10001, "u1", true, 1), "obx: upload-part: PartNumber must be between 1 and 10000, got 10001");
  EXPECT_EQ(part(0, "u1", true, 1), "obx: upload-part: PartNumber must be between 1 and 10000, got 0");
  // An id of blanks counts as missing.
  EXPECT_EQ(part(1, " ", true, 1), "obx: upload-part: UploadHandle.UploadId is required");
  EXPECT_EQ(part(1, "u1", false, 1), "obx: upload-part: Body is required");
  EXPECT_EQ(part(1, "u1", true, -2), "obx: upload-part: Size must be >= 0, got -2");

  auto complete = [&](std::string id, std::vector<PartETag> parts) {
    auto r = svc->CompleteMultipart(Ctx::Background(), {{h.Object, std::move(id)}, std::move(parts), 0});
    return r ? std::string() : r.error().Text();
  };
  EXPECT_EQ(complete("", {{1, "e"}}), "obx: complete-mpu: UploadHandle.UploadId is required");
  EXPECT_EQ(complete("u1", {}), "obx: complete-mpu: Parts must not be empty");
  // The number after the hash sign is the position in the caller's list, counted from zero, and
  // not the part number: the bad entry is the second, hence #1.
  EXPECT_EQ(complete("u1", {{1, "e"}, {0, "e"}}), "obx: complete-mpu: Part #1: PartNumber out of range");
  EXPECT_EQ(complete("u1", {{10001, "e"}}), "obx: complete-mpu: Part #0: PartNumber out of range");
  EXPECT_EQ(complete("u1", {{2, "e"}, {3, " "}}), "obx: complete-mpu: Part #1: ETag is required");
  auto abort = svc->AbortMultipart(Ctx::Background(), {{h.Object, ""}, 0});
  EXPECT_EQ(abort.Text(), "obx: abort-mpu: UploadHandle.UploadId is required");
  EXPECT_TRUE(presign->asked.empty());
}

TEST(UploadMultipart, CompleteSendsPartsSortedAndAbortDeletes) {
  FakeServer server;
  // The caller passes parts 3, 1, 2 and the body must list 1, 2, 3. The quotes of each ETag are
  // kept and escaped as JSON requires.
  server.Expect().Method("POST").Path("/k").Query("uploadId", "u1").Header("Content-Type", "application/json")
      .Body(R"({"Parts":[{"PartNumber":1,"ETag":"\"a\""},{"PartNumber":2,"ETag":"\"b\""},{"PartNumber":3,"ETag":"\"c\""}]})")
      .Respond(200, "<CompleteMultipartUploadResult><ETag>\"whole\"</ETag></CompleteMultipartUploadResult>",
               {{"X-Obx-Request-Id", "r9"}, {"ETag", "\"header\""}});
  server.Expect().Method("DELETE").Path("/k").Query("uploadId", "u1").Respond(204);
  auto presign = std::make_shared<ScriptedPreSigner>();
  presign->answers.push_back(ObjectURL(server, "/k?uploadId=u1&sig=1"));
  // This URL lacks uploadId while the one before has it. The DELETE route asks for the id, so the
  // service must add it here.
  presign->answers.push_back(ObjectURL(server, "/k?sig=2"));
  auto svc = NewService(presign, PreSignedRoad(server));
  const UploadHandle h{{"bkt", "k", "cn-beijing"}, "u1"};
  auto out = svc->CompleteMultipart(Ctx::Background(), {h, {{3, "\"c\""}, {1, "\"a\""}, {2, "\"b\""}}, 0});
  ASSERT_TRUE(out) << out.error().Text();
  // The answer carries two ETags, and the one in the body wins over the header.
  EXPECT_EQ(out->ETag, "\"whole\"");
  EXPECT_EQ(out->RequestID, "r9");
  // An Error that tests false means success, and the 204 without a body counts as that.
  Error err = svc->AbortMultipart(Ctx::Background(), {h, 0});
  EXPECT_FALSE(err) << err.Text();
  ASSERT_EQ(presign->asked.size(), 2u);
  EXPECT_EQ(presign->asked[1].Method, "DELETE");
}

}  // namespace
}  // namespace zarn::obxupload
