/*
 * Turns JSON text into nlohmann values and back. Reading goes from ParseImpl to Scan, which calls
 * Builder once per token; writing goes from WriteImpl to Writer, which appends to one string
 * through AppendString and FormatFloat. Both are templates, so the sorted and the
 * insertion-ordered value types share the same code. A number out of range and a float that is not
 * finite don't stop the work: the first one is remembered, null takes its place, and the caller
 * decides at the end.
 */
#include "base/jsonx/json.h"

#include <clocale>
#include <cstdlib>
#include <charconv>
#include <cmath>
#include <optional>
#include <vector>

#include "base/core/json_library.h"
#include "base/gofmt/gofmt.h"
#include "base/jsonx/scan.h"
#include "base/jsonx/walk.h"
#include "base/text/utf8.h"

namespace zarn::jsonx {

namespace {

constexpr char kHex[] = "0123456789abcdef";


// Writes a value without recursion: the containers still open are a stack
// of iterators, so a value nested as deep as Parse takes (10,000 levels) is
// written on a thread with a small stack, as a fan-out's helpers have.
template <class J>
class Writer {
 public:
  Writer(std::string& out, const WriteOptions& o) : out_(out), o_(o) {}

  // Each round either opens a container and moves to its first member, or writes a scalar, closes
  // every container that ends there and moves to the next member. For [1,[2]] it opens, writes 1
  // and a comma, opens again, writes 2, then closes both and returns.
  void Value(const J& root) {
    std::vector<Open> open;
    const J* v = &root;
    for (;;) {
      // Empty containers go to Scalar, so a container on the stack has at least one member and its
      // iterator can be dereferenced.
      if ((v->is_array() || v->is_object()) && !v->empty()) {
        if (open.empty()) open.reserve(16);
        open.push_back({v->cbegin(), v->cend(), v->is_object()});
        out_ += open.back().object ? '{' : '[';
      } else {
        Scalar(*v);
        // Every container whose last member this was is closed.
        while (!open.empty() && ++open.back().it == open.back().end) {
          // The closing bracket lines up with the line that opened the container, one level less
          // than its members.
          Newline(open.size() - 1);
          out_ += open.back().object ? '}' : ']';
          open.pop_back();
        }
        // An empty stack means the root itself has just been finished.
        if (open.empty()) return;
        out_ += ',';
      }
      // The member the innermost open container is at.
      const Open& top = open.back();
      Newline(open.size());
      if (top.object) {
        AppendString(out_, top.it.key(), o_.escape_html);
        out_ += o_.indent > 0 ? ": " : ":";
      }
      // Points into the caller's value, not at a copy, so that value must not change while it is
      // being written.
      v = &*top.it;
    }
  }

  const std::string& bad() const { return bad_; }

 private:
  // A container being written, at the member `it`.
  struct Open {
    typename J::const_iterator it, end;
    bool object;
  };

  // Anything but a container with members.
  void Scalar(const J& v) {
    // Discarded and binary values have no JSON form and are written as null, without being
    // recorded in bad_.
    switch (v.type()) {
      case nlohmann::json::value_t::null:
      case nlohmann::json::value_t::discarded:
      case nlohmann::json::value_t::binary:
        out_ += "null";
        return;
      case nlohmann::json::value_t::boolean:
        out_ += v.template get<bool>() ? "true" : "false";
        return;
      case nlohmann::json::value_t::number_integer:
        out_ += std::to_string(v.template get<int64_t>());
        return;
      case nlohmann::json::value_t::number_unsigned:
        out_ += std::to_string(v.template get<uint64_t>());
        return;
      case nlohmann::json::value_t::number_float: {
        double d = v.template get<double>();
        if (!std::isfinite(d)) {
          // Only the first such value is kept, so Encode names the first one in document order.
          if (bad_.empty()) bad_ = std::isnan(d) ? "NaN" : (d > 0 ? "+Inf" : "-Inf");
          out_ += "null";
          return;
        }
        out_ += FormatFloat(d);
        return;
      }
      case nlohmann::json::value_t::string:
        AppendString(out_, v.template get_ref<const std::string&>(), o_.escape_html);
        return;
      case nlohmann::json::value_t::array:
        out_ += "[]";
        return;
      case nlohmann::json::value_t::object:
        out_ += "{}";
        return;
    }
  }

