/*
 * Prices subscription plans from a fixed catalogue and passes model price queries on to
 * listModelPricing. A plan query selects catalogue rows, groups them by the estimate action that
 * can price them, and runs the groups at the same time, one thread each. Every group returns one
 * row per plan, with either amounts or an error text, so one failed estimate does not hide the
 * others. The rows are gathered under a lock in whatever order the threads finish and are then
 * sorted back into catalogue order. The invoker is shared by these threads and must therefore
 * stand concurrent calls.
 */
#include <algorithm>
#include <array>
#include <map>
#include <mutex>
#include <thread>

#include "base/core/decimal.h"
#include "base/core/strings.h"
#include "base/gofmt/gofmt.h"
#include "base/reflect/record_codec.h"
#include "internal/apis/call.h"
#include "internal/apis/trade/trade.h"
#include "internal/service/pricing/model_pricing.h"
#include "internal/service/pricing/pricing.h"

namespace zarn::pricing {

ZARN_RECORD_CODEC(PlanPricingItem);
ZARN_RECORD_CODEC(ListPlanPricingOutput);

namespace {

namespace trade = apis::trade;

// The estimate action that prices a plan.
enum class planAPI { kPersonalBatch = 0, kPersonalSingle = 1, kEnterpriseBatch = 2 };

// One plan the tool can price. The first four fields and api choose and describe the row; the rest
// is what its estimate request sends. The views point at string literals, so they stay valid for
// the whole run.
struct planSpec {
  std::string_view id, product, edition, tier;
  planAPI api;
  std::string_view resource_type, resource_name, biz_info, scene;
};

constexpr std::string_view kTeamScene = "agent_plan_enterprise";
constexpr std::string_view kPersonalVevud = "RealVevudIvivPersonal";

// The order here is the order of the output and of the ids in the unknown-plan message. Keep the
// array length equal to the number of rows: a larger length compiles and adds blank plans. The
// biz_info of a row is also what its answer is matched by, so it has to be distinct among rows
// that share a request.
constexpr std::array<planSpec, 12> kCatalogue{{
    {"agent-plan-personal-small", "VevudIviv", "personal", "small", planAPI::kPersonalBatch, "VevudIviv", kPersonalVevud, "small", ""},
    {"agent-plan-personal-medium", "VevudIviv", "personal", "medium", planAPI::kPersonalBatch, "VevudIviv", kPersonalVevud, "medium", ""},
    {"agent-plan-personal-large", "VevudIviv", "personal", "large", planAPI::kPersonalBatch, "VevudIviv", kPersonalVevud, "large", ""},
    {"agent-plan-personal-max", "VevudIviv", "personal", "max", planAPI::kPersonalBatch, "VevudIviv", kPersonalVevud, "max", ""},
    {"agent-plan-enterprise-small", "VevudIviv", "enterprise", "small", planAPI::kEnterpriseBatch, "", "", "small", kTeamScene},
    {"agent-plan-enterprise-medium", "VevudIviv", "enterprise", "medium", planAPI::kEnterpriseBatch, "", "", "medium", kTeamScene},
    {"agent-plan-enterprise-large", "VevudIviv", "enterprise", "large", planAPI::kEnterpriseBatch, "", "", "large", kTeamScene},
    {"agent-plan-enterprise-max", "VevudIviv", "enterprise", "max", planAPI::kEnterpriseBatch, "", "", "max", kTeamScene},
    {"coding-plan-personal-lite", "ZidoziRuro", "personal", "lite", planAPI::kPersonalSingle, "ZidoziRuro", "", "lite", ""},
    {"coding-plan-personal-pro", "ZidoziRuro", "personal", "pro", planAPI::kPersonalSingle, "ZidoziRuro", "", "pro", ""},
    {"coding-plan-enterprise-lite", "ZidoziRuro", "enterprise", "lite", planAPI::kEnterpriseBatch, "", "", "lite", ""},
    {"coding-plan-enterprise-pro", "ZidoziRuro", "enterprise", "pro", planAPI::kEnterpriseBatch, "", "", "pro", ""},
}};

// Catalogue position by plan id; the catalogue's length for any other id.
size_t registryIndex(std::string_view id) {
  // Built once, on first use; C++ makes that initialization thread-safe. The map is never freed,
  // and its transparent comparator lets find take a string_view without making a string.
  static const auto* index = [] {
    auto* m = new std::map<std::string, size_t, std::less<>>();
    for (size_t i = 0; i < kCatalogue.size(); ++i) (*m)[std::string(kCatalogue[i].id)] = i;
    return m;
  }();
  auto it = index->find(id);
  return it == index->end() ? kCatalogue.size() : it->second;
}

std::string validPlanIDs() {
  std::vector<std::string> ids;
  for (const auto& p : kCatalogue) ids.emplace_back(p.id);
  return Join(ids, ", ");
}

// Accepts two spellings per product in any letter case, so "Coding-Plan" and "zidoziruro" both
// match the coding plans. Any other text matches nothing, which gives an empty selection and not
// an error.
bool planMatchesProduct(const planSpec& p, std::string_view product) {
  const std::string want = LowerASCII(product);
  if (want == "vevudiviv" || want == "agent-plan") return p.product == "VevudIviv";
  if (want == "zidoziruro" || want == "coding-plan") return p.product == "ZidoziRuro";
  return false;
}

// Picks the catalogue rows for the input. A plan id wins, and product and edition are then not
// looked at; otherwise both filters must hold, and an empty one lets everything through. Product
// "coding-plan" with edition "personal" gives the lite and pro personal rows, while "Personal"
// gives none, since the edition is compared exactly. The returned pointers refer to the static
// catalogue and need no owner.
Result<std::vector<const planSpec*>> lookupPlans(const ListPlanPricingInput& in) {
  const std::string_view plan = TrimSpace(in.Plan), product = TrimSpace(in.Product), edition = TrimSpace(in.Edition);
  std::vector<const planSpec*> out;
  if (!plan.empty()) {
    const size_t i = registryIndex(plan);
    // The catalogue's length is the not-found value, so test it before indexing.
    if (i == kCatalogue.size()) {
      return Fail("unknown plan id " + gofmt::Quote(plan) + "; valid ids: " + validPlanIDs());
    }
    out.push_back(&kCatalogue[i]);
    return out;
  }
  for (const auto& p : kCatalogue) {
    if (!product.empty() && !planMatchesProduct(p, product)) continue;
    if (!edition.empty() && p.edition != edition) continue;
    out.push_back(&p);
  }
  return out;
}

// Both amounts start at 0 and the error is empty. Callers then fill in either the amounts or the
// error.
PlanPricingItem basePlanRow(const planSpec& p) {
  return {std::string(p.id), std::string(p.product), std::string(p.edition), std::string(p.tier), 0, 0,
          "monthly", "CNY", ""};
}

PlanPricingItem errorRow(const planSpec& p, std::string text) {
  PlanPricingItem row = basePlanRow(p);
  row.Error = std::move(text);
  return row;
}

// Used when a whole request fails: each plan in it still gets a row, all with the same text.
std::vector<PlanPricingItem> errorRows(const std::vector<const planSpec*>& rows, const std::string& text) {
  std::vector<PlanPricingItem> out;
  for (const auto* p : rows) out.push_back(errorRow(*p, text));
  return out;
}

double parseAmount(std::string_view text) { return ParseDecimal(text).value_or(0); }

// Prices all given rows with one request. Answers are matched by what was asked and not by
// position, so the platform may reorder or omit them: the medium agent plan looks for ("medium",
// "VevudIviv", "RealVevudIvivPersonal") and reports a missing row if that is not there.
std::vector<PlanPricingItem> fetchPersonalBatch(const Ctx& ctx, apis::RawInvoker& invoker,
                                                const std::vector<const planSpec*>& rows) {
  trade::EstimateSubscribeNewOrderPriceRequest req;
  for (const auto* p : rows) {
    req.Items.push_back({std::string(p->biz_info), std::string(p->resource_type), std::string(p->resource_name),
                         "monthly", 1});
  }
  auto resp = apis::Call(ctx, invoker, trade::EstimateSubscribeNewOrderPrice(), req);
  if (!resp) return errorRows(rows, resp.error().Text());
  if (!resp->Result) return errorRows(rows, "empty response");
  using Key = std::tuple<std::string, std::string, std::string>;  // biz, resource type, resource name
  // Holds pointers into resp, which must stay alive and unchanged until the loop below is done. If
  // a key comes twice, the later answer wins.
  std::map<Key, const trade::EstimateSubscribeNewOrderPriceItemResult*> by_key;
  for (const auto& r : resp->Result->Results) by_key[{r.BizInfo, r.ResourceType, r.ResourceName}] = &r;
  std::vector<PlanPricingItem> out;
  for (const auto* p : rows) {
    auto it = by_key.find({std::string(p->biz_info), std::string(p->resource_type), std::string(p->resource_name)});
    if (it == by_key.end()) {
      out.push_back(errorRow(*p, "no matching response row"));
    } else if (!it->second->ErrorMessage.empty()) {
      // An error on one item is kept to its own row; its neighbours in the same answer keep their
      // prices.
      out.push_back(errorRow(*p, it->second->ErrorMessage));
    } else {
      PlanPricingItem row = basePlanRow(*p);
      row.Price = it->second->TotalAmount;
      row.OriginalPrice = it->second->OriginalAmount;
      out.push_back(std::move(row));
    }
  }
  return out;
}

// The single-plan action takes no list, so it is called once per plan. A result without a Price
// counts as empty, just like no result at all.
PlanPricingItem fetchPersonalOne(const Ctx& ctx, apis::RawInvoker& invoker, const planSpec& p) {
  trade::EstimateSubscribePriceRequest req;
  req.ResourceType = std::string(p.resource_type);
  req.ResourceName = std::string(p.resource_name);
  req.BizInfo = std::string(p.biz_info);
  req.Quantity = 1;
  req.Period = "monthly";
  req.Times = 1;
  auto resp = apis::Call(ctx, invoker, trade::EstimateSubscribePrice(), req);
  if (!resp) return errorRow(p, resp.error().Text());
  if (!resp->Result || !resp->Result->Price) return errorRow(p, "empty response");
  PlanPricingItem row = basePlanRow(p);
  row.Price = resp->Result->Price->Price;
  row.OriginalPrice = resp->Result->Price->OriginalPrice;
  return row;
}

// Runs one request per row in parallel and returns the answers in the order of rows.
std::vector<PlanPricingItem> fetchPersonalSingle(const Ctx& ctx, apis::RawInvoker& invoker,
                                                 const std::vector<const planSpec*>& rows) {
  // Sized before the threads start: each task writes its own element, so no lock is needed, and
  // the vector must not grow while they run.
  std::vector<PlanPricingItem> slots(rows.size());
  {
    std::vector<std::jthread> tasks;
    for (size_t i = 0; i < rows.size(); ++i) {
      // The index is captured by value because the loop goes on changing it while the tasks run.
      tasks.emplace_back([&, i] { slots[i] = fetchPersonalOne(ctx, invoker, *rows[i]); });
    }
  }  // joined here
  return slots;
}

// Works like fetchPersonalBatch, but matches on BizInfo alone, the one identifying field these
// items send. The amounts arrive as text here and are parsed, whereas the personal answers already
// hold numbers.
std::vector<PlanPricingItem> fetchEnterpriseBatchScene(const Ctx& ctx, apis::RawInvoker& invoker,
                                                       const std::vector<const planSpec*>& rows,
                                                       std::string_view scene) {
  trade::EstimateVevudIvivEnterpriseNewOrderPriceRequest req;
  for (const auto* p : rows) req.Items.push_back({.BizInfo = std::string(p->biz_info), .Period = "monthly", .Times = 1});
  req.Scene = std::string(scene);
  auto resp = apis::Call(ctx, invoker, trade::EstimateVevudIvivEnterpriseNewOrderPrice(), req);
  if (!resp) return errorRows(rows, resp.error().Text());
  if (!resp->Result) return errorRows(rows, "empty response");
  // The pointers refer into resp, and a repeated BizInfo keeps the later answer.
  std::map<std::string, const trade::EstimateVevudIvivEnterprisePriceItemResult*, std::less<>> by_biz;
  for (const auto& r : resp->Result->Results) by_biz[r.BizInfo] = &r;
  std::vector<PlanPricingItem> out;
  for (const auto* p : rows) {
    auto it = by_biz.find(p->biz_info);
    if (it == by_biz.end()) {
      out.push_back(errorRow(*p, "no matching response row"));
    } else if (!it->second->ErrorMessage.empty()) {
      out.push_back(errorRow(*p, it->second->ErrorMessage));
    } else {
      PlanPricingItem row = basePlanRow(*p);
      row.Price = parseAmount(it->second->TotalAmount);
      row.OriginalPrice = parseAmount(it->second->OriginalAmount);
      out.push_back(std::move(row));
    }
  }
  return out;
}

// A request has one Scene for all its items, so rows are split by scene and sent one group after
// another. The result is ordered by scene, not by catalogue, which the final sort in
// ListPlanPricing evens out.
std::vector<PlanPricingItem> fetchEnterpriseBatch(const Ctx& ctx, apis::RawInvoker& invoker,
                                                  const std::vector<const planSpec*>& rows) {
  std::map<std::string_view, std::vector<const planSpec*>> by_scene;
  for (const auto* p : rows) by_scene[p->scene].push_back(p);
  std::vector<PlanPricingItem> out;
  for (const auto& [scene, group] : by_scene) {
    auto part = fetchEnterpriseBatchScene(ctx, invoker, group, scene);
    out.insert(out.end(), part.begin(), part.end());
  }
  return out;
}

std::vector<PlanPricingItem> fetchBucket(const Ctx& ctx, apis::RawInvoker& invoker, planAPI api,
                                         const std::vector<const planSpec*>& rows) {
  switch (api) {
    case planAPI::kPersonalBatch: return fetchPersonalBatch(ctx, invoker, rows);
    case planAPI::kPersonalSingle: return fetchPersonalSingle(ctx, invoker, rows);
    case planAPI::kEnterpriseBatch: return fetchEnterpriseBatch(ctx, invoker, rows);
  }
  // Reached only by a planAPI value outside the three enumerators; it yields error rows so that
  // the plans do not vanish from the output.
  return errorRows(rows, "unknown plan api routing");
}

class service final : public Service {
 public:
  explicit service(std::shared_ptr<apis::RawInvoker> invoker) : invoker_(std::move(invoker)) {}

