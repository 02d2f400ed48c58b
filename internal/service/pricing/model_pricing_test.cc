/*
 * Checks ListPricing through the public service, with scripted platform answers in place of real
 * requests. Each test scripts the answers, makes one call per case, then looks at the recorded
 * request bodies as well as at the output or error. The cases cover default and trimmed input,
 * refusal before any request, empty answers with and without a name, and the extra lookup for
 * custom models. Tables name their cases so that a failing assertion tells which one broke.
 */
#include <gtest/gtest.h>

#include "base/reflect/record_codec.h"
#include "internal/apis/testing_fakes.h"
#include "internal/output/exit.h"
#include "internal/service/pricing/pricing.h"

namespace zarn::pricing {
namespace {

using nlohmann::json;

// The extra pair of braces around the item makes Items an array with one object; with one pair
// fewer it would become an object itself. ChargeItems is built the same way.
const json kOneModelPage = {{"Result",
                             {{"PageNumber", 1},
                              {"PageSize", 50},
                              {"TotalCount", 1},
                              {"Items", {{{"FoundationModelName", "orlim-tolm"}, {"ChargeItems", {{{"Price", 0.8}}}}}}}}}};

// Gives 1 for an error that carries no ExitError, so an expected 2 proves that a validation error
// was returned.
int exitCode(const Error& err) {
  const output::ExitError* exit = output::AsExitError(err);
  return exit ? exit->Code : 1;
}

// Compares whole request bodies, so a field that should be left out, such as PriceRegion for an
// empty region, fails the test if it is sent. Filter goes out even when it is empty, as {}.
TEST(ListPricing, RequestCarriesDefaultsFiltersAndFourFields) {
  struct Case {
    std::string name;
    ListPricingInput in;
    json want;
  };
  const json fields = {"Base", "Price", "FreeUsage", "SubServices"};
  const std::vector<Case> cases = {
      {"no input at all", {}, {{"PageNumber", 1}, {"PageSize", 50}, {"Filter", json::object()}, {"Fields", fields}}},
      {"pages below one take the defaults",
       {.PageNumber = -3, .PageSize = 0},
       {{"PageNumber", 1}, {"PageSize", 50}, {"Filter", json::object()}, {"Fields", fields}}},
      {"modality trimmed, name, region and project as given",
       {.ModelName = " orlim-tolm ", .Modality = " LLM ", .Region = "cn-beijing", .ProjectName = "p1", .PageNumber = 2,
        .PageSize = 5},
       {{"PageNumber", 2},
        {"PageSize", 5},
        {"Filter", {{"FoundationModelDomain", "LLM"}, {"FoundationModelNames", {"orlim-tolm"}}}},
        {"Fields", fields},
        {"PriceRegion", "cn-beijing"},
        {"ProjectName", "p1"}}},
  };
  for (const auto& c : cases) {
    auto inv = std::make_shared<apis::ScriptedInvoker>();
    inv->On("ListModelChargeItems", kOneModelPage);
    // The case name selects the null pointer. Renaming that case would silently turn it into a
    // second test of an empty struct.
    auto out = NewService(inv)->ListPricing(Ctx::Background(), c.name == "no input at all" ? nullptr : &c.in);
    ASSERT_TRUE(out) << c.name << ": " << out.error().Text();
    EXPECT_EQ(inv->Bodies("ListModelChargeItems").at(0), c.want) << c.name;
    inv->Verify();
  }
}

// Letter case counts, so "llm" is refused although "LLM" is accepted. No answer is scripted
// because the check comes before the first request.
TEST(ListPricing, RefusesUnknownModalityBeforeAnyRequest) {
  auto inv = std::make_shared<apis::ScriptedInvoker>();
  const ListPricingInput in{.Modality = "llm"};
  auto out = NewService(inv)->ListPricing(Ctx::Background(), &in);
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error().Text(), "invalid --modality \"llm\"; expected one of: LLM, ComputerVision, Audio, Embedding, Router");
  EXPECT_EQ(exitCode(out.error()), 2);
  inv->Verify();
}

// The same two answers are run with and without a model name: without one they are successes, with
// one they are validation errors with code 2.
TEST(ListPricing, AnswerShapes) {
  struct Case {
    std::string name;
    std::string model;
    json answer;
    // The code field tells which of the two it is, 0 meaning printed output.
    std::string want;  // printed output, or the error text
    int code = 0;
  };
  // An answer with metadata only, as opposed to empty_page, which has a result but no items. The
  // output keeps them apart as null and [].
  const json no_result = {{"ResponseMetadata", {{"RequestId", "r"}}}};
  const json empty_page = {{"Result", {{"PageNumber", 1}, {"PageSize", 50}, {"Items", json::array()}}}};
  const std::vector<Case> cases = {
      {"no result without a name keeps the page sent", "", no_result,
       R"({"page_number":1,"page_size":50,"items":null})"},
      {"empty page without a name is no error", "", empty_page, R"({"page_number":1,"page_size":50,"items":[]})"},
      {"no result with a name", "m1", no_result, "foundation model \"m1\" not found in pricing list", 2},
      {"no items with a name", "m1", empty_page, "foundation model \"m1\" not found in pricing list", 2},
  };
  for (const auto& c : cases) {
    auto inv = std::make_shared<apis::ScriptedInvoker>();
    inv->On("ListModelChargeItems", c.answer);
    const ListPricingInput in{.ModelName = c.model};
    auto out = NewService(inv)->ListPricing(Ctx::Background(), &in);
    if (c.code == 0) {
      ASSERT_TRUE(out) << c.name << ": " << out.error().Text();
      // Both sides are parsed again, so key order and spacing do not matter. total_count is
      // missing from the wanted text because a zero is omitted.
      EXPECT_EQ(json::parse(reflect::ToJSON(*out).dump()), json::parse(c.want)) << c.name;
    } else {
      ASSERT_FALSE(out) << c.name;
      EXPECT_EQ(out.error().Text(), c.want) << c.name;
      EXPECT_EQ(exitCode(out.error()), c.code) << c.name;
    }
    inv->Verify();
  }
}

// Follows "cm-7" through both requests: the lookup sends the id, the price query filters on
// "orlim-tolm", and the output still reports which custom model was asked for.
TEST(ListPricing, CustomModelIsPricedAsItsBaseModel) {
  auto inv = std::make_shared<apis::ScriptedInvoker>();
  inv->On("GetCustomModel", {{"Result",
                              {{"Id", "cm-7"},
                               {"CustomizationType", "FinetuneLoRA"},
                               {"FoundationModel", {{"Name", "orlim-tolm"}, {"ModelVersion", "250101"}}}}}});
  inv->On("ListModelChargeItems", kOneModelPage);
  const ListPricingInput in{.ModelName = "cm-7"};
  auto out = NewService(inv)->ListPricing(Ctx::Background(), &in);
  ASSERT_TRUE(out) << out.error().Text();
  EXPECT_EQ(inv->Bodies("GetCustomModel").at(0), json({{"Id", "cm-7"}}));
  // The id must not leak into the filter, which takes foundation model names.
  EXPECT_EQ(inv->Bodies("ListModelChargeItems").at(0)["Filter"], json({{"FoundationModelNames", {"orlim-tolm"}}}));
  ASSERT_TRUE(out->ResolvedCustomModel);
  EXPECT_EQ(json::parse(reflect::ToJSON(*out->ResolvedCustomModel).dump()),
            json({{"id", "cm-7"},
                  {"customization_type", "FinetuneLoRA"},
                  {"foundation_model_name", "orlim-tolm"},
                  {"foundation_model_version", "250101"}}));
  inv->Verify();
}

TEST(ListPricing, CustomModelFailures) {
  struct Case {
    std::string name;
    // A Result, so that one table can hold both a failed call and answers that arrive but are
    // incomplete.
    Result<json> answer;
    std::string want;
  };
  // The first text shows the nesting of a failed call: the quoted id, then the action's own
  // prefix, then the cause. The other two have no action prefix, as they are raised after the call
  // succeeded.
  const std::vector<Case> cases = {
      {"lookup fails", Fail(Error::New("boom")), "custom model \"cm-1\": custom_model.get_custom_model: boom"},
      {"no custom model", json{{"ResponseMetadata", json::object()}}, "custom model \"cm-1\" not found"},
      {"no base model", json{{"Result", {{"Id", "cm-1"}, {"FoundationModel", json::object()}}}},
       "custom model \"cm-1\" is missing a base FoundationModel reference"},
  };
  for (const auto& c : cases) {
    auto inv = std::make_shared<apis::ScriptedInvoker>();
    inv->On("GetCustomModel", c.answer);
    const ListPricingInput in{.ModelName = "cm-1"};
    auto out = NewService(inv)->ListPricing(Ctx::Background(), &in);
    ASSERT_FALSE(out) << c.name;
    EXPECT_EQ(out.error().Text(), c.want) << c.name;
    // A failed lookup must end the query before prices are requested; no price answer is scripted
    // here.
    EXPECT_EQ(inv->Bodies("ListModelChargeItems").size(), 0u) << c.name;
    inv->Verify();
  }
}

}  // namespace
}  // namespace zarn::pricing
