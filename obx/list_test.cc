/*
 * Checks the listing calls against a fake HTTP server that records requests and returns fixed or
 * computed JSON. One group compares the exact queries of the single-page calls and the converted
 * fields of their pages, and another feeds in bad checksums, a bad bucket name and null input. The
 * ListObjectsType2 tests drive the paging loop with servers that differ in token, page size and
 * reported count. They check both the number of requests and the entries returned, so a change to
 * the loop's stop rules is likely to show in either.
 */
#include "base/core/json_library.h"
#include "obx/list.h"

#include <gtest/gtest.h>

#include <atomic>

#include "obx/errors.h"
#include "obx/older.h"
#include "obx/testing_obx.h"
#include "obx/testing_ops.h"
#include "tests/fake/fake_server.h"

namespace zarn::obx {
namespace {

using fake::FakeServer;
using testing::OpRow;

// Tries the server error, then the client error, then the full text, so a case can compare the
// bare message whichever type was raised.
std::string Message(const Error& err) {
  if (const auto* se = AsError<ObxServerError>(err)) return se->Base.Message;
  if (const auto* ce = AsError<ObxClientError>(err)) return ce->Base.Message;
  return err.Text();
}

Bucket Handle(ClientV2& c, const std::string& name) {
  auto b = Client(c).Bucket(name);
  EXPECT_TRUE(b);
  return *b;
}

TEST(Listings, Requests) {
  // The first entry exercises the conversions: 18446744073709551615 is the largest uint64, and the
  // metadata has escapes in both key and value. The second has only a Key, which shows that absent
  // checksums and metadata are no error.
  const std::string page = R"({"Name":"bkt","IsTruncated":true,"NextMarker":"n","CommonPrefixes":[{"Prefix":"d/"}],
    "Contents":[{"Key":"a%2Fb","LastModified":"2025-01-02T03:04:05Z","ETag":"e","Size":3,"Owner":{"ID":"o"},
      "Type":"Normal","HashCrc64Ecma":"18446744073709551615","HashCrc32c":"7",
      "UserMeta":[{"Key":"My%20Key","Value":"v%21"}]},{"Key":"b"}]})";
  // Some names differ from the field names in case, such as VersionId for VersionID, so these
  // checks rely on matching that ignores case.
  const std::string versions = R"({"Name":"bkt","NextVersionIdMarker":"nv","Versions":[{"Key":"k","VersionId":"v1",
    "IsLatest":true,"HashCrc64Ecma":"9","Type":"Appendable"}],
    "DeleteMarkers":[{"Key":"k","VersionId":"v0","LastModified":"2025-01-02T03:04:05Z"}]})";
  // A row pairs a call and its checks with the request it must produce. The expected query pairs
  // are sorted by name, not listed in the order the code adds them.
  std::vector<OpRow> rows = {
      {"ListObjects older face sends every pair",
       [](ClientV2& c) {
         auto out = Handle(c, "bkt").ListObjects(Ctx::Background(), {});
         ASSERT_TRUE(out) << out.error().Text();
         ASSERT_EQ(out->Contents.size(), 2u);
         EXPECT_EQ(out->Contents[0].Key, "a%2Fb") << "keys stay as sent";
         EXPECT_EQ(out->Contents[0].LastModified, "2025-01-02T03:04:05Z");
         EXPECT_EQ(out->Contents[0].HashCrc64ecma, UINT64_MAX);
         EXPECT_EQ(out->Contents[0].ObjectType, "Normal");
         // "My%20Key" is stored decoded and lower-cased, so it is looked up as "my key".
         EXPECT_EQ(out->Contents[0].Meta.Get("my key").first, "v!");
         EXPECT_TRUE(out->Contents[1].Meta.empty());
         EXPECT_EQ(out->NextMarker, "n");
         EXPECT_EQ(out->CommonPrefixes.at(0).Prefix, "d/");
       },
       "GET /bkt?delimiter=&encoding-type=&fetch-meta=false&marker=&max-keys=0&prefix="},
      {"ListObjectsV2 sends only what is set",
       [](ClientV2& c) {
         ListObjectsV2Input in;
         in.Bucket = "bkt";
         auto out = ListObjectsV2(c, Ctx::Background(), &in);
         ASSERT_TRUE(out) << out.error().Text();
         ASSERT_EQ(out->Contents.size(), 2u);
         EXPECT_EQ(out->Contents[0].HashCrc32c, 7u);
         EXPECT_EQ(out->Contents[0].Owner.ID, "o");
         EXPECT_EQ(out->Contents[0].LastModified.t, testing::VectorTime());
         EXPECT_TRUE(out->IsTruncated);
       },
       "GET /bkt?fetch-meta=false", {}, 200, page},
      {"ListObjectsV2 with its fields",
       [](ClientV2& c) {
         ListObjectsV2Input in;
         in.Bucket = "bkt";
         // In field order this is Prefix, Delimiter, Marker, MaxKeys, EncodingType, FetchMeta and
         // Reverse. Reverse has no query name, so the expected request shows no trace of it.
         in.ListObjectsInput = {"p/", "/", "m", 10, "url", true, true};
         ASSERT_TRUE(ListObjectsV2(c, Ctx::Background(), &in));
       },
       "GET /bkt?delimiter=%2F&encoding-type=url&fetch-meta=true&marker=m&max-keys=10&prefix=p%2F", {}, 200, "{}"},
      {"ListObjectVersions older face",
       [](ClientV2& c) {
         auto out = Handle(c, "bkt").ListObjectVersions(Ctx::Background(), {});
         ASSERT_TRUE(out) << out.error().Text();
         ASSERT_EQ(out->Versions.size(), 1u);
         EXPECT_EQ(out->Versions[0].VersionID, "v1");
         EXPECT_EQ(out->Versions[0].HashCrc64ecma, 9u);
         EXPECT_EQ(out->Versions[0].ObjectType, "Appendable");
         EXPECT_EQ(out->DeleteMarkers.at(0).LastModified, "2025-01-02T03:04:05Z");
         EXPECT_EQ(out->NextVersionIDMarker, "nv");
       },
       "GET /bkt?delimiter=&encoding-type=&fetch-meta=false&key-marker=&max-keys=0&prefix=&version-id-marker=&"
       "versions=",
       {}, 200, versions},
      {"ListObjectVersionsV2",
       [](ClientV2& c) {
         ListObjectVersionsV2Input in;
         in.Bucket = "bkt";
         in.ListObjectVersionsInput.KeyMarker = "k";
         auto out = ListObjectVersionsV2(c, Ctx::Background(), &in);
         ASSERT_TRUE(out) << out.error().Text();
         EXPECT_TRUE(out->Versions.at(0).IsLatest);
         EXPECT_EQ(out->DeleteMarkers.at(0).LastModified.t, testing::VectorTime());
         EXPECT_EQ(out->DeleteMarkers.at(0).VersionID, "v0");
       },
       "GET /bkt?fetch-meta=false&key-marker=k&versions=", {}, 200, versions},
  };
  // The first row leaves its answer out of the table, so it is set here before the rows run.
  rows[0].answer = page;
  testing::RunOps(rows);
}

