#include "internal/apis/trade/trade.h"

#include "base/core/strings.h"
#include "base/gofmt/gofmt.h"
#include "base/reflect/record_codec.h"

namespace zarn::apis::trade {

reflect::Value ZarnEncode(const FlexInt64& v) { return reflect::Value::Int(v.value); }

Error ZarnDecode(const nlohmann::json& j, FlexInt64& out) {
  if (j.is_null()) return {};
  if (j.is_number_integer() && !j.is_number_unsigned()) {
    out.value = j.get<int64_t>();
    return {};
  }
  if (j.is_number_unsigned()) {
    auto v = j.get<uint64_t>();
    if (v > static_cast<uint64_t>(INT64_MAX)) return Error::New("FlexInt64: number out of range");
    out.value = static_cast<int64_t>(v);
    return {};
  }
  if (j.is_string()) {
    const auto& text = j.get_ref<const std::string&>();
    if (auto v = ParseInt64(text)) {
      out.value = *v;
    } else if (auto t = gofmt::ParseRFC3339(text)) {
      out.value = std::chrono::duration_cast<std::chrono::seconds>(t->time_since_epoch()).count();
    } else {
      out.value = 0;
    }
    return {};
  }
  return Error::New(std::string("FlexInt64: want a number or a text, got ") + gofmt::TypeName(j));
}

std::string BillingStatusName(int64_t status) {
  switch (status) {
    case 1: return "Pending";
    case 2: return "Running";
    case 3: return "Expired";
    case 4: return "Reclaimed";
    default: return "Unknown";
  }
}

const Operation<ListSubscribeTradeRequest, ListSubscribeTradeEnvelope>& ListSubscribeTrade() {
  static const auto op = NewOperation<ListSubscribeTradeRequest, ListSubscribeTradeEnvelope>(
      "trade.list_subscribe", std::string(kZarnAction), "ListSubscribeTrade");
  return op;
}

const Operation<GetSeatInfoRequest, GetSeatInfoEnvelope>& GetSeatInfo() {
  static const auto op = NewOperation<GetSeatInfoRequest, GetSeatInfoEnvelope>(
      "trade.get_seat_info", std::string(kZarnAction), "GetSeatInfo");
  return op;
}

void RegisterOperations() {
  (void)ListSubscribeTrade();
  (void)GetSeatInfo();
}

ZARN_RECORD_CODEC(ListSubscribeTradeRequest);
ZARN_RECORD_CODEC(SubscribeTradeInfo);
ZARN_RECORD_CODEC(ListSubscribeTradeResult);
ZARN_RECORD_CODEC(ListSubscribeTradeEnvelope);
ZARN_RECORD_CODEC(GetSeatInfoRequest);
ZARN_RECORD_CODEC(SeatInfoExtraConfig);
ZARN_RECORD_CODEC(GetSeatInfoResult);
ZARN_RECORD_CODEC(GetSeatInfoEnvelope);

}  // namespace zarn::apis::trade
