/*
 * Defines the two charge-item operations and the codecs of their records. Each accessor builds its
 * operation on the first call and returns the same object from then on.
 */
#include "internal/apis/modelactivation/modelactivation.h"

#include "base/reflect/record_codec.h"

namespace zarn::apis::modelactivation {

const Operation<GetModelActivationItemRequest, GetModelActivationItemEnvelope>& GetModelChargeItem() {
  static const auto op = NewOperation<GetModelActivationItemRequest, GetModelActivationItemEnvelope>(
      "model.get_model_charge_item", Road::kZarnAction, "GetModelChargeItem");
  return op;
}

const Operation<OpenModelActivationItemRequest, OpenModelActivationItemEnvelope>& OpenModelChargeItem() {
  static const auto op = NewOperation<OpenModelActivationItemRequest, OpenModelActivationItemEnvelope>(
      "model.open_model_charge_item", Road::kZarnAction, "OpenModelChargeItem");
  return op;
}

// Calling the accessors is enough to build both; a new operation needs its line here, or it is
// built only when first used.
void RegisterOperations() {
  (void)GetModelChargeItem();
  (void)OpenModelChargeItem();
}

// Each ZARN_RECORD of the header has its codec line here.
ZARN_RECORD_CODEC(GetModelActivationItemRequest);
ZARN_RECORD_CODEC(GetModelActivationItemResult);
ZARN_RECORD_CODEC(GetModelActivationItemEnvelope);
ZARN_RECORD_CODEC(OpenModelActivationItemRequest);
ZARN_RECORD_CODEC(OpenModelActivationItemEnvelope);

}  // namespace zarn::apis::modelactivation
