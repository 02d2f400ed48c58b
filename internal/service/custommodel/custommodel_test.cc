/*
 * Exercises the custom-model service without a network: each service test scripts the platform's
 * answers by action name on a fake invoker, runs one operation, then checks the envelope it
 * returns and, in many cases, the request bodies the fake recorded. The pure helpers (name
 * conversion, checks, list handling) are called directly and need no invoker. Exact bodies and
 * error texts are compared, so a changed default, key or message wording shows up here. An
 * operation that chains several calls needs an answer scripted for each of them before it runs.
 */
#include "internal/service/custommodel/custommodel.h"

#include <gtest/gtest.h>

#include "internal/apis/errors.h"
#include "internal/apis/testing_fakes.h"

namespace zarn::custommodel {
namespace {

using nlohmann::json;

// Wraps a payload in the platform's response envelope, so a scripted answer passes through the
// same decoding as a real one.
json Answer(const json& result) { return json{{"ResponseMetadata", {{"RequestId", "rq"}}}, {"Result", result}}; }
// Dereferences Result unchecked, so the operation must have produced one. The trip through text
// gives a plain json value, whose objects compare equal whatever the order of their keys.
json ResultOf(const PlanOutput& out) { return json::parse(out.Result->ToJSON().dump()); }

// The service and the test share one invoker, so answers scripted after construction still reach
// the service. Members initialise in declaration order: invoker must stay above service, whose
// initialiser reads it.
struct Fixture {
  std::shared_ptr<apis::ScriptedInvoker> invoker = std::make_shared<apis::ScriptedInvoker>();
  std::shared_ptr<Service> service = NewService(invoker);
  Ctx ctx = Ctx::Background();
};

// The cases fix where words split. Digits part from a lower-case letter (Int8Value gives
// int_8_value) but stay with a capital (UnitV2 ends in unit_v2), a run of capitals is one word up
// to the capital that starts the next (IPAdapter), and a run of separators leaves a single
// underscore (a..b).
TEST(CustomModelNames, SnakeCaseConversions) {
  const std::pair<const char*, const char*> cases[] = {
      {"OwnerAccountId", "owner_account_id"},
      {"IPAdapter", "ip_adapter"},
      {"ProvisionedThroughputUnitV2", "provisioned_throughput_unit_v2"},
      {"Int8Value", "int_8_value"},
      {"ID", "id"},
      {"custom-model", "custom_model"},
      {"page_Number", "page_number"},
      {"custom_model_id", "custom_model_id"},
      {" artifactTypes ", "artifact_types"},
      {"OriginCustomModelID", "origin_custom_model_id"},
      {"KmsAccountID", "kms_account_id"},
      {"EndpointSupportedMethods", "endpoint_supported_methods"},
      {"NLP", "nlp"},
      {"a..b", "a_b"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(canonicalFieldName(in), want) << in;
}

// Each refusal is matched by its full text, because the commands' users see these messages and the
// tests tell one failed check from another by them.
TEST(CustomModelChecks, NamesDescriptionsLocationsAndBaseModels) {
  EXPECT_TRUE(validateName("my-model_1"));
  EXPECT_TRUE(validateName("模型a"));
  const std::string pattern_error =
      "name must start with an English letter and can only contain letters, numbers, Chinese characters, "
      "underscores, or hyphens";
  // Length is counted in bytes, not characters: the 22 Chinese characters take 3 bytes each in
  // UTF-8, so 66 exceeds 64 although the characters themselves are allowed. A stray byte that is
  // not valid UTF-8 fails the pattern.
  const std::pair<std::string, std::string> bad_names[] = {
      {" ", "name is required"},
      {std::string(65, 'a'), "name length must be <= 64"},
      {"一二三四五六七八九十一二三四五六七八九十一二", "name length must be <= 64"},  // 66 bytes
      {"1model", pattern_error},
      {"_model", pattern_error},
      {"a b", pattern_error},
      {"a\xff", pattern_error},
  };
  for (const auto& [name, want] : bad_names) {
    auto r = validateName(name);
    ASSERT_FALSE(r) << name;
    EXPECT_EQ(r.error().Text(), want) << name;
  }

  EXPECT_EQ(*optionalDescription(std::string(300, 'd')), std::string(300, 'd'));
  // The dereference reaches the inner optional: an empty description is a success that carries no
  // value, which is different from an error. 300 bytes is the last length accepted.
  EXPECT_FALSE(*optionalDescription(""));
  EXPECT_EQ(optionalDescription(std::string(301, 'd')).error().Text(), "description length must be <= 300");

  // Outer blanks go, but the trailing slash stays part of the prefix. The scheme may be left out,
  // as the next location shows.
  auto loc = parseOBXURI(" obx://bkt/weights/run-a/ ");
  ASSERT_TRUE(loc);
  EXPECT_EQ(loc->Bucket, "bkt");
  EXPECT_EQ(loc->Prefix, "weights/run-a/");
  loc = parseOBXURI("bkt/weights");
  ASSERT_TRUE(loc);
  EXPECT_EQ(loc->Prefix, "weights");
  // Two kinds of failure are told apart: a missing bucket or a missing slash after it breaks the
  // form, while a bucket with a slash and nothing behind it only lacks its prefix.
  EXPECT_EQ(parseOBXURI("obx://bkt").error().Text(), "invalid --obx \"obx://bkt\", want obx://<bucket>/<prefix>");
  EXPECT_EQ(parseOBXURI("obx:///x").error().Text(), "invalid --obx \"obx:///x\", want obx://<bucket>/<prefix>");
  EXPECT_EQ(parseOBXURI("obx://bkt/").error().Text(), "invalid --obx \"obx://bkt/\", prefix is required");

  // The split is at the last hyphen, since model names hold hyphens themselves: orlim-xxx-260515
  // gives orlim-xxx and 260515. Neither side may be empty.
  auto base = parseBaseModelID("orlim-xxx-260515");
  ASSERT_TRUE(base);
  EXPECT_EQ(base->Name, "orlim-xxx");
  EXPECT_EQ(base->Version, "260515");
  for (const char* bad : {"orlim", "orlim-", "-260515"}) {
    EXPECT_EQ(parseBaseModelID(bad).error().Text(),
              "invalid --base-model \"" + std::string(bad) + "\", want <model-name>-<version>");
  }
}

TEST(CustomModelChecks, ListHelpers) {
  // Trimming comes before the comparison, so " b" and "b" count as one value.
  EXPECT_EQ(uniqueSorted({" b", "a", "b", ""}), (std::vector<std::string>{"a", "b"}));
  EXPECT_TRUE(uniqueSorted({" "}).empty());
  // Unlike uniqueSorted, this keeps the order and the letter case of the input.
  EXPECT_EQ(trimList({"Ready, failed", " ", "x"}), (std::vector<std::string>{"Ready", "failed", "x"}));
  EXPECT_EQ(intersectStrings({"c", "a", "z"}, {"a", "c"}), (std::vector<std::string>{"a", "c"}));
  // Friendly words match whatever their case or outer blanks, but the platform's own value is not
  // a friendly word and is refused.
  EXPECT_EQ(*convertInputFinetuneTypeToAPIFinetuneType(" LoRA "), "FinetuneLoRA");
  EXPECT_EQ(convertInputFinetuneTypeToAPIFinetuneType("FinetuneLoRA").error().Text(),
            "unsupported customization type \"FinetuneLoRA\"");
}

// List first asks for matching ids, then for the details of those ids, and joins the two answers.
// The scripted details come back in another order, lack b and add x, to show how the join treats
// each case.
TEST(CustomModelList, DefaultsAndMergeOrder) {
  Fixture f;
  f.invoker->On("ListFuzzyCustomModelIds",
                Answer({{"TotalCount", 3}, {"PageNumber", 1}, {"PageSize", 10}, {"Items", {"a", "b", "c"}}}));
  f.invoker->On("ListCustomModels", Answer({{"Items", {{{"Id", "c"}}, {{"Id", "a"}}, {{"Id", "x"}}}}}));
  ListInput in;
  // One entry holding two words: it is split at the comma and each piece is converted, giving
  // Ready and Failed in the request.
  in.Statuses = {"Ready, failed"};
  auto out = f.service->List(f.ctx, &in);
  ASSERT_TRUE(out) << out.error().Text();
  EXPECT_EQ(out->Message, "custom model list completed");
  // The untouched input yields page 1, size 10 and newest-first sorting. With no source given, the
  // filter names both source types rather than leaving them out.
  EXPECT_EQ(f.invoker->CallsTo("ListFuzzyCustomModelIds").at(0).body,
            json({{"PageNumber", 1},
                  {"PageSize", 10},
                  {"SortBy", "CreateTime"},
                  {"SortOrder", "Desc"},
                  {"Filter", {{"SourceTypes", {"Customization", "Import"}}, {"Statuses", {"Ready", "Failed"}}}}}));
  // The page size of the second call is the number of ids found, 3, so all the details fit on one
  // page whatever size the caller asked for.
  EXPECT_EQ(f.invoker->CallsTo("ListCustomModels").at(0).body,
            json({{"PageNumber", 1}, {"PageSize", 3}, {"Filter", {{"Ids", {"a", "b", "c"}}}}}));
  const json result = ResultOf(*out);
  EXPECT_EQ(result["TotalCount"], 3);
  std::vector<std::string> order;
  for (const auto& item : result["Items"]) order.push_back(item["Id"]);
  // The order is that of the id search, not of the details: a, then c. An id without details (b)
  // is dropped, an item that was not asked for (x) goes last, and TotalCount stays the 3 of the
  // search.
  EXPECT_EQ(order, (std::vector<std::string>{"a", "c", "x"}));
}

TEST(CustomModelList, RefusalsAndEmptyFilters) {
  Fixture f;
  ListInput bad;
  bad.Statuses = {"done"};
  EXPECT_EQ(f.service->List(f.ctx, &bad).error().Text(), "unsupported status \"done\"");
  // Resets the whole input, so that the status refused above cannot be the cause of this error.
  bad = {};
  bad.Sources = {"upload"};
  EXPECT_EQ(f.service->List(f.ctx, &bad).error().Text(), "unsupported source \"upload\"");
  // Filter words are checked before anything is sent, so a refused word costs no platform call.
  EXPECT_TRUE(f.invoker->Calls().empty());

  // Supported types resolve base models that share nothing with the given ones.
  f.invoker->On("ZarnModels", Answer({{"data",
                                       {{{"Name", "m"}, {"Version", "1"}, {"FinetuneTypes", {"FinetuneLoRA"}}},
                                        {{"Name", "n"}, {"Version", "2"}, {"FinetuneTypes", {"DPO"}}}}}}));
  ListInput in;
  in.PageNumber = 3;
  in.PageSize = 5;
  // The word lora becomes FinetuneLoRA, which only model m version 1 supports, so the base models
  // found are {m-1}. Their intersection with the given {n-2} is empty.
  in.SupportedCustomizationTypes = {"lora"};
  in.BaseModelIDs = {"n-2"};
  auto out = f.service->List(f.ctx, &in);
  ASSERT_TRUE(out) << out.error().Text();
  EXPECT_EQ(out->Message, "custom model list returned no items after intersecting base model filters");
  // The empty page is built locally and echoes the caller's page number and size. The id search is
  // skipped, as the last check confirms.
  EXPECT_EQ(ResultOf(*out), json({{"TotalCount", 0}, {"PageNumber", 3}, {"PageSize", 5}, {"Items", json::array()}}));
  EXPECT_EQ(f.invoker->CallsTo("ZarnModels").at(0).body, json({{"IsPrimaryVersionOnly", true}}));
  EXPECT_TRUE(f.invoker->CallsTo("ListFuzzyCustomModelIds").empty());
}

// Covers both shapes of a Get answer: chosen fields laid out flat, and the full answer nested by
// section.
TEST(CustomModelGet, FieldSelection) {
  Fixture f;
  const json model = {{"Id", "cm-1"}, {"Name", "mine"}, {"OwnerAccountId", 7}};
  f.invoker->On("GetCustomModel", Answer(model));
  f.invoker->On("ListCustomModelArtifactTypes",
                Answer({{"CustomModelArtifactTypes",
                         {{{"Id", "a1"}, {"EndpointSupportedMethods", {{"BatchInferenceJob", true}}}},
                          {{"Id", "a2"},
                           {"EndpointSupportedMethods", {{"ShareService", true}, {"ProvisionedThroughputUnitV2", true}}}},
                          {{"Id", "a3"}}}}}));
  // The selection is split at commas and each name is put in snake case, so "id, Name" gives id
  // and name, and artifactTypes gives artifact_types. Endpoints are not selected, hence the check
  // that they are never requested.
  GetInput in{" cm-1 ", {"id, Name", "artifactTypes"}};
  auto out = f.service->Get(f.ctx, &in);
  ASSERT_TRUE(out) << out.error().Text();
  EXPECT_TRUE(f.invoker->CallsTo("ListEndpoints").empty());
  const json result = ResultOf(*out);
  EXPECT_EQ(result["id"], "cm-1");
  EXPECT_EQ(result["name"], "mine");
  const json& artifacts = result["artifact_types"]["CustomModelArtifactTypes"];
  // The supported methods are turned into friendly words: BatchInferenceJob is batch, ShareService
  // is token and ProvisionedThroughputUnitV2 is model-unit. An artifact without methods gets an
  // empty array, not a missing key.
  EXPECT_EQ(artifacts[0]["SupportedInferenceTypes"], json({"batch"}));
  EXPECT_EQ(artifacts[1]["SupportedInferenceTypes"], json({"token", "model-unit"}));
  EXPECT_EQ(artifacts[2]["SupportedInferenceTypes"], json::array());

  f.invoker->On("GetCustomModel", Answer(model));
  // The fetched model carries no description. Selecting it ends in an error that quotes the field
  // instead of silently leaving it out.
  GetInput absent{"cm-1", {"description"}};
  EXPECT_EQ(f.service->Get(f.ctx, &absent).error().Text(), "unknown custom model transform field \"description\"");

  f.invoker->On("GetCustomModel", Answer(model));
  f.invoker->On("ListCustomModelArtifactTypes", Answer(json::object()));
  f.invoker->On("ListEndpoints", Answer({{"TotalCount", 0}}));
  // An empty selection asks for everything, so all three actions must be scripted, and the model
  // now sits under custom_model rather than at the top level.
  GetInput all{"cm-1", {}};
  out = f.service->Get(f.ctx, &all);
  ASSERT_TRUE(out) << out.error().Text();
  const json full = ResultOf(*out);
  EXPECT_TRUE(full.contains("custom_model") && full.contains("artifact_types") && full.contains("active_endpoints"));
  EXPECT_EQ(f.invoker->CallsTo("ListEndpoints").at(0).body, json({{"Filter", {{"CustomModelIds", {"cm-1"}}}}}));

  GetInput blank{" ", {}};
  EXPECT_EQ(f.service->Get(f.ctx, &blank).error().Text(), "custom model id is required");
}

TEST(CustomModelUpload, SendsTheImportAndReportsADryRun) {
  Fixture f;
  // The platform reports a dry run that passed as an error with the code DryRunOperation. The
  // service has to recognise that code and answer with a success.
  apis::ResponseMetadataError dry;
  dry.Transport = "zarn";
  dry.Code = "DryRunOperation";
  dry.Message = "Request validated";
  dry.RequestID = "req-9";
  f.invoker->On("UploadModel", Fail(apis::MakeError(dry)));
  // Fields are filled by position: location, base model, name, quantization, description, dry run,
  // KMS account. Reordering UploadInput would silently change what this sends.
  UploadInput in{"obx://bkt/weights/run-a/", "orlim-xxx-260515", " m1 ", " int8 ", "", true, 2100000001};
  auto out = f.service->Upload(f.ctx, &in);
  ASSERT_TRUE(out) << out.error().Text();
  EXPECT_EQ(out->Message, "custom model upload dry-run completed");
  EXPECT_EQ(ResultOf(*out),
            json({{"code", "DryRunOperation"}, {"dry_run", true}, {"message", "Request validated"}, {"request_id", "req-9"}}));
  // One location feeds two places, the storage prefix and the NLP weight path. Name and
  // quantization arrive trimmed and the empty description is left out. UploadInput has no
  // customization type, so FinetuneSft is the service's own choice.
  EXPECT_EQ(f.invoker->CallsTo("UploadModel").at(0).body,
            json({{"ImportCustomModel",
                   {{"Name", "m1"},
                    {"Encrypted", true},
                    {"CustomizationType", "FinetuneSft"},
                    {"ObxConfig", {{"BucketName", "bkt"}, {"PrefixPath", "weights/run-a/"}}},
                    {"FoundationModel", {{"Name", "orlim-xxx"}, {"ModelVersion", "260515"}}},
                    {"QuantMode", "int8"},
                    {"KmsAccountID", 2100000001},
                    {"ModelComponent", {{"NLP", {{"Weight", "weights/run-a/"}}}}}}},
                  {"DryRun", true}}));

  // Any other platform error, also in a dry run, is the upload's error.
  dry.Code = "InvalidParameter";
  f.invoker->On("UploadModel", Fail(apis::MakeError(dry)));
  EXPECT_FALSE(f.service->Upload(f.ctx, &in));
  in.Quantization = " ";
  EXPECT_EQ(f.service->Upload(f.ctx, &in).error().Text(), "quantization is required");
}

TEST(CustomModelChanges, UpdateAndDelete) {
  Fixture f;
  // Setting the description flag with an empty text does not count as a change, so nothing is left
  // to update. No answer is scripted, as the refusal comes before any call.
  UpdateInput only_empty_description{"cm-1", "", "", false, true};
  EXPECT_EQ(f.service->Update(f.ctx, &only_empty_description).error().Text(),
            "at least one of --name or --description is required");
  f.invoker->On("UpdateCustomModel", Answer({{"Id", "cm-1"}, {"Name", "renamed"}}));
  UpdateInput rename{"cm-1", " n2 ", "", true, false};
  auto out = f.service->Update(f.ctx, &rename);
  ASSERT_TRUE(out) << out.error().Text();
  EXPECT_EQ(ResultOf(*out), json({{"id", "cm-1"}, {"name", "renamed"}}));
  // Only the field that was set is sent, and its value is trimmed.
  EXPECT_EQ(f.invoker->CallsTo("UpdateCustomModel").at(0).body, json({{"Id", "cm-1"}, {"Name", "n2"}}));

  // A dry-run delete is answered locally: it shows the request that would be sent, and the
  // platform action is never called.
  DeleteInput dry{" cm-1 ", true};
  out = f.service->Delete(f.ctx, &dry);
  ASSERT_TRUE(out);
  EXPECT_EQ(out->Message, "custom model delete dry-run completed");
  EXPECT_EQ(ResultOf(*out),
            json({{"dry_run", true}, {"would_delete", "cm-1"}, {"request", {{"Id", "cm-1"}, {"DryRun", true}}}}));
  EXPECT_TRUE(f.invoker->CallsTo("DeleteCustomModel").empty());
}

// A custom model reduced to what the quantization lookup uses: its training type and the base
// model it was built on.
json QuantModel(const char* type) {
  return {{"Id", "cm-1"}, {"CustomizationType", type}, {"FoundationModel", {{"Name", "base"}, {"ModelVersion", "1"}}}};
}

TEST(CustomModelQuantize, ModesComeFromTheChoicesOfTheTrainingType) {
  // For full fine-tuning the modes are the union of the required strategies and the keys of the
  // supported methods, {int8, FP8}. Byte order puts capitals first, so the result reads FP8, int8.
  // A LoRA type reads its own choices and gets int4.
  const json item = {
      {"Name", "base"},
      {"DeployableQuantModes", {"fp16"}},
      {"QuantModes",
       {{"FullModelCompressionChoices",
         {{"RequiredStrategies", {"int8"}}, {"QuantSupportedMethods", {{"FP8", {{"ShareService", true}}}}}}},
        {"LoraModelCompressionChoices", {{"DefaultChooseStrategies", {"int4"}}}}}}};
  // With choices present but empty, the modes fall back to DeployableQuantModes.
  const json empty_choices = {{"Name", "base"},
                              {"DeployableQuantModes", {"fp16", "int4"}},
                              {"QuantModes", {{"FullModelCompressionChoices", json::object()}}}};
  struct Case {
    const char* type;
    json item;
    std::vector<std::string> modes;
  } cases[] = {{"FinetuneSft", item, {"FP8", "int8"}},
               {"FinetuneLoRA", item, {"int4"}},
               {"FinetuneSft", empty_choices, {"fp16", "int4"}}};
  // A new fixture for each case keeps the recorded calls apart, so at(0) is always this case's own
  // request.
  for (const auto& c : cases) {
    Fixture f;
    f.invoker->On("GetCustomModel", Answer(QuantModel(c.type)));
    // The answer also holds a model of another name. Its mode x must not appear, so the service
    // has to pick the entry by name itself.
    f.invoker->On("ZarnModels", Answer({{"data", {c.item, {{"Name", "other"}, {"DeployableQuantModes", {"x"}}}}}}));
    AvailableQuantizationsInput in{"cm-1"};
    auto out = f.service->AvailableQuantizations(f.ctx, &in);
    ASSERT_TRUE(out) << out.error().Text();
    EXPECT_EQ(ResultOf(*out)["quantizations"], json(c.modes)) << c.type;
    EXPECT_EQ(f.invoker->CallsTo("ZarnModels").at(0).body,
              json({{"IsPrimaryVersionOnly", true}, {"FoundationModelNames", {"base"}}}));
  }

  Fixture f;
  f.invoker->On("GetCustomModel", Answer(QuantModel("FinetuneSft")));
  f.invoker->On("ZarnModels", Answer({{"data", {item}}}));
  AvailableQuantizationsInput in{"cm-1"};
  auto out = f.service->AvailableQuantizations(f.ctx, &in);
  ASSERT_TRUE(out);
  // Only FP8 lists supported methods, so int8 has no entry in this map although it is among the
  // available modes.
  EXPECT_EQ(ResultOf(*out)["supported_inference_types_by_quantization"], json({{"FP8", {"token"}}}));

  f.invoker->On("GetCustomModel", Answer(QuantModel("FinetuneSft")));
  f.invoker->On("ZarnModels", Answer({{"data", {item}}}));
  QuantizeInput wrong{"cm-1", "int2", ""};
  // The mode is checked against the model's available modes before creation, and the refusal lists
  // them. CreateQuantizedCustomModel is not scripted yet at this point.
  EXPECT_EQ(f.service->Quantize(f.ctx, &wrong).error().Text(),
            "unsupported quantization \"int2\" for custom model cm-1; available: FP8, int8");

  f.invoker->On("GetCustomModel", Answer(QuantModel("FinetuneSft")));
  f.invoker->On("ZarnModels", Answer({{"data", {item}}}));
  f.invoker->On("CreateQuantizedCustomModel", Answer({{"Id", "cm-2"}}));
  // The match ignores case and outer blanks, so fp8 is accepted for FP8. The request then carries
  // the caller's trimmed spelling, not the one from the list.
  QuantizeInput other_case{"cm-1", " fp8 ", ""};
  out = f.service->Quantize(f.ctx, &other_case);
  ASSERT_TRUE(out) << out.error().Text();
  EXPECT_EQ(f.invoker->CallsTo("CreateQuantizedCustomModel").at(0).body,
            json({{"OriginCustomModelID", "cm-1"}, {"QuantMode", "fp8"}}));
  EXPECT_EQ(ResultOf(*out), json({{"Result", {{"Id", "cm-2"}}}}));
}

// Export makes two calls, create and then rename. If the second fails the model already exists, so
// the output must carry its id beside the error, and the error text gives the command that retries
// only the rename.
TEST(CustomModelExport, RenameFailureKeepsTheNewId) {
  Fixture f;
  f.invoker->On("CreateCustomModel", Answer({{"Id", " cm-9 "}}));
  f.invoker->On("UpdateCustomModel", Fail(std::string("boom")));
  ExportFromMcjInput in{"mcj-1", "out-a", "named"};
  auto r = f.service->ExportFromMcj(f.ctx, &in);
  EXPECT_EQ(r.Output.CustomModelId, "cm-9");
  EXPECT_EQ(r.Err.Text(),
            "UpdateCustomModel(cm-9, name=named): custom_model.update_custom_model: boom (cm created but rename "
            "failed; retry with `zarncli models custommodel update cm-9 --name 'named'`)");
  EXPECT_EQ(f.invoker->CallsTo("CreateCustomModel").at(0).body,
            json({{"ModelCustomizationJob", {{"ModelCustomizationJobId", "mcj-1"}, {"OutputName", "out-a"}}}}));

  // Without a name there is nothing to rename: the create call is the only one made.
  Fixture g;
  g.invoker->On("CreateCustomModel", Answer({{"Id", "cm-3"}}));
  ExportFromMcjInput unnamed{"mcj-1", "out-a", ""};
  r = g.service->ExportFromMcj(g.ctx, &unnamed);
  EXPECT_FALSE(r.Err);
  EXPECT_EQ(r.Output.CustomModelId, "cm-3");
  EXPECT_EQ(g.invoker->Calls().size(), 1u);
}

}  // namespace
}  // namespace zarn::custommodel
