/*
 * Writes strings, runes, floats, JSON values, durations and times in fixed text forms, and parses
 * durations and RFC 3339 times back. Quote and QuoteRune share IsPrint and AppendEscapedRune, so
 * both agree on what gets escaped. Both JSON flavours go through one recursive template, which
 * hands floats to FormatFloatV. The two time writers differ only in the flag they give FormatTime,
 * and the parsers call Quote to show the refused text in their errors. No state is kept between
 * calls, so their order does not matter.
 */
#include "base/gofmt/gofmt.h"

#include <charconv>
#include <cmath>
#include <cstdio>

#include "base/core/json_library.h"
#include "base/text/utf8.h"

namespace zarn::gofmt {

namespace {

constexpr char kHex[] = "0123456789abcdef";


// A close approximation of the printable-rune table: controls, the C1 range,
// separators other than the space, surrogates and non-characters are not.
bool IsPrint(char32_t r) {
  if (r < 0x20 || r == 0x7f) return false;
  if (r >= 0x80 && r < 0xa0) return false;
  if (r == 0xa0 || r == 0xad || r == 0x1680) return false;
  if (r >= 0x2000 && r <= 0x200f) return false;
  if (r == 0x202f) return false;
  // Line and paragraph separators, direction controls and invisible joiners would alter how a
  // message is laid out without being seen, so they are escaped.
  if (r == 0x2028 || r == 0x2029 || (r >= 0x202a && r <= 0x202e) || r == 0x205f || (r >= 0x2060 && r <= 0x206f))
    return false;
  if (r == 0x3000 || r == 0xfeff || (r >= 0xfff9 && r <= 0xfffb) || r == 0xfffe || r == 0xffff) return false;
  if (r >= 0xe000 && r <= 0xf8ff) return false;
  if (r >= 0xf0000) return false;
  return true;
}

// The escaped form of a rune inside quotes: the quote itself and the
// backslash get a backslash, control characters their short escapes, other
// non-printable runes \x, \u or \U forms.
void AppendEscapedRune(std::string& out, char32_t r, char quote) {
  // The quote and the backslash are printable, so this test has to precede IsPrint, or they would
  // go out bare and break the quoted text.
  if (r == static_cast<char32_t>(quote) || r == '\\') {
    out += '\\';
    out += static_cast<char>(r);
    return;
  }
  if (IsPrint(r)) {
    text::AppendRune(out, r);
    return;
  }
  switch (r) {
    case '\a': out += "\\a"; return;
    case '\b': out += "\\b"; return;
    case '\f': out += "\\f"; return;
    case '\n': out += "\\n"; return;
    case '\r': out += "\\r"; return;
    case '\t': out += "\\t"; return;
    case '\v': out += "\\v"; return;
    default: break;
  }
  char buf[16];
  if (r < 0x20 || r == 0x7f) {
    std::snprintf(buf, sizeof buf, "\\x%02x", static_cast<unsigned>(r));
  } else if (r < 0x10000) {
    std::snprintf(buf, sizeof buf, "\\u%04x", static_cast<unsigned>(r));
  } else {
    std::snprintf(buf, sizeof buf, "\\U%08x", static_cast<unsigned>(r));
  }
  out += buf;
}

// Without a precision, std::to_chars gives the shortest digits that read back as the same double.
// The buffer bounds what may be asked: FormatFloatV wants the fixed form only for exponents -4 to
// 5, while 1e300 written out in full would not fit.
std::string FloatDigits(double v, std::chars_format f) {
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, v, f);
  return std::string(buf, r.ptr);
}

// json and ordered_json are distinct types, so a template serves both. It recurses for nested
// arrays and objects. Texts stay unquoted, so ["a b"] and ["a","b"] both give [a b].
template <class J>
std::string FormatVImpl(const J& v) {
  switch (v.type()) {
    case nlohmann::json::value_t::null:
    case nlohmann::json::value_t::discarded:
      return "<nil>";
    case nlohmann::json::value_t::boolean:
      return v.template get<bool>() ? "true" : "false";
    // Integers are printed from their own 64-bit type and not through double, so 9007199254740993
    // keeps its last digit.
    case nlohmann::json::value_t::number_integer:
      return std::to_string(v.template get<int64_t>());
    case nlohmann::json::value_t::number_unsigned:
      return std::to_string(v.template get<uint64_t>());
    case nlohmann::json::value_t::number_float:
      return FormatFloatV(v.template get<double>());
    case nlohmann::json::value_t::string:
      return v.template get<std::string>();
    case nlohmann::json::value_t::array: {
      std::string s = "[";
      bool first = true;
      for (const auto& e : v) {
        if (!first) s += ' ';
        first = false;
        s += FormatVImpl(e);
      }
      return s + "]";
    }
    case nlohmann::json::value_t::object: {
      // Pointers spare a copy of each nested value and stay valid because v is not changed here.
      // The sort matters for ordered_json, which iterates in insertion order: {"b":1,"a":2} gives
      // map[a:2 b:1].
      std::vector<std::pair<std::string, const J*>> items;
      for (auto it = v.begin(); it != v.end(); ++it) items.emplace_back(it.key(), &it.value());
      std::sort(items.begin(), items.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
      std::string s = "map[";
      bool first = true;
      for (const auto& [k, e] : items) {
        if (!first) s += ' ';
        first = false;
        s += k;
        s += ':';
        s += FormatVImpl(*e);
      }
      return s + "]";
    }
    case nlohmann::json::value_t::binary:
      return "[]";
  }
  return "";
}

std::string Fraction(int64_t nanos) {
  // Zero has to leave early, since stripping its zeros would leave a lone dot. Otherwise the
  // stripping stops at a non-zero digit: 120000000 goes from .120000000 to .12. Expects nanos from
  // 0 to 999999999.
  if (nanos == 0) return "";
  char buf[16];
  std::snprintf(buf, sizeof buf, ".%09lld", static_cast<long long>(nanos));
  std::string s = buf;
  while (s.back() == '0') s.pop_back();
  return s;
}

std::string FormatTime(std::chrono::system_clock::time_point t, std::chrono::seconds offset, bool nano) {
  using namespace std::chrono;
  // Adding the offset first and then splitting the sum as if it were UTC gives the local clock
  // reading.
  auto ns = duration_cast<nanoseconds>(t.time_since_epoch()) + duration_cast<nanoseconds>(offset);
  // floor, unlike a truncating cast, keeps the remainder non-negative before 1970: -1 ns splits
  // into second -1 and 999999999 ns, which is the range Fraction needs.
  auto secs = floor<seconds>(ns);
  int64_t frac = (ns - secs).count();
  auto days = floor<std::chrono::days>(secs);
  year_month_day ymd{sys_days(days)};
  hh_mm_ss hms{secs - days};
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04d-%02u-%02uT%02lld:%02lld:%02lld", static_cast<int>(ymd.year()),
                static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                static_cast<long long>(hms.hours().count()), static_cast<long long>(hms.minutes().count()),
                static_cast<long long>(hms.seconds().count()));
  std::string s = buf;
  if (nano) s += Fraction(frac);
  if (offset.count() == 0) return s + "Z";
  int64_t off = offset.count();
  char sign = off < 0 ? '-' : '+';
  // The sign is taken off before dividing, so an offset of -19800 prints as -05:30 and not as two
  // negative numbers.
  off = off < 0 ? -off : off;
  std::snprintf(buf, sizeof buf, "%c%02lld:%02lld", sign, static_cast<long long>(off / 3600),
                static_cast<long long>((off % 3600) / 60));
  return s + buf;
}

// Leading decimal digits of v as text, with the given precision of a
// fraction in units (for the Duration form).
std::string FmtFrac(uint64_t v, int prec, uint64_t* rest) {
  // Digits come off the low end of v, and print turns on at the first non-zero one, which drops
  // trailing zeros. For v = 1500 and prec = 3 the digits 0, 0, 5 give ".5" and a rest of 1. If all
  // are zero the text is empty, without a dot.
  std::string digits;
  bool print = false;
  for (int i = 0; i < prec; ++i) {
    uint64_t digit = v % 10;
    print = print || digit != 0;
    if (print) digits.insert(digits.begin(), static_cast<char>('0' + digit));
    v /= 10;
  }
  *rest = v;
  if (print) digits.insert(digits.begin(), '.');
  return digits;
}

}  // namespace

