/*
 * Runs the `infer endpoint` commands: a bind function turns flags and arguments into an options
 * record, and a run function works from that record and the Deps alone. The run functions check
 * their input first, then get the endpoint service from the factory, call it and print through
 * Deps. Commands that change an endpoint send a tracking event last, after the output has been
 * written, and send none on a dry run. Shortcuts ties each bind and run pair to its command path
 * and flags.
 */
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
#include "internal/output/print_records.h"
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
// normalizeEndpointStatus answers with these exact spellings. Its error message lists them again
// as text, so a new status has to be added in both places.
constexpr const char* kStatuses[] = {"Abnormal", "Running", "Scheduling", "Stopped"};

Result<std::shared_ptr<svc::Service>> endpointService(const common::Deps& deps) {
  if (deps.Factory() == nullptr) return Fail(std::string("no factory"));
  return deps.Factory()->Service<inferendpoint::Service>();
}

// Brings a Result<void> to the Error that run functions return, where an empty Error means
// success.
Error errOf(const Result<void>& r) { return r ? Error() : r.error(); }

// The creator tag of the signed-in SSO sub-user, for --mine.
Result<wire::TagFilter> buildMineCreatedByTag(const core::CliConfig* config, const Env& env) {
  // An identity that cannot be resolved is an error, so --mine never falls back to an unfiltered
  // list.
  auto mine = common::EnsureMineIdentity(config, env);
  if (!mine) return Fail(mine.error());
  return wire::TagFilter{std::string(common::kCreatedByTagKey), {mine->CreatedByTagValue()}};
}

}  // namespace

CapabilityOptions bindCapabilityOptions(const common::RuntimeContext& rc) {
  return {.model = rc.Str("model"), .version = rc.Str("version"), .custom_model_id = rc.Str("custom-model-id")};
}

Error runCapability(const Ctx& ctx, const CapabilityOptions& opts, const common::Deps& deps) {
  const std::string& model = opts.model;
  const std::string& custom = opts.custom_model_id;
  // Exactly one of the two ids has to be given: neither and both are refused before the service is
  // fetched. The version is passed on as it stands.
  if (model.empty() && custom.empty()) return Error::New("one of --model or --custom-model-id is required");
  if (!model.empty() && !custom.empty()) return Error::New("--model and --custom-model-id are mutually exclusive");
  auto service = endpointService(deps);
  if (!service) return service.error();
  auto out = (*service)->GetEndpointCapability(ctx, {model, opts.version, custom});
  if (!out) return out.error();
  return deps.Out(*out);
}

CreateOptions bindCreateOptions(const common::RuntimeContext& rc) {
  return {.model = rc.Str("model"),
          .name = rc.Str("name"),
          .billing_method = rc.Str("billing-method"),
          .rpm = rc.Int("rpm"),
          .tpm = rc.Int("tpm"),
          .yes = rc.Bool("yes"),
          .dry_run = rc.IsDryRun()};
}

// The order matters: checks on the flags come first, then the model id is parsed, then the model
// has to be open for use, and only then is the endpoint created. A refusal at any of these steps
// leaves no endpoint behind.
Error runCreate(const Ctx& ctx, const CreateOptions& opts, const common::Deps& deps) {
  const std::string& model = opts.model;
  const std::string& name = opts.name;
  if (model.empty()) return Error::New("model is required");
  if (name.empty()) return Error::New("name is required");
  // An empty billing method is valid and stays empty in the request.
  auto billing = normalizeEndpointBillingMethod(opts.billing_method);
  if (!billing) return billing.error();
  auto service = endpointService(deps);
  if (!service) return service.error();
  auto parsed = (*service)->ParseModelID(ctx, model);
  if (!parsed) return parsed.error();

  const bool dry_run = opts.dry_run;
  // A model id that parses to no ModelName, as with a custom model, has nothing to check here and
  // skips the guard. The guard is told about dry_run and yes, and its error ends the command.
  if (!parsed->ModelName.empty()) {
    if (Error err = common::EnsureModelOpenForRun(ctx, deps, parsed->ModelName, dry_run, opts.yes, "创建")) return err;
  }

  svc::CreateEndpointInput input;
  input.Name = name;
  input.ModelName = parsed->ModelName;
  input.ModelVersion = parsed->ModelVersion;
  input.CustomModelId = parsed->CustomModelId;
  input.BillingMethod = *billing;
  input.DryRun = dry_run;
  const int64_t rpm = opts.rpm;
  const int64_t tpm = opts.tpm;
  // One positive limit is enough to send both, and the other becomes 0: rpm 100 with tpm unset
  // gives {100, 0}, and rpm -5 with tpm 200 gives {0, 200}. With neither positive, RateLimit stays
  // unset.
  if (rpm > 0 || tpm > 0) {
    input.RateLimit = wire::EndpointRateLimitParam{rpm > 0 ? rpm : 0, tpm > 0 ? tpm : 0, std::nullopt, std::nullopt};
  }
  auto out = (*service)->CreateEndpoint(ctx, input);
  if (!out) return out.error();
  if (Error err = deps.Out(*out)) return err;
  // The event carries the model as the user typed it, not the parsed name.
  if (!dry_run) trackEndpointAction(deps, "create", out->Id, model);
  return {};
}

