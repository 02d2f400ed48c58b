// Tests against real, independent peers (the packages pinned under
// tests/tools, PyYAML) need programs that scripts/setup.sh installs. On a
// developer's machine a missing peer skips the test with its reason; where
// ZARN_REQUIRE_REAL_PEERS is set to anything but "" or "0" (.ci/run sets
// it), a missing peer fails the test, so a green CI run has run them all.
//
//   if (node.empty()) ZARN_MISSING_REAL_PEER("node is not installed");
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <string_view>

namespace zarn::testutil {

inline bool RealPeersRequired() {
  const char *value = std::getenv("ZARN_REQUIRE_REAL_PEERS");
  return value != nullptr && std::string_view(value) != "" &&
         std::string_view(value) != "0";
}

} // namespace zarn::testutil

// Ends the test (or its SetUp): a failure where real peers are required,
// else a skip. `why` is anything a gtest message takes.
#define ZARN_MISSING_REAL_PEER(why)                                            \
  do {                                                                         \
    if (::zarn::testutil::RealPeersRequired())                                 \
      FAIL() << "real peer missing (ZARN_REQUIRE_REAL_PEERS is set): " << why; \
    GTEST_SKIP() << why;                                                       \
  } while (0)
