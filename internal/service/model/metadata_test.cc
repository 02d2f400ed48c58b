/*
 * Checks the metadata readers, the choice of one version per name and the completion of a search
 * row, using small hand-built items. The choice is driven by a table of cases that look at the
 * name a, while the reader tests compare whole results, so an extra or missing value fails them.
 * No cache or remote call is involved.
 */
#include "internal/service/model/metadata.h"

#include <gtest/gtest.h>

#include <sstream>

namespace zarn::model {
namespace {

// Version repeats the id, and Status is left for a test to set.
apis::model::ZarnModelItem Item(std::string id, std::string name, std::vector<apis::model::ZarnModelMetaData> meta = {}) {
  apis::model::ZarnModelItem i;
  i.Id = std::move(id);
  i.Name = std::move(name);
  i.Version = i.Id;
  i.ModelMetaDatas = std::move(meta);
  return i;
}
// The picker asks only whether the value is non-empty, so the number itself plays no part in the
// choice.
const apis::model::ZarnModelMetaData kWindow{"context_window", {"4096"}};

TEST(MetadataTest, PreferredVersionPerName) {
  struct Case {
    const char* what;
    std::vector<apis::model::ZarnModelItem> items;
    std::string want;
  } cases[] = {
      {"later stamp among windows",
       {Item("v-20240101000000", "a", {kWindow}), Item("v-20250101000000", "a", {kWindow}), Item("nostamp", "a", {kWindow})},
       "v-20250101000000"},
      {"a window beats a newer version without one",
       {Item("v-20240101000000", "a", {kWindow}), Item("v-20250101000000", "a")},
       "v-20240101000000"},
      {"equal stamps: the first listed", {Item("x20250101000000", "a", {kWindow}), Item("y20250101000000", "a", {kWindow})},
       "x20250101000000"},
      {"no window: the newest", {Item("v-20240101000000", "a"), Item("v-20250101000000", "a")}, "v-20250101000000"},
      {"no stamps: the first", {Item("one", "a"), Item("two", "a")}, "one"},
      {"a longer run reads its first 14 digits", {Item("202401010000009", "a"), Item("20231231000000", "a")},
       "202401010000009"},
      // Versions are weighed one at a time, in list order.
      {"a window after newer versions without one",
       {Item("v-20260101000000", "a"), Item("v-20250101000000", "a"), Item("v-20240101000000", "a", {kWindow})},
       "v-20240101000000"},
      {"newer versions without a window between ones with it",
       {Item("v-20240101000000", "a", {kWindow}), Item("v-20260101000000", "a"),
        Item("v-20230101000000", "a", {kWindow}), Item("v-20270101000000", "a")},
       "v-20240101000000"},
      {"other names in between",
       {Item("v-20240101000000", "b", {kWindow}), Item("v-20230101000000", "a"), Item("v-20250101000000", "c"),
        Item("v-20220101000000", "a")},
       "v-20230101000000"},
  };
  for (const auto& c : cases) {
    auto picked = pickZarnModelsByName(c.items);
    // A missing name has to stop the test here, since at would throw on the next line.
    ASSERT_EQ(picked.count("a"), 1u) << c.what;
    EXPECT_EQ(picked.at("a").Id, c.want) << c.what;
  }
  EXPECT_TRUE(pickZarnModelsByName({Item("v", "")}).empty()) << "nameless items are dropped";
  EXPECT_EQ(idTimestamp("ab20250615120000cd"), 20250615120000);
  // Thirteen digits are one short of a stamp.
  EXPECT_EQ(idTimestamp("2025061512000"), 0);
}

TEST(MetadataTest, FirstIntegerOfAKey) {
  const std::pair<std::vector<std::string>, std::optional<int64_t>> cases[] = {
      {{"131072"}, 131072}, {{" 42 "}, 42}, {{"0"}, std::nullopt}, {{"-5"}, std::nullopt},
      {{"12k"}, std::nullopt}, {{""}, std::nullopt}, {{}, std::nullopt},
  };
  // The data is printed on a failure because the cases have no names of their own.
  for (const auto& [data, want] : cases) {
    EXPECT_EQ(metaFirstInt({{"context_window", data}}, "context_window"), want) << ::testing::PrintToString(data);
  }
  // An entry without values is skipped; the search ends at the first value.
  EXPECT_EQ(metaFirstInt({{"k", {}}, {"k", {"7"}}}, "k"), 7);
  // The empty value of the first entry ends the search, so the 7 is not reached.
  EXPECT_EQ(metaFirstString({{"k", {""}}, {"k", {"7"}}}, "k"), "");
  // The second entry with the key is not merged in.
  EXPECT_EQ(metaArray({{"k", {" text ", "", "image"}}, {"k", {"video"}}}, "k"), (std::vector<std::string>{"text", "image"}));
}

TEST(MetadataTest, CapabilitiesReadTrueInAnyCase) {
  auto caps = extractCapabilities({{"thinking.support", {" TRUE "}}, {"mcp.support", {"yes"}}, {"caching.support", {""}}});
  // A value of yes is stated and reads as false, while the empty caching value leaves that name
  // out.
  EXPECT_EQ(caps, (std::map<std::string, bool>{{"mcp", false}, {"thinking", true}}));
  EXPECT_TRUE(extractCapabilities({}).empty());
}

TEST(MetadataTest, ModalitiesFromTaskTypes) {
  FoundationModelTag tag;
  tag.TaskTypes = {"TextToImage", "ImageToImage", "Unknown"};
  auto m = deriveModalitiesFromTaskTypes(&tag);
  // Unknown has no row in the task table and adds nothing; both known types name the output image,
  // which is kept once.
  EXPECT_EQ(m.inputs, (std::vector<std::string>{"text", "image"}));
  EXPECT_EQ(m.outputs, (std::vector<std::string>{"image"}));
  EXPECT_TRUE(deriveModalitiesFromTaskTypes(nullptr).inputs.empty());

  // Metadata outputs stay; the empty inputs come from the task type.
  SearchModel row;
  row.FoundationModelTag = FoundationModelTag{};
  // VisualQA would give the output text alone, so a result with audio shows that the derived
  // outputs did not replace the stated ones.
  row.FoundationModelTag->TaskTypes = {"VisualQA"};
  auto item = Item("v", "a", {{"output_modalities", {"text", "audio"}}, {"context_window", {"8192"}}});
  item.Status = " Active ";
  std::ostringstream warn;
  applyZarnModelsMetadata(&item, row, &warn);
  EXPECT_EQ(row.InputModalities, (std::vector<std::string>{"text", "image"}));
  EXPECT_EQ(row.OutputModalities, (std::vector<std::string>{"text", "audio"}));
  EXPECT_EQ(row.ContextWindow, 8192);
  // No entry carries this limit, so it stays unset instead of becoming 0.
  EXPECT_FALSE(row.MaxInputTokens);
  EXPECT_EQ(row.LifecycleStatus, "Active");
  // Without a supported_params value the parser is not called, so nothing is written.
  EXPECT_EQ(warn.str(), "");
}

}  // namespace
}  // namespace zarn::model
