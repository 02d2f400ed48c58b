// The pieces of `models get`: splitting a model reference into name and
// version, the readable forms of numbers (token limits as "128k",
// resolutions, durations), the metadata flags, and the conversion of the
// platform's charge and rate-limit records into the detail's own.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/core/json_library.h"
#include "internal/apis/model/model.h"
#include "internal/service/model/model.h"

namespace zarn::model {

// "alpha-1-5-260215" -> {"alpha-1-5", "260215"}: the part after the last "-"
// is a version when it has at least four digits and nothing else.
std::pair<std::string, std::string> splitModelReference(std::string_view reference);

// A JSON number, or a text that reads as a decimal number; none otherwise.
std::optional<double> floatFromAny(const nlohmann::json& value);
// The shortest plain decimal text that reads back as x (128, 195.3125, 0.5).
std::string trimFloat(double x);
// A positive token count divided by 1024 with "k" (131072 -> "128k"); "" otherwise.
std::string formatTokenLimit(const nlohmann::json& value);
// "<width>x<height>" of each image resolution with both sides non-zero.
std::vector<std::string> imageResolutions(const apis::model::FoundationModelVersionBaseConfig* config);
// Each value in trimFloat form with the suffix; empty texts and "0" skipped.
std::vector<std::string> valueList(const std::vector<nlohmann::json>& values, std::string_view suffix);

using MetaItems = std::vector<apis::model::ModelMetaData>;
// The values of the first item whose key equals `key` ignoring case.
const std::vector<std::string>* metaData(const MetaItems& items, std::string_view key);
// Whether that item's first value is 1, true or yes (any case, trimmed).
bool metaBool(const MetaItems& items, std::string_view key);
std::vector<std::string> metaStringSlice(const MetaItems& items, std::string_view key);
std::vector<SupportedParam> extractSupportedParamsFromMeta(const MetaItems& items, std::ostream* warn);

std::optional<ModelDetailPricing> toModelDetailPricing(const apis::model::ModelChargeItem* item);
std::optional<ModelDetailRateLimit> toModelDetailRateLimit(const apis::model::ModelRateLimit* item);

// The detail merged from the catalog row and the five answers.
struct DetailParts {
  const apis::model::FoundationModelItem* row = nullptr;
  std::string version;
  const apis::model::FoundationModelVersionBaseConfig* config = nullptr;
  MetaItems metas;
  std::map<std::string, std::string> task_types;
  const apis::model::ModelChargeItem* charge = nullptr;
  const apis::model::ModelRateLimit* rate_limit = nullptr;
};
ModelDetailOutput mergeModelDetail(const DetailParts& parts, std::ostream* warn);

}  // namespace zarn::model
