/*
 * Pins down the exact text the JSON code writes, the values and error texts it reads, and its
 * limits on numbers and nesting. Tables of inputs and expected results drive much of it, and
 * several tests parse a text and write it back to compare the two. One test runs the writer on two
 * threads at once, and the last one reads saved inputs from a directory named at build time.
 */
#include "base/core/json_library.h"
#include "base/jsonx/json.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <latch>

#include "base/core/workers.h"
#include "base/jsonx/scan.h"

namespace zarn::jsonx {
namespace {

using nlohmann::json;
using nlohmann::ordered_json;

// Both edges of the plain form are covered: 1e20 and 0.000001 are written out, while 1e21 and 1e-7
// switch to an exponent.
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
  // "ok" comes before "error" because ordered_json keeps insertion order, and "<", "&" and ">"
  // stay as they are because HTML escaping is off by default.
  ordered_json v = {{"ok", false}, {"error", {{"type", "validation"}, {"message", "a<b & c>d"}}}};
  EXPECT_EQ(Write(v),
            "{\n  \"ok\": false,\n  \"error\": {\n    \"type\": \"validation\",\n    \"message\": \"a<b & c>d\"\n  }\n}\n");
  // Inserted as b, a, c but expected as a, b, c, since plain json sorts its keys. The empty array
  // and object are written without a break inside.
  json sorted = {{"b", 1}, {"a", json::array()}, {"c", json::object()}};
  EXPECT_EQ(Write(sorted, {.indent = 0, .trailing_newline = false}), R"({"a":[],"b":1,"c":{}})");
}

TEST(JsonWriteTest, StringEscapes) {
  struct Case {
    // A std::string rather than a C string, so an entry can give its length and hold arbitrary
    // bytes.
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
      // Plain runs between the bytes that need escaping.
      {"plain run <b> & \"q\" end", true, "\"plain run \\u003cb\\u003e \\u0026 \\\"q\\\" end\""},
      {"ab\xe2\x80\xa9" "cd\x7f\x1f", false, "\"ab\\u2029cd\x7f\\u001f\""},
      {"", false, "\"\""},
  };
  for (const auto& c : cases) {
    std::string out;
    AppendString(out, c.in, c.html);
    EXPECT_EQ(out, c.want) << c.in;
  }
  // Plain bytes are passed over a word at a time: each byte that needs a
  // look must be found wherever it falls in a word, and text must end
  // anywhere.
  for (size_t before = 0; before < 19; ++before) {
    // Together with 0 to 18 bytes in front, these tails put the special bytes at every offset of
    // an eight-byte word, after none, one or two full words, and end the text both inside a word
    // and on its edge.
    for (size_t after : {size_t{0}, size_t{1}, size_t{7}, size_t{8}, size_t{13}}) {
      for (const auto& c : cases) {
        const std::string in = std::string(before, 'a') + c.in + std::string(after, 'z');
        // The expected text without its two quotes is put between the padding, as the padding
        // belongs inside the quotes.
        const std::string want = "\"" + std::string(before, 'a') + std::string(c.want + 1, std::strlen(c.want) - 2) +
                                 std::string(after, 'z') + "\"";
        // The leading "#" shows that AppendString adds to what the string holds and does not
        // replace it.
        std::string out = "#";
        AppendString(out, in, c.html);
        EXPECT_EQ(out, "#" + want) << before << " " << c.in;
      }
    }
  }
}

TEST(JsonWriteTest, IntegersStayExact) {
  // The first number is 2^53 + 1, which a double cannot hold; the others are the smallest int64
  // and the largest uint64. A detour through double would change the text. The library's own
  // parser is used, so only the writer is under test.
  json v = json::parse("[9007199254740993, -9223372036854775808, 18446744073709551615]");
  EXPECT_EQ(Write(v, {.indent = 0, .trailing_newline = false}),
            "[9007199254740993,-9223372036854775808,18446744073709551615]");
}

TEST(JsonWriteTest, EncodeRefusesNaN) {
  // The nested braces make an object with the one key "x", so the bad value is found inside a
  // container and not at the root.
  ordered_json v = {{"x", std::nan("")}};
  auto r = Encode(v);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Text(), "json: unsupported value: NaN");
}

