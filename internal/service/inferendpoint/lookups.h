// The few fields the endpoint service reads from the custom-model domain, and
// the handles of that domain's actions. The domain registers the actions
// itself; these handles only call them. The model catalog's records and
// actions are the model domain's (internal/apis/model).
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/reflect/record.h"
#include "internal/apis/registry.h"

namespace zarn::inferendpoint::lookups {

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

const apis::Operation<ListCustomModelArtifactTypesRequest, ListCustomModelArtifactTypesEnvelope>&
ListCustomModelArtifactTypes();
const apis::Operation<GetCustomModelRequest, GetCustomModelEnvelope>& GetCustomModel();

}  // namespace zarn::inferendpoint::lookups
