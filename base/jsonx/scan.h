// The one JSON syntax scanner. It walks a document once, without recursion,
// and reports each value to a handler; a syntax error stops it with the
// standard decoder's text ("invalid character '1' after object key",
// "invalid character '\n' in string literal", "unexpected end of JSON
// input"), carrying a SyntaxError payload with the offending offset.
//
// The handler has these members (positions are byte offsets in the text):
//   void BeginObject(size_t pos);       void EndObject(size_t end);
//   void BeginArray(size_t pos);        void EndArray(size_t end);
//   void Key(size_t begin, size_t end, bool escaped);     // quotes included
//   void String(size_t begin, size_t end, bool escaped);  // quotes included
//   void Number(size_t begin, size_t end);
//   void Literal(LiteralKind k, size_t begin, size_t end);
// Keys and values of an object come in order: Key, then the value.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "base/core/error.h"

namespace zarn::jsonx {

// Payload of a syntax error.
struct SyntaxError {
  size_t offset;
};

enum class LiteralKind { kNull, kFalse, kTrue };

struct ScanOptions {
  // Containers may nest this deep; one more level is an error.
  int max_depth = 10000;
  // The text of that error: the decoder's "invalid character '[' exceeded
  // max depth", or just "exceeded max depth".
  bool bare_depth_error = false;
};

// The decoder's quoting of one offending byte: the rune of the byte's
// value, single-quoted ('x', '\n', '\u0080').
std::string QuoteByte(unsigned char c);

// The text between a string's quotes, unescaped as the decoder does: escape
// sequences resolved, a surrogate pair joined, a lone surrogate and every
// byte of invalid UTF-8 read as U+FFFD. `body` must have passed the scanner.
void Unquote(std::string_view body, std::string* out);

namespace internal {

inline bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Eight bytes at a time: most of a document is string text, and a string
// ends only at a few bytes. Each mask has the high bit of every byte that
// matches; the lowest such bit is exact (the bits above it may not be), so
// only the first match is ever taken from a mask.
constexpr bool kWordScan = std::endian::native == std::endian::little;
constexpr uint64_t kOnes = 0x0101010101010101;
constexpr uint64_t kHighBits = 0x8080808080808080;
inline uint64_t LoadWord(const char* p) {
  uint64_t w;
  std::memcpy(&w, p, sizeof w);
  return w;
}
inline uint64_t BytesBelow(uint64_t w, unsigned char n) { return (w - kOnes * n) & ~w & kHighBits; }
inline uint64_t BytesEqual(uint64_t w, char c) { return BytesBelow(w ^ (kOnes * static_cast<unsigned char>(c)), 1); }
// The index of the first matching byte of a non-zero mask.
inline size_t FirstByte(uint64_t mask) { return static_cast<size_t>(std::countr_zero(mask)) / 8; }
// The high bits of the bytes before the first match of `mask` (all eight
// when none).
inline uint64_t BytesBefore(uint64_t mask) { return mask ? ((mask & -mask) >> 7) - 1 : ~uint64_t{0}; }

// The first of `t` from `p` on that is a quote or a backslash, or else
// t.size(); `high` gathers the high bits of the bytes passed over.
inline size_t QuoteOrBackslash(std::string_view t, size_t p, uint64_t* high) {
  const char* s = t.data();
  if constexpr (kWordScan) {
    for (; p + 8 <= t.size(); p += 8) {
      const uint64_t w = LoadWord(s + p);
      const uint64_t stop = BytesEqual(w, '"') | BytesEqual(w, '\\');
      if (stop) {
        *high |= w & BytesBefore(stop) & kHighBits;
        return p + FirstByte(stop);
      }
      *high |= w & kHighBits;
    }
  }
  for (; p < t.size(); ++p) {
    const char c = s[p];
    if (c == '"' || c == '\\') break;
    *high |= static_cast<unsigned char>(c) & 0x80;
  }
  return p;
}
inline bool IsDigit(char c) { return c >= '0' && c <= '9'; }
inline bool IsHex(char c) { return IsDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// The kinds of the containers open at a point, innermost last: the first
// 64 levels in one word, deeper ones in a vector, so that scanning an
// ordinary document allocates nothing.
class OpenContainers {
 public:
  size_t size() const { return n_; }
  bool empty() const { return n_ == 0; }
  void push_back(bool object) {
    if (n_ < kInline) {
      const uint64_t bit = uint64_t{1} << n_;
      bits_ = object ? (bits_ | bit) : (bits_ & ~bit);
    } else {
      deep_.push_back(object);
    }
    ++n_;
  }
  // True for an object. Only with at least one open.
  bool back() const { return n_ <= kInline ? ((bits_ >> (n_ - 1)) & 1) != 0 : deep_.back(); }
  void pop_back() {
    --n_;
    if (n_ >= kInline) deep_.pop_back();
  }

 private:
  static constexpr size_t kInline = 64;
  uint64_t bits_ = 0;
  size_t n_ = 0;
  std::vector<bool> deep_;
};

template <class H>
class Scanner {
 public:
  Scanner(std::string_view t, const ScanOptions& o, H& h) : t_(t), o_(o), h_(h) {}

  Error Run() {
    enum class Step { kValue, kKey, kAfterValue };
    Step step = Step::kValue;
    SkipSpace();
    for (;;) {
      switch (step) {
        case Step::kValue: {
          if (p_ >= t_.size()) return Eof();
          char c = t_[p_];
          if (c == '{' || c == '[') {
            if (stack_.size() >= static_cast<size_t>(o_.max_depth)) {
              return Fail(o_.bare_depth_error ? std::string("exceeded max depth")
                                              : "invalid character " + QuoteByte(static_cast<unsigned char>(c)) +
                                                    " exceeded max depth");
            }
            bool obj = c == '{';
            if (obj) {
              h_.BeginObject(p_);
            } else {
              h_.BeginArray(p_);
            }
            ++p_;
            SkipSpace();
            if (p_ < t_.size() && t_[p_] == (obj ? '}' : ']')) {
              ++p_;
              if (obj) {
                h_.EndObject(p_);
              } else {
                h_.EndArray(p_);
              }
              step = Step::kAfterValue;
              break;
            }
            stack_.push_back(obj);
            step = obj ? Step::kKey : Step::kValue;
            break;
          }
          if (Error e = Scalar()) return e;
          step = Step::kAfterValue;
          break;
        }
        case Step::kKey: {
          SkipSpace();
          if (p_ >= t_.size() || t_[p_] != '"') return Bad("looking for beginning of object key string");
          size_t begin = p_;
          bool escaped = false;
          if (Error e = StringBody(&escaped)) return e;
          h_.Key(begin, p_, escaped);
          SkipSpace();
          if (p_ >= t_.size() || t_[p_] != ':') return Bad("after object key");
          ++p_;
          SkipSpace();
          step = Step::kValue;
          break;
        }
        case Step::kAfterValue: {
          SkipSpace();
          if (stack_.empty()) {
            if (p_ < t_.size()) return Bad("after top-level value");
            return {};
          }
          bool obj = stack_.back();
          if (p_ < t_.size() && t_[p_] == ',') {
            ++p_;
            SkipSpace();
            step = obj ? Step::kKey : Step::kValue;
            break;
          }
          if (p_ < t_.size() && t_[p_] == (obj ? '}' : ']')) {
            ++p_;
            stack_.pop_back();
            if (obj) {
              h_.EndObject(p_);
            } else {
              h_.EndArray(p_);
            }
            break;
          }
          return Bad(obj ? "after object key:value pair" : "after array element");
        }
      }
    }
  }

 private:
  Error Fail(std::string text) { return Error::WithPayload(std::move(text), SyntaxError{p_}); }
  Error Eof() { return Fail("unexpected end of JSON input"); }
  Error Bad(std::string_view context) {
    if (p_ >= t_.size()) return Eof();
    return Fail("invalid character " + QuoteByte(static_cast<unsigned char>(t_[p_])) + " " + std::string(context));
  }
  void SkipSpace() {
    while (p_ < t_.size() && IsSpace(t_[p_])) ++p_;
  }

  Error Scalar() {
    char c = t_[p_];
    size_t begin = p_;
    switch (c) {
      case '"': {
        bool escaped = false;
        if (Error e = StringBody(&escaped)) return e;
        h_.String(begin, p_, escaped);
        return {};
      }
      case 't': return Literal("true", LiteralKind::kTrue);
      case 'f': return Literal("false", LiteralKind::kFalse);
      case 'n': return Literal("null", LiteralKind::kNull);
      default:
        if (c == '-' || IsDigit(c)) {
          if (Error e = NumberBody()) return e;
          h_.Number(begin, p_);
          return {};
        }
        return Bad("looking for beginning of value");
    }
  }

  Error Literal(std::string_view word, LiteralKind k) {
    size_t begin = p_;
    ++p_;
    for (size_t n = 1; n < word.size(); ++n, ++p_) {
      if (p_ >= t_.size()) return Eof();
      if (t_[p_] != word[n]) {
        return Bad("in literal " + std::string(word) + " (expecting '" + std::string(1, word[n]) + "')");
      }
    }
    h_.Literal(k, begin, p_);
    return {};
  }

  Error NumberBody() {
    if (t_[p_] == '-') {
      ++p_;
      if (p_ >= t_.size()) return Eof();
      if (!IsDigit(t_[p_])) return Bad("in numeric literal");
    }
    if (t_[p_] == '0') {
      ++p_;
    } else {
      while (p_ < t_.size() && IsDigit(t_[p_])) ++p_;
    }
    if (p_ < t_.size() && t_[p_] == '.') {
      ++p_;
      if (p_ >= t_.size()) return Eof();
      if (!IsDigit(t_[p_])) return Bad("after decimal point in numeric literal");
      while (p_ < t_.size() && IsDigit(t_[p_])) ++p_;
    }
    if (p_ < t_.size() && (t_[p_] == 'e' || t_[p_] == 'E')) {
      ++p_;
      if (p_ < t_.size() && (t_[p_] == '+' || t_[p_] == '-')) ++p_;
      if (p_ >= t_.size()) return Eof();
      if (!IsDigit(t_[p_])) return Bad("in exponent of numeric literal");
      while (p_ < t_.size() && IsDigit(t_[p_])) ++p_;
    }
    return {};
  }

  // From the opening quote to just past the closing one.
  Error StringBody(bool* escaped) {
    ++p_;
    for (;;) {
      if constexpr (kWordScan) {
        // Plain bytes a word at a time, up to the first one that needs a look.
        for (; p_ + 8 <= t_.size(); p_ += 8) {
          const uint64_t w = LoadWord(t_.data() + p_);
          const uint64_t stop = BytesEqual(w, '"') | BytesEqual(w, '\\') | BytesBelow(w, 0x20);
          if (stop) {
            p_ += FirstByte(stop);
            break;
          }
        }
      }
      if (p_ >= t_.size()) return Eof();
      auto c = static_cast<unsigned char>(t_[p_]);
      if (c == '"') {
        ++p_;
        return {};
      }
      if (c < 0x20) return Bad("in string literal");
      if (c == '\\') {
        *escaped = true;
        ++p_;
        if (p_ >= t_.size()) return Eof();
        char e = t_[p_];
        if (e == 'u') {
          for (int k = 0; k < 4; ++k) {
            ++p_;
            if (p_ >= t_.size()) return Eof();
            if (!IsHex(t_[p_])) return Bad("in \\u hexadecimal character escape");
          }
        } else if (e != '"' && e != '\\' && e != '/' && e != 'b' && e != 'f' && e != 'n' && e != 'r' && e != 't') {
          return Bad("in string escape code");
        }
      }
      ++p_;
    }
  }

  std::string_view t_;
  const ScanOptions& o_;
  H& h_;
  size_t p_ = 0;
  OpenContainers stack_;
};

}  // namespace internal

// Scans one whole document (white space around it allowed).
template <class H>
Error Scan(std::string_view text, const ScanOptions& opts, H& handler) {
  return internal::Scanner<H>(text, opts, handler).Run();
}

}  // namespace zarn::jsonx
