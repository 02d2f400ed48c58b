/*
 * Reads a compiled zone file and answers which UTC offset holds at a given moment. LoadZone turns
 * a name into a path, reads the file within a size bound and hands the bytes to ParseTZif, which
 * checks the counts before it reads any table. The resulting Zone keeps two parallel vectors,
 * transition times and the offsets that start at them, and OffsetAt searches the first to index
 * the second.
 */
#include "base/tz/tz.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <optional>

namespace zarn::tz {

namespace {

// Four bytes of magic, one of version, 15 reserved and six 32-bit counts.
constexpr size_t kHeaderSize = 44;
constexpr size_t kMaxFileSize = 1 << 20;

// Big-endian. The cast through unsigned char keeps a byte of 0x80 or more from being sign-extended
// into the higher bits. Callers check the bounds first.
uint32_t Be32(std::string_view d, size_t at) {
  auto b = [&](size_t i) { return static_cast<uint32_t>(static_cast<unsigned char>(d[at + i])); };
  return b(0) << 24 | b(1) << 16 | b(2) << 8 | b(3);
}

int64_t Be64(std::string_view d, size_t at) {
  return static_cast<int64_t>(static_cast<uint64_t>(Be32(d, at)) << 32 | Be32(d, at + 4));
}

struct Counts {
  uint64_t isut, isstd, leap, time, type, chars;
  // The counts are 32-bit values held in 64 bits, so this sum cannot overflow. Two 8-byte times,
  // three types and four name bytes take 16 + 2 + 18 + 4 = 40.
  uint64_t BlockSize(size_t time_size) const {
    return time * time_size + time + type * 6 + chars + leap * (time_size + 4) + isstd + isut;
  }
};

std::optional<Counts> ReadHeader(std::string_view d, size_t at) {
  if (d.size() < at + kHeaderSize || d.substr(at, 4) != "TZif") return std::nullopt;
  return Counts{Be32(d, at + 20), Be32(d, at + 24), Be32(d, at + 28),
                Be32(d, at + 32), Be32(d, at + 36), Be32(d, at + 40)};
}

// The offset a POSIX TZ footer names when it has no daylight-saving part
// ("CST-8", "<+0530>-5:30"); nothing when it has one or cannot be read.
std::optional<int32_t> FixedFooterOffset(std::string_view s) {
  size_t i = 0;
  if (i < s.size() && s[i] == '<') {
    i = s.find('>');
    if (i == std::string_view::npos) return std::nullopt;
    ++i;
  } else {
    while (i < s.size() && ((s[i] >= 'A' && s[i] <= 'Z') || (s[i] >= 'a' && s[i] <= 'z'))) ++i;
    if (i < 3) return std::nullopt;
  }
  int sign = -1;  // POSIX counts hours west of Greenwich
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
    if (s[i] == '-') sign = 1;
    ++i;
  }
  // Hours, minutes, seconds. "<+0530>-5:30" gives 5 * 3600 + 30 * 60 = 19800, and "EST5" gives
  // -18000. At most three digits each keeps the result within 32 bits.
  int64_t parts[3] = {0, 0, 0};
  for (int p = 0; p < 3; ++p) {
    size_t start = i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9' && i - start < 3) parts[p] = parts[p] * 10 + (s[i++] - '0');
    if (i == start) return std::nullopt;
    if (p < 2 && i < s.size() && s[i] == ':') {
      ++i;
    } else {
      break;
    }
  }
  if (i != s.size()) return std::nullopt;  // a daylight-saving rule follows
  return static_cast<int32_t>(sign * (parts[0] * 3600 + parts[1] * 60 + parts[2]));
}

}  // namespace

std::chrono::seconds Zone::OffsetAt(int64_t seconds) const {
  // Finds the first transition later than `seconds`; the one before it is in force, so a moment
  // equal to a transition already has the new offset.
  auto it = std::upper_bound(times_.begin(), times_.end(), seconds);
  if (it == times_.begin()) return std::chrono::seconds(initial_);
  if (it == times_.end() && fixed_after_ && seconds > times_.back()) return std::chrono::seconds(after_);
  return std::chrono::seconds(offsets_[static_cast<size_t>(it - times_.begin()) - 1]);
}

