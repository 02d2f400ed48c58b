// CRC-64 of object data, in the variant the object store uses: the ECMA-182
// polynomial in reflected form (0xC96C5795D7870F42), reflected input and
// output, initial value and final XOR all ones (the published check value of
// "123456789" is 0x995DC9BBDF1939FA).
//
// A CRC value is always the finished value, so a stored CRC can be carried on
// over more bytes (an append continues the object's CRC). Update picks, once
// per process, a carry-less-multiply folding path where the CPU has one and
// slicing-by-8 tables otherwise; both give the same values.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace zarn::obx {

// The byte table of the polynomial, made once.
using Crc64Table = std::array<uint64_t, 256>;
const Crc64Table& Crc64EcmaTable();

// `crc` continued over `data`.
uint64_t Crc64Update(uint64_t crc, const void* data, size_t len);
inline uint64_t Crc64Update(uint64_t crc, std::string_view data) { return Crc64Update(crc, data.data(), data.size()); }
inline uint64_t Crc64(std::string_view data) { return Crc64Update(0, data); }

// The same, always by the slicing-by-8 tables (the portable path).
uint64_t Crc64UpdateTables(uint64_t crc, const void* data, size_t len);
// Whether Crc64Update uses the carry-less-multiply path on this CPU.
bool Crc64HasClmul();

// The CRC of two byte runs one after the other, from the CRC of the first,
// the CRC of the second and the length of the second.
uint64_t CRC64Combine(uint64_t first, uint64_t second, uint64_t second_length);

// A 64-bit hash over the CRC: starts from `init` (0 for fresh data, or the
// CRC of the bytes that come before).
class Crc64Digest {
 public:
  explicit Crc64Digest(uint64_t init = 0) : crc_(init) {}

  static constexpr int Size() { return 8; }
  static constexpr int BlockSize() { return 1; }
  void Reset() { crc_ = 0; }
  void Write(std::string_view data) { crc_ = Crc64Update(crc_, data); }
  void Write(const void* data, size_t len) { crc_ = Crc64Update(crc_, data, len); }
  uint64_t Sum64() const { return crc_; }
  // `prefix` followed by the 8 bytes of the CRC, most significant first.
  std::string Sum(std::string prefix = {}) const;

 private:
  uint64_t crc_;
};

// The trailer text of a CRC: standard Base64 (with padding) of its 8
// big-endian bytes, 12 characters.
std::string Crc64Base64(uint64_t crc);

}  // namespace zarn::obx
