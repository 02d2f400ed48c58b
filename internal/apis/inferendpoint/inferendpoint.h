// The inference-endpoint domain's operation table and wire records: the
// control-plane actions that create, read, list, start, stop, update and
// delete endpoints, tell which forms of deployment a model supports, and
// read the foundation or custom model an endpoint serves. Keys equal the
// platform's field names.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/core/json_library.h"
#include "base/reflect/record.h"
#include "internal/apis/custommodel/custommodel.h"
#include "internal/apis/registry.h"

namespace zarn::apis::inferendpoint {

// --- Records inside the others ---

// Shared with the custom-model domain, which owns them.
using Tag = custommodel::Tag;
using TagFilter = custommodel::TagFilter;
using FoundationModelReference = custommodel::FoundationModelReference;

// Exactly one of the two is set when the tool builds one.
struct ModelReference {
  // Both members are left out when unset, so a custom model goes out as the single key
  // "CustomModelId". The type does not check the one-of-two rule; whoever fills it has to keep it.
  std::optional<FoundationModelReference> FoundationModel;
  std::optional<std::string> CustomModelId;
};
// A member is named twice, in the struct and in this list, and the list is what ties it to its
// wire key. A member added to the struct alone would be neither read nor written.
ZARN_RECORD(ModelReference, ZARN_FIELD(FoundationModel, "FoundationModel", kOmitEmpty),
            ZARN_FIELD(CustomModelId, "CustomModelId", kOmitEmpty));

// The foundation model as EndpointSupportedMethods takes it, kept apart from the shared
// FoundationModelReference so that a change in the custom-model domain does not reach that
// request. Name is written even when empty; an empty ModelVersion is left out.
struct EndpointFoundationModel {
  std::string Name;
  std::string ModelVersion;
};
ZARN_RECORD(EndpointFoundationModel, ZARN_FIELD(Name, "Name"), ZARN_FIELD(ModelVersion, "ModelVersion", kOmitEmpty));

// Goes into EndpointSupportedMethodsRequest. CustomModelId is a plain text here, unlike in
// ModelReference, so an empty id and an id never given look the same and both leave the key out.
struct EndpointModelReference {
  std::optional<EndpointFoundationModel> FoundationModel;
  std::string CustomModelId;
};
ZARN_RECORD(EndpointModelReference, ZARN_FIELD(FoundationModel, "FoundationModel", kOmitEmpty),
            ZARN_FIELD(CustomModelId, "CustomModelId", kOmitEmpty));

// Rpm and Tpm are always written, zero included, while Ipm and FastTpm appear once they are set.
// Filling Rpm with 100 and nothing else therefore sends "Tpm": 0 along with it.
struct EndpointRateLimitParam {
  int64_t Rpm = 0;
  int64_t Tpm = 0;
  std::optional<int64_t> Ipm;
  std::optional<int64_t> FastTpm;
};
ZARN_RECORD(EndpointRateLimitParam, ZARN_FIELD(Rpm, "Rpm"), ZARN_FIELD(Tpm, "Tpm"),
            ZARN_FIELD(Ipm, "Ipm", kOmitEmpty), ZARN_FIELD(FastTpm, "FastTpm", kOmitEmpty));

// For these optional limits presence decides, not the value: an unset limit leaves its key out,
// and a limit set to 0 is still written.
struct ContentGenerationParam {
  std::optional<int64_t> ConcurrentRequests;
  std::optional<int64_t> CreateTaskRpm;
};
ZARN_RECORD(ContentGenerationParam, ZARN_FIELD(ConcurrentRequests, "ConcurrentRequests", kOmitEmpty),
            ZARN_FIELD(CreateTaskRpm, "CreateTaskRpm", kOmitEmpty));

// None of the four members is omitted, so an entry carries all four keys even when AppID is 0 or a
// text is empty.
struct CustomizedModerationInfo {
  std::string Scene;
  std::string RiskType;
  int64_t AppID = 0;
  std::string BizType;
};
ZARN_RECORD(CustomizedModerationInfo, ZARN_FIELD(Scene, "Scene"), ZARN_FIELD(RiskType, "RiskType"),
            ZARN_FIELD(AppID, "AppID"), ZARN_FIELD(BizType, "BizType"));

// Strategy is always written, but the list only when it has entries. A strategy without custom
// entries encodes as the one key "Strategy".
struct Moderation {
  std::string Strategy;
  std::vector<CustomizedModerationInfo> CustomizedModerationInfos;
};
ZARN_RECORD(Moderation, ZARN_FIELD(Strategy, "Strategy"),
            ZARN_FIELD(CustomizedModerationInfos, "CustomizedModerationInfos", kOmitEmpty));

// Every member is omitted on its own, so a partly filled record sends just what it knows. The
// create and update requests share it with the answers, so a change here affects both what is sent
// and what is read.
struct ServiceInfo {
  std::optional<std::string> Id;
  std::optional<std::string> ModelName;
  std::optional<std::string> Region;
  std::optional<std::string> ServiceName;
};
ZARN_RECORD(ServiceInfo, ZARN_FIELD(Id, "Id", kOmitEmpty), ZARN_FIELD(ModelName, "ModelName", kOmitEmpty),
            ZARN_FIELD(Region, "Region", kOmitEmpty), ZARN_FIELD(ServiceName, "ServiceName", kOmitEmpty));

// The two texts are always written, even empty. IsContentDissemination has three states: unset
// leaves the key out, while true and false are both sent as given.
struct WatermarkInfo {
  std::string SubjectName;
  std::string SocialUnifiedCreditCode;
  std::optional<bool> IsContentDissemination;
};
ZARN_RECORD(WatermarkInfo, ZARN_FIELD(SubjectName, "SubjectName"),
            ZARN_FIELD(SocialUnifiedCreditCode, "SocialUnifiedCreditCode"),
            ZARN_FIELD(IsContentDissemination, "IsContentDissemination", kOmitEmpty));

// The candidates are ModelReference values, so foundation and custom models can be mixed in one
// list. The candidates in Fallback are foundation models only.
struct IntelligentRouter {
  std::string Strategy;
  std::string Mode;
  std::optional<ModelReference> BaselineModel;
  std::vector<ModelReference> CandidateModels;
};
ZARN_RECORD(IntelligentRouter, ZARN_FIELD(Strategy, "Strategy"), ZARN_FIELD(Mode, "Mode"),
            ZARN_FIELD(BaselineModel, "BaselineModel", kOmitEmpty),
            ZARN_FIELD(CandidateModels, "CandidateModels", kOmitEmpty));

// NeedFallback is written even when false. A switched-off fallback thus still sends
// {"NeedFallback": false}, which differs from leaving the whole record unset in the create
// request, where no key appears.
struct Fallback {
  bool NeedFallback = false;
  std::vector<FoundationModelReference> CandidateModels;
};
ZARN_RECORD(Fallback, ZARN_FIELD(NeedFallback, "NeedFallback"),
            ZARN_FIELD(CandidateModels, "CandidateModels", kOmitEmpty));

// The flag is always written, so "not stated" can be expressed only by leaving the enclosing
// optional unset.
struct LimitCoefficient {
  bool NeedLimitCoefficient = false;
};
ZARN_RECORD(LimitCoefficient, ZARN_FIELD(NeedLimitCoefficient, "NeedLimitCoefficient"));

// Tier and Tpm are independent; either may be present without the other, so readers test each
// before use.
struct InferenceFoundryPerformance {
  std::optional<int64_t> Tier;
  std::optional<int64_t> Tpm;
};
ZARN_RECORD(InferenceFoundryPerformance, ZARN_FIELD(Tier, "Tier", kOmitEmpty), ZARN_FIELD(Tpm, "Tpm", kOmitEmpty));

struct InferenceFoundry {
  // The type is qualified because the member has the same name. C++ does not let an unqualified
  // name mean the type first and the member later within one class, so the namespace prefix is
  // required here and on the similar members below.
  std::optional<inferendpoint::InferenceFoundryPerformance> InferenceFoundryPerformance;
};
ZARN_RECORD(InferenceFoundry, ZARN_FIELD(InferenceFoundryPerformance, "InferenceFoundryPerformance", kOmitEmpty));

// Value is always written, and IsSupported keeps "not told" apart from false.
struct ThinkingConfig {
  std::string Value;
  std::optional<bool> IsSupported;
};
ZARN_RECORD(ThinkingConfig, ZARN_FIELD(Value, "Value"), ZARN_FIELD(IsSupported, "IsSupported", kOmitEmpty));

struct InferenceDefaultParam {
  // Held by value, so the "ThinkingConfig" key is present whenever this record is written, even
  // with an empty Value inside. Among the endpoint records, Endpoint alone carries this one.
  inferendpoint::ThinkingConfig ThinkingConfig;
};
ZARN_RECORD(InferenceDefaultParam, ZARN_FIELD(ThinkingConfig, "ThinkingConfig"));

// The keys here are "ID" and "VersionID" in capitals, where most records of the domain write "Id".
// They are wire names, so evening out the spelling would break the match.
struct AgenticSkillInfo {
  std::string ID;
  std::string Version;
  std::string Type;
  std::optional<std::string> VersionID;
};
ZARN_RECORD(AgenticSkillInfo, ZARN_FIELD(ID, "ID"), ZARN_FIELD(Version, "Version"), ZARN_FIELD(Type, "Type"),
            ZARN_FIELD(VersionID, "VersionID", kOmitEmpty));

// AgenticSkillInfos carries no kOmitEmpty, so its key is always written. The optional around the
// vector keeps null apart from an empty list; adding the flag would drop the key in the unset case
// and change the printed form.
struct AgenticSkill {
  bool Enabled = false;
  std::string Mode;
  std::optional<std::vector<AgenticSkillInfo>> AgenticSkillInfos;  // null when never set
};
ZARN_RECORD(AgenticSkill, ZARN_FIELD(Enabled, "Enabled"), ZARN_FIELD(Mode, "Mode"),
            ZARN_FIELD(AgenticSkillInfos, "AgenticSkillInfos"));

// Both texts are always written, so an unfilled location still shows as an object with two empty
// values.
struct ObxLocation {
  std::string BucketName;
  std::string ObjectKey;
};
ZARN_RECORD(ObxLocation, ZARN_FIELD(BucketName, "BucketName"), ZARN_FIELD(ObjectKey, "ObjectKey"));

// The location is held by value and does not depend on CompressionEnabled: with compression off,
// its object is written all the same.
struct AgenticContext {
  bool CompressionEnabled = false;
  ObxLocation AgenticContextObxLocation;
};
ZARN_RECORD(AgenticContext, ZARN_FIELD(CompressionEnabled, "CompressionEnabled"),
            ZARN_FIELD(AgenticContextObxLocation, "AgenticContextObxLocation"));

// AgenticSkill is mandatory and AgenticContext optional, so a strategy without context still
// writes the full skill object, with its default values if nobody filled it.
struct AgenticStrategy {
  inferendpoint::AgenticSkill AgenticSkill;
  std::optional<inferendpoint::AgenticContext> AgenticContext;
};
ZARN_RECORD(AgenticStrategy, ZARN_FIELD(AgenticSkill, "AgenticSkill"),
            ZARN_FIELD(AgenticContext, "AgenticContext", kOmitEmpty));

// Has the two members of ObxLocation plus an optional Url. The bucket and key are always there as
// texts, possibly empty, while Url must be tested before use.
struct FeaturedImage {
  std::string BucketName;
  std::string ObjectKey;
  std::optional<std::string> Url;
};
ZARN_RECORD(FeaturedImage, ZARN_FIELD(BucketName, "BucketName"), ZARN_FIELD(ObjectKey, "ObjectKey"),
            ZARN_FIELD(Url, "Url", kOmitEmpty));

// Descriptive labels of a foundation model. The lists are omitted when empty, so after a round
// trip through this record an empty list and a missing one can no longer be told apart.
struct FoundationModelTag {
  std::vector<std::string> Domains;
  std::vector<std::string> Languages;
  std::vector<std::string> UsedLibraries;
  std::vector<std::string> TaskTypes;
  // A text, not a number, so it has to be parsed before any comparison by size: as texts, "4"
  // sorts after "32".
  std::optional<std::string> ContextLength;
  std::vector<std::string> CustomizedTags;
  std::vector<std::string> FilterDomains;
  std::vector<std::string> FilterTaskTypes;
  std::optional<int64_t> RestrictOpenTimeStamp;
  std::optional<bool> IsLimitedActivation;
};
ZARN_RECORD(FoundationModelTag, ZARN_FIELD(Domains, "Domains", kOmitEmpty),
            ZARN_FIELD(Languages, "Languages", kOmitEmpty), ZARN_FIELD(UsedLibraries, "UsedLibraries", kOmitEmpty),
            ZARN_FIELD(TaskTypes, "TaskTypes", kOmitEmpty), ZARN_FIELD(ContextLength, "ContextLength", kOmitEmpty),
            ZARN_FIELD(CustomizedTags, "CustomizedTags", kOmitEmpty),
            ZARN_FIELD(FilterDomains, "FilterDomains", kOmitEmpty),
            ZARN_FIELD(FilterTaskTypes, "FilterTaskTypes", kOmitEmpty),
            ZARN_FIELD(RestrictOpenTimeStamp, "RestrictOpenTimeStamp", kOmitEmpty),
            ZARN_FIELD(IsLimitedActivation, "IsLimitedActivation", kOmitEmpty));

// --- Requests ---
//
// Five of these actions (CreateEndpoint, DeleteEndpoint, GetEndpoint,
// ListEndpoints, StopEndpoint) are also declared by the SDK
// (halvex::zarnsvc, sdk/service/zarn). Their records here stay the tool's
// own: they follow the action as the platform serves it now, with fields the
// SDK does not publish (billing, routing, watermark, service and foundry
// settings), texts the platform always gives kept as plain texts, the
// platform's field order that the commands print, DryRun on stop, and only
// the envelope's Result read; the SDK's keep its published fields, each
// optional, with Validate and the answer's Metadata.

struct CreateEndpointRequest {
  // Name and ModelReference are the only members written unconditionally. Everything else is an
  // optional or a list and adds its key only when filled, so a minimal request consists of those
  // two keys.
  std::string Name;
  std::optional<std::string> Description;
  // Not wrapped in an optional, so the key goes out even when neither kind of model was chosen.
  // Fill one of its members before sending.
  inferendpoint::ModelReference ModelReference;
  std::optional<std::string> ModelUnitId;
  std::optional<EndpointRateLimitParam> RateLimit;
  // The optional flags of this request have three states. Unset sends no key at all, whereas false
  // is sent as an explicit false, so do not set one merely to spell out a default.
  std::optional<bool> BatchOnly;
  std::optional<inferendpoint::Moderation> Moderation;
  std::optional<bool> DataDelivery;
  std::optional<std::string> Domain;
  std::optional<bool> DedicatedToPTU;
  std::optional<bool> DedicatedToDynamicPTU;
  std::optional<ContentGenerationParam> ContentGeneration;
  std::optional<inferendpoint::InferenceFoundry> InferenceFoundry;
  // Needs no optional, because an empty list is already left out by the flag on its field.
  std::vector<Tag> Tags;
  std::optional<std::string> ProjectName;
  std::optional<bool> DryRun;
  std::optional<bool> AllowDataCollected;
  std::optional<inferendpoint::ServiceInfo> ServiceInfo;
  // NeedWatermark, IsIntelligent and IsAgentic sit beside the records with the details:
  // WatermarkInfo, IntelligentRouter and AgenticStrategy. Encoding derives neither side from the
  // other, so a caller that fills the details also sets the switch itself.
  std::optional<bool> NeedWatermark;
  std::optional<inferendpoint::WatermarkInfo> WatermarkInfo;
  std::optional<inferendpoint::IntelligentRouter> IntelligentRouter;
  std::optional<bool> IsIntelligent;
  std::optional<inferendpoint::Fallback> Fallback;
  std::optional<inferendpoint::LimitCoefficient> LimitCoefficient;
  std::optional<std::string> DeploymentType;
  std::optional<bool> IsAgentic;
  std::optional<inferendpoint::AgenticStrategy> AgenticStrategy;
  std::optional<bool> IsKcvm;
  std::optional<std::string> SpecifyRegion;
};
// Keep this list in the order of the struct. The order is visible to users, since the commands
// print the fields in it.
ZARN_RECORD(CreateEndpointRequest, ZARN_FIELD(Name, "Name"), ZARN_FIELD(Description, "Description", kOmitEmpty),
            ZARN_FIELD(ModelReference, "ModelReference"), ZARN_FIELD(ModelUnitId, "ModelUnitId", kOmitEmpty),
            ZARN_FIELD(RateLimit, "RateLimit", kOmitEmpty), ZARN_FIELD(BatchOnly, "BatchOnly", kOmitEmpty),
            ZARN_FIELD(Moderation, "Moderation", kOmitEmpty), ZARN_FIELD(DataDelivery, "DataDelivery", kOmitEmpty),
            ZARN_FIELD(Domain, "Domain", kOmitEmpty), ZARN_FIELD(DedicatedToPTU, "DedicatedToPTU", kOmitEmpty),
            ZARN_FIELD(DedicatedToDynamicPTU, "DedicatedToDynamicPTU", kOmitEmpty),
            ZARN_FIELD(ContentGeneration, "ContentGeneration", kOmitEmpty),
            ZARN_FIELD(InferenceFoundry, "InferenceFoundry", kOmitEmpty), ZARN_FIELD(Tags, "Tags", kOmitEmpty),
            ZARN_FIELD(ProjectName, "ProjectName", kOmitEmpty), ZARN_FIELD(DryRun, "DryRun", kOmitEmpty),
            ZARN_FIELD(AllowDataCollected, "AllowDataCollected", kOmitEmpty),
            ZARN_FIELD(ServiceInfo, "ServiceInfo", kOmitEmpty),
            ZARN_FIELD(NeedWatermark, "NeedWatermark", kOmitEmpty),
            ZARN_FIELD(WatermarkInfo, "WatermarkInfo", kOmitEmpty),
            ZARN_FIELD(IntelligentRouter, "IntelligentRouter", kOmitEmpty),
            ZARN_FIELD(IsIntelligent, "IsIntelligent", kOmitEmpty), ZARN_FIELD(Fallback, "Fallback", kOmitEmpty),
            ZARN_FIELD(LimitCoefficient, "LimitCoefficient", kOmitEmpty),
            ZARN_FIELD(DeploymentType, "DeploymentType", kOmitEmpty), ZARN_FIELD(IsAgentic, "IsAgentic", kOmitEmpty),
            ZARN_FIELD(AgenticStrategy, "AgenticStrategy", kOmitEmpty), ZARN_FIELD(IsKcvm, "IsKcvm", kOmitEmpty),
            ZARN_FIELD(SpecifyRegion, "SpecifyRegion", kOmitEmpty));

// The request of every action that names one endpoint or custom model.
struct IdRequest {
  // The aliases below are one and the same type, so a member added here would enter the requests
  // of all four actions. Id names a custom model for GetCustomModel and an endpoint for the other
  // three.
  std::string Id;
};
ZARN_RECORD(IdRequest, ZARN_FIELD(Id, "Id"));
using DeleteEndpointRequest = IdRequest;
using GetCustomModelRequest = IdRequest;
using GetEndpointRequest = IdRequest;
using InnerDescribeModelEndpointDetailRequest = IdRequest;

struct EndpointSupportedMethodsRequest {
  // The key is "ModelReference" as in the create request, but the record behind it is
  // EndpointModelReference. A reference taken from an endpoint therefore has to be copied over
  // member by member.
  EndpointModelReference ModelReference;
};
ZARN_RECORD(EndpointSupportedMethodsRequest, ZARN_FIELD(ModelReference, "ModelReference"));

// Foundation models are looked up by name, so this request cannot share IdRequest, whose key is
// "Id".
struct GetFoundationModelRequest {
  std::string Name;
};
ZARN_RECORD(GetFoundationModelRequest, ZARN_FIELD(Name, "Name"));

// The two lists and the two single fuzzy texts are separate keys, and filling one does not fill
// another. Empty lists and unset texts are left out, so just the criteria that were given are
// sent.
struct ModelEndpointFilter {
  std::vector<std::string> ModelIds;
  std::vector<std::string> FoundationModelNames;
  std::optional<std::string> FuzzyFoundationModelName;
  std::optional<std::string> FuzzyModelId;
};
ZARN_RECORD(ModelEndpointFilter, ZARN_FIELD(ModelIds, "ModelIds", kOmitEmpty),
            ZARN_FIELD(FoundationModelNames, "FoundationModelNames", kOmitEmpty),
            ZARN_FIELD(FuzzyFoundationModelName, "FuzzyFoundationModelName", kOmitEmpty),
            ZARN_FIELD(FuzzyModelId, "FuzzyModelId", kOmitEmpty));

// Nothing is written unconditionally, so a default request carries no keys. Unlike
// ListEndpointsRequest it has no TagFilters, and its Filter is of a different type.
struct InnerDescribeModelEndpointsRequest {
  std::optional<int64_t> PageNumber;
  std::optional<int64_t> PageSize;
  std::optional<std::string> ProjectName;
  std::optional<ModelEndpointFilter> Filter;
  std::optional<std::string> SortBy;
  std::optional<std::string> SortOrder;
};
ZARN_RECORD(InnerDescribeModelEndpointsRequest, ZARN_FIELD(PageNumber, "PageNumber", kOmitEmpty),
            ZARN_FIELD(PageSize, "PageSize", kOmitEmpty), ZARN_FIELD(ProjectName, "ProjectName", kOmitEmpty),
            ZARN_FIELD(Filter, "Filter", kOmitEmpty), ZARN_FIELD(SortBy, "SortBy", kOmitEmpty),
            ZARN_FIELD(SortOrder, "SortOrder", kOmitEmpty));

// An empty list is omitted, not sent as "match nothing". If a computed list of ids comes out
// empty, the request has no "Ids" key and that criterion vanishes, so a caller that means "no
// endpoint" should skip the call.
struct EndpointFilter {
  std::vector<std::string> Ids;
  std::optional<std::string> Name;
  std::optional<std::string> FoundationModelName;
  std::vector<std::string> CustomModelIds;
  std::vector<std::string> Statuses;
  std::vector<std::string> EndpointModelTypes;
  std::vector<std::string> ModelVersions;
  // Unset leaves this criterion out; false is sent and asks for endpoints where the value is
  // false.
  std::optional<bool> AllowDataCollected;
  // Passed on as text; this record neither parses nor checks the time.
  std::optional<std::string> CollectPermissionUpdateTimeAfter;
  std::optional<bool> BatchOnly;
  std::optional<std::string> PaymentType;
  std::optional<std::string> Domain;
  std::vector<std::string> ServiceInfoIds;
  // A key separate from the singular PaymentType above. FoundationModelName and
  // FoundationModelNames form the same kind of pair; setting one form leaves the other out of the
  // request.
  std::vector<std::string> PaymentTypes;
  std::optional<std::string> ModelOrServiceName;
  std::vector<std::string> FoundationModelNames;
  // Can be filtered on although ListEndpointItem has no such member; to read the value, fetch the
  // endpoint with GetEndpoint.
  std::optional<bool> IsAgentic;
};
ZARN_RECORD(EndpointFilter, ZARN_FIELD(Ids, "Ids", kOmitEmpty), ZARN_FIELD(Name, "Name", kOmitEmpty),
            ZARN_FIELD(FoundationModelName, "FoundationModelName", kOmitEmpty),
            ZARN_FIELD(CustomModelIds, "CustomModelIds", kOmitEmpty), ZARN_FIELD(Statuses, "Statuses", kOmitEmpty),
            ZARN_FIELD(EndpointModelTypes, "EndpointModelTypes", kOmitEmpty),
            ZARN_FIELD(ModelVersions, "ModelVersions", kOmitEmpty),
            ZARN_FIELD(AllowDataCollected, "AllowDataCollected", kOmitEmpty),
            ZARN_FIELD(CollectPermissionUpdateTimeAfter, "CollectPermissionUpdateTimeAfter", kOmitEmpty),
            ZARN_FIELD(BatchOnly, "BatchOnly", kOmitEmpty), ZARN_FIELD(PaymentType, "PaymentType", kOmitEmpty),
            ZARN_FIELD(Domain, "Domain", kOmitEmpty), ZARN_FIELD(ServiceInfoIds, "ServiceInfoIds", kOmitEmpty),
            ZARN_FIELD(PaymentTypes, "PaymentTypes", kOmitEmpty),
            ZARN_FIELD(ModelOrServiceName, "ModelOrServiceName", kOmitEmpty),
            ZARN_FIELD(FoundationModelNames, "FoundationModelNames", kOmitEmpty),
            ZARN_FIELD(IsAgentic, "IsAgentic", kOmitEmpty));

// Tag conditions travel in TagFilters beside Filter, not inside it, so a listing by tag alone can
// leave Filter unset.
struct ListEndpointsRequest {
  std::optional<int64_t> PageNumber;
  std::optional<int64_t> PageSize;
  std::optional<std::string> ProjectName;
  std::vector<TagFilter> TagFilters;
  std::optional<EndpointFilter> Filter;
  std::optional<std::string> SortBy;
  std::optional<std::string> SortOrder;
};
ZARN_RECORD(ListEndpointsRequest, ZARN_FIELD(PageNumber, "PageNumber", kOmitEmpty),
            ZARN_FIELD(PageSize, "PageSize", kOmitEmpty), ZARN_FIELD(ProjectName, "ProjectName", kOmitEmpty),
            ZARN_FIELD(TagFilters, "TagFilters", kOmitEmpty), ZARN_FIELD(Filter, "Filter", kOmitEmpty),
            ZARN_FIELD(SortBy, "SortBy", kOmitEmpty), ZARN_FIELD(SortOrder, "SortOrder", kOmitEmpty));

// Start and stop; DryRun is sent only as true.
struct EndpointActionRequest {
  std::string Id;
  // As an optional it would write false too once set. For a real start or stop, leave it unset
  // instead of assigning false, which keeps the key out.
  std::optional<bool> DryRun;
};
ZARN_RECORD(EndpointActionRequest, ZARN_FIELD(Id, "Id"), ZARN_FIELD(DryRun, "DryRun", kOmitEmpty));
using StartEndpointRequest = EndpointActionRequest;
using StopEndpointRequest = EndpointActionRequest;

// Describes a partial change: Id is the only member always written, and an unset member sends no
// key. There is no ModelReference here, so this request cannot name another model for the
// endpoint.
struct UpdateEndpointRequest {
  std::string Id;
  // Like Description, this is sent whenever it is set, even as an empty text, so set it only when
  // the name is meant to change.
  std::optional<std::string> Name;
  std::optional<std::string> Description;  // an empty text is written and clears it
  std::optional<bool> DryRun;
  // The inner Rpm and Tpm are both written once this is set. To raise Rpm from 100 to 200 while
  // keeping Tpm at 5000, fill in both; with Rpm alone the request would carry "Tpm": 0.
  std::optional<EndpointRateLimitParam> RateLimit;
  std::optional<inferendpoint::Moderation> Moderation;
  std::optional<ContentGenerationParam> ContentGeneration;
  std::optional<inferendpoint::ServiceInfo> ServiceInfo;
  // An empty list is left out, so it cannot be told apart from tags that were never given.
  std::vector<Tag> Tags;
};
ZARN_RECORD(UpdateEndpointRequest, ZARN_FIELD(Id, "Id"), ZARN_FIELD(Name, "Name", kOmitEmpty),
            ZARN_FIELD(Description, "Description", kOmitEmpty), ZARN_FIELD(DryRun, "DryRun", kOmitEmpty),
            ZARN_FIELD(RateLimit, "RateLimit", kOmitEmpty), ZARN_FIELD(Moderation, "Moderation", kOmitEmpty),
            ZARN_FIELD(ContentGeneration, "ContentGeneration", kOmitEmpty),
            ZARN_FIELD(ServiceInfo, "ServiceInfo", kOmitEmpty), ZARN_FIELD(Tags, "Tags", kOmitEmpty));

// --- Results ---

struct CreateEndpointResult {
  // The id of the new endpoint, in the form that the requests for get, start, stop, update and
  // delete take as their Id.
  std::string Id;
};
ZARN_RECORD(CreateEndpointResult, ZARN_FIELD(Id, "Id"));

// The typed answer of the create action. Result stays unset when the answer holds none, so test it
// before reading the id; the other envelopes of this domain have the same shape and need the same
// test.
struct CreateEndpointEnvelope {
  std::optional<CreateEndpointResult> Result;
};
ZARN_RECORD(CreateEndpointEnvelope, ZARN_FIELD(Result, "Result", kOmitEmpty));

// Delete, start, stop and update: the answer's Result is never read.
struct EmptyEnvelope {
  // Kept as raw JSON so that the shape of a value nobody reads does not matter to decoding. The
  // four aliases below share this type, so giving Result a definite type would affect all four
  // actions.
  std::optional<nlohmann::json> Result;
};
ZARN_RECORD(EmptyEnvelope, ZARN_FIELD(Result, "Result", kOmitEmpty));
using DeleteEndpointEnvelope = EmptyEnvelope;
using StartEndpointEnvelope = EmptyEnvelope;
using StopEndpointEnvelope = EmptyEnvelope;
using UpdateEndpointEnvelope = EmptyEnvelope;

// Plain flags that start as false and are always written. The record has no third state, so it
// cannot show that the platform left a method unmentioned.
struct EndpointSupportedMethodsResult {
  bool ShareService = false;
  bool ModelUnit = false;
  bool BatchInference = false;
  bool ProvisionedThroughputUnit = false;
  bool ScaleTier = false;
  bool BatchInferenceJob = false;
  bool ScaleTierFullAccess = false;
  bool ProvisionedThroughputUnitV2 = false;
  bool EndpointFallback = false;
};
ZARN_RECORD(EndpointSupportedMethodsResult, ZARN_FIELD(ShareService, "ShareService"),
            ZARN_FIELD(ModelUnit, "ModelUnit"), ZARN_FIELD(BatchInference, "BatchInference"),
            ZARN_FIELD(ProvisionedThroughputUnit, "ProvisionedThroughputUnit"), ZARN_FIELD(ScaleTier, "ScaleTier"),
            ZARN_FIELD(BatchInferenceJob, "BatchInferenceJob"),
            ZARN_FIELD(ScaleTierFullAccess, "ScaleTierFullAccess"),
            ZARN_FIELD(ProvisionedThroughputUnitV2, "ProvisionedThroughputUnitV2"),
            ZARN_FIELD(EndpointFallback, "EndpointFallback"));

// Named a response but shaped like the envelopes: the flags are one level down in Result, which
// may be unset.
struct EndpointSupportedMethodsResponse {
  std::optional<EndpointSupportedMethodsResult> Result;
};
ZARN_RECORD(EndpointSupportedMethodsResponse, ZARN_FIELD(Result, "Result", kOmitEmpty));

// One endpoint in full.
struct Endpoint {
  // Eight members are always written: Id, Name, ProjectName, ModelReference, EndpointModelType,
  // Status, CreateTime and UpdateTime. The rest appear only when they hold something, so readers
  // test the optionals before use.
  std::string Id;
  std::string Name;
  std::optional<std::string> Description;
  std::vector<Tag> Tags;
  std::string ProjectName;
  inferendpoint::ModelReference ModelReference;
  std::string EndpointModelType;
  std::optional<std::string> ModelUnitId;
  // Kept as text, not an enumeration, so a status this code does not know is carried through
  // unchanged. StatusReason is optional and may be absent whatever the status is.
  std::string Status;
  std::optional<EndpointRateLimitParam> RateLimit;
  std::optional<std::string> StatusReason;
  std::optional<std::string> RollingId;
  std::optional<bool> AllowDataCollected;
  std::optional<std::string> CollectPermissionUpdateTime;
  std::optional<bool> SupportScaleTier;
  std::optional<std::string> ScaleTierId;
  std::optional<bool> SupportRolling;
  std::optional<bool> BatchOnly;
  std::optional<inferendpoint::Moderation> Moderation;
  std::optional<bool> DataDelivery;
  std::optional<std::string> PaymentType;
  std::optional<std::string> Domain;
  std::optional<inferendpoint::ServiceInfo> ServiceInfo;
  std::optional<ContentGenerationParam> ContentGeneration;
  std::optional<bool> NeedWatermark;
  // Separate from NeedWatermark, so one can be present without the other; test both.
  std::optional<inferendpoint::WatermarkInfo> WatermarkInfo;
  std::optional<inferendpoint::IntelligentRouter> IntelligentRouter;
  std::optional<inferendpoint::Fallback> Fallback;
  std::optional<inferendpoint::LimitCoefficient> LimitCoefficient;
  std::optional<std::string> DeploymentType;
  std::optional<inferendpoint::InferenceDefaultParam> InferenceDefaultParam;
  std::optional<inferendpoint::InferenceFoundry> InferenceFoundry;
  std::optional<bool> IsAgentic;
  std::optional<inferendpoint::AgenticStrategy> AgenticStrategy;
  std::optional<bool> IsKcvm;
  std::optional<std::string> SpecifyRegion;
  // Both times are carried as texts exactly as received. Parse them before doing arithmetic or
  // comparing across formats.
  std::string CreateTime;
  std::string UpdateTime;
};
ZARN_RECORD(Endpoint, ZARN_FIELD(Id, "Id"), ZARN_FIELD(Name, "Name"),
            ZARN_FIELD(Description, "Description", kOmitEmpty), ZARN_FIELD(Tags, "Tags", kOmitEmpty),
            ZARN_FIELD(ProjectName, "ProjectName"), ZARN_FIELD(ModelReference, "ModelReference"),
            ZARN_FIELD(EndpointModelType, "EndpointModelType"), ZARN_FIELD(ModelUnitId, "ModelUnitId", kOmitEmpty),
            ZARN_FIELD(Status, "Status"), ZARN_FIELD(RateLimit, "RateLimit", kOmitEmpty),
            ZARN_FIELD(StatusReason, "StatusReason", kOmitEmpty), ZARN_FIELD(RollingId, "RollingId", kOmitEmpty),
            ZARN_FIELD(AllowDataCollected, "AllowDataCollected", kOmitEmpty),
            ZARN_FIELD(CollectPermissionUpdateTime, "CollectPermissionUpdateTime", kOmitEmpty),
            ZARN_FIELD(SupportScaleTier, "SupportScaleTier", kOmitEmpty),
            ZARN_FIELD(ScaleTierId, "ScaleTierId", kOmitEmpty),
            ZARN_FIELD(SupportRolling, "SupportRolling", kOmitEmpty), ZARN_FIELD(BatchOnly, "BatchOnly", kOmitEmpty),
            ZARN_FIELD(Moderation, "Moderation", kOmitEmpty), ZARN_FIELD(DataDelivery, "DataDelivery", kOmitEmpty),
            ZARN_FIELD(PaymentType, "PaymentType", kOmitEmpty), ZARN_FIELD(Domain, "Domain", kOmitEmpty),
            ZARN_FIELD(ServiceInfo, "ServiceInfo", kOmitEmpty),
            ZARN_FIELD(ContentGeneration, "ContentGeneration", kOmitEmpty),
            ZARN_FIELD(NeedWatermark, "NeedWatermark", kOmitEmpty),
            ZARN_FIELD(WatermarkInfo, "WatermarkInfo", kOmitEmpty),
            ZARN_FIELD(IntelligentRouter, "IntelligentRouter", kOmitEmpty),
            ZARN_FIELD(Fallback, "Fallback", kOmitEmpty),
            ZARN_FIELD(LimitCoefficient, "LimitCoefficient", kOmitEmpty),
            ZARN_FIELD(DeploymentType, "DeploymentType", kOmitEmpty),
            ZARN_FIELD(InferenceDefaultParam, "InferenceDefaultParam", kOmitEmpty),
            ZARN_FIELD(InferenceFoundry, "InferenceFoundry", kOmitEmpty),
            ZARN_FIELD(IsAgentic, "IsAgentic", kOmitEmpty),
            ZARN_FIELD(AgenticStrategy, "AgenticStrategy", kOmitEmpty), ZARN_FIELD(IsKcvm, "IsKcvm", kOmitEmpty),
            ZARN_FIELD(SpecifyRegion, "SpecifyRegion", kOmitEmpty), ZARN_FIELD(CreateTime, "CreateTime"),
            ZARN_FIELD(UpdateTime, "UpdateTime"));

// One endpoint of a listing page (PaymentType before DataDelivery here).
struct ListEndpointItem {
  // Carries less than Endpoint: there are no rolling, scale-tier, watermark, fallback,
  // limit-coefficient, default-parameter or agentic members. Code that needs one of those passes
  // this Id to GetEndpoint and reads the full record.
  std::string Id;
  std::string Name;
  std::optional<std::string> Description;
  std::vector<Tag> Tags;
  std::string ProjectName;
  inferendpoint::ModelReference ModelReference;
  std::string EndpointModelType;
  std::optional<std::string> ModelUnitId;
  std::string Status;
  std::optional<EndpointRateLimitParam> RateLimit;
  std::optional<std::string> StatusReason;
  std::optional<bool> AllowDataCollected;
  std::optional<std::string> CollectPermissionUpdateTime;
  std::optional<bool> BatchOnly;
  std::optional<inferendpoint::Moderation> Moderation;
  std::optional<std::string> PaymentType;
  std::optional<bool> DataDelivery;
  std::optional<std::string> Domain;
  std::optional<inferendpoint::ServiceInfo> ServiceInfo;
  std::optional<ContentGenerationParam> ContentGeneration;
  std::optional<inferendpoint::IntelligentRouter> IntelligentRouter;
  std::optional<std::string> DeploymentType;
  std::optional<inferendpoint::InferenceFoundry> InferenceFoundry;
  std::optional<bool> IsKcvm;
  std::optional<std::string> SpecifyRegion;
  std::string CreateTime;
  std::string UpdateTime;
};
// Bringing PaymentType and DataDelivery into line with Endpoint would change the order in which a
// listing is printed.
ZARN_RECORD(ListEndpointItem, ZARN_FIELD(Id, "Id"), ZARN_FIELD(Name, "Name"),
            ZARN_FIELD(Description, "Description", kOmitEmpty), ZARN_FIELD(Tags, "Tags", kOmitEmpty),
            ZARN_FIELD(ProjectName, "ProjectName"), ZARN_FIELD(ModelReference, "ModelReference"),
            ZARN_FIELD(EndpointModelType, "EndpointModelType"), ZARN_FIELD(ModelUnitId, "ModelUnitId", kOmitEmpty),
            ZARN_FIELD(Status, "Status"), ZARN_FIELD(RateLimit, "RateLimit", kOmitEmpty),
            ZARN_FIELD(StatusReason, "StatusReason", kOmitEmpty),
            ZARN_FIELD(AllowDataCollected, "AllowDataCollected", kOmitEmpty),
            ZARN_FIELD(CollectPermissionUpdateTime, "CollectPermissionUpdateTime", kOmitEmpty),
            ZARN_FIELD(BatchOnly, "BatchOnly", kOmitEmpty), ZARN_FIELD(Moderation, "Moderation", kOmitEmpty),
            ZARN_FIELD(PaymentType, "PaymentType", kOmitEmpty), ZARN_FIELD(DataDelivery, "DataDelivery", kOmitEmpty),
            ZARN_FIELD(Domain, "Domain", kOmitEmpty), ZARN_FIELD(ServiceInfo, "ServiceInfo", kOmitEmpty),
            ZARN_FIELD(ContentGeneration, "ContentGeneration", kOmitEmpty),
            ZARN_FIELD(IntelligentRouter, "IntelligentRouter", kOmitEmpty),
            ZARN_FIELD(DeploymentType, "DeploymentType", kOmitEmpty),
            ZARN_FIELD(InferenceFoundry, "InferenceFoundry", kOmitEmpty), ZARN_FIELD(IsKcvm, "IsKcvm", kOmitEmpty),
            ZARN_FIELD(SpecifyRegion, "SpecifyRegion", kOmitEmpty), ZARN_FIELD(CreateTime, "CreateTime"),
            ZARN_FIELD(UpdateTime, "UpdateTime"));

// One page with the numbers needed to ask for the next. With a TotalCount of 45 and a PageSize of
// 20, a full walk takes three pages of 20, 20 and 5 items. Items has no kOmitEmpty, so its key is
// written as null when unset and as an empty list when set but empty.
struct ListEndpointsResponse {
  int64_t TotalCount = 0;
  int64_t PageNumber = 0;
  int64_t PageSize = 0;
  std::optional<std::vector<ListEndpointItem>> Items;  // null when never set
};
ZARN_RECORD(ListEndpointsResponse, ZARN_FIELD(TotalCount, "TotalCount"), ZARN_FIELD(PageNumber, "PageNumber"),
            ZARN_FIELD(PageSize, "PageSize"), ZARN_FIELD(Items, "Items"));

// Two levels can be missing, Result and then Items inside it. Test both before looping over the
// endpoints.
struct ListEndpointsEnvelope {
  std::optional<ListEndpointsResponse> Result;
};
ZARN_RECORD(ListEndpointsEnvelope, ZARN_FIELD(Result, "Result", kOmitEmpty));

// Result holds the full Endpoint. An unset Result means that the answer had none, which is not the
// same as an endpoint with empty members.
struct GetEndpointEnvelope {
  std::optional<Endpoint> Result;
};
ZARN_RECORD(GetEndpointEnvelope, ZARN_FIELD(Result, "Result", kOmitEmpty));

// One endpoint as the model-centred listing returns it.
struct ModelEndpoint {
  std::string Id;
  std::string Name;
  std::string ProjectName;
  // A flat id next to ModelReference. Neither this member nor OriginalModelVersion below exists in
  // Endpoint or ListEndpointItem, so code shared between the listings cannot rely on them.
  std::string ModelId;
  inferendpoint::ModelReference ModelReference;
  std::string EndpointModelType;
  std::string Status;
  std::vector<Tag> Tags;
  std::optional<inferendpoint::Moderation> Moderation;
  // The same limit record as in Endpoint: once present, Rpm and Tpm always have a value, while Ipm
  // and FastTpm still need a test.
  std::optional<EndpointRateLimitParam> RateLimit;
  std::optional<bool> AllowDataCollected;
  std::optional<std::string> OriginalModelVersion;
  std::optional<ContentGenerationParam> ContentGeneration;
  std::optional<bool> NeedWatermark;
  std::optional<inferendpoint::WatermarkInfo> WatermarkInfo;
  std::string CreateTime;
  std::string UpdateTime;
};
ZARN_RECORD(ModelEndpoint, ZARN_FIELD(Id, "Id"), ZARN_FIELD(Name, "Name"), ZARN_FIELD(ProjectName, "ProjectName"),
            ZARN_FIELD(ModelId, "ModelId"), ZARN_FIELD(ModelReference, "ModelReference"),
            ZARN_FIELD(EndpointModelType, "EndpointModelType"), ZARN_FIELD(Status, "Status"),
            ZARN_FIELD(Tags, "Tags", kOmitEmpty), ZARN_FIELD(Moderation, "Moderation", kOmitEmpty),
            ZARN_FIELD(RateLimit, "RateLimit", kOmitEmpty),
            ZARN_FIELD(AllowDataCollected, "AllowDataCollected", kOmitEmpty),
            ZARN_FIELD(OriginalModelVersion, "OriginalModelVersion", kOmitEmpty),
            ZARN_FIELD(ContentGeneration, "ContentGeneration", kOmitEmpty),
            ZARN_FIELD(NeedWatermark, "NeedWatermark", kOmitEmpty),
            ZARN_FIELD(WatermarkInfo, "WatermarkInfo", kOmitEmpty), ZARN_FIELD(CreateTime, "CreateTime"),
            ZARN_FIELD(UpdateTime, "UpdateTime"));

// Returns the same ModelEndpoint record as the listing does, so one formatter can serve both the
// detail and the list.
struct InnerDescribeModelEndpointDetailEnvelope {
  std::optional<ModelEndpoint> Result;
};
ZARN_RECORD(InnerDescribeModelEndpointDetailEnvelope, ZARN_FIELD(Result, "Result", kOmitEmpty));

// Has the four members of ListEndpointsResponse with the same paging rules and the same null for
// unset Items; only the element type differs.
struct InnerDescribeModelEndpointsResponse {
  int64_t TotalCount = 0;
  int64_t PageNumber = 0;
  int64_t PageSize = 0;
  std::optional<std::vector<ModelEndpoint>> Items;  // null when never set
};
ZARN_RECORD(InnerDescribeModelEndpointsResponse, ZARN_FIELD(TotalCount, "TotalCount"),
            ZARN_FIELD(PageNumber, "PageNumber"), ZARN_FIELD(PageSize, "PageSize"), ZARN_FIELD(Items, "Items"));

// As with ListEndpointsEnvelope, Result and then Items have to be tested before use.
struct InnerDescribeModelEndpointsEnvelope {
  std::optional<InnerDescribeModelEndpointsResponse> Result;
};
ZARN_RECORD(InnerDescribeModelEndpointsEnvelope, ZARN_FIELD(Result, "Result", kOmitEmpty));

// Only Name, CreateTime and UpdateTime are always written. The other members depend on what the
// platform supplied, so a display needs a fallback for each, for example Name when DisplayName is
// unset.
struct FoundationModel {
  std::string Name;
  std::optional<std::string> Description;
  std::optional<std::string> Introduction;
  std::optional<std::string> VendorName;
  std::optional<std::string> DisplayName;
  std::optional<std::string> ShortName;
  std::optional<inferendpoint::FeaturedImage> FeaturedImage;
  std::optional<std::string> PrimaryVersion;
  // Optional as a whole, and with optional members inside: reading ContextLength takes one test
  // here and a second one on the member.
  std::optional<inferendpoint::FoundationModelTag> FoundationModelTag;
  std::optional<std::string> AccessType;
  std::optional<std::string> DisplayDescription;
  std::vector<Tag> Tags;
  std::optional<std::string> ProjectName;
  std::optional<std::string> ResourceOrigin;
  // An empty list may stand for a missing key or for a list sent empty; the record does not keep
  // the difference, so do not read "no region allowed" into it.
  std::vector<std::string> RegionWhiteList;
  std::string CreateTime;
  std::string UpdateTime;
};
ZARN_RECORD(FoundationModel, ZARN_FIELD(Name, "Name"), ZARN_FIELD(Description, "Description", kOmitEmpty),
            ZARN_FIELD(Introduction, "Introduction", kOmitEmpty), ZARN_FIELD(VendorName, "VendorName", kOmitEmpty),
            ZARN_FIELD(DisplayName, "DisplayName", kOmitEmpty), ZARN_FIELD(ShortName, "ShortName", kOmitEmpty),
            ZARN_FIELD(FeaturedImage, "FeaturedImage", kOmitEmpty),
            ZARN_FIELD(PrimaryVersion, "PrimaryVersion", kOmitEmpty),
            ZARN_FIELD(FoundationModelTag, "FoundationModelTag", kOmitEmpty),
            ZARN_FIELD(AccessType, "AccessType", kOmitEmpty),
            ZARN_FIELD(DisplayDescription, "DisplayDescription", kOmitEmpty), ZARN_FIELD(Tags, "Tags", kOmitEmpty),
            ZARN_FIELD(ProjectName, "ProjectName", kOmitEmpty),
            ZARN_FIELD(ResourceOrigin, "ResourceOrigin", kOmitEmpty),
            ZARN_FIELD(RegionWhiteList, "RegionWhiteList", kOmitEmpty), ZARN_FIELD(CreateTime, "CreateTime"),
            ZARN_FIELD(UpdateTime, "UpdateTime"));

// Result is unset when the answer carries no model; test it before reading the name or the tags.
struct GetFoundationModelEnvelope {
  std::optional<FoundationModel> Result;
};
ZARN_RECORD(GetFoundationModelEnvelope, ZARN_FIELD(Result, "Result", kOmitEmpty));

// The platform's custom-model record, as the custom-model domain defines it.
using CustomModel = apis::custommodel::CustomModel;

// Wraps a record owned by the custom-model domain, so a field change there shows up in this answer
// too.
struct GetCustomModelEnvelope {
  std::optional<CustomModel> Result;
};
ZARN_RECORD(GetCustomModelEnvelope, ZARN_FIELD(Result, "Result", kOmitEmpty));

// --- The operations, registered by RegisterOperations ---

const Operation<CreateEndpointRequest, CreateEndpointEnvelope>& CreateEndpoint();
// Takes the same IdRequest as GetEndpoint, so the compiler accepts a request built for one in a
// call of the other; the handle alone decides whether the endpoint is read or deleted.
const Operation<DeleteEndpointRequest, DeleteEndpointEnvelope>& DeleteEndpoint();
// Answers for a model, not for an existing endpoint, so it can be asked before CreateEndpoint to
// see which deployment forms are available.
const Operation<EndpointSupportedMethodsRequest, EndpointSupportedMethodsResponse>& EndpointSupportedMethods();
const Operation<GetCustomModelRequest, GetCustomModelEnvelope>& GetCustomModel();
const Operation<GetEndpointRequest, GetEndpointEnvelope>& GetEndpoint();
// Pairs with GetCustomModel: an endpoint's ModelReference tells which one applies, this one when
// FoundationModel is set and the other when CustomModelId is.
const Operation<GetFoundationModelRequest, GetFoundationModelEnvelope>& GetFoundationModel();
const Operation<InnerDescribeModelEndpointDetailRequest, InnerDescribeModelEndpointDetailEnvelope>&
InnerDescribeModelEndpointDetail();
const Operation<InnerDescribeModelEndpointsRequest, InnerDescribeModelEndpointsEnvelope>&
InnerDescribeModelEndpoints();
// Yields ListEndpointItem values, while the model-centred InnerDescribeModelEndpoints yields
// ModelEndpoint values; the two item types are not interchangeable.
const Operation<ListEndpointsRequest, ListEndpointsEnvelope>& ListEndpoints();
// Has exactly the same type as StopEndpoint, since request and envelope are aliases of the same
// records. Swapping the two handles would compile without complaint, so check the name at the
// call.
const Operation<StartEndpointRequest, StartEndpointEnvelope>& StartEndpoint();
const Operation<StopEndpointRequest, StopEndpointEnvelope>& StopEndpoint();
// Its answer is an EmptyEnvelope, so the changed endpoint has to be read back with GetEndpoint if
// the new state is needed.
const Operation<UpdateEndpointRequest, UpdateEndpointEnvelope>& UpdateEndpoint();

// Registers the thirteen operations of the domain, in table order (the
// sample-code action by its descriptor; its records live with the sample code).
void RegisterOperations();

}  // namespace zarn::apis::inferendpoint
