/*
 * Pins down the UTF-8 helpers at their edges: the shortest and longest code points of each encoded
 * length, malformed sequences, and cuts that land inside a character. Tables drive the decoding
 * and cutting tests, while encoding is checked by decoding its output again.
 */
#include "base/text/utf8.h"

#include <gtest/gtest.h>

namespace zarn::text {
namespace {

TEST(UTF8Test, DecodesValidSequencesAndRefusesTheRest) {
  // The refused rows cover overlong forms (C0 AF, E0 80 AF), a surrogate (ED A0 80), a value past
  // U+10FFFF, a cut sequence, bytes that can't start one, and a lead byte followed by "(".
  struct Case {
    std::string in;
    size_t len;  // 0: invalid
    char32_t cp;
  } cases[] = {
      {"a", 1, 'a'},           {"\xc3\xa9", 2, 0xe9},       {"\xe4\xb8\xad", 3, 0x4e2d}, {"\xf0\x9f\x98\x80", 4, 0x1f600},
      {"\xc0\xaf", 0, 0},      {"\xe0\x80\xaf", 0, 0},      {"\xed\xa0\x80", 0, 0},      {"\xf4\x90\x80\x80", 0, 0},
      {"\xe4\xb8", 0, 0},      {"\x80", 0, 0},              {"\xff", 0, 0},              {"\xc3(", 0, 0},
  };
  for (const auto& c : cases) {
    char32_t cp = 0;
    EXPECT_EQ(DecodeRune(c.in, 0, &cp), c.len) << c.in;
    if (c.len) {
      EXPECT_EQ(cp, c.cp) << c.in;
    }
  }
}

TEST(UTF8Test, EncodesAndReplaces) {
  // The pairs are the lowest and highest values encoded in one, two, three and four bytes.
  for (char32_t cp : {char32_t{0}, char32_t{0x7f}, char32_t{0x80}, char32_t{0x7ff}, char32_t{0x800}, char32_t{0xffff},
                      char32_t{0x10000}, char32_t{0x10ffff}}) {
    std::string s;
    AppendRune(s, cp);
    char32_t back = 0;
    EXPECT_EQ(DecodeRune(s, 0, &back), s.size()) << static_cast<uint32_t>(cp);
    EXPECT_EQ(back, cp);
  }
  std::string bad;
  AppendRune(bad, 0xd800);
  AppendRune(bad, 0x110000);
  EXPECT_EQ(bad, "\xEF\xBF\xBD\xEF\xBF\xBD");
  // "a" and "中" count one each, then FF, E4 and B8 one each, as the last two form a cut sequence.
  EXPECT_EQ(RuneCount("a中\xff\xe4\xb8"), 5u);
  EXPECT_EQ(SequenceLength('a'), 1u);
  EXPECT_EQ(SequenceLength(0xc3), 2u);
  EXPECT_EQ(SequenceLength(0xe4), 3u);
  EXPECT_EQ(SequenceLength(0xf0), 4u);
  EXPECT_EQ(SequenceLength(0x80), 1u);
  EXPECT_TRUE(ValidUTF8("plain 中文"));
  EXPECT_FALSE(ValidUTF8("a\xe4\xb8"));
  EXPECT_EQ(ToValidUTF8("a\xe4\xb8z\xff"), "a\xEF\xBF\xBD\xEF\xBF\xBDz\xEF\xBF\xBD");
}

TEST(UTF8Test, SplitRunesKeepsCharactersWholeAndBadBytesAlone) {
  // The final E4 announces three bytes but stands at the end, so it must come out as a piece of
  // its own.
  const std::string s = "a\xC3\xA9\xFF\xE4\xB8\xAD\xE4";
  auto parts = SplitRunes(s);
  std::vector<std::string_view> want = {"a", "\xC3\xA9", "\xFF", "\xE4\xB8\xAD", "\xE4"};
  EXPECT_EQ(parts, want);
  std::string joined;
  for (auto p : parts) joined += p;
  EXPECT_EQ(joined, s);
  EXPECT_TRUE(SplitRunes("").empty());
}

TEST(Utf8Test, ToLowerMapsEveryScriptAndKeepsBadBytes) {
  EXPECT_EQ(ToLower("Alpha-PRO"), "alpha-pro");
  EXPECT_EQ(ToLower("\u00c4RGER \u03a3\u0391 \u0416"), "\u00e4rger \u03c3\u03b1 \u0436");
  EXPECT_EQ(ToLower("\u5e9f\u5f03 Deprecated"), "\u5e9f\u5f03 deprecated");
  // The literals are split because "B" and "b" are hex digits and would otherwise be read as part
  // of the \xff escape.
  EXPECT_EQ(ToLower("A\xff" "B"), "a\xff" "b");
}

TEST(UTF8Test, CutTextKeepsShortTextAndCutsLongTextAtACharacter) {
  struct Case {
    std::string in;
    size_t max;
    std::string want;
  };
  const std::string mark = "...(truncated)";
  // With a limit of 20 the mark leaves 6 bytes. In the fourth row byte 6 is a continuation byte,
  // so the cut moves back to 5; in the last, "é" ends exactly there.
  const Case cases[] = {
      {"", 20, ""},
      {std::string(20, 'a'), 20, std::string(20, 'a')},
      {std::string(21, 'a'), 20, "aaaaaa" + mark},
      // "é" is two bytes; the cut at byte 6 would split the third one.
      {"aaaaa\xC3\xA9zzzzzzzzzzzzzzzzzz", 20, "aaaaa" + mark},
      {"aaaa\xC3\xA9zzzzzzzzzzzzzzzzzz", 20, "aaaa\xC3\xA9" + mark},
  };
  for (const auto& c : cases) {
    std::string got = CutText(c.in, c.max);
    EXPECT_EQ(got, c.want) << c.in;
    EXPECT_LE(got.size(), c.max) << c.in;
  }
}

}  // namespace
}  // namespace zarn::text
