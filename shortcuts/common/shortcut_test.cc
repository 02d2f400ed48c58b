/*
 * Tests the way from records to running commands: registration, argument checks, flags, the checks
 * around the execute function, and the group guards. Most tests register records in a Harness,
 * execute an argument list from the root, and then look at the returned error, the recorded runs
 * or the printed help. Tests that need their own prepare and finish call RegisterAll with a
 * binding of their own. Several runs that should not share recorded state or output each get a
 * fresh Harness.
 */
#include "shortcuts/common/shortcut.h"

#include <gtest/gtest.h>

#include <sstream>

namespace zarn::common {
namespace {

// The closures made by Recorder and MakeBinding hold a pointer to the Harness and are stored in
// its tree, so a Harness has to stay where it was built for as long as commands run.
struct Harness {
  std::unique_ptr<cmdtree::Command> root = std::make_unique<cmdtree::Command>("zarncli", "root");
  std::ostringstream out, err;
  // One entry for each execution, holding its positional arguments; an empty entry means a run
  // without arguments, which differs from no run at all.
  std::vector<std::vector<std::string>> runs;
  std::vector<std::pair<std::string, std::string>> wrapped;  // (command path, kind)

  Harness() {
    root->SetOut(&out);
    root->SetErr(&err);
  }
  ExecuteFunc Recorder() {
    return [this](const Ctx&, RuntimeContext& rc) -> Error {
      runs.push_back(rc.Args());
      return {};
    };
  }
  Binding MakeBinding() {
    Binding b;
    // Only notes the call and leaves the command's run function as it is.
    b.wrap = [this](cmdtree::Command& c, std::string_view kind) { wrapped.emplace_back(c.Name(), kind); };
    // Globals, factory, prepare and finish stay empty, so these runs involve no configuration and
    // no sign-in check.
    return b;
  }
  void Register(std::vector<Shortcut> records) {
    RegisterAll(*root, records, MakeBinding());
    // Comes after registration so that the groups made there already have their subcommands.
    InstallGroupGuards(*root);
  }
  Error Run(std::vector<std::string> args) { return root->Execute(args); }
  // Looks at direct children only and returns null for an unknown name, which lets tests assert
  // that a command is absent.
  cmdtree::Command* Child(cmdtree::Command& parent, std::string_view name) {
    for (const auto& c : parent.Commands()) {
      if (c->Name() == name) return c.get();
    }
    return nullptr;
  }
};

// The sample shortcut: its name has no "+" yet, and MinArgs 1 with MaxArgs 0 means one argument or
// more.
Shortcut Gen(ExecuteFunc exec) {
  Shortcut s;
  s.Kind = CommandKind::kShortcut;
  s.Command = "gen";
  s.ArgsUsage = "<prompt>";
  s.MinArgs = 1;
  s.MaxArgs = 0;
  s.Description = "Generate";
  s.Execute = std::move(exec);
  return s;
}

TEST(RegisterAllTest, ShortcutGetsAPlusAndItsUsageLine) {
  Harness h;
  h.Register({Gen(h.Recorder())});
  cmdtree::Command* gen = h.Child(*h.root, "+gen");
  ASSERT_NE(gen, nullptr);
  EXPECT_EQ(gen->use, "+gen <prompt>");

  Error err = h.Run({"+gen"});
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Text(),
            "missing required argument(s): expected at least 1 argument(s), got 0\n"
            "usage: zarncli +gen <prompt> [flags]");
  // The argument check fails before the execute function is reached.
  EXPECT_TRUE(h.runs.empty());

