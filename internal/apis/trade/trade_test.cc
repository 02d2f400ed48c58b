/*
 * Checks how the trade domain's records and status names are converted, and how its operations
 * behave against a scripted invoker. The record tests drive the codec directly, with FromJSON for
 * answers and ToMap for requests. The call tests script an answer for one action, send a request
 * through Call or CallWithRaw, then look at the outcome and at the body the invoker recorded. Each
 * call test builds its own invoker, so no state passes between them.
 */
#include "internal/apis/trade/trade.h"

#include <gtest/gtest.h>

#include "base/reflect/record_codec.h"
#include "internal/apis/call_raw.h"
#include "internal/apis/errors.h"
#include "internal/apis/testing_fakes.h"

namespace zarn::apis::trade {
namespace {

using nlohmann::json;

// Two kinds of bad input are kept apart. Text that cannot be read becomes 0 without an error,
// while a JSON value of another type, or a number that is not a 64-bit integer, fails the decode.
// Times become whole seconds since 1970, rounded down: midnight at +08:00 is 1735689600 - 28800 =
// 1735660800, and half a second before 1970 is -1.
TEST(FlexInt64, DecodesNumbersTextsAndTimes) {
  struct Case {
    const char* name;
    std::string json_text;
    int64_t want;
    bool want_err;
  } cases[] = {
      {"number", "1700000000", 1700000000, false},
      {"negative number", "-5", -5, false},
      {"text of digits", R"("1700000000")", 1700000000, false},
      {"signed text", R"("+12")", 12, false},
      {"empty text", R"("")", 0, false},
      {"null", "null", 0, false},
      {"letters", R"("soon")", 0, false},
      {"time with offset", R"("2025-01-01T00:00:00+08:00")", 1735660800, false},
      {"time in UTC with a fraction", R"("2025-01-01T00:00:00.9Z")", 1735689600, false},
      {"fraction before 1970 rounds down", R"("1969-12-31T23:59:59.5Z")", -1, false},
      {"date only", R"("2025-01-01")", 0, false},
      {"time without a zone", R"("2025-01-01T00:00:00")", 0, false},
      {"blank around digits", R"(" 42")", 0, false},
      {"blank around a time", R"(" 2025-01-01T00:00:00Z")", 0, false},
      {"text beyond 64 bits", R"("9223372036854775808")", 0, false},
      {"largest number", "9223372036854775807", INT64_MAX, false},
      {"number beyond 64 bits", "9223372036854775808", 0, true},
      {"fraction", "1.5", 0, true},
      {"whole number with a fraction mark", "2.0", 0, true},
      {"exponent", "1e3", 0, true},
      {"bool", "true", 0, true},
      {"object", "{}", 0, true},
      {"list", "[1]", 0, true},
  };
  for (const auto& c : cases) {
    GetSeatInfoResult out;
    // The fragment is spliced in as it stands, so a case that means text carries its own quotes.
    auto parsed = json::parse(R"({"ExpiredTime":)" + c.json_text + "}");
    auto r = reflect::FromJSON(parsed, out);
    EXPECT_EQ(!r, c.want_err) << c.name;
    if (!c.want_err) {
      EXPECT_EQ(out.ExpiredTime.value, c.want) << c.name;
    }
  }
}

// Lookup ignores case and surrounding blanks, and an unmatched name gives 0. The two sets of names
// are separate: active is 2 for a seat but 0 for billing.
TEST(StatusNames, BothWays) {
  EXPECT_EQ(BillingStatusFromName("  Running "), 2);
  EXPECT_EQ(BillingStatusFromName("RECLAIMED"), 4);
  EXPECT_EQ(BillingStatusFromName("pending"), 1);
  EXPECT_EQ(BillingStatusFromName("expired"), 3);
  EXPECT_EQ(BillingStatusFromName("active"), 0);
  EXPECT_EQ(SeatStatusFromName("Idle"), 1);
  EXPECT_EQ(SeatStatusFromName(" active"), 2);
  EXPECT_EQ(SeatStatusFromName(""), 0);
  EXPECT_EQ(SeatStatusFromName("running"), 0);
  // The last entry of each array lies one past the highest known status, so the loops also check
  // that an out-of-range number is named Unknown.
  const char* billing[] = {"Unknown", "Pending", "Running", "Expired", "Reclaimed", "Unknown"};
  for (int i = 0; i <= 5; ++i) EXPECT_EQ(BillingStatusName(i), billing[i]) << i;
  const char* seat[] = {"Unknown", "Idle", "Active", "Unknown"};
  for (int i = 0; i <= 3; ++i) EXPECT_EQ(SeatStatusName(i), seat[i]) << i;
}

// Whole objects are compared, so a default value that loses its key fails the test, and so does an
// extra key.
TEST(TradeRequests, KeysWrittenAlsoWhenEmpty) {
  CreateSubscribeTradeRequest order;
  order.ResourceType = "ZidoziRuro";
  order.RemainAutoRenewNums = -1;
  EXPECT_EQ(*ToMap(order), json::parse(R"({"ResourceType":"ZidoziRuro","ResourceName":"","IsAutoPay":false,
                                           "EnableAutoRenew":false,"RemainAutoRenewNums":-1})"));

  EXPECT_EQ(*ToMap(EstimateVevudIvivEnterprisePriceRequest{}), json::parse(R"({"Items":[],"Scene":0})"));
  EXPECT_EQ(*ToMap(GrantSeatsRequest{}), json::parse(R"({"Datas":[],"ProjectName":""})"));
  EXPECT_EQ(*ToMap(EstimateSubscribePriceRequest{}),
            json::parse(R"({"ResourceType":"","ResourceName":"","BizInfo":""})"));
  EXPECT_EQ(*ToMap(ListSeatInfosRequest{}), json::parse(R"({"Filter":{}})"));
  EXPECT_EQ(*ToMap(EnterpriseTradeItem{}), json::parse(R"({"EnableAutoRenew":false})"));
}

TEST(TradeCalls, AnAnswerWithoutResultLeavesItAbsent) {
  ScriptedInvoker inv;
  inv.On("CreateSeatInfo", json::object());
  auto r = CallWithRaw(Ctx::Background(), inv, CreateSeatInfo(), CreateSeatInfoRequest{.ProjectName = "default"});
  ASSERT_FALSE(r.error) << r.error.Text();
  ASSERT_TRUE(r.response);
  // The response is present while its Result is not, so a caller has to test both.
  EXPECT_FALSE(r.response->Result);
  EXPECT_EQ(inv.Bodies("CreateSeatInfo").at(0), json::parse(R"({"ProjectName":"default"})"));
  inv.Verify();
}

TEST(TradeCalls, OneBadFieldFailsTheWholeRecordButKeepsTheRawAnswer) {
  ScriptedInvoker inv;
  const json answer = json::parse(R"({"Result":{"SeatID":"s1","ExpiredTime":true}})");
  inv.On("GetSeatInfo", answer);
  auto r = CallWithRaw(Ctx::Background(), inv, GetSeatInfo(), GetSeatInfoRequest{});
  ASSERT_TRUE(r.error);
  EXPECT_TRUE(r.error.Text().starts_with("trade.get_seat_info: decode response: ")) << r.error.Text();
  // The valid SeatID is not handed out in a half-filled record; only the undecoded answer in raw
  // remains.
  EXPECT_FALSE(r.response);
  EXPECT_EQ(r.raw, answer);
  inv.Verify();
}

TEST(TradeCalls, APlatformErrorStaysReachable) {
  ScriptedInvoker inv;
  inv.On("RenewSubscribeTrade", Fail(MakeError({.Transport = "zarn", .Code = "Denied", .Message = "no"})));
  auto r = Call(Ctx::Background(), inv, RenewSubscribeTrade(), RenewSubscribeTradeRequest{.IsAutoPay = true});
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().Text().starts_with("trade.renew_subscribe: ")) << r.error().Text();
  // The operation's prefix wraps the platform's error without hiding its type, so the code can
  // still be read.
  const auto* meta = AsResponseMetadataError(r.error());
  ASSERT_NE(meta, nullptr);
  EXPECT_EQ(meta->Code, "Denied");
  EXPECT_EQ(inv.Bodies("RenewSubscribeTrade").at(0), json::parse(R"({"IsAutoPay":true})"));
  inv.Verify();
}

}  // namespace
}  // namespace zarn::apis::trade
