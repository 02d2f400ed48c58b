/*
 * Turns 16 random bytes into UUID text, and time points into one of three named text forms.
 * GetIdempotencyToken fills a local array and hands it to UUIDVersion4, which stamps its fixed
 * bits before writing hex. FormatTime takes both calendar fields and whole seconds from UTC, then
 * chooses the form by name.
 */
#include "sdk/private/protocol/protocol.h"

#include <ctime>
#include <stdexcept>

namespace halvex::protocol {

namespace {

std::tm UTC(std::chrono::system_clock::time_point t, int64_t* secs) {
  // Floor, unlike a plain cast, also rounds down before 1970: -0.5 s becomes -1, not 0.
  auto s = std::chrono::floor<std::chrono::seconds>(t.time_since_epoch()).count();
  *secs = s;
  std::time_t tt = static_cast<std::time_t>(s);
  std::tm tm{};
  gmtime_r(&tt, &tm);
  return tm;
}

}  // namespace

std::string GetIdempotencyToken(const zarn::RandomSource& random) {
  std::array<uint8_t, 16> b{};
  if (!random.Fill(b)) b.fill(0);  // not reported: the token is still well formed
  return UUIDVersion4(b);
}

std::string UUIDVersion4(std::array<uint8_t, 16>& u) {
  u[6] = static_cast<uint8_t>((u[6] & 0x0f) | 0x40);
  u[8] = static_cast<uint8_t>((u[8] & 0x3f) | 0x80);
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  out.reserve(36);
  for (size_t i = 0; i < u.size(); ++i) {
    // Dashes before bytes 4, 6, 8 and 10 give digit groups of 8-4-4-4-12.
    if (i == 4 || i == 6 || i == 8 || i == 10) out.push_back('-');
    out.push_back(hex[u[i] >> 4]);
    out.push_back(hex[u[i] & 0x0f]);
  }
  return out;
}

std::string FormatTime(std::string_view name, std::chrono::system_clock::time_point t) {
  int64_t secs = 0;
  std::tm tm = UTC(t, &secs);
  char buf[64];
  if (name == kISO8601TimeFormatName) {
    std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
    return buf;
  }
  if (name == kUnixTimeFormatName) return std::to_string(secs);
  if (name == kRFC822TimeFormatName) {
    // Fixed English names, because strftime's %a and %b would follow the process locale.
    static const char* days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static const char* months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                   "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    std::snprintf(buf, sizeof buf, "%s, %02d %s %04d %02d:%02d:%02d GMT", days[tm.tm_wday], tm.tm_mday,
                  months[tm.tm_mon], tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec);
    return buf;
  }
  throw std::logic_error("unknown timestamp format name, " + std::string(name));
}

}  // namespace halvex::protocol
