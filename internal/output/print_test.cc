#include "internal/output/print.h"
#include "base/reflect/record_codec.h"

#include <gtest/gtest.h>

#include <sstream>

namespace zarn::output::printtest {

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

std::string Out(const Value& v, std::string_view format, std::string_view transform = "") {
  std::ostringstream w;
  auto r = PrintValue(v, format, transform, &w);
  if (!r) return "ERR: " + r.error().Text();
  return w.str();
}

Value J(const char* text) { return Value::FromJSON(json::parse(text)); }

TEST(PrintTest, JsonFormatsAgree) {
  Value v = J(R"({"b":"<x&y>","a":[1,2.5,1e21]})");
  std::string want = "{\n  \"a\": [\n    1,\n    2.5,\n    1e+21\n  ],\n  \"b\": \"<x&y>\"\n}\n";
  EXPECT_EQ(Out(v, ""), want);
  EXPECT_EQ(Out(v, "json"), want);
  EXPECT_EQ(Out(v, "pretty"), want);
  EXPECT_EQ(Out(v, "JSON"), "ERR: unsupported format: JSON");
  EXPECT_EQ(Out(v, "xml", "b.#"), "ERR: transform \"#\" expects array");  // the transform runs first
}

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

TEST(PrintTest, TransformMatchesRecordFieldsByJsonNameOrFieldName) {
  Value rec = reflect::ToValue(Item{"i-1", "proj", "p"});
  for (const char* step : {"project_name", "ProjectName", "projectname", "PROJECTNAME"}) {
    EXPECT_EQ(Out(rec, "json", step), "\"proj\"\n") << step;
  }
  EXPECT_EQ(Out(rec, "json", "plain"), "\"p\"\n");
  EXPECT_EQ(Out(rec, "json", "Project_Name"), "null\n");
}

TEST(PrintTest, EmptyListInRowFormats) {
  Value empty = Value::List({});
  EXPECT_EQ(Out(empty, "table"), "(empty)\n");
  EXPECT_EQ(Out(empty, "csv"), "\n");
  EXPECT_EQ(Out(empty, "jsonl"), "");
}

TEST(PrintTest, TwoColumnTable) {
  Value v = J(R"([{"b":1,"a":"xy"}])");
  EXPECT_EQ(Out(v, "table"), "a   b\n--  -\nxy  1\n");
}

TEST(PrintTest, TablePadsByDisplayWidth) {
  Value v = J(R"([{"name":"中文","n":1},{"name":"abcde","n":22}])");
  EXPECT_EQ(Out(v, "table"),
            "n   name \n"
            "--  -----\n"
            "1   中文 \n"
            "22  abcde\n");
}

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
  EXPECT_EQ(Out(J(R"(["a","b"])"), "table"), "value\n-----\na    \nb    \n");
}

TEST(PrintTest, CsvQuotingAndRecordColumns) {
  Value rows = J(R"([{"a":"x,y","b":" lead","c":"q\"t","d":"\\.","e":"plain"}])");
  EXPECT_EQ(Out(rows, "csv"), "a,b,c,d,e\n\"x,y\",\" lead\",\"q\"\"t\",\"\\.\",plain\n");
  Value recs = reflect::ToValue(std::vector<Item>{{"1", "p", ""}});
  EXPECT_EQ(Out(recs, "csv"), "id,plain,project_name\n1,,p\n");
  EXPECT_EQ(Out(recs, "jsonl"), "{\"id\":\"1\",\"plain\":\"\",\"project_name\":\"p\"}\n");
}

TEST(PrintTest, Yaml) {
  EXPECT_EQ(Out(J(R"({"b":[1,2],"a":"x"})"), "yaml"), "a: x\nb:\n  - 1\n  - 2\n\n");
}

}  // namespace
}  // namespace zarn::output::printtest
