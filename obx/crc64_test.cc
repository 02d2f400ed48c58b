#include "obx/crc64.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

namespace zarn::obx {
namespace {

struct CrcCase {
  std::string input;
  uint64_t crc;
  std::string base64;  // "" when the table gives none
};

TEST(Crc64, KnownValuesAndTrailerText) {
  const CrcCase cases[] = {
      {"123456789", 0x995DC9BBDF1939FAULL, "mV3Ju98ZOfo="},
      {"", 0, "AAAAAAAAAAA="},
      {"abc", 0x2CD8094A1A277627ULL, "LNgJShondic="},
      {"hello world", 0x53037ECDEF2352DAULL, "UwN+ze8jUto="},
      {"hello", 0x9B1EDAE5DBB937B1ULL, "mx7a5du5N7E="},
      {"hello ", 0x18EF05BA04AFB00AULL, ""},
      {"world", 0x3E10FCFA54E158F8ULL, ""},
      {std::string(100, 'a'), 0x458EFEE66FF48433ULL, "RY7+5m/0hDM="},
      {std::string(65536, 'a'), 0xE034CD62709E0470ULL, "4DTNYnCeBHA="},
      {std::string(65537, 'a'), 0xD1F878385483987BULL, "0fh4OFSDmHs="},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input.size() > 20 ? std::to_string(c.input.size()) + " bytes" : c.input);
    EXPECT_EQ(Crc64(c.input), c.crc);
    EXPECT_EQ(Crc64UpdateTables(0, c.input.data(), c.input.size()), c.crc);
    if (!c.base64.empty()) {
      EXPECT_EQ(Crc64Base64(c.crc), c.base64);
    }
  }
}

// The folding paths (128-bit, and 512-bit from 1 KiB where the CPU has it)
// and the tables agree on every length around the block and lane sizes,
// from any starting CRC and any alignment.
TEST(Crc64, FoldingPathMatchesTables) {
  std::mt19937_64 rng(7);
  std::string data(5000, '\0');
  for (auto& ch : data) ch = static_cast<char>(rng());
  for (size_t offset : {0, 1, 7}) {
    for (size_t len : {0, 1, 15, 16, 127, 128, 255, 256, 257, 383, 384, 1023, 1024, 1025, 1279, 1280, 1281, 1295, 1296,
                       2303, 2304, 4095, 4096, 4990}) {
      for (uint64_t init : {0ULL, 0x995DC9BBDF1939FAULL}) {
        SCOPED_TRACE("offset " + std::to_string(offset) + " len " + std::to_string(len));
        EXPECT_EQ(Crc64Update(init, data.data() + offset, len), Crc64UpdateTables(init, data.data() + offset, len));
      }
    }
  }
}

TEST(Crc64, CombineEqualsTheCrcOfBothRuns) {
  EXPECT_EQ(CRC64Combine(0x18EF05BA04AFB00AULL, 0x3E10FCFA54E158F8ULL, 5), 0x53037ECDEF2352DAULL);
  EXPECT_EQ(CRC64Combine(0x1234, 0x5678, 0), 0x1234u);

  std::mt19937_64 rng(11);
  std::string a(1000, '\0');
  std::string b(1 << 20, '\0');
  for (auto& ch : a) ch = static_cast<char>(rng());
  for (auto& ch : b) ch = static_cast<char>(rng());
  for (size_t len : {size_t{1}, size_t{3}, size_t{7}, size_t{65536}, size_t{1} << 20}) {
    SCOPED_TRACE(len);
    std::string second = b.substr(0, len);
    EXPECT_EQ(CRC64Combine(Crc64(a), Crc64(second), len), Crc64(a + second));
  }
}

// Runs far longer than a test can hash: joining three runs gives the same
// CRC whichever two are joined first, for lengths that set high bits.
TEST(Crc64, CombineOfLongRunsIsAssociative) {
  const uint64_t x = 0x0123456789ABCDEFULL, y = 0xFEDCBA9876543210ULL, z = 0x5555AAAA3333CCCCULL;
  const uint64_t lengths[][2] = {{5368709120, 5242880}, {(uint64_t{1} << 40) + 7, 3}, {1, uint64_t{1} << 62},
                                 {(uint64_t{1} << 63) - 1, 1}};
  for (const auto& [l1, l2] : lengths) {
    SCOPED_TRACE(std::to_string(l1) + "+" + std::to_string(l2));
    EXPECT_EQ(CRC64Combine(CRC64Combine(x, y, l1), z, l2), CRC64Combine(x, CRC64Combine(y, z, l2), l1 + l2));
  }
}

TEST(Crc64, DigestCarriesOnFromAStoredValue) {
  Crc64Digest d(Crc64("hello "));
  d.Write("world");
  EXPECT_EQ(d.Sum64(), 0x53037ECDEF2352DAULL);
  EXPECT_EQ(d.Sum("p"), std::string("p\x53\x03\x7E\xCD\xEF\x23\x52\xDA", 9));
  d.Reset();
  EXPECT_EQ(d.Sum64(), 0u);
  EXPECT_EQ(Crc64EcmaTable()[1], 0xB32E4CBE03A75F6FULL);
}

}  // namespace
}  // namespace zarn::obx