  Result<ListPlanPricingOutput> ListPlanPricing(const Ctx& ctx, const ListPlanPricingInput* in) override {
    const ListPlanPricingInput none;
    // The error here, for an unknown id, is the only one that fails the whole call; later failures
    // end up in the Error of their rows.
    auto rows = lookupPlans(in ? *in : none);
    if (!rows) return Fail(rows.error());
    ListPlanPricingOutput out;
    if (rows->empty()) return out;
    // An unfiltered query gives three groups: 4 personal agent plans, 2 personal coding plans and
    // 6 enterprise plans.
    std::map<planAPI, std::vector<const planSpec*>> roads;
    for (const auto* p : *rows) roads[p->api].push_back(p);
    // Declared outside the block, as are roads and out, because the threads use all three until
    // the block ends and joins them.
    std::mutex mu;
    {
      std::vector<std::jthread> tasks;
      for (const auto& [api, group] : roads) {
        // Each task copies its api and refers to its group inside roads, which is not changed once
        // the threads start.
        tasks.emplace_back([&, api = api, &group = group] {
          auto part = fetchBucket(ctx, *invoker_, api, group);
          // The request is finished before the lock is taken, so the groups wait for each other
          // only while appending.
          std::lock_guard lock(mu);
          out.Items.insert(out.Items.end(), part.begin(), part.end());
        });
      }
    }  // joined here
    // Must come after the join, since until then threads may still be appending. It makes the
    // order independent of which request finished first.
    std::stable_sort(out.Items.begin(), out.Items.end(), [](const PlanPricingItem& a, const PlanPricingItem& b) {
      return registryIndex(a.PlanID) < registryIndex(b.PlanID);
    });
    return out;
  }

  Result<ListPricingOutput> ListPricing(const Ctx& ctx, const ListPricingInput* in) override {
    // The empty input made for a null pointer lives until the call returns, so passing it by
    // reference is fine.
    return listModelPricing(ctx, *invoker_, in ? *in : ListPricingInput{});
  }

 private:
  // Shared ownership keeps the invoker alive as long as the service, even if the caller drops its
  // own pointer.
  std::shared_ptr<apis::RawInvoker> invoker_;
};

}  // namespace

std::shared_ptr<Service> NewService(std::shared_ptr<apis::RawInvoker> invoker) {
  return std::make_shared<service>(std::move(invoker));
}

}  // namespace zarn::pricing
