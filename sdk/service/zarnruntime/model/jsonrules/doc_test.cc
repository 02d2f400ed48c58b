#include "sdk/service/zarnruntime/model/jsonrules/doc.h"

#include <gtest/gtest.h>

namespace {

using halvex::jsonrules::Doc;
using halvex::jsonrules::Kind;

TEST(Doc, SyntaxErrorsUseTheDecoderTexts) {
  const std::pair<std::string, std::string> cases[] = {
      {"", "unexpected end of JSON input"},
      {"{", "unexpected end of JSON input"},
      {"x", "invalid character 'x' looking for beginning of value"},
      {"{1:2}", "invalid character '1' looking for beginning of object key string"},
      {R"({"a" 1})", "invalid character '1' after object key"},
      {R"({"a":1 "b":2})", "invalid character '\"' after object key:value pair"},
      {"[1 2]", "invalid character '2' after array element"},
      {"[1,]", "invalid character ']' looking for beginning of value"},
      {"1 2", "invalid character '2' after top-level value"},
      {"01", "invalid character '1' after top-level value"},
      {"-x", "invalid character 'x' in numeric literal"},
      {"1.x", "invalid character 'x' after decimal point in numeric literal"},
      {"1ex", "invalid character 'x' in exponent of numeric literal"},
      {"tru", "unexpected end of JSON input"},
      {"trux", "invalid character 'x' in literal true (expecting 'e')"},
      {"\"a\nb\"", "invalid character '\\n' in string literal"},
      {R"("\q")", "invalid character 'q' in string escape code"},
      {R"("\u12g4")", "invalid character 'g' in \\u hexadecimal character escape"},
      {std::string(1001, '[') + std::string(1001, ']'), "exceeded max depth"},
  };
  for (const auto& [in, want] : cases) {
    auto d = Doc::Parse(in);
    ASSERT_FALSE(d) << in;
    EXPECT_EQ(d.error().Text(), want) << in;
  }
}

TEST(Doc, StringsAreUnescapedOnRead) {
  auto d = Doc::Parse(R"(["a\"b\\\/\n", "\u00e9\ud83d\ude00", "\ud800x", "ok"])");
  ASSERT_TRUE(d);
  EXPECT_EQ(d->Str(1), "a\"b\\/\n");
  EXPECT_EQ(d->Str(2), "\xC3\xA9\xF0\x9F\x98\x80");
  EXPECT_EQ(d->Str(3), "\xEF\xBF\xBDx");
  EXPECT_TRUE(d->StrEquals(4, "OK", true));
  EXPECT_FALSE(d->StrEquals(4, "OK"));
  auto bad = Doc::Parse("\"a\xff\"");
  ASSERT_TRUE(bad);
  EXPECT_EQ(bad->Str(0), "a\xEF\xBF\xBD");
}

TEST(Doc, KeepsSourceTextAndFindsKeys) {
  auto d = Doc::Parse(R"( { "Type" : "a", "n" : 2.50, "type": "b", "s": "<x>" } )");
  ASSERT_TRUE(d);
  EXPECT_EQ(d->at(0).kind, Kind::kObject);
  EXPECT_EQ(d->at(0).count, 4u);
  uint32_t t = d->Find(0, "type");
  EXPECT_EQ(d->Str(t), "b");  // the later of two matching keys
  EXPECT_EQ(d->Raw(d->Find(0, "n")), "2.50");
  EXPECT_EQ(d->Find(0, "missing"), 0u);
  EXPECT_EQ(d->Compact(0, false), R"({"Type":"a","n":2.50,"type":"b","s":"<x>"})");
  EXPECT_EQ(d->Compact(0, true), R"({"Type":"a","n":2.50,"type":"b","s":"\u003cx\u003e"})");
}

TEST(Doc, Float32Text) {
  EXPECT_EQ(halvex::jsonrules::FormatFloat32(29.97f), "29.97");
  EXPECT_EQ(halvex::jsonrules::FormatFloat32(0.0f), "0");
  EXPECT_EQ(halvex::jsonrules::FormatFloat32(1e22f), "1e+22");
}

}  // namespace
