/*
 * Checks how log levels compare as bit sets and how the default logger shapes its lines. The
 * logger test is one sequence on a single logger, so each step depends on the switch, level and
 * writer set before it. Replacing the writer part way separates the warning printed while debug is
 * off from the later lines.
 */
#include "sdk/halvex/logger.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace halvex {
namespace {

using ::testing::MatchesRegex;

TEST(LogLevelTest, MatchesAndAtLeast) {
  auto l = std::make_shared<LogLevelType>(LogLevelDebugRequest);
  EXPECT_FALSE(LogLevelMatches(l, LogLevelDebugConfig));
  *l = LogLevelDebugAll;
  // 0x13FFF contains every bit of 0x10011, while 0x10001 above lacks 0x10.
  EXPECT_TRUE(LogLevelMatches(l, LogLevelDebugConfig));
  *l = LogLevelDebugRequestError;
  EXPECT_TRUE(LogLevelAtLeast(l, LogLevelDebug));
  EXPECT_EQ(LogLevelValue(nullptr), 0u);
  EXPECT_FALSE(LogLevelMatches(nullptr, LogLevelDebug));
  EXPECT_TRUE(LogLevelMatches(nullptr, LogLevelOff));
}

TEST(DefaultLoggerTest, LineShapes) {
  auto logger = NewDefaultLogger();
  auto w = std::make_shared<nethttp::StringWriter>();
  logger->SetIoWriter(w);
  logger->Debug({"x"});
  EXPECT_THAT(w->Str(), MatchesRegex("WARN: [0-9]{4}/[0-9]{2}/[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} Debug disabled\\.\n"));

  auto w2 = std::make_shared<nethttp::StringWriter>();
  logger->SetIoWriter(w2);
  logger->SetDebug(std::make_shared<bool>(true));
  logger->SetDebugLogLevel(std::make_shared<LogLevelType>(0));
  // With the switch on, level 0 still lacks the bits of 0x10009, so nothing is written.
  logger->DebugByLevel(LogLevelDebugEndpoint, {"nothing"});
  EXPECT_EQ(w2->Str(), "");
  logger->SetDebugLogLevel(std::make_shared<LogLevelType>(LogLevelDebugAll));
  logger->DebugByLevel(LogLevelDebugEndpoint, {"a", "1"});
  logger->Error({"a", "b"});
  logger->Log({"plain"});
  logger->Warn({"w"});
  EXPECT_THAT(w2->Str(), MatchesRegex("DEBUG: [0-9/]+ [0-9:]+ a 1\n"
                                      "ERROR: [0-9/]+ [0-9:]+ \\[a b\\]\n"
                                      "[0-9/]+ [0-9:]+ plain\n"
                                      "WARN: [0-9/]+ [0-9:]+ w\n"));
  logger->SetIoWriter(nullptr);  // an absent writer changes nothing
  logger->Log({"still"});
  EXPECT_THAT(w2->Str(), ::testing::HasSubstr("still\n"));
}

}  // namespace
}  // namespace halvex
