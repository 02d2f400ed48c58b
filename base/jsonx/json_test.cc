#include "base/jsonx/json.h"

#include <gtest/gtest.h>

#include <cmath>
#include <nlohmann/json.hpp>

namespace zarn::jsonx {
namespace {

using nlohmann::json;
using nlohmann::ordered_json;

TEST(JsonFloatTest, EncoderForms) {
  struct Case {
    double in;
    const char* want;
  } cases[] = {
      {100.0, "100"},       {1e21, "1e+21"},       {1e-7, "1e-7"},  {1.5e-10, "1.5e-10"}, {-2e-9, "-2e-9"},    {1e20, "100000000000000000000"},
      {0.000001, "0.000001"}, {1.5, "1.5"},        {0.1, "0.1"},       {-2.25, "-2.25"},
      {0.0, "0"},           {123456789.125, "123456789.125"}, {1.7976931348623157e308, "1.7976931348623157e+308"},
  };
  for (const auto& c : cases) EXPECT_EQ(FormatFloat(c.in), c.want) << c.in;
}

TEST(JsonWriteTest, IndentedLayoutAndKeyOrder) {
  ordered_json v = {{"ok", false}, {"error", {{"type", "validation"}, {"message", "a<b & c>d"}}}};
  EXPECT_EQ(Write(v),
            "{\n  \"ok\": false,\n  \"error\": {\n    \"type\": \"validation\",\n    \"message\": \"a<b & c>d\"\n  }\n}\n");
  json sorted = {{"b", 1}, {"a", json::array()}, {"c", json::object()}};
  EXPECT_EQ(Write(sorted, {.indent = 0, .trailing_newline = false}), R"({"a":[],"b":1,"c":{}})");
}

TEST(JsonWriteTest, StringEscapes) {
  struct Case {
    std::string in;
    bool html;
    const char* want;
  } cases[] = {
      {"<&>", false, "\"<&>\""},
      {"<&>", true, "\"\\u003c\\u0026\\u003e\""},
      {"a\"b\\c\n\t\r", false, "\"a\\\"b\\\\c\\n\\t\\r\""},
      {std::string("\x01\b\f", 3), false, "\"\\u0001\\b\\f\""},
      {"\xe2\x80\xa8", false, "\"\\u2028\""},
      {"bad\xff\xfe!", false, "\"bad\\ufffd\\ufffd!\""},
      {"中文", false, "\"中文\""},
  };
  for (const auto& c : cases) {
    std::string out;
    AppendString(out, c.in, c.html);
    EXPECT_EQ(out, c.want) << c.in;
  }
}

TEST(JsonWriteTest, IntegersStayExact) {
  json v = json::parse("[9007199254740993, -9223372036854775808, 18446744073709551615]");
  EXPECT_EQ(Write(v, {.indent = 0, .trailing_newline = false}),
            "[9007199254740993,-9223372036854775808,18446744073709551615]");
}

TEST(JsonWriteTest, EncodeRefusesNaN) {
  ordered_json v = {{"x", std::nan("")}};
  auto r = Encode(v);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Text(), "json: unsupported value: NaN");
}

TEST(JsonParseTest, ErrorsUseDecoderTexts) {
  struct Case {
    const char* in;
    const char* want;
  } cases[] = {
      {"", "unexpected end of JSON input"},
      {"{\"a\":", "unexpected end of JSON input"},
      {"{} x", "invalid character 'x' after top-level value"},
      {"x", "invalid character 'x' looking for beginning of value"},
  };
  for (const auto& c : cases) {
    auto r = Parse(c.in);
    ASSERT_FALSE(r) << c.in;
    EXPECT_EQ(r.error().Text(), c.want) << c.in;
  }
  auto ok = ParseOrdered(R"({"z":1,"a":2})");
  ASSERT_TRUE(ok);
  EXPECT_EQ(Marshal(*ok), R"({"z":1,"a":2})");
}

}  // namespace
}  // namespace zarn::jsonx
