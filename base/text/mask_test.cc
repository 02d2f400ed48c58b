/*
 * Checks the masking rules against a single table of inputs and expected texts, run through one
 * loop. The lengths cluster around the points where a rule changes its behaviour, such as 4, 5, 8
 * and 9, and padded inputs show which rules trim before they measure.
 */
#include "base/text/mask.h"

#include <gtest/gtest.h>

namespace zarn::text {
namespace {

TEST(MaskSecretTest, EveryRuleByLength) {
  using enum MaskRule;
  // The Cyrillic rows tell bytes from characters: the four-letter word is 8 bytes, so kMiddle
  // keeps its first and last byte, while kMiddleChars sees 4 units and stars them all.
  struct Case {
    MaskRule rule;
    std::string in, want;
  } cases[] = {
      {kMiddle, "", ""},
      {kMiddle, "abcd", "****"},
      {kMiddle, "abcde", "a***e"},
      {kMiddle, "abcdef", "a****f"},
      {kMiddle, "abcdefgh", "a******h"},
      {kMiddle, "abcdefghi", "abc**fghi"},
      {kMiddle, "abcdefghij", "abc***ghij"},
      {kMiddle, "sk-test-123456789", "sk-**********6789"},
      {kMiddle, " abcdefghi ", " ab****ghi "},  // kept as given, spaces too
      {kMiddle, "ключ", "\xd0******\x87"},  // 8 bytes: the first and last kept

      {kMiddleChars, "", ""},
      {kMiddleChars, "abcd", "****"},
      {kMiddleChars, "abcde", "a***e"},
      {kMiddleChars, "abcdefgh", "a******h"},
      {kMiddleChars, "abcdefghi", "abc**fghi"},
      {kMiddleChars, "sk-0123456789abcdef", "sk-************cdef"},
      {kMiddleChars, "ключ", "****"},
      {kMiddleChars, "ключ-секрет-ключ", "клю*********ключ"},

      {kConfigSecret, "", ""},
      {kConfigSecret, "   ", ""},
      {kConfigSecret, "abc", "***"},
      {kConfigSecret, "12345678", "********"},
      {kConfigSecret, " 123456789 ", "1234****6789"},

      {kListedKey, "", ""},
      {kListedKey, "  ", ""},
      {kListedKey, "abc", "****"},  // a short key is never shown, not even in part
      {kListedKey, " abcd ", "****"},
      {kListedKey, "abcde", "abcd****"},
      {kListedKey, "abcdefgh", "abcd****"},
      {kListedKey, " abcdefghi ", "abcd****fghi"},

      {kLastFour, "", ""},
      {kLastFour, "  ", ""},
      {kLastFour, "abcd", "****"},
      {kLastFour, "abcdef", "****"},
      {kLastFour, "abcdefgh", "****"},
      {kLastFour, "abcdefghi", "****fghi"},
      {kLastFour, " AKLTsecretvalue9876 ", "****9876"},
  };
  for (const auto& c : cases) {
    // A scoped enum has no stream output of its own, so a failure prints the rule as its number,
    // counted from 0 for kMiddle.
    EXPECT_EQ(MaskSecret(c.in, c.rule), c.want) << static_cast<int>(c.rule) << " " << c.in;
  }
}

}  // namespace
}  // namespace zarn::text
