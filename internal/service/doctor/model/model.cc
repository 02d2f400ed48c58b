/*
 * Builds the diagnosis of one model by a fixed chain of reads over the injected services. The
 * model read comes first and decides the outcome: a not-found ends the report early, while another
 * failure ends the call. After it come the endpoint listings, usage, metrics and finally rate
 * limits, which need the modality from the first step and the request peak from the metrics step.
 * Failed endpoint listings and rate-limit reads only leave zeros behind, whereas an unusable
 * metrics workspace fails the whole call.
 */
#include "internal/service/doctor/model/model.h"

#include <algorithm>
#include <map>

#include "base/core/rounding.h"
#include "base/core/strings.h"
#include "base/reflect/record_codec.h"
#include "internal/service/inferendpoint/inferendpoint.h"
#include "internal/service/model/model.h"
#include "internal/service/mtw/mtw.h"
#include "internal/service/usage/usage.h"

namespace zarn::doctor::model {

ZARN_RECORD_CODEC(ModelExists);
ZARN_RECORD_CODEC(EndpointTotal);
ZARN_RECORD_CODEC(EndpointStateBucket);
ZARN_RECORD_CODEC(EndpointStateDistribution);
ZARN_RECORD_CODEC(Diagnosis);

namespace {

namespace endpoints = ::zarn::inferendpoint;
namespace wire = ::zarn::apis::inferendpoint;

// Tags win over the bare name when the model carries them. The three tag lists are handed over as
// pointers into the model, so it has to outlive the call.
std::string modalityFromFoundationModel(const std::optional<wire::FoundationModel>& m) {
  if (!m) return "unknown";
  if (!m->FoundationModelTag) return common::InferModality(m->Name);
  const auto& tag = *m->FoundationModelTag;
  return common::InferModalityFromTags(m->Name, {&tag.Domains, &tag.TaskTypes, &tag.FilterTaskTypes});
}

// Holds nothing but the injected services, so no result of one Diagnose call is kept here for the
// next.
class service final : public Service {
 public:
  explicit service(common::Deps deps) : deps_(std::move(deps)) {}

  Result<Diagnosis> Diagnose(const Ctx& ctx, const DiagnoseInput* input) override {
    if (input == nullptr || IsBlank(input->ModelName)) return Fail("model name is required");
    const std::string name = Trimmed(input->ModelName);
    const auto window = common::EffectiveWindow(input->Window);
    // The time is settled once, so that the window summary, usage and metric queries all refer to
    // the same instant even if the reads take a while.
    const common::TimePoint now = input->Now ? *input->Now : ClockOr(deps_.Clock).Now();

    Diagnosis d;
    d.ModelName = name;
    d.Window = common::SummarizeWindow(window, now, common::ZoneOr(deps_.LocalZone));

    // The endpoint service is mandatory, and countEndpoints later uses it without a check of its
    // own. The rate-limit service, by contrast, may be null.
    if (!deps_.Endpoints) return Fail("get foundation model: endpoint service not configured");
    auto found = deps_.Endpoints->GetFoundationModel(ctx, name);
    if (!found) {
      if (!common::IsNotFound(found.error())) return Fail(Wrap("get foundation model", found.error()));
      // A missing model is a successful answer. Only the name, window and Exists are filled; the
      // other sections stay unset and so drop out of the JSON.
      d.Exists = {.NotFound = true, .Reason = found.error().Text()};
      return d;
    }
    const std::optional<wire::FoundationModel> fm = std::move(*found);
    const std::string modality = modalityFromFoundationModel(fm);
    d.Exists = {.Ok = true,
                .Name = fm->Name,
                .Modality = modality,
                .Vendor = Trimmed(fm->VendorName.value_or("")),
                .DisplayName = Trimmed(fm->DisplayName.value_or("")),
                .PrimaryVersion = Trimmed(fm->PrimaryVersion.value_or(""))};

    countEndpoints(ctx, name, d);
    d.Usage =
        common::SumUsage(ctx, deps_.Usage.get(), {.ModelName = name}, window, now, common::ZoneOr(deps_.LocalZone));

    auto workspace = common::PrepareMTW(ctx, deps_.Metrics.get(), input->AutoBind);
    if (!workspace) return Fail(workspace.error());
    // This must run before quotaPressure, which takes the peak requests per minute from this
    // report.
    auto report = common::RunMetricSteps(ctx, deps_.Metrics.get(), *workspace, modality, common::ModelQueries(), "$Model",
                                         name, window, now);
    d.ErrorRate = std::move(report.Rate);
    d.Errors = std::move(report.ErrorsByCode);
    d.AccountQuotaPressure = quotaPressure(ctx, name, modality, report.RPMPeak);
    return d;
  }

