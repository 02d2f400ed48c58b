/*
 * Checks buying, renewing, the unpaid-order exit and the agreement lists without a network. The
 * order tests script answers by action name on a ScriptedInvoker, run Buy or Renew, and compare
 * the result or the error text. Many also compare the JSON body that was sent as a whole, so an
 * extra or missing key fails the test. Answers scripted twice for one action are used in order.
 * platformError and unpaidResult serve the failing cases: one makes the error, the other digs the
 * unpaid result out of it.
 */
#include "internal/service/vevudiviv/order.h"

#include <gtest/gtest.h>

#include "base/core/env.h"
#include "internal/apis/errors.h"
#include "internal/apis/testing_fakes.h"
#include "internal/output/exit.h"

namespace zarn::vevudiviv {
namespace {

using nlohmann::json;

const Ctx kCtx = Ctx::Background();

// A platform error whose raw answer is `raw`.
Result<json> platformError(std::string message, std::string raw) {
  // The message and the raw answer are set apart, so a case can have an order number without a
  // message or the reverse. The message shows up in the text after "API error: ".
  return Fail(apis::MakeError({.Transport = "zarn", .Code = "TradeFailed", .Message = std::move(message),
                               .RawResponse = std::move(raw)}));
}

// Null for a plain failure as well as for a payload without a result, which is how the tests tell
// the two kinds of failure apart. The pointer leads into the error's payload, so the error must
// outlive it.
const BuyResult* unpaidResult(const Error& err) {
  const auto* p = AsError<PaymentFailedError>(err);
  return p && p->Result ? &*p->Result : nullptr;
}

TEST(BuyPreview, TeamPriceIsOneSeatTimesTheCount) {
  apis::ScriptedInvoker inv;
  inv.On("EstimateVevudIvivEnterpriseNewOrderPrice",
         {{"Result", {{"Results", {{{"BizInfo", "small"}, {"TotalAmount", "99.5"}, {"OriginalAmount", "120"}}}}}}});
  auto r = Buy(kCtx, inv, "agent-plan-team", "small", 2, 3, true);
  ASSERT_TRUE(r) << r.error().Text();
  EXPECT_EQ(r->Status, "dry_run");
  EXPECT_EQ(r->Quantity, 3);
  // 99.5 times 3 seats; the original amount is 120 times 3. The two months do not enter the sum.
  EXPECT_DOUBLE_EQ(r->TotalAmountCNY, 298.5);
  EXPECT_DOUBLE_EQ(r->OriginalAmountCNY, 360);
  // The body holds no seat count, which is why the code has to multiply.
  EXPECT_EQ(inv.Bodies("EstimateVevudIvivEnterpriseNewOrderPrice").at(0),
            json::parse(R"({"Items":[{"BizInfo":"small","Period":"monthly","Times":2}],"Scene":"agent_plan_enterprise"})"));
  inv.Verify();
}

TEST(BuyPreview, TeamWithoutEntriesHasNoAmountsAndCodingTeamSendsNoScene) {
  apis::ScriptedInvoker inv;
  // The call succeeds with an empty list, so the preview must succeed too, with the amounts left
  // at 0.
  inv.On("EstimateVevudIvivEnterpriseNewOrderPrice", {{"Result", {{"Results", json::array()}}}});
  auto r = Buy(kCtx, inv, "coding-plan-team", "pro", 1, 2, true);
  ASSERT_TRUE(r) << r.error().Text();
  EXPECT_EQ(r->TotalAmountCNY, 0);
  // Looks for the key itself: an empty scene must be absent, not sent as "".
  EXPECT_FALSE(inv.Bodies("EstimateVevudIvivEnterpriseNewOrderPrice").at(0).contains("Scene"));
  inv.Verify();
}

TEST(BuyPreview, PersonalCodingPlanSendsAnEmptyResourceName) {
  apis::ScriptedInvoker inv;
  inv.On("EstimateSubscribePrice", {{"Result", {{"Price", {{"Price", 49.9}, {"OriginalPrice", 59}}}}}});
  auto r = Buy(kCtx, inv, "coding-plan", "pro", 1, 0, true);
  ASSERT_TRUE(r) << r.error().Text();
  EXPECT_DOUBLE_EQ(r->TotalAmountCNY, 49.9);
  EXPECT_DOUBLE_EQ(r->OriginalAmountCNY, 59);
  // Unlike the scene, an empty ResourceName must stay in the body. Quantity is 1 although Buy was
  // given 0.
  EXPECT_EQ(inv.Bodies("EstimateSubscribePrice").at(0),
            json::parse(R"({"ResourceType":"ZidoziRuro","ResourceName":"","BizInfo":"pro","Quantity":1,
                            "Period":"monthly","Times":1})"));
  inv.Verify();
}

TEST(RenewPreview, PersonalSendsOnlyTheInstanceAndLength) {
  apis::ScriptedInvoker inv;
  // The spaces around the tier are there to show that it is trimmed in the result.
  inv.On("ListSubscribeTrade", {{"Result", {{"InfoList", {{{"Status", "Running"}, {"BizInfo", " max "},
                                                           {"InstanceID", "i-1"}}}}}}});
  inv.On("EstimateSubscribePrice", {{"Result", {{"Price", {{"Price", 10}}}}}});
  auto r = Renew(kCtx, inv, "agent-plan", 3, {}, true);
  ASSERT_TRUE(r) << r.error().Text();
  EXPECT_EQ(r->Tier, "max");
  EXPECT_EQ(r->InstanceID, "i-1");
  EXPECT_EQ(r->TotalAmountCNY, 10);
  // Guards the four-key body: a resource or quantity field taken over from the purchase estimate
  // would fail here.
  EXPECT_EQ(inv.Bodies("EstimateSubscribePrice").at(0),
            json::parse(R"({"InstanceID":"i-1","Period":"monthly","Times":3,"IsRenew":true})"));
  // The lookup's filters for the agent plan; the fourth field of the request is empty and is not
  // sent.
  EXPECT_EQ(inv.Bodies("ListSubscribeTrade").at(0),
            json::parse(R"({"ResourceTypes":["VevudIviv"],"ResourceNames":["RealVevudIvivPersonal"],
                            "BizInfos":["small","medium","large","max"]})"));
  inv.Verify();
}

TEST(RenewPreview, TeamSumsTheEntriesAndTakesTheFirstSeatsTier) {
  apis::ScriptedInvoker inv;
  // "NaN" has to count as 0; taken as a number it would spoil the sum, which must be 10.
  inv.On("EstimateVevudIvivEnterprisePrice",
         {{"Result", {{"Results", {{{"SeatId", "a"}, {"BizInfo", ""}, {"TotalAmount", "10"}},
                                   {{"SeatId", "b"}, {"BizInfo", ""}, {"TotalAmount", "NaN"}}}}}}});
  // The first entry is a decoy: its ID has a trailing space and its tier is "max". Trimming IDs
  // before comparing would give that tier instead of "large".
  inv.On("ListSeatInfos", {{"Result", {{"Data", {{{"SeatID", "a "}, {"BizInfo", "max"}},
                                                 {{"SeatID", "a"}, {"BizInfo", " large "}}}}}}});
  auto r = Renew(kCtx, inv, "agent-plan-team", 1, {"a", "b"}, true);
  ASSERT_TRUE(r) << r.error().Text();
  EXPECT_EQ(r->TotalAmountCNY, 10);
  EXPECT_EQ(r->Tier, "large");
  EXPECT_EQ(r->Quantity, 2);
  // Scene is the fixed number for renewals and TradeScene the plan's text; swapping the two would
  // show here.
  EXPECT_EQ(inv.Bodies("EstimateVevudIvivEnterprisePrice").at(0),
            json::parse(R"({"Items":[{"SeatId":"a","Period":"monthly","Times":1},{"SeatId":"b","Period":"monthly","Times":1}],
                            "Scene":2,"TradeScene":"agent_plan_enterprise"})"));
  // Two seats are renewed, but the tier is asked for the first one alone.
  EXPECT_EQ(inv.Bodies("ListSeatInfos").at(0),
            json::parse(R"({"Filter":{"SeatIDs":["a"]},"Scene":"agent_plan_enterprise"})"));
  inv.Verify();
}

TEST(RenewPreview, AnEntryWithAnErrorFailsNamingItsSeat) {
  apis::ScriptedInvoker inv;
  // The first entry is fine and the second fails, so the test shows that an error later in the
  // list still fails the whole preview.
  inv.On("EstimateVevudIvivEnterprisePrice",
         {{"Result", {{"Results", {{{"SeatId", "a"}, {"BizInfo", ""}, {"TotalAmount", "10"}},
                                   {{"SeatId", "b"}, {"BizInfo", ""}, {"TotalAmount", ""}, {"ErrorMessage", "expired"}}}}}}});
  inv.On("ListSeatInfos", Fail(Error::New("down")));  // a failed lookup only leaves the tier empty
  auto r = Renew(kCtx, inv, "coding-plan-team", 1, {"a", "b"}, true);
  ASSERT_FALSE(r);
  // The error names seat b, the one at fault, and not the first seat of the list.
  EXPECT_EQ(r.error().Text(), "EstimateVevudIvivEnterprisePrice seat=b error: expired");
  inv.Verify();
}

// The first case puts a reclaimed entry, in lower case, before a running one: the running one must
// not rescue the renewal. The others cover an empty list and an ID made of spaces.
TEST(Renew, OnlyTheFirstSubscriptionCounts) {
  struct Case {
    json list;
    std::string want;
  } cases[] = {
      {json::array({{{"Status", "reclaimed"}, {"InstanceID", "i-1"}}, {{"Status", "Running"}, {"InstanceID", "i-2"}}}),
       "coding-plan subscription is reclaimed (already returned); cannot renew, run `zarncli plans buy` instead"},
      {json::array(), "no active coding-plan subscription to renew; run `zarncli plans buy --plan coding-plan ...` first"},
      {json::array({{{"Status", "Running"}, {"InstanceID", "  "}}}),
       "ListSubscribeTrade returned no InstanceID for coding-plan — server schema drift, please report"},
  };
  for (const auto& c : cases) {
    // Both roads share the lookup, so the texts must be equal. No estimate or renewal is scripted,
    // as the lookup has to stop them.
    for (bool dry_run : {true, false}) {
      apis::ScriptedInvoker inv;
      inv.On("ListSubscribeTrade", {{"Result", {{"InfoList", c.list}}}});
      auto r = Renew(kCtx, inv, "coding-plan", 1, {}, dry_run);
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().Text(), c.want);
      // The coding plan's filter is a list holding one empty name, which is not the same as an
      // empty list.
      EXPECT_EQ(inv.Bodies("ListSubscribeTrade").at(0)["ResourceNames"], json::array({""}));
      inv.Verify();
    }
  }
}

TEST(Buy, PersonalOrderPaidOrLeftAsPreOrder) {
  apis::ScriptedInvoker inv;
  inv.On("CreateSubscribeTrade", {{"Result", {{"OrderNumber", "O1"}, {"InstanceID", "i-9"}}}});
  // The second purchase gets this answer: the call succeeds, yet it names a pre-order only.
  inv.On("CreateSubscribeTrade", {{"Result", {{"PreOrderNumbers", "P1"}}}});
  auto paid = Buy(kCtx, inv, "agent-plan", "max", 2, 5, false);
  ASSERT_TRUE(paid) << paid.error().Text();
  EXPECT_EQ(paid->Status, "success");
  EXPECT_EQ(paid->InstanceID, "i-9");
  // Buy was given 5 seats for a personal plan; the result shows none and the body below says 1.
  EXPECT_EQ(paid->Quantity, 0);
  EXPECT_EQ(inv.Bodies("CreateSubscribeTrade").at(0),
            json::parse(R"({"ResourceType":"VevudIviv","ResourceName":"RealVevudIvivPersonal","BizInfo":"max",
                            "Quantity":1,"Period":"monthly","Times":2,"IsAutoPay":true,"EnableAutoRenew":false,
                            "AutoRenewTimes":1,"RemainAutoRenewNums":-1})"));
  auto pre = Buy(kCtx, inv, "agent-plan", "max", 2, 0, false);
  ASSERT_FALSE(pre);
  // The pre-order number takes the place of the order number in the text.
  EXPECT_EQ(pre.error().Text(), "payment failed (order_id=P1): auto-pay did not complete; got pre-order only");
  const BuyResult* r = unpaidResult(pre.error());
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->Status, "payment_failed");
  EXPECT_EQ(r->PreOrderNumbers, "P1");
  inv.Verify();
}

