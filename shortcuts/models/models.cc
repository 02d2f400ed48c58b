/*
 * Turns the `models` commands into calls on the model service. Shortcuts() declares the flags and
 * pairs, through common::BindRun, a bind function that copies flags and arguments into a plain
 * record with a run function that works only from that record, the context and Deps. The run
 * functions get the service from the Deps factory, refuse missing or negative values with an
 * error, make one service call and print its answer. The cache refresh differs: it must check its
 * scope and take charge of the refresh lock before it asks for the service, and it prints nothing
 * itself.
 */
#include "shortcuts/models/models.h"

#include <string>

#include "base/core/strings.h"
#include "base/gofmt/gofmt.h"
#include "internal/output/print_records.h"
#include "internal/service/model/model.h"

namespace zarn::models {

namespace {

using common::Deps;
using common::Flag;
using common::RuntimeContext;
using common::Shortcut;

// A null factory becomes an ordinary error here, so a run function has one Result to test. It must
// test it before it dereferences the pointer inside.
Result<std::shared_ptr<model::Service>> ServiceOf(const Deps& deps) {
  if (deps.Factory() == nullptr) return Fail("model service: no factory");
  return deps.Factory()->Service<model::Service>();
}

// The first non-empty of the flag and the positional argument at `index`.
std::string bindFlagOrArg(const RuntimeContext& rc, std::string_view flag, size_t index) {
  // An empty flag counts as not given, so `--model "" x` yields x. Nothing is trimmed: a flag of
  // blanks still wins over the argument. The size test guards the index, so `get some-id` leaves
  // the version (index 1) empty instead of reading past the end.
  std::string v = rc.Str(flag);
  if (v.empty() && rc.Args().size() > index) v = rc.Args()[index];
  return v;
}

// Pieces are trimmed and empty ones dropped, with order and duplicates kept: " text, ,image,"
// gives {"text", "image"}. Blank text gives an empty list.
std::vector<std::string> splitCommaList(std::string_view text) {
  std::vector<std::string> out;
  std::string_view rest = TrimSpace(text);
  if (rest.empty()) return out;
  while (true) {
    size_t comma = rest.find(',');
    // Without a further comma, substr(0, npos) takes all that is left, so the last piece goes
    // through the same steps as the others.
    std::string_view piece = TrimSpace(rest.substr(0, comma));
    if (!piece.empty()) out.emplace_back(piece);
    // This exit must come before remove_prefix: npos + 1 wraps to 0, nothing would be removed and
    // the loop would never end.
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
  return out;
}

// Shared by runVersions and runFinetuneConfig, so that both refuse a missing name in the same
// words.
constexpr std::string_view kModelNameRequired = "model name is required (pass positionally or via --model)";

// Makes an unset segment and the literal "default" compare equal in runRefreshCache.
std::string orDefault(const std::string& s) { return s.empty() ? std::string("default") : s; }

}  // namespace

// Copies without checking: page numbers, sort fields and sort orders reach the service as typed.
model::ListFoundationModelsInput bindListOptions(const RuntimeContext& rc) {
  model::ListFoundationModelsInput in;
  in.Modality = rc.Str("modality");
  in.Name = rc.Str("name");
  in.PageNumber = rc.Int("page-number");
  in.PageSize = rc.Int("page-size");
  in.SortBy = rc.Str("sort-by");
  in.SortOrder = rc.Str("sort-order");
  in.NoCache = rc.Bool("no-cache");
  in.PageAll = rc.Bool("page-all");
  // The limit counts only when the global flag was actually given. Otherwise 0 is passed, so a
  // default declared on that flag never reaches the service.
  in.PageLimit = rc.GlobalFlagChanged("page-limit") ? rc.Int("page-limit") : 0;
  return in;
}

// Since this command does not print through deps.Out as the others do, it has to hand over the
// global format and transform itself.
Error runList(const Ctx& ctx, const model::ListFoundationModelsInput& opts, const Deps& deps) {
  auto svc = ServiceOf(deps);
  if (!svc) return svc.error();
  auto out = (*svc)->ListFoundationModels(ctx, opts);
  if (!out) return out.error();
  // A page holds thousands of rows: written straight from the records.
  const auto& g = deps.Globals();
  auto printed = output::PrintRecords(*out, g.Format, g.Transform, &deps.Stdout());
  // An empty Error means success, so only a failed print is reported.
  return printed ? Error() : printed.error();
}

// `in` is a reference into `o`, so filling it fills the record that is returned.
SearchOptions bindSearchOptions(const RuntimeContext& rc) {
  SearchOptions o;
  model::SearchModelsInput& in = o.input;
  in.Keyword = std::string(TrimSpace(rc.Str("keyword")));
  // The keyword is trimmed before the test, so a --keyword of blanks gives way to the argument,
  // unlike in bindFlagOrArg. If both are blank the keyword stays empty and goes to the service
  // that way.
  if (in.Keyword.empty() && !rc.Args().empty()) in.Keyword = std::string(TrimSpace(rc.Args()[0]));
  in.Size = rc.Int("size");
  // Kept apart from the number because the value alone does not tell a typed --size from an absent
  // one. runSearch refuses a negative size only when it was typed.
  o.size_set = rc.FlagChanged("size");
  in.Modality = rc.Str("modality");
  // The modality flags hold one comma-separated string each and are split here, while --capability
  // is a repeatable flag that already arrives as a list.
  in.InputModalities = splitCommaList(rc.Str("input-modality"));
  in.OutputModalities = splitCommaList(rc.Str("output-modality"));
  in.Multimodal = rc.Bool("multimodal");
  in.MinContextWindow = rc.Int("min-context-window");
  in.MaxContextWindow = rc.Int("max-context-window");
  in.MinInputTokens = rc.Int("min-input-tokens");
  in.MinOutputTokens = rc.Int("min-output-tokens");
  in.Capabilities = rc.Strs("capability");
  in.StrictFilter = rc.Bool("strict-filter");
  in.IncludeDeprecated = rc.Bool("include-deprecated");
  in.RefreshCache = rc.Bool("refresh-cache");
  return o;
}

Error runSearch(const Ctx& ctx, const SearchOptions& opts, const Deps& deps) {
  auto svc = ServiceOf(deps);
  if (!svc) return svc.error();
  // Zero passes and means no truncation. `--size -1` stops here with: invalid --size "-1", want a
  // non-negative integer.
  if (opts.size_set && opts.input.Size < 0) {
    return Error::New("invalid --size " + gofmt::Quote(std::to_string(opts.input.Size)) +
                      ", want a non-negative integer");
  }
  auto out = (*svc)->SearchModels(ctx, opts.input);
  if (!out) return out.error();
  return deps.Out(*out);
}

// The braces fill the fields by position, so the order id, version, no-cache has to follow the
// struct. The version is looked for at argument index 1 even when --id replaces the first
// argument.
model::GetModelDetailInput bindGetOptions(const RuntimeContext& rc) {
  return {bindFlagOrArg(rc, "id", 0), bindFlagOrArg(rc, "version", 1), rc.Bool("no-cache")};
}

Error runGet(const Ctx& ctx, const model::GetModelDetailInput& opts, const Deps& deps) {
  auto svc = ServiceOf(deps);
  if (!svc) return svc.error();
  // The record allows zero arguments because the id may come from --id, so a missing id can only
  // be noticed here.
  if (opts.ID.empty()) return Error::New("model id is required");
  auto out = (*svc)->GetModelDetail(ctx, opts);
  if (!out) return out.error();
  return deps.Out(*out);
}

VersionsOptions bindVersionsOptions(const RuntimeContext& rc) { return {.model = bindFlagOrArg(rc, "model", 0)}; }

Error runVersions(const Ctx& ctx, const VersionsOptions& opts, const Deps& deps) {
  auto svc = ServiceOf(deps);
  if (!svc) return svc.error();
  const std::string& name = opts.model;
  if (name.empty()) return Error::New(std::string(kModelNameRequired));
  // Only the name is set; the second field is left value-initialized.
  auto out = (*svc)->ListFoundationModelVersions(ctx, model::ListFoundationModelVersionsInput{name, {}});
  if (!out) return out.error();
  return deps.Out(*out);
}

// Filled by position as well: the third field has no flag on this command, but it must keep its
// place so that --type lands in the fourth.
model::GetFinetuneConfigInput bindFinetuneConfigOptions(const RuntimeContext& rc) {
  return {bindFlagOrArg(rc, "model", 0), bindFlagOrArg(rc, "version", 1), "", rc.Str("type")};
}

// Only the model name is checked here. An empty version or type is passed on for the service to
// settle.
Error runFinetuneConfig(const Ctx& ctx, const model::GetFinetuneConfigInput& opts, const Deps& deps) {
  auto svc = ServiceOf(deps);
  if (!svc) return svc.error();
  if (opts.ModelName.empty()) return Error::New(std::string(kModelNameRequired));
  auto out = (*svc)->GetFinetuneConfig(ctx, opts);
  if (!out) return out.error();
  return deps.Out(*out);
}

RefreshCacheOptions bindRefreshCacheOptions(const RuntimeContext& rc) {
  return {.profile = rc.Str("cache-profile"), .region = rc.Str("cache-region"), .project = rc.Str("cache-project")};
}

// The steps depend on their order: refuse an empty scope, arm the lock release, get the service,
// compare the scope with the resolved configuration, and only then refresh.
Error runRefreshCache(const Ctx& ctx, const RefreshCacheOptions& opts, const Deps& deps) {
  // The environment is copied into a shared constant object, so the scope owns its own copy rather
  // than a reference into deps.
  model::ZarnModelsCacheScope scope{opts.profile, opts.region, opts.project,
                                    std::make_shared<const Env>(deps.Environment())};
  // Returning here comes before the release guard exists, so an empty scope does not touch a lock.
  if (scope.Empty()) {
    return Error::New("at least one of --cache-profile / --cache-region / --cache-project must be set");
  }
  // The destructor gives up the refresh lock on every way out from here on, whether the service is
  // missing, the scope does not match or the refresh ends. It holds a reference, so `scope` must
  // stay declared before it in order to be destroyed after it.
  struct Release {
    const model::ZarnModelsCacheScope& scope;
    ~Release() { scope.ReleaseRefreshLock(); }
  } release{scope};
  auto svc = ServiceOf(deps);
  if (!svc) return svc.error();
  // The lists written into the scope's folder must be the scope's own: a run
  // that resolved another profile, region or project writes nothing.
  if (const core::CliConfig* cfg = deps.Config()) {
    // A scope with only the profile "p" becomes "p/default/default", which matches a configuration
    // with profile "p" and no region or project. A null configuration skips the comparison.
    const std::string want = orDefault(scope.Profile) + "/" + orDefault(scope.Region) + "/" + orDefault(scope.Project);
    const std::string got = orDefault(cfg->ProfileName) + "/" + orDefault(cfg->Region) + "/" + orDefault(cfg->ProjectName);
    if (want != got) {
      return Error::New("refresh-cache: scope " + gofmt::Quote(want) + " does not match the resolved configuration " +
                        gofmt::Quote(got) + " (profile/region/project); nothing written");
    }
  }
  return model::RefreshScope(ctx, **svc, scope);
}

namespace {

// MinArgs is 0 for every command built here, because each value can also come from a flag; missing
// ones are refused by the run functions. max_args has to cover the highest index the bind function
// reads, plus one.
Shortcut Standard(std::string command, std::string description, int max_args, std::vector<Flag> flags,
                  common::ExecuteFunc execute) {
  Shortcut s;
  s.Kind = common::CommandKind::kStandard;
  s.Path = {"models"};
  s.Command = std::move(command);
  s.MinArgs = 0;
  s.MaxArgs = max_args;
  s.Description = std::move(description);
  s.Flags = std::move(flags);
  s.Execute = std::move(execute);
  return s;
}

// Short names that keep the flag tables below readable.
Flag Str(std::string name, std::string desc) { return common::StringFlag(std::move(name), std::move(desc)); }
Flag Int(std::string name, std::string desc) { return common::IntFlag(std::move(name), std::move(desc)); }
Flag Bool(std::string name, std::string desc) { return common::BoolFlag(std::move(name), std::move(desc)); }

}  // namespace

// The flag names in these tables must match the strings the bind functions read; the two are tied
// only by spelling.
std::vector<Shortcut> Shortcuts() {
  std::vector<Shortcut> out;
  out.push_back(Standard(
      "list", "List foundation models (supports filters and pagination)", 0,
      {Str("modality", "Filter by modality: text | image | video | audio | embed"),
       Str("name", "Filter by model name (case-insensitive substring; use `models search` for richer filters)"),
       Int("page-number", "Page number (>=1)"), Int("page-size", "Page size"),
       Str("sort-by", "Sort field: CreateTime | UpdateTime | Name (also accepts create_time / update_time / name)"),
       Str("sort-order", "Sort order: Asc | Desc (also accepts asc / desc)"),
       Bool("no-cache", "Bypass the local model catalog cache and fetch live from the server")},
      common::BindRun(bindListOptions, runList)));

  // Held in a local because Standard() has no parameter for ArgsUsage, which is set before the
  // record is moved into the list.
  Shortcut search = Standard(
      "search", "Search models with keyword + structured filters (modality, context window, capabilities)", 1,
      {Str("keyword", "Search keyword (also accepted as positional)"),
       Int("size", "Maximum results to return; 0 = no truncation (default)"),
       Str("modality", "Coarse modality filter: text|image|video|audio (alias for output-modality)"),
       Str("input-modality", "Filter by input modalities (comma-separated, e.g. text,image,video)"),
       Str("output-modality", "Filter by output modalities (comma-separated)"),
       Bool("multimodal", "Only models that accept more than one input modality"),
       Int("min-context-window", "Minimum context_window in tokens (e.g. 200000)"),
       Int("max-context-window", "Maximum context_window in tokens"),
       Int("min-input-tokens", "Minimum max_input_tokens"), Int("min-output-tokens", "Minimum max_completion_tokens"),
       Flag{"capability",
            "Required capability flag (repeat for AND): "
            "thinking|mcp|functioncall|web_browsing|knowledge_base|caching|response_format|reasoning_effort",
            "", common::FlagType::kStringSlice},
       Bool("strict-filter", "Reject models with missing enrichment data instead of keeping them (default: keep)"),
       Bool("include-deprecated",
            "Include shutdown/\u5df2\u4e0b\u7ebf (lifecycle_status=Shutdown \u6216 display_name "
            "\u542b'\u5e9f\u5f03/\u4e0b\u7ebf') \u6a21\u578b\uff0c\u9ed8\u8ba4\u8fc7\u6ee4"),
       Bool("refresh-cache", "Force a synchronous ZarnModels metadata cache refresh before searching")},
      common::BindRun(bindSearchOptions, runSearch));
  search.ArgsUsage = "[keyword]";
  out.push_back(std::move(search));

  // Two arguments at most, for indexes 0 and 1 in bindGetOptions.
  out.push_back(Standard("get <id> [version]", "Get model detail by merging multiple model metadata APIs", 2,
                         {Str("id", "Model identifier, e.g. orlim-tolm-2-0-pro-260215 (or pass positionally)"),
                          Str("version", "Optional model version override, e.g. 260215 (or pass positionally)"),
                          Bool("no-cache", "Bypass the local model catalog cache and resolve live from the server")},
                         common::BindRun(bindGetOptions, runGet)));

  out.push_back(Standard(
      "versions <model-name>",
      "List all versions of a foundation model with each ActiveConfigurationId (input for `models finetune-config`)",
      1, {Str("model", "Foundation model name, e.g. orlim-tolm-1-6 (or pass positionally)")}, common::BindRun(bindVersionsOptions, runVersions)));

  // The name and the version are the two arguments; the customization type can only be given by
  // flag.
  out.push_back(Standard(
      "finetune-config <model-name> [version]",
      "Get authoritative finetune hyperparameter schema for a model version. Returns Parameters[] with "
      "Name/DefaultValue/Min/Max/Description per training type. Use this BEFORE `train finetune create` to "
      "discover correct field names (GRPO uses lr+num_steps, SFT uses learning_rate+epoch, etc.)",
      2,
      {Str("model", "Foundation model name, e.g. orlim-tolm-1-6 (or pass positionally as first arg)"),
       Str("version",
           "Model version, e.g. 250615 (or pass positionally as second arg). Empty = first version returned by API"),
       Str("type",
           "Filter to one customization type: sft | lora | dpo | dpo-lora | grpo | grpo-lora | ppo | opd | opd-lora | "
           "pt. Empty = all populated types")},
      common::BindRun(bindFinetuneConfigOptions, runFinetuneConfig)));

  // Takes no arguments, so the scope comes from the three flags alone. bindRefreshCacheOptions
  // passes them on untrimmed.
  Shortcut refresh = Standard("_refresh-cache", "Refresh the model metadata + catalog caches (internal background command)",
                              0,
                              {Str("cache-profile", "Profile segment of the cache scope"),
                               Str("cache-region", "Region segment of the cache scope"),
                               Str("cache-project", "Project segment of the cache scope")},
                              common::BindRun(bindRefreshCacheOptions, runRefreshCache));
  refresh.Hidden = true;
  out.push_back(std::move(refresh));
  return out;
}

}  // namespace zarn::models