std::string Quote(std::string_view s) {
  std::string out = "\"";
  size_t i = 0;
  while (i < s.size()) {
    char32_t r = 0;
    size_t n = text::DecodeRune(s, i, &r);
    // A length of 0 is taken as a byte that does not decode. Just that byte is written in hex and
    // decoding resumes at the next one, so the loop moves on even through broken text.
    if (n == 0) {
      auto b = static_cast<unsigned char>(s[i]);
      out += "\\x";
      out += kHex[b >> 4];
      out += kHex[b & 15];
      ++i;
      continue;
    }
    if (r != '"' && r != '\\' && IsPrint(r)) {
      out.append(s.substr(i, n));
    } else {
      AppendEscapedRune(out, r, '"');
    }
    i += n;
  }
  out += '"';
  return out;
}

std::string QuoteRune(char32_t r) {
  // UTF-8 cannot encode surrogates or values past U+10FFFF, so they are swapped before anything is
  // appended.
  if (r > 0x10FFFF || (r >= 0xD800 && r <= 0xDFFF)) r = text::kReplacementChar;
  std::string out = "'";
  if (r != '\'' && r != '\\' && IsPrint(r)) {
    text::AppendRune(out, r);
  } else {
    AppendEscapedRune(out, r, '\'');
  }
  return out + "'";
}

