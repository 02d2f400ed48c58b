#include "tests/localplatform/catalog.h"

#include <string>

namespace zarn::localplatform {

namespace {

// Newest first, as the platform lists its catalog by update time.
constexpr CatalogModel kCatalog[] = {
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
};

}  // namespace

std::span<const CatalogModel> Catalog() { return kCatalog; }

const CatalogModel* FindModel(std::string_view model) {
  for (const CatalogModel& m : kCatalog) {
    if (model == m.name || model == m.endpoint || model == std::string(m.name) + "-" + std::string(m.version)) {
      return &m;
    }
  }
  return nullptr;
}

}  // namespace zarn::localplatform
