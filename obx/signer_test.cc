#include "obx/signer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "base/core/strings.h"
#include "base/core/testing_fakes.h"
#include "obx/testing_obx.h"

namespace zarn::obx {
namespace {

using namespace std::chrono_literals;

using testing::VectorTime;

std::shared_ptr<const Credentials> Creds(std::string token = "") {
  return std::make_shared<StaticCredentials>(testing::VectorCredential(std::move(token)));
}

// The PUT of "data/train set.jsonl" that the upload of training data sends.
Request UploadRequest() {
  Request r;
  r.Scheme = "http";
  r.Method = "PUT";
  r.Host = "bkt-a.obx.local.test:8080";
  r.Path = "/data/train set.jsonl";
  r.ContentLength = 5;
  r.Header["Content-Type"] = {"binary/octet-stream"};
  r.Header["X-Obx-Forbid-Overwrite"] = {"false"};
  r.Header["User-Agent"] = {"zarncli/1.0"};
  r.RequestDate = VectorTime();
  return r;
}

TEST(SigningKey, DerivesTheChainFromTheRawSecret) {
  Credential c = testing::VectorCredential();
  EXPECT_EQ(HexEncode(SigningKey({"20250102", "cn-beijing", &c})),
            "d08f8e36f293bebb153007948952fa223a2dd017f60d161d3804063597207968");
}

struct HeaderSignCase {
  std::string name;
  std::string token;
  std::vector<std::pair<std::string, std::string>> extra_headers;
  std::string signed_headers;
  std::string signature;
};

TEST(SignHeader, MatchesTheKnownSignatures) {
  const HeaderSignCase cases[] = {
      {"plain", "", {}, "content-type;host;x-obx-date;x-obx-forbid-overwrite",
       "4488395b36ad8743f7dddb4f6158bbdda720b5cc95dc1cfb4ed5bce88ef2e7eb"},
      {"caller's payload hash",
       "",
       {{"X-Obx-Content-Sha256", "2cf24dba5fb0a30e26e83b2ac5b9e29e1b161e5c1fa7425e73043362938b9824"}},
       "content-type;host;x-obx-content-sha256;x-obx-date;x-obx-forbid-overwrite",
       "0092674410a3265242581ccbeddb87c588d0b462bac3bb09c754802264453e43"},
      {"trailer framing",
       "",
       {{"X-Obx-Content-Sha256", "STREAMING-UNSIGNED-PAYLOAD-TRAILER"},
        {"X-Obx-Trailer", "x-obx-hash-crc64ecma"},
        {"Content-Encoding", "obx-chunked"}},
       "content-type;host;x-obx-content-sha256;x-obx-date;x-obx-forbid-overwrite;x-obx-trailer",
       "9bd7169b38deddb2e87f558749c9f22abdff2cdbe872d73f169fbb01b55500d3"},
      {"security token", "tokEXAMPLE", {}, "content-type;host;x-obx-date;x-obx-forbid-overwrite;x-obx-security-token",
       "5daddd92a226c4f80cd06824b13fb529b3d7494ef46c7c7dc6e2214285cac173"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Request r = UploadRequest();
    for (const auto& [k, v] : c.extra_headers) r.Header[k] = {v};
    SignV4 signer(Creds(c.token), "cn-beijing");
    auto h = signer.SignHeader(r);
    EXPECT_EQ(h["Authorization"], "OBX4-HMAC-SHA256 Credential=AKTESTEXAMPLE/20250102/cn-beijing/obx/request,SignedHeaders=" +
                                      c.signed_headers + ",Signature=" + c.signature);
    EXPECT_EQ(h["X-Obx-Date"], "20250102T030405Z");
    EXPECT_EQ(h.count("X-Obx-Security-Token"), c.token.empty() ? 0u : 1u);
    if (!c.token.empty()) {
      EXPECT_EQ(h["X-Obx-Security-Token"], c.token);
    }
  }
}

TEST(SignHeader, LogsTheCanonicalFormsWithTheTokenMasked) {
  std::vector<std::string> entries;
  SignV4 signer(Creds("tokEXAMPLE"), "cn-beijing");
  signer.WithSignLogger([&](std::string_view e) { entries.emplace_back(e); });
  auto h = signer.SignHeader(UploadRequest());
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0],
            "[obx] CanonicalString:\nPUT\n/data/train%20set.jsonl\n\ncontent-type:binary/octet-stream\n"
            "host:bkt-a.obx.local.test:8080\nx-obx-date:20250102T030405Z\nx-obx-forbid-overwrite:false\n"
            "x-obx-security-token:******\n\ncontent-type;host;x-obx-date;x-obx-forbid-overwrite;x-obx-security-token\n"
            "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855\n");
  EXPECT_EQ(entries[1],
            "[obx] StringToSign:\nOBX4-HMAC-SHA256\n20250102T030405Z\n20250102/cn-beijing/obx/request\n"
            "7d6d79cb824e17d82b5b653abe113cb79d4602e92c0c674972a31031b01e5088\n");
  for (const auto& e : entries) {
    EXPECT_EQ(e.find("tokEXAMPLE"), std::string::npos);
    EXPECT_EQ(e.find(h["Authorization"]), std::string::npos);
  }
}

// The canonical request is observed through the logger (no token here).
std::string CanonicalOf(const Request& r, bool query, std::chrono::nanoseconds expires = 3600s,
                        const std::map<std::string, std::string>& extra = {}) {
  std::string canonical;
  SignV4 signer(Creds(), "r1");
  signer.WithSignLogger([&](std::string_view e) {
    if (canonical.empty()) canonical = std::string(e.substr(std::string_view("[obx] CanonicalString:\n").size()));
  });
  if (query) {
    (void)signer.SignQueryWithHeader(r, expires, extra);  // only the logged canonical form is wanted
  } else {
    (void)signer.SignHeader(r);  // only the logged canonical form is wanted
  }
  canonical.pop_back();
  return canonical;
}

TEST(CanonicalRequest, EdgeCases) {
  Request bucket_level;
  bucket_level.Method = "GET";
  bucket_level.Host = "h";
  bucket_level.Path = "";
  bucket_level.RequestDate = VectorTime();
  bucket_level.Query.Set("acl", "");
  EXPECT_EQ(CanonicalOf(bucket_level, false),
            "GET\n/\nacl=\nhost:h\nx-obx-date:20250102T030405Z\n\nhost;x-obx-date\n"
            "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");

  Request r;
  r.Method = "PUT";
  r.Host = "h";
  r.Path = "/a+b=c/\xC3\xA9 x.txt";
  r.RequestDate = VectorTime();
  r.Header["X-Obx-Meta-Two"] = {"  one   two  ", "three"};
  r.Header["User-Agent"] = {"ua"};
  r.Header["Content-Type"] = {"text/plain"};
  r.Query.Add("B", "2");
  r.Query.Add("B", "1");
  r.Query.Set("uploadId", "x y");
  EXPECT_EQ(CanonicalOf(r, false),
            "PUT\n/a%2Bb%3Dc/%C3%A9%20x.txt\nB=2&B=1&uploadId=x%20y\ncontent-type:text/plain\nhost:h\n"
            "x-obx-date:20250102T030405Z\nx-obx-meta-two:one two,three\n\n"
            "content-type;host;x-obx-date;x-obx-meta-two\n"
            "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  // Query signatures leave Content-Type out and keep the metadata header.
  std::string q = CanonicalOf(r, true);
  EXPECT_NE(q.find("\nhost;x-obx-meta-two\nUNSIGNED-PAYLOAD"), std::string::npos) << q;
  // Extra headers that do not begin with x-obx are signed in query signatures.
  std::string q2 = CanonicalOf(r, true, 3600s, {{"Content-Type", "text/plain"}});
  EXPECT_NE(q2.find("\ncontent-type;host;x-obx-meta-two\n"), std::string::npos) << q2;
}

TEST(SignQuery, ExpiresIsWholeSecondsTruncated) {
  Request r;
  r.Host = "h";
  r.Path = "/k";
  r.RequestDate = VectorTime();
  SignV4 signer(Creds(), "r1");
  EXPECT_EQ(signer.SignQuery(r, 1900ms)["X-Obx-Expires"], "1");
  EXPECT_EQ(signer.SignQuery(r, 3600s)["X-Obx-Expires"], "3600");
}

TEST(SignV4, ClockAndServiceName) {
  Request r;
  r.Host = "h";
  SignV4 signer(Creds(), "r1");
  signer.WithClock(std::make_shared<FixedClock>(VectorTime()));
  EXPECT_EQ(signer.SignHeader(r)["X-Obx-Date"], "20250102T030405Z");
  signer.WithServiceName("other");
  EXPECT_EQ(signer.service_name(), "obx");
  signer.WithServiceName("obxvectors");
  EXPECT_EQ(signer.service_name(), "obxvectors");
  EXPECT_NE(signer.SignHeader(r)["Authorization"].find("/r1/obxvectors/request,"), std::string::npos);
}

TEST(URIEncode, EscapesEveryByteOutsideTheUnreservedSet) {
  EXPECT_EQ(URIEncode("aZ09-_.~/", false), "aZ09-_.~/");
  EXPECT_EQ(URIEncode("a/b", true), "a%2Fb");
  EXPECT_EQ(URIEncode(" +=$&,:;@\xC3\xA9", false), "%20%2B%3D%24%26%2C%3A%3B%40%C3%A9");
  EXPECT_EQ(EncodeQuery({}), "");
  EXPECT_EQ(JoinKeys({{"b", {}}, {"a", {}}}), "a;b");
}

}  // namespace
}  // namespace zarn::obx
