#include "base/jsonx/walk.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "base/jsonx/json.h"

namespace zarn::jsonx {
namespace {

TEST(WalkTest, ValueEndOfEveryKind) {
  struct Case {
    std::string text;  // a value, then "#"
    size_t end;
  } cases[] = {
      {R"("plain"#)", 7},
      {R"("a\"b\\"#)", 8},
      {R"("\\"#)", 4},
      {R"("\u00e9x"#)", 9},
      {"-12.5e+3#", 8},
      {"0#", 1},
      {"true#", 4},
      {"false#", 5},
      {"null#", 4},
      {"{}#", 2},
      {"[]#", 2},
      {R"({"a":[1,{"b":"]}"}],"c":"\"}"}#)", 30},
      {R"([ [ ] , { } , "[" ]#)", 19},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ValueEnd(c.text, 0), c.end) << c.text;
    EXPECT_EQ(c.text[c.end], '#') << c.text;
  }
}

TEST(WalkTest, MembersAndElementsWithWhiteSpace) {
  const std::string t = " { \"a\" : 1 ,\n\"b\\u0041\":[ true , null ] , \"c\":{ } } ";
  std::vector<std::string> keys;
  std::vector<std::string> values;
  std::vector<bool> escaped;
  size_t end = ForEachMember(t, 1, [&](const Member& m) {
    keys.emplace_back(m.key);
    escaped.push_back(m.key_escaped);
    values.emplace_back(t.substr(m.value, m.end - m.value));
  });
  EXPECT_EQ(end, t.size() - 1);
  EXPECT_EQ(keys, (std::vector<std::string>{"a", "b\\u0041", "c"}));
  EXPECT_EQ(escaped, (std::vector<bool>{false, true, false}));
  EXPECT_EQ(values, (std::vector<std::string>{"1", "[ true , null ]", "{ }"}));

  const size_t array = t.find('[');
  std::vector<std::string> elements;
  ForEachElement(t, array, [&](size_t at) {
    size_t e = ValueEnd(t, at);
    elements.emplace_back(t.substr(at, e - at));
    return e;
  });
  EXPECT_EQ(elements, (std::vector<std::string>{"true", "null"}));

  EXPECT_EQ(ForEachMember("{}", 0, [](const Member&) { ADD_FAILURE(); }), 2u);
  EXPECT_EQ(ForEachElement("[ ]", 0, [](size_t at) { ADD_FAILURE(); return at; }), 3u);
}

// Strings and numbers come out as the whole-document parser gives them.
TEST(WalkTest, ScalarsAgreeWithParse) {
  const char* strings[] = {R"("plain")", R"("tab\there")", R"("\u00e9\ud83d\ude00")", R"("\ud800 lone")",
                           "\"bad \xff byte\"", R"("")"};
  for (const char* s : strings) {
    auto parsed = Parse(s);
    ASSERT_TRUE(parsed) << s;
    std::string got;
    EXPECT_EQ(ReadString(s, 0, &got), std::string_view(s).size()) << s;
    EXPECT_EQ(got, parsed->get<std::string>()) << s;
  }
  struct NumberCase {
    const char* text;
    NumberValue::Kind kind;
  } numbers[] = {
      {"12", NumberValue::kUint},           {"-12", NumberValue::kInt},
      {"18446744073709551615", NumberValue::kUint}, {"18446744073709551616", NumberValue::kFloat},
      {"-9223372036854775809", NumberValue::kFloat}, {"1.5", NumberValue::kFloat},
      {"1e2", NumberValue::kFloat},         {"1e400", NumberValue::kOutOfRange},
      {"1e-400", NumberValue::kFloat},
  };
  for (const auto& c : numbers) {
    EXPECT_EQ(NumberEnd(c.text, 0), std::string_view(c.text).size()) << c.text;
    const NumberValue n = ClassifyNumber(c.text);
    EXPECT_EQ(n.kind, c.kind) << c.text;
    auto parsed = Parse(c.text);
    if (c.kind == NumberValue::kOutOfRange) {
      EXPECT_FALSE(parsed) << c.text;
      continue;
    }
    ASSERT_TRUE(parsed) << c.text;
    switch (n.kind) {
      case NumberValue::kInt: EXPECT_EQ(n.i, parsed->get<int64_t>()) << c.text; break;
      case NumberValue::kUint: EXPECT_EQ(n.u, parsed->get<uint64_t>()) << c.text; break;
      default: EXPECT_EQ(n.d, parsed->get<double>()) << c.text; break;
    }
  }
}

TEST(WalkTest, ValidateSaysWhatParseSays) {
  const char* texts[] = {"[1, {\"a\": null}]", " \"x\" ", "[1e400]", "{\"a\": [2, -1e999]}", "[1,]", "{", "",
                         "[\"\\x\"]", "[1e-400]"};
  for (const char* t : texts) {
    Error e = Validate(t);
    auto parsed = Parse(t);
    EXPECT_EQ(static_cast<bool>(e), !parsed) << t;
    if (e && !parsed) {
      EXPECT_EQ(e.Text(), parsed.error().Text()) << t;
    }
  }
}

TEST(WalkTest, ValidateCountsTheOutermostElements) {
  struct Case {
    const char* text;
    size_t elements;
  } cases[] = {{"[]", 0}, {" [1, [2, 3], {\"a\": [4]}, \"s\", null] ", 5}, {"{\"a\": 1, \"b\": [1, 2]}", 2}, {"7", 0}};
  for (const auto& c : cases) {
    size_t n = 99;
    EXPECT_FALSE(Validate(c.text, &n)) << c.text;
    EXPECT_EQ(n, c.elements) << c.text;
  }
}

}  // namespace
}  // namespace zarn::jsonx