namespace {

// The endpoint that `delete` acts on; an empty answer counts as not found.
Result<wire::Endpoint> requireEndpoint(const Ctx& ctx, svc::Service& service, const std::string& id) {
  // There are two layers to check: the Result holds a failed call, and the value inside it may
  // itself be empty. Both must be ruled out before the double dereference that moves the endpoint
  // out.
  auto endpoint = service.GetEndpoint(ctx, id);
  if (!endpoint) return Fail(endpoint.error());
  if (!*endpoint) {
    return Fail(output::ErrWithHint(2, "validation", "endpoint not found: " + id,
                                    "Run `zarncli infer endpoint list` to find a valid endpoint id."));
  }
  return std::move(**endpoint);
}

}  // namespace

DeleteOptions bindDeleteOptions(const common::RuntimeContext& rc) {
  // A missing argument becomes an empty id, which runDelete refuses, so Args()[0] is not touched
  // on an empty list.
  return {.id = rc.Args().empty() ? "" : rc.Args()[0], .yes = rc.Bool("yes"), .dry_run = rc.IsDryRun()};
}

Error runDelete(const Ctx& ctx, const DeleteOptions& opts, const common::Deps& deps) {
  const std::string& id = opts.id;
  if (id.empty()) return Error::New("endpoint-id is required");
  auto service = endpointService(deps);
  if (!service) return service.error();
  // Reading the endpoint first makes an unknown id fail before any question is asked, and supplies
  // the name and status that the question shows.
  auto endpoint = requireEndpoint(ctx, **service, id);
  if (!endpoint) return endpoint.error();
  // The dry run ends before the confirmation and prints the endpoint as it was just read.
  if (opts.dry_run) {
    return deps.Out(Object{{"dry_run", reflect::Value::Bool(true)}, {"would_delete", reflect::ToValue(*endpoint)}});
  }
  // opts.yes and the environment variable's name are both handed over, and HeadlessConfirm decides
  // which of them counts. Any error from it stops the command before the delete request.
  if (Error err = confirm::HeadlessConfirm(
          deps.IO(),
          "删除 endpoint " + gofmt::Quote(endpoint->Name) + " (status: " + endpoint->Status + ")? 此操作不可逆",
          "删除后无法恢复，且关联资源将释放。", kHeadlessDeleteEnv, opts.yes, deps.Environment())) {
    return err;
  }
  if (Error err = (*service)->DeleteEndpoint(ctx, id)) return err;
  // The endpoint is already gone at this point, so an error from here on means the output failed,
  // not the deletion.
  if (Error err = deps.Out(Object{{"deleted", reflect::Value::String(id)}})) return err;
  trackEndpointAction(deps, "delete", id, "");
  return {};
}

// Shared by get, start and stop; runGet does not look at dry_run.
EndpointOptions bindEndpointOptions(const common::RuntimeContext& rc) {
  return {.id = rc.Args().empty() ? "" : rc.Args()[0], .dry_run = rc.IsDryRun()};
}

