// The rules of `models list`: the sort and modality words it accepts, the
// modalities a catalog row shows through its tag words, the page it cuts,
// and the printed form of a catalog row.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/core/error.h"
#include "internal/apis/model/model.h"
#include "internal/service/model/model.h"

namespace zarn::model {

// "" stays ""; name / create_time / updatetime (any case, "_" ignored) give
// "Name", "CreateTime", "UpdateTime"; anything else is an error.
Result<std::string> normalizeListSortBy(std::string_view text);
// "" stays ""; asc / desc in any case give "Asc" / "Desc".
Result<std::string> normalizeListSortOrder(std::string_view text);
// A modality word (llm, vision, speech, embeddings, ...) as one of text,
// image, video, audio, embed.
Result<std::string> normalizeListModality(std::string_view text);

// The words of a tag's domains, task types and customized tags, lower-cased,
// split at "-", "_", "/" and white space.
std::vector<std::string> foundationModelTagTokens(const apis::model::FoundationModelTag* tag);

struct RowModalities {
  bool text = false, image = false, audio = false, video = false, embed = false;
};
RowModalities detectFoundationModelModalities(const apis::model::FoundationModelItem& row);
bool matchesFoundationModelModality(std::string_view modality, const apis::model::FoundationModelItem& row);

// The request of one catalog page; negative paging is an error.
Result<apis::model::ListFoundationModelsRequest> buildListFoundationModelsRequest(
    const ListFoundationModelsInput& input);

FeaturedImage toFeaturedImage(const apis::model::FeaturedImage& image);
FoundationModelTag toTag(const apis::model::FoundationModelTag& tag);
FoundationModel toFoundationModel(const apis::model::FoundationModelItem& row);

// Copies the catalog row's names, descriptions, times, image and tag into a
// printed row (a listing row or a search row).
template <class Out>
void copyCatalogRow(const apis::model::FoundationModelItem& row, Out& m) {
  m.Name = row.Name;
  m.DisplayName = row.DisplayName;
  m.Description = row.Description;
  m.DisplayDescription = row.DisplayDescription;
  m.Introduction = row.Introduction;
  m.AccessType = row.AccessType;
  m.PrimaryVersion = row.PrimaryVersion;
  m.ProjectName = row.ProjectName;
  m.ResourceOrigin = row.ResourceOrigin;
  m.ShortName = row.ShortName;
  m.VendorName = row.VendorName;
  m.CreateTime = row.CreateTime;
  m.UpdateTime = row.UpdateTime;
  if (row.FeaturedImage) m.FeaturedImage = toFeaturedImage(*row.FeaturedImage);
  if (row.FoundationModelTag) m.FoundationModelTag = toTag(*row.FoundationModelTag);
}

// One page (or all pages) of the catalog rows, with the page fields; only
// the rows of the page are converted.
ListFoundationModelsOutput buildListFoundationModelsOutput(const std::vector<apis::model::FoundationModelItem>& rows,
                                                           const ListFoundationModelsInput& input);

}  // namespace zarn::model
