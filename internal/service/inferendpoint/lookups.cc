/*
 * Builds the two handles through which the endpoint service calls custom-model actions, and places
 * the codecs of the request and answer records. Each accessor returns a reference to a
 * function-local static, so a handle is built on its first call, even when threads race for it,
 * and one shared instance serves all later callers.
 */
#include "internal/service/inferendpoint/lookups.h"

#include "base/reflect/record_codec.h"

namespace zarn::inferendpoint::lookups {

const apis::Operation<ListCustomModelArtifactTypesRequest, ListCustomModelArtifactTypesEnvelope>&
ListCustomModelArtifactTypes() {
  static const apis::Operation<ListCustomModelArtifactTypesRequest, ListCustomModelArtifactTypesEnvelope> op{
      "custom_model.list_custom_model_artifact_types", std::string(apis::kZarnAction),
      "ListCustomModelArtifactTypes"};
  return op;
}

const apis::Operation<GetCustomModelRequest, GetCustomModelEnvelope>& GetCustomModel() {
  static const apis::Operation<GetCustomModelRequest, GetCustomModelEnvelope> op{
      "custom_model.get_custom_model", std::string(apis::kZarnAction), "GetCustomModel"};
  return op;
}

ZARN_RECORD_CODEC(ListCustomModelArtifactTypesRequest);
ZARN_RECORD_CODEC(CustomModelArtifactType);
ZARN_RECORD_CODEC(ListCustomModelArtifactTypesResult);
ZARN_RECORD_CODEC(ListCustomModelArtifactTypesEnvelope);
ZARN_RECORD_CODEC(GetCustomModelRequest);
ZARN_RECORD_CODEC(CustomModelDeployment);
ZARN_RECORD_CODEC(GetCustomModelEnvelope);

}  // namespace zarn::inferendpoint::lookups
