/*
 * Checks how answers become errors, using responses built in memory. MakeAnswer fills a Response
 * with fixed headers and a Body that counts its reads; the table test passes each one through
 * CheckError and compares the payload, the text and the closing of the body. The other tests cover
 * the written texts, the identity of the shared errors, the JSON form and the decoding of error
 * documents.
 */
#include "base/core/json_library.h"
#include "obx/errors.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>

#include "obx/readers.h"

namespace zarn::obx {
namespace {

// A body that counts reads and can fail.
class Body final : public httpx::Reader {
 public:
  Body(std::string data, bool fail) : data_(std::move(data)), fail_(fail) {}
  // Hands out the data in pieces of at most the buffer's size and then returns 0 for the end:
  // "data" with a buffer of 3 gives 3, 1, 0. A failing body delivers no bytes at all, as it fails
  // on the first call.
  Result<size_t> Read(std::span<char> buf) override {
    ++*reads;
    if (fail_) return Fail("connection reset");
    size_t n = std::min(buf.size(), data_.size() - pos_);
    std::memcpy(buf.data(), data_.data() + pos_, n);
    pos_ += n;
    return n;
  }
  // Shared, so a test can still look at the count after CheckError has closed the response and the
  // Body is gone.
  std::shared_ptr<int> reads = std::make_shared<int>(0);

