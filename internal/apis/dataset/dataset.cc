/*
 * Defines the two dataset operations, each built on first use as a shared static, and the codecs
 * for the domain's records.
 */
#include "internal/apis/dataset/dataset.h"

#include "base/reflect/record_codec.h"

namespace zarn::apis::dataset {

const Operation<EstimateTokenRequest, EstimateTokenResponse>& EstimateToken() {
  static const auto op = NewOperation<EstimateTokenRequest, EstimateTokenResponse>(
      "dataset.estimate_token", Road::kZarnAction, "EstimateToken");
  return op;
}

const Operation<GetDatasetJobRequest, GetDatasetJobResponse>& GetDatasetJob() {
  static const auto op = NewOperation<GetDatasetJobRequest, GetDatasetJobResponse>(
      "dataset.get_dataset_job", Road::kZarnAction, "GetDatasetJob");
  return op;
}

// Calling each accessor forces its static to be built now. A new operation needs a line here as
// well.
void RegisterOperations() {
  (void)EstimateToken();
  (void)GetDatasetJob();
}

// Records nested inside requests and answers are listed along with the outer ones.
ZARN_RECORD_CODEC(StorageMeta);
ZARN_RECORD_CODEC(RawLocationOBX);
ZARN_RECORD_CODEC(StorageRawLocation);
ZARN_RECORD_CODEC(FoundationModelReference);
ZARN_RECORD_CODEC(EstimateTokenRequest);
ZARN_RECORD_CODEC(EstimateTokenResult);
ZARN_RECORD_CODEC(EstimateTokenResponse);
ZARN_RECORD_CODEC(GetDatasetJobRequest);
ZARN_RECORD_CODEC(DatasetJob);
ZARN_RECORD_CODEC(GetDatasetJobResponse);

}  // namespace zarn::apis::dataset
