/*
 * Reads a tar archive from a pull-style byte source, one entry at a time. Next passes over what is
 * left of the current entry, reads header blocks, and folds pax and long-name records into the
 * entry that follows them. It then sets remaining_ and padding_, which Read counts down and the
 * following Next skips. Errors met on the way are stored in err_, so later calls to Next or Read
 * return the same one.
 */
#include "base/tar/tar.h"

#include "base/core/strings.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <map>
#include <string_view>

namespace zarn::tar {
namespace {

// The padding masks below use kBlock - 1, which works only while this is a power of two.
constexpr size_t kBlock = 512;
// Pax records and long names larger than this are not names but an attack.
constexpr int64_t kMaxRecordSize = 1 << 20;

Error InvalidHeader() { return Error::New("tar: invalid header"); }

// A text field: its bytes up to the first NUL.
std::string Field(std::string_view block, size_t off, size_t len) {
  std::string_view f = block.substr(off, len);
  // A field filled to its full width has no NUL; find then returns npos and substr keeps the whole
  // field.
  return std::string(f.substr(0, f.find('\0')));
}

// A numeric field: base-256 when the top bit of its first byte is set,
// otherwise octal digits, with NULs and spaces around them ignored.
std::optional<int64_t> Number(std::string_view block, size_t off, size_t len) {
  std::string_view f = block.substr(off, len);
  if (!f.empty() && (static_cast<unsigned char>(f[0]) & 0x80) != 0) {
    if ((static_cast<unsigned char>(f[0]) & 0x40) != 0) return std::nullopt;  // negative
    // The two top bits are marker and sign, so the first byte contributes six bits.
    uint64_t v = static_cast<unsigned char>(f[0]) & 0x3f;
    for (size_t i = 1; i < f.size(); ++i) {
      // Checked before the shift, so the result always fits in int64_t. For example, final bytes
      // 0x02 0x00 after zeros give 2 * 256 = 512.
      if (v > (uint64_t{INT64_MAX} >> 8)) return std::nullopt;
      v = (v << 8) | static_cast<unsigned char>(f[i]);
    }
    return static_cast<int64_t>(v);
  }
  // The explicit length 2 keeps the NUL in the set; as a plain C string it would end after the
  // space.
  size_t b = f.find_first_not_of(std::string_view(" \0", 2));
  // A blank field counts as zero and is not an error.
  if (b == std::string_view::npos) return 0;
  size_t e = f.find_last_not_of(std::string_view(" \0", 2));
  f = f.substr(b, e - b + 1);
  int64_t v = 0;
  for (char c : f) {
    if (c < '0' || c > '7') return std::nullopt;
    // With v at most INT64_MAX >> 3, v * 8 + 7 still fits. The field "0000644" gives 6 * 64 + 4 *
    // 8 + 4 = 420.
    if (v > (INT64_MAX >> 3)) return std::nullopt;
    v = v * 8 + (c - '0');
  }
  return v;
}

bool ChecksumOK(std::string_view block) {
  auto want = Number(block, 148, 8);
  if (!want) return false;
  int64_t unsigned_sum = 0, signed_sum = 0;
  for (size_t i = 0; i < kBlock; ++i) {
    // The checksum field itself counts as eight spaces, because the sum is defined that way.
    char c = (i >= 148 && i < 156) ? ' ' : block[i];
    unsigned_sum += static_cast<unsigned char>(c);
    // Some old writers summed signed chars, so both sums are accepted. They differ once a byte is
    // 0x80 or above: 0xC3 adds 195 to one and -61 to the other.
    signed_sum += static_cast<signed char>(c);
  }
  return *want == unsigned_sum || *want == signed_sum;
}

// "<length> <key>=<value>\n" records, one after another.
std::optional<std::map<std::string, std::string>> ParsePax(std::string_view data) {
  std::map<std::string, std::string> out;
  while (!data.empty()) {
    size_t sp = data.find(' ');
    // At most ten digits are let through, so len cannot overflow below.
    if (sp == std::string_view::npos || sp == 0 || sp > 10) return std::nullopt;
    int64_t len = 0;
    for (char c : data.substr(0, sp)) {
      if (c < '0' || c > '9') return std::nullopt;
      len = len * 10 + (c - '0');
    }
    // The length covers its own digits, the space and the newline: "11 path=ab\n" is 11 bytes. The
    // lower bound leaves at least one byte in rec, which rec.back() needs.
    if (len <= static_cast<int64_t>(sp) + 1 || len > static_cast<int64_t>(data.size())) return std::nullopt;
    std::string_view rec = data.substr(sp + 1, static_cast<size_t>(len) - sp - 1);
    if (rec.back() != '\n') return std::nullopt;
    rec.remove_suffix(1);
    // Splits at the first '=', so a value may contain more of them.
    size_t eq = rec.find('=');
    if (eq == std::string_view::npos || eq == 0) return std::nullopt;
    out[std::string(rec.substr(0, eq))] = std::string(rec.substr(eq + 1));
    data.remove_prefix(static_cast<size_t>(len));
  }
  return out;
}

// For these types Next ignores the size field and expects no content blocks after the header.
bool HeaderOnly(char type) { return type == '1' || type == '2' || type == '3' || type == '4' || type == '5' || type == '6'; }

}  // namespace

Error Reader::Sticky(Error err) {
  err_ = err;
  return err;
}

// The source may return fewer bytes than asked, so this loops until buf is full. An end before the
// first byte is false, for the caller to judge; an end after it is an error.
Result<bool> Reader::ReadFull(std::span<char> buf) {
  size_t got = 0;
  while (got < buf.size()) {
    auto n = source_(buf.subspan(got));
    if (!n) return Fail(n.error());
    if (*n == 0) {
      if (got == 0) return false;
      return Fail("unexpected EOF");
    }
    got += *n;
  }
  return true;
}

// The source cannot seek, so skipping means reading into a scratch buffer. Zero bytes succeed
// without touching the source.
Error Reader::Skip(int64_t n) {
  std::array<char, 8192> buf;
  while (n > 0) {
    size_t step = static_cast<size_t>(std::min<int64_t>(n, buf.size()));
    auto full = ReadFull(std::span<char>(buf.data(), step));
    if (!full) return full.error();
    // Bytes were still owed here, so even a clean end is an error.
    if (!*full) return Error::New("unexpected EOF");
    n -= static_cast<int64_t>(step);
  }
  return {};
}

Result<std::string> Reader::ReadRecordData(int64_t size) {
  // Tested before the allocation, so a huge size in a header cannot claim that much memory.
  if (size > kMaxRecordSize) return Fail(InvalidHeader());
  std::string data(static_cast<size_t>(size), '\0');
  if (size > 0) {
    auto full = ReadFull(data);
    if (!full) return Fail(full.error());
    if (!*full) return Fail("unexpected EOF");
  }
  // Moves to the next block boundary: a size of 700 leaves 324 bytes to skip, a size of 512 none.
  if (Error err = Skip((-size) & (kBlock - 1))) return Fail(err);
  return data;
}

Result<std::optional<Header>> Reader::Next() {
  if (err_) return Fail(err_);
  if (ended_) return std::optional<Header>();
  if (Error err = Skip(remaining_ + padding_)) return Fail(Sticky(err));
  // Cleared before any header is read, since the global header branch returns without setting them
  // and Read must then report no content.
  remaining_ = padding_ = 0;

  std::map<std::string, std::string> pax;
  std::optional<std::string> long_name, long_link;
  bool pending = false;  // special records wait for their entry
  std::array<char, kBlock> raw;
  for (;;) {
    auto full = ReadFull(raw);
    if (!full) return Fail(Sticky(full.error()));
    if (!*full) {
      if (pending) return Fail(Sticky(Error::New("unexpected EOF")));
      ended_ = true;
      return std::optional<Header>();
    }
    std::string_view block(raw.data(), raw.size());
    // Has to come before the checksum test, which a zero block fails: its stored sum is 0, but the
    // eight spaces add up to 256.
    if (std::all_of(raw.begin(), raw.end(), [](char c) { return c == 0; })) {
      auto second = ReadFull(raw);
      if (!second) return Fail(Sticky(second.error()));
      // A missing second zero block is accepted, but one with other content is not.
      if (*second && !std::all_of(raw.begin(), raw.end(), [](char c) { return c == 0; })) {
        return Fail(Sticky(InvalidHeader()));
      }
      if (pending) return Fail(Sticky(Error::New("unexpected EOF")));
      ended_ = true;
      return std::optional<Header>();
    }
    if (!ChecksumOK(block)) return Fail(Sticky(InvalidHeader()));
    auto size = Number(block, 124, 12);
    auto mode = Number(block, 100, 8);
    if (!size || !mode) return Fail(Sticky(InvalidHeader()));
    char type = block[156];

    if (type == 'x' || type == 'g' || type == 'L' || type == 'K') {
      auto data = ReadRecordData(*size);
      if (!data) return Fail(Sticky(data.error()));
      if (type == 'L' || type == 'K') {
        // The record ends in NULs; one inside the name is kept, for the
        // caller to see and refuse, never a place to cut the name.
        std::string s = std::move(*data);
        while (!s.empty() && s.back() == '\0') s.pop_back();
        (type == 'L' ? long_name : long_link) = std::move(s);
        pending = true;
        continue;
      }
      auto records = ParsePax(*data);
      if (!records) return Fail(Sticky(InvalidHeader()));
      if (type == 'g') {
        Header h;
        h.name = Field(block, 0, 100);
        if (auto it = records->find("path"); it != records->end()) h.name = it->second;
        h.typeflag = kTypeGlobalHeader;
        h.mode = *mode;
        return std::optional<Header>(std::move(h));
      }
      // Several pax headers before one entry add up, and a later value replaces an earlier one for
      // the same key.
      for (auto& [k, v] : *records) pax[k] = v;
      pending = true;
      continue;
    }

    Header h;
    h.name = Field(block, 0, 100);
    h.linkname = Field(block, 157, 100);
    h.typeflag = type;
    h.size = *size;
    h.mode = *mode;
    // ustar (and pax) keep the leading part of a long name in the prefix;
    // the GNU form uses those bytes for other things.
    if (block.substr(257, 6) == std::string_view("ustar\0", 6) && block.substr(263, 2) == "00") {
      std::string prefix = Field(block, 345, 155);
      if (!prefix.empty()) h.name = prefix + "/" + h.name;
    }
    // Overrides run from weakest to strongest: header fields with prefix, then pax values, then
    // long-name records.
    if (auto it = pax.find("path"); it != pax.end()) h.name = it->second;
    if (auto it = pax.find("linkpath"); it != pax.end()) h.linkname = it->second;
    if (auto it = pax.find("size"); it != pax.end()) {
      auto v = ParseInt64(it->second);
      // The digit check also refuses forms such as a leading plus sign, whatever ParseInt64 makes
      // of them.
      if (!v || *v < 0 || it->second.find_first_not_of("0123456789") != std::string::npos) {
        return Fail(Sticky(InvalidHeader()));
      }
      h.size = *v;
    }
    if (long_name) h.name = *long_name;
    if (long_link) h.linkname = *long_link;
    // Runs after the overrides because it looks at the last character of the final name.
    if (h.typeflag == '\0') h.typeflag = (!h.name.empty() && h.name.back() == '/') ? kTypeDir : kTypeReg;
    int64_t content = HeaderOnly(h.typeflag) ? 0 : h.size;
    h.size = content;
    remaining_ = content;
    // Content of 1300 bytes gets 236 bytes of padding, which ends it at 1536, three blocks.
    padding_ = (-content) & static_cast<int64_t>(kBlock - 1);
    return std::optional<Header>(std::move(h));
  }
}

Result<size_t> Reader::Read(std::span<char> buf) {
  if (err_) return Fail(err_);
  // Limiting the read to remaining_ keeps padding and the next header out of the caller's buffer.
  // Zero results at the end of the content or for an empty buf.
  size_t n = static_cast<size_t>(std::min<int64_t>(remaining_, static_cast<int64_t>(buf.size())));
  if (n == 0) return size_t{0};
  auto full = ReadFull(buf.first(n));
  if (!full) return Fail(Sticky(full.error()));
  if (!*full) return Fail(Sticky(Error::New("unexpected EOF")));
  remaining_ -= static_cast<int64_t>(n);
  return n;
}

}  // namespace zarn::tar
