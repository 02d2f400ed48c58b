#include "obx/crc64.h"

#include <bit>
#include <cstring>

#include "base/digest/digest.h"

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#include <immintrin.h>
#define ZARN_OBX_CLMUL 1
#endif

namespace zarn::obx {

using digest::Base64Std;
namespace {

constexpr uint64_t kPolyReflected = 0xC96C5795D7870F42ULL;
constexpr uint64_t kPolyNormal = 0x42F0E1EBA9EA3693ULL;

// Table k maps a byte to the CRC register contribution of that byte followed
// by k zero bytes; table 0 is the ordinary byte table.
struct SlicingTables {
  uint64_t t[8][256];
  SlicingTables() {
    for (uint64_t i = 0; i < 256; ++i) {
      uint64_t c = i;
      for (int b = 0; b < 8; ++b) c = (c & 1) ? (c >> 1) ^ kPolyReflected : c >> 1;
      t[0][i] = c;
    }
    for (int k = 1; k < 8; ++k) {
      for (int i = 0; i < 256; ++i) t[k][i] = (t[k - 1][i] >> 8) ^ t[0][t[k - 1][i] & 0xff];
    }
  }
};

const SlicingTables& Tables() {
  static const SlicingTables tables;
  return tables;
}

// The register (before the final XOR) carried over `len` bytes.
uint64_t RawUpdate(uint64_t reg, const unsigned char* p, size_t len) {
  const auto& t = Tables().t;
  if constexpr (std::endian::native == std::endian::little) {
    while (len >= 8) {
      uint64_t v;
      std::memcpy(&v, p, 8);
      reg ^= v;
      reg = t[7][reg & 0xff] ^ t[6][(reg >> 8) & 0xff] ^ t[5][(reg >> 16) & 0xff] ^ t[4][(reg >> 24) & 0xff] ^
            t[3][(reg >> 32) & 0xff] ^ t[2][(reg >> 40) & 0xff] ^ t[1][(reg >> 48) & 0xff] ^ t[0][reg >> 56];
      p += 8;
      len -= 8;
    }
  }
  while (len-- > 0) reg = t[0][(reg ^ *p++) & 0xff] ^ (reg >> 8);
  return reg;
}

#ifdef ZARN_OBX_CLMUL

// x^n mod P in the normal (unreflected) form.
uint64_t XPowModP(int n) {
  uint64_t r = 1;
  for (int i = 0; i < n; ++i) r = (r & (1ULL << 63)) ? (r << 1) ^ kPolyNormal : r << 1;
  return r;
}

uint64_t Reverse64(uint64_t v) {
  uint64_t r = 0;
  for (int i = 0; i < 64; ++i, v >>= 1) r = (r << 1) | (v & 1);
  return r;
}

// Folding constants for a distance of `bits`: a 128-bit block A (its first
// 8 bytes A_h, then A_l) moved `bits` further is congruent to
// A_h * x^(bits+64) + A_l * x^bits. The reflected multiply adds one factor
// x, so the constants are x^(bits+63) and x^(bits-1), bit-reversed.
struct FoldKeys {
  uint64_t for_low_lane;   // multiplies the register's low half (A_h)
  uint64_t for_high_lane;  // multiplies the high half (A_l)
};

FoldKeys KeysFor(int bits) { return {Reverse64(XPowModP(bits + 63)), Reverse64(XPowModP(bits - 1))}; }

struct ClmulKeys {
  FoldKeys by128 = KeysFor(128);
  FoldKeys by1024 = KeysFor(1024);
  FoldKeys by2048 = KeysFor(2048);
};

const ClmulKeys& Keys() {
  static const ClmulKeys keys;
  return keys;
}

__attribute__((target("pclmul,sse2"))) inline __m128i Fold(__m128i x, __m128i k) {
  return _mm_xor_si128(_mm_clmulepi64_si128(x, k, 0x00), _mm_clmulepi64_si128(x, k, 0x11));
}

__attribute__((target("pclmul,sse2"))) inline __m128i KeyVector(const FoldKeys& k) {
  return _mm_set_epi64x(static_cast<long long>(k.for_high_lane), static_cast<long long>(k.for_low_lane));
}

// Folds the 16-byte lanes of `lanes` (in data order) into one, then the
// whole 16-byte blocks of the tail into that; the 16 bytes left stand for
// everything folded so far (with a zero register), and the tables finish
// them and the last bytes.
__attribute__((target("pclmul,sse2"))) uint64_t FinishFolding(const __m128i* lanes, int count,
                                                               const unsigned char* p, size_t len) {
  const __m128i k128 = KeyVector(Keys().by128);
  __m128i acc = lanes[0];
  for (int i = 1; i < count; ++i) acc = _mm_xor_si128(Fold(acc, k128), lanes[i]);
  while (len >= 16) {
    acc = _mm_xor_si128(Fold(acc, k128), _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
    p += 16;
    len -= 16;
  }
  alignas(16) unsigned char folded[16];
  _mm_store_si128(reinterpret_cast<__m128i*>(folded), acc);
  return ~RawUpdate(RawUpdate(0, folded, sizeof folded), p, len);
}

// Eight 16-byte lanes are folded 128 bytes forward at a time. Needs at
// least 128 bytes.
__attribute__((target("pclmul,sse2"))) uint64_t ClmulUpdate(uint64_t crc, const unsigned char* p, size_t len) {
  const __m128i k1024 = KeyVector(Keys().by1024);
  auto load = [](const unsigned char* q) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(q)); };