 private:
  // Every endpoint of both listings counts once under its state (one listed
  // by both counts twice); a listing that fails counts nothing.
  void countEndpoints(const Ctx& ctx, const std::string& name, Diagnosis& d) {
    std::map<std::string, int64_t> counts;
    int64_t total = 0;
    // Blank states share the "Unknown" bucket. Both counters move together, so the bucket counts
    // add up to the total.
    auto count = [&](const std::string& status) {
      std::string key = Trimmed(status);
      if (key.empty()) key = "Unknown";
      ++counts[key];
      ++total;
    };
    endpoints::ListEndpointsInput listed;
    listed.Request.Filter.emplace().FoundationModelName = name;
    listed.PageAll = true;
    // The three tests cover a failed call, a null output and a response without an item list; in
    // each case the loop is skipped and the diagnosis goes on.
    if (auto r = deps_.Endpoints->ListEndpoints(ctx, &listed); r && *r && (*r)->Items) {
      for (const auto& e : *(*r)->Items) count(e.Status);
    }
    endpoints::ListModelEndpointsInput presets;
    presets.Request.Filter.emplace().FoundationModelNames = {name};
    presets.PageAll = true;
    if (auto r = deps_.Endpoints->ListModelEndpoints(ctx, &presets); r && *r && (*r)->Items) {
      for (const auto& e : *(*r)->Items) count(e.Status);
    }

    EndpointStateDistribution dist{.Total = total};
    for (const auto& [status, n] : counts) {
      // With no endpoints the map is empty, so the division by a zero total is never reached. Two
      // of three endpoints give 66.67; three states with one endpoint each give 33.33 apiece, so
      // percentages need not add up to exactly 100.
      dist.Buckets.push_back(
          {status, n, RoundHalfAwayFromZero(static_cast<double>(n) / static_cast<double>(total) * 100, 2)});
    }
    // Largest count first, then by state name. States are unique map keys, so no two buckets
    // compare equal and the order is the same on every run.
    std::stable_sort(dist.Buckets.begin(), dist.Buckets.end(), [](const auto& a, const auto& b) {
      if (a.Count != b.Count) return a.Count > b.Count;
      return a.Status < b.Status;
    });
    d.Endpoints = EndpointTotal{total};
    d.StateDistribution = std::move(dist);
  }

  // The modality decides which metrics are set: image gets Ipm, video gets Rpm and Concurrency,
  // and anything else, "unknown" included, gets Rpm and Tpm. Only Rpm has a measured peak; the
  // others are passed 0. When limits cannot be read, each limit is passed as 0 too.
  ModelQuotaPressure quotaPressure(const Ctx& ctx, const std::string& name, const std::string& modality,
                                   int64_t rpm_peak) {
    std::optional<apis::model::ModelRateLimit> limits;
    if (deps_.Models) {
      if (auto got = deps_.Models->GetModelRateLimit(ctx, name)) limits = std::move(*got);
    }
    const auto picked = common::PickRateLimit(limits);
    ModelQuotaPressure q{.Modality = modality};
    if (modality == "image") {
      q.Ipm = common::MakeQuotaMetric(picked ? picked->Ipm : 0, 0);
    } else if (modality == "video") {
      // Video limits come from their own block of the response, not from the picked general limit.
      // The conditional yields a temporary optional, which the const reference keeps alive to the
      // end of this branch.
      const auto& cg = limits ? limits->ContentGenerationRateLimit : std::nullopt;
      q.Rpm = common::MakeQuotaMetric(cg ? cg->CreateTaskRpm : 0, rpm_peak);
      q.Concurrency = common::MakeQuotaMetric(cg ? cg->ConcurrentRequests : 0, 0);
    } else {
      q.Rpm = common::MakeQuotaMetric(picked ? picked->Rpm : 0, rpm_peak);
      q.Tpm = common::MakeQuotaMetric(picked ? picked->Tpm : 0, 0);
    }
    return q;
  }

  common::Deps deps_;
};

}  // namespace

std::shared_ptr<Service> New(common::Deps deps) { return std::make_shared<service>(std::move(deps)); }

}  // namespace zarn::doctor::model
