// Reading a JSON document in place, value by value, once the scanner has
// passed it (scan.h): no tree, no checks. Large documents whose values go
// straight into records (the model cache files) are read this way; the
// values come out as Parse would give them (strings unescaped the same way,
// numbers classified the same way).
//
// Every position is a byte offset of the first byte of a value; the
// functions return the offset just past the value they read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/core/error.h"

namespace zarn::jsonx {

// What Parse would say of the whole text, without building anything: its
// error (a syntax error, or a number beyond the double range), or none. A
// text that passes may be read with the functions below. `elements`, when
// given, receives the number of elements of the outermost array (or members
// of the outermost object), so that their records can be made room for.
Error Validate(std::string_view text, size_t* elements = nullptr);

inline size_t SkipSpaceAt(std::string_view t, size_t p) {
  while (p < t.size() && (t[p] == ' ' || t[p] == '\t' || t[p] == '\n' || t[p] == '\r')) ++p;
  return p;
}

// The end of the string whose opening quote is at `p`, and whether it
// holds an escape.
size_t StringEnd(std::string_view t, size_t p, bool* escaped);

// The end of any value.
size_t ValueEnd(std::string_view t, size_t p);

// A string's text between its quotes as Parse gives it: copied as is when
// it has no escape and is valid UTF-8, else unescaped by Unquote.
void StringText(std::string_view body, bool escaped, std::string* out);

// Reads the string value at `p` into `out`.
size_t ReadString(std::string_view t, size_t p, std::string* out);

// A number's text as Parse reads it: an exact integer while it fits 64 bits
// (negative ones signed, others unsigned), else a double; a value beyond the
// double range is kOutOfRange, which makes Parse fail.
struct NumberValue {
  enum Kind { kInt, kUint, kFloat, kOutOfRange } kind = kInt;
  int64_t i = 0;
  uint64_t u = 0;
  double d = 0;
};
NumberValue ClassifyNumber(std::string_view s);

// Parse's error for a number beyond the double range.
inline Error NumberRangeError(std::string_view s) {
  return Error::New("json: cannot unmarshal number " + std::string(s) + " into Go value of type float64");
}

// The end of the number at `p`.
size_t NumberEnd(std::string_view t, size_t p);

// One member of an object: the key's text between its quotes and the
// value's position.
struct Member {
  std::string_view key;
  bool key_escaped = false;
  size_t value = 0;
  size_t end = 0;
};

// Calls f(const Member&) for each member of the object at `p`.
template <class F>
size_t ForEachMember(std::string_view t, size_t p, F&& f) {
  p = SkipSpaceAt(t, p + 1);
  if (t[p] == '}') return p + 1;
  for (;;) {
    Member m;
    size_t key_end = StringEnd(t, p, &m.key_escaped);
    m.key = t.substr(p + 1, key_end - p - 2);
    p = SkipSpaceAt(t, key_end);
    m.value = SkipSpaceAt(t, p + 1);  // past the ':'
    m.end = ValueEnd(t, m.value);
    f(static_cast<const Member&>(m));
    p = SkipSpaceAt(t, m.end);
    if (t[p] == '}') return p + 1;
    p = SkipSpaceAt(t, p + 1);  // past the ','
  }
}

// Calls f(size_t pos) for each element of the array at `p`; f returns the
// end of the element it was given.
template <class F>
size_t ForEachElement(std::string_view t, size_t p, F&& f) {
  p = SkipSpaceAt(t, p + 1);
  if (t[p] == ']') return p + 1;
  for (;;) {
    p = SkipSpaceAt(t, f(p));
    if (t[p] == ']') return p + 1;
    p = SkipSpaceAt(t, p + 1);
  }
}

}  // namespace zarn::jsonx
