/*
 * Exercises the parameter checks, defaults and name helpers on literal inputs, and the catalogue
 * lookups against scripted invokers. Declarations are written as JSON and go through the real
 * ParseSupportedParams, so the check tests also depend on that parser. Messages are compared in
 * full, which pins their wording, number format and order.
 */
#include "internal/service/experience/params.h"

#include <gtest/gtest.h>

#include <sstream>

#include "base/jsonx/json.h"
#include "internal/output/exit.h"
#include "internal/apis/testing_fakes.h"

namespace zarn::experience {
namespace {

// Parses declarations for a test and fails it if the parser writes a warning, so a typo in the
// JSON cannot pass as an empty declaration list.
std::vector<SupportedParam> Declared(std::string_view text) {
  std::ostringstream warn;
  auto out = apis::model::ParseSupportedParams(text, &warn);
  EXPECT_EQ(warn.str(), "");
  return out;
}

TEST(ParamCheckTest, ReportsEveryErrorInNameOrderAndKeepsWarningsApart) {
  auto supported = Declared(R"([
    {"name":"duration","support":true,"min":4,"max":12.5},
    {"name":"resolution","support":true,"enum":["480p","720p","1080p"]},
    {"name":"watermark","support":true,"fixed_value":true},
    {"name":"camera_fixed","support":false,"description":" 不支持运镜锁定 "},
    {"name":"generate_audio","support":false},
    {"name":"ratio","support":true,"pattern":"^[0-9]+:[0-9]+$"},
    {"name":"guidance_scale","support":true,"max":10}
  ])");
  GenerateInput in;
  in.Duration = 3;
  // The padding is trimmed by genInputToWireParams, so the expected message shows 2k. The enum
  // message prints the value bare, whereas the pattern message quotes it.
  in.Resolution = " 2k ";
  in.Watermark = false;
  in.CameraFixed = true;
  in.GenerateAudio = false;
  in.Ratio = "wide";
  // Seed is the one parameter set here without a declaration, which gives the "not in
  // supported_params" error.
  in.Seed = 1;
  in.GuidanceScale = 10.5;
  auto check = ValidateGenParams(genInputToWireParams(in), supported);
  EXPECT_EQ(check.Errors, (std::vector<std::string>{
                              "该模型明确不支持参数 \"camera_fixed\"(不支持运镜锁定)",
                              "参数 \"duration\"=3 小于最小值 4",
                              "该模型明确不支持参数 \"generate_audio\"",
                              "参数 \"guidance_scale\"=10.5 超过最大值 10",
                              "参数 \"ratio\"=\"wide\" 不匹配要求格式 ^[0-9]+:[0-9]+$",
                              "参数 \"resolution\"=2k 不在允许取值 [480p, 720p, 1080p] 内",
                              "该模型不支持参数 \"seed\"(不在 supported_params 中)",
                          }));
  EXPECT_EQ(check.Warnings,
            (std::vector<std::string>{"参数 \"watermark\" 在该模型固定为 true,传入的 false 将被服务端忽略"}));

  in = GenerateInput{};
  // The value now equals the fixed one, so no warning is expected. The integer 13 is compared with
  // 12.5 as a double.
  in.Watermark = true;
  in.Duration = 13;
  check = ValidateGenParams(genInputToWireParams(in), supported);
  EXPECT_EQ(check.Errors, (std::vector<std::string>{"参数 \"duration\"=13 超过最大值 12.5"}));
  EXPECT_TRUE(check.Warnings.empty());

