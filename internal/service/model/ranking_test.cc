/*
 * Checks the search rules on small hand-made rows: name parsing and tier scores, ranking order,
 * structured filters and keyword matching. Rows start with just a name, so every other value is
 * unknown unless a test sets it, which is what separates loose from strict filtering. Results are
 * compared as lists of names, so both the choice of rows and their order are tested.
 */
#include "internal/service/model/ranking.h"

#include <gtest/gtest.h>

namespace zarn::model {
namespace {

SearchModel Named(std::string name) {
  SearchModel m;
  m.Name = std::move(name);
  return m;
}

std::vector<std::string> Names(const std::vector<SearchModel>& rows) {
  std::vector<std::string> out;
  for (const auto& r : rows) out.push_back(r.Name);
  return out;
}

TEST(RankingTest, FamilyGenerationAndTier) {
  // "alpha-turbo-7" has no minor number, so 7 becomes 700. The twenty-digit number does not fit in
  // 64 bits, which gives generation 0 while the family "x" is kept.
  struct Case {
    const char* name;
    const char* family;
    int64_t gen;
  } cases[] = {{"alpha-1-5-pro-32k", "alpha", 105}, {"alpha-2-0-lite", "alpha", 200}, {"alpha-turbo-7", "alpha-turbo", 700},
               {"Beta-Pro", "beta-pro", 0},          {"x-99999999999999999999", "x", 0}};
  for (const auto& c : cases) {
    auto fg = parseFamilyGen(c.name);
    EXPECT_EQ(fg.family, c.family) << c.name;
    EXPECT_EQ(fg.generation, c.gen) << c.name;
  }
  // "alpha-1-5-propel" only begins a part with "pro", and "pro-alpha" has no dash before it, so
  // both get the default of 80.
  const std::pair<const char*, int> tiers[] = {{"alpha-pro", 100}, {"alpha-max-1", 95}, {"alpha-lite", 70},
                                               {"alpha-flash", 60}, {"a-mini", 50},     {"a-nano-2", 40},
                                               {"alpha-1-5-propel", 80}, {"pro-alpha", 80}, {"alpha", 80}};
  for (const auto& [name, score] : tiers) EXPECT_EQ(tierScore(name), score) << name;
}

TEST(RankingTest, NameMatchesFirstHiddenLastNewestGenerationAndStrongestTier) {
  // The generations are 106, 200, 200 and 200; the three equal ones are then ordered by tier: 100,
  // 80, 70.
  std::vector<SearchModel> rows = {Named("alpha-1-6"), Named("alpha-2-0-lite"), Named("alpha-2-0"), Named("alpha-2-0-pro")};
  EXPECT_EQ(Names(reRankSearchResults(rows, "")),
            (std::vector<std::string>{"alpha-2-0-pro", "alpha-2-0", "alpha-2-0-lite", "alpha-1-6"}));

  SearchModel described = Named("zeta");
  // "coding" does not contain "coder", so this row lands in bucket 3, ahead of the hidden row in
  // bucket 4 although that one's name matches.
  described.Description = "Great at Coding";
  SearchModel hidden = Named("coder-x");
  hidden.FoundationModelTag = FoundationModelTag{};
  hidden.FoundationModelTag->CustomizedTags = {"\u63a8\u7406\u9690\u85cf"};
  SearchModel named = Named("coder-1");
  EXPECT_EQ(Names(reRankSearchResults({described, hidden, named}, "CODER")),
            (std::vector<std::string>{"coder-1", "zeta", "coder-x"}));
  EXPECT_EQ(Names(reRankSearchResults({hidden, named}, "")), (std::vector<std::string>{"coder-1", "coder-x"}));

  // Different families: the larger family context, then the later family time.
  SearchModel small = Named("a-1");
  small.ContextWindow = 1000;
  small.UpdateTime = "2026";
  SearchModel big = Named("b-1");
  // Context is compared before time, so 2000 beats 1000 despite the older date. Once both are
  // 1000, "2026" beats "2020".
  big.ContextWindow = 2000;
  big.UpdateTime = "2020";
  EXPECT_EQ(Names(reRankSearchResults({small, big}, "")), (std::vector<std::string>{"b-1", "a-1"}));
  big.ContextWindow = 1000;
  EXPECT_EQ(Names(reRankSearchResults({big, small}, "")), (std::vector<std::string>{"a-1", "b-1"}));
}

TEST(RankingTest, StructuredFilters) {
  SearchModel one_input = Named("one");
  one_input.InputModalities = {"text"};
  one_input.OutputModalities = {"text"};
  SearchModel bare = Named("bare");
  SearchModel shut = Named("shut");
  shut.LifecycleStatus = "SHUTDOWN";
  SearchModel off_shelf = Named("off");
  off_shelf.DisplayName = "Old \u5df2\u4e0b\u67b6";
  SearchModel described = Named("desc");
  // The marker stands in the description, which the deprecation check does not read, so this row
  // is kept.
  described.Description = "deprecated";
  SearchModel caps = Named("caps");
  caps.Capabilities = {{"thinking", false}, {"mcp", true}};
  SearchModel window = Named("window");
  window.ContextWindow = 200000;

  // Expected names follow the order of the rows below. In the loose multimodal case only "one" is
  // dropped, for its single input; the others list no modalities and pass as unknown. In the
  // strict case that same lack of data drops them.
  struct Case {
    const char* what;
    SearchModelsInput in;
    std::vector<std::string> kept;
  } cases[] = {
      {"deprecated are dropped", {}, {"one", "bare", "desc", "caps", "window"}},
      {"multimodal loose", {.Multimodal = true, .IncludeDeprecated = true},
       {"bare", "shut", "off", "desc", "caps", "window"}},
      {"multimodal strict", {.Multimodal = true, .StrictFilter = true}, {}},
      {"coarse image", {.Modality = "Image"}, {"bare", "desc", "caps", "window"}},
      {"coarse 3d filters nothing", {.Modality = "3d"}, {"one", "bare", "desc", "caps", "window"}},
      {"false capability", {.Capabilities = {"thinking"}}, {"one", "bare", "desc", "window"}},
      {"missing capability strict", {.Capabilities = {"MCP"}, .StrictFilter = true}, {"caps"}},
      {"inclusive window", {.MinContextWindow = 200000, .MaxContextWindow = 200000, .StrictFilter = true}, {"window"}},
  };
  std::vector<SearchModel> rows = {one_input, bare, shut, off_shelf, described, caps, window};
  // The filter takes its rows by value, so each case works on a fresh copy and moves nothing out
  // of the shared list.
  for (const auto& c : cases) EXPECT_EQ(Names(applyStructuredFilters(rows, c.in)), c.kept) << c.what;
}

TEST(RankingTest, KeywordMatchesNamesAndDescriptionsInAnyScript) {
  SearchModel a = Named("x");
  a.Introduction = "\u00c9LAN vital";
  SearchModel b = Named("y");
  // The first letters differ in case outside ASCII, so the match needs Unicode lower-casing, and
  // the blanks around the keyword must be trimmed.
  EXPECT_EQ(Names(filterByKeyword({a, b}, " \u00e9lan ")), (std::vector<std::string>{"x"}));
  EXPECT_EQ(Names(filterByKeyword({a, b}, "")), (std::vector<std::string>{"x", "y"}));
  EXPECT_TRUE(containsFold({" Text "}, "TEXT"));
}

}  // namespace
}  // namespace zarn::model