std::string FormatFloatV(double v) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v > 0 ? "+Inf" : "-Inf";
  // 0 and -0 compare equal, so only the sign bit tells them apart.
  if (v == 0) return std::signbit(v) ? "-0" : "0";
  // Decide by the decimal exponent of the shortest digits.
  std::string sci = FloatDigits(v, std::chars_format::scientific);
  // For 1e6 the text is 1e+06 and atoi reads 6, so that text is returned; 123456 has exponent 5
  // and takes the fixed form. NaN and the infinities must have returned above, as their text has
  // no 'e' followed by an exponent.
  int exp = std::atoi(sci.c_str() + sci.find('e') + 1);
  if (exp < -4 || exp >= 6) return sci;
  return FloatDigits(v, std::chars_format::fixed);
}

std::string PadRight(std::string_view s, size_t width) {
  std::string out(s);
  // Counts runes, not display columns: a wide character counts as one, so two of them at width 4
  // get two spaces.
  for (size_t n = text::RuneCount(s); n < width; ++n) out += ' ';
  return out;
}

std::string FormatList(const std::vector<std::string>& items) {
  std::string s = "[";
  for (size_t i = 0; i < items.size(); ++i) {
    if (i) s += ' ';
    s += items[i];
  }
  return s + "]";
}

std::string FormatV(const nlohmann::json& v) { return FormatVImpl(v); }
std::string FormatV(const nlohmann::ordered_json& v) { return FormatVImpl(v); }

std::string TypeName(const nlohmann::json& v) {
  switch (v.type()) {
    case nlohmann::json::value_t::string: return "string";
    case nlohmann::json::value_t::boolean: return "bool";
    // Integers report float64 as well, although FormatV prints them as integers.
    case nlohmann::json::value_t::number_integer:
    case nlohmann::json::value_t::number_unsigned:
    case nlohmann::json::value_t::number_float: return "float64";
    case nlohmann::json::value_t::array: return "[]interface {}";
    case nlohmann::json::value_t::object: return "map[string]interface {}";
    default: return "<nil>";
  }
}