TEST(Listings, BadCrcFailsThePage) {
  struct Case {
    std::string entry, error;
  };
  // Trailing letters, a sign and a lone letter each fail the digits-only parse. The third case
  // needs ListObjectsV2, whose entries have a HashCrc32c field to convert.
  const Case cases[] = {
      {R"({"Key":"a","HashCrc64Ecma":"12x"})", "obx: server returned invalid HashCrc64Ecma"},
      {R"({"Key":"a","HashCrc64Ecma":"-1"})", "obx: server returned invalid HashCrc64Ecma"},
      {R"({"Key":"a","HashCrc32c":"z"})", "obx: server returned invalid HashCrc32c"},
  };
  for (const auto& c : cases) {
    FakeServer server;
    server.Allow().Respond(200, R"({"Contents":[)" + c.entry + "]}", {{"X-Obx-Request-Id", "rid"}});
    auto client = testing::ClientFor(server);
    ListObjectsV2Input in;
    in.Bucket = "bkt";
    auto out = ListObjectsV2(*client, Ctx::Background(), &in);
    ASSERT_FALSE(out);
    EXPECT_EQ(Message(out.error()), c.error);
    // The failure is typed as a server error although the status was 200, and it keeps the request
    // id and status of the answer that held the bad text.
    const auto* se = AsError<ObxServerError>(out.error());
    ASSERT_NE(se, nullptr);
    EXPECT_EQ(se->Base.ReqID, "rid");
    EXPECT_EQ(se->Info.StatusCode, 200);
  }
}

