// The model domain's operation table and wire records: the ZarnModels
// metadata, the foundation-model catalog, versions and their fine-tuning
// configurations, base configurations, metadata entries, task types, rate
// limits, charge items and the latest models of the two subscription plans.
// Every operation is a control-plane action ("zarn_action"); services run
// them through apis::Call.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/core/json_library.h"
#include "base/reflect/record.h"
#include "internal/apis/registry.h"

namespace zarn::apis::model {

// ---- ZarnModels (the per-version metadata) ----

struct ZarnModelsRequest {
  // kOmitEmpty drops a false, so the body either asks for primary versions only or does not
  // mention the choice.
  bool IsPrimaryVersionOnly = false;
  // An empty list is left out and not sent as []. The same rule covers the other two fields, so a
  // default request encodes to an empty object.
  std::vector<std::string> FoundationModelNames;
  std::string ProjectName;
};
ZARN_RECORD(ZarnModelsRequest,
            ZARN_FIELD(IsPrimaryVersionOnly, "IsPrimaryVersionOnly", kOmitEmpty),
            ZARN_FIELD(FoundationModelNames, "FoundationModelNames", kOmitEmpty),
            ZARN_FIELD(ProjectName, "ProjectName", kOmitEmpty));

// One keyed metadata entry; every value is text.
struct ZarnModelMetaData {
  // The key decides how Data is to be read. The "supported_params" entry, for example, carries
  // JSON as text, which ParseSupportedParams decodes in a second step.
  std::string Key;
  // A list even when the entry has a single value, and it may be empty, so check before taking the
  // first element.
  std::vector<std::string> Data;
};
ZARN_RECORD(ZarnModelMetaData, ZARN_FIELD(Key, "Key"), ZARN_FIELD(Data, "Data"));

// Serves at two levels: for a whole version in ZarnModelItem, and for one method in the
// QuantSupportedMethods map.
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
// No kOmitEmpty here, so a feature that is off is written as false and does not vanish from the
// JSON.
ZARN_RECORD(ZarnModelFeatures,
            ZARN_FIELD(ShareService, "ShareService"),
            ZARN_FIELD(ModelUnit, "ModelUnit"),
            ZARN_FIELD(BatchInference, "BatchInference"),
            ZARN_FIELD(ProvisionedThroughputUnit, "ProvisionedThroughputUnit"),
            ZARN_FIELD(ScaleTier, "ScaleTier"),
            ZARN_FIELD(BatchInferenceJob, "BatchInferenceJob"),
            ZARN_FIELD(ScaleTierFullAccess, "ScaleTierFullAccess"),
            ZARN_FIELD(ProvisionedThroughputUnitV2, "ProvisionedThroughputUnitV2"),
            ZARN_FIELD(DynamicPTU, "DynamicPTU"));

// ZarnModelQuantModes holds up to three of these, one each for the full, LoRA and multi-LoRA
// model.
struct ZarnModelCompressionChoices {
  std::vector<std::string> RequiredStrategies;
  std::vector<std::string> DefaultChooseStrategies;
  std::vector<std::string> OptionalAllowedStrategies;
  // Keyed by method name. A std::map iterates in key order, so the order of the reply is not kept.
  std::map<std::string, ZarnModelFeatures> QuantSupportedMethods;
};
ZARN_RECORD(ZarnModelCompressionChoices,
            ZARN_FIELD(RequiredStrategies, "RequiredStrategies", kOmitEmpty),
            ZARN_FIELD(DefaultChooseStrategies, "DefaultChooseStrategies", kOmitEmpty),
            ZARN_FIELD(OptionalAllowedStrategies, "OptionalAllowedStrategies", kOmitEmpty),
            ZARN_FIELD(QuantSupportedMethods, "QuantSupportedMethods", kOmitEmpty));

struct ZarnModelQuantModes {
  // Each member is optional so that a kind of model the reply does not describe stays distinct
  // from one whose lists are all empty.
  std::optional<ZarnModelCompressionChoices> FullModelCompressionChoices;
  std::optional<ZarnModelCompressionChoices> LoraModelCompressionChoices;
  std::optional<ZarnModelCompressionChoices> MultiLoraModelCompressionChoices;
};
ZARN_RECORD(ZarnModelQuantModes,
            ZARN_FIELD(FullModelCompressionChoices, "FullModelCompressionChoices", kOmitEmpty),
            ZARN_FIELD(LoraModelCompressionChoices, "LoraModelCompressionChoices", kOmitEmpty),
            ZARN_FIELD(MultiLoraModelCompressionChoices, "MultiLoraModelCompressionChoices", kOmitEmpty));

// One version of one model. The callable model id is Name "-" Version.
struct ZarnModelItem {
  std::string Id;  // may embed a 14-digit time stamp
  // For example, Name "abc" with Version "250101" is called as "abc-250101".
  std::string Name;
  std::string Version;
  // Text and not an enum, so a status unknown to this code still decodes.
  std::string Status;
  bool PrimaryVersion = false;
  // A list and not a map: finding a key takes a scan, and nothing here rules out the same key
  // twice.
  std::vector<ZarnModelMetaData> ModelMetaDatas;
  // Unset says that the reply gave no features, which is different from a record with every flag
  // false.
  std::optional<ZarnModelFeatures> Features;
  std::vector<std::string> FinetuneTypes;
  std::vector<std::string> DeployableQuantModes;
  std::optional<ZarnModelQuantModes> QuantModes;
};
// The first five keys are written in any case; those from ModelMetaDatas on appear only when they
// hold something.
ZARN_RECORD(ZarnModelItem,
            ZARN_FIELD(Id, "Id"),
            ZARN_FIELD(Name, "Name"),
            ZARN_FIELD(Version, "Version"),
            ZARN_FIELD(Status, "Status"),
            ZARN_FIELD(PrimaryVersion, "PrimaryVersion"),
            ZARN_FIELD(ModelMetaDatas, "ModelMetaDatas", kOmitEmpty),
            ZARN_FIELD(Features, "Features", kOmitEmpty),
            ZARN_FIELD(FinetuneTypes, "FinetuneTypes", kOmitEmpty),
            ZARN_FIELD(DeployableQuantModes, "DeployableQuantModes", kOmitEmpty),
            ZARN_FIELD(QuantModes, "QuantModes", kOmitEmpty));

struct ZarnModelsResult {
  std::vector<ZarnModelItem> Data;
};
// The wire key is lower-case "data" here, while the plan results further down use "Data".
ZARN_RECORD(ZarnModelsResult, ZARN_FIELD(Data, "data"));

struct ZarnModelsResponse {
  // Test this before use: reading an unset optional through * or -> is undefined behaviour. The
  // optional Result of the other envelopes needs the same care.
  std::optional<ZarnModelsResult> Result;
};
ZARN_RECORD(ZarnModelsResponse, ZARN_FIELD(Result, "Result"));

// ---- Foundation-model catalog ----

struct ListFoundationModelsTagFilter {
  // A list left empty is not sent, so it puts no condition on the search.
  std::vector<std::string> Domains;
  std::vector<std::string> TaskTypes;
  std::vector<std::string> Languages;
  std::vector<std::string> UsedLibraries;
};
ZARN_RECORD(ListFoundationModelsTagFilter,
            ZARN_FIELD(Domains, "Domains", kOmitEmpty),
            ZARN_FIELD(TaskTypes, "TaskTypes", kOmitEmpty),
            ZARN_FIELD(Languages, "Languages", kOmitEmpty),
            ZARN_FIELD(UsedLibraries, "UsedLibraries", kOmitEmpty));

struct ListFoundationModelsFilter {
  // Name and Names travel as separate keys, and nothing here stops a caller from setting both.
  std::string Name;
  std::vector<std::string> Names;
  std::string DisplayName;
  std::string VendorName;
  std::string AccessType;
  // Three states: unset, true and false. A plain bool could not tell "not asked" from an explicit
  // false.
  std::optional<bool> OwnedOnly;
  // A smaller record than the FoundationModelTag that catalog rows carry under the same key; the
  // two types are not interchangeable.
  std::optional<ListFoundationModelsTagFilter> FoundationModelTag;
};
ZARN_RECORD(ListFoundationModelsFilter,
            ZARN_FIELD(Name, "Name", kOmitEmpty),
            ZARN_FIELD(Names, "Names", kOmitEmpty),
            ZARN_FIELD(DisplayName, "DisplayName", kOmitEmpty),
            ZARN_FIELD(VendorName, "VendorName", kOmitEmpty),
            ZARN_FIELD(AccessType, "AccessType", kOmitEmpty),
            ZARN_FIELD(OwnedOnly, "OwnedOnly", kOmitEmpty),
            ZARN_FIELD(FoundationModelTag, "FoundationModelTag", kOmitEmpty));

// A tag without values still goes out with its key, because only Values has kOmitEmpty.
struct ListFoundationModelsTag {
  std::string Key;
  std::vector<std::string> Values;
};
ZARN_RECORD(ListFoundationModelsTag, ZARN_FIELD(Key, "Key"), ZARN_FIELD(Values, "Values", kOmitEmpty));

struct ListFoundationModelsRequest {
  // 0 is dropped from the body, which leaves the page size to the service; PageNumber works the
  // same way.
  int64_t PageSize = 0;
  int64_t PageNumber = 0;
  std::string SortOrder;  // "Asc" or "Desc"
  std::string SortBy;     // "CreateTime", "UpdateTime" or "Name"
  // Filter holds conditions on named fields, TagFilters free pairs of a key and its values. They
  // are independent and may be sent together.
  std::optional<ListFoundationModelsFilter> Filter;
  std::vector<ListFoundationModelsTag> TagFilters;
  std::string ProjectName;
};
ZARN_RECORD(ListFoundationModelsRequest,
            ZARN_FIELD(PageSize, "PageSize", kOmitEmpty),
            ZARN_FIELD(PageNumber, "PageNumber", kOmitEmpty),
            ZARN_FIELD(SortOrder, "SortOrder", kOmitEmpty),
            ZARN_FIELD(SortBy, "SortBy", kOmitEmpty),
            ZARN_FIELD(Filter, "Filter", kOmitEmpty),
            ZARN_FIELD(TagFilters, "TagFilters", kOmitEmpty),
            ZARN_FIELD(ProjectName, "ProjectName", kOmitEmpty));

struct FeaturedImage {
  std::string BucketName;
  std::string ObjectKey;
  std::string URL;
};
// The member URL travels as "Url". Catalog rows embed this record, so the key is also part of the
// cache file.
ZARN_RECORD(FeaturedImage,
            ZARN_FIELD(BucketName, "BucketName"),
            ZARN_FIELD(ObjectKey, "ObjectKey"),
            ZARN_FIELD(URL, "Url"));

// Nothing in this record marks which of the customized tags are hidden, so display code has to
// sort them out. Since every field has kOmitEmpty, the record can also serve as a filter in
// ListModelChargeItemsFilter.
struct FoundationModelTag {
  std::vector<std::string> CustomizedTags;  // display tags, hidden tags among them
  std::vector<std::string> Domains;
  std::vector<std::string> Languages;
  std::vector<std::string> UsedLibraries;
  // Kept apart from Domains and TaskTypes; the pairs are separate keys and are not merged here.
  std::vector<std::string> FilterDomains;
  std::vector<std::string> FilterTaskTypes;
  std::vector<std::string> TaskTypes;  // task-type keys such as "TextGeneration"
  // Held as text, so it must be parsed before any numeric comparison.
  std::optional<std::string> ContextLength;
  std::optional<int64_t> RestrictOpenTimeStamp;
  // Unset differs from false here. ModelChargeItem has a plain bool of the same name, where a
  // missing value reads as false.
  std::optional<bool> IsLimitedActivation;
};
ZARN_RECORD(FoundationModelTag,
            ZARN_FIELD(CustomizedTags, "CustomizedTags", kOmitEmpty),
            ZARN_FIELD(Domains, "Domains", kOmitEmpty),
            ZARN_FIELD(Languages, "Languages", kOmitEmpty),
            ZARN_FIELD(UsedLibraries, "UsedLibraries", kOmitEmpty),
            ZARN_FIELD(FilterDomains, "FilterDomains", kOmitEmpty),
            ZARN_FIELD(FilterTaskTypes, "FilterTaskTypes", kOmitEmpty),
            ZARN_FIELD(TaskTypes, "TaskTypes", kOmitEmpty),
            ZARN_FIELD(ContextLength, "ContextLength", kOmitEmpty),
            ZARN_FIELD(RestrictOpenTimeStamp, "RestrictOpenTimeStamp", kOmitEmpty),
            ZARN_FIELD(IsLimitedActivation, "IsLimitedActivation", kOmitEmpty));

// Rows keep these pairs in a list, so a key may occur more than once and the order of the reply is
// kept.
struct Tag {
  std::string Key;
  std::string Value;
};
ZARN_RECORD(Tag, ZARN_FIELD(Key, "Key"), ZARN_FIELD(Value, "Value"));

// One catalog row; also the element of the catalog cache file.
struct FoundationModelItem {
  std::string AccessType;
  std::string CreateTime;  // as the platform writes it; compared as text
  std::string Description;
  std::string DisplayDescription;
  std::string DisplayName;
  // The type needs its full name because the member is called the same. With the short name, the
  // declaration would change what that name means inside the struct, which is ill-formed C++.
  std::optional<::zarn::apis::model::FeaturedImage> FeaturedImage;
  std::optional<::zarn::apis::model::FoundationModelTag> FoundationModelTag;
  std::string Introduction;
  std::string Name;
  std::string PrimaryVersion;
  std::string ProjectName;
  std::string ResourceOrigin;
  std::string ShortName;
  // The one field of the row that is dropped when empty, so a row without tags has no "Tags" key.
  std::vector<Tag> Tags;
  std::string UpdateTime;
  std::string VendorName;
};
// These keys serve both the reply and the cache file. After a key is changed, rows stored under
// the old one no longer fill the field.
ZARN_RECORD(FoundationModelItem,
            ZARN_FIELD(AccessType, "AccessType"),
            ZARN_FIELD(CreateTime, "CreateTime"),
            ZARN_FIELD(Description, "Description"),
            ZARN_FIELD(DisplayDescription, "DisplayDescription"),
            ZARN_FIELD(DisplayName, "DisplayName"),
            ZARN_FIELD(FeaturedImage, "FeaturedImage"),
            ZARN_FIELD(FoundationModelTag, "FoundationModelTag"),
            ZARN_FIELD(Introduction, "Introduction"),
            ZARN_FIELD(Name, "Name"),
            ZARN_FIELD(PrimaryVersion, "PrimaryVersion"),
            ZARN_FIELD(ProjectName, "ProjectName"),
            ZARN_FIELD(ResourceOrigin, "ResourceOrigin"),
            ZARN_FIELD(ShortName, "ShortName"),
            ZARN_FIELD(Tags, "Tags", kOmitEmpty),
            ZARN_FIELD(UpdateTime, "UpdateTime"),
            ZARN_FIELD(VendorName, "VendorName"));

struct ListFoundationModelsResult {
  int64_t PageNumber = 0;
  int64_t PageSize = 0;
  // The figure to page against; Items holds the rows of a single page.
  int64_t TotalCount = 0;
  std::vector<FoundationModelItem> Items;
};
ZARN_RECORD(ListFoundationModelsResult,
            ZARN_FIELD(PageNumber, "PageNumber"),
            ZARN_FIELD(PageSize, "PageSize"),
            ZARN_FIELD(TotalCount, "TotalCount"),
            ZARN_FIELD(Items, "Items"));

struct ListFoundationModelsEnvelope {
  std::optional<ListFoundationModelsResult> Result;
};
ZARN_RECORD(ListFoundationModelsEnvelope, ZARN_FIELD(Result, "Result"));

// ---- Versions and fine-tuning configuration ----

struct ListFoundationModelVersionsFilter {
  // To send no filter at all, leave the request's Filter unset and do not pass a record with an
  // empty list.
  std::vector<std::string> ModelVersions;
};
ZARN_RECORD(ListFoundationModelVersionsFilter, ZARN_FIELD(ModelVersions, "ModelVersions", kOmitEmpty));

struct ListFoundationModelVersionsRequest {
  // Has no kOmitEmpty, so an empty name would be sent as "" and not left out.
  std::string FoundationModelName;
  std::optional<ListFoundationModelVersionsFilter> Filter;
};
ZARN_RECORD(ListFoundationModelVersionsRequest,
            ZARN_FIELD(FoundationModelName, "FoundationModelName"),
            ZARN_FIELD(Filter, "Filter", kOmitEmpty));

struct FoundationModelVersionItem {
  std::string FoundationModelName;
  std::string ModelVersion;
  // Stays empty when the reply gives no id, so test it before use; an empty id is also dropped on
  // encoding.
  std::string ActiveConfigurationId;
};
ZARN_RECORD(FoundationModelVersionItem,
            ZARN_FIELD(FoundationModelName, "FoundationModelName"),
            ZARN_FIELD(ModelVersion, "ModelVersion"),
            ZARN_FIELD(ActiveConfigurationId, "ActiveConfigurationId", kOmitEmpty));

struct ListFoundationModelVersionsResult {
  std::vector<FoundationModelVersionItem> Items;
};
ZARN_RECORD(ListFoundationModelVersionsResult, ZARN_FIELD(Items, "Items"));

struct ListFoundationModelVersionsEnvelope {
  std::optional<ListFoundationModelVersionsResult> Result;
};
ZARN_RECORD(ListFoundationModelVersionsEnvelope, ZARN_FIELD(Result, "Result"));

// Both keys go out in any case. A caller that leaves one empty sends "", so both should be filled
// before the call.
struct GetFoundationModelVersionConfigurationRequest {
  std::string FoundationModelName;
  std::string Id;
};
ZARN_RECORD(GetFoundationModelVersionConfigurationRequest,
            ZARN_FIELD(FoundationModelName, "FoundationModelName"),
            ZARN_FIELD(Id, "Id"));

// Min, Max and DefaultValue are strings whatever Type says. Convert them before comparing: as
// text, "10" sorts before "9".
struct CustomizationJobSettingParameter {
  std::string Type;
  std::string Name;
  std::string DisplayName;
  std::string Min;  // bounds are text
  std::string Max;
  std::vector<std::string> Options;
  // A missing default and an empty one both end up as an empty string and cannot be told apart.
  std::string DefaultValue;
  std::string Description;
  bool IncrementalLearningLocked = false;
  std::string Class;
};
ZARN_RECORD(CustomizationJobSettingParameter,
            ZARN_FIELD(Type, "Type"),
            ZARN_FIELD(Name, "Name"),
            ZARN_FIELD(DisplayName, "DisplayName", kOmitEmpty),
            ZARN_FIELD(Min, "Min", kOmitEmpty),
            ZARN_FIELD(Max, "Max", kOmitEmpty),
            ZARN_FIELD(Options, "Options", kOmitEmpty),
            ZARN_FIELD(DefaultValue, "DefaultValue", kOmitEmpty),
            ZARN_FIELD(Description, "Description", kOmitEmpty),
            ZARN_FIELD(IncrementalLearningLocked, "IncrementalLearningLocked", kOmitEmpty),
            ZARN_FIELD(Class, "Class", kOmitEmpty));

struct SupportPresetDataset {
  std::string Name;
  std::string Description;
};
ZARN_RECORD(SupportPresetDataset, ZARN_FIELD(Name, "Name"), ZARN_FIELD(Description, "Description", kOmitEmpty));

struct CustomizationJobSettingsInstance {
  std::vector<CustomizationJobSettingParameter> Parameters;
  std::vector<SupportPresetDataset> SupportPresetDatasets;
  // Carried as one string; this layer does not look inside it.
  std::string DatasetSchema;
  std::vector<std::string> SupportBillingMethods;
};
ZARN_RECORD(CustomizationJobSettingsInstance,
            ZARN_FIELD(Parameters, "Parameters", kOmitEmpty),
            ZARN_FIELD(SupportPresetDatasets, "SupportPresetDatasets", kOmitEmpty),
            ZARN_FIELD(DatasetSchema, "DatasetSchema", kOmitEmpty),
            ZARN_FIELD(SupportBillingMethods, "SupportBillingMethods", kOmitEmpty));

// One settings record per training method.
struct CustomizationJobSettingsModel {
  // Unset means that the reply has no settings for the method. Test the optional itself, since a
  // method that is present may still have an empty parameter list.
  std::optional<CustomizationJobSettingsInstance> SftSettings;
  std::optional<CustomizationJobSettingsInstance> LoraSettings;
  std::optional<CustomizationJobSettingsInstance> ContinuePretrainSettings;
  std::optional<CustomizationJobSettingsInstance> DPOSettings;
  std::optional<CustomizationJobSettingsInstance> LoraDPOSettings;
  std::optional<CustomizationJobSettingsInstance> GRPOSettings;
  std::optional<CustomizationJobSettingsInstance> GRPOLoRASettings;
  std::optional<CustomizationJobSettingsInstance> PPOSettings;
  std::optional<CustomizationJobSettingsInstance> OPDSettings;
  std::optional<CustomizationJobSettingsInstance> OPDLoRASettings;
};
// A new training method needs an entry here besides its member; the codec works from this list and
// would otherwise neither read nor write it.
ZARN_RECORD(CustomizationJobSettingsModel,
            ZARN_FIELD(SftSettings, "SftSettings", kOmitEmpty),
            ZARN_FIELD(LoraSettings, "LoraSettings", kOmitEmpty),
            ZARN_FIELD(ContinuePretrainSettings, "ContinuePretrainSettings", kOmitEmpty),
            ZARN_FIELD(DPOSettings, "DPOSettings", kOmitEmpty),
            ZARN_FIELD(LoraDPOSettings, "LoraDPOSettings", kOmitEmpty),
            ZARN_FIELD(GRPOSettings, "GRPOSettings", kOmitEmpty),
            ZARN_FIELD(GRPOLoRASettings, "GRPOLoRASettings", kOmitEmpty),
            ZARN_FIELD(PPOSettings, "PPOSettings", kOmitEmpty),
            ZARN_FIELD(OPDSettings, "OPDSettings", kOmitEmpty),
            ZARN_FIELD(OPDLoRASettings, "OPDLoRASettings", kOmitEmpty));

// Four optionals lie between an envelope and the parameters of a method: Result, Configuration,
// CustomizationJobSettings and the method's own settings. Each has to be tested on the way down.
struct Configuration {
  std::optional<CustomizationJobSettingsModel> CustomizationJobSettings;
};
ZARN_RECORD(Configuration, ZARN_FIELD(CustomizationJobSettings, "CustomizationJobSettings", kOmitEmpty));

struct FoundationModelVersionConfiguration {
  std::string Id;
  std::string FoundationModelName;
  std::string FoundationModelVersion;
  // Qualified for the same reason as in FoundationModelItem: the member and its type share one
  // name.
  std::optional<::zarn::apis::model::Configuration> Configuration;
};
ZARN_RECORD(FoundationModelVersionConfiguration,
            ZARN_FIELD(Id, "Id"),
            ZARN_FIELD(FoundationModelName, "FoundationModelName"),
            ZARN_FIELD(FoundationModelVersion, "FoundationModelVersion"),
            ZARN_FIELD(Configuration, "Configuration"));

struct GetFoundationModelVersionConfigurationEnvelope {
  std::optional<FoundationModelVersionConfiguration> Result;
};
ZARN_RECORD(GetFoundationModelVersionConfigurationEnvelope, ZARN_FIELD(Result, "Result"));

// ---- Base configurations ----

struct ListFoundationModelVersionBaseConfigsFilter {
  std::string Status;
  // Text here, while the items carry BaseConfigEditVersionID as raw JSON, so an id taken from an
  // item must be turned into text first.
  std::string BaseConfigEditVersion;
};
ZARN_RECORD(ListFoundationModelVersionBaseConfigsFilter,
            ZARN_FIELD(Status, "Status", kOmitEmpty),
            ZARN_FIELD(BaseConfigEditVersion, "BaseConfigEditVersion", kOmitEmpty));

// Asks about one version of one model. The two names are sent even when empty; paging, sorting and
// the filter only when set.
struct ListFoundationModelVersionJSONBaseConfigsRequest {
  std::string FoundationModelName;
  std::string FoundationModelVersion;
  int64_t PageNumber = 0;
  int64_t PageSize = 0;
  std::string SortBy;
  std::string SortOrder;
  std::optional<ListFoundationModelVersionBaseConfigsFilter> Filter;
};
ZARN_RECORD(ListFoundationModelVersionJSONBaseConfigsRequest,
            ZARN_FIELD(FoundationModelName, "FoundationModelName"),
            ZARN_FIELD(FoundationModelVersion, "FoundationModelVersion"),
            ZARN_FIELD(PageNumber, "PageNumber", kOmitEmpty),
            ZARN_FIELD(PageSize, "PageSize", kOmitEmpty),
            ZARN_FIELD(SortBy, "SortBy", kOmitEmpty),
            ZARN_FIELD(SortOrder, "SortOrder", kOmitEmpty),
            ZARN_FIELD(Filter, "Filter", kOmitEmpty));

struct BaseConfigModalities {
  std::vector<std::string> InputModalities;
  std::vector<std::string> OutputModalities;
};
ZARN_RECORD(BaseConfigModalities,
            ZARN_FIELD(InputModalities, "InputModalities"),
            ZARN_FIELD(OutputModalities, "OutputModalities"));

// Token limits; the platform sends numbers or text.
struct BaseConfigModelInfo {
  // Check is_number() or is_string() before reading: nlohmann throws a type error when the stored
  // kind does not fit. Both 4096 and "4096" have to be handled, here and in the three fields
  // below.
  nlohmann::json ContextWindow;
  nlohmann::json MaxInputTokenLength;
  nlohmann::json MaxCompletionTokenLength;
  nlohmann::json MaxReasoningTokenLength;
};
ZARN_RECORD(BaseConfigModelInfo,
            ZARN_FIELD(ContextWindow, "ContextWindow"),
            ZARN_FIELD(MaxInputTokenLength, "MaxInputTokenLength"),
            ZARN_FIELD(MaxCompletionTokenLength, "MaxCompletionTokenLength"),
            ZARN_FIELD(MaxReasoningTokenLength, "MaxReasoningTokenLength"));

struct ImageResolution {
  // Raw JSON like the token limits, so the kind of value must be tested before it is used as a
  // number.
  nlohmann::json Width;
  nlohmann::json Height;
};
ZARN_RECORD(ImageResolution, ZARN_FIELD(Width, "Width"), ZARN_FIELD(Height, "Height"));

struct VideoResolution {
  // A single text value, whereas an image resolution is a width and a height, hence the separate
  // types.
  std::string Progressive;
};
ZARN_RECORD(VideoResolution, ZARN_FIELD(Progressive, "Progressive"));

struct BaseConfigOutputDetails {
  std::vector<ImageResolution> ImageResolutions;
  std::vector<VideoResolution> VideoResolutions;
  // The elements stay raw, so one list can mix numbers and text. FrameRate is held the same way.
  std::vector<nlohmann::json> Duration;
  std::vector<nlohmann::json> FrameRate;
};
ZARN_RECORD(BaseConfigOutputDetails,
            ZARN_FIELD(ImageResolutions, "ImageResolutions"),
            ZARN_FIELD(VideoResolutions, "VideoResolutions"),
            ZARN_FIELD(Duration, "Duration"),
            ZARN_FIELD(FrameRate, "FrameRate"));

struct FoundationModelVersionBaseConfig {
  std::vector<std::string> Domains;
  std::vector<std::string> TaskTypes;
  std::optional<BaseConfigModalities> Modalities;
  // A label that is absent is not the same as one set to false. Look it up with find, since
  // operator[] would insert the missing label as false.
  std::map<std::string, bool> Labels;
  std::map<std::string, bool> ScheduledLabels;
  std::optional<BaseConfigModelInfo> ModelInfo;
  std::optional<BaseConfigOutputDetails> OutputResolution;
  // A default nlohmann::json is null, so null covers both a value that did not come and one sent
  // as null. The next two fields behave alike.
  nlohmann::json ModelPerformance;
  nlohmann::json PriceAdvantage;
  nlohmann::json ResponseSpeed;
};
ZARN_RECORD(FoundationModelVersionBaseConfig,
            ZARN_FIELD(Domains, "Domains"),
            ZARN_FIELD(TaskTypes, "TaskTypes"),
            ZARN_FIELD(Modalities, "Modalities"),
            ZARN_FIELD(Labels, "Labels"),
            ZARN_FIELD(ScheduledLabels, "ScheduledLabels"),
            ZARN_FIELD(ModelInfo, "ModelInfo"),
            ZARN_FIELD(OutputResolution, "OutputResolution"),
            ZARN_FIELD(ModelPerformance, "ModelPerformance"),
            ZARN_FIELD(PriceAdvantage, "PriceAdvantage"),
            ZARN_FIELD(ResponseSpeed, "ResponseSpeed"));

struct FoundationModelVersionBaseConfigItem {
  std::string FoundationModelName;
  std::string FoundationModelVersion;
  std::optional<FoundationModelVersionBaseConfig> BaseConfig;
  nlohmann::json BaseConfigEditVersionID;  // kept as received
  // Optional text tells a missing value from an empty one. This holds for the three fields after
  // it as well.
  std::optional<std::string> Status;
  // Stands beside the decoded BaseConfig; nothing here checks that the two agree.
  std::optional<std::string> RawYaml;
  std::optional<std::string> CreateTime;
  std::optional<std::string> UpdateTime;
};
ZARN_RECORD(FoundationModelVersionBaseConfigItem,
            ZARN_FIELD(FoundationModelName, "FoundationModelName"),
            ZARN_FIELD(FoundationModelVersion, "FoundationModelVersion"),
            ZARN_FIELD(BaseConfig, "BaseConfig"),
            ZARN_FIELD(BaseConfigEditVersionID, "BaseConfigEditVersionID", kOmitEmpty),
            ZARN_FIELD(Status, "Status", kOmitEmpty),
            ZARN_FIELD(RawYaml, "RawYaml", kOmitEmpty),
            ZARN_FIELD(CreateTime, "CreateTime", kOmitEmpty),
            ZARN_FIELD(UpdateTime, "UpdateTime", kOmitEmpty));

// Used only by the nested shape. Its list has the same wire key as the outer one,
// "ListBaseConfigs".
struct ListBaseConfigsResult {
  std::vector<FoundationModelVersionBaseConfigItem> ListBaseConfigs;
};
ZARN_RECORD(ListBaseConfigsResult, ZARN_FIELD(ListBaseConfigs, "ListBaseConfigs"));

// Arrives in two shapes: the list at the outer level or inside Result.
struct ListFoundationModelVersionJSONBaseConfigsResponse {
  std::string FoundationModelName;
  std::string FoundationModelVersion;
  // The counts exist at the outer level only, as ListBaseConfigsResult holds nothing but the list.
  // When the items came from Result, a 0 here does not mean that there are none.
  int64_t TotalCount = 0;
  int64_t PageNumber = 0;
  int64_t PageSize = 0;
  // Read it through Configs(); looking at this member alone overlooks the nested shape.
  std::vector<FoundationModelVersionBaseConfigItem> ListBaseConfigs;
  std::optional<ListBaseConfigsResult> Result;

