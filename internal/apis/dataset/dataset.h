// The dataset domain's operation table: submitting a token count of
// training data (a dataset of the platform, or objects in the account's
// storage) and reading the dataset job that counts them.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "base/reflect/record.h"
#include "internal/apis/registry.h"

namespace zarn::apis::dataset {

struct StorageMeta {
  std::string DatasetId;
  std::string DatasetVersionId;
};
ZARN_RECORD(StorageMeta, ZARN_FIELD(DatasetId, "DatasetId"),
            ZARN_FIELD(DatasetVersionId, "DatasetVersionId", kOmitEmpty));

struct RawLocationOBX {
  std::string Bucket;
  std::vector<std::string> Prefixes;
};
ZARN_RECORD(RawLocationOBX, ZARN_FIELD(Bucket, "Bucket"), ZARN_FIELD(Prefixes, "Prefixes"));

struct StorageRawLocation {
  std::string SchemaType;
  std::optional<RawLocationOBX> Storage;
};
ZARN_RECORD(StorageRawLocation, ZARN_FIELD(SchemaType, "SchemaType", kOmitEmpty),
            ZARN_FIELD(Storage, "Storage", kOmitEmpty));

struct FoundationModelReference {
  std::string Name;
  std::string ModelVersion;
  std::string ConfigurationId;
};
ZARN_RECORD(FoundationModelReference, ZARN_FIELD(Name, "Name"), ZARN_FIELD(ModelVersion, "ModelVersion", kOmitEmpty),
            ZARN_FIELD(ConfigurationId, "ConfigurationId", kOmitEmpty));

struct EstimateTokenRequest {
  std::optional<dataset::StorageMeta> StorageMeta;
  std::optional<dataset::StorageRawLocation> StorageRawLocation;
  bool Sample = false;
  std::string Scene;
  std::optional<dataset::FoundationModelReference> FoundationModelReference;
  std::string FinetuneType;
};
ZARN_RECORD(EstimateTokenRequest, ZARN_FIELD(StorageMeta, "StorageMeta", kOmitEmpty),
            ZARN_FIELD(StorageRawLocation, "StorageRawLocation", kOmitEmpty), ZARN_FIELD(Sample, "Sample", kOmitEmpty),
            ZARN_FIELD(Scene, "Scene"), ZARN_FIELD(FoundationModelReference, "FoundationModelReference", kOmitEmpty),
            ZARN_FIELD(FinetuneType, "FinetuneType", kOmitEmpty));

struct EstimateTokenResult {
  std::string Id;
};
ZARN_RECORD(EstimateTokenResult, ZARN_FIELD(Id, "Id"));

struct EstimateTokenResponse {
  std::optional<EstimateTokenResult> Result;
};
ZARN_RECORD(EstimateTokenResponse, ZARN_FIELD(Result, "Result", kOmitEmpty));

struct GetDatasetJobRequest {
  std::string Id;
};
ZARN_RECORD(GetDatasetJobRequest, ZARN_FIELD(Id, "Id"));

// Status "Succeed" and "Failed" end a job; any other means it still runs.
// Result, on success, is JSON text holding the counts.
struct DatasetJob {
  std::string Id;
  std::string Status;
  std::string Message;
  std::string Result;
  std::string StartTime;
  std::string CompleteTime;
};
ZARN_RECORD(DatasetJob, ZARN_FIELD(Id, "Id"), ZARN_FIELD(Status, "Status"), ZARN_FIELD(Message, "Message", kOmitEmpty),
            ZARN_FIELD(Result, "Result", kOmitEmpty), ZARN_FIELD(StartTime, "StartTime", kOmitEmpty),
            ZARN_FIELD(CompleteTime, "CompleteTime", kOmitEmpty));

struct GetDatasetJobResponse {
  std::optional<DatasetJob> Result;
};
ZARN_RECORD(GetDatasetJobResponse, ZARN_FIELD(Result, "Result", kOmitEmpty));

// "dataset.estimate_token" (zarn_action "EstimateToken").
const Operation<EstimateTokenRequest, EstimateTokenResponse>& EstimateToken();
// "dataset.get_dataset_job" (zarn_action "GetDatasetJob").
const Operation<GetDatasetJobRequest, GetDatasetJobResponse>& GetDatasetJob();

void RegisterOperations();

}  // namespace zarn::apis::dataset
