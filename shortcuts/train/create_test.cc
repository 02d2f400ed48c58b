/*
 * Checks the creation preview, the flag parsing and the whole `train finetune create` command
 * without a real platform. The first tests call the preview and parsing functions directly with
 * tables of cases. The command tests build a CreateRun, script the platform's replies by action
 * name, run one command line, and then compare the output streams, the returned error and the
 * recorded calls. Uploads and token counts go to recording doubles held by CreateFactory, while
 * prices, model checks and job creation pass through the scripted invoker. Replies have to be
 * scripted before Run, and each CreateRun serves a single command.
 */
#include "shortcuts/train/create.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include "base/httpx/httpx.h"
#include "internal/apis/testing_fakes.h"
#include "internal/cmdutil/fixed_factory.h"
#include "internal/output/exit.h"
#include "internal/service/dataset/dataset.h"
#include "internal/service/obx/obx.h"
#include "shortcuts/train/train.h"
#include "tests/common/temp_home.h"

namespace zarn::traincmd {
namespace {

using nlohmann::json;

// --- The estimate ---

TEST(CreatePreview, EstimateFollowsPriceTokensAndEpoch) {
  // With priced, 2500 tokens and 3 epochs give 2500 * 0.004 * 3 / 1000 = 0.03. The unpriced hint
  // has a unit price of 0, which is what the function tests; it does not read Source.
  const dryRunPricingHint priced{.UnitPrice = 0.004, .UnitCode = "1k_tokens", .Source = "pricing_models_api"};
  const dryRunPricingHint unpriced{.Source = "unavailable", .Note = "no item"};
  // A case without an amount expects null, not zero. The rows cover the 1000-token minimum (10
  // tokens cost as much as 1000), epoch values that fall back to 1, names that differ in case, and
  // a price so small that 4.5e-05 prints as 0.0000 while the amount keeps its value.
  struct Case {
    dryRunPricingHint pricing;
    int64_t tokens;
    std::map<std::string, std::string> hyper;
    std::optional<double> amount;
    std::string formula;
    std::string note;
  } cases[] = {
      {priced, 2500, {{"epoch", "3"}}, 0.03, "max(2500, 1000) * 0.004 * 3 / 1000 = 0.0300", ""},
      {priced, 10, {}, 0.004, "max(10, 1000) * 0.004 * 1 / 1000 = 0.0040", ""},
      {priced, 2000, {{"epoch", "0"}}, 0.008, "max(2000, 1000) * 0.004 * 1 / 1000 = 0.0080", ""},
      {priced, 2000, {{"epoch", "-2"}}, 0.008, "max(2000, 1000) * 0.004 * 1 / 1000 = 0.0080", ""},
      {priced, 2000, {{"epoch", "three"}}, 0.008, "max(2000, 1000) * 0.004 * 1 / 1000 = 0.0080", ""},
      {priced, 2000, {{"EPOCH", " 2 "}}, 0.016, "max(2000, 1000) * 0.004 * 2 / 1000 = 0.0160", ""},
      // The exact name wins over one that differs in case, whichever sorts first.
      {priced, 2000, {{"Epoch", "5"}, {"epoch", "2"}}, 0.016, "max(2000, 1000) * 0.004 * 2 / 1000 = 0.0160", ""},
      {{.UnitPrice = 1.5e-05, .UnitCode = "token", .Source = "pricing_models_api"},
       3000,
       {},
       4.5e-05,
       "max(3000, 1000) * 1.5e-05 * 1 / 1000 = 0.0000",
       ""},
      {priced, 0, {{"epoch", "2"}}, std::nullopt, "max(<token_count>, 1000) * 0.004 * 2 / 1000 (unit=1k_tokens)",
       "amount=null because token_count was not produced (see token_estimate.note)"},
      {unpriced, 2500, {}, std::nullopt, "max(token_count, 1000) * <unit_price> * epoch / 1000",
       "amount=null because unit_price unavailable (see pricing.note)"},
  };
  for (const Case& c : cases) {
    // The function reads only Tokens from the estimate, so the source given here has no influence
    // on the result.
    const auto out = buildEstimatedPriceForPreview(c.pricing, {.Source = "obx_uri", .Tokens = c.tokens}, c.hyper);
    EXPECT_EQ(out.Formula, c.formula);
    EXPECT_EQ(out.Note, c.note) << c.formula;
    EXPECT_EQ(out.Currency, "CNY");
    // Stops the test on a mismatch, so the dereference below cannot touch an empty optional.
    ASSERT_EQ(out.Amount.has_value(), c.amount.has_value()) << c.formula;
    if (c.amount) {
      // Compares within a few units of the last place, since products such as 2500 * 0.004 * 3 are
      // not exact in binary.
      EXPECT_DOUBLE_EQ(*out.Amount, *c.amount) << c.formula;
    }
  }
}

// A complete preview whose amount the caller chooses. The formula is fixed text and does not
// follow the amount.
createDryRunPreview PreviewWith(std::optional<double> amount) {
  createDryRunPreview p;
  p.Pricing = dryRunPricingHint{.UnitPrice = 0.004, .UnitCode = "1k_tokens", .ChargeType = "FinetuneLoRATraining",
                                .Source = "pricing_models_api"};
  p.TokenEstimate = dryRunTokenEstimate{.Source = "uploaded_local", .Tokens = 2500, .Lines = 40};
  // Currency is empty, so the "CNY" expected in the output has to come from the fallback and not
  // from the record.
  p.EstimatedPrice = dryRunPriceEstimate{.Formula = "max(2500, 1000) * 0.004 * 3 / 1000 = 0.0300",
                                         .Amount = amount, .Currency = ""};
  // The summary uses the number of entries and the first entry's bucket; the object names do not
  // appear in it.
  p.UploadedFiles = {{"a.jsonl", "bkt", "mcj-ds/u/a.jsonl", 3}, {"b.jsonl", "bkt", "mcj-ds/v/b.jsonl", 4}};
  return p;
}

TEST(CreatePreview, SummaryBlockAndCostText) {
  std::ostringstream full;
  printPreviewSummary(full, PreviewWith(0.03));
  // Compared as a whole, so a change in spacing, line order or the closing rule shows up here.
  EXPECT_EQ(full.str(),
            "── Cost preview ──\n"
            "  uploaded:    2 file(s) → bucket=bkt\n"
            "  tokens:      2500 (lines=40)\n"
            "  unit price:  0.004 per 1k_tokens (FinetuneLoRATraining)\n"
            "  formula:     max(2500, 1000) * 0.004 * 3 / 1000 = 0.0300\n"
            "  total:       CNY 0.0300\n"
            "──────────────────\n");
  EXPECT_EQ(formatPreviewCost(PreviewWith(0.03)), "CNY 0.0300");

  // No uploaded files and no amount: the block has to leave out the "uploaded" and "total" lines
  // altogether, while the two lookups print their reasons in brackets.
  createDryRunPreview unknown;
  unknown.Pricing = dryRunPricingHint{.Source = "unavailable", .Note = "ListPricing: down"};
  unknown.TokenEstimate = dryRunTokenEstimate{.Source = "unavailable", .Note = "needs --model"};
  unknown.EstimatedPrice = dryRunPriceEstimate{.Formula = "f"};
  std::ostringstream bare;
  printPreviewSummary(bare, unknown);
  EXPECT_EQ(bare.str(),
            "── Cost preview ──\n"
            "  tokens:      unavailable (needs --model)\n"
            "  unit price:  unavailable (ListPricing: down)\n"
            "  formula:     f\n"
            "──────────────────\n");
  // The short cost text points back to the block, because the reasons are printed only there.
  EXPECT_EQ(formatPreviewCost(unknown), "unavailable (see preview output above)");
}

TEST(CreatePreview, TokenSourceOfTheTrainingInput) {
  // The rows cover the edges of the address: a bucket followed by a bare slash keeps the bucket
  // without a prefix, while no slash at all or an empty bucket gives nothing. Blanks around the
  // dataset are trimmed but " dsv-1" keeps its own, a version given with an address is dropped,
  // and the scheme in capitals is not recognized.
  struct Case {
    std::string dataset;
    std::string version;
    tokenSource want;
  } cases[] = {
      {"obx://bkt/data/train.jsonl", "v", {.Bucket = "bkt", .Prefixes = {"data/train.jsonl"}}},
      {"  obx://bkt/p  ", "", {.Bucket = "bkt", .Prefixes = {"p"}}},
      {"obx://bkt/", "", {.Bucket = "bkt"}},
      {"obx://bkt", "", {}},
      {"obx:///p", "", {}},
      {" ds-1 ", " dsv-1", {.DatasetId = "ds-1", .DatasetVersion = " dsv-1"}},
      {"OBX://bkt/p", "", {}},
      {"", "", {}},
  };
  for (const Case& c : cases) {
    train::CreateFinetuneJobInput in;
    in.Dataset = c.dataset;
    in.DatasetVersion = c.version;
    const tokenSource got = resolveTokenSource(in);
    EXPECT_EQ(got.DatasetId, c.want.DatasetId) << c.dataset;
    // For an address this has to be empty even though the first row sets a version of "v".
    EXPECT_EQ(got.DatasetVersion, c.want.DatasetVersion) << c.dataset;
    EXPECT_EQ(got.Bucket, c.want.Bucket) << c.dataset;
    EXPECT_EQ(got.Prefixes, c.want.Prefixes) << c.dataset;
  }
}

// --- Flags to the job description ---

TEST(CreateInput, FlagsThatDoNotParse) {
  // Declared before the table, because the lambdas and expected texts below use its path and have
  // to find it alive while the loop runs.
  store::files::TempHome dir;
  const std::string file = dir.path() + "/h.json";
  // The temporary stream closes at the end of this statement, so the content is on disk before the
  // parser opens the file.
  std::ofstream(file) << R"({"epoch": 3})";
  // Each row changes one flag and gives the exact message. The hyperparameters text fails in the
  // same way whether it is typed or read through "@", and a missing file names its path. A seed
  // has to be a whole number; a ratio may be neither hexadecimal nor infinite, and the message
  // quotes it without the surrounding blanks.
  struct Case {
    std::function<void(CreateOptions&)> change;
    std::string want;
  } cases[] = {
      {[](CreateOptions& o) { o.hyperparameters = R"({"epoch": 3})"; },
       "--hyperparameters: invalid JSON dict (values must be strings): json: cannot unmarshal number into Go value "
       "of type string"},
      {[&](CreateOptions& o) { o.hyperparameters = "@" + file; },
       "--hyperparameters: invalid JSON dict (values must be strings): json: cannot unmarshal number into Go value "
       "of type string"},
      {[](CreateOptions& o) { o.hyperparameters = "[]"; },
       "--hyperparameters: invalid JSON dict (values must be strings): json: cannot unmarshal array into Go value of "
       "type map[string]string"},
      {[&](CreateOptions& o) { o.hyperparameters = "@" + dir.path() + "/none.json"; },
       "--hyperparameters @" + dir.path() + "/none.json: open " + dir.path() +
           "/none.json: no such file or directory"},
      {[](CreateOptions& o) { o.pipeline = "[1]"; },
       "--pipeline: invalid JSON object: json: cannot unmarshal array into Go value of type "
       "map[string]interface {}"},
      {[](CreateOptions& o) { o.shuffle_random_seed = "1.5"; }, "--shuffle-random-seed: invalid integer \"1.5\""},
      {[](CreateOptions& o) { o.max_invalid_records_ratio = " 0x1p-2 "; },
       "--max-invalid-records-ratio: invalid float \"0x1p-2\""},
      {[](CreateOptions& o) { o.max_invalid_records_ratio = "inf"; },
       "--max-invalid-records-ratio: invalid float \"inf\""},
  };
  for (const Case& c : cases) {
    // Fresh options for each row, so that only the changed flag can be the cause of the error.
    CreateOptions o;
    c.change(o);
    auto in = parseCreateInput(o);
    ASSERT_FALSE(in) << c.want;
    EXPECT_EQ(in.error().Text(), c.want);
    // These errors carry no exit code or type of their own, which is why CreateDetail shows them
    // as "plain:" in the command tests.
    EXPECT_EQ(output::AsExitError(in.error()), nullptr) << c.want;
  }
}

TEST(CreateInput, SourcesSeedAndRatio) {
  // The four texts are the training source and version, then the validation source and version.
  struct Case {
    std::function<void(CreateOptions&)> change;
    std::string dataset, version, validation, validation_version;
  } cases[] = {
      {[](CreateOptions& o) {
         // All the training flags compete here. The address wins, and neither of the two versions
         // may stay attached to it.
         o.train_obx_uri = "obx://b/p";
         o.train_dataset = "ds-1";
         o.train_dataset_version = "dsv-1";
         o.dataset_version = "dsv-0";
       },
       "obx://b/p", "", "", ""},
      {[](CreateOptions& o) {
         // The dataset alias beats the legacy flag. Its version is only blanks and counts as
         // unset, so the legacy "dsv-0" is used with "ds-1".
         o.dataset = "ds-legacy";
         o.train_dataset = "ds-1";
         o.train_dataset_version = "  ";
         o.dataset_version = "dsv-0";
       },
       "ds-1", "dsv-0", "", ""},
      {[](CreateOptions& o) {
         // The legacy flags still work alone, and the validation id takes its version from
         // --validation-dataset-version.
         o.dataset = "ds-legacy";
         o.dataset_version = "dsv-0";
         o.validation_dataset_id = "ds-v";
         o.validation_dataset_version = "dsv-v";
       },
       "ds-legacy", "dsv-0", "ds-v", "dsv-v"},
      {[](CreateOptions& o) {
         // A blank address does not win over the dataset alias, and that alias may itself hold an
         // object-storage address.
         o.validation_dataset = "obx://x/y";
         o.validation_obx_uri = " ";
       },
       "", "", "obx://x/y", ""},
  };
  for (const Case& c : cases) {
    CreateOptions o;
    c.change(o);
    auto in = parseCreateInput(o);
    // Asserted first, because the checks below read through the result.
    ASSERT_TRUE(in) << in.error().Text();
    EXPECT_EQ(in->Dataset, c.dataset);
    EXPECT_EQ(in->DatasetVersion, c.version);
    EXPECT_EQ(in->ValidationDataset, c.validation);
    EXPECT_EQ(in->ValidationDatasetVersion, c.validation_version);
  }

  // One set of values that do parse: blanks around the seed, a ratio with a sign and an exponent
  // ("+1e-2" is 0.01), a hyperparameter with an empty value, and a nested pipeline object.
  CreateOptions o;
  o.shuffle_random_seed = " 0 ";
  o.max_invalid_records_ratio = "+1e-2";
  o.hyperparameters = R"({"batch_size":"8","lr":""})";
  o.pipeline = R"({"rollout":{"n":4}})";
  auto in = parseCreateInput(o);
  ASSERT_TRUE(in) << in.error().Text();
  // A seed of 0 is a real seed and has to stay distinct from no seed, which is checked with
  // default options further down.
  EXPECT_EQ(in->ShuffleRandomSeed, std::optional<int64_t>(0));
  EXPECT_DOUBLE_EQ(in->MaxInvalidRecordsRatio, 0.01);
  // The empty "lr" is kept as an entry rather than dropped.
  EXPECT_EQ(in->Hyperparameters, (std::map<std::string, std::string>{{"batch_size", "8"}, {"lr", ""}}));
  // Pipeline values stay JSON, so the number 4 is not turned into text as hyperparameters would
  // require.
  EXPECT_EQ(json(in->Pipeline), json({{"rollout", {{"n", 4}}}}));
  auto unset = parseCreateInput({});
  ASSERT_TRUE(unset);
  EXPECT_FALSE(unset->ShuffleRandomSeed.has_value());
  EXPECT_TRUE(unset->Hyperparameters.empty());
}

// --- The command over fakes ---

// Uploads that keep what they were given.
class RecordingUploads final : public obxupload::Service {
 public:
  // Reads the body to its end, so a local file that cannot be read fails the upload here and
  // leaves no entry. Successful uploads are noted as "bucket/key", a form the upload test later
  // takes apart.
  Result<obxupload::PutResult> Put(const Ctx&, const obxupload::PutInput& in) override {
    auto body = httpx::ReadAll(*in.Body);
    if (!body) return Fail(body.error());
    objects.push_back(in.Object.Bucket + "/" + in.Object.Key);
    return obxupload::PutResult{"e", "r", 200};
  }
  // The multipart calls all fail, so a small test file that took that road instead of a single Put
  // would break its test.
  Error AbortMultipart(const Ctx&, const obxupload::AbortMultipartInput&) override { return Error::New("unused"); }
  Result<obxupload::PutResult> CompleteMultipart(const Ctx&, const obxupload::CompleteMultipartInput&) override {
    return Fail("unused");
  }
  Result<obxupload::UploadHandle> InitMultipart(const Ctx&, const obxupload::InitMultipartInput&) override {
    return Fail("unused");
  }
  Result<obxupload::PartETag> UploadPart(const Ctx&, const obxupload::UploadPartInput&) override {
    return Fail("unused");
  }
  std::vector<std::string> objects;
};

// A token count that answers at once; the upload bucket is the real one.
class CountingDatasets final : public dataset::Service {
 public:
  // Notes the request even when the answer is a failure, so a test can check both what was asked
  // and how often.
  Result<dataset::EstimateAndPollTokensOutput> EstimateAndPollTokens(
      const Ctx&, const dataset::EstimateAndPollTokensInput* in) override {
    asked.push_back(*in);
    return answer;
  }
  Result<dataset::ResolveUploadBucketOutput> ResolveUploadBucket(const Ctx& ctx,
                                                                 const dataset::ResolveUploadBucketInput* in) override {
    // Delegating to the real service keeps its naming rule under test: the upload test expects the
    // bucket name that the rule makes from the configuration.
    return dataset::NewService(nullptr)->ResolveUploadBucket(ctx, in);
  }
  // Succeeds with 2500 tokens in 40 lines unless a test assigns something else before Run. The
  // last field, the message, is empty, so no note appears in the result.
  Result<dataset::EstimateAndPollTokensOutput> answer =
      dataset::EstimateAndPollTokensOutput{"dsj-1", "Succeed", 2500, 40, ""};
  std::vector<dataset::EstimateAndPollTokensInput> asked;
};

// A factory whose upload and dataset services are the recording doubles.
struct CreateFactory final : cmdutil::FixedFactory {
  // The factory hands these same objects to the command and keeps them as members, so a test can
  // read afterwards what the command passed to them.
  std::shared_ptr<RecordingUploads> uploads = std::make_shared<RecordingUploads>();
  std::shared_ptr<CountingDatasets> datasets = std::make_shared<CountingDatasets>();
  CreateFactory() { services.Give<obxupload::Service>(uploads).Give<dataset::Service>(datasets); }
};

// The Inference charge stands first and costs 0.8, so a lookup that did not filter by tuning type
// would be caught by its wrong unit price.
const json kCharges = {
    {"Result",
     {{"TotalCount", 1},
      {"Items",
       {{{"FoundationModelName", "m"},
         {"ChargeItems",
          {{{"Price", 0.8}, {"UnitCode", "1k_tokens"}, {"Type", "Inference"}},
           {{"Price", 0.004}, {"UnitCode", "1k_tokens"}, {"Type", "FinetuneLoRATraining"}}}}}}}}}};

// Everything one command run needs. The root command is given the addresses of out and err, so the
// object has to stay where it was built.
struct CreateRun {
  store::files::TempHome home;
  std::shared_ptr<CreateFactory> factory = std::make_shared<CreateFactory>();
  std::shared_ptr<apis::ScriptedInvoker> invoker = std::make_shared<apis::ScriptedInvoker>();
  std::unique_ptr<cmdtree::Command> root = std::make_unique<cmdtree::Command>("zarncli", "root");
  std::ostringstream out;
  std::ostringstream err;

