/*
 * Decodes, encodes and repairs UTF-8 around one strict decoder. The functions that walk a text
 * call it at each position and advance by the length it returns; on 0 they move a single byte or,
 * when validating, stop. That shared step makes counting, splitting and replacing agree on where
 * characters begin. Lower-casing also uses a C library locale, created once and then reused.
 */
#include "base/text/utf8.h"

#include <locale.h>
#include <wctype.h>

namespace zarn::text {

// Needs i < s.size(), since the first byte is read unchecked. On a return of 0, *cp is left as it
// was.
size_t DecodeRune(std::string_view s, size_t i, char32_t* cp) {
  auto b0 = static_cast<unsigned char>(s[i]);
  // Gives the six payload bits of the byte k places on, or -1 when it is past the end or not a
  // continuation byte.
  auto cont = [&](size_t k) -> int {
    if (i + k >= s.size()) return -1;
    auto b = static_cast<unsigned char>(s[i + k]);
    return (b & 0xC0) == 0x80 ? (b & 0x3F) : -1;
  };
  if (b0 < 0x80) {
    *cp = b0;
    return 1;
  }
  // 0xC0 and 0xC1 are left out because they could only start overlong forms of ASCII.
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    int c1 = cont(1);
    if (c1 < 0) return 0;
    *cp = ((b0 & 0x1F) << 6) | c1;
    return 2;
  }
  if (b0 >= 0xE0 && b0 <= 0xEF) {
    int c1 = cont(1), c2 = cont(2);
    if (c1 < 0 || c2 < 0) return 0;
    // E4 B8 AD gives 0x4000 | 0xE00 | 0x2D = 0x4E2D. The range test must follow, as the lead byte
    // alone can't rule out overlong forms or surrogates.
    char32_t v = ((b0 & 0x0F) << 12) | (c1 << 6) | c2;
    if (v < 0x800 || (v >= 0xD800 && v <= 0xDFFF)) return 0;
    *cp = v;
    return 3;
  }
  if (b0 >= 0xF0 && b0 <= 0xF4) {
    int c1 = cont(1), c2 = cont(2), c3 = cont(3);
    if (c1 < 0 || c2 < 0 || c3 < 0) return 0;
    char32_t v = ((b0 & 0x07) << 18) | (c1 << 12) | (c2 << 6) | c3;
    // F0 can still start an overlong form and F4 a value past U+10FFFF: F4 90 80 80 would be
    // 0x110000.
    if (v < 0x10000 || v > 0x10FFFF) return 0;
    *cp = v;
    return 4;
  }
  return 0;
}

// The surrogate test must come before the three-byte branch, whose range includes those values.
// For two bytes, 0xE9 splits into 0xC3 and 0xA9.
void AppendRune(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp >= 0xD800 && cp <= 0xDFFF) {
    out += kReplacementUTF8;
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp <= 0x10FFFF) {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += kReplacementUTF8;
  }
}

size_t RuneCount(std::string_view s) {
  size_t n = 0;
  for (size_t i = 0; i < s.size(); ++n) {
    char32_t cp;
    size_t len = DecodeRune(s, i, &cp);
    i += len == 0 ? 1 : len;
  }
  return n;
}

size_t SequenceLength(unsigned char b0) {
  if (b0 >= 0xC2 && b0 <= 0xDF) return 2;
  if (b0 >= 0xE0 && b0 <= 0xEF) return 3;
  if (b0 >= 0xF0 && b0 <= 0xF4) return 4;
  return 1;
}

bool ValidUTF8(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    if (static_cast<unsigned char>(s[i]) < 0x80) {
      ++i;
      continue;
    }
    char32_t cp;
    size_t n = DecodeRune(s, i, &cp);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

std::string ToValidUTF8(std::string_view s) {
  std::string out;
  // A starting size only: each replaced byte grows to three.
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    char32_t cp;
    size_t n = DecodeRune(s, i, &cp);
    if (n == 0) {
      out += kReplacementUTF8;
      ++i;
    } else {
      out.append(s.substr(i, n));
      i += n;
    }
  }
  return out;
}

// The pieces are views into `s`, so its bytes must outlive the result.
std::vector<std::string_view> SplitRunes(std::string_view s) {
  std::vector<std::string_view> out;
  for (size_t i = 0; i < s.size();) {
    char32_t cp;
    size_t n = DecodeRune(s, i, &cp);
    if (n == 0) n = 1;
    out.push_back(s.substr(i, n));
    i += n;
  }
  return out;
}

namespace {
// The system's UTF-8 character classes; null when the C library has none.
locale_t Utf8Locale() {
  static const locale_t loc = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
  return loc;
}
}  // namespace

std::string ToLower(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  const locale_t loc = Utf8Locale();
  for (size_t i = 0; i < s.size();) {
    unsigned char b = static_cast<unsigned char>(s[i]);
    // ASCII is mapped by hand and so needs no locale.
    if (b < 0x80) {
      out += (b >= 'A' && b <= 'Z') ? static_cast<char>(b + ('a' - 'A')) : static_cast<char>(b);
      ++i;
      continue;
    }
    char32_t cp = 0;
    size_t n = DecodeRune(s, i, &cp);
    if (n == 0) {
      out += s[i];
      ++i;
      continue;
    }
    if (loc != static_cast<locale_t>(nullptr)) {
      AppendRune(out, static_cast<char32_t>(towlower_l(static_cast<wint_t>(cp), loc)));
    } else {
      // Without a locale, characters beyond ASCII pass through unchanged.
      out.append(s.substr(i, n));
    }
    i += n;
  }
  return out;
}

std::string CutText(std::string_view s, size_t max) {
  if (s.size() <= max) return std::string(s);
  constexpr std::string_view kMark = "...(truncated)";
  // The mark is 14 bytes, so a `max` of 20 keeps at most 6 bytes of text.
  size_t keep = max > kMark.size() ? max - kMark.size() : 0;
  // Back off over continuation bytes so that no character is split.
  while (keep > 0 && keep < s.size() && (static_cast<unsigned char>(s[keep]) & 0xC0) == 0x80) --keep;
  std::string out(s.substr(0, keep));
  out += kMark;
  return out;
}

}  // namespace zarn::text
