/*
 * Holds the YAML writer to what yaml-cpp reads back, and the syntax check and the decoder to exact
 * error texts. Writer cases go from a JSON document through WriteYAML to text, which is compared
 * as written and then loaded again, so that both layout and meaning are covered. Syntax cases hand
 * text straight to CheckYAMLSyntax; the nesting cases also go to DecodeYAML, which reports depth
 * in two different ways. The last test joins both halves by checking the writer's own output.
 */
#include "base/core/json_library.h"
#include "internal/store/yaml.h"
#include "internal/store/yaml_decode.h"

#include <yaml-cpp/yaml.h>

#include <map>

#include <gtest/gtest.h>

namespace zarn::store {
namespace {

// What yaml-cpp reads back for the value of key "k".
std::string ReadBack(const std::string& doc) { return YAML::Load(doc)["k"].Scalar(); }

// Each string is written as the value of one key and must come back unchanged. A false in the
// second column means the bare text would be read as another type, as syntax or with characters
// lost, so it has to be quoted. Backslashes and double quotes inside a bare scalar are literal,
// which is why that row stays plain.
TEST(YAMLWriter, TextsThatWouldChangeMeaningAreQuotedAndReadBackTheSame) {
  struct Case {
    std::string in;
    bool plain;
  } cases[] = {
      {"cn-beijing", true},
      {"halv-1001", true},
      {"https://zarn.cn-beijing.halvex.example/api/v3", true},
      {"orlim-olvista-5.0-lite", true},
      {"中文名字", true},
      {"a b", true},
      {"key#x", true},
      {"true", false},
      {"False", false},
      {"yes", false},
      {"NO", false},
      {"on", false},
      {"y", false},
      {"null", false},
      {"~", false},
      {"", false},
      {"123", false},
      {"0123", false},
      {"-1", false},
      {"+1", false},
      {"1.5", false},
      {"1e3", false},
      {".5", false},
      {".inf", false},
      {"-.Inf", false},
      {".nan", false},
      {"0x1F", false},
      {"2024-01-02", false},
      {" lead", false},
      {"trail ", false},
      {"a: b", false},
      {"a #c", false},
      {"ends:", false},
      {"#x", false},
      {"- x", false},
      {"-x", false},
      {"@x", false},
      {"*x", false},
      {"&x", false},
      {"!x", false},
      {"|x", false},
      {">x", false},
      {"%x", false},
      {"'x", false},
      {"\"x", false},
      {"`x", false},
      {"[x", false},
      {"{x}", false},
      {"a,b", false},
      {"<<", false},
      {"=", false},
      {"line\nbreak", false},
      {"tab\there", false},
      {"ctl\x01", false},
      {"back\\slash\"quote", true},
      {"nel\xc2\x85", false},
  };
  for (const auto& c : cases) {
    nlohmann::ordered_json doc = {{"k", c.in}};
    std::string text = WriteYAML(doc);
    EXPECT_EQ(IsPlainSafe(c.in), c.plain) << c.in;
    // The quote must directly follow the key: true is written as k: "true", while key#x stays bare
    // because a # only starts a comment after a blank.
    EXPECT_EQ(text.starts_with("k: \""), !c.plain) << text;
    EXPECT_EQ(ReadBack(text), c.in) << text;
    // A reader that resolves types must still see a string.
    YAML::Node n = YAML::Load(text)["k"];
    // yaml-cpp gives a quoted scalar the tag "!" and a bare one "?", so the tag shows that the
    // quotes reached the reader.
    if (!c.plain) {
      EXPECT_EQ(n.Tag(), "!") << text;
    }
  }
}

// The byte 0xff can't occur in UTF-8. It is replaced by U+FFFD, the three bytes ef bf bd, and the
// valid text before it is kept.
TEST(YAMLWriter, InvalidUTF8BecomesReplacementCharacter) {
  std::string text = WriteYAML(nlohmann::ordered_json{{"k", "a\xff"}});
  EXPECT_EQ(ReadBack(text), "a\xef\xbf\xbd");
}

// Compares the whole text, so indentation and key order count too. Each level adds two spaces,
// list items are indented below their key, and a mapping inside a list starts on the dash's line.
// Empty containers use the flow form, because a key with nothing after it would read back as null.
TEST(YAMLWriter, BlockLayout) {
  // The ordered JSON type keeps keys as inserted; one that sorts them would not match the fixed
  // text below.
  nlohmann::ordered_json doc = {
      {"name", "x"},
      {"num", 5},
      {"flag", true},
      {"none", nullptr},
      {"empty_map", nlohmann::ordered_json::object()},
      {"empty_list", nlohmann::ordered_json::array()},
      {"list", {"a", "true"}},
      {"nested", {{"inner", {{"k", "v"}}}, {"items", {{{"a", 1}, {"b", 2}}, "s"}}}},
      {"true", "key quoted"},
  };
  std::string want =
      "name: x\n"
      "num: 5\n"
      "flag: true\n"
      "none: null\n"
      "empty_map: {}\n"
      "empty_list: []\n"
      "list:\n"
      "  - a\n"
      "  - \"true\"\n"
      "nested:\n"
      "  inner:\n"
      "    k: v\n"
      "  items:\n"
      "    - a: 1\n"
      "      b: 2\n"
      "    - s\n"
      "\"true\": key quoted\n";
  std::string text = WriteYAML(doc);
  EXPECT_EQ(text, want);
  YAML::Node n = YAML::Load(text);
  EXPECT_EQ(n["nested"]["items"][0]["b"].as<int>(), 2);
  EXPECT_EQ(n["list"][1].as<std::string>(), "true");
  EXPECT_EQ(n["true"].as<std::string>(), "key quoted");
  EXPECT_TRUE(n["none"].IsNull());
  // An empty document at the top still needs its braces, since empty text would not read back as a
  // mapping.
  EXPECT_EQ(WriteYAML(nlohmann::ordered_json::object()), "{}\n");
}

// Error texts are compared in full, line numbers included. For a key given twice the message
// starts with the line of the second one and ends with that of the first. Keys are compared by
// value after unquoting, so 'a' and "a" clash, as do two escapes for the same character.
TEST(YAMLSyntaxCheck, RefusesWhatAConformingParserRefusesAndKeysGivenTwice) {
  struct Case {
    std::string text;
    std::string error;  // "" when the text is fine
  } cases[] = {
      {"", ""},
      {"a: 1\nb:\n  - x\n  - {c: 1, d: [1, 2]}\n", ""},
      {"a: &x {k: 1}\nb: *x\n", ""},
      {"list:\n  - k: 1\n  - k: 2\n", ""},  // the same key in two mappings
      {"? [a, b]\n: 1\n? [a, b]\n: 2\n", ""},  // keys that are not scalars are not compared
      {"a: 1\n---\na: 2\n", ""},  // each document has its own keys
      {"a: \"open\n", "yaml: line 1: while scanning a quoted scalar: found unexpected end of stream"},
      {"a:\n  b: 1\n  c\n", "yaml: line 3: while scanning a simple key: could not find expected ':'"},
      {"a: [1, 2\n", "yaml: line 1: while parsing a flow sequence: did not find expected ',' or ']'"},
      {"a: 1\na: 2\n", "yaml: line 2: mapping key \"a\" already defined at line 1"},
      {"{a: 1, b: 2, a: 3}\n", "yaml: line 1: mapping key \"a\" already defined at line 1"},
      {"x:\n  - k: 1\n    k: 2\n", "yaml: line 3: mapping key \"k\" already defined at line 2"},
      {"x:\n  y:\n    z: 1\n  y: 2\n", "yaml: line 4: mapping key \"y\" already defined at line 2"},
      {"'a': 1\n\"a\": 2\n", "yaml: line 2: mapping key \"a\" already defined at line 1"},
      {"\"\\u0001\": 1\n\"\\x01\": 2\n", "yaml: line 2: mapping key \"\\x01\" already defined at line 1"},
  };
  for (const auto& c : cases) {
    Error err = CheckYAMLSyntax(c.text);
    // An accepted text gives an Error whose Text is empty, so one comparison serves both kinds of
    // row.
    EXPECT_EQ(err.Text(), c.error) << c.text;
  }
}

TEST(YAMLSyntaxCheck, DeepDocumentsAreRefusedWithTheLineAndTheCause) {
  // The bound refuses past 1000 levels before either parser runs; yaml-cpp's
  // own guard stops at about 500, and its text "bad file" is not shown.
  const auto repeat = [](std::string_view s, size_t n) {
    std::string out;
    for (size_t i = 0; i < n; ++i) out += s;
    return out;
  };
  const auto keys = [](size_t n) {  // n block mappings, then a sequence
    std::string out;
    for (size_t i = 0; i < n; ++i) out += std::string(i, ' ') + "k:\n";
    return out + std::string(n, ' ') + "- x\n";
  };
  // The two texts of a row differ by one level. In the row built from "[a: " each repeat opens two
  // levels, a sequence and the one-pair mapping inside it, so 500 repeats make 1000. In the row
  // before it, the outer key a counts as the first level.
  struct Case {
    std::string deepest;  // 1000 levels
    std::string deeper;   // 1001
    int line;
  } cases[] = {
      {repeat("[", 1000) + repeat("]", 1000), repeat("[", 1001) + repeat("]", 1001), 1},
      {"a: " + repeat("{b: ", 999) + "c" + repeat("}", 999), "a: " + repeat("{b: ", 1000) + "c" + repeat("}", 1000), 1},
      {repeat("[a: ", 500) + "b" + repeat("]", 500), repeat("[a: ", 500) + "[b]" + repeat("]", 500), 1},
      {repeat("- ", 999) + "[x]\n", repeat("- ", 1000) + "[x]\n", 1},
      {keys(999), keys(1000), 1001},
  };
  for (const auto& c : cases) {
    std::map<std::string, std::string> out;
    // Exactly 1000 levels pass the syntax check, so the failure of the decode below comes from the
    // later parser.
    EXPECT_FALSE(CheckYAMLSyntax(c.deepest)) << c.deepest.substr(0, 40);
    Error err = DecodeYAML(c.deepest, out);
    // Only the start and the end are compared, which leaves open the line at which yaml-cpp gives
    // up.
    EXPECT_TRUE(err.Text().starts_with("yaml: line ") && err.Text().ends_with(": nesting too deep"))
        << err.Text() << "\n" << c.deepest.substr(0, 40);
    EXPECT_EQ(DecodeYAML(c.deeper, out).Text(),
              "yaml: line " + std::to_string(c.line) + ": nesting exceeds 1000 levels")
        << c.deeper.substr(0, 40);
  }
  std::map<std::string, std::string> out;
  // 400 levels lie below both limits. Only a complaint about depth is ruled out here; an error of
  // another kind would still pass.
  EXPECT_FALSE(DecodeYAML("a: " + repeat("[", 400) + repeat("]", 400) + "\nb: c\n", out).Text().ends_with("deep"));
}

// The document mixes values and a key that need quotes, such as yes, "a: b" and "- y", with a null
// and nested containers.
TEST(YAMLSyntaxCheck, WhatTheWriterWritesPasses) {
  nlohmann::ordered_json doc = {{"a", {{"b", {"x", "true", "- y"}}, {"c", nullptr}}}, {"yes", "a: b"}};
  EXPECT_FALSE(CheckYAMLSyntax(WriteYAML(doc)));
}

}  // namespace
}  // namespace zarn::store
