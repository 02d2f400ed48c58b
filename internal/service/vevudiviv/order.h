// Buying and renewing plans: the orders (paid at once from the account),
// their price previews, the documents a person accepts first, and the exit
// of an order that was created but not paid.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/core/ctx.h"
#include "base/core/env.h"
#include "base/core/error.h"
#include "base/reflect/record.h"
#include "internal/apis/registry.h"

namespace zarn::vevudiviv {

// One of the four plan keys of vevudiviv.h.
using PlanKey = std::string;

// Whether `plan` is one of the four plan keys, a team edition, and whether
// `tier` is one of the plan's tiers (small/medium/large/max for the Vevud
// Iviv, lite/pro for the Zidozi Ruro).
bool IsPlanKey(std::string_view plan);
bool IsTeamPlan(std::string_view plan);
bool TierAllowed(std::string_view plan, std::string_view tier);

// The result of a purchase, a renewal or a preview.
struct BuyResult {
  std::string Status;  // "success", "payment_failed" or "dry_run"
  PlanKey Plan;
  std::string Tier;
  int64_t Duration = 0;  // months
  int64_t Quantity = 0;  // seats of a team plan
  std::string OrderNumber;
  std::string PreOrderNumbers;
  std::string InstanceID;
  std::vector<std::string> SeatIDs;
  std::string ErrorMessage;  // why the payment did not complete
  double TotalAmountCNY = 0;
  double OriginalAmountCNY = 0;
};
ZARN_RECORD(BuyResult,
            ZARN_FIELD(Status, "status"),
            ZARN_FIELD(Plan, "plan"),
            ZARN_FIELD(Tier, "tier"),
            ZARN_FIELD(Duration, "duration"),
            ZARN_FIELD(Quantity, "quantity", kOmitEmpty),
            ZARN_FIELD(OrderNumber, "order_number", kOmitEmpty),
            ZARN_FIELD(PreOrderNumbers, "pre_order_numbers", kOmitEmpty),
            ZARN_FIELD(InstanceID, "instance_id", kOmitEmpty),
            ZARN_FIELD(SeatIDs, "seat_ids", kOmitEmpty),
            ZARN_FIELD(ErrorMessage, "error_message", kOmitEmpty),
            ZARN_FIELD(TotalAmountCNY, "total_amount_cny", kOmitEmpty),
            ZARN_FIELD(OriginalAmountCNY, "original_amount_cny", kOmitEmpty));

// The payload of the error of an order that was created but not paid.
struct PaymentFailedError {
  std::optional<BuyResult> Result;
  // "payment failed (order_id=<order or pre-order>): <message>",
  // "payment failed: <message>" without a number, "payment failed" without
  // a result.
  std::string Text() const;
};

// A document to accept before ordering.
struct Agreement {
  std::string Title;
  std::string URL;
};
ZARN_RECORD(Agreement, ZARN_FIELD(Title, "title"), ZARN_FIELD(URL, "url"));

// The documents of a plan, in the order they are shown; none for an unknown
// key. The addresses are host settings, so `env` may override them.
std::vector<Agreement> AgreementsFor(std::string_view plan, const Env& env);

// The --seat-ids text split at ",", pieces trimmed, empty ones dropped;
// order and repeats kept.
std::vector<std::string> splitSeatIDs(std::string_view text);

// Buys `duration` months of `plan` in `tier` (team plans: `quantity` seats),
// or with `dry_run` only prices it. An order created but not paid fails with
// a PaymentFailedError payload that holds the result.
Result<BuyResult> Buy(const Ctx& ctx, apis::RawInvoker& invoker, std::string_view plan, std::string_view tier,
                      int64_t duration, int64_t quantity, bool dry_run);

// Renews the account's active personal subscription, or the named seats of a
// team plan, by `duration` months; with `dry_run` only prices it. Payment
// failures as in Buy.
Result<BuyResult> Renew(const Ctx& ctx, apis::RawInvoker& invoker, std::string_view plan, int64_t duration,
                        const std::vector<std::string>& seat_ids, bool dry_run);

// The exit error (code 5, type "payment_failed") of an unpaid order, whose
// hint points at the console's order page.
Error paymentFailedExit(const BuyResult* result, const Env& env);

}  // namespace zarn::vevudiviv
