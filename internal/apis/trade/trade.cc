/*
 * Defines the trade operations along with helpers for their records. Each operation is a function
 * around a static that NewOperation builds and registers on the first call; RegisterOperations
 * calls them all, so the registry can be filled before any of them is used. FlexInt64 has a codec
 * of its own that reads several JSON forms into one integer, and the status helpers map numeric
 * codes to names and back. The macro lines at the end supply the codecs for the record types.
 */
#include "internal/apis/trade/trade.h"

#include "base/core/strings.h"
#include "base/gofmt/gofmt.h"
#include "base/reflect/record_codec.h"

namespace zarn::apis::trade {

// Writes a plain integer whatever form was read, so a value that arrived as the text "42" goes out
// as the number 42.
reflect::Value ZarnEncode(const FlexInt64& v) { return reflect::Value::Int(v.value); }

// Reads an integer, a text holding an integer, or an RFC 3339 time, which becomes whole seconds
// since the Unix epoch: "1970-01-01T00:01:00Z" gives 60. Text that is neither gives 0 without an
// error, so a 0 does not prove that the sender wrote one. A fractional number, a boolean, an array
// or an object is an error, and out then keeps its old value.
Error ZarnDecode(const nlohmann::json& j, FlexInt64& out) {
  // Null is accepted and leaves out untouched, so the value keeps whatever it held before.
  if (j.is_null()) return {};
  // In nlohmann::json, is_number_integer is true for unsigned values as well, so they are kept out
  // here and sent to the range check below. The parser stores non-negative integers as unsigned,
  // which means that in parsed JSON this branch sees the negative ones.
  if (j.is_number_integer() && !j.is_number_unsigned()) {
    out.value = j.get<int64_t>();
    return {};
  }
  if (j.is_number_unsigned()) {
    auto v = j.get<uint64_t>();
    // 9223372036854775807 is still accepted; one more is refused, because the cast would turn it
    // into a negative number.
    if (v > static_cast<uint64_t>(INT64_MAX)) return Error::New("FlexInt64: number out of range");
    out.value = static_cast<int64_t>(v);
    return {};
  }
  if (j.is_string()) {
    const auto& text = j.get_ref<const std::string&>();
    // The integer reading is tried first, so only text that fails it is parsed as a time.
    if (auto v = ParseInt64(text)) {
      out.value = *v;
    } else if (auto t = gofmt::ParseRFC3339(text)) {
      // floor rounds toward the past on both sides of the epoch: half a second before 1970 gives
      // -1, where a duration_cast would give 0.
      out.value = std::chrono::floor<std::chrono::seconds>(t->time_since_epoch()).count();
    } else {
      out.value = 0;
    }
    return {};
  }
  return Error::New(std::string("FlexInt64: want a number or a text, got ") + gofmt::TypeName(j));
}

// Codes outside 1 to 4 share the name "Unknown", which BillingStatusFromName turns into 0. An
// unlisted code such as 7 therefore does not survive the trip to a name and back.
std::string BillingStatusName(int64_t status) {
  switch (status) {
    case 1: return "Pending";
    case 2: return "Running";
    case 3: return "Expired";
    case 4: return "Reclaimed";
    default: return "Unknown";
  }
}

// The numbering is separate from the billing one: 2 is "Active" here but "Running" there, so a
// code must go to the function of its own kind.
std::string SeatStatusName(int64_t status) {
  switch (status) {
    case 1: return "Idle";
    case 2: return "Active";
    default: return "Unknown";
  }
}

// Letter case and surrounding blanks are ignored, so " Expired " gives 3. Names that are not
// listed, "Unknown" among them, give 0, which no listed status uses. A status added to
// BillingStatusName needs its lower-case form here as well, or its name will read back as 0.
int64_t BillingStatusFromName(std::string_view name) {
  const std::string n = LowerASCII(TrimSpace(name));
  if (n == "pending") return 1;
  if (n == "running") return 2;
  if (n == "expired") return 3;
  if (n == "reclaimed") return 4;
  return 0;
}

// Matches the same way as BillingStatusFromName: "ACTIVE" gives 2. A result of 0 means the name
// was not recognised, so a caller can test for it before using the code.
int64_t SeatStatusFromName(std::string_view name) {
  const std::string n = LowerASCII(TrimSpace(name));
  if (n == "idle") return 1;
  if (n == "active") return 2;
  return 0;
}

// The static is built once, on the first call, and C++ makes that step thread-safe; later calls
// return the same object, so callers may keep the reference. Until the first call the operation is
// absent from the registry. The first string is the key that Lookup takes, the last is the
// operation's Target. The functions below follow the same pattern.
const Operation<CreateVevudIvivEnterpriseTradeRequest, CreateVevudIvivEnterpriseTradeEnvelope>& CreateVevudIvivEnterpriseTrade() {
  static const auto op = NewOperation<CreateVevudIvivEnterpriseTradeRequest, CreateVevudIvivEnterpriseTradeEnvelope>("trade.create_agent_plan_enterprise_trade", Road::kZarnAction, "CreateVevudIvivEnterpriseTrade");
  return op;
}

const Operation<CreateSeatInfoRequest, CreateSeatInfoEnvelope>& CreateSeatInfo() {
  static const auto op = NewOperation<CreateSeatInfoRequest, CreateSeatInfoEnvelope>("trade.create_seat_info", Road::kZarnAction, "CreateSeatInfo");
  return op;
}

// The registry name is shorter than the target: Lookup needs "trade.create_subscribe", without a
// final "trade". The list and renew operations for subscribe trades are named the same way, so a
// key cannot be derived from a target by rule.
const Operation<CreateSubscribeTradeRequest, CreateSubscribeTradeEnvelope>& CreateSubscribeTrade() {
  static const auto op = NewOperation<CreateSubscribeTradeRequest, CreateSubscribeTradeEnvelope>("trade.create_subscribe", Road::kZarnAction, "CreateSubscribeTrade");
  return op;
}

// This operation has its own name, target and record types, apart from
// EstimateVevudIvivEnterprisePrice below, so a request built for one does not fit the other.
const Operation<EstimateVevudIvivEnterpriseNewOrderPriceRequest, EstimateVevudIvivEnterpriseNewOrderPriceEnvelope>& EstimateVevudIvivEnterpriseNewOrderPrice() {
  static const auto op = NewOperation<EstimateVevudIvivEnterpriseNewOrderPriceRequest, EstimateVevudIvivEnterpriseNewOrderPriceEnvelope>("trade.estimate_agent_plan_enterprise_new_order_price", Road::kZarnAction, "EstimateVevudIvivEnterpriseNewOrderPrice");
  return op;
}

const Operation<EstimateVevudIvivEnterprisePriceRequest, EstimateVevudIvivEnterprisePriceEnvelope>& EstimateVevudIvivEnterprisePrice() {
  static const auto op = NewOperation<EstimateVevudIvivEnterprisePriceRequest, EstimateVevudIvivEnterprisePriceEnvelope>("trade.estimate_agent_plan_enterprise_price", Road::kZarnAction, "EstimateVevudIvivEnterprisePrice");
  return op;
}

const Operation<EstimateSubscribeNewOrderPriceRequest, EstimateSubscribeNewOrderPriceEnvelope>& EstimateSubscribeNewOrderPrice() {
  static const auto op = NewOperation<EstimateSubscribeNewOrderPriceRequest, EstimateSubscribeNewOrderPriceEnvelope>("trade.estimate_subscribe_new_order_price", Road::kZarnAction, "EstimateSubscribeNewOrderPrice");
  return op;
}

const Operation<EstimateSubscribePriceRequest, EstimateSubscribePriceEnvelope>& EstimateSubscribePrice() {
  static const auto op = NewOperation<EstimateSubscribePriceRequest, EstimateSubscribePriceEnvelope>("trade.estimate_subscribe_price", Road::kZarnAction, "EstimateSubscribePrice");
  return op;
}

const Operation<GetGlobalSeatInfoRequest, GetGlobalSeatInfoEnvelope>& GetGlobalSeatInfo() {
  static const auto op = NewOperation<GetGlobalSeatInfoRequest, GetGlobalSeatInfoEnvelope>("trade.get_global_seat_info", Road::kZarnAction, "GetGlobalSeatInfo");
  return op;
}

const Operation<GetSeatInfoRequest, GetSeatInfoEnvelope>& GetSeatInfo() {
  static const auto op = NewOperation<GetSeatInfoRequest, GetSeatInfoEnvelope>("trade.get_seat_info", Road::kZarnAction, "GetSeatInfo");
  return op;
}

const Operation<GrantSeatsRequest, GrantSeatsEnvelope>& GrantSeats() {
  static const auto op = NewOperation<GrantSeatsRequest, GrantSeatsEnvelope>("trade.grant_seats", Road::kZarnAction, "GrantSeats");
  return op;
}

const Operation<ListSeatInfosRequest, ListSeatInfosEnvelope>& ListSeatInfos() {
  static const auto op = NewOperation<ListSeatInfosRequest, ListSeatInfosEnvelope>("trade.list_seat_infos", Road::kZarnAction, "ListSeatInfos");
  return op;
}

const Operation<ListSubscribeTradeRequest, ListSubscribeTradeEnvelope>& ListSubscribeTrade() {
  static const auto op = NewOperation<ListSubscribeTradeRequest, ListSubscribeTradeEnvelope>("trade.list_subscribe", Road::kZarnAction, "ListSubscribeTrade");
  return op;
}

// The registry name and the target differ in more than letter case here, so look the entry up by
// the first string and not by the function's name.
const Operation<RegenerateEnterpriseZidoziRuroApikeyRequest, RegenerateEnterpriseZidoziRuroApikeyEnvelope>& RegenerateEnterpriseZidoziRuroApikey() {
  static const auto op = NewOperation<RegenerateEnterpriseZidoziRuroApikeyRequest, RegenerateEnterpriseZidoziRuroApikeyEnvelope>("trade.regenerate_enterprise_seat_apikey", Road::kZarnAction, "RegenerateEnterpriseZidoziRuroApikey");
  return op;
}

const Operation<RenewVevudIvivEnterpriseTradeRequest, RenewVevudIvivEnterpriseTradeEnvelope>& RenewVevudIvivEnterpriseTrade() {
  static const auto op = NewOperation<RenewVevudIvivEnterpriseTradeRequest, RenewVevudIvivEnterpriseTradeEnvelope>("trade.renew_agent_plan_enterprise_trade", Road::kZarnAction, "RenewVevudIvivEnterpriseTrade");
  return op;
}

const Operation<RenewSubscribeTradeRequest, RenewSubscribeTradeEnvelope>& RenewSubscribeTrade() {
  static const auto op = NewOperation<RenewSubscribeTradeRequest, RenewSubscribeTradeEnvelope>("trade.renew_subscribe", Road::kZarnAction, "RenewSubscribeTrade");
  return op;
}

// Each call is made for its side effect: building the static registers the operation. A second run
// builds nothing again, since the statics already exist. An operation added above must be added
// here too, or ListRegistered will not show it until something first uses it.
void RegisterOperations() {
  (void)CreateVevudIvivEnterpriseTrade();
  (void)CreateSeatInfo();
  (void)CreateSubscribeTrade();
  (void)EstimateVevudIvivEnterpriseNewOrderPrice();
  (void)EstimateVevudIvivEnterprisePrice();
  (void)EstimateSubscribeNewOrderPrice();
  (void)EstimateSubscribePrice();
  (void)GetGlobalSeatInfo();
  (void)GetSeatInfo();
  (void)GrantSeats();
  (void)ListSeatInfos();
  (void)ListSubscribeTrade();
  (void)RegenerateEnterpriseZidoziRuroApikey();
  (void)RenewVevudIvivEnterpriseTrade();
  (void)RenewSubscribeTrade();
}

// One line for each record type: item and filter records are listed in their own right, beside the
// requests and envelopes that the operations above name.
ZARN_RECORD_CODEC(ListSubscribeTradeRequest);
ZARN_RECORD_CODEC(SubscribeTradeInfo);
ZARN_RECORD_CODEC(ListSubscribeTradeResult);
ZARN_RECORD_CODEC(ListSubscribeTradeEnvelope);
ZARN_RECORD_CODEC(GetSeatInfoRequest);
ZARN_RECORD_CODEC(SeatInfoExtraConfig);
ZARN_RECORD_CODEC(GetSeatInfoResult);
ZARN_RECORD_CODEC(GetSeatInfoEnvelope);
// From here to ListSeatInfosFilter come the item, summary and filter records; after them the
// records are grouped by operation, with the request first.
ZARN_RECORD_CODEC(EnterpriseTradeItem);
ZARN_RECORD_CODEC(EnterpriseRenewItem);
ZARN_RECORD_CODEC(EnterpriseTradeItemResult);
ZARN_RECORD_CODEC(EstimateVevudIvivEnterprisePriceItem);
ZARN_RECORD_CODEC(EstimateVevudIvivEnterprisePriceItemResult);
ZARN_RECORD_CODEC(EstimateSubscribeNewOrderPriceItem);
ZARN_RECORD_CODEC(EstimateSubscribeNewOrderPriceItemResult);
ZARN_RECORD_CODEC(SubscribePriceItem);
ZARN_RECORD_CODEC(GrantSeatEntity);
ZARN_RECORD_CODEC(GrantSeatSuccessItem);
ZARN_RECORD_CODEC(GrantSeatFailedItem);
ZARN_RECORD_CODEC(RegenerateEnterpriseZidoziRuroApikeyItem);
ZARN_RECORD_CODEC(SeatBaseInfo);
ZARN_RECORD_CODEC(SeatInfoBizSummary);
ZARN_RECORD_CODEC(ListSeatInfosFilter);
ZARN_RECORD_CODEC(CreateVevudIvivEnterpriseTradeRequest);
ZARN_RECORD_CODEC(CreateVevudIvivEnterpriseTradeResult);
ZARN_RECORD_CODEC(CreateVevudIvivEnterpriseTradeEnvelope);
ZARN_RECORD_CODEC(CreateSeatInfoRequest);
ZARN_RECORD_CODEC(CreateSeatInfoResult);
ZARN_RECORD_CODEC(CreateSeatInfoEnvelope);
ZARN_RECORD_CODEC(CreateSubscribeTradeRequest);
ZARN_RECORD_CODEC(CreateSubscribeTradeResult);
ZARN_RECORD_CODEC(CreateSubscribeTradeEnvelope);
ZARN_RECORD_CODEC(RenewVevudIvivEnterpriseTradeRequest);
ZARN_RECORD_CODEC(RenewSubscribeTradeRequest);
ZARN_RECORD_CODEC(RenewSubscribeTradeResult);
ZARN_RECORD_CODEC(RenewSubscribeTradeEnvelope);
ZARN_RECORD_CODEC(EstimateVevudIvivEnterpriseNewOrderPriceRequest);
ZARN_RECORD_CODEC(EstimateVevudIvivEnterpriseNewOrderPriceResult);
ZARN_RECORD_CODEC(EstimateVevudIvivEnterpriseNewOrderPriceEnvelope);
ZARN_RECORD_CODEC(EstimateVevudIvivEnterprisePriceRequest);
ZARN_RECORD_CODEC(EstimateVevudIvivEnterprisePriceResult);
ZARN_RECORD_CODEC(EstimateVevudIvivEnterprisePriceEnvelope);
ZARN_RECORD_CODEC(EstimateSubscribeNewOrderPriceRequest);
ZARN_RECORD_CODEC(EstimateSubscribeNewOrderPriceResult);
ZARN_RECORD_CODEC(EstimateSubscribeNewOrderPriceEnvelope);
ZARN_RECORD_CODEC(EstimateSubscribePriceRequest);
ZARN_RECORD_CODEC(EstimateSubscribePriceResult);
ZARN_RECORD_CODEC(EstimateSubscribePriceEnvelope);
ZARN_RECORD_CODEC(GetGlobalSeatInfoRequest);
ZARN_RECORD_CODEC(GetGlobalSeatInfoEnvelope);
ZARN_RECORD_CODEC(GrantSeatsRequest);
ZARN_RECORD_CODEC(GrantSeatsResult);
ZARN_RECORD_CODEC(GrantSeatsEnvelope);
ZARN_RECORD_CODEC(ListSeatInfosRequest);
ZARN_RECORD_CODEC(ListSeatInfosResult);
ZARN_RECORD_CODEC(ListSeatInfosEnvelope);
ZARN_RECORD_CODEC(RegenerateEnterpriseZidoziRuroApikeyRequest);
ZARN_RECORD_CODEC(RegenerateEnterpriseZidoziRuroApikeyResult);
ZARN_RECORD_CODEC(RegenerateEnterpriseZidoziRuroApikeyEnvelope);

}  // namespace zarn::apis::trade
