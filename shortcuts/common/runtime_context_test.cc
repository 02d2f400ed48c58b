/*
 * Tests how a command's flags and positional arguments are read through RuntimeContext. A small
 * command tree parses a given argument list, and the assertions sit in a callback that runs inside
 * the leaf command, so parsing, flag inheritance and reading are exercised together. The fixture's
 * options record is shared between the flag registration and the run, and its buffer collects what
 * the run prints.
 */
#include "base/core/json_library.h"
#include "shortcuts/common/runtime_context.h"
#include "shortcuts/common/testing_leaf.h"

#include <gtest/gtest.h>

#include <sstream>
#include <stdexcept>

namespace zarn::common {
namespace {

// A root with global flags and one leaf; the test body runs inside the leaf.
struct Fixture {
  std::unique_ptr<cmdtree::Command> root = std::make_unique<cmdtree::Command>("zarncli");
  // Points into the tree that root owns, so it is valid only as long as root is.
  cmdtree::Command* leaf = nullptr;
  std::shared_ptr<cmdutil::GlobalOptions> globals = std::make_shared<cmdutil::GlobalOptions>();
  std::ostringstream out;

  Fixture() {
    root->SetOut(&out);
    // Global flags go on the root's persistent set, so the leaf sees them as inherited; the tests
    // of GlobalFlagChanged depend on that.
    cmdutil::RegisterGlobalFlags(root->PersistentFlags(), *globals);
    leaf = &root->AddCommand(std::make_unique<cmdtree::Command>("t"));
    leaf->Flags().AddStringArray("input", "", {}, "");
    leaf->Flags().AddString("temp", "", "", "");
    leaf->Flags().AddInt("n", "", 0, "");
    leaf->Flags().AddBool("b", "", false, "");
    // Gives the leaf a flag that shares its name with a global one, so the output test can show
    // which of the two Out obeys.
    leaf->Flags().AddString("format", "", "table", "a local --format of its own");
  }
  void Run(std::vector<std::string> args, const std::function<void(RuntimeContext&)>& body) {
    Error err = RunInLeaf(*root, *leaf, globals, nullptr, args, body);
    // A fatal assertion in a helper leaves only the helper: the calling test goes on after a
    // failed run.
    ASSERT_FALSE(err) << err.Text();
  }
};

TEST(RuntimeContextTest, StrsAndStrsCSV) {
  Fixture f;
  f.Run({"--input", " a, b,,c", "--input", "d"}, [](RuntimeContext& rc) {
    // The commas and the leading space survive in Strs. StrsCSV cuts the first value into " a", "
    // b", "" and "c", trims them, drops the empty piece and then adds "d".
    EXPECT_EQ(rc.Strs("input"), (std::vector<std::string>{" a, b,,c", "d"}));
    EXPECT_EQ(rc.StrsCSV("input"), (std::vector<std::string>{"a", "b", "c", "d"}));
  });
}

TEST(RuntimeContextTest, AccessorsOfTheWrongTypeGiveZeroValues) {
  Fixture f;
  f.Run({"--temp", "5", "x", "y"}, [](RuntimeContext& rc) {
    // The text "5" is not converted: temp is a text flag, so reading it as a number gives 0.
    EXPECT_EQ(rc.Int("temp"), 0);
    EXPECT_EQ(rc.Str("b"), "");
    EXPECT_EQ(rc.Args(), (std::vector<std::string>{"x", "y"}));
  });
}

TEST(RuntimeContextTest, ReadingAFlagTheCommandDoesNotDefineThrowsNamingFlagAndCommand) {
  Fixture f;
  const std::vector<std::pair<std::string, std::function<void(RuntimeContext&)>>> readers = {
      {"Bool", [](RuntimeContext& rc) { rc.Bool("nope"); }},
      {"Int", [](RuntimeContext& rc) { rc.Int("nope"); }},
      {"Str", [](RuntimeContext& rc) { rc.Str("nope"); }},
      {"Strs", [](RuntimeContext& rc) { rc.Strs("nope"); }},
      {"StrsCSV", [](RuntimeContext& rc) { rc.StrsCSV("nope"); }},
      {"FlagChanged", [](RuntimeContext& rc) { rc.FlagChanged("nope"); }},
      {"OptionalInt", [](RuntimeContext& rc) { OptionalInt(rc, "nope"); }},
      {"OptionalBool", [](RuntimeContext& rc) { OptionalBool(rc, "nope"); }},
      {"OptionalFloat", [](RuntimeContext& rc) { (void)OptionalFloat(rc, "nope"); }},
  };
  for (const auto& [name, read] : readers) {
    f.Run({}, [&](RuntimeContext& rc) {
      try {
        read(rc);
        // Records the failure without leaving the loop, so the remaining readers are still tried.
        ADD_FAILURE() << name << " of an undefined flag must throw";
      } catch (const std::logic_error& e) {
        EXPECT_STREQ(e.what(), "flag \"nope\" is not defined by \"zarncli t\"") << name;
      }
    });
  }
  // Defined ones, the command's own and inherited, read without a fault.
  f.Run({}, [](RuntimeContext& rc) {
    EXPECT_FALSE(rc.Bool("b"));
    EXPECT_FALSE(rc.IsDryRun());
    // The profile flag is defined on the root only, so this read shows that the lookup reaches
    // inherited flags.
    EXPECT_EQ(rc.Str("profile"), "");
  });
}

TEST(RuntimeContextTest, FlagChangedSeesGlobalFlagsAndGlobalFlagChangedOnlyThem) {
  Fixture f;
  f.Run({"--dry-run", "--n", "3", "--profile", "p"}, [](RuntimeContext& rc) {
    EXPECT_TRUE(rc.FlagChanged("dry-run"));
    EXPECT_TRUE(rc.IsDryRun());
    EXPECT_TRUE(rc.GlobalFlagChanged("dry-run"));
    EXPECT_TRUE(rc.FlagChanged("n"));
    // The user did set n, but it is the leaf's own flag, and the global form looks only at
    // inherited ones.
    EXPECT_FALSE(rc.GlobalFlagChanged("n"));
    EXPECT_EQ(rc.Str("profile"), "p");
    EXPECT_FALSE(rc.FlagChanged("temp"));
  });
}

TEST(RuntimeContextTest, OptionalHelpersReadOnlyWhatTheUserSet) {
  Fixture f;
  f.Run({"--temp", " 0.7 ", "--n", "0"}, [](RuntimeContext& rc) {
    // The given 0 equals the flag's default, so the result must depend on whether the flag was set
    // and not on its value.
    EXPECT_EQ(OptionalInt(rc, "n"), std::optional<int64_t>(0));
    EXPECT_EQ(OptionalBool(rc, "b"), std::nullopt);
    auto t = OptionalFloat(rc, "temp");
    ASSERT_TRUE(t);
    EXPECT_EQ(*t, std::optional<double>(0.7));
  });
  Fixture g;
  g.Run({"--temp", "abc", "--b"}, [](RuntimeContext& rc) {
    EXPECT_EQ(OptionalBool(rc, "b"), std::optional<bool>(true));
    auto t = OptionalFloat(rc, "temp");
    ASSERT_FALSE(t);
    EXPECT_EQ(t.error().Text(), "invalid --temp \"abc\": must be a number");
  });
  Fixture h;
  // Three spaces count as set but blank: the result is a success that holds no number, hence the
  // two separate checks below.
  h.Run({"--temp", "   "}, [](RuntimeContext& rc) {
    auto t = OptionalFloat(rc, "temp");
    ASSERT_TRUE(t);
    EXPECT_EQ(*t, std::nullopt);
  });
}

TEST(RuntimeContextTest, OutUsesTheGlobalFormatAndTransformNotALocalFlag) {
  Fixture f;
  // The transform asks for the length of items, so the three-element array prints as 3. The leaf's
  // own --format, left at "table", has no effect.
  f.Run({"--transform", "items.#"}, [](RuntimeContext& rc) {
    nlohmann::json v = {{"items", {1, 2, 3}}};
    EXPECT_FALSE(rc.Out(v));
  });
  EXPECT_EQ(f.out.str(), "3\n");
}

// What a run is handed: the command's streams, and its --dry-run as set; a
// command without that flag is never a dry run. Without a factory there is
// no client and no configuration.
TEST(RuntimeContextTest, TheRunsDepsCarryTheCommandsStreamsAndDryRun) {
  // This tree registers no global flags, so --dry-run is defined nowhere and IsDryRun has to
  // answer false instead of throwing.
  cmdtree::Command root("zarncli");
  cmdtree::Command& bare = root.AddCommand(std::make_unique<cmdtree::Command>("bare"));
  std::ostringstream out, err;
  root.SetOut(&out);
  root.SetErr(&err);
  bool ran = false;
  Error run_err = RunInLeaf(root, bare, nullptr, nullptr, {}, [&](RuntimeContext& rc) {
    ran = true;
    const Deps& deps = rc;
    EXPECT_EQ(&deps.Stdout(), &out);
    EXPECT_EQ(&deps.Stderr(), &err);
    EXPECT_FALSE(rc.IsDryRun());
    EXPECT_EQ(deps.Config(), nullptr);
    EXPECT_EQ(deps.ZarnInvoker().error().Text(), "no factory for this command");
  });
  ASSERT_FALSE(run_err) << run_err.Text();
  // Without this check the test would also pass if the body had never been called.
  EXPECT_TRUE(ran);
  Fixture f;
  f.Run({"--dry-run"}, [](RuntimeContext& rc) { EXPECT_TRUE(rc.IsDryRun()); });
}

}  // namespace
}  // namespace zarn::common