  // Three arguments pass although MaxArgs is 0, because a maximum below the minimum sets no upper
  // bound.
  ASSERT_FALSE(h.Run({"+gen", "a", "b", "c"}));
  EXPECT_EQ(h.runs, (std::vector<std::vector<std::string>>{{"a", "b", "c"}}));
  // Two runs but a single entry: the wrapper is called when the command is built, not when it
  // runs.
  EXPECT_EQ(h.wrapped, (std::vector<std::pair<std::string, std::string>>{{"+gen", "shortcut"}}));
}

TEST(RegisterAllTest, ArgumentCountMessages) {
  struct Case {
    int min, max;
    std::vector<std::string> args;
    std::string want;  // empty: runs
  } cases[] = {
      {0, 0, {"x"}, "too many arguments: expected at most 0 argument(s), got 1\nusage: zarncli t [flags]"},
      {1, 1, {"a", "b"}, "too many arguments: expected exactly 1 argument(s), got 2\nusage: zarncli t [flags]"},
      {1, 1, {}, "missing required argument(s): expected exactly 1 argument(s), got 0\nusage: zarncli t [flags]"},
      {1, 3, {"a", "b", "c", "d"},
       "too many arguments: expected between 1 and 3 arguments, got 4\nusage: zarncli t [flags]"},
      {2, 1, {"a"}, "missing required argument(s): expected at least 2 argument(s), got 1\nusage: zarncli t [flags]"},
      {0, -1, {"a", "b", "c", "d", "e"}, ""},
      {0, 2, {"a", "b"}, ""},
      {2, 0, {"a", "b", "c", "d"}, ""},
  };
  for (const auto& c : cases) {
    // A new Harness for each case, so that the count of runs below belongs to this case alone.
    Harness h;
    Shortcut s;
    s.Kind = CommandKind::kStandard;
    s.Command = "t";
    s.MinArgs = c.min;
    s.MaxArgs = c.max;
    s.Execute = h.Recorder();
    h.Register({s});
    std::vector<std::string> args{"t"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    Error err = h.Run(args);
    if (c.want.empty()) {
      EXPECT_FALSE(err) << c.min << "," << c.max << ": " << err.Text();
      EXPECT_EQ(h.runs.size(), 1u);
    } else {
      ASSERT_TRUE(err) << c.want;
      EXPECT_EQ(err.Text(), c.want);
    }
  }
}

TEST(RegisterAllTest, ArgCountPhrases) {
  auto phrase = [](int min, int max) {
    Shortcut s;
    s.MinArgs = min;
    s.MaxArgs = max;
    return ArgCountPhrase(s);
  };
  EXPECT_EQ(phrase(1, 1), "exactly 1 argument(s)");
  EXPECT_EQ(phrase(1, 2), "between 1 and 2 arguments");
  EXPECT_EQ(phrase(1, 0), "at least 1 argument(s)");
  EXPECT_EQ(phrase(0, -1), "any number of arguments");
  // A negative minimum acts like 0: there is no lower bound, and the negative maximum lifts the
  // upper one.
  EXPECT_EQ(phrase(-3, -1), "any number of arguments");
  EXPECT_EQ(phrase(0, 0), "at most 0 argument(s)");
}

TEST(RegisterAllTest, PlusIsNotDoubledAndStandardRecordsKeepTheirName) {
  Harness h;
  Shortcut a = Gen(h.Recorder());
  // Replaces "gen" with a name that already starts with "+", which BuildCmd must leave alone.
  a.Command = "+chat";
  Shortcut b;
  b.Kind = CommandKind::kStandard;
  b.Service = "models";
  // The argument usage sits in Command itself here. The command is still found as "get", and the
  // usage line shows the whole text.
  b.Command = "get <id> [version]";
  b.MaxArgs = -1;
  b.Execute = h.Recorder();
  h.Register({a, b});
  EXPECT_NE(h.Child(*h.root, "+chat"), nullptr);
  cmdtree::Command* models = h.Child(*h.root, "models");
  ASSERT_NE(models, nullptr);
  ASSERT_NE(h.Child(*models, "get"), nullptr);
  EXPECT_EQ(h.Child(*models, "get")->UseLine(), "zarncli models get <id> [version] [flags]");
}

TEST(RegisterAllTest, RecordsShareGroupsAndExistingCommandsServeAsGroups) {
  Harness h;
  // Made by hand before any registration, so FindOrCreateGroupCmd must find it instead of adding a
  // second "helper".
  auto& existing = h.root->AddCommand(std::make_unique<cmdtree::Command>("helper", "Helper"));
  bool helper_ran = false;
  existing.run = [&](cmdtree::Command&, const std::vector<std::string>&) -> Error {
    helper_ran = true;
    return {};
  };
  auto rec = [&](std::vector<std::string> path, std::string service, std::string command) {
    Shortcut s;
    s.Kind = CommandKind::kStandard;
    s.Path = std::move(path);
    s.Service = std::move(service);
    s.Command = std::move(command);
    s.MaxArgs = -1;
    s.Execute = h.Recorder();
    return s;
  };
  // Five records need only three new groups: usage is shared by two records, train and finetune by
  // two more, and the last one goes under the existing helper. The service "ignored" must not
  // become a group, since that record has a path.
  h.Register({rec({}, "usage", "stats"), rec({}, "usage", "plan"), rec({"train", "finetune"}, "", "create"),
              rec({"train", "finetune"}, "ignored", "list"), rec({}, "helper", "configure")});
  cmdtree::Command* usage = h.Child(*h.root, "usage");
  ASSERT_NE(usage, nullptr);
  EXPECT_EQ(usage->short_help, "usage commands");
  EXPECT_EQ(usage->Commands().size(), 2u);
  cmdtree::Command* train = h.Child(*h.root, "train");
  ASSERT_NE(train, nullptr);
  cmdtree::Command* finetune = h.Child(*train, "finetune");
  ASSERT_NE(finetune, nullptr);
  EXPECT_EQ(finetune->Commands().size(), 2u);
  EXPECT_EQ(h.Child(*h.root, "ignored"), nullptr) << "Path wins over Service";
  EXPECT_EQ(h.Child(existing, "configure") != nullptr, true);
  ASSERT_FALSE(h.Run({"helper"}));
  EXPECT_TRUE(helper_ran) << "a parent with its own run function gets no guard";
}

TEST(RegisterAllTest, FlagsFollowTheirTypes) {
  Harness h;
  Shortcut s;
  s.Kind = CommandKind::kStandard;
  s.Command = "t";
  s.MaxArgs = -1;
  // The defaults "7" and "true" are there to be ignored: only text flags take one, so count reads
  // 0 and verbose reads false. The third flag names no type and is therefore a text flag.
  s.Flags = {{"count", "how many", "7", FlagType::kInt},
             {"name", "the name", "dflt", FlagType::kString},
             {"other", "untyped", "o"},
             {"verbose", "talk", "true", FlagType::kBool},
             {"input", "inputs", "", FlagType::kStringSlice}};
  std::vector<std::string> seen;
  s.Execute = [&](const Ctx&, RuntimeContext& rc) -> Error {
    seen = {std::to_string(rc.Int("count")), rc.Str("name"), rc.Str("other"), rc.Bool("verbose") ? "t" : "f"};
    // Each --input gives one value with its comma kept, so "a,b" and "c" arrive as two values, not
    // three.
    for (const auto& v : rc.Strs("input")) seen.push_back(v);
    return {};
  };
  h.Register({s});
  ASSERT_FALSE(h.Run({"t", "--input", "a,b", "--input", "c"}));
  EXPECT_EQ(seen, (std::vector<std::string>{"0", "dflt", "o", "f", "a,b", "c"}));
}

TEST(RegisterAllTest, RequiredFlagsAreEnforcedByTheParser) {
  Harness h;
  Shortcut s;
  s.Kind = CommandKind::kStandard;
  s.Command = "t";
  s.Flags = {{"model", "model id", "", FlagType::kString, true}};
  s.Execute = h.Recorder();
  h.Register({s});
  Error err = h.Run({"t"});
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Text(), "required flag(s) \"model\" not set");
  // The same tree accepts the command once the flag is given.
  ASSERT_FALSE(h.Run({"t", "--model", "m"}));
}

TEST(RegisterAllTest, ARecordWithoutAKindStopsTheProgram) {
  Harness h;
  Shortcut s;
  s.Service = "models";
  s.Command = "get";
  try {
    // An empty binding is enough, because the kind is checked before anything is built from the
    // record.
    RegisterAll(*h.root, {s}, {});
    FAIL() << "an empty kind must stop";
  } catch (const std::logic_error& e) {
    // The text comes from ShortcutName, so the service and the command identify the record at
    // fault.
    EXPECT_STREQ(e.what(), "shortcut kind is required for \"models get\"");
  }
}

TEST(RegisterAllTest, PrepareAndFinishSurroundTheExecuteFunction) {
  Harness h;
  std::vector<std::string> order;
  Binding b;
  // The three callbacks write into one list, so the test can compare their order as well as their
  // arguments.
  b.prepare = [&](RuntimeContext&, bool need_config) -> Error {
    order.push_back(need_config ? "prepare:need" : "prepare:skip");
    return {};
  };
  b.finish = [&](RuntimeContext&, Error err) -> Error {
    order.push_back("finish:" + err.Text());
    // Returns another error than it received, to show that the caller gets finish's result and not
    // the execute function's.
    return Error::New("replaced");
  };
  Shortcut s;
  s.Kind = CommandKind::kStandard;
  s.Command = "t";
  // SkipConfig reaches prepare negated: true here becomes need_config false, hence "prepare:skip".
  s.SkipConfig = true;
  s.Execute = [&](const Ctx&, RuntimeContext&) -> Error {
    order.push_back("execute");
    return Error::New("EmptyStaticCreds");
  };
  RegisterAll(*h.root, {s}, b);
  Error err = h.Run({"t"});
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Text(), "replaced");
  EXPECT_EQ(order, (std::vector<std::string>{"prepare:skip", "execute", "finish:EmptyStaticCreds"}));