TEST(Buy, TeamOrderFailingWithAnOrderNumberIsUnpaid) {
  apis::ScriptedInvoker inv;
  // The seats succeed here and the order fails, the case in which seats exist without being paid
  // for.
  inv.On("CreateSeatInfo", {{"Result", {{"SeatIDs", {"s1", "s2"}}}}});
  // The raw answer is padded with spaces, as it is trimmed before it is parsed.
  inv.On("CreateVevudIvivEnterpriseTrade",
         platformError("balance too low", R"(  {"Result":{"OrderNumber":"O7"}}  )"));
  auto r = Buy(kCtx, inv, "coding-plan-team", "lite", 1, 2, false);
  ASSERT_FALSE(r);
  const BuyResult* got = unpaidResult(r.error());
  ASSERT_NE(got, nullptr) << r.error().Text();
  EXPECT_EQ(got->ErrorMessage, "balance too low");
  EXPECT_EQ(got->OrderNumber, "O7");
  // The seats were made before the failing call and must still be found in the payload.
  EXPECT_EQ(got->SeatIDs, (std::vector<std::string>{"s1", "s2"}));
  EXPECT_EQ(inv.Bodies("CreateSeatInfo").at(0),
            json::parse(R"({"ProjectName":"default","BizInfo":"lite","SeatCount":2})"));
  // Each seat has its own item, and the coding team edition sends no scene.
  EXPECT_EQ(inv.Bodies("CreateVevudIvivEnterpriseTrade").at(0),
            json::parse(R"({"Items":[{"SeatId":"s1","Period":"monthly","Times":1,"EnableAutoRenew":false},
                                     {"SeatId":"s2","Period":"monthly","Times":1,"EnableAutoRenew":false}],
                            "IsAutoPay":true})"));
  inv.Verify();
}