  // Input is what the user types at a question, and terminal decides whether a question can be
  // asked at all. By default there is no terminal, as in a pipe.
  explicit CreateRun(std::string input = {}, bool terminal = false) {
    // Account, region and project end up in the upload bucket's name,
    // "zarn-auto-2100-cn-shanghai-default", and the region also in the console link.
    core::CliConfig cfg;
    cfg.APIKey = "k";
    cfg.AccountID = "2100";
    cfg.Region = "cn-shanghai";
    cfg.ProjectName = "default";
    factory->config = cfg;
    factory->env.home = home.path();
    factory->invoker = cmdutil::PlatformClient(invoker);
    factory->io = tui::IOStreams::FromStrings(std::move(input));
    factory->io->SetTTY(terminal, terminal, terminal);
    root->SetOut(&out);
    root->SetErr(&err);
    // The global flags go on the root command and write into the factory's globals; this is where
    // --dry-run comes from in the tests below.
    cmdutil::RegisterGlobalFlags(root->PersistentFlags(), *factory->globals);
    common::RegisterAll(*root, Shortcuts(), common::FactoryBinding(factory));
  }
  // Puts the command path, a name and the type "lora" in front, so the cases list only what
  // matters to them. A test that needs another type calls root->Execute itself.
  Error Run(std::vector<std::string> args) {
    std::vector<std::string> all = {"train", "finetune", "create", "--name", "job", "--type", "lora"};
    all.insert(all.end(), args.begin(), args.end());
    return root->Execute(all);
  }
  // Writes a one-line training file under the temporary home and returns its full path. The stream
  // is closed before the return, so the upload sees the complete content.
  std::string File(const std::string& name) {
    const std::string p = home.path() + "/" + name;
    std::ofstream(p) << "{\"messages\":[]}\n";
    return p;
  }
  // The model is open for the account.
  void ModelOpen() {
    // Used by the tests that go past the preview with --model. Dry runs with --model and runs with
    // --model-id do without this reply.
    invoker->On("GetModelChargeItem", {{"Result", {{"FoundationModelName", "m"}, {"State", "Available"}}}});
  }
};

// Folds an error into one line for comparison: the exit code, type and message, as in "2
// validation: ...", or "plain: " and the text when there is no exit error or it has no detail.
std::string CreateDetail(const Error& err) {
  const output::ExitError* ee = output::AsExitError(err);
  if (ee == nullptr || !ee->Detail) return "plain: " + err.Text();
  return std::to_string(ee->Code) + " " + ee->Detail->Type + ": " + ee->Detail->Message;
}

TEST(CreateCommand, CreatesAfterThePreviewWithYes) {
  CreateRun run;
  run.ModelOpen();
  run.invoker->On("ListModelChargeItems", kCharges);
  run.invoker->On("CreateModelCustomizationJob", {{"Result", {{"Id", "mcj-1"}}}});
  // The epochs flag is given next to a hyperparameters object that has no epoch, so the two have
  // to be merged before the estimate and the request.
  ASSERT_FALSE(run.Run({"--model", "m", "--model-version", "1", "--dataset", "obx://b/train.jsonl", "--epochs", "3",
                        "--hyperparameters", R"({"batch_size":"8"})", "--yes"}));
  // The whole of stdout has to parse as this one object; the preview goes to stderr, so scripts
  // can read the result without filtering.
  EXPECT_EQ(json::parse(run.out.str()),
            json({{"id", "mcj-1"},
                  {"url", "https://console.halvex.example/zarn/region:zarn+cn-shanghai/finetune/detail?Id=mcj-1"}}));
  EXPECT_EQ(run.err.str(),
            "── Cost preview ──\n"
            "  tokens:      2500 (lines=40)\n"
            "  unit price:  0.004 per 1k_tokens (FinetuneLoRATraining)\n"
            "  formula:     max(2500, 1000) * 0.004 * 3 / 1000 = 0.0300\n"
            "  total:       CNY 0.0300\n"
            "──────────────────\n");
  const auto sent = run.invoker->CallsTo("CreateModelCustomizationJob");
  ASSERT_EQ(sent.size(), 1u);
  // The merged pairs are sent in name order, with the epoch count as text.
  EXPECT_EQ(sent[0].body["Hyperparameters"],
            json({{{"Name", "batch_size"}, {"Value", "8"}}, {{"Name", "epoch"}, {"Value", "3"}}}));
  EXPECT_EQ(sent[0].body["CustomizationType"], "FinetuneLoRA");
  EXPECT_EQ(sent[0].body["Data"]["TrainingSet"], json({{"ObxBucket", "b"}, {"ObxPaths", {"train.jsonl"}}}));
  // One entry proves that the count was asked for only once during the run.
  ASSERT_EQ(run.factory->datasets->asked.size(), 1u);
  // The count is asked with the platform's type name, not with the "lora" that was typed.
  EXPECT_EQ(run.factory->datasets->asked[0].FinetuneType, "FinetuneLoRA");
  EXPECT_EQ(run.factory->datasets->asked[0].ObxPrefixes, std::vector<std::string>{"train.jsonl"});
  // The price is asked for the model alone.
  EXPECT_EQ(run.invoker->CallsTo("ListModelChargeItems")[0].body["Filter"],
            json({{"FoundationModelNames", {"m"}}}));
}

TEST(CreateCommand, QuestionsWithoutYes) {
  {
    // No terminal: the preview is shown, then the question cannot be asked.
    CreateRun run;
    run.ModelOpen();
    run.invoker->On("ListModelChargeItems", kCharges);
    EXPECT_EQ(CreateDetail(run.Run({"--model", "m", "--model-version", "1", "--dataset", "obx://b/p"})),
              "2 requires_confirmation: this operation requires confirmation");
    // No epoch is given, so 1 is used: 2500 * 0.004 * 1 / 1000 = 0.01.
    EXPECT_NE(run.err.str().find("total:       CNY 0.0100"), std::string::npos) << run.err.str();
    // The refusal has to come before the job is created.
    EXPECT_TRUE(run.invoker->CallsTo("CreateModelCustomizationJob").empty());
  }
  {
    // A custom model is neither opened nor priced, and the question still comes.
    CreateRun run("n\n", true);
    EXPECT_EQ(CreateDetail(run.Run({"--model-id", "cm-1", "--dataset", "obx://b/p"})), "1 cancelled: operation cancelled");
    // The question is written to the factory's own error stream, not to the command's err, so it
    // is looked for there.
    EXPECT_NE(run.factory->io->ErrText().find("Submit finetune job? Estimated cost: unavailable (see preview output "
                                              "above)"),
              std::string::npos)
        << run.factory->io->ErrText();
    // No call of any kind: neither the price nor the model state is asked for with a model id, and
    // declining leaves the job unsent.
    EXPECT_TRUE(run.invoker->Calls().empty());
    EXPECT_TRUE(run.factory->datasets->asked.empty());
  }
}

TEST(CreateCommand, TrainFilesAreUploadedBeforeTheRequestIsBuilt) {
  {
    CreateRun run;
    const std::string file = run.File("a.jsonl");
    // Without --yes and without a terminal, the question about the upload is the one that stops
    // the run.
    EXPECT_EQ(CreateDetail(run.Run({"--model-id", "cm-1", "--train-file", file})),
              "2 requires_confirmation: this operation requires confirmation");
    EXPECT_TRUE(run.factory->uploads->objects.empty());
  }
  {
    CreateRun run;
    run.invoker->On("CreateModelCustomizationJob", {{"Result", {{"Id", "mcj-2"}}}});
    const std::string file = run.File("a.jsonl");
    ASSERT_FALSE(run.Run({"--model-id", "cm-1", "--train-file", file, "--yes"}));
    ASSERT_EQ(run.factory->uploads->objects.size(), 1u);
    const std::string bucket = "zarn-auto-2100-cn-shanghai-default";
    // Recorded as "bucket/key". The part under mcj-ds/ is not known in advance, so the test checks
    // the beginning and takes the rest from the record.
    const std::string object = run.factory->uploads->objects[0];
    ASSERT_TRUE(object.starts_with(bucket + "/mcj-ds/")) << object;
    const auto sent = run.invoker->CallsTo("CreateModelCustomizationJob");
    ASSERT_EQ(sent.size(), 1u);
    // Skipping the bucket's length plus one for the slash leaves the object key, which has to be
    // the path sent with the job.
    EXPECT_EQ(sent[0].body["Data"]["TrainingSet"],
              json({{"ObxBucket", bucket}, {"ObxPaths", {object.substr(bucket.size() + 1)}}}));
    EXPECT_EQ(sent[0].body["ModelReference"], json({{"CustomModelId", "cm-1"}}));
    EXPECT_NE(run.err.str().find("  uploaded:    1 file(s) → bucket=" + bucket + "\n"), std::string::npos);
  }
  {
    // The type is checked when the request is built, after the upload.
    CreateRun run;
    const std::string file = run.File("a.jsonl");
    // Calls the root command directly, because Run would fix the type to "lora". Types are
    // case-sensitive, so "SFT" is refused although "sft" is in the list.
    EXPECT_EQ(CreateDetail(run.root->Execute({"train", "finetune", "create", "--name", "j", "--type", "SFT", "--model-id",
                                        "cm-1", "--train-file", file, "--yes"})),
              "2 validation: unsupported type \"SFT\", must be one of: dpo, dpo-lora, grpo, grpo-lora, lora, opd, "
              "opd-lora, ppo, pt, sft");
    // One object is already in the bucket when the type is refused, which pins down the order of
    // the two steps.
    EXPECT_EQ(run.factory->uploads->objects.size(), 1u);
  }
  // Covers the two path errors, a folder and a file that does not exist.
  for (const bool folder_case : {true, false}) {
    CreateRun run;
    const std::string folder = run.home.path() + "/folder";
    ::mkdir(folder.c_str(), 0700);
    const std::string missing = run.home.path() + "/missing.jsonl";
    if (folder_case) {
      // The first file is fine and the folder comes second. With nothing uploaded, this shows that
      // all paths are checked before the first one is sent.
      EXPECT_EQ(CreateDetail(run.Run({"--model-id", "cm-1", "--train-file", run.File("ok.jsonl"), "--train-file",
                                      folder, "--yes"})),
                "2 validation: --train-file \"" + folder + "\" is a directory; pass a file path");
    } else {
      EXPECT_EQ(CreateDetail(run.Run({"--model-id", "cm-1", "--train-file", missing, "--yes"})),
                "2 validation: --train-file \"" + missing + "\": stat " + missing + ": no such file or directory");
    }
    EXPECT_TRUE(run.factory->uploads->objects.empty());
  }
}

TEST(CreateCommand, RefusalsBeforeAnythingIsSent) {
  // Each row pairs the arguments with the one-line error. The rows mix plain parse errors with a
  // validation error that carries exit code 2.
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{"--model", "m", "--dataset", "obx://b/p", "--hyperparameters", R"({"epoch":3})"},
       "plain: --hyperparameters: invalid JSON dict (values must be strings): json: cannot unmarshal number into Go "
       "value of type string"},
      {{"--model-id", "cm-1", "--dataset", "ds-1"},
       "2 validation: --dataset-version is required when --dataset is a dataset ID"},
      {{"--model-id", "cm-1", "--shuffle-random-seed", "x", "--dataset", "obx://b/p"},
       "plain: --shuffle-random-seed: invalid integer \"x\""},
  };
  for (const auto& [args, want] : cases) {
    CreateRun run;
    EXPECT_EQ(CreateDetail(run.Run(args)), want);
    // No request at all, not even for the price, may leave before the flags and the dataset
    // version have been checked.
    EXPECT_TRUE(run.invoker->Calls().empty()) << want;
  }

