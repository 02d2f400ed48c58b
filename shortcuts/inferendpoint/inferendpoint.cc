#include "shortcuts/inferendpoint/inferendpoint.h"

#include <map>

#include "base/core/strings.h"
#include "base/gofmt/gofmt.h"
#include "base/reflect/record_codec.h"
#include "internal/auth/active_identity.h"
#include "internal/confirm/confirm.h"
#include "internal/evtra/evtra.h"
#include "internal/output/exit.h"
#include "internal/output/print.h"
#include "internal/service/inferendpoint/inferendpoint.h"
#include "shortcuts/common/guards.h"
#include "shortcuts/common/model_guard.h"

namespace zarn::inferendpointcmd {

ZARN_RECORD_CODEC(tableRow);

namespace {

namespace svc = ::zarn::inferendpoint;
namespace wire = apis::inferendpoint;
using Object = std::map<std::string, reflect::Value>;  // printed with its keys in ascending order

constexpr std::string_view kHeadlessDeleteEnv = "ZARNCLI_ALLOW_HEADLESS_DELETE";
constexpr const char* kStatuses[] = {"Abnormal", "Running", "Scheduling", "Stopped"};

const std::vector<std::string> kEndpointPath = {"infer", "endpoint"};

Result<std::shared_ptr<svc::Service>> endpointService(const common::RuntimeContext& rc) {
  if (rc.Factory() == nullptr) return Fail(std::string("no factory"));
  return rc.Factory()->InferEndpointService();
}

Error errOf(const Result<void>& r) { return r ? Error() : r.error(); }

// The creator tag of the signed-in SSO sub-user, for --mine.
Result<wire::TagFilter> buildMineCreatedByTag(const core::CliConfig* config) {
  auto mine = common::EnsureMineIdentity(config);
  if (!mine) return Fail(mine.error());
  return wire::TagFilter{std::string(common::kCreatedByTagKey), {mine->CreatedByTagValue()}};
}

Error getInferEndpointCapability(const Ctx& ctx, common::RuntimeContext& rc) {
  const std::string model = rc.Str("model");
  const std::string custom = rc.Str("custom-model-id");
  if (model.empty() && custom.empty()) return Error::New("one of --model or --custom-model-id is required");
  if (!model.empty() && !custom.empty()) return Error::New("--model and --custom-model-id are mutually exclusive");
  auto service = endpointService(rc);
  if (!service) return service.error();
  auto out = (*service)->GetEndpointCapability(ctx, {model, rc.Str("version"), custom});
  if (!out) return out.error();
  return rc.Out(*out);
}

Error createEndpoint(const Ctx& ctx, common::RuntimeContext& rc) {
  const std::string model = rc.Str("model");
  const std::string name = rc.Str("name");
  if (model.empty()) return Error::New("model is required");
  if (name.empty()) return Error::New("name is required");
  auto billing = normalizeEndpointBillingMethod(rc.Str("billing-method"));
  if (!billing) return billing.error();
  auto service = endpointService(rc);
  if (!service) return service.error();
  auto parsed = (*service)->ParseModelID(ctx, model);
  if (!parsed) return parsed.error();

  const bool dry_run = rc.IsDryRun();
  if (!parsed->ModelName.empty()) {
    if (Error err = common::EnsureModelOpenForRun(ctx, rc, parsed->ModelName, dry_run, rc.Bool("yes"), "创建")) return err;
  }

  svc::CreateEndpointInput input;
  input.Name = name;
  input.ModelName = parsed->ModelName;
  input.ModelVersion = parsed->ModelVersion;
  input.CustomModelId = parsed->CustomModelId;
  input.BillingMethod = *billing;
  input.DryRun = dry_run;
  const int64_t rpm = rc.Int("rpm");
  const int64_t tpm = rc.Int("tpm");
  if (rpm > 0 || tpm > 0) {
    input.RateLimit = wire::EndpointRateLimitParam{rpm > 0 ? rpm : 0, tpm > 0 ? tpm : 0, std::nullopt, std::nullopt};
  }
  auto out = (*service)->CreateEndpoint(ctx, input);
  if (!out) return out.error();
  if (Error err = rc.Out(*out)) return err;
  if (!dry_run) trackEndpointAction(rc.Config(), "create", out->Id, model);
  return {};
}

// The endpoint that `delete` acts on; an empty answer counts as not found.
Result<wire::Endpoint> requireEndpoint(const Ctx& ctx, svc::Service& service, const std::string& id) {
  auto endpoint = service.GetEndpoint(ctx, id);
  if (!endpoint) return Fail(endpoint.error());
  if (!*endpoint) {
    return Fail(output::ErrWithHint(2, "validation", "endpoint not found: " + id,
                                    "Run `zarncli infer endpoint list` to find a valid endpoint id."));
  }
  return std::move(**endpoint);
}

Error deleteEndpoint(const Ctx& ctx, common::RuntimeContext& rc) {
  const std::string id = rc.Args().empty() ? "" : rc.Args()[0];
  if (id.empty()) return Error::New("endpoint-id is required");
  auto service = endpointService(rc);
  if (!service) return service.error();
  auto endpoint = requireEndpoint(ctx, **service, id);
  if (!endpoint) return endpoint.error();
  if (rc.IsDryRun()) {
    return rc.Out(Object{{"dry_run", reflect::Value::Bool(true)}, {"would_delete", reflect::ToValue(*endpoint)}});
  }
  if (Error err = confirm::HeadlessConfirm(
          rc.IO(), "删除 endpoint " + gofmt::Quote(endpoint->Name) + " (status: " + endpoint->Status + ")? 此操作不可逆",
          "删除后无法恢复，且关联资源将释放。", kHeadlessDeleteEnv, rc.Bool("yes"))) {
    return err;
  }
  if (Error err = (*service)->DeleteEndpoint(ctx, id)) return err;
  if (Error err = rc.Out(Object{{"deleted", reflect::Value::String(id)}})) return err;
  trackEndpointAction(rc.Config(), "delete", id, "");
  return {};
}

Error getEndpoint(const Ctx& ctx, common::RuntimeContext& rc) {
  const std::string id = rc.Args().empty() ? "" : rc.Args()[0];
  if (id.empty()) return Error::New("endpoint-id is required");
  auto service = endpointService(rc);
  if (!service) return service.error();
  auto endpoint = (*service)->GetEndpoint(ctx, id);
  if (!endpoint) return endpoint.error();
  return rc.Out(*endpoint);
}

std::string rowModel(const wire::ListEndpointItem& item) {
  if (item.ModelReference.FoundationModel) return item.ModelReference.FoundationModel->Name;
  if (item.ModelReference.CustomModelId) return *item.ModelReference.CustomModelId;
  return "";
}

Error listEndpoints(const Ctx& ctx, common::RuntimeContext& rc) {
  svc::ListEndpointsInput input;
  wire::ListEndpointsRequest& req = input.Request;
  if (const std::string model = rc.Str("model"); !model.empty()) {
    if (!req.Filter) req.Filter.emplace();
    req.Filter->CustomModelIds = {model};
  }
  if (const std::string status = rc.Str("status"); !status.empty()) {
    auto normalized = normalizeEndpointStatus(status);
    if (!normalized) return normalized.error();
    if (!req.Filter) req.Filter.emplace();
    req.Filter->Statuses = {*normalized};
  }
  if (rc.Bool("mine")) {
    auto tag = buildMineCreatedByTag(rc.Config());
    if (!tag) return tag.error();
    req.TagFilters.push_back(*tag);
  }
  if (const int64_t page = rc.Int("page-number"); page > 0) req.PageNumber = page;
  if (const int64_t size = rc.Int("page-size"); size > 0) req.PageSize = size;
  input.PageAll = rc.Globals().PageAll;
  input.PageLimit = rc.GlobalFlagChanged("page-limit") ? rc.Globals().PageLimit : 0;
  input.PageDelay = rc.GlobalFlagChanged("page-delay") ? rc.Globals().PageDelay : 0;

  auto service = endpointService(rc);
  if (!service) return service.error();
  auto resp = (*service)->ListEndpoints(ctx, &input);
  if (!resp) return resp.error();

  if (rc.Str("format") == "table") {
    std::vector<tableRow> rows;
    if (*resp && (*resp)->Items) {
      for (const auto& item : *(*resp)->Items) {
        rows.push_back({item.Id, item.Name, rowModel(item), item.Status, item.CreateTime});
      }
    }
    return errOf(output::Print(rows, "table", "", &rc.Stdout()));
  }
  return rc.Out(*resp);
}

// start and stop: the request, then one read of the endpoint's status.
Error startStopEndpoint(const Ctx& ctx, common::RuntimeContext& rc, const std::string& action) {
  const std::string id = rc.Args().empty() ? "" : rc.Args()[0];
  if (id.empty()) return Error::New("endpoint-id is required");
  auto service = endpointService(rc);
  if (!service) return service.error();
  const bool dry_run = rc.IsDryRun();
  Error failed = action == "start" ? (*service)->StartEndpoint(ctx, id, dry_run)
                                   : (*service)->StopEndpoint(ctx, id, dry_run);
  if (failed) return failed;
  if (dry_run) {
    return rc.Out(Object{{"dry_run", reflect::Value::Bool(true)},
                         {"validated", reflect::Value::Bool(true)},
                         {"would_" + action, reflect::ToValue(Object{{"id", reflect::Value::String(id)}})}});
  }
  Object out{{"id", reflect::Value::String(id)}, {action + "_requested", reflect::Value::Bool(true)}};
  const std::string target = action == "start" ? "Running" : "Stopped";
  auto endpoint = (*service)->GetEndpoint(ctx, id);
  std::string verify_error;
  if (!endpoint) {
    verify_error = endpoint.error().Text();
  } else if (!*endpoint) {
    verify_error = "empty GetEndpoint result";
  }
  if (verify_error.empty()) {
    out["status"] = reflect::Value::String((*endpoint)->Status);
    out["hint"] = reflect::Value::String("transition to '" + target + "' is async; poll `infer endpoint get " + id +
                                         "` until Status='" + target + "' to confirm");
  } else {
    out["status_unknown"] = reflect::Value::Bool(true);
    out["verify_error"] = reflect::Value::String(verify_error);
    out["hint"] = reflect::Value::String(action +
                                         " was accepted but follow-up status read failed; rerun `infer endpoint get " +
                                         id + "` to confirm transition");
  }
  if (Error err = rc.Out(out)) return err;
  trackEndpointAction(rc.Config(), action, id, "");
  return {};
}

Error startEndpoint(const Ctx& ctx, common::RuntimeContext& rc) { return startStopEndpoint(ctx, rc, "start"); }
Error stopEndpoint(const Ctx& ctx, common::RuntimeContext& rc) { return startStopEndpoint(ctx, rc, "stop"); }

Error updateEndpoint(const Ctx& ctx, common::RuntimeContext& rc) {
  const std::string id = rc.Args().empty() ? "" : rc.Args()[0];
  if (id.empty()) return Error::New("endpoint-id is required");
  svc::UpdateEndpointInput input;
  input.Id = id;
  input.DryRun = rc.IsDryRun();
  if (rc.FlagChanged("name")) input.Name = rc.Str("name");
  if (rc.FlagChanged("description")) input.Description = rc.Str("description");
  const bool rpm = rc.FlagChanged("rpm");
  const bool tpm = rc.FlagChanged("tpm");
  if (rpm != tpm) return Error::New("--rpm and --tpm must be provided together");
  if (rpm) input.RateLimit = wire::EndpointRateLimitParam{rc.Int("rpm"), rc.Int("tpm"), std::nullopt, std::nullopt};
  const bool cg_concurrent = rc.FlagChanged("cg-concurrent-requests");
  const bool cg_rpm = rc.FlagChanged("cg-create-task-rpm");
  if (cg_concurrent || cg_rpm) {
    input.ContentGeneration.emplace();
    if (cg_concurrent) input.ContentGeneration->ConcurrentRequests = rc.Int("cg-concurrent-requests");
    if (cg_rpm) input.ContentGeneration->CreateTaskRpm = rc.Int("cg-create-task-rpm");
  }
  if (!input.Name && !input.Description && !input.RateLimit && !input.ContentGeneration) {
    return Error::New("nothing to update: provide at least one of --name/--description/--rpm+--tpm/--cg-*");
  }
  auto service = endpointService(rc);
  if (!service) return service.error();
  auto out = (*service)->UpdateEndpoint(ctx, &input);
  if (!out) return out.error();
  if (Error err = rc.Out(*out)) return err;
  if (!input.DryRun) trackEndpointAction(rc.Config(), "update", id, "");
  return {};
}

common::Flag StrFlag(std::string name, std::string desc, bool required = false) {
  return {std::move(name), std::move(desc), "", std::string(common::kFlagString), required};
}
common::Flag IntFlag(std::string name, std::string desc) {
  return {std::move(name), std::move(desc), "", std::string(common::kFlagInt), false};
}
common::Flag BoolFlag(std::string name, std::string desc) {
  return {std::move(name), std::move(desc), "", std::string(common::kFlagBool), false};
}

common::Shortcut Standard(std::vector<std::string> path, std::string command, std::string args_usage, int args,
                          std::string description, std::vector<common::Flag> flags, common::ExecuteFunc execute) {
  common::Shortcut s;
  s.Kind = std::string(common::kKindStandard);
  s.Path = std::move(path);
  s.Command = std::move(command);
  s.ArgsUsage = std::move(args_usage);
  s.MinArgs = args;
  s.MaxArgs = args;
  s.Description = std::move(description);
  s.Flags = std::move(flags);
  s.Execute = std::move(execute);
  return s;
}

}  // namespace

Result<std::string> normalizeEndpointBillingMethod(std::string_view value) {
  const std::string v = LowerASCII(TrimSpace(value));
  if (v.empty() || v == "token") return v;
  return Fail(output::ErrValidation("invalid billing-method, valid: token"));
}

Result<std::string> normalizeEndpointStatus(std::string_view value) {
  const std::string v = LowerASCII(TrimSpace(value));
  if (v.empty()) return v;
  for (const char* status : kStatuses) {
    if (LowerASCII(status) == v) return std::string(status);
  }
  return Fail(output::ErrValidation("invalid status, valid: Abnormal/Running/Scheduling/Stopped"));
}

void trackEndpointAction(const core::CliConfig* config, std::string_view action, std::string_view resource_id,
                         std::string_view model_id) {
  evtra::EventProps props;
  props.Extra["resource_id"] = std::string(resource_id);
  props.Extra["model_id"] = std::string(model_id);
  evtra::Track(config, "endpoint_" + std::string(action), &props);
}

std::vector<common::Shortcut> Shortcuts() {
  std::vector<std::string> capability_path = kEndpointPath;
  capability_path.push_back("capability");
  return {
      Standard(std::move(capability_path), "get", "", 0,
               "Show which inference deployment forms a model supports (online endpoint / share-service / batch / "
               "PTU / scale-tier / fallback). Backs deza-va's `EndpointSupportedMethods` API. Use this BEFORE `infer "
               "endpoint create` to know if a model is even deployable, and which `--type` style flags are valid for "
               "it. Pass --custom-model-id for a fine-tuned custom model, or --model + --version for a foundation "
               "model.",
               {StrFlag("model", "Foundation model name (e.g. orlim-tolm-1-6-flash); mutually exclusive with "
                                 "--custom-model-id"),
                StrFlag("version", "Model version (used with --model)"),
                StrFlag("custom-model-id", "Custom model id (cm-xxx); mutually exclusive with --model")},
               getInferEndpointCapability),
      Standard(kEndpointPath, "create", "", 0,
               "Create an infer endpoint (raw CRUD, no workflow guardrails — for guided deployment with model reuse "
               "check and profile sync, use +deploy)",
               {StrFlag("model", "Model ID (Foundation model or Custom model)", true),
                StrFlag("name", "Endpoint name", true), StrFlag("billing-method", "Billing method: token"),
                IntFlag("rpm", "Rate limit RPM"), IntFlag("tpm", "Rate limit TPM"),
                BoolFlag("yes",
                         "In an interactive terminal, skip the [y/N] model-activation (开通) prompt. NOTE: in "
                         "non-interactive (agent/CI/pipe) this flag does NOT authorize 开通 — activation is "
                         "hard-refused there; set ZARNCLI_ALLOW_HEADLESS_ACTIVATION=1 only for genuine unattended "
                         "automation.")},
               createEndpoint),
      Standard(kEndpointPath, "delete", "<endpoint-id>", 1,
               "Delete an infer endpoint (irreversible). Requires confirmation: interactive TTY prompts Y/N; "
               "non-interactive (agent/CI/pipe) needs ZARNCLI_ALLOW_HEADLESS_DELETE=1 — --yes does NOT authorize in "
               "headless mode.",
               {BoolFlag("yes", "Skip the interactive Y/N prompt (TTY only). NOTE: in non-interactive mode this flag "
                                "does NOT authorize deletion — set ZARNCLI_ALLOW_HEADLESS_DELETE=1 instead.")},
               deleteEndpoint),
      Standard(kEndpointPath, "get", "<endpoint-id>", 1, "Get infer endpoint endpoint details", {}, getEndpoint),
      Standard(kEndpointPath, "list", "", 0, "List infer endpoint endpoints",
               {StrFlag("format", "Output format: table | json"),
                StrFlag("model", "Filter by model ID (custom model)"), StrFlag("status", "Filter by endpoint status"),
                BoolFlag("mine", "Only list endpoints created by the current SSO sub-user"),
                IntFlag("page-number", "Page number (>=1)"), IntFlag("page-size", "Page size")},
               listEndpoints),
      Standard(kEndpointPath, "start", "<endpoint-id>", 1,
               "Start an infer endpoint. Returns the endpoint's CURRENT status after the start request is accepted "
               "(typically 'Scheduling') — the transition to 'Running' is asynchronous; poll `infer endpoint get "
               "<id>` until Status='Running' to confirm.",
               {}, startEndpoint),
      Standard(kEndpointPath, "stop", "<endpoint-id>", 1,
               "Stop an infer endpoint. Returns the endpoint's CURRENT status after the stop request is accepted — "
               "the transition to 'Stopped' is asynchronous; poll `infer endpoint get <id>` until Status='Stopped' "
               "to confirm.",
               {}, stopEndpoint),
      Standard(kEndpointPath, "update", "<endpoint-id>", 1, "Update an infer endpoint (name / description / rate limit)",
               {StrFlag("name", "New endpoint name"),
                StrFlag("description", "New endpoint description (use empty string to clear)"),
                IntFlag("rpm", "Rate limit: requests per minute (must be paired with --tpm)"),
                IntFlag("tpm", "Rate limit: tokens per minute (must be paired with --rpm)"),
                IntFlag("cg-concurrent-requests", "ContentGeneration: max concurrent requests (image gen endpoints)"),
                IntFlag("cg-create-task-rpm", "ContentGeneration: CreateTask RPM (image gen endpoints)")},
               updateEndpoint),
  };
}

}  // namespace zarn::inferendpointcmd