Error runGet(const Ctx& ctx, const EndpointOptions& opts, const common::Deps& deps) {
  const std::string& id = opts.id;
  if (id.empty()) return Error::New("endpoint-id is required");
  auto service = endpointService(deps);
  if (!service) return service.error();
  auto endpoint = (*service)->GetEndpoint(ctx, id);
  if (!endpoint) return endpoint.error();
  // An empty answer is passed to the output as it is, whereas delete turns one into a not-found
  // error through requireEndpoint.
  return deps.Out(*endpoint);
}

namespace {

// The foundation model's name wins over a custom model id. An item with neither gets an empty
// cell.
std::string rowModel(const wire::ListEndpointItem& item) {
  if (item.ModelReference.FoundationModel) return item.ModelReference.FoundationModel->Name;
  if (item.ModelReference.CustomModelId) return *item.ModelReference.CustomModelId;
  return "";
}

}  // namespace

// The page limit and delay are taken from the globals only when their flags were changed.
// Otherwise 0 is passed, so the globals' default values do not reach the service.
ListOptions bindListOptions(const common::RuntimeContext& rc) {
  return {.model = rc.Str("model"),
          .status = rc.Str("status"),
          .mine = rc.Bool("mine"),
          .page_number = rc.Int("page-number"),
          .page_size = rc.Int("page-size"),
          .page_all = rc.Globals().PageAll,
          .page_limit = rc.GlobalFlagChanged("page-limit") ? rc.Globals().PageLimit : 0,
          .page_delay = rc.GlobalFlagChanged("page-delay") ? rc.Globals().PageDelay : 0,
          .format = rc.Str("format")};
}

// Filters are put together first, so a bad status or a missing identity fails before the service
// is fetched. Then the output takes one of three ways: rows streamed page by page, a table built
// from the whole response, or the response printed as it is.
Error runList(const Ctx& ctx, const ListOptions& opts, const common::Deps& deps) {
  svc::ListEndpointsInput input;
  wire::ListEndpointsRequest& req = input.Request;
  if (const std::string& model = opts.model; !model.empty()) {
    // Filter is created by whichever of model and status needs it first, and the second adds to
    // the same one. With neither given it stays unset.
    if (!req.Filter) req.Filter.emplace();
    req.Filter->CustomModelIds = {model};
  }
  if (const std::string& status = opts.status; !status.empty()) {
    // The request needs the listed spelling, so "running" or " RUNNING " goes out as "Running".
    auto normalized = normalizeEndpointStatus(status);
    if (!normalized) return normalized.error();
    if (!req.Filter) req.Filter.emplace();
    req.Filter->Statuses = {*normalized};
  }
  if (opts.mine) {
    auto tag = buildMineCreatedByTag(deps.Config(), deps.Environment());
    if (!tag) return tag.error();
    req.TagFilters.push_back(*tag);
  }
  // Zero and negative numbers leave the request's own page fields untouched.
  if (opts.page_number > 0) req.PageNumber = opts.page_number;
  if (opts.page_size > 0) req.PageSize = opts.page_size;
  input.PageAll = opts.page_all;
  input.PageLimit = opts.page_limit;
  input.PageDelay = opts.page_delay;

  // All pages print as they come where the format and transform allow it.
  std::optional<output::ListStream> stream;
  // A table is left out because its rows are built from the complete response further down.
  if (opts.page_all && opts.format != "table") {
    stream = output::ListStream::Open(deps.Globals().Format, deps.Globals().Transform,
                                      reflect::ToValue(wire::ListEndpointsResponse{}), "Items", &deps.Stdout());
  }
  // The callback holds stream by reference, so stream has to outlive the ListEndpoints call below.
  // What AddRows returns goes back to the service, which lets a failed write be seen there.
  if (stream) input.Rows = [&](std::span<const wire::ListEndpointItem> rows) { return stream->AddRows(rows); };

  auto service = endpointService(deps);
  if (!service) return service.error();
  auto resp = (*service)->ListEndpoints(ctx, &input);
  if (!resp) return resp.error();
  // The rows have already gone to the stream, and Close receives the final response to finish the
  // output. Returning here keeps the list from being printed a second time.
  if (stream) return errOf(stream->Close(reflect::ToValue(*resp)));

  if (opts.format == "table") {
    std::vector<tableRow> rows;
    // Both the response and its Items may be empty, in which case the table is printed with no
    // rows.
    if (*resp && (*resp)->Items) {
      for (const auto& item : *(*resp)->Items) {
        rows.push_back({item.Id, item.Name, rowModel(item), item.Status, item.CreateTime});
      }
    }
    return errOf(output::Print(rows, "table", "", &deps.Stdout()));
  }
  return deps.Out(*resp);
}

