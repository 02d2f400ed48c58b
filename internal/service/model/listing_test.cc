/*
 * Checks the accepted words and their error texts, the modalities read from tags, the page
 * arithmetic and the request that is built. Small helpers make catalog rows that carry only the
 * fields a test looks at. The table tests attach a label or the input to each expectation, so a
 * failure names its case.
 */
#include "internal/service/model/listing.h"

#include <gtest/gtest.h>

namespace zarn::model {
namespace {

TEST(ListingTest, SortAndModalityWords) {
  // Covers blank text, surrounding spaces, mixed case and underscores, which all have to lead to
  // the same few spellings.
  const std::pair<const char*, const char*> by[] = {
      {"", ""}, {" name ", "Name"}, {"Create_Time", "CreateTime"}, {"createtime", "CreateTime"}, {"update_time", "UpdateTime"}};
  for (const auto& [in, want] : by) EXPECT_EQ(*normalizeListSortBy(in), want) << in;
  // The sort error quotes the trimmed word, so the spaces around "date" must not appear in it.
  EXPECT_EQ(normalizeListSortBy(" date ").error().Text(),
            "invalid --sort-by \"date\", valid: CreateTime / UpdateTime / Name (also accepts create_time / update_time / name)");
  EXPECT_EQ(*normalizeListSortOrder(" ASC"), "Asc");
  EXPECT_EQ(*normalizeListSortOrder("desc"), "Desc");
  EXPECT_EQ(*normalizeListSortOrder(""), "");
  EXPECT_EQ(normalizeListSortOrder("up").error().Text(), "invalid sort order \"up\", valid: Asc/Desc");
  const std::pair<const char*, const char*> modalities[] = {
      {"LLM", "text"}, {"language", "text"}, {" Vision ", "image"}, {"video", "video"}, {"speech", "audio"},
      {"voice", "audio"}, {"embeddings", "embed"}};
  for (const auto& [in, want] : modalities) EXPECT_EQ(*normalizeListModality(in), want) << in;
  EXPECT_EQ(normalizeListModality("3d").error().Text(),
            "unsupported modality \"3d\", want one of: text, image, video, audio, embed");
}

// Sets only the task types and domains of the tag; the argument order differs from the order in
// which the words are read.
apis::model::FoundationModelItem Row(std::vector<std::string> task_types, std::vector<std::string> domains = {}) {
  apis::model::FoundationModelItem r;
  r.FoundationModelTag = apis::model::FoundationModelTag{};
  r.FoundationModelTag->TaskTypes = std::move(task_types);
  r.FoundationModelTag->Domains = std::move(domains);
  return r;
}

TEST(ListingTest, ModalityOfARowFromItsTagWords) {
  struct Case {
    const char* what;
    apis::model::FoundationModelItem row;
    // The modalities the row must match; for each one not named here, the test expects no match.
    std::vector<const char*> listed_for;
  } cases[] = {
      {"text generation", Row({"TextGeneration"}), {"text"}},
      {"visual question answering", Row({"TextGeneration", "VisualQuestionAnswering"}), {"image"}},
      {"text-to-video domain", Row({}, {"text-to-video"}), {"video"}},
      {"t2v", Row({}, {"T2V"}), {"video"}},
      {"speech_recognition", Row({}, {"speech_recognition"}), {"audio"}},
      {"embedding", Row({"TextEmbedding"}), {"embed"}},
      {"no tag", apis::model::FoundationModelItem{}, {}},
  };
  for (const auto& c : cases) {
    for (const char* m : {"text", "image", "video", "audio", "embed"}) {
      bool want = std::find_if(c.listed_for.begin(), c.listed_for.end(),
                               [&](const char* x) { return std::string_view(x) == m; }) != c.listed_for.end();
      EXPECT_EQ(matchesFoundationModelModality(m, c.row), want) << c.what << " for " << m;
    }
  }
  // Kept in a variable because the next check passes a pointer into it. The expected words begin
  // with the domain, although it is the second argument, since domains are read before task types.
  const auto tagged = Row({"a/b_c"}, {" Text-To-Video "});
  EXPECT_EQ(foundationModelTagTokens(&*tagged.FoundationModelTag),
            (std::vector<std::string>{"text", "to", "video", "a", "b", "c"}));
}

// Names run from "1" to n, so the name of the first item on a page tells its offset: "201" means
// 200 rows were skipped.
std::vector<apis::model::FoundationModelItem> Rows(int n) {
  std::vector<apis::model::FoundationModelItem> rows(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) rows[static_cast<size_t>(i)].Name = std::to_string(i + 1);
  return rows;
}

TEST(ListingTest, Paging) {
  struct Case {
    const char* what;
    // The expected item count, first name, page number and page size; an empty first name means
    // that the name is not checked.
    ListFoundationModelsInput in;
    size_t items;
    std::string first;
    int64_t page, size;
  } cases[] = {
      {"no flags: everything", {}, 250, "1", 1, 100},
      {"page 3", {.PageSize = 100, .PageNumber = 3}, 50, "201", 3, 100},
      {"page 4", {.PageSize = 100, .PageNumber = 4}, 0, "", 4, 100},
      {"page 2 alone", {.PageNumber = 2}, 100, "101", 2, 100},
      {"all", {.PageAll = true}, 250, "1", 3, 100},
      {"all, two pages", {.PageAll = true, .PageLimit = 2}, 200, "1", 2, 100},
      {"all ignores the page number", {.PageNumber = 3, .PageAll = true, .PageLimit = 5}, 250, "1", 3, 100},
      {"huge page size", {.PageSize = INT64_MAX, .PageNumber = 2}, 0, "", 2, INT64_MAX},
  };
  for (const auto& c : cases) {
    auto out = buildListFoundationModelsOutput(Rows(250), c.in);
    EXPECT_EQ(out.Items.size(), c.items) << c.what;
    if (!c.first.empty() && !out.Items.empty()) {
      EXPECT_EQ(out.Items[0].Name, c.first) << c.what;
    }
    EXPECT_EQ(out.PageNumber, c.page) << c.what;
    EXPECT_EQ(out.PageSize, c.size) << c.what;
    EXPECT_EQ(out.TotalCount, 250) << c.what;
  }
  // With no rows the page count would be 0, but page 1 is reported.
  auto none = buildListFoundationModelsOutput({}, {.PageAll = true});
  EXPECT_EQ(none.PageNumber, 1);
  EXPECT_EQ(none.TotalCount, 0);
}

TEST(ListingTest, RequestOfOnePage) {
  // Zero is allowed and means not given, so -1 is the first value refused.
  EXPECT_EQ(buildListFoundationModelsRequest({.PageSize = -1}).error().Text(), "page size must be greater than or equal to 0");
  EXPECT_EQ(buildListFoundationModelsRequest({.PageNumber = -1}).error().Text(),
            "page number must be greater than or equal to 0");
  // Shows that the sort words are normalized on the way and that a name alone is enough to create
  // the filter.
  auto req = buildListFoundationModelsRequest({.PageSize = 100, .PageNumber = 2, .SortOrder = "desc", .SortBy = "update_time", .Name = "x"});
  ASSERT_TRUE(req);
  EXPECT_EQ(req->SortBy, "UpdateTime");
  EXPECT_EQ(req->SortOrder, "Desc");
  ASSERT_TRUE(req->Filter);
  EXPECT_EQ(req->Filter->Name, "x");
}

}  // namespace
}  // namespace zarn::model
