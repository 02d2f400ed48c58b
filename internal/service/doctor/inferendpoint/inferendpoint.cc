/*
 * Builds the health report of one endpoint by reading it first and then adding what the other
 * services know about it. Diagnose drives the steps: fetch reads the endpoint, the foundation
 * model's tags settle the modality, and that modality steers both the metric queries and the
 * choice of quota fields. The measured request peak flows from the metric step into quotaPressure,
 * so that step has to run last. A missing endpoint ends the report early without an error, and
 * failed tag or rate-limit lookups merely leave less detail.
 */
#include "internal/service/doctor/inferendpoint/inferendpoint.h"

#include "base/core/strings.h"
#include "base/reflect/record_codec.h"
#include "internal/service/inferendpoint/inferendpoint.h"
#include "internal/service/model/model.h"
#include "internal/service/mtw/mtw.h"
#include "internal/service/usage/usage.h"

namespace zarn::doctor::inferendpoint {

ZARN_RECORD_CODEC(EndpointExists);
ZARN_RECORD_CODEC(EndpointStatus);
ZARN_RECORD_CODEC(EndpointModelInfo);
ZARN_RECORD_CODEC(Diagnosis);

namespace {

namespace endpoints = ::zarn::inferendpoint;
namespace wire = ::zarn::apis::inferendpoint;

// Keeps nothing but its dependencies between calls. Endpoints and Models are tested for null
// before use here, while Usage and Metrics go to the common helpers as raw pointers that may be
// null.
class service final : public Service {
 public:
  explicit service(common::Deps deps) : deps_(std::move(deps)) {}

  Result<Diagnosis> Diagnose(const Ctx& ctx, const DiagnoseInput* input) override {
    if (input == nullptr || IsBlank(input->EndpointID)) return Fail("endpoint id is required");
    const std::string id = Trimmed(input->EndpointID);
    const auto window = common::EffectiveWindow(input->Window);
    // Read once, so that the window summary, the usage sum and the metric queries cover the same
    // span.
    const common::TimePoint now = input->Now ? *input->Now : ClockOr(deps_.Clock).Now();

    Diagnosis d;
    d.EndpointID = id;
    d.Window = common::SummarizeWindow(window, now, common::ZoneOr(deps_.LocalZone));

    // Three outcomes are told apart: an error, a successful read without an endpoint, and a view.
    // Not-found errors and the empty read give a report that stops after Exists; other errors fail
    // the call.
    auto view = fetch(ctx, id);
    if (!view) {
      if (!common::IsNotFound(view.error())) return Fail(Wrap("get endpoint", view.error()));
      d.Exists = {.Ok = false, .NotFound = true, .Reason = view.error().Text()};
      return d;
    }
    if (!*view) {
      d.Exists = {.Ok = false, .NotFound = true, .Reason = "endpoint not found"};
      return d;
    }
    const endpoints::EndpointDiagView& ep = **view;
    d.Exists = {.Ok = true, .Name = ep.Name};
    // Healthy demands exactly "Running"; other states, transitional ones included, count as
    // unhealthy and are not measured.
    d.Status = EndpointStatus{.Healthy = ep.Status == "Running",
                              .Status = ep.Status,
                              .Reason = ep.StatusReason ? Trimmed(*ep.StatusReason) : std::string()};

    // The foundation model behind the endpoint and its tag.
    const auto& fm = ep.ModelReference.FoundationModel;
    const std::string fm_name = fm ? Trimmed(fm->Name) : std::string();
    std::optional<wire::FoundationModelTag> tag;
    if (!fm_name.empty() && deps_.Endpoints) {
      // Best effort: if the lookup fails, the tag stays unset and the modality is inferred from
      // the name alone.
      if (auto model = deps_.Endpoints->GetFoundationModel(ctx, fm_name)) tag = model->FoundationModelTag;
    }
    auto modalityOf = [&](std::string_view name) {
      if (!tag) return common::InferModality(name);
      return common::InferModalityFromTags(name, {&tag->Domains, &tag->TaskTypes, &tag->FilterTaskTypes});
    };
    // Without a foundation model name, as with a purely custom model, there is nothing to infer
    // from, so text is assumed.
    const std::string modality = fm_name.empty() ? std::string("text") : modalityOf(fm_name);

    EndpointModelInfo info{.ModelType = ep.EndpointModelType};
    if (fm) {
      info.Name = fm->Name;
      info.Version = fm->ModelVersion;
      info.Modality = modalityOf(fm->Name);
    }
    if (ep.ModelReference.CustomModelId) info.CustomModelID = Trimmed(*ep.ModelReference.CustomModelId);
    // The whole block is left out when type, name and custom id are all empty.
    if (!info.ModelType.empty() || !info.Name.empty() || !info.CustomModelID.empty()) d.ModelInfo = info;

    d.Usage = common::SumUsage(ctx, deps_.Usage.get(), {.Endpoint = id}, window, now, common::ZoneOr(deps_.LocalZone));

    // Done before the health check takes effect, so an unusable workspace fails the diagnosis even
    // for a stopped endpoint.
    auto workspace = common::PrepareMTW(ctx, deps_.Metrics.get(), input->AutoBind);
    if (!workspace) return Fail(workspace.error());
    // A stopped or failed endpoint serves nothing to measure.
    const std::string measured = d.Status->Healthy ? *workspace : std::string();
    // With an empty workspace the step sends no queries but still returns zero-filled sections,
    // which keeps the metric keys in the report.
    auto report = common::RunMetricSteps(ctx, deps_.Metrics.get(), measured, modality, common::EndpointQueries(),
                                         "$Endpoint", id, window, now);
    d.ErrorRate = std::move(report.Rate);
    d.Errors = std::move(report.ErrorsByCode);
    d.QuotaPressure = quotaPressure(ctx, ep, fm_name, modality, report.RPMPeak);
    return d;
  }