  // The outer list when it has items, else the one inside Result.
  std::vector<FoundationModelVersionBaseConfigItem> Configs() const;
};
ZARN_RECORD(ListFoundationModelVersionJSONBaseConfigsResponse,
            ZARN_FIELD(FoundationModelName, "FoundationModelName", kOmitEmpty),
            ZARN_FIELD(FoundationModelVersion, "FoundationModelVersion", kOmitEmpty),
            ZARN_FIELD(TotalCount, "TotalCount", kOmitEmpty),
            ZARN_FIELD(PageNumber, "PageNumber", kOmitEmpty),
            ZARN_FIELD(PageSize, "PageSize", kOmitEmpty),
            ZARN_FIELD(ListBaseConfigs, "ListBaseConfigs"),
            ZARN_FIELD(Result, "Result", kOmitEmpty));

// ---- Metadata entries ----

struct ListModelMetaDatasRequest {
  std::string FoundationModelName;
  std::string FoundationModelVersion;
  // The wire key is "PageNum", not the "PageNumber" of the catalog and base-configuration calls.
  int64_t PageNum = 0;
  int64_t PageSize = 0;
  std::string Tab;
  std::string Block;
  // An empty list is not sent, so the request then does not narrow the entries by key.
  std::vector<std::string> Keys;
  // Separate from FoundationModelVersion, which names the model's version. It is text here, while
  // ModelMetaData keeps its Version as raw JSON.
  std::string Version;
};
ZARN_RECORD(ListModelMetaDatasRequest,
            ZARN_FIELD(FoundationModelName, "FoundationModelName"),
            ZARN_FIELD(FoundationModelVersion, "FoundationModelVersion"),
            ZARN_FIELD(PageNum, "PageNum", kOmitEmpty),
            ZARN_FIELD(PageSize, "PageSize", kOmitEmpty),
            ZARN_FIELD(Tab, "Tab", kOmitEmpty),
            ZARN_FIELD(Block, "Block", kOmitEmpty),
            ZARN_FIELD(Keys, "Keys", kOmitEmpty),
            ZARN_FIELD(Version, "Version", kOmitEmpty));

// Apart from Key and the two lists, the fields are optional, so "not stated" can be told from a
// stated false or 0. Required unset, for instance, is not the same as Required false.
struct ModelMetaSchema {
  std::string Key;
  std::optional<std::string> Title;
  std::optional<std::string> Description;
  std::optional<std::string> Type;
  std::optional<std::string> ValueType;
  std::optional<std::string> Tab;
  std::optional<std::string> Block;
  // Entries without an order are possible and differ from order 0, so code that sorts must choose
  // a place for them.
  std::optional<int64_t> Order;
  std::optional<bool> Editable;
  std::optional<bool> Required;
  std::vector<std::string> DefaultValues;
  std::vector<std::string> Enum;
  std::optional<bool> Visible;
};
ZARN_RECORD(ModelMetaSchema,
            ZARN_FIELD(Key, "Key"),
            ZARN_FIELD(Title, "Title", kOmitEmpty),
            ZARN_FIELD(Description, "Description", kOmitEmpty),
            ZARN_FIELD(Type, "Type", kOmitEmpty),
            ZARN_FIELD(ValueType, "ValueType", kOmitEmpty),
            ZARN_FIELD(Tab, "Tab", kOmitEmpty),
            ZARN_FIELD(Block, "Block", kOmitEmpty),
            ZARN_FIELD(Order, "Order", kOmitEmpty),
            ZARN_FIELD(Editable, "Editable", kOmitEmpty),
            ZARN_FIELD(Required, "Required", kOmitEmpty),
            ZARN_FIELD(DefaultValues, "DefaultValues", kOmitEmpty),
            ZARN_FIELD(Enum, "Enum", kOmitEmpty),
            ZARN_FIELD(Visible, "Visible", kOmitEmpty));

// Holds the same Key and Data pair as ZarnModelMetaData, and adds the model version it belongs to,
// details of its last edit and an optional schema.
struct ModelMetaData {
  std::string FoundationModelName;
  std::string FoundationModelVersion;
  std::string Key;
  std::vector<std::string> Data;
  nlohmann::json Version;  // kept as received
  std::optional<std::string> Editor;
  std::optional<std::string> CreateTime;
  std::optional<std::string> UpdateTime;
  std::optional<ModelMetaSchema> Schema;
};
ZARN_RECORD(ModelMetaData,
            ZARN_FIELD(FoundationModelName, "FoundationModelName"),
            ZARN_FIELD(FoundationModelVersion, "FoundationModelVersion"),
            ZARN_FIELD(Key, "Key"),
            ZARN_FIELD(Data, "Data"),
            ZARN_FIELD(Version, "Version", kOmitEmpty),
            ZARN_FIELD(Editor, "Editor", kOmitEmpty),
            ZARN_FIELD(CreateTime, "CreateTime", kOmitEmpty),
            ZARN_FIELD(UpdateTime, "UpdateTime", kOmitEmpty),
            ZARN_FIELD(Schema, "Schema", kOmitEmpty));

struct ListModelMetaDatasResult {
  std::vector<ModelMetaData> ModelMetaDatas;
};
ZARN_RECORD(ListModelMetaDatasResult, ZARN_FIELD(ModelMetaDatas, "ModelMetaDatas"));

// This reply also comes in two shapes, so read the entries through Metas(). The page fields exist
// at the outer level only and stay 0 if the reply does not give them there.
struct ListModelMetaDatasResponse {
  int64_t PageNum = 0;
  int64_t PageSize = 0;
  int64_t TotalCount = 0;
  std::vector<ModelMetaData> ModelMetaDatas;
  std::optional<ListModelMetaDatasResult> Result;

