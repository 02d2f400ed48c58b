/*
 * Turns endpoint operations into requests on a shared invoker and shapes the replies and failures
 * for the caller. Creation passes the billing check before its request is built, and listings
 * either send one request or walk the pages through listAll. Many failures tied to an endpoint id
 * go through endpointOperationErrorFor, which uses the classifiers near the end to swap known
 * cases for a clearer message. The service holds no state but the invoker, so its methods need no
 * particular call order. The remaining free functions judge an endpoint's modality and copy its
 * fields into a diagnostic view.
 */
#include "internal/service/inferendpoint/inferendpoint.h"

#include <chrono>

#include "base/core/strings.h"
#include "base/reflect/record_codec.h"
#include "internal/apis/call.h"
#include "internal/apis/errors.h"
#include "internal/apis/model/model.h"
#include "internal/output/exit.h"
#include "internal/service/inferendpoint/billing.h"
#include "internal/service/pagination/pagination.h"

namespace zarn::inferendpoint {

ZARN_RECORD_CODEC(CreateEndpointDryRunPlan);
ZARN_RECORD_CODEC(CreateEndpointOutput);
ZARN_RECORD_CODEC(UpdateEndpointDryRunPlan);
ZARN_RECORD_CODEC(UpdateEndpointOutput);
ZARN_RECORD_CODEC(GetEndpointCapabilityOutput);

namespace {

// Used by listAll when the request has no page size or one that is not positive.
constexpr int64_t kDefaultListPageSize = 100;

bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

// Recognizes the dry-run outcome of a create call, which arrives as a platform error. The code is
// compared exactly; start and stop use isDryRunValidationOK, which goes by the text instead.
bool isDryRunOperation(const Error& err) {
  const auto* platform = apis::AsResponseMetadataError(err);
  return platform != nullptr && platform->Code == "DryRunOperation";
}

// Copies the input field by field. Empty strings and false flags become absent fields, so the
// request carries only what was set; fields copied without a helper keep whatever state they had.
wire::CreateEndpointRequest buildCreateRequest(const CreateEndpointInput& in) {
  wire::CreateEndpointRequest req;
  req.Name = in.Name;
  auto text = [](const std::string& v) { return v.empty() ? std::nullopt : std::optional<std::string>(v); };
  // A false is never sent as an explicit false: true gives true, false gives nullopt.
  auto yes = [](bool v) { return v ? std::optional<bool>(true) : std::nullopt; };
  req.Description = text(in.Description);
  // Exactly one kind of model reference is filled in. With a custom model id, ModelName and
  // ModelVersion are left out of the request.
  if (!in.CustomModelId.empty()) {
    req.ModelReference.CustomModelId = in.CustomModelId;
  } else {
    req.ModelReference.FoundationModel = wire::FoundationModelReference{in.ModelName, in.ModelVersion, std::nullopt};
  }
  req.ModelUnitId = text(in.ModelUnitId);
  req.RateLimit = in.RateLimit;
  req.BatchOnly = yes(in.BatchOnly);
  req.Moderation = in.Moderation;
  req.DataDelivery = yes(in.DataDelivery);
  req.Domain = text(in.Domain);
  req.DedicatedToPTU = yes(in.DedicatedToPTU);
  req.DedicatedToDynamicPTU = yes(in.DedicatedToDynamicPTU);
  req.ContentGeneration = in.ContentGeneration;
  req.InferenceFoundry = in.InferenceFoundry;
  req.Tags = in.Tags;
  req.DryRun = yes(in.DryRun);
  req.AllowDataCollected = yes(in.AllowDataCollected);
  req.ServiceInfo = in.ServiceInfo;
  req.NeedWatermark = yes(in.NeedWatermark);
  req.WatermarkInfo = in.WatermarkInfo;
  req.IntelligentRouter = in.IntelligentRouter;
  req.IsIntelligent = yes(in.IsIntelligent);
  req.Fallback = in.Fallback;
  req.LimitCoefficient = in.LimitCoefficient;
  req.DeploymentType = text(in.DeploymentType);
  req.IsAgentic = yes(in.IsAgentic);
  req.AgenticStrategy = in.AgenticStrategy;
  req.IsKcvm = yes(in.IsKcvm);
  req.SpecifyRegion = text(in.SpecifyRegion);
  return req;
}

// The pages of a listing collected by FetchAll into one response (its rows
// handed to `rows` instead when given).
template <class Item, class Req, class Env, class Resp>
Result<std::optional<Resp>> listAll(const Ctx& ctx, apis::RawInvoker& invoker, const apis::Operation<Req, Env>& op,
                                    const Req& request, int64_t page_limit, int64_t page_delay_ms,
                                    const RowsFunc<Item>& rows) {
  // Settled once up front, because the same size drives the fetching and the page arithmetic at
  // the end.
  const int64_t page_size = request.PageSize && *request.PageSize > 0 ? *request.PageSize : kDefaultListPageSize;
  pagination::FetchAllOptions opts;
  opts.PageSize = page_size;
  opts.MaxPages = page_limit;
  opts.PageDelay = std::chrono::milliseconds(page_delay_ms);
  // Captures by reference, so it must not be called after listAll has returned.
  pagination::FetchFunc<Item> fetch = [&](const Ctx& c, int64_t page,
                                          int64_t size) -> Result<std::optional<pagination::PageResult<Item>>> {
    // Each page starts from a fresh copy, which keeps the caller's other request fields. The page
    // number and size are overwritten, so a PageNumber set by the caller has no effect here.
    Req copy = request;
    copy.PageNumber = page;
    copy.PageSize = size;
    auto resp = apis::Call(c, invoker, op, copy);
    if (!resp) return Fail(resp.error());
    pagination::PageResult<Item> out;
    // A reply without a Result is passed on as a page with no items instead of as an error.
    if (resp->Result) {
      out.TotalCount = resp->Result->TotalCount;
      if (resp->Result->Items) out.Items = std::move(*resp->Result->Items);
    }
    return std::optional<pagination::PageResult<Item>>(std::move(out));
  };
  auto all = pagination::FetchAll<Item>(ctx, opts, fetch, rows);
  if (!all) return Fail(all.error());
  Resp out;
  out.TotalCount = all->TotalCount;
  out.PageSize = page_size;
  // Taken from ItemCount and not from the size of Items, since the rows may have gone to `rows`
  // instead.
  const int64_t count = all->ItemCount;
  // Rounds up to the number of pages the items fill: 250 items at 100 a page give (250 + 99) / 100
  // = 3, and 200 give 2. No items still gives page 1.
  out.PageNumber = count == 0 ? 1 : (count + page_size - 1) / page_size;
  out.Items = std::move(all->Items);
  // The optional is always filled here, whereas a single-page listing may return an empty one.
  return std::optional<Resp>(std::move(out));
}

class serviceImpl final : public Service {
 public:
  explicit serviceImpl(std::shared_ptr<apis::RawInvoker> invoker) : invoker_(std::move(invoker)) {}

