// The few fields the endpoint service reads from the model catalog and from
// the custom-model domain, and the handles of those domains' actions. The
// domains register the actions themselves; these handles only call them.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/reflect/record.h"
#include "internal/apis/registry.h"

namespace zarn::inferendpoint::lookups {

// "model.zarn_models": every version of the named models (all models when
// no name is given).
struct ZarnModelsRequest {
  bool IsPrimaryVersionOnly = false;
  std::vector<std::string> FoundationModelNames;
  std::string ProjectName;
};
ZARN_RECORD(ZarnModelsRequest, ZARN_FIELD(IsPrimaryVersionOnly, "IsPrimaryVersionOnly", kOmitEmpty),
            ZARN_FIELD(FoundationModelNames, "FoundationModelNames", kOmitEmpty),
            ZARN_FIELD(ProjectName, "ProjectName", kOmitEmpty));

struct ZarnModelFeatures {
  bool ShareService = false;
  bool ModelUnit = false;
  bool BatchInference = false;
  bool ProvisionedThroughputUnit = false;
  bool ScaleTier = false;
  bool BatchInferenceJob = false;
  bool ScaleTierFullAccess = false;
  bool ProvisionedThroughputUnitV2 = false;
  bool DynamicPTU = false;
};
ZARN_RECORD(ZarnModelFeatures, ZARN_FIELD(ShareService, "ShareService"), ZARN_FIELD(ModelUnit, "ModelUnit"),
            ZARN_FIELD(BatchInference, "BatchInference"),
            ZARN_FIELD(ProvisionedThroughputUnit, "ProvisionedThroughputUnit"), ZARN_FIELD(ScaleTier, "ScaleTier"),
            ZARN_FIELD(BatchInferenceJob, "BatchInferenceJob"),
            ZARN_FIELD(ScaleTierFullAccess, "ScaleTierFullAccess"),
            ZARN_FIELD(ProvisionedThroughputUnitV2, "ProvisionedThroughputUnitV2"),
            ZARN_FIELD(DynamicPTU, "DynamicPTU"));

struct ZarnModelItem {
  std::string Name;
  std::string Version;
  std::optional<ZarnModelFeatures> Features;
};
ZARN_RECORD(ZarnModelItem, ZARN_FIELD(Name, "Name"), ZARN_FIELD(Version, "Version"),
            ZARN_FIELD(Features, "Features", kOmitEmpty));

struct ZarnModelsResult {
  std::vector<ZarnModelItem> Data;
};
ZARN_RECORD(ZarnModelsResult, ZARN_FIELD(Data, "data"));

struct ZarnModelsResponse {
  std::optional<ZarnModelsResult> Result;
};
ZARN_RECORD(ZarnModelsResponse, ZARN_FIELD(Result, "Result", kOmitEmpty));

// "custom_model.list_custom_model_artifact_types".
struct ListCustomModelArtifactTypesRequest {
  std::string BaseCustomModelId;
};
ZARN_RECORD(ListCustomModelArtifactTypesRequest, ZARN_FIELD(BaseCustomModelId, "BaseCustomModelId"));

struct CustomModelArtifactType {
  std::string Id;
  std::map<std::string, bool> EndpointSupportedMethods;
  std::string OriginModelID;
};
ZARN_RECORD(CustomModelArtifactType, ZARN_FIELD(Id, "Id"),
            ZARN_FIELD(EndpointSupportedMethods, "EndpointSupportedMethods", kOmitEmpty),
            ZARN_FIELD(OriginModelID, "OriginModelID"));

struct ListCustomModelArtifactTypesResult {
  std::vector<CustomModelArtifactType> CustomModelArtifactTypes;
};
ZARN_RECORD(ListCustomModelArtifactTypesResult, ZARN_FIELD(CustomModelArtifactTypes, "CustomModelArtifactTypes"));

struct ListCustomModelArtifactTypesEnvelope {
  std::optional<ListCustomModelArtifactTypesResult> Result;
};
ZARN_RECORD(ListCustomModelArtifactTypesEnvelope, ZARN_FIELD(Result, "Result", kOmitEmpty));

// "custom_model.get_custom_model": the deployment types of one custom model.
struct GetCustomModelRequest {
  std::string Id;
};
ZARN_RECORD(GetCustomModelRequest, ZARN_FIELD(Id, "Id"));

struct CustomModelDeployment {
  std::string Id;
  std::vector<std::string> AvailableDeploymentTypes;
};
ZARN_RECORD(CustomModelDeployment, ZARN_FIELD(Id, "Id"),
            ZARN_FIELD(AvailableDeploymentTypes, "AvailableDeploymentTypes"));

struct GetCustomModelEnvelope {
  std::optional<CustomModelDeployment> Result;
};
ZARN_RECORD(GetCustomModelEnvelope, ZARN_FIELD(Result, "Result", kOmitEmpty));

const apis::Operation<ZarnModelsRequest, ZarnModelsResponse>& ZarnModels();
const apis::Operation<ListCustomModelArtifactTypesRequest, ListCustomModelArtifactTypesEnvelope>&
ListCustomModelArtifactTypes();
const apis::Operation<GetCustomModelRequest, GetCustomModelEnvelope>& GetCustomModel();

}  // namespace zarn::inferendpoint::lookups