  void Newline(size_t depth) {
    // Compact output has no line breaks at all, which lets Value call this without checking the
    // indent.
    if (o_.indent <= 0) return;
    out_ += '\n';
    out_.append(depth * static_cast<size_t>(o_.indent), ' ');
  }
  std::string& out_;
  // Held by reference, as the output string is: both must outlive the writer.
  const WriteOptions& o_;
  std::string bad_;
};

template <class J>
std::string WriteImpl(const J& v, const WriteOptions& opts, std::string* bad) {
  std::string out;
  Writer<J> w(out, opts);
  w.Value(v);
  if (opts.trailing_newline) out += '\n';
  if (bad) *bad = w.bad();
  return out;
}

// The value of four hex digits (already checked by the scanner).
char32_t Hex4(std::string_view s) {
  char32_t v = 0;
  for (int i = 0; i < 4; ++i) {
    char c = s[static_cast<size_t>(i)];
    // Setting bit 0x20 folds upper case to lower, so 'A' and 'a' both give 10; "00e9" adds up to
    // 233.
    v = v * 16 + static_cast<char32_t>(internal::IsDigit(c) ? c - '0' : (c | 0x20) - 'a' + 10);
  }
  return v;
}

// Builds a value from the scanner's events, without recursion: the chain of
// open containers is a stack of pointers, which stay valid because a
// container gains no member while a child of it is open.
template <class J>
class Builder {
 public:
  explicit Builder(std::string_view t) : t_(t) {}

  void BeginObject(size_t) { Open(J::object()); }
  void BeginArray(size_t) { Open(J::array()); }
  void EndObject(size_t) { open_.pop_back(); }
  void EndArray(size_t) { open_.pop_back(); }
  // The key waits here until its value arrives and Slot uses it. A nested object may overwrite it
  // freely, because the outer member was already created when that object was opened.
  void Key(size_t b, size_t e, bool escaped) { Text(b, e, escaped, &key_); }
  void String(size_t b, size_t e, bool escaped) {
    std::string s;
    Text(b, e, escaped, &s);
    Put(J(std::move(s)));
  }
  void Literal(LiteralKind k, size_t, size_t) {
    if (k == LiteralKind::kNull) {
      Put(J(nullptr));
    } else {
      Put(J(k == LiteralKind::kTrue));
    }
  }
  void Number(size_t b, size_t e) {
    std::string_view s = t_.substr(b, e - b);
    const NumberValue n = ClassifyNumber(s);
    switch (n.kind) {
      case NumberValue::kInt: return Put(J(n.i));
      case NumberValue::kUint: return Put(J(n.u));
      case NumberValue::kFloat: return Put(J(n.d));
      case NumberValue::kOutOfRange: break;
    }
    // The null keeps the structure whole so that scanning can go on, and a syntax error further
    // along is still found.
    if (!range_error_) range_error_ = NumberRangeError(s);
    Put(J(nullptr));
  }

  // Moves the root out, so it is meant for one call after the scan has ended.
  J Take() { return std::move(root_); }
  Error& range_error() { return range_error_; }

 private:
  void Text(size_t b, size_t e, bool escaped, std::string* out) {
    // The range b to e includes both quotes; they are dropped here.
    StringText(t_.substr(b + 1, e - b - 2), escaped, out);
  }
  J* Slot() {
    if (open_.empty()) return &root_;
    J* top = open_.back();
    // A repeated key finds the existing member, so the later value replaces the earlier one in its
    // place: {"a":1,"b":2,"a":3} becomes {"a":3,"b":2} when order is kept.
    if (top->is_object()) return &(*top)[key_];
    top->push_back(J());
    return &top->back();
  }
  void Put(J v) { *Slot() = std::move(v); }
  void Open(J v) {
    // The slot must be found before the push, since Slot looks at the innermost open container,
    // which here is still the parent.
    J* slot = Slot();
    *slot = std::move(v);
    open_.push_back(slot);
  }

