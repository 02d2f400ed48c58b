// The model service: the model catalog listed, searched and shown in detail,
// fine-tuning configurations and versions, and the ZarnModels metadata that
// completes catalog rows (limits, modalities, capabilities, lifecycle). It
// reads both lists from the model cache (cache.h) when it has a scope and
// reaches the platform only through the invoker.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "base/core/ctx.h"
#include "base/core/error.h"
#include "base/reflect/record.h"
#include "internal/apis/model/model.h"
#include "internal/apis/registry.h"
#include "internal/service/model/cache.h"

namespace zarn::cmdutil {
// A forward declaration is enough because MakeService at the end takes the factory by reference;
// nothing here needs its size or members.
class Factory;
}  // namespace zarn::cmdutil

namespace zarn::model {

using apis::model::SupportedParam;

// ---- Printed records shared by the listing and the search ----

struct FeaturedImage {
  std::string BucketName;
  std::string ObjectKey;
  std::string URL;
};
// ZARN_RECORD ties members to their printed keys, so a new member also needs its own ZARN_FIELD
// entry to be printed. The key strings are what readers of the output depend on, so renaming a
// member is harmless to them while changing a key is not. kOmitEmpty marks keys left out when the
// value is empty.
ZARN_RECORD(FeaturedImage,
            ZARN_FIELD(BucketName, "bucket_name", kOmitEmpty),
            ZARN_FIELD(ObjectKey, "object_key", kOmitEmpty),
            ZARN_FIELD(URL, "url", kOmitEmpty));

// Seven independent lists. FilterDomains and FilterTaskTypes are held apart from Domains and
// TaskTypes, and nothing here keeps the pairs in step, so code that fills one has to fill the
// other itself.
struct FoundationModelTag {
  std::vector<std::string> CustomizedTags;
  std::vector<std::string> Domains;
  std::vector<std::string> Languages;
  std::vector<std::string> UsedLibraries;
  std::vector<std::string> FilterDomains;
  std::vector<std::string> FilterTaskTypes;
  std::vector<std::string> TaskTypes;
};
ZARN_RECORD(FoundationModelTag,
            ZARN_FIELD(CustomizedTags, "customized_tags", kOmitEmpty),
            ZARN_FIELD(Domains, "domains", kOmitEmpty),
            ZARN_FIELD(Languages, "languages", kOmitEmpty),
            ZARN_FIELD(UsedLibraries, "used_libraries", kOmitEmpty),
            ZARN_FIELD(FilterDomains, "filter_domains", kOmitEmpty),
            ZARN_FIELD(FilterTaskTypes, "filter_task_types", kOmitEmpty),
            ZARN_FIELD(TaskTypes, "task_types", kOmitEmpty));

// ---- models list ----

struct ListFoundationModelsInput {
  // Inputs have no ZARN_RECORD, unlike the outputs: they are plain arguments and are not printed.
  // The numbers are not optional, so a page size or number of 0 cannot be told from one the caller
  // never set.
  int64_t PageSize = 0;
  int64_t PageNumber = 0;
  bool PageAll = false;
  int64_t PageLimit = 0;
  std::string SortOrder;
  std::string SortBy;
  std::string Name;
  std::string Modality;
  // False by default, so bypassing the cache has to be asked for. The search input has
  // RefreshCache instead; the two flags are separate and a caller must set the one that belongs to
  // its request.
  bool NoCache = false;
};

// One catalog row as the listing prints it. Only Name lacks kOmitEmpty, so it is the one key a
// reader can expect on a row whose other fields are empty.
struct FoundationModel {
  std::string Name;
  std::string DisplayName;
  std::string Description;
  std::string DisplayDescription;
  std::string Introduction;
  std::string AccessType;
  std::string PrimaryVersion;
  std::string ProjectName;
  std::string ResourceOrigin;
  std::string ShortName;
  std::string VendorName;
  std::string CreateTime;
  std::string UpdateTime;
  // The type is written with its full path because the member has the same name. Inside the struct
  // the plain name would first mean the type and then the member, which C++ does not allow and
  // compilers may reject. The next member and the same pair in SearchModel need it for the same
  // reason.
  std::optional<::zarn::model::FeaturedImage> FeaturedImage;
  std::optional<::zarn::model::FoundationModelTag> FoundationModelTag;
  std::string LifecycleStatus;
  // SearchModel has no such member, so turning a listing row into a search row loses this value.
  std::string CallableModelID;
};
ZARN_RECORD(FoundationModel,
            ZARN_FIELD(Name, "name"),
            ZARN_FIELD(DisplayName, "display_name", kOmitEmpty),
            ZARN_FIELD(Description, "description", kOmitEmpty),
            ZARN_FIELD(DisplayDescription, "display_description", kOmitEmpty),
            ZARN_FIELD(Introduction, "introduction", kOmitEmpty),
            ZARN_FIELD(AccessType, "access_type", kOmitEmpty),
            ZARN_FIELD(PrimaryVersion, "primary_version", kOmitEmpty),
            ZARN_FIELD(ProjectName, "project_name", kOmitEmpty),
            ZARN_FIELD(ResourceOrigin, "resource_origin", kOmitEmpty),
            ZARN_FIELD(ShortName, "short_name", kOmitEmpty),
            ZARN_FIELD(VendorName, "vendor_name", kOmitEmpty),
            ZARN_FIELD(CreateTime, "create_time", kOmitEmpty),
            ZARN_FIELD(UpdateTime, "update_time", kOmitEmpty),
            ZARN_FIELD(FeaturedImage, "featured_image", kOmitEmpty),
            ZARN_FIELD(FoundationModelTag, "foundation_model_tag", kOmitEmpty),
            ZARN_FIELD(LifecycleStatus, "lifecycle_status", kOmitEmpty),
            ZARN_FIELD(CallableModelID, "callable_model_id", kOmitEmpty));

// Items is not marked kOmitEmpty, so an empty page still prints its items key, while the page
// number, page size and total drop out when they are 0. A reader should take a missing total_count
// as 0.
struct ListFoundationModelsOutput {
  int64_t PageNumber = 0;
  int64_t PageSize = 0;
  int64_t TotalCount = 0;
  std::vector<FoundationModel> Items;
};
ZARN_RECORD(ListFoundationModelsOutput,
            ZARN_FIELD(PageNumber, "page_number", kOmitEmpty),
            ZARN_FIELD(PageSize, "page_size", kOmitEmpty),
            ZARN_FIELD(TotalCount, "total_count", kOmitEmpty),
            ZARN_FIELD(Items, "items"));

// ---- models search ----

struct SearchModelsInput {
  std::string Keyword;
  int64_t Size = 0;
  std::string Modality;
  std::vector<std::string> InputModalities;
  std::vector<std::string> OutputModalities;
  bool Multimodal = false;
  // The token bounds are plain integers, so 0 and "not set" are the same value here. A caller
  // cannot ask for a bound of exactly 0 as something different from no bound.
  int64_t MinContextWindow = 0;
  int64_t MaxContextWindow = 0;
  int64_t MinInputTokens = 0;
  int64_t MinOutputTokens = 0;
  std::vector<std::string> Capabilities;
  bool StrictFilter = false;
  // Off by default: a caller who wants deprecated models in the result has to say so.
  bool IncludeDeprecated = false;
  bool RefreshCache = false;
};

// The value may be empty, in which case only the key is printed. Tags are a vector of these and
// not a map, so the same key may occur more than once and the order is kept.
struct SearchTag {
  std::string Key;
  std::string Value;
};
ZARN_RECORD(SearchTag, ZARN_FIELD(Key, "key"), ZARN_FIELD(Value, "value", kOmitEmpty));

// The listing row's fields without CallableModelID, plus region list, tags, highlights and the
// limits, modalities, capabilities and parameters that the listing does not show.
// ModelMetaLookup::EnrichSearchModels takes and returns rows of this type to complete them from
// the metadata.
struct SearchModel {
  std::string Name;
  std::string DisplayName;
  std::string Description;
  std::string DisplayDescription;
  std::string Introduction;
  std::string AccessType;
  std::string PrimaryVersion;
  std::string ProjectName;
  std::string ResourceOrigin;
  std::vector<std::string> RegionWhiteList;
  std::string ShortName;
  std::vector<SearchTag> Tags;
  std::string VendorName;
  std::string CreateTime;
  std::string UpdateTime;
  std::optional<::zarn::model::FeaturedImage> FeaturedImage;
  std::optional<::zarn::model::FoundationModelTag> FoundationModelTag;
  // A std::map keeps its keys sorted, so walking it gives the same order for the same contents,
  // whatever order the entries were added in.
  std::map<std::string, std::string> HighlightContents;
  // The three limits are optional so that an unknown limit stays apart from a number. ModelMeta
  // below uses 0 for the same purpose, so copying from it needs a test for 0 first, or an unknown
  // limit would turn into a known limit of 0.
  std::optional<int64_t> ContextWindow;
  std::optional<int64_t> MaxInputTokens;
  std::optional<int64_t> MaxCompletionTokens;
  std::vector<std::string> InputModalities;
  std::vector<std::string> OutputModalities;
  // Three states for a name: true, false and not in the map. Read it with find or contains, since
  // operator[] would insert a false entry for an unknown name and turn "not stated" into "no".
  std::map<std::string, bool> Capabilities;
  // This is the platform API's own type, taken over from apis::model, and not a record defined
  // here. A change to it there also changes what the search and the detail output carry.
  std::vector<SupportedParam> SupportedParams;
  std::string LifecycleStatus;
};
ZARN_RECORD(SearchModel,
            ZARN_FIELD(Name, "name"),
            ZARN_FIELD(DisplayName, "display_name", kOmitEmpty),
            ZARN_FIELD(Description, "description", kOmitEmpty),
            ZARN_FIELD(DisplayDescription, "display_description", kOmitEmpty),
            ZARN_FIELD(Introduction, "introduction", kOmitEmpty),
            ZARN_FIELD(AccessType, "access_type", kOmitEmpty),
            ZARN_FIELD(PrimaryVersion, "primary_version", kOmitEmpty),
            ZARN_FIELD(ProjectName, "project_name", kOmitEmpty),
            ZARN_FIELD(ResourceOrigin, "resource_origin", kOmitEmpty),
            ZARN_FIELD(RegionWhiteList, "region_white_list", kOmitEmpty),
            ZARN_FIELD(ShortName, "short_name", kOmitEmpty),
            ZARN_FIELD(Tags, "tags", kOmitEmpty),
            ZARN_FIELD(VendorName, "vendor_name", kOmitEmpty),
            ZARN_FIELD(CreateTime, "create_time", kOmitEmpty),
            ZARN_FIELD(UpdateTime, "update_time", kOmitEmpty),
            ZARN_FIELD(FeaturedImage, "featured_image", kOmitEmpty),
            ZARN_FIELD(FoundationModelTag, "foundation_model_tag", kOmitEmpty),
            ZARN_FIELD(HighlightContents, "highlight_contents", kOmitEmpty),
            ZARN_FIELD(ContextWindow, "context_window", kOmitEmpty),
            ZARN_FIELD(MaxInputTokens, "max_input_tokens", kOmitEmpty),
            ZARN_FIELD(MaxCompletionTokens, "max_completion_tokens", kOmitEmpty),
            ZARN_FIELD(InputModalities, "input_modalities", kOmitEmpty),
            ZARN_FIELD(OutputModalities, "output_modalities", kOmitEmpty),
            ZARN_FIELD(Capabilities, "capabilities", kOmitEmpty),
            ZARN_FIELD(SupportedParams, "supported_params", kOmitEmpty),
            ZARN_FIELD(LifecycleStatus, "lifecycle_status", kOmitEmpty));

// The rows are wrapped in a struct so the output is an object with an items key, which is printed
// even when nothing matched. There is no total or page number, unlike the listing.
struct SearchModelsOutput {
  std::vector<SearchModel> Items;
};
ZARN_RECORD(SearchModelsOutput, ZARN_FIELD(Items, "items"));

// ---- models get ----

struct GetModelDetailInput {
  // ID and Version are separate strings with no check in the struct; an empty Version is simply
  // the default. The output reports ID, Name and Version back as three unconditional keys.
  std::string ID;
  std::string Version;
  bool NoCache = false;
};

struct ModelTaskTypeDetail {
  std::string Key;
  std::string Label;
};
ZARN_RECORD(ModelTaskTypeDetail, ZARN_FIELD(Key, "key"), ZARN_FIELD(Label, "label", kOmitEmpty));

// Both lists are marked kOmitEmpty, but the member holding this struct in ModelDetailOutput is
// not. A model without known modalities therefore still has a modalities object, just with nothing
// in it.
struct ModelDetailModalities {
  std::vector<std::string> Input;
  std::vector<std::string> Output;
};
ZARN_RECORD(ModelDetailModalities, ZARN_FIELD(Input, "input", kOmitEmpty), ZARN_FIELD(Output, "output", kOmitEmpty));

// Two independent flags, so "not yet, but scheduled" can be expressed. Supported is printed even
// when false and Scheduled only when true: the default value prints supported as false alone,
// while Supported false with Scheduled true prints both keys.
struct ModelSupportFlag {
  bool Supported = false;
  bool Scheduled = false;
};
ZARN_RECORD(ModelSupportFlag, ZARN_FIELD(Supported, "supported"), ZARN_FIELD(Scheduled, "scheduled", kOmitEmpty));

// None of these keys is marked kOmitEmpty, so a missing capability shows as an explicit false. The
// first three members are structs and have to be tested through their Supported flag; the last
// four are plain bools.
struct ModelDetailCapabilities {
  ModelSupportFlag Chat;
  ModelSupportFlag Finetune;
  ModelSupportFlag StructuredOutput;
  bool Thinking = false;
  bool OnlineInference = false;
  bool BatchInference = false;
  bool Caching = false;
};
ZARN_RECORD(ModelDetailCapabilities,
            ZARN_FIELD(Chat, "chat"),
            ZARN_FIELD(Finetune, "finetune"),
            ZARN_FIELD(StructuredOutput, "structured_output"),
            ZARN_FIELD(Thinking, "thinking"),
            ZARN_FIELD(OnlineInference, "online_inference"),
            ZARN_FIELD(BatchInference, "batch_inference"),
            ZARN_FIELD(Caching, "caching"));

// Nothing ties the flag to the list. Whoever fills this sets both, and a reader should decide by
// Supported, since an empty APIs list just drops the apis key.
struct ModelToolSupport {
  bool Supported = false;
  std::vector<std::string> APIs;
};
ZARN_RECORD(ModelToolSupport, ZARN_FIELD(Supported, "supported"), ZARN_FIELD(APIs, "apis", kOmitEmpty));

struct ModelDetailTools {
  // Function calling uses the flag type with Scheduled, while the other tools use the type with an
  // API list. Code that walks the tools cannot treat the four members alike.
  ModelSupportFlag FunctionCall;
  ModelToolSupport WebBrowsing;
  ModelToolSupport KnowledgeBase;
  ModelToolSupport MCP;
};
ZARN_RECORD(ModelDetailTools,
            ZARN_FIELD(FunctionCall, "function_call"),
            ZARN_FIELD(WebBrowsing, "web_browsing"),
            ZARN_FIELD(KnowledgeBase, "knowledge_base"),
            ZARN_FIELD(MCP, "mcp"));

// The limits are text here, whereas SearchModel and ModelMeta hold numbers. Comparing or adding
// them means parsing first, and an empty string, not 0, is the unset value.
struct ModelDetailLimits {
  std::string ContextWindow;
  std::string MaxInputTokenLength;
  std::string MaxCompletionTokenLength;
  std::string MaxReasoningTokenLength;
  std::vector<std::string> ImageResolutions;
  std::vector<std::string> VideoResolutions;
  std::vector<std::string> Duration;
  std::vector<std::string> FrameRate;
};
ZARN_RECORD(ModelDetailLimits,
            ZARN_FIELD(ContextWindow, "context_window", kOmitEmpty),
            ZARN_FIELD(MaxInputTokenLength, "max_input_token_length", kOmitEmpty),
            ZARN_FIELD(MaxCompletionTokenLength, "max_completion_token_length", kOmitEmpty),
            ZARN_FIELD(MaxReasoningTokenLength, "max_reasoning_token_length", kOmitEmpty),
            ZARN_FIELD(ImageResolutions, "image_resolutions", kOmitEmpty),
            ZARN_FIELD(VideoResolutions, "video_resolutions", kOmitEmpty),
            ZARN_FIELD(Duration, "duration", kOmitEmpty),
            ZARN_FIELD(FrameRate, "frame_rate", kOmitEmpty));

// No key is dropped, so an entry with Supported false is still printed in full. An API's presence
// in the list does not mean that the model supports it; the flag decides.
struct ModelAPISupport {
  std::string Name;
  std::string Key;
  std::string Path;
  bool Supported = false;
};
ZARN_RECORD(ModelAPISupport,
            ZARN_FIELD(Name, "name"),
            ZARN_FIELD(Key, "key"),
            ZARN_FIELD(Path, "path"),
            ZARN_FIELD(Supported, "supported"));

// Plain integers marked kOmitEmpty: a score of 0 and no score at all look the same in the output.
// The quality key itself stays, even when the three scores are 0.
struct ModelDetailQuality {
  int64_t ModelPerformance = 0;
  int64_t PriceAdvantage = 0;
  int64_t ResponseSpeed = 0;
};
ZARN_RECORD(ModelDetailQuality,
            ZARN_FIELD(ModelPerformance, "model_performance", kOmitEmpty),
            ZARN_FIELD(PriceAdvantage, "price_advantage", kOmitEmpty),
            ZARN_FIELD(ResponseSpeed, "response_speed", kOmitEmpty));

// A zero is dropped from the output. With Total 500 and Consumed 0 only total is printed, so a
// reader has to take a missing consumed as 0.
struct ModelDetailInferenceUsage {
  double Total = 0;
  double Consumed = 0;
};
ZARN_RECORD(ModelDetailInferenceUsage,
            ZARN_FIELD(Total, "total", kOmitEmpty),
            ZARN_FIELD(Consumed, "consumed", kOmitEmpty));

// Prices are doubles and so carry binary rounding; compare them with a tolerance. The discount
// bounds are kept as text, and empty ones are left out.
struct ModelDetailChargeItem {
  double Price = 0;
  std::string UnitCode;
  std::string Type;
  double OriginalPrice = 0;
  std::string DiscountPriceStartTime;
  std::string DiscountPriceEndTime;
};
ZARN_RECORD(ModelDetailChargeItem,
            ZARN_FIELD(Price, "price", kOmitEmpty),
            ZARN_FIELD(UnitCode, "unit_code", kOmitEmpty),
            ZARN_FIELD(Type, "type", kOmitEmpty),
            ZARN_FIELD(OriginalPrice, "original_price", kOmitEmpty),
            ZARN_FIELD(DiscountPriceStartTime, "discount_price_start_time", kOmitEmpty),
            ZARN_FIELD(DiscountPriceEndTime, "discount_price_end_time", kOmitEmpty));

// Consumed and Reclaimed are separate amounts, and no remaining amount is stored, so code that
// wants one has to work it out from these fields.
struct ModelDetailResourcePack {
  double Total = 0;
  double Consumed = 0;
  std::string Type;
  std::string SyncTime;
  double Reclaimed = 0;
};
ZARN_RECORD(ModelDetailResourcePack,
            ZARN_FIELD(Total, "total", kOmitEmpty),
            ZARN_FIELD(Consumed, "consumed", kOmitEmpty),
            ZARN_FIELD(Type, "type", kOmitEmpty),
            ZARN_FIELD(SyncTime, "sync_time", kOmitEmpty),
            ZARN_FIELD(Reclaimed, "reclaimed", kOmitEmpty));

struct ModelDetailSubService {
  std::string SubService;
  std::string Status;
};
ZARN_RECORD(ModelDetailSubService,
            ZARN_FIELD(SubService, "sub_service", kOmitEmpty),
            ZARN_FIELD(Status, "status", kOmitEmpty));

// A named group of charge items with token bounds of its own. It reuses ModelDetailChargeItem, so
// a change to that record shows up both here and in the flat ChargeItems list of
// ModelDetailPricing.
struct ModelDetailMultiChargeItem {
  std::vector<ModelDetailChargeItem> ChargeItems;
  int64_t MaxPromptTokens = 0;
  int64_t MaxCompletionTokens = 0;
  std::string Name;
  std::string Description;
};
ZARN_RECORD(ModelDetailMultiChargeItem,
            ZARN_FIELD(ChargeItems, "charge_items", kOmitEmpty),
            ZARN_FIELD(MaxPromptTokens, "max_prompt_tokens", kOmitEmpty),
            ZARN_FIELD(MaxCompletionTokens, "max_completion_tokens", kOmitEmpty),
            ZARN_FIELD(Name, "name", kOmitEmpty),
            ZARN_FIELD(Description, "description", kOmitEmpty));

// ChargeItems is a flat list and MultiChargeItems a list of groups. Both can be filled, and the
// struct does not choose between them, so a reader has to look at both. The flags are printed only
// when true; a missing is_overdue or is_limited_activation means false.
struct ModelDetailPricing {
  std::string State;
  int64_t ProductType = 0;
  std::string CommonBuyCode;
  std::string Instruction;
  bool IsOverdue = false;
  std::string AllowOpenAfter;
  bool IsLimitedActivation = false;
  // Optional so that "no free usage known" stays apart from a usage whose two amounts are 0.
  std::optional<ModelDetailInferenceUsage> InferenceFreeUsage;
  std::vector<ModelDetailChargeItem> ChargeItems;
  std::vector<ModelDetailResourcePack> ResourcePackItems;
  std::vector<ModelDetailSubService> SubServices;
  std::vector<ModelDetailMultiChargeItem> MultiChargeItems;
};
ZARN_RECORD(ModelDetailPricing,
            ZARN_FIELD(State, "state", kOmitEmpty),
            ZARN_FIELD(ProductType, "product_type", kOmitEmpty),
            ZARN_FIELD(CommonBuyCode, "common_buy_code", kOmitEmpty),
            ZARN_FIELD(Instruction, "instruction", kOmitEmpty),
            ZARN_FIELD(IsOverdue, "is_overdue", kOmitEmpty),
            ZARN_FIELD(AllowOpenAfter, "allow_open_after", kOmitEmpty),
            ZARN_FIELD(IsLimitedActivation, "is_limited_activation", kOmitEmpty),
            ZARN_FIELD(InferenceFreeUsage, "inference_free_usage", kOmitEmpty),
            ZARN_FIELD(ChargeItems, "charge_items", kOmitEmpty),
            ZARN_FIELD(ResourcePackItems, "resource_pack_items", kOmitEmpty),
            ZARN_FIELD(SubServices, "sub_services", kOmitEmpty),
            ZARN_FIELD(MultiChargeItems, "multi_charge_items", kOmitEmpty));

// Zeros are left out one by one. With RPM 60 and the rest 0, only rpm is printed.
struct ModelDetailRateLimitParam {
  int64_t RPM = 0;
  int64_t TPM = 0;
  int64_t IPM = 0;
  int64_t FastTPM = 0;
};
ZARN_RECORD(ModelDetailRateLimitParam,
            ZARN_FIELD(RPM, "rpm", kOmitEmpty),
            ZARN_FIELD(TPM, "tpm", kOmitEmpty),
            ZARN_FIELD(IPM, "ipm", kOmitEmpty),
            ZARN_FIELD(FastTPM, "fast_tpm", kOmitEmpty));

// Limits counted per connection, in contrast to ModelDetailRateLimitParam. That is why they form a
// record of their own and cannot be compared with RPM or TPM directly.
struct ModelDetailRealtimeRateLimit {
  int64_t ConcurrentConnections = 0;
  int64_t CPMPerConnection = 0;
  int64_t TPMPerConnection = 0;
};
ZARN_RECORD(ModelDetailRealtimeRateLimit,
            ZARN_FIELD(ConcurrentConnections, "concurrent_connections", kOmitEmpty),
            ZARN_FIELD(CPMPerConnection, "cpm_per_connection", kOmitEmpty),
            ZARN_FIELD(TPMPerConnection, "tpm_per_connection", kOmitEmpty));

// Creating, listing and deleting tasks have separate limits, next to one limit on concurrent
// requests, so a single RPM value could not stand for them.
struct ModelDetailContentGenerationRateLimit {
  int64_t ConcurrentRequests = 0;
  int64_t CreateTaskRPM = 0;
  int64_t ListTaskRPM = 0;
  int64_t DeleteTaskRPM = 0;
};
ZARN_RECORD(ModelDetailContentGenerationRateLimit,
            ZARN_FIELD(ConcurrentRequests, "concurrent_requests", kOmitEmpty),
            ZARN_FIELD(CreateTaskRPM, "create_task_rpm", kOmitEmpty),
            ZARN_FIELD(ListTaskRPM, "list_task_rpm", kOmitEmpty),
            ZARN_FIELD(DeleteTaskRPM, "delete_task_rpm", kOmitEmpty));

// Default and current values are kept side by side. The optional members can be absent, so test
// them before use; the two TPD values are plain integers, where 0 is the only way to say that none
// is known.
struct ModelDetailRateLimit {
  std::optional<ModelDetailRateLimitParam> DefaultRateLimit;
  std::optional<ModelDetailRateLimitParam> CurrentRateLimit;
  int64_t DefaultTPD = 0;
  int64_t CurrentTPD = 0;
  std::optional<ModelDetailRealtimeRateLimit> RealtimeRateLimit;
  std::optional<ModelDetailContentGenerationRateLimit> ContentGenerationRateLimit;
};
ZARN_RECORD(ModelDetailRateLimit,
            ZARN_FIELD(DefaultRateLimit, "default_rate_limit", kOmitEmpty),
            ZARN_FIELD(CurrentRateLimit, "current_rate_limit", kOmitEmpty),
            ZARN_FIELD(DefaultTPD, "default_tpd", kOmitEmpty),
            ZARN_FIELD(CurrentTPD, "current_tpd", kOmitEmpty),
            ZARN_FIELD(RealtimeRateLimit, "realtime_rate_limit", kOmitEmpty),
            ZARN_FIELD(ContentGenerationRateLimit, "content_generation_rate_limit", kOmitEmpty));

// The detail record for one model. Its keys fall into two groups: identity, modalities,
// capabilities, tools, limits and quality are printed whatever they hold, and the rest only when
// filled. Moving a key between the groups changes what a consumer can rely on.
struct ModelDetailOutput {
  std::string ID;
  std::string Name;
  std::string Version;
  std::string DisplayName;
  std::string Description;
  std::string Vendor;
  std::string AccessType;
  std::string PrimaryVersion;
  std::vector<std::string> Domains;
  std::vector<ModelTaskTypeDetail> TaskTypes;
  ModelDetailModalities Modalities;
  ModelDetailCapabilities Capabilities;
  ModelDetailTools Tools;
  ModelDetailLimits Limits;
  std::vector<ModelAPISupport> APISupport;
  std::vector<SupportedParam> SupportedParams;
  ModelDetailQuality Quality;
  // Pricing and rate limits are optional, unlike the sections above, so a detail without them has
  // no key for them instead of an object full of zeros. Check for a value before reading either
  // one.
  std::optional<ModelDetailPricing> Pricing;
  std::optional<ModelDetailRateLimit> RateLimit;
};
ZARN_RECORD(ModelDetailOutput,
            ZARN_FIELD(ID, "id"),
            ZARN_FIELD(Name, "name"),
            ZARN_FIELD(Version, "version"),
            ZARN_FIELD(DisplayName, "display_name", kOmitEmpty),
            ZARN_FIELD(Description, "description", kOmitEmpty),
            ZARN_FIELD(Vendor, "vendor", kOmitEmpty),
            ZARN_FIELD(AccessType, "access_type", kOmitEmpty),
            ZARN_FIELD(PrimaryVersion, "primary_version", kOmitEmpty),
            ZARN_FIELD(Domains, "domains", kOmitEmpty),
            ZARN_FIELD(TaskTypes, "task_types", kOmitEmpty),
            ZARN_FIELD(Modalities, "modalities"),
            ZARN_FIELD(Capabilities, "capabilities"),
            ZARN_FIELD(Tools, "tools"),
            ZARN_FIELD(Limits, "limits"),
            ZARN_FIELD(APISupport, "api_support", kOmitEmpty),
            ZARN_FIELD(SupportedParams, "supported_params", kOmitEmpty),
            ZARN_FIELD(Quality, "quality"),
            ZARN_FIELD(Pricing, "pricing", kOmitEmpty),
            ZARN_FIELD(RateLimit, "rate_limit", kOmitEmpty));

// ---- models versions / finetune-config ----

struct ListFoundationModelVersionsInput {
  // One model name with any number of versions. The list is empty by default, so the struct can
  // also be built from a name alone.
  std::string ModelName;
  std::vector<std::string> ModelVersions;
};

struct FoundationModelVersion {
  std::string ModelVersion;
  std::string ActiveConfigurationId;
};
ZARN_RECORD(FoundationModelVersion,
            ZARN_FIELD(ModelVersion, "model_version"),
            ZARN_FIELD(ActiveConfigurationId, "active_configuration_id", kOmitEmpty));

// Items has three states: absent, present but empty, and filled. Test for a value before
// iterating, and do not replace an absent list by an empty one, because items is not marked
// kOmitEmpty and the difference reaches the output.
struct ListFoundationModelVersionsOutput {
  std::string ModelName;
  // Absent (null) when the answer carried no result.
  std::optional<std::vector<FoundationModelVersion>> Items;
};
ZARN_RECORD(ListFoundationModelVersionsOutput, ZARN_FIELD(ModelName, "model_name"), ZARN_FIELD(Items, "items"));

// Four strings in a row, which the compiler cannot tell apart if two are swapped. Setting them by
// name is safer than by position.
struct GetFinetuneConfigInput {
  std::string ModelName;
  std::string ModelVersion;
  std::string ConfigurationId;
  std::string Type;
};

// Default, minimum and maximum are text, so one record can describe numeric and other parameters
// alike. Compare bounds only after parsing them: as strings "10" sorts before "9".
struct FinetuneParameter {
  std::string Name;
  std::string Type;
  std::string DisplayName;
  std::string DefaultValue;
  std::string Min;
  std::string Max;
  std::vector<std::string> Options;
  std::string Description;
  // Spelled with a capital because class is a C++ keyword; the printed key is the lower-case word.
  std::string Class;
};
ZARN_RECORD(FinetuneParameter,
            ZARN_FIELD(Name, "name"),
            ZARN_FIELD(Type, "type", kOmitEmpty),
            ZARN_FIELD(DisplayName, "display_name", kOmitEmpty),
            ZARN_FIELD(DefaultValue, "default_value", kOmitEmpty),
            ZARN_FIELD(Min, "min", kOmitEmpty),
            ZARN_FIELD(Max, "max", kOmitEmpty),
            ZARN_FIELD(Options, "options", kOmitEmpty),
            ZARN_FIELD(Description, "description", kOmitEmpty),
            ZARN_FIELD(Class, "class", kOmitEmpty));

struct SupportPresetDataset {
  std::string Name;
  std::string Description;
};
ZARN_RECORD(SupportPresetDataset, ZARN_FIELD(Name, "name"), ZARN_FIELD(Description, "description", kOmitEmpty));

// The settings of one entry in GetFinetuneConfigOutput::Settings. WireType is printed
// unconditionally beside the map key, and the two are separate strings, so do not assume that they
// are equal.
struct FinetuneTypeSettings {
  std::string WireType;
  std::vector<FinetuneParameter> Parameters;
  std::vector<SupportPresetDataset> SupportPresetDatasets;
  std::string DatasetSchema;
  std::vector<std::string> SupportBillingMethods;
};
ZARN_RECORD(FinetuneTypeSettings,
            ZARN_FIELD(WireType, "wire_type"),
            ZARN_FIELD(Parameters, "parameters", kOmitEmpty),
            ZARN_FIELD(SupportPresetDatasets, "support_preset_datasets", kOmitEmpty),
            ZARN_FIELD(DatasetSchema, "dataset_schema", kOmitEmpty),
            ZARN_FIELD(SupportBillingMethods, "support_billing_methods", kOmitEmpty));

struct GetFinetuneConfigOutput {
  std::string ModelName;
  std::string ModelVersion;
  std::string ConfigurationId;
  // A map holds one entry per key, in sorted order. Inserting a second entry with insert or
  // emplace leaves the first in place, while operator[] overwrites it.
  std::map<std::string, FinetuneTypeSettings> Settings;
};
ZARN_RECORD(GetFinetuneConfigOutput,
            ZARN_FIELD(ModelName, "model_name"),
            ZARN_FIELD(ModelVersion, "model_version"),
            ZARN_FIELD(ConfigurationId, "configuration_id"),
            ZARN_FIELD(Settings, "settings"));

// ---- The service ----

class Service {
 public:
  // Virtual because the service is handled through this interface. Having virtual functions is
  // also what makes the dynamic_cast to ModelMetaLookup possible.
  virtual ~Service() = default;
  // Results come back as a value or an error in one Result, so the caller has to check it before
  // using the configuration. The methods are not const: an implementation may change its own state
  // while answering.
  virtual Result<GetFinetuneConfigOutput> GetFinetuneConfig(const Ctx& ctx, const GetFinetuneConfigInput& input) = 0;
  virtual Result<ModelDetailOutput> GetModelDetail(const Ctx& ctx, const GetModelDetailInput& input) = 0;
  // The rate-limit row of exactly that name; none is no error.
  virtual Result<std::optional<apis::model::ModelRateLimit>> GetModelRateLimit(const Ctx& ctx,
                                                                              const std::string& name) = 0;
  // A successful Result may still hold an output whose Items is absent, so there are two checks to
  // make: one for the error and one for the list.
  virtual Result<ListFoundationModelVersionsOutput> ListFoundationModelVersions(
      const Ctx& ctx, const ListFoundationModelVersionsInput& input) = 0;
  virtual Result<ListFoundationModelsOutput> ListFoundationModels(const Ctx& ctx,
                                                                  const ListFoundationModelsInput& input) = 0;
  // Fetches the metadata and writes it into the scope's folder (also empty).
  virtual Error RefreshZarnModelsCache(const Ctx& ctx, const ZarnModelsCacheScope& scope) = 0;
  // Fetches the whole catalog and writes it into the scope's folder; an empty
  // catalog writes nothing.
  virtual Error RefreshFoundationCatalogCache(const Ctx& ctx, const ZarnModelsCacheScope& scope) = 0;
  // Returns finished search rows. Callers that already have rows from elsewhere and only want them
  // completed use ModelMetaLookup::EnrichSearchModels.
  virtual Result<SearchModelsOutput> SearchModels(const Ctx& ctx, const SearchModelsInput& input) = 0;
};

// The detached refresh of a scope runs at most this long as a whole, so a
// platform that keeps it busy cannot keep it alive.
inline constexpr std::chrono::minutes kRefreshDeadline{2};

// Refreshes the scope's metadata and catalog files within `deadline`. A list
// not fetched in time is not written: its old file stays.
Error RefreshScope(const Ctx& ctx, Service& svc, const ZarnModelsCacheScope& scope,
                   std::chrono::nanoseconds deadline = kRefreshDeadline);

// A model's limits and modalities from the metadata; empty when both numbers
// are 0 and both lists empty.
struct ModelMeta {
  // There is no input-token limit here, although SearchModel has one. A caller of LookupModelMeta
  // that needs it cannot get it from this struct.
  int64_t ContextWindow = 0;
  int64_t MaxCompletionTokens = 0;
  std::vector<std::string> InputModalities;
  std::vector<std::string> OutputModalities;
  // One known value is enough to make the result false: ContextWindow 0 with MaxCompletionTokens
  // 4096 and two empty lists is not empty. A new field has to be added to this test, or a model
  // that has only that field would count as having no metadata.
  bool Empty() const {
    return ContextWindow == 0 && MaxCompletionTokens == 0 && InputModalities.empty() && OutputModalities.empty();
  }
};

// Offered beside Service by the model service; other subsystems find it with
// a dynamic_cast on the Service they were handed.
class ModelMetaLookup {
 public:
  // This class and Service are unrelated by inheritance, so the dynamic_cast goes sideways and
  // works only if the object behind the Service implements both. The pointer form gives null for
  // one that does not, such as a simple test double, so callers have to check the result.
  virtual ~ModelMetaLookup() = default;
  // The limits and modalities of each named model that has any; never fails.
  virtual Result<std::map<std::string, ModelMeta>> LookupModelMeta(const Ctx& ctx,
                                                                  const std::vector<std::string>& names) = 0;
  // Search rows completed from the metadata; never fails.
  virtual Result<std::vector<SearchModel>> EnrichSearchModels(const Ctx& ctx, std::vector<SearchModel> rows) = 0;
};

// Starts the background refresh of a scope (triggerAsyncRefresh by default).
using Refresher = std::function<void(const std::string& profile, const std::string& region, const std::string& project)>;

// Each Option gets this struct by reference and changes it in place, so a field that no option
// touches keeps the default given here.
struct ServiceOptions {
  ZarnModelsCacheScope scope;
  // Calling an empty std::function throws std::bad_function_call, so the empty case has to be
  // replaced by the default before the call.
  Refresher refresher;               // empty: triggerAsyncRefresh
  // Only the pointer is stored and nothing here owns the stream, so the caller has to keep it
  // alive for as long as warnings may be written to it.
  std::ostream* warn = nullptr;      // warnings; null: standard error
};
using Option = std::function<void(ServiceOptions&)>;

// The cache scope; an all-empty scope means no caching.
Option WithZarnModelsCacheScope(ZarnModelsCacheScope scope);
// What starts the background refresh of a stale cache.
Option WithRefresher(Refresher refresher);
// Where warnings go.
Option WithWarnings(std::ostream* warn);

// The invoker is passed as a shared pointer, so the service can share its ownership with other
// users. Without options the scope is left at its default, the refresher is triggerAsyncRefresh
// and warnings go to standard error.
std::shared_ptr<Service> NewService(std::shared_ptr<apis::RawInvoker> invoker, const std::vector<Option>& options = {});

// How a factory builds this service (found by the type; see
// cmdutil::Factory::Service).
Result<std::shared_ptr<Service>> MakeService(std::type_identity<Service>, const cmdutil::Factory& f);

}  // namespace zarn::model
