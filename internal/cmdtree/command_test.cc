/*
 * Drives a small command tree through whole command lines and checks what ran, what was printed
 * and what error came back. Most tests build a fresh Tree, pass words to Run, then read the
 * recorded runs, the pre-run list or the two captured streams. The recording closures write back
 * into the Tree that built them, so each tree has to stay at one address while its commands can
 * run. Results also pile up in the tree: flag values, recorded paths and output remain after a
 * run, which is why separate scenarios use separate trees.
 */
#include "internal/cmdtree/command.h"

#include <gtest/gtest.h>

#include <sstream>

namespace zarn::cmdtree {
namespace {

// A tree like the tool's: a root with persistent flags, a group with
// children, a leaf with its own flags, hidden and deprecated commands.
struct Tree {
  std::unique_ptr<Command> root = std::make_unique<Command>("tool", "The tool", "The tool, at length.");
  // Both streams are set on the root alone; output from the commands below arrives here through
  // the parent fallback.
  std::ostringstream out, err;
  std::vector<std::string> ran;       // path of every run, with its arguments
  std::vector<std::string> pre_runs;  // path of every pre-run
  // `profile` and `debug` are bound to root flags by address. The root's --region has no bound
  // variable, so tests read it through Lookup.
  std::string profile;
  bool debug = false;

  // Borrowed pointers into the tree; `root` owns the commands through its children, so these are
  // valid as long as it lives.
  Command* group = nullptr;
  Command* leaf = nullptr;

  Tree() {
    root->version = "1.2.3";
    root->SetOut(&out);
    root->SetErr(&err);
    root->PersistentFlags().AddString("profile", "", "", "Active profile", &profile);
    root->PersistentFlags().AddBool("debug", "", false, "Debug output", &debug);
    // The default differs from the one of the leaf's own --region, so a test can tell from the
    // value or the help text which of the two flags it reached.
    root->PersistentFlags().AddString("region", "", "cn", "Region");
    root->persistent_pre_run = [this](Command& c, const std::vector<std::string>&) -> Error {
      pre_runs.push_back(c.CommandPath());
      return {};
    };

    // The group gets neither a run function nor an argument check, so selecting it prints its help
    // even with a stray word after it.
    group = &root->AddCommand(std::make_unique<Command>("models", "Model commands"));
    group->aliases = {"m"};
    auto get = std::make_unique<Command>("get <id> [version]", "Show one model");
    get->args = RangeArgs(1, 2);
    get->Flags().AddString("region", "", "local-default", "Region of this command");
    get->Flags().AddStringArray("tag", "t", {}, "Tag (repeatable)");
    get->Flags().AddInt("size", "", 0, "Size");
    get->run = Recorder();
    // `get` is empty after the move, so the pointer comes from the reference AddCommand returns.
    leaf = &group->AddCommand(std::move(get));

    auto hidden = std::make_unique<Command>("_refresh", "Internal");
    hidden->hidden = true;
    hidden->run = Recorder();
    group->AddCommand(std::move(hidden));

    // Has no flags of its own, so unlike the leaf it sees the root's --region unshadowed.
    auto old = std::make_unique<Command>("old", "Old way");
    old->deprecated = "use \"models get\" instead";
    old->run = Recorder();
    root->AddCommand(std::move(old));

    auto gen = std::make_unique<Command>("+gen <prompt>", "Generate");
    gen->args = MinimumNArgs(1);
    // AddString returns the new flag, which lets `required` be set in place. With two required
    // flags, the tests can check both a combined message and a message naming one.
    gen->Flags().AddString("model", "", "", "Model id").required = true;
    gen->Flags().AddString("size", "", "", "Size").required = true;
    gen->run = Recorder();
    root->AddCommand(std::move(gen));
  }

  // The closure keeps `this` and appends to `ran`. Arguments are joined by single spaces, so {"a
  // b"} and {"a", "b"} would leave the same record.
  RunFunc Recorder() {
    return [this](Command& c, const std::vector<std::string>& args) -> Error {
      std::string line = c.CommandPath();
      for (const auto& a : args) line += " " + a;
      ran.push_back(line);
      return {};
    };
  }