  std::string_view t_;
  J root_;
  std::vector<J*> open_;
  std::string key_;
  Error range_error_;
};

template <class J>
Result<J> ParseImpl(std::string_view text) {
  try {
    Builder<J> b(text);
    if (Error e = Scan(text, ScanOptions{}, b)) return Fail(std::move(e));
    // Looked at only after the scan succeeded, so a syntax error anywhere wins over a number out
    // of range.
    if (b.range_error()) return Fail(std::move(b.range_error()));
    return b.Take();
  } catch (const std::exception& e) {
    // Only an allocation failure can get here.
    return Fail(std::string("json: ") + e.what());
  }
}

// The shortest digits of a float ("d.ddde±x" from the scientific form),
// laid out plain for 1e-6 <= |x| < 1e21 (and zero), else as the exponent
// form with a one-digit negative exponent left unpadded.
std::string Layout(std::string_view sci, bool plain) {
  if (!plain) {
    std::string s(sci);
    size_t n = s.size();
    // to_chars writes at least two exponent digits, so "1e-07" loses its zero and becomes "1e-7",
    // while "1e-10" and "1e+21" stay as they are.
    if (n >= 4 && s[n - 4] == 'e' && s[n - 3] == '-' && s[n - 2] == '0') s.erase(n - 2, 1);
    return s;
  }
  std::string out;
  if (!sci.empty() && sci[0] == '-') {
    out += '-';
    sci.remove_prefix(1);
  }
  size_t epos = sci.find('e');
  std::string digits;
  for (char c : sci.substr(0, epos)) {
    if (c != '.') digits += c;
  }
  int exp = 0;
  std::string_view es = sci.substr(epos + 1);
  // from_chars does not accept a leading plus sign.
  if (!es.empty() && es[0] == '+') es.remove_prefix(1);
  std::from_chars(es.data(), es.data() + es.size(), exp);
  if (digits == "0") return out + "0";
  // "1.5e-05" has the digits 15 and exponent -5: four zeros follow the point, giving "0.000015".
  if (exp < 0) {
    out += "0.";
    out.append(static_cast<size_t>(-exp - 1), '0');
    return out + digits;
  }
  // The number of digits before the point. "1.25e+02" needs three and has three, giving "125";
  // "1e+20" is padded with twenty zeros; "1.5e+00" needs one and goes on to be split as "1.5".
  size_t int_len = static_cast<size_t>(exp) + 1;
  if (digits.size() <= int_len) {
    out += digits;
    out.append(int_len - digits.size(), '0');
    return out;
  }
  out += digits.substr(0, int_len);
  out += '.';
  out += digits.substr(int_len);
  return out;
}

template <class F>
std::string FormatShortest(F v) {
  // Ample room: the shortest scientific form of a double has at most 17 digits besides its sign,
  // point and exponent.
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  F a = std::fabs(v);
  // The bounds are rounded to F, so a float 1e-6f equals its bound and is laid out plain.
  bool plain = a == 0 || (a >= F(1e-6) && a < F(1e21));
  return Layout(std::string_view(buf, static_cast<size_t>(r.ptr - buf)), plain);
}

}  // namespace

void AppendString(std::string& out, std::string_view s, bool escape_html) {
  out += '"';
  size_t i = 0;
  while (i < s.size()) {
    // A run of bytes written as they are goes out in one piece.
    size_t run = i;
    if constexpr (internal::kWordScan) {
      using namespace internal;
      // Takes only whole words that lie inside the text; the byte loop below handles the last few
      // bytes, and stops at once where a word has already shown a byte to look at.
      for (; run + 8 <= s.size(); run += 8) {
        const uint64_t w = LoadWord(s.data() + run);
        // Marks control characters, non-ASCII bytes, quotes and backslashes. DEL is not marked and
        // is written as it is.
        uint64_t stop = BytesBelow(w, 0x20) | (w & kHighBits) | BytesEqual(w, '"') | BytesEqual(w, '\\');
        if (escape_html) stop |= BytesEqual(w, '<') | BytesEqual(w, '>') | BytesEqual(w, '&');
        if (stop) {
          run += FirstByte(stop);
          break;
        }
      }
    }
    while (run < s.size()) {
      auto c = static_cast<unsigned char>(s[run]);
      if (c < 0x20 || c >= 0x80 || c == '"' || c == '\\' || (escape_html && (c == '<' || c == '>' || c == '&'))) break;
      ++run;
    }
    if (run > i) {
      out.append(s.data() + i, run - i);
      i = run;
      continue;
    }
    auto b = static_cast<unsigned char>(s[i]);
    if (b < 0x80) {
      switch (b) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        default:
          if (b < 0x20 || (escape_html && (b == '<' || b == '>' || b == '&'))) {
            out += "\\u00";
            out += kHex[b >> 4];
            out += kHex[b & 15];
          } else {
            out += static_cast<char>(b);
          }
      }
      ++i;
      continue;
    }
    char32_t cp = 0;
    size_t n = text::DecodeRune(s, i, &cp);
    // Only one byte is passed over, so two bad bytes in a row give two replacement escapes, and a
    // valid character after them is still read.
    if (n == 0) {
      out += "\\ufffd";
      ++i;
      continue;
    }
    // The line and paragraph separators are escaped whatever escape_html says.
    if (cp == 0x2028 || cp == 0x2029) {
      out += cp == 0x2028 ? "\\u2028" : "\\u2029";
    } else {
      out.append(s.substr(i, n));
    }
    i += n;
  }
  out += '"';
}

std::string FormatFloat(double v) { return FormatShortest(v); }

