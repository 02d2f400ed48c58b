/*
 * Runs Parse over small records and compares the resulting names and texts. Input carries one
 * field for nearly every naming or formatting rule, with its tags attached separately by
 * HALVEX_TAGS, while Inner and Unsigned serve the nested-token and error cases. Flatten reduces
 * the multi-valued result to a plain map, so that a whole outcome can be compared at once and an
 * unexpected extra name fails the test too.
 */
#include "sdk/private/protocol/query/queryutil/queryutil.h"
#include "base/reflect/record_codec.h"

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <optional>
#include <vector>

namespace halvex::queryutil {
namespace {

struct Tag {
  std::optional<std::string> Key;
  std::optional<std::string> Value;
};
ZARN_RECORD(Tag, ZARN_FIELD(Key), ZARN_FIELD(Value));
ZARN_RECORD_CODEC(Tag);

// Has its own ClientToken, to show that a nested one is not filled in.
struct Inner {
  std::optional<std::string> ClientToken;
  std::optional<int64_t> Count;
};
ZARN_RECORD(Inner, ZARN_FIELD(ClientToken), ZARN_FIELD(Count));
ZARN_RECORD_CODEC(Inner);

struct Input {
  std::optional<std::string> Name;
  std::optional<std::vector<Tag>> Tags;
  std::optional<std::map<std::string, std::string>> Labels;
  std::optional<std::string> ClientToken;
  std::shared_ptr<Inner> Nested;
  std::optional<std::string> Renamed;
  std::optional<shape::Bytes> Blob;
  std::optional<bool> Flag;
  std::optional<double> Ratio;
  std::optional<float> Small;
  std::optional<shape::TimePoint> When;
  std::optional<shape::TimePoint> WhenUnix;
  std::optional<std::string> Skipped;
  std::optional<std::vector<std::string>> Flat;
  std::optional<std::map<std::string, int32_t>> FlatMap;
  // The leading underscore makes this a field that must not be sent, even when it holds a value.
  std::string _marker;
};
ZARN_RECORD(Input, ZARN_FIELD(Name), ZARN_FIELD(Tags), ZARN_FIELD(Labels), ZARN_FIELD(ClientToken),
            ZARN_FIELD(Nested), ZARN_FIELD(Renamed), ZARN_FIELD(Blob), ZARN_FIELD(Flag), ZARN_FIELD(Ratio),
            ZARN_FIELD(Small), ZARN_FIELD(When), ZARN_FIELD(WhenUnix), ZARN_FIELD(Skipped), ZARN_FIELD(Flat),
            ZARN_FIELD(FlatMap), ZARN_FIELD(_marker));
// Renamed also has type "string", which matches no container and so takes the path to ParseScalar
// with an explicit type. Flat needs both of its tags for "Item" to replace its name.
HALVEX_TAGS(Input, {"Renamed", R"(locationName:"OtherName" type:"string")"},
            {"WhenUnix", R"(timestampFormat:"unixTime")"}, {"Skipped", R"(ignore:"true")"},
            {"Flat", R"(locationNameList:"Item" flattened:"true")"},
            {"FlatMap", R"(flattened:"true" locationNameKey:"K" locationNameValue:"V")"});

// Its only field is of a kind that ParseScalar does not convert.
struct Unsigned {
  std::optional<uint32_t> Size;
};
ZARN_RECORD(Unsigned, ZARN_FIELD(Size));
ZARN_RECORD_CODEC(Unsigned);

std::map<std::string, std::string> Flatten(const nethttp::Values& v) {
  std::map<std::string, std::string> out;
  for (const auto& [k, vals] : v.map()) {
    // Each name is expected to be written once; a second value under it would otherwise go
    // unnoticed, as only the first is kept.
    EXPECT_EQ(vals.size(), 1u) << k;
    out[k] = vals.empty() ? "" : vals[0];
  }
  return out;
}

TEST(Parse, ListsOfRecordsMapsAndScalars) {
  Input in;
  in.Name = "a";
  in.Tags = std::vector<Tag>{{"k1", "v1"}, {"k2", "v2"}};
  // Given out of order on purpose: the map sorts its keys, so "a" becomes entry 1.
  in.Labels = std::map<std::string, std::string>{{"b", "2"}, {"a", "1"}};
  in.ClientToken = "given";
  in.Nested = std::make_shared<Inner>();
  in.Nested->Count = 7;
  in.Renamed = "r";
  in.Blob = shape::Bytes{'a', 'b', 'c'};
  in.Flag = false;
  in.Ratio = 0.1;
  // Next to the double above, this checks that a float is formatted at its own width.
  in.Small = 0.1f;
  in.When = shape::TimePoint(std::chrono::seconds(1709622489));
  in.WhenUnix = in.When;
  in.Skipped = "never";
  in.Flat = std::vector<std::string>{"x", "y"};
  in.FlatMap = std::map<std::string, int32_t>{{"z", 3}};
  in._marker = "private";

  nethttp::Values v;
  ASSERT_FALSE(Parse(v, in));
  std::map<std::string, std::string> want = {
      {"Name", "a"},
      {"Tags.1.Key", "k1"},
      {"Tags.1.Value", "v1"},
      {"Tags.2.Key", "k2"},
      {"Tags.2.Value", "v2"},
      {"Labels.entry.1.key", "a"},
      {"Labels.entry.1.value", "1"},
      {"Labels.entry.2.key", "b"},
      {"Labels.entry.2.value", "2"},
      {"ClientToken", "given"},
      {"Nested.Count", "7"},
      {"OtherName", "r"},
      {"Blob", "YWJj"},
      {"Flag", "false"},
      {"Ratio", "0.1"},
      {"Small", "0.1"},
      {"When", "2024-03-05T07:08:09Z"},
      {"WhenUnix", "1709622489"},
      {"Item.1", "x"},
      {"Item.2", "y"},
      {"FlatMap.1.K", "z"},
      {"FlatMap.1.V", "3"},
  };
  // Equality of the whole maps also proves that Skipped, _marker and the unset Nested.ClientToken
  // were left out.
  EXPECT_EQ(Flatten(v), want);
}

TEST(Parse, EmptyAndMissing) {
  Input in;
  // Present but empty values send their name with empty text, while the unset fields of the record
  // send nothing. The empty ClientToken counts as given, so no token is generated.
  in.Tags = std::vector<Tag>{};
  in.Labels = std::map<std::string, std::string>{};
  in.ClientToken = "";
  nethttp::Values v;
  ASSERT_FALSE(Parse(v, in));
  auto got = Flatten(v);
  EXPECT_EQ(got, (std::map<std::string, std::string>{{"Tags", ""}, {"Labels", ""}, {"ClientToken", ""}}));
}

TEST(Parse, MissingClientTokenOnlyOnTheOutermostRecord) {
  Input in;
  // Nested has to exist here; with a null pointer the walk would never reach its ClientToken and
  // the last check would prove nothing.
  in.Nested = std::make_shared<Inner>();
  nethttp::Values v;
  ASSERT_FALSE(Parse(v, in));
  std::string token = v.Get("ClientToken");
  ASSERT_EQ(token.size(), 36u);
  EXPECT_EQ(token[14], '4');
  for (char c : token) EXPECT_FALSE(c >= 'a' && c <= 'z') << token;
  EXPECT_FALSE(in.ClientToken.has_value()) << "the record itself is not changed";
  EXPECT_FALSE(v.Has("Nested.ClientToken"));
}

TEST(Parse, LargeFloatsInPlainNotation) {
  Input in;
  // Shortest-form output would choose an exponent for this value; the query text must spell out
  // all 22 digits.
  in.Ratio = 1e21;
  nethttp::Values v;
  ASSERT_FALSE(Parse(v, in));
  EXPECT_EQ(v.Get("Ratio"), "1000000000000000000000");
}

TEST(Parse, UnsignedIntegersAreUnsupported) {
  Unsigned in;
  in.Size = 5;
  nethttp::Values v;
  zarn::Error e = Parse(v, in);
  ASSERT_TRUE(e);
  // The text joins the full parameter name, the value as FormatV prints it and the type name.
  EXPECT_EQ(e.Text(), "unsupported value for param Size: 5 (uint32)");
}

}  // namespace
}  // namespace halvex::queryutil
