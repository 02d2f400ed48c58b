/*
 * Pins the exact text of UUIDs and timestamps. Fixed bytes and one fixed instant give results that
 * can be compared whole, while tokens from the default random source are checked only for their
 * shape and for differing from each other.
 */
#include "sdk/private/protocol/protocol.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "base/core/testing_fakes.h"

namespace halvex::protocol {
namespace {

TEST(UUIDVersion4, SetsVersionAndVariantBits) {
  std::array<uint8_t, 16> b;
  b.fill(0xff);
  EXPECT_EQ(UUIDVersion4(b), "FFFFFFFF-FFFF-4FFF-BFFF-FFFFFFFFFFFF");
  EXPECT_EQ(b[6], 0x4f);
  EXPECT_EQ(b[8], 0xbf);
  b.fill(0);
  EXPECT_EQ(UUIDVersion4(b), "00000000-0000-4000-8000-000000000000");
}

TEST(GetIdempotencyToken, UpperCaseVersion4) {
  std::string a = GetIdempotencyToken();
  std::string b = GetIdempotencyToken();
  EXPECT_NE(a, b);
  ASSERT_EQ(a.size(), 36u);
  for (size_t i = 0; i < a.size(); ++i) {
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      EXPECT_EQ(a[i], '-') << a;
    } else {
      EXPECT_TRUE((a[i] >= '0' && a[i] <= '9') || (a[i] >= 'A' && a[i] <= 'F')) << a;
    }
  }
  // Index 19 is the high digit of byte 8, whose top two bits are 10, so it can only be 8, 9, A or
  // B.
  EXPECT_NE(std::string("89AB").find(a[19]), std::string::npos) << a;
  EXPECT_EQ(a[14], '4');
}

TEST(GetIdempotencyToken, DrawsSixteenBytesFromTheSource) {
  zarn::FixedRandom counting({0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0xaa, 0xbb, 0xcc, 0xdd,
                              0xee, 0xff});
  // Byte 6 turns from 0x66 into 0x46; byte 8 is 0x88, which already carries the variant bits and
  // stays.
  EXPECT_EQ(GetIdempotencyToken(counting), "00112233-4455-4677-8899-AABBCCDDEEFF");
  zarn::FixedRandom failing({});
  EXPECT_EQ(GetIdempotencyToken(failing), "00000000-0000-4000-8000-000000000000");
}

TEST(FormatTime, NamedFormats) {
  using namespace std::chrono;
  // 2024-03-05 07:08:09.5 UTC, a Tuesday.
  auto t = system_clock::time_point(seconds(1709622489)) + milliseconds(500);
  // The extra half second is dropped, not rounded up.
  EXPECT_EQ(FormatTime("iso8601", t), "2024-03-05T07:08:09Z");
  EXPECT_EQ(FormatTime("unixTime", t), "1709622489");
  EXPECT_EQ(FormatTime("rfc822", t), "Tue, 05 Mar 2024 07:08:09 GMT");
  EXPECT_THROW(FormatTime("bogus", t), std::logic_error);
}

}  // namespace
}  // namespace halvex::protocol
