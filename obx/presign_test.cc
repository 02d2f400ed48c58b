/*
 * Checks signed URLs, signed headers and post policies in two ways: against fixed expected
 * strings, and by sending requests to a fake server that answers only when separate fixture code
 * accepts the signature. The fixed strings hold because credential, region and instant are pinned,
 * so a change in parameter order, escaping or signed content shows up as a mismatch. The free
 * functions come first; the client tests then expect the same signatures, which ties the region,
 * date and headers that the client fills in to the lower layer.
 */
#include "obx/presign.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "base/core/strings.h"
#include "base/core/testing_fakes.h"
#include "base/httpx/httpx.h"
#include "base/url/url.h"
#include "obx/errors.h"
#include "obx/older.h"
#include "obx/testing_obx.h"
#include "tests/fake/fake_server.h"
#include "tests/fixtures/obx_signature.h"

namespace zarn::obx {
namespace {

using namespace std::chrono_literals;

using testing::VectorTime;

// A token given here ends up signed: in a presigned URL as a query parameter, in a header-signed
// request as a header, and in a post policy as one more condition.
Credential Cred(std::string token = "") { return testing::VectorCredential(std::move(token)); }

// A GET of a.txt as the builder makes it: User-Agent and the Content-Type of
// the extension, neither of them signed in a query signature.
Request GetRequest() {
  Request r;
  r.Scheme = "http";
  r.Method = "GET";
  r.Host = "bkt-a.obx.local.test:8080";
  r.Path = "/a.txt";
  r.Header["User-Agent"] = {"zarncli/1.0"};
  r.Header["Content-Type"] = {"text/plain"};
  // The date feeds both X-Obx-Date and the day in the credential scope (20250102), so no expected
  // signature could hold without a fixed one.
  r.RequestDate = VectorTime();
  return r;
}

// The URL path keeps what the canonical path escapes, and the query is
// form-encoded (a space as "+", values of one name in stored order).
TEST(RequestURL, EscapesPathAndQueryAsTheWireForm) {
  Request r;
  r.Scheme = "http";
  r.Host = "bkt-a.obx.local.test:8080";
  // "+", "=" and "/" stay as they are, while the two UTF-8 bytes become %C3%A9, the space %20, "?"
  // %3F and "#" %23. A raw "?" or "#" would end the path early.
  r.Path = "/a+b=c/\xC3\xA9 ?#.txt";
  // Names come out sorted by byte, upper case first: B, acl, uploadId, although uploadId was added
  // first. The empty acl still gets its "=".
  r.Query.Add("uploadId", "x y");
  r.Query.Add("B", "2");
  r.Query.Add("B", "1");
  r.Query.Add("acl", "");
  EXPECT_EQ(r.URL(), "http://bkt-a.obx.local.test:8080/a+b=c/%C3%A9%20%3F%23.txt?B=2&B=1&acl=&uploadId=x+y");
  // An empty query must not leave a "?" behind.
  r.Query = {};
  r.Path = "/";
  EXPECT_EQ(r.URL(), "http://bkt-a.obx.local.test:8080/");
}

TEST(PresignRequest, MatchesTheKnownURLs) {
  // Parameters are sorted by name, so a security token falls between X-Obx-Expires and
  // X-Obx-Signature. That is why both cases below can share everything up to the "&" after the
  // lifetime.
  const std::string prefix =
      "http://bkt-a.obx.local.test:8080/a.txt?X-Obx-Algorithm=OBX4-HMAC-SHA256&X-Obx-Credential="
      "AKTESTEXAMPLE%2F20250102%2Fcn-beijing%2Fobx%2Frequest&X-Obx-Date=20250102T030405Z&X-Obx-Expires=3600&";
  {
    SignV4 signer(std::make_shared<StaticCredentials>(Cred()), "cn-beijing");
    Request r = GetRequest();
    EXPECT_EQ(PresignRequest(signer, r, 3600s),
              prefix + "X-Obx-Signature=7ecb26098f08e3db9450f7b3afc71d157917825df21489700b68882ac2806f1d"
                       "&X-Obx-SignedHeaders=host");
  }
  {
    // The token is part of the signed query, so the signature differs from the one above although
    // the request is the same.
    SignV4 signer(std::make_shared<StaticCredentials>(Cred("tokEXAMPLE")), "cn-beijing");
    Request r = GetRequest();
    EXPECT_EQ(PresignRequest(signer, r, 3600s),
              prefix + "X-Obx-Security-Token=tokEXAMPLE&X-Obx-Signature="
                       "1f9ca42dc4dab969a5ea9309f018874e0d9a6626a74e52e14dbb772f59174ae3&X-Obx-SignedHeaders=host");
  }
}

// Scripts one request of `method` that the server answers only when its
// signature checks out; returns the server's host:port.
std::string ExpectSignedRequest(fake::FakeServer& server, const std::string& method, const std::string& body) {
  std::string host = server.BaseURL().substr(std::string("http://").size());
  // The matcher runs when the request arrives, after this function has returned, so it holds its
  // own copy of the host.
  server.Expect()
      .Method(method)
      .Match([host](const fake::Request& req) { return fixtures::VerifyObxSignature(req, "secretEXAMPLEkey", host).ok; },
             "valid signature")
      .Respond(200, body);
  return host;
}

TEST(PresignRequest, AFakeServerAcceptsThePresignedGet) {
  fake::FakeServer server;
  const std::string host = ExpectSignedRequest(server, "GET", "object bytes");

  SignV4 signer(std::make_shared<StaticCredentials>(Cred()), "cn-beijing");
  // Method is left at its default, and the URL is then sent as a GET.
  Request r;
  r.Scheme = "http";
  r.Host = host;
  // The bucket sits in the path because the host has to be the fake server's own address. The
  // space and the "+" in the key show whether the path as sent and the path as signed are escaped
  // alike.
  r.Path = "/bkt-a/data/train set+1.jsonl";
  r.Header["User-Agent"] = {"zarncli/1.0"};
  std::string signed_url = PresignRequest(signer, r, 600s);

  httpx::Client client;
  auto resp = client.Do(Ctx::Background(), httpx::Request{"GET", signed_url});
  ASSERT_TRUE(resp.has_value()) << resp.error().Text();
  EXPECT_EQ(resp->status, 200);
  EXPECT_EQ(*resp->ReadBody(), "object bytes");
  ASSERT_EQ(server.Requests().size(), 1u);
  // The matcher has already accepted the signature. This second look shows that it came in the
  // query and covers only the host, so the request above can be sent without the User-Agent that
  // was set on r.
  auto check = fixtures::VerifyObxSignature(server.Requests()[0], "secretEXAMPLEkey", host);
  EXPECT_TRUE(check.presigned);
  EXPECT_EQ(check.signed_headers, "host");
}

// A header-signed PUT with metadata, a query and a token, checked by the
// same independent code.
TEST(SignHeader, AFakeServerAcceptsTheSignedPut) {
  fake::FakeServer server;
  const std::string host = ExpectSignedRequest(server, "PUT", "");

  SignV4 signer(std::make_shared<StaticCredentials>(Cred("tokEXAMPLE")), "cn-beijing");
  Request r;
  r.Scheme = "http";
  r.Method = "PUT";
  r.Host = host;
  r.Path = "/bkt-a/a+b=c/\xC3\xA9 x.txt";
  r.Query.Set("uploadId", "x y");
  r.Query.Set("partNumber", "2");
  r.Header["Content-Type"] = {"text/plain"};
  // The outer and doubled spaces show whether the signer and the verifier reduce a header value to
  // the same canonical form.
  r.Header["X-Obx-Meta-Note"] = {"  two   words "};
  httpx::Request out{"PUT", r.URL()};
  for (const auto& [name, values] : r.Header) out.header.Add(name, values.front());
  // The signer's headers go on after the copied ones and with Set, so that a name present in both
  // is replaced and not sent twice.
  for (const auto& [name, value] : signer.SignHeader(r)) out.header.Set(name, value);
  // The body is attached after signing and is not given to r, so the signature can't depend on its
  // bytes.
  out.body = httpx::Body::FromString("hello");

  auto resp = httpx::Client().Do(Ctx::Background(), out);
  ASSERT_TRUE(resp.has_value()) << resp.error().Text();
  EXPECT_EQ(resp->status, 200);
  ASSERT_EQ(server.Requests().size(), 1u);
  auto check = fixtures::VerifyObxSignature(server.Requests()[0], "secretEXAMPLEkey", host);
  EXPECT_TRUE(check.ok) << check.reason;
  // Signed names are lower case, sorted and joined with ";". The date and the token are not set on
  // r above; they come from SignHeader.
  EXPECT_EQ(check.signed_headers, "content-type;host;x-obx-date;x-obx-meta-note;x-obx-security-token");
  // The same request must fail under another secret, which shows that the verifier really depends
  // on the key.
  EXPECT_FALSE(fixtures::VerifyObxSignature(server.Requests()[0], "another secret", host).ok);
}

TEST(PreSignedPostSignature, MatchesTheKnownPolicies) {
  PreSingedPostSignatureInput plain;
  plain.Bucket = "bkt-a";
  plain.Key = "data/train set.jsonl";
  auto out = PreSignedPostSignature(Cred(), "cn-beijing", VectorTime(), plain);
  ASSERT_TRUE(out.has_value());
  // The lifetime is not set, and the expiration comes out one hour after the date: 03:04:05
  // becomes 04:04:05. The credential keeps its plain "/" here, since this is JSON and not a URL.
  EXPECT_EQ(out->OriginPolicy,
            R"({"conditions":[{"x-obx-algorithm":"OBX4-HMAC-SHA256"},{"x-obx-credential":"AKTESTEXAMPLE/20250102/cn-beijing/obx/request"},{"x-obx-date":"20250102T030405Z"},{"bucket":"bkt-a"},{"key":"data/train set.jsonl"}],"expiration":"2025-01-02T04:04:05Z"})");
  EXPECT_EQ(out->Policy,
            "eyJjb25kaXRpb25zIjpbeyJ4LW9ieC1hbGdvcml0aG0iOiJPQlg0LUhNQUMtU0hBMjU2In0seyJ4LW9ieC1jcmVkZW50aWFsIjoiQUtURVNU"
            "RVhBTVBMRS8yMDI1MDEwMi9jbi1iZWlqaW5nL29ieC9yZXF1ZXN0In0seyJ4LW9ieC1kYXRlIjoiMjAyNTAxMDJUMDMwNDA1WiJ9LHsiYnVj"
            "a2V0IjoiYmt0LWEifSx7ImtleSI6ImRhdGEvdHJhaW4gc2V0Lmpzb25sIn1dLCJleHBpcmF0aW9uIjoiMjAyNS0wMS0wMlQwNDowNDowNVoi"
            "fQ==");
  EXPECT_EQ(out->Signature, "0d29af8a878fca6f9972cd19d91643638d2e44190cf204997cc90d15464fdd04");
  EXPECT_EQ(out->Algorithm, "OBX4-HMAC-SHA256");
  EXPECT_EQ(out->Credential, "AKTESTEXAMPLE/20250102/cn-beijing/obx/request");
  EXPECT_EQ(out->Date, "20250102T030405Z");

  PreSingedPostSignatureInput rich;
  rich.Bucket = "bkt-a";
  rich.Conditions = {{"key", "data/", "starts-with"}, {"x-obx-meta-note", "a<b>&c", std::nullopt}};
  rich.ContentLengthRange = ContentLengthRange{1, 1048576};
  // This name already carries its "$" and comes out with just the one; the values stay together as
  // a nested array.
  rich.MultiValuesConditions = {{"$Content-Type", {"text/plain", "binary/octet-stream"}, "in"}};
  // No Key is set on this input, so the policy has no exact key condition, only the "starts-with"
  // one. The token's condition stands between the date and the bucket.
  auto out2 = PreSignedPostSignature(Cred("tokEXAMPLE"), "cn-beijing", VectorTime(), rich);
  ASSERT_TRUE(out2.has_value());
  EXPECT_EQ(out2->OriginPolicy,
            R"({"conditions":[{"x-obx-algorithm":"OBX4-HMAC-SHA256"},{"x-obx-credential":"AKTESTEXAMPLE/20250102/cn-beijing/obx/request"},{"x-obx-date":"20250102T030405Z"},{"x-obx-security-token":"tokEXAMPLE"},{"bucket":"bkt-a"},["starts-with","$key","data/"],{"x-obx-meta-note":"a\u003cb\u003e\u0026c"},["content-length-range",1,1048576],["in","$Content-Type",["text/plain","binary/octet-stream"]]],"expiration":"2025-01-02T04:04:05Z"})");
  EXPECT_EQ(out2->Signature, "dd5b2b2a502d2a066a3cb22ae1c412768902ab93108f293d525b17f72716dda8");
}

TEST(PreSignedPolicyURL, SignsTheQueryAndMakesURLs) {
  PreSingedPolicyURLInput in;
  in.Bucket = "bkt-a";
  in.Conditions = {{"key", "a.txt", std::nullopt}};
  Credential c = Cred();
  // SplitEndpoint separates the scheme from the host, and the bucket is then put in front of that
  // host.
  auto out = PreSignedPolicyURL(&c, "cn-beijing", VectorTime(), SplitEndpoint("http://obx.local.test:8080"), in);
  ASSERT_TRUE(out.has_value());
  const std::string query =
      "X-Obx-Algorithm=OBX4-HMAC-SHA256&X-Obx-Credential=AKTESTEXAMPLE%2F20250102%2Fcn-beijing%2Fobx%2Frequest&"
      "X-Obx-Date=20250102T030405Z&X-Obx-Expires=3600&X-Obx-Policy="
      "eyJjb25kaXRpb25zIjpbeyJrZXkiOiJhLnR4dCJ9LHsiYnVja2V0IjoiYmt0LWEifV19&X-Obx-Signature="
      "00d8e6e89064ffcf5307948d9446590af39c5d08c8ee0342bf1adaf483fb693c";
  // One signed query serves the object URL and the list URLs alike: the signature covers the
  // policy, not the path or the parameters added later.
  EXPECT_EQ(out->GetSignedURLForGetOrHead("a.txt", {}), "http://bkt-a.obx.local.test:8080/a.txt?" + query);
  EXPECT_EQ(out->GetSignedURLForList({}), "http://bkt-a.obx.local.test:8080/?" + query);
  // Extra parameters are appended after the signature, form-encoded, so the space becomes "+".
  EXPECT_EQ(out->GetSignedURLForList({{"prefix", "a b"}}), "http://bkt-a.obx.local.test:8080/?" + query + "&prefix=a+b");
  EXPECT_EQ(out->GetSignedURLForGetOrHead("a b.txt", {}).find("/a b.txt?"), 32u);
}

TEST(PreSignedPolicyURL, RefusesConditionsOtherThanKeyEqOrStartsWith) {
  Credential c = Cred();
  // The first list fails for its name, the second for its operator: "in" is refused even for key.
  const std::vector<PolicySignatureCondition> bad[] = {
      {{"bucket", "x", std::nullopt}},
      {{"key", "x", "in"}},
  };
  for (const auto& conditions : bad) {
    PreSingedPolicyURLInput in;
    in.Bucket = "bkt-a";
    in.Conditions = conditions;
    auto out = PreSignedPolicyURL(&c, "r", VectorTime(), {"https", "h"}, in);
    ASSERT_FALSE(out.has_value());
    EXPECT_TRUE(IsError(out.error(), errs::InvalidPreSignedURLConditions()));
    EXPECT_EQ(AsError<ObxClientError>(out.error())->Base.Message, "invalid pre signed url conditions.");
  }
  PreSingedPolicyURLInput ok;
  ok.Bucket = "b";
  // Several key conditions may stand together. A missing operator is accepted too, as the test
  // above shows.
  ok.Conditions = {{"key", "x", "starts-with"}, {"key", "y", "eq"}};
  EXPECT_TRUE(PreSignedPolicyURL(&c, "r", VectorTime(), {"https", "h"}, ok).has_value());
}

TEST(PreSignedPolicyURL, WithoutCredentialsGivesThePlainURL) {
  PreSingedPolicyURLInput in;
  in.Bucket = "bkt-a";
  in.AlternativeEndpoint = "http://alt.example:9";
  // With a null credential nothing is signed. The alternative endpoint replaces both the "https"
  // and the "h" passed here, the extra parameter a=b is left out, and the list URL keeps its bare
  // "?".
  auto out = PreSignedPolicyURL(nullptr, "r", VectorTime(), {"https", "h"}, in);
  ASSERT_TRUE(out.has_value());
  EXPECT_EQ(out->GetSignedURLForGetOrHead("k", {{"a", "b"}}), "http://bkt-a.alt.example:9/k");
  EXPECT_EQ(out->GetSignedURLForList({}), "http://bkt-a.alt.example:9/?");
}

// A client over the vector credential in cn-beijing whose clock stands at
// the vectors' instant.
std::unique_ptr<ClientV2> VectorClient(const std::string& endpoint, std::string token = "") {
  auto c = NewClientV2(
      endpoint, {WithRegion("cn-beijing"), WithCredentials(std::make_shared<StaticCredentials>(Cred(std::move(token)))),
                 WithClock(std::make_shared<FixedClock>(VectorTime()))});
  // EXPECT and not ASSERT, because a fatal assertion returns without a value and so can't be used
  // in a function that returns one.
  EXPECT_TRUE(c) << c.error().Text();
  return std::move(*c);
}

// Stops after the lifetime because what follows depends on the caller: a policy and its signature,
// or a signature and the list of signed headers.
const std::string kVectorQuery =
    "X-Obx-Algorithm=OBX4-HMAC-SHA256&X-Obx-Credential=AKTESTEXAMPLE%2F20250102%2Fcn-beijing%2Fobx%2Frequest&"
    "X-Obx-Date=20250102T030405Z&X-Obx-Expires=3600&";

TEST(ClientPreSignedURL, MatchesTheKnownURLAndNamesTheHeadersToSend) {
  auto client = VectorClient("http://obx.local.test:8080");
  PreSignedURLInput in;
  in.HTTPMethod = "GET";
  in.Bucket = "bkt-a";
  in.Key = "a.txt";
  auto out = client->PreSignedURL(in);
  ASSERT_TRUE(out.has_value());
  // The same signature as PresignRequest gives for GetRequest(), so the client must arrive at the
  // same host, path, date and lifetime by itself.
  EXPECT_EQ(out->SignedUrl, "http://bkt-a.obx.local.test:8080/a.txt?" + kVectorQuery +
                                "X-Obx-Signature=7ecb26098f08e3db9450f7b3afc71d157917825df21489700b68882ac2806f1d"
                                "&X-Obx-SignedHeaders=host");
  // PreSignedURL changes its input, so the later calls with `in` start from 3600.
  EXPECT_EQ(in.Expires, 3600) << "the default is written back";
  // Content-Type comes from the .txt extension. It is named for the caller to send although the
  // signature covers only the host.
  EXPECT_EQ(out->SignedHeader.at("Content-Type"), "text/plain");
  EXPECT_EQ(out->SignedHeader.at("User-Agent"), client->userAgent);

  // Another endpoint keeps the client's URL style; headers are signed only
  // when asked.
  in.AlternativeEndpoint = "http://alt.local.test:9";
  // The x-obx- header is signed even without asking, while content-disposition is only handed
  // back, under its canonical spelling. In the signed list it would sort before host, so
  // "SignedHeaders=host" proves that it is absent.
  in.Header = {{"x-obx-meta-note", "n"}, {"content-disposition", "attachment"}};
  auto alt = client->PreSignedURL(in);
  ASSERT_TRUE(alt.has_value());
  EXPECT_TRUE(alt->SignedUrl.starts_with("http://bkt-a.alt.local.test:9/a.txt?")) << alt->SignedUrl;
  EXPECT_NE(alt->SignedUrl.find("X-Obx-SignedHeaders=host%3Bx-obx-meta-note"), std::string::npos) << alt->SignedUrl;
  EXPECT_EQ(alt->SignedHeader.at("Content-Disposition"), "attachment");
  // Now content-disposition is signed as well. The Content-Type taken from the extension still is
  // not: it would stand between content-disposition and host.
  in.IsSignedAllHeaders = true;
  auto all = client->PreSignedURL(in);
  ASSERT_TRUE(all.has_value());
  EXPECT_NE(all->SignedUrl.find("X-Obx-SignedHeaders=content-disposition%3Bhost%3Bx-obx-meta-note"), std::string::npos)
      << all->SignedUrl;
}

TEST(ClientPreSignedURL, AFakeServerAcceptsTheURLWithTheHeadersItNames) {
  fake::FakeServer server;
  const std::string host = ExpectSignedRequest(server, "PUT", "");
  // No fixed clock here: the URL is dated by the client's own default clock, so no signature can
  // be written down and the verifier has to judge it.
  auto client =
      NewClientV2(server.BaseURL(),
                  {WithRegion("cn-beijing"), WithCredentials(std::make_shared<StaticCredentials>(Cred("tokEXAMPLE")))});
  ASSERT_TRUE(client);
  PreSignedURLInput in;
  in.HTTPMethod = "PUT";
  in.Bucket = "bkt-a";
  in.Key = "data/train set+1.jsonl";
  in.Expires = 600;
  in.Header = {{"Content-Type", "application/jsonl"}, {"X-Obx-Meta-Note", "two words"}};
  // A parameter without a value must be in the signed query too, or the server would compute
  // another signature.
  in.Query = {{"tagging", ""}};
  in.IsSignedAllHeaders = true;
  auto out = (*client)->PreSignedURL(in);
  ASSERT_TRUE(out.has_value());

  httpx::Request put{"PUT", out->SignedUrl};
  // Headers that were signed have to be sent with the same values, so the whole returned map is
  // copied.
  for (const auto& [name, value] : out->SignedHeader) put.header.Set(name, value);
  put.body = httpx::Body::FromString("{}\n");
  auto resp = httpx::Client().Do(Ctx::Background(), put);
  ASSERT_TRUE(resp.has_value()) << resp.error().Text();
  EXPECT_EQ(resp->status, 200);
  ASSERT_EQ(server.Requests().size(), 1u);
  auto check = fixtures::VerifyObxSignature(server.Requests()[0], "secretEXAMPLEkey", host);
  EXPECT_TRUE(check.ok) << check.reason;
  EXPECT_TRUE(check.presigned);
  // The token is missing from this list because a presigned URL carries it in the query.
  // Content-Type is signed here since the caller supplied it.
  EXPECT_EQ(check.signed_headers, "content-type;host;x-obx-meta-note");
  // With the fake server's address the client puts the bucket in the path. The key's space is
  // escaped, its "/" and "+" are not.
  EXPECT_EQ(server.Requests()[0].path, "/bkt-a/data/train%20set+1.jsonl");
}

TEST(ClientPreSignedURL, OlderClientSignsForTheGivenLifetime) {
  auto client = VectorClient("http://obx.local.test:8080");
  // Built from the ClientV2, so it signs with the same credential, region and clock and must give
  // the same URL.
  Client older(*client);
  auto url = older.PreSignedURL("GET", "bkt-a", "a.txt", 3600s);
  ASSERT_TRUE(url.has_value());
  EXPECT_EQ(*url, "http://bkt-a.obx.local.test:8080/a.txt?" + kVectorQuery +
                      "X-Obx-Signature=7ecb26098f08e3db9450f7b3afc71d157917825df21489700b68882ac2806f1d"
                      "&X-Obx-SignedHeaders=host");
  // A zero lifetime is kept as it is, unlike the untouched Expires of PreSignedURLInput, which
  // becomes 3600.
  auto zero = older.PreSignedURL("GET", "bkt-a", "a.txt", 0s);
  ASSERT_TRUE(zero.has_value());
  EXPECT_NE(zero->find("X-Obx-Expires=0&"), std::string::npos) << "no default lifetime: " << *zero;
}

TEST(ClientPolicies, SignWithTheClientsCredentialRegionAndClock) {
  auto client = VectorClient("http://obx.local.test:8080");
  PreSingedPostSignatureInput post;
  post.Bucket = "bkt-a";
  post.Key = "data/train set.jsonl";
  auto form = client->PreSignedPostSignature(Ctx::Background(), post);
  ASSERT_TRUE(form.has_value());
  // The same value as in MatchesTheKnownPolicies, where credential, region and time were passed by
  // hand.
  EXPECT_EQ(form->Signature, "0d29af8a878fca6f9972cd19d91643638d2e44190cf204997cc90d15464fdd04");
  EXPECT_EQ(form->Credential, "AKTESTEXAMPLE/20250102/cn-beijing/obx/request");

  PreSingedPolicyURLInput in;
  in.Bucket = "bkt-a";
  in.Conditions = {{"key", "a.txt", std::nullopt}};
  auto policy = client->PreSignedPolicyURL(Ctx::Background(), in);
  ASSERT_TRUE(policy.has_value());
  EXPECT_EQ(policy->GetSignedURLForGetOrHead("a.txt", {}),
            "http://bkt-a.obx.local.test:8080/a.txt?" + kVectorQuery +
                "X-Obx-Policy=eyJjb25kaXRpb25zIjpbeyJrZXkiOiJhLnR4dCJ9LHsiYnVja2V0IjoiYmt0LWEifV19&X-Obx-Signature="
                "00d8e6e89064ffcf5307948d9446590af39c5d08c8ee0342bf1adaf483fb693c");

  // A client without credentials takes the unsigned path: no policy in the URL, and the extra
  // parameter x=y is left out.
  auto anonymous = NewClientV2("https://obx.local.test", {WithRegion("cn-beijing")});
  ASSERT_TRUE(anonymous);
  auto plain = (*anonymous)->PreSignedPolicyURL(Ctx::Background(), in);
  ASSERT_TRUE(plain.has_value());
  EXPECT_EQ(plain->GetSignedURLForGetOrHead("a.txt", {{"x", "y"}}), "https://bkt-a.obx.local.test/a.txt");
}

TEST(ClientPolicies, PolicyURLChecksTheBucketNameUnlessOnACustomDomain) {
  auto client = VectorClient("http://obx.local.test:8080");
  for (const auto& c : testing::BucketNameCases()) {
    PreSingedPolicyURLInput in;
    in.Bucket = c.name;
    auto out = client->PreSignedPolicyURL(Ctx::Background(), in);
    // An empty error text marks a name that must be accepted. The input has no conditions at all,
    // which is allowed.
    if (c.error.empty()) {
      EXPECT_TRUE(out.has_value()) << c.name;
    } else {
      ASSERT_FALSE(out.has_value()) << c.name;
      const auto* ce = AsError<ObxClientError>(out.error());
      ASSERT_NE(ce, nullptr) << out.error().Text();
      EXPECT_EQ(ce->Base.Message, c.error) << c.name;
    }
    // The names refused just above must pass now, because a custom domain turns the check off.
    in.IsCustomDomain = true;
    EXPECT_TRUE(client->PreSignedPolicyURL(Ctx::Background(), in).has_value()) << "custom domain: " << c.name;
  }
}

}  // namespace
}  // namespace zarn::obx