TEST(JsonWriteTest, NestedContainersIndentedAndCompact) {
  struct Case {
    const char* in;
    const char* indented;
  } cases[] = {
      {"[]", "[]"},
      {"\"x\"", "\"x\""},
      {R"({"a":{}})", "{\n  \"a\": {}\n}"},
      {"[[[]]]", "[\n  [\n    []\n  ]\n]"},
      {"[1,[2,[3]],4]", "[\n  1,\n  [\n    2,\n    [\n      3\n    ]\n  ],\n  4\n]"},
      {R"({"a":{"b":[{"c":null}]},"d":true})",
       "{\n  \"a\": {\n    \"b\": [\n      {\n        \"c\": null\n      }\n    ]\n  },\n  \"d\": true\n}"},
      {R"([{},[],{"e":[[{"f":"g"}]]},0])",
       "[\n  {},\n  [],\n  {\n    \"e\": [\n      [\n        {\n          \"f\": \"g\"\n        }\n      ]\n    ]\n  },\n  0\n]"},
  };
  for (const auto& c : cases) {
    auto v = Parse(c.in);
    ASSERT_TRUE(v) << c.in;
    // The input doubles as the expected compact output. That works for sorted json because the
    // keys of each object are already in order and none repeats.
    EXPECT_EQ(Write(*v, {.indent = 0, .trailing_newline = false}), c.in);
    EXPECT_EQ(Write(*v), std::string(c.indented) + "\n") << c.in;
    auto ordered = ParseOrdered(c.in);
    ASSERT_TRUE(ordered) << c.in;
    EXPECT_EQ(Write(*ordered, {.indent = 0, .trailing_newline = false}), c.in);
  }
}

TEST(JsonWriteTest, ValuesNestedAsDeepAsParseTakesAreWrittenOnAFanOutHelper) {
  // A fan-out helper's stack is small: writing must not take it level by
  // level.
  constexpr int kLevels = 10000;
  std::string arrays = std::string(kLevels, '[') + std::string(kLevels, ']');
  std::string objects, mixed, mixed_end;
  // One wrapper fewer than kLevels, because the innermost "{}" is a level too.
  for (int i = 1; i < kLevels; ++i) objects += R"({"a":)";
  objects += "{}" + std::string(kLevels - 1, '}');
  for (int i = 0; i < kLevels; ++i) {  // members after the deep one, too
    // Even levels are objects and odd ones arrays. Each closing part goes in front of the earlier
    // ones, so the brackets match from the inside out, and the member after the deep value checks
    // that the writer comes back to every outer container correctly.
    mixed += i % 2 ? "[1," : R"({"k":)";
    mixed_end = (i % 2 ? ",2]" : R"(,"z":0})") + mixed_end;
  }
  mixed += "null" + mixed_end;
  for (const auto& text : {arrays, objects, mixed}) {
    auto v = Parse(text);
    ASSERT_TRUE(v) << v.error().Text();
    // Neither call can pass the latch until both have arrived, so the two must run on different
    // threads at the same time. Run one after the other on a single thread, the first would wait
    // forever.
    std::latch both(2);
    std::vector<std::string> written(2);
    ForEachInTurn(2, 2, [&](size_t i) {
      both.arrive_and_wait();  // one of the two is on a helper
      // Each call writes only its own element, so the vector needs no lock, and both only read the
      // shared value.
      written[i] = Write(*v, {.indent = 0, .trailing_newline = false});
    });
    EXPECT_EQ(written[0], text);
    EXPECT_EQ(written[1], text);
  }
}

