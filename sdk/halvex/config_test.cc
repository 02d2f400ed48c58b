/*
 * Checks how configurations are filled, merged and copied, and what the logger is told along the
 * way. The merge tests build a target and a source, then look at which fields moved and which
 * stayed. RecordingLogger exposes the references it was handed, so they can be compared with those
 * in the configuration.
 */
#include "sdk/halvex/config.h"

#include <gtest/gtest.h>

#include "base/core/testing_fakes.h"
#include "tests/sdktest/sdktest.h"

namespace halvex {
namespace {

using sdktest::RecordingLogger;

TEST(ConfigTest, NewConfigHasEverythingUnset) {
  Config c = NewConfig();
  EXPECT_FALSE(c.Region);
  EXPECT_FALSE(c.Credentials);
  EXPECT_FALSE(c.LogLevel);
  EXPECT_FALSE(c.Logger);
  EXPECT_EQ(StringValue(c.Region), "");
  EXPECT_FALSE(BoolValue(c.DisableSSL));
  EXPECT_EQ(IntValue(c.MaxRetries), 0);
}

TEST(ConfigTest, MergeReplacesSetFieldsAndAlwaysInterceptors) {
  Config target;
  target.WithRegion("a").WithEndpoint("e").AddInterceptor({});
  Config region_only;
  region_only.WithRegion("b");
  target.MergeIn(region_only);
  // The source sets Region, which replaces "a", but not Endpoint, so "e" stays.
  EXPECT_EQ(*target.Region, "b");
  EXPECT_EQ(*target.Endpoint, "e");
  // The source's empty list still replaces the target's one entry.
  EXPECT_TRUE(target.Interceptors.empty());
}

TEST(ConfigTest, EnforceShouldRetryCheckIsNotCarried) {
  Config target;
  target.WithRegion("a");
  Config src;
  // Set directly, as Config has no setter for it.
  src.EnforceShouldRetryCheck = true;
  target.MergeIn(src);
  EXPECT_FALSE(target.EnforceShouldRetryCheck);
  EXPECT_EQ(*target.Region, "a");
  // A null entry is skipped, so the target is untouched.
  target.MergeIn({nullptr});
  EXPECT_EQ(*target.Region, "a");
}

TEST(ConfigTest, CopySharesReferences) {
  auto client = std::shared_ptr<nethttp::Client>();
  Config c;
  c.WithAkSk("AK", "SK").WithRegion("r").WithMaxRetries(2).WithBootstrapRegion({"x", "y"});
  Config copy = c.Copy();
  // Compares pointers: the copy holds the same credentials object, not an equal one.
  EXPECT_EQ(copy.Credentials, c.Credentials);
  EXPECT_EQ(*copy.Region, "r");
  EXPECT_EQ(*copy.MaxRetries, 2);
  EXPECT_EQ(*copy.BootstrapRegion, (std::set<std::string>{"x", "y"}));
  Config over;
  over.WithRegion("s");
  Config merged = c.Copy({&over});
  EXPECT_EQ(*merged.Region, "s");
  // Copy merges into a fresh object, so the override does not reach the receiver.
  EXPECT_EQ(*c.Region, "r");
}

TEST(ConfigTest, ClockAndNoteWriterAreCarriedWhenSet) {
  auto clock = std::make_shared<zarn::FixedClock>(std::chrono::system_clock::from_time_t(1704067200));
  auto notes = std::make_shared<nethttp::StringWriter>();
  Config src;
  src.WithClock(clock).WithNoteWriter(notes);
  Config target;
  EXPECT_FALSE(target.Clock);
  EXPECT_FALSE(target.NoteWriter);
  target.MergeIn(src);
  EXPECT_EQ(target.Clock, clock);
  EXPECT_EQ(target.NoteWriter, notes);
  target.MergeIn(Config{});  // unset: kept
  EXPECT_EQ(target.Clock, clock);
  EXPECT_EQ(target.NoteWriter, notes);
}

TEST(ConfigTest, LoggerReceivesLevelDebugAndWriter) {
  Config c;
  c.WithLogLevel(LogLevelDebugRetry);  // no logger yet: only stored
  EXPECT_EQ(*c.LogLevel, LogLevelDebugRetry);
  auto logger = std::make_shared<RecordingLogger>();
  c.WithDebug(true);
  c.WithLogger(logger);
  // Both were set before the logger was attached, so this shows that WithLogger passes on the very
  // objects the configuration holds.
  EXPECT_EQ(logger->level, c.LogLevel);
  EXPECT_EQ(logger->debug_switch, c.Debug);
  // The reference is kept: a later change through the configuration is seen.
  *c.LogLevel = LogLevelDebugAll;
  EXPECT_EQ(*logger->level, LogLevelDebugAll);
  auto w = std::make_shared<nethttp::StringWriter>();
  c.WithLogWriter(w);
  EXPECT_EQ(logger->writer, w);
}

TEST(ConfigTest, MergedLoggerHearsOnlyItsOwnSource) {
  auto old_logger = std::make_shared<RecordingLogger>();
  Config target;
  target.WithLogger(old_logger).WithLogLevel(LogLevelDebugRequest);
  auto new_logger = std::make_shared<RecordingLogger>();
  Config src;
  // Assigned directly, so the source carries a logger and no other setting.
  src.Logger = new_logger;
  target.MergeIn(src);
  EXPECT_EQ(target.Logger, new_logger);
  EXPECT_FALSE(new_logger->level);  // the source set no level
  Config src2;
  src2.WithLogLevel(LogLevelDebugRetry);
  target.MergeIn(src2);
  // Only a level comes in this time, and it goes to the logger that the first merge left in the
  // target.
  EXPECT_EQ(LogLevelValue(new_logger->level), LogLevelDebugRetry);
}

}  // namespace
}  // namespace halvex
