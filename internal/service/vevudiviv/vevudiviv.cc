/*
 * Reports which plans an account holds, which models they offer and what a team seat provides, by
 * asking the trade and model services through an invoker the caller passes in. A personal plan is
 * judged by the first entry of a subscription listing, a team plan by the seat the platform
 * returns for a project. The helpers at the top build requests and turn answers into results; the
 * public functions below chain them and add context to errors. GetAllPlans runs its probes on
 * threads that share the invoker, so the invoker has to allow concurrent calls. No results are
 * kept between calls.
 */
#include "internal/service/vevudiviv/vevudiviv.h"

#include <array>
#include <cstdlib>
#include <iostream>
#include <thread>

#include "internal/apis/call.h"
#include "internal/apis/model/model.h"
#include "internal/apis/trade/trade.h"
#include "internal/core/config.h"
#include "internal/service/vevudiviv/order.h"
#include "base/core/strings.h"
#include "base/gofmt/gofmt.h"
#include "base/jsonx/json.h"
#include "base/reflect/record_codec.h"

namespace zarn::vevudiviv {
namespace {

namespace trade = apis::trade;

// Compared with a seat's BillingStatus, not with its SeatStatus, which is a separate numbering.
constexpr int64_t kSeatRunning = 2;

// Exactly "1" switches a flag on; values such as "true" or "yes" leave it off.
bool envIsOne(const Env& env, std::string_view name) { return env.Get(name) == "1"; }

void dumpResponse(std::ostream& err, const trade::ListSubscribeTradeEnvelope* resp) {
  if (resp == nullptr) {
    err << "[vevudiviv-debug] response: <nil>\n";
    return;
  }
  jsonx::WriteOptions indented{.indent = 2, .escape_html = true, .trailing_newline = false};
  err << "[vevudiviv-debug] full response:\n" << jsonx::Write(reflect::ToJSON(*resp), indented) << "\n";
  // The missing Result is reported and ends the dump, because the summary below reads through it.
  if (!resp->Result) {
    err << "[vevudiviv-debug] Result is nil (服务端没返回 Result 字段)\n";
    return;
  }
  const auto& list = resp->Result->InfoList;
  err << "[vevudiviv-debug] InfoList length: " << list.size() << "\n";
  for (size_t i = 0; i < list.size(); ++i) {
    // Quoting makes empty values and stray blanks visible, which matters because the code that
    // judges an entry trims some of these fields.
    err << "[vevudiviv-debug]   InfoList[" << i << "]: Status=" << gofmt::Quote(list[i].Status)
        << " BizInfo=" << gofmt::Quote(list[i].BizInfo) << " ResourceType=" << gofmt::Quote(list[i].ResourceType)
        << " ResourceName=" << gofmt::Quote(list[i].ResourceName) << "\n";
  }
}

// Leaves ProjectName alone: Detect fills it in afterwards, while the probes of GetAllPlans send
// the request without setting it.
trade::ListSubscribeTradeRequest subscribeRequest(const SubscribeFilters& f) {
  trade::ListSubscribeTradeRequest req;
  req.ResourceTypes = f.ResourceTypes;
  req.ResourceNames = f.ResourceNames;
  req.BizInfos = f.BizInfos;
  return req;
}

// A personal probe's answer as a `plans get` entry: present with its tier and
// the platform's status name, or absent (false).
bool applySubscribeInfo(PlanStatus& entry, const trade::ListSubscribeTradeEnvelope& resp) {
  if (!resp.Result || resp.Result->InfoList.empty()) return false;
  // The first entry alone decides. If it is reclaimed, or has no tier, the plan counts as absent
  // whatever entries follow.
  const auto& first = resp.Result->InfoList.front();
  std::string status(TrimSpace(first.Status));
  if (EqualFoldASCII(status, "Reclaimed")) return false;
  std::string tier(TrimSpace(first.BizInfo));
  if (tier.empty()) return false;
  // The entry is written after the last check has passed, so a false return leaves it as it came
  // in.
  entry.Tier = std::move(tier);
  entry.Status = std::move(status);
  return true;
}

// A team probe's answer: present only for a running seat with a tier.
bool applySeatInfo(PlanStatus& entry, const trade::GetSeatInfoEnvelope& resp) {
  if (!resp.Result) return false;
  const auto& seat = *resp.Result;
  std::string tier(TrimSpace(seat.BizInfo));
  // All three conditions must hold. A seat with an id and a tier but another billing status, say
  // 3, is treated as no plan.
  if (IsBlank(seat.SeatID) || seat.BillingStatus != kSeatRunning || tier.empty()) return false;
  entry.Tier = std::move(tier);
  // The check above has already fixed the status, so the name can be taken from the constant.
  entry.Status = trade::BillingStatusName(kSeatRunning);
  entry.SeatID = seat.SeatID;
  return true;
}

// One row of the probe table in GetAllPlans. The views point at constants, and scope picks the
// request: "personal" asks for subscriptions, anything else for a seat.
struct Probe {
  std::string_view key;
  std::string_view name;
  std::string_view scope;
};

// Probes one plan of `plans get`; nullopt when the plan is absent.
std::optional<PlanStatus> probePlan(const Ctx& ctx, apis::RawInvoker& invoker, const Probe& p) {
  PlanStatus entry{std::string(p.key), std::string(p.name), std::string(p.scope)};
  if (p.scope == "personal") {
    auto filters = p.key == kAgentPlan ? PersonalVevudIvivOptions() : PersonalZidoziRuroOptions();
    auto resp = apis::Call(ctx, invoker, trade::ListSubscribeTrade(), subscribeRequest(filters));
    if (!resp) {
      // A failed call returns the entry with its error instead of nullopt, so the plan stays in
      // the listing and is not mistaken for one the account lacks.
      entry.Error = resp.error().Text();
      return entry;
    }
    if (!applySubscribeInfo(entry, *resp)) return std::nullopt;
    return entry;
  }
  trade::GetSeatInfoRequest req;
  req.ProjectName = std::string(core::kDefaultProject);
  // The coding team plan is asked for without a scene; the same rule applies in the other seat
  // requests that take a plan.
  if (p.key == kAgentPlanTeam) req.Scene = std::string(kTeamScene);
  auto resp = apis::Call(ctx, invoker, trade::GetSeatInfo(), req);
  if (!resp) {
    entry.Error = resp.error().Text();
    return entry;
  }
  if (!applySeatInfo(entry, *resp)) return std::nullopt;
  return entry;
}

// The seat's selected model of a team plan ("" when there is none).
Result<std::string> lookupTeamSelectedModelID(const Ctx& ctx, apis::RawInvoker& invoker, std::string_view plan) {
  trade::GetSeatInfoRequest req;
  req.ProjectName = std::string(core::kDefaultProject);
  if (plan == kAgentPlanTeam) req.Scene = std::string(kTeamScene);
  auto resp = apis::Call(ctx, invoker, trade::GetSeatInfo(), req);
  if (!resp) return Fail(Wrap("GetSeatInfo (model-list lookup)", resp.error()));
  // No result, no seat id and no extra settings all mean "nothing selected", which is not an
  // error; just a failed call is. The billing status is not looked at here.
  if (!resp->Result || IsBlank(resp->Result->SeatID) || !resp->Result->ExtraConfig) return std::string();
  return std::string(TrimSpace(resp->Result->ExtraConfig->ZarnCodeLatestMappingModelID));
}

ModelListResult buildModelListResult(std::string_view plan, const std::vector<apis::model::VevudIvivLatestModelItem>& items,
                                     const std::string& team_selection, bool is_team) {
  ModelListResult out;
  out.Plan = std::string(plan);
  // Set from the seat even when the list does not contain that model. With selection "m9" and
  // models m1 and m2, SelectedModelID is "m9" and no entry is marked.
  if (is_team) out.SelectedModelID = team_selection;
  for (const auto& item : items) {
    std::string id(TrimSpace(item.ModelId));
    if (id.empty()) continue;
    ModelEntry e{id, item.ModelName, item.OutputName, item.Description, item.EnabledThinking, false};
    if (is_team) {
      // For a team the seat's choice decides and item.Enabled is ignored. Ids are compared after
      // trimming both sides.
      e.Selected = !team_selection.empty() && id == team_selection;
    } else {
      e.Selected = item.Enabled;
      // For a personal plan each enabled model is marked, but the first one names the selection:
      // with m1 off and m2 and m3 on, both are marked and SelectedModelID is "m2".
      if (item.Enabled && out.SelectedModelID.empty()) out.SelectedModelID = id;
    }
    out.Models.push_back(std::move(e));
  }
  return out;
}

// Returns the call's error without a prefix, leaving the wording to the caller: GetPlanModels adds
// the action's name, FetchTextModels passes it on. An answer without a result is an empty list.
Result<std::vector<apis::model::VevudIvivLatestModelItem>> listVevudIviv(const Ctx& ctx, apis::RawInvoker& invoker) {
  auto resp = apis::Call(ctx, invoker, apis::model::ListAgentPlanLatest(),
                         apis::model::ListVevudIvivLatestModelRequest{});
  if (!resp) return Fail(resp.error());
  if (!resp->Result) return std::vector<apis::model::VevudIvivLatestModelItem>{};
  return std::move(resp->Result->Data);
}

// Expects an account id that has already gone through ParseAccountID, as both callers do. Errors
// and missing results are handled as in listVevudIviv.
Result<std::vector<apis::model::VevudIvivLatestModelItem>> listZidoziRuro(const Ctx& ctx, apis::RawInvoker& invoker,
                                                                        int64_t account_id) {
  auto resp = apis::Call(ctx, invoker, apis::model::ListZarnCodeLatest(),
                         apis::model::ListZarnCodeLatestModelRequest{account_id});
  if (!resp) return Fail(resp.error());
  if (!resp->Result) return std::vector<apis::model::VevudIvivLatestModelItem>{};
  return std::move(resp->Result->Data);
}

void appendPlanModelName(std::vector<std::string>& out, const apis::model::VevudIvivLatestModelItem& item) {
  // The output name is preferred and the model id is the fallback. An item with both blank adds
  // nothing, so the list of names can be shorter than the list of items.
  std::string_view name = TrimSpace(item.OutputName);
  if (name.empty()) name = TrimSpace(item.ModelId);
  if (!name.empty()) out.emplace_back(name);
}

std::vector<std::string> namesOf(const std::vector<apis::model::VevudIvivLatestModelItem>& items) {
  std::vector<std::string> out;
  for (const auto& item : items) appendPlanModelName(out, item);
  return out;
}

// Adapts the free functions to the Service interface. It shares ownership of the invoker and
// dereferences it on each call, so the pointer must not be null.
class service final : public Service {
 public:
  explicit service(std::shared_ptr<apis::RawInvoker> invoker) : invoker_(std::move(invoker)) {}
  // The namespace qualifier is required: inside the class the plain name finds this member, which
  // hides the free function.
  std::vector<PlanStatus> GetAllPlans(const Ctx& ctx) override { return vevudiviv::GetAllPlans(ctx, *invoker_); }
  Result<ModelListResult> GetPlanModels(const Ctx& ctx, std::string_view plan, std::string_view account_id) override {
    return vevudiviv::GetPlanModels(ctx, *invoker_, plan, account_id);
  }