std::string Duration(std::chrono::nanoseconds d) {
  int64_t n = d.count();
  bool neg = n < 0;
  // Negating the smallest int64 directly would overflow. Adding 1 first stays in range, and the 1
  // is given back in unsigned arithmetic, which yields 2^63.
  uint64_t u = neg ? static_cast<uint64_t>(-(n + 1)) + 1 : static_cast<uint64_t>(n);
  std::string out;
  if (u < 1000000000ULL) {
    // Below one second: ns, µs or ms with a fraction.
    int prec = 0;
    std::string unit;
    if (u == 0) return "0s";
    if (u < 1000ULL) {
      unit = "ns";
    } else if (u < 1000000ULL) {
      prec = 3;
      unit = "\xc2\xb5s";
    } else {
      prec = 6;
      unit = "ms";
    }
    uint64_t rest = 0;
    // For 1500 ns, prec is 3, so the fraction is ".5", rest is 1 and the result reads 1.5µs.
    std::string frac = FmtFrac(u, prec, &rest);
    out = std::to_string(rest) + frac + unit;
  } else {
    uint64_t rest = 0;
    std::string frac = FmtFrac(u, 9, &rest);
    // For 7384.5 s, rest is 7384: 4 seconds remain, mins_total is 123, and that splits into 3
    // minutes and 2 hours, giving 2h3m4.5s. Larger units are put in front, and zero minutes still
    // show once there are hours, as in 1h0m0s.
    uint64_t secs = rest % 60;
    uint64_t mins_total = rest / 60;
    out = std::to_string(secs) + frac + "s";
    if (mins_total > 0) {
      uint64_t mins = mins_total % 60;
      uint64_t hours = mins_total / 60;
      out = std::to_string(mins) + "m" + out;
      if (hours > 0) out = std::to_string(hours) + "h" + out;
    }
  }
  return neg ? "-" + out : out;
}

std::string RFC3339(std::chrono::system_clock::time_point t, std::chrono::seconds offset) {
  return FormatTime(t, offset, false);
}

std::string RFC3339Nano(std::chrono::system_clock::time_point t, std::chrono::seconds offset) {
  return FormatTime(t, offset, true);
}

Result<std::chrono::system_clock::time_point> ParseRFC3339(std::string_view s) {
  using namespace std::chrono;
  auto bad = [&] { return Fail("parsing time " + Quote(s) + " as \"2006-01-02T15:04:05Z07:00\": cannot parse"); };
  // Reads exactly len digits at pos. Signs, blanks and a field running past the end fail, and *out
  // is written only on success.
  auto num = [&](size_t pos, size_t len, int* out) {
    if (pos + len > s.size()) return false;
    int v = 0;
    for (size_t i = pos; i < pos + len; ++i) {
      if (s[i] < '0' || s[i] > '9') return false;
      v = v * 10 + (s[i] - '0');
    }
    *out = v;
    return true;
  };
  int Y, M, D, h, m, sec;
  // The length test comes first because the fixed positions up to s[16] are read without a check
  // of their own. 20 is the 19 characters of date and time plus at least a one-letter zone.
  if (s.size() < 20 || !num(0, 4, &Y) || s[4] != '-' || !num(5, 2, &M) || s[7] != '-' || !num(8, 2, &D) ||
      (s[10] != 'T' && s[10] != 't') || !num(11, 2, &h) || s[13] != ':' || !num(14, 2, &m) || s[16] != ':' ||
      !num(17, 2, &sec)) {
    return bad();
  }
  size_t i = 19;
  int64_t nanos = 0;
  if (i < s.size() && s[i] == '.') {
    ++i;
    int digits = 0;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
      // Digits past the ninth are consumed but dropped, so a finer fraction is cut to nanoseconds
      // and not refused.
      if (digits < 9) {
        nanos = nanos * 10 + (s[i] - '0');
        ++digits;
      }
      ++i;
    }
    if (digits == 0) return bad();
    // Scales a short fraction to nanoseconds: .5 is read as 5 with one digit and grows to
    // 500000000.
    for (; digits < 9; ++digits) nanos *= 10;
  }
  int64_t off = 0;
  if (i < s.size() && (s[i] == 'Z' || s[i] == 'z')) {
    ++i;
  } else if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
    int oh, om;
    if (!num(i + 1, 2, &oh) || i + 3 >= s.size() || s[i + 3] != ':' || !num(i + 4, 2, &om)) return bad();
    off = (oh * 3600 + om * 60) * (s[i] == '-' ? -1 : 1);
    i += 6;
  } else {
    return bad();
  }
  if (i != s.size()) return bad();
  year_month_day ymd{year(Y), month(static_cast<unsigned>(M)), day(static_cast<unsigned>(D))};
  // ok() refuses dates the calendar lacks, such as 30 February. A leap second written as 60 is
  // refused too.
  if (!ymd.ok() || h > 23 || m > 59 || sec > 59) return bad();
  // The text holds local time, so the offset is subtracted to reach UTC: 16:45:01+08:00 becomes
  // 08:45:01Z.
  auto tp = sys_days(ymd) + hours(h) + minutes(m) + seconds(sec) - seconds(off);
  return time_point_cast<system_clock::duration>(tp + nanoseconds(nanos));
}


