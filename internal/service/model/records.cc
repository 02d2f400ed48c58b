/*
 * Expands ZARN_RECORD_CODEC for the record types of this service, one line for each type and with
 * no other code. Nested records such as FeaturedImage have a line of their own beside the outputs,
 * so the list is not limited to top-level answers.
 */
#include "base/reflect/record_codec.h"
#include "internal/service/model/model.h"

namespace zarn::model {

// The macro is given bare type names, so these lines have to stay inside zarn::model, where the
// names resolve.
ZARN_RECORD_CODEC(FeaturedImage);
ZARN_RECORD_CODEC(FoundationModelTag);
ZARN_RECORD_CODEC(FoundationModel);
ZARN_RECORD_CODEC(ListFoundationModelsOutput);
ZARN_RECORD_CODEC(SearchTag);
ZARN_RECORD_CODEC(SearchModel);
ZARN_RECORD_CODEC(SearchModelsOutput);
ZARN_RECORD_CODEC(ModelTaskTypeDetail);
ZARN_RECORD_CODEC(ModelDetailModalities);
ZARN_RECORD_CODEC(ModelSupportFlag);
ZARN_RECORD_CODEC(ModelDetailCapabilities);
ZARN_RECORD_CODEC(ModelToolSupport);
ZARN_RECORD_CODEC(ModelDetailTools);
ZARN_RECORD_CODEC(ModelDetailLimits);
ZARN_RECORD_CODEC(ModelAPISupport);
ZARN_RECORD_CODEC(ModelDetailQuality);
ZARN_RECORD_CODEC(ModelDetailInferenceUsage);
ZARN_RECORD_CODEC(ModelDetailChargeItem);
ZARN_RECORD_CODEC(ModelDetailResourcePack);
ZARN_RECORD_CODEC(ModelDetailSubService);
ZARN_RECORD_CODEC(ModelDetailMultiChargeItem);
ZARN_RECORD_CODEC(ModelDetailPricing);
ZARN_RECORD_CODEC(ModelDetailRateLimitParam);
ZARN_RECORD_CODEC(ModelDetailRealtimeRateLimit);
ZARN_RECORD_CODEC(ModelDetailContentGenerationRateLimit);
ZARN_RECORD_CODEC(ModelDetailRateLimit);
ZARN_RECORD_CODEC(ModelDetailOutput);
ZARN_RECORD_CODEC(FoundationModelVersion);
ZARN_RECORD_CODEC(ListFoundationModelVersionsOutput);
ZARN_RECORD_CODEC(FinetuneParameter);
ZARN_RECORD_CODEC(SupportPresetDataset);
ZARN_RECORD_CODEC(FinetuneTypeSettings);
ZARN_RECORD_CODEC(GetFinetuneConfigOutput);

}  // namespace zarn::model
