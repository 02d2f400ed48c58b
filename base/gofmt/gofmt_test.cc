/*
 * Checks the text forms and the two parsers against literal expected strings and values, mostly
 * through tables of input and wanted output. Each test stands alone and shares no state with the
 * others. The tables hold the boundary cases of the formats, so a deliberate change of a form has
 * to change its row here as well.
 */
#include "base/core/json_library.h"
#include "base/gofmt/gofmt.h"

#include <gtest/gtest.h>

namespace zarn::gofmt {
namespace {

using namespace std::chrono;

TEST(GofmtTest, QuoteMatchesPercentQ) {
  struct Case {
    // A std::string and not a C string, so that the row with a zero byte can give its length; a
    // plain literal would end at that byte.
    std::string in;
    const char* want;
  } cases[] = {
      {"plain", "\"plain\""},
      {"line\n中文", "\"line\\n中文\""},
      {"tab\t\"q\"\\", "\"tab\\t\\\"q\\\"\\\\\""},
      {std::string("\x00\x7f", 2), "\"\\x00\\x7f\""},
      {"bad\xff", "\"bad\\xff\""},
      {"\xc2\x85", "\"\\u0085\""},
      {"\xe2\x80\xa8", "\"\\u2028\""},
      {"", "\"\""},
      {"nb\xc2\xa0sp", "\"nb\\u00a0sp\""},
      {"'", "\"'\""},
  };
  for (const auto& c : cases) EXPECT_EQ(Quote(c.in), c.want);
}

TEST(GofmtTest, QuoteRuneMatchesPercentQOfARune) {
  struct Case {
    char32_t in;
    const char* want;
  } cases[] = {
      {'x', "'x'"},          {'\'', "'\\''"},       {'"', "'\"'"},          {'\\', "'\\\\'"},
      {'\n', "'\\n'"},      {0, "'\\x00'"},         {0x7f, "'\\x7f'"},      {0x80, "'\\u0080'"},
      {0xa0, "'\\u00a0'"}, {0xad, "'\\u00ad'"},    {0xe9, "'\xc3\xa9'"}, {0xff, "'\xc3\xbf'"},
      {0x4e2d, "'中'"},      {0x2028, "'\\u2028'"}, {0xD800, "'\xef\xbf\xbd'"}, {0xf0000, "'\\U000f0000'"},
  };
  for (const auto& c : cases) EXPECT_EQ(QuoteRune(c.in), c.want) << static_cast<uint32_t>(c.in);
}

// 123456 against 1e6 and 0.0001 against 0.00001 pin the two exponents at which the form switches.
TEST(GofmtTest, FloatV) {
  struct Case {
    double in;
    const char* want;
  } cases[] = {{100.0, "100"},     {1e21, "1e+21"},   {1e-7, "1e-07"}, {1e6, "1e+06"},
               {123456, "123456"}, {0.0001, "0.0001"}, {0.00001, "1e-05"}, {1.5, "1.5"}, {0, "0"}};
  for (const auto& c : cases) EXPECT_EQ(FormatFloatV(c.in), c.want) << c.in;
}

TEST(GofmtTest, ValueForms) {
  // The keys are out of order on purpose, to show the sorting. 9007199254740993 is 2^53 + 1, which
  // a double cannot hold, so a detour through double would change its last digit.
  auto v = nlohmann::json::parse(R"({"b":[1,"x",true,null],"a":{"z":1.5},"big":9007199254740993})");
  EXPECT_EQ(FormatV(v), "map[a:map[z:1.5] b:[1 x true <nil>] big:9007199254740993]");
  EXPECT_EQ(FormatList({"a", "b"}), "[a b]");
  EXPECT_EQ(FormatList({}), "[]");
  struct Pad {
    const char* in;
    size_t width;
    const char* want;
  } pads[] = {{"ab", 4, "ab  "}, {"账号", 4, "账号  "}, {"abcde", 4, "abcde"}, {"", 2, "  "}};
  for (const auto& c : pads) EXPECT_EQ(PadRight(c.in, c.width), c.want) << c.in;
  struct Case {
    const char* json;
    const char* want;
  } types[] = {{"\"s\"", "string"}, {"1", "float64"}, {"1.5", "float64"}, {"true", "bool"},
               {"[]", "[]interface {}"}, {"{}", "map[string]interface {}"}, {"null", "<nil>"}};
  for (const auto& c : types) EXPECT_EQ(TypeName(nlohmann::json::parse(c.json)), c.want) << c.json;
}

// The rows cover each unit below a second, zero, a negative value, and zero minutes or seconds
// that must still be printed, as in 1h0m0s.
TEST(GofmtTest, Durations) {
  struct Case {
    nanoseconds in;
    const char* want;
  } cases[] = {
      {seconds(90), "1m30s"},       {minutes(10), "10m0s"},      {hours(1), "1h0m0s"},
      {milliseconds(1500), "1.5s"}, {milliseconds(500), "500ms"}, {nanoseconds(0), "0s"},
      {nanoseconds(2), "2ns"},      {nanoseconds(1500), "1.5\xc2\xb5s"}, {-seconds(5), "-5s"},
      {hours(2) + minutes(3) + milliseconds(4500), "2h3m4.5s"},
  };
  for (const auto& c : cases) EXPECT_EQ(Duration(c.in), c.want);
}

TEST(GofmtTest, RFC3339RoundTrip) {
  auto t = sys_days(2024y / 1 / 31) + 8h + 45min + 1s;
  EXPECT_EQ(RFC3339(t), "2024-01-31T08:45:01Z");
  // The same instant as the line above: the offset moves the clock reading and is named in the
  // suffix.
  EXPECT_EQ(RFC3339(t, 8h), "2024-01-31T16:45:01+08:00");
  EXPECT_EQ(RFC3339Nano(t + 120ms), "2024-01-31T08:45:01.12Z");
  auto back = ParseRFC3339("2024-01-31T16:45:01+08:00");
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, t);
  auto frac = ParseRFC3339("2024-01-31T08:45:01.5Z");
  ASSERT_TRUE(frac);
  EXPECT_EQ(*frac, t + 500ms);
  EXPECT_FALSE(ParseRFC3339("2024-01-31 08:45:01"));
  // The shape is right and each field is two digits, so only the calendar check can refuse this
  // one.
  EXPECT_FALSE(ParseRFC3339("2024-02-30T00:00:00Z"));
}

TEST(GofmtTest, ParseDurationReadsTheWrittenForms) {
  using std::chrono::nanoseconds;
  const std::pair<const char*, nanoseconds> good[] = {
      {"0", 0ns}, {"90s", 90s}, {"1.5h", 90min}, {"1h30m", 90min}, {"-1m", -1min}, {"+2ms", 2ms},
      {"300ms", 300ms}, {"1us", 1us}, {"1\u00b5s", 1us}, {".5s", 500ms}, {"1.s", 1s}, {"10m0s", 10min},
  };
  for (const auto& [text, want] : good) {
    auto d = ParseDuration(text);
    // ASSERT ends the test on failure, which matters because the next line reads the value of d.
    ASSERT_TRUE(d) << text << ": " << d.error().Text();
    EXPECT_EQ(*d, want) << text;
  }
  // Each row reaches a different rule: nothing to read, no leading digit, no unit, an unknown
  // unit, a dot without digits, and a number too large for its unit.
  const std::pair<const char*, const char*> bad[] = {
      {"", "time: invalid duration \"\""},
      {"abc", "time: invalid duration \"abc\""},
      {"10", "time: missing unit in duration \"10\""},
      {"5d", "time: unknown unit \"d\" in duration \"5d\""},
      {".s", "time: invalid duration \".s\""},
      {"9999999999h", "time: invalid duration \"9999999999h\""},
  };
  for (const auto& [text, want] : bad) {
    auto d = ParseDuration(text);
    ASSERT_FALSE(d) << text;
    EXPECT_EQ(d.error().Text(), want);
  }
}

}  // namespace
}  // namespace zarn::gofmt
