#include "internal/store/yaml.h"

#include <yaml-cpp/yaml.h>

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

namespace zarn::store {
namespace {

// What yaml-cpp reads back for the value of key "k".
std::string ReadBack(const std::string& doc) { return YAML::Load(doc)["k"].Scalar(); }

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
    EXPECT_EQ(text.starts_with("k: \""), !c.plain) << text;
    EXPECT_EQ(ReadBack(text), c.in) << text;
    // A reader that resolves types must still see a string.
    YAML::Node n = YAML::Load(text)["k"];
    if (!c.plain) {
      EXPECT_EQ(n.Tag(), "!") << text;
    }
  }
}

TEST(YAMLWriter, InvalidUTF8BecomesReplacementCharacter) {
  std::string text = WriteYAML(nlohmann::ordered_json{{"k", "a\xff"}});
  EXPECT_EQ(ReadBack(text), "a\xef\xbf\xbd");
}

TEST(YAMLWriter, BlockLayout) {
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
  EXPECT_EQ(WriteYAML(nlohmann::ordered_json::object()), "{}\n");
}

}  // namespace
}  // namespace zarn::store
