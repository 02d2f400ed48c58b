// `train finetune capability get` and `train finetune pricing` of the built
// binary against a fake gateway, in a HOME where a user is signed in.
#include <gtest/gtest.h>

#include <chrono>

#include "base/core/json_library.h"
#include "tests/common/temp_dir.h"
#include "tests/e2e/envelope.h"
#include "tests/e2e/runner.h"
#include "tests/fake/fake_server.h"
#include "tests/fixtures/gateway.h"

namespace zarn {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

// The model metadata of one primary version with these fine-tune types.
std::string modelWithTypes(const json& types) {
  // The doubled braces make `data` a one-element array: nlohmann reads a braced list as an object
  // only when each element is a pair that starts with a string. A plain list such as {"GRPO",
  // "FinetuneSft"} therefore reaches `types` as an array.
  return fixtures::Answer(
      {{"data", {{{"Name", "m"}, {"Version", "1"}, {"PrimaryVersion", true}, {"FinetuneTypes", types}}}}});
}

// Two fine-tune items and one inference item, so a test can tell filtering by type from dropping
// inference. The prices and types are repeated as literals in the expected output below and must
// change together with it.
const json kFinetuneCharges = {{"PageNumber", 1},
                               {"PageSize", 50},
                               {"TotalCount", 1},
                               {"Items",
                                {{{"FoundationModelName", "m"},
                                  {"DisplayName", "M"},
                                  {"State", "Available"},
                                  {"ChargeItems",
                                   {{{"Price", 0.004}, {"UnitCode", "1k_tokens"}, {"Type", "FinetuneLoRATraining"}},
                                    {{"Price", 0.03}, {"UnitCode", "1k_tokens"}, {"Type", "FinetuneFullTraining"}},
                                    {{"Price", 0.8}, {"UnitCode", "1k_tokens"}, {"Type", "Inference"}}}}}}}};

// Puts the `train finetune` prefix in front of what each test passes, so {"pricing", "--model",
// "m"} runs as `train finetune pricing --model m`.
class FinetunePricingTest : public fixtures::GatewayTest {
 protected:
  e2e::RunResult Run(std::vector<std::string> args) {
    args.insert(args.begin(), {"train", "finetune"});
    // The qualified name is needed: this Run hides the inherited one, and an unqualified call
    // would recurse into itself without end.
    return GatewayTest::Run(std::move(args));
  }
};

TEST_F(FinetunePricingTest, CapabilityRefusesModelIdWithVersionBeforeAnyRequest) {
  auto r = Run({"capability", "get", "--model-id", "cm-1", "--version", "1"});
  EXPECT_EQ(r.exit_code, 2) << r;
  EXPECT_EQ(r.out, "");
  // Compares the whole error object, so an added or missing field fails as well as a changed
  // message.
  EXPECT_EQ(e2e::EnvelopeError(r),
            json({{"type", "validation"},
                  {"message",
                   "--version cannot be used with --model-id (mutually exclusive — cm's bound source version is "
                   "resolved automatically)"}}));
  auto none = Run({"capability", "get"});
  EXPECT_EQ(none.exit_code, 2) << none;
  EXPECT_EQ(e2e::EnvelopeError(none)["message"], "--model or --model-id is required");
  // Checked after both runs, so it covers the conflicting flags and the missing model alike: flag
  // errors end the command before it contacts the gateway.
  EXPECT_TRUE(server_.Requests().empty());
}

TEST_F(FinetunePricingTest, CapabilityOfAModelListsItsTypes) {
  On("ZarnModels").Respond(200, modelWithTypes({"GRPO", "FinetuneSft"}), fake::kJSON);
  auto r = Run({"capability", "get", "--model", "m"});
  ASSERT_EQ(r.exit_code, 0) << r;
  const json out = json::parse(r.out);
  EXPECT_EQ(out["model_name"], "m");
  // Gateway names become the command's own type names, GRPO to grpo and FinetuneSft to sft, in the
  // order the gateway gave them.
  EXPECT_EQ(out["items"][0]["supported_types"], json({"grpo", "sft"}));
}

TEST_F(FinetunePricingTest, UnsupportedTypeNamesTheSupportedOnes) {
  On("ZarnModels").Respond(200, modelWithTypes({"GRPO", "FinetuneSft"}), fake::kJSON);
  auto r = Run({"pricing", "--model", "m", "--type", "grpo-lora"});
  EXPECT_EQ(r.exit_code, 2) << r;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(e2e::EnvelopeError(r)["message"],
            "model \"m\" does not support --type \"grpo-lora\". Supported customization types: grpo, sft. Run "
            "`zarncli train finetune capability get --model m` for full details.");
  // The metadata request is allowed here, since the message needs its list of types. Only the
  // charge query is barred: an unsupported type must stop the command before prices are fetched.
  for (const auto& req : server_.Requests()) EXPECT_NE(req.Param("Action"), "ListModelChargeItems");
}

TEST_F(FinetunePricingTest, ModelUnknownToTheMetadataCannotBeVerified) {
  // A 200 with an empty `data` list is how an unknown model looks; the command turns it into "not
  // found" itself.
  On("ZarnModels").Respond(200, fixtures::Answer({{"data", json::array()}}), fake::kJSON);
  auto r = Run({"pricing", "--model", "ghost", "--type", "sft"});
  EXPECT_EQ(r.exit_code, 2) << r;
  EXPECT_EQ(e2e::EnvelopeError(r)["message"],
            "cannot verify whether model \"ghost\" supports --type \"sft\" (capability lookup failed: foundation "
            "model \"ghost\" not found). Drop --type to see all charge items and pick manually.");
  // A type outside the fixed list is refused by the flag check, so this run needs no metadata
  // answer of its own.
  auto unknown = Run({"pricing", "--model", "ghost", "--type", "rlhf"});
  EXPECT_EQ(unknown.exit_code, 2) << unknown;
  EXPECT_EQ(e2e::EnvelopeError(unknown)["message"],
            "unknown --type \"rlhf\"; want one of: sft, lora, lora-sft, dpo, dpo-lora, grpo, grpo-lora, ppo, opd, "
            "opd-lora, pt");
  // One request in total for two runs: the lookup of "ghost" in the first and nothing in the
  // second.
  EXPECT_EQ(server_.Requests().size(), 1u);
}

TEST_F(FinetunePricingTest, LoraSftInCapitalsKeepsTheLoraItems) {
  On("ZarnModels").Respond(200, modelWithTypes({"FinetuneLoRA"}), fake::kJSON);
  On("ListModelChargeItems").Respond(200, fixtures::Answer(kFinetuneCharges), fake::kJSON);
  // The padding and capitals must not matter for matching: " LORA-SFT " has to pass the capability
  // check against FinetuneLoRA and then select FinetuneLoRATraining.
  auto r = Run({"pricing", "--model", "m", "--type", " LORA-SFT "});
  ASSERT_EQ(r.exit_code, 0) << r;
  // The type is echoed trimmed but with its capitals kept. Of the three charge items only the
  // 0.004 one remains, and OriginalPrice and the two discount times, absent from the gateway's
  // answer, appear as 0 and empty strings.
  EXPECT_EQ(json::parse(r.out),
            json({{"model_name", "m"},
                  {"type", "LORA-SFT"},
                  {"items",
                   {{{"foundation_model_name", "m"},
                     {"display_name", "M"},
                     {"state", "Available"},
                     {"charge_items",
                      {{{"Price", 0.004},
                        {"UnitCode", "1k_tokens"},
                        {"Type", "FinetuneLoRATraining"},
                        {"OriginalPrice", 0},
                        {"DiscountPriceStartTime", ""},
                        {"DiscountPriceEndTime", ""}}}}}}}}));
}

TEST_F(FinetunePricingTest, BlankTypeListsEveryFinetuneItemWithoutACapabilityCheck) {
  On("ListModelChargeItems").Respond(200, fixtures::Answer(kFinetuneCharges), fake::kJSON);
  // A type of spaces only counts as no type, so no metadata answer is set up and the output has no
  // `type` key.
  auto r = Run({"pricing", "--model", "m", "--type", "  ", "--region", "cn-beijing"});
  ASSERT_EQ(r.exit_code, 0) << r;
  const json out = json::parse(r.out);
  EXPECT_FALSE(out.contains("type"));
  // The LoRA and full training items stay and the inference item goes, which leaves two of three.
  EXPECT_EQ(out["items"][0]["charge_items"].size(), 2u) << out;
  // ASSERT rather than EXPECT, because the next line indexes the first request. A count of one
  // also shows that no capability lookup was made.
  ASSERT_EQ(server_.Requests().size(), 1u);
  EXPECT_EQ(json::parse(server_.Requests()[0].body)["PriceRegion"], "cn-beijing");
}

TEST_F(FinetunePricingTest, NoFinetuneItemPrintsNullItems) {
  json inference_only = kFinetuneCharges;
  // Replaces the list in a copy, leaving the shared constant as it is for the other tests.
  inference_only["Items"][0]["ChargeItems"] = {{{"Price", 0.8}, {"Type", "Inference"}}};
  On("ListModelChargeItems").Respond(200, fixtures::Answer(inference_only), fake::kJSON);
  auto r = Run({"pricing", "--model", "m"});
  ASSERT_EQ(r.exit_code, 0) << r;
  // Compared as raw text because parsing would lose the key order, the indent and the final
  // newline. A model left without charge items is dropped, and the empty result prints as null,
  // not as [].
  EXPECT_EQ(r.out, "{\n  \"model_name\": \"m\",\n  \"items\": null\n}\n");
}

}  // namespace
}  // namespace zarn
