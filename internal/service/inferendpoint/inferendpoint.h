// The endpoint service: the one place that talks to the platform about
// inference endpoints. It creates (after checking the billing method against
// the model's inference types), reads, lists, starts, stops, updates and
// deletes endpoints, tells which forms of deployment a model supports,
// resolves a user's model id into a foundation or custom model, and turns the
// platform's answers for unknown endpoints and endpoints in the wrong state
// into validation exit errors with a hint.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <vector>

#include "base/core/ctx.h"
#include "base/core/error.h"
#include "base/reflect/record.h"
#include "internal/apis/inferendpoint/inferendpoint.h"
#include "internal/apis/registry.h"

namespace zarn::cmdutil {
class Factory;
}  // namespace zarn::cmdutil

namespace zarn::inferendpoint {

namespace wire = apis::inferendpoint;

struct CreateEndpointInput {
  std::string Name;
  std::string Description;
  std::string ModelName;
  std::string ModelVersion;
  std::string CustomModelId;
  std::string BillingMethod;
  std::string ModelUnitId;
  std::optional<wire::EndpointRateLimitParam> RateLimit;
  bool BatchOnly = false;
  std::optional<wire::Moderation> Moderation;
  bool DataDelivery = false;
  std::string Domain;
  bool DedicatedToPTU = false;
  bool DedicatedToDynamicPTU = false;
  std::optional<wire::ContentGenerationParam> ContentGeneration;
  std::optional<wire::InferenceFoundry> InferenceFoundry;
  std::vector<wire::Tag> Tags;
  bool DryRun = false;
  bool AllowDataCollected = false;
  std::optional<wire::ServiceInfo> ServiceInfo;
  bool NeedWatermark = false;
  std::optional<wire::WatermarkInfo> WatermarkInfo;
  std::optional<wire::IntelligentRouter> IntelligentRouter;
  bool IsIntelligent = false;
  std::optional<wire::Fallback> Fallback;
  std::optional<wire::LimitCoefficient> LimitCoefficient;
  std::string DeploymentType;
  bool IsAgentic = false;
  std::optional<wire::AgenticStrategy> AgenticStrategy;
  bool IsKcvm = false;
  std::string SpecifyRegion;
};

struct CreateEndpointDryRunPlan {
  std::string Name;
  std::string Description;
  std::string ModelName;
  std::string ModelVersion;
  std::string CustomModelId;
  std::string ModelUnitId;
};
ZARN_RECORD(CreateEndpointDryRunPlan, ZARN_FIELD(Name, "name"), ZARN_FIELD(Description, "description", kOmitEmpty),
            ZARN_FIELD(ModelName, "model_name", kOmitEmpty), ZARN_FIELD(ModelVersion, "model_version", kOmitEmpty),
            ZARN_FIELD(CustomModelId, "custom_model_id", kOmitEmpty),
            ZARN_FIELD(ModelUnitId, "model_unit_id", kOmitEmpty));

struct CreateEndpointOutput {
  std::string Id;
  bool DryRun = false;
  bool Validated = false;
  std::optional<CreateEndpointDryRunPlan> WouldCreate;
};
ZARN_RECORD(CreateEndpointOutput, ZARN_FIELD(Id, "Id", kOmitEmpty), ZARN_FIELD(DryRun, "dry_run", kOmitEmpty),
            ZARN_FIELD(Validated, "validated", kOmitEmpty), ZARN_FIELD(WouldCreate, "would_create", kOmitEmpty));

// An optional text that is set but empty counts as set.
struct UpdateEndpointInput {
  std::string Id;
  std::optional<std::string> Name;
  std::optional<std::string> Description;
  std::optional<wire::EndpointRateLimitParam> RateLimit;
  std::optional<wire::ContentGenerationParam> ContentGeneration;
  bool DryRun = false;
};

struct UpdateEndpointDryRunPlan {
  std::string Id;
  std::optional<std::string> Name;
  std::optional<std::string> Description;
  std::optional<wire::EndpointRateLimitParam> RateLimit;
  std::optional<wire::ContentGenerationParam> ContentGeneration;
};
ZARN_RECORD(UpdateEndpointDryRunPlan, ZARN_FIELD(Id, "id"), ZARN_FIELD(Name, "name", kOmitEmpty),
            ZARN_FIELD(Description, "description", kOmitEmpty), ZARN_FIELD(RateLimit, "rate_limit", kOmitEmpty),
            ZARN_FIELD(ContentGeneration, "content_generation", kOmitEmpty));

struct UpdateEndpointOutput {
  std::string Id;
  bool DryRun = false;
  bool Validated = false;
  std::optional<UpdateEndpointDryRunPlan> WouldUpdate;
};
ZARN_RECORD(UpdateEndpointOutput, ZARN_FIELD(Id, "Id", kOmitEmpty), ZARN_FIELD(DryRun, "dry_run", kOmitEmpty),
            ZARN_FIELD(Validated, "validated", kOmitEmpty), ZARN_FIELD(WouldUpdate, "would_update", kOmitEmpty));

struct GetEndpointCapabilityInput {
  std::string Model;
  std::string ModelVersion;
  std::string CustomModelId;
};

struct GetEndpointCapabilityOutput {
  wire::EndpointModelReference ModelReference;
  std::optional<std::vector<std::string>> SupportedMethods;  // null when none
  std::map<std::string, bool> Capabilities;
};
ZARN_RECORD(GetEndpointCapabilityOutput, ZARN_FIELD(ModelReference, "model_reference"),
            ZARN_FIELD(SupportedMethods, "supported_methods"), ZARN_FIELD(Capabilities, "capabilities"));

// With PageAll and a Rows function, the rows go to it page by page, in
// page order, as they come; the result then holds none (its other members
// as without). An error from it stops the listing and is its result.
template <class Item>
using RowsFunc = std::function<Error(std::span<const Item> rows)>;

struct ListEndpointsInput {
  wire::ListEndpointsRequest Request;
  bool PageAll = false;
  int64_t PageLimit = 0;  // most pages to collect, 0 for no limit
  int64_t PageDelay = 0;  // milliseconds between page starts
  RowsFunc<wire::ListEndpointItem> Rows;
};

struct ListModelEndpointsInput {
  wire::InnerDescribeModelEndpointsRequest Request;
  bool PageAll = false;
  int64_t PageLimit = 0;
  int64_t PageDelay = 0;
  RowsFunc<wire::ModelEndpoint> Rows;
};

// What a user's model id names: a foundation model version, or a custom
// model (then with its foundation model's name and version).
struct ParsedModelID {
  std::string ModelName;
  std::string ModelVersion;
  std::string CustomModelId;
};

class Service {
 public:
  virtual ~Service() = default;
  virtual Result<CreateEndpointOutput> CreateEndpoint(const Ctx& ctx, const CreateEndpointInput& input) = 0;
  virtual Error DeleteEndpoint(const Ctx& ctx, std::string_view id) = 0;
  virtual Result<wire::CustomModel> GetCustomModel(const Ctx& ctx, std::string_view id) = 0;
  virtual Result<std::optional<wire::Endpoint>> GetEndpoint(const Ctx& ctx, std::string_view id) = 0;
  virtual Result<GetEndpointCapabilityOutput> GetEndpointCapability(const Ctx& ctx,
                                                                    const GetEndpointCapabilityInput& input) = 0;
  virtual Result<wire::FoundationModel> GetFoundationModel(const Ctx& ctx, std::string_view name) = 0;
  virtual Result<std::optional<wire::ModelEndpoint>> GetModelEndpoint(const Ctx& ctx, std::string_view id) = 0;
  virtual Result<std::optional<wire::ListEndpointsResponse>> ListEndpoints(const Ctx& ctx,
                                                                           const ListEndpointsInput* input) = 0;
  virtual Result<std::optional<wire::InnerDescribeModelEndpointsResponse>> ListModelEndpoints(
      const Ctx& ctx, const ListModelEndpointsInput* input) = 0;
  virtual Result<ParsedModelID> ParseModelID(const Ctx& ctx, std::string_view model_id) = 0;
  virtual Error StartEndpoint(const Ctx& ctx, std::string_view id, bool dry_run) = 0;
  virtual Error StopEndpoint(const Ctx& ctx, std::string_view id, bool dry_run) = 0;
  virtual Result<UpdateEndpointOutput> UpdateEndpoint(const Ctx& ctx, const UpdateEndpointInput* input) = 0;
};

std::shared_ptr<Service> NewService(std::shared_ptr<apis::RawInvoker> invoker);

// How a factory builds this service (found by the type; see
// cmdutil::Factory::Service).
Result<std::shared_ptr<Service>> MakeService(std::type_identity<Service>, const cmdutil::Factory& f);

// "image", "video", "text" or "unknown", from the foundation model's name
// prefix and whether the endpoint has content-generation settings.
std::string EndpointModality(const wire::ListEndpointItem& item);
// True when the modality is "unknown" or the asked one.
bool MatchEndpointModality(const wire::ListEndpointItem& item, std::string_view modality);

// The reduced view of one endpoint that diagnostics work on.
struct EndpointDiagView {
  std::string Id;
  std::string Name;
  std::string Status;
  std::optional<std::string> StatusReason;
  std::string EndpointModelType;
  wire::ModelReference ModelReference;
  std::optional<wire::EndpointRateLimitParam> RateLimit;
  std::optional<wire::ContentGenerationParam> ContentGeneration;
};
std::optional<EndpointDiagView> EndpointDiagFromEndpoint(const std::optional<wire::Endpoint>& endpoint);
std::optional<EndpointDiagView> EndpointDiagFromModelEndpoint(const std::optional<wire::ModelEndpoint>& endpoint);

// The inference types, in their fixed order.
inline constexpr std::string_view kInferenceToken = "token";
inline constexpr std::string_view kInferenceModelUnit = "model-unit";
inline constexpr std::string_view kInferenceBatch = "batch";
inline constexpr std::string_view kInferenceFoundry = "inference-foundry";

// The classification of endpoint failures: unknown ids and denied states
// become validation exit errors (exit code 2) with a hint; anything else is
// returned unchanged; no failure gives none. `operation` is "start", "stop",
// "delete" or empty.
Error endpointOperationErrorFor(std::string_view id, std::string_view operation, const Error& failure);
bool isInvalidEndpointIDError(const Error& failure);
bool isEndpointStatusDeniedError(const Error& failure);
bool isDryRunValidationOK(const Error& failure);

// Trimmed values, empty ones and repeats dropped; the four known types
// first in their fixed order, others after them.
std::vector<std::string> uniqueSortedByInferenceOrder(const std::vector<std::string>& values);

}  // namespace zarn::inferendpoint
