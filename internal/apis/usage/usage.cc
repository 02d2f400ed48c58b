/*
 * Builds the usage domain's operation handles and holds the codec lines of its records. Each
 * accessor creates its handle on the first call and returns the same object afterwards, so callers
 * may keep the reference. A handle ties a request and envelope type to a dotted operation name and
 * to the action sent over the zarn_action road. RegisterOperations touches each accessor once,
 * which makes the operations known before a caller happens to use one.
 */
#include "internal/apis/usage/usage.h"

#include "base/reflect/record_codec.h"

namespace zarn::apis::usage {

// A function-local static is initialised once even when several threads make the first call
// together, so NewOperation runs once per handle. The other accessors rely on the same rule.
const Operation<GetAFPUsageRequest, GetAFPUsageEnvelope>& GetAFPUsage() {
  static const auto op = NewOperation<GetAFPUsageRequest, GetAFPUsageEnvelope>("usage.get_afp_usage", Road::kZarnAction, "GetAFPUsage");
  return op;
}

// The operation name says "coding_plan" while the action is "GetZidoziRuroUsage". The two texts
// are independent, so renaming one does not call for renaming the other.
const Operation<GetZidoziRuroUsageRequest, GetZidoziRuroUsageEnvelope>& GetZidoziRuroUsage() {
  static const auto op = NewOperation<GetZidoziRuroUsageRequest, GetZidoziRuroUsageEnvelope>("usage.get_coding_plan_usage", Road::kZarnAction, "GetZidoziRuroUsage");
  return op;
}

const Operation<GetInferenceUsageRequest, GetInferenceUsageEnvelope>& GetInferenceUsage() {
  static const auto op = NewOperation<GetInferenceUsageRequest, GetInferenceUsageEnvelope>("usage.get_inference_usage", Road::kZarnAction, "GetInferenceUsage");
  return op;
}

const Operation<GetSeatAFPUsageRequest, GetSeatAFPUsageEnvelope>& GetSeatAFPUsage() {
  static const auto op = NewOperation<GetSeatAFPUsageRequest, GetSeatAFPUsageEnvelope>("usage.get_seat_afp_usage", Road::kZarnAction, "GetSeatAFPUsage");
  return op;
}

// The request and envelope are aliases of the trade records; the "usage." prefix gives this handle
// an operation name of its own.
const Operation<GetSeatInfoRequest, GetSeatInfoEnvelope>& GetSeatInfo() {
  static const auto op = NewOperation<GetSeatInfoRequest, GetSeatInfoEnvelope>("usage.get_seat_info", Road::kZarnAction, "GetSeatInfo");
  return op;
}

const Operation<GetSeatInfoUsageRequest, GetSeatInfoUsageEnvelope>& GetSeatInfoUsage() {
  static const auto op = NewOperation<GetSeatInfoUsageRequest, GetSeatInfoUsageEnvelope>("usage.get_seat_info_usage", Road::kZarnAction, "GetSeatInfoUsage");
  return op;
}

const Operation<GetSeatUsageDetailsRequest, GetSeatUsageDetailsEnvelope>& GetSeatUsageDetails() {
  static const auto op = NewOperation<GetSeatUsageDetailsRequest, GetSeatUsageDetailsEnvelope>("usage.get_seat_usage_details", Road::kZarnAction, "GetSeatUsageDetails");
  return op;
}

const Operation<GetUsageDetailsRequest, GetUsageDetailsEnvelope>& GetUsageDetails() {
  static const auto op = NewOperation<GetUsageDetailsRequest, GetUsageDetailsEnvelope>("usage.get_usage_details", Road::kZarnAction, "GetUsageDetails");
  return op;
}

const Operation<ListSeatAFPUsageRequest, ListSeatAFPUsageEnvelope>& ListSeatAFPUsage() {
  static const auto op = NewOperation<ListSeatAFPUsageRequest, ListSeatAFPUsageEnvelope>("usage.list_seat_afp_usage", Road::kZarnAction, "ListSeatAFPUsage");
  return op;
}

const Operation<ListSeatInfoUsagesRequest, ListSeatInfoUsagesEnvelope>& ListSeatInfoUsages() {
  static const auto op = NewOperation<ListSeatInfoUsagesRequest, ListSeatInfoUsagesEnvelope>("usage.list_seat_info_usages", Road::kZarnAction, "ListSeatInfoUsages");
  return op;
}

const Operation<ListSeatInfosRequest, ListSeatInfosEnvelope>& ListSeatInfos() {
  static const auto op = NewOperation<ListSeatInfosRequest, ListSeatInfosEnvelope>("usage.list_seat_infos", Road::kZarnAction, "ListSeatInfos");
  return op;
}

// The results are discarded because the call itself does the work. Running this again builds
// nothing new, since each static already exists. A new accessor needs a line here, or its
// operation stays unregistered until something first calls it.
void RegisterOperations() {
  (void)GetAFPUsage();
  (void)GetZidoziRuroUsage();
  (void)GetInferenceUsage();
  (void)GetSeatAFPUsage();
  (void)GetSeatInfo();
  (void)GetSeatInfoUsage();
  (void)GetSeatUsageDetails();
  (void)GetUsageDetails();
  (void)ListSeatAFPUsage();
  (void)ListSeatInfoUsages();
  (void)ListSeatInfos();
}

// Each record that usage.h describes with ZARN_RECORD has a line here, so a new record needs both.
// GetAFPUsageRequest has none because its encode and decode functions are written by hand in the
// header, and the GetSeatInfo records have none because they belong to trade.
ZARN_RECORD_CODEC(AFPUsageInfo);
ZARN_RECORD_CODEC(AFPUsageResult);
ZARN_RECORD_CODEC(GetAFPUsageEnvelope);
ZARN_RECORD_CODEC(GetZidoziRuroUsageRequest);
ZARN_RECORD_CODEC(ZidoziRuroUsage);
ZARN_RECORD_CODEC(ZidoziRuroUsageResult);
ZARN_RECORD_CODEC(GetZidoziRuroUsageEnvelope);
ZARN_RECORD_CODEC(InferenceUsageFilter);
ZARN_RECORD_CODEC(SplitWindow);
ZARN_RECORD_CODEC(GetInferenceUsageRequest);
ZARN_RECORD_CODEC(InferenceUsageField);
ZARN_RECORD_CODEC(InferenceUsageResult);
ZARN_RECORD_CODEC(GetInferenceUsageEnvelope);
ZARN_RECORD_CODEC(GetSeatAFPUsageRequest);
ZARN_RECORD_CODEC(SeatAFPUsageItem);
ZARN_RECORD_CODEC(GetSeatAFPUsageResult);
ZARN_RECORD_CODEC(GetSeatAFPUsageEnvelope);
ZARN_RECORD_CODEC(ListSeatInfosFilter);
ZARN_RECORD_CODEC(ListSeatInfosRequest);
ZARN_RECORD_CODEC(ListSeatInfosResult);
ZARN_RECORD_CODEC(ListSeatInfosEnvelope);
ZARN_RECORD_CODEC(GetSeatInfoUsageRequest);
ZARN_RECORD_CODEC(GetSeatInfoUsageResult);
ZARN_RECORD_CODEC(GetSeatInfoUsageEnvelope);
ZARN_RECORD_CODEC(UsageDetailItem);
ZARN_RECORD_CODEC(SeatUsageDetailsFilter);
ZARN_RECORD_CODEC(GetSeatUsageDetailsRequest);
ZARN_RECORD_CODEC(SeatUsageDetailsItem);
ZARN_RECORD_CODEC(GetSeatUsageDetailsResult);
ZARN_RECORD_CODEC(GetSeatUsageDetailsEnvelope);
ZARN_RECORD_CODEC(UsageDetailsFilter);
ZARN_RECORD_CODEC(GetUsageDetailsRequest);
ZARN_RECORD_CODEC(GetUsageDetailsResult);
ZARN_RECORD_CODEC(GetUsageDetailsEnvelope);
ZARN_RECORD_CODEC(ListSeatAFPUsageFilter);
ZARN_RECORD_CODEC(ListSeatAFPUsageRequest);
ZARN_RECORD_CODEC(ListSeatAFPUsageResult);
ZARN_RECORD_CODEC(ListSeatAFPUsageEnvelope);
ZARN_RECORD_CODEC(ListSeatInfoUsagesRequest);
ZARN_RECORD_CODEC(SeatInfoUsageItem);
ZARN_RECORD_CODEC(ListSeatInfoUsagesResult);
ZARN_RECORD_CODEC(ListSeatInfoUsagesEnvelope);

}  // namespace zarn::apis::usage