TEST(Buy, FailuresWithoutAnUnpaidOrder) {
  struct Case {
    const char* name;
    Result<json> seats;
    // Left unset where the purchase must stop at the seats, so that no order answer is scripted.
    std::optional<Result<json>> trade;
    std::string want;
  } cases[] = {
      {"trade error without order data", json{{"Result", {{"SeatIDs", {"s1"}}}}},
       platformError("denied", R"({"Result":{"OrderNumber":""}})"),
       "CreateVevudIvivEnterpriseTrade: trade.create_agent_plan_enterprise_trade: zarn: API error: denied"},
      {"raw answer that is not JSON", json{{"Result", {{"SeatIDs", {"s1"}}}}}, platformError("denied", "<html>"),
       "CreateVevudIvivEnterpriseTrade: trade.create_agent_plan_enterprise_trade: zarn: API error: denied"},
      {"no seats", json{{"Result", {{"ErrCode", "QuotaExceeded"}}}}, std::nullopt,
       "CreateSeatInfo returned no SeatIDs (errCode=\"QuotaExceeded\")"},
      {"seat call fails even with an order in its answer", platformError("no", R"({"Result":{"OrderNumber":"O"}})"),
       std::nullopt, "CreateSeatInfo: trade.create_seat_info: zarn: API error: no"},
  };
  for (auto& c : cases) {
    apis::ScriptedInvoker inv;
    inv.On("CreateSeatInfo", c.seats);
    if (c.trade) inv.On("CreateVevudIvivEnterpriseTrade", *c.trade);
    auto r = Buy(kCtx, inv, "agent-plan-team", "small", 1, 1, false);
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error().Text(), c.want) << c.name;
    // The texts alone would not prove it: none of these failures may carry an unpaid result, not
    // even the seat failure whose answer names an order.
    EXPECT_EQ(unpaidResult(r.error()), nullptr) << c.name;
    inv.Verify();
  }
  // Has no answers scripted: the bad quantities and the unknown plan are refused before a request
  // is made.
  apis::ScriptedInvoker none;
  EXPECT_EQ(Buy(kCtx, none, "agent-plan-team", "small", 1, 0, false).error().Text(),
            "team plan requires --quantity >= 1, got 0");
  EXPECT_EQ(Buy(kCtx, none, "agent-plan-team", "small", 1, 0, true).error().Text(),
            "team plan dry-run requires --quantity >= 1, got 0");
  EXPECT_EQ(Renew(kCtx, none, "other", 1, {}, false).error().Text(), "unsupported plan \"other\"");
}

