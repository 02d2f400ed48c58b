/*
 * Runs the capability lookup through Service against a scripted invoker, which answers by action
 * name and records request bodies, so the tests check both what is sent and what comes back. The
 * name tables, the terminal phases and the charge filter are called directly. CapabilityFixture
 * wires invoker and service together, Models wraps a list in the reply's envelope, and
 * ValidationMessage boils an error down to a text that can be compared.
 */
#include <gtest/gtest.h>

#include "internal/apis/errors.h"
#include "internal/apis/testing_fakes.h"
#include "internal/output/exit.h"
#include "internal/service/train/train.h"

namespace zarn::train {
namespace {

using nlohmann::json;

// Code and status are set apart from each other, so a test can pair a caller-fault code with a 500
// and the reverse.
Error LookupError(std::string code, int status) {
  apis::ResponseMetadataError e;
  e.Transport = "zarn";
  e.Code = std::move(code);
  e.Message = "bad";
  e.StatusCode = status;
  return apis::MakeError(e);
}

json Models(json data) { return json({{"Result", {{"data", std::move(data)}}}}); }

// The invoker is declared first because the service is built from it. Both share it, so replies
// can be scripted after the service exists.
struct CapabilityFixture {
  std::shared_ptr<apis::ScriptedInvoker> invoker = std::make_shared<apis::ScriptedInvoker>();
  std::shared_ptr<Service> service = NewService(invoker);
  Ctx ctx = Ctx::Background();
};

// Returns a marked text instead of asserting, so a failed comparison prints the real error. The
// null and Detail checks come before the message is read.
std::string ValidationMessage(const Error& err) {
  const output::ExitError* ee = output::AsExitError(err);
  if (ee == nullptr || ee->Code != 2 || !ee->Detail || ee->Detail->Type != "validation")
    return "not a validation: " + err.Text();
  return ee->Detail->Message;
}

TEST(CustomizationTypes, TablesAndMapping) {
  EXPECT_EQ(customizationTypeWireByCli().size(), 10u);
  // Equal sizes show that no two command names share a wire value; a clash would make the reverse
  // table smaller. The name set has one more entry, the "lora-sft" alias.
  EXPECT_EQ(customizationTypeCliByWire().size(), 10u);
  EXPECT_EQ(finetuneTypeNames().size(), 11u);
  EXPECT_FALSE(customizationTypeWireByCli().contains("lora-sft"));
  EXPECT_EQ(customizationTypeCliByWire().at("GRPOLoRA"), "grpo-lora");
  // Case and outer spaces are ignored, while a near miss such as "sft2" gives an empty string, not
  // an error.
  const std::pair<const char*, const char*> cases[] = {{" SFT ", "FinetuneSft"},
                                                       {"lora-sft", "FinetuneLoRA"},
                                                       {"pt", "Pretrain"},
                                                       {"opd-lora", "OPDLoRA"},
                                                       {"sft2", ""},
                                                       {"", ""}};
  for (const auto& [name, wire_value] : cases) EXPECT_EQ(customizationTypeWireFor(name), wire_value) << name;
  EXPECT_TRUE(IsTerminalPhase("Completed"));
  // Phases, unlike type names, are case-sensitive.
  EXPECT_FALSE(IsTerminalPhase("completed"));
  EXPECT_FALSE(IsTerminalPhase(""));
  EXPECT_FALSE(IsTerminalPhase("Paused"));
}

TEST(CustomizationTypes, ChargeItemsByFamily) {
  std::vector<apis::model::ChargeItem> items(4);
  items[0].Type = "FinetuneLoRATraining";
  items[1].Type = "FINETUNE_full";
  items[2].Type = "Inference";
  items[3].Type = "finetune-lora-x";
  auto types = [](const std::vector<apis::model::ChargeItem>& kept) {
    std::vector<std::string> out;
    for (const auto& i : kept) out.push_back(i.Type);
    return out;
  };
  EXPECT_EQ(types(filterFinetuneChargeItems(items, "grpo-lora")),
            (std::vector<std::string>{"FinetuneLoRATraining", "finetune-lora-x"}));
  EXPECT_EQ(types(filterFinetuneChargeItems(items, "grpo")), (std::vector<std::string>{"FINETUNE_full"}));
  // An empty type drops just "Inference", so three of the four items stay.
  EXPECT_EQ(types(filterFinetuneChargeItems(items, "")).size(), 3u);
}

TEST(Capability, SortsTypesAndListsTheUnmapped) {
  CapabilityFixture f;
  // The reply mixes in a foreign model and spells the wanted one in two ways: "other" must be
  // dropped, and both spellings kept in reply order.
  f.invoker->On("ZarnModels", Models({{{"Name", "Orlim-X"},
                                       {"Version", "1"},
                                       {"PrimaryVersion", true},
                                       {"Status", "Active"},
                                       {"FinetuneTypes", {"Zzz", "FinetuneSft"}}},
                                      {{"Name", "other"}, {"Version", "1"}, {"FinetuneTypes", {"DPO"}}},
                                      {{"Name", "orlim-x"}, {"Version", "2"}}}));
  auto out = f.service->GetCapability(f.ctx, {" orlim-x ", "", ""});
  ASSERT_TRUE(out) << out.error().Text();
  // The name is trimmed before it is sent, and without a version the request asks for primary
  // versions.
  EXPECT_EQ(f.invoker->Bodies("ZarnModels").at(0),
            json({{"IsPrimaryVersionOnly", true}, {"FoundationModelNames", {"orlim-x"}}}));
  // Comparing the whole dump pins the key order as well. The second item shows that missing types
  // come out as null while the unmapped list disappears, and the model name is the spelling asked
  // for, not "Orlim-X".
  EXPECT_EQ(reflect::ToValue(*out).ToJSON().dump(),
            R"({"model_name":"orlim-x","items":[{"model_version":"1","primary_version":true,"status":"Active",)"
            R"("supported_types":["sft"],"supported_types_wire":["FinetuneSft","Zzz"],"unmapped_wire_types":["Zzz"]},)"
            R"({"model_version":"2","supported_types":null,"supported_types_wire":null}]})");
}

// The two rows without a scripted reply fail on the input itself. An empty object stands for a
// reply with no Result and a list holding just "n" for a wrong name, and both read as not found.
// The last row shows that "V1" does not match version "v1".
TEST(Capability, FailuresOfItsOwn) {
  struct Case {
    GetCapabilityInput input;
    std::optional<json> models;  // the ZarnModels answer, when asked
    std::string message;
  } cases[] = {
      {{"m", "", "cm-1"}, std::nullopt, "--model-id is mutually exclusive with --model / --version"},
      {{"", "", ""}, std::nullopt, "model name is required (or pass --model-id for a custom model)"},
      {{"m", "", ""}, json::object(), "foundation model \"m\" not found"},
      {{"m", "", ""}, Models(json::array({{{"Name", "n"}}})), "foundation model \"m\" not found"},
      {{"m", "3", ""},
       Models(json::array({{{"Name", "m"}, {"Version", "1"}}})),
       "foundation model \"m\" has no version \"3\""},
      {{"m", "V1", ""},
       Models(json::array({{{"Name", "m"}, {"Version", "v1"}}})),
       "foundation model \"m\" has no version \"V1\""},
  };
  for (const Case& c : cases) {
    CapabilityFixture f;
    if (c.models) f.invoker->On("ZarnModels", *c.models);
    auto out = f.service->GetCapability(f.ctx, c.input);
    ASSERT_FALSE(out) << c.message;
    EXPECT_EQ(ValidationMessage(out.error()), c.message);
  }
}

// Either the code or the status can mark the caller's fault: 404 does so with an unknown code, and
// "ResourceNotFound" does so with status 200. Throttling (429) is not the caller's fault, although
// it is a 4xx status.
TEST(Capability, ClientFaultsOfTheLookupAreValidationOthersPassThrough) {
  struct Case {
    std::string code;
    int status;
    bool client;
  } cases[] = {{"Whatever", 404, true},       {"InvalidParameter.X", 500, true}, {"ResourceNotFound", 200, true},
               {"Model.NotFound", 500, true}, {"InternalError", 500, false},     {"Throttled", 429, false}};
  for (const Case& c : cases) {
    CapabilityFixture f;
    const Error platform = LookupError(c.code, c.status);
    f.invoker->On("ZarnModels", Fail(platform));
    auto out = f.service->GetCapability(f.ctx, {"m", "1", ""});
    ASSERT_FALSE(out);
    EXPECT_EQ(isClientInputAPIErr(out.error()), c.client) << c.code;
    EXPECT_NE(apis::AsResponseMetadataError(out.error()), nullptr) << c.code;  // the cause stays in the chain
    if (c.client) {
      EXPECT_EQ(ValidationMessage(out.error()),
                "foundation model \"m\" lookup failed: model.zarn_models: zarn: API error: bad")
          << c.code;
    } else {
      // No exit error may be wrapped around the others, whose text stays as the call layer wrote
      // it.
      EXPECT_EQ(output::AsExitError(out.error()), nullptr) << c.code;
      EXPECT_EQ(out.error().Text(), "model.zarn_models: zarn: API error: bad");
    }
  }
  // The words "not found" in a plain error do not count; a platform error has to be in the chain.
  EXPECT_FALSE(isClientInputAPIErr(Error::New("not found")));
}

TEST(Capability, CustomModelLeadsToItsFoundationModel) {
  CapabilityFixture f;
  // "Mystery" is in no table, so the output below carries the wire value without a command name
  // beside it. The padded " base " checks that the resolved name is trimmed before the second
  // lookup.
  f.invoker->On("GetCustomModel", json({{"Result",
                                         {{"Id", "cm-1"},
                                          {"Name", "mine"},
                                          {"CustomizationType", "Mystery"},
                                          {"SourceModelAvailable", false},
                                          {"FoundationModel", {{"Name", " base "}, {"ModelVersion", "2"}}}}}}));
  f.invoker->On("ZarnModels", Models({{{"Name", "base"}, {"Version", "2"}, {"FinetuneTypes", {"GRPO"}}}}));
  auto out = f.service->GetCapability(f.ctx, {"", "", " cm-1 "});
  ASSERT_TRUE(out) << out.error().Text();
  // The version is known from the custom model, so the primary-only flag is false and is left out
  // of the body.
  EXPECT_EQ(f.invoker->Bodies("ZarnModels").at(0), json({{"FoundationModelNames", {"base"}}}));
  const json j = reflect::ToValue(*out).ToJSON();
  EXPECT_EQ(
      j["source_custom_model"],
      json({{"id", "cm-1"}, {"name", "mine"}, {"customization_type", "Mystery"}, {"source_model_available", false}}));
  EXPECT_EQ(j["items"][0]["supported_types"], json({"grpo"}));

  CapabilityFixture g;
  // The record exists but names no foundation model. No ZarnModels reply is scripted, as the
  // lookup has to stop before asking for one.
  g.invoker->On("GetCustomModel", json({{"Result", {{"Id", "cm-2"}}}}));
  auto corrupt = g.service->GetCapability(g.ctx, {"", "", "cm-2"});
  ASSERT_FALSE(corrupt);
  EXPECT_EQ(ValidationMessage(corrupt.error()), "custom model \"cm-2\" has no FoundationModel.Name (corrupt record?)");
}

}  // namespace
}  // namespace zarn::train
