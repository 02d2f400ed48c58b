/*
 * Drives the command line tool in process and checks its exit code, stdout and stderr, then
 * inspects the command tree itself. Most tests go through RunTool, which gives the run string
 * streams and a temporary home, and compare stderr with text rendered by the output package.
 * Failures and probes enter through Hooks: `wrap` receives commands while the tree is being built
 * and can replace their `run` before anything executes. The later tests build trees directly, with
 * NewRootCmd for the whole tree and NewRootCmdFor for the part a set of arguments needs, and
 * require both to answer alike.
 */
#include "cmd/root.h"

#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <sstream>

#include "internal/apis/errors.h"
#include "internal/build/build.h"
#include "internal/output/exit.h"
#include "tests/common/temp_home.h"
#include "shortcuts/all/all.h"

namespace zarn::cmd {
namespace {

struct RunResult {
  int code;
  std::string out, err;
};

// Each call makes its own streams and home, so tests do not see each other's files. `home` has to
// stay a local that outlives Execute, because the Env handed over describes that folder; the
// printed text is copied into the result before either goes away.
RunResult RunTool(std::vector<std::string> args, const Hooks& hooks = {}) {
  auto io = tui::IOStreams::FromStrings();
  store::files::TempHome home;
  int code = Execute(args, hooks, io, std::make_shared<const Env>(home.env()));
  return {code, io->OutText(), io->ErrText()};
}

// Renders the expected stderr with the output package's own writer, so tests pin the type and
// message but not the layout of the envelope. The code 1 is a filler: runs that exit with 2 are
// compared with this text too, which works only while the envelope does not show the exit code.
// Callers therefore check the code separately.
std::string Envelope(std::string_view type, std::string_view message) {
  std::ostringstream w;
  Error e = output::Errorf(1, std::string(type), std::string(message));
  output::WriteErrorEnvelope(w, output::AsExitError(e));
  return w.str();
}

// Hooks whose wrapper makes the api command fail with a given error.
Hooks FailingAPI(Error err) {
  Hooks h;
  // The kind is ignored, so every command handed to the wrapper gets the failing run; tests see it
  // through `api` because that is what they execute. `err` is captured by value at both levels
  // since the lambdas are called after this function has returned.
  h.wrap = [err](cmdtree::Command& c, std::string_view) {
    c.run = [err](cmdtree::Command&, const std::vector<std::string>&) { return err; };
  };
  return h;
}

TEST(EntryTest, BareRunAndHelpPrintTheRootHelp) {
  auto bare = RunTool({});
  auto help = RunTool({"--help"});
  EXPECT_EQ(bare.code, 0);
  EXPECT_EQ(help.code, 0);
  EXPECT_EQ(bare.out, help.out);
  EXPECT_EQ(bare.err, "");
  // rfind with position 0 can match only at the very start, so this is a prefix test; the same
  // idiom is used in the tests below.
  EXPECT_EQ(bare.out.rfind("zarncli — ZARN CLI architecture template.\n\nUSAGE:\n", 0), 0u) << bare.out;
  // The newline and two spaces tie a name to the start of a help line, and the trailing space ends
  // it, so "docs" cannot be satisfied by a longer word.
  for (const char* group : {"\n  api ", "\n  auth ", "\n  docs ", "\n  doctor ", "\n  profile ", "\n  resources "}) {
    EXPECT_NE(bare.out.find(group), std::string::npos) << group;
  }
  EXPECT_NE(bare.out.find("      --page-limit int        Maximum pages to fetch with --page-all (default 10)\n"),
            std::string::npos)
      << bare.out;
}

TEST(EntryTest, VersionPrintsTheBuildVersion) {
  auto r = RunTool({"--version"});
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out, "zarncli version " + std::string(build::Version()) + "\n");
}

// A wrong command word exits with 1 and type "error", unlike a bad flag value or an unknown api
// action, which exit with 2 and type "validation".
TEST(EntryTest, UnknownRootCommandIsAPlainError) {
  auto r = RunTool({"nosuch"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, Envelope("error", "unknown command \"nosuch\" for \"zarncli\""));
}

TEST(EntryTest, GroupsPrintHelpBareAndRefuseUnknownSubcommands) {
  auto bare = RunTool({"docs"});
  EXPECT_EQ(bare.code, 0);
  EXPECT_EQ(bare.out.rfind("Zarn Docs commands call Zarn Docs MCP", 0), 0u) << bare.out;
  // A group has no work of its own, yet an extra word must not be swallowed by its help: the bare
  // group exits with 0, the same group with an unknown word exits with 1 and names the help
  // command to run.
  auto unknown = RunTool({"docs", "foo"});
  EXPECT_EQ(unknown.code, 1);
  EXPECT_EQ(unknown.err, Envelope("error",
                                  "unknown subcommand \"foo\" for \"zarncli docs\"\n"
                                  "run `zarncli docs --help` to see available subcommands"));
  for (const char* g : {"auth", "config", "profile", "resources"}) {
    auto r = RunTool({g});
    EXPECT_EQ(r.code, 0) << g;
    EXPECT_NE(r.out.find("Usage:"), std::string::npos) << g;
  }
}

// The rows sit on the edges of the ranges: a page limit of 0 and a page delay of -1 are refused,
// while a delay of 0 passes. An empty format passes like "json". With both format and page limit
// wrong, only the format is reported, so the order of the checks matters. The `docs` row shows
// that a bare group checks the flags before it prints its help.
TEST(EntryTest, GlobalFlagChecks) {
  struct Case {
    std::vector<std::string> args;
    int code;
    std::string message;
  } cases[] = {
      {{"api", "--page-limit", "0"}, 2, "--page-limit must be >= 1, got 0"},
      {{"api", "--page-delay", "-1"}, 2, "--page-delay must be >= 0, got -1"},
      {{"api", "--page-delay", "0"}, 0, ""},
      {{"api", "--format", "json"}, 0, ""},
      {{"api", "--format", ""}, 0, ""},
      {{"api", "--format", "yaml"}, 2, "unsupported --format \"yaml\" (only \"json\" is supported)"},
      {{"api", "--format", "yaml", "--page-limit", "0"}, 2, "unsupported --format \"yaml\" (only \"json\" is supported)"},
      {{"docs", "--page-limit=-5"}, 2, "--page-limit must be >= 1, got -5"},
  };
  for (const auto& c : cases) {
    auto r = RunTool(c.args);
    EXPECT_EQ(r.code, c.code) << c.message;
    // A passing row checks only that stderr is empty, as its stdout is not part of this test. A
    // refused row must also leave stdout empty, so a script reading it gets no partial output.
    if (c.code == 0) {
      EXPECT_EQ(r.err, "");
    } else {
      EXPECT_EQ(r.err, Envelope("validation", c.message));
      EXPECT_EQ(r.out, "");
    }
  }
}

// The same `--page-limit 0` exits with 2 when `--help` is absent, as GlobalFlagChecks shows. Help
// has to stay reachable for a user whose flags are wrong.
TEST(EntryTest, HelpSkipsTheGlobalFlagCheck) {
  auto r = RunTool({"api", "--page-limit", "0", "--help"});
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out.rfind("Raw API explorer for registered actions\n\nUsage:\n  zarncli api [registered-action] [flags]\n",
                        0),
            0u)
      << r.out;
}

TEST(EntryTest, ApiRefusesAnUnknownAction) {
  // No table's prefix, a table's prefix with a name it does not hold, no dot.
  for (std::string name : {"nosuch.op", "model.nosuch", "nosuch"}) {
    auto r = RunTool({"api", name});
    EXPECT_EQ(r.code, 2) << name;
    EXPECT_EQ(r.err, Envelope("validation", "unknown action \"" + name + "\"")) << name;
  }
}

TEST(EntryTest, ApiListsEveryTableAfterARunThatNamedOne) {
  // A run that names an operation registers only the tables its prefix
  // names (this one then stops, with no profile); the listing must not stop there.
  auto named = RunTool({"api", "mediaasset.get_asset_quota"});
  // Code 1 rather than 2 shows that the action name was recognised, since an unknown one is
  // refused with 2; the tables for its prefix were therefore registered before the run stopped.
  EXPECT_EQ(named.code, 1) << named.err;
  auto r = RunTool({"api", "--list"});
  EXPECT_EQ(r.code, 0) << r.err;
  for (std::string_view name : {"mediaasset.get_asset_quota", "trade.grant_seats", "custom_model.", "infer_online.",
                                "zarnruntime.", "opennorrel."}) {
    // Only the opening quote is added to the name, so an entry ending in a dot, such as
    // "custom_model.", matches any listed action of that table, while a full name must start right
    // after a quote.
    EXPECT_NE(r.out.find("\"" + std::string(name)), std::string::npos) << name;
  }
}

// The exit error is found through the wrapping, and its code 3 is used. The expected text is
// rendered from the bare error, so "outer context" must not show up in the envelope.
TEST(EntryTest, WrappedExitErrorGivesItsOwnCodeAndDetail) {
  auto r = RunTool({"api"}, FailingAPI(Wrap("outer context", output::ErrAuth("token expired"))));
  EXPECT_EQ(r.code, 3);
  std::ostringstream w;
  output::WriteErrorEnvelope(w, output::AsExitError(output::ErrAuth("token expired")));
  EXPECT_EQ(r.err, w.str());
}

// The exit code is still honoured when there is no detail to print; the run then ends silently
// with 5.
TEST(EntryTest, ExitErrorWithoutDetailWritesNoEnvelope) {
  auto r = RunTool({"api"}, FailingAPI(output::NewExitError(5, std::nullopt)));
  EXPECT_EQ(r.code, 5);
  EXPECT_EQ(r.err, "");
}

// The platform's error code decides the outcome, even below a wrapping error: the known one
// becomes type "model_not_open" with exit code 2.
TEST(EntryTest, KnownPlatformErrorsAreTranslated) {
  apis::ResponseMetadataError rme;
  rme.Transport = "zarn";
  rme.Code = "OperationDenied.ServiceNotOpen";
  rme.Message = "not open";
  auto r = RunTool({"api"}, FailingAPI(Wrap("model.get", apis::MakeError(rme))));
  EXPECT_EQ(r.code, 2);
  EXPECT_NE(r.err.find("\"type\": \"model_not_open\""), std::string::npos) << r.err;

  // Only the code changes, so the different result can come from nothing else. An unknown code
  // falls back to exit code 1 and the plain error text, which keeps the "model.get" context.
  rme.Code = "Some.UnknownCode";
  auto plain = RunTool({"api"}, FailingAPI(Wrap("model.get", apis::MakeError(rme))));
  EXPECT_EQ(plain.code, 1);
  EXPECT_EQ(plain.err, Envelope("error", "model.get: zarn: API error: not open"));
}

TEST(EntryTest, UpdateNoticeFollowsTheEnvelopeAndFlushComesLast) {
  // The hooks append to this by reference, so the final comparison proves their relative order and
  // that each fired once. Copies of the hooks write to the same vector.
  std::vector<std::string> order;
  Hooks h = FailingAPI(output::ErrValidation("bad"));
  h.track_enter = [&] { order.push_back("enter"); };
  h.start_update_check = [&](std::string_view version, std::string_view package) {
    order.push_back("check " + std::string(package));
  };
  h.pending_update = [&]() -> std::optional<UpdateNotice> {
    order.push_back("notice");
    return UpdateNotice{"zarncli 9.9.9 available, current 1.0.3", "kwnpm install -g @pellq-kor/zarn-cli"};
  };
  h.flush = [&](std::chrono::milliseconds d) { order.push_back("flush " + std::to_string(d.count())); };
  auto r = RunTool({"api"}, h);
  EXPECT_EQ(r.code, 2);
  // The notice comes after the envelope, set off by a blank line; its first field is printed as is
  // and the second after "Run: ".
  EXPECT_EQ(r.err, Envelope("validation", "bad") +
                       "\nzarncli 9.9.9 available, current 1.0.3\nRun: kwnpm install -g @pellq-kor/zarn-cli\n");
  EXPECT_EQ(order, (std::vector<std::string>{"enter", "check @pellq-kor/zarn-cli", "notice", "flush 500"}));

  // Emptied because the copied hooks below still append here. Without a failing wrapper the notice
  // must also follow a successful run, with no envelope before it, and the flush must still be
  // last.
  order.clear();
  Hooks ok = h;
  ok.wrap = nullptr;
  auto fine = RunTool({"--version"}, ok);
  EXPECT_EQ(fine.code, 0);
  EXPECT_EQ(fine.err, "\nzarncli 9.9.9 available, current 1.0.3\nRun: kwnpm install -g @pellq-kor/zarn-cli\n");
  EXPECT_EQ(order.back(), "flush 500");
}

TEST(EntryTest, OnlyCommandsWithARunAreWrappedAndGuardsAreNot) {
  std::vector<std::pair<std::string, std::string>> wrapped;
  Hooks h;
  h.wrap = [&](cmdtree::Command& c, std::string_view kind) { wrapped.emplace_back(c.CommandPath(), kind); };
  Root root = NewRootCmd(h);
  // The shortcut records are wrapped one by one as they are registered,
  // before they hang under their groups; the group commands never are.
  std::vector<std::pair<std::string, std::string>> fixed, records;
  // Splits by kind and keeps the call order within each part, since both comparisons below are
  // ordered.
  for (const auto& w : wrapped) (w.second == "standard" || w.second == "shortcut" ? records : fixed).push_back(w);
  std::vector<std::pair<std::string, std::string>> want_records;
  for (const auto& r : shortcuts::All()) {
    // The name is the first word of Command; with no space, find gives npos and substr returns it
    // whole. A shortcut gets a leading "+", so a Command starting with "gen " is expected as
    // "+gen", without "zarncli" because it has no parent yet.
    const std::string name = r.Command.substr(0, r.Command.find(' '));
    want_records.emplace_back(r.Kind == common::CommandKind::kShortcut ? "+" + name : name, common::KindName(r.Kind));
  }
  EXPECT_EQ(records, want_records);
  // Commands with both a run and subcommands belong here, such as `doctor` and `auth login`; pure
  // groups such as `auth` and `config` do not. A new command with a run needs a row at the
  // position where it is wrapped.
  EXPECT_EQ(fixed, (std::vector<std::pair<std::string, std::string>>{{"zarncli api", "api"},
                                                                       {"zarncli auth apikey", "command"},
                                                                       {"zarncli auth login", "command"},
                                                                       {"zarncli auth login halv-sso", "command"},
                                                                       {"zarncli auth logout", "command"},
                                                                       {"zarncli auth status", "command"},
                                                                       {"zarncli auth whoami", "command"},
                                                                       {"zarncli config delete", "command"},
                                                                       {"zarncli config init", "command"},
                                                                       {"zarncli config list", "command"},
                                                                       {"zarncli config reset", "command"},
                                                                       {"zarncli config show", "command"},
                                                                       {"zarncli config switch", "command"},
                                                                       {"zarncli doctor", "command"},
                                                                       {"zarncli doctor error", "command"},
                                                                       {"zarncli doctor infer-endpoint", "command"},
                                                                       {"zarncli doctor metrics", "command"},
                                                                       {"zarncli doctor metrics describe", "command"},
                                                                       {"zarncli doctor metrics list", "command"},
                                                                       {"zarncli doctor metrics raw", "command"},
                                                                       {"zarncli doctor model", "command"},
                                                                       {"zarncli init-halv", "command"}}));
  // Nothing has been parsed yet, so these are the defaults of the global flags.
  EXPECT_TRUE(root.globals->Format == "json" && root.globals->PageLimit == 10 && root.globals->PageDelay == 200);
}

// An empty or blank name falls back to "zarncli", and surrounding spaces are trimmed. The name
// must be replaced throughout, examples included, which is why no "zarncli" may remain in the text
// for "mytool".
TEST(EntryTest, RootLongFollowsTheProgramName) {
  std::string base = RootLongFor("zarncli");
  EXPECT_EQ(RootLongFor(""), base);
  EXPECT_EQ(RootLongFor("  "), base);
  std::string mine = RootLongFor(" mytool ");
  EXPECT_EQ(mine.find("zarncli"), std::string::npos);
  EXPECT_EQ(mine.rfind("mytool — ZARN CLI architecture template.\n", 0), 0u);
  EXPECT_NE(mine.find("  mytool api model.list_foundation_models --params '{\"PageSize\":1}'"), std::string::npos);
  EXPECT_NE(base.back(), '\n');
}

// Error converts to true when it holds an error, so false here means the null record was accepted
// and not dereferenced.
TEST(EntryTest, ValidateGlobalFlagsOfAnAbsentRecordPasses) { EXPECT_FALSE(ValidateGlobalFlags(nullptr)); }

TEST(EntryTest, CommandsRunUnderTheRunsContextWhichEndsWithTheRun) {
  std::optional<Ctx> seen;
  // Starts as true so that the test cannot pass by default: only the command's own run, seeing a
  // live context, turns it to false.
  bool done_during = true;
  Hooks h;
  h.wrap = [&](cmdtree::Command& c, std::string_view kind) {
    // Leaves the other commands alone; only `api` is executed here.
    if (kind != "api") return;
    c.run = [&](cmdtree::Command& cmd, const std::vector<std::string>&) {
      // Kept beyond the run, so the checks after RunTool can see that the context was cancelled
      // when Execute finished.
      seen = cmd.Context();
      done_during = seen->Done();
      return Error();
    };
  };
  auto r = RunTool({"api"}, h);
  EXPECT_EQ(r.code, 0);
  ASSERT_TRUE(seen);
  EXPECT_FALSE(done_during);
  EXPECT_TRUE(seen->Done());
  EXPECT_TRUE(IsError(seen->Err(), ErrCanceled()));
}

TEST(EntryTest, TheTreeAndTheFactoryShareTheRunsStreams) {
  auto io = tui::IOStreams::FromStrings();
  Root root = NewRootCmd({}, io);
  // Compares pointers: the factory must hold the same streams object, not an equal one, or
  // commands and prompts could write to different places.
  EXPECT_EQ(root.factory->IO(), io);
  EXPECT_EQ(&root.cmd->OutOrStdout(), &io->Out());
  EXPECT_EQ(&root.cmd->ErrOrStderr(), &io->ErrOut());
  ASSERT_NE(root.factory->Prompter(), nullptr);
  // String streams are no terminal, so a prompt must fail at once with ErrNotInteractive instead
  // of waiting for an answer.
  EXPECT_TRUE(IsError(root.factory->Prompter()->Select("t", "", {"a"}, 0, 0).error(), tui::ErrNotInteractive()));
}

// One run of `args` on a tree, with what it printed and the error it ended with.
struct TreeRun {
  // `error` holds the text of the returned error and is empty on success.
  std::string out, err, error;
  bool operator==(const TreeRun&) const = default;
};

// Calls the tree's own Execute rather than the entry point, so the returned error is compared as
// text and not as an envelope. The caller supplies the home so that both kinds of tree can run
// against the same folder.
TreeRun RunTree(bool whole, const std::vector<std::string>& args, const store::files::TempHome& home) {
  auto io = tui::IOStreams::FromStrings();
  auto env = std::make_shared<const Env>(home.env());
  Root root = whole ? NewRootCmd({}, io, env) : NewRootCmdFor(args, {}, io, env);
  Error e = root.cmd->Execute(args);
  return {io->OutText(), io->ErrText(), e ? e.Text() : ""};
}

// Lets gtest print the three texts when two runs differ.
std::ostream& operator<<(std::ostream& os, const TreeRun& r) {
  return os << "out:\n" << r.out << "\nerr:\n" << r.err << "\nerror: " << r.error;
}

// Every command path of a tree (words from the root down), aliases too, and
// whether it is a group without work of its own (`own` holds the commands
// that have), which is safe to run bare.
void CommandPaths(const cmdtree::Command& cmd, std::vector<std::string> path,
                  const std::set<const cmdtree::Command*>& own,
                  std::vector<std::pair<std::vector<std::string>, bool>>* out) {
  for (const auto& child : cmd.Commands()) {
    std::vector<std::string> names{child->Name()};
    names.insert(names.end(), child->aliases.begin(), child->aliases.end());
    for (const auto& n : names) {
      auto p = path;
      p.push_back(n);
      // The flag is true only for a command that has subcommands and is not in `own`: `auth` gives
      // true, `doctor` false, because running `doctor` bare would start real work.
      out->emplace_back(p, child->HasSubCommands() && !own.contains(child.get()));
    }
    // Descends under the main name only. An alias is listed at its own level but not combined with
    // the subcommands below it.
    auto p = path;
    p.push_back(child->Name());
    CommandPaths(*child, std::move(p), own, out);
  }
}

// A run builds only the part of the tree its command word reaches; whatever
// it prints (help, errors, suggestions, completion) must be what the whole
// tree prints.
TEST(EntryTest, ThePartialTreeAnswersAsTheWholeTree) {
  // Handwritten cases where the command word is hard to find or absent: behind flags with or
  // without a value, after `--`, misspelled, or passed to help and completion. The walk of the
  // tree below adds the regular ones.
  std::vector<std::vector<std::string>> cases = {
      {},
      {"--help"},
      {"-h"},
      {"--version"},
      {"help"},
      {"help", "models"},
      {"help", "models", "list"},
      {"help", "nosuch"},
      {"nosuch"},
      {"modles"},
      {"model"},
      {"--", "models"},
      {"--format", "json", "models", "--help"},
      {"--format=json", "usage", "--help"},
      {"--bogus", "models", "list"},
      {"--page-limit", "0", "models"},
      {"-x", "models"},
      {"models", "nosuch"},
      {"models", "list", "--nosuch"},
      {"completion", "bash"},
      {"__complete", "mo"},
      {"__complete", "models", ""},
      {"__complete", "models", "list", "--p"},
      {"config", "lst"},
      {"config", "-h", "list"},
      {"config", "--format", "json", "list"},
      {"config", "--bogus", "list"},
      {"config", "--", "list"},
      {"config", "init", "list", "--help"},
  };
  // The wrapper sees every command that has work of its own, before the
  // groups get their guards.
  std::set<const cmdtree::Command*> own;
  Hooks h;
  // Stores addresses, so the set is meaningful only for the tree built with this hook, which is
  // the one CommandPaths walks.
  h.wrap = [&own](cmdtree::Command& c, std::string_view) { own.insert(&c); };
  auto whole = NewRootCmd(h);
  std::vector<std::pair<std::vector<std::string>, bool>> paths;
  CommandPaths(*whole.cmd, {}, own, &paths);
  // Keeps the test from passing on the handwritten cases alone if the walk came back nearly empty.
  ASSERT_GT(paths.size(), 50u);
  for (const auto& [path, group] : paths) {
    auto help = path;
    help.push_back("--help");
    cases.push_back(help);
    // Help is asked of every path, but only groups are run bare or with an unknown word. `auth`
    // thus adds "auth --help", "auth" and "auth nosuch"; a command with its own work adds just its
    // help.
    if (group) {
      cases.push_back(path);
      auto unknown = path;
      unknown.push_back("nosuch");
      cases.push_back(unknown);
    }
  }
  for (const auto& args : cases) {
    std::string line;
    for (const auto& a : args) line += " " + a;
    // A new home for each case, shared by its two runs, so a path that gets printed is the same in
    // both.
    store::files::TempHome home;
    EXPECT_EQ(RunTree(false, args, home), RunTree(true, args, home)) << "args:" << line;
  }
}

TEST(EntryTest, ARunBuildsOnlyTheCommandsUnderItsWord) {
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> children;
  } cases[] = {
      {{"config", "list"}, {"config"}},
      {{"--format", "json", "api", "x.y"}, {"api"}},
      {{"profile", "list"}, {"profile"}},
      {{"models", "list"}, {"models"}},
      {{"+gen", "--help"}, {"+gen"}},
  };
  // In the row starting with `--format json`, "json" must be read as the flag's value and not as
  // the command word, or the tree would be built for the wrong word.
  for (const auto& c : cases) {
    Root root = NewRootCmdFor(c.args, {});
    std::vector<std::string> names;
    for (const auto& child : root.cmd->Commands()) names.push_back(child->Name());
    EXPECT_EQ(names, c.children) << c.args.front();
  }
  // A word that names nothing gets every command, for its suggestions.
  EXPECT_EQ(NewRootCmdFor({"nosuch"}, {}).cmd->Commands().size(), NewRootCmd({}).cmd->Commands().size());

  // Under `config`, the subcommand the next word names; every one when that
  // word names none.
  struct Under {
    std::vector<std::string> args;
    // The number of commands built under `config`: 1 when the next word names one, otherwise all 6
    // (delete, init, list, reset, show, switch). A word after `--` does not narrow the tree.
    size_t children;
  } under[] = {
      {{"config", "list"}, 1},
      {{"--format", "json", "config", "-h", "show", "x"}, 1},
      {{"config"}, 6},
      {{"config", "lst"}, 6},
      {{"config", "--", "list"}, 6},
  };
  for (const auto& c : under) {
    Root root = NewRootCmdFor(c.args, {});
    // Stops the test before the index below could reach into an empty list.
    ASSERT_EQ(root.cmd->Commands().size(), 1u);
    EXPECT_EQ(root.cmd->Commands()[0]->Commands().size(), c.children) << ::testing::PrintToString(c.args);
  }
}

}  // namespace
}  // namespace zarn::cmd
