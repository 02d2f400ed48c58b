/*
 * Pins the JSON form of the custom-model records: which keys are always written, which become null
 * and which disappear. Records are encoded with EncodeRequest and answers decoded with FromMap,
 * without an invoker.
 */
#include "internal/apis/custommodel/custommodel.h"

#include <gtest/gtest.h>

#include "internal/apis/call_raw.h"
#include "internal/apis/testing_fakes.h"

namespace zarn::apis::custommodel {
namespace {

using nlohmann::json;

// Required strings appear as "" and required objects as {} or with their own required keys, while
// unset optionals such as DryRun are missing.
TEST(CustomModelWire, UploadAlwaysWritesTheImportAndItsRequiredParts) {
  UploadModelRequest upload;
  EXPECT_EQ(EncodeRequest(upload),
            json({{"ImportCustomModel",
                   {{"Name", ""},
                    {"CustomizationType", ""},
                    {"ObxConfig", {{"BucketName", ""}, {"PrefixPath", ""}}},
                    {"FoundationModel", {{"Name", ""}, {"ModelVersion", ""}}},
                    {"QuantMode", ""},
                    {"ModelComponent", json::object()}}}}));
  upload.DryRun = true;
  upload.ImportCustomModel.KmsAccountID = 7;
  upload.ImportCustomModel.ModelComponent.NLP = NLPModelComponent{"w/", std::nullopt};
  const json sent = EncodeRequest(upload);
  EXPECT_EQ(sent["DryRun"], true);
  EXPECT_EQ(sent["ImportCustomModel"]["KmsAccountID"], 7);
  // The unset tokenizer and the unset CV part leave no trace.
  EXPECT_EQ(sent["ImportCustomModel"]["ModelComponent"], json({{"NLP", {{"Weight", "w/"}}}}));
}

// HyperParameters and Tags lack kOmitEmpty and become null; CompressionJobs and Description have
// it and vanish.
TEST(CustomModelWire, ListsWithoutAValueAreNullUnlessLeftOut) {
  CustomModel model;
  model.Id = "cm-1";
  model.OwnerAccountId = 9007199254740993;  // above 2^53: kept exact
  const json j = EncodeRequest(model);
  EXPECT_TRUE(j["HyperParameters"].is_null());
  EXPECT_TRUE(j["Tags"].is_null());
  EXPECT_FALSE(j.contains("CompressionJobs"));
  EXPECT_FALSE(j.contains("Description"));
  EXPECT_EQ(j["OwnerAccountId"].get<int64_t>(), 9007199254740993);

  EXPECT_EQ(EncodeRequest(ListFuzzyCustomModelsRequest{}), json::object());
  ListFuzzyCustomModelsRequest fuzzy;
  // An engaged but empty filter has to survive: emptiness is judged by the optional, not by its
  // content.
  fuzzy.Filter.emplace();
  EXPECT_EQ(EncodeRequest(fuzzy), json({{"Filter", json::object()}}));
}

TEST(CustomModelWire, AnswersWithoutResultAreAbsent) {
  auto none = FromMap<GetCustomModelEnvelope>(json::object());
  ASSERT_TRUE(none);
  EXPECT_FALSE(none->Result);
  // A missing Result and an empty one must both encode back to {}.
  for (const json& answer : {json::object(), json({{"Result", json::object()}})}) {
    auto deleted = FromMap<DeleteCustomModelEnvelope>(answer);
    ASSERT_TRUE(deleted) << answer.dump();
    EXPECT_EQ(EncodeRequest(*deleted), json::object()) << answer.dump();
  }
  // A Result with content must survive the round trip unchanged.
  auto deleted = FromMap<DeleteCustomModelEnvelope>(json({{"Result", {{"Id", "cm-1"}}}}));
  ASSERT_TRUE(deleted);
  EXPECT_EQ(EncodeRequest(*deleted), json({{"Result", {{"Id", "cm-1"}}}}));
}

}  // namespace
}  // namespace zarn::apis::custommodel