 private:
  // Reads either kind of endpoint into one view, so Diagnose need not know which call served it.
  // Errors are passed on without extra text, because Diagnose classifies them and adds the "get
  // endpoint" prefix itself.
  Result<std::optional<endpoints::EndpointDiagView>> fetch(const Ctx& ctx, const std::string& id) {
    if (!deps_.Endpoints) return Fail("endpoint service not configured");
    if (common::IsPresetEndpointID(id)) {
      auto e = deps_.Endpoints->GetModelEndpoint(ctx, id);
      if (!e) return Fail(e.error());
      return endpoints::EndpointDiagFromModelEndpoint(*e);
    }
    auto e = deps_.Endpoints->GetEndpoint(ctx, id);
    if (!e) return Fail(e.error());
    return endpoints::EndpointDiagFromEndpoint(*e);
  }

  // Sets the limits against the peak. The model's limits are the base, and a positive limit on the
  // endpoint itself replaces them field by field. With a model rpm of 10, an endpoint rpm of 100
  // and a peak of 80, the result is 80 percent of 100.
  EndpointQuotaPressure quotaPressure(const Ctx& ctx, const endpoints::EndpointDiagView& ep, const std::string& fm_name,
                                      const std::string& modality, int64_t rpm_peak) {
    std::optional<apis::model::ModelRateLimit> limits;
    if (!fm_name.empty() && deps_.Models) {
      // A failed lookup leaves the limits empty, which ends as a limit of zero rather than an
      // error.
      if (auto got = deps_.Models->GetModelRateLimit(ctx, fm_name)) limits = std::move(*got);
    }
    const auto picked = common::PickRateLimit(limits);
    EndpointQuotaPressure q{.Modality = modality};
    if (modality == "image") {
      int64_t limit = picked ? picked->Ipm : 0;
      if (ep.RateLimit && ep.RateLimit->Ipm && *ep.RateLimit->Ipm > 0) limit = *ep.RateLimit->Ipm;
      // No image count is measured, so the peak is given as zero; the same holds for concurrency
      // and tpm below.
      q.Ipm = common::MakeQuotaMetric(limit, 0);
    } else if (modality == "video") {
      // The conditional yields a temporary optional, which the const reference keeps alive until
      // the end of this branch.
      const auto& cg = limits ? limits->ContentGenerationRateLimit : std::nullopt;
      int64_t rpm = cg ? cg->CreateTaskRpm : 0;
      int64_t concurrency = cg ? cg->ConcurrentRequests : 0;
      // The two values are overridden separately: a model with 60 rpm and 2 concurrent requests
      // and an endpoint that sets just 4 concurrent ones give 60 and 4.
      if (ep.ContentGeneration) {
        if (ep.ContentGeneration->CreateTaskRpm.value_or(0) > 0) rpm = *ep.ContentGeneration->CreateTaskRpm;
        if (ep.ContentGeneration->ConcurrentRequests.value_or(0) > 0) {
          concurrency = *ep.ContentGeneration->ConcurrentRequests;
        }
      }
      q.Rpm = common::MakeQuotaMetric(rpm, rpm_peak);
      q.Concurrency = common::MakeQuotaMetric(concurrency, 0);
    } else {
      int64_t rpm = picked ? picked->Rpm : 0;
      int64_t tpm = picked ? picked->Tpm : 0;
      // Zero on the endpoint means that it sets no limit of its own, so the model's value stays.
      if (ep.RateLimit && ep.RateLimit->Rpm >= 1) rpm = ep.RateLimit->Rpm;
      if (ep.RateLimit && ep.RateLimit->Tpm >= 1) tpm = ep.RateLimit->Tpm;
      q.Rpm = common::MakeQuotaMetric(rpm, rpm_peak);
      q.Tpm = common::MakeQuotaMetric(tpm, 0);
    }
    return q;
  }

  common::Deps deps_;
};

}  // namespace

std::shared_ptr<Service> New(common::Deps deps) { return std::make_shared<service>(std::move(deps)); }

}  // namespace zarn::doctor::inferendpoint
