// The creation preview of `train finetune create`: the upload of local
// training files that both roads share, the request as it would be sent,
// the unit price and the platform's token count, the cost estimate, the
// block shown before the submit question and the dry run's result.
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>

#include "base/core/strings.h"
#include "base/files/files.h"
#include "base/gofmt/gofmt.h"
#include "base/reflect/record_codec.h"
#include "internal/confirm/confirm.h"
#include "internal/output/exit.h"
#include "internal/service/dataset/dataset.h"
#include "internal/service/pricing/pricing.h"
#include "internal/service/train/train.h"
#include "shortcuts/train/create.h"

namespace zarn::traincmd {

ZARN_RECORD_CODEC(hyperparamPair);
ZARN_RECORD_CODEC(dryRunPricingHint);
ZARN_RECORD_CODEC(dryRunTokenEstimate);
ZARN_RECORD_CODEC(dryRunPriceEstimate);
ZARN_RECORD_CODEC(createDryRunPreview);

namespace {

constexpr std::string_view kObxScheme = "obx://";
// Written as the price source by lookupPricingForPreview and compared again in outputCreateDryRun,
// so both have to use this same text for a missing price to be counted as a failure.
constexpr std::string_view kUnavailable = "unavailable";

// %.4f
std::string fourDecimals(double v) {
  // snprintf cuts a longer text at 63 characters instead of writing past the buffer. Small amounts
  // round down to nothing here: 4.5e-05 gives "0.0000".
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.4f", v);
  return buf;
}

// An estimate without a currency, such as a default-built one, still prints with a unit.
std::string currencyOr(const std::string& currency) { return currency.empty() ? "CNY" : currency; }

}  // namespace

// Works in four steps whose order matters: every path is checked, the question is asked, the files
// are sent, and only then is input rewritten. A bad second path therefore leaves the first file
// unsent, and a failed upload leaves input as it was. Callers run this before computePreview with
// the same input, so that the request is built from the uploaded objects.
Result<std::vector<datasetcmd::UploadedDatasetFile>> prepareCreatePreview(const Ctx& ctx, const common::Deps& deps,
                                                                          train::CreateFinetuneJobInput& input,
                                                                          bool yes) {
  std::vector<datasetcmd::UploadedDatasetFile> none;
  if (input.TrainFiles.empty()) return none;
  for (const auto& path : input.TrainFiles) {
    struct stat st{};
    // stat follows symbolic links, so a link to a directory is refused below as well. It does not
    // prove that the file can be opened for reading.
    if (::stat(path.c_str(), &st) != 0) {
      return Fail(output::ErrValidation("--train-file " + gofmt::Quote(path) + ": " +
                                        store::files::PathError("stat", path, errno).Text()));
    }
    if (S_ISDIR(st.st_mode)) {
      return Fail(output::ErrValidation("--train-file " + gofmt::Quote(path) + " is a directory; pass a file path"));
    }
  }
  // A refusal, or a question that cannot be asked, comes back as an error and ends the run before
  // anything is sent.
  if (Error err =
          confirm::MustConfirm(deps.IO(),
                               "Will upload " + std::to_string(input.TrainFiles.size()) +
                                   " local file(s) to your OBX bucket at mcj-ds/<uuid>/<file>. Continue?",
                               "Files remain in the bucket even if you cancel a later step (no auto-cleanup).", yes)) {
    return Fail(err);
  }
  auto uploaded = datasetcmd::UploadLocalFilesToOBX(ctx, deps, input.TrainFiles);
  if (!uploaded) return Fail(uploaded.error());
  // The job input has room for one bucket only, so the first file's bucket stands for all of them.
  if (!uploaded->empty()) input.TrainOBXBucket = uploaded->front().Bucket;
  // Paths already in the input are dropped, so the list holds exactly the uploaded objects, in the
  // order the upload returned them.
  input.TrainOBXPaths.clear();
  for (const auto& file : *uploaded) input.TrainOBXPaths.push_back(file.Prefix);
  // With the list empty, a second call returns at the top and does not upload the files again.
  input.TrainFiles.clear();
  return uploaded;
}

// The price and token lookups report trouble in their own Note and Source or Status fields, so a
// preview comes back even when both have failed.
Result<createDryRunPreview> computePreview(const Ctx& ctx, const common::Deps& deps,
                                           const train::CreateFinetuneJobInput& input,
                                           const std::vector<datasetcmd::UploadedDatasetFile>& uploaded, bool dry_run) {
  // Built first, so that input the request builder refuses, such as an unknown type, fails before
  // any price or token request is made.
  auto request = train::BuildCreateRequest(input);
  if (!request) return Fail(request.error());
  createDryRunPreview preview;
  preview.DryRun = dry_run;
  preview.Name = request->Name;
  preview.CustomizationType = request->CustomizationType;
  // The type as typed, for example "lora", next to the platform's name for it above,
  // "FinetuneLoRA".
  preview.CustomizationTypeCli = input.Type;
  preview.ModelReference = request->ModelReference;
  preview.Data = request->Data;
  for (const auto& h : request->Hyperparameters) {
    // The list keeps the request's order; the map serves lookups by name, and a repeated name
    // would keep its last value there.
    preview.Hyperparameters.push_back({h.Name, h.Value});
    preview.HyperparametersDict[h.Name] = h.Value;
  }
  preview.SaveModelLimit = request->SaveModelLimit;
  preview.EnableTrajectory = request->EnableTrajectory;
  preview.CustomRlPipeline = request->CustomRlPipeline;
  // The price is one request; the token count waits for the platform's job.
  preview.Pricing = lookupPricingForPreview(ctx, deps, input);
  preview.TokenEstimate = estimateTokensForPreview(ctx, deps, input, uploaded);
  preview.UploadedFiles = uploaded;
  // Both optionals were filled just above, so they can be dereferenced. The dictionary comes from
  // the built request rather than from the input, which is how an epoch count given by --epochs
  // reaches the estimate.
  preview.EstimatedPrice =
      buildEstimatedPriceForPreview(*preview.Pricing, *preview.TokenEstimate, preview.HyperparametersDict);
  if (dry_run) {
    preview.Notes = {
        "--dry-run shows the same preview interactive `create` displays before its submit confirm; pass --yes when "
        "running non-interactively (CI / pipes / agents)",
        "use `--transform data.training_set` to drill into the resolved data config; `--transform "
        "hyperparameters_dict` for the merged super-param map"};
  }
  return preview;
}

// Starts from an "unavailable" hint with a unit price of 0 and replaces it only when a matching
// charge is found. Every other way out adds the reason in Note, and the price of 0 is what makes
// the estimate leave its amount null.
dryRunPricingHint lookupPricingForPreview(const Ctx& ctx, const common::Deps& deps,
                                          const train::CreateFinetuneJobInput& input) {
  dryRunPricingHint hint{.Source = std::string(kUnavailable)};
  if (input.Model.empty()) {
    hint.Note =
        "pricing only available for foundation-model jobs (--model); custom-model jobs (--model-id) inherit pricing "
        "from the underlying base model — query separately";
    return hint;
  }
  if (deps.Factory() == nullptr) {
    hint.Note = "PricingService init: no factory for this command";
    return hint;
  }
  auto service = deps.Factory()->Service<pricing::Service>();
  if (!service) {
    hint.Note = "PricingService init: " + service.error().Text();
    return hint;
  }
  // The request names the model only; the tuning type is matched afterwards on the returned
  // charges.
  const pricing::ListPricingInput in{.ModelName = input.Model};
  auto listed = (*service)->ListPricing(ctx, &in);
  if (!listed) {
    hint.Note = "ListPricing: " + listed.error().Text();
    return hint;
  }
  // A reply without Items counts as an empty list. The loop keeps the temporary vector alive until
  // it ends.
  for (const auto& item : listed->Items.value_or(std::vector<apis::model::ModelChargeItem>{})) {
    // Items with no charge for this type are passed over, and the first charge that is left wins.
    // With an Inference charge at 0.8 followed by a FinetuneLoRATraining charge at 0.004, type
    // "lora" gets 0.004.
    const auto kept = train::filterFinetuneChargeItems(item.ChargeItems, input.Type);
    if (kept.empty()) continue;
    const auto& first = kept.front();
    return {.UnitPrice = first.Price,
            .UnitCode = first.UnitCode,
            .OriginalPrice = first.OriginalPrice,
            .ChargeType = first.Type,
            .Source = "pricing_models_api"};
  }
  hint.Note = "no finetune charge item found for model=" + gofmt::Quote(input.Model) +
              " type=" + gofmt::Quote(input.Type);
  return hint;
}

tokenSource resolveTokenSource(const train::CreateFinetuneJobInput& input) {
  // Only the dataset text is trimmed; the version is passed on as given.
  const std::string dataset(TrimSpace(input.Dataset));
  if (dataset.starts_with(kObxScheme)) {
    const std::string rest = dataset.substr(kObxScheme.size());
    const size_t slash = rest.find('/');
    if (slash == std::string::npos || slash == 0) return {};
    tokenSource out{.Bucket = rest.substr(0, slash)};
    if (slash + 1 < rest.size()) out.Prefixes.push_back(rest.substr(slash + 1));
    return out;
  }
  if (dataset.starts_with("ds-")) return {.DatasetId = dataset, .DatasetVersion = input.DatasetVersion};
  return {};
}

// Picks one source and never adds sources together: the dataset id first, then the object-storage
// address, then the uploaded files. Failures are returned in the record with Status "Failed".
dryRunTokenEstimate estimateTokensForPreview(const Ctx& ctx, const common::Deps& deps,
                                             const train::CreateFinetuneJobInput& input,
                                             const std::vector<datasetcmd::UploadedDatasetFile>& uploaded) {
  if (input.Model.empty()) {
    // Status stays empty here, so the dry run does not list this as a failure.
    return {.Source = std::string(kUnavailable),
            .Note = "EstimateToken requires --model (custom-model jobs need to query token count separately)"};
  }
  dataset::EstimateAndPollTokensInput in;
  dryRunTokenEstimate out;
  const tokenSource source = resolveTokenSource(input);
  if (!source.DatasetId.empty()) {
    out.Source = "dataset_meta";
    in.DatasetId = source.DatasetId;
    in.DatasetVersionId = source.DatasetVersion;
  } else if (!source.Bucket.empty() && !source.Prefixes.empty()) {
    out.Source = "obx_uri";
    in.ObxBucket = source.Bucket;
    in.ObxPrefixes = source.Prefixes;
  } else if (!uploaded.empty()) {
    out.Source = "uploaded_local";
    in.ObxBucket = uploaded.front().Bucket;
    for (const auto& file : uploaded) in.ObxPrefixes.push_back(file.Prefix);
  } else {
    // This also leaves Status empty: nothing was asked, so nothing failed.
    return {.Source = "skipped_unknown_input",
            .Note = "no recognized training input (--train-dataset / --dataset obx:// / --train-obx-uri / "
                    "--train-file)"};
  }
  in.ModelName = input.Model;
  in.ModelVersion = input.ModelVersion;
  in.FinetuneType = train::customizationTypeWireFor(input.Type);

  // Both arms have the same Result type, so a null factory turns into an ordinary failed Result
  // and shares the branch below.
  Result<std::shared_ptr<dataset::Service>> service =
      deps.Factory() != nullptr ? deps.Factory()->Service<dataset::Service>()
                                : Result<std::shared_ptr<dataset::Service>>(Fail("no factory for this command"));
  if (!service) {
    // outputCreateDryRun looks for exactly this word.
    out.Status = "Failed";
    out.Note = "DatasetService init: " + service.error().Text();
    return out;
  }
  // Filled before the call, so a failed count still shows which data was meant. Only the first
  // prefix is shown, even when several are counted.
  out.Bucket = in.ObxBucket;
  if (!in.ObxPrefixes.empty()) out.Prefix = in.ObxPrefixes.front();
  auto counted = (*service)->EstimateAndPollTokens(ctx, &in);
  if (!counted) {
    out.Status = "Failed";
    out.Note = counted.error().Text();
    return out;
  }
  out.Status = counted->Status;
  out.JobId = counted->JobId;
  out.Tokens = counted->Tokens;
  out.Lines = counted->Lines;
  out.Note = counted->Message;
  return out;
}

int64_t epochFromHyperparameters(const std::map<std::string, std::string>& hyperparameters) {
  auto it = hyperparameters.find("epoch");
  if (it == hyperparameters.end()) {
    // The map is ordered by bytes and capitals sort first, so "EPOCH" is found before "Epoch".
    it = std::find_if(hyperparameters.begin(), hyperparameters.end(),
                      [](const auto& entry) { return EqualFoldASCII(entry.first, "epoch"); });
  }
  if (it == hyperparameters.end()) return 1;
  const auto epoch = ParseInt64(TrimSpace(it->second));
  // "three", "0" and "-2" all become 1, so the estimate is never multiplied by zero or a negative
  // count.
  return epoch && *epoch > 0 ? *epoch : 1;
}

// Fills in as much of the formula as is known. The price is tested first, so when both values are
// missing the note speaks of the price.
dryRunPriceEstimate buildEstimatedPriceForPreview(const dryRunPricingHint& pricing,
                                                  const dryRunTokenEstimate& tokens,
                                                  const std::map<std::string, std::string>& hyperparameters) {
  dryRunPriceEstimate out{.Formula = "max(token_count, 1000) * <unit_price> * epoch / 1000", .Currency = "CNY"};
  const int64_t epoch = epochFromHyperparameters(hyperparameters);
  if (pricing.UnitPrice <= 0) {
    out.Note = "amount=null because unit_price unavailable (see pricing.note)";
    return out;
  }
  const std::string price = gofmt::FormatFloatV(pricing.UnitPrice);
  if (tokens.Tokens <= 0) {
    out.Formula = "max(<token_count>, 1000) * " + price + " * " + std::to_string(epoch) + " / 1000 (unit=" +
                  pricing.UnitCode + ")";
    out.Note = "amount=null because token_count was not produced (see token_estimate.note)";
    return out;
  }
  // The count is raised to at least 1000 tokens: 10 tokens at 0.004 for one epoch cost 1000 *
  // 0.004 * 1 / 1000 = 0.004. Working in double keeps the product from overflowing an integer.
  const double amount =
      std::max(static_cast<double>(tokens.Tokens), 1000.0) * pricing.UnitPrice * static_cast<double>(epoch) / 1000;
  // Amount keeps its full precision; only the text in Formula is rounded to four decimals.
  out.Amount = amount;
  out.Formula = "max(" + std::to_string(tokens.Tokens) + ", 1000) * " + price + " * " + std::to_string(epoch) +
                " / 1000 = " + fourDecimals(amount);
  return out;
}

std::string formatPreviewCost(const createDryRunPreview& preview) {
  if (preview.EstimatedPrice && preview.EstimatedPrice->Amount) {
    return currencyOr(preview.EstimatedPrice->Currency) + " " + fourDecimals(*preview.EstimatedPrice->Amount);
  }
  return "unavailable (see preview output above)";
}

void printPreviewSummary(std::ostream& w, const createDryRunPreview& preview) {
  // Missing parts become empty records, which print as unavailable with an empty reason.
  const dryRunTokenEstimate tokens = preview.TokenEstimate.value_or(dryRunTokenEstimate{});
  const dryRunPricingHint pricing = preview.Pricing.value_or(dryRunPricingHint{});
  const dryRunPriceEstimate estimate = preview.EstimatedPrice.value_or(dryRunPriceEstimate{});
  w << "── Cost preview ──\n";
  if (!preview.UploadedFiles.empty()) {
    w << "  uploaded:    " << preview.UploadedFiles.size() << " file(s) → bucket=" << preview.UploadedFiles.front().Bucket
      << "\n";
  }
  if (tokens.Tokens > 0) {
    w << "  tokens:      " << tokens.Tokens << " (lines=" << tokens.Lines << ")\n";
  } else {
    w << "  tokens:      unavailable (" << tokens.Note << ")\n";
  }
  if (pricing.UnitPrice > 0) {
    w << "  unit price:  " << gofmt::FormatFloatV(pricing.UnitPrice) << " per " << pricing.UnitCode << " ("
      << pricing.ChargeType << ")\n";
  } else {
    w << "  unit price:  unavailable (" << pricing.Note << ")\n";
  }
  w << "  formula:     " << estimate.Formula << "\n";
  if (estimate.Amount) w << "  total:       " << currencyOr(estimate.Currency) << " " << fourDecimals(*estimate.Amount) << "\n";
  w << "──────────────────\n";
  // Pushes the block out before the caller goes on to its question.
  w.flush();
}

// Takes input by value, because prepareCreatePreview rewrites it and the caller's copy should stay
// unchanged.
Error outputCreateDryRun(const Ctx& ctx, const common::Deps& deps, train::CreateFinetuneJobInput input, bool yes) {
  auto uploaded = prepareCreatePreview(ctx, deps, input, yes);
  if (!uploaded) return uploaded.error();
  auto preview = computePreview(ctx, deps, input, *uploaded, true);
  if (!preview) return preview.error();
  std::vector<std::string> failures;
  if (preview->TokenEstimate && preview->TokenEstimate->Status == "Failed") failures.push_back("token_estimate");
  // A job on a custom model has no price of its own to look up, so a missing one counts only when
  // no model id was given.
  if (input.ModelId.empty() && preview->Pricing && preview->Pricing->Source == kUnavailable) {
    failures.push_back("pricing");
  }
  if (!failures.empty()) {
    preview->DryRunStatus = "failed";
    preview->DryRunFailures = failures;
  }
  // A failure to print takes precedence over the exit code for failed lookups.
  if (Error err = deps.Out(*preview)) return err;
  // The preview is the answer; the exit code alone tells that parts failed.
  if (!failures.empty()) return output::NewExitError(1, std::nullopt);
  return {};
}

}  // namespace zarn::traincmd
