/*
 * Builds zone files in memory and checks the offsets that come out of them, so most cases need no
 * zone database. MakeTZif writes the bytes, ParseTZif reads them back, and each case asks for
 * offsets at moments around the transitions. The last two tests go through LoadZone, one with the
 * system's files and one with names it must refuse.
 */
#include "base/tz/tz.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

namespace zarn::tz {
namespace {

using std::chrono::seconds;

void Put32(std::string& out, uint32_t v) {
  for (int s = 24; s >= 0; s -= 8) out += static_cast<char>((v >> s) & 0xff);
}

// A TZif file with the given transitions (time, type) and type offsets: the
// version 1 block holds the same data with 32-bit times; version 2 adds the
// 64-bit block and the footer.
std::string MakeTZif(char version, const std::vector<std::pair<int64_t, uint8_t>>& transitions,
                     const std::vector<int32_t>& offsets, std::string_view footer) {
  // Writes one header and its tables in the order the parser expects: times, type indexes, type
  // records, names. The first three counts are zero, so those tables are left out.
  auto block = [&](int time_size) {
    std::string out = "TZif";
    out += version;
    out += std::string(15, '\0');
    for (uint32_t n : {0u, 0u, 0u, static_cast<uint32_t>(transitions.size()), static_cast<uint32_t>(offsets.size()), 4u}) {
      Put32(out, n);
    }
    for (auto [t, type] : transitions) {
      if (time_size == 8) Put32(out, static_cast<uint32_t>(static_cast<uint64_t>(t) >> 32));
      // In the 32-bit block this keeps just the low half of the time. -5,000,000,000 does not
      // survive that, which shows that version 2 files are read from the 64-bit block.
      Put32(out, static_cast<uint32_t>(t));
    }
    for (auto [t, type] : transitions) out += static_cast<char>(type);
    for (int32_t off : offsets) {
      Put32(out, static_cast<uint32_t>(off));
      // The daylight-saving flag and the name index that fill up the 6-byte type record.
      out += '\0';
      out += '\0';
    }
    // The explicit length of 4 takes in the closing NUL, to match the name count in the header.
    out += std::string("ABC", 4);
    return out;
  };
  std::string file = block(4);
  if (version >= '2') file += block(8) + "\n" + std::string(footer) + "\n";
  return file;
}

TEST(TZif, OffsetsAcrossTransitionsAndFooters) {
  struct Case {
    std::string name;
    std::string file;
    std::vector<std::pair<int64_t, int64_t>> at_offset;  // time -> expected offset
  };
  // Type 0 is used by no transition, so an offset of 100 can only come from the time before the
  // first one.
  const std::vector<std::pair<int64_t, uint8_t>> two = {{-5'000'000'000, 1}, {1000, 2}};
  const std::vector<int32_t> offsets = {100, 3600, 7200};
  const std::vector<Case> cases = {
      {"fixed footer after the last transition", MakeTZif('2', two, offsets, "CST-8"),
       {{-6'000'000'000, 100}, {-5'000'000'000, 3600}, {999, 3600}, {1000, 7200}, {5'000'000'000, 8 * 3600}}},
      {"quoted footer name with minutes", MakeTZif('3', two, offsets, "<+0530>-5:30"), {{2000, 5 * 3600 + 1800}}},
      {"west of Greenwich", MakeTZif('2', two, offsets, "EST5"), {{2000, -5 * 3600}}},
      {"daylight-saving footer keeps the last type", MakeTZif('2', two, offsets, "EST5EDT,M3.2.0,M11.1.0"),
       {{2000, 7200}}},
      {"empty footer keeps the last type", MakeTZif('2', two, offsets, ""), {{2000, 7200}}},
      {"version 1 with 32-bit times", MakeTZif('\0', {{-100, 1}, {1000, 2}}, offsets, ""),
       {{-101, 100}, {0, 3600}, {1000, 7200}}},
      {"no transitions", MakeTZif('2', {}, {19800}, "IST-5:30"), {{0, 19800}}},
  };
  for (const auto& c : cases) {
    auto zone = ParseTZif(c.file);
    ASSERT_TRUE(zone) << c.name << ": " << zone.error().Text();
    for (auto [t, want] : c.at_offset) EXPECT_EQ(zone->OffsetAt(t), seconds(want)) << c.name << " at " << t;
  }
}

// The footer "\nCST-8\n" is 7 bytes, so cutting 30 bytes also removes 23 of the 25 bytes of tables
// before it.
TEST(TZif, MalformedFilesAreErrors) {
  std::string good = MakeTZif('2', {{1000, 1}}, {0, 3600}, "CST-8");
  std::string bad_type = MakeTZif('2', {{1000, 5}}, {0, 3600}, "CST-8");
  std::string unordered = MakeTZif('2', {{1000, 0}, {10, 1}}, {0, 3600}, "");
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"empty", ""},
      {"wrong magic", "TZiX" + good.substr(4)},
      {"truncated", good.substr(0, good.size() - 30)},
      {"no types", MakeTZif('2', {}, {}, "")},
      {"type index out of range", bad_type},
      {"transitions out of order", unordered},
  };
  for (const auto& [name, file] : cases) EXPECT_FALSE(ParseTZif(file)) << name;
}

TEST(TZif, SystemShanghaiZone) {
  auto zone = LoadZone("Asia/Shanghai");
  if (!zone) GTEST_SKIP() << "no zone database: " << zone.error().Text();
  EXPECT_EQ(zone->OffsetAt(1'704'067'200), std::chrono::hours(8));    // 2024-01-01
  EXPECT_EQ(zone->OffsetAt(583'632'000), std::chrono::hours(9));      // 1988-07-01, summer time
  // Lies past 2,147,483,647, the last second a signed 32-bit time can hold.
  EXPECT_EQ(zone->OffsetAt(4'102'444'800), std::chrono::hours(8));    // 2100-01-01
}

TEST(TZif, ZoneNamesStayInTheDatabase) {
  // The first four are refused by the name check; the last passes it and fails when the file is
  // opened.
  for (std::string_view name : {"", "/etc/passwd", "../../etc/passwd", "Asia/../../x", "No/Such_Zone"}) {
    EXPECT_FALSE(LoadZone(name)) << name;
  }
}

}  // namespace
}  // namespace zarn::tz