  Error Run(std::vector<std::string> args) { return root->Execute(args); }
};

TEST(CommandTest, FindsNestedCommandsByNameOrAliasAmongFlags) {
  // In the third case "p1" must be skipped as the value of --profile, or it would be taken for an
  // unknown command at the root. In the fifth, "--" ends flag parsing: "-abc" arrives as a plain
  // argument and "--" itself is dropped.
  struct Case {
    std::vector<std::string> args;
    std::string want_run;
  } cases[] = {
      {{"models", "get", "abc"}, "tool models get abc"},
      {{"m", "get", "abc", "v2"}, "tool models get abc v2"},
      {{"--profile", "p1", "models", "get", "abc"}, "tool models get abc"},
      {{"--debug", "models", "--profile=x", "get", "abc"}, "tool models get abc"},
      {{"models", "get", "--", "-abc"}, "tool models get -abc"},
      {{"models", "get", "--size", "3", "abc"}, "tool models get abc"},
  };
  for (const auto& c : cases) {
    Tree t;
    // An Error tests true when it holds a failure, so ASSERT_FALSE here means the command line
    // succeeded.
    ASSERT_FALSE(t.Run(c.args)) << c.want_run;
    ASSERT_EQ(t.ran.size(), 1u);
    EXPECT_EQ(t.ran[0], c.want_run);
    EXPECT_EQ(t.root->Executed(), t.leaf);
  }
}

TEST(CommandTest, PersistentFlagsReachEveryCommandAndLocalOnesShadowThem) {
  Tree t;
  // Gives --tag twice, once by shorthand and once with "=". "a,b" must stay one value, so the list
  // ends with two entries, not three.
  ASSERT_FALSE(t.Run({"models", "get", "x", "--profile", "p", "--region", "here", "-t", "a,b", "--tag=c"}));
  EXPECT_EQ(t.profile, "p");
  EXPECT_TRUE(t.leaf->FlagChanged("profile"));
  EXPECT_TRUE(t.leaf->InheritedFlagChanged("profile"));
  // The local --region took the value; the root's persistent one did not.
  EXPECT_EQ(t.leaf->LookupFlag("region")->Str(), "here");
  // Asks the root's own flag set directly, which bypasses the shadowing that a lookup from the
  // leaf applies.
  EXPECT_EQ(t.root->PersistentFlags().Lookup("region")->Str(), "cn");
  EXPECT_FALSE(t.root->PersistentFlags().Lookup("region")->Changed());
  EXPECT_TRUE(t.leaf->FlagChanged("region"));
  EXPECT_FALSE(t.leaf->InheritedFlagChanged("region"));
  EXPECT_EQ(t.leaf->LookupInheritedFlag("region"), nullptr);
  // Repeatable text flag: each occurrence whole.
  EXPECT_EQ(t.leaf->LookupFlag("tag")->Strs(), (std::vector<std::string>{"a,b", "c"}));
  EXPECT_FALSE(t.leaf->FlagChanged("debug"));
  EXPECT_FALSE(t.leaf->FlagChanged("no-such-flag"));
}

TEST(CommandTest, ParserErrorsUseTheUsualWording) {
  // Covers failures from different stages: finding the command, parsing flags, counting arguments
  // and checking required flags. "model" is close enough to "models" to earn a suggestion, while
  // "nosuch" gets none. Missing required flags are gathered into one message, so "+gen p" names
  // both and adding --size leaves just "model".
  struct Case {
    std::vector<std::string> args;
    std::string want;
  } cases[] = {
      {{"nosuch"}, "unknown command \"nosuch\" for \"tool\""},
      {{"model"}, "unknown command \"model\" for \"tool\"\n\nDid you mean this?\n\tmodels\n"},
      {{"models", "get", "x", "--nope"}, "unknown flag: --nope"},
      {{"models", "get", "x", "-z"}, "unknown shorthand flag: 'z' in -z"},
      {{"models", "get", "x", "--size"}, "flag needs an argument: --size"},
      {{"models", "get", "x", "-t"}, "flag needs an argument: 't' in -t"},
      {{"models", "get", "x", "--size", "big"},
       "invalid argument \"big\" for \"--size\" flag: parsing \"big\": invalid syntax"},
      {{"models", "get", "x", "--debug=maybe"},
       "invalid argument \"maybe\" for \"--debug\" flag: parsing \"maybe\": invalid syntax"},
      {{"models", "get"}, "accepts between 1 and 2 arg(s), received 0"},
      {{"models", "get", "a", "b", "c"}, "accepts between 1 and 2 arg(s), received 3"},
      {{"+gen", "p"}, "required flag(s) \"model\", \"size\" not set"},
      {{"+gen", "p", "--size", "1"}, "required flag(s) \"model\" not set"},
      {{"---x"}, "bad flag syntax: ---x"},
  };
  for (const auto& c : cases) {
    Tree t;
    Error err = t.Run(c.args);
    ASSERT_TRUE(err) << c.want;
    EXPECT_EQ(err.Text(), c.want);
    EXPECT_TRUE(t.ran.empty());
    EXPECT_EQ(t.out.str(), "") << "nothing is printed on failure";
    EXPECT_EQ(t.err.str(), "");
  }
}

TEST(CommandTest, ArgumentChecksRunBeforeThePreRunAndRequiredFlagsAfter) {
  Tree t;
  // Zero arguments fail MinimumNArgs(1) before the pre-run is reached, so nothing is recorded
  // there.
  ASSERT_TRUE(t.Run({"+gen"}));
  EXPECT_TRUE(t.pre_runs.empty());
  Tree t2;
  // One argument passes the count check, the pre-run is recorded, and then the missing --model and
  // --size fail the run.
  ASSERT_TRUE(t2.Run({"+gen", "a"}));
  EXPECT_EQ(t2.pre_runs, std::vector<std::string>{"tool +gen"});
  Tree t3;
  ASSERT_FALSE(t3.Run({"+gen", "a", "b", "c", "--model", "m", "--size", "s"}));
  EXPECT_EQ(t3.ran, std::vector<std::string>{"tool +gen a b c"});
}

TEST(CommandTest, RequiredFlagsOfParentsCountUnlessALocalFlagShadowsThem) {
  // Built on the heap so the tree keeps its address when handed out; the closures and bound flags
  // point into it.
  auto tree = [] {
    auto t = std::make_unique<Tree>();
    // Required for commands under "models" but not for "old", which sits beside that group.
    t->group->PersistentFlags().AddString("org", "", "", "Organisation").required = true;
    t->root->PersistentFlags().Lookup("region")->required = true;
    return t;
  };
  struct Case {
    std::vector<std::string> args;
    std::string want;  // the error, empty for a run
  } cases[] = {
      {{"models", "get", "x"}, "required flag(s) \"org\" not set"},
      {{"models", "get", "x", "--org", "o"}, ""},  // the leaf's own --region shadows the root's
      {{"old"}, "required flag(s) \"region\" not set"},
      {{"old", "--region", "r"}, ""},
  };
  for (const auto& c : cases) {
    auto t = tree();
    Error err = t->Run(c.args);
    EXPECT_EQ(err ? err.Text() : "", c.want) << c.args.front();
  }
}

TEST(CommandTest, NearestPersistentPreRunWins) {
  Tree t;
  std::vector<std::string> seen;
  t.group->persistent_pre_run = [&](Command& c, const std::vector<std::string>&) -> Error {
    // `c` is the command being run, not the one that owns the step, hence "group:get". The
    // returned error stops the run, and the root's own step is not called as well.
    seen.push_back("group:" + c.Name());
    return Error::New("stop here");
  };
  Error err = t.Run({"models", "get", "x"});
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Text(), "stop here");
  EXPECT_EQ(seen, std::vector<std::string>{"group:get"});
  EXPECT_TRUE(t.pre_runs.empty());
  EXPECT_TRUE(t.ran.empty());
}

TEST(CommandTest, HelpAndVersionSkipThePreRunAndTheRun) {
  // "-h" before a command word is the help flag of the command it follows,
  // not a flag that takes that word as its value.
  for (auto args : std::vector<std::vector<std::string>>{{"models", "get", "--help"},
                                                         {"models", "get", "-h", "a", "b", "c", "d"},
                                                         {"models", "-h", "get"},
                                                         {"-h", "m", "--help", "get", "x"}}) {
    Tree t;
    ASSERT_FALSE(t.Run(args));
    EXPECT_TRUE(t.pre_runs.empty());
    EXPECT_TRUE(t.ran.empty());
    // rfind with position 0 can match only at the start, so this is a prefix test. The second case
    // passes four arguments where the leaf allows two, and still succeeds because help is handled
    // before the count check.
    EXPECT_EQ(t.out.str().rfind("Show one model\n\nUsage:\n  tool models get <id> [version] [flags]\n", 0), 0u)
        << t.out.str();
  }
  Tree t;
  ASSERT_FALSE(t.Run({"--version"}));
  EXPECT_EQ(t.out.str(), "tool version 1.2.3\n");
  Tree t2;
  ASSERT_FALSE(t2.Run({"-v"}));
  EXPECT_EQ(t2.out.str(), "tool version 1.2.3\n");
  Tree t3;
  // The version flag exists on the root and is not inherited, so the leaf reports it as unknown.
  Error err = t3.Run({"models", "get", "x", "--version"});
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Text(), "unknown flag: --version");
}

