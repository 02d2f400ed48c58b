/*
 * Checks the copying, path, rendering, lookup and masking helpers against small records declared
 * here. Request gathers the cases that matter to them: a private field, an optional text, a shared
 * nested record, a list of records, an absent and an empty list, a stream and a map. Sample fills
 * most of it for the copy and search tests, while the others build just the fields they need.
 * Rendered text is compared exactly, so a change in spacing or commas fails here.
 */
#include <gtest/gtest.h>

#include "sdk/halvex/halvexutil/halvexutil.h"
#include "base/reflect/record_codec.h"

namespace halvex::halvexutil {
namespace {

using json = nlohmann::json;

struct Tag {
  std::optional<std::string> Key;
  std::optional<std::string> Value;
};
ZARN_RECORD(Tag, ZARN_FIELD(Key), ZARN_FIELD(Value));
ZARN_RECORD_CODEC(Tag);

struct Nested {
  std::optional<std::string> Token;
  std::optional<int64_t> Size;
};
ZARN_RECORD(Nested, ZARN_FIELD(Token), ZARN_FIELD(Size));
ZARN_RECORD_CODEC(Nested);

// An empty stream that reports zero bytes at once; the copy test compares its address and does not
// read it.
class Buffer : public nethttp::Reader {
 public:
  zarn::Result<size_t> Read(char*, size_t) override { return size_t{0}; }
};

struct Request {
  // Plays the private field, which CopyOf passes over.
  std::string _marker;
  std::optional<std::string> Name;
  std::shared_ptr<Nested> Inner;
  std::optional<std::vector<Tag>> Tags;
  // Stays unset in Sample while Empty is set to a list without elements, so a copy that mixes up
  // the two states is caught.
  std::optional<std::vector<std::string>> Absent;
  std::optional<std::vector<std::string>> Empty;
  nethttp::ReaderPtr Body;
  std::optional<std::map<std::string, std::string>> Labels;
};
ZARN_RECORD(Request, ZARN_FIELD(_marker), ZARN_FIELD(Name), ZARN_FIELD(Inner), ZARN_FIELD(Tags), ZARN_FIELD(Absent),
            ZARN_FIELD(Empty), ZARN_FIELD(Body), ZARN_FIELD(Labels));

// Leaves Inner.Size, Absent and Labels unset on purpose; tests rely on at least the first two
// being missing.
Request Sample() {
  Request r;
  r._marker = "m";
  r.Name = "n";
  r.Inner = std::make_shared<Nested>();
  r.Inner->Token = "t1";
  r.Tags = std::vector<Tag>{{"a", "1"}, {"b", "2"}};
  r.Empty = std::vector<std::string>{};
  r.Body = std::make_shared<Buffer>();
  return r;
}

TEST(CopyOf, DeepCopySharesOnlyStreams) {
  Request src = Sample();
  auto copy = CopyOf(src);
  // The changes go to the copy and the checks below read the source, so shared storage at any of
  // these three places would show.
  copy->Inner->Token = "changed";
  (*copy->Tags)[0].Key = "changed";
  *copy->Name = "changed";
  EXPECT_EQ(*src.Inner->Token, "t1");
  EXPECT_EQ(*(*src.Tags)[0].Key, "a");
  EXPECT_EQ(*src.Name, "n");
  EXPECT_NE(copy->Inner.get(), src.Inner.get());
  // The stream is the one part expected to be shared, so the pointers must be equal.
  EXPECT_EQ(copy->Body.get(), src.Body.get());
  EXPECT_FALSE(copy->Absent.has_value());
  ASSERT_TRUE(copy->Empty.has_value());
  EXPECT_TRUE(copy->Empty->empty());
  EXPECT_EQ(copy->_marker, "") << "private fields stay empty";
}

TEST(ValuesAtPath, RecordsAndJSON) {
  Request r = Sample();
  auto v = ValuesAtPath(shape::Of(r), "Tags[].Key");
  ASSERT_TRUE(v.has_value());
  EXPECT_EQ(*v, (std::vector<json>{"a", "b"}));
  v = ValuesAtPath(shape::Of(r), "Inner.Token");
  EXPECT_EQ(*v, (std::vector<json>{"t1"}));
  // An unset field is null to the search and comes back as a success with no values.
  v = ValuesAtPath(shape::Of(r), "Inner.Size");
  EXPECT_TRUE(v->empty());
  // An empty object counts as nothing found, the same as null.
  v = ValuesAtPath(json::parse(R"({"a":{}})"), "a");
  EXPECT_TRUE(v->empty());
  // The unclosed bracket makes the expression invalid, which is an error and not an empty result.
  EXPECT_FALSE(ValuesAtPath(shape::Of(r), "Tags[").has_value());
}

TEST(SetValueAtPath, CreatesClearsAndIndexes) {
  Request r;
  std::string token = "new";
  // Inner starts out null, so this write has to create it before reaching Token.
  SetValueAtPath(shape::Of(r), "Inner.Token", shape::Of(token));
  ASSERT_TRUE(r.Inner);
  EXPECT_EQ(*r.Inner->Token, "new");

  // The lower-case path also checks that names match without regard to case.
  SetValueAtPath(shape::Of(r), "inner.token", shape::Any{});
  EXPECT_FALSE(r.Inner->Token.has_value()) << "nothing empties a reference at the end of the path";

  // The first alternative finds nothing (no such field, or an empty component).
  SetValueAtPath(shape::Of(r), "Missing || Name", json("second"));
  EXPECT_EQ(*r.Name, "second");
  SetValueAtPath(shape::Of(r), "Inner..Token || Inner.Token", json("alt"));
  EXPECT_EQ(*r.Inner->Token, "alt");

  r.Tags = std::vector<Tag>{{"a", "1"}, {"b", "2"}};
  // Index 5 is past the end of two tags: nothing is written and the list does not grow.
  SetValueAtPath(shape::Of(r), "Tags[5].Key", json("x"));
  EXPECT_EQ(r.Tags->size(), 2u);
  // -1 turns into 2 - 1 = 1, the second tag.
  SetValueAtPath(shape::Of(r), "Tags[-1].Key", json("last"));
  EXPECT_EQ(*(*r.Tags)[1].Key, "last");
  SetValueAtPath(shape::Of(r), "Tags[].Value", json("all"));
  EXPECT_EQ(*(*r.Tags)[0].Value, "all");
  EXPECT_EQ(*(*r.Tags)[1].Value, "all");
}

TEST(Prettify, Layout) {
  Request r;
  r.Name = "n";
  r.Tags = std::vector<Tag>{{"a", std::nullopt}, {"b", std::nullopt}};
  // Tags sits at indent 2, its items are rendered at 4 and their fields at 6, which is why Key is
  // indented by six blanks although the short list stays on one line.
  EXPECT_EQ(Prettify(r),
            "{\n"
            "  Name: \"n\",\n"
            "  Tags: [{\n"
            "      Key: \"a\"\n"
            "    },{\n"
            "      Key: \"b\"\n"
            "    }]\n"
            "}");
  // Four items are the smallest list that is broken over lines; three stay together.
  std::vector<int64_t> four = {1, 2, 3, 4};
  std::vector<int64_t> three = {1, 2, 3};
  EXPECT_EQ(Prettify(four), "[\n  1,\n  2,\n  3,\n  4\n]");
  EXPECT_EQ(Prettify(three), "[1,2,3]");
  std::vector<uint8_t> bytes = {1, 2};
  EXPECT_EQ(Prettify(bytes), "<binary> len 2");
  EXPECT_EQ(StringValue(bytes), "[1,2]");
  // A present empty text prints as a pair of quotes, while an absent one has no value to print.
  std::optional<std::string> empty_text = "";
  EXPECT_EQ(StringValue(empty_text), "\"\"");
  std::optional<std::string> none;
  EXPECT_EQ(Prettify(none), "<invalid value>");
  std::vector<double> floats = {1e6, 2.5e-7, 0.5};
  EXPECT_EQ(Prettify(floats), "[1e+06,2.5e-07,0.5]");
}

TEST(StringValue, CommaAfterEveryFieldAndAbsentMaps) {
  Nested n;
  n.Size = 3;
  // The comma after the last field and the newline before the brace together make the empty line.
  EXPECT_EQ(StringValue(n), "{\n  Size: 3,\n\n}");
  Request r;
  // Nothing in r is set, yet the absent map is printed by StringValue; Prettify drops it and
  // leaves bare braces.
  EXPECT_EQ(StringValue(r), "{\n  Labels: {\n\n  },\n\n}");
  EXPECT_EQ(Prettify(r), "{\n\n}");
}

TEST(ObtainSdkValue, Lookups) {
  json text = json::parse(R"({"ResponseMetadata":"oops"})");
  // The walk meets a text at ResponseMetadata and returns it, ignoring the two remaining keys.
  EXPECT_EQ(*ObtainSdkValue("ResponseMetadata.Error.Code", text), "oops");
  json none = json::parse(R"({"ResponseMetadata":{"RequestId":"r"}})");
  auto v = ObtainSdkValue("ResponseMetadata.Error.Code", none);
  ASSERT_TRUE(v.has_value());
  EXPECT_TRUE(v->is_null());
  json list = json::parse(R"({"a":[{"b":1},{"b":2}]})");
  EXPECT_EQ(*ObtainSdkValue("a.1.b", list), 2);
  EXPECT_TRUE(ObtainSdkValue("a.5.b", list)->is_null());
  auto bad = ObtainSdkValue("a.x.b", list);
  ASSERT_FALSE(bad.has_value());
  // The index in the message is the zero-based position of the key in the path: a is 0 and x is 1.
  EXPECT_EQ(bad.error().Text(), "keyPattern a.x.b index 1 must number");
}

TEST(LoggingCopies, MaskSensitiveNames) {
  std::vector<std::string> keys = {"Secret", "Token"};
  // Covers dropped Action and Version, a name that merely contains a key, a lower-case name that
  // does not match, and a repeated Name whose last value wins.
  auto m = ParameterToMap("Action=List&Version=1&Name=a&MySecretKey=s&Items.1.Token=t&secret=x&Name=b", keys, true);
  ASSERT_TRUE(m.has_value());
  EXPECT_EQ(*m, json::parse(R"({"Name":"b","MySecretKey":"****","Items.1.Token":"****","secret":"x"})"));
  EXPECT_FALSE(ParameterToMap("Name=a", keys, false).has_value());

  // The list holds an object, a list with an object in it and a bare number, so masking has to
  // follow both kinds of nesting.
  json body = json::parse(R"({"Name":"a","Deep":{"Token":"t","Keep":1},"List":[{"SecretA":"s"},[{"Token":"u"}],3]})");
  // Kept to show that masking works on a copy and leaves the caller's body alone.
  json before = body;
  auto b = BodyToMap(body, keys, true);
  ASSERT_TRUE(b.has_value());
  EXPECT_EQ(*b, json::parse(
                    R"({"Name":"a","Deep":{"Token":"****","Keep":1},"List":[{"SecretA":"****"},[{"Token":"****"}],3]})"));
  EXPECT_EQ(body, before);
  EXPECT_FALSE(BodyToMap(body, keys, false).has_value());
}

}  // namespace
}  // namespace halvex::halvexutil
