#include "base/digest/digest.h"

#include <gtest/gtest.h>

#include "base/core/strings.h"

namespace zarn::digest {
namespace {

TEST(Digest, KnownValues) {
  EXPECT_EQ(Sha256Hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(Sha256Hex("hello"), "2cf24dba5fb0a30e26e83b2ac5b9e29e1b161e5c1fa7425e73043362938b9824");
  // RFC 4231, test case 2.
  EXPECT_EQ(HexEncode(HmacSha256("Jefe", "what do ya want for nothing?")),
            "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843");
  EXPECT_EQ(Base64Std(""), "");
  EXPECT_EQ(Base64Std("f"), "Zg==");
  EXPECT_EQ(Base64Std("fo"), "Zm8=");
  EXPECT_EQ(Base64Std(std::string("\xfb\xff", 2)), "+/8=");
  // RFC 1321 test suite.
  EXPECT_EQ(HexEncode(Md5("")), "d41d8cd98f00b204e9800998ecf8427e");
  EXPECT_EQ(Base64Std(Md5("abc")), "kAFQmDzST7DWlj99KOF/cg==");
}

}  // namespace
}  // namespace zarn::digest
