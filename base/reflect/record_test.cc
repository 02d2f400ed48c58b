/*
 * Checks record encoding and decoding end to end on three small records, one embedded in and one
 * listed by the third. Each test fills or parses a record through the public ToJSON, FromJSON or
 * ToValue and compares JSON text, members, field flags or the exact error message. The records'
 * field tables fix the expected output order, which error is reported first and the field
 * positions used as indexes, so a change to a table affects many expectations at once. Plain
 * numbers, lists and maps go through the separate FromJSON overload for types that are not
 * records.
 */
#include "base/core/json_library.h"
#include "base/reflect/record_codec.h"

#include <gtest/gtest.h>

#include "base/jsonx/json.h"

namespace zarn::reflect::testrec {

// Serves both as a list element inside Outer and as an outermost record of its own. Only Size is
// left out when zero; an empty Id would still be written.
struct Inner {
  std::string Id;
  int64_t Size = 0;
};
ZARN_RECORD(Inner, ZARN_FIELD(Id, "id"), ZARN_FIELD(Size, "size", kOmitEmpty));
ZARN_RECORD_CODEC(Inner);

struct Base {
  std::string Region;
};
ZARN_RECORD(Base, ZARN_FIELD(Region, "region"));
ZARN_RECORD_CODEC(Base);

// Has one member for each rule under test: embedded, omitted when empty, skipped, optional, raw
// JSON and a field without a key.
struct Outer {
  Base Embedded;
  std::string ProjectName;
  std::optional<int64_t> Count;
  std::vector<Inner> Items;
  std::optional<std::vector<std::string>> Tags;
  std::map<std::string, bool> Flags;
  nlohmann::json Extra;
  std::string Secret;
  bool Enabled = false;
  double Ratio = 0;
  std::string NoTag;
};
// Order matters here: ValueMarksEmptyMembers reads entries 0, 1, 7 and 9 by position, and the
// error tests depend on project_name coming before enabled.
ZARN_RECORD(Outer,
            ZARN_FIELD(Embedded, "", kEmbed),
            ZARN_FIELD(ProjectName, "project_name"),
            ZARN_FIELD(Count, "count", kOmitEmpty),
            ZARN_FIELD(Items, "items"),
            ZARN_FIELD(Tags, "tags"),
            ZARN_FIELD(Flags, "flags", kOmitEmpty),
            ZARN_FIELD(Extra, "extra", kOmitEmpty),
            ZARN_FIELD(Secret, "", kSkip),
            ZARN_FIELD(Enabled, "enabled"),
            ZARN_FIELD(Ratio, "ratio", kOmitEmpty),
            ZARN_FIELD(NoTag));
ZARN_RECORD_CODEC(Outer);

namespace {

TEST(RecordTest, EncodesInFieldOrderWithOmitAndSkip) {
  Outer o;
  o.Embedded.Region = "cn-beijing";
  o.ProjectName = "default";
  // The zero Size of the first item must vanish from the output, while the 3 of the second must
  // appear.
  o.Items = {{"a", 0}, {"b", 3}};
  o.Secret = "hidden";
  // Count, Flags, Extra and Ratio are empty and omitted. Tags is unset but lacks kOmitEmpty, so it
  // is written as null, and Secret never appears.
  EXPECT_EQ(jsonx::Marshal(ToJSON(o)),
            R"({"region":"cn-beijing","project_name":"default","items":[{"id":"a"},{"id":"b","size":3}],)"
            R"("tags":null,"enabled":false,"NoTag":""})");
  o.Count = 0;  // present but zero: optional is not empty
  // A set optional holding an empty list encodes as [], unlike the null of an unset one.
  o.Tags = std::vector<std::string>{};
  // The JSON library reads a braced list of string-first pairs as an object, so this is {"k":1}
  // and not an array.
  o.Extra = {{"k", 1}};
  // Inserted as z then a, yet std::map sorts its keys, so the output has a first.
  o.Flags = {{"z", true}, {"a", false}};
  EXPECT_EQ(jsonx::Marshal(ToJSON(o)),
            R"({"region":"cn-beijing","project_name":"default","count":0,"items":[{"id":"a"},{"id":"b","size":3}],)"
            R"("tags":[],"flags":{"a":false,"z":true},"extra":{"k":1},"enabled":false,"NoTag":""})");
}

TEST(RecordTest, DecodesExactThenCaseInsensitiveAndSkipsUnknown) {
  // Both project_name spellings are present to show that the exact one wins. REGION, COUNT, ID and
  // notag can match only through the search that ignores case.
  auto j = nlohmann::json::parse(
      R"({"REGION":"r1","project_name":"p","Project_Name":"ignored","COUNT":7,"items":[{"ID":"x","size":2}],)"
      R"("tags":["t"],"unknown":1,"extra":[1,2],"Secret":"s","notag":"n","ratio":1})");
  Outer o;
  // Keys missing from the input, here flags and enabled, are not errors.
  ASSERT_TRUE(FromJSON(j, o));
  EXPECT_EQ(o.Embedded.Region, "r1");
  EXPECT_EQ(o.ProjectName, "p");
  EXPECT_EQ(o.Count, 7);
  ASSERT_EQ(o.Items.size(), 1u);
  EXPECT_EQ(o.Items[0].Id, "x");
  EXPECT_EQ(o.Items[0].Size, 2);
  ASSERT_TRUE(o.Tags);
  EXPECT_EQ(o.Extra, nlohmann::json::parse("[1,2]"));
  EXPECT_EQ(o.Secret, "");  // skipped fields are never read
  EXPECT_EQ(o.NoTag, "n");
  // The input 1 is an integer, which a floating point member accepts.
  EXPECT_EQ(o.Ratio, 1.0);
}

// A list element decodes with its list's path, so the error says items.size without an index. The
// array [1] fails before any field is reached, so its message names the type Outer and no field.
TEST(RecordTest, WrongKindIsAnError) {
  struct Case {
    const char* json;
    const char* want;
  } cases[] = {
      {R"({"items":[{"size":"big"}]})",
       "json: cannot unmarshal string into Go struct field Outer.items.size of type int64"},
      {R"({"count":1.5})", "json: cannot unmarshal number 1.5 into Go struct field Outer.count of type int64"},
      {R"({"enabled":"yes"})", "json: cannot unmarshal string into Go struct field Outer.enabled of type bool"},
      {R"([1])", "json: cannot unmarshal array into Go value of type Outer"},
  };
  for (const auto& c : cases) {
    Outer o;
    auto r = FromJSON(nlohmann::json::parse(c.json), o);
    ASSERT_FALSE(r) << c.json;
    EXPECT_EQ(r.error().Text(), c.want);
  }
}

// Map keys join the path, giving flags.k, while list positions do not, giving items.id. The input
// key "Count" is reported as count because the path takes the key from the field table.
TEST(RecordTest, DecodeErrorsNameTheOutermostRecordAndTheFirstFieldWins) {
  struct Case {
    const char* json;
    const char* want;
  } cases[] = {
      // An embedded record's fields sit at the outer record's level.
      {R"({"region":5})", "json: cannot unmarshal number into Go struct field Outer.region of type string"},
      // Fields are decoded in field order, not in the order of the JSON keys.
      {R"({"enabled":"yes","project_name":1})",
       "json: cannot unmarshal number into Go struct field Outer.project_name of type string"},
      {R"({"items":[{"id":"a"},{"id":true}]})",
       "json: cannot unmarshal bool into Go struct field Outer.items.id of type string"},
      {R"({"flags":{"k":"v"}})", "json: cannot unmarshal string into Go struct field Outer.flags.k of type bool"},
      {R"({"Count":"7"})", "json: cannot unmarshal string into Go struct field Outer.count of type int64"},
      {R"("x")", "json: cannot unmarshal string into Go value of type Outer"},
  };
  for (const auto& c : cases) {
    Outer o;
    auto r = FromJSON(nlohmann::json::parse(c.json), o);
    ASSERT_FALSE(r) << c.json;
    EXPECT_EQ(r.error().Text(), c.want) << c.json;
  }

  // Inner on its own is the outermost record of its paths.
  Inner in;
  // No outer record has set a name in the path, so the decoder falls back to Inner.
  auto r = FromJSON(nlohmann::json::parse(R"({"size":"big"})"), in);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Text(), "json: cannot unmarshal string into Go struct field Inner.size of type int64");
}

TEST(RecordTest, DecodingStopsAtTheFirstError) {
  Outer o;
  o.Enabled = false;
  // project_name comes earlier in the field table than count, enabled and NoTag, so its failure
  // must leave those three at their initial values although their JSON is valid.
  auto r = FromJSON(nlohmann::json::parse(R"({"project_name":1,"count":3,"enabled":true,"NoTag":"n"})"), o);
  ASSERT_FALSE(r);
  EXPECT_FALSE(o.Count);
  EXPECT_FALSE(o.Enabled);
  EXPECT_EQ(o.NoTag, "");
}

TEST(RecordTest, NullKeepsPlainValuesAndClearsReferences) {
  Outer o;
  o.ProjectName = "keep";
  o.Count = 4;
  o.Tags = std::vector<std::string>{"t"};
  o.Flags = {{"a", true}};
  o.Items = {{"i", 1}};
  // Set to true so that a null that wrongly reset it to false would show.
  o.Enabled = true;
  // A null in place of the whole record leaves the decoder inactive, so even the optional Count
  // keeps its 4.
  ASSERT_TRUE(FromJSON(nlohmann::json::parse("null"), o));
  EXPECT_EQ(o.ProjectName, "keep");
  EXPECT_EQ(o.Count, 4);

  // Null for a single field depends on the member type: strings and bools keep their value,
  // optionals are reset, and lists and maps are cleared.
  ASSERT_TRUE(FromJSON(nlohmann::json::parse(
                           R"({"project_name":null,"count":null,"tags":null,"flags":null,"items":null,"enabled":null})"),
                       o));
  EXPECT_EQ(o.ProjectName, "keep");
  EXPECT_TRUE(o.Enabled);
  EXPECT_FALSE(o.Count);
  EXPECT_FALSE(o.Tags);
  EXPECT_TRUE(o.Flags.empty());
  EXPECT_TRUE(o.Items.empty());
}

// A plain value's decoding and the JSON it writes back, or the decoder's
// error.
template <class T>
std::string DecodePlainText(const char* text) {
  // Value initialization matters because a null input leaves a plain value untouched, and the
  // result would otherwise be indeterminate.
  T out{};
  auto r = FromJSON(nlohmann::json::parse(text), out);
  // Returning the error text in place of JSON lets one table hold both successes and failures.
  if (!r) return r.error().Text();
  return jsonx::Marshal(ToJSON(out));
}

// Pairs such as 255 and 256 sit on either side of a type's limit. Four-byte integers are named
// without a width, so int32_t appears as int. The ordered_json case comes back as a before z
// because the input was first parsed into the sorting JSON type.
TEST(RecordTest, PlainValuesKeepTheirKindAndRange) {
  struct Case {
    const char* json;
    // A plain function pointer hides the target type, so different instantiations fit in one
    // array.
    std::string (*decode)(const char*);
    std::string want;
  } cases[] = {
      {"255", &DecodePlainText<uint8_t>, "255"},
      {"256", &DecodePlainText<uint8_t>, "json: cannot unmarshal number 256 into Go value of type uint8"},
      {"-1", &DecodePlainText<uint16_t>, "json: cannot unmarshal number -1 into Go value of type uint16"},
      {"-2147483648", &DecodePlainText<int32_t>, "-2147483648"},
      {"2147483648", &DecodePlainText<int32_t>, "json: cannot unmarshal number 2147483648 into Go value of type int"},
      {"18446744073709551615", &DecodePlainText<uint64_t>, "18446744073709551615"},
      {"9223372036854775808", &DecodePlainText<int64_t>,
       "json: cannot unmarshal number 9223372036854775808 into Go value of type int64"},
      {"1.0", &DecodePlainText<int16_t>, "json: cannot unmarshal number 1.0 into Go value of type int16"},
      {"3", &DecodePlainText<double>, "3"},
      {R"("x")", &DecodePlainText<float>, "json: cannot unmarshal string into Go value of type float32"},
      {"12", &DecodePlainText<std::string>, "json: cannot unmarshal number into Go value of type string"},
      {"0", &DecodePlainText<bool>, "json: cannot unmarshal number 0 into Go value of type bool"},
      {"[1,2]", &DecodePlainText<std::vector<int64_t>>, "[1,2]"},
      {R"([1,"a"])", &DecodePlainText<std::vector<int64_t>>,
       "json: cannot unmarshal string into Go value of type int64"},
      {"{}", &DecodePlainText<std::vector<int64_t>>, "json: cannot unmarshal object into Go value of type []int64"},
      {R"({"b":2,"a":1})", &DecodePlainText<std::map<std::string, int64_t>>, R"({"a":1,"b":2})"},
      {"[]", &DecodePlainText<std::map<std::string, int64_t>>,
       "json: cannot unmarshal array into Go value of type map[string]int64"},
      {R"({"a":["x"]})", &DecodePlainText<std::map<std::string, std::vector<std::string>>>, R"({"a":["x"]})"},
      {R"({"k":{"z":1,"a":2}})", &DecodePlainText<std::map<std::string, nlohmann::ordered_json>>,
       R"({"k":{"a":2,"z":1}})"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.decode(c.json), c.want) << c.json;
}

// The empty mark does not depend on kOmitEmpty: Items and Enabled carry it without that flag, and
// so does the skipped Secret. An embedded record is never marked, even though its Region is blank
// here.
TEST(RecordTest, ValueMarksEmptyMembers) {
  Outer o;
  o.ProjectName = "p";
  o.Count = 0;  // set, though zero
  o.Ratio = 0.5;
  Value v = ToValue(o);
  std::map<std::string, bool> empty;
  // Keyed by member name, since Embedded and Secret both have an empty key.
  for (const auto& f : v.Fields()) empty[f.name] = (f.flags & kEmptyValue) != 0;
  EXPECT_EQ(empty, (std::map<std::string, bool>{{"Embedded", false},
                                                {"ProjectName", false},
                                                {"Count", false},
                                                {"Items", true},
                                                {"Tags", true},
                                                {"Flags", true},
                                                {"Extra", true},
                                                {"Secret", true},
                                                {"Enabled", true},
                                                {"Ratio", false},
                                                {"NoTag", true}}));
  EXPECT_EQ(v.Fields()[0].flags & kEmbed, kEmbed);
  // Skipped fields still appear in the Value with their flag.
  EXPECT_EQ(v.Fields()[7].flags & kSkip, kSkip);
  EXPECT_EQ(v.Fields()[1].value.AsString(), "p");
  EXPECT_EQ(v.Fields()[9].value.AsFloat(), 0.5);
}

// A record Value carries both names of a field, the member's and the JSON key. NoTag declares no
// key, so JSONKey falls back to the member name.
TEST(RecordTest, ValueKeepsFieldNamesForPrinters) {
  Outer o;
  Value v = ToValue(o);
  ASSERT_EQ(v.kind(), Value::Kind::kRecord);
  EXPECT_EQ(v.AsString(), "Outer");
  EXPECT_EQ(v.Fields()[1].name, "ProjectName");
  EXPECT_EQ(v.Fields()[1].key, "project_name");
  EXPECT_EQ(v.Fields().back().JSONKey(), "NoTag");
}

}  // namespace
}  // namespace zarn::reflect::testrec
