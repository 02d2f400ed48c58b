/*
 * Exercises the typed call layer against scripted invokers: a request record is encoded to JSON,
 * sent under the operation's target, and the answer decoded into the response record. Each test
 * scripts its answers first, then calls, then inspects either the result or what the invoker
 * recorded. Failures are checked by text as well, since each layer puts its own prefix in front of
 * the cause.
 */
#include "internal/apis/call.h"
#include "internal/apis/call_raw.h"

#include <gtest/gtest.h>

#include "internal/apis/errors.h"
#include "internal/apis/testing_fakes.h"
#include "base/reflect/record_codec.h"

namespace zarn::apis {
namespace {

// Both fields are dropped when empty, so a default request encodes to an empty object.
struct ListReq {
  std::optional<int64_t> PageSize;
  std::string ProjectName;
};
ZARN_RECORD(ListReq, ZARN_FIELD(PageSize, "PageSize", kOmitEmpty), ZARN_FIELD(ProjectName, "ProjectName", kOmitEmpty));
ZARN_RECORD_CODEC(ListReq);

// The zero default is what a caller sees when the answer is null and no field gets decoded.
struct ListResp {
  int64_t TotalCount = 0;
  std::vector<std::string> Items;
};
ZARN_RECORD(ListResp, ZARN_FIELD(TotalCount, "TotalCount"), ZARN_FIELD(Items, "Items"));
ZARN_RECORD_CODEC(ListResp);

// The first string prefixes error texts; the last is the target that the scripted answers are
// keyed by.
const auto kListOp = NewOperation<ListReq, ListResp>("test.list_things", Road::kZarnAction, "ListThings");

// The unknown "Extra" key must not fail decoding, and the unset ProjectName must not reach the
// body, which is just {"PageSize": 1}.
TEST(CallTest, EncodesTheRequestInvokesAndDecodesTheAnswer) {
  ScriptedInvoker inv;
  inv.On("ListThings", nlohmann::json{{"TotalCount", 2}, {"Items", {"a", "b"}}, {"Extra", true}});
  auto r = Call(Ctx::Background(), inv, kListOp, ListReq{.PageSize = 1});
  ASSERT_TRUE(r) << r.error().Text();
  EXPECT_EQ(r->TotalCount, 2);
  EXPECT_EQ(r->Items, (std::vector<std::string>{"a", "b"}));
  ASSERT_EQ(inv.Calls().size(), 1u);
  EXPECT_EQ(inv.Calls()[0].protocol, "zarn_action");
  EXPECT_EQ(inv.Calls()[0].target, "ListThings");
  EXPECT_EQ(inv.Calls()[0].body, (nlohmann::json{{"PageSize", 1}}));
}

// An empty request must still travel as a JSON object, not as null, and a null answer decodes to a
// default response. ToMap makes the same conversion from null to {}.
TEST(CallTest, AnEmptyRequestAndANullAnswerStillWork) {
  ScriptedInvoker inv;
  inv.On("ListThings", nlohmann::json());  // null
  auto r = Call(Ctx::Background(), inv, kListOp, ListReq{});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->TotalCount, 0);
  EXPECT_TRUE(inv.Bodies("ListThings").at(0).is_object());
  EXPECT_TRUE(inv.Bodies("ListThings").at(0).empty());
  auto m = ToMap(nlohmann::json());
  ASSERT_TRUE(m);
  EXPECT_EQ(*m, nlohmann::json::object());
}

// The text builds up from the outside in: operation name, the wrapped "zarn: ListThings", then the
// platform error's own text. The code is not part of that text, so callers have to get it from the
// typed error.
TEST(CallTest, APlatformErrorStaysFindableBehindTheOperationName) {
  ScriptedInvoker inv;
  ResponseMetadataError rme;
  rme.Transport = "zarn";
  rme.Code = "OperationDenied.ServiceNotOpen";
  rme.Message = "service not open";
  inv.On("ListThings", Fail(Wrap("zarn: ListThings", MakeError(rme))));
  auto r = Call(Ctx::Background(), inv, kListOp, ListReq{});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Text(), "test.list_things: zarn: ListThings: zarn: API error: service not open");
  const auto* found = AsResponseMetadataError(r.error());
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(found->Code, "OperationDenied.ServiceNotOpen");
}