TEST(Listings, BadBucketIsNotSent) {
  FakeServer server;
  auto client = testing::ClientFor(server);
  ListObjectsType2Input in;
  in.Bucket = "ab";
  auto out = ListObjectsType2(*client, Ctx::Background(), &in);
  ASSERT_FALSE(out);
  EXPECT_EQ(Message(out.error()), "invalid bucket name, the length must be [3, 63]");
  EXPECT_EQ(ListObjectsV2(*client, Ctx::Background(), nullptr).error().Text(), errs::InputIsNil().Text());
  EXPECT_TRUE(server.Requests().empty());
}

// A server of `total` objects that gives at most 1000 a page, always
// truncated unless the last object was given; `token` names the next page.
fake::Reply Paged(const fake::Request& r, int total, const std::function<std::string(int)>& token) {
  // A token is one letter and the next index: "t1000" starts at 1000, and no token starts at 0.
  int start = r.Param("continuation-token").empty() ? 0 : std::stoi(r.Param("continuation-token").substr(1));
  int want = std::stoi(r.Param("max-keys"));
  int n = std::min({want, 1000, total - start});
  // IsTruncated is true on each page, so a listing against this server ends by count or token and
  // not by the flag.
  nlohmann::json page = {{"KeyCount", n}, {"IsTruncated", true}, {"NextContinuationToken", token(start + n)}};
  page["Contents"] = nlohmann::json::array();
  for (int i = start; i < start + n; ++i) page["Contents"].push_back({{"Key", "k" + std::to_string(i)}});
  return {200, {}, page.dump()};
}

TEST(ListObjectsType2, PagesUntilTheAskedCount) {
  FakeServer server;
  server.Allow().Handle([](const fake::Request& r) {
    return Paged(r, 10000, [](int next) { return "t" + std::to_string(next); });
  });
  auto client = testing::ClientFor(server);
  ListObjectsType2Input in;
  in.Bucket = "bkt";
  // Three pages: 1000 of 2500, 1000 of the remaining 1500, then 500 of 500, which meets the count
  // and stops the loop.
  in.MaxKeys = 2500;
  auto out = ListObjectsType2(*client, Ctx::Background(), &in);
  ASSERT_TRUE(out) << out.error().Text();
  EXPECT_EQ(out->Contents.size(), 2500u);
  EXPECT_EQ(out->KeyCount, 2500);
  EXPECT_EQ(out->Contents.back().Key, "k2499");
  EXPECT_TRUE(out->IsTruncated) << "the last page's";
  EXPECT_EQ(out->NextContinuationToken, "t2500");
  auto seen = server.Requests();
  ASSERT_EQ(seen.size(), 3u);
  const char* asked[] = {"2500", "1500", "500"};
  const char* tokens[] = {"", "t1000", "t2000"};
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(seen[i].Param("max-keys"), asked[i]);
    EXPECT_EQ(seen[i].Param("continuation-token"), tokens[i]);
    EXPECT_EQ(seen[i].Param("list-type"), "2");
    EXPECT_EQ(seen[i].Param("fetch-owner"), "true");
  }
}

