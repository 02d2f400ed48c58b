/*
 * Checks that recordtext::WriteIndented, which appends a record's JSON to a string, yields the
 * same bytes as building the record's tree with ToJSON and encoding that through jsonx. The record
 * types come first, followed by compile-time assertions on which types the direct writer takes.
 * TreeText produces the expected bytes and ExpectSameAsTree compares the two results. The last
 * test covers records whose tables the tree rearranges, for which WriteIndented has to return
 * false at run time.
 */
#include "base/core/json_library.h"
#include "base/reflect/record_text_writer.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/jsonx/json.h"
#include "base/reflect/record_codec.h"

namespace zarn::reflect::textwrite {

struct Leaf {
  std::string Id;
  int32_t Size = 0;
};
ZARN_RECORD(Leaf, ZARN_FIELD(Id, "id", kOmitEmpty), ZARN_FIELD(Size, "size", kOmitEmpty));
ZARN_RECORD_CODEC(Leaf);

struct Row {
  std::string Name;
  std::string Hidden;
  std::optional<int64_t> Count;
  std::vector<Leaf> Leaves;
  std::shared_ptr<Leaf> Main;
  std::optional<Leaf> Spare;
  bool On = false;
  bool Off = false;
  uint8_t Small = 0;
  int64_t Signed = 0;
  uint64_t Big = 0;
  std::vector<std::string> Tags;
  std::optional<std::vector<std::string>> MaybeTags;
  std::vector<std::vector<int>> Grid;
  // Registered without a key, so it is written under its own name, "Plain".
  std::string Plain;
};
// Main, Tags and MaybeTags lack kOmitEmpty, so their keys stay in the output even when the member
// is null, empty or unset. Most other fields with an empty state are dropped instead, and the rows
// below exercise both outcomes.
ZARN_RECORD(Row,
            ZARN_FIELD(Name, "name"),
            ZARN_FIELD(Hidden, "", kSkip),
            ZARN_FIELD(Count, "count", kOmitEmpty),
            ZARN_FIELD(Leaves, "leaves", kOmitEmpty),
            ZARN_FIELD(Main, "main"),
            ZARN_FIELD(Spare, "spare", kOmitEmpty),
            ZARN_FIELD(On, "on"),
            ZARN_FIELD(Off, "off", kOmitEmpty),
            ZARN_FIELD(Small, "small", kOmitEmpty),
            ZARN_FIELD(Signed, "signed"),
            ZARN_FIELD(Big, "big"),
            ZARN_FIELD(Tags, "tags"),
            ZARN_FIELD(MaybeTags, "maybe_tags"),
            ZARN_FIELD(Grid, "grid", kOmitEmpty),
            ZARN_FIELD(Plain));
ZARN_RECORD_CODEC(Row);

// Every field left out when empty: an empty one prints as {}.
struct Sparse {
  std::string A;
  std::vector<int> B;
};
ZARN_RECORD(Sparse, ZARN_FIELD(A, "a", kOmitEmpty), ZARN_FIELD(B, "b", kOmitEmpty));
ZARN_RECORD_CODEC(Sparse);

struct Page {
  int64_t Total = 0;
  std::vector<Row> Items;
  std::vector<Sparse> Empties;
};
ZARN_RECORD(Page, ZARN_FIELD(Total, "total", kOmitEmpty), ZARN_FIELD(Items, "items"), ZARN_FIELD(Empties, "empties"));
ZARN_RECORD_CODEC(Page);

// Tables the tree writer reshapes: an embedded record, one key twice.
struct Embeds {
  // The tree puts id and size straight into the outer object, so writing the fields one after
  // another under their own keys would not give the same text.
  Leaf Inner;
  std::string Own;
};
ZARN_RECORD(Embeds, ZARN_FIELD(Inner, "", kEmbed), ZARN_FIELD(Own, "own"));
ZARN_RECORD_CODEC(Embeds);

// In the tree the second "k" overwrites the first: {"a", "b"} gives k as "b". With Second empty
// that field is omitted and k stays "a".
struct Twice {
  std::string First;
  std::string Second;
};
ZARN_RECORD(Twice, ZARN_FIELD(First, "k"), ZARN_FIELD(Second, "k", kOmitEmpty));
ZARN_RECORD_CODEC(Twice);

struct HoldsEmbeds {
  std::vector<Embeds> Items;
};
ZARN_RECORD(HoldsEmbeds, ZARN_FIELD(Items, "items"));
ZARN_RECORD_CODEC(HoldsEmbeds);

// Types that stay on the Value road.
struct WithFloat {
  double Ratio = 0;
};
ZARN_RECORD(WithFloat, ZARN_FIELD(Ratio, "ratio"));
struct WithMap {
  std::map<std::string, int> Counts;
};
ZARN_RECORD(WithMap, ZARN_FIELD(Counts, "counts"));
struct WithJSON {
  nlohmann::json Extra;
};
ZARN_RECORD(WithJSON, ZARN_FIELD(Extra, "extra"));
// A record that contains itself through a list. Like the three types above, it is used only in the
// static_asserts below.
struct Node {
  std::string Name;
  std::vector<Node> Children;
};
ZARN_RECORD(Node, ZARN_FIELD(Name, "name"), ZARN_FIELD(Children, "children"));

static_assert(recordtext::IndentedWritable<Page>);
static_assert(recordtext::IndentedWritable<std::vector<Row>>);
static_assert(recordtext::IndentedWritable<std::optional<Leaf>>);
static_assert(!recordtext::IndentedWritable<WithFloat>);
static_assert(!recordtext::IndentedWritable<WithMap>);
static_assert(!recordtext::IndentedWritable<WithJSON>);
static_assert(!recordtext::IndentedWritable<Node>);
static_assert(!recordtext::IndentedWritable<Value>);
static_assert(!recordtext::IndentedWritable<std::vector<bool>>);

// The bytes of the Value road: the record's tree, written with two-space
// indentation and a line feed.
template <class T>
std::string TreeText(const T& v) {
  // These options define the expected format, so they have to match what WriteIndented produces by
  // itself.
  auto text = jsonx::Encode(ToJSON(v), {.indent = 2, .escape_html = false, .trailing_newline = true});
  EXPECT_TRUE(text);
  // EXPECT_TRUE does not stop the function, so a failed encoding returns an empty string here
  // instead of dereferencing a missing result.
  return text ? *text : std::string();
}

template <class T>
void ExpectSameAsTree(const T& v) {
  std::string direct;
  // ASSERT_TRUE leaves this helper and not the calling test, so the remaining cases still run
  // after one is refused.
  ASSERT_TRUE(recordtext::WriteIndented(direct, v));
  EXPECT_EQ(direct, TreeText(v));
}

Row FullRow() {
  Row r;
  r.Name = "full";
  r.Hidden = "never printed";
  r.Count = 0;  // set, so printed although zero
  // Both fields of the middle leaf are empty and omitted, which puts an empty object between two
  // filled ones.
  r.Leaves = {{"a", 1}, {"", 0}, {"c", -3}};
  r.Main = std::make_shared<Leaf>(Leaf{"main", 7});
  r.Spare = Leaf{};
  r.On = true;
  r.Off = true;
  // The top of the uint8_t range. The type is usually an alias of unsigned char, so a writer has
  // to print it as a number and not as a character.
  r.Small = 255;
  // The magnitude of this value does not fit in int64_t, so negating it before printing digits
  // would overflow.
  r.Signed = std::numeric_limits<int64_t>::min();
  // Beyond the int64_t range, so a detour through a signed integer would change it.
  r.Big = std::numeric_limits<uint64_t>::max();
  r.Tags = {"x", "", "y"};
  // Set but empty, in contrast to the unset optional in the cleared row below.
  r.MaybeTags = std::vector<std::string>{};
  r.Grid = {{}, {1, 2}, {-1}};
  r.Plain = "plain";
  return r;
}

TEST(RecordTextWriter, WritesWhatTheTreeWrites) {
  Row escapes;
  // JSON requires escapes for the control characters below 0x20, but not for 0x7f. The space after
  // \x1f also ends the hex escape, since the d of "del" would otherwise be read as another hex
  // digit.
  escapes.Name = "quote \" back \\ tab \t nl \n cr \r bs \b ff \f ctl \x01 \x1f del \x7f";
  // Besides valid two-, three- and four-byte UTF-8, the tags hold the line separators U+2028 and
  // U+2029, bytes that cannot occur in UTF-8, and a three-byte sequence missing its last byte.
  escapes.Tags = {"<html> & </html>", "caf\xc3\xa9 \xe6\xa8\xa1\xe5\x9e\x8b \xf0\x9f\x98\x80",
                  "line \xe2\x80\xa8 para \xe2\x80\xa9", "bad \xff\xfe byte", "cut \xe6\xa8", "long run of plain text "};
  // The explicit length of 12 keeps the text after the NUL; the plain constructor would stop at
  // "nul ".
  escapes.Plain = std::string("nul \0 inside", 12);
  Row cleared = FullRow();
  cleared.Main = nullptr;
  cleared.MaybeTags.reset();
  cleared.Count.reset();
  const struct {
    const char* name;
    Row row;
  } rows[] = {
      {"zero row", Row{}},
      {"every field set", FullRow()},
      {"escapes and non-ASCII text", escapes},
      {"unset optionals and pointers", cleared},
  };
  for (const auto& c : rows) {
    SCOPED_TRACE(c.name);
    ExpectSameAsTree(c.row);
    // Two equal rows in a list add a separator between elements and one more level of indentation.
    ExpectSameAsTree(std::vector<Row>{c.row, c.row});
    ExpectSameAsTree(std::optional<Row>(c.row));
  }
  ExpectSameAsTree(Page{});
  // The three Sparse values print nothing, only a, and only b. A list holding a single 0 is not
  // empty, so b stays.
  ExpectSameAsTree(Page{.Total = 2, .Items = {FullRow(), escapes}, .Empties = {Sparse{}, Sparse{"a", {}}, Sparse{"", {0}}}});
  ExpectSameAsTree(std::vector<Row>{});
  ExpectSameAsTree(std::optional<Leaf>{});
  ExpectSameAsTree(Sparse{});
}

TEST(RecordTextWriter, RefusesTablesTheTreeReshapes) {
  // The lambdas capture nothing and so convert to plain function pointers, which lets one table
  // hold calls for different record types.
  const struct {
    const char* name;
    bool (*write)(std::string&);
  } cases[] = {
      {"embedded record", [](std::string& out) { return recordtext::WriteIndented(out, Embeds{{"i", 1}, "o"}); }},
      {"key twice", [](std::string& out) { return recordtext::WriteIndented(out, Twice{"a", "b"}); }},
      {"key twice, second empty", [](std::string& out) { return recordtext::WriteIndented(out, Twice{"a", ""}); }},
      {"nested below a plain record",
       [](std::string& out) { return recordtext::WriteIndented(out, HoldsEmbeds{{Embeds{{"i", 1}, "o"}}}); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string out;
    // Only the return value is checked; what a refused call leaves in out is not tested.
    EXPECT_FALSE(c.write(out));
  }
  // With nothing to write below it, the plain record is written.
  std::string out;
  ASSERT_TRUE(recordtext::WriteIndented(out, HoldsEmbeds{}));
  EXPECT_EQ(out, TreeText(HoldsEmbeds{}));
}

}  // namespace zarn::reflect::textwrite
