#include "internal/apis/call.h"

#include <gtest/gtest.h>

#include "internal/apis/errors.h"
#include "base/reflect/record_codec.h"

namespace zarn::apis {
namespace {

struct ListReq {
  std::optional<int64_t> PageSize;
  std::string ProjectName;
};
ZARN_RECORD(ListReq, ZARN_FIELD(PageSize, "PageSize", kOmitEmpty), ZARN_FIELD(ProjectName, "ProjectName", kOmitEmpty));
ZARN_RECORD_CODEC(ListReq);

struct ListResp {
  int64_t TotalCount = 0;
  std::vector<std::string> Items;
};
ZARN_RECORD(ListResp, ZARN_FIELD(TotalCount, "TotalCount"), ZARN_FIELD(Items, "Items"));
ZARN_RECORD_CODEC(ListResp);

// Records what it was asked and answers with a scripted result; also streams.
class FakeInvoker : public StreamingIterInvoker {
 public:
  Result<nlohmann::json> answer = nlohmann::json::object();
  std::vector<StreamEvent> chunks;
  std::string protocol, target;
  nlohmann::json body;
  int calls = 0;

  Result<nlohmann::json> Invoke(const Ctx&, const Protocol& p, const std::string& t,
                                const nlohmann::json& b) override {
    ++calls;
    protocol = p;
    target = t;
    body = b;
    return answer;
  }
  Error InvokeStreamIter(const Ctx&, const Protocol& p, const std::string& t, const nlohmann::json& b,
                         const StreamCallback& cb) override {
    ++calls;
    protocol = p;
    target = t;
    body = b;
    for (const auto& c : chunks) {
      if (Error err = cb(c)) return err;
    }
    return {};
  }
};

const auto kListOp = NewOperation<ListReq, ListResp>("test.list_things", "zarn_action", "ListThings");

TEST(CallTest, EncodesTheRequestInvokesAndDecodesTheAnswer) {
  FakeInvoker inv;
  inv.answer = nlohmann::json{{"TotalCount", 2}, {"Items", {"a", "b"}}, {"Extra", true}};
  auto r = Call(Ctx::Background(), inv, kListOp, ListReq{.PageSize = 1});
  ASSERT_TRUE(r) << r.error().Text();
  EXPECT_EQ(r->TotalCount, 2);
  EXPECT_EQ(r->Items, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(inv.protocol, "zarn_action");
  EXPECT_EQ(inv.target, "ListThings");
  EXPECT_EQ(inv.body, (nlohmann::json{{"PageSize", 1}}));
}

TEST(CallTest, AnEmptyRequestAndANullAnswerStillWork) {
  FakeInvoker inv;
  inv.answer = nlohmann::json();  // null
  auto r = Call(Ctx::Background(), inv, kListOp, ListReq{});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->TotalCount, 0);
  EXPECT_TRUE(inv.body.is_object());
  EXPECT_TRUE(inv.body.empty());
  auto m = ToMap(nlohmann::json());
  ASSERT_TRUE(m);
  EXPECT_EQ(*m, nlohmann::json::object());
}

TEST(CallTest, APlatformErrorStaysFindableBehindTheOperationName) {
  FakeInvoker inv;
  ResponseMetadataError rme;
  rme.Transport = "zarn";
  rme.Code = "OperationDenied.ServiceNotOpen";
  rme.Message = "service not open";
  inv.answer = Fail(Wrap("zarn: ListThings", MakeError(rme)));
  auto r = Call(Ctx::Background(), inv, kListOp, ListReq{});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Text(), "test.list_things: zarn: ListThings: zarn: API error: service not open");
  const auto* found = AsResponseMetadataError(r.error());
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(found->Code, "OperationDenied.ServiceNotOpen");
}

TEST(CallTest, AnAnswerThatDoesNotFitIsADecodeError) {
  FakeInvoker inv;
  inv.answer = nlohmann::json{{"TotalCount", "many"}};
  auto r = Call(Ctx::Background(), inv, kListOp, ListReq{});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Text().rfind("test.list_things: decode response: ", 0), 0u) << r.error().Text();

  auto raw = CallWithRaw(Ctx::Background(), inv, kListOp, ListReq{});
  ASSERT_TRUE(raw.error);
  EXPECT_FALSE(raw.response);
  EXPECT_EQ(raw.raw, inv.answer.value()) << "the raw answer comes back with the decode error";
}

TEST(CallTest, CallWithRawReturnsBothOrNeither) {
  FakeInvoker inv;
  inv.answer = nlohmann::json{{"TotalCount", 1}, {"Items", {"x"}}};
  auto ok = CallWithRaw(Ctx::Background(), inv, kListOp, ListReq{});
  ASSERT_FALSE(ok.error);
  ASSERT_TRUE(ok.response);
  EXPECT_EQ(ok.response->Items, std::vector<std::string>{"x"});
  EXPECT_EQ(ok.raw["TotalCount"], 1);

  inv.answer = Fail("offline");
  auto bad = CallWithRaw(Ctx::Background(), inv, kListOp, ListReq{});
  ASSERT_TRUE(bad.error);
  EXPECT_EQ(bad.error.Text(), "test.list_things: offline");
  EXPECT_FALSE(bad.response);
  EXPECT_TRUE(bad.raw.is_null());
}

TEST(CallTest, StreamingHandsChunksOverAndWrapsACallbackError) {
  FakeInvoker inv;
  inv.chunks = {{"", R"({"delta":"a"})"}, {"", R"({"delta":"b"})"}};
  std::vector<std::string> got;
  Error err = CallStreamIter(Ctx::Background(), inv, kListOp, ListReq{}, [&](const StreamEvent& e) -> Error {
    got.push_back(e.Data);
    return {};
  });
  EXPECT_FALSE(err);
  EXPECT_EQ(got, (std::vector<std::string>{R"({"delta":"a"})", R"({"delta":"b"})"}));

  const Error stop = Error::New("reader closed");
  err = CallStreamIter(Ctx::Background(), inv, kListOp, ListReq{}, [&](const StreamEvent&) { return stop; });
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Text(), "test.list_things: reader closed");
  EXPECT_TRUE(IsError(err, stop));
}

TEST(CallTest, StreamingInvokerIsFoundByARunTimeTest) {
  FakeInvoker inv;
  RawInvoker& raw = inv;
  EXPECT_NE(dynamic_cast<StreamingIterInvoker*>(&raw), nullptr);
}

TEST(ResponseMetadataErrorTest, TextWithAndWithoutTransportAndMessage) {
  EXPECT_EQ(ResponseMetadataError{}.ErrorText(), "api: API error");
  ResponseMetadataError e;
  e.Transport = "iam";
  e.Message = "denied";
  EXPECT_EQ(e.ErrorText(), "iam: API error: denied");
}

}  // namespace
}  // namespace zarn::apis
