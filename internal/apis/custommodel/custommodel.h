// The custom-model domain's operation table and wire records: importing
// weights from object storage, exporting a fine-tuning output, quantizing,
// reading, listing, renaming and deleting the models an account owns, and
// listing the deployable artifacts of one. Keys equal the platform's field
// names (note OriginCustomModelID and KmsAccountID beside BaseCustomModelId).
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/core/json_library.h"
#include "base/reflect/record.h"
#include "internal/apis/registry.h"

namespace zarn::apis::custommodel {

// --- Records inside the others ---

struct FoundationModelReference {
  // Name and ModelVersion are plain strings, so their keys are written even when the values are
  // empty.
  std::string Name;
  std::string ModelVersion;
  std::optional<std::string> ConfigurationId;
};
// kOmitEmpty leaves a key out when its value is empty or unset; a field without it is always
// written. A default reference therefore encodes as {"Name": "", "ModelVersion": ""}, with no
// ConfigurationId.
ZARN_RECORD(FoundationModelReference, ZARN_FIELD(Name, "Name"), ZARN_FIELD(ModelVersion, "ModelVersion"),
            ZARN_FIELD(ConfigurationId, "ConfigurationId", kOmitEmpty));

// Used both in the stored model and in the import request, so a change to its keys affects reading
// and creating alike.
struct ObxConfig {
  std::string BucketName;
  std::string PrefixPath;  // the key prefix of the weights inside the bucket
};
ZARN_RECORD(ObxConfig, ZARN_FIELD(BucketName, "BucketName"), ZARN_FIELD(PrefixPath, "PrefixPath"));

// The value is text whatever it represents, so a numeric setting has to be formatted by the sender
// and parsed by the reader.
struct Hyperparameter {
  std::string Name;
  std::string Value;
};
ZARN_RECORD(Hyperparameter, ZARN_FIELD(Name, "Name"), ZARN_FIELD(Value, "Value"));

// Both times are kept as the strings received; nothing in this record parses or compares them.
// Message is the only part that may be missing.
struct CompressionJob {
  int32_t Index = 0;
  std::string CreateTime;
  std::string Phase;
  std::string PhaseTime;
  std::optional<std::string> Message;
};
ZARN_RECORD(CompressionJob, ZARN_FIELD(Index, "Index"), ZARN_FIELD(CreateTime, "CreateTime"),
            ZARN_FIELD(Phase, "Phase"), ZARN_FIELD(PhaseTime, "PhaseTime"),
            ZARN_FIELD(Message, "Message", kOmitEmpty));

// An unset ModelType leaves an empty object. Whether there is a config at all is told by the
// optional that holds this record in CustomModel.
struct CustomModelConfig {
  std::optional<std::string> ModelType;
};
ZARN_RECORD(CustomModelConfig, ZARN_FIELD(ModelType, "ModelType", kOmitEmpty));

// A tag may consist of a key alone: an unset Value is left out of the JSON instead of being
// written as null.
struct Tag {
  std::string Key;
  std::optional<std::string> Value;
};
ZARN_RECORD(Tag, ZARN_FIELD(Key, "Key"), ZARN_FIELD(Value, "Value", kOmitEmpty));

// With no Values the key is left out, so the filter carries only the tag key.
struct TagFilter {
  std::string Key;
  std::vector<std::string> Values;
};
ZARN_RECORD(TagFilter, ZARN_FIELD(Key, "Key"), ZARN_FIELD(Values, "Values", kOmitEmpty));

// The platform's record of one custom model. Ids begin with "cm-".
struct CustomModel {
  std::string Id;
  std::string Name;
  std::optional<std::string> Description;
  std::string SourceType;  // "Import" or "Customization"
  std::optional<std::string> ModelCustomizationJobId;
  std::string CustomizationType;
  FoundationModelReference FoundationModel;
  std::string Status;
  // The qualified type is needed because the member has the same name as its type; unqualified,
  // the name would change meaning inside the class, which compilers may reject.
  custommodel::ObxConfig ObxConfig;
  bool Encrypted = false;
  std::optional<std::vector<Hyperparameter>> HyperParameters;  // null when absent
  // This and the optional flags below have three states. Test has_value() before reading one,
  // since unset means that the platform said nothing, which is not the same as false.
  std::optional<bool> SourceModelAvailable;
  std::optional<bool> LoraBaseModelAvailable;
  std::optional<bool> Compressible;
  // A plain vector with kOmitEmpty: no jobs and a missing key look the same, and an empty list is
  // not written.
  std::vector<CompressionJob> CompressionJobs;
  // Without kOmitEmpty an unset list is written as null, and a set but empty one stays
  // distinguishable from it. Tags below works the same way.
  std::optional<std::vector<std::string>> AvailableDeploymentTypes;
  std::optional<CustomModelConfig> Config;
  std::optional<bool> SupportInferenceFoundry;
  std::optional<std::vector<Tag>> Tags;
  std::string ProjectName;
  std::optional<std::string> ResourceOrigin;
  // Needs a 64-bit integer. Passing it through a double would lose precision above 2^53:
  // 9007199254740993 would become 9007199254740992.
  int64_t OwnerAccountId = 0;
  std::string CreateTime;
  std::string UpdateTime;
};
// Which keys carry kOmitEmpty is part of the wire format: adding it to HyperParameters,
// AvailableDeploymentTypes or Tags would turn a written null into a missing key.
ZARN_RECORD(CustomModel, ZARN_FIELD(Id, "Id"), ZARN_FIELD(Name, "Name"),
            ZARN_FIELD(Description, "Description", kOmitEmpty), ZARN_FIELD(SourceType, "SourceType"),
            ZARN_FIELD(ModelCustomizationJobId, "ModelCustomizationJobId", kOmitEmpty),
            ZARN_FIELD(CustomizationType, "CustomizationType"), ZARN_FIELD(FoundationModel, "FoundationModel"),
            ZARN_FIELD(Status, "Status"), ZARN_FIELD(ObxConfig, "ObxConfig"), ZARN_FIELD(Encrypted, "Encrypted"),
            ZARN_FIELD(HyperParameters, "HyperParameters"),
            ZARN_FIELD(SourceModelAvailable, "SourceModelAvailable", kOmitEmpty),
            ZARN_FIELD(LoraBaseModelAvailable, "LoraBaseModelAvailable", kOmitEmpty),
            ZARN_FIELD(Compressible, "Compressible", kOmitEmpty),
            ZARN_FIELD(CompressionJobs, "CompressionJobs", kOmitEmpty),
            ZARN_FIELD(AvailableDeploymentTypes, "AvailableDeploymentTypes"), ZARN_FIELD(Config, "Config", kOmitEmpty),
            ZARN_FIELD(SupportInferenceFoundry, "SupportInferenceFoundry", kOmitEmpty), ZARN_FIELD(Tags, "Tags"),
            ZARN_FIELD(ProjectName, "ProjectName"), ZARN_FIELD(ResourceOrigin, "ResourceOrigin", kOmitEmpty),
            ZARN_FIELD(OwnerAccountId, "OwnerAccountId"), ZARN_FIELD(CreateTime, "CreateTime"),
            ZARN_FIELD(UpdateTime, "UpdateTime"));

// Weight is always written, even when empty; the tokenizer is only written when set.
struct NLPModelComponent {
  std::string Weight;  // the object-storage prefix of the weights
  std::optional<std::string> Tokenizer;
};
ZARN_RECORD(NLPModelComponent, ZARN_FIELD(Weight, "Weight"), ZARN_FIELD(Tokenizer, "Tokenizer", kOmitEmpty));

// Each part is optional except DefaultConfig, so a default record still encodes as
// {"DefaultConfig": ""}.
struct CVModelComponent {
  std::optional<std::string> Checkpoint;
  std::optional<std::string> ControlNet;
  std::optional<std::string> Loras;
  std::optional<std::string> Vae;
  std::optional<std::string> Embeddings;
  std::optional<std::string> UpscaleModels;
  std::optional<std::string> Clip;
  std::optional<std::string> ClipVision;
  std::optional<std::string> IPAdapter;
  std::optional<std::string> Unet;
  std::optional<std::string> Configs;
  std::optional<std::string> InPaint;
  std::string DefaultConfig;
};
ZARN_RECORD(CVModelComponent, ZARN_FIELD(Checkpoint, "Checkpoint", kOmitEmpty),
            ZARN_FIELD(ControlNet, "ControlNet", kOmitEmpty), ZARN_FIELD(Loras, "Loras", kOmitEmpty),
            ZARN_FIELD(Vae, "Vae", kOmitEmpty), ZARN_FIELD(Embeddings, "Embeddings", kOmitEmpty),
            ZARN_FIELD(UpscaleModels, "UpscaleModels", kOmitEmpty), ZARN_FIELD(Clip, "Clip", kOmitEmpty),
            ZARN_FIELD(ClipVision, "ClipVision", kOmitEmpty), ZARN_FIELD(IPAdapter, "IPAdapter", kOmitEmpty),
            ZARN_FIELD(Unet, "Unet", kOmitEmpty), ZARN_FIELD(Configs, "Configs", kOmitEmpty),
            ZARN_FIELD(InPaint, "InPaint", kOmitEmpty), ZARN_FIELD(DefaultConfig, "DefaultConfig"));

// Holds one member for each kind of model. The record does not make them exclusive, and with
// neither set it encodes as an empty object.
struct ModelComponent {
  std::optional<NLPModelComponent> NLP;
  std::optional<CVModelComponent> CV;
};
ZARN_RECORD(ModelComponent, ZARN_FIELD(NLP, "NLP", kOmitEmpty), ZARN_FIELD(CV, "CV", kOmitEmpty));

// The description of weights to import, shared by UploadModelRequest, where it is always present,
// and CreateCustomModelRequest, where it is optional.
struct ImportCustomModel {
  std::string Name;
  std::optional<std::string> Description;
  // Optional here, unlike the plain bool in CustomModel, so that a request can leave the choice
  // unstated.
  std::optional<bool> Encrypted;
  std::string CustomizationType;
  custommodel::ObxConfig ObxConfig;
  FoundationModelReference FoundationModel;
  std::string QuantMode;
  // Set to 7 it is written as the number 7; unset, the key is missing rather than 0.
  std::optional<int64_t> KmsAccountID;
  // Qualified for the same reason as ObxConfig above: member and type share a name.
  custommodel::ModelComponent ModelComponent;
};
// ModelComponent has no kOmitEmpty, so an import without components still sends "ModelComponent":
// {}.
ZARN_RECORD(ImportCustomModel, ZARN_FIELD(Name, "Name"), ZARN_FIELD(Description, "Description", kOmitEmpty),
            ZARN_FIELD(Encrypted, "Encrypted", kOmitEmpty), ZARN_FIELD(CustomizationType, "CustomizationType"),
            ZARN_FIELD(ObxConfig, "ObxConfig"), ZARN_FIELD(FoundationModel, "FoundationModel"),
            ZARN_FIELD(QuantMode, "QuantMode"), ZARN_FIELD(KmsAccountID, "KmsAccountID", kOmitEmpty),
            ZARN_FIELD(ModelComponent, "ModelComponent"));

// One deployable artifact of a custom model: the model itself or one of its
// quantized copies.
struct CustomModelArtifactType {
  std::string Id;
  std::string Name;
  std::optional<std::string> Description;
  std::string SourceType;
  std::string Status;
  std::string QuantMode;
  // Maps a method name to whether it is supported. A missing name and a false entry differ, so
  // look names up with find; operator[] would insert a false entry.
  std::map<std::string, bool> EndpointSupportedMethods;
  // Unset is written as null, while an empty EndpointSupportedMethods is left out altogether.
  std::optional<std::vector<std::string>> SupportedInferenceTypes;
  // A number here, whereas CustomModel carries its UpdateTime as a string; the two cannot be
  // compared directly.
  int64_t UpdateTimestamp = 0;
  std::string OriginModelID;
  std::string ArtifactType;
};
ZARN_RECORD(CustomModelArtifactType, ZARN_FIELD(Id, "Id"), ZARN_FIELD(Name, "Name"),
            ZARN_FIELD(Description, "Description", kOmitEmpty), ZARN_FIELD(SourceType, "SourceType"),
            ZARN_FIELD(Status, "Status"), ZARN_FIELD(QuantMode, "QuantMode"),
            ZARN_FIELD(EndpointSupportedMethods, "EndpointSupportedMethods", kOmitEmpty),
            ZARN_FIELD(SupportedInferenceTypes, "SupportedInferenceTypes"),
            ZARN_FIELD(UpdateTimestamp, "UpdateTimestamp"), ZARN_FIELD(OriginModelID, "OriginModelID"),
            ZARN_FIELD(ArtifactType, "ArtifactType"));

// --- Requests and envelopes ---

struct UploadModelRequest {
  // Not optional: even a default request writes the whole import object with its required keys.
  custommodel::ImportCustomModel ImportCustomModel;
  // Left out unless set, so an ordinary request does not mention dry runs at all.
  std::optional<bool> DryRun;
};
ZARN_RECORD(UploadModelRequest, ZARN_FIELD(ImportCustomModel, "ImportCustomModel"),
            ZARN_FIELD(DryRun, "DryRun", kOmitEmpty));

// The answer of the creating actions: the new model's id.
struct IdResult {
  std::string Id;
};
// An empty id is left out, so a default result encodes as an empty object. Callers that need the
// id should check that it is not empty.
ZARN_RECORD(IdResult, ZARN_FIELD(Id, "Id", kOmitEmpty));
using UploadModelResult = IdResult;
using CreateQuantizedCustomModelResult = IdResult;
using CreateCustomModelResult = IdResult;

// Result is unset when the answer has no such key, so test it before dereferencing. The three
// aliases below are one type; changing this struct changes the answers of all three creating
// actions.
struct IdEnvelope {
  std::optional<IdResult> Result;
};
ZARN_RECORD(IdEnvelope, ZARN_FIELD(Result, "Result", kOmitEmpty));
using UploadModelEnvelope = IdEnvelope;
using CreateQuantizedCustomModelEnvelope = IdEnvelope;
using CreateCustomModelEnvelope = IdEnvelope;

// BaseCustomModelId names the model whose artifacts are wanted and is always written, even when
// empty.
struct ListCustomModelArtifactTypesRequest {
  std::string BaseCustomModelId;
};
ZARN_RECORD(ListCustomModelArtifactTypesRequest, ZARN_FIELD(BaseCustomModelId, "BaseCustomModelId"));

struct ListCustomModelArtifactTypesResult {
  // Two levels can be missing: the envelope's Result and this list inside it. An unset list is
  // written as null.
  std::optional<std::vector<CustomModelArtifactType>> CustomModelArtifactTypes;
};
ZARN_RECORD(ListCustomModelArtifactTypesResult, ZARN_FIELD(CustomModelArtifactTypes, "CustomModelArtifactTypes"));

struct ListCustomModelArtifactTypesEnvelope {
  std::optional<ListCustomModelArtifactTypesResult> Result;
};
ZARN_RECORD(ListCustomModelArtifactTypesEnvelope, ZARN_FIELD(Result, "Result", kOmitEmpty));

// The source model and the quantization mode are always written; only the description may be left
// out.
struct CreateQuantizedCustomModelRequest {
  std::string OriginCustomModelID;
  std::string QuantMode;
  std::optional<std::string> Description;
};
ZARN_RECORD(CreateQuantizedCustomModelRequest, ZARN_FIELD(OriginCustomModelID, "OriginCustomModelID"),
            ZARN_FIELD(QuantMode, "QuantMode"), ZARN_FIELD(Description, "Description", kOmitEmpty));

// Identifies one output of a customization job by the job's id together with the output's name;
// both keys are always written.
struct CustomModelMCJOutputSelector {
  std::string ModelCustomizationJobId;
  std::string OutputName;
};
ZARN_RECORD(CustomModelMCJOutputSelector, ZARN_FIELD(ModelCustomizationJobId, "ModelCustomizationJobId"),
            ZARN_FIELD(OutputName, "OutputName"));

// The model can come from a job's output or from an import. Both sources are optional, and the
// struct itself does not check that exactly one is set, so that is up to the caller.
struct CreateCustomModelRequest {
  std::optional<CustomModelMCJOutputSelector> ModelCustomizationJob;
  // Left out when unset, in contrast to UploadModelRequest, which always writes its import.
  std::optional<custommodel::ImportCustomModel> ImportCustomModel;
  std::optional<std::string> ProjectName;
  std::optional<bool> DryRun;
};
ZARN_RECORD(CreateCustomModelRequest, ZARN_FIELD(ModelCustomizationJob, "ModelCustomizationJob", kOmitEmpty),
            ZARN_FIELD(ImportCustomModel, "ImportCustomModel", kOmitEmpty),
            ZARN_FIELD(ProjectName, "ProjectName", kOmitEmpty), ZARN_FIELD(DryRun, "DryRun", kOmitEmpty));

// The request of every action that names one custom model.
struct IdRequest {
  // Written even when empty, so a forgotten id goes out as "" and not as a missing key.
  std::string Id;
};
ZARN_RECORD(IdRequest, ZARN_FIELD(Id, "Id"));
using GetCustomModelRequest = IdRequest;
using CompressCustomModelRequest = IdRequest;

// The answer of every action that returns one custom model.
struct CustomModelEnvelope {
  // Unset for an answer without a Result key; such an answer still decodes without an error, so
  // callers have to look at this optional as well.
  std::optional<CustomModel> Result;
};
ZARN_RECORD(CustomModelEnvelope, ZARN_FIELD(Result, "Result", kOmitEmpty));
using GetCustomModelEnvelope = CustomModelEnvelope;
using UpdateCustomModelEnvelope = CustomModelEnvelope;
using CompressCustomModelEnvelope = CustomModelEnvelope;

// Every condition is dropped when empty, so a default filter is an empty object and names no
// condition.
struct ListCustomModelsFilter {
  std::vector<std::string> Ids;
  std::optional<std::string> Name;
  std::vector<std::string> SourceTypes;
  std::vector<std::string> CustomizationTypes;
  std::vector<std::string> ResourceOrigins;
  std::vector<std::string> Statuses;
  // A single name here; the fuzzy filter below takes a list under the plural key
  // FoundationModelNames.
  std::optional<std::string> FoundationModelName;
  std::vector<std::string> ArtifactTypes;
  std::optional<bool> SupportInferenceFoundry;
};
ZARN_RECORD(ListCustomModelsFilter, ZARN_FIELD(Ids, "Ids", kOmitEmpty), ZARN_FIELD(Name, "Name", kOmitEmpty),
            ZARN_FIELD(SourceTypes, "SourceTypes", kOmitEmpty),
            ZARN_FIELD(CustomizationTypes, "CustomizationTypes", kOmitEmpty),
            ZARN_FIELD(ResourceOrigins, "ResourceOrigins", kOmitEmpty), ZARN_FIELD(Statuses, "Statuses", kOmitEmpty),
            ZARN_FIELD(FoundationModelName, "FoundationModelName", kOmitEmpty),
            ZARN_FIELD(ArtifactTypes, "ArtifactTypes", kOmitEmpty),
            ZARN_FIELD(SupportInferenceFoundry, "SupportInferenceFoundry", kOmitEmpty));

// All keys are dropped when empty, so a default request encodes as {}.
struct ListCustomModelsRequest {
  std::optional<int32_t> PageNumber;
  std::optional<int32_t> PageSize;
  // Setting a filter without conditions is not the same on the wire as leaving it unset: the first
  // sends "Filter": {}, the second sends no key.
  std::optional<ListCustomModelsFilter> Filter;
  std::vector<TagFilter> TagFilters;
  std::optional<std::string> ProjectName;
  std::optional<std::string> SortBy;
  std::optional<std::string> SortOrder;
};
ZARN_RECORD(ListCustomModelsRequest, ZARN_FIELD(PageNumber, "PageNumber", kOmitEmpty),
            ZARN_FIELD(PageSize, "PageSize", kOmitEmpty), ZARN_FIELD(Filter, "Filter", kOmitEmpty),
            ZARN_FIELD(TagFilters, "TagFilters", kOmitEmpty), ZARN_FIELD(ProjectName, "ProjectName", kOmitEmpty),
            ZARN_FIELD(SortBy, "SortBy", kOmitEmpty), ZARN_FIELD(SortOrder, "SortOrder", kOmitEmpty));

// The three counters are always written, and they stay 0 if the answer does not supply them.
struct ListCustomModelsResponse {
  int32_t TotalCount = 0;
  int32_t PageNumber = 0;
  int32_t PageSize = 0;
  std::optional<std::vector<CustomModel>> Items;  // null when absent
};
ZARN_RECORD(ListCustomModelsResponse, ZARN_FIELD(TotalCount, "TotalCount"), ZARN_FIELD(PageNumber, "PageNumber"),
            ZARN_FIELD(PageSize, "PageSize"), ZARN_FIELD(Items, "Items"));

struct ListCustomModelsEnvelope {
  std::optional<ListCustomModelsResponse> Result;
};
ZARN_RECORD(ListCustomModelsEnvelope, ZARN_FIELD(Result, "Result", kOmitEmpty));

// Not interchangeable with ListCustomModelsFilter: it has job ids, foundation-model ids and Mine,
// but no Ids, Name or ArtifactTypes.
struct ListFuzzyCustomModelsFilter {
  std::vector<std::string> SourceTypes;
  std::vector<std::string> CustomizationTypes;
  std::vector<std::string> ResourceOrigins;
  std::vector<std::string> Statuses;
  std::optional<bool> SupportInferenceFoundry;
  std::vector<std::string> ModelCustomizationJobIds;
  std::vector<std::string> FoundationModelIds;
  std::vector<std::string> FoundationModelNames;
  std::optional<bool> Mine;
};
ZARN_RECORD(ListFuzzyCustomModelsFilter, ZARN_FIELD(SourceTypes, "SourceTypes", kOmitEmpty),
            ZARN_FIELD(CustomizationTypes, "CustomizationTypes", kOmitEmpty),
            ZARN_FIELD(ResourceOrigins, "ResourceOrigins", kOmitEmpty), ZARN_FIELD(Statuses, "Statuses", kOmitEmpty),
            ZARN_FIELD(SupportInferenceFoundry, "SupportInferenceFoundry", kOmitEmpty),
            ZARN_FIELD(ModelCustomizationJobIds, "ModelCustomizationJobIds", kOmitEmpty),
            ZARN_FIELD(FoundationModelIds, "FoundationModelIds", kOmitEmpty),
            ZARN_FIELD(FoundationModelNames, "FoundationModelNames", kOmitEmpty),
            ZARN_FIELD(Mine, "Mine", kOmitEmpty));

// Mirrors ListCustomModelsRequest with its own filter type and a search keyword. A default one
// encodes as {}.
struct ListFuzzyCustomModelsRequest {
  std::optional<int32_t> PageNumber;
  std::optional<int32_t> PageSize;
  std::optional<std::string> FuzzySearchKeyword;
  std::optional<ListFuzzyCustomModelsFilter> Filter;
  std::vector<TagFilter> TagFilters;
  std::optional<std::string> SortBy;
  std::optional<std::string> SortOrder;
  std::optional<std::string> ProjectName;
};
ZARN_RECORD(ListFuzzyCustomModelsRequest, ZARN_FIELD(PageNumber, "PageNumber", kOmitEmpty),
            ZARN_FIELD(PageSize, "PageSize", kOmitEmpty),
            ZARN_FIELD(FuzzySearchKeyword, "FuzzySearchKeyword", kOmitEmpty),
            ZARN_FIELD(Filter, "Filter", kOmitEmpty), ZARN_FIELD(TagFilters, "TagFilters", kOmitEmpty),
            ZARN_FIELD(SortBy, "SortBy", kOmitEmpty), ZARN_FIELD(SortOrder, "SortOrder", kOmitEmpty),
            ZARN_FIELD(ProjectName, "ProjectName", kOmitEmpty));

// Items holds bare ids, so a caller that needs the records has to fetch them separately. As in
// ListCustomModelsResponse, an unset list is written as null.
struct ListFuzzyCustomModelIdsResponse {
  int32_t TotalCount = 0;
  int32_t PageNumber = 0;
  int32_t PageSize = 0;
  std::optional<std::vector<std::string>> Items;  // the matching ids in the requested order
};
ZARN_RECORD(ListFuzzyCustomModelIdsResponse, ZARN_FIELD(TotalCount, "TotalCount"),
            ZARN_FIELD(PageNumber, "PageNumber"), ZARN_FIELD(PageSize, "PageSize"), ZARN_FIELD(Items, "Items"));

struct ListFuzzyCustomModelIdsEnvelope {
  std::optional<ListFuzzyCustomModelIdsResponse> Result;
};
ZARN_RECORD(ListFuzzyCustomModelIdsEnvelope, ZARN_FIELD(Result, "Result", kOmitEmpty));

// Only Id is always written. Name and Description are left out when unset, so a request can carry
// one without mentioning the other.
struct UpdateCustomModelRequest {
  std::string Id;
  std::optional<std::string> Name;
  std::optional<std::string> Description;
  std::optional<std::string> ClientToken;
  std::optional<bool> DryRun;
};
ZARN_RECORD(UpdateCustomModelRequest, ZARN_FIELD(Id, "Id"), ZARN_FIELD(Name, "Name", kOmitEmpty),
            ZARN_FIELD(Description, "Description", kOmitEmpty), ZARN_FIELD(ClientToken, "ClientToken", kOmitEmpty),
            ZARN_FIELD(DryRun, "DryRun", kOmitEmpty));

// Has its own struct rather than the IdRequest alias because it also carries DryRun.
struct DeleteCustomModelRequest {
  std::string Id;
  std::optional<bool> DryRun;
};
ZARN_RECORD(DeleteCustomModelRequest, ZARN_FIELD(Id, "Id"), ZARN_FIELD(DryRun, "DryRun", kOmitEmpty));

// The answer's Result is a free JSON object; an empty one counts as absent.
struct DeleteCustomModelEnvelope {
  // Values stay raw JSON, so no fixed set of keys is assumed. An answer of {} and one of
  // {"Result": {}} both give an empty map and cannot be told apart afterwards.
  std::map<std::string, nlohmann::json> Result;
};
ZARN_RECORD(DeleteCustomModelEnvelope, ZARN_FIELD(Result, "Result", kOmitEmpty));

// --- The operations, registered by RegisterOperations ---

const Operation<UploadModelRequest, UploadModelEnvelope>& UploadModel();
// Each accessor returns a reference to one shared, immutable object that lives until static
// destruction; callers can keep the reference instead of copying.
const Operation<ListCustomModelArtifactTypesRequest, ListCustomModelArtifactTypesEnvelope>&
ListCustomModelArtifactTypes();
const Operation<CreateQuantizedCustomModelRequest, CreateQuantizedCustomModelEnvelope>& CreateQuantizedCustomModel();
const Operation<CreateCustomModelRequest, CreateCustomModelEnvelope>& CreateCustomModel();
const Operation<GetCustomModelRequest, GetCustomModelEnvelope>& GetCustomModel();
const Operation<ListCustomModelsRequest, ListCustomModelsEnvelope>& ListCustomModels();
// Takes the fuzzy request but answers with ids only, in contrast to ListCustomModels.
const Operation<ListFuzzyCustomModelsRequest, ListFuzzyCustomModelIdsEnvelope>& ListFuzzyCustomModelIds();
const Operation<UpdateCustomModelRequest, UpdateCustomModelEnvelope>& UpdateCustomModel();
const Operation<DeleteCustomModelRequest, DeleteCustomModelEnvelope>& DeleteCustomModel();
const Operation<CompressCustomModelRequest, CompressCustomModelEnvelope>& CompressCustomModel();

// Registers the ten operations of the domain, in table order.
void RegisterOperations();

}  // namespace zarn::apis::custommodel
