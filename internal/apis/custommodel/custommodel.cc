/*
 * Binds each custom-model action to its request and answer types and provides the JSON codecs for
 * the domain's records. Every accessor builds its operation on first use and hands out the same
 * object afterwards; RegisterOperations calls them all so that none waits for its first caller.
 * The codecs at the end belong to the records declared in the header.
 */
#include "internal/apis/custommodel/custommodel.h"

#include "base/reflect/record_codec.h"

namespace zarn::apis::custommodel {

namespace {
// Fixes the road for the whole domain. Req and Resp cannot be deduced from the two strings, so
// callers name them explicitly.
template <class Req, class Resp>
Operation<Req, Resp> Op(const char* name, const char* action) {
  return NewOperation<Req, Resp>(name, Road::kZarnAction, action);
}
}  // namespace

// The function-local static is initialized once, even with concurrent first callers, and the
// returned reference stays valid until static destruction. The other accessors follow the same
// pattern.
const Operation<UploadModelRequest, UploadModelEnvelope>& UploadModel() {
  static const auto op = Op<UploadModelRequest, UploadModelEnvelope>("custom_model.upload_model", "UploadModel");
  return op;
}
const Operation<ListCustomModelArtifactTypesRequest, ListCustomModelArtifactTypesEnvelope>&
ListCustomModelArtifactTypes() {
  static const auto op = Op<ListCustomModelArtifactTypesRequest, ListCustomModelArtifactTypesEnvelope>(
      "custom_model.list_custom_model_artifact_types", "ListCustomModelArtifactTypes");
  return op;
}
const Operation<CreateQuantizedCustomModelRequest, CreateQuantizedCustomModelEnvelope>& CreateQuantizedCustomModel() {
  static const auto op = Op<CreateQuantizedCustomModelRequest, CreateQuantizedCustomModelEnvelope>(
      "custom_model.create_quantized_custom_model", "CreateQuantizedCustomModel");
  return op;
}
const Operation<CreateCustomModelRequest, CreateCustomModelEnvelope>& CreateCustomModel() {
  static const auto op =
      Op<CreateCustomModelRequest, CreateCustomModelEnvelope>("custom_model.create_custom_model", "CreateCustomModel");
  return op;
}
const Operation<GetCustomModelRequest, GetCustomModelEnvelope>& GetCustomModel() {
  static const auto op =
      Op<GetCustomModelRequest, GetCustomModelEnvelope>("custom_model.get_custom_model", "GetCustomModel");
  return op;
}
const Operation<ListCustomModelsRequest, ListCustomModelsEnvelope>& ListCustomModels() {
  static const auto op =
      Op<ListCustomModelsRequest, ListCustomModelsEnvelope>("custom_model.list_custom_models", "ListCustomModels");
  return op;
}
// The request type is named for models while the answer carries only ids, so the two names differ
// on purpose of the types, not by action.
const Operation<ListFuzzyCustomModelsRequest, ListFuzzyCustomModelIdsEnvelope>& ListFuzzyCustomModelIds() {
  static const auto op = Op<ListFuzzyCustomModelsRequest, ListFuzzyCustomModelIdsEnvelope>(
      "custom_model.list_fuzzy_custom_model_ids", "ListFuzzyCustomModelIds");
  return op;
}
const Operation<UpdateCustomModelRequest, UpdateCustomModelEnvelope>& UpdateCustomModel() {
  static const auto op = Op<UpdateCustomModelRequest, UpdateCustomModelEnvelope>("custom_model.update_custom_model",
                                                                                 "UpdateCustomModel");
  return op;
}
// Unlike the other actions on a single model, the answer is a free-form object rather than a
// CustomModel.
const Operation<DeleteCustomModelRequest, DeleteCustomModelEnvelope>& DeleteCustomModel() {
  static const auto op = Op<DeleteCustomModelRequest, DeleteCustomModelEnvelope>("custom_model.delete_custom_model",
                                                                                 "DeleteCustomModel");
  return op;
}
// Shares both record types with GetCustomModel; only the operation name and action tell the two
// apart.
const Operation<CompressCustomModelRequest, CompressCustomModelEnvelope>& CompressCustomModel() {
  static const auto op = Op<CompressCustomModelRequest, CompressCustomModelEnvelope>(
      "custom_model.compress_custom_model", "CompressCustomModel");
  return op;
}

// Calling an accessor is what constructs its operation; the returned reference is not needed. A
// second run constructs nothing new. An operation added above needs a line here too, or it is not
// built until someone first asks for it.
void RegisterOperations() {
  (void)UploadModel();
  (void)ListCustomModelArtifactTypes();
  (void)CreateQuantizedCustomModel();
  (void)CreateCustomModel();
  (void)GetCustomModel();
  (void)ListCustomModels();
  (void)ListFuzzyCustomModelIds();
  (void)UpdateCustomModel();
  (void)DeleteCustomModel();
  (void)CompressCustomModel();
}

// One entry per distinct struct. Aliases such as UploadModelEnvelope or GetCustomModelRequest get
// none of their own, because they are the same type as IdEnvelope or IdRequest. A new struct in
// the header needs its entry here.
ZARN_RECORD_CODEC(FoundationModelReference);
ZARN_RECORD_CODEC(ObxConfig);
ZARN_RECORD_CODEC(Hyperparameter);
ZARN_RECORD_CODEC(CompressionJob);
ZARN_RECORD_CODEC(CustomModelConfig);
ZARN_RECORD_CODEC(Tag);
ZARN_RECORD_CODEC(TagFilter);
ZARN_RECORD_CODEC(CustomModel);
ZARN_RECORD_CODEC(NLPModelComponent);
ZARN_RECORD_CODEC(CVModelComponent);
ZARN_RECORD_CODEC(ModelComponent);
ZARN_RECORD_CODEC(ImportCustomModel);
ZARN_RECORD_CODEC(CustomModelArtifactType);
ZARN_RECORD_CODEC(UploadModelRequest);
ZARN_RECORD_CODEC(IdResult);
ZARN_RECORD_CODEC(IdEnvelope);
ZARN_RECORD_CODEC(ListCustomModelArtifactTypesRequest);
ZARN_RECORD_CODEC(ListCustomModelArtifactTypesResult);
ZARN_RECORD_CODEC(ListCustomModelArtifactTypesEnvelope);
ZARN_RECORD_CODEC(CreateQuantizedCustomModelRequest);
ZARN_RECORD_CODEC(CustomModelMCJOutputSelector);
ZARN_RECORD_CODEC(CreateCustomModelRequest);
ZARN_RECORD_CODEC(IdRequest);
ZARN_RECORD_CODEC(CustomModelEnvelope);
ZARN_RECORD_CODEC(ListCustomModelsFilter);
ZARN_RECORD_CODEC(ListCustomModelsRequest);
ZARN_RECORD_CODEC(ListCustomModelsResponse);
ZARN_RECORD_CODEC(ListCustomModelsEnvelope);
ZARN_RECORD_CODEC(ListFuzzyCustomModelsFilter);
ZARN_RECORD_CODEC(ListFuzzyCustomModelsRequest);
ZARN_RECORD_CODEC(ListFuzzyCustomModelIdsResponse);
ZARN_RECORD_CODEC(ListFuzzyCustomModelIdsEnvelope);
ZARN_RECORD_CODEC(UpdateCustomModelRequest);
ZARN_RECORD_CODEC(DeleteCustomModelRequest);
ZARN_RECORD_CODEC(DeleteCustomModelEnvelope);

}  // namespace zarn::apis::custommodel