 private:
  std::string data_;
  size_t pos_ = 0;
  bool fail_;
};

struct Answer {
  int status;
  const char* body;  // nullptr: no body
  bool body_fails = false;
};

// The headers are the same for every answer, which lets the tests tell header values from document
// values. When the answer has no body, *reads is left untouched.
Response MakeAnswer(const Answer& a, std::shared_ptr<int>* reads = nullptr) {
  Response r;
  r.StatusCode = a.status;
  r.Header.Set("X-Obx-Request-Id", "req-1");
  r.Header.Set("X-Obx-Ec", "0003-00000001");
  r.Header.Set("X-Obx-Id-2", "id2");
  r.RequestUrl = "https://bkt.obx.example/k?uploadId=u1";
  r.Key = "k";
  r.Method = "POST";
  if (a.body != nullptr) {
    auto b = std::make_unique<Body>(a.body, a.body_fails);
    // The counter has to be fetched before b is moved into the response.
    if (reads != nullptr) *reads = b->reads;
    r.Body = std::move(b);
  }
  return r;
}

// Covers both ways to be accepted: the expected code itself and a match in the extra codes.
TEST(CheckError, AcceptedStatusesKeepTheBodyOpen) {
  Response ok = MakeAnswer({200, "data"});
  EXPECT_FALSE(CheckError(ok, true, 200));
  EXPECT_NE(ok.Body, nullptr);
  Response partial = MakeAnswer({206, "data"});
  EXPECT_FALSE(CheckError(partial, true, 200, {206}));
  EXPECT_NE(partial.Body, nullptr);
}

// message is the expected Base.Message, not the full text; the loop adds the fixed prefix and the
// header values around it.
struct StatusCase {
  std::string name;
  Answer answer;
  bool body_expected;
  std::vector<int> extra;
  std::string message;
  std::string code;
  std::string ec;  // the server error's EC field
};

TEST(CheckError, TurnsUnwantedAnswersIntoServerErrors) {
  // An ec of "0003-00000001" means the header's value survived because no document was decoded on
  // the unexpected-status route. An empty ec means that the body was unusable on the error route
  // or that the decoded document had no EC.
  const StatusCase cases[] = {
      {"HEAD 404 reads no body", {404, "ignored"}, false, {},
       "obx: unexpected status code error: StatusCode=404, ExpectedCodes=[200], RequestID=req-1", "", "0003-00000001"},
      {"500 with a body that is not JSON", {500, "<html>oops</html>"}, true, {}, "obx: server returned an invalid body",
       "", ""},
      {"500 with an empty body", {500, ""}, true, {}, "obx: server returned an invalid body", "", ""},
      {"500 whose body fails", {500, "x", true}, true, {}, "obx: server returned an empty body", "", ""},
      {"403 with an error document",
       {403, R"({"Code":"AccessDenied","Message":"denied","RequestId":"r","HostId":"h","EC":"0003-00000009"})"},
       true,
       {},
       "denied",
       "AccessDenied",
       "0003-00000009"},
      {"302 to a GET reads the body", {302, "moved"}, true, {204},
       "obx: unexpected status code error: StatusCode=302, ExpectedCodes=[200 204], RequestID=req-1, ResponseErr:moved",
       "", "0003-00000001"},
      {"302 with a JSON body takes its document", {302, R"({"Code":"Moved"})"}, true, {},
       R"(obx: unexpected status code error: StatusCode=302, ExpectedCodes=[200], RequestID=req-1, ResponseErr:{"Code":"Moved"})",
       "Moved", ""},
      // A document that names nothing: the status and the exchange instead
      // (the query left out, as it may carry a signature).
      {"404 whose document names nothing", {404, "{}"}, true, {},
       "obx: server returned HTTP 404 without error details for POST https://bkt.obx.example/k", "", ""},
      {"500 whose document is null", {500, "null"}, true, {},
       "obx: server returned HTTP 500 without error details for POST https://bkt.obx.example/k", "", ""},
      {"409 whose document names its EC only", {409, R"({"EC":"0017-1"})"}, true, {},
       "obx: server returned HTTP 409 without error details for POST https://bkt.obx.example/k", "", "0017-1"},
      // Any of Code, Message or RequestId keeps the document's own message.
      {"400 whose document names its request only", {400, R"({"RequestId":"r9"})"}, true, {}, "", "", ""},
      {"400 whose document names its code only", {400, R"({"Code":"Bad"})"}, true, {}, "", "Bad", ""},
      {"error status without a body", {503, nullptr}, true, {},
       "obx: unexpected status code error: StatusCode=503, ExpectedCodes=[200], RequestID=req-1", "", "0003-00000001"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::shared_ptr<int> reads;
    Response r = MakeAnswer(c.answer, &reads);
    // The expected code is 200 for all rows, so the ExpectedCodes list in a message is 200
    // followed by the row's extra codes.
    Error err = CheckError(r, c.body_expected, 200, c.extra);
    ASSERT_TRUE(err);
    EXPECT_EQ(r.Body, nullptr);  // closed
    const auto* s = AsError<ObxServerError>(err);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->Base.Message, c.message);
    // RequestID and EC in the outer text come from the headers, even in the 403 row, whose
    // document has "r" and "0003-00000009".
    EXPECT_EQ(err.Text(), "obx: request error:  Message=" + c.message + ", RequestID=req-1, EC=0003-00000001");
    EXPECT_EQ(s->Base.RequestUrl, "https://bkt.obx.example/k?uploadId=u1");
    EXPECT_EQ(s->Info.StatusCode, c.answer.status);
    EXPECT_EQ(s->Info.RequestID, "req-1");
    EXPECT_EQ(s->Info.ID2, "id2");
    EXPECT_EQ(s->Info.EcCode, "0003-00000001");
    EXPECT_EQ(s->Code, c.code);
    EXPECT_EQ(s->EC, c.ec);
    // A row that expects no body must still supply one: without it reads would be a null pointer
    // here. The count of 0 proves the body was closed unread.
    if (!c.body_expected) {
      EXPECT_EQ(*reads, 0);
    }
  }
}

TEST(ErrorTexts, AreWrittenAsSpecified) {
  // Values go by position: the empty string is Resource, which the text does not show.
  ErrorDocument doc{404, "NoSuchKey", "say \"hi\"\n", "rid", "hid", "", "0017-00000003"};
  EXPECT_EQ(doc.Text(),
            "obx: request error: StatusCode=404, Code=NoSuchKey, Message=\"say \\\"hi\\\"\\n\", RequestID=rid, "
            "HostID=hid, EC=0017-00000003");
  UnexpectedStatusCodeError un{301, {200}, "r1", "", {}};
  EXPECT_EQ(un.Text(), "obx: unexpected status code error: StatusCode=301, ExpectedCodes=[200], RequestID=r1");

  Error cause = Error::New("boom");
  Error e = NewClientError("input is nil. ", cause);
  EXPECT_EQ(e.Text(), "obx: request error:  Message=input is nil. , RequestID=, EC=");
  // The cause is reachable through the Error but is not written into its text, which is why "boom"
  // is absent above.
  EXPECT_TRUE(e.Cause().SameAs(cause));
}

// SameAs shows that two calls return the same error, and IsError must still find it beneath a
// wrapping context.
TEST(FixedErrors, AreSharedClientErrors) {
  EXPECT_TRUE(errs::InputIsNil().SameAs(errs::InputIsNil()));
  EXPECT_TRUE(IsError(Wrap("ctx", errs::ReaderNotSupportSeek()), errs::ReaderNotSupportSeek()));
  EXPECT_EQ(AsError<ObxClientError>(errs::InvalidBucketNameDash())->Base.Message,
            "invalid bucket name, the bucket name can be neither starting with '-' nor ending with '-'");
  EXPECT_EQ(errs::InvalidPartSize().Text(),
            "obx: request error:  Message=invalid part size, the size must be [5242880, 5368709120], RequestID=, EC=");
}

// Compares the dumped text, so key order counts. The header name is added in lower case to show
// that it is made canonical. An empty ID2 is still written inside RequestInfo, while empty HostID,
// Resource and EC are dropped.
TEST(ObxServerError, WritesItsJsonForm) {
  ObxServerError e;
  e.Base = {"denied", "https://b.h/k", "0003-1", "r1"};
  e.Info.StatusCode = 403;
  e.Info.RequestID = "r1";
  e.Info.Header.Add("x-obx-request-id", "r1");
  e.Code = "AccessDenied";
  e.Key = "k";
  EXPECT_EQ(ToJson(e).dump(),
            R"({"ObxError":{"Message":"denied","RequestUrl":"https://b.h/k","EcCode":"0003-1","ReqID":"r1"},)"
            R"("RequestInfo":{"RequestID":"r1","ID2":"","StatusCode":403,"EcCode":"","Header":{"X-Obx-Request-Id":["r1"]}},)"
            R"("Code":"AccessDenied","Key":"k"})");
}

// Unknown keys such as "Extra" are ignored whatever their type, but a known key with a number
// fails the whole document. An empty text fails too, unlike the JSON null in the table above.
TEST(ParseErrorDocument, ReadsKeysWithoutRegardToCase) {
  auto doc = ParseErrorDocument(R"({"code":"A","message":"m","requestid":"r","Extra":1})", 400);
  ASSERT_TRUE(doc.has_value());
  EXPECT_EQ(doc->Code, "A");
  EXPECT_EQ(doc->Message, "m");
  EXPECT_EQ(doc->RequestID, "r");
  EXPECT_EQ(doc->StatusCode, 400);
  EXPECT_FALSE(ParseErrorDocument(R"({"Code":5})", 400).has_value());
  EXPECT_FALSE(ParseErrorDocument("[1]", 400).has_value());
  EXPECT_FALSE(ParseErrorDocument("", 400).has_value());
}

}  // namespace
}  // namespace zarn::obx