  Harness h2;
  Binding stop;
  stop.prepare = [](RuntimeContext&, bool) { return Error::New("not logged in"); };
  bool ran = false;
  // Changing the record now does not touch the first tree, whose command holds its own copy; only
  // the registration below uses the new function.
  s.Execute = [&](const Ctx&, RuntimeContext&) -> Error {
    ran = true;
    return {};
  };
  RegisterAll(*h2.root, {s}, stop);
  EXPECT_EQ(h2.Run({"t"}).Text(), "not logged in");
  // An error from prepare ends the run before the execute function.
  EXPECT_FALSE(ran);
}

TEST(GroupGuardTest, BareGroupPrintsHelpAndUnknownWordFails) {
  Harness h;
  Shortcut s;
  s.Kind = CommandKind::kStandard;
  s.Path = {"train", "finetune"};
  s.Command = "list";
  s.Execute = h.Recorder();
  h.Register({s});

  ASSERT_FALSE(h.Run({"train"}));
  // rfind with position 0 compares only the beginning, so the list of subcommands that follows can
  // change freely.
  EXPECT_EQ(h.out.str().rfind("train commands\n\nUsage:\n", 0), 0u) << h.out.str();

  Harness h2;
  h2.Register({s});
  Error err = h2.Run({"train", "foo"});
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Text(),
            "unknown subcommand \"foo\" for \"zarncli train\"\n"
            "run `zarncli train --help` to see available subcommands");
  Harness h3;
  h3.Register({s});
  err = h3.Run({"train", "finetune", "bar", "--debug-nothing"});
  ASSERT_TRUE(err);
  // The flag error wins over the unknown word "bar": flags are parsed before the guard's run
  // function is called.
  EXPECT_EQ(err.Text(), "unknown flag: --debug-nothing");
  Harness h4;
  h4.Register({s});
  err = h4.Run({"train", "finetune", "bar"});
  // Without the bad flag the guard of the inner group answers, and it names the full command path.
  EXPECT_EQ(err.Text(),
            "unknown subcommand \"bar\" for \"zarncli train finetune\"\n"
            "run `zarncli train finetune --help` to see available subcommands");
}