  Result<CreateEndpointOutput> CreateEndpoint(const Ctx& ctx, const CreateEndpointInput& input) override {
    // Runs before anything is created, and for dry runs too. It may send lookups of its own when a
    // billing method is given.
    if (Error err = validateBillingMethod(ctx, *invoker_, input)) return Fail(err);
    auto resp = apis::Call(ctx, *invoker_, wire::CreateEndpoint(), buildCreateRequest(input));
    if (!resp) {
      // Both conditions are needed: the same error code on a request that was not a dry run is
      // still a failure.
      if (input.DryRun && isDryRunOperation(resp.error())) {
        CreateEndpointOutput out;
        out.DryRun = true;
        out.Validated = true;
        // The plan repeats the caller's input; nothing in it comes from the platform.
        out.WouldCreate = CreateEndpointDryRunPlan{input.Name,         input.Description,   input.ModelName,
                                                   input.ModelVersion, input.CustomModelId, input.ModelUnitId};
        return out;
      }
      return Fail(resp.error());
    }
    // A success without the new id cannot be reported as a creation.
    if (!resp->Result || resp->Result->Id.empty()) {
      return Fail(std::string("create endpoint: empty result (no endpoint id)"));
    }
    CreateEndpointOutput out;
    out.Id = resp->Result->Id;
    return out;
  }