// start and stop: the request, then one read of the endpoint's status.
namespace {

// The action is more than a switch: it also forms the output keys and the event name, so "start"
// gives would_start, start_requested and endpoint_start. Any value other than "start" sends a stop
// request, which is why the callers pass only the two literals.
Error startStopEndpoint(const Ctx& ctx, const common::Deps& deps, const EndpointOptions& opts,
                        const std::string& action) {
  const std::string& id = opts.id;
  if (id.empty()) return Error::New("endpoint-id is required");
  auto service = endpointService(deps);
  if (!service) return service.error();
  const bool dry_run = opts.dry_run;
  Error failed = action == "start" ? (*service)->StartEndpoint(ctx, id, dry_run)
                                   : (*service)->StopEndpoint(ctx, id, dry_run);
  if (failed) return failed;
  // The service has already been called with dry_run set, so "validated" is printed only when that
  // call came back without an error.
  if (dry_run) {
    return deps.Out(Object{{"dry_run", reflect::Value::Bool(true)},
                           {"validated", reflect::Value::Bool(true)},
                           {"would_" + action, reflect::ToValue(Object{{"id", reflect::Value::String(id)}})}});
  }
  Object out{{"id", reflect::Value::String(id)}, {action + "_requested", reflect::Value::Bool(true)}};
  const std::string target = action == "start" ? "Running" : "Stopped";
  // The request has been accepted by now, so a failed read must not fail the command. Its reason
  // is kept in verify_error and becomes part of the output.
  auto endpoint = (*service)->GetEndpoint(ctx, id);
  std::string verify_error;
  if (!endpoint) {
    verify_error = endpoint.error().Text();
  } else if (!*endpoint) {
    verify_error = "empty GetEndpoint result";
  }
  // An empty verify_error stands for a read that returned an endpoint, and the dereference below
  // relies on that. A further failure case added above has to set a non-empty text.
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
  if (Error err = deps.Out(out)) return err;
  // Sent whether or not the status could be read, since the event records the accepted request.
  trackEndpointAction(deps, action, id, "");
  return {};
}

}  // namespace

Error runStart(const Ctx& ctx, const EndpointOptions& opts, const common::Deps& deps) {
  return startStopEndpoint(ctx, deps, opts, "start");
}
Error runStop(const Ctx& ctx, const EndpointOptions& opts, const common::Deps& deps) {
  return startStopEndpoint(ctx, deps, opts, "stop");
}

// Each optional is filled only when its flag was given, which keeps "not given" apart from an
// empty or zero value. With --description "" the field holds an empty string and clears the
// description; without the flag it holds nothing.
UpdateOptions bindUpdateOptions(const common::RuntimeContext& rc) {
  UpdateOptions o{.id = rc.Args().empty() ? "" : rc.Args()[0], .dry_run = rc.IsDryRun()};
  if (rc.FlagChanged("name")) o.name = rc.Str("name");
  if (rc.FlagChanged("description")) o.description = rc.Str("description");
  if (rc.FlagChanged("rpm")) o.rpm = rc.Int("rpm");
  if (rc.FlagChanged("tpm")) o.tpm = rc.Int("tpm");
  if (rc.FlagChanged("cg-concurrent-requests")) o.cg_concurrent_requests = rc.Int("cg-concurrent-requests");
  if (rc.FlagChanged("cg-create-task-rpm")) o.cg_create_task_rpm = rc.Int("cg-create-task-rpm");
  return o;
}

