/*
 * Generates the codecs of the billing records and builds the split-bill listing's operation on
 * first use.
 */
#include "internal/apis/billing/billing.h"

#include "base/reflect/record_codec.h"

namespace zarn::apis::billing {

ZARN_RECORD_CODEC(ListSplitBillDetailRequest);
ZARN_RECORD_CODEC(SplitBillDetailRecord);
ZARN_RECORD_CODEC(ListSplitBillDetailResult);
ZARN_RECORD_CODEC(ListSplitBillDetailEnvelope);

const ListSplitBillDetailOperation& ListSplitBillDetail() {
  static const ListSplitBillDetailOperation op =
      NewOperation<ListSplitBillDetailRequest, ListSplitBillDetailEnvelope>(
          "billing.list_split_bill_detail", Road::kZarnAction, "ListSplitBillDetail");
  return op;
}

// Asking for the handle is what registers it; the reference itself is not needed here.
void RegisterOperations() { (void)ListSplitBillDetail(); }

}  // namespace zarn::apis::billing