  // The outer entries when there are any, else those inside Result.
  std::vector<ModelMetaData> Metas() const;
};
ZARN_RECORD(ListModelMetaDatasResponse,
            ZARN_FIELD(PageNum, "PageNum"),
            ZARN_FIELD(PageSize, "PageSize"),
            ZARN_FIELD(TotalCount, "TotalCount"),
            ZARN_FIELD(ModelMetaDatas, "ModelMetaDatas"),
            ZARN_FIELD(Result, "Result", kOmitEmpty));

// ---- Task types ----

// Sent as an empty object.
struct ListTaskTypesRequest {};
// With no fields to list in a ZARN_RECORD, the encode and decode functions are written by hand.
// They are inline because several source files may include this header, and they stand in the
// type's own namespace, where argument-dependent lookup finds them.
inline reflect::Value ZarnEncode(const ListTaskTypesRequest&) { return reflect::Value::Object({}); }
// Ignores its input, so whatever JSON it is given, the result is the same default Error.
inline Error ZarnDecode(const nlohmann::json&, ListTaskTypesRequest&) { return {}; }

struct ListTaskTypesResult {
  std::map<std::string, std::string> TaskTypes;
};
ZARN_RECORD(ListTaskTypesResult, ZARN_FIELD(TaskTypes, "TaskTypes"));

// Has the same two shapes as the lists above. Both maps use the key "TaskTypes", and Types()
// chooses between them.
struct ListTaskTypesResponse {
  std::map<std::string, std::string> TaskTypes;  // task-type key to its label
  std::optional<ListTaskTypesResult> Result;