// Goes through the float overload for its digits: 0.1f gives "0.1", where widening it to double
// first would give "0.10000000149011612".
std::string FormatFloat32(float v) { return FormatShortest(v); }

std::optional<double> ParseDouble(std::string_view s) {
  double d = 0;
  auto r = std::from_chars(s.data(), s.data() + s.size(), d);
  // The whole text must be used up, so "1x" is refused. Empty text passes this check but is
  // refused below as an invalid argument.
  if (r.ptr != s.data() + s.size()) return std::nullopt;
  if (r.ec == std::errc()) return d;
  if (r.ec != std::errc::result_out_of_range) return std::nullopt;
  // Out of range: beyond the largest double is an error, below the smallest
  // one reads as zero.
  static locale_t c_locale = newlocale(LC_ALL_MASK, "C", nullptr);
  // strtod_l needs a terminated string, which a view doesn't promise. The "C" locale fixes the
  // point as decimal separator whatever the process locale is.
  std::string z(s);
  d = strtod_l(z.c_str(), nullptr, c_locale);
  if (std::isinf(d)) return std::nullopt;
  return d;
}

std::string QuoteByte(unsigned char c) { return gofmt::QuoteRune(c); }

// Expects the inside of a string the scanner has accepted: the byte after a backslash and the four
// digits after a 'u' are read without checks of their own. The text already in out is discarded.
void Unquote(std::string_view s, std::string* out) {
  out->clear();
  out->reserve(s.size());
  size_t k = 0;
  while (k < s.size()) {
    auto c = static_cast<unsigned char>(s[k]);
    if (c == '\\') {
      char e = s[k + 1];
      k += 2;
      switch (e) {
        case 'b': *out += '\b'; break;
        case 'f': *out += '\f'; break;
        case 'n': *out += '\n'; break;
        case 'r': *out += '\r'; break;
        case 't': *out += '\t'; break;
        case 'u': {
          char32_t cp = Hex4(s.substr(k, 4));
          k += 4;
          if (cp >= 0xD800 && cp < 0xDC00 && k + 6 <= s.size() && s[k] == '\\' && s[k + 1] == 'u') {
            // A surrogate pair makes one code point.
            char32_t lo = Hex4(s.substr(k + 2, 4));
            if (lo >= 0xDC00 && lo < 0xE000) {
              cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
              k += 6;
            }
          }
          // A lone half of a pair is written as U+FFFD.
          text::AppendRune(*out, cp);
          break;
        }
        // A quote, a backslash and a slash stand for themselves.
        default: *out += e;
      }
      continue;
    }
    if (c < 0x80) {
      // A run of plain bytes goes in at once.
      uint64_t high = 0;
      size_t stop = internal::QuoteOrBackslash(s, k, &high);
      // When the run may hold non-ASCII bytes it is walked again and cut at the first of them, so
      // that DecodeRune checks it. The walk starts at k + 1 because the byte at k is known to be
      // plain, which also means progress in every round.
      if (high != 0) {
        const size_t run = stop;
        for (stop = k + 1; stop < run && static_cast<unsigned char>(s[stop]) < 0x80;) ++stop;
      }
      out->append(s.data() + k, stop - k);
      k = stop;
      continue;
    }
    char32_t cp;
    size_t len = text::DecodeRune(s, k, &cp);
    if (len == 0) {
      *out += text::kReplacementUTF8;
      ++k;
    } else {
      out->append(s.substr(k, len));
      k += len;
    }
  }
}

std::string Write(const nlohmann::json& v, const WriteOptions& opts) { return WriteImpl(v, opts, nullptr); }
std::string Write(const nlohmann::ordered_json& v, const WriteOptions& opts) { return WriteImpl(v, opts, nullptr); }

Result<std::string> Encode(const nlohmann::ordered_json& v, const WriteOptions& opts) {
  std::string bad;
  std::string out = WriteImpl(v, opts, &bad);
  // The text is complete by now, with null in place of the bad value, and is dropped in favour of
  // the error.
  if (!bad.empty()) return Fail("json: unsupported value: " + bad);
  return out;
}

std::string Marshal(const nlohmann::json& v) { return Write(v, {.indent = 0, .escape_html = true, .trailing_newline = false}); }
std::string Marshal(const nlohmann::ordered_json& v) {
  return Write(v, {.indent = 0, .escape_html = true, .trailing_newline = false});
}

Result<nlohmann::json> Parse(std::string_view text) { return ParseImpl<nlohmann::json>(text); }
Result<nlohmann::ordered_json> ParseOrdered(std::string_view text) { return ParseImpl<nlohmann::ordered_json>(text); }

}  // namespace zarn::jsonx
