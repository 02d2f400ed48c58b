/*
 * Compares the complete text that PrintValue writes, trailing newlines included, for values built
 * from JSON, from records or by hand. Most tests go through Out, which prints into a string stream
 * and folds a failure into the same string behind an "ERR: " prefix, so one table can hold
 * successes and errors. CellText is called directly for the text of single cells. Sorting is a
 * recurring concern: map keys come out sorted, while records keep field order in JSON but not in
 * the row formats.
 */
#include "base/core/json_library.h"
#include "base/reflect/record_codec.h"
#include "internal/output/print.h"

#include <gtest/gtest.h>

#include <cmath>
#include <sstream>

#include "base/jsonx/json.h"

namespace zarn::output::printtest {

// Plain is declared without a JSON name, so the JSON format prints it as "Plain", while the csv
// header and jsonl show "plain".
struct Item {
  std::string Id;
  std::string ProjectName;
  std::string Plain;
};
ZARN_RECORD(Item, ZARN_FIELD(Id, "id"), ZARN_FIELD(ProjectName, "project_name"), ZARN_FIELD(Plain));
ZARN_RECORD_CODEC(Item);

namespace {

using nlohmann::json;
using reflect::Value;

// On failure the error text replaces whatever had already reached the stream, so a partly written
// output never shows up in an expectation.
std::string Out(const Value& v, std::string_view format, std::string_view transform = "") {
  std::ostringstream w;
  auto r = PrintValue(v, format, transform, &w);
  if (!r) return "ERR: " + r.error().Text();
  return w.str();
}

// json::parse keeps object keys in a sorted map, so key order is already settled before the
// printer sees the value. Tests about ordering must build their values another way. Malformed text
// throws.
Value J(const char* text) { return Value::FromJSON(json::parse(text)); }

TEST(PrintTest, JsonFormatsAgree) {
  Value v = J(R"({"b":"<x&y>","a":[1,2.5,1e21]})");
  std::string want = "{\n  \"a\": [\n    1,\n    2.5,\n    1e+21\n  ],\n  \"b\": \"<x&y>\"\n}\n";
  EXPECT_EQ(Out(v, ""), want);
  EXPECT_EQ(Out(v, "json"), want);
  EXPECT_EQ(Out(v, "pretty"), want);
  // Format names are matched case-sensitively, and the empty name above means JSON.
  EXPECT_EQ(Out(v, "JSON"), "ERR: unsupported format: JSON");
  EXPECT_EQ(Out(v, "xml", "b.#"), "ERR: transform \"#\" expects array");  // the transform runs first
}

// The JSON format is written straight from the value; the text is the one
// its JSON tree writes, also where the tree reshapes the value.
TEST(PrintTest, JsonTextIsTheTreesText) {
  using F = Value::Field;
  auto rec = [](std::vector<F> fs) { return Value::Record("R", std::move(fs)); };
  // Collects the hard cases for a direct writer: a quote, a backslash, a control character, a byte
  // that is not valid UTF-8, skipped and omitted fields, an empty key, and integers at both 64-bit
  // limits. The minimum is spelled as a subtraction because its magnitude does not fit a signed
  // 64-bit literal.
  const Value nested = rec({F{"Name", "name", reflect::kNone, Value::String("a\"b\\ <é>\n\x01\xff")},
                            F{"Skipped", "skipped", reflect::kSkip, Value::Int(1)},
                            F{"Gone", "gone", reflect::kOmitEmpty | reflect::kEmptyValue, Value::String("")},
                            F{"Kept", "kept", reflect::kNone, Value::String("")},
                            F{"Big", "big", reflect::kNone, Value::Uint(18446744073709551615u)},
                            F{"Neg", "neg", reflect::kNone, Value::Int(-9223372036854775807 - 1)},
                            F{"Floats", "floats", reflect::kNone,
                              Value::List({Value::Float(100.0), Value::Float(1e-7), Value::Float32(0.1f),
                                           Value::Float(1e21)})},
                            F{"NoKey", "", reflect::kNone, Value::Bool(false)},
                            F{"Empty", "empty", reflect::kNone, Value::List({})},
                            F{"Map", "map", reflect::kNone, J(R"({"a":{},"b":[[]],"c":null})")}});
  struct Case {
    std::string name;
    Value value;
  };
  // The last three cases repeat a key, once through an embedded record and twice directly, so the
  // direct writer must settle duplicates exactly as the tree does.
  const Case cases[] = {
      {"scalars", Value::String("x")},
      {"rows", Value::List({nested, nested})},
      {"all fields gone", rec({F{"A", "a", reflect::kSkip, Value::Int(1)}})},
      {"embedded record", rec({F{"Name", "name", reflect::kNone, Value::String("outer")},
                               F{"In", "", reflect::kEmbed,
                                 rec({F{"Name", "name", reflect::kNone, Value::String("inner")},
                                      F{"More", "more", reflect::kNone, Value::Int(2)}})}})},
      {"record key twice", rec({F{"A", "k", reflect::kNone, Value::Int(1)}, F{"B", "k", reflect::kNone, Value::Int(2)},
                                F{"C", "c", reflect::kNone, Value::Int(3)}})},
      {"object key twice", Value::Object({{"a", Value::Int(1)}, {"a", Value::Int(2)}, {"b", Value::Int(3)}})},
  };
  for (const auto& c : cases) {
    // The expectation is computed from the tree, so this loop pins agreement between the two
    // writers rather than a particular text.
    auto want = jsonx::Encode(c.value.ToJSON(), {.indent = 2, .escape_html = false, .trailing_newline = true});
    ASSERT_TRUE(want) << c.name;
    EXPECT_EQ(Out(c.value, "json"), *want) << c.name;
  }
  // A float that JSON cannot hold fails the print, as the tree writer does.
  EXPECT_EQ(Out(Value::List({Value::Int(1), Value::Float(std::nan(""))}), "json"), "ERR: json: unsupported value: NaN");
  // -HUGE_VAL is negative infinity; here it sits in a record field, while the NaN above sits in a
  // list.
  EXPECT_EQ(Out(rec({F{"X", "x", reflect::kNone, Value::Float(-HUGE_VAL)}}), "json"),
            "ERR: json: unsupported value: -Inf");
}

// A final "#" counts a list, and a "#" with steps after it applies them to each element:
// "objs.#.id" gives ["a","b"]. In "objs.#.id.#" the last "#" therefore meets the string "a" and
// fails. Missing keys and indexes out of range give null, and further steps on null stay null,
// which is why "missing.deeper.#" is no error.
TEST(PrintTest, TransformPaths) {
  Value items = J(R"({"items":[1,2,3],"name":"n","objs":[{"id":"a"},{"id":"b"}]})");
  struct Case {
    const char* path;
    const char* want;
  } cases[] = {
      {"items.#", "3\n"},
      {"objs.#.id", "[\n  \"a\",\n  \"b\"\n]\n"},
      {"items.5", "null\n"},
      {"items.-1", "null\n"},
      {"items.1", "2\n"},
      {"missing.deeper.#", "null\n"},
      {"name.x", "null\n"},
      {"name.#", "ERR: transform \"#\" expects array"},
      {"items.x", "ERR: transform \"x\" expects array index"},
      {"objs.#.id.#", "ERR: transform \"#\" expects array"},
      {"a..b", "null\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(Out(items, "json", c.path), c.want) << c.path;
}

// The field name matches in any letter case, but the JSON name must match exactly: "PROJECTNAME"
// finds the field and "Project_Name" does not.
TEST(PrintTest, TransformMatchesRecordFieldsByJsonNameOrFieldName) {
  Value rec = reflect::ToValue(Item{"i-1", "proj", "p"});
  for (const char* step : {"project_name", "ProjectName", "projectname", "PROJECTNAME"}) {
    EXPECT_EQ(Out(rec, "json", step), "\"proj\"\n") << step;
  }
  EXPECT_EQ(Out(rec, "json", "plain"), "\"p\"\n");
  EXPECT_EQ(Out(rec, "json", "Project_Name"), "null\n");
}

// With no rows there are no columns either: csv still writes its header line, which is empty,
// while jsonl writes one line per row and so nothing.
TEST(PrintTest, EmptyListInRowFormats) {
  Value empty = Value::List({});
  EXPECT_EQ(Out(empty, "table"), "(empty)\n");
  EXPECT_EQ(Out(empty, "csv"), "\n");
  EXPECT_EQ(Out(empty, "jsonl"), "");
}

TEST(PrintTest, TwoColumnTable) {
  // Columns are sorted by name, so "a" comes first. It is as wide as "xy", and two spaces separate
  // the columns, which puts three spaces between the headers.
  Value v = J(R"([{"b":1,"a":"xy"}])");
  EXPECT_EQ(Out(v, "table"), "a   b\n--  -\nxy  1\n");
}

// "中文" is six bytes in UTF-8 but four terminal cells wide, so it gets one space to reach the five
// of "abcde". Padding by bytes would misalign the column.
TEST(PrintTest, TablePadsByDisplayWidth) {
  Value v = J(R"([{"name":"中文","n":1},{"name":"abcde","n":22}])");
  EXPECT_EQ(Out(v, "table"),
            "n   name \n"
            "--  -----\n"
            "1   中文 \n"
            "22  abcde\n");
}

// An object holding nothing but booleans prints as the sorted names of its true entries; one value
// of another kind switches it to the map[...] form.
TEST(PrintTest, CellTexts) {
  struct Case {
    const char* json;
    const char* want;
  } cases[] = {
      {R"(["x","y"])", "x,y"},
      {R"({"p":true,"q":false,"o":true})", "o,p"},
      {R"({"k":1,"a":"s"})", "map[a:s k:1]"},
      {R"([1,[2,3]])", "1,2,3"},
      {"null", ""},
      {"1000000", "1000000"},
      {"0.5", "0.5"},
  };
  for (const auto& c : cases) EXPECT_EQ(CellText(J(c.json)), c.want) << c.json;
  // Rows that are not objects share a single column headed "value".
  EXPECT_EQ(Out(J(R"(["a","b"])"), "table"), "value\n-----\na    \nb    \n");
}

TEST(PrintTest, CsvQuotingAndRecordColumns) {
  // A comma, a quote, a leading space and a cell that is exactly \. each force quoting, and an
  // inner quote is doubled.
  Value rows = J(R"([{"a":"x,y","b":" lead","c":"q\"t","d":"\\.","e":"plain"}])");
  EXPECT_EQ(Out(rows, "csv"), "a,b,c,d,e\n\"x,y\",\" lead\",\"q\"\"t\",\"\\.\",plain\n");
  // Row formats sort record columns by name, so "plain" precedes "project_name" although the
  // record declares them the other way round.
  Value recs = reflect::ToValue(std::vector<Item>{{"1", "p", ""}});
  EXPECT_EQ(Out(recs, "csv"), "id,plain,project_name\n1,,p\n");
  EXPECT_EQ(Out(recs, "jsonl"), "{\"id\":\"1\",\"plain\":\"\",\"project_name\":\"p\"}\n");
}

TEST(PrintTest, Yaml) {
  EXPECT_EQ(Out(J(R"({"b":[1,2],"a":"x"})"), "yaml"), "a: x\nb:\n  - 1\n  - 2\n\n");
}

// Texts that a YAML reader would take as a boolean, a number or null are
// quoted, keys included; other texts stay plain.
TEST(PrintTest, YamlQuotesTextsThatReadBackAsAnotherKind) {
  struct Case {
    const char* text;
    // Near misses stay plain: "12:30" reads as a base-60 number in YAML 1.1, but "12:70" does not
    // because 70 exceeds 59.
    bool quoted;
  } cases[] = {
      {"true", true},    {"False", true}, {"yes", true},   {"off", true},    {"null", true},   {"~", true},
      {"", true},        {"123", true},   {"-1.5", true},  {"1e5", true},    {"0x1F", true},   {"0o17", true},
      {"0b101", true},   {".inf", true},  {"-.Inf", true}, {".nan", true},   {"1_000", true},  {"12:30", true},
      {"1.", true},      {".5", true},    {"plain", false}, {"1st", false},  {"v1.2.3", false}, {"yesterday", false},
      {"1.2.3", false},  {"e5", false},   {"a-1", false},    {"12:70", false}, {"nulls", false}, {"0xZZ", false},
  };
  for (const auto& c : cases) {
    std::string text = c.text;
    std::string want_value = c.quoted ? "\"" + text + "\"" : text;
    Value v = Value::Object({Value::Member{"k", Value::String(text)}});
    EXPECT_EQ(Out(v, "yaml"), "k: " + want_value + "\n\n") << text;
  }
  Value keys = Value::Object({Value::Member{"true", Value::Int(1)}, Value::Member{"123", Value::Bool(true)}});
  EXPECT_EQ(Out(keys, "yaml"), "\"123\": true\n\"true\": 1\n\n");
}

// Maps print in key order whatever order they were built in; records keep
// their field order.
TEST(PrintTest, JsonSortsMapKeysItself) {
  Value v = Value::Object({Value::Member{"b", Value::Int(1)},
                           Value::Member{"a", Value::Object({Value::Member{"z", Value::Null()},
                                                             Value::Member{"y", Value::Bool(true)}})}});
  EXPECT_EQ(Out(v, "json"), "{\n  \"a\": {\n    \"y\": true,\n    \"z\": null\n  },\n  \"b\": 1\n}\n");
  // ordered_json keeps "z" before "a", so the sorted line proves that the printer sorts, not the
  // parser.
  Value ordered = Value::FromJSON(nlohmann::ordered_json::parse(R"([{"z":1,"a":2}])"));
  EXPECT_EQ(Out(ordered, "jsonl"), "{\"a\":2,\"z\":1}\n");
  Value recs = reflect::ToValue(std::vector<Item>{{"1", "p", "x"}});
  EXPECT_EQ(Out(recs, "json"), "[\n  {\n    \"id\": \"1\",\n    \"project_name\": \"p\",\n    \"Plain\": \"x\"\n  }\n]\n");
}

// A stream that refuses the output (a full disk) fails the print.
TEST(PrintTest, WriteErrorsFailThePrint) {
  // The buffer has no put area, so each write reaches one of these two overrides and is refused,
  // which makes the stream record a failure.
  struct FullBuf : std::streambuf {
    int overflow(int) override { return traits_type::eof(); }
    std::streamsize xsputn(const char*, std::streamsize) override { return 0; }
  };
  Value v = J(R"([{"a":1}])");
  for (std::string_view format : {"json", "pretty", "jsonl", "yaml", "csv", "table"}) {
    // Buffer and stream are fresh for each format, because a stream's failed state would otherwise
    // carry over into the next one.
    FullBuf buf;
    std::ostream w(&buf);
    auto r = PrintValue(v, format, "", &w);
    ASSERT_FALSE(r) << format;
    EXPECT_EQ(r.error().Text(), "write error") << format;
  }
}

}  // namespace
}  // namespace zarn::output::printtest
