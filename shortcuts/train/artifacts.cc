#include <map>
#include <semaphore>
#include <thread>

#include "base/core/strings.h"
#include "base/gofmt/gofmt.h"
#include "base/reflect/record_codec.h"
#include "base/reflect/value.h"
#include "internal/apis/custommodel/custommodel.h"
#include "internal/evtra/evtra.h"
#include "internal/output/print.h"
#include "internal/service/custommodel/custommodel.h"
#include "internal/service/train/train.h"
#include "shortcuts/train/train.h"

namespace zarn::traincmd {

ZARN_RECORD_CODEC(artifactItem);

// What both artifact commands print.
struct artifactsResult {
  std::vector<artifactItem> Items;
  std::string JobID;
};
ZARN_RECORD(artifactsResult, ZARN_FIELD(Items, "items"), ZARN_FIELD(JobID, "job_id"));
ZARN_RECORD_CODEC(artifactsResult);

// What an export under --dry-run would send for one artifact: the creation
// request, then a rename to `rename_to` when a name prefix is given.
struct artifactExportRequest {
  std::string ArtifactName;
  std::string Action;
  apis::custommodel::CreateCustomModelRequest Request;
  std::string RenameTo;
};
ZARN_RECORD(artifactExportRequest, ZARN_FIELD(ArtifactName, "artifact_name"), ZARN_FIELD(Action, "action"),
            ZARN_FIELD(Request, "request"), ZARN_FIELD(RenameTo, "rename_to", kOmitEmpty));
ZARN_RECORD_CODEC(artifactExportRequest);

// The export's preview: the requests it would send, and the artifacts
// already exported, which it would only report.
struct artifactsExportPreview {
  bool DryRun = true;
  std::string JobID;
  std::vector<artifactExportRequest> WouldSend;
  std::vector<artifactItem> Items;
};
ZARN_RECORD(artifactsExportPreview, ZARN_FIELD(DryRun, "dry_run"), ZARN_FIELD(JobID, "job_id"),
            ZARN_FIELD(WouldSend, "would_send"), ZARN_FIELD(Items, "items"));
ZARN_RECORD_CODEC(artifactsExportPreview);

namespace {

// Name lookups in flight at once.
constexpr std::ptrdiff_t kNameLookups = 4;

// The export command's entry per output name; of two outputs of one name
// the later wins.
struct outputMeta {
  std::string cmID;
  std::string status;
};

// The custom-model service, built on the spot around the platform client.
Result<std::shared_ptr<custommodel::Service>> customModelServiceForArtifacts(const common::Deps& deps) {
  auto invoker = deps.ZarnInvoker();
  if (!invoker) return Fail(invoker.error());
  return custommodel::NewService(*invoker);
}

Result<train::wire::ModelCustomizationJob> requireJob(const Ctx& ctx, const common::Deps& deps,
                                                      const std::string& job_id) {
  auto service = deps.Factory()->Service<train::Service>();
  if (!service) return Fail(service.error());
  auto job = (*service)->GetFinetuneJob(ctx, job_id);
  if (!job) return Fail(job.error());
  if (!*job) return Fail("job " + job_id + " not found");
  return std::move(**job);
}

// Fills the custom-model names in place, one task per item with an id and
// at most four at once; a failed lookup leaves its name empty.
Error fillCustomModelNames(const Ctx& ctx, const common::Deps& deps, std::vector<artifactItem>& items) {
  auto service = customModelServiceForArtifacts(deps);
  if (!service) return service.error();
  std::counting_semaphore<kNameLookups> slots(kNameLookups);
  std::vector<std::jthread> tasks;
  for (artifactItem& item : items) {
    if (item.CustomModelId.empty()) continue;
    slots.acquire();
    tasks.emplace_back([&ctx, &slots, &item, svc = *service] {
      auto name = svc->GetName(ctx, item.CustomModelId);
      if (name) item.CustomModelName = std::move(*name);
      slots.release();
    });
  }
  tasks.clear();  // joins every task
  return {};
}

}  // namespace

ArtifactsListOptions bindArtifactsListOptions(const common::RuntimeContext& rc) {
  return {.job_id = std::string(TrimSpace(rc.Args().empty() ? "" : rc.Args()[0])),
          .format = rc.Str("format"),
          .lite = rc.Bool("lite")};
}

Error runArtifactsList(const Ctx& ctx, const ArtifactsListOptions& opts, const common::Deps& deps) {
  auto job = requireJob(ctx, deps, opts.job_id);
  if (!job) return job.error();
  std::vector<artifactItem> items;
  for (const auto& output : job->Outputs) {
    items.push_back({output.Name, output.Status, "", output.CustomModelId, output.CreateTime});
  }
  if (!opts.lite && !items.empty()) {
    if (Error err = fillCustomModelNames(ctx, deps, items)) {
      deps.Stderr() << "warning: cm-name lookup partial: " << err.Text() << "\n";
    }
  }
  if (opts.format == "table") {
    // The columns are the members present in some item: an item's empty
    // members are left out as its JSON form leaves them out.
    std::vector<reflect::Value> rows;
    for (const artifactItem& item : items) rows.push_back(reflect::Value::FromJSON(reflect::ToValue(item).ToJSON()));
    auto printed = output::PrintValue(reflect::Value::List(std::move(rows)), "table", "", &deps.Stdout());
    return printed ? Error() : printed.error();
  }
  return deps.Out(artifactsResult{std::move(items), opts.job_id});
}

ArtifactsExportOptions bindArtifactsExportOptions(const common::RuntimeContext& rc) {
  return {.job_id = std::string(TrimSpace(rc.Args().empty() ? "" : rc.Args()[0])),
          .artifact_names = rc.Strs("artifact-name"),
          .prefix = std::string(TrimSpace(rc.Str("custom-model-name-prefix"))),
          .dry_run = rc.IsDryRun()};
}

Error runArtifactsExport(const Ctx& ctx, const ArtifactsExportOptions& opts, const common::Deps& deps) {
  if (opts.artifact_names.empty()) {
    return Error::New("at least one --artifact-name is required (e.g. --artifact-name global_step_2)");
  }
  auto job = requireJob(ctx, deps, opts.job_id);
  if (!job) return job.error();
  std::map<std::string, outputMeta, std::less<>> outputs;
  std::vector<std::string> available;  // in the job's order
  for (const auto& output : job->Outputs) {
    outputs[output.Name] = {output.CustomModelId, output.Status};
    available.push_back(output.Name);
  }
  auto custom = customModelServiceForArtifacts(deps);
  if (!custom) return custom.error();

  artifactsResult result{{}, opts.job_id};
  artifactsExportPreview preview{.JobID = opts.job_id};
  for (const std::string& given : opts.artifact_names) {
    const std::string name(TrimSpace(given));
    if (name.empty()) continue;
    auto it = outputs.find(name);
    if (it == outputs.end()) {
      return Error::New("artifact " + gofmt::Quote(name) + " not found on job " + opts.job_id +
                        "; available: " + gofmt::FormatList(available) +
                        " (use `zarncli train finetune artifacts list " + opts.job_id + "` to inspect)");
    }
    const outputMeta& meta = it->second;
    if (!meta.cmID.empty() && (meta.status == "Exported" || meta.status == "Exporting")) {
      result.Items.push_back({name, meta.status, "", meta.cmID, ""});
      continue;
    }
    custommodel::ExportFromMcjInput in{opts.job_id, name, opts.prefix.empty() ? "" : opts.prefix + "_" + name};
    if (opts.dry_run) {
      apis::custommodel::CreateCustomModelRequest create;
      create.ModelCustomizationJob = apis::custommodel::CustomModelMCJOutputSelector{opts.job_id, name};
      preview.WouldSend.push_back({name, "CreateCustomModel", std::move(create), in.Name});
      continue;
    }
    custommodel::ExportFromMcjResult exported = (*custom)->ExportFromMcj(ctx, &in);
    if (exported.Err) return Wrap("export " + name, exported.Err);
    result.Items.push_back({name, "Exported", exported.Output.CustomModelName, exported.Output.CustomModelId, ""});
  }
  if (opts.dry_run) {
    preview.Items = std::move(result.Items);
    return deps.Out(preview);
  }
  if (Error err = deps.Out(result)) return err;
  evtra::EventProps props;
  props.Extra["resource_id"] = opts.job_id;
  evtra::Track(deps.Environment(), deps.Config(), "finetune_export", &props);
  return {};
}

}  // namespace zarn::traincmd
