/*
 * Tests the in-place readers in two ways: against offsets and texts written out by hand, and
 * against Parse, whose values and error texts they have to match. The inputs crowd around the
 * places where the code changes path, such as the eight-byte words of the string scan, the
 * 64-level word of open containers and the limits of 64-bit integers. An Error that converts to
 * false means the text passed.
 */
#include "base/core/json_library.h"
#include "base/jsonx/walk.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/jsonx/json.h"
#include "base/jsonx/scan.h"

namespace zarn::jsonx {
namespace {

// The '#' after each value is a byte no value can hold, so an end that is one too far or too short
// shows up in the second check. The bracket cases put closing brackets and an escaped quote inside
// strings, where they must not change the depth.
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
  // The object starts at offset 1, behind a space, and another space follows it, so the expected
  // end is one short of the text's size.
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

  // An empty container must return its end without calling the function at all, even with white
  // space between the brackets.
  EXPECT_EQ(ForEachMember("{}", 0, [](const Member&) { ADD_FAILURE(); }), 2u);
  EXPECT_EQ(ForEachElement("[ ]", 0, [](size_t at) { ADD_FAILURE(); return at; }), 3u);
}

// Strings and numbers come out as the whole-document parser gives them.
TEST(WalkTest, ScalarsAgreeWithParse) {
  // Covers the plain copy, simple escapes, a joined surrogate pair, a lone surrogate, a byte of
  // invalid UTF-8 and the empty string.
  const char* strings[] = {R"("plain")", R"("tab\there")", R"("\u00e9\ud83d\ude00")", R"("\ud800 lone")",
                           "\"bad \xff byte\"", R"("")"};
  for (const char* s : strings) {
    auto parsed = Parse(s);
    ASSERT_TRUE(parsed) << s;
    std::string got;
    EXPECT_EQ(ReadString(s, 0, &got), std::string_view(s).size()) << s;
    EXPECT_EQ(got, parsed->get<std::string>()) << s;
  }
  // The long integers sit at the limits: 18446744073709551615 is the largest unsigned 64-bit value
  // and one more becomes a double, as does the value one below the smallest signed one. 1e2 is a
  // double although it is whole, because an exponent rules out the integer path. Too small a
  // value, 1e-400, is still a double; only too large a one is out of range.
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
    // Parse fails here, so there is no value left to compare.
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

// Strings are scanned a word at a time: a quote, a backslash, a control
// byte or a byte past ASCII must be found at every place in a word, and a
// string that runs to the end of the text must never be read past it.
TEST(WalkTest, StringsWithTheirStopByteAtEveryPlace) {
  struct Insert {
    std::string bytes;  // put into the body of plain letters
    std::string text;   // the value Parse gives them
  } inserts[] = {
      {"", ""},
      {R"(\")", "\""},
      {R"(\\)", "\\"},
      {R"(\/\n)", "/\n"},
      {R"(\u00e9)", "\xc3\xa9"},
      {"\xc3\xa9", "\xc3\xa9"},
      {"\xff", "\xef\xbf\xbd"},
      {R"(\\\")", "\\\""},
  };
  // The scan starts just past the opening quote, so `before` is the insert's offset from the first
  // word: 0 to 18 covers each of the eight places at least twice. `after` decides whether the
  // closing quote falls in a full word or in the bytewise tail.
  for (size_t before = 0; before < 19; ++before) {
    for (size_t after : {size_t{0}, size_t{1}, size_t{7}, size_t{8}, size_t{13}}) {
      for (const auto& in : inserts) {
        const std::string body = std::string(before, 'a') + in.bytes + std::string(after, 'b');
        const std::string want = std::string(before, 'a') + in.text + std::string(after, 'b');
        const std::string text = "\"" + body + "\"";
        SCOPED_TRACE(text);
        std::string got;
        // The extra bracket shows that the end returned is the string's and not the text's.
        EXPECT_EQ(ReadString(text + "]", 0, &got), text.size());
        EXPECT_EQ(got, want);
        bool escaped = false;
        EXPECT_EQ(StringEnd(text, 0, &escaped), text.size());
        // Only a backslash counts as an escape; the invalid byte \xff leaves the flag false though
        // its text changes.
        EXPECT_EQ(escaped, in.bytes.find('\\') != std::string::npos);
        EXPECT_EQ(ValueEnd("[" + text + "]", 1), text.size() + 1);
        std::string unquoted;
        Unquote(body, &unquoted);
        EXPECT_EQ(unquoted, want);
        EXPECT_FALSE(Validate("[" + text + "]"));
        // Cut short anywhere, the string is an unexpected end.
        for (size_t cut = 1; cut < text.size(); ++cut) {
          // Each cut keeps the opening quote, and some fall right after a backslash or among the
          // hex digits, which must give the same error.
          Error e = Validate(text.substr(0, cut));
          ASSERT_TRUE(e) << cut;
          EXPECT_EQ(e.Text(), "unexpected end of JSON input") << cut;
        }
      }
      // A control byte is an error at its own offset.
      for (char c : {'\0', '\x01', '\n', '\x1f'}) {
        const std::string text = "\"" + std::string(before, 'a') + c + std::string(after, 'b') + "\"";
        Error e = Validate(text);
        ASSERT_TRUE(e) << before << " " << int(c);
        EXPECT_EQ(e.Text(), "invalid character " + QuoteByte(static_cast<unsigned char>(c)) + " in string literal");
        ASSERT_NE(e.Payload<SyntaxError>(), nullptr);
        // The opening quote takes offset 0, so the control byte after `before` letters is at
        // before + 1.
        EXPECT_EQ(e.Payload<SyntaxError>()->offset, before + 1);
      }
      // Bytes from 0x20 up pass.
      std::string all = "\"" + std::string(before, 'a');
      // The high bytes in this order are not valid UTF-8, which the scanner accepts; they are
      // replaced only when the string is read.
      for (int c = 0x20; c < 0x100; ++c) {
        if (c != '"' && c != '\\') all += static_cast<char>(c);
      }
      EXPECT_FALSE(Validate(all + std::string(after, 'b') + "\"")) << before;
    }
  }
}

TEST(WalkTest, ValidateSaysWhatParseSays) {
  // Mixes passing texts, syntax errors and range errors, one of them nested inside an object.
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

// Nesting around the depth at which the scanner's record of open containers
// moves from its first word to the rest: objects and arrays in turn, closed
// rightly or with the wrong bracket at a chosen level.
TEST(WalkTest, DeepNestingAgreesWithParse) {
  // Builds `depth` containers around a 1, in the repeating order object, array, object. `wrong_at`
  // names the level that gets the other kind's closing bracket, and -1 means none.
  auto nested = [](int depth, int wrong_at) {
    std::string open, close;
    for (int level = 0; level < depth; ++level) {
      const bool object = level % 3 != 1;
      open += object ? "{\"k\": " : "[";
      const bool wrong = level == wrong_at;
      // Inserted at the front because the innermost container closes first. The comparison swaps
      // the bracket at the wrong level: an object gets ']' there and an array '}'.
      close.insert(0, 1, object != wrong ? '}' : ']');
    }
    return open + "1" + close;
  };
  // Level 65 is the first one kept outside the 64-bit word, so these depths stay below, reach and
  // cross that border, both going in and coming out.
  for (int depth : {1, 63, 64, 65, 66, 129, 200}) {
    for (int wrong_at : {-1, 0, 62, 63, 64, 65, depth - 1}) {
      // A level that does not exist would leave the text correct, while the check below would
      // still expect an error.
      if (wrong_at >= depth) continue;
      const std::string t = nested(depth, wrong_at);
      Error e = Validate(t);
      auto parsed = Parse(t);
      EXPECT_EQ(static_cast<bool>(e), wrong_at >= 0) << depth << " " << wrong_at;
      EXPECT_EQ(static_cast<bool>(e), !parsed) << depth << " " << wrong_at;
      if (e && !parsed) {
        EXPECT_EQ(e.Text(), parsed.error().Text()) << depth << " " << wrong_at;
      }
    }
  }
}

// Nested values must not add to the count, and a bare top-level value such as 7 has no container
// and counts 0.
TEST(WalkTest, ValidateCountsTheOutermostElements) {
  struct Case {
    const char* text;
    size_t elements;
  } cases[] = {{"[]", 0}, {" [1, [2, 3], {\"a\": [4]}, \"s\", null] ", 5}, {"{\"a\": 1, \"b\": [1, 2]}", 2}, {"7", 0}};
  for (const auto& c : cases) {
    // Starts at 99 so that the cases expecting 0 prove that Validate wrote the count.
    size_t n = 99;
    EXPECT_FALSE(Validate(c.text, &n)) << c.text;
    EXPECT_EQ(n, c.elements) << c.text;
  }
}

}  // namespace
}  // namespace zarn::jsonx
