/*
 * Feeds hand-built messages, mostly malformed, to the two field lookups and expects no match
 * wherever the walk has to stop early.
 */
#include "internal/auth/protowire.h"

#include <gtest/gtest.h>

#include "internal/auth/testing_tokens.h"

namespace zarn::auth {
namespace {

using namespace zarn::auth::testing;

TEST(ProtobufWalk, NeverReadsPastTheEnd) {
  // The length 2^63 exceeds the bytes left, so the valid field 6 behind it must stay unfound.
  std::string huge_len = Varint((1 << 3) | 2) + Varint(uint64_t{1} << 63) + "xx" + PbVarint(6, 1);
  EXPECT_FALSE(PbFindVarintField(huge_len, 6));
  std::string short_len = Varint((1 << 3) | 2) + Varint(5) + "xx";
  EXPECT_FALSE(PbFindLenField(short_len, 1));
  std::string eleven = Varint(6 << 3) + std::string(10, '\xff') + "\x01";
  EXPECT_FALSE(PbFindVarintField(eleven, 6));
  // Nine bytes carry 63 bits, so the tenth may only add one more; a 2 there would overflow 64
  // bits.
  std::string tenth_too_big = Varint(6 << 3) + std::string(9, '\xff') + "\x02";
  EXPECT_FALSE(PbFindVarintField(tenth_too_big, 6));
  std::string truncated = Varint(6 << 3) + "\xff";
  EXPECT_FALSE(PbFindVarintField(truncated, 6));
  std::string fixed64 = Varint((1 << 3) | 1) + std::string(8, 'x') + PbVarint(6, 1);
  EXPECT_FALSE(PbFindVarintField(fixed64, 6)) << "another wire type ends the walk";
  // The first field of the wanted number and wire type wins.
  std::string both = PbBytes(2, "b1") + PbVarint(2, 9) + PbBytes(2, "b2");
  // Each lookup passes over fields with the right number but the other wire type.
  EXPECT_EQ(*PbFindVarintField(both, 2), 9u);
  EXPECT_EQ(*PbFindLenField(both, 2), "b1");
}

}  // namespace
}  // namespace zarn::auth