TEST(CommandTest, CommandsWithoutRunPrintTheirHelp) {
  Tree t;
  ASSERT_FALSE(t.Run({}));
  EXPECT_EQ(t.out.str().rfind("The tool, at length.\n\nUsage:\n  tool [command]\n", 0), 0u) << t.out.str();
  Tree t2;
  // "whatever" names no subcommand, but that is an error only at the root; here it becomes an
  // argument of "models".
  ASSERT_FALSE(t2.Run({"models", "whatever"}));
  EXPECT_EQ(t2.out.str().rfind("Model commands\n\nUsage:\n  tool models [command]\n", 0), 0u) << t2.out.str();
}

TEST(CommandTest, DeprecatedCommandsRunWithANoteOnStandardError) {
  Tree t;
  ASSERT_FALSE(t.Run({"old"}));
  EXPECT_EQ(t.ran, std::vector<std::string>{"tool old"});
  EXPECT_EQ(t.err.str(), "Command \"old\" is deprecated, use \"models get\" instead\n");
  EXPECT_EQ(t.out.str(), "");
}

TEST(CommandTest, DeprecatedFlagsRunWithANoteOnStandardError) {
  Tree t;
  t.leaf->Flags().Lookup("size")->deprecated = "use --region";
  ASSERT_FALSE(t.Run({"models", "get", "x", "--size", "1"}));
  EXPECT_EQ(t.err.str(), "Flag --size has been deprecated, use --region\n");
}