TEST(ListObjectsType2, StopsWithoutANewToken) {
  struct Case {
    std::string name;
    bool once;
    int64_t max_keys;
    std::function<std::string(int)> token;
    size_t requests;
    std::string want_max_keys;
  };
  // With ListOnlyOnce the token is not followed, and an empty token also stops after one request.
  // A constant "t1000" is new once, so it is followed, and it stops the loop when the second page
  // repeats it.
  const Case cases[] = {
      {"only once", true, 5000, [](int next) { return "t" + std::to_string(next); }, 1, "5000"},
      {"zero asks for 1000", true, 0, [](int next) { return "t" + std::to_string(next); }, 1, "1000"},
      {"empty token", false, 5000, [](int) { return std::string(); }, 1, "5000"},
      {"the same token again", false, 5000, [](int) { return std::string("t1000"); }, 2, "5000"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeServer server;
    server.Allow().Handle([&](const fake::Request& r) { return Paged(r, 10000, c.token); });
    auto client = testing::ClientFor(server);
    ListObjectsType2Input in;
    in.Bucket = "bkt";
    in.MaxKeys = c.max_keys;
    in.ListOnlyOnce = c.once;
    auto out = ListObjectsType2(*client, Ctx::Background(), &in);
    ASSERT_TRUE(out) << out.error().Text();
    EXPECT_TRUE(out->IsTruncated);
    auto seen = server.Requests();
    ASSERT_EQ(seen.size(), c.requests);
    EXPECT_EQ(seen[0].Param("max-keys"), c.want_max_keys);
  }
}

// Servers that would keep a listing going for ever: it ends with bounded
// memory and the entries it received.
TEST(ListObjectsType2, HostilePagesEnd) {
  struct Case {
    std::string name;
    // The page answering request `n` (from 0).
    std::function<nlohmann::json(int n)> page;
    size_t requests;
    size_t entries;
  };
  auto objects = [](int n, int count) {
    nlohmann::json list = nlohmann::json::array();
    for (int i = 0; i < count; ++i) list.push_back({{"Key", "k" + std::to_string(n) + "-" + std::to_string(i)}});
    return list;
  };
  const std::vector<Case> cases = {
      {"an empty truncated page with a fresh token ends the listing",
       [&](int n) {
         // Three objects, then an empty page. The second token "t1" is new and the count is not
         // met, so the empty page is what ends this listing.
         return nlohmann::json{{"KeyCount", 0}, {"IsTruncated", true},
                               {"NextContinuationToken", "t" + std::to_string(n)},
                               {"Contents", n == 0 ? objects(n, 3) : nlohmann::json::array()}};
       },
       2, 3},
      {"a KeyCount that understates the page counts what came",
       [&](int n) {
         // The count still wanted goes 1000, 600, 200, because the 400 objects are subtracted and
         // not the KeyCount of 0. The third page brings the total to 1200, which is cut to 1000,
         // and its 400 objects cover the 200.
         return nlohmann::json{{"KeyCount", 0}, {"IsTruncated", true},
                               {"NextContinuationToken", "t" + std::to_string(n)}, {"Contents", objects(n, 400)}};
       },
       3, 1000},
      {"a repeated token ends the listing",
       [&](int n) {
         // The tokens run b, a, b: the third answer repeats one from two pages back, which a
         // comparison with just the previous token would miss.
         return nlohmann::json{{"KeyCount", 1}, {"IsTruncated", true},
                               {"NextContinuationToken", n % 2 ? "a" : "b"}, {"Contents", objects(n, 1)}};
       },
       3, 3},
      {"a page bringing more than asked is cut to what was asked",
       [&](int n) {
         // The 1500 objects are cut to 1000 before the loop counts them, which already meets the
         // limit.
         return nlohmann::json{{"KeyCount", 1}, {"IsTruncated", true},
                               {"NextContinuationToken", "t" + std::to_string(n)}, {"Contents", objects(n, 1500)}};
       },
       1, 1000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeServer server;
    // Numbers the answers from 0; atomic, so the count holds even if the server runs its handler
    // on another thread.
    std::atomic<int> n{0};
    server.Allow().Handle([&](const fake::Request&) { return fake::Reply{200, {}, c.page(n++).dump()}; });
    auto client = testing::ClientFor(server);
    ListObjectsType2Input in;
    // MaxKeys is left at 0, so the cases run with the default of 1000.
    in.Bucket = "bkt";
    auto out = ListObjectsType2(*client, Ctx::Background(), &in);
    ASSERT_TRUE(out) << out.error().Text();
    EXPECT_EQ(server.Requests().size(), c.requests);
    EXPECT_EQ(out->Contents.size(), c.entries);
  }
}

TEST(ListObjectsType2, AFailedPageFailsTheWhole) {
  FakeServer server;
  // The entry has no fields but still counts as received, so the listing follows the token to the
  // second answer. The bad checksum there must fail the call even though one page was already
  // gathered.
  server.Expect().Respond(200, R"({"KeyCount":1,"IsTruncated":true,"NextContinuationToken":"t","Contents":[{}]})");
  server.Expect().Respond(200, R"({"KeyCount":1,"Contents":[{"HashCrc64Ecma":"x"}]})");
  auto client = testing::ClientFor(server);
  ListObjectsType2Input in;
  in.Bucket = "bkt";
  auto out = ListObjectsType2(*client, Ctx::Background(), &in);
  ASSERT_FALSE(out);
  EXPECT_EQ(Message(out.error()), "obx: server returned invalid HashCrc64Ecma");
}

TEST(MetaFromList, DecodesAndLowersKeys) {
  EXPECT_TRUE(MetaFromList({}).empty());
  // "%zz" is no valid escape: the key stays undecoded but is still lower-cased, and the value is
  // kept as it came.
  auto m = MetaFromList({{"A%20B", "c%2Fd"}, {"Bad%zz", "%zz"}});
  EXPECT_EQ(m.at("a b"), "c/d");
  EXPECT_EQ(m.at("bad%zz"), "%zz");
}

}  // namespace
}  // namespace zarn::obx
