// `pricing models` of the built binary in a signed-in HOME, against a fake
// gateway.
#include <gtest/gtest.h>

#include "base/core/json_library.h"
#include "tests/e2e/envelope.h"
#include "tests/fixtures/gateway.h"

namespace zarn {
namespace {

using nlohmann::json;

using fake::kJSON;

// The depth of the braces decides the shape: a list of pairs that start with a string becomes an
// object, and one more pair of braces around it makes an array. Items and ChargeItems are thus
// arrays of one object each; dropping a level would turn them into plain objects.
const json kChargePage = {{"Result",
                           {{"PageNumber", 1},
                            {"PageSize", 50},
                            {"TotalCount", 1},
                            {"Items",
                             {{{"FoundationModelName", "orlim-tolm"},
                               {"State", "Available"},
                               {"ChargeItems", {{{"Price", 0.8}, {"UnitCode", "1k_tokens"}, {"Type", "Input"}}}}}}}}}};

class PricingModelsTest : public fixtures::GatewayTest {};

TEST_F(PricingModelsTest, NoFlagsAsksPageOneOfFiftyWithTheFourFields) {
  On("ListModelChargeItems").Respond(200, kChargePage.dump(), kJSON);
  auto r = Run({"pricing", "models"});
  ASSERT_EQ(r.exit_code, 0) << r;
  // at(0) throws when no such request was recorded, so a missing call ends the test instead of
  // reading past the end.
  const json sent = Sent("ListModelChargeItems").at(0);
  EXPECT_EQ(sent["PageNumber"], 1);
  EXPECT_EQ(sent["PageSize"], 50);
  // Four plain strings make a JSON array, so this also fixes the order of the fields.
  EXPECT_EQ(sent["Fields"], json({"Base", "Price", "FreeUsage", "SubServices"}));
  EXPECT_FALSE(sent.contains("PriceRegion")) << sent;
  // Reading a const json with [] requires the key to exist, so this line counts on Filter being
  // sent even when no flag fills it.
  EXPECT_FALSE(sent["Filter"].contains("FoundationModelNames")) << sent;
  const json out = json::parse(r.out);
  EXPECT_EQ(out["page_number"], 1);
  EXPECT_EQ(out["total_count"], 1);
  // The page fields are renamed to snake case, but the items keep the gateway's own field names.
  EXPECT_EQ(out["items"][0]["FoundationModelName"], "orlim-tolm");
  EXPECT_EQ(out["items"][0]["ChargeItems"][0]["Price"], 0.8);
  EXPECT_FALSE(out.contains("resolved_custom_model"));
  // Parsing sorts the keys, so the order is checked on the raw text. Sorted output would put
  // "items" before "page_number" and fail here.
  EXPECT_LT(r.out.find("\"page_number\""), r.out.find("\"items\""));
}

TEST_F(PricingModelsTest, ModalityIsCaseSensitiveAndTrimmed) {
  auto lower = Run({"pricing", "models", "--modality", "llm"});
  EXPECT_EQ(lower.exit_code, 2) << lower;
  EXPECT_EQ(lower.out, "");
  // The whole error object is compared, so an additional field such as a hint would fail the test.
  EXPECT_EQ(e2e::EnvelopeError(lower),
            json({{"type", "validation"},
                  {"message", "invalid --modality \"llm\"; expected one of: LLM, ComputerVision, Audio, Embedding, Router"}}));
  // Checked before the second run, while the refused command is the only one that could have sent
  // anything.
  EXPECT_TRUE(server_.Requests().empty());

  On("ListModelChargeItems").Respond(200, kChargePage.dump(), kJSON);
  // Page number 0 and page size -1 are not refused: they fall back to 1 and 50, unlike
  // --page-number 0 of the seat list.
  auto spaced = Run({"pricing", "models", "--modality", " LLM ", "--region", "cn-beijing", "--page-number", "0",
                     "--page-size", "-1"});
  ASSERT_EQ(spaced.exit_code, 0) << spaced;
  const json sent = Sent("ListModelChargeItems").at(0);
  // Full equality shows that the padding is gone and that no model name filter was added.
  EXPECT_EQ(sent["Filter"], json({{"FoundationModelDomain", "LLM"}}));
  EXPECT_EQ(sent["PriceRegion"], "cn-beijing");
  EXPECT_EQ(sent["PageNumber"], 1);
  EXPECT_EQ(sent["PageSize"], 50);
}

TEST_F(PricingModelsTest, CustomModelIsPricedAsItsBaseModel) {
  // This answer ties the custom model cm-7 to its base model orlim-tolm, the name under which the
  // price list knows it.
  On("GetCustomModel")
      .Respond(200,
               json{{"Result",
                     {{"Id", "cm-7"},
                      {"CustomizationType", "FinetuneLoRA"},
                      {"FoundationModel", {{"Name", "orlim-tolm"}, {"ModelVersion", "250101"}}}}}}
                   .dump(),
               kJSON);
  On("ListModelChargeItems").Respond(200, kChargePage.dump(), kJSON);
  auto r = Run({"pricing", "models", "--model", "cm-7"});
  ASSERT_EQ(r.exit_code, 0) << r;
  // The price request must carry the base model's name; cm-7 itself has no entry to match.
  EXPECT_EQ(Sent("ListModelChargeItems").at(0)["Filter"], json({{"FoundationModelNames", {"orlim-tolm"}}}));
  // The output states the substitution, so a reader can tell whose prices are shown.
  EXPECT_EQ(json::parse(r.out)["resolved_custom_model"],
            json({{"id", "cm-7"},
                  {"customization_type", "FinetuneLoRA"},
                  {"foundation_model_name", "orlim-tolm"},
                  {"foundation_model_version", "250101"}}));
}

TEST_F(PricingModelsTest, ANameWithoutItemsIsNotFound) {
  // The gateway reports success with an empty list, so the command has to recognize the unknown
  // name itself.
  On("ListModelChargeItems").Respond(200, R"({"Result":{"PageNumber":1,"PageSize":50,"Items":[]}})", kJSON);
  auto r = Run({"pricing", "models", "--model", "ghost"});
  // The name counts as bad input, hence 2, although a request was needed to find out.
  EXPECT_EQ(r.exit_code, 2) << r;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(e2e::EnvelopeError(r),
            json({{"type", "validation"}, {"message", "foundation model \"ghost\" not found in pricing list"}}));
}

}  // namespace
}  // namespace zarn
