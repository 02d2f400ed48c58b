/*
 * Implements the commands under `models custommodel`, from list and upload to delete and quantize.
 * For each command a binding copies flags and arguments into an input record, and a run function
 * passes that record to the custom model service; Shortcuts pairs the two through BindRun. The run
 * functions fetch the service first, add what the flags alone do not settle (the parsed page, the
 * account id, the delete confirmation), and hand the result to printed. That returns the service's
 * error or writes the answer as JSON, with its field names rewritten by snakeCaseValue.
 */
#include "shortcuts/models/custommodel.h"

#include <istream>
#include <string>

#include "base/core/strings.h"
#include "base/gofmt/gofmt.h"
#include "internal/auth/active_identity.h"
#include "internal/service/custommodel/custommodel.h"
#include "shortcuts/common/guards.h"

namespace zarn::custommodelcmd {

namespace {

using common::Deps;
using common::Flag;
using common::RuntimeContext;
using common::Shortcut;
namespace svc = ::zarn::custommodel;

// Compared with a key after canonicalFieldName has rewritten it, so this must be the rewritten
// spelling, not the one in the service's record.
constexpr std::string_view kPreserveKeysUnder = "supported_inference_types_by_quantization";

// Each run function calls this before anything else, so without an invoker the command ends before
// it parses the page, looks up the account or asks for confirmation.
Result<std::shared_ptr<svc::Service>> customModelService(const Deps& deps) {
  auto invoker = deps.ZarnInvoker();
  if (!invoker) return Fail(invoker.error());
  return svc::NewService(*invoker);
}

// Leaves the keys of this one object level untouched, while the values go back through
// snakeCaseValue. In {"FooBar": {"BazQux": 1}} the key FooBar stays as it is and BazQux is
// rewritten. A value that is not an object takes the ordinary path.
nlohmann::json preserveMapKeys(const nlohmann::ordered_json& value) {
  if (!value.is_object()) return snakeCaseValue(value);
  nlohmann::json out = nlohmann::json::object();
  for (auto it = value.begin(); it != value.end(); ++it) out[it.key()] = snakeCaseValue(it.value());
  return out;
}

// Going through JSON lets one renaming routine serve the answers of all the commands.
Error customModelOut(const Deps& deps, const svc::PlanOutput& answer) {
  return deps.Out(snakeCaseValue(reflect::ToJSON(answer)));
}

// Takes the whole Result, so a run function can pass the service call straight in and need not
// test it for failure itself.
Error printed(const Deps& deps, const Result<svc::PlanOutput>& answer) {
  if (!answer) return answer.error();
  return customModelOut(deps, *answer);
}

// The signed-in account that owns the imported weights' key.
Result<int64_t> currentAccountID(const Deps& deps) {
  // The trimmed id is copied into a string of its own, so it does not depend on how long the
  // identity object lives.
  const std::string id(TrimSpace(auth::ActiveIdentity(deps.Config(), deps.Environment()).AccountID));
  if (id.empty()) return Fail("upload requires current account id; run `zarncli auth login halv-sso` and retry");
  const auto parsed = ParseInt64(id);
  // Text that is not a number, zero and negative values all end here: "abc", "0" and "-5" get the
  // same message, quoting the trimmed id.
  if (!parsed || *parsed <= 0) return Fail("invalid current account id " + gofmt::Quote(id));
  return *parsed;
}

// Asks on standard error and reads one line of the run's input; only "y"
// (either case) confirms. Asked also when the input is not a terminal.
bool confirmCustomModelDelete(const Deps& deps, const std::string& id) {
  // Written to standard error so that the question does not mix with the command's answer, and
  // flushed so that it is visible before the read blocks.
  deps.Stderr() << "即将删除自定义模型 " << gofmt::Quote(id) << "，此操作不可逆，是否继续? [Y/N]: ";
  deps.Stderr().flush();
  std::string line;
  // At end of input the line stays empty and does not match "y", so a run without input and
  // without --yes is refused instead of deleting.
  std::getline(deps.IO().In(), line);
  return EqualFoldASCII(TrimSpace(line), "y");
}

}  // namespace

// The page stays raw text here because a binding has no way to report an error; runList parses it.
// The other filters go into the service input as given.
ListOptions bindListOptions(const RuntimeContext& rc) {
  ListOptions o;
  o.page = rc.Str("page");
  o.mine = rc.Bool("mine");
  o.input.Keyword = rc.Str("search");
  o.input.FoundationModelNames = rc.StrsCSV("base-models");
  o.input.BaseModelIDs = rc.StrsCSV("base-model-ids");
  o.input.CustomizationTypes = rc.StrsCSV("customization-types");
  o.input.SupportedCustomizationTypes = rc.StrsCSV("supported-customization-types");
  o.input.SourceJobs = rc.StrsCSV("source-jobs");
  o.input.Statuses = rc.StrsCSV("statuses");
  o.input.Sources = rc.StrsCSV("sources");
  o.input.SortBy = rc.Str("sort-by");
  o.input.SortOrder = rc.Str("sort-order");
  return o;
}

Error runList(const Ctx& ctx, const ListOptions& opts, const Deps& deps) {
  auto service = customModelService(deps);
  if (!service) return service.error();
  auto page = parsePageFlag(opts.page);
  if (!page) return page.error();
  // The options are const and the service takes a pointer to its input, so a copy is made and
  // completed; the other run functions copy for the same reason.
  svc::ListInput in = opts.input;
  in.PageNumber = page->Number;
  in.PageSize = page->Size;
  if (opts.mine) {
    // Only success matters here: the identity itself is not put into the request, just the Mine
    // mark. Without a usable identity the run stops before listing.
    auto mine = common::EnsureMineIdentity(deps.Config(), deps.Environment());
    if (!mine) return mine.error();
    in.Mine = true;
  }
  return printed(deps, (*service)->List(ctx, &in));
}

// at(0) relies on the single argument that Shortcuts declares for this command; the other bindings
// that read an id do the same.
svc::GetInput bindGetOptions(const RuntimeContext& rc) { return {rc.Args().at(0), rc.StrsCSV("transform")}; }

Error runGet(const Ctx& ctx, const svc::GetInput& opts, const Deps& deps) {
  auto service = customModelService(deps);
  if (!service) return service.error();
  svc::GetInput in = opts;
  return printed(deps, (*service)->Get(ctx, &in));
}

svc::UploadInput bindUploadOptions(const RuntimeContext& rc) {
  // Filled by position, and the first five values are all strings, so a swapped pair would compile
  // and send the wrong fields. The dry-run mark comes from this command's own flag, while delete
  // reads the global one.
  return {rc.Str("obx"), rc.Str("base-model"), rc.Str("name"), rc.Str("quantization"), rc.Str("description"),
          rc.Bool("dry-run")};
}

Error runUpload(const Ctx& ctx, const svc::UploadInput& opts, const Deps& deps) {
  auto service = customModelService(deps);
  if (!service) return service.error();
  // The account comes from the signed-in identity, not from a flag, and is required for a dry run
  // too; without a valid one nothing is sent.
  auto account = currentAccountID(deps);
  if (!account) return account.error();
  svc::UploadInput in = opts;
  in.KmsAccountID = *account;
  return printed(deps, (*service)->Upload(ctx, &in));
}

svc::UpdateInput bindUpdateOptions(const RuntimeContext& rc) {
  // The two FlagChanged marks tell a flag that was not given from one given as empty:
  // `--description ""` yields an empty text with its mark set, while leaving the flag out yields
  // the same text with the mark unset.
  return {rc.Args().at(0), rc.Str("name"), rc.Str("description"), rc.FlagChanged("name"),
          rc.FlagChanged("description")};
}

Error runUpdate(const Ctx& ctx, const svc::UpdateInput& opts, const Deps& deps) {
  auto service = customModelService(deps);
  if (!service) return service.error();
  svc::UpdateInput in = opts;
  return printed(deps, (*service)->Update(ctx, &in));
}

DeleteOptions bindDeleteOptions(const RuntimeContext& rc) {
  // The id is trimmed here, so the confirmation question and the delete request use the same text.
  return {.id = std::string(TrimSpace(rc.Args().at(0))), .yes = rc.Bool("yes"), .dry_run = rc.Globals().DryRun};
}

Error runDelete(const Ctx& ctx, const DeleteOptions& opts, const Deps& deps) {
  auto service = customModelService(deps);
  if (!service) return service.error();
  // Evaluation stops at the first false condition, so a dry run or --yes neither prints the
  // question nor reads input. A refusal is returned as an error, before the service's Delete is
  // called.
  if (!opts.dry_run && !opts.yes && !confirmCustomModelDelete(deps, opts.id)) return Error::New("操作已取消");
  svc::DeleteInput in{opts.id, opts.dry_run};
  return printed(deps, (*service)->Delete(ctx, &in));
}

svc::QuantizeInput bindQuantizeOptions(const RuntimeContext& rc) {
  return {rc.Args().at(0), rc.Str("quantization"), rc.Str("description")};
}

Error runQuantize(const Ctx& ctx, const svc::QuantizeInput& opts, const Deps& deps) {
  auto service = customModelService(deps);
  if (!service) return service.error();
  svc::QuantizeInput in = opts;
  return printed(deps, (*service)->Quantize(ctx, &in));
}

svc::AvailableQuantizationsInput bindAvailableQuantizationsOptions(const RuntimeContext& rc) {
  return {rc.Args().at(0)};
}

Error runAvailableQuantizations(const Ctx& ctx, const svc::AvailableQuantizationsInput& opts, const Deps& deps) {
  auto service = customModelService(deps);
  if (!service) return service.error();
  svc::AvailableQuantizationsInput in = opts;
  return printed(deps, (*service)->AvailableQuantizations(ctx, &in));
}

namespace {

// The single count gives the number of arguments: 0 for list and upload, 1 for the commands that
// take an id.
Shortcut Record(std::string command, std::string args_usage, int args, std::string description,
                std::vector<Flag> flags, common::ExecuteFunc execute) {
  return common::StandardRecord({"models", "custommodel"}, std::move(command), std::move(args_usage), args,
                                std::move(description), std::move(flags), std::move(execute));
}

}  // namespace

// Rebuilds the value recursively with rewritten object keys. The result type keeps object keys
// sorted, so the field order of the incoming ordered value is not carried over; array order is.
nlohmann::json snakeCaseValue(const nlohmann::ordered_json& value) {
  if (value.is_object()) {
    nlohmann::json out = nlohmann::json::object();
    for (auto it = value.begin(); it != value.end(); ++it) {
      const std::string key = svc::canonicalFieldName(it.key());
      // The test applies at every depth the recursion reaches, not just at the top. If two keys
      // were rewritten to the same name, the later one would replace the earlier.
      out[key] = key == kPreserveKeysUnder ? preserveMapKeys(it.value()) : snakeCaseValue(it.value());
    }
    return out;
  }
  if (value.is_array()) {
    nlohmann::json out = nlohmann::json::array();
    for (const auto& item : value) out.push_back(snakeCaseValue(item));
    return out;
  }
  // Scalars keep their exact value (integers are never routed through a double).
  if (value.is_number_unsigned()) return value.get<uint64_t>();
  // This test also holds for unsigned numbers, so the unsigned one has to come first; otherwise
  // 18446744073709551615 would come out as -1.
  if (value.is_number_integer()) return value.get<int64_t>();
  if (value.is_number_float()) return value.get<double>();
  if (value.is_string()) return value.get<std::string>();
  if (value.is_boolean()) return value.get<bool>();
  // Null ends up here, as does any kind not handled above.
  return nullptr;
}

// An empty or blank value gives the default PageFlag and no error, so --page may be left out. " 2
// , 50 " gives number 2 and size 50, because the whole and each piece are trimmed.
Result<PageFlag> parsePageFlag(std::string_view given) {
  const std::string_view value = TrimSpace(given);
  if (value.empty()) return PageFlag{};
  const size_t comma = value.find(',');
  // Exactly one comma is required: "10" has none and "1,10,5" has two, so both are refused.
  if (comma == std::string_view::npos || value.find(',', comma + 1) != std::string_view::npos) {
    return Fail("invalid --page " + gofmt::Quote(given) + ", want <number,size>");
  }
  // Uses 0 to mean unusable, covering text that does not parse as well as zero and negative
  // numbers. A valid value is at least 1, so the checks below can tell them apart.
  auto positive = [](std::string_view piece) -> int64_t {
    const std::string_view t = TrimSpace(piece);
    auto n = ParseInt64(t);
    return n && *n > 0 ? *n : 0;
  };
  // For "1,10" the comma is at index 1, which gives "1" and "10". For "3," the size piece is empty
  // and the size error follows.
  const std::string_view number = value.substr(0, comma);
  const std::string_view size = value.substr(comma + 1);
  PageFlag page{positive(number), positive(size)};
  // The number is checked first, so "0,0" reports only the number. The message quotes the piece as
  // typed, spaces included.
  if (page.Number <= 0) return Fail("invalid --page number " + gofmt::Quote(number) + ", want positive integer");
  if (page.Size <= 0) return Fail("invalid --page size " + gofmt::Quote(size) + ", want positive integer");
  return page;
}

std::vector<Shortcut> Shortcuts() {
  std::vector<Shortcut> out;
  // The help texts name accepted values, but of these flags only --page is parsed here; the filter
  // and sort values are passed to the service as given.
  out.push_back(Record(
      "list", "", 0, "Prepare custom model list request parameters",
      {common::StringFlag("search", "Fuzzy search custom models by name, id, or base model display name"),
       common::StringFlag("page", "Pagination as <number,size>, e.g. 1,10"),
       common::StringSliceFlag("base-models", "Filter by foundation model names, comma-separated or repeated"),
       common::StringSliceFlag("base-model-ids", "Filter by foundation model ids, comma-separated or repeated"),
       common::StringSliceFlag("customization-types",
                               "Filter by training type: lora,sft,dpolora,dpo,grpolora,grpo,ppo,opdlora,opd,pretrain"),
       common::StringSliceFlag("supported-customization-types",
                               "Filter by base models supporting these training types"),
       common::StringSliceFlag("source-jobs", "Filter by model customization job ids"),
       common::StringSliceFlag("statuses",
                               "Filter by status: preparation,processing,ready,failed,exporting,exportfailed"),
       common::StringSliceFlag("sources", "Filter by source: import,customization"),
       common::BoolFlag("mine", "Only include custom models created by current SSO sub-user"),
       common::StringFlag("sort-by", "Sort field, default CreateTime"),
       common::StringFlag("sort-order", "Sort order, default Desc")},
      common::BindRun(bindListOptions, runList)));
  out.push_back(
      Record("get", "<id>", 1, "Prepare custom model detail request parameters",
             {common::StringSliceFlag("transform", "Fields to include: id,name,active_endpoints,artifact_types")},
             common::BindRun(bindGetOptions, runGet)));
  out.push_back(Record("upload", "", 0, "Prepare custom model upload request parameters",
                       {common::StringFlag("obx", "OBX URI: obx://<bucket>/<prefix>", true),
                        common::StringFlag("base-model", "Base model id, e.g. orlim-xxx-260515", true),
                        common::StringFlag("name", "Custom model name", true),
                        common::StringFlag("quantization", "Quantization mode", true),
                        common::StringFlag("description", "Description, max 300 chars"),
                        common::BoolFlag("dry-run", "Prepare dry-run upload request")},
                       common::BindRun(bindUploadOptions, runUpload)));
  // Neither flag is needed for the command to run; with both left out the service is still called,
  // with both change marks false.
  out.push_back(Record("update", "<id>", 1, "Prepare custom model update request parameters",
                       {common::StringFlag("name", "New custom model name"),
                        common::StringFlag("description", "New description, max 300 chars")},
                       common::BindRun(bindUpdateOptions, runUpdate)));
  // Declares just --yes, since bindDeleteOptions takes the dry-run setting from the global flags.
  out.push_back(Record("delete", "<id>", 1, "Prepare custom model delete request parameters",
                       {common::BoolFlag("yes", "Confirm deletion")}, common::BindRun(bindDeleteOptions, runDelete)));
  out.push_back(Record("quantize", "<id>", 1, "Prepare custom model quantization request parameters",
                       {common::StringFlag("quantization", "Quantization mode", true),
                        common::StringFlag("description", "Description for the quantized custom model, max 300 chars")},
                       common::BindRun(bindQuantizeOptions, runQuantize)));
  out.push_back(Record("available-quantizations", "<id>", 1, "Prepare custom model available quantization lookup", {},
                       common::BindRun(bindAvailableQuantizationsOptions, runAvailableQuantizations)));
  return out;
}

}  // namespace zarn::custommodelcmd
