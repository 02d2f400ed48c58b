// A parsed JSON document that keeps every value's source text: one flat
// vector of nodes over the input, built in one pass. Numbers stay as their
// text until a field asks for them, a raw JSON field takes its bytes as they
// are, and strings are unescaped only when read.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/core/error.h"
#include "base/jsonx/scan.h"

namespace halvex::jsonrules {

enum class Kind : uint8_t { kNull, kFalse, kTrue, kNumber, kString, kArray, kObject };

// The decoder's name of a kind in type-mismatch errors ("string", "array").
std::string_view KindName(Kind k);

struct Node {
  Kind kind;
  bool escaped;    // a string with at least one backslash escape
  uint32_t begin;  // the value's text is [begin, end) of the input
  uint32_t end;
  uint32_t next;   // index of the node after this value and everything in it
  uint32_t count;  // members of an object, elements of an array
};

// Payload of a syntax error; the text is the decoder's ("invalid character
// 'x' looking for beginning of value", "unexpected end of JSON input").
using SyntaxError = zarn::jsonx::SyntaxError;

class Doc {
 public:
  // The input must outlive the Doc. Nesting deeper than kMaxDepth fails with
  // "exceeded max depth".
  static zarn::Result<Doc> Parse(std::string_view text);
  static constexpr int kMaxDepth = 1000;

  const Node& at(uint32_t i) const { return nodes_[i]; }
  std::string_view Raw(uint32_t i) const {
    return text_.substr(nodes_[i].begin, nodes_[i].end - nodes_[i].begin);
  }
  // The unescaped text of a string node (invalid UTF-8 becomes U+FFFD).
  std::string Str(uint32_t i) const;
  void StrTo(uint32_t i, std::string* out) const;
  // True when a string node's text equals `s`; `fold` compares ASCII letters
  // without regard to case.
  bool StrEquals(uint32_t i, std::string_view s, bool fold = false) const;

  // Object members: calls fn(key_node, value_node) in input order.
  template <class Fn>
  void Members(uint32_t obj, Fn&& fn) const {
    uint32_t k = obj + 1;
    for (uint32_t n = 0; n < nodes_[obj].count; ++n) {
      uint32_t v = k + 1;
      fn(k, v);
      k = nodes_[v].next;
    }
  }
  template <class Fn>
  void Elements(uint32_t arr, Fn&& fn) const {
    uint32_t e = arr + 1;
    for (uint32_t n = 0; n < nodes_[arr].count; ++n) {
      fn(e);
      e = nodes_[e].next;
    }
  }
  // The value of the last member whose key is `key` exactly or without regard
  // to case (the decoder's matching: a later member overwrites an earlier
  // one); 0 when there is none (node 0 is never a member value).
  uint32_t Find(uint32_t obj, std::string_view key) const;

  // The value's text with the white space between tokens removed; with
  // `escape_html`, <, > and & inside strings (and U+2028, U+2029) become
  // \u escapes.
  std::string Compact(uint32_t i, bool escape_html) const;

 private:
  std::string_view text_;
  std::vector<Node> nodes_;
};

// Shortest text of a float32 in the encoder's form (plain for
// 1e-6 <= |x| < 1e21, exponent form otherwise).
std::string FormatFloat32(float f);

}  // namespace halvex::jsonrules