  Error DeleteEndpoint(const Ctx& ctx, std::string_view id) override {
    auto resp = apis::Call(ctx, *invoker_, wire::DeleteEndpoint(), wire::DeleteEndpointRequest{std::string(id)});
    // Success is passed on as an empty Error, which endpointOperationErrorFor returns as no error.
    return endpointOperationErrorFor(id, "delete", resp ? Error() : resp.error());
  }

  Result<wire::CustomModel> GetCustomModel(const Ctx& ctx, std::string_view id) override {
    auto resp = apis::Call(ctx, *invoker_, wire::GetCustomModel(), wire::GetCustomModelRequest{std::string(id)});
    if (!resp) return Fail(Wrap("failed to get custom model", resp.error()));
    // A reply without a Result becomes an error here, while GetEndpoint hands the same case back
    // as an empty optional.
    if (!resp->Result) return Fail("custom model " + std::string(id) + " not found");
    return std::move(*resp->Result);
  }

  Result<std::optional<wire::Endpoint>> GetEndpoint(const Ctx& ctx, std::string_view id) override {
    auto resp = apis::Call(ctx, *invoker_, wire::GetEndpoint(), wire::GetEndpointRequest{std::string(id)});
    // The empty operation name selects the general wording if the failure concerns the endpoint's
    // status.
    if (!resp) return Fail(endpointOperationErrorFor(id, "", resp.error()));
    return std::move(resp->Result);
  }

  Result<GetEndpointCapabilityOutput> GetEndpointCapability(const Ctx& ctx,
                                                            const GetEndpointCapabilityInput& input) override {
    // Values of only spaces count as missing.
    if (IsBlank(input.Model) && IsBlank(input.CustomModelId)) {
      return Fail(std::string("one of --model or --custom-model-id is required"));
    }
    wire::EndpointSupportedMethodsRequest req;
    // The custom model id takes precedence when both are given, and Model is then ignored. The
    // values are sent untrimmed, as only the blank test looks past spaces.
    if (!IsBlank(input.CustomModelId)) {
      req.ModelReference.CustomModelId = input.CustomModelId;
    } else {
      req.ModelReference.FoundationModel = wire::EndpointFoundationModel{input.Model, input.ModelVersion};
    }
    auto resp = apis::Call(ctx, *invoker_, wire::EndpointSupportedMethods(), req);
    if (!resp) return Fail(resp.error());
    GetEndpointCapabilityOutput out;
    // Repeats the reference that was asked about, so it is filled in even when the reply has no
    // Result.
    out.ModelReference = req.ModelReference;
    if (resp->Result) {
      const auto& r = *resp->Result;
      const std::pair<const char*, bool> caps[] = {
          {"share_service", r.ShareService},
          {"model_unit", r.ModelUnit},
          {"batch_inference", r.BatchInference},
          {"provisioned_throughput_unit", r.ProvisionedThroughputUnit},
          {"scale_tier", r.ScaleTier},
          {"batch_inference_job", r.BatchInferenceJob},
          {"scale_tier_full_access", r.ScaleTierFullAccess},
          {"provisioned_throughput_unit_v2", r.ProvisionedThroughputUnitV2},
          {"endpoint_fallback", r.EndpointFallback},
      };
      // Each capability in the table gets an entry in Capabilities, true or false.
      // SupportedMethods receives only the ones that are on, in table order, and stays unset when
      // none is.
      for (const auto& [key, on] : caps) {
        out.Capabilities[key] = on;
        if (on) {
          if (!out.SupportedMethods) out.SupportedMethods.emplace();
          out.SupportedMethods->push_back(key);
        }
      }
    }
    return out;
  }

  Result<wire::FoundationModel> GetFoundationModel(const Ctx& ctx, std::string_view name) override {
    auto resp = apis::Call(ctx, *invoker_, wire::GetFoundationModel(), wire::GetFoundationModelRequest{std::string(name)});
    if (!resp) return Fail(Wrap("failed to call GetFoundationModel API", resp.error()));
    if (!resp->Result) return Fail(std::string("GetFoundationModel API returned empty result"));
    return std::move(*resp->Result);
  }

  Result<std::optional<wire::ModelEndpoint>> GetModelEndpoint(const Ctx& ctx, std::string_view id) override {
    auto resp = apis::Call(ctx, *invoker_, wire::InnerDescribeModelEndpointDetail(),
                           wire::InnerDescribeModelEndpointDetailRequest{std::string(id)});
    if (!resp) return Fail(endpointOperationErrorFor(id, "", resp.error()));
    return std::move(resp->Result);
  }

