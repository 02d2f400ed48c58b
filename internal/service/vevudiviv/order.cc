/*
 * Turns a plan key, a tier or seat list and a length into platform trade calls, and folds the
 * answers into one BuyResult. Buy and Renew refuse unknown plan keys, then pick one of eight
 * helpers by personal or team plan and by dry run. The dry-run helpers ask for a price and fill in
 * the amounts. The order helpers all end in finishOrder, which gives a paid result, an error whose
 * PaymentFailedError payload holds the unpaid result, or a plain error named after the call. No
 * state is kept between calls, so a renewal looks up its subscription anew each time.
 */
#include "internal/service/vevudiviv/order.h"

#include <algorithm>
#include <array>

#include "base/core/decimal.h"
#include "base/core/strings.h"
#include "base/gofmt/gofmt.h"
#include "base/hosts/hosts.h"
#include "base/jsonx/json.h"
#include "base/reflect/record_codec.h"
#include "internal/apis/call_raw.h"
#include "internal/apis/errors.h"
#include "internal/apis/trade/trade.h"
#include "internal/output/exit.h"
#include "internal/service/vevudiviv/vevudiviv.h"

namespace zarn::vevudiviv {

ZARN_RECORD_CODEC(BuyResult);
ZARN_RECORD_CODEC(Agreement);

namespace {

namespace trade = apis::trade;

constexpr std::string_view kMonthly = "monthly";
// Stands in as the error message when the call itself succeeded but named no order number, since
// the platform gives no message then.
constexpr std::string_view kPrepayOnly = "auto-pay did not complete; got pre-order only";

// The order numbers that a failed order call's answer may still carry.
struct FailedOrderNumbers {
  std::string OrderNumber;
  std::string PreOrderNumbers;
  // An instance alone, without either order number, is enough to count as an unpaid order.
  std::string InstanceID;
};
ZARN_RECORD(FailedOrderNumbers,
            ZARN_FIELD(OrderNumber, "OrderNumber"),
            ZARN_FIELD(PreOrderNumbers, "PreOrderNumbers"),
            ZARN_FIELD(InstanceID, "InstanceID"));
struct FailedOrderAnswer {
  // An unset Result and one whose three texts are empty are treated alike: neither counts as an
  // unpaid order.
  std::optional<FailedOrderNumbers> Result;
};
ZARN_RECORD(FailedOrderAnswer, ZARN_FIELD(Result, "Result"));
ZARN_RECORD_CODEC(FailedOrderNumbers);
ZARN_RECORD_CODEC(FailedOrderAnswer);

// A failed order call that still created an order: the platform answered
// with an error and, beside it, the numbers of the unpaid order.
struct TradeFailure {
  std::string order_number;
  std::string pre_order_numbers;
  std::string instance_id;
  std::string message;
};

// Works from the raw answer kept in the response metadata error, because the error's text does not
// carry the numbers. Gives nullopt for no error, another kind of error, a body that is not a JSON
// object, a missing Result or three empty texts. So {"Result":{"InstanceID":"i-2"}} yields a
// failure to pay, while {"Result":{"OrderNumber":""}} does not.
std::optional<TradeFailure> extractTradeFailure(const Error& err) {
  if (!err) return std::nullopt;
  const auto* meta = apis::AsResponseMetadataError(err);
  if (meta == nullptr) return std::nullopt;
  // The body may be something other than JSON, such as an HTML page; that must not hide the first
  // error, so it ends in nullopt and finishOrder reports the call's own failure.
  auto parsed = jsonx::Parse(TrimSpace(meta->RawResponse));
  if (!parsed || !parsed->is_object()) return std::nullopt;
  FailedOrderAnswer answer;
  if (auto r = reflect::FromJSON(*parsed, answer); !r || !answer.Result) return std::nullopt;
  const auto& n = *answer.Result;
  if (n.OrderNumber.empty() && n.PreOrderNumbers.empty() && n.InstanceID.empty()) return std::nullopt;
  // Without a platform message the error's whole text is used, so the person still learns why the
  // payment stopped.
  return TradeFailure{n.OrderNumber, n.PreOrderNumbers, n.InstanceID,
                      meta->Message.empty() ? err.Text() : meta->Message};
}

// Carries the result inside the error, so that a caller can recover the order numbers and seats
// with AsError instead of reading them out of the text.
Error paymentFailed(BuyResult result) {
  PaymentFailedError payload{std::move(result)};
  // The text is taken before the payload is moved. With both in one argument list the order is
  // unspecified, and Text() could read a result that was already emptied.
  std::string text = payload.Text();
  return Error::WithPayload(std::move(text), std::move(payload));
}

// Success with an order number, else an unpaid pre-order.
Result<BuyResult> settle(BuyResult result) {
  // A pre-order number does not count as paid. An answer with no numbers at all takes the same
  // failing road, with the same message.
  if (!result.OrderNumber.empty()) {
    result.Status = "success";
    return result;
  }
  result.Status = "payment_failed";
  result.ErrorMessage = std::string(kPrepayOnly);
  return Fail(paymentFailed(std::move(result)));
}

// The result of an order call that failed after creating an unpaid order.
Error unpaid(BuyResult result, const TradeFailure& f) {
  result.Status = "payment_failed";
  // Both order numbers are replaced even by empty texts; the results passed in here have none of
  // their own yet.
  result.OrderNumber = f.order_number;
  result.PreOrderNumbers = f.pre_order_numbers;
  // A renewal's result already holds the subscription's instance, so an empty one in the failure
  // must not wipe it. With i-1 in the result, a failure naming i-2 leaves i-2, and one naming none
  // leaves i-1.
  if (!f.instance_id.empty()) result.InstanceID = f.instance_id;
  result.ErrorMessage = f.message;
  return paymentFailed(std::move(result));
}

// Empty for the other plan keys, the coding team edition among them; requests for that edition
// then go out without a scene.
std::string teamScene(std::string_view plan) { return plan == kAgentPlanTeam ? std::string(kTeamScene) : ""; }

struct Resource {
  std::string type;
  std::string name;
};
// Any key other than the personal agent plan falls through to the second resource, so the plan
// must be checked before this is called, as Buy does.
Resource personalResource(std::string_view plan) {
  if (plan == kAgentPlan) return {"VevudIviv", "RealVevudIvivPersonal"};
  return {"ZidoziRuro", ""};
}

// Echoes the request into a fresh result. Status stays empty and the amounts zero until the caller
// sets them.
BuyResult baseResult(std::string_view plan, std::string_view tier, int64_t duration) {
  BuyResult r;
  r.Plan = std::string(plan);
  r.Tier = std::string(tier);
  r.Duration = duration;
  return r;
}

// The fields a personal order and its price estimate share.
template <class Req>
void fillPersonal(Req& req, std::string_view plan, std::string_view tier, int64_t duration) {
  // Shared so that the estimate asks about the same item the order will buy; a change here moves
  // both.
  const Resource res = personalResource(plan);
  req.ResourceType = res.type;
  req.ResourceName = res.name;
  req.BizInfo = std::string(tier);
  // A personal plan is bought once, so the quantity given to Buy never gets here.
  req.Quantity = 1;
  req.Period = std::string(kMonthly);
  // The period is one month, so the count of periods is the duration itself: 3 months go out as
  // "monthly" times 3.
  req.Times = duration;
}

// The outcome of an order call: an unpaid order when the failure names one,
// else the failure under `what`; on success the answer's numbers decide.
template <class Resp>
Result<BuyResult> finishOrder(const apis::RawCallResult<Resp>& call, BuyResult r, std::string_view what) {
  // The error is checked first because the response is dereferenced below, which is valid only for
  // a call that succeeded.
  if (call.error) {
    if (auto f = extractTradeFailure(call.error)) return Fail(unpaid(std::move(r), *f));
    return Fail(Wrap(what, call.error));
  }
  // An answer without a Result leaves the numbers empty, and settle then reports it as not paid
  // rather than as a success.
  if (call.response->Result) {
    const auto& answer = *call.response->Result;
    r.OrderNumber = answer.OrderNumber;
    r.PreOrderNumbers = answer.PreOrderNumbers;
    // The check is made at compile time, so answer types that have no InstanceID can still use
    // this template.
    if constexpr (requires { answer.InstanceID; }) r.InstanceID = answer.InstanceID;
  }
  return settle(std::move(r));
}

// Callers pass either the subscription (personal plans) or the seats (team plans), and null for
// the other. The tier starts empty and is filled here only from a subscription.
BuyResult newRenewResult(std::string_view plan, int64_t duration, const trade::SubscribeTradeInfo* sub,
                         const std::vector<std::string>* seat_ids) {
  BuyResult r = baseResult(plan, "", duration);
  if (sub != nullptr) {
    r.InstanceID = sub->InstanceID;
    // The platform's tier text may have spaces around it: " max " becomes "max".
    r.Tier = std::string(TrimSpace(sub->BizInfo));
  }
  if (seat_ids != nullptr && !seat_ids->empty()) {
    r.SeatIDs = *seat_ids;
    // Counts the list's entries, not distinct seats: {"a", "a"} gives 2, matching the two items
    // sent in the request.
    r.Quantity = static_cast<int64_t>(seat_ids->size());
  }
  return r;
}

// Team prices arrive as text. One that cannot be read, such as "" or "NaN", adds 0 instead of
// failing the preview.
double parseEnterpriseAmount(std::string_view text) { return ParseDecimal(text).value_or(0); }

Error unsupported(std::string_view plan) { return Error::New("unsupported plan " + gofmt::Quote(plan)); }

// --- The account's personal subscription. ---

Result<trade::SubscribeTradeInfo> lookupActivePersonalPlan(const Ctx& ctx, apis::RawInvoker& invoker,
                                                           std::string_view plan) {
  // The filters limit the list to this plan's own resource type, names and tiers, so that the
  // other personal plan is not renewed by mistake.
  const SubscribeFilters f = plan == kAgentPlan ? PersonalVevudIvivOptions() : PersonalZidoziRuroOptions();
  trade::ListSubscribeTradeRequest req{f.ResourceTypes, f.ResourceNames, f.BizInfos, ""};
  auto resp = apis::Call(ctx, invoker, trade::ListSubscribeTrade(), req);
  if (!resp) return Fail(Wrap("ListSubscribeTrade (renew lookup)", resp.error()));
  const std::string p(plan);
  // Must come before front() below, which is undefined on an empty list.
  if (!resp->Result || resp->Result->InfoList.empty()) {
    return Fail("no active " + p + " subscription to renew; run `zarncli plans buy --plan " + p + " ...` first");
  }
  // The first entry alone decides. If it is reclaimed, the renewal fails even when a running
  // subscription follows it.
  const auto& first = resp->Result->InfoList.front();
  // Compared without regard to case, so "reclaimed" is caught too. A missing status passes.
  if (EqualFoldASCII(first.Status, "Reclaimed")) {
    return Fail(p + " subscription is reclaimed (already returned); cannot renew, run `zarncli plans buy` instead");
  }
  // Stops here so that no renewal or estimate is sent for a blank instance; a text of spaces
  // counts as blank.
  if (IsBlank(first.InstanceID)) {
    return Fail("ListSubscribeTrade returned no InstanceID for " + p + " — server schema drift, please report");
  }
  return first;
}

// --- Previews. ---

void setAmounts(BuyResult& r, const trade::EstimateSubscribePriceEnvelope& env) {
  // Without a price the amounts stay 0 and the preview still succeeds; zero amounts are left out
  // of the JSON by kOmitEmpty.
  if (env.Result && env.Result->Price) {
    r.TotalAmountCNY = env.Result->Price->Price;
    r.OriginalAmountCNY = env.Result->Price->OriginalPrice;
  }
}

// One estimate call and no order. The result therefore has no order numbers and does not pass
// through settle, which would turn their absence into a payment failure.
Result<BuyResult> dryRunBuyPersonal(const Ctx& ctx, apis::RawInvoker& invoker, std::string_view plan,
                                    std::string_view tier, int64_t duration) {
  trade::EstimateSubscribePriceRequest req;
  fillPersonal(req, plan, tier, duration);
  auto resp = apis::Call(ctx, invoker, trade::EstimateSubscribePrice(), req);
  if (!resp) return Fail(Wrap("EstimateSubscribePrice", resp.error()));
  BuyResult r = baseResult(plan, tier, duration);
  r.Status = "dry_run";
  setAmounts(r, *resp);
  return r;
}

Result<BuyResult> dryRunBuyTeam(const Ctx& ctx, apis::RawInvoker& invoker, std::string_view plan,
                                std::string_view tier, int64_t duration, int64_t quantity) {
  // Checked before the call: the estimate carries no seat count, so the platform could not object
  // to a bad one, and the price would be multiplied by it.
  if (quantity < 1) return Fail("team plan dry-run requires --quantity >= 1, got " + std::to_string(quantity));
  trade::EstimateVevudIvivEnterpriseNewOrderPriceRequest req;
  // The single item stands for one seat of the tier; its price is scaled by the count further
  // down.
  req.Items.push_back({.BizInfo = std::string(tier), .Period = std::string(kMonthly), .Times = duration});
  req.Scene = teamScene(plan);
  auto resp = apis::Call(ctx, invoker, trade::EstimateVevudIvivEnterpriseNewOrderPrice(), req);
  if (!resp) return Fail(Wrap("EstimateVevudIvivEnterpriseNewOrderPrice", resp.error()));
  BuyResult r = baseResult(plan, tier, duration);
  r.Status = "dry_run";
  r.Quantity = quantity;
  // One item was sent, so the first entry is the one read. An empty list gives a preview without
  // amounts.
  if (resp->Result && !resp->Result->Results.empty()) {
    const auto& item = resp->Result->Results.front();
    // The call can succeed while the item itself fails, so the entry's own error has to be looked
    // at before its amounts.
    if (!item.ErrorMessage.empty()) {
      return Fail("EstimateVevudIvivEnterpriseNewOrderPrice item error: " + item.ErrorMessage);
    }
    const auto seats = static_cast<double>(quantity);
    // With a seat price of "99.5" and 3 seats the total is 298.5. The duration is already in the
    // request as Times and is not multiplied in again.
    r.TotalAmountCNY = parseEnterpriseAmount(item.TotalAmount) * seats;
    r.OriginalAmountCNY = parseEnterpriseAmount(item.OriginalAmount) * seats;
  }
  return r;
}

Result<BuyResult> dryRunRenewPersonal(const Ctx& ctx, apis::RawInvoker& invoker, std::string_view plan,
                                      int64_t duration) {
  // The estimate needs the instance, so the lookup comes first. Its errors are already worded for
  // the person and are passed on unwrapped.
  auto sub = lookupActivePersonalPlan(ctx, invoker, plan);
  if (!sub) return Fail(sub.error());
  // Only these four keys: a renewal is priced by its instance alone.
  const nlohmann::json body = {
      {"InstanceID", sub->InstanceID}, {"Period", kMonthly}, {"Times", duration}, {"IsRenew", true}};
  // Calls the invoker with a hand-made body instead of a typed request, which is why the null
  // check and the decoding are done here.
  auto answer = invoker.Invoke(ctx, apis::Road::kZarnAction, "EstimateSubscribePrice", body);
  if (!answer) return Fail(Wrap("EstimateSubscribePrice (renew)", answer.error()));
  BuyResult r = newRenewResult(plan, duration, &*sub, nullptr);
  r.Status = "dry_run";
  // A null answer is not an error; it gives a preview with the instance and tier but no amounts.
  if (!answer->is_null()) {
    auto env = apis::FromMap<trade::EstimateSubscribePriceEnvelope>(*answer);
    if (!env) return Fail(Wrap("EstimateSubscribePrice (renew): decode response", env.error()));
    setAmounts(r, *env);
  }
  return r;
}

// The tier of one team seat, or "" when it cannot be had.
std::string lookupTeamSeatTier(const Ctx& ctx, apis::RawInvoker& invoker, std::string_view plan,
                               const std::string& seat_id) {
  trade::ListSeatInfosRequest req;
  req.Filter.SeatIDs = {seat_id};
  // The seats of the agent team edition are asked for under their scene; for the coding team
  // edition the field stays unset.
  if (plan == kAgentPlanTeam) req.Scene = std::string(kTeamScene);
  auto resp = apis::Call(ctx, invoker, trade::ListSeatInfos(), req);
  // A failed lookup is swallowed on purpose: the tier is an extra in the preview and must not cost
  // the person the price.
  if (!resp || !resp->Result) return "";
  for (const auto& seat : resp->Result->Data) {
    // The ID must match exactly, so an entry for "a " is passed over when "a" was asked for. The
    // tier, in contrast, is trimmed.
    if (seat.SeatID == seat_id) return std::string(TrimSpace(seat.BizInfo));
  }
  return "";
}

Result<BuyResult> dryRunRenewTeam(const Ctx& ctx, apis::RawInvoker& invoker, std::string_view plan,
                                  int64_t duration, const std::vector<std::string>& seat_ids) {
  // Refused before any call, which also makes the front() below valid.
  if (seat_ids.empty()) return Fail("team renewal dry-run requires --seat-ids with at least one seat");
  trade::EstimateVevudIvivEnterprisePriceRequest req;
  // One item per given ID, repeats included, so the entries that come back are priced per seat.
  for (const auto& id : seat_ids) req.Items.push_back({.SeatId = id, .Period = std::string(kMonthly), .Times = duration});
  // Two scenes go out here: a fixed one that marks a renewal, and in TradeScene the plan's own
  // text, which other requests send as Scene.
  req.Scene = trade::kEnterpriseRenewScene;
  req.TradeScene = teamScene(plan);
  auto resp = apis::Call(ctx, invoker, trade::EstimateVevudIvivEnterprisePrice(), req);
  if (!resp) return Fail(Wrap("EstimateVevudIvivEnterprisePrice (renew)", resp.error()));
  BuyResult r = newRenewResult(plan, duration, nullptr, &seat_ids);
  r.Status = "dry_run";
  // The first seat's tier speaks for the whole list; when it cannot be found the tier stays empty.
  if (std::string tier = lookupTeamSeatTier(ctx, invoker, plan, seat_ids.front()); !tier.empty()) r.Tier = tier;
  if (resp->Result) {
    for (const auto& item : resp->Result->Results) {
      // One failing seat fails the whole preview, and the sum so far is dropped, since a total
      // without that seat would mislead.
      if (!item.ErrorMessage.empty()) {
        return Fail("EstimateVevudIvivEnterprisePrice seat=" + item.SeatId + " error: " + item.ErrorMessage);
      }
      // Added up rather than multiplied as in the purchase preview, because each entry already
      // belongs to one seat. Amounts "10" and "NaN" sum to 10.
      r.TotalAmountCNY += parseEnterpriseAmount(item.TotalAmount);
      r.OriginalAmountCNY += parseEnterpriseAmount(item.OriginalAmount);
    }
  }
  return r;
}

// --- Orders. ---

Result<BuyResult> buyPersonal(const Ctx& ctx, apis::RawInvoker& invoker, std::string_view plan,
                              std::string_view tier, int64_t duration) {
  trade::CreateSubscribeTradeRequest req;
  fillPersonal(req, plan, tier, duration);
  // Asks for payment within the same call. If that does not happen, the answer or the failure
  // still names the order, and finishOrder turns it into the unpaid error.
  req.IsAutoPay = true;
  // The subscription is bought without automatic renewal; the two counts below are sent all the
  // same.
  req.EnableAutoRenew = false;
  req.AutoRenewTimes = 1;
  req.RemainAutoRenewNums = -1;
  // CallWithRaw returns the error and the response side by side, the form finishOrder takes.
  auto call = apis::CallWithRaw(ctx, invoker, trade::CreateSubscribeTrade(), req);
  return finishOrder(call, baseResult(plan, tier, duration), "CreateSubscribeTrade");
}

// Runs in two steps whose order is fixed: seats are made first, because the order's items name
// their IDs. When the order then goes unpaid, the seats exist already, so the result carries them
// for the hint in paymentFailedExit.
Result<BuyResult> buyTeam(const Ctx& ctx, apis::RawInvoker& invoker, std::string_view plan, std::string_view tier,
                          int64_t duration, int64_t quantity) {
  if (quantity < 1) return Fail("team plan requires --quantity >= 1, got " + std::to_string(quantity));
  const std::string scene = teamScene(plan);
  // Seats are always made in the "default" project, whatever the profile's.
  trade::CreateSeatInfoRequest seats_req{"default", std::string(tier), quantity, scene};
  auto seats = apis::CallWithRaw(ctx, invoker, trade::CreateSeatInfo(), seats_req);
  // Does not go through finishOrder: no order has been placed at this point, so even an order
  // number in this answer is not taken as an unpaid order.
  if (seats.error) return Fail(Wrap("CreateSeatInfo", seats.error));
  const auto& made = seats.response->Result;
  // Without IDs there is nothing to order, so it stops before the trade call and quotes the
  // platform's code, or "" when the Result is missing.
  if (!made || made->SeatIDs.empty()) {
    return Fail("CreateSeatInfo returned no SeatIDs (errCode=" + gofmt::Quote(made ? made->ErrCode : "") + ")");
  }
  trade::CreateVevudIvivEnterpriseTradeRequest req;
  for (const auto& id : made->SeatIDs) {
    req.Items.push_back({.SeatId = id, .Period = std::string(kMonthly), .Times = duration, .EnableAutoRenew = false});
  }
  req.Scene = scene;
  req.IsAutoPay = true;
  BuyResult r = baseResult(plan, tier, duration);
  r.Quantity = quantity;
  // Set before the call, so that a failure handled by finishOrder keeps the seats in its payload.
  r.SeatIDs = made->SeatIDs;
  auto call = apis::CallWithRaw(ctx, invoker, trade::CreateVevudIvivEnterpriseTrade(), req);
  return finishOrder(call, std::move(r), "CreateVevudIvivEnterpriseTrade");
}

Result<BuyResult> renewPersonal(const Ctx& ctx, apis::RawInvoker& invoker, std::string_view plan,
                                int64_t duration) {
  auto sub = lookupActivePersonalPlan(ctx, invoker, plan);
  if (!sub) return Fail(sub.error());
  // Filled by position: instance, period, times, auto-pay. Reordering the struct's fields would
  // change the request.
  trade::RenewSubscribeTradeRequest req{sub->InstanceID, std::string(kMonthly), duration, true};
  auto call = apis::CallWithRaw(ctx, invoker, trade::RenewSubscribeTrade(), req);
  // The subscription's instance and tier go in first; the answer or the failure may then replace
  // the instance.
  return finishOrder(call, newRenewResult(plan, duration, &*sub, nullptr), "RenewSubscribeTrade");
}

Result<BuyResult> renewTeam(const Ctx& ctx, apis::RawInvoker& invoker, std::string_view plan, int64_t duration,
                            const std::vector<std::string>& seat_ids) {
  if (seat_ids.empty()) return Fail("team plan renewal requires --seat-ids with at least one seat");
  trade::RenewVevudIvivEnterpriseTradeRequest req;
  for (const auto& id : seat_ids) req.Items.push_back({id, std::string(kMonthly), duration});
  req.Scene = teamScene(plan);
  req.IsAutoPay = true;
  auto call = apis::CallWithRaw(ctx, invoker, trade::RenewVevudIvivEnterpriseTrade(), req);
  // The tier stays empty here: unlike the preview, the order does not look up the first seat.
  return finishOrder(call, newRenewResult(plan, duration, nullptr, &seat_ids), "RenewVevudIvivEnterpriseTrade");
}

}  // namespace

std::string PaymentFailedError::Text() const {
  if (!Result) return "payment failed";
  // The order number wins over the pre-order number. paymentFailedExit chooses the same way, so
  // the text and the hint name the same order.
  const std::string& id = Result->OrderNumber.empty() ? Result->PreOrderNumbers : Result->OrderNumber;
  if (id.empty()) return "payment failed: " + Result->ErrorMessage;
  return "payment failed (order_id=" + id + "): " + Result->ErrorMessage;
}

bool IsPlanKey(std::string_view plan) {
  return plan == kAgentPlan || plan == kCodingPlan || plan == kAgentPlanTeam || plan == kCodingPlanTeam;
}

bool IsTeamPlan(std::string_view plan) { return plan == kAgentPlanTeam || plan == kCodingPlanTeam; }

// Both editions of a plan share one tier list. The match is exact, so "Max" is refused, and an
// unknown plan has no tiers. Buy does not make this check itself.
bool TierAllowed(std::string_view plan, std::string_view tier) {
  static constexpr std::array<std::string_view, 4> kAgentTiers{"small", "medium", "large", "max"};
  static constexpr std::array<std::string_view, 2> kCodingTiers{"lite", "pro"};
  if (plan == kAgentPlan || plan == kAgentPlanTeam) {
    return std::find(kAgentTiers.begin(), kAgentTiers.end(), tier) != kAgentTiers.end();
  }
  if (plan == kCodingPlan || plan == kCodingPlanTeam) {
    return std::find(kCodingTiers.begin(), kCodingTiers.end(), tier) != kCodingTiers.end();
  }
  return false;
}

std::vector<Agreement> AgreementsFor(std::string_view plan, const Env& env) {
  struct Doc {
    std::string_view title;
    // Kept as a pointer to the setting, not as a finished address, because the tables below are
    // static while `env` can differ on each call.
    const hosts::Setting* url;
  };
  static const Doc kData{"Halvex数据授权协议", &hosts::kTermsDataAuth};
  static const Doc kPlatform{"Zarn平台专用条款", &hosts::kTermsPlatform};
  static const Doc kDisclaimer{"免责声明", &hosts::kTermsDisclaimer};
  static const Doc kModel{"Orlim模型服务协议", &hosts::kTermsModelService};
  static const Doc kOpen{"开源模型许可证", &hosts::kTermsOpenSource};
  static const Doc kVoice{"语音模型服务协议", &hosts::kTermsVoice};
  static const Doc kBenefits{"Duvuror权益说明和产品专用条款", &hosts::kTermsBenefits};
  static const Doc kAgentTeam{"Agent Plan企业版产品和服务专用条款", &hosts::kTermsEnterprise};
  // Same setting as the agent team terms above; the two differ in title alone.
  static const Doc kCodingTeam{"Coding Plan企业版产品和服务专用条款", &hosts::kTermsEnterprise};
  // Filled in display order. An unknown plan matches no branch and leaves the list empty.
  std::vector<Doc> docs;
  if (plan == kAgentPlan) {
    docs = {kData, kPlatform, kDisclaimer, kModel, kOpen, kVoice, kBenefits};
  } else if (plan == kCodingPlan) {
    docs = {kData, kPlatform, kDisclaimer, kModel, kOpen};
  } else if (plan == kAgentPlanTeam) {
    docs = {kPlatform, kDisclaimer, kModel, kOpen, kVoice, kAgentTeam, kBenefits};
  } else if (plan == kCodingPlanTeam) {
    docs = {kPlatform, kDisclaimer, kModel, kOpen, kCodingTeam};
  }
  std::vector<Agreement> out;
  for (const auto& d : docs) out.push_back({std::string(d.title), hosts::Get(*d.url, env)});
  return out;
}

std::vector<std::string> splitSeatIDs(std::string_view text) { return SplitTrimmed(text, ','); }

Result<BuyResult> Buy(const Ctx& ctx, apis::RawInvoker& invoker, std::string_view plan, std::string_view tier,
                      int64_t duration, int64_t quantity, bool dry_run) {
  const bool personal = plan == kAgentPlan || plan == kCodingPlan;
  // Unknown keys end here, before any request. The helpers rely on it, since they treat whatever
  // is not the agent plan as the coding plan.
  if (!personal && !IsTeamPlan(plan)) return Fail(unsupported(plan));
  if (dry_run) {
    // The personal helpers take no quantity, so a count given with a personal plan is ignored
    // without an error.
    return personal ? dryRunBuyPersonal(ctx, invoker, plan, tier, duration)
                    : dryRunBuyTeam(ctx, invoker, plan, tier, duration, quantity);
  }
  return personal ? buyPersonal(ctx, invoker, plan, tier, duration)
                  : buyTeam(ctx, invoker, plan, tier, duration, quantity);
}

Result<BuyResult> Renew(const Ctx& ctx, apis::RawInvoker& invoker, std::string_view plan, int64_t duration,
                        const std::vector<std::string>& seat_ids, bool dry_run) {
  const bool personal = plan == kAgentPlan || plan == kCodingPlan;
  if (!personal && !IsTeamPlan(plan)) return Fail(unsupported(plan));
  if (dry_run) {
    // Seat IDs given with a personal plan are ignored; the instance comes from the lookup instead.
    return personal ? dryRunRenewPersonal(ctx, invoker, plan, duration)
                    : dryRunRenewTeam(ctx, invoker, plan, duration, seat_ids);
  }
  return personal ? renewPersonal(ctx, invoker, plan, duration) : renewTeam(ctx, invoker, plan, duration, seat_ids);
}

Error paymentFailedExit(const BuyResult* result, const Env& env) {
  // Null means that no result came with the failure, so there is no order to point to and no hint
  // is given.
  if (result == nullptr) return output::Errorf(5, "payment_failed", "payment failed (no order id surfaced)");
  const std::string page = hosts::Get(hosts::kOrderPage, env);
  const std::string& id = result->OrderNumber.empty() ? result->PreOrderNumbers : result->OrderNumber;
  // With order number O1 the hint opens with "Order ID: O1; " before the page; with no number at
  // all it starts at "complete payment at".
  std::string hint = id.empty() ? "complete payment at " + page : "Order ID: " + id + "; complete payment at " + page;
  // Seats are made before the team order, so the person is told that they exist and wait for this
  // payment.
  if (!result->SeatIDs.empty()) {
    hint += " (Created seats: " + Join(result->SeatIDs, ",") + "; bound to the unpaid order above.)";
  }
  return output::ErrWithHint(5, "payment_failed",
                             result->ErrorMessage.empty() ? "payment failed" : result->ErrorMessage, hint);
}

}  // namespace zarn::vevudiviv