  __m128i lane[8];
  for (int i = 0; i < 8; ++i) lane[i] = load(p + 16 * i);
  lane[0] = _mm_xor_si128(lane[0], _mm_set_epi64x(0, static_cast<long long>(~crc)));
  p += 128;
  len -= 128;
  while (len >= 128) {
    for (int i = 0; i < 8; ++i) lane[i] = _mm_xor_si128(Fold(lane[i], k1024), load(p + 16 * i));
    p += 128;
    len -= 128;
  }
  return FinishFolding(lane, 8, p, len);
}

// Each 16-byte lane of `x` folded forward by `k`, plus `next`.
__attribute__((target("avx512f,vpclmulqdq"))) inline __m512i WideFold(__m512i x, __m512i k, __m512i next) {
  return _mm512_ternarylogic_epi64(_mm512_clmulepi64_epi128(x, k, 0x00), _mm512_clmulepi64_epi128(x, k, 0x11), next,
                                   0x96);  // a ^ b ^ c
}

// The same with the 512-bit multiply: four registers of four lanes each,
// folded 256 bytes forward at a time, so each step does the work of two
// steps of ClmulUpdate in as many instructions. Needs at least 256 bytes.
__attribute__((target("avx512f,avx512vl,vpclmulqdq,pclmul,sse2"))) uint64_t WideClmulUpdate(
    uint64_t crc, const unsigned char* p, size_t len) {
  const FoldKeys& keys = Keys().by2048;
  const auto hi = static_cast<long long>(keys.for_high_lane);
  const auto lo = static_cast<long long>(keys.for_low_lane);
  const __m512i k2048 = _mm512_set_epi64(hi, lo, hi, lo, hi, lo, hi, lo);
  __m512i reg[4];
  for (int i = 0; i < 4; ++i) reg[i] = _mm512_loadu_si512(p + 64 * i);
  const __m128i init = _mm_set_epi64x(0, static_cast<long long>(~crc));
  reg[0] = _mm512_xor_si512(reg[0], _mm512_inserti32x4(_mm512_setzero_si512(), init, 0));
  p += 256;
  len -= 256;
  while (len >= 256) {
    for (int i = 0; i < 4; ++i) reg[i] = WideFold(reg[i], k2048, _mm512_loadu_si512(p + 64 * i));
    p += 256;
    len -= 256;
  }
  alignas(64) __m128i lanes[16];
  for (int i = 0; i < 4; ++i) _mm512_store_si512(&lanes[4 * i], reg[i]);
  return FinishFolding(lanes, 16, p, len);
}

// The processor is asked here, when a checksum first needs the answer, not
// through the compiler's feature query: that one brings the runtime
// library's start-up constructor, which asks at every start of the tool,
// and each question is a trap into the hypervisor on a virtual machine.
bool DetectClmul() {
  unsigned a = 0, b = 0, c = 0, d = 0;
  if (!__get_cpuid(1, &a, &b, &c, &d)) return false;
  return (c & bit_PCLMUL) && (d & bit_SSE2);
}

// The narrow path's features and, beyond them, the wide one's.
bool DetectWideClmul() {
  if (!Crc64HasClmul()) return false;
  unsigned a = 0, b = 0, c = 0, d = 0;
  if (!__get_cpuid(1, &a, &b, &c, &d) || !(c & bit_OSXSAVE)) return false;
  if (!__get_cpuid_count(7, 0, &a, &b, &c, &d)) return false;
  if (!(b & bit_AVX512F) || !(b & bit_AVX512VL) || !(c & bit_VPCLMULQDQ)) return false;
  // The system saves the registers the wide path uses: the SSE and AVX
  // state, the mask registers and both halves of the 512-bit ones (XCR0
  // bits 1, 2 and 5 to 7).
  unsigned lo = 0, hi = 0;
  __asm__("xgetbv" : "=a"(lo), "=d"(hi) : "c"(0));
  (void)hi;
  return (lo & 0xE6) == 0xE6;
}

#endif

// Polynomials modulo the CRC polynomial, in the reflected order of the CRC
// register (x^0 is the top bit). a(x) * b(x) mod p(x), one bit of `a` at a
// time.
uint64_t MultModP(uint64_t a, uint64_t b) {
  uint64_t m = uint64_t{1} << 63;
  uint64_t p = 0;
  while (true) {
    if (a & m) {
      p ^= b;
      if ((a & (m - 1)) == 0) break;
    }
    m >>= 1;
    b = (b & 1) ? (b >> 1) ^ kPolyReflected : b >> 1;
  }
  return p;
}

// x^(2^k) mod p(x) for k = 0..66 (every bit of a 64-bit byte count, times
// eight), made once: combining two runs then costs a
// product per set bit of the second run's length, not a chain of matrix
// squarings.
const std::array<uint64_t, 67>& PowersOfX() {
  static const std::array<uint64_t, 67> table = [] {
    std::array<uint64_t, 67> t{};
    uint64_t p = uint64_t{1} << 62;  // x^1
    t[0] = p;
    for (size_t k = 1; k < t.size(); ++k) t[k] = p = MultModP(p, p);
    return t;
  }();
  return table;
}

}  // namespace