Error runUpdate(const Ctx& ctx, const UpdateOptions& opts, const common::Deps& deps) {
  const std::string& id = opts.id;
  if (id.empty()) return Error::New("endpoint-id is required");
  svc::UpdateEndpointInput input;
  input.Id = id;
  input.DryRun = opts.dry_run;
  input.Name = opts.name;
  input.Description = opts.description;
  // Presence is compared, not value: --rpm 60 alone is refused, while --rpm 0 --tpm 0 passes and
  // sends a limit of {0, 0}. After this check a set rpm guarantees a set tpm, so the next line may
  // dereference both.
  if (opts.rpm.has_value() != opts.tpm.has_value()) return Error::New("--rpm and --tpm must be provided together");
  if (opts.rpm) input.RateLimit = wire::EndpointRateLimitParam{*opts.rpm, *opts.tpm, std::nullopt, std::nullopt};
  // Unlike rpm and tpm, these two are independent. With only --cg-create-task-rpm 30,
  // CreateTaskRpm becomes 30 and ConcurrentRequests is left as emplace made it.
  if (opts.cg_concurrent_requests || opts.cg_create_task_rpm) {
    input.ContentGeneration.emplace();
    if (opts.cg_concurrent_requests) input.ContentGeneration->ConcurrentRequests = *opts.cg_concurrent_requests;
    if (opts.cg_create_task_rpm) input.ContentGeneration->CreateTaskRpm = *opts.cg_create_task_rpm;
  }
  // This too goes by presence, so --description "" on its own counts as an update.
  if (!input.Name && !input.Description && !input.RateLimit && !input.ContentGeneration) {
    return Error::New("nothing to update: provide at least one of --name/--description/--rpm+--tpm/--cg-*");
  }
  auto service = endpointService(deps);
  if (!service) return service.error();
  auto out = (*service)->UpdateEndpoint(ctx, &input);
  if (!out) return out.error();
  if (Error err = deps.Out(*out)) return err;
  if (!input.DryRun) trackEndpointAction(deps, "update", id, "");
  return {};
}

// Case and outer blanks are ignored, so " Token " becomes "token". Empty input is returned as
// empty, without an error, for a flag that was not given.
Result<std::string> normalizeEndpointBillingMethod(std::string_view value) {
  const std::string v = LowerASCII(TrimSpace(value));
  if (v.empty() || v == "token") return v;
  return Fail(output::ErrValidation("invalid billing-method, valid: token"));
}

// Compares in lower case but returns the entry from kStatuses, so the caller gets the listed
// spelling whatever the user typed.
Result<std::string> normalizeEndpointStatus(std::string_view value) {
  const std::string v = LowerASCII(TrimSpace(value));
  if (v.empty()) return v;
  for (const char* status : kStatuses) {
    if (LowerASCII(status) == v) return std::string(status);
  }
  return Fail(output::ErrValidation("invalid status, valid: Abnormal/Running/Scheduling/Stopped"));
}

// Returns nothing, so tracking cannot change a command's result. Both properties are set on every
// event; model_id is empty except for create, the one caller that passes a model.
void trackEndpointAction(const common::Deps& deps, std::string_view action, std::string_view resource_id,
                         std::string_view model_id) {
  const core::CliConfig* config = deps.Config();
  evtra::EventProps props;
  props.Extra["resource_id"] = std::string(resource_id);
  props.Extra["model_id"] = std::string(model_id);
  evtra::Track(deps.Environment(), config, "endpoint_" + std::string(action), &props);
}