  Result<std::optional<wire::ListEndpointsResponse>> ListEndpoints(const Ctx& ctx,
                                                                   const ListEndpointsInput* input) override {
    // A null input behaves like a default one.
    const ListEndpointsInput in = input ? *input : ListEndpointsInput{};
    if (in.PageAll) {
      return listAll<wire::ListEndpointItem, wire::ListEndpointsRequest, wire::ListEndpointsEnvelope,
                     wire::ListEndpointsResponse>(ctx, *invoker_, wire::ListEndpoints(), in.Request, in.PageLimit,
                                                  in.PageDelay, in.Rows);
    }
    // Without PageAll the request goes out as given for one page; PageLimit, PageDelay and Rows
    // play no part.
    auto resp = apis::Call(ctx, *invoker_, wire::ListEndpoints(), in.Request);
    if (!resp) return Fail(resp.error());
    return std::move(resp->Result);
  }

  Result<std::optional<wire::InnerDescribeModelEndpointsResponse>> ListModelEndpoints(
      const Ctx& ctx, const ListModelEndpointsInput* input) override {
    // Follows the same rules as ListEndpoints: null means defaults, and the paging options matter
    // only with PageAll.
    const ListModelEndpointsInput in = input ? *input : ListModelEndpointsInput{};
    if (in.PageAll) {
      return listAll<wire::ModelEndpoint, wire::InnerDescribeModelEndpointsRequest,
                     wire::InnerDescribeModelEndpointsEnvelope, wire::InnerDescribeModelEndpointsResponse>(
          ctx, *invoker_, wire::InnerDescribeModelEndpoints(), in.Request, in.PageLimit, in.PageDelay, in.Rows);
    }
    auto resp = apis::Call(ctx, *invoker_, wire::InnerDescribeModelEndpoints(), in.Request);
    if (!resp) return Fail(resp.error());
    return std::move(resp->Result);
  }

  // Resolves an id in two steps, first as a custom model and then as a "name-version" pair from
  // the ZarnModels list. A custom model yields its foundation model's name and version plus the id
  // itself.
  Result<ParsedModelID> ParseModelID(const Ctx& ctx, std::string_view model_id) override {
    // A failed custom-model read only means the id names no custom model.
    if (auto custom = GetCustomModel(ctx, model_id); custom && !custom->Id.empty()) {
      return ParsedModelID{custom->FoundationModel.Name, custom->FoundationModel.ModelVersion, std::string(model_id)};
    }
    // The request names no model, so the reply is searched here for the id.
    auto resp = apis::Call(ctx, *invoker_, apis::model::ZarnModels(), apis::model::ZarnModelsRequest{});
    if (!resp) return Fail(Wrap("failed to call ZarnModels API", resp.error()));
    if (!resp->Result) return Fail(std::string("ZarnModels API returned empty result"));
    for (const auto& item : resp->Result->Data) {
      // Joins each row's parts and compares the whole instead of splitting the id, which would be
      // ambiguous when a name contains dashes: "a-b" with version "1" matches "a-b-1". The empty
      // last field means no custom model.
      if (item.Name + "-" + item.Version == model_id) return ParsedModelID{item.Name, item.Version, ""};
    }
    return Fail("model ID " + std::string(model_id) + " is invalid: not found in custom models or ZarnModels");
  }

  Error StartEndpoint(const Ctx& ctx, std::string_view id, bool dry_run) override {
    return startStop(ctx, wire::StartEndpoint(), "start", id, dry_run);
  }

  Error StopEndpoint(const Ctx& ctx, std::string_view id, bool dry_run) override {
    return startStop(ctx, wire::StopEndpoint(), "stop", id, dry_run);
  }

