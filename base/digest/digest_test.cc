/*
 * Checks the digests in two ways: against fixed answers, and against OpenSSL's EVP and HMAC calls
 * for every data length from 0 to 200 bytes. The fixed answers do not depend on the library
 * agreeing with itself, while the sweep reaches lengths that have no listed answer. Where the
 * expected value is text, raw digests pass through HexEncode or Base64Std first, so those checks
 * rest on the encoders too.
 */
#include "base/digest/digest.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>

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
  // The bits 11111011 11111111 split into 62, 63 and, padded with zeros, 60: '+', '/' and '8'.
  // This meets both characters in which the URL-safe alphabet differs.
  EXPECT_EQ(Base64Std(std::string("\xfb\xff", 2)), "+/8=");
  // RFC 1321 test suite.
  EXPECT_EQ(HexEncode(Md5("")), "d41d8cd98f00b204e9800998ecf8427e");
  EXPECT_EQ(Base64Std(Md5("abc")), "kAFQmDzST7DWlj99KOF/cg==");
}

TEST(Digest, Sha256StandardVectors) {
  // FIPS 180-2 appendix B: one block, two blocks, and a million bytes.
  struct Case {
    std::string data, want;
  } cases[] = {
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  // The message gives the size, as printing the data would put a million letters in the log.
  for (const auto& c : cases) EXPECT_EQ(Sha256Hex(c.data), c.want) << c.data.size() << " bytes";
}

TEST(Digest, HmacSha256StandardVectors) {
  // RFC 4231 test cases 1, 3, 4, 6 and 7: short keys, keys of 20 and 25
  // bytes, and keys longer than the 64-byte block (hashed first).
  struct Case {
    std::string key, data, want;
  } cases[] = {
      {std::string(20, '\x0b'), "Hi There", "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
      {std::string(20, '\xaa'), std::string(50, '\xdd'),
       "773ea91e36800e46854db8ebd09181a72959098b3ef8c122d9635514ced565fe"},
      {"\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0a\x0b\x0c\x0d\x0e\x0f\x10\x11\x12\x13\x14\x15\x16\x17\x18\x19",
       std::string(50, '\xcd'), "82558a389a443c0ea4cc819899f2083a85f0faa3e578f8077a2e3ff46729665b"},
      {std::string(131, '\xaa'), "Test Using Larger Than Block-Size Key - Hash Key First",
       "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"},
      {std::string(131, '\xaa'),
       "This is a test using a larger than block-size key and a larger than block-size data. The key needs to be "
       "hashed before being used by the HMAC algorithm.",
       "9b09ffa71b942fcb27635fbcd5b0e944bfdc63644f0713938a7f51535c3a35e2"},
  };
  for (const auto& c : cases) EXPECT_EQ(HexEncode(HmacSha256(c.key, c.data)), c.want) << c.data;
}

// Every length around the block and padding boundaries (55, 56, 64 bytes
// of data; keys shorter than, equal to and longer than the block) against
// OpenSSL's own EVP implementation.
TEST(Digest, AgreesWithOpenSslAtEveryBoundary) {
  std::string bytes;
  // 37 is odd, so the 200 bytes all differ. One is zero (i = 145 gives 5376 = 21 * 256), so a
  // length taken from a terminator would show.
  for (int i = 0; i < 200; ++i) bytes.push_back(static_cast<char>(i * 37 + 11));
  // 55 bytes, the 0x80 marker and the 8-byte length fill one 64-byte block exactly; 56 bytes need
  // a second block.
  for (size_t n = 0; n <= bytes.size(); ++n) {
    std::string_view data(bytes.data(), n);
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    ASSERT_EQ(EVP_Digest(data.data(), n, md, &len, EVP_sha256(), nullptr), 1);
    EXPECT_EQ(Sha256Hex(data), HexEncode(std::string_view(reinterpret_cast<const char*>(md), len))) << n;
    ASSERT_EQ(EVP_Digest(data.data(), n, md, &len, EVP_md5(), nullptr), 1);
    EXPECT_EQ(Md5(data), std::string(reinterpret_cast<const char*>(md), len)) << n;
    // Keys begin 3 bytes in, and 3 + 130 stays within the 200 bytes, so std::min shortens none of
    // them.
    for (size_t k : {size_t{0}, size_t{1}, size_t{32}, size_t{63}, size_t{64}, size_t{65}, size_t{130}}) {
      std::string_view key(bytes.data() + 3, std::min(k, bytes.size() - 3));
      ASSERT_NE(HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()),
                     reinterpret_cast<const unsigned char*>(data.data()), n, md, &len),
                nullptr);
      EXPECT_EQ(HmacSha256(key, data), std::string(reinterpret_cast<const char*>(md), len))
          << "key " << k << " data " << n;
    }
  }
  // A default string_view has a null data pointer and "" does not; both must count as an empty key
  // and message.
  EXPECT_EQ(HmacSha256(std::string_view(), std::string_view()), HmacSha256("", ""));
}

}  // namespace
}  // namespace zarn::digest
