/*
 * Exercises flags through their public interface: parsing and refusal, list handling, bound
 * variables, accessors of the wrong type and the exact help text. Each test builds its own
 * FlagSet, so flag names can repeat between tests. An Error converts to true when it holds a
 * failure, so EXPECT_FALSE on Set means that the value was accepted.
 */
#include "internal/cmdtree/flag.h"

#include <gtest/gtest.h>

namespace zarn::cmdtree {
namespace {

TEST(FlagTest, SetParsesEachTypeAndMarksChanged) {
  FlagSet fs;
  Flag& b = fs.AddBool("debug", "", false, "d");
  Flag& i = fs.AddInt("limit", "", 10, "l");
  Flag& f = fs.AddFloat("temp", "", 0.5, "t");
  Flag& s = fs.AddString("name", "n", "x", "n");
  EXPECT_FALSE(b.Changed());
  // The default can be read before any Set, while Changed stays false.
  EXPECT_EQ(i.Int(), 10);
  EXPECT_EQ(s.Str(), "x");

  EXPECT_FALSE(b.Set("true"));
  EXPECT_FALSE(i.Set("-3"));
  EXPECT_FALSE(f.Set("0.7"));
  EXPECT_FALSE(s.Set("y"));
  EXPECT_TRUE(b.Bool());
  EXPECT_EQ(i.Int(), -3);
  EXPECT_DOUBLE_EQ(f.Float(), 0.7);
  EXPECT_EQ(s.Str(), "y");
  EXPECT_TRUE(b.Changed() && i.Changed() && f.Changed() && s.Changed());
}

TEST(FlagTest, BadValuesAreRefusedWithTheParseError) {
  FlagSet fs;
  struct Case {
    // These pointers stay good while later rows add more flags, because the set owns each flag
    // through a unique_ptr.
    Flag* flag;
    const char* text;
    // The full message is compared. The 20-digit row exceeds the 64-bit maximum of
    // 9223372036854775807, so it expects the range error and not the syntax one.
    const char* want;
  } cases[] = {
      {&fs.AddBool("b", "", false, ""), "maybe", "parsing \"maybe\": invalid syntax"},
      {&fs.AddInt("i", "", 0, ""), "abc", "parsing \"abc\": invalid syntax"},
      {&fs.AddInt("j", "", 0, ""), "1.5", "parsing \"1.5\": invalid syntax"},
      {&fs.AddInt("k", "", 0, ""), "99999999999999999999", "parsing \"99999999999999999999\": value out of range"},
      {&fs.AddInt("l", "", 0, ""), "", "parsing \"\": invalid syntax"},
      {&fs.AddFloat("f", "", 0, ""), "x1", "parsing \"x1\": invalid syntax"},
  };
  for (const auto& c : cases) {
    Error err = c.flag->Set(c.text);
    ASSERT_TRUE(err) << c.text;
    EXPECT_EQ(err.Text(), c.want);
    // A refused value must not count as set by the user.
    EXPECT_FALSE(c.flag->Changed());
  }
}

TEST(FlagTest, RepeatableFlagsReplaceTheDefaultThenAppend) {
  FlagSet fs;
  Flag& arr = fs.AddStringArray("input", "", {"d"}, "");
  Flag& slice = fs.AddStringSlice("tags", "", {}, "");
  EXPECT_EQ(arr.Strs(), (std::vector<std::string>{"d"}));
  // The array type keeps "a,b" as one value, and this first Set also drops the default "d".
  ASSERT_FALSE(arr.Set("a,b"));
  ASSERT_FALSE(arr.Set("c"));
  EXPECT_EQ(arr.Strs(), (std::vector<std::string>{"a,b", "c"}));
  // The same text gives two items here because the slice type splits at commas.
  ASSERT_FALSE(slice.Set("a,b"));
  ASSERT_FALSE(slice.Set("c"));
  EXPECT_EQ(slice.Strs(), (std::vector<std::string>{"a", "b", "c"}));
}

TEST(FlagTest, BoundVariablesGetTheDefaultAndEverySet) {
  FlagSet fs;
  // Starts at a value other than the default, so reading 10 below proves that AddInt wrote to the
  // variable.
  int64_t limit = -1;
  std::string format;
  fs.AddInt("page-limit", "", 10, "", &limit);
  fs.AddString("format", "", "json", "", &format);
  EXPECT_EQ(limit, 10);
  EXPECT_EQ(format, "json");
  // Set through the looked-up flag must show in both the variable and the accessor, which share
  // one storage.
  ASSERT_FALSE(fs.Lookup("page-limit")->Set("3"));
  EXPECT_EQ(limit, 3);
  EXPECT_EQ(fs.Lookup("page-limit")->Int(), 3);
}

TEST(FlagTest, AccessorsOfAnotherTypeGiveZeroValues) {
  FlagSet fs;
  Flag& s = fs.AddString("s", "", "v", "");
  // The bool is true and the string non-empty, so the zero results below come from the type check
  // and not from stored zeros.
  Flag& b = fs.AddBool("b", "", true, "");
  EXPECT_EQ(s.Int(), 0);
  EXPECT_FALSE(s.Bool());
  EXPECT_EQ(b.Str(), "");
  EXPECT_TRUE(b.Strs().empty());
}

TEST(FlagTest, UsagesAreSortedAlignedAndShowNonZeroDefaults) {
  FlagSet fs;
  // Flags are added out of name order to show the sorting. "--page-limit int" is the widest left
  // part and sets the text column for every line.
  fs.AddString("format", "", "json", "Output format: json");
  fs.AddBool("debug", "", false, "Print debug details");
  fs.AddInt("page-limit", "", 10, "Maximum pages");
  fs.AddBool("help", "h", false, "help for x");
  fs.AddStringArray("input", "", {}, "Input `ref` (repeatable)");
  Flag& hidden = fs.AddBool("secret", "", false, "never shown");
  // Set after the flag was added; FlagUsages reads the field at the time of the call.
  hidden.hidden = true;
  std::vector<const Flag*> all;
  for (const auto& f : fs.All()) all.push_back(f.get());
  EXPECT_EQ(FlagUsages(all),
            "      --debug            Print debug details\n"
            "      --format string    Output format: json (default \"json\")\n"
            "  -h, --help             help for x\n"
            "      --input ref        Input ref (repeatable)\n"
            "      --page-limit int   Maximum pages (default 10)\n");
}

TEST(FlagTest, OnlyABackQuotedPlaceholderNamesTheValue) {
  struct Case {
    std::string usage;
    std::string want;  // the one usage line
  };
  // Only the first quoted pair is examined: when it is no placeholder, a later `key` is not tried.
  // Spaces, a leading dash, tilde or digit, an empty pair and an unclosed quote all leave the text
  // as written and fall back to the type name.
  const Case cases[] = {
      {"Input `ref` (repeatable)", "      --x ref   Input ref (repeatable)\n"},
      {"Read from `file_path` or `other`", "      --x file_path   Read from file_path or `other`\n"},
      {"Filter (use `models search` for more)", "      --x string   Filter (use `models search` for more)\n"},
      {"Like `--type` flags", "      --x string   Like `--type` flags\n"},
      {"Index (from `keys list`) or `key`", "      --x string   Index (from `keys list`) or `key`\n"},
      {"Empty `` quotes", "      --x string   Empty `` quotes\n"},
      {"Path `~/dir`", "      --x string   Path `~/dir`\n"},
      {"Count `2x`", "      --x string   Count `2x`\n"},
      {"An open `quote", "      --x string   An open `quote\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.usage);
    // A fresh set for each case lets the name "x" be defined again without the redefinition error.
    FlagSet fs;
    const Flag& f = fs.AddString("x", "", "", c.usage);
    // With a single flag its own left part is the widest, so exactly three spaces precede the help
    // text.
    EXPECT_EQ(FlagUsages({&f}), c.want);
  }
}

}  // namespace
}  // namespace zarn::cmdtree