TEST(GroupGuardTest, MarkedGroupsAreGuardedBeforeTheirSubcommandsExist) {
  Harness h;
  auto& docs = h.root->AddCommand(std::make_unique<cmdtree::Command>("docs", "Docs"));
  // With no subcommands yet, the mark is the only thing that makes docs a group for GuardTree.
  MarkGroup(docs);
  h.root->AddCommand(std::make_unique<cmdtree::Command>("plain", "A leaf without run"));
  InstallGroupGuards(*h.root);
  EXPECT_TRUE(docs.Runnable());
  // It has neither subcommands nor the mark, so it counts as a leaf and stays without a run
  // function.
  EXPECT_FALSE(h.Child(*h.root, "plain")->Runnable());
  EXPECT_FALSE(h.root->Runnable()) << "the root gets no guard";
  Error err = h.Run({"docs", "foo"});
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Text(), "unknown subcommand \"foo\" for \"zarncli docs\"\nrun `zarncli docs --help` to see available subcommands");
}


TEST(GroupGuardTest, ARecordWithoutServiceIsTheGroupCommandItself) {
  // The group's own record comes first; the records of the group then hang
  // under the command it made, which stays runnable behind the guard.
  auto records = [](Harness& h) {
    Shortcut self;
    self.Kind = CommandKind::kStandard;
    self.Command = "helper";
    self.Execute = h.Recorder();
    Shortcut list;
    list.Kind = CommandKind::kStandard;
    // The group lookup finds the command made by the first record. The order matters: RegisterAll
    // looks up groups by name but adds a new command for the record itself, so the group's own
    // record has to come first.
    list.Service = "helper";
    list.Command = "list";
    // Holds a reference to the Harness it was made for, so each Harness below gets its own set of
    // records.
    list.Execute = [&h](const Ctx&, RuntimeContext&) -> Error {
      h.runs.push_back({"list ran"});
      return {};
    };
    return std::vector<Shortcut>{self, list};
  };
  Harness h;
  h.Register(records(h));
  // A single child of the root shows that the second record reused the command instead of making
  // another group.
  ASSERT_EQ(h.root->Commands().size(), 1u);
  ASSERT_FALSE(h.Run({"helper"}));
  // Exactly one run with no arguments: the command's own function ran, and no guard took its
  // place.
  EXPECT_EQ(h.runs, std::vector<std::vector<std::string>>{{}});
  EXPECT_EQ(h.out.str(), "") << "no help in place of the command";

  Harness sub;
  sub.Register(records(sub));
  ASSERT_FALSE(sub.Run({"helper", "list"}));
  EXPECT_EQ(sub.runs, std::vector<std::vector<std::string>>{{"list ran"}});

  Harness bad;
  bad.Register(records(bad));
  Error err = bad.Run({"helper", "nope"});
  ASSERT_TRUE(err);
  // The refusal comes from the record's own argument rule, 0 and 0, which takes "nope" as one
  // argument too many. The guard's "unknown subcommand" text does not appear because this command
  // has a run function.
  EXPECT_TRUE(err.Text().starts_with("too many arguments: expected at most 0 argument(s), got 1")) << err.Text();
  EXPECT_TRUE(bad.runs.empty());
}

}  // namespace
}  // namespace zarn::common
