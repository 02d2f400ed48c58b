/*
 * Checks the JSON shape of the train domain's records in both directions. The first four tests
 * encode records and check which members appear, above all whether an unset, zero or false value
 * is sent. The last decodes a job answer and writes it back as text to see what survives the trip.
 * No operation is called, so just the records and their encoding are exercised.
 */
#include "internal/apis/train/train.h"

#include <gtest/gtest.h>

#include "base/jsonx/json.h"
#include "base/reflect/value.h"
#include "internal/apis/call_raw.h"
#include "internal/apis/testing_fakes.h"

namespace zarn::apis::train {
namespace {

using nlohmann::json;

TEST(TrainWire, CreationLeavesOutWhatIsNotSet) {
  CreateModelCustomizationJobRequest req;
  req.Name = "job";
  // The two empty texts must vanish, so the expected FoundationModel holds Name alone.
  req.ModelReference.FoundationModel = JobFoundationModel{"base", "", ""};
  req.CustomizationType = "FinetuneSft";
  EXPECT_EQ(EncodeRequest(req), json({{"Name", "job"},
                               {"ModelReference", {{"FoundationModel", {{"Name", "base"}}}}},
                               {"CustomizationType", "FinetuneSft"}}));

  req.Hyperparameters = {{"epoch", "3"}};
  req.CustomRlPipeline = {{"stages", json::array({1, "two"})}};
  req.Data.emplace();
  req.Data->TrainingSet.ObxBucket = "b";
  const json sent = EncodeRequest(req);
  // The pair comes out as a list of Name and Value objects, not as an object keyed by "epoch".
  EXPECT_EQ(sent["Hyperparameters"], json::parse(R"([{"Name":"epoch","Value":"3"}])"));
  EXPECT_EQ(sent["CustomRlPipeline"], json({{"stages", json::array({1, "two"})}}));
  EXPECT_EQ(sent["Data"], json({{"TrainingSet", {{"ObxBucket", "b"}}}}));
}

TEST(TrainWire, ShuffleSeedIsSentWhenSetEvenAsZero) {
  JobData data;
  EXPECT_FALSE(EncodeRequest(data).contains("ShuffleRandomSeed"));
  // Presence decides, not the value: an unset seed is left out above, while 0 must reach the wire.
  data.ShuffleRandomSeed = 0;
  EXPECT_EQ(EncodeRequest(data)["ShuffleRandomSeed"], 0);
  data.ShuffleRandomSeed = -1;
  EXPECT_EQ(EncodeRequest(data)["ShuffleRandomSeed"], -1);
}

TEST(TrainWire, LogServiceSwitchIsAlwaysSent) {
  EXPECT_EQ(EncodeRequest(UpdateMCJLQSConfigRequest{}), json({{"EnableLQSConfig", false}}));
  // The trailing false is left out, whereas the false of EnableLQSConfig is sent in the check
  // above.
  EXPECT_EQ(EncodeRequest(UpdateMCJLQSConfigRequest{"p", true, true, false}),
            json({{"ProjectName", "p"}, {"DryRun", true}, {"EnableLQSConfig", true}}));
  EXPECT_EQ(EncodeRequest(GetMCJLQSConfigRequest{}), json::object());
}

TEST(TrainWire, ListingSendsAFilterOnlyWhenThereIsOne) {
  ListModelCustomizationJobsRequest req;
  EXPECT_EQ(EncodeRequest(req), json::object());
  req.Filter.emplace();
  req.Filter->Phases = {"Running"};
  EXPECT_EQ(EncodeRequest(req), json({{"Filter", {{"Phases", {"Running"}}}}}));
}

TEST(TrainWire, JobWithUnknownPhaseAndTypeKeepsThemAndItsKeyOrder) {
  const json answer = json::parse(R"({"Result": {
      "UpdateTime": "u", "Status": {"Phase": "Hibernating", "RetryCount": 2}, "Id": "j1", "Name": "n",
      "CustomizationType": "QuantumTune", "ModelReference": {"CustomModelId": "cm-1"}, "CreateTime": "c",
      "Outputs": [{"Index": 1, "Name": "global_step_2", "CreateTime": "t"}], "Unknown": true}})");
  auto env = FromMap<GetModelCustomizationJobEnvelope>(answer);
  ASSERT_TRUE(env) << env.error().Text();
  ASSERT_TRUE(env->Result);
  // Text is compared because json equality ignores key order. UpdateTime comes first in the answer
  // but last here, and the member "Unknown" is dropped.
  EXPECT_EQ(jsonx::Write(reflect::ToValue(*env->Result).ToJSON(), {.indent = 0, .trailing_newline = false}),
            R"({"Id":"j1","Name":"n","Status":{"Phase":"Hibernating","RetryCount":2},)"
            R"("ModelReference":{"CustomModelId":"cm-1"},"CustomizationType":"QuantumTune",)"
            R"("Outputs":[{"Index":1,"Name":"global_step_2","CreateTime":"t"}],"CreateTime":"c","UpdateTime":"u"})");

  auto none = FromMap<GetModelCustomizationJobEnvelope>(json({{"ResponseMetadata", json::object()}}));
  ASSERT_TRUE(none);
  EXPECT_FALSE(none->Result);
}

}  // namespace
}  // namespace zarn::apis::train