TEST(CommandTest, HiddenCommandsRunButStayOutOfHelp) {
  Tree t;
  ASSERT_FALSE(t.Run({"models", "_refresh"}));
  EXPECT_EQ(t.ran, std::vector<std::string>{"tool models _refresh"});
  EXPECT_EQ(t.group->HelpText().find("_refresh"), std::string::npos);
}

TEST(CommandTest, GeneratedHelpOfTheRoot) {
  Tree t;
  ASSERT_FALSE(t.Run({"--help"}));
  // "help" is listed although the fixture never adds it, and "old" is missing because it is
  // deprecated. Empty and false defaults are not shown; "cn" is.
  EXPECT_EQ(t.out.str(),
            "The tool, at length.\n"
            "\n"
            "Usage:\n"
            "  tool [command]\n"
            "\n"
            "Available Commands:\n"
            "  +gen        Generate\n"
            "  help        Help about any command\n"
            "  models      Model commands\n"
            "\n"
            "Flags:\n"
            "      --debug            Debug output\n"
            "  -h, --help             help for tool\n"
            "      --profile string   Active profile\n"
            "      --region string    Region (default \"cn\")\n"
            "  -v, --version          version for tool\n"
            "\n"
            "Use \"tool [command] --help\" for more information about a command.\n");
}

TEST(CommandTest, GeneratedHelpOfALeafShowsAliasesLocalAndGlobalFlags) {
  Tree t;
  // With no run function and no children, "x" is not available, so the listing below must leave it
  // out along with the hidden "_refresh".
  t.group->AddCommand(std::make_unique<Command>("x", "x"));
  ASSERT_FALSE(t.Run({"m", "--help"}));
  EXPECT_EQ(t.out.str(),
            "Model commands\n"
            "\n"
            "Usage:\n"
            "  tool models [command]\n"
            "\n"
            "Aliases:\n"
            "  models, m\n"
            "\n"
            "Available Commands:\n"
            "  get         Show one model\n"
            "\n"
            "Flags:\n"
            "  -h, --help   help for models\n"
            "\n"
            "Global Flags:\n"
            "      --debug            Debug output\n"
            "      --profile string   Active profile\n"
            "      --region string    Region (default \"cn\")\n"
            "\n"
            "Use \"tool models [command] --help\" for more information about a command.\n");
  Tree t2;
  ASSERT_FALSE(t2.Run({"models", "get", "--help"}));
  // --region appears once, under the local flags with the local default; the shadowed root flag is
  // dropped from the global block.
  EXPECT_EQ(t2.out.str(),
            "Show one model\n"
            "\n"
            "Usage:\n"
            "  tool models get <id> [version] [flags]\n"
            "\n"
            "Flags:\n"
            "  -h, --help              help for get\n"
            "      --region string     Region of this command (default \"local-default\")\n"
            "      --size int          Size\n"
            "  -t, --tag stringArray   Tag (repeatable)\n"
            "\n"
            "Global Flags:\n"
            "      --debug            Debug output\n"
            "      --profile string   Active profile\n");
}

