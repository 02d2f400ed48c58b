/*
 * Pins down the lenient INI grammar through tables of inputs and results. Most inputs go through
 * ParseString; the successful ones are compared as a Dump of the whole file or key by key, the
 * failing ones by error text. The tables record surprising results as well as plain ones, such as
 * which lines are dropped without an error. The last tests read through OpenFile, whose failure
 * carries an SDK code where parse errors carry none.
 */
#include "sdk/internal/ini/ini.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "sdk/internal/sdkerr/sdkerr.h"

namespace halvex::ini {
namespace {

// Every section and key as "[name] key=text(TYPE) ..." in sorted order, so a
// table row can state a whole file's result in one line.
std::string Dump(const Sections& s) {
  // Sections and keys both come out sorted, so the result does not depend on their order in the
  // file. A quoted value has an empty type name and therefore shows as "()".
  std::string out;
  for (const auto& name : s.List()) {
    if (!out.empty()) out += " ";
    out += "[" + name + "]";
    const Section* sec = s.Find(name);
    for (const auto& [key, v] : sec->Values()) {
      out += " " + key + "=" + sec->String(key) + "(" + std::string(ValueTypeName(v.Type())) + ")";
    }
  }
  return out;
}

struct Case {
  const char* name;
  const char* input;
  const char* want;
};

TEST(IniParse, SectionsKeysSkippingAndValues) {
  const Case cases[] = {
      {"empty input", "", ""},
      {"only comments and blank lines", "# one\n\n; two\n   \n", ""},
      {"key before any header", "k = v", "[] k=v(STRING)"},
      {"outer blanks of a header go, inner stay", "[ profile  dev ]\nk=v", "[profile  dev] k=v(STRING)"},
      {"line break inside a header", "[a\nb]", "[ab]"},
      {"header after header", "[a]\n[b]\n", "[a] [b]"},
      {"repeated header starts afresh", "[a]\nx=1\n[b]\n[a]\ny=2\n", "[a] y=2(INT) [b]"},
      {"later key replaces earlier", "[s]\nk = 1\nk = 2\n", "[s] k=2(INT)"},
      {"key with inner blank", "my key = 1", "[] my key=1(INT)"},
      {"key followed by a tab", "key\t= 1", "[] key=1(INT)"},
      {"indented key after a complete line", "[s]\nx = 1\n  key = 1\n", "[s] key=1(INT) x=1(INT)"},
      {"junk after a header drops the next line", "[a] junk\nk = 1\nz = 2\n", "[a] z=2(INT)"},
      {"key without value drops the nested block", "key =\nother = 1\n  nested = 2\nlast = 3\n",
       "[] last=3(INT)"},
      {"bare word drops the next line", "foo\nkey = 1\nk2 = 2\n", "[] k2=2(INT)"},
      {"comma token after a value", "a = b ,c\nd = e\n", "[] d=e(STRING)"},
      {"comma inside a word", "a = b,c", "[] a=b,c(STRING)"},
      {"header opens after a value", "a = 1 [b]\nk = 2\n", "[] a=1(STRING) [b] k=2(INT)"},
      {"comment after a value", "key = value # note", "[] key=value(STRING)"},
      {"hash inside a word", "key = value#note", "[] key=value#note(STRING)"},
      {"tab and hash after a value", "key = value\t# note", "[] key=value\t# note(STRING)"},
      {"quoted value keeps hash and blanks", "key = \"a # b  c\" junk\n", "[] key=a # b  c()"},
      {"quoted value spans lines", "key = \"one\ntwo\"\nk = 1", "[] k=1(INT) key=one\ntwo()"},
      {"escaped quote", R"(key = "a\"b")", "[] key=a\"b()"},
      {"produced backslash escapes again", R"(key = "\\nx")", "[] key=\nx()"},
      {"CRLF ends a line", "[s]\r\nk = v\r\nj = w\r\n", "[s] j=w(STRING) k=v(STRING)"},
      {"lone CR belongs to the word", "k = a\rb\n", "[] k=a\rb(STRING)"},
  };
  for (const auto& c : cases) {
    auto got = ParseString(c.input);
    // ASSERT ends the test here because *got must not be read when parsing failed; the EXPECT
    // below lets later rows run.
    ASSERT_TRUE(got.has_value()) << c.name << ": " << got.error().Text();
    EXPECT_EQ(Dump(*got), c.want) << c.name;
  }
}

TEST(IniParse, NumbersAndBooleans) {
  struct NumCase {
    const char* value;
    ValueType type;
    int64_t integer;
    double decimal;
    const char* text;
  };
  // The number field that does not fit the type stays 0, so 1.5 has integer 0. Prefixed numbers
  // are read in their base: 0x1F is 16 + 15 = 31, 0b101 is 4 + 1 = 5 and 0o17 is 8 + 7 = 15. A
  // literal too large for int64_t, such as the one of twenty nines, stays a string instead of
  // failing. A point and an exponent do not combine: 1.5 and 1e3 are floats, 1.5e3 is a string.
  const NumCase cases[] = {
      {"10", ValueType::kInteger, 10, 0, "10"},
      {"0x1F", ValueType::kInteger, 31, 0, "0x1F"},
      {"0b101", ValueType::kInteger, 5, 0, "0b101"},
      {"0o17", ValueType::kInteger, 15, 0, "0o17"},
      {"007", ValueType::kInteger, 7, 0, "007"},
      {"1x5", ValueType::kInteger, 5, 0, "1x5"},
      {"1.5", ValueType::kDecimal, 0, 1.5, "1.5"},
      {"1e3", ValueType::kDecimal, 0, 1000, "1e3"},
      {"1e-5", ValueType::kDecimal, 0, 1e-5, "1e-5"},
      {"1.2.3", ValueType::kString, 0, 0, "1.2.3"},
      {"0x1e5", ValueType::kString, 0, 0, "0x1e5"},
      {"1.5e3", ValueType::kString, 0, 0, "1.5e3"},
      {"1e", ValueType::kString, 0, 0, "1e"},
      {"99999999999999999999", ValueType::kString, 0, 0, "99999999999999999999"},
      {"0xFFFFFFFFFFFFFFFFF", ValueType::kString, 0, 0, "0xFFFFFFFFFFFFFFFFF"},
      {"10 ", ValueType::kString, 0, 0, "10"},
      // Signs, leading points, leading exponents and late base letters are
      // plain words; they no longer empty the whole file.
      {"-5", ValueType::kString, 0, 0, "-5"},
      {"-1e5", ValueType::kString, 0, 0, "-1e5"},
      {".5", ValueType::kString, 0, 0, ".5"},
      {"e5", ValueType::kString, 0, 0, "e5"},
      {"12x5", ValueType::kString, 0, 0, "12x5"},
      {"10b1", ValueType::kString, 0, 0, "10b1"},
      {"true", ValueType::kBool, 0, 0, "true"},
      {"false", ValueType::kBool, 0, 0, "false"},
      {"True", ValueType::kString, 0, 0, "True"},
      {"truex", ValueType::kString, 0, 0, "truex"},
      {"true # on", ValueType::kString, 0, 0, "true"},
  };
  for (const auto& c : cases) {
    // The value sits between two plain keys, so one that upset the parser would also show as a
    // lost neighbour.
    std::string input = std::string("[s]\nbefore = 1\nk = ") + c.value + "\nafter = 2\n";
    auto got = ParseString(input);
    ASSERT_TRUE(got.has_value()) << c.value << ": " << got.error().Text();
    const Section* s = got->Find("s");
    ASSERT_NE(s, nullptr) << c.value;
    EXPECT_EQ(s->ValueTypeOf("k").first, c.type) << c.value;
    EXPECT_EQ(s->Int("k"), c.integer) << c.value;
    EXPECT_DOUBLE_EQ(s->Float64("k"), c.decimal) << c.value;
    EXPECT_EQ(s->String("k"), c.text) << c.value;
    // The rest of the file is read too.
    EXPECT_EQ(s->Int("before"), 1) << c.value;
    EXPECT_EQ(s->Int("after"), 2) << c.value;
  }
  auto got = ParseString("[s]\na = true\nb = true # on\nc = True\n");
  ASSERT_TRUE(got.has_value());
  EXPECT_TRUE(got->Find("s")->Bool("a"));
  // The comment leaves a blank after true, which makes the value a string; Bool then gives false
  // although String gives "true".
  EXPECT_FALSE(got->Find("s")->Bool("b"));
  EXPECT_FALSE(got->Find("s")->Bool("c"));
  EXPECT_FALSE(got->Find("s")->Bool("missing"));
  EXPECT_EQ(got->Find("s")->String("missing"), "");
}

TEST(IniParse, QuotedValueReadsTheSameTwice) {
  auto got = ParseString(R"([s]
k = "a\"b\\nx"
)");
  ASSERT_TRUE(got.has_value());
  const Section* s = got->Find("s");
  EXPECT_EQ(s->String("k"), "a\"b\nx");
  // Read again because StringValue must resolve the escapes without altering the stored text.
  EXPECT_EQ(s->String("k"), "a\"b\nx");
}

TEST(IniParse, Errors) {
  // An extra "]" is reported as a missing "[", and a second "[" inside a header as a missing "]".
  // A quoted value may span lines, so the search for the closing quote in the last row runs on to
  // the end of the input.
  const std::pair<const char*, const char*> exact[] = {
      {"[]", "INIParseError: unsupported child statement: ini.AST"},
      {"[ ]", "INIParseError: unsupported child statement: ini.AST"},
      {"k = 1\n[", "INIParseError: unsupported statement: stmt"},
      {"[a]]", "INIParseError: expected '['"},
      {"k = v]", "INIParseError: expected '['"},
      {"[s]\n]\n", "INIParseError: expected '['"},
      {"[a[b]", "INIParseError: expected ']'"},
      {"[s]\nk = \"open\nmore = 1\n", "INIParseError: missing '\"' in string value"},
  };
  for (const auto& [input, want] : exact) {
    auto got = ParseString(input);
    ASSERT_FALSE(got.has_value()) << input;
    EXPECT_EQ(got.error().Text(), want) << input;
    // An empty code tells a parse error apart from a failed read.
    EXPECT_EQ(sdkerr::Code(got.error()), "") << "parse errors carry no SDK code: " << input;
    ASSERT_NE(got.error().Payload<ParseError>(), nullptr);
  }
  // These messages go on with a dump of the node, so only their start is compared. "key =" and
  // "foo" are errors here because the input ends at once; with more lines after them, as in the
  // first table, they are skipped.
  const std::pair<const char*, const char*> prefixed[] = {
      {"key = [x]", "INIParseError: invalid state with ASTKind {"},
      {"k == v", "INIParseError: invalid state with ASTKind {"},
      {"= v", "INIParseError: invalid state with ASTKind {"},
      {"key =", "INIParseError: invalid state with ASTKind {"},
      {"[a", "INIParseError: invalid state with ASTKind {"},
      {"[a # c]", "INIParseError: invalid state with ASTKind {"},
      {"foo", "INIParseError: unsupported expression {expr "},
      {"foo # c", "INIParseError: unsupported expression {expr "},
      {"foo[x]", "INIParseError: unsupported expression {expr "},
  };
  for (const auto& [input, want] : prefixed) {
    auto got = ParseString(input);
    ASSERT_FALSE(got.has_value()) << input;
    // rfind with position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(got.error().Text().rfind(want, 0), 0u) << input << " gave " << got.error().Text();
  }
  auto eq = ParseString("key = [x]");
  EXPECT_NE(eq.error().Text().find("and TokenType sep"), std::string::npos) << eq.error().Text();
  auto foo = ParseString("foo");
  // Reading the dump: 1 is the literal token kind, STRING its value type, 0 its base, and 102 111
  // 111 the code points of "foo"; true means a root token is present, and [] that there are no
  // children.
  EXPECT_EQ(foo.error().Text(), "INIParseError: unsupported expression {expr {1 STRING 0 [102 111 111]} true []}");
}

TEST(IniParse, ManyKeysInOneSectionAndAReopenedSection) {
  std::string text = "[big]\n";
  // Adds k0 = 0 up to k4999 = 4999, so a key's number is also its value.
  for (int i = 0; i < 5000; ++i) text += "k" + std::to_string(i) + " = " + std::to_string(i) + "\n";
  text += "[other]\nx = 1\n[big]\nlast = yes\n[other]\ny = 2\n";
  auto got = ParseString(text);
  ASSERT_TRUE(got.has_value()) << got.error().Text();
  // A header read again starts its section anew.
  EXPECT_EQ(Dump(*got), "[big] last=yes(STRING) [other] y=2(INT)");

  // Cuts at the first "[other]", which also removes the second "[big]" header that had emptied the
  // section.
  text.resize(text.find("[other]"));
  got = ParseString(text);
  ASSERT_TRUE(got.has_value()) << got.error().Text();
  const Section* big = got->Find("big");
  ASSERT_NE(big, nullptr);
  // The full count shows that no key was lost or merged; the first and last values are checked
  // next.
  EXPECT_EQ(big->Values().size(), 5000u);
  EXPECT_EQ(big->Int("k0"), 0);
  EXPECT_EQ(big->Int("k4999"), 4999);
}

TEST(IniOpenFile, MissingFileIsFailedRead) {
  auto got = OpenFile("/nonexistent/dir/credentials");
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(sdkerr::Code(got.error()), "FailedRead");
  EXPECT_EQ(sdkerr::Message(got.error()), "unable to open file");
  // The error from opening the file must stay attached as the cause.
  EXPECT_TRUE(sdkerr::OrigErr(got.error()));
}

TEST(IniOpenFile, ReadsAFile) {
  // The process id keeps test processes running at the same time from sharing a file.
  auto path = std::filesystem::temp_directory_path() / ("ini_test_" + std::to_string(::getpid()));
  {
    // The unnamed stream is destroyed at the end of the statement, so the text is written out and
    // the file closed before OpenFile reads it.
    std::ofstream(path) << "[default]\nhalvex_access_key_id = AK\n";
  }
  auto got = OpenFile(path.string());
  // Removed before the checks, so a failing ASSERT does not leave the file behind.
  std::filesystem::remove(path);
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(got->Find("default")->String("halvex_access_key_id"), "AK");
}

}  // namespace
}  // namespace halvex::ini
