/*
 * Checks request signing by comparing whole Authorization headers, either with literal values or
 * with a second computation built from the bare hash and HMAC primitives. Where a signature is
 * compared, a fixed clock pins the timestamp, so the result repeats from run to run. The signer
 * keeps derived keys for the whole process, so the tests share that state; the later ones vary the
 * key's inputs over more combinations than are kept and sign from many threads, to show that reuse
 * leaves signatures unchanged.
 */
#include "internal/apiclient/signer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

#include "base/core/strings.h"
#include "base/core/testing_fakes.h"
#include "sdk/halvex/base/signer.h"

namespace zarn::apiclient {
namespace {

using namespace std::chrono;

// Adds the time of day to UTC midnight, so 2024-01-31 with 8h, 45min, 1s gives the stamp
// 20240131T084501Z whatever the machine's time zone.
system_clock::time_point At(year_month_day d, hours h, minutes m, seconds s) { return sys_days{d} + h + m + s; }

TEST(SignHalvV4RequestTest, MatchesTheGatewayVector) {
  FixedClock clock(At(2024y / 1 / 31, 8h, 45min, 1s));
  httpx::Request req;
  req.method = "POST";
  // The URL names a loopback address while another host is signed: the host line comes from the
  // sign_host argument, not from the URL.
  req.url = "http://127.0.0.1:9/?Action=ListEndpoints&Version=2024-01-01";
  req.header.Set("Content-Type", "application/json");
  const std::string body = R"({"PageNumber":1,"ProjectName":"default"})";
  // An Error tests true when it holds a failure, so ASSERT_FALSE demands success.
  ASSERT_FALSE(SignHalvV4Request(req, body, "AKLTtest", "SKtest", "", "cn-beijing", "zarn", "zarn.cn-beijing.gw.example",
                                 clock));
  EXPECT_EQ(req.header.Get("X-Content-Sha256"), "31ef3548241593010d3c4c1a6110ae5158ab300a6ce9919c8b5d8af4f6461da6");
  EXPECT_EQ(req.header.Get("X-Date"), "20240131T084501Z");
  // The scope's day is the first eight characters of X-Date. The signature covers the canonical
  // request byte for byte, so a changed order, separator or header line shows up here.
  EXPECT_EQ(req.header.Get("Authorization"),
            "HMAC-SHA256 Credential=AKLTtest/20240131/cn-beijing/zarn/request, "
            "SignedHeaders=content-type;host;x-content-sha256;x-date, "
            "Signature=80499971919f847d373400657283df0b499b2c80a8b4e0b7b0a68c8e13722479");
  EXPECT_FALSE(req.header.Has("X-Security-Token"));
  EXPECT_TRUE(req.host.empty()) << "the signer never sets the Host";
}

TEST(SignHalvV4RequestTest, SessionTokenIsSentButNotSigned) {
  FixedClock clock(At(2024y / 1 / 31, 8h, 45min, 1s));
  httpx::Request req;
  req.method = "POST";
  // Scheme and address differ from the gateway vector's, but only the URL's path and query enter
  // the canonical request, so the signature can still be equal.
  req.url = "https://zarn.cn-beijing.gw.example/?Action=ListEndpoints&Version=2024-01-01";
  req.header.Set("Content-Type", "application/json");
  const std::string body = R"({"PageNumber":1,"ProjectName":"default"})";
  ASSERT_FALSE(
      SignHalvV4Request(req, body, "AKLTtest", "SKtest", "TOKEN", "cn-beijing", "zarn", "zarn.cn-beijing.gw.example", clock));
  EXPECT_EQ(req.header.Get("X-Security-Token"), "TOKEN");
  // Same signature as without a token.
  EXPECT_NE(req.header.Get("Authorization").find("Signature=80499971919f847d"), std::string::npos);
}

TEST(SignHalvV4RequestTest, EmptyBodyAndMissingContentType) {
  httpx::Request req;
  req.method = "GET";
  req.url = "https://iam.example/?Action=ListUsers&Version=2018-01-01";
  // No clock is passed, so the system clock stamps this request; only headers that do not depend
  // on the time are compared.
  ASSERT_FALSE(SignHalvV4Request(req, "", "ak", "sk", "", "cn-north-1", "iam", "iam.example"));
  // Content-Type is in the signed list, so the default must be put on the request as well as into
  // the signature.
  EXPECT_EQ(req.header.Get("Content-Type"), "application/json");
  // An empty body is still hashed and sent as the SHA-256 of zero bytes; the header is not left
  // out.
  EXPECT_EQ(req.header.Get("X-Content-Sha256"), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

TEST(SignHalvV4RequestTest, RefusesIncompleteInput) {
  struct Case {
    std::string ak, sk, region, service, host, want;
  } cases[] = {
      {"", "sk", "r", "s", "h", "halv v4: missing AK/SK"},
      {"ak", "", "r", "s", "h", "halv v4: missing AK/SK"},
      {"ak", "sk", "", "s", "h", "halv v4: missing region/service"},
      {"ak", "sk", "r", "", "h", "halv v4: missing region/service"},
      {"ak", "sk", "r", "s", "", "halv v4: signHost must be set (host promised by signature)"},
  };
  for (const auto& c : cases) {
    httpx::Request req;
    // The URL is valid, so the refusal can come only from the blank argument of the row.
    req.url = "https://h/";
    Error err = SignHalvV4Request(req, "", c.ak, c.sk, "", c.region, c.service, c.host);
    EXPECT_EQ(err.Text(), c.want);
    // The arguments are checked before any header is set, so a refused request carries no partial
    // signature.
    EXPECT_FALSE(req.header.Has("Authorization"));
  }
}

// The Authorization header of a GET to https://h/ with the given query
// text, signed at `stamp` with AK and `secret` for `region` and `service`,
// computed from the rules with only the SDK's hash and HMAC primitives.
std::string ExpectedAuthorization(const std::string& canonical_query, const std::string& stamp = "20240131T084501Z",
                                  const std::string& secret = "SK", const std::string& region = "r1",
                                  const std::string& service = "svc") {
  const std::string date = stamp.substr(0, 8);
  const std::string empty = halvex::base::HashSHA256Hex("");
  // The body hash appears twice, as a header value and as the last line, and an empty line
  // separates the headers from the list of their names.
  const std::string canonical = "GET\n/\n" + canonical_query +
                                "\ncontent-type:application/json\nhost:h\nx-content-sha256:" + empty +
                                "\nx-date:" + stamp + "\n\ncontent-type;host;x-content-sha256;x-date\n" + empty;
  const std::string scope = date + "/" + region + "/" + service + "/request";
  const std::string sts = "HMAC-SHA256\n" + stamp + "\n" + scope + "\n" + halvex::base::HashSHA256Hex(canonical);
  using halvex::base::HMACSHA256;
  // The innermost call runs first: the secret keys the date, and each result keys the next step,
  // so swapping two steps gives another key.
  const std::string key = HMACSHA256(HMACSHA256(HMACSHA256(HMACSHA256(secret, date), region), service), "request");
  return "HMAC-SHA256 Credential=AK/" + scope + ", SignedHeaders=content-type;host;x-content-sha256;x-date, "
         "Signature=" + HexEncode(HMACSHA256(key, sts));
}

TEST(SignHalvV4RequestTest, SignsTheQueryWithKeysSortedValuesInOrder) {
  FixedClock clock(At(2024y / 1 / 31, 8h, 45min, 1s));
  struct Case {
    std::string raw, want;
  } cases[] = {
      {"", ""},
      {"b=2&a=1&a=0", "a=1&a=0&b=2"},
      {"Version=2024-01-01&Action=ListEndpoints", "Action=ListEndpoints&Version=2024-01-01"},
      {"q=a%20b&k=%2F", "k=%2F&q=a+b"},
      {"a=%zz&b=1", "a=%zz&b=1"},  // does not parse: unchanged
  };
  // In "b=2&a=1&a=0" the keys are sorted but 1 stays before 0, giving "a=1&a=0&b=2". Values are
  // decoded and encoded again, so "%20" becomes "+" while "%2F" comes out the same.
  for (const auto& c : cases) {
    httpx::Request req;
    req.method = "GET";
    req.url = c.raw.empty() ? "https://h/" : "https://h/?" + c.raw;
    ASSERT_FALSE(SignHalvV4Request(req, "", "AK", "SK", "", "r1", "svc", "h", clock)) << c.raw;
    EXPECT_EQ(req.header.Get("Authorization"), ExpectedAuthorization(c.want)) << c.raw;
  }
}

// Requests one after another that differ in the secret, the day, the
// region or the service each carry the signature of their own: a key
// derived for one of them never signs another, also once more of them have
// come than are kept, and when they come back.
TEST(SignHalvV4RequestTest, EachRequestIsSignedWithTheKeyOfItsOwnSecretDayRegionAndService) {
  // Rows such as "svc" and "svcx", or "SK" and "SKx", would expose a lookup that compared only
  // prefixes.
  struct Case {
    sys_days day;
    std::string secret, region, service;
  } cases[] = {
      {2024y / 1 / 31, "SK", "r1", "svc"},     {2024y / 2 / 1, "SK", "r1", "svc"},
      {2024y / 1 / 31, "SK2", "r1", "svc"},    {2024y / 1 / 31, "SK", "r2", "svc"},
      {2024y / 1 / 31, "SK", "r1", "iam"},     {2024y / 1 / 31, "SK2", "r2", "iam"},
      {2024y / 1 / 31, "SK", "r1", "svcx"},    {2024y / 1 / 31, "SKx", "r1", "svc"},
  };
  // Before a row comes back, seven other combinations have passed through four slots filled in
  // turn, so its key has been replaced and is derived again.
  for (int round = 0; round < 3; ++round) {
    for (const auto& c : cases) {
      FixedClock clock(c.day + 8h + 45min + 1s);
      httpx::Request req;
      req.method = "GET";
      req.url = "https://h/";
      ASSERT_FALSE(SignHalvV4Request(req, "", "AK", c.secret, "", c.region, c.service, "h", clock));
      // The stamp is read back because the day changes from row to row.
      const std::string stamp = req.header.Get("X-Date");
      EXPECT_EQ(req.header.Get("Authorization"), ExpectedAuthorization("", stamp, c.secret, c.region, c.service))
          << "round " << round << ": " << stamp << " " << c.secret << " " << c.region << " " << c.service;
    }
  }
}

// Many threads signing at once, as a fan-out's do, for two services in turn.
TEST(SignHalvV4RequestTest, ThreadsSigningAtOnceGetTheSameSignatures) {
  FixedClock clock(At(2024y / 1 / 31, 8h, 45min, 1s));
  const std::string want[2] = {ExpectedAuthorization(""), ExpectedAuthorization("", "20240131T084501Z", "SK", "r1", "iam")};
  // Sized before the threads start, so no element moves, and each thread writes only its own slot
  // without a lock.
  std::vector<std::string> got(64);
  std::vector<std::thread> threads;
  for (size_t i = 0; i < got.size(); ++i) {
    // The index is captured by value, since the loop goes on changing it while threads run.
    threads.emplace_back([&, i] {
      httpx::Request req;
      req.method = "GET";
      req.url = "https://h/";
      // A failed signing leaves the slot empty, which the comparison after the joins reports.
      if (!SignHalvV4Request(req, "", "AK", "SK", "", "r1", i % 2 == 0 ? "svc" : "iam", "h", clock)) {
        got[i] = req.header.Get("Authorization");
      }
    });
  }
  // Every thread must be joined before its result is read.
  for (auto& t : threads) t.join();
  for (size_t i = 0; i < got.size(); ++i) EXPECT_EQ(got[i], want[i % 2]) << i;
}

}  // namespace
}  // namespace zarn::apiclient
