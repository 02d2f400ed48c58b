/*
 * Pins down how SDK errors print and how their codes, causes and request details are read back.
 * The tests build errors through the public names and compare whole texts, so line breaks, tabs
 * and the order of the parts are fixed here as well.
 */
#include "sdk/halvex/halvexerr/halvexerr.h"

#include <gtest/gtest.h>

namespace halvex::halvexerr {
namespace {

TEST(SprintErrorTest, Forms) {
  EXPECT_EQ(SprintError("C", "m", "", {}), "C: m");
  EXPECT_EQ(SprintError("C", "m", "x", {}), "C: m\n\tx");
  // The extra text comes on its own tab-indented line, ahead of the cause.
  EXPECT_EQ(SprintError("C", "m", "x", zarn::Error::New("boom")), "C: m\n\tx\ncaused by: boom");
}

TEST(BaseErrorTest, TextAndCauses) {
  auto none = New("C", "m");
  EXPECT_EQ(none.Text(), "C: m");
  EXPECT_FALSE(OrigErr(none));
  EXPECT_EQ(Code(none), "C");
  EXPECT_EQ(Message(none), "m");

  auto cause = zarn::Error::New("inner");
  auto one = New("C", "m", cause);
  EXPECT_EQ(one.Text(), "C: m\ncaused by: inner");
  // SameAs checks that the very same error comes back, not one with an equal text.
  EXPECT_TRUE(OrigErr(one).SameAs(cause));
  EXPECT_TRUE(zarn::IsError(one, cause));

  // The causes share one "caused by:" and are joined by a line break. As the first is a plain
  // error, OrigErr wraps both in a "BatchedErrors" error.
  auto batch = NewBatchError("B", "many", {zarn::Error::New("e1"), zarn::Error::New("e2")});
  EXPECT_EQ(batch.Text(), "B: many\ncaused by: e1\ne2");
  EXPECT_EQ(Code(OrigErr(batch)), "BatchedErrors");
  EXPECT_EQ(Message(OrigErr(batch)), "multiple errors occurred");
  EXPECT_EQ(OrigErrs(OrigErr(batch)).size(), 2u);
}

// When the first cause is an SDK error, OrigErr returns it with its own code and message and
// attaches the remaining causes, here one.
TEST(BaseErrorTest, OrigErrOfBatchStartingWithSDKError) {
  auto second = zarn::Error::New("second");
  auto batch = NewBatchError("X", "y", {New("A", "first"), second});
  auto orig = OrigErr(batch);
  EXPECT_EQ(Code(orig), "A");
  EXPECT_EQ(Message(orig), "first");
  ASSERT_EQ(OrigErrs(orig).size(), 1u);
  EXPECT_TRUE(OrigErrs(orig)[0].SameAs(second));
}

TEST(RequestFailureTest, Texts) {
  auto base = New("ThrottlingException", "slow down", zarn::Error::New("why"));
  // The failure takes code, message and cause from the base error; status and request id are
  // printed between message and cause.
  auto rf = NewRequestFailure(base, 429, "req-1");
  EXPECT_EQ(rf.Text(), "ThrottlingException: slow down\n\tstatus code: 429, request id: req-1\ncaused by: why");
  EXPECT_EQ(Code(rf), "ThrottlingException");
  EXPECT_EQ(StatusCode(rf), 429);
  EXPECT_EQ(RequestID(rf), "req-1");
  EXPECT_EQ(OrigErrs(rf).size(), 1u);

  // The last argument selects the simple form, whose text is the bare code.
  auto simple = NewRequestFailure(base, 429, "req-1", true);
  EXPECT_EQ(simple.Text(), "ThrottlingException");
}

TEST(RequestFailureTest, FoundAlongAChain) {
  auto rf = NewRequestFailure(New("ExpiredToken", "old"), 401, "r");
  auto wrapped = zarn::Wrap("ListEndpoints", rf);
  // Get looks at the outermost error alone, which here is the wrapper, while Find follows the
  // chain to the failure inside.
  EXPECT_EQ(Get(wrapped), nullptr);
  ASSERT_NE(Find(wrapped), nullptr);
  EXPECT_EQ(Find(wrapped)->code, "ExpiredToken");
}

TEST(PackageErrorsTest, Values) {
  EXPECT_EQ(ErrMissingRegion().Text(), "MissingRegion: could not find region configuration");
  EXPECT_EQ(ErrMissingEndpoint().Text(), "MissingEndpoint: 'Endpoint' configuration is required for this service");
  // Repeated calls give the same error, so callers can compare by identity.
  EXPECT_TRUE(ErrMissingRegion().SameAs(ErrMissingRegion()));
}

}  // namespace
}  // namespace halvex::halvexerr