TEST(Renew, TeamRenewalPaidAndPersonalRenewalUnpaid) {
  apis::ScriptedInvoker inv;
  inv.On("RenewVevudIvivEnterpriseTrade", {{"Result", {{"OrderNumber", "O2"}}}});
  // The same seat twice: the repeat is kept, so the quantity is 2 and the body has two items.
  auto team = Renew(kCtx, inv, "agent-plan-team", 2, {"a", "a"}, false);
  ASSERT_TRUE(team) << team.error().Text();
  EXPECT_EQ(team->Status, "success");
  // A paid renewal does not look up the tier, unlike the preview.
  EXPECT_EQ(team->Tier, "");
  EXPECT_EQ(team->Quantity, 2);
  EXPECT_EQ(inv.Bodies("RenewVevudIvivEnterpriseTrade").at(0),
            json::parse(R"({"Items":[{"SeatId":"a","Period":"monthly","Times":2},{"SeatId":"a","Period":"monthly","Times":2}],
                            "Scene":"agent_plan_enterprise","IsAutoPay":true})"));

  // The entry has no status, which passes the check for reclaimed subscriptions.
  inv.On("ListSubscribeTrade", {{"Result", {{"InfoList", {{{"BizInfo", "pro"}, {"InstanceID", "i-1"}}}}}}});
  // The failure names an instance and no order number. That is still an unpaid order, and i-2
  // replaces the i-1 found by the lookup.
  inv.On("RenewSubscribeTrade", platformError("", R"({"Result":{"InstanceID":"i-2"}})"));
  auto personal = Renew(kCtx, inv, "coding-plan", 1, {}, false);
  ASSERT_FALSE(personal);
  const BuyResult* got = unpaidResult(personal.error());
  ASSERT_NE(got, nullptr);
  EXPECT_EQ(got->InstanceID, "i-2");
  EXPECT_EQ(got->Tier, "pro");
  EXPECT_EQ(got->ErrorMessage, "trade.renew_subscribe: zarn: API error");  // no platform message: the whole text
  // The instance is not used as an order ID, so the text has no "order_id" part.
  EXPECT_EQ(personal.error().Text(), "payment failed: trade.renew_subscribe: zarn: API error");
  EXPECT_EQ(inv.Bodies("RenewSubscribeTrade").at(0),
            json::parse(R"({"InstanceID":"i-1","Period":"monthly","Times":1,"IsAutoPay":true})"));
  inv.Verify();
}

