/*
 * Checks the fetch calls by the exact request they send and by what they make of a scripted
 * answer. One table runs both the V2 functions and the older bucket methods through the same
 * client, so differences between the two faces show side by side. Separate tests cover a 200
 * answer that is really a failure, and inputs that must be refused before a request leaves. Most
 * V2 cases start from one valid input and change only the fields under test.
 */
#include "obx/fetch.h"

#include <gtest/gtest.h>

#include "obx/errors.h"
#include "obx/older.h"
#include "obx/testing_obx.h"
#include "obx/testing_ops.h"
#include "tests/fake/fake_server.h"

namespace zarn::obx {
namespace {

using fake::FakeServer;
using testing::ClientMessage;
using testing::Ok;
using testing::OpRow;

using testing::bg;

// Puts the older face over the row's own V2 client, so its calls reach the same fake server and
// are compared in the same way.
Bucket Handle(ClientV2& c) {
  auto b = Client(c).Bucket("bkt");
  EXPECT_TRUE(b);
  return *b;
}

// A minimal input that passes the checks; a case that expects a refusal then fails for the one
// field it changes.
FetchObjectInputV2 Fetch() {
  FetchObjectInputV2 in;
  in.Bucket = "bkt";
  in.Key = "k";
  in.URL = "http://origin.example/a";
  return in;
}

TEST(Fetch, Requests) {
  // Each row holds a name, the call, the expected request, the headers to compare, then the
  // answer's status, body and headers. Headers not named in the list are not part of the expected
  // text, which is why rows with {} show no Content-MD5 although a JSON body is sent.
  std::vector<OpRow> rows = {
      {"FetchObjectV2 takes HexMD5 for an empty ContentMD5",
       [](ClientV2& c) {
         auto in = Fetch();
         in.HexMD5 = "abc";
         in.StorageClass = "IA";
         // The prefix and key are joined and then put in canonical form, so "a" is expected as
         // "X-Obx-Meta-A".
         in.Meta = {{"a", "1"}};
         auto out = FetchObjectV2(c, bg, &in);
         Ok(out);
         // The quotes are part of the tag and must survive decoding.
         EXPECT_EQ(out->Etag, "\"e\"");
         EXPECT_EQ(out->VersionID, "v");
       },
       "POST /bkt/k?fetch=\nContent-MD5: body\nX-Obx-Storage-Class: IA\nX-Obx-Meta-A: 1\n\n"
       R"({"URL":"http://origin.example/a","ContentMD5":"abc"})",
       {"Content-MD5", "X-Obx-Storage-Class", "X-Obx-Meta-A"}, 200, R"({"Etag":"\"e\""})",
       {{"X-Obx-Version-Id", "v"}}},
      {"FetchObjectV2 keeps its own ContentMD5",
       [](ClientV2& c) {
         auto in = Fetch();
         in.HexMD5 = "abc";
         // With both digests set, the body must carry "own" and nothing of "abc".
         in.ContentMD5 = "own";
         in.IgnoreSameKey = true;
         // This answer spells the name "ETag", where the row above used "Etag"; either must count
         // as success.
         Ok(FetchObjectV2(c, bg, &in));
       },
       "POST /bkt/k?fetch=\n\n"
       R"({"URL":"http://origin.example/a","IgnoreSameKey":true,"ContentMD5":"own"})",
       {}, 200, R"({"ETag":"e"})"},
      {"PutFetchTaskV2",
       [](ClientV2& c) {
         PutFetchTaskInputV2 in;
         // Assigns just the inherited part, leaving the callback fields to be set on their own.
         static_cast<FetchObjectInputV2&>(in) = Fetch();
         in.CallbackUrl = "http://cb.example";
         auto out = PutFetchTaskV2(c, bg, &in);
         Ok(out);
         EXPECT_EQ(out->TaskID, "t1");
       },
       "POST /bkt?fetchTask=\n\n"
       R"({"URL":"http://origin.example/a","Object":"k","CallbackUrl":"http://cb.example"})",
       {}, 200, R"({"TaskId":"t1"})"},
      {"GetFetchTaskV2",
       [](ClientV2& c) {
         GetFetchTaskV2Input in{{}, "bkt", "t1"};
         auto out = GetFetchTaskV2(c, bg, &in);
         Ok(out);
         EXPECT_EQ(out->State, "Succeed");
         EXPECT_EQ(out->Task.Key, "k");
         EXPECT_EQ(out->Task.CallbackUrl, "http://cb.example");
         EXPECT_EQ(out->Task.ACL, "private");
         // The answer holds "My%20Key" and "v%2F1": both are unescaped, and the key is also
         // lower-cased.
         EXPECT_EQ(out->Task.Meta.at("my key"), "v/1");
       },
       "GET /bkt?fetchTask=&taskId=t1", {}, 200,
       R"({"State":"Succeed","Task":{"Object":"k","CallbackURL":"http://cb.example","Acl":"private",)"
       R"("UserMeta":[{"Key":"My%20Key","Value":"v%2F1"}]}})"},
      {"FetchObject older face",
       [](ClientV2& c) {
         auto out = Handle(c).FetchObject(bg, {"http://origin.example/a", "k", false, ""});
         Ok(out);
         EXPECT_EQ(out->ETag, "e");
       },
       "POST /bkt/k?fetch=\n\n{\"URL\":\"http://origin.example/a\"}", {}, 200, R"({"ETag":"e"})"},
      {"PutFetchTask older face",
       [](ClientV2& c) {
         auto out = Handle(c).PutFetchTask(bg, {"http://origin.example/a", "k", true, ""});
         Ok(out);
         EXPECT_EQ(out->TaskID, "t");
       },
       "POST /bkt?fetchTask=\n\n{\"URL\":\"http://origin.example/a\",\"Object\":\"k\",\"IgnoreSameKey\":true}", {},
       200, R"({"TaskId":"t"})"},
      {"GetFetchTask older face sends an empty id",
       [](ClientV2& c) {
         // The empty id must still appear as "taskId=", not drop out of the query.
         auto out = Handle(c).GetFetchTask(bg, {""});
         Ok(out);
         EXPECT_EQ(out->State, "Running");
       },
       "GET /bkt?fetchTask=&taskId=", {}, 200, R"({"State":"Running"})"},
  };
  testing::RunOps(rows);
}