const Crc64Table& Crc64EcmaTable() {
  static const Crc64Table table = [] {
    Crc64Table t{};
    std::memcpy(t.data(), Tables().t[0], sizeof Tables().t[0]);
    return t;
  }();
  return table;
}

bool Crc64HasClmul() {
#ifdef ZARN_OBX_CLMUL
  static const bool has = DetectClmul();
  return has;
#else
  return false;
#endif
}

uint64_t Crc64UpdateTables(uint64_t crc, const void* data, size_t len) {
  return ~RawUpdate(~crc, static_cast<const unsigned char*>(data), len);
}

uint64_t Crc64Update(uint64_t crc, const void* data, size_t len) {
#ifdef ZARN_OBX_CLMUL
  if (len >= 256 && Crc64HasClmul()) {
    static const bool wide = DetectWideClmul();
    // The wide path's final folding of 16 lanes pays off from about 1 KiB.
    if (wide && len >= 1024) return WideClmulUpdate(crc, static_cast<const unsigned char*>(data), len);
    return ClmulUpdate(crc, static_cast<const unsigned char*>(data), len);
  }
#endif
  return Crc64UpdateTables(crc, data, len);
}

uint64_t CRC64Combine(uint64_t first, uint64_t second, uint64_t second_length) {
  if (second_length == 0) return first;
  // The first CRC moved past the second run: times x^(8 * length), taken as
  // x^(2^(k+3)) for each bit k of the length.
  const auto& powers = PowersOfX();
  uint64_t shift = uint64_t{1} << 63;  // x^0
  for (size_t k = 3; second_length != 0; second_length >>= 1, ++k) {
    if (second_length & 1) shift = MultModP(powers[k], shift);
  }
  return MultModP(shift, first) ^ second;
}

std::string Crc64Digest::Sum(std::string prefix) const {
  for (int shift = 56; shift >= 0; shift -= 8) prefix.push_back(static_cast<char>((crc_ >> shift) & 0xff));
  return prefix;
}

std::string Crc64Base64(uint64_t crc) { return Base64Std(Crc64Digest(crc).Sum()); }

}  // namespace zarn::obx
