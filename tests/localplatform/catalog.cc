/*
 * Keeps the model table and answers lookups from it with pointers and spans into static storage,
 * so callers own nothing and results stay valid for the whole run. The rows fall into a listed
 * part followed by an unlisted part; kListed marks the boundary, and the static_asserts make a
 * misplaced row a compile error. Catalog() hands out the first part and Models() the whole table,
 * while both finders search every row and so also reach unlisted models.
 */
#include "tests/localplatform/catalog.h"

#include <algorithm>
#include <string>

namespace zarn::localplatform {

namespace {

// The listed models newest first, as the platform lists its catalog by
// update time; then the unlisted ones.
constexpr CatalogModel kModels[] = {
    {"orlim-tolm-1-6", "Orlim Tolm 1.6", "250815", "text", "text image video", "VisualQuestionAnswering",
     "ep-20260101000000-tolm16", "2026-01-07T08:00:00Z"},
    {"orlim-tolm-2-0-lite", "Orlim Tolm 2.0 Lite", "251015", "text", "text audio video", "SpeechRecognition",
     "ep-20260101000000-tolm20", "2026-01-06T08:00:00Z"},
    {"orlim-tolm", "Orlim Tolm", "250101", "text", "text", "TextGeneration", "ep-20260101000000-tolm1",
     "2026-01-05T08:00:00Z"},
    {"olvista-5-0", "Olvista 5.0", "250615", "image", "", "ImageGeneration", "ep-20260101000000-olv50",
     "2026-01-04T08:00:00Z"},
    {"cindrel-1-0", "Cindrel 1.0", "250301", "video", "", "VideoGeneration", "ep-20260101000000-cin10",
     "2026-01-03T08:00:00Z"},
    {"orlim-tolm-lite", "Orlim Tolm Lite", "241201", "text", "text", "TextGeneration", "ep-20260101000000-lite1",
     "2026-01-02T08:00:00Z"},
    {"orlim-tolm-2-0-pro", "Orlim Tolm 2.0 Pro", "260215", "text", "text image video", "TextGeneration", "",
     "2026-02-15T08:00:00Z", false},
    {"orlim-olvista-5-0", "Orlim Olvista 5.0", "260128", "image", "", "ImageGeneration", "", "2026-01-28T08:00:00Z",
     false},
    {"orlim-cindrel-1-5-pro", "Orlim Cindrel 1.5 Pro", "251215", "video", "", "VideoGeneration", "",
     "2025-12-15T08:00:00Z", false},
};

// Index of the first unlisted row, which is also the number of listed ones: 6 with this table.
constexpr size_t kListed = static_cast<size_t>(
    std::find_if(std::begin(kModels), std::end(kModels), [](const CatalogModel& m) { return !m.listed; }) -
    std::begin(kModels));
// Without this, a listed row placed after an unlisted one would silently drop out of Catalog().
static_assert(std::none_of(std::begin(kModels) + kListed, std::end(kModels),
                           [](const CatalogModel& m) { return m.listed; }),
              "the listed models come first");
static_assert(std::all_of(std::begin(kModels), std::begin(kModels) + kListed,
                          [](const CatalogModel& m) { return !m.endpoint.empty(); }),
              "each listed model has the account's endpoint");

}  // namespace

std::span<const CatalogModel> Catalog() { return std::span(kModels).first(kListed); }

std::span<const CatalogModel> Models() { return kModels; }

const CatalogModel* FindModel(std::string_view model) {
  for (const CatalogModel& m : kModels) {
    // The row named "orlim-tolm" with version "250101" also answers to "orlim-tolm-250101". The
    // empty-endpoint test matters because a request with an empty model would otherwise match the
    // first row that has no endpoint.
    if (model == m.name || (!m.endpoint.empty() && model == m.endpoint) ||
        model == std::string(m.name) + "-" + std::string(m.version)) {
      return &m;
    }
  }
  return nullptr;
}

// Unlike FindModel, this accepts neither the versioned form nor an endpoint id.
const CatalogModel* ModelNamed(std::string_view name) {
  for (const CatalogModel& m : kModels) {
    if (m.name == name) return &m;
  }
  return nullptr;
}

}  // namespace zarn::localplatform