TEST(CallTest, AnAnswerThatDoesNotFitIsADecodeError) {
  ScriptedInvoker inv;
  const nlohmann::json answer = {{"TotalCount", "many"}};
  // Both calls below need this answer, hence Always rather than a single On.
  inv.Always("ListThings", answer);
  auto r = Call(Ctx::Background(), inv, kListOp, ListReq{});
  ASSERT_FALSE(r);
  // rfind with position 0 is a prefix test; the decoder's own wording after it is left open.
  EXPECT_EQ(r.error().Text().rfind("test.list_things: decode response: ", 0), 0u) << r.error().Text();

  auto raw = CallWithRaw(Ctx::Background(), inv, kListOp, ListReq{});
  ASSERT_TRUE(raw.error);
  EXPECT_FALSE(raw.response);
  EXPECT_EQ(raw.raw, answer) << "the raw answer comes back with the decode error";
}

// Covers success and a failing invoker; a decode failure, tested above, is the case where the raw
// answer comes back without a response.
TEST(CallTest, CallWithRawReturnsBothOrNeither) {
  ScriptedInvoker inv;
  inv.On("ListThings", nlohmann::json{{"TotalCount", 1}, {"Items", {"x"}}});
  auto ok = CallWithRaw(Ctx::Background(), inv, kListOp, ListReq{});
  ASSERT_FALSE(ok.error);
  ASSERT_TRUE(ok.response);
  EXPECT_EQ(ok.response->Items, std::vector<std::string>{"x"});
  EXPECT_EQ(ok.raw["TotalCount"], 1);

  inv.On("ListThings", Fail("offline"));
  auto bad = CallWithRaw(Ctx::Background(), inv, kListOp, ListReq{});
  ASSERT_TRUE(bad.error);
  EXPECT_EQ(bad.error.Text(), "test.list_things: offline");
  EXPECT_FALSE(bad.response);
  EXPECT_TRUE(bad.raw.is_null());
}

TEST(CallTest, StreamingHandsChunksOverAndWrapsACallbackError) {
  ScriptedInvoker inv;
  // One scripted stream for each of the two CallStreamIter calls below.
  for (int i = 0; i < 2; ++i) inv.OnStream("ListThings", {R"({"delta":"a"})", R"({"delta":"b"})"});
  std::vector<std::string> got;
  Error err = CallStreamIter(Ctx::Background(), inv, kListOp, ListReq{}, [&](const StreamEvent& e) -> Error {
    got.push_back(e.Data);
    // An empty Error tells the iteration to go on to the next chunk.
    return {};
  });
  EXPECT_FALSE(err);
  EXPECT_EQ(got, (std::vector<std::string>{R"({"delta":"a"})", R"({"delta":"b"})"}));

  const Error stop = Error::New("reader closed");
  err = CallStreamIter(Ctx::Background(), inv, kListOp, ListReq{}, [&](const StreamEvent&) { return stop; });
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Text(), "test.list_things: reader closed");
  // The prefix added to the text must not hide the callback's error: it still matches by identity.
  EXPECT_TRUE(IsError(err, stop));
}

// The refusal has to come before the wrapped invoker is reached, so it records no call.
TEST(CallTest, AnInvokerThatDoesNotStreamRefusesStreams) {
  auto inv = std::make_shared<ScriptedInvoker>();
  auto plain = WithoutStreaming(inv);
  EXPECT_FALSE(plain->Streams());
  Error err = CallStreamIter(Ctx::Background(), *plain, kListOp, ListReq{}, [](const StreamEvent&) { return Error(); });
  EXPECT_EQ(err.Text(), "test.list_things: streaming zarn_action/ListThings is not served by this invoker");
  EXPECT_TRUE(inv->Calls().empty());
}

// An empty transport falls back to "api", and an empty message drops the trailing colon as well.
TEST(ResponseMetadataErrorTest, TextWithAndWithoutTransportAndMessage) {
  EXPECT_EQ(ResponseMetadataError{}.ErrorText(), "api: API error");
  ResponseMetadataError e;
  e.Transport = "iam";
  e.Message = "denied";
  EXPECT_EQ(e.ErrorText(), "iam: API error: denied");
}

}  // namespace
}  // namespace zarn::apis
