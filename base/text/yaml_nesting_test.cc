/*
 * Tests the nesting bound from both sides. The first table feeds documents built to sit at 1000
 * levels or just past it and compares the whole error text, so the line number and the limit are
 * pinned too. The second table gives the exact depth of small documents: each must pass at that
 * depth and, unless the depth is 0, fail one below it. The limit of 1000 is written out here, so a
 * new default in the header means new rows in the first table.
 */
#include "base/text/yaml_nesting.h"

#include <gtest/gtest.h>

#include <string>

namespace zarn::text {
namespace {

std::string Repeat(std::string_view s, size_t n) {
  std::string out;
  for (size_t i = 0; i < n; ++i) out += s;
  return out;
}

// n block mappings, one key per line, each one space deeper.
std::string NestedKeys(size_t n) {
  std::string out;
  for (size_t i = 0; i + 1 < n; ++i) out += std::string(i, ' ') + "k:\n";
  return out + std::string(n - 1, ' ') + "k: v\n";
}

// n block sequences, one "-" per line, each one space deeper.
std::string NestedDashes(size_t n) {
  std::string out;
  for (size_t i = 0; i < n; ++i) out += std::string(i, ' ') + "-\n";
  return out;
}

std::string Refused(size_t line, size_t limit) {
  return "yaml: line " + std::to_string(line) + ": nesting exceeds " + std::to_string(limit) + " levels";
}

// Each "[a: " costs two levels, the sequence and the mapping its ":" opens, so 500 of them reach
// 1000 and the inner "[b]" makes 1001. The mixed rows spend two levels on "top:" and "- ", which
// leaves room for 998 brackets.
TEST(YAMLNesting, ThousandLevelsPassAndOneMoreIsRefused) {
  struct Case {
    const char* what;
    std::string text;
    size_t refused_at;  // 0: passes
  } cases[] = {
      {"flow sequences", Repeat("[", 1000) + Repeat("]", 1000), 0},
      {"flow sequences", Repeat("[", 1001) + Repeat("]", 1001), 1},
      {"flow mappings", Repeat("{a: ", 1000) + "b" + Repeat("}", 1000), 0},
      {"flow mappings", Repeat("{a: ", 1001) + "b" + Repeat("}", 1001), 1},
      {"one-pair mappings in sequences", Repeat("[a: ", 500) + "b" + Repeat("]", 500), 0},
      {"one-pair mappings in sequences", Repeat("[a: ", 500) + "[b]" + Repeat("]", 500), 1},
      {"block mappings", NestedKeys(1000), 0},
      {"block mappings", NestedKeys(1001), 1001},
      {"block sequences", NestedDashes(1000), 0},
      {"block sequences", NestedDashes(1001), 1001},
      {"compact sequences", Repeat("- ", 1000) + "x\n", 0},
      {"compact sequences", Repeat("- ", 1001) + "x\n", 1},
      {"mixed", "top:\n  - " + Repeat("[", 998) + Repeat("]", 998) + "\n", 0},
      {"mixed", "top:\n  - " + Repeat("[", 999) + Repeat("]", 999) + "\n", 2},
      {"flow over lines", "a: " + Repeat("[\n", 1000), 1000},
      {"many shallow collections", Repeat("- [a: {b: [c]}]\n", 5000), 0},
  };
  for (const auto& c : cases) {
    Error err = CheckYAMLNesting(c.text);
    EXPECT_EQ(err.Text(), c.refused_at ? Refused(c.refused_at, 1000) : "") << c.what;
  }
}

// The pair in "[a: b, c, [d]]" ends at its comma, so "[d]" is level 2, not 3. In "[[a]: b]" the
// ":" comes after the key has closed, yet its mapping wraps the key, so "[a]" counts as level 3.
TEST(YAMLNesting, CountsCollectionsOnlyAndNamesTheLine) {
  struct Case {
    const char* text;
    size_t depth;  // passes at this limit; one less refuses it...
    size_t line;   // ...on the line where it first gets this deep
  } cases[] = {
      // Brackets that are text, not collections.
      {"a: \"[[[{{\"\n", 1, 1},
      {"a: '[[ it''s [['\n", 1, 1},
      {"a: \"\\\"[[[\"\n", 1, 1},
      {"a: \"x\n  [[[[\n  y\"\n", 1, 1},
      {"a: 'x\n  {{{\n  y'\n", 1, 1},
      {"a: 1 # [[[[\n# {{{{\n", 1, 1},
      {"a: b [[[\n", 1, 1},
      {"a: b\n  [[[[\n  {{{\n", 1, 1},
      {"a: |\n  [[[[\n  {{{{\nb: 1\n", 1, 1},
      {"- >-\n  [[[\n\n  ]]]\n", 1, 1},
      {"a:b [[[\n", 0, 0},
      {"\"[[[\": 1\n", 1, 1},
      {"[\"]]\", 'x]'] # ]]]\n", 1, 1},
      {"[a 'b, [c]]\n", 2, 1},
      {"[a:b]\n", 1, 1},
      {"[a, &x [b], !!str c]\n", 2, 1},
      // Collections, and where each one ends.
      {"[a: b]\n", 2, 1},
      {"[a: b, c, [d]]\n", 2, 1},
      {"{\"a\": [{\"b\": [1]}]}\n", 4, 1},
      {"a: |\n  x\nb: [[1]]\n", 3, 3},
      {"a:\n- [x]\nb:\n- [y]\n", 3, 2},
      {"- - - x\n", 3, 1},
      {"- a: 1\n  b:\n    c: 1\n", 3, 3},
      {"- [a]: [[b]]\n", 4, 1},
      {"[a]: b\n", 2, 1},
      {"[[a]: b]\n", 3, 1},
      {"[[[[a]: b]: c]: d]\n", 7, 1},
      {"[[a, [b]]: c, [d]]\n", 4, 1},
      {"[? [a]]\n", 3, 1},
      {"a:\n  b: 1\n---\nc:\n  d: 1\n", 2, 2},
      {"a:\n  b:\n  - x\nc: 1\n", 3, 3},
      {"a: [\n  b,\n  [c\n  ]\n]\nd: [[x]]\n", 3, 3},
      // Every kind of line break counts as one line.
      {"a:\r\n  b:\r\n    c: [x]\r\n", 4, 3},
      {"a:\r  b:\r    c: [x]\r", 4, 3},
      {"a:\xC2\x85  b: [x]\n", 3, 2},
      {"\xEF\xBB\xBF" "a: [[x]]\n", 3, 1},
  };
  for (const auto& c : cases) {
    EXPECT_FALSE(CheckYAMLNesting(c.text, c.depth)) << c.text;
    // Depth 0 has no lower limit to try, and depth - 1 would wrap round.
    if (c.depth > 0) {
      EXPECT_EQ(CheckYAMLNesting(c.text, c.depth - 1).Text(), Refused(c.line, c.depth - 1)) << c.text;
    }
  }
}

}  // namespace
}  // namespace zarn::text
