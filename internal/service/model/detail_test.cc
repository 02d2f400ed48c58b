/*
 * Checks the readable forms, the reference split and the merged detail on small inputs built in
 * place. Most expectations are whole strings or lists, so a change in the printed form shows up
 * here. The merge tests fill only some of the parts and so also exercise the handling of null
 * sources.
 */
#include "internal/service/model/detail_format.h"

#include <gtest/gtest.h>

#include "base/jsonx/json.h"

namespace zarn::model {
namespace {

using nlohmann::json;

TEST(DetailFormatTest, ModelReferences) {
  // The unsplit cases each miss one condition: "5" and "123" are too short, "12x4" has four
  // characters but not all digits, and "-2602" has no name before the dash.
  const std::tuple<const char*, const char*, const char*> cases[] = {
      {"alpha-1-5-260215", "alpha-1-5", "260215"}, {"alpha-1-5", "alpha-1-5", ""}, {"alpha-pro-123", "alpha-pro-123", ""},
      {"-2602", "-2602", ""},                       {"", "", ""},                  {"a-12x4", "a-12x4", ""}};
  for (const auto& [ref, name, version] : cases) {
    auto [n, v] = splitModelReference(ref);
    EXPECT_EQ(n, name) << ref;
    EXPECT_EQ(v, version) << ref;
  }
}

TEST(DetailFormatTest, ReadableNumbers) {
  // Covers numbers, a numeric text, and the inputs that give no limit: zero, a negative, a text
  // with trailing letters and JSON null.
  const std::pair<json, const char*> limits[] = {{131072, "128k"}, {32768, "32k"}, {"200000", "195.3125k"}, {0, ""},
                                                 {-1, ""},         {"12k", ""},     {nullptr, ""},          {512, "0.5k"}};
  for (const auto& [v, want] : limits) EXPECT_EQ(formatTokenLimit(v), want) << v.dump();
  // A value this large must still be written digit by digit, without an exponent.
  EXPECT_EQ(trimFloat(1e21), "1000000000000000000000");

  apis::model::FoundationModelVersionBaseConfig config;
  config.OutputResolution = apis::model::BaseConfigOutputDetails{};
  // Only the middle pair survives: the first has a zero width and the last a width that is no
  // number.
  config.OutputResolution->ImageResolutions = {{0, 1024}, {1024, "1024"}, {"wide", 5}};
  EXPECT_EQ(imageResolutions(&config), (std::vector<std::string>{"1024x1024"}));
  EXPECT_TRUE(imageResolutions(nullptr).empty());
  EXPECT_EQ(valueList({5, "10", 0, "x"}, "s"), (std::vector<std::string>{"5s", "10s"}));
  EXPECT_EQ(valueList({24, 29.97}, "fps"), (std::vector<std::string>{"24fps", "29.97fps"}));
}

TEST(DetailFormatTest, MergedDetailKeepsItsAlwaysWrittenParts) {
  apis::model::FoundationModelItem row;
  row.Name = "alpha";
  DetailParts parts;
  parts.row = &row;
  parts.version = "1";
  apis::model::ModelChargeItem charge;
  charge.FoundationModelName = "alpha";
  // The zero price is set on purpose: the text checked at the end holds only unit_code, so a zero
  // price is left out when written.
  charge.ChargeItems = {{.Price = 0, .UnitCode = "t"}};
  parts.charge = &charge;
  auto d = mergeModelDetail(parts, nullptr);
  auto text = jsonx::Write(reflect::ToJSON(d), {.indent = 0, .trailing_newline = false});
  // Compares everything before the API list, which pins the key order and shows that false flags
  // and empty objects are written while other empty fields are left out.
  EXPECT_EQ(text.substr(0, text.find("\"api_support\"")),
            R"({"id":"alpha-1","name":"alpha","version":"1","modalities":{},"capabilities":{"chat":{"supported":false},)"
            R"("finetune":{"supported":false},"structured_output":{"supported":false},"thinking":false,)"
            R"("online_inference":false,"batch_inference":false,"caching":false},"tools":{"function_call":)"
            R"({"supported":false},"web_browsing":{"supported":false},"knowledge_base":{"supported":false},)"
            R"("mcp":{"supported":false}},"limits":{},)");
  ASSERT_EQ(d.APISupport.size(), 10u);
  for (const auto& api : d.APISupport) EXPECT_FALSE(api.Supported) << api.Name;
  // The closing brace right after pricing shows that an absent rate limit leaves no key behind.
  EXPECT_NE(text.find(R"("quality":{},"pricing":{"charge_items":[{"unit_code":"t"}]}})"), std::string::npos) << text;
}

TEST(DetailFormatTest, LargeQualityScoresStayExact) {
  apis::model::FoundationModelItem row;
  row.Name = "a";
  apis::model::FoundationModelVersionBaseConfig config;
  // This is 2^53 + 1, the first positive whole number a double cannot hold; a detour through
  // double would end in 992.
  config.ModelPerformance = json::parse("9007199254740993");
  config.PriceAdvantage = "7.9";
  DetailParts parts{.row = &row, .version = "1", .config = &config};
  auto d = mergeModelDetail(parts, nullptr);
  EXPECT_EQ(d.Quality.ModelPerformance, 9007199254740993);
  EXPECT_EQ(d.Quality.PriceAdvantage, 7);
}

}  // namespace
}  // namespace zarn::model