Result<Zone> ParseTZif(std::string_view d) {
  auto bad = [](std::string_view why) { return Fail("tz: invalid zone file: " + std::string(why)); };
  auto first = ReadHeader(d, 0);
  if (!first) return bad("no TZif header");
  size_t at = kHeaderSize;
  Counts c = *first;
  size_t time_size = 4;
  bool v2 = d[4] >= '2';
  // From version 2 on, the 32-bit block is skipped by its own counts, and the second header's
  // counts describe the 64-bit block.
  if (v2) {
    at += c.BlockSize(4);
    auto second = ReadHeader(d, at);
    if (!second) return bad("no second header");
    c = *second;
    at += kHeaderSize;
    time_size = 8;
  }
  // A transition names its type in one byte, so more than 256 types cannot be used; type 0 must
  // exist because it gives the initial offset.
  if (c.type == 0 || c.type > 256 || c.time > (1u << 20)) return bad("counts out of range");
  // Covers every table read below and the start of the footer.
  if (d.size() < at + c.BlockSize(time_size)) return bad("truncated");

  Zone z;
  std::vector<int32_t> type_offsets(c.type);
  size_t types_at = at + c.time * time_size + c.time;
  for (size_t t = 0; t < c.type; ++t) {
    type_offsets[t] = static_cast<int32_t>(Be32(d, types_at + t * 6));
  }
  z.initial_ = type_offsets[0];
  for (size_t i = 0; i < c.time; ++i) {
    int64_t when = time_size == 8 ? Be64(d, at + i * 8) : static_cast<int32_t>(Be32(d, at + i * 4));
    auto type = static_cast<unsigned char>(d[at + c.time * time_size + i]);
    if (type >= c.type) return bad("type index out of range");
    // Equal times are refused too; the binary search in OffsetAt relies on this order.
    if (!z.times_.empty() && when <= z.times_.back()) return bad("transitions out of order");
    z.times_.push_back(when);
    z.offsets_.push_back(type_offsets[type]);
  }
  if (v2) {
    std::string_view footer = d.substr(at + c.BlockSize(time_size));
    if (footer.size() >= 2 && footer.front() == '\n') {
      // The footer sits between two line breaks: in "\nCST-8\n" the second is at 6, so 5
      // characters are taken.
      footer = footer.substr(1, footer.find('\n', 1) - 1);
      if (auto fixed = FixedFooterOffset(footer)) {
        z.fixed_after_ = true;
        z.after_ = *fixed;
      }
    }
  }
  return z;
}

Result<Zone> LoadZone(std::string_view name) {
  // A NUL would cut the path short at c_str().
  if (name.empty() || name.front() == '/' || name.find("..") != std::string_view::npos ||
      name.find('\0') != std::string_view::npos) {
    return Fail("tz: invalid zone name " + std::string(name));
  }
  const char* dir = std::getenv("TZDIR");
  std::string path = std::string(dir != nullptr && *dir != '\0' ? dir : "/usr/share/zoneinfo") + "/" + std::string(name);
  // Opened without blocking and read only when it is a regular file of sane
  // size, so a FIFO or device placed in TZDIR cannot hang or flood the read.
  int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return Fail("tz: unknown time zone " + std::string(name));
  struct stat st {};
  std::string data;
  bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size <= static_cast<off_t>(kMaxFileSize);
  if (ok) {
    data.resize(static_cast<size_t>(st.st_size));
    size_t got = 0;
    while (got < data.size()) {
      ssize_t n = ::read(fd, data.data() + got, data.size() - got);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      got += static_cast<size_t>(n);
    }
    // After a short read only the bytes received are parsed, not the zero fill behind them.
    data.resize(got);
  }
  ::close(fd);
  if (!ok) return Fail("tz: not a zone file: " + path);
  return ParseTZif(data);
}

}  // namespace zarn::tz