Result<std::chrono::nanoseconds> ParseDuration(std::string_view s) {
  // s is eaten from the front while parsing, so the errors need a copy of the whole text.
  const std::string orig(s);
  auto invalid = [&] { return Fail("time: invalid duration " + Quote(orig)); };
  bool neg = false;
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) {
    neg = s[0] == '-';
    s.remove_prefix(1);
  }
  if (s == "0") return std::chrono::nanoseconds(0);
  if (s.empty()) return invalid();
  constexpr uint64_t kMax = uint64_t{1} << 63;  // one past the largest positive duration
  uint64_t total = 0;
  while (!s.empty()) {
    if (!(s[0] == '.' || (s[0] >= '0' && s[0] <= '9'))) return invalid();
    // The whole part.
    uint64_t v = 0;
    size_t i = 0;
    for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i) {
      // Tested before multiplying, so v * 10 plus a digit cannot wrap around uint64_t and slip
      // past the check after it.
      if (v > (kMax - 1) / 10) return invalid();
      v = v * 10 + static_cast<uint64_t>(s[i] - '0');
      if (v > kMax) return invalid();
    }
    bool pre = i > 0;
    s.remove_prefix(i);
    // The fraction, kept as digits over a power of ten.
    uint64_t f = 0;
    double scale = 1;
    bool post = false;
    if (!s.empty() && s[0] == '.') {
      s.remove_prefix(1);
      size_t j = 0;
      bool overflow = false;
      for (; j < s.size() && s[j] >= '0' && s[j] <= '9'; ++j) {
        // Once f is full, further digits are still stepped over, or they would be read as the
        // start of the unit.
        if (overflow) continue;
        if (f > (kMax - 1) / 10) {
          overflow = true;  // later digits cannot matter
          continue;
        }
        f = f * 10 + static_cast<uint64_t>(s[j] - '0');
        scale *= 10;
      }
      post = j > 0;
      s.remove_prefix(j);
    }
    // A dot needs a digit on at least one side: ".5s" and "1.s" pass, ".s" does not.
    if (!pre && !post) return invalid();
    // The unit runs to the next digit or dot, so "1h30m" yields "h" and then "m". A blank or a
    // sign in the middle lands in the unit and is reported as an unknown one.
    size_t u = 0;
    while (u < s.size() && s[u] != '.' && !(s[u] >= '0' && s[u] <= '9')) ++u;
    std::string_view unit = s.substr(0, u);
    s.remove_prefix(u);
    if (unit.empty()) return Fail("time: missing unit in duration " + Quote(orig));
    uint64_t per = 0;
    if (unit == "ns") per = 1;
    else if (unit == "us" || unit == "\u00b5s" || unit == "\u03bcs") per = 1000;
    else if (unit == "ms") per = 1000000;
    else if (unit == "s") per = 1000000000ULL;
    else if (unit == "m") per = 60ULL * 1000000000ULL;
    else if (unit == "h") per = 3600ULL * 1000000000ULL;
    else return Fail("time: unknown unit " + Quote(unit) + " in duration " + Quote(orig));
    // Dividing the limit avoids an overflowing product. For hours kMax / per is 2562047, so
    // 9999999999h stops here.
    if (v > kMax / per) return invalid();
    v *= per;
    if (f > 0) {
      // For "1.5h", v is already one hour in nanoseconds, f is 5 and scale is 10, which adds half
      // an hour. The cast drops any part of a nanosecond.
      v += static_cast<uint64_t>(static_cast<double>(f) * (static_cast<double>(per) / scale));
      if (v > kMax) return invalid();
    }
    total += v;
    if (total > kMax) return invalid();
  }
  // A positive 2^63 has no int64_t form, so it is refused.
  if (!neg && total > kMax - 1) return invalid();
  int64_t out = total == kMax ? INT64_MIN : static_cast<int64_t>(total);
  return std::chrono::nanoseconds(neg ? -out : out);
}

}  // namespace zarn::gofmt
