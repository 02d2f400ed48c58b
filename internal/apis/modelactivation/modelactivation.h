// The model-activation domain's operation table: reading and opening the
// charge item of a foundation model, the platform's record of whether the
// model is open ("Available") for the account. The price lines, packs and
// usage inside a charge item are the model domain's records.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/core/json_library.h"
#include "base/reflect/record.h"
#include "internal/apis/model/model.h"
#include "internal/apis/registry.h"

namespace zarn::apis::modelactivation {

struct GetModelActivationItemRequest {
  std::string FoundationModelName;
  std::vector<std::string> Fields;
  std::optional<std::string> PriceRegion;
  std::optional<std::string> ProjectName;
};
ZARN_RECORD(GetModelActivationItemRequest, ZARN_FIELD(FoundationModelName, "FoundationModelName"),
            ZARN_FIELD(Fields, "Fields", kOmitEmpty), ZARN_FIELD(PriceRegion, "PriceRegion", kOmitEmpty),
            ZARN_FIELD(ProjectName, "ProjectName", kOmitEmpty));

// The states the service tells apart; others pass through.
inline constexpr std::string_view kStateAvailable = "Available";
inline constexpr std::string_view kStateUnavailable = "Unavailable";

struct GetModelActivationItemResult {
  std::string FoundationModelName;
  std::string State;
  std::string VendorName;
  std::string DisplayName;
  int32_t ProductType = 0;
  std::string CommonBuyCode;
  std::vector<model::ChargeItem> ChargeItems;
  std::optional<model::InferenceFreeUsage> InferenceFreeUsage;
  std::optional<std::string> Instruction;
  std::optional<model::FeaturedImage> FeaturedImage;
  bool IsOverdue = false;
  std::vector<model::ResourcePackItem> ResourcePackItems;
  std::vector<model::SubServiceStatus> SubServices;
  std::vector<model::MultiChargeItem> MultiChargeItems;
  std::optional<std::string> AllowOpenAfter;
  bool IsLimitedActivation = false;
};
ZARN_RECORD(GetModelActivationItemResult, ZARN_FIELD(FoundationModelName, "FoundationModelName"),
            ZARN_FIELD(State, "State"), ZARN_FIELD(VendorName, "VendorName"),
            ZARN_FIELD(DisplayName, "DisplayName"), ZARN_FIELD(ProductType, "ProductType"),
            ZARN_FIELD(CommonBuyCode, "CommonBuyCode"), ZARN_FIELD(ChargeItems, "ChargeItems"),
            ZARN_FIELD(InferenceFreeUsage, "InferenceFreeUsage", kOmitEmpty),
            ZARN_FIELD(Instruction, "Instruction", kOmitEmpty),
            ZARN_FIELD(FeaturedImage, "FeaturedImage", kOmitEmpty), ZARN_FIELD(IsOverdue, "IsOverdue"),
            ZARN_FIELD(ResourcePackItems, "ResourcePackItems", kOmitEmpty),
            ZARN_FIELD(SubServices, "SubServices", kOmitEmpty),
            ZARN_FIELD(MultiChargeItems, "MultiChargeItems", kOmitEmpty),
            ZARN_FIELD(AllowOpenAfter, "AllowOpenAfter", kOmitEmpty),
            ZARN_FIELD(IsLimitedActivation, "IsLimitedActivation"));

struct GetModelActivationItemEnvelope {
  std::optional<GetModelActivationItemResult> Result;
};
ZARN_RECORD(GetModelActivationItemEnvelope, ZARN_FIELD(Result, "Result", kOmitEmpty));

struct OpenModelActivationItemRequest {
  std::string FoundationModelName;
  std::vector<std::string> SubServices;
  std::optional<bool> DryRun;  // sent as given, false included
};
ZARN_RECORD(OpenModelActivationItemRequest, ZARN_FIELD(FoundationModelName, "FoundationModelName"),
            ZARN_FIELD(SubServices, "SubServices", kOmitEmpty), ZARN_FIELD(DryRun, "DryRun", kOmitEmpty));

// Nothing of the answer is read beyond its success.
struct OpenModelActivationItemEnvelope {
  std::optional<nlohmann::json> Result;
};
ZARN_RECORD(OpenModelActivationItemEnvelope, ZARN_FIELD(Result, "Result", kOmitEmpty));

// "model.get_model_charge_item" (zarn_action "GetModelChargeItem").
const Operation<GetModelActivationItemRequest, GetModelActivationItemEnvelope>& GetModelChargeItem();
// "model.open_model_charge_item" (zarn_action "OpenModelChargeItem").
const Operation<OpenModelActivationItemRequest, OpenModelActivationItemEnvelope>& OpenModelChargeItem();

void RegisterOperations();

}  // namespace zarn::apis::modelactivation