  EXPECT_FALSE(ValidateGenParams(genInputToWireParams(in), {}).HasErrors()) << "nothing declared: no check";
}

TEST(ParamCheckTest, AnUncompilablePatternNeverMatches) {
  // The pattern has an unclosed group and class, so RE2 rejects it and the value must be reported
  // as a mismatch.
  auto supported = Declared(R"([{"name":"size","support":true,"pattern":"(["}])");
  GenerateInput in;
  in.Size = "1024x1024";
  auto check = ValidateGenParams(genInputToWireParams(in), supported);
  EXPECT_EQ(check.Errors, (std::vector<std::string>{"参数 \"size\"=\"1024x1024\" 不匹配要求格式 (["}));
}

TEST(ParamCheckTest, ValidationErrorTextAndHint) {
  // The warning "w" must not show up anywhere: the expected message lists only the two errors.
  Error err = genValidationError({"a", "b"}, {"w"}, "m-1");
  const auto* ee = output::AsExitError(err);
  ASSERT_NE(ee, nullptr);
  EXPECT_EQ(ee->Code, 2);
  EXPECT_EQ(ee->Detail->Type, "param_not_supported");
  EXPECT_EQ(ee->Detail->Message, "以下参数不被模型 m-1 支持或取值非法:\n  - a\n  - b");
  EXPECT_EQ(ee->Detail->Hint, "用 `zarncli models get m-1` 查看该模型支持的参数;确需强制提交可加 --force 跳过校验");
}

TEST(ParamCheckTest, DefaultsNamesAndScalars) {
  GenerateInput in;
  in.Frames = 48;
  applyModalityFallbacks(in, "video");
  EXPECT_EQ(in.Resolution, "720p");
  EXPECT_EQ(in.Duration, 5) << "filled even with frames";
  EXPECT_EQ(in.Ratio, "adaptive");
  EXPECT_EQ(in.Size, "");
  GenerateInput img;
  // A size of only spaces counts as blank and is replaced by the default.
  img.Size = " ";
  applyModalityFallbacks(img, "image");
  EXPECT_EQ(img.Size, "2048x2048");

  EXPECT_EQ(baseModelName("olvista-5-0-260128"), "olvista-5-0");
  // Three digits are one short of a version, so the name stays whole.
  EXPECT_EQ(baseModelName("olvista-5-0-128"), "olvista-5-0-128");
  EXPECT_EQ(baseModelName("-1234"), "-1234");
  EXPECT_EQ(baseModelName("x-1-6"), "x-1-6");
  EXPECT_TRUE(isEndpointID(" ep-123"));
  EXPECT_FALSE(isEndpointID("olvista"));
  EXPECT_EQ(jsonScalarString(nlohmann::json("a b")), "a b");
  EXPECT_EQ(jsonScalarString(nlohmann::json(5)), "5");
  EXPECT_EQ(jsonScalarString(nlohmann::json(true)), "true");

  std::ostringstream warn;
  EXPECT_TRUE(apis::model::ParseSupportedParams("{not json", &warn).empty());
  EXPECT_TRUE(warn.str().starts_with("warn: zarnmodels supported_params decode failed: ")) << warn.str();
  // Blank text gives no declarations; whether it also writes a warning is not asserted.
  EXPECT_TRUE(apis::model::ParseSupportedParams("  ", &warn).empty());
}

nlohmann::json Item(std::string id, std::string name, std::string version, bool primary, std::string params = "") {
  nlohmann::json item = {{"Id", id}, {"Name", name}, {"Version", version}, {"PrimaryVersion", primary}};
  item["ModelMetaDatas"] = nlohmann::json::array();
  // The declarations are stored as JSON text inside the Data list, because fetchSupportedParams
  // parses Data[0] as a string.
  if (!params.empty()) item["ModelMetaDatas"].push_back({{"Key", "supported_params"}, {"Data", {params}}});
  return item;
}

TEST(CatalogTest, PicksThePrimaryItemAndReadsItsDeclarations) {
  apis::ScriptedInvoker inv;
  inv.AlwaysCall("ZarnModels", [](const Ctx&, const nlohmann::json& body) -> Result<nlohmann::json> {
    std::string name = body["FoundationModelNames"][0];
    nlohmann::json data = nlohmann::json::array();
    // Items are returned only for the bare name, so a lookup that kept the version suffix would
    // find nothing.
    if (name == "olvista-5-0") {
      // Has the highest Id under this name but is not primary, so it must lose to the item with Id
      // 2. The "lite" item is primary with a higher Id than 2 and must lose on its name.
      data.push_back(Item("9", "olvista-5-0", "260201", false, R"([{"name":"seed","support":false}])"));
      data.push_back(Item("2", "olvista-5-0", "260128", true, R"([{"name":"size","support":true}])"));
      data.push_back(Item("8", "olvista-5-0-lite", "260300", true));
    }
    return nlohmann::json{{"Result", {{"data", data}}}};
  });
  Catalog cat(inv);
  EXPECT_EQ(cat.resolveCallableModelID(Ctx::Background(), " olvista-5-0 "), "olvista-5-0-260128");
  EXPECT_EQ(cat.resolveCallableModelID(Ctx::Background(), "ep-1"), "ep-1");
  // The version is stripped before the lookup, and "size" proves that the declarations came from
  // the primary item, since the other one declares "seed".
  auto params = cat.fetchSupportedParams(Ctx::Background(), "olvista-5-0-260128");
  ASSERT_EQ(params.size(), 1u);
  EXPECT_EQ(params[0].Name, "size");
  // Call 0 is the first resolve above, so its body also shows that the padded name was trimmed
  // before sending.
  EXPECT_EQ(inv.Calls()[0].protocol, "zarn_action");
  EXPECT_EQ(inv.Calls()[0].body,
            nlohmann::json::parse(R"({"IsPrimaryVersionOnly":true,"FoundationModelNames":["olvista-5-0"]})"));

  apis::ScriptedInvoker failing;  // the lookup fails quietly
  failing.Always("ZarnModels", Fail(std::string("offline")));
  Catalog none(failing);
  // With the lookup failing, the model comes back unchanged and the declarations are empty, with
  // no error for the caller to handle.
  EXPECT_EQ(none.resolveCallableModelID(Ctx::Background(), "olvista-5-0"), "olvista-5-0");
  EXPECT_TRUE(none.fetchSupportedParams(Ctx::Background(), "olvista-5-0").empty());
}

}  // namespace
}  // namespace zarn::experience
