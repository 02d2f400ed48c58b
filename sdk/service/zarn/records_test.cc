// The records of the control-plane client: their JSON form on the wire,
// their decoding from answers, Validate and the text form.
#include "sdk/service/zarn/records.h"

#include <gtest/gtest.h>

#include <functional>

#include "base/jsonx/json.h"
#include "base/reflect/record.h"
#include "sdk/halvex/halvexerr/halvexerr.h"

namespace halvex::zarnsvc {
namespace {

using json = nlohmann::json;

// The body the request pipeline writes for a record.
template <class T>
std::string Body(const T& rec) {
  // ToJSON decides which fields exist and Marshal turns the result into text, so a comparison with
  // this string also checks key order and number form. Nothing here calls Validate, which is why
  // incomplete inputs can be encoded below.
  return zarn::jsonx::Marshal(zarn::reflect::ToJSON(rec));
}

// One row of the encoding table. The record is built inside a callable because the rows use
// different record types, and a plain field could hold just one of them.
struct EncodeCase {
  const char* name;
  std::function<std::string()> body;
  // Compared as text, not as parsed JSON, so a change of key order fails the row.
  const char* want;
};

// The rows cover the line between absent and present: an empty text, false and 0 are values and
// are written, while a field that was never set leaves no key.
TEST(ZarnRecordsTest, InputBodies) {
  const std::vector<EncodeCase> cases = {
      {"create endpoint: empty name is present",
       [] { return Body(CreateEndpointInput().SetName("")); }, R"({"Name":""})"},
      {"create endpoint: DryRun false is written",
       [] { return Body(CreateEndpointInput().SetDryRun(false)); }, R"({"DryRun":false})"},
      {"create endpoint: nothing set", [] { return Body(CreateEndpointInput()); }, "{}"},
      {"create endpoint: declared order, nested records, one limit alone",
       [] {
         // The setters run out of declared order on purpose; the expected text shows that the
         // record, not the order of calls, fixes the order of keys. Rpm alone gives {"Rpm":5},
         // with no Tpm of 0 added, and the Moderation record with nothing set is still written as
         // {}.
         return Body(CreateEndpointInput()
                         .SetTags({TagForCreateEndpointInput().SetKey("team").SetValue("a")})
                         .SetRateLimit(RateLimitForCreateEndpointInput().SetRpm(5))
                         .SetName("ep")
                         .SetModeration(ModerationForCreateEndpointInput())
                         .SetModelReference(ModelReferenceForCreateEndpointInput().SetFoundationModel(
                             FoundationModelForCreateEndpointInput().SetName("m").SetModelVersion("v1")))
                         .SetDescription("d"));
       },
       R"({"Description":"d","ModelReference":{"FoundationModel":{"ModelVersion":"v1","Name":"m"}},)"
       R"("Moderation":{},"Name":"ep","RateLimit":{"Rpm":5},"Tags":[{"Key":"team","Value":"a"}]})"},
      {"list endpoints: page 0 is written", [] { return Body(ListEndpointsInput().SetPageNumber(0)); },
       R"({"PageNumber":0})"},
      {"list endpoints: empty statuses leave an empty filter",
       [] { return Body(ListEndpointsInput().SetFilter(FilterForListEndpointsInput().SetStatuses({}))); },
       R"({"Filter":{}})"},
      {"list endpoints: tag filter and sort",
       [] {
         // The setters run from the last declared field to the first, and the output turns them
         // round. Filter and PageNumber are never set, so they have no key.
         return Body(ListEndpointsInput()
                         .SetTagFilters({TagFilterForListEndpointsInput().SetKey("k").SetValues({"x", "y"})})
                         .SetSortOrder("Desc")
                         .SetSortBy("CreateTime")
                         .SetProjectName("p")
                         .SetPageSize(20));
       },
       R"({"PageSize":20,"ProjectName":"p","SortBy":"CreateTime","SortOrder":"Desc",)"
       R"("TagFilters":[{"Key":"k","Values":["x","y"]}]})"},
      {"batch job: name alone", [] { return Body(CreateBatchInferenceJobInput().SetName("job")); },
       R"({"Name":"job"})"},
      {"batch job: a location with its bucket only",
       [] {
         // Name is required by Validate but missing here, and the body is still written. Likewise
         // the location has no ObjectKey, and encoding does not complain.
         return Body(CreateBatchInferenceJobInput().SetInputFileObxLocation(
             InputFileObxLocationForCreateBatchInferenceJobInput().SetBucketName("b")));
       },
       R"({"InputFileObxLocation":{"BucketName":"b"}})"},
      {"batch job: every field in declared order",
       [] {
         // Calls every setter in the reverse of the declared order, so a writer that followed the
         // order of calls would produce this text backwards. The nested records are partly filled
         // to show that absence works the same way one level down.
         return Body(CreateBatchInferenceJobInput()
                         .SetTags({TagForCreateBatchInferenceJobInput().SetKey("k")})
                         .SetProjectName("p")
                         .SetOutputDirObxLocation(
                             OutputDirObxLocationForCreateBatchInferenceJobInput().SetObjectKey("out/"))
                         .SetName("n")
                         .SetModelReference(ModelReferenceForCreateBatchInferenceJobInput().SetCustomModelId("cm"))
                         .SetInputFileObxLocation(InputFileObxLocationForCreateBatchInferenceJobInput()
                                                      .SetObjectKey("in.jsonl")
                                                      .SetBucketName("b"))
                         .SetDryRun(true)
                         .SetDescription("d")
                         .SetCompletionWindow("24h"));
       },
       R"({"CompletionWindow":"24h","Description":"d","DryRun":true,)"
       R"("InputFileObxLocation":{"BucketName":"b","ObjectKey":"in.jsonl"},"ModelReference":{"CustomModelId":"cm"},)"
       R"("Name":"n","OutputDirObxLocation":{"ObjectKey":"out/"},"ProjectName":"p","Tags":[{"Key":"k"}]})"},
      {"evaluation data set: weight 0 is written",
       [] { return Body(EvaluationDatasetForCreateEvaluationJobInput().SetScoringWeight(0)); },
       R"({"ScoringWeight":0})"},
      {"evaluation data set: weight absent", [] { return Body(EvaluationDatasetForCreateEvaluationJobInput()); },
       "{}"},
      {"evaluation data set: ScoringWeight before ObxLocation",
       [] {
         // The declared order differs from the alphabetical one here: sorting the keys would put
         // ObxLocation before ScoringWeight. This row therefore fails if the encoder ever starts
         // to sort keys.
         return Body(CreateEvaluationJobInput().SetEvaluationDatasets(
             {EvaluationDatasetForCreateEvaluationJobInput()
                  .SetObxLocation(ObxLocationForCreateEvaluationJobInput().SetBucketName("b").SetObjectKey("e.jsonl"))
                  .SetScoringWeight(3)
                  .SetMethod("m")
                  .SetAdminEvaluationDatasetId("a")}));
       },
       R"({"EvaluationDatasets":[{"AdminEvaluationDatasetId":"a","Method":"m","ScoringWeight":3,)"
       R"("ObxLocation":{"BucketName":"b","ObjectKey":"e.jsonl"}}]})"},
      {"list batch jobs: a foundation model with versions only",
       [] {
         // The foundation model has no Name, and none is written. A list item is encoded by the
         // same rules as a top-level record.
         return Body(ListBatchInferenceJobsInput().SetFilter(FilterForListBatchInferenceJobsInput().SetFoundationModels(
             {FoundationModelForListBatchInferenceJobsInput().SetModelVersions({"v1"})})));
       },
       R"({"Filter":{"FoundationModels":[{"ModelVersions":["v1"]}]}})"},
      {"list customization jobs: empty filter record",
       [] { return Body(ListModelCustomizationJobsInput().SetFilter(FilterForListModelCustomizationJobsInput())); },
       R"({"Filter":{}})"},
      {"get customization job: empty id", [] { return Body(GetModelCustomizationJobInput().SetId("")); },
       R"({"Id":""})"},
      {"customization job: nested data in declared order",
       [] {
         using In = CreateModelCustomizationJobInput;
         // SampleCount 5000000000 is above 2^32, so it shows that the count is not cut to 32 bits.
         // The hyperparameter value "0.0001" is a text and stays quoted, while the multipliers 1.5
         // and 0.5 are numbers. ValidationSet gets an empty path list: the list disappears but the
         // record around it remains, giving {}.
         return Body(
             In().SetTags({TagForCreateModelCustomizationJobInput().SetKey("k").SetValue("v")})
                 .SetSaveModelLimit(3)
                 .SetName("ft")
                 .SetHyperparameters({HyperparameterForCreateModelCustomizationJobInput().SetName("lr").SetValue(
                     "0.0001")})
                 .SetData(DataForCreateModelCustomizationJobInput()
                              .SetValidationSet(ValidationSetForCreateModelCustomizationJobInput().SetObxPaths({}))
                              .SetTrainingSet(TrainingSetForCreateModelCustomizationJobInput()
                                                  .SetObxPaths({"a.jsonl", "b.jsonl"})
                                                  .SetObxBucket("bk")
                                                  .SetPresetDatasets({PresetDatasetForCreateModelCustomizationJobInput()
                                                                          .SetInjectSampleCount(10)
                                                                          .SetInjectMultiplier(0.5)})
                                                  .SetDatasets({DatasetForCreateModelCustomizationJobInput()
                                                                    .SetSampleCount(5000000000)
                                                                    .SetMultiplier(1.5)
                                                                    .SetDatasetId("ds")}))
                              .SetKMSQrn("qrn:kms")
                              .SetValidationPercentage(10))
                 .SetCustomizationType("FinetuneLoRA"));
       },
       R"({"CustomizationType":"FinetuneLoRA","Data":{"KMSQrn":"qrn:kms","TrainingSet":{"Datasets":[)"
       R"({"DatasetId":"ds","Multiplier":1.5,"SampleCount":5000000000}],"PresetDatasets":[{"InjectMultiplier":0.5,)"
       R"("InjectSampleCount":10}],"ObxBucket":"bk","ObxPaths":["a.jsonl","b.jsonl"]},"ValidationPercentage":10,)"
       R"("ValidationSet":{}},"Hyperparameters":[{"Name":"lr","Value":"0.0001"}],"Name":"ft","SaveModelLimit":3,)"
       R"("Tags":[{"Key":"k","Value":"v"}]})"},
      {"metric data: steps 0 as numbers, bounds as strings",
       [] {
         // FromStep and ToStep are numbers, and their 0 must reach the wire because both are
         // required. MinSampleStep and MaxMetricPoint are texts that hold digits, so they are
         // written with quotes.
         return Body(GetModelCustomizationJobMetricDataInput()
                         .SetToStep(0)
                         .SetModelCustomizationJobId("mcj-1")
                         .SetMinSampleStep("5")
                         .SetMetrics({"loss"})
                         .SetMaxMetricPoint("100")
                         .SetFromStep(0));
       },
       R"({"FromStep":0,"MaxMetricPoint":"100","Metrics":["loss"],"MinSampleStep":"5",)"
       R"("ModelCustomizationJobId":"mcj-1","ToStep":0})"},
      {"metrics: the job id", [] { return Body(GetModelCustomizationJobMetricsInput().SetModelCustomizationJobId("j")); },
       R"({"ModelCustomizationJobId":"j"})"},
  };
  // EXPECT_EQ lets the loop go on after a mismatch, so one run reports every failing row, each by
  // its name.
  for (const auto& tc : cases) EXPECT_EQ(tc.body(), tc.want) << tc.name;
}

// Decodes a "Result" object into T as the answer's decoding does, and gives
// back the record's JSON form (what was kept), or the decoding error.
template <class T>
std::string Decoded(const char* result) {
  // The two prefixes keep the failures apart: "parse: " means the text is not valid JSON, "error:
  // " means valid JSON that does not fit the record.
  auto parsed = zarn::jsonx::Parse(result);
  if (!parsed) return "parse: " + parsed.error().Text();
  // A fresh record has no field set, so whatever appears in the result must have come from the
  // decoded text.
  T out;
  // On failure just the error text is returned; fields that were filled before the error are not
  // looked at.
  if (auto ok = zarn::reflect::FromJSON(*parsed, out); !ok) return "error: " + ok.error().Text();
  // Encoding the record again makes dropped keys visible by their absence. It also puts the keys
  // in declared order, so the expected text may differ in order from the input.
  return Body(out);
}

// One row of the decoding table. Each row names an instance of Decoded, and that choice of T is
// what selects the record under test.
struct DecodeCase {
  const char* name;
  std::function<std::string(const char*)> decode;
  // The value of the answer's Result, without the envelope around it. No row therefore has
  // ResponseMetadata to decode.
  const char* result;
  const char* want;
};

// The same answer text can give different records, since each type keeps just the keys it
// declares. A value of the wrong kind or out of range is an error, not a silent drop.
TEST(ZarnRecordsTest, AnswerDecoding) {
  // Shared by the first two rows. The list item loses BatchOnly, Moderation, ScaleTierId and
  // SupportScaleTier, which the Get output keeps; both lose Extra. SupportRolling is false in the
  // text and must survive as false instead of becoming absent.
  const char* endpoint =
      R"({"BatchOnly":true,"CreateTime":"2024-05-01T00:00:00Z","Id":"ep-1","Moderation":{"Strategy":"Basic"},)"
      R"("ModelReference":{"FoundationModel":{"Name":"m","ModelVersion":"v"}},"RateLimit":{"Rpm":60,"Tpm":1000},)"
      R"("ScaleTierId":"st-1","Status":"Running","SupportRolling":false,"SupportScaleTier":true,)"
      R"("Tags":[{"Key":"k","Value":"v"}],"Extra":"dropped"})";
  // The numbers sit at the edges of their types. 2147483648 is 2^31, one more than an int32 holds;
  // 4294967296 is 2^32, which would become 0 if it were cut to 32 bits. 9007199254740993 is 2^53 +
  // 1, which a double cannot hold, so it comes back unchanged only if counts stay integers
  // throughout. In error texts the path starts at the outermost record and passes through lists
  // without an index, as in Items.Status.Resumable.
  const std::vector<DecodeCase> cases = {
      {"list item drops what it lacks", Decoded<ItemForListEndpointsOutput>, endpoint,
       R"({"CreateTime":"2024-05-01T00:00:00Z","Id":"ep-1","ModelReference":{"FoundationModel":{"ModelVersion":"v",)"
       R"("Name":"m"}},"RateLimit":{"Rpm":60,"Tpm":1000},"Status":"Running","SupportRolling":false,)"
       R"("Tags":[{"Key":"k","Value":"v"}]})"},
      {"get keeps the whole endpoint", Decoded<GetEndpointOutput>, endpoint,
       R"({"BatchOnly":true,"CreateTime":"2024-05-01T00:00:00Z","Id":"ep-1","ModelReference":{"FoundationModel":)"
       R"({"ModelVersion":"v","Name":"m"}},"Moderation":{"Strategy":"Basic"},"RateLimit":{"Rpm":60,"Tpm":1000},)"
       R"("ScaleTierId":"st-1","Status":"Running","SupportRolling":false,"SupportScaleTier":true,)"
       R"("Tags":[{"Key":"k","Value":"v"}]})"},
      {"keys match regardless of case", Decoded<CreateEndpointOutput>, R"({"id":"ep-2"})", R"({"Id":"ep-2"})"},
      {"rate limit beyond int32", Decoded<RateLimitForGetEndpointOutput>, R"({"Rpm":2147483648})",
       "error: json: cannot unmarshal number 2147483648 into Go struct field RateLimitForGetEndpointOutput.Rpm of "
       "type int"},
      {"certificate bounds are int64", Decoded<GetEndpointCertificateOutput>,
       R"({"NotAfter":4102444800000,"NotBefore":-1,"PCAHost":"pca.example","PCAName":"ca"})",
       R"({"NotAfter":4102444800000,"NotBefore":-1,"PCAHost":"pca.example","PCAName":"ca"})"},
      {"delete fills nothing but Metadata", Decoded<DeleteEndpointOutput>, R"({"Id":"ep-1"})", "{}"},
      {"stop fills nothing but Metadata", Decoded<StopEndpointOutput>, R"({"Id":"ep-1"})", "{}"},
      {"resume fills nothing but Metadata", Decoded<ResumeModelCustomizationJobOutput>, R"({"Id":"j"})", "{}"},
      {"terminate fills nothing but Metadata", Decoded<TerminateModelCustomizationJobOutput>, R"({"Id":"j"})", "{}"},
      {"batch job counts above 2^31 stay exact", Decoded<ListBatchInferenceJobsOutput>,
       R"({"Items":[{"Id":"b-1","RequestCounts":{"Completed":2147483648,"Failed":0,"Total":9007199254740993},)"
       R"("Status":{"Phase":"Running","PhaseTime":"t"}}],"PageNumber":1,"PageSize":10,"TotalCount":1})",
       R"({"Items":[{"Id":"b-1","RequestCounts":{"Completed":2147483648,"Failed":0,"Total":9007199254740993},)"
       R"("Status":{"Phase":"Running","PhaseTime":"t"}}],"PageNumber":1,"PageSize":10,"TotalCount":1})"},
      {"list page counts are int32", Decoded<ListBatchInferenceJobsOutput>, R"({"TotalCount":4294967296})",
       "error: json: cannot unmarshal number 4294967296 into Go struct field ListBatchInferenceJobsOutput.TotalCount "
       "of type int"},
      {"customization job: nested records of the Get column", Decoded<GetModelCustomizationJobOutput>,
       R"({"Id":"mcj-1","Data":{"TrainingSet":{"Datasets":[{"DatasetId":"d","SampleCount":12}],"ObxPaths":["p"]}},)"
       R"("Outputs":[{"CustomModelId":"cm-1","Index":0,"Status":"Published"}],"Status":{"Phase":"Running",)"
       R"("Resumable":true,"QueuePosition":0,"BillableTokens":123456789012},"SaveModelLimit":20})",
       R"({"Data":{"TrainingSet":{"Datasets":[{"DatasetId":"d","SampleCount":12}],"ObxPaths":["p"]}},"Id":"mcj-1",)"
       R"("Outputs":[{"CustomModelId":"cm-1","Index":0,"Status":"Published"}],"SaveModelLimit":20,)"
       R"("Status":{"BillableTokens":123456789012,"Phase":"Running","QueuePosition":0,"Resumable":true}})"},
      {"customization job: a wrong kind fails", Decoded<ListModelCustomizationJobsOutput>,
       R"({"Items":[{"Status":{"Resumable":"yes"}}]})",
       "error: json: cannot unmarshal string into Go struct field ListModelCustomizationJobsOutput.Items.Status."
       "Resumable of type bool"},
      {"metric names", Decoded<GetModelCustomizationJobMetricsOutput>, R"({"Metrics":["loss","acc"]})",
       R"({"Metrics":["loss","acc"]})"},
      {"metric samples in the answer's order", Decoded<GetModelCustomizationJobMetricDataOutput>,
       R"({"Items":[{"Metric":"loss","Samples":[{"Step":2,"Value":0.25},{"Step":1,"Value":1e-7}]},)"
       R"({"Metric":"acc","Samples":[{"Step":1,"Value":100.0}]}]})",
       R"({"Items":[{"Metric":"loss","Samples":[{"Step":2,"Value":0.25},{"Step":1,"Value":1e-7}]},)"
       R"({"Metric":"acc","Samples":[{"Step":1,"Value":100}]}]})"},
      {"metric bounds are strings", Decoded<GetModelCustomizationJobMetricDataInput>, R"({"MaxMetricPoint":100})",
       "error: json: cannot unmarshal number into Go struct field GetModelCustomizationJobMetricDataInput."
       "MaxMetricPoint of type string"},
  };
  // The row's text is handed to its own decoder here; a decoding error comes back as text too, so
  // good and bad answers share this one comparison.
  for (const auto& tc : cases) EXPECT_EQ(tc.decode(tc.result), tc.want) << tc.name;
}

// True when Validate can be called on a const T. The test is made at compile time and looks at
// neither the return type nor the result; a Validate that was not const would count as missing.
template <class T>
concept HasValidate = requires(const T& t) { t.Validate(); };

// Inputs without required fields, nested records and outputs have none.
static_assert(!HasValidate<ListEndpointsInput>);
static_assert(!HasValidate<ListBatchInferenceJobsInput>);
static_assert(!HasValidate<ListModelCustomizationJobsInput>);
// A nested record has no check of its own. This agrees with the evaluation job row below, where a
// data set with nothing set passes.
static_assert(!HasValidate<DataForCreateModelCustomizationJobInput>);
static_assert(!HasValidate<GetApiKeyOutput>);
// The one positive case. Without it, a concept that was false for every type would satisfy all the
// assertions above.
static_assert(HasValidate<GetApiKeyInput>);

// One row of the validation table. The callable builds an input and returns what its Validate
// says, so inputs of different types fit in one list.
struct ValidateCase {
  const char* name;
  std::function<zarn::Error()> validate;
  // A borrowed pointer: the string behind it must outlive the table.
  const char* want;  // "" passes
};

// Builds the text expected when required fields are missing and nothing else is wrong. The fields
// must be given in the order Validate tests them. For GetApiKeyInput with DurationSeconds and
// ResourceType the first line counts 2 errors, then one line follows for each field, such as "-
// missing required field, GetApiKeyInput.DurationSeconds.".
std::string Required(const char* record, std::vector<const char*> fields) {
  std::string out = "InvalidParameter: " + std::to_string(fields.size()) + " validation error(s) found.\n";
  // The last line also ends with a newline, as the error's text does. The explicit std::string is
  // needed because two C strings cannot be joined with +.
  for (const char* f : fields) out += std::string("- missing required field, ") + record + "." + f + ".\n";
  return out;
}

TEST(ZarnRecordsTest, Validate) {
  using CMJ = CreateModelCustomizationJobInput;
  // An input with both required fields present, so the limit is all that can fail. It is returned
  // by value, which gives each row a fresh record to change.
  auto named = [] { return CMJ().SetCustomizationType("FinetuneSft").SetName("ft"); };
  // The expected texts are named variables because the rows keep just their c_str(). A temporary
  // string written inside the table would be gone before the loop reads it.
  const std::string get_key_both = Required("GetApiKeyInput", {"DurationSeconds", "ResourceType"});
  const std::string get_key_duration = Required("GetApiKeyInput", {"DurationSeconds"});
  const std::string cmj_both = Required("CreateModelCustomizationJobInput", {"CustomizationType", "Name"});
  const std::string endpoint_name = Required("CreateEndpointInput", {"Name"});
  const std::string eval_both = Required("CreateEvaluationJobInput", {"EndpointId", "Name"});
  const std::string eval_endpoint = Required("CreateEvaluationJobInput", {"EndpointId"});
  const std::string batch_name = Required("CreateBatchInferenceJobInput", {"Name"});
  const std::string metrics = Required("GetModelCustomizationJobMetricsInput", {"ModelCustomizationJobId"});
  // Three missing fields in test order, with the job id between the two steps.
  const std::string metric_data =
      Required("GetModelCustomizationJobMetricDataInput", {"FromStep", "ModelCustomizationJobId", "ToStep"});
  // The message names the bound but not the offending value, so limits 0 and -5 share this text.
  // The bounds are inclusive: 1 and 10 both pass.
  const std::string min_error =
      "InvalidParameter: 1 validation error(s) found.\n"
      "- minimum field value of 1, CreateModelCustomizationJobInput.SaveModelLimit.\n";
  const std::string max_error =
      "InvalidParameter: 1 validation error(s) found.\n"
      "- maximum field value of 10, CreateModelCustomizationJobInput.SaveModelLimit.\n";
  // Validate collects failures instead of stopping at the first, so a bad limit is reported
  // together with the two missing fields.
  const std::string all_three =
      "InvalidParameter: 3 validation error(s) found.\n"
      "- missing required field, CreateModelCustomizationJobInput.CustomizationType.\n"
      "- missing required field, CreateModelCustomizationJobInput.Name.\n"
      "- maximum field value of 10, CreateModelCustomizationJobInput.SaveModelLimit.\n";
  // The rows below pick these texts by position: 0 is DeleteEndpointInput, 3 is StopEndpointInput,
  // 4 is GetModelCustomizationJobInput and 6 is TerminateModelCustomizationJobInput. A name
  // inserted in the middle shifts every later index.
  std::vector<std::string> id_texts;
  for (const char* r : {"DeleteEndpointInput", "GetEndpointInput", "GetEndpointCertificateInput", "StopEndpointInput",
                        "GetModelCustomizationJobInput", "ResumeModelCustomizationJobInput",
                        "TerminateModelCustomizationJobInput"}) {
    // All texts are added before the table takes pointers into them. Growing the vector afterwards
    // could move the strings and invalidate those pointers.
    id_texts.push_back(Required(r, {"Id"}));
  }

  // Each group pairs a failing input with inputs at the edge of passing. Required means set, not
  // filled: a duration of 0 and an empty text both pass.
  const std::vector<ValidateCase> cases = {
      {"api key: nothing set", [] { return GetApiKeyInput().Validate(); }, get_key_both.c_str()},
      {"api key: resource type only", [] { return GetApiKeyInput().SetResourceType("endpoint").Validate(); },
       get_key_duration.c_str()},
      {"api key: 0 and empty text pass",
       [] { return GetApiKeyInput().SetDurationSeconds(0).SetResourceType("").Validate(); }, ""},
      {"create endpoint: nothing set", [] { return CreateEndpointInput().Validate(); }, endpoint_name.c_str()},
      {"create endpoint: empty name passes", [] { return CreateEndpointInput().SetName("").Validate(); }, ""},
      {"delete endpoint", [] { return DeleteEndpointInput().Validate(); }, id_texts[0].c_str()},
      {"get endpoint", [] { return GetEndpointInput().Validate(); }, id_texts[1].c_str()},
      {"endpoint certificate", [] { return GetEndpointCertificateInput().Validate(); }, id_texts[2].c_str()},
      {"stop endpoint", [] { return StopEndpointInput().Validate(); }, id_texts[3].c_str()},
      {"stop endpoint: empty id passes", [] { return StopEndpointInput().SetId("").Validate(); }, ""},
      {"batch job: nothing set", [] { return CreateBatchInferenceJobInput().Validate(); }, batch_name.c_str()},
      {"batch job: name alone passes", [] { return CreateBatchInferenceJobInput().SetName("j").Validate(); }, ""},
      {"evaluation job: nothing set", [] { return CreateEvaluationJobInput().Validate(); }, eval_both.c_str()},
      {"evaluation job: name only", [] { return CreateEvaluationJobInput().SetName("e").Validate(); },
       eval_endpoint.c_str()},
      {"evaluation job: data sets untested",
       [] {
         // The list holds one data set with no field set. Validate still passes, so it does not
         // look into nested records.
         return CreateEvaluationJobInput()
             .SetEndpointId("ep")
             .SetName("e")
             .SetEvaluationDatasets({EvaluationDatasetForCreateEvaluationJobInput()})
             .Validate();
       },
       ""},
      {"customization job: nothing set", [] { return CMJ().Validate(); }, cmj_both.c_str()},
      {"customization job: limit absent", [=] { return named().Validate(); }, ""},
      {"customization job: limit 1", [=] { return named().SetSaveModelLimit(1).Validate(); }, ""},
      {"customization job: limit 10", [=] { return named().SetSaveModelLimit(10).Validate(); }, ""},
      {"customization job: limit 0", [=] { return named().SetSaveModelLimit(0).Validate(); }, min_error.c_str()},
      {"customization job: limit -5", [=] { return named().SetSaveModelLimit(-5).Validate(); }, min_error.c_str()},
      {"customization job: limit 11", [=] { return named().SetSaveModelLimit(11).Validate(); }, max_error.c_str()},
      {"customization job: bounds after the required fields",
       [] { return CMJ().SetSaveModelLimit(11).Validate(); }, all_three.c_str()},
      {"get customization job", [] { return GetModelCustomizationJobInput().Validate(); }, id_texts[4].c_str()},
      {"resume customization job", [] { return ResumeModelCustomizationJobInput().Validate(); }, id_texts[5].c_str()},
      {"terminate customization job", [] { return TerminateModelCustomizationJobInput().Validate(); },
       id_texts[6].c_str()},
      {"terminate: empty id passes", [] { return TerminateModelCustomizationJobInput().SetId("").Validate(); }, ""},
      {"metrics: nothing set", [] { return GetModelCustomizationJobMetricsInput().Validate(); }, metrics.c_str()},
      {"metric data: nothing set", [] { return GetModelCustomizationJobMetricDataInput().Validate(); },
       metric_data.c_str()},
      {"metric data: steps 0 and a reversed range pass",
       [] {
         // FromStep 9 lies after ToStep 0 and the id is empty, yet all three are present. Validate
         // does not compare fields with each other.
         return GetModelCustomizationJobMetricDataInput()
             .SetFromStep(9)
             .SetToStep(0)
             .SetModelCustomizationJobId("")
             .Validate();
       },
       ""},
  };
  for (const auto& tc : cases) {
    zarn::Error err = tc.validate();
    // An empty error stands for success and becomes "". The conditional yields a std::string, so
    // the comparison with the C string is by content.
    EXPECT_EQ(err ? err.Text() : "", tc.want) << tc.name;
    // The code is read only from a real error. A row that wrongly passes has already failed the
    // comparison above.
    if (err) {
      EXPECT_EQ(halvexerr::Code(err), "InvalidParameter") << tc.name;
    }
  }
}

// Looks at the structure behind the text: one outer error that holds a separate error for each
// failed test.
TEST(ZarnRecordsTest, ValidateErrorParts) {
  zarn::Error err = CreateModelCustomizationJobInput().SetSaveModelLimit(0).Validate();
  // Stops the test here if there is no error, since everything below takes it apart.
  ASSERT_TRUE(err);
  // The outer message is just the count. The code in front and the list of failures belong to
  // Text. The 3 comes from two missing fields and a limit of 0, below the minimum of 1.
  EXPECT_EQ(halvexerr::Message(err), "3 validation error(s) found.");
  auto parts = halvexerr::OrigErrs(err);
  // ASSERT, because the lines below index the list up to 2 and would read past the end of a
  // shorter one.
  ASSERT_EQ(parts.size(), 3u);
  EXPECT_EQ(halvexerr::Code(parts[0]), "ParamRequiredError");
  EXPECT_EQ(halvexerr::Code(parts[1]), "ParamRequiredError");
  // The kind of failure is told by the code of the part; the outer code is InvalidParameter
  // whichever tests failed.
  EXPECT_EQ(halvexerr::Code(parts[2]), "ParamMinValueError");
  // The same sentence as the line in the full text, without the leading "- " and the newline.
  EXPECT_EQ(halvexerr::Message(parts[2]), "minimum field value of 1, CreateModelCustomizationJobInput.SaveModelLimit.");
}

TEST(ZarnRecordsTest, TextFormShowsPresentFieldsByName) {
  // Plain auto makes job a record of its own, so it stays valid after the temporary that the
  // setters were called on is gone.
  auto job = ListModelCustomizationJobsInput()
                 .SetFilter(FilterForListModelCustomizationJobsInput().SetPhases({"Running"}))
                 .SetPageSize(5);
  // Unlike the JSON form, keys have no quotes and each nesting level is indented by two spaces.
  // Absent fields are left out here too, and Filter comes before PageSize by declaration.
  EXPECT_EQ(job.String(),
            "{\n"
            "  Filter: {\n"
            "    Phases: [\"Running\"]\n"
            "  },\n"
            "  PageSize: 5\n"
            "}");
  EXPECT_EQ(job.GoString(), job.String());
  // ApiKey is not set, so it is left out and not shown as a masked value.
  EXPECT_EQ(GetApiKeyOutput().SetExpiredTime(7).String(), "{\n  ExpiredTime: 7\n}");
  // The key's value is replaced by a fixed mask in the text form, so printing the record does not
  // reveal it. A change to the text form must keep this.
  EXPECT_EQ(GetApiKeyOutput().SetApiKey("sk-secret").String(), "{\n  ApiKey: \"****\"\n}");
}

}  // namespace
}  // namespace halvex::zarnsvc
