/*
 * Checks that a listing written a row at a time comes out byte for byte as the same listing
 * printed whole. Two helpers render one Listing by the two routes, ListStream and Print, and a
 * table of transforms crossed with formats and listings compares their texts. The remaining tests
 * cover when Open must refuse, and what is left in the writer when a run stops before Close.
 */
#include "internal/output/print_records.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <optional>
#include <sstream>
#include <vector>

#include "base/core/json_library.h"
#include "base/reflect/record_codec.h"

namespace zarn::output::recordstest {

struct Row {
  std::string Id;
  std::map<std::string, std::string> Tags;
  nlohmann::ordered_json Extra;  // kept in the peer's order: printed sorted
  std::vector<std::string> Names;
  std::optional<int64_t> Size;
};
ZARN_RECORD(Row, ZARN_FIELD(Id, "Id"), ZARN_FIELD(Tags, "Tags", kOmitEmpty), ZARN_FIELD(Extra, "Extra"),
            ZARN_FIELD(Names, "Names"), ZARN_FIELD(Size, "Size", kOmitEmpty));
ZARN_RECORD_CODEC(Row);

// Items is declared last, yet its key sorts before "PageNumber", "PageSize" and "TotalCount". That
// order is what lets "jsonl" without a transform stream this record.
struct Listing {
  int64_t TotalCount = 0;
  int64_t PageNumber = 0;
  int64_t PageSize = 0;
  std::optional<std::vector<Row>> Items;
};
ZARN_RECORD(Listing, ZARN_FIELD(TotalCount, "TotalCount"), ZARN_FIELD(PageNumber, "PageNumber"),
            ZARN_FIELD(PageSize, "PageSize"), ZARN_FIELD(Items, "Items"));
ZARN_RECORD_CODEC(Listing);

// A list whose key sorts after another member's.
struct Counted {
  // "count" sorts before "rows", so a line of this record can't begin with its list.
  int64_t Count = 0;
  std::vector<Row> Rows;
};
ZARN_RECORD(Counted, ZARN_FIELD(Count, "count"), ZARN_FIELD(Rows, "rows"));
ZARN_RECORD_CODEC(Counted);

namespace {

// The rows differ where the two routes could drift apart: keys out of order ("z" before "a"),
// quotes, angle brackets, a non-ASCII letter and a newline in an Id, empty and null members, and a
// Size of 0 against one that is absent.
std::vector<Row> SomeRows() {
  return {
      Row{"ep-1", {{"team", "a"}, {"env", "prod"}}, nlohmann::ordered_json::parse(R"({"z":1,"a":[true,null]})"),
          {"x", "y"}, 40},
      Row{"ep-2 \"<q>\" é\n", {}, nullptr, {}, std::nullopt},
      Row{"ep-3", {{"k", ""}}, nlohmann::ordered_json::parse(R"({"b":{"d":2,"c":[]}})"), {"only"}, 0},
  };
}

// The text of the listing written a row at a time, or nothing when the
// format and transform do not allow it.
std::optional<std::string> Streamed(std::string_view format, std::string_view transform, const Listing& whole) {
  std::ostringstream w;
  auto stream = ListStream::Open(format, transform, reflect::ToValue(Listing{}), "Items", &w);
  if (!stream) return std::nullopt;
  // Only the rows are cleared, so Items stays present if it was present. Close prints this value
  // when no row came, and an empty list must remain distinct from an absent one.
  Listing rest = whole;
  if (rest.Items) {
    for (const auto& row : *rest.Items) EXPECT_TRUE(stream->Add(reflect::ToValue(row)));
    rest.Items->clear();
  }
  auto r = stream->Close(reflect::ToValue(rest));
  // Whole uses the same "ERR: " form, so a failure on both routes compares by its message.
  if (!r) return "ERR: " + r.error().Text();
  return w.str();
}

std::string Whole(std::string_view format, std::string_view transform, const Listing& whole) {
  std::ostringstream w;
  auto r = Print(whole, format, transform, &w);
  if (!r) return "ERR: " + r.error().Text();
  return w.str();
}

// Where rows can be written as they come, the text is byte for byte the
// one the whole result prints; everywhere else nothing is streamed.
TEST(ListStreamTest, StreamsOnlyWhereTheRowsEndTheTextAndWritesTheSameBytes) {
  const std::vector<std::string> formats = {"", "json", "pretty", "jsonl", "yaml", "csv", "table"};
  const std::vector<std::string> list_forms = {"", "json", "pretty", "jsonl"};
  struct Case {
    std::string transform;
    std::vector<std::string> streams_in;  // the formats it streams in
  };
  const Case cases[] = {
      {"", {"jsonl"}},
      {"Items", list_forms},
      {"items", list_forms},
      {"Items.#.Id", list_forms},
      {"Items.#.Tags", list_forms},
      {"Items.#.Extra", list_forms},
      {"Items.#.Names.#", list_forms},
      {"Items.#", {}},
      {"Items.0", {}},
      {"Items.0.Id", {}},
      {"TotalCount", {}},
      {"Missing", {}},
  };
  // Three rows, an empty list and an absent list; the label shows 0 rows for both of the last two.
  std::vector<Listing> listings = {Listing{7, 1, 100, SomeRows()}, Listing{0, 1, 100, std::vector<Row>{}},
                                   Listing{0, 1, 100, std::nullopt}};
  for (const auto& c : cases) {
    for (const auto& format : formats) {
      const bool streams = std::find(c.streams_in.begin(), c.streams_in.end(), format) != c.streams_in.end();
      for (const auto& listing : listings) {
        const std::string label = "--format '" + format + "' --transform '" + c.transform + "' with " +
                                  std::to_string(listing.Items ? listing.Items->size() : 0) + " rows";
        auto streamed = Streamed(format, c.transform, listing);
        EXPECT_EQ(streamed.has_value(), streams) << label;
        if (streamed) {
          EXPECT_EQ(*streamed, Whole(format, c.transform, listing)) << label;
        }
      }
    }
  }
}

TEST(ListStreamTest, AJsonlLineWhoseListIsNotItsFirstMemberIsNotStreamed) {
  std::ostringstream w;
  EXPECT_FALSE(ListStream::Open("jsonl", "", reflect::ToValue(Counted{}), "Rows", &w));
  // The transform names the key "rows", while the list field is given by its member name "Rows".
  EXPECT_TRUE(ListStream::Open("jsonl", "rows", reflect::ToValue(Counted{}), "Rows", &w));
  EXPECT_FALSE(ListStream::Open("json", "Items", reflect::ToValue(Counted{}), "Missing", &w));
  // All three calls share this writer, so opening a stream, or refusing to, must write nothing.
  EXPECT_EQ(w.str(), "");
}

// A run that stops after rows were written leaves the list open: the text
// never parses as a whole (and shorter) result.
TEST(ListStreamTest, RowsWrittenBeforeAFailureDoNotReadAsAWholeResult) {
  // "jsonl" runs without a transform here because with "Items" each row would be a complete line,
  // which parses by itself.
  for (const char* format : {"json", "jsonl"}) {
    std::ostringstream w;
    auto stream = ListStream::Open(format, std::string(format) == "json" ? "Items" : "", reflect::ToValue(Listing{}),
                                   "Items", &w);
    ASSERT_TRUE(stream) << format;
    ASSERT_TRUE(stream->Add(reflect::ToValue(SomeRows()[0])));
    // With exceptions turned off, parse returns a discarded value for unfinished text instead of
    // throwing.
    EXPECT_TRUE(nlohmann::json::parse(w.str(), nullptr, false).is_discarded()) << format << ": " << w.str();
  }
}

}  // namespace
}  // namespace zarn::output::recordstest