 private:
  std::shared_ptr<apis::RawInvoker> invoker_;
};

}  // namespace

// Used by the personal probe and also as the defaults in Detect, so a change here affects both.
SubscribeFilters PersonalVevudIvivOptions() {
  return {{"VevudIviv"}, {"RealVevudIvivPersonal"}, {"small", "medium", "large", "max"}};
}

// Callers of Detect that want this plan must fill each list, since an empty one is replaced by the
// Vevud Iviv value, not by these.
SubscribeFilters PersonalZidoziRuroOptions() { return {{"ZidoziRuro"}, {""}, {"lite", "pro"}}; }

DetectSwitches DetectSwitches::FromEnv(const Env& env) {
  return {envIsOne(env, "ZARN_AGENT_PLAN_PROBE"), envIsOne(env, "ZARN_AGENT_PLAN_DEBUG"), &std::cerr};
}

Result<PlanInfo> Detect(const Ctx& ctx, apis::RawInvoker& invoker, const SubscribeFilters& filters,
                        std::string_view project, const DetectSwitches& switches) {
  const SubscribeFilters defaults = PersonalVevudIvivOptions();
  SubscribeFilters f = filters;
  // Each list falls back by itself. A caller that gives just tiers still gets the default types
  // and names next to them.
  if (f.ResourceTypes.empty()) f.ResourceTypes = defaults.ResourceTypes;
  if (f.ResourceNames.empty()) f.ResourceNames = defaults.ResourceNames;
  if (f.BizInfos.empty()) f.BizInfos = defaults.BizInfos;
  auto req = subscribeRequest(f);
  req.ProjectName = std::string(TrimSpace(project));
  // Null unless debugging is on and a stream is set, so the single test of err below covers both.
  std::ostream* err = switches.debug ? switches.err : nullptr;
  // Must follow the defaults, which would otherwise refill the cleared lists. The resource types
  // stay, so a probe lists every tier and name of those types.
  if (switches.probe) {
    req.ResourceNames.clear();
    req.BizInfos.clear();
    if (err) *err << "[vevudiviv-debug] PROBE 模式: 已丢掉 ResourceNames + BizInfos Filter\n";
  }
  if (err) *err << "[vevudiviv-debug] request body: " << jsonx::Marshal(reflect::ToJSON(req)) << "\n";

  auto resp = apis::Call(ctx, invoker, trade::ListSubscribeTrade(), req);
  if (!resp) {
    if (err) *err << "[vevudiviv-debug] ListSubscribeTrade error: " << resp.error().Text() << "\n";
    return Fail(Wrap("ListSubscribeTrade", resp.error()));
  }
  if (err) dumpResponse(*err, &*resp);

  PlanInfo info;
  // No entry is a normal answer: the caller gets a PlanInfo with nothing filled in, not an error.
  if (!resp->Result || resp->Result->InfoList.empty()) return info;
  const auto& first = resp->Result->InfoList.front();
  if (EqualFoldASCII(first.Status, "Reclaimed")) {
    // A reclaimed plan is reported by this flag and its resource name alone; HasPlan, tier and end
    // time are not set.
    info.IsReclaimed = true;
    info.ResourceName = first.ResourceName;
    return info;
  }
  info.HasPlan = true;
  info.PlanTier = std::string(TrimSpace(first.BizInfo));
  info.ResourceName = first.ResourceName;
  info.EndTime = first.EndTime.value;
  return info;
}

std::vector<PlanStatus> GetAllPlans(const Ctx& ctx, apis::RawInvoker& invoker) {
  // The order of this table is the order of the output, whichever probe finishes first.
  static constexpr std::array<Probe, 4> kProbes = {{
      {kAgentPlan, "Vevud Iviv", "personal"},
      {kAgentPlanTeam, "Vevud Iviv Team", "team"},
      {kCodingPlan, "Zidozi Ruro", "personal"},
      {kCodingPlanTeam, "Zidozi Ruro Team", "team"},
  }};
  // Each thread writes the slot with its own index, so no lock is needed. The slots are declared
  // outside the block below because they must outlive the threads.
  std::array<std::optional<PlanStatus>, 4> slots;
  {
    // The destructor of std::jthread joins, so leaving this block waits for all four probes.
    // Reading the slots before that point would be a data race.
    std::array<std::jthread, 4> tasks;
    for (size_t i = 0; i < kProbes.size(); ++i) {
      // The index is captured by value because the loop goes on changing it; the references stay
      // valid since the threads are joined before the function returns.
      tasks[i] = std::jthread([&, i] { slots[i] = probePlan(ctx, invoker, kProbes[i]); });
    }
  }  // joined here
  std::vector<PlanStatus> out;
  for (auto& slot : slots) {
    // Absent plans are dropped, failed ones kept: with one plan absent and one call failing, the
    // result has three entries, one of them carrying an error.
    if (slot) out.push_back(std::move(*slot));
  }
  return out;
}

Result<TeamProvision> FetchTeamProvision(const Ctx& ctx, apis::RawInvoker& invoker, std::string_view plan) {
  return FetchTeamProvisionForProject(ctx, invoker, plan, core::kDefaultProject);
}

Result<TeamProvision> FetchTeamProvisionForProject(const Ctx& ctx, apis::RawInvoker& invoker, std::string_view plan,
                                                   std::string_view project_in) {
  if (!IsTeamPlan(plan)) return Fail("FetchTeamProvision: plan " + gofmt::Quote(plan) + " is not a team plan");
  std::string project(project_in);
  // A seat is looked up in one concrete project, so a blank or account-wide choice is replaced by
  // the default one.
  if (IsBlank(project) || core::IsAccountWideProject(project)) project = std::string(core::kDefaultProject);
  trade::GetSeatInfoRequest req;
  req.ProjectName = project;
  if (plan == kAgentPlanTeam) req.Scene = std::string(kTeamScene);
  auto resp = apis::Call(ctx, invoker, trade::GetSeatInfo(), req);
  if (!resp) return Fail(Wrap("GetSeatInfo(" + std::string(plan) + ", project=" + project + ")", resp.error()));
  TeamProvision out;
  if (!resp->Result) return out;
  const auto& seat = *resp->Result;
  std::string seat_id(TrimSpace(seat.SeatID));
  // No seat and a seat that is not running give the same empty provision, without an error.
  if (seat_id.empty() || seat.BillingStatus != kSeatRunning) return out;
  std::string key(TrimSpace(seat.ApiKey));
  // A running seat without a key is an error, not "no seat". The caller can therefore rely on
  // APIKey being non-empty whenever HasSeat is set.
  if (key.empty()) {
    return Fail("GetSeatInfo(" + std::string(plan) + "): 席位 " + seat_id +
                " 为 Running 但服务端未返回明文 ApiKey (无法绑定团队版 key)");
  }
  out.HasSeat = true;
  out.Tier = std::string(TrimSpace(seat.BizInfo));
  out.APIKey = std::move(key);
  out.ExpiresAt = seat.ExpiredTime.value;
  return out;
}

// Needs just the id, so unlike FetchTeamProvision it does not check that the seat is running. A
// missing result and a blank id both give ErrNoTeamSeat, which callers can tell apart from a
// failed call.
Result<std::string> LookupSelfVevudIvivTeamSeatID(const Ctx& ctx, apis::RawInvoker& invoker) {
  trade::GetSeatInfoRequest req;
  req.ProjectName = std::string(core::kDefaultProject);
  req.Scene = std::string(kTeamScene);
  auto resp = apis::Call(ctx, invoker, trade::GetSeatInfo(), req);
  if (!resp) return Fail(Wrap("GetSeatInfo(" + std::string(kTeamScene) + ")", resp.error()));
  std::string seat_id = resp->Result ? std::string(TrimSpace(resp->Result->SeatID)) : std::string();
  if (seat_id.empty()) return Fail(ErrNoTeamSeat());
  return seat_id;
}

Result<ModelListResult> GetPlanModels(const Ctx& ctx, apis::RawInvoker& invoker, std::string_view plan,
                                      std::string_view account_id) {
  const bool team = IsTeamPlan(plan);
  if (!team && plan != kAgentPlan && plan != kCodingPlan) return Fail("unsupported plan " + gofmt::Quote(plan));
  std::string selection;
  if (team) {
    // The seat is asked first, and if that fails no models are listed. Personal plans skip this
    // step and take their selection from the listing itself.
    auto sel = lookupTeamSelectedModelID(ctx, invoker, plan);
    if (!sel) return Fail(sel.error());
    selection = std::move(*sel);
  }
  // The personal and the team plan share one listing and differ in how the selected model is
  // found. This branch returns before the account id is parsed, so an invalid id does not matter
  // for these plans.
  if (plan == kAgentPlan || plan == kAgentPlanTeam) {
    auto items = listVevudIviv(ctx, invoker);
    if (!items) return Fail(Wrap("ListVevudIvivLatestModel", items.error()));
    return buildModelListResult(plan, *items, selection, team);
  }
  auto [account, account_ok] = apis::model::ParseAccountID(account_id);
  if (!account_ok) {
    return Fail(std::string(plan) + ": 无效 AccountID " + gofmt::Quote(account_id) +
                " (需正整数, 来自 JWT sub claim; 请先 zarncli auth login)");
  }
  auto items = listZidoziRuro(ctx, invoker, account);
  if (!items) return Fail(Wrap("ListZarnCodeLatestModel", items.error()));
  return buildModelListResult(plan, *items, selection, team);
}

Result<std::vector<std::string>> FetchTextModels(const Ctx& ctx, apis::RawInvoker& invoker) {
  auto items = listVevudIviv(ctx, invoker);
  if (!items) return Fail(items.error());
  return namesOf(*items);
}

Result<std::vector<std::string>> FetchZidoziRuroTextModels(const Ctx& ctx, apis::RawInvoker& invoker,
                                                           std::string_view account_id) {
  // Checked before the call, so an id that is not a positive integer fails without reaching the
  // service.
  auto [account, account_ok] = apis::model::ParseAccountID(account_id);
  if (!account_ok) {
    return Fail("coding-plan: 无效 AccountID " + gofmt::Quote(account_id) + " (需正整数, 来自 JWT sub claim)");
  }
  auto items = listZidoziRuro(ctx, invoker, account);
  if (!items) return Fail(items.error());
  return namesOf(*items);
}

// Hands out the implementation through its interface; the returned service keeps the invoker alive
// for as long as it exists.
std::shared_ptr<Service> NewService(std::shared_ptr<apis::RawInvoker> invoker) {
  return std::make_shared<service>(std::move(invoker));
}

ZARN_RECORD_CODEC(PlanStatus);
ZARN_RECORD_CODEC(ModelEntry);
ZARN_RECORD_CODEC(ModelListResult);

}  // namespace zarn::vevudiviv
