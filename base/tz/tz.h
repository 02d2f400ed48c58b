// UTC offsets of named time zones, read from the system's zone database
// (the compiled TZif files under /usr/share/zoneinfo, or $TZDIR).
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/core/error.h"

namespace zarn::tz {

// One zone's transitions: from each transition time on, the offset of its
// local time type applies.
class Zone {
 public:
  // The offset from UTC at `seconds` since the epoch.
  std::chrono::seconds OffsetAt(int64_t seconds) const;

 private:
  friend Result<Zone> ParseTZif(std::string_view data);
  std::vector<int64_t> times_;     // ascending transition times
  std::vector<int32_t> offsets_;   // offset in force from times_[i] on
  int32_t initial_ = 0;            // before the first transition
  bool fixed_after_ = false;       // the footer names one fixed offset
  int32_t after_ = 0;              // that offset, after the last transition
};

// Parses a TZif file (versions 1 to 4).
Result<Zone> ParseTZif(std::string_view data);

// Reads the zone `name` ("Asia/Shanghai") from the zone database; names
// that would leave the database folder are refused.
Result<Zone> LoadZone(std::string_view name);

}  // namespace zarn::tz
