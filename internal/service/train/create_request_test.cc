/*
 * Checks how a job description becomes a creation request and how the service sends it. The two
 * table tests start each case from the valid baseJob and apply a small change, so a result can be
 * traced to that change; one expects a validation error with its full text, the other compares the
 * built request as JSON. The last test runs CreateFinetuneJob against a scripted invoker and looks
 * at the body sent and at how a missing id, a failed call and refused input come back.
 */
#include "internal/service/train/create_request.h"

#include <gtest/gtest.h>

#include <functional>

#include "base/reflect/record_codec.h"
#include "internal/apis/testing_fakes.h"
#include "internal/output/exit.h"
#include "internal/service/train/train.h"

namespace zarn::train {
namespace {

using nlohmann::json;

// A valid job: a foundation model with its version and one dataset.
CreateFinetuneJobInput baseJob() {
  // The "ds-" prefix makes DatasetVersion mandatory, and Model does the same for ModelVersion, so
  // clearing either version turns this job into a refused one.
  CreateFinetuneJobInput in;
  in.Name = "job";
  in.Model = "orlim-tolm";
  in.ModelVersion = "250101";
  in.Type = "lora";
  in.Dataset = "ds-1";
  in.DatasetVersion = "v1";
  return in;
}

// Parsing the dumped text again gives a plain json value, whose equality does not depend on the
// order of object keys.
json requestJSON(const apis::train::CreateModelCustomizationJobRequest& req) {
  return json::parse(reflect::ToJSON(req).dump());
}

// The extra pair of braces makes "Datasets" a list holding one object, because nlohmann reads a
// bare list of name and value pairs as an object. Multiplier 1 is no input: buildJobData sets it
// for a dataset id.
const json kDatasetSet = {{"Datasets", {{{"DatasetId", "ds-1"}, {"DatasetVersionId", "v1"}, {"Multiplier", 1}}}}};

TEST(BuildCreateRequest, RefusedInputs) {
  struct Case {
    std::string name;
    std::function<void(CreateFinetuneJobInput&)> change;
    std::string want;
  };
  // Written out instead of being taken from customizationTypeWireByCli, so a type added, removed
  // or renamed there fails these cases until this list follows.
  const std::string types = "dpo, dpo-lora, grpo, grpo-lora, lora, opd, opd-lora, ppo, pt, sft";
  // Some cases carry two faults to pin the order of the checks. With a bad type and no model, the
  // type is reported; with "ds-2" lacking its version next to a percentage or files, the clash is
  // reported.
  const std::vector<Case> cases = {
      {"type in capitals", [](auto& in) { in.Type = "SFT"; }, "unsupported type \"SFT\", must be one of: " + types},
      {"lora-sft is no creation type", [](auto& in) { in.Type = "lora-sft"; },
       "unsupported type \"lora-sft\", must be one of: " + types},
      {"type checked before the model", [](auto& in) { in.Type = " sft"; in.Model.clear(); },
       "unsupported type \" sft\", must be one of: " + types},
      {"model and model id", [](auto& in) { in.ModelId = "cm-1"; }, "--model and --model-id are mutually exclusive"},
      {"model without version", [](auto& in) { in.ModelVersion.clear(); },
       "--model-version is required when --model is specified"},
      {"no model at all", [](auto& in) { in.Model.clear(); }, "one of --model or --model-id is required"},
      {"no training input", [](auto& in) { in.Dataset.clear(); },
       "training input is required: pass --dataset, --train-file, or both"},
      {"obx address without a slash", [](auto& in) { in.Dataset = "obx://bucket"; },
       "invalid obx URL \"obx://bucket\": expected obx://bucket/path"},
      {"obx address ending in the slash", [](auto& in) { in.Dataset = "obx://bucket/"; },
       "invalid obx URL \"obx://bucket/\": path is empty"},
      {"dataset id with a leading blank", [](auto& in) { in.Dataset = " ds-1"; },
       "unsupported dataset format \" ds-1\": use obx://bucket/path or a dataset ID (ds-xxx)"},
      {"obx scheme in capitals", [](auto& in) { in.Dataset = "OBX://b/k"; },
       "unsupported dataset format \"OBX://b/k\": use obx://bucket/path or a dataset ID (ds-xxx)"},
      {"dataset id without version", [](auto& in) { in.DatasetVersion.clear(); },
       "--dataset-version is required when --dataset is a dataset ID"},
      {"validation dataset and percentage",
       [](auto& in) { in.ValidationDataset = "ds-2"; in.ValidationPercentage = 10; },
       "--validation-dataset and --validation-percentage are mutually exclusive"},
      {"validation dataset and files",
       [](auto& in) { in.ValidationDataset = "ds-2"; in.ValidationFiles = {"v.jsonl"}; },
       "--validation-dataset and --validation-file are mutually exclusive"},
      {"validation percentage and files",
       [](auto& in) { in.ValidationPercentage = 1; in.ValidationFiles = {"v.jsonl"}; },
       "--validation-percentage and --validation-file are mutually exclusive"},
      {"validation dataset without version", [](auto& in) { in.ValidationDataset = "ds-2"; },
       "--dataset-version is required when --dataset is a dataset ID"},
      {"obx source in another bucket than the upload",
       [](auto& in) {
         // The address is well formed and the upload has its bucket and key, so the two differing
         // buckets are the only cause for a refusal.
         in.Dataset = "obx://mine/data.jsonl";
         in.TrainOBXBucket = "zarn-auto-1-cn-beijing-default";
         in.TrainOBXPaths = {"mcj-ds/u/a.jsonl"};
       },
       "training data names two buckets: \"mine\" (obx:// source) and \"zarn-auto-1-cn-beijing-default\" "
       "(uploaded --train-file); use one bucket"},
  };
  for (const auto& c : cases) {
    CreateFinetuneJobInput in = baseJob();
    c.change(in);
    auto req = BuildCreateRequest(in);
    ASSERT_FALSE(req) << c.name;
    const output::ExitError* exit = output::AsExitError(req.error());
    // This and the check on Detail must be fatal, because the lines after them dereference exit
    // and then its Detail.
    ASSERT_NE(exit, nullptr) << c.name;
    EXPECT_EQ(exit->Code, 2) << c.name;
    ASSERT_TRUE(exit->Detail) << c.name;
    EXPECT_EQ(exit->Detail->Type, "validation") << c.name;
    EXPECT_EQ(exit->Detail->Message, c.want) << c.name;
    EXPECT_EQ(exit->Detail->Hint, "") << c.name;
  }
}

TEST(BuildCreateRequest, BuiltRequests) {
  struct Case {
    std::string name;
    std::function<void(CreateFinetuneJobInput&)> change;
    // Compared as a whole, so a field that should have been left out, such as an unset percentage,
    // fails the case.
    json want_data;  // the request's "Data"
    json want_rest;  // other keys of the request that must match
  };
  const std::vector<Case> cases = {
      {"foundation model and dataset", [](auto&) {}, {{"TrainingSet", kDatasetSet}},
       {{"Name", "job"},
        {"CustomizationType", "FinetuneLoRA"},
        {"ModelReference", {{"FoundationModel", {{"Name", "orlim-tolm"}, {"ModelVersion", "250101"}}}}}}},
      {"custom model drops the version",
       [](auto& in) { in.Model.clear(); in.ModelId = "cm-1"; },
       {{"TrainingSet", kDatasetSet}},
       {{"ModelReference", {{"CustomModelId", "cm-1"}}}}},
      {"obx path keeps its further slashes",
       [](auto& in) { in.Dataset = "obx://b/dir/sub/f.jsonl"; in.DatasetVersion = "ignored"; },
       {{"TrainingSet", {{"ObxBucket", "b"}, {"ObxPaths", {"dir/sub/f.jsonl"}}}}},
       json::object()},
      {"dataset id plus uploaded files",
       [](auto& in) {
         // The blanks around the bucket and the keys must be gone from the request. A dataset id
         // brings no bucket of its own, so the set ends up with both Datasets and ObxPaths.
         in.TrainOBXBucket = " up ";
         in.TrainOBXPaths = {" mcj-ds/u1/a.jsonl", "mcj-ds/u2/b.jsonl "};
       },
       {{"TrainingSet",
         {{"ObxBucket", "up"},
          {"ObxPaths", {"mcj-ds/u1/a.jsonl", "mcj-ds/u2/b.jsonl"}},
          {"Datasets", kDatasetSet["Datasets"]}}}},
       json::object()},
      {"obx source in the upload bucket merges",
       [](auto& in) {
         // The source's own path has to come ahead of the uploaded key.
         in.Dataset = "obx://up/old.jsonl";
         in.TrainOBXBucket = "up";
         in.TrainOBXPaths = {"mcj-ds/u/new.jsonl"};
       },
       {{"TrainingSet", {{"ObxBucket", "up"}, {"ObxPaths", {"old.jsonl", "mcj-ds/u/new.jsonl"}}}}},
       json::object()},
      {"uploaded files only",
       [](auto& in) {
         // DatasetVersion is still "v1" from baseJob, but without a dataset it is not read and no
         // Datasets entry appears.
         in.Dataset.clear();
         in.TrainOBXBucket = "up";
         in.TrainOBXPaths = {"k"};
       },
       {{"TrainingSet", {{"ObxBucket", "up"}, {"ObxPaths", {"k"}}}}},
       json::object()},
      {"percentage of zero or below is not sent and conflicts with nothing",
       [](auto& in) {
         // A value of -5 counts as unset, so the files are accepted beside it. The second path
         // must keep its "./", as local paths are not normalized.
         in.ValidationPercentage = -5;
         in.ValidationFiles = {"v1.jsonl", "./v2.jsonl"};
       },
       {{"TrainingSet", kDatasetSet}, {"ValidationSet", {{"LocalFiles", {"v1.jsonl", "./v2.jsonl"}}}}},
       json::object()},
      {"validation dataset",
       [](auto& in) {
         in.ValidationDataset = "obx://vb/v.jsonl";
         in.ValidationPercentage = 0;
       },
       {{"TrainingSet", kDatasetSet}, {"ValidationSet", {{"ObxBucket", "vb"}, {"ObxPaths", {"v.jsonl"}}}}},
       json::object()},
      {"validation percentage and tolerances",
       [](auto& in) {
         in.ValidationPercentage = 10;
         in.MaxInvalidRecordsRatio = 0.25;
         in.MaxInvalidRecordsNumber = 7;
         // Zero is a real seed: the field is optional, so a set 0 must reach the request, whereas
         // a ratio or number left at 0 is absent from the other cases.
         in.ShuffleRandomSeed = 0;
       },
       {{"TrainingSet", kDatasetSet},
        {"ValidationPercentage", 10},
        {"MaxInvalidRecordsRatio", 0.25},
        {"MaxInvalidRecordsNumber", 7},
        {"ShuffleRandomSeed", 0}},
       json::object()},
      {"scalars overlay the map, names compared exactly, sorted",
       [](auto& in) {
         // Epochs turns "epoch" from "5" into "3" but leaves "Epoch" alone, and the empty "warmup"
         // drops out. Capitals come before small letters in byte order, which puts "Epoch" first.
         in.Hyperparameters = {{"epoch", "5"}, {"Epoch", "9"}, {"warmup", ""}, {"batch_size", "8"}};
         in.Epochs = 3;
         in.LR = "1e-5";
         in.LoraRank = 16;
         in.Beta = "0.1";
       },
       {{"TrainingSet", kDatasetSet}},
       {{"Hyperparameters",
         {{{"Name", "Epoch"}, {"Value", "9"}},
          {{"Name", "batch_size"}, {"Value", "8"}},
          {{"Name", "beta"}, {"Value", "0.1"}},
          {{"Name", "epoch"}, {"Value", "3"}},
          {{"Name", "learning_rate"}, {"Value", "1e-5"}},
          {{"Name", "lora_rank"}, {"Value", "16"}}}}}},
      {"map values all empty leave the list out",
       [](auto& in) { in.Hyperparameters = {{"epoch", ""}, {"beta", ""}}; },
       {{"TrainingSet", kDatasetSet}},
       json::object()},
      {"job fields pass through",
       [](auto& in) {
         in.Description = "d";
         in.SaveModelLimit = 2;
         in.EnableTrajectory = true;
         in.Pipeline = {{"reward", json{{"fn", "f"}}}};
         in.Type = "grpo";
       },
       {{"TrainingSet", kDatasetSet}},
       {{"Description", "d"},
        {"SaveModelLimit", 2},
        {"EnableTrajectory", true},
        {"CustomRlPipeline", {{"reward", {{"fn", "f"}}}}},
        {"CustomizationType", "GRPO"}}},
  };
  for (const auto& c : cases) {
    CreateFinetuneJobInput in = baseJob();
    c.change(in);
    auto req = BuildCreateRequest(in);
    ASSERT_TRUE(req) << c.name << ": " << req.error().Text();
    const json got = requestJSON(*req);
    EXPECT_EQ(got["Data"], c.want_data) << c.name;
    for (const auto& [key, value] : c.want_rest.items()) EXPECT_EQ(got[key], value) << c.name << " " << key;
    // The loop above looks only at the keys a case lists, so a hyperparameter list that should not
    // exist needs this separate check.
    if (!c.want_rest.contains("Hyperparameters")) {
      EXPECT_FALSE(got.contains("Hyperparameters")) << c.name;
    }
  }
}

TEST(CreateFinetuneJob, SendsTheBuiltRequestAndNeedsAJobId) {
  auto invoker = std::make_shared<apis::ScriptedInvoker>();
  auto service = NewService(invoker);
  CreateFinetuneJobInput in = baseJob();
  in.Epochs = 3;
  invoker->On("CreateModelCustomizationJob", json{{"Result", {{"Id", "mcj-1"}}}});
  auto made = service->CreateFinetuneJob(Ctx::Background(), in);
  ASSERT_TRUE(made) << made.error().Text();
  EXPECT_EQ(made->Id, "mcj-1");
  // Compares the recorded body with a request built anew from the same input, which shows that the
  // service sends the build unchanged.
  EXPECT_EQ(invoker->Bodies("CreateModelCustomizationJob").at(0), requestJSON(*BuildCreateRequest(in)));

  // An answer without a Result and one with an empty id end in the same error. It is a plain error
  // and no exit error, unlike the refused input further down.
  for (const json& answer : {json{{"ResponseMetadata", json::object()}}, json{{"Result", {{"Id", ""}}}}}) {
    invoker->On("CreateModelCustomizationJob", answer);
    auto empty = service->CreateFinetuneJob(Ctx::Background(), in);
    ASSERT_FALSE(empty) << answer;
    EXPECT_EQ(empty.error().Text(), "train.create_model_customization_job: empty job id in response");
    EXPECT_EQ(output::AsExitError(empty.error()), nullptr);
  }

  invoker->On("CreateModelCustomizationJob", Fail(Error::New("down")));
  auto failed = service->CreateFinetuneJob(Ctx::Background(), in);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().Text(), "train.create_model_customization_job: down");

  in.Type = "SFT";
  auto refused = service->CreateFinetuneJob(Ctx::Background(), in);
  ASSERT_FALSE(refused);
  EXPECT_EQ(output::AsExitError(refused.error())->Code, 2);
  // The four calls are one success, two answers without an id and one failure. The refused input
  // added none, so it was stopped before it reached the invoker.
  EXPECT_EQ(invoker->Bodies("CreateModelCustomizationJob").size(), 4u);
  invoker->Verify();
}

}  // namespace
}  // namespace zarn::train