TEST(PaymentFailedExit, HintNamesTheOrderAndTheSeats) {
  Env env;
  // Overrides the order page, so the hints below do not depend on the default address.
  env.vars["ZARNCLI_ORDER_URL"] = "http://127.0.0.1:9/orders";
  struct Case {
    std::optional<BuyResult> result;
    // The first case has no result and so no hint. The next ones show the order number winning
    // over the pre-order number, the pre-order used alone, and seats without a number.
    std::string message, hint;
  } cases[] = {
      {std::nullopt, "payment failed (no order id surfaced)", ""},
      {BuyResult{.OrderNumber = "O1", .PreOrderNumbers = "P1", .ErrorMessage = "low balance"}, "low balance",
       "Order ID: O1; complete payment at http://127.0.0.1:9/orders"},
      {BuyResult{.PreOrderNumbers = "P1"}, "payment failed", "Order ID: P1; complete payment at http://127.0.0.1:9/orders"},
      {BuyResult{.SeatIDs = {"s1", "s2"}}, "payment failed",
       "complete payment at http://127.0.0.1:9/orders (Created seats: s1,s2; bound to the unpaid order above.)"},
  };
  for (const auto& c : cases) {
    // An unset case is passed as null, which is not the same as an empty result: that one would
    // still get the page in its hint.
    Error err = paymentFailedExit(c.result ? &*c.result : nullptr, env);
    const auto* ee = output::AsExitError(err);
    ASSERT_NE(ee, nullptr);
    EXPECT_EQ(ee->Code, 5);
    EXPECT_EQ(ee->Detail->Type, "payment_failed");
    EXPECT_EQ(ee->Detail->Message, c.message);
    EXPECT_EQ(ee->Detail->Hint, c.hint);
  }
  // A default payload has no result, so Text() must not try to read one.
  EXPECT_EQ(PaymentFailedError{}.Text(), "payment failed");
}

TEST(Agreements, PerPlanInOrder) {
  Env env;
  // Keeps the titles in the order returned, so the comparisons below check the sequence as well as
  // the set.
  auto titles = [&](std::string_view plan) {
    std::vector<std::string> out;
    for (const auto& a : AgreementsFor(plan, env)) out.push_back(a.Title);
    return out;
  };
  EXPECT_EQ(titles("agent-plan"),
            (std::vector<std::string>{"Halvex数据授权协议", "Zarn平台专用条款", "免责声明", "Orlim模型服务协议",
                                      "开源模型许可证", "语音模型服务协议", "Duvuror权益说明和产品专用条款"}));
  EXPECT_EQ(titles("coding-plan-team"),
            (std::vector<std::string>{"Zarn平台专用条款", "免责声明", "Orlim模型服务协议", "开源模型许可证",
                                      "Coding Plan企业版产品和服务专用条款"}));
  // An unknown key gives an empty list, not an error.
  EXPECT_TRUE(AgreementsFor("nope", env).empty());
  auto agent_team = AgreementsFor("agent-plan-team", env);
  // Asserted rather than expected, because the lines below index up to 6.
  ASSERT_EQ(agent_team.size(), 7u);
  EXPECT_EQ(agent_team[5].URL, AgreementsFor("coding-plan-team", env)[4].URL);  // the shared enterprise terms
  // Entries 4 and 6 are the voice and benefits documents; their addresses must end with the
  // language parameter.
  EXPECT_TRUE(agent_team[4].URL.ends_with("?lang=zh"));
  EXPECT_TRUE(agent_team[6].URL.ends_with("?lang=zh"));
}

}  // namespace
}  // namespace zarn::vevudiviv
