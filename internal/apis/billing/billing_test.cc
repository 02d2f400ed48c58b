/*
 * Pins down the wire form of the split-bill listing in both directions. One test encodes requests
 * and compares the whole JSON body; the other runs the operation through a scripted invoker and
 * checks how zero, missing and empty answers decode.
 */
#include "internal/apis/billing/billing.h"

#include <gtest/gtest.h>

#include "internal/apis/call.h"
#include "internal/apis/testing_fakes.h"

namespace zarn::apis::billing {
namespace {

using nlohmann::json;

TEST(BillingTableTest, AMonthQuerySendsOnlyThePeriodAndTheLimit) {
  // GroupPeriod 0 is dropped by kOmitEmpty, but Limit has no such flag and appears as 0.
  EXPECT_EQ(EncodeRequest(ListSplitBillDetailRequest{.BillPeriod = "2026-05"}),
            json::parse(R"({"BillPeriod":"2026-05","Limit":0})"));
  // Fields not set here, such as Project and InstanceNo, must be missing from the body, since the
  // whole objects are compared.
  EXPECT_EQ(EncodeRequest(ListSplitBillDetailRequest{.BillPeriod = "2026-05",
                                                     .GroupPeriod = 1,
                                                     .ExpenseDate = "2026-05-07",
                                                     .SplitItemID = "ep-1",
                                                     .Product = {"a"},
                                                     .IgnoreZero = 1,
                                                     .Limit = 300,
                                                     .Offset = 600,
                                                     .NeedRecordNum = 1}),
            json::parse(R"({"BillPeriod":"2026-05","GroupPeriod":1,"ExpenseDate":"2026-05-07","SplitItemID":"ep-1",
                            "Product":["a"],"IgnoreZero":1,"Limit":300,"Offset":600,"NeedRecordNum":1})"));
}

TEST(BillingTableTest, AnAbsentTotalIsToldFromZero) {
  // The answers are used up in the order they are scripted, one for each Call below.
  ScriptedInvoker inv;
  inv.On("ListSplitBillDetail", json::parse(R"({"Result":{"Total":0,"List":[]}})"));
  inv.On("ListSplitBillDetail", json::parse(R"({"Result":{"List":[{"BillPeriod":"2026-05","PayableAmount":"1.50",
      "BillDetailId":"d1","Extra":"x"}]}})"));
  inv.On("ListSplitBillDetail", json::object());
  auto zero = Call(Ctx::Background(), inv, ListSplitBillDetail(), ListSplitBillDetailRequest{});
  ASSERT_TRUE(zero) << zero.error().Text();
  // Both optionals are tested first, as reading through an unset one is undefined behaviour.
  ASSERT_TRUE(zero->Result && zero->Result->Total);
  EXPECT_EQ(*zero->Result->Total, 0);

  auto absent = Call(Ctx::Background(), inv, ListSplitBillDetail(), ListSplitBillDetailRequest{});
  ASSERT_TRUE(absent) << absent.error().Text();
  ASSERT_TRUE(absent->Result);
  EXPECT_FALSE(absent->Result->Total);
  ASSERT_EQ(absent->Result->List.size(), 1u);
  // Compared as text, so member order counts: BillDetailId comes last, as in the field table. The
  // unknown "Extra" is dropped, and empty fields are not written.
  EXPECT_EQ(reflect::ToJSON(absent->Result->List[0]).dump(),
            R"({"BillPeriod":"2026-05","PayableAmount":"1.50","BillDetailId":"d1"})");

  // The empty object is a successful answer without a Result, not a decode error.
  auto none = Call(Ctx::Background(), inv, ListSplitBillDetail(), ListSplitBillDetailRequest{});
  ASSERT_TRUE(none) << none.error().Text();
  EXPECT_FALSE(none->Result);
  inv.Verify();
}

}  // namespace
}  // namespace zarn::apis::billing
