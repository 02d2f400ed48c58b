/*
 * Carries a deploy from bound flags to one JSON record handed to deps.Out, while progress, hints
 * and warnings go to stderr. bindDeployOptions only copies flag values; runDeploy then parses the
 * model id and either reports an endpoint that already runs or creates a new one. When creating,
 * order matters: the model must be open before CreateEndpoint is called, and the sample code and
 * the profile default need the id which that call returns. Those last two steps return nothing, so
 * their failures are printed and leave the outcome of the deploy as it is.
 */
#include "shortcuts/workflows/deploy.h"

#include <optional>
#include <string>

#include "base/core/json_library.h"
#include "base/core/strings.h"
#include "base/files/files.h"
#include "base/gofmt/gofmt.h"
#include "base/jsonx/json.h"
#include "base/reflect/record_codec.h"
#include "internal/service/inferendpoint/inferendpoint.h"
#include "internal/service/inferendpoint/sample_code.h"
#include "internal/service/profile/profile.h"
#include "shortcuts/common/model_guard.h"
#include "shortcuts/inferendpoint/inferendpoint.h"
#include "shortcuts/workflows/code_example.h"
#include "shortcuts/workflows/flags.h"

namespace zarn::workflows {

namespace {

using common::Deps;
using common::Flag;
using common::RuntimeContext;
using common::Shortcut;
namespace svc = ::zarn::inferendpoint;
namespace wire = apis::inferendpoint;

// The newest running endpoint of the custom model among the first 100
// the platform lists; none when there is none.
Result<std::optional<wire::ListEndpointItem>> findRunningEndpointForCustomModel(const Ctx& ctx, svc::Service& service,
                                                                               const std::string& custom_model_id) {
  svc::ListEndpointsInput input;
  input.Request.PageNumber = 1;
  input.Request.PageSize = 100;
  input.Request.Filter.emplace();
  input.Request.Filter->CustomModelIds = {custom_model_id};
  input.Request.Filter->Statuses = {"Running"};
  input.Request.SortBy = "CreateTime";
  // Newest first, so the loop below can stop at its first match and still return the most recent
  // endpoint.
  input.Request.SortOrder = "Desc";
  auto page = service.ListEndpoints(ctx, &input);
  if (!page) return Fail(page.error());
  if (*page && (*page)->Items) {
    for (const auto& item : *(*page)->Items) {
      // Status and model id are compared again here, so an item that does not fit the filter is
      // passed over instead of being reused.
      if (item.Status == "Running" && item.ModelReference.CustomModelId &&
          *item.ModelReference.CustomModelId == custom_model_id) {
        return std::optional<wire::ListEndpointItem>(item);
      }
    }
  }
  // An empty optional inside a successful result means none was found, which runDeploy answers by
  // creating an endpoint; an error means the listing failed, which ends the run.
  return std::optional<wire::ListEndpointItem>();
}

// Works on an endpoint that already exists, so it returns nothing and reports problems on stderr.
// The value is trimmed and lowercased first: " Image " is accepted as "image", a blank value ends
// the call silently, and "audio" gets a warning.
void promoteEndpointAsDefaultIfRequested(const Deps& deps, std::string_view set_default,
                                         const std::string& endpoint_id) {
  std::ostream& err = deps.Stderr();
  const std::string modality = LowerASCII(TrimSpace(set_default));
  if (modality.empty()) return;
  if (modality != "text" && modality != "image" && modality != "video") {
    err << "[zarncli] warn: --set-default value " << gofmt::Quote(modality)
        << " invalid (must be text/image/video); skipping promote\n";
    err.flush();
    return;
  }
  // The profile named by the loaded config wins; the listed default profile is asked for only when
  // that name is empty. A failed listing leaves the name empty and so ends in the "no active
  // profile" warning.
  std::string profile_name = deps.Config() ? deps.Config()->ProfileName : "";
  if (profile_name.empty()) {
    if (auto listed = profile::ListProfiles(deps.Environment())) profile_name = listed->DefaultProfile;
  }
  const std::string later = "后续可跑\n        zarncli profile set-default --modality " + modality + " " + endpoint_id + "\n";
  if (profile_name.empty()) {
    err << "[zarncli] warn: --set-default skipped (no active profile); " << later;
  } else if (Error e = profile::SetResourceDefault(profile_name, modality, endpoint_id, deps.Environment())) {
    err << "[zarncli] warn: --set-default failed (" << e.Text() << "); " << later;
  } else {
    err << "[zarncli] ✓ promoted " << endpoint_id << " as " << modality << " default on profile "
        << gofmt::Quote(profile_name) << "\n";
  }
  err.flush();
}

void renderDeployExamples(const Ctx& ctx, const Deps& deps, const std::string& model_name,
                          const std::string& model_version, const std::string& endpoint_id) {
  std::ostream& err = deps.Stderr();
  // Starts out as a failure, so that a missing client, a failed fetch and an empty list all meet
  // in the one check below.
  Result<std::vector<svc::SampleCodeEntry>> entries = Fail(std::string("no platform client"));
  if (auto invoker = deps.ZarnInvoker()) {
    entries = svc::GetSampleCode(ctx, **invoker, {model_name, model_version, {}});
  }
  if (!entries || entries->empty()) {
    const std::string model = model_version.empty() ? model_name : model_name + "-" + model_version;
    err << "提示: 暂未取到该模型版本的调用示例，可稍后运行 zarncli +code-example --model " << model << " 获取。\n";
    err.flush();
    return;
  }
  const std::string base_url = codeExampleBaseURL(deps.Config(), deps.Environment());
  // Placeholders are filled in place before writing, since writeCodeExampleFiles gets the entries
  // as this loop leaves them.
  for (auto& e : *entries) {
    e.Code = replaceCodeTemplateVars(e.Code, endpoint_id, base_url);
    if (!e.Install.empty()) e.Install = replaceCodeTemplateVars(e.Install, endpoint_id, base_url);
  }
  auto folder = examplesFolderFor(endpoint_id);
  // Takes the error of either step, so past the check on `made` the folder is known to hold a
  // path.
  Error made = folder ? store::files::MakeDirs(*folder, 0755) : folder.error();
  if (made) {
    err << "提示: 调用示例生成失败 (" << made.Text() << ")。\n";
    err.flush();
    return;
  }
  writeCodeExampleFiles(err, *folder, *entries);
  // Entries with the same display name are listed once, in the order first seen: Python, Go,
  // Python reads "Python, Go".
  std::vector<std::string> names;
  for (const auto& e : *entries) {
    std::string name = languageDisplayName(e.Language);
    if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(std::move(name));
  }
  err << "✓ 调用示例已生成 → " << *folder << "/ (" << Join(names, ", ") << ")\n"
      << "  (示例用 $ZARN_API_KEY 占位符，运行前请设置 ZARN_API_KEY 环境变量)\n";
  err.flush();
}

// Decodes a JSON flag into its record when the flag is not empty.
template <class T>
Error decodeJSONFlag(const std::string& text, std::optional<T>& out) {
  // An empty flag leaves `out` as it was, and so does a failure, because the record is built in a
  // local value and moved over only once decoded.
  if (text.empty()) return {};
  auto parsed = jsonx::Parse(text);
  if (!parsed) return parsed.error();
  T value{};
  if (auto r = reflect::FromJSON(*parsed, value); !r) return r.error();
  out = std::move(value);
  return {};
}

// Stops at the first failure, because a set Error counts as true and ends the || chain. Fields
// after it stay undecoded, so the caller must drop `in` when an error comes back, as runDeploy
// does.
Error decodeJSONFlags(const DeployOptions::JSONFlags& json, svc::CreateEndpointInput& in) {
  std::optional<std::vector<wire::Tag>> tags;
  Error err;
  (err = decodeJSONFlag(json.rate_limit, in.RateLimit)) || (err = decodeJSONFlag(json.moderation, in.Moderation)) ||
      (err = decodeJSONFlag(json.content_generation, in.ContentGeneration)) ||
      (err = decodeJSONFlag(json.inference_foundry, in.InferenceFoundry)) || (err = decodeJSONFlag(json.tags, tags)) ||
      (err = decodeJSONFlag(json.service_info, in.ServiceInfo)) ||
      (err = decodeJSONFlag(json.watermark_info, in.WatermarkInfo)) ||
      (err = decodeJSONFlag(json.intelligent_router, in.IntelligentRouter)) ||
      (err = decodeJSONFlag(json.fallback, in.Fallback)) ||
      (err = decodeJSONFlag(json.limit_coefficient, in.LimitCoefficient)) ||
      (err = decodeJSONFlag(json.agentic_strategy, in.AgenticStrategy));
  // The local optional lets in.Tags be assigned only when the flag was given.
  if (tags) in.Tags = std::move(*tags);
  return err;
}

}  // namespace

// Has no way to return an error, so the JSON flags stay text here and are parsed in runDeploy. The
// model name, version, custom model id and dry-run fields of `create` are also left for runDeploy
// to write.
DeployOptions bindDeployOptions(const RuntimeContext& rc) {
  DeployOptions o;
  o.model = rc.Str("model");
  o.domain = rc.Str("domain");
  o.set_default = rc.Str("set-default");
  o.dry_run = rc.Bool("dry-run");
  o.yes = rc.Bool("yes");
  svc::CreateEndpointInput& in = o.create;
  in.Name = rc.Str("name");
  in.Description = rc.Str("description");
  in.ModelUnitId = rc.Str("model-unit-id");
  in.BatchOnly = rc.Bool("batch-only");
  in.DataDelivery = rc.Bool("data-delivery");
  in.DedicatedToPTU = rc.Bool("dedicated-to-ptu");
  in.DedicatedToDynamicPTU = rc.Bool("dedicated-to-dynamic-ptu");
  in.AllowDataCollected = rc.Bool("allow-data-collected");
  in.NeedWatermark = rc.Bool("need-watermark");
  in.IsIntelligent = rc.Bool("is-intelligent");
  in.IsAgentic = rc.Bool("is-agentic");
  in.IsKcvm = rc.Bool("is-kcvm");
  in.DeploymentType = rc.Str("deployment-type");
  in.SpecifyRegion = rc.Str("specify-region");
  DeployOptions::JSONFlags& json = o.json;
  json.rate_limit = rc.Str("rate-limit");
  json.moderation = rc.Str("moderation");
  json.content_generation = rc.Str("content-generation");
  json.inference_foundry = rc.Str("inference-foundry");
  json.tags = rc.Str("tags");
  json.service_info = rc.Str("service-info");
  json.watermark_info = rc.Str("watermark-info");
  json.intelligent_router = rc.Str("intelligent-router");
  json.fallback = rc.Str("fallback");
  json.limit_coefficient = rc.Str("limit-coefficient");
  json.agentic_strategy = rc.Str("agentic-strategy");
  return o;
}

// A dry run still parses the model id, goes through the model check and calls CreateEndpoint with
// DryRun set; it skips the search for a running endpoint and everything after creation.
Error runDeploy(const Ctx& ctx, const DeployOptions& opts, const Deps& deps) {
  if (deps.Factory() == nullptr) return Error::New("no factory");
  auto service = deps.Factory()->Service<inferendpoint::Service>();
  if (!service) return service.error();
  const std::string& model = opts.model;
  auto parsed = (*service)->ParseModelID(ctx, model);
  if (!parsed) return parsed.error();
  const bool dry_run = opts.dry_run;

  // The search needs the "cm-" prefix on the flag as typed as well as a parsed custom model id.
  // Reuse returns from inside this block, before the JSON flags are decoded, so the settings in
  // opts.create do not reach a reused endpoint.
  if (!parsed->CustomModelId.empty() && model.starts_with("cm-") && !dry_run) {
    auto running = findRunningEndpointForCustomModel(ctx, **service, parsed->CustomModelId);
    if (!running) {
      // A failed search ends the run rather than counting as "none", since going on could create a
      // second endpoint beside a running one.
      return Wrap("failed to check existing endpoint for custom model " + parsed->CustomModelId, running.error());
    }
    if (*running) {
      const wire::ListEndpointItem& endpoint = **running;
      deps.Stderr() << "✓ 发现已有 Running Endpoint，直接复用\n";
      deps.Stderr().flush();
      promoteEndpointAsDefaultIfRequested(deps, opts.set_default, endpoint.Id);
      nlohmann::json out = {{"endpoint_id", endpoint.Id}, {"status", "running"}, {"reused", true}};
      if (endpoint.Domain && !IsBlank(*endpoint.Domain)) out["model_type"] = *endpoint.Domain;
      return deps.Out(out);
    }
  }

  // Feeds only model_type in the final record, not the create request. --domain wins; otherwise
  // the first domain of the foundation model's tag is taken, and a failed lookup just leaves it
  // empty.
  std::string domain = opts.domain;
  if (domain.empty()) {
    if (auto fm = (*service)->GetFoundationModel(ctx, parsed->ModelName);
        fm && fm->FoundationModelTag && !fm->FoundationModelTag->Domains.empty()) {
      domain = fm->FoundationModelTag->Domains.front();
    }
  }
  // Has to come before CreateEndpoint, so that a refusal leaves nothing created. An id that parses
  // to no model name skips the check.
  if (!parsed->ModelName.empty()) {
    if (Error err = common::EnsureModelOpenForRun(ctx, deps, parsed->ModelName, dry_run, opts.yes, "部署")) return err;
  }

  svc::CreateEndpointInput in = opts.create;
  in.ModelName = parsed->ModelName;
  in.ModelVersion = parsed->ModelVersion;
  in.CustomModelId = parsed->CustomModelId;
  in.DryRun = dry_run;
  if (Error err = decodeJSONFlags(opts.json, in)) return err;

  auto created = (*service)->CreateEndpoint(ctx, in);
  if (!created) return created.error();
  // A dry run hands out the service's answer and stops before files are written, the profile is
  // changed or an event is tracked.
  if (dry_run) return deps.Out(*created);

  deps.Stderr() << "✓ Endpoint 创建并启动成功\n";
  deps.Stderr().flush();
  renderDeployExamples(ctx, deps, parsed->ModelName, parsed->ModelVersion, created->Id);
  promoteEndpointAsDefaultIfRequested(deps, opts.set_default, created->Id);
  const nlohmann::json out = {
      {"endpoint_id", created->Id}, {"model_type", domain}, {"status", "created"}, {"reused", false}};
  // Tracking follows a successful print; if printing fails, that error is returned although the
  // endpoint exists.
  if (Error err = deps.Out(out)) return err;
  inferendpointcmd::trackEndpointAction(deps, "create", created->Id, model);
  return {};
}

std::vector<Shortcut> DeployShortcuts() {
  Shortcut s;
  s.Kind = common::CommandKind::kShortcut;
  s.Command = "deploy";
  s.MaxArgs = 0;
  s.Description = "Deploy an endpoint";
  s.Flags = {
      common::StringFlag("name", "Endpoint name", true),
      Str("description", "Endpoint description"),
      common::StringFlag("model", "Model ID (Foundation model or Custom model)", true),
      Str("model-unit-id", "Model unit ID"),
      Str("rate-limit", "Rate limit configuration (JSON string)"),
      Bool("batch-only", "Batch only mode"),
      Str("moderation", "Moderation configuration (JSON string)"),
      Bool("data-delivery", "Data delivery mode"),
      Str("domain", "Domain"),
      Bool("dedicated-to-ptu", "Dedicated to PTU"),
      Bool("dedicated-to-dynamic-ptu", "Dedicated to dynamic PTU"),
      Str("content-generation", "Content generation configuration (JSON string)"),
      Str("inference-foundry", "Inference foundry configuration (JSON string)"),
      Str("tags", "Tags (JSON string)"),
      Bool("dry-run", "Dry run mode"),
      Bool("yes",
           "In an interactive terminal, skip the [y/N] model-activation (开通) prompt. NOTE: in non-interactive "
           "(agent/CI/pipe) this flag does NOT authorize 开通 — activation is hard-refused there; set "
           "ZARNCLI_ALLOW_HEADLESS_ACTIVATION=1 only for genuine unattended automation."),
      Bool("allow-data-collected", "Allow data collected"),
      Str("service-info", "Service info (JSON string)"),
      Bool("need-watermark", "Need watermark"),
      Str("watermark-info", "Watermark info (JSON string)"),
      Str("intelligent-router", "Intelligent router configuration (JSON string)"),
      Bool("is-intelligent", "Is intelligent"),
      Str("fallback", "Fallback configuration (JSON string)"),
      Str("limit-coefficient", "Limit coefficient configuration (JSON string)"),
      Str("deployment-type", "Deployment type"),
      Bool("is-agentic", "Is agentic"),
      Str("agentic-strategy", "Agentic strategy configuration (JSON string)"),
      Bool("is-kcvm", "Is KCVM"),
      Str("specify-region", "Specify region"),
      Str("view", "View the created endpoint"),
      Str("set-default",
          "Promote this endpoint as default on active profile for the given modality (text|image|video). No-op on "
          "--dry-run."),
  };
  s.Execute = common::BindRun(bindDeployOptions, runDeploy);
  return {s};
}

}  // namespace zarn::workflows
