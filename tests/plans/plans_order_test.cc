// `plans buy` and `plans renew` of the built binary in a signed-in HOME,
// against a fake gateway: the agreement gate, the preview, paid and unpaid
// orders.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "base/core/json_library.h"
#include "tests/common/temp_dir.h"
#include "tests/e2e/envelope.h"
#include "tests/e2e/runner.h"
#include "tests/fake/fake_server.h"
#include "tests/fixtures/gateway.h"
#include "tests/fixtures/signed_in_home.h"
#include "tests/plans/gateway_test_base.h"

namespace zarn {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

using fake::kJSON;
// The address is only compared as text in the hints of unpaid orders.
constexpr const char* kOrderPage = "http://127.0.0.1:1/orders";

// Tests script replies by action with On, start the binary with Run, and read back what was sent
// through Actions and BodyOf. The order page is set in the constructor, so it is in place before a
// test's first Run.
class PlansOrderTest : public PlansGatewayTest {
 protected:
  PlansOrderTest() { env_ = {{"ZARNCLI_ORDER_URL", kOrderPage}}; }
};

TEST_F(PlansOrderTest, WithoutYesTheGateListsTheAgreementsAndSendsOnlyTheEstimate) {
  On("EstimateSubscribePrice").Respond(200, R"({"Result":{"Price":{"Price":40,"OriginalPrice":50}}})", kJSON);
  // Odd case and blanks go in on purpose; the echo and next_step below must show agent-plan and
  // small, with the duration defaulting to 1.
  auto r = Run({"plans", "buy", "--plan", " Agent-Plan ", "--type", "SMALL"});
  ASSERT_EQ(r.exit_code, 0) << r;
  auto gate = json::parse(r.out);
  EXPECT_EQ(gate["status"], "agreement_required");
  // The gate hands back a complete command, built from the normalised values, that repeats the
  // purchase with --yes added.
  EXPECT_EQ(gate["next_step"], "zarncli plans buy --plan agent-plan --type small --duration 1 --yes");
  EXPECT_EQ(gate["echo"], json::parse(R"({"duration":1,"plan":"agent-plan","tier":"small"})"));
  EXPECT_EQ(gate["total_amount_cny"], 40);
  EXPECT_EQ(gate["original_amount_cny"], 50);
  // A personal plan has no seat count, so the key is absent rather than 1 or 0.
  EXPECT_FALSE(gate.contains("quantity"));
  std::vector<std::string> titles;
  for (const auto& a : gate["agreements"]) titles.push_back(a["title"]);
  EXPECT_EQ(titles, (std::vector<std::string>{"Halvex数据授权协议", "Zarn平台专用条款", "免责声明", "Orlim模型服务协议",
                                              "开源模型许可证", "语音模型服务协议", "Duvuror权益说明和产品专用条款"}));
  // The gate's keys print sorted.
  EXPECT_LT(r.out.find("\"agreements\""), r.out.find("\"confirm_text\""));
  EXPECT_LT(r.out.find("\"original_amount_cny\""), r.out.find("\"status\""));
  // Asking for the price is allowed before consent, but no order request may have gone out.
  EXPECT_EQ(Actions(), std::vector<std::string>{"EstimateSubscribePrice"});
}

TEST_F(PlansOrderTest, BadInputExitsTwoAndSendsNothing) {
  struct Case {
    std::vector<std::string> args;
    std::string message;
  } cases[] = {
      {{"plans", "buy", "--plan", "agent-plan", "--type", "lite"},
       "--type \"lite\" not allowed for --plan \"agent-plan\" (agent-plan* takes small/medium/large/max; coding-plan* "
       "takes lite/pro)"},
      {{"plans", "buy", "--plan", "agent-plan", "--type", "small", "--duration", "0"}, "--duration must be 1..12, got 0"},
      {{"plans", "buy", "--plan", "coding-plan-team", "--type", "pro"},
       "--quantity is required for team plans (>= 1), got 0"},
      {{"plans", "buy", "--plan", "team", "--type", "pro"},
       "--plan must be one of agent-plan / coding-plan / agent-plan-team / coding-plan-team, got \"team\""},
      {{"plans", "renew", "--plan", "coding-plan", "--seat-ids", "s1"},
       "--seat-ids only applies to team plans (agent-plan-team / coding-plan-team)"},
      {{"plans", "renew", "--plan", "agent-plan-team", "--seat-ids", " , ,"},
       "--seat-ids must contain at least one non-empty seat ID, got \", ,\""},
      {{"plans", "renew", "--plan", "agent-plan-team", "--duration", "13"}, "--duration must be 1..12, got 13"},
  };
  // The cases share exit code 2 and the type "validation"; only the message differs. A missing
  // --quantity is reported as 0, and the list " , ," is quoted after trimming.
  for (const auto& c : cases) {
    auto r = Run(c.args);
    EXPECT_EQ(r.exit_code, 2) << r;
    EXPECT_EQ(r.out, "");
    auto err = e2e::EnvelopeError(r);
    EXPECT_EQ(err["type"], "validation") << r;
    EXPECT_EQ(err["message"], c.message) << r;
  }
  // One check after the loop covers every case, so each input was refused before any request,
  // price estimates included.
  EXPECT_TRUE(server_.Requests().empty());
}

TEST_F(PlansOrderTest, DryRunWinsOverYes) {
  // The reply gives amounts as strings for one seat. With --quantity 3 the preview must print 99.5
  // * 3 = 298.5 and 120 * 3 = 360, as numbers.
  On("EstimateVevudIvivEnterpriseNewOrderPrice")
      .Respond(200, R"({"Result":{"Results":[{"BizInfo":"small","TotalAmount":"99.5","OriginalAmount":"120"}]}})",
               kJSON);
  auto r = Run({"--dry-run", "plans", "buy", "--plan", "agent-plan-team", "--type", "small", "--quantity", "3", "--yes"});
  ASSERT_EQ(r.exit_code, 0) << r;
  EXPECT_EQ(r.out,
            "{\n  \"status\": \"dry_run\",\n  \"plan\": \"agent-plan-team\",\n  \"tier\": \"small\",\n"
            "  \"duration\": 1,\n  \"quantity\": 3,\n  \"total_amount_cny\": 298.5,\n"
            "  \"original_amount_cny\": 360\n}\n");
  // Despite --yes, neither seats nor an order were requested.
  EXPECT_EQ(Actions(), std::vector<std::string>{"EstimateVevudIvivEnterpriseNewOrderPrice"});
}

TEST_F(PlansOrderTest, PersonalOrderPaidOrLeftAsPreOrder) {
  On("CreateSubscribeTrade")
      .Respond(200, R"({"Result":{"OrderNumber":"O1","InstanceID":"i-1"}})", kJSON);
  // The quantity of 5 has no effect on a personal plan: the request below carries 1 and the output
  // has no quantity.
  auto paid = Run({"plans", "buy", "--plan", "coding-plan", "--type", "pro", "--quantity", "5", "--yes"});
  ASSERT_EQ(paid.exit_code, 0) << paid;
  EXPECT_EQ(paid.out,
            "{\n  \"status\": \"success\",\n  \"plan\": \"coding-plan\",\n  \"tier\": \"pro\",\n  \"duration\": 1,\n"
            "  \"order_number\": \"O1\",\n  \"instance_id\": \"i-1\"\n}\n");
  // BodyOf returns the first request of the action, so it is read here for the paid purchase;
  // after the second run it would still give this one.
  auto sent = BodyOf("CreateSubscribeTrade");
  EXPECT_EQ(sent["ResourceName"], "");
  EXPECT_EQ(sent["RemainAutoRenewNums"], -1);
  EXPECT_EQ(sent["Quantity"], 1);

  // This reply has a pre-order number but no OrderNumber, which is what turns the same purchase
  // into payment_failed with exit code 5.
  On("CreateSubscribeTrade").Respond(200, R"({"Result":{"PreOrderNumbers":"P1"}})", kJSON);
  auto unpaid = Run({"plans", "buy", "--plan", "coding-plan", "--type", "pro", "--yes"});
  EXPECT_EQ(unpaid.exit_code, 5) << unpaid;
  EXPECT_EQ(unpaid.out, "");
  // The whole error object is compared, so an added or missing key fails the test too.
  EXPECT_EQ(e2e::EnvelopeError(unpaid),
            json({{"type", "payment_failed"},
                  {"message", "auto-pay did not complete; got pre-order only"},
                  {"hint", std::string("Order ID: P1; complete payment at ") + kOrderPage}}));
}

TEST_F(PlansOrderTest, TeamOrderRefusedWithAnOrderNumberNamesTheCreatedSeats) {
  // A team purchase takes two steps, seats first and then the trade, so the seats already exist
  // when the trade is refused.
  On("CreateSeatInfo").Respond(200, R"({"Result":{"SeatIDs":["s1","s2"]}})", kJSON);
  // The reply holds both an Error and a Result with an order number. The order exists but is
  // unpaid, so the outcome is payment_failed and the platform's message is passed on.
  On("CreateVevudIvivEnterpriseTrade")
      .Respond(200,
               R"({"ResponseMetadata":{"RequestId":"r","Error":{"Code":"BalanceNotEnough","Message":"balance is too low"}},)"
               R"("Result":{"OrderNumber":"O9"}})",
               kJSON);
  auto r = Run({"plans", "buy", "--plan", "agent-plan-team", "--type", "max", "--quantity", "2", "--yes"});
  EXPECT_EQ(r.exit_code, 5) << r;
  EXPECT_EQ(r.out, "");
  auto err = e2e::EnvelopeError(r);
  EXPECT_EQ(err["type"], "payment_failed");
  EXPECT_EQ(err["message"], "balance is too low");
  // The hint must name the order to pay and the seats tied to it, joined by a comma without a
  // blank.
  EXPECT_EQ(err["hint"], std::string("Order ID: O9; complete payment at ") + kOrderPage +
                             " (Created seats: s1,s2; bound to the unpaid order above.)");
  auto seats = BodyOf("CreateSeatInfo");
  EXPECT_EQ(seats["ProjectName"], "default");
  EXPECT_EQ(seats["Scene"], "agent_plan_enterprise");
  // The seat count comes from --quantity 2.
  EXPECT_EQ(seats["SeatCount"], 2);
}

TEST_F(PlansOrderTest, TeamOrderRefusedWithoutOrderDataIsAPlainFailure) {
  On("CreateSeatInfo").Respond(200, R"({"Result":{"SeatIDs":["s1"]}})", kJSON);
  // Here the error comes without an order number, so there is nothing left to pay and the failure
  // must not use exit code 5.
  On("CreateVevudIvivEnterpriseTrade")
      .Respond(200, fixtures::PlatformError("Oops", "nope", "r"), kJSON);
  auto r = Run({"plans", "buy", "--plan", "coding-plan-team", "--type", "lite", "--quantity", "1", "--yes"});
  EXPECT_NE(r.exit_code, 0) << r;
  EXPECT_NE(r.exit_code, 5) << r;
  EXPECT_EQ(r.out, "");
  // The message is built from the outside in: the command, the action, then the operation's own
  // name.
  EXPECT_NE(r.err.find("plans buy: CreateVevudIvivEnterpriseTrade: trade.create_agent_plan_enterprise_trade: "),
            std::string::npos)
      << r;
  // Unlike the refusal with an order number, this one does not mention the created seat.
  EXPECT_EQ(r.err.find("s1"), std::string::npos) << r;
  EXPECT_FALSE(BodyOf("CreateVevudIvivEnterpriseTrade").contains("Scene"));
}

TEST_F(PlansOrderTest, RenewalPreviewAndGate) {
  // The preview and the gate each look up the subscription and ask for a price, hence two answers
  // for both actions.
  On("ListSubscribeTrade")
      .Times(2)
      .Respond(200, R"({"Result":{"InfoList":[{"Status":"Running","BizInfo":"medium","InstanceID":"i-5"}]}})", kJSON);
  On("EstimateSubscribePrice").Times(2).Respond(200, R"({"Result":{"Price":{"Price":12.5}}})", kJSON);
  // No tier is passed: medium and i-5 in the output come from the running subscription.
  auto preview = Run({"--dry-run", "plans", "renew", "--plan", "agent-plan", "--duration", "2"});
  ASSERT_EQ(preview.exit_code, 0) << preview;
  EXPECT_EQ(preview.out,
            "{\n  \"status\": \"dry_run\",\n  \"plan\": \"agent-plan\",\n  \"tier\": \"medium\",\n  \"duration\": 2,\n"
            "  \"instance_id\": \"i-5\",\n  \"total_amount_cny\": 12.5\n}\n");
  // The whole body is compared. The duration of 2 travels as Times, and the instance identifies
  // what is renewed, so no tier is sent.
  EXPECT_EQ(BodyOf("EstimateSubscribePrice"),
            json::parse(R"({"InstanceID":"i-5","Period":"monthly","Times":2,"IsRenew":true,"ProjectName":"default"})"));

  auto gate = Run({"plans", "renew", "--plan", "agent-plan", "--duration", "2"});
  ASSERT_EQ(gate.exit_code, 0) << gate;
  auto g = json::parse(gate.out);
  EXPECT_EQ(g["next_step"], "zarncli plans renew --plan agent-plan --duration 2 --yes");
  EXPECT_EQ(g["tier"], "medium");
  // The reply has no OriginalPrice. The gate prints 0 for it, while the preview above leaves the
  // key out.
  EXPECT_EQ(g["original_amount_cny"], 0);
  EXPECT_EQ(g["echo"], json::parse(R"({"duration":2,"plan":"agent-plan","tier":"medium"})"));
}

TEST_F(PlansOrderTest, ReclaimedSubscriptionCannotBeRenewed) {
  // A running subscription follows the reclaimed one, yet the renewal is still refused. The
  // upper-case status also shows that case does not matter here.
  On("ListSubscribeTrade")
      .Respond(200,
               R"({"Result":{"InfoList":[{"Status":"RECLAIMED","InstanceID":"i-1"},{"Status":"Running","InstanceID":"i-2"}]}})",
               kJSON);
  auto r = Run({"plans", "renew", "--plan", "coding-plan", "--yes"});
  EXPECT_EQ(r.exit_code, 1) << r;
  EXPECT_EQ(r.out, "");
  EXPECT_NE(r.err.find("plans renew: coding-plan subscription is reclaimed (already returned); cannot renew, run "
                       "`zarncli plans buy` instead"),
            std::string::npos)
      << r;
  // Even with --yes the command stops after the lookup: no price request and no order.
  EXPECT_EQ(Actions(), std::vector<std::string>{"ListSubscribeTrade"});
}

// The fake answers the three price roads in reverse order of the catalogue:
// enterprise first, then the personal single estimates, the personal batch
// last; the rows still come out in catalogue order.
TEST_F(PlansOrderTest, PricingPlansKeepsCatalogueOrderAndConfinesAFailure) {
  // The handlers share these counters while the test itself is blocked in Run, so every access
  // goes through the mutex.
  std::mutex mu;
  std::condition_variable cv;
  int enterprise = 0, single = 0;
  // Holds a reply back until enough requests of an earlier road have arrived. The wait gives up
  // after 10 seconds, so a request that never comes delays the answer instead of hanging the test.
  auto after = [&](int& counter, int want) {
    std::unique_lock lock(mu);
    cv.wait_for(lock, 10s, [&] { return counter >= want; });
  };
  // The counter changes under the lock and all waiters are woken; each one then checks its own
  // target again.
  auto bump = [&](int& counter) {
    std::lock_guard lock(mu);
    ++counter;
    cv.notify_all();
  };
  // Two requests arrive, one for the agent plan and one for the coding plan, and both fail. They
  // are counted before the reply, which releases the single estimates.
  On("EstimateVevudIvivEnterpriseNewOrderPrice").Times(2).Handle([&](const fake::Request&) {
    bump(enterprise);
    return fake::Reply{.headers = kJSON,
                       .body = fixtures::PlatformError("X", "estimate down", "r")};
  });
  // Waits for both enterprise requests, then answers by tier: lite costs 10 without an original
  // price, pro costs 20 down from 25.
  On("EstimateSubscribePrice").Times(2).Handle([&](const fake::Request& req) {
    after(enterprise, 2);
    auto body = json::parse(req.body);
    bump(single);
    // The counter is raised before this reply leaves, so the counters alone do not order the
    // answers. The 100 ms here against 300 ms for the batch keeps the batch last.
    return fake::Reply{.headers = kJSON,
                       .body = body["BizInfo"] == "lite" ? R"({"Result":{"Price":{"Price":10}}})"
                                                         : R"({"Result":{"Price":{"Price":20,"OriginalPrice":25}}})",
                       .delay = 100ms};
  });
  // One request prices all four personal agent tiers, so a single reply carries four results.
  On("EstimateSubscribeNewOrderPrice").Handle([&](const fake::Request&) {
    after(single, 2);
    json results = json::array();
    for (const char* tier : {"small", "medium", "large", "max"}) {
      results.push_back({{"BizInfo", tier}, {"ResourceType", "VevudIviv"}, {"ResourceName", "RealVevudIvivPersonal"},
                         {"TotalAmount", 1}});
    }
    return fake::Reply{.headers = kJSON, .body = json{{"Result", {{"Results", results}}}}.dump(), .delay = 300ms};
  });
  auto r = Run({"pricing", "plans"});
  ASSERT_EQ(r.exit_code, 0) << r;
  auto items = json::parse(r.out)["items"];
  ASSERT_EQ(items.size(), 12u) << r;
  const char* ids[] = {"agent-plan-personal-small",   "agent-plan-personal-medium",   "agent-plan-personal-large",
                       "agent-plan-personal-max",     "agent-plan-enterprise-small",  "agent-plan-enterprise-medium",
                       "agent-plan-enterprise-large", "agent-plan-enterprise-max",    "coding-plan-personal-lite",
                       "coding-plan-personal-pro",    "coding-plan-enterprise-lite",  "coding-plan-enterprise-pro"};
  for (size_t i = 0; i < 12; ++i) {
    EXPECT_EQ(items[i]["plan_id"], ids[i]) << i;
    // Rows 4 to 7 are the agent plan's enterprise tiers and rows 10 and 11 the coding plan's. The
    // other six must carry no error, which shows the failure stays within its road.
    const bool failed = (i >= 4 && i <= 7) || i >= 10;
    EXPECT_EQ(items[i].contains("error"), failed) << items[i];
    if (failed) {
      EXPECT_NE(items[i]["error"].get<std::string>().find("estimate down"), std::string::npos) << items[i];
      // A failed row keeps a price of 0, so the error key is what tells it from a real price.
      EXPECT_EQ(items[i]["price"], 0);
    }
  }
  // Row 9 is coding-plan-personal-pro, priced 20 by the single estimate; it would differ if rows
  // followed the order of arrival.
  EXPECT_EQ(items[9]["price"], 20);
  EXPECT_EQ(items[9]["original_price"], 25);
  EXPECT_EQ(items[0]["currency"], "CNY");
}

TEST_F(PlansOrderTest, PricingPlansFilters) {
  // With a capital P the filter matches no row, although the ids contain "personal". That gives an
  // empty list and exit code 0, not an error.
  auto personal = Run({"pricing", "plans", "--edition", "Personal"});
  ASSERT_EQ(personal.exit_code, 0) << personal;
  EXPECT_EQ(personal.out, "{\n  \"items\": []\n}\n");
  // An unknown id exits with 1, unlike the 2 of the refused buy and renew flags, and the message
  // lists the valid ids.
  auto unknown = Run({"pricing", "plans", "--plan", "gold"});
  EXPECT_EQ(unknown.exit_code, 1) << unknown;
  EXPECT_EQ(unknown.out, "");
  EXPECT_NE(unknown.err.find("gold"), std::string::npos) << unknown;
  EXPECT_NE(unknown.err.find("; valid ids: agent-plan-personal-small, agent-plan-personal-medium, "),
            std::string::npos)
      << unknown;
  // Together with the check on the first two ids, finding the last one shows that the list runs to
  // the end of the catalogue.
  EXPECT_NE(unknown.err.find("coding-plan-enterprise-pro"), std::string::npos) << unknown;
  // Neither run asked for a price: both filters are settled from the catalogue alone.
  EXPECT_TRUE(server_.Requests().empty());
}

}  // namespace
}  // namespace zarn