TEST(Fetch, SuccessStatusWithoutEtagFailsWithTheBodysError) {
  FakeServer server;
  server.Expect().Respond(200, R"({"Code":"InvalidArgument","Message":"bad url","HostId":"h","EC":"0006-1"})",
                          {{"X-Obx-Request-Id", "rid"}});
  auto client = testing::ClientFor(server);
  auto in = Fetch();
  auto out = FetchObjectV2(*client, bg, &in);
  ASSERT_FALSE(out);
  // The status was 200, yet the caller must get the typed server error, built from the body's
  // fields.
  const auto* se = AsError<ObxServerError>(out.error());
  ASSERT_NE(se, nullptr) << out.error().Text();
  EXPECT_EQ(se->Code, "InvalidArgument");
  EXPECT_EQ(se->Base.Message, "bad url");
  EXPECT_EQ(se->EC, "0006-1");
  // The body has no request id, so this one can only come from the header.
  EXPECT_EQ(se->Base.ReqID, "rid");
  // The answer does not name the key; it is taken from the call.
  EXPECT_EQ(se->Key, "k");
  // One request shows that a failure inside a 200 answer is not retried.
  EXPECT_EQ(server.Requests().size(), 1u);
}

TEST(Fetch, RefusedBeforeSending) {
  // Generic because the calls return different Result types while the table needs one error type.
  auto err = [](const auto& r) { return testing::ErrorOf(r); };
  testing::ExpectRefused({
      {"lower-case storage class",
       [&](ClientV2& c) {
         auto in = Fetch();
         // The check is case-sensitive: "IA" passes in the table above and "ia" does not.
         in.StorageClass = "ia";
         return err(FetchObjectV2(c, bg, &in));
       },
       "invalid storage class"},
      {"bad acl",
       [&](ClientV2& c) {
         PutFetchTaskInputV2 in;
         static_cast<FetchObjectInputV2&>(in) = Fetch();
         in.ACL = "everyone";
         return err(PutFetchTaskV2(c, bg, &in));
       },
       "invalid acl type"},
      {"no key",
       [&](ClientV2& c) {
         auto in = Fetch();
         in.Key.clear();
         return err(FetchObjectV2(c, bg, &in));
       },
       "invalid object name, the length must be [1, 696]"},
      {"older task without an object",
       [&](ClientV2& c) { return err(Handle(c).PutFetchTask(bg, {"http://a", "", false, ""})); },
       "invalid object name, the length must be [1, 696]"},
      {"task read of a bad bucket",
       [&](ClientV2& c) {
         // Two characters, one short of the minimum of three.
         GetFetchTaskV2Input in{{}, "ab", "t"};
         return err(GetFetchTaskV2(c, bg, &in));
       },
       "invalid bucket name, the length must be [3, 63]"},
  });
}

}  // namespace
}  // namespace zarn::obx