TEST(CommandTest, UseLineCarriesTheArgumentsAndTheFlagsMarker) {
  Tree t;
  Command* gen = nullptr;
  for (const auto& c : t.root->Commands()) {
    if (c->Name() == "+gen") gen = c.get();
  }
  ASSERT_NE(gen, nullptr);
  EXPECT_EQ(gen->UseLine(), "tool +gen <prompt> [flags]");
  EXPECT_EQ(gen->CommandPath(), "tool +gen");
  EXPECT_EQ(t.leaf->CommandPath(), "tool models get");
}

TEST(CommandTest, HelpCommandShowsTheNamedCommand) {
  Tree t;
  ASSERT_FALSE(t.Run({"help", "models", "get"}));
  EXPECT_EQ(t.out.str().rfind("Show one model\n", 0), 0u);
  EXPECT_TRUE(t.ran.empty());
}

TEST(CommandTest, StandardArgumentChecks) {
  // The checks are called directly, without Execute, on a command with no parent, so its path in
  // the message is just "c".
  Command c("c");
  std::vector<std::string> two{"a", "b"};
  EXPECT_EQ(NoArgs()(c, two).Text(), "unknown command \"a\" for \"c\"");
  EXPECT_FALSE(NoArgs()(c, {}));
  EXPECT_EQ(ExactArgs(1)(c, two).Text(), "accepts 1 arg(s), received 2");
  EXPECT_EQ(MaximumNArgs(1)(c, two).Text(), "accepts at most 1 arg(s), received 2");
  EXPECT_EQ(MinimumNArgs(3)(c, two).Text(), "requires at least 3 arg(s), only received 2");
  EXPECT_FALSE(ArbitraryArgs()(c, two));
  EXPECT_FALSE(RangeArgs(1, 2)(c, two));
}

TEST(CommandTest, RunSeesTheExecuteContext) {
  Tree t;
  auto cancel = Ctx::Background().WithCancel();
  // Cancelled before Execute starts: the run function is still entered and has to look at the
  // context itself.
  cancel.cancel();
  bool done = false;
  t.leaf->run = [&](Command& c, const std::vector<std::string>&) -> Error {
    done = c.Context().Done();
    return {};
  };
  ASSERT_FALSE(t.root->Execute({"models", "get", "x"}, cancel.ctx));
  EXPECT_TRUE(done);
}

}  // namespace
}  // namespace zarn::cmdtree

namespace zarn::cmdtree {
namespace {

TEST(CompletionTest, ScriptsAndCandidates) {
  Tree t;
  AddCompletionCommands(*t.root);
  ASSERT_FALSE(t.Run({"completion", "bash"}));
  // The shell function name and the completed command both come from the root's name, "tool".
  EXPECT_NE(t.out.str().find("complete -o default -F _tool tool\n"), std::string::npos) << t.out.str();
  EXPECT_NE(t.out.str().find("tool __complete"), std::string::npos);

  Tree words;
  AddCompletionCommands(*words.root);
  ASSERT_FALSE(words.Run({"__complete", "mo"}));
  EXPECT_EQ(words.out.str(), "models\n");

  Tree sub;
  AddCompletionCommands(*sub.root);
  // The last argument is the word being typed; those before it select the command, with "p"
  // skipped as a flag value.
  ASSERT_FALSE(sub.Run({"__complete", "--profile", "p", "models", ""}));
  EXPECT_EQ(sub.out.str(), "get\n") << "hidden commands are not offered";

  Tree flags;
  AddCompletionCommands(*flags.root);
  ASSERT_FALSE(flags.Run({"__complete", "models", "get", "--re"}));
  // Both the leaf and the root define --region, yet the name is offered once.
  EXPECT_EQ(flags.out.str(), "--region\n");

  Tree help;
  AddCompletionCommands(*help.root);
  ASSERT_FALSE(help.Run({"--help"}));
  EXPECT_EQ(help.out.str().find("completion"), std::string::npos) << "hidden from help";
  EXPECT_EQ(help.out.str().find("__complete"), std::string::npos);
}

}  // namespace
}  // namespace zarn::cmdtree
