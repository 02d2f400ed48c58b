// The rules of `models search`: keyword matching, the structured filters and
// the ranking (name matches first; within a family the newest generation and
// the strongest tier; hidden models last).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "internal/service/model/model.h"

namespace zarn::model {

// Whether some non-empty field, lower-cased, holds the lower-cased keyword.
bool matchesKeyword(std::string_view lowered_keyword, const std::vector<const std::string*>& fields);
// The rows whose names or descriptions hold the keyword, in order.
std::vector<SearchModel> filterByKeyword(std::vector<SearchModel> rows, std::string_view keyword);
// Whether a list entry, trimmed, equals `wanted` (trimmed) ignoring case.
bool containsFold(const std::vector<std::string>& list, std::string_view wanted);

bool isDeprecatedModel(const SearchModel& row);
bool isHiddenModel(const SearchModel& row);

struct ModalityRequirements {
  std::vector<std::string> inputs;
  std::vector<std::string> outputs;
};
ModalityRequirements resolveModalityRequirements(const SearchModelsInput& input);
bool passesModality(const ModalityRequirements& required, bool multimodal, bool strict, const SearchModel& row);
bool passesCapabilities(const std::vector<std::string>& required, bool strict, const SearchModel& row);
// The rows that pass deprecation, modality, context window, token limits and
// capabilities, in order.
std::vector<SearchModel> applyStructuredFilters(std::vector<SearchModel> rows, const SearchModelsInput& input);

struct FamilyGen {
  std::string family;
  int64_t generation = 0;
};
// "alpha-1-5-pro-32k" is the family "alpha" at generation 105.
FamilyGen parseFamilyGen(std::string_view name);
// pro 100, max and ultra 95, lite 70, flash 60, mini 50, nano 40, else 80.
int tierScore(std::string_view name);
// 1 name match, 2 description match, 3 neither (or no keyword), 4 hidden.
int bucketFor(std::string_view lowered_keyword, const SearchModel& row);

// The rows ranked by bucket, then family by family.
std::vector<SearchModel> reRankSearchResults(std::vector<SearchModel> rows, std::string_view keyword);

}  // namespace zarn::model