  Result<UpdateEndpointOutput> UpdateEndpoint(const Ctx& ctx, const UpdateEndpointInput* input) override {
    if (input == nullptr) return Fail(std::string("update endpoint input is required"));
    if (input->Id.empty()) return Fail(std::string("endpoint id is required"));
    // Tests whether a field is present, not what it holds. An update with none of the four fields
    // is refused before any request is sent.
    if (!input->Name && !input->Description && !input->RateLimit && !input->ContentGeneration) {
      return Fail(std::string("nothing to update: provide at least one of --name/--description/--rpm+--tpm"));
    }
    UpdateEndpointOutput out;
    // Answered locally: no request goes out, and Validated rests on the checks above alone.
    // Create, start and stop pass their dry-run flag to the platform instead.
    if (input->DryRun) {
      out.DryRun = true;
      out.Validated = true;
      out.WouldUpdate = UpdateEndpointDryRunPlan{input->Id, input->Name, input->Description, input->RateLimit,
                                                 input->ContentGeneration};
      return out;
    }
    wire::UpdateEndpointRequest req;
    req.Id = input->Id;
    req.Name = input->Name;
    req.Description = input->Description;
    req.RateLimit = input->RateLimit;
    req.ContentGeneration = input->ContentGeneration;
    auto resp = apis::Call(ctx, *invoker_, wire::UpdateEndpoint(), req);
    if (!resp) return Fail(endpointOperationErrorFor(input->Id, "", resp.error()));
    // Returns the caller's id; the contents of the reply are not read.
    out.Id = input->Id;
    return out;
  }

 private:
  // Shared by start and stop, which differ only in the operation sent and in the word that picks
  // the error message.
  template <class Op>
  Error startStop(const Ctx& ctx, const Op& op, std::string_view operation, std::string_view id, bool dry_run) {
    wire::EndpointActionRequest req;
    req.Id = std::string(id);
    // Left unset in a real run instead of being sent as false.
    if (dry_run) req.DryRun = true;
    auto resp = apis::Call(ctx, *invoker_, op, req);
    if (resp) return {};
    // A dry run may succeed through an error whose text says the request was validated. This has
    // to come before the mapping below, which would return that error as a failure. The dry_run
    // test keeps a real run from being excused the same way.
    if (dry_run && isDryRunValidationOK(resp.error())) return {};
    return endpointOperationErrorFor(id, operation, resp.error());
  }

