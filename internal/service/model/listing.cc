/*
 * Checks and normalizes the words and paging of a listing, judges which modalities a catalog row
 * shows, and cuts the rows into the printed output. The modality test has two steps: tag texts are
 * broken into words, the words set flags, and the flags are weighed against the one modality asked
 * for. Paging is worked out first as a range of indexes, and only rows inside it are converted.
 * The functions share no state.
 */
#include "internal/service/model/listing.h"

#include <algorithm>

#include "base/core/strings.h"
#include "base/gofmt/gofmt.h"

namespace zarn::model {

// The blank test comes before the underscores are removed, so blank text means no sorting choice,
// while "_" alone ends up as an empty key and is an error.
Result<std::string> normalizeListSortBy(std::string_view text) {
  std::string_view trimmed = TrimSpace(text);
  if (trimmed.empty()) return std::string();
  std::string key;
  for (char c : trimmed) {
    if (c != '_') key += c;
  }
  key = LowerASCII(key);
  if (key == "name") return std::string("Name");
  if (key == "createtime") return std::string("CreateTime");
  if (key == "updatetime") return std::string("UpdateTime");
  return Fail("invalid --sort-by " + gofmt::Quote(trimmed) +
              ", valid: CreateTime / UpdateTime / Name (also accepts create_time / update_time / name)");
}

Result<std::string> normalizeListSortOrder(std::string_view text) {
  std::string key = LowerASCII(TrimSpace(text));
  if (key.empty()) return std::string();
  if (key == "asc") return std::string("Asc");
  if (key == "desc") return std::string("Desc");
  return Fail("invalid sort order " + gofmt::Quote(text) + ", valid: Asc/Desc");
}

// Unlike the two sort functions, this one treats blank text as an error. The words it returns are
// the ones matchesFoundationModelModality compares with, so input should pass through here first.
Result<std::string> normalizeListModality(std::string_view text) {
  std::string key = LowerASCII(TrimSpace(text));
  if (key == "llm" || key == "text" || key == "language") return std::string("text");
  if (key == "image" || key == "vision") return std::string("image");
  if (key == "video") return std::string("video");
  if (key == "audio" || key == "voice" || key == "speech") return std::string("audio");
  if (key == "embed" || key == "embedding" || key == "embeddings") return std::string("embed");
  return Fail("unsupported modality " + gofmt::Quote(text) + ", want one of: text, image, video, audio, embed");
}

std::vector<std::string> foundationModelTagTokens(const apis::model::FoundationModelTag* tag) {
  std::vector<std::string> words;
  if (tag == nullptr) return words;
  // This list order is the order of the words in the result; a word found in several lists is
  // repeated.
  for (const auto* list :
       {&tag->Domains, &tag->FilterDomains, &tag->TaskTypes, &tag->FilterTaskTypes, &tag->CustomizedTags}) {
    for (const auto& entry : *list) {
      std::string e = LowerASCII(TrimSpace(entry));
      if (e.empty()) continue;
      // Separators become spaces so that one white-space split handles them all: "text-to-video"
      // gives "text", "to", "video". An entry of nothing but separators gives no word. Joined
      // names such as "TextGeneration" stay one word, "textgeneration".
      for (char& c : e) {
        if (c == '-' || c == '_' || c == '/') c = ' ';
      }
      size_t i = 0;
      const char* ws = " \t\n\v\f\r";
      while (i < e.size()) {
        size_t b = e.find_first_not_of(ws, i);
        if (b == std::string::npos) break;
        size_t end = e.find_first_of(ws, b);
        words.push_back(e.substr(b, end == std::string::npos ? std::string::npos : end - b));
        i = end == std::string::npos ? e.size() : end;
      }
    }
  }
  return words;
}

// Flags add up over the words, but each word sets at most one, the first branch that fits. The
// embedding test must stay ahead of the text test: "textembedding" contains "text" too and would
// otherwise count as text.
RowModalities detectFoundationModelModalities(const apis::model::FoundationModelItem& row) {
  RowModalities m;
  for (const auto& w : foundationModelTagTokens(row.FoundationModelTag ? &*row.FoundationModelTag : nullptr)) {
    if (w == "embedding" || w == "embeddings" || w.contains("embedding")) {
      m.embed = true;
    } else if (w == "llm" || w == "language" || w == "chat" || w == "completion" || w.contains("text")) {
      m.text = true;
    } else if (w == "vision" || w.contains("vision") || w.contains("image") || w.contains("visual") ||
               w.contains("picture")) {
      m.image = true;
    } else if (w == "voice" || w.contains("audio") || w.contains("speech") || w.contains("tts") ||
               w.contains("asr") || w.contains("podcast") || w.contains("music") || w.contains("sound")) {
      m.audio = true;
    } else if (w.contains("video") || w == "t2v" || w == "i2v" || w == "r2v") {
      m.video = true;
    }
  }
  return m;
}

// Text is the weakest sign, since "text-to-video" sets both text and video; a row counts as text
// only without image, audio or video. Image likewise yields to audio and embed, but not to video.
// The other three need only their own flag, and an unknown word matches nothing.
bool matchesFoundationModelModality(std::string_view modality, const apis::model::FoundationModelItem& row) {
  RowModalities m = detectFoundationModelModalities(row);
  if (modality == "text") return m.text && !m.image && !m.audio && !m.video;
  if (modality == "image") return m.image && !m.audio && !m.embed;
  if (modality == "video") return m.video;
  if (modality == "audio") return m.audio;
  if (modality == "embed") return m.embed;
  return false;
}

Result<apis::model::ListFoundationModelsRequest> buildListFoundationModelsRequest(
    const ListFoundationModelsInput& input) {
  apis::model::ListFoundationModelsRequest req;
  if (input.PageSize < 0) return Fail("page size must be greater than or equal to 0");
  if (input.PageNumber < 0) return Fail("page number must be greater than or equal to 0");
  // Zero is passed on as it is; no default page is filled in here.
  req.PageSize = input.PageSize;
  req.PageNumber = input.PageNumber;
  auto by = normalizeListSortBy(input.SortBy);
  if (!by) return Fail(by.error());
  auto order = normalizeListSortOrder(input.SortOrder);
  if (!order) return Fail(order.error());
  req.SortBy = *by;
  req.SortOrder = *order;
  // The filter stays unset without a name, so no empty filter is sent.
  if (!input.Name.empty()) req.Filter = apis::model::ListFoundationModelsFilter{.Name = input.Name};
  return req;
}

FeaturedImage toFeaturedImage(const apis::model::FeaturedImage& image) {
  return FeaturedImage{image.BucketName, image.ObjectKey, image.URL};
}

FoundationModelTag toTag(const apis::model::FoundationModelTag& tag) {
  // Filled by position in the member order of the printed type; several of these are lists, so a
  // swap could go unnoticed by the compiler.
  return FoundationModelTag{tag.CustomizedTags,  tag.Domains,         tag.Languages, tag.UsedLibraries,
                            tag.FilterDomains, tag.FilterTaskTypes, tag.TaskTypes};
}

// Taken by value so that the caller decides: a moved row gives up its texts, any other is copied
// first.
FoundationModel toFoundationModel(apis::model::FoundationModelItem row) {
  FoundationModel m;
  copyCatalogRow(std::move(row), m);
  return m;
}

namespace {

// The rows [begin, end) of `n` that the input's page (or pages) holds, and
// the page fields.
struct ListPage {
  size_t begin = 0, end = 0;
  // These defaults are also what is reported when no paging is asked for, even if more than 100
  // rows are returned.
  int64_t PageNumber = 1, PageSize = 100;
};

// Three cases: all pages, optionally capped by PageLimit; no paging at all, which holds every row;
// or one page. Negative values count as not given.
ListPage cutListPage(int64_t n, const ListFoundationModelsInput& input) {
  ListPage cut;
  if (input.PageAll) {
    const int64_t size = input.PageSize < 1 ? 100 : input.PageSize;
    // Rounds up through the remainder, because n + size - 1 could overflow with a huge page size.
    const int64_t pages = n / size + (n % size != 0 ? 1 : 0);
    int64_t kept = n;
    if (input.PageLimit >= 1 && input.PageLimit < pages) kept = input.PageLimit * size;  // PageLimit * size < n
    cut.end = static_cast<size_t>(kept);
    // Reports the last page held, not the first: 250 rows in pages of 100 give 3, or 2 with a
    // limit of two pages. An empty listing still reports page 1.
    cut.PageNumber = kept == 0 ? 1 : kept / size + (kept % size != 0 ? 1 : 0);
    cut.PageSize = size;
    return cut;
  }
  if (input.PageSize < 1 && input.PageNumber < 1) {
    cut.end = static_cast<size_t>(n);
    return cut;
  }
  const int64_t size = input.PageSize < 1 ? 100 : input.PageSize;
  const int64_t page = input.PageNumber < 1 ? 1 : input.PageNumber;
  cut.PageNumber = page;
  cut.PageSize = size;
  // Bounds page - 1 by n / size before multiplying, so the offset cannot exceed n or overflow. For
  // 250 rows, page 3 of 100 gives the range 200 to 250. A page past the end keeps begin and end at
  // 0 but still reports the numbers asked for.
  if (page - 1 < n / size + 1) {
    const int64_t offset = (page - 1) * size;
    if (offset < n) {
      cut.begin = static_cast<size_t>(offset);
      cut.end = static_cast<size_t>(std::min(n, offset + size));
    }
  }
  return cut;
}

}  // namespace

// The rows are neither sorted nor filtered here, so they must arrive in final order. TotalCount
// counts all rows handed in, not just those on the page.
ListFoundationModelsOutput buildListFoundationModelsOutput(std::vector<apis::model::FoundationModelItem> rows,
                                                           const ListFoundationModelsInput& input) {
  const ListPage cut = cutListPage(static_cast<int64_t>(rows.size()), input);
  ListFoundationModelsOutput out;
  out.TotalCount = static_cast<int64_t>(rows.size());
  out.PageNumber = cut.PageNumber;
  out.PageSize = cut.PageSize;
  out.Items.reserve(cut.end - cut.begin);
  for (size_t i = cut.begin; i < cut.end; ++i) out.Items.push_back(toFoundationModel(std::move(rows[i])));
  return out;
}

}  // namespace zarn::model
