/*
 * Drives ListPlanPricing through a scripted invoker, so canned replies stand in for the pricing
 * calls and the assertions read the merged list. One test walks the full catalogue of twelve plans
 * and shows that a row which cannot be priced carries its own error while the listing as a whole
 * succeeds. The other narrows the list by product, edition or plan id, and shows that an unknown
 * plan id fails the whole call.
 */
#include <gtest/gtest.h>

#include "internal/apis/testing_fakes.h"
#include "internal/service/pricing/pricing.h"

namespace zarn::pricing {
namespace {

using nlohmann::json;

// There is no row for "max", so that plan must come back with "no matching response row". The
// "large" row has both a zero amount and an ErrorMessage, and the message must reach the item's
// Error.
const json kPersonalBatch = {{"Result",
                              {{"Results",
                                {{{"BizInfo", "small"}, {"ResourceType", "VevudIviv"}, {"ResourceName", "RealVevudIvivPersonal"}, {"TotalAmount", 40}, {"OriginalAmount", 50}},
                                 {{"BizInfo", "medium"}, {"ResourceType", "VevudIviv"}, {"ResourceName", "RealVevudIvivPersonal"}, {"TotalAmount", 80}},
                                 {{"BizInfo", "large"}, {"ResourceType", "VevudIviv"}, {"ResourceName", "RealVevudIvivPersonal"}, {"TotalAmount", 0}, {"ErrorMessage", "sold out"}}}}}}};

std::vector<std::string> ids(const ListPlanPricingOutput& out) {
  std::vector<std::string> v;
  for (const auto& i : out.Items) v.push_back(i.PlanID);
  return v;
}

TEST(ListPlanPricing, EveryRoadInCatalogueOrder) {
  auto inv = std::make_shared<apis::ScriptedInvoker>();
  inv->On("EstimateSubscribeNewOrderPrice", kPersonalBatch);
  inv->Always("EstimateSubscribePrice", {{"Result", {{"Price", {{"Price", 9.9}}}}}});
  // The reply depends on the body: requests with "Scene" fail and give the four agent enterprise
  // items (4 to 7) their error, while the others price the two coding enterprise items (10 and
  // 11).
  inv->AlwaysCall("EstimateVevudIvivEnterpriseNewOrderPrice", [](const Ctx&, const json& body) -> Result<json> {
    if (body.contains("Scene")) return Fail(Error::New("enterprise estimate down"));
    // Amounts may arrive as text. "199.00" must become 199, and "abc" must give price 0 with an
    // empty Error.
    return json{{"Result", {{"Results", {{{"BizInfo", "lite"}, {"TotalAmount", "199.00"}, {"OriginalAmount", ""}},
                                         {{"BizInfo", "pro"}, {"TotalAmount", "abc"}}}}}}};
  });
  auto out = NewService(inv)->ListPlanPricing(Ctx::Background(), nullptr);
  ASSERT_TRUE(out) << out.error().Text();
  ASSERT_EQ(out->Items.size(), 12u);
  const auto& items = out->Items;
  EXPECT_EQ(items[0].PlanID, "agent-plan-personal-small");
  EXPECT_EQ(items[0].Price, 40);
  EXPECT_EQ(items[0].OriginalPrice, 50);
  EXPECT_EQ(items[2].Error, "sold out");
  EXPECT_EQ(items[3].Error, "no matching response row");
  for (size_t i : {4, 5, 6, 7}) EXPECT_EQ(items[i].Error, "trade.estimate_agent_plan_enterprise_new_order_price: enterprise estimate down") << i;
  EXPECT_EQ(items[8].Price, 9.9);
  EXPECT_EQ(items[9].PlanID, "coding-plan-personal-pro");
  EXPECT_EQ(items[10].Price, 199);
  EXPECT_EQ(items[10].Error, "");
  EXPECT_EQ(items[11].Price, 0);
  EXPECT_EQ(items[11].Error, "");
  for (const auto& i : items) {
    EXPECT_EQ(i.Period, "monthly");
    EXPECT_EQ(i.Currency, "CNY");
  }
  // The two personal coding plans are priced by one call apiece, unlike the personal agent plans,
  // which share one batch reply.
  EXPECT_EQ(inv->Bodies("EstimateSubscribePrice").size(), 2u);
  for (const auto& b : inv->Bodies("EstimateSubscribePrice")) {
    EXPECT_EQ(b["ResourceName"], "");
    EXPECT_EQ(b["Quantity"], 1);
  }
  inv->Verify();
}

TEST(ListPlanPricing, Filters) {
  struct Case {
    ListPlanPricingInput in;
    // Product matches whatever its case, but "agent_plan" is another word and selects nothing.
    // Edition is case-sensitive, so "Personal" also gives an empty list and no error. A plan id is
    // trimmed and wins over a product that contradicts it.
    std::vector<std::string> want;
  } cases[] = {
      {{.Product = "Agent-Plan", .Edition = "personal"},
       {"agent-plan-personal-small", "agent-plan-personal-medium", "agent-plan-personal-large", "agent-plan-personal-max"}},
      {{.Product = "agent_plan"}, {}},
      {{.Edition = "Personal"}, {}},
      {{.Plan = " coding-plan-personal-pro ", .Product = "agent-plan"}, {"coding-plan-personal-pro"}},
  };
  for (const auto& c : cases) {
    auto inv = std::make_shared<apis::ScriptedInvoker>();
    inv->Allow("EstimateSubscribeNewOrderPrice", kPersonalBatch);
    inv->Allow("EstimateSubscribePrice", json{{"Result", {{"Price", {{"Price", 1}}}}}});
    auto out = NewService(inv)->ListPlanPricing(Ctx::Background(), &c.in);
    ASSERT_TRUE(out) << out.error().Text();
    EXPECT_EQ(ids(*out), c.want);
  }
  auto inv = std::make_shared<apis::ScriptedInvoker>();
  // Plan ids are compared with case, and the error lists the valid ids in catalogue order.
  ListPlanPricingInput unknown{.Plan = "agent-plan-personal-SMALL"};
  auto out = NewService(inv)->ListPlanPricing(Ctx::Background(), &unknown);
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error().Text(),
            "unknown plan id \"agent-plan-personal-SMALL\"; valid ids: agent-plan-personal-small, "
            "agent-plan-personal-medium, agent-plan-personal-large, agent-plan-personal-max, "
            "agent-plan-enterprise-small, agent-plan-enterprise-medium, agent-plan-enterprise-large, "
            "agent-plan-enterprise-max, coding-plan-personal-lite, coding-plan-personal-pro, "
            "coding-plan-enterprise-lite, coding-plan-enterprise-pro");
}

}  // namespace
}  // namespace zarn::pricing
