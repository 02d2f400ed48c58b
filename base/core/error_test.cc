/*
 * Checks that a cause or payload stays findable however an Error is wrapped or joined, and that an
 * empty Error behaves as no error. The tests build small chains, then search them by identity or
 * by payload type.
 */
#include "base/core/error.h"

#include <gtest/gtest.h>

namespace zarn {
namespace {

struct CodeErr {
  int code;
};

TEST(ErrorTest, WrapKeepsCauseReachable) {
  Error root = Error::New("disk full");
  Error wrapped = Wrap("save profile", Wrap("write config", root));
  EXPECT_EQ(wrapped.Text(), "save profile: write config: disk full");
  EXPECT_TRUE(IsError(wrapped, root));
  EXPECT_FALSE(IsError(wrapped, Error::New("disk full")));  // identity, not text
}

TEST(ErrorTest, AsErrorFindsPayloadThroughWrappersAndJoins) {
  Error typed = Error::WithPayload("exit 3", CodeErr{3});
  // The payload sits below a Wrap in the second joined error, so the search must go on past a
  // first branch that has no match.
  Error chain = Error::Join({Error::New("other"), Wrap("ctx", typed)});
  const CodeErr* found = AsError<CodeErr>(chain);
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(found->code, 3);
  EXPECT_EQ(chain.Text(), "other\nctx: exit 3");
  EXPECT_EQ(AsError<CodeErr>(Error::New("plain")), nullptr);
  EXPECT_TRUE(FindError<CodeErr>(chain).SameAs(typed));
}

TEST(ErrorTest, NilErrorAndResult) {
  Error nil;
  EXPECT_FALSE(nil);
  EXPECT_EQ(nil.Text(), "");
  Result<int> r = Fail("bad");
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().Text(), "bad");
  // Joining nothing but empty errors must itself give "no error", not an error with an empty text.
  EXPECT_TRUE(Error::Join({Error(), Error()}).ok());
}

}  // namespace
}  // namespace zarn