// 16777217 is 2^24 + 1, one more than a float can hold exactly, so the literal is already 16777216
// before it is formatted. 29.97f and 0.1f would show extra digits if they were widened to double.
TEST(JsonFloatTest, Float32FromItsOwnDigits) {
  struct Case {
    float in;
    const char* want;
  } cases[] = {
      {1e20f, "100000000000000000000"}, {1e-7f, "1e-7"}, {29.97f, "29.97"}, {0.1f, "0.1"},
      {0.0f, "0"}, {1e21f, "1e+21"}, {16777217.0f, "16777216"}, {-3.4028235e38f, "-3.4028235e+38"},
  };
  for (const auto& c : cases) EXPECT_EQ(FormatFloat32(c.in), c.want) << c.in;
}

TEST(JsonParseTest, SyntaxErrorsUseTheDecoderTexts) {
  const std::pair<std::string, std::string> cases[] = {
      {"", "unexpected end of JSON input"},
      {"  \n", "unexpected end of JSON input"},
      {"{", "unexpected end of JSON input"},
      {"{\"a\":", "unexpected end of JSON input"},
      {"\"abc", "unexpected end of JSON input"},
      {"x", "invalid character 'x' looking for beginning of value"},
      {"{} x", "invalid character 'x' after top-level value"},
      {"{1:2}", "invalid character '1' looking for beginning of object key string"},
      {R"({"a":1,})", "invalid character '}' looking for beginning of object key string"},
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
      {"nul1", "invalid character '1' in literal null (expecting 'l')"},
      {"\"a\nb\"", "invalid character '\\n' in string literal"},
      {R"("\q")", "invalid character 'q' in string escape code"},
      {R"("\u12g4")", "invalid character 'g' in \\u hexadecimal character escape"},
      {"\xff", "invalid character '\xc3\xbf' looking for beginning of value"},
      {"\x80", "invalid character '\\u0080' looking for beginning of value"},
      {"'a'", "invalid character '\\'' looking for beginning of value"},
  };
  for (const auto& [in, want] : cases) {
    auto r = Parse(in);
    ASSERT_FALSE(r) << in;
    EXPECT_EQ(r.error().Text(), want) << in;
    // The error must carry a SyntaxError payload as well as the right text, so that callers can
    // tell syntax errors apart without comparing strings.
    EXPECT_NE(r.error().Payload<SyntaxError>(), nullptr) << in;
  }
  // A valid document as a counterpart: "z" stays before "a", which shows that ParseOrdered keeps
  // the order of the text.
  auto ok = ParseOrdered(R"({"z":1,"a":2})");
  ASSERT_TRUE(ok);
  EXPECT_EQ(Marshal(*ok), R"({"z":1,"a":2})");
}

TEST(JsonParseTest, NumbersBeyondADoubleFailWithoutThrowing) {
  struct Case {
    std::string in;
    const char* want;  // error text, or the value written back
  } cases[] = {
      {"1e400", "json: cannot unmarshal number 1e400 into Go value of type float64"},
      {R"({"a":[1,-1e999]})", "json: cannot unmarshal number -1e999 into Go value of type float64"},
      // A syntax error later in the document wins, as the decoder checks the
      // whole text first.
      {"[1e400, x]", "invalid character 'x' looking for beginning of value"},
  };
  for (const auto& c : cases) {
    auto r = Parse(c.in);
    ASSERT_FALSE(r) << c.in;
    EXPECT_EQ(r.error().Text(), c.want);
  }
  // 1e-400 is too small and reads as zero. The next two lie one beyond the uint64 and int64
  // ranges, so they become doubles and are written with rounded digits. 1.0 is a double but is
  // written as "1".
  auto small = Parse("[1e-400, 18446744073709551616, -9223372036854775809, 1.0, -0]");
  ASSERT_TRUE(small) << small.error().Text();
  EXPECT_EQ(Write(*small, {.indent = 0, .trailing_newline = false}), "[0,18446744073709552000,-9223372036854776000,1,0]");
  // "-0" is read as an integer, which has no negative zero, so it is written back as "0".
  EXPECT_TRUE((*small)[4].is_number_integer());
  EXPECT_TRUE(Parse("18446744073709551615")->is_number_unsigned());
}

