/*
 * Checks header signing and presigned queries by writing the expected canonical request out as
 * plain text, hashing it and signing it with a key derived here. The hash and HMAC helpers come
 * from the signer itself, so literal digests in the fixed-vector tests pin those as well. A
 * signature depends on its date, so tests that compare one hold the time at 2024-01-01 midnight,
 * through a preset X-Date header or a fixed clock. The presign tests parse the returned query and
 * rebuild from it what was signed.
 */
#include "sdk/halvex/base/signer.h"

#include <gtest/gtest.h>

#include "base/core/strings.h"
#include "base/core/testing_fakes.h"

namespace halvex::base {
namespace {

using std::chrono::system_clock;

// 2024-01-01T00:00:00Z
const system_clock::time_point kJan1 = system_clock::from_time_t(1704067200);

// SHA-256 of zero bytes, which stands as the body hash of requests without a body.
// DefaultsAndEmptyBody compares it with the helper's own result.
const std::string kEmptyHash = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";

// The hex signature of `string_to_sign` under the key the rules derive,
// with only the HMAC primitive shared with the code under test.
std::string ExpectedSignature(const std::string& secret, const std::string& date, const std::string& region,
                              const std::string& service, const std::string& string_to_sign) {
  // Each HMAC result is the key of the next: the secret keys the date, that result keys the
  // region, then the service, then the word "request". Swapping two steps yields a different key.
  std::string k = HMACSHA256(HMACSHA256(HMACSHA256(HMACSHA256(secret, date), region), service), "request");
  return zarn::HexEncode(HMACSHA256(k, string_to_sign));
}

// The signature of a canonical request signed on 2024-01-01 at midnight.
std::string ExpectedJan1Signature(const std::string& secret, const std::string& region, const std::string& service,
                                  const std::string& canonical) {
  // Four lines are signed: algorithm, timestamp, scope and the hash of the canonical request. The
  // scope's date must equal the first eight characters of the timestamp, so a request compared
  // through this helper needs the X-Date 20240101T000000Z.
  return ExpectedSignature(secret, "20240101", region, service,
                           "HMAC-SHA256\n20240101T000000Z\n20240101/" + region + "/" + service + "/request\n" +
                               HashSHA256Hex(canonical));
}

// Takes everything after "Signature=" (10 characters) to the end of the header, which works
// because the signature is the last item there. Without a signature it gives "", which cannot
// equal a 64-digit hex value.
std::string SignatureIn(const nethttp::Request& req) {
  std::string auth = req.Header.Get("Authorization");
  size_t at = auth.find("Signature=");
  return at == std::string::npos ? "" : auth.substr(at + 10);
}

// X-Date and Content-Type are preset, so neither the clock nor the default type enters the vectors
// and the literal signatures stay valid on any day.
std::shared_ptr<nethttp::Request> VectorRequest() {
  auto req = nethttp::NewRequest("POST", "https://open.example.test/?Action=ListEndpoints&Version=2024-01-01");
  EXPECT_TRUE(req);
  (*req)->Header.Set("Content-Type", "application/json; charset=utf-8");
  (*req)->Header.Set("X-Date", "20240101T000000Z");
  (*req)->Body = nethttp::NewBytesReader("{\"PageSize\":1}");
  return *req;
}

// Pins each stage on its own, body hash, canonical request, signature and whole header, so the
// first failing check shows where the signer and the rules part.
TEST(Sign4Test, FixedVector) {
  auto req = VectorRequest();
  Sign4(*req, "AKTESTKEY", "SKTESTSECRET", "zarn", "cn-beijing", "");
  const std::string hash = "1729b22d549da6849a05908aa9a571359b939f89d8bbb3633b56e7cc6839e6f3";
  EXPECT_EQ(req->Header.Get("X-Content-Sha256"), hash);
  // Order of the canonical request: method, path, query, one lower-case line per signed header, an
  // empty line, the signed header names, the body hash. Each header line brings its own newline,
  // hence the double one after x-date.
  const std::string canonical =
      "POST\n/\nAction=ListEndpoints&Version=2024-01-01\ncontent-type:application/json; charset=utf-8\n"
      "host:open.example.test\nx-content-sha256:" + hash + "\nx-date:20240101T000000Z\n\n"
      "content-type;host;x-content-sha256;x-date\n" + hash;
  EXPECT_EQ(HashSHA256Hex(canonical), "5169025195da4e920d20dacb47379957458ce7fa6e12e875b6dd6b017a2e1e15");
  EXPECT_EQ(SignatureIn(*req),
            ExpectedSignature("SKTESTSECRET", "20240101", "cn-beijing", "zarn",
                              "HMAC-SHA256\n20240101T000000Z\n20240101/cn-beijing/zarn/request\n"
                              "5169025195da4e920d20dacb47379957458ce7fa6e12e875b6dd6b017a2e1e15"));
  EXPECT_EQ(req->Header.Get("Authorization"),
            "HMAC-SHA256 Credential=AKTESTKEY/20240101/cn-beijing/zarn/request, "
            "SignedHeaders=content-type;host;x-content-sha256;x-date, "
            "Signature=44a9daa3c6915f2368dcd594af5f62c19ad9b66c0862dd44f978be23cc4d9069");
  // The body can still be sent.
  EXPECT_EQ(*nethttp::ReadAll(*req->Body), "{\"PageSize\":1}");
}

// The token becomes a header before signing, so x-security-token joins the signed names, in last
// place by sort order, and the signature differs from that of FixedVector.
TEST(Sign4Test, FixedVectorWithSessionToken) {
  auto req = VectorRequest();
  Sign4(*req, "AKTESTKEY", "SKTESTSECRET", "zarn", "cn-beijing", "STSTOKEN123");
  EXPECT_EQ(req->Header.Get("X-Security-Token"), "STSTOKEN123");
  EXPECT_EQ(req->Header.Get("Authorization"),
            "HMAC-SHA256 Credential=AKTESTKEY/20240101/cn-beijing/zarn/request, "
            "SignedHeaders=content-type;host;x-content-sha256;x-date;x-security-token, "
            "Signature=2dd6ac14bf9f23038a867fc856bd88a087ba2b94358f0546bed8d38215d78e28");
}

// The URL has neither path nor query: the path becomes "/", also in the request itself, and the
// empty query still takes up a line, hence "GET\n/\n\n". User-Agent and Accept are set to show
// that they stay out of the signature.
TEST(Sign4Test, DefaultsAndEmptyBody) {
  zarn::FixedClock clock(kJan1);
  auto req = *nethttp::NewRequest("GET", "http://h.example");
  req->Header.Set("User-Agent", "ua");
  req->Header.Set("Accept", "*/*");
  Sign4(*req, "AK", "SK", "svc", "r1", "", clock);
  const std::string empty = HashSHA256Hex("");
  EXPECT_EQ(empty, kEmptyHash);
  EXPECT_EQ(req->Header.Get("X-Content-Sha256"), empty);
  EXPECT_EQ(req->Header.Get("Content-Type"), "application/x-www-form-urlencoded; charset=utf-8");
  EXPECT_EQ(req->Header.Get("X-Date"), "20240101T000000Z");
  EXPECT_EQ(req->Url.Path, "/");
  EXPECT_EQ(SignatureIn(*req),
            ExpectedJan1Signature("SK", "r1", "svc",
                                  "GET\n/\n\ncontent-type:application/x-www-form-urlencoded; charset=utf-8\nhost:h.example\n"
                                  "x-content-sha256:" + empty + "\nx-date:20240101T000000Z\n\n"
                                  "content-type;host;x-content-sha256;x-date\n" + empty));
}

// The clock says 2024-01-01 but the header says 2023-12-31. The scope must follow the header, or
// its date would contradict the X-Date that is sent.
TEST(Sign4Test, KeepsCallerDateAndContentType) {
  zarn::FixedClock clock(kJan1);
  auto req = *nethttp::NewRequest("POST", "http://h.example/");
  req->Header.Set("Content-Type", "text/plain");
  req->Header.Set("X-Date", "20231231T235959Z");
  Sign4(*req, "AK", "SK", "svc", "r1", "", clock);
  EXPECT_EQ(req->Header.Get("Content-Type"), "text/plain");
  EXPECT_NE(req->Header.Get("Authorization").find("Credential=AK/20231231/r1/svc/request"), std::string::npos);
}

// Ports 443 and 80 both drop out of the signed host, even 80 under https, while 8443 stays. The
// query is sorted and its space becomes %20: "q=x y&a=1" is signed as "a=1&q=x%20y".
TEST(Sign4Test, HostPortsAndEncodings) {
  struct Case {
    const char* host;
    const char* canonical_host;
  } cases[] = {{"h.example:443", "host:h.example\n"}, {"h.example:80", "host:h.example\n"},
               {"h.example:8443", "host:h.example:8443\n"}};
  for (const auto& c : cases) {
    auto req = *nethttp::NewRequest("GET", std::string("https://") + c.host + "/a b/c?q=x y&a=1");
    req->Header.Set("X-Date", "20240101T000000Z");
    Sign4(*req, "AK", "SK", "svc", "r1", "");
    EXPECT_EQ(SignatureIn(*req),
              ExpectedJan1Signature("SK", "r1", "svc",
                                    std::string("GET\n/a%20b/c\na=1&q=x%20y\n"
                                                "content-type:application/x-www-form-urlencoded; charset=utf-8\n") +
                                        c.canonical_host + "x-content-sha256:" + kEmptyHash +
                                        "\nx-date:20240101T000000Z\n\ncontent-type;host;x-content-sha256;x-date\n" +
                                        kEmptyHash))
        << c.host;
  }
}

// X-Custom and Content-Md5 are signed, User-Agent and Accept are not. Values lose their outer
// blanks, so "  v  " is signed as "v".
TEST(Sign4Test, SignedHeaderSet) {
  auto req = *nethttp::NewRequest("POST", "https://h.example/");
  req->Header.Set("X-Date", "20240101T000000Z");
  req->Header.Set("X-Custom", "  v  ");
  req->Header.Set("Content-Md5", "md5");
  req->Header.Set("User-Agent", "ua");
  req->Header.Set("Accept", "application/json");
  Sign4(*req, "AK", "SK", "svc", "r1", "");
  EXPECT_EQ(SignatureIn(*req),
            ExpectedJan1Signature("SK", "r1", "svc",
                                  "POST\n/\n\ncontent-md5:md5\ncontent-type:application/x-www-form-urlencoded; "
                                  "charset=utf-8\nhost:h.example\nx-content-sha256:" + kEmptyHash +
                                      "\nx-custom:v\nx-date:20240101T000000Z\n\n"
                                      "content-md5;content-type;host;x-content-sha256;x-custom;x-date\n" + kEmptyHash));
  // The comma closing the searched text proves that the list ends with x-date and names no further
  // header.
  EXPECT_NE(req->Header.Get("Authorization")
                .find("SignedHeaders=content-md5;content-type;host;x-content-sha256;x-custom;x-date,"),
            std::string::npos);
}

// The query sent writes a space as "+", unlike the %20 of the canonical request. No clock is
// given, so the signature varies by day and only the query is compared.
TEST(CredentialsSignTest, ReencodesQuerySorted) {
  auto req = *nethttp::NewRequest("GET", "https://h.example/?b=x%20y&a=1");
  Credentials c{"AK", "SK", "svc", "r1", ""};
  c.Sign(*req);
  EXPECT_EQ(req->Url.RawQuery, "a=1&b=x+y");
}

// Recomputes a presigned signature from the rules, with only the HMAC and
// hash primitives shared with the code under test.
std::string ExpectedPresignSignature(const nethttp::Values& signed_query, const std::string& canonical_headers,
                                     const std::string& signed_headers) {
  // Encode writes a space as "+", the signature wants %20: "a=two+words" is signed as
  // "a=two%20words".
  std::string q = signed_query.Encode();
  std::string cq;
  for (char ch : q) cq += ch == '+' ? std::string("%20") : std::string(1, ch);
  // Method, path, empty body, scope and secret are fixed here, so callers must presign a GET of /p
  // with "SK", "r1" and "svc" at kJan1.
  std::string canonical = "GET\n/p\n" + cq + "\n" + canonical_headers + "\n" + signed_headers + "\n" + HashSHA256Hex("");
  std::string sts = "HMAC-SHA256\n20240101T000000Z\n20240101/r1/svc/request\n" + HashSHA256Hex(canonical);
  std::string k = HMACSHA256(HMACSHA256(HMACSHA256(HMACSHA256("SK", "20240101"), "r1"), "svc"), "request");
  std::string raw = HMACSHA256(k, sts);
  static const char* kHex = "0123456789abcdef";
  std::string hex;
  // The unsigned type keeps the index within 0 to 15 for bytes above 127; 0xaf gives "a", then
  // "f".
  for (unsigned char ch : raw) {
    hex += kHex[ch >> 4];
    hex += kHex[ch & 15];
  }
  return hex;
}

TEST(SignUrlTest, CurrentFormSignsHostAndAppendsToken) {
  auto req = *nethttp::NewRequest("GET", "https://h.example:443/p?z=1&a=two words");
  Credentials c{"AK", "SK", "svc", "r1", "TOKEN", std::make_shared<zarn::FixedClock>(kJan1)};
  std::string out = c.SignUrl(*req);
  auto q = nethttp::ParseQuery(out).values;
  // Presence is tested apart from the value, since the parameter is meant to be there and empty.
  EXPECT_TRUE(q.Has("X-NotSignBody"));
  EXPECT_EQ(q.Get("X-NotSignBody"), "");
  EXPECT_EQ(q.Get("X-Algorithm"), "HMAC-SHA256");
  EXPECT_EQ(q.Get("X-Credential"), "AK/20240101/r1/svc/request");
  EXPECT_EQ(q.Get("X-SignedHeaders"), "host");
  // The list names itself too, and upper case sorts before lower case, so the X- names precede a
  // and z.
  EXPECT_EQ(q.Get("X-SignedQueries"),
            "X-Algorithm;X-Credential;X-Date;X-NotSignBody;X-SignedHeaders;X-SignedQueries;a;z");
  EXPECT_EQ(q.Get("X-Security-Token"), "TOKEN");
  // Signature and token join the query only after signing, so both must go before the signed text
  // can be rebuilt.
  nethttp::Values signed_part = q;
  signed_part.Del("X-Signature");
  signed_part.Del("X-Security-Token");
  EXPECT_EQ(q.Get("X-Signature"), ExpectedPresignSignature(signed_part, "host:h.example\n", "host"));
}

TEST(SignUrlTest, OlderFormSignsTokenNotHost) {
  auto req = *nethttp::NewRequest("GET", "https://h.example/p?a=1");
  Credentials c{"AK", "SK", "svc", "r1", "TOKEN", std::make_shared<zarn::FixedClock>(kJan1)};
  std::string out = SignUrlForm(c, *req, PresignForm::kOlder);
  auto q = nethttp::ParseQuery(out).values;
  EXPECT_EQ(q.Get("X-SignedHeaders"), "");
  EXPECT_EQ(q.Get("X-SignedQueries"),
            "X-Algorithm;X-Credential;X-Date;X-NotSignBody;X-SignedHeaders;X-SignedQueries;a");
  // Only the signature is removed. The token stays because this form signs it, although
  // X-SignedQueries above does not name it; with no signed headers, both header parts of the
  // canonical request are empty.
  nethttp::Values signed_part = q;
  signed_part.Del("X-Signature");
  EXPECT_EQ(q.Get("X-Signature"), ExpectedPresignSignature(signed_part, "\n", ""));
}

}  // namespace
}  // namespace halvex::base