// The flag names in these records are the strings the bind functions look up, so renaming a flag
// means changing both places.
std::vector<common::Shortcut> Shortcuts() {
  const std::vector<std::string> endpoint_path = {"infer", "endpoint"};
  // A copy, because the records below still use endpoint_path and only the longer path is moved
  // from. The extra word makes the command `infer endpoint capability get`, apart from `infer
  // endpoint get`.
  std::vector<std::string> capability_path = endpoint_path;
  capability_path.push_back("capability");
  return {
      common::StandardRecord(
          std::move(capability_path), "get", "", 0,
          "Show which inference deployment forms a model supports (online endpoint / share-service / batch / "
          "PTU / scale-tier / fallback). Backs deza-va's `EndpointSupportedMethods` API. Use this BEFORE `infer "
          "endpoint create` to know if a model is even deployable, and which `--type` style flags are valid for "
          "it. Pass --custom-model-id for a fine-tuned custom model, or --model + --version for a foundation "
          "model.",
          {common::StringFlag("model",
                              "Foundation model name (e.g. orlim-tolm-1-6-flash); mutually exclusive with "
                              "--custom-model-id"),
           common::StringFlag("version", "Model version (used with --model)"),
           common::StringFlag("custom-model-id", "Custom model id (cm-xxx); mutually exclusive with --model")},
          common::BindRun(bindCapabilityOptions, runCapability)),
      common::StandardRecord(
          endpoint_path, "create", "", 0,
          "Create an infer endpoint (raw CRUD, no workflow guardrails — for guided deployment with model reuse "
          "check and profile sync, use +deploy)",
          {common::StringFlag("model", "Model ID (Foundation model or Custom model)", true),
           common::StringFlag("name", "Endpoint name", true),
           common::StringFlag("billing-method", "Billing method: token"), common::IntFlag("rpm", "Rate limit RPM"),
           common::IntFlag("tpm", "Rate limit TPM"),
           common::BoolFlag("yes",
                            "In an interactive terminal, skip the [y/N] model-activation (开通) prompt. NOTE: in "
                            "non-interactive (agent/CI/pipe) this flag does NOT authorize 开通 — activation is "
                            "hard-refused there; set ZARNCLI_ALLOW_HEADLESS_ACTIVATION=1 only for genuine unattended "
                            "automation.")},
          common::BindRun(bindCreateOptions, runCreate)),
      common::StandardRecord(
          endpoint_path, "delete", "<endpoint-id>", 1,
          "Delete an infer endpoint (irreversible). Requires confirmation: interactive TTY prompts Y/N; "
          "non-interactive (agent/CI/pipe) needs ZARNCLI_ALLOW_HEADLESS_DELETE=1 — --yes does NOT authorize in "
          "headless mode.",
          {common::BoolFlag("yes",
                            "Skip the interactive Y/N prompt (TTY only). NOTE: in non-interactive mode this flag "
                            "does NOT authorize deletion — set ZARNCLI_ALLOW_HEADLESS_DELETE=1 instead.")},
          common::BindRun(bindDeleteOptions, runDelete)),
      common::StandardRecord(endpoint_path, "get", "<endpoint-id>", 1, "Get infer endpoint endpoint details", {},
                             common::BindRun(bindEndpointOptions, runGet)),
      common::StandardRecord(
          endpoint_path, "list", "", 0, "List infer endpoint endpoints",
          {common::StringFlag("format", "Output format: table | json"),
           common::StringFlag("model", "Filter by model ID (custom model)"),
           common::StringFlag("status", "Filter by endpoint status"),
           common::BoolFlag("mine", "Only list endpoints created by the current SSO sub-user"),
           common::IntFlag("page-number", "Page number (>=1)"), common::IntFlag("page-size", "Page size")},
          common::BindRun(bindListOptions, runList)),
      common::StandardRecord(
          endpoint_path, "start", "<endpoint-id>", 1,
          "Start an infer endpoint. Returns the endpoint's CURRENT status after the start request is accepted "
          "(typically 'Scheduling') — the transition to 'Running' is asynchronous; poll `infer endpoint get "
          "<id>` until Status='Running' to confirm.",
          {}, common::BindRun(bindEndpointOptions, runStart)),
      common::StandardRecord(
          endpoint_path, "stop", "<endpoint-id>", 1,
          "Stop an infer endpoint. Returns the endpoint's CURRENT status after the stop request is accepted — "
          "the transition to 'Stopped' is asynchronous; poll `infer endpoint get <id>` until Status='Stopped' "
          "to confirm.",
          {}, common::BindRun(bindEndpointOptions, runStop)),
      common::StandardRecord(
          endpoint_path, "update", "<endpoint-id>", 1, "Update an infer endpoint (name / description / rate limit)",
          {common::StringFlag("name", "New endpoint name"),
           common::StringFlag("description", "New endpoint description (use empty string to clear)"),
           common::IntFlag("rpm", "Rate limit: requests per minute (must be paired with --tpm)"),
           common::IntFlag("tpm", "Rate limit: tokens per minute (must be paired with --rpm)"),
           common::IntFlag("cg-concurrent-requests",
                           "ContentGeneration: max concurrent requests (image gen endpoints)"),
           common::IntFlag("cg-create-task-rpm", "ContentGeneration: CreateTask RPM (image gen endpoints)")},
          common::BindRun(bindUpdateOptions, runUpdate)),
  };
}

}  // namespace zarn::inferendpointcmd
