#include "base/text/secrets.h"

#include <gtest/gtest.h>

namespace zarn::text {
namespace {

// A peer's text may hold a secret anywhere: inside a word, quoted, twice,
// beside another secret, or a secret that holds another.
TEST(SecretSetTest, MasksEveryOccurrenceOfEveryValue) {
  SecretSet set;
  set.Add("STSfixtureSessionToken");
  set.Add("sk-0123456789abcdef");
  set.Add("0123456789");       // inside the key above: the key is masked whole
  set.Add("short");            // too short to be told from a word
  set.Add("sk-0123456789abcdef");  // once is enough
  struct Case {
    std::string in, want;
  } cases[] = {
      {"", ""},
      {"nothing secret here, short words", "nothing secret here, short words"},
      {"token STSfixtureSessionToken is invalid", "token STS***************oken is invalid"},
      {R"({"message":"bad key Bearer sk-0123456789abcdef"})", R"({"message":"bad key Bearer sk-************cdef"})"},
      {"xSTSfixtureSessionTokenSTSfixtureSessionTokeny",
       "xSTS***************okenSTS***************okeny"},
      {"id 0123456789 and sk-0123456789abcdef", "id 012***6789 and sk-************cdef"},
  };
  for (const auto& c : cases) EXPECT_EQ(set.Mask(c.in), c.want) << c.in;
}

TEST(SecretSetTest, AnEmptySetChangesNothing) {
  const std::string text = "any text \xff with bytes";
  EXPECT_EQ(SecretSet().Mask(text), text);
}

}  // namespace
}  // namespace zarn::text