TEST(JsonParseTest, NestingIsLimitedTo10000Levels) {
  auto nest = [](size_t n, char open, char close) { return std::string(n, open) + std::string(n, close); };
  // Exactly at the limit passes; one level more, below, fails.
  auto ok = Parse(nest(10000, '[', ']'));
  ASSERT_TRUE(ok) << ok.error().Text();
  auto deep = Parse(nest(10001, '[', ']'));
  ASSERT_FALSE(deep);
  EXPECT_EQ(deep.error().Text(), "invalid character '[' exceeded max depth");
  std::string objects;
  // These objects are never closed, yet the expected error is the depth: the limit is hit long
  // before the end of the text.
  for (int i = 0; i < 60000; ++i) objects += "{\"a\":";
  auto very = ParseOrdered(objects);
  ASSERT_FALSE(very);
  EXPECT_EQ(very.error().Text(), "invalid character '{' exceeded max depth");
}

TEST(JsonParseTest, StringsReadAsTheDecoderReadsThem) {
  struct Case {
    std::string in;
    std::string want;
  } cases[] = {
      {"\"bad\xff\xfe!\"", "bad\xEF\xBF\xBD\xEF\xBF\xBD!"},
      {"\"\xe2\x82\"", "\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"\"\xed\xa0\x80\"", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      {R"("\ud83d\ude00")", "\xF0\x9F\x98\x80"},
      {R"("\ud800x")", "\xEF\xBF\xBDx"},
      {R"("\ud800\u0041")", "\xEF\xBF\xBD" "A"},
      {R"("\udc00")", "\xEF\xBF\xBD"},
      {R"("a\"b\\\/\n\u00e9\u0000")", std::string("a\"b\\/\n\xC3\xA9\0", 9)},
      {"\"中文\"", "中文"},
  };
  // Bad bytes are replaced one for one: the cut-off sequence e2 82 gives two replacement
  // characters, and the encoded surrogate ed a0 80 gives three. A lone surrogate escape gives one,
  // and the text after it is kept.
  for (const auto& c : cases) {
    auto r = Parse(c.in);
    ASSERT_TRUE(r) << c.in << ": " << r.error().Text();
    EXPECT_EQ(r->get<std::string>(), c.want) << c.in;
  }
  // Keys are repaired in the same way as values, so the member is found under the replaced name.
  auto key = Parse("{\"k\xff\":1}");
  ASSERT_TRUE(key);
  EXPECT_TRUE(key->contains("k\xEF\xBF\xBD"));
  // The last value wins but the key keeps its first position, so "a" is still ahead of "b".
  auto dup = ParseOrdered(R"({"a":1,"b":2,"a":3})");
  ASSERT_TRUE(dup);
  EXPECT_EQ(Marshal(*dup), R"({"a":3,"b":2})");
}

// Inputs the fuzzer found crashing an earlier reader: each now reads to a
// value or an error, never an exception or a crash.
TEST(JsonFuzzRegressions, EachSavedInputReadsToAValueOrAnError) {
  size_t count = 0;
  for (const auto& entry : std::filesystem::directory_iterator(ZARN_FUZZ_DIR "/regressions/json_fuzz")) {
    // Binary mode keeps the bytes exactly as saved, with no line-end conversion on platforms that
    // do one.
    std::ifstream in(entry.path(), std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto r = Parse(text);
    // Either outcome is accepted, since the inputs have no expected values here, but an error must
    // come with a text.
    if (!r) {
      EXPECT_FALSE(r.error().Text().empty()) << entry.path();
    }
    ++count;
  }
  // Without this, an empty directory would let the test pass with nothing read.
  EXPECT_GT(count, 0u);
}

}  // namespace
}  // namespace zarn::jsonx