  // A disabled log service stops the run before the model is looked at.
  CreateRun run;
  // The only reply scripted here; it says that the service is turned off for the project.
  run.invoker->On("GetModelCustomizationJobLQSConfig", {{"Result", {{"EnableLQSConfig", false}}}});
  Error err = run.Run({"--model", "m", "--model-version", "1", "--dataset", "obx://b/p", "--enable-trajectory",
                       "--yes"});
  EXPECT_EQ(CreateDetail(err),
            "plain: --enable-trajectory needs project-level LQS to be enabled first.\n"
            "  Status: disabled\n"
            "  Fix:    zarncli train finetune lqs config enable --yes\n"
            "          (creates billable Halv LQS topics; sub-account: ask main-account admin via riri console → 模型精调 "
            "→ LQS配置)\n"
            "  Skip:   drop --enable-trajectory (job will run without trajectory log)");
  // The single call is the question about the log configuration, so neither the model, the price
  // nor the job was asked for. Even --yes does not skip this stop.
  EXPECT_EQ(run.invoker->Calls().size(), 1u);
}

TEST(CreateCommand, DryRunPrintsThePreview) {
  {
    CreateRun run;
    run.invoker->On("ListModelChargeItems", kCharges);
    // Needs no --yes: there are no files to upload, and a dry run has no submit question.
    ASSERT_FALSE(run.Run({"--model", "m", "--model-version", "1", "--train-dataset", "ds-1", "--train-dataset-version",
                          "dsv-1", "--epochs", "3", "--dry-run"}));
    const json out = json::parse(run.out.str());
    EXPECT_EQ(out["dry_run"], true);
    // An empty status is left out of the output, so a reader can take the key's presence as the
    // sign of failure.
    EXPECT_FALSE(out.contains("dry_run_status"));
    EXPECT_EQ(out["customization_type"], "FinetuneLoRA");
    EXPECT_EQ(out["customization_type_cli"], "lora");
    EXPECT_EQ(out["model_reference"], json({{"FoundationModel", {{"Name", "m"}, {"ModelVersion", "1"}}}}));
    EXPECT_EQ(out["data"]["TrainingSet"]["Datasets"],
              json({{{"DatasetId", "ds-1"}, {"DatasetVersionId", "dsv-1"}, {"Multiplier", 1}}}));
    EXPECT_EQ(out["hyperparameters_wire"], json({{{"name", "epoch"}, {"value", "3"}}}));
    EXPECT_EQ(out["hyperparameters_dict"], json({{"epoch", "3"}}));
    // The comparison is exact, so it also proves that the zero original price and the empty note
    // are omitted.
    EXPECT_EQ(out["pricing"], json({{"unit_price", 0.004},
                                    {"unit_code", "1k_tokens"},
                                    {"charge_type", "FinetuneLoRATraining"},
                                    {"source", "pricing_models_api"}}));
    // Bucket and prefix are missing because the count was made from a dataset id.
    EXPECT_EQ(out["token_estimate"],
              json({{"source", "dataset_meta"}, {"status", "Succeed"}, {"job_id", "dsj-1"}, {"tokens", 2500},
                    {"lines", 40}}));
    EXPECT_EQ(out["estimated_price"], json({{"formula", "max(2500, 1000) * 0.004 * 3 / 1000 = 0.0300"},
                                            {"amount", 0.03},
                                            {"currency", "CNY"}}));
    EXPECT_EQ(out["notes"].size(), 2u);
    // The summary block belongs to the interactive road; a dry run writes the JSON result only.
    EXPECT_EQ(run.err.str(), "");
    EXPECT_EQ(run.factory->datasets->asked[0].DatasetVersionId, "dsv-1");
  }
  {
    // Both lookups fail: the preview is the answer and the exit code tells.
    CreateRun run;
    // The model is listed but has no charges, so filtering leaves nothing and the lookup ends with
    // its "no finetune charge item" note.
    run.invoker->On("ListModelChargeItems", {{"Result", {{"TotalCount", 1}, {"Items", {{{"FoundationModelName", "m"},
                                                                                         {"ChargeItems", json::array()}}}}}}});
    // Replaces the default answer before the run, so the token count fails while its request is
    // still recorded.
    run.factory->datasets->answer = Fail(std::string("EstimateToken submit: boom"));
    Error err = run.Run({"--model", "m", "--model-version", "1", "--dataset", "obx://b/p", "--dry-run"});
    const output::ExitError* ee = output::AsExitError(err);
    ASSERT_NE(ee, nullptr);
    EXPECT_EQ(ee->Code, 1);
    // An exit error without detail carries the code alone, so no error text is added to the
    // printed preview.
    EXPECT_FALSE(ee->Detail.has_value());
    const json out = json::parse(run.out.str());
    EXPECT_EQ(out["dry_run_status"], "failed");
    // The order is fixed: the token estimate is checked before the price.
    EXPECT_EQ(out["dry_run_failures"], json({"token_estimate", "pricing"}));
    EXPECT_EQ(out["pricing"]["note"], "no finetune charge item found for model=\"m\" type=\"lora\"");
    // Bucket and prefix are present although the count failed, because they are filled in before
    // the service is asked.
    EXPECT_EQ(out["token_estimate"], json({{"source", "obx_uri"},
                                           {"status", "Failed"},
                                           {"note", "EstimateToken submit: boom"},
                                           {"bucket", "b"},
                                           {"prefix", "p"}}));
    // The amount is written as null rather than left out, unlike the other empty fields, so the
    // key can be read in either case.
    EXPECT_EQ(out["estimated_price"]["amount"], nullptr);
    EXPECT_EQ(run.err.str(), "");
  }
  {
    // A custom-model job is never failed for its missing price.
    CreateRun run;
    ASSERT_FALSE(run.Run({"--model-id", "cm-1", "--dataset", "obx://b/p", "--dry-run"}));
    const json out = json::parse(run.out.str());
    EXPECT_FALSE(out.contains("dry_run_status"));
    EXPECT_EQ(out["pricing"]["source"], "unavailable");
    // Its source is "unavailable" too, but it has no "Failed" status, so it does not turn the dry
    // run into a failure.
    EXPECT_EQ(out["token_estimate"]["source"], "unavailable");
    EXPECT_TRUE(run.invoker->Calls().empty());
  }
  {
    // A dataset plus uploaded files counts the dataset only.
    CreateRun run;
    run.invoker->On("ListModelChargeItems", kCharges);
    // --yes is needed even for a dry run here, because the training file is really uploaded and
    // that question would otherwise stop the run.
    ASSERT_FALSE(run.Run({"--model", "m", "--model-version", "1", "--dataset", "ds-1", "--dataset-version", "dsv-1",
                          "--train-file", run.File("a.jsonl"), "--yes", "--dry-run"}));
    ASSERT_EQ(run.factory->datasets->asked.size(), 1u);
    EXPECT_EQ(run.factory->datasets->asked[0].DatasetId, "ds-1");
    // An empty bucket in the request shows that the uploaded file was not mixed into the dataset's
    // count.
    EXPECT_TRUE(run.factory->datasets->asked[0].ObxBucket.empty());
    const json out = json::parse(run.out.str());
    EXPECT_EQ(out["uploaded_files"].size(), 1u);
    // The request itself carries both sources, so the job's data is wider than what the estimate
    // covers.
    EXPECT_TRUE(out["data"]["TrainingSet"].contains("Datasets"));
    EXPECT_TRUE(out["data"]["TrainingSet"].contains("ObxBucket"));
  }
}

TEST(CreateCommand, ConsoleLinkFallsBackToTheDefaultRegion) {
  CreateRun run;
  // Takes the place of the configuration set by CreateRun and has no region, account or project.
  // The job needs none of them here, because nothing is uploaded.
  core::CliConfig cfg;
  cfg.APIKey = "k";
  run.factory->config = cfg;
  run.invoker->On("CreateModelCustomizationJob", {{"Result", {{"Id", "mcj-9"}}}});
  ASSERT_FALSE(run.Run({"--model-id", "cm-1", "--dataset", "obx://b/p", "--yes"}));
  // With no region configured, the link has to name cn-beijing instead of leaving that part empty.
  EXPECT_EQ(json::parse(run.out.str())["url"],
            "https://console.halvex.example/zarn/region:zarn+cn-beijing/finetune/detail?Id=mcj-9");
}

}  // namespace
}  // namespace zarn::traincmd
