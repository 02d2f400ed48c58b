/*
 * Covers the text helpers mostly with tables of input and expected result. Many rows sit at an
 * edge: bytes next to the letter ranges, bytes outside ASCII, embedded NULs, and numbers at or
 * just past the limits of their type.
 */
#include "base/core/strings.h"

#include <gtest/gtest.h>

namespace zarn {
namespace {

TEST(StringsTest, TrimSpaceAndIsBlank) {
  struct Case {
    std::string_view in, want;
  };
  // The NUL row passes its length explicitly, because a view made from the bare literal would end
  // at the first NUL.
  const Case cases[] = {
      {"", ""},
      {"abc", "abc"},
      {" \t\n\v\f\rabc \t\n\v\f\r", "abc"},
      {"  a b  ", "a b"},
      {" \t\r\n", ""},
      {"\xc2\xa0x\xc2\xa0", "\xc2\xa0x\xc2\xa0"},  // only ASCII white space is removed
      {std::string_view("\0x\0", 3), std::string_view("\0x\0", 3)},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(TrimSpace(c.in), c.want) << "in=[" << c.in << "]";
    // A text is blank exactly when trimming leaves nothing, so the same expected value serves both
    // functions.
    EXPECT_EQ(IsBlank(c.in), c.want.empty()) << "in=[" << c.in << "]";
  }
}

TEST(StringsTest, LowerAndEqualFoldTouchOnlyASCIILetters) {
  // '@' and '[' stand just outside A-Z and '`' just before a, so a range check that is off by one
  // would change them.
  EXPECT_EQ(LowerASCII("AbC-Z_09@[`"), "abc-z_09@[`");
  EXPECT_EQ(LowerASCII("\xc3\x84"), "\xc3\x84");
  struct Case {
    std::string_view a, b;
    bool want;
  };
  const Case cases[] = {
      {"", "", true},
      {"Content-Type", "content-type", true},
      {"ABC", "abc", true},
      {"abc", "abd", false},
      {"abc", "abcd", false},
      {"@", "`", false},  // neighbours of the letter ranges do not fold
      {"[", "{", false},
      {"\xc3\x84", "\xc3\xa4", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(EqualFoldASCII(c.a, c.b), c.want) << c.a << " ~ " << c.b;
    // The swapped call checks that the comparison is symmetric.
    EXPECT_EQ(EqualFoldASCII(c.b, c.a), c.want) << c.b << " ~ " << c.a;
  }
}

TEST(StringsTest, HexEncode) {
  EXPECT_EQ(HexEncode(""), "");
  // The length is given because the text starts with a NUL. The bytes from 0x80 up are negative
  // where char is signed, which the encoder must not use as an index.
  EXPECT_EQ(HexEncode(std::string_view("\x00\x01\x7f\x80\xab\xff", 6)), "00017f80abff");
  EXPECT_EQ(HexEncode("Az"), "417a");
}

TEST(StringsTest, ParseInt64) {
  struct Case {
    std::string_view in;
    std::optional<int64_t> want;
  };
  // The limits of the type must parse, and one past the maximum must give nothing rather than a
  // clamped or wrapped number. The sign rows check that at most one sign is taken and that a digit
  // must follow it.
  const Case cases[] = {
      {"0", 0},
      {"42", 42},
      {"+42", 42},
      {"-42", -42},
      {"9223372036854775807", INT64_MAX},
      {"-9223372036854775808", INT64_MIN},
      {"9223372036854775808", std::nullopt},
      {"", std::nullopt},
      {"+", std::nullopt},
      {"-", std::nullopt},
      {"+-1", std::nullopt},
      {"++1", std::nullopt},
      {" 1", std::nullopt},
      {"1 ", std::nullopt},
      {"1.0", std::nullopt},
      {"0x10", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(ParseInt64(c.in), c.want) << "in=[" << c.in << "]";
}

TEST(StringsTest, ParseDigitsTakesNoPlusSign) {
  EXPECT_EQ(ParseDigitsInt64("-42"), -42);
  EXPECT_EQ(ParseDigitsInt64("+42"), std::nullopt);
  // 2^64 - 1 is the largest value that fits; 2^64 must be refused, not wrapped to 0.
  EXPECT_EQ(ParseDigitsUint64("18446744073709551615"), UINT64_MAX);
  EXPECT_EQ(ParseDigitsUint64("18446744073709551616"), std::nullopt);
  // For an unsigned type from_chars recognises no minus sign, so "-1" fails at its first
  // character.
  EXPECT_EQ(ParseDigitsUint64("-1"), std::nullopt);
  EXPECT_EQ(ParseDigitsUint64("+1"), std::nullopt);
}

TEST(StringsTest, Join) {
  EXPECT_EQ(Join({}, ", "), "");
  EXPECT_EQ(Join({"a"}, ", "), "a");
  // Join keeps empty items, so splitting its result with SplitTrimmed would not give this list
  // back.
  EXPECT_EQ(Join({"a", "", "c"}, ","), "a,,c");
}

}  // namespace
}  // namespace zarn

namespace zarn {
namespace {

TEST(StringsTest, SplitTrimmed) {
  using V = std::vector<std::string>;
  EXPECT_EQ(SplitTrimmed("al,,bo", ','), (V{"al", "bo"}));
  // Pieces are trimmed before the test for emptiness, so a lone space between separators is
  // dropped too.
  EXPECT_EQ(SplitTrimmed(" , ,", ','), V{});
  EXPECT_EQ(SplitTrimmed("", ','), V{});
  // Only the ends of a piece are trimmed; the space inside "a b" stays.
  EXPECT_EQ(SplitTrimmed(" a b ;c", ';'), (V{"a b", "c"}));
}

}  // namespace
}  // namespace zarn