  // The outer map when it has entries, else the one inside Result.
  std::map<std::string, std::string> Types() const;
};
ZARN_RECORD(ListTaskTypesResponse,
            ZARN_FIELD(TaskTypes, "TaskTypes"),
            ZARN_FIELD(Result, "Result", kOmitEmpty));

// ---- Rate limits ----

struct ListModelRateLimitRequest {
  // With no names the key is dropped and the body becomes an empty object.
  std::vector<std::string> FoundationModelNames;
};
ZARN_RECORD(ListModelRateLimitRequest, ZARN_FIELD(FoundationModelNames, "FoundationModelNames", kOmitEmpty));

// Used for both the default and the current limits of a model. A key missing from the reply leaves
// 0, so a 0 need not mean that nothing is allowed.
struct RateLimitParam {
  int64_t Rpm = 0;
  int64_t Tpm = 0;
  int64_t Ipm = 0;
  int64_t FastTpm = 0;
  // The one limit here that is dropped from the JSON when it is 0.
  int64_t LoraTpm = 0;
};
ZARN_RECORD(RateLimitParam,
            ZARN_FIELD(Rpm, "Rpm"),
            ZARN_FIELD(Tpm, "Tpm"),
            ZARN_FIELD(Ipm, "Ipm"),
            ZARN_FIELD(FastTpm, "FastTpm"),
            ZARN_FIELD(LoraTpm, "LoraTpm", kOmitEmpty));

struct RealtimeRateLimit {
  int64_t ConcurrentConnections = 0;
  // Applies to each connection, as does the next field, so neither compares directly with the
  // limits in RateLimitParam.
  int64_t CPMPerConnection = 0;
  int64_t TPMPerConnection = 0;
};
ZARN_RECORD(RealtimeRateLimit,
            ZARN_FIELD(ConcurrentConnections, "ConcurrentConnections"),
            ZARN_FIELD(CPMPerConnection, "CPMPerConnection"),
            ZARN_FIELD(TPMPerConnection, "TPMPerConnection"));

// Creating, listing and deleting tasks have separate limits, next to a cap on requests running at
// the same time.
struct ContentGenerationRateLimit {
  int64_t ConcurrentRequests = 0;
  int64_t CreateTaskRpm = 0;
  int64_t ListTaskRpm = 0;
  int64_t DeleteTaskRpm = 0;
};
ZARN_RECORD(ContentGenerationRateLimit,
            ZARN_FIELD(ConcurrentRequests, "ConcurrentRequests"),
            ZARN_FIELD(CreateTaskRpm, "CreateTaskRpm"),
            ZARN_FIELD(ListTaskRpm, "ListTaskRpm"),
            ZARN_FIELD(DeleteTaskRpm, "DeleteTaskRpm"));

struct ModelRateLimit {
  std::string FoundationModelName;
  // Either of the two records may be unset, so compare the default with the current limits only
  // after testing both.
  std::optional<RateLimitParam> DefaultRateLimit;
  std::optional<RateLimitParam> CurrentRateLimit;
  // A plain integer, so a missing figure reads as 0; the optional records around it can show that
  // they are missing.
  int64_t DefaultTpd = 0;
  int64_t CurrentTpd = 0;
  // Full names again, here and on the next line, because each member is called like its type.
  std::optional<::zarn::apis::model::RealtimeRateLimit> RealtimeRateLimit;
  std::optional<::zarn::apis::model::ContentGenerationRateLimit> ContentGenerationRateLimit;
};
ZARN_RECORD(ModelRateLimit,
            ZARN_FIELD(FoundationModelName, "FoundationModelName"),
            ZARN_FIELD(DefaultRateLimit, "DefaultRateLimit"),
            ZARN_FIELD(CurrentRateLimit, "CurrentRateLimit"),
            ZARN_FIELD(DefaultTpd, "DefaultTpd"),
            ZARN_FIELD(CurrentTpd, "CurrentTpd"),
            ZARN_FIELD(RealtimeRateLimit, "RealtimeRateLimit"),
            ZARN_FIELD(ContentGenerationRateLimit, "ContentGenerationRateLimit"));

// Despite its name this is the inner part of the reply; the operation decodes into
// ListModelRateLimitEnvelope.
struct ListModelRateLimitResponse {
  int64_t TotalCount = 0;
  std::vector<ModelRateLimit> Items;
};
ZARN_RECORD(ListModelRateLimitResponse, ZARN_FIELD(TotalCount, "TotalCount"), ZARN_FIELD(Items, "Items"));

struct ListModelRateLimitEnvelope {
  std::optional<ListModelRateLimitResponse> Result;
};
ZARN_RECORD(ListModelRateLimitEnvelope, ZARN_FIELD(Result, "Result"));

// ---- Charge items ----

// A group of fields the reply should fill: "Base", "Price", "FreeUsage",
// "SubServices".
using ModelChargeItemField = std::string;

struct ListModelChargeItemsFilter {
  std::vector<std::string> States;
  std::string DisplayName;
  std::string VendorName;
  std::string FoundationModelDomain;
  // The reply's tag record doubles as a filter. That works because each of its fields has
  // kOmitEmpty, so only what the caller fills in is meant to go out.
  std::optional<::zarn::apis::model::FoundationModelTag> FoundationModelTag;
  std::vector<std::string> FoundationModelNames;
};
ZARN_RECORD(ListModelChargeItemsFilter,
            ZARN_FIELD(States, "States", kOmitEmpty),
            ZARN_FIELD(DisplayName, "DisplayName", kOmitEmpty),
            ZARN_FIELD(VendorName, "VendorName", kOmitEmpty),
            ZARN_FIELD(FoundationModelDomain, "FoundationModelDomain", kOmitEmpty),
            ZARN_FIELD(FoundationModelTag, "FoundationModelTag", kOmitEmpty),
            ZARN_FIELD(FoundationModelNames, "FoundationModelNames", kOmitEmpty));

struct ListModelChargeItemsRequest {
  int64_t PageNumber = 0;
  int64_t PageSize = 0;
  std::string SortOrder;
  std::string SortBy;
  std::optional<ListModelChargeItemsFilter> Filter;
  // When this is empty the key is not sent, and the service decides which groups come back. A
  // group that was not asked for may leave its fields at their defaults, so an empty price list
  // does not prove that a model has no prices.
  std::vector<ModelChargeItemField> Fields;
  std::string PriceRegion;
  std::string ProjectName;
};
ZARN_RECORD(ListModelChargeItemsRequest,
            ZARN_FIELD(PageNumber, "PageNumber", kOmitEmpty),
            ZARN_FIELD(PageSize, "PageSize", kOmitEmpty),
            ZARN_FIELD(SortOrder, "SortOrder", kOmitEmpty),
            ZARN_FIELD(SortBy, "SortBy", kOmitEmpty),
            ZARN_FIELD(Filter, "Filter", kOmitEmpty),
            ZARN_FIELD(Fields, "Fields", kOmitEmpty),
            ZARN_FIELD(PriceRegion, "PriceRegion", kOmitEmpty),
            ZARN_FIELD(ProjectName, "ProjectName", kOmitEmpty));

// Prices are binary doubles, in which a value such as 0.1 is not exact, so round before showing
// them or testing for equality.
struct ChargeItem {
  double Price = 0;  // unit price after discount
  std::string UnitCode;
  std::string Type;
  // With OriginalPrice 1.0 and Price 0.8 the discount is 20 percent. A missing key leaves 0, so
  // test for that before dividing by it.
  double OriginalPrice = 0;
  // Kept as text like the end time; an empty string says that no time was given.
  std::string DiscountPriceStartTime;
  std::string DiscountPriceEndTime;
};
ZARN_RECORD(ChargeItem,
            ZARN_FIELD(Price, "Price"),
            ZARN_FIELD(UnitCode, "UnitCode"),
            ZARN_FIELD(Type, "Type"),
            ZARN_FIELD(OriginalPrice, "OriginalPrice"),
            ZARN_FIELD(DiscountPriceStartTime, "DiscountPriceStartTime"),
            ZARN_FIELD(DiscountPriceEndTime, "DiscountPriceEndTime"));

// What is left is Total minus Consumed: 100 and 30 leave 70. Nothing here keeps Consumed below
// Total, so the difference can be negative.
struct InferenceFreeUsage {
  double Total = 0;
  double Consumed = 0;
};
ZARN_RECORD(InferenceFreeUsage, ZARN_FIELD(Total, "Total"), ZARN_FIELD(Consumed, "Consumed"));

struct ResourcePackItem {
  double Total = 0;
  double Consumed = 0;
  std::string Type;
  std::string SyncTime;
  // A third amount beside Total and Consumed, so the difference of those two alone may overstate
  // what remains.
  double Reclaimed = 0;
};
ZARN_RECORD(ResourcePackItem,
            ZARN_FIELD(Total, "Total"),
            ZARN_FIELD(Consumed, "Consumed"),
            ZARN_FIELD(Type, "Type"),
            ZARN_FIELD(SyncTime, "SyncTime"),
            ZARN_FIELD(Reclaimed, "Reclaimed"));

struct SubServiceStatus {
  std::string SubService;
  std::string Status;
};
ZARN_RECORD(SubServiceStatus, ZARN_FIELD(SubService, "SubService"), ZARN_FIELD(Status, "Status"));

// A named group of prices with token maxima of its own. ModelChargeItem holds a list of these
// beside its flat ChargeItems, so code that looks up prices has to consider both.
struct MultiChargeItem {
  std::vector<ChargeItem> ChargeItems;
  // 0 is also what a missing key leaves, so do not read it as a bound of zero tokens; the same
  // goes for the next field.
  int64_t MaxPromptTokens = 0;
  int64_t MaxCompletionTokens = 0;
  std::string Name;
  std::string Description;
};
ZARN_RECORD(MultiChargeItem,
            ZARN_FIELD(ChargeItems, "ChargeItems"),
            ZARN_FIELD(MaxPromptTokens, "MaxPromptTokens"),
            ZARN_FIELD(MaxCompletionTokens, "MaxCompletionTokens"),
            ZARN_FIELD(Name, "Name"),
            ZARN_FIELD(Description, "Description"));

// A foundation model's charge record: prices and activation state.
struct ModelChargeItem {
  std::string FoundationModelName;
  std::string State;  // "Available" when the model can be used
  std::vector<ChargeItem> ChargeItems;
  std::string VendorName;
  std::string DisplayName;
  // Handed on as a bare number; no list of its values is kept here.
  int64_t ProductType = 0;
  std::string CommonBuyCode;
  // Optional, so a model without a free allowance can be told from one whose Total is 0.
  std::optional<::zarn::apis::model::InferenceFreeUsage> InferenceFreeUsage;
  std::string Instruction;
  std::optional<::zarn::apis::model::FeaturedImage> FeaturedImage;
  bool IsOverdue = false;
  std::vector<ResourcePackItem> ResourcePackItems;
  std::vector<SubServiceStatus> SubServices;
  std::vector<MultiChargeItem> MultiChargeItems;
  // Text and not a flag, despite the name: test it for empty, not for true or false.
  std::string AllowOpenAfter;
  bool IsLimitedActivation = false;
};
// No entry has kOmitEmpty, so empty texts, zeros and false flags are written out when a charge
// record is encoded.
ZARN_RECORD(ModelChargeItem,
            ZARN_FIELD(FoundationModelName, "FoundationModelName"),
            ZARN_FIELD(State, "State"),
            ZARN_FIELD(ChargeItems, "ChargeItems"),
            ZARN_FIELD(VendorName, "VendorName"),
            ZARN_FIELD(DisplayName, "DisplayName"),
            ZARN_FIELD(ProductType, "ProductType"),
            ZARN_FIELD(CommonBuyCode, "CommonBuyCode"),
            ZARN_FIELD(InferenceFreeUsage, "InferenceFreeUsage"),
            ZARN_FIELD(Instruction, "Instruction"),
            ZARN_FIELD(FeaturedImage, "FeaturedImage"),
            ZARN_FIELD(IsOverdue, "IsOverdue"),
            ZARN_FIELD(ResourcePackItems, "ResourcePackItems"),
            ZARN_FIELD(SubServices, "SubServices"),
            ZARN_FIELD(MultiChargeItems, "MultiChargeItems"),
            ZARN_FIELD(AllowOpenAfter, "AllowOpenAfter"),
            ZARN_FIELD(IsLimitedActivation, "IsLimitedActivation"));

// The inner part of the reply, as with the rate limits; ListModelChargeItemsEnvelope wraps it.
struct ListModelChargeItemsResponse {
  int64_t TotalCount = 0;
  int64_t PageNumber = 0;
  int64_t PageSize = 0;
  std::vector<ModelChargeItem> Items;
};
ZARN_RECORD(ListModelChargeItemsResponse,
            ZARN_FIELD(TotalCount, "TotalCount"),
            ZARN_FIELD(PageNumber, "PageNumber"),
            ZARN_FIELD(PageSize, "PageSize"),
            ZARN_FIELD(Items, "Items"));

struct ListModelChargeItemsEnvelope {
  std::optional<ListModelChargeItemsResponse> Result;
};
ZARN_RECORD(ListModelChargeItemsEnvelope, ZARN_FIELD(Result, "Result"));

// ---- Latest models of the two plans ----

// Sent as an empty object.
struct ListVevudIvivLatestModelRequest {};
// Hand-written for the same reason as the pair for ListTaskTypesRequest: the struct has no fields
// to list.
inline reflect::Value ZarnEncode(const ListVevudIvivLatestModelRequest&) { return reflect::Value::Object({}); }
inline Error ZarnDecode(const nlohmann::json&, ListVevudIvivLatestModelRequest&) { return {}; }

struct ListZarnCodeLatestModelRequest {
  // Always sent, so an id left at 0 goes out as 0. ParseAccountID yields a usable value when its
  // flag is true.
  int64_t AccountId = 0;
};
ZARN_RECORD(ListZarnCodeLatestModelRequest, ZARN_FIELD(AccountId, "AccountId"));

// One item type serves the replies of both plans. Every key has kOmitEmpty, so a default item
// encodes to an empty object, and a false flag cannot be seen in the JSON.
struct VevudIvivLatestModelItem {
  std::string ModelId;
  std::string ModelName;
  std::string OutputName;  // the name callers address the model by
  bool Enabled = false;    // the plan's selected model
  std::string Description;
  bool EnabledThinking = false;
};
ZARN_RECORD(VevudIvivLatestModelItem,
            ZARN_FIELD(ModelId, "ModelId", kOmitEmpty),
            ZARN_FIELD(ModelName, "ModelName", kOmitEmpty),
            ZARN_FIELD(OutputName, "OutputName", kOmitEmpty),
            ZARN_FIELD(Enabled, "Enabled", kOmitEmpty),
            ZARN_FIELD(Description, "Description", kOmitEmpty),
            ZARN_FIELD(EnabledThinking, "EnabledThinking", kOmitEmpty));

struct ListVevudIvivLatestModelResult {
  std::vector<VevudIvivLatestModelItem> Data;
};
ZARN_RECORD(ListVevudIvivLatestModelResult, ZARN_FIELD(Data, "Data", kOmitEmpty));

// Has the same layout as the result above but is a type of its own, so the compiler keeps the
// replies of the two plans apart.
struct ListZarnCodeLatestModelResult {
  std::vector<VevudIvivLatestModelItem> Data;
};
ZARN_RECORD(ListZarnCodeLatestModelResult, ZARN_FIELD(Data, "Data", kOmitEmpty));

struct ListVevudIvivLatestModelEnvelope {
  std::optional<ListVevudIvivLatestModelResult> Result;
};
ZARN_RECORD(ListVevudIvivLatestModelEnvelope, ZARN_FIELD(Result, "Result"));

struct ListZarnCodeLatestModelEnvelope {
  std::optional<ListZarnCodeLatestModelResult> Result;
};
ZARN_RECORD(ListZarnCodeLatestModelEnvelope, ZARN_FIELD(Result, "Result"));

// ---- Model square query (passed through as a free object) ----

struct OpenGetSquareModelFuzzyQueryRequest {
  std::string ProjectName;
  // 32 bits wide, unlike the 64-bit page sizes elsewhere, so a larger count would be narrowed
  // before it is sent. 0 is dropped from the body.
  int32_t Size = 0;
  std::string Keyword;
};
ZARN_RECORD(OpenGetSquareModelFuzzyQueryRequest,
            ZARN_FIELD(ProjectName, "ProjectName", kOmitEmpty),
            ZARN_FIELD(Size, "Size", kOmitEmpty),
            ZARN_FIELD(Keyword, "Keyword", kOmitEmpty));

// Result is raw JSON and null by default, so check that it is an object before looking up keys in
// it.
struct OpenGetSquareModelFuzzyQueryResponse {
  nlohmann::json Result;
};
ZARN_RECORD(OpenGetSquareModelFuzzyQueryResponse, ZARN_FIELD(Result, "Result"));

// ---- SupportedParam: one generation parameter a model declares ----

struct SupportedParam {
  std::string Name;
  // A parameter can be listed with this false, so finding it in the list does not yet mean that
  // the model takes it.
  bool Support = false;
  std::string Type;
  bool Required = false;
  std::string Description;
  // Null stands for "no default", while false, 0 and "" are real defaults. Test with is_null(),
  // not by comparing with an empty value.
  nlohmann::json Default;     // raw JSON value, absent when null
  nlohmann::json FixedValue;  // raw JSON value, absent when null
  // The allowed values stay raw, so they may be numbers as well as text and should be compared as
  // JSON values.
  std::vector<nlohmann::json> Enum;
  // Unset means that there is no bound. A Min of 0 is a real bound, which a plain double could not
  // tell from a missing one.
  std::optional<double> Min;
  std::optional<double> Max;
  std::string Pattern;
  std::string ItemType;
  // A vector of the struct still being defined, which std::vector allows since C++17. Each nested
  // parameter has its own Extra and may have further properties.
  std::vector<SupportedParam> Properties;
  std::vector<std::string> SupportedModels;
  // Every other key of the decoded object; never encoded.
  std::map<std::string, nlohmann::json> Extra;
};
// Extra is marked kSkip, so decoding an object and encoding it again loses the unknown keys.
// Filling Extra is the work of DecodeSupportedParam and ParseSupportedParams; a bare
// reflect::FromJSON leaves it empty.
ZARN_RECORD(SupportedParam,
            ZARN_FIELD(Name, "name"),
            ZARN_FIELD(Support, "support"),
            ZARN_FIELD(Type, "type"),
            ZARN_FIELD(Required, "required"),
            ZARN_FIELD(Description, "description", kOmitEmpty),
            ZARN_FIELD(Default, "default", kOmitEmpty),
            ZARN_FIELD(FixedValue, "fixed_value", kOmitEmpty),
            ZARN_FIELD(Enum, "enum", kOmitEmpty),
            ZARN_FIELD(Min, "min", kOmitEmpty),
            ZARN_FIELD(Max, "max", kOmitEmpty),
            ZARN_FIELD(Pattern, "pattern", kOmitEmpty),
            ZARN_FIELD(ItemType, "item_type", kOmitEmpty),
            ZARN_FIELD(Properties, "properties", kOmitEmpty),
            ZARN_FIELD(SupportedModels, "supported_models", kOmitEmpty),
            ZARN_FIELD(Extra, "Extra", kSkip));

// Decodes one parameter object: the known keys into their fields, every
// other key (matched exactly) into Extra; nested properties alike.
Result<SupportedParam> DecodeSupportedParam(const nlohmann::json& object);

// A JSON array of parameters from the "supported_params" metadata text.
// Blank text gives none; text that does not decode gives none and writes
// "warn: zarnmodels supported_params decode failed: <error>" to `warn`
// (standard error when null).
std::vector<SupportedParam> ParseSupportedParams(std::string_view text, std::ostream* warn = nullptr);

// A decimal account id (an optional sign, no blanks) above 0; anything else
// gives (0, false).
std::pair<int64_t, bool> ParseAccountID(std::string_view text);

// ---- Operations ----

using ZarnModelsOperation = Operation<ZarnModelsRequest, ZarnModelsResponse>;
using GetFoundationModelVersionConfigurationOperation =
    Operation<GetFoundationModelVersionConfigurationRequest, GetFoundationModelVersionConfigurationEnvelope>;
using OpenGetSquareModelFuzzyQueryOperation =
    Operation<OpenGetSquareModelFuzzyQueryRequest, OpenGetSquareModelFuzzyQueryResponse>;
using ListAgentPlanLatestOperation = Operation<ListVevudIvivLatestModelRequest, ListVevudIvivLatestModelEnvelope>;
using ListZarnCodeLatestOperation = Operation<ListZarnCodeLatestModelRequest, ListZarnCodeLatestModelEnvelope>;
using ListFoundationModelVersionsOperation =
    Operation<ListFoundationModelVersionsRequest, ListFoundationModelVersionsEnvelope>;
using ListFoundationModelsOperation = Operation<ListFoundationModelsRequest, ListFoundationModelsEnvelope>;
using ListModelChargeItemsOperation = Operation<ListModelChargeItemsRequest, ListModelChargeItemsEnvelope>;
using ListModelRateLimitOperation = Operation<ListModelRateLimitRequest, ListModelRateLimitEnvelope>;
using ListBaseConfigsOperation =
    Operation<ListFoundationModelVersionJSONBaseConfigsRequest, ListFoundationModelVersionJSONBaseConfigsResponse>;
using ListModelMetaDatasOperation = Operation<ListModelMetaDatasRequest, ListModelMetaDatasResponse>;
using ListTaskTypesOperation = Operation<ListTaskTypesRequest, ListTaskTypesResponse>;

// The domain's operations, each registered on first use.
const ZarnModelsOperation& ZarnModels();                                                    // model.zarn_models
// The reference points to a static object, so callers may keep it and need not free anything. The
// same is true of the other accessors.
const GetFoundationModelVersionConfigurationOperation& GetFoundationModelVersionConfiguration();
// The reply comes back as free JSON, so the caller has to check its structure.
const OpenGetSquareModelFuzzyQueryOperation& OpenGetSquareModelFuzzyQuery();
// The action on the wire is "ListVevudIvivLatestModel", which is the name to expect in a scripted
// invoker.
const ListAgentPlanLatestOperation& ListAgentPlanLatest();                                  // model.list_agent_plan_latest
// Unlike the agent-plan call, this one needs an account id in its request.
const ListZarnCodeLatestOperation& ListZarnCodeLatest();                                    // model.list_zarn_code_latest
// Covers one model per call, as the request has room for a single name.
const ListFoundationModelVersionsOperation& ListFoundationModelVersions();
// Gives one page per call; a caller that wants the whole catalog has to raise PageNumber itself.
const ListFoundationModelsOperation& ListFoundationModels();
// Paged like the catalog, so a single reply may hold only part of the charge records.
const ListModelChargeItemsOperation& ListModelChargeItems();
// The request has no page fields, although the reply carries a TotalCount.
const ListModelRateLimitOperation& ListModelRateLimit();
// Read the answer through Configs(), which handles both shapes.
const ListBaseConfigsOperation& ListFoundationModelVersionJSONBaseConfigs();
// Paged by PageNum; read each answer through Metas().
const ListModelMetaDatasOperation& ListModelMetaDatas();
// Takes an empty request; read the labels through Types().
const ListTaskTypesOperation& ListTaskTypes();

// Registers the twelve operations in table order; the program calls it at start.
void RegisterOperations();

}  // namespace zarn::apis::model