  std::shared_ptr<apis::RawInvoker> invoker_;
};

}  // namespace

std::shared_ptr<Service> NewService(std::shared_ptr<apis::RawInvoker> invoker) {
  return std::make_shared<serviceImpl>(std::move(invoker));
}

// Judges the modality from the foundation model's name, trimmed but case-sensitive. An item
// without a foundation model has an empty name and ends up "unknown".
std::string EndpointModality(const wire::ListEndpointItem& item) {
  std::string_view name;
  if (item.ModelReference.FoundationModel) name = TrimSpace(item.ModelReference.FoundationModel->Name);
  // substr stops at the end of the name, so a name shorter than the prefix simply does not match.
  auto starts = [&](std::string_view prefix) { return name.substr(0, prefix.size()) == prefix; };
  if (starts("olvista-") || starts("orlim-olvista-")) return "image";
  if (starts("cindrel-") || starts("orlim-cindrel-")) return "video";
  // Comes after the prefix tests, so a "cindrel-" model with content generation settings is still
  // "video". Only an unrecognized name with such settings, or no name, is "unknown".
  if (item.ContentGeneration || name.empty()) return "unknown";
  return "text";
}

bool MatchEndpointModality(const wire::ListEndpointItem& item, std::string_view modality) {
  const std::string m = EndpointModality(item);
  // An unknown modality passes every filter, so endpoints that cannot be judged stay in the list.
  return m == "unknown" || m == modality;
}

std::optional<EndpointDiagView> EndpointDiagFromEndpoint(const std::optional<wire::Endpoint>& e) {
  // The fields below are filled by position, so their order must follow the declaration of
  // EndpointDiagView. The same holds for the model endpoint variant.
  if (!e) return std::nullopt;
  return EndpointDiagView{e->Id,     e->Name,           e->Status,   e->StatusReason, e->EndpointModelType,
                          e->ModelReference, e->RateLimit, e->ContentGeneration};
}

std::optional<EndpointDiagView> EndpointDiagFromModelEndpoint(const std::optional<wire::ModelEndpoint>& e) {
  if (!e) return std::nullopt;
  // This variant fills the status reason with nullopt, keeping the later fields in their places.
  return EndpointDiagView{e->Id,     e->Name,           e->Status,   std::nullopt, e->EndpointModelType,
                          e->ModelReference, e->RateLimit, e->ContentGeneration};
}

// Looks for evidence in three places: the platform error's code, its message, and finally the full
// error text.
bool isInvalidEndpointIDError(const Error& failure) {
  if (!failure) return false;
  static constexpr std::string_view kCodes[] = {"EndpointNotFound",           "ResourceNotFound",
                                                "InvalidParameter.Id",        "ModelEndpointNotFound",
                                                "ResourceNotFound.Endpoint",  "InvalidParameter.EndpointId",
                                                "ResourceNotFound.ModelEndpoint"};
  if (const auto* platform = apis::AsResponseMetadataError(failure)) {
    for (std::string_view code : kCodes) {
      if (platform->Code == code) return true;
    }
    const std::string msg = LowerASCII(platform->Message);
    // Catches codes missing from the list. "not found" alone is not enough; the message must also
    // mention an endpoint or id.
    if (contains(msg, "not found") && (contains(msg, "endpoint") || contains(msg, "id"))) return true;
  }
  // Reached by platform errors that matched nothing above and by errors of other kinds. The text
  // is lowercased, so the phrases searched for must be lowercase too.
  const std::string text = LowerASCII(failure.Text());
  return contains(text, "invalidparameter.id") ||
         (contains(text, "specified parameter id is invalid") && contains(text, "status code"));
}

bool isEndpointStatusDeniedError(const Error& failure) {
  if (!failure) return false;
  const auto* platform = apis::AsResponseMetadataError(failure);
  // For these two codes the message alone decides, and the full text is not consulted. Errors with
  // other codes, or with no platform details, go on to the text search.
  if (platform != nullptr && (platform->Code == "OperationDenied" || platform->Code == "OperationDenied.EndpointStatus")) {
    const std::string msg = LowerASCII(platform->Message);
    return contains(msg, "endpointstatus") || (contains(msg, "only allow to start") && contains(msg, "stopped")) ||
           (contains(msg, "status") && contains(msg, "operation"));
  }
  const std::string text = LowerASCII(failure.Text());
  // The broader phrases count only together with this marker, since words such as "status" and
  // "operation" also occur in unrelated errors.
  const bool denied = contains(text, "operationdenied");
  return contains(text, "operationdenied.endpointstatus") || (denied && contains(text, "endpointstatus")) ||
         (denied && contains(text, "only allow to start") && contains(text, "stopped")) ||
         (denied && contains(text, "status") && contains(text, "operation"));
}

// Matches on the wording of the error text, so a changed phrase on the platform side would turn a
// passed dry run into a failure.
bool isDryRunValidationOK(const Error& failure) {
  if (!failure) return false;
  const std::string text = LowerASCII(failure.Text());
  return contains(text, "validated by a dryrun operation") || contains(text, "validated by dryrun");
}

// Replaces two known kinds of failure with a message and a hint, and passes the original failure
// along with them. An empty failure stays empty, so callers may pass a result without testing it
// first.
Error endpointOperationErrorFor(std::string_view id, std::string_view operation, const Error& failure) {
  if (!failure) return {};
  const std::string sid(id);
  // Checked before the status, so a failure that fits both descriptions is reported as not found.
  if (isInvalidEndpointIDError(failure)) {
    return output::NewExitError(
        2,
        output::ErrDetail{"validation", "endpoint not found: " + sid,
                          "Run `zarncli infer endpoint list` to find a valid endpoint id."},
        failure);
  }
  if (isEndpointStatusDeniedError(failure)) {
    // "delete" and the empty operation keep this general wording; only "stop" and "start" have
    // their own.
    std::string message = "endpoint status does not allow this operation";
    if (operation == "stop") message = "endpoint is already stopped";
    if (operation == "start") message = "endpoint already running, must stop first";
    return output::NewExitError(
        2,
        output::ErrDetail{"validation", message,
                          "Run `zarncli infer endpoint get " + sid + "` to check the current endpoint status."},
        failure);
  }
  // Anything unrecognized is returned unchanged, which leaves its code and text for the caller to
  // inspect.
  return failure;
}

}  // namespace zarn::inferendpoint
