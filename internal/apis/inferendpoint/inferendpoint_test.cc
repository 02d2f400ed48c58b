/*
 * Checks endpoint records against hand-written JSON in both directions, with no request sent. The
 * encoding test compares whole objects, so an unexpected key fails it just as a missing one does.
 * The decoding test passes answers through FromMap and reads the typed fields back.
 */
#include "internal/apis/inferendpoint/inferendpoint.h"

#include <gtest/gtest.h>

#include "internal/apis/call_raw.h"
#include "internal/apis/testing_fakes.h"

namespace zarn::apis::inferendpoint {
namespace {

using nlohmann::json;

TEST(EndpointWire, RequestsLeaveOutWhatIsUnset) {
  StartEndpointRequest start{"ep-1", std::nullopt};
  EXPECT_EQ(EncodeRequest(start), json({{"Id", "ep-1"}}));
  start.DryRun = true;
  EXPECT_EQ(EncodeRequest(start), json({{"Id", "ep-1"}, {"DryRun", true}}));

  // Only the member that was set is written, so FoundationModel does not appear here even as null.
  ModelReference custom;
  custom.CustomModelId = "cm-1";
  EXPECT_EQ(EncodeRequest(CreateEndpointRequest{.Name = "e", .ModelReference = custom}),
            json({{"Name", "e"}, {"ModelReference", {{"CustomModelId", "cm-1"}}}}));
  ModelReference foundation;
  foundation.FoundationModel = FoundationModelReference{"m", "", std::nullopt};
  CreateEndpointRequest create{.Name = "e", .ModelReference = foundation};
  // Zero is a real value for Rpm and Tpm: Tpm 0 is written, while the two nullopt members vanish.
  create.RateLimit = EndpointRateLimitParam{60, 0, std::nullopt, std::nullopt};
  EXPECT_EQ(EncodeRequest(create), json({{"Name", "e"},
                                  {"ModelReference", {{"FoundationModel", {{"Name", "m"}, {"ModelVersion", ""}}}}},
                                  {"RateLimit", {{"Rpm", 60}, {"Tpm", 0}}}}));

  // This record drops an empty version, whereas FoundationModelReference above writes ModelVersion
  // as "".
  EXPECT_EQ(EncodeRequest(EndpointSupportedMethodsRequest{{EndpointFoundationModel{"m", ""}, ""}}),
            json({{"ModelReference", {{"FoundationModel", {{"Name", "m"}}}}}}));

  UpdateEndpointRequest update;
  update.Id = "ep-1";
  // An assigned empty string is still sent; members never assigned are not.
  update.Description = "";
  EXPECT_EQ(EncodeRequest(update), json({{"Id", "ep-1"}, {"Description", ""}}));
}

TEST(EndpointWire, AnswersKeepOnlyKnownKeys) {
  // Surprise has no field in the record and must not make decoding fail.
  const json item = {{"Id", "ep-1"}, {"Surprise", {{"x", 1}}}, {"Status", "Running"}};
  const json result = {{"TotalCount", 3}, {"Items", json::array({item})}};
  auto page = FromMap<ListEndpointsEnvelope>(json{{"Result", result}});
  ASSERT_TRUE(page) << page.error().Text();
  ASSERT_TRUE(page->Result && page->Result->Items);
  EXPECT_EQ(page->Result->TotalCount, 3);
  EXPECT_EQ(page->Result->Items->at(0).Id, "ep-1");
  EXPECT_EQ(page->Result->Items->at(0).Status, "Running");

  // A delete answer decodes with no Result and with a Result full of unknown keys.
  for (const json& answer : {json::object(), json({{"Result", {{"anything", true}}}})}) {
    auto deleted = FromMap<DeleteEndpointEnvelope>(answer);
    EXPECT_TRUE(deleted) << answer.dump();
  }
  auto none = FromMap<GetEndpointEnvelope>(json::object());
  ASSERT_TRUE(none);
  EXPECT_FALSE(none->Result);
}

}  // namespace
}  // namespace zarn::apis::inferendpoint
