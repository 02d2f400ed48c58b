// The rules of `models list`: the sort and modality words it accepts, the
// modalities a catalog row shows through its tag words, the page it cuts,
// and the printed form of a catalog row.
#pragma once

#include <string>
#include <string_view>
#include <utility>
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
FoundationModel toFoundationModel(apis::model::FoundationModelItem row);

// Copies the catalog row's names, descriptions, times, image and tag into a
// printed row (a listing row or a search row); a row handed over as a
// temporary gives up its texts instead.
template <class Row, class Out>
void copyCatalogRow(Row&& row, Out& m) {
  m.Name = std::forward<Row>(row).Name;
  m.DisplayName = std::forward<Row>(row).DisplayName;
  m.Description = std::forward<Row>(row).Description;
  m.DisplayDescription = std::forward<Row>(row).DisplayDescription;
  m.Introduction = std::forward<Row>(row).Introduction;
  m.AccessType = std::forward<Row>(row).AccessType;
  m.PrimaryVersion = std::forward<Row>(row).PrimaryVersion;
  m.ProjectName = std::forward<Row>(row).ProjectName;
  m.ResourceOrigin = std::forward<Row>(row).ResourceOrigin;
  m.ShortName = std::forward<Row>(row).ShortName;
  m.VendorName = std::forward<Row>(row).VendorName;
  m.CreateTime = std::forward<Row>(row).CreateTime;
  m.UpdateTime = std::forward<Row>(row).UpdateTime;
  if (row.FeaturedImage) m.FeaturedImage = toFeaturedImage(*row.FeaturedImage);
  if (row.FoundationModelTag) m.FoundationModelTag = toTag(*row.FoundationModelTag);
}

// One page (or all pages) of the catalog rows, with the page fields; only
// the rows of the page are converted, their texts moved out.
ListFoundationModelsOutput buildListFoundationModelsOutput(std::vector<apis::model::FoundationModelItem> rows,
                                                           const ListFoundationModelsInput& input);

}  // namespace zarn::model
