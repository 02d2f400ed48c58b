/*
 * Drives the api command in process and checks its output, the requests it sends, its errors and
 * the outcomes it reports. A typical test registers sample operations, builds a Harness, scripts
 * replies on the invoker, calls Run, and then reads Out, the invoker's calls and outcomes. One
 * test swaps in its own run function to look at the filled options, and the last calls apiRun on a
 * record built by hand. The operation registry is shared by the whole process, while streams,
 * factory and invoker belong to one Harness, so a test that needs a fresh output builds another.
 */
#include "cmd/api/api.h"

#include <gtest/gtest.h>

#include <sstream>

#include "internal/apis/testing_fakes.h"
#include "internal/cmdutil/fixed_factory.h"
#include "internal/output/exit.h"

namespace zarn::cmd::api {
namespace {

using apis::ScriptedInvoker;

// A factory that remembers whether the platform client was asked for.
struct CountingFactory : cmdutil::FixedFactory {
  // Mutable because ZarnInvoker is a const override and still has to leave its mark here.
  mutable bool invoker_asked = false;
  Result<cmdutil::PlatformClient> ZarnInvoker() const override {
    // Set before delegating, so a request for the client counts even when the base factory answers
    // with an error.
    invoker_asked = true;
    return FixedFactory::ZarnInvoker();
  }
};

// The api command under a bare root with the global flags of the real one.
struct Harness {
  std::shared_ptr<CountingFactory> factory = std::make_shared<CountingFactory>();
  std::shared_ptr<ScriptedInvoker> invoker = std::make_shared<ScriptedInvoker>();
  std::vector<InvokeOutcome> outcomes;
  // Declared last and so destroyed first: the command tree holds raw pointers to the factory's
  // streams and a callback into outcomes.
  std::unique_ptr<cmdtree::Command> root = std::make_unique<cmdtree::Command>("zarncli");

  Harness() {
    // The factory and the Harness share one ScriptedInvoker, so replies scripted after
    // construction still reach the command.
    factory->invoker = cmdutil::PlatformClient(invoker);
    root->SetOut(&factory->io->Out());
    root->SetErr(&factory->io->ErrOut());
    // Parsed global flags are written into the factory's own record, which is how --transform and
    // --dry-run reach the command.
    cmdutil::RegisterGlobalFlags(root->PersistentFlags(), *factory->globals);
    // The callback captures this, so a Harness must not be moved once it is built.
    root->AddCommand(NewCmdAPI(factory, [this](const InvokeOutcome& o) { outcomes.push_back(o); }));
  }
  // Callers pass only what follows the command name; args is taken by value, so putting "api" in
  // front leaves the caller's list alone.
  Error Run(std::vector<std::string> args, const Ctx& ctx = Ctx::Background()) {
    args.insert(args.begin(), "api");
    return root->Execute(args, ctx);
  }
  std::string Out() const { return factory->io->OutText(); }
  bool InvokerAsked() const { return factory->invoker_asked; }
};

// The names are registered out of order (zz, aa, model) so that a listing in registration order
// would fail. Several tests call this in one process and so rely on Register accepting the same
// name again.
void RegisterSamples() {
  apis::Register("zz_test.last", apis::Road::kZarnRuntime, "Last");
  apis::Register("aa_test.first", apis::Road::kZarnAction, "First");
  apis::Register("model.list_foundation_models", apis::Road::kZarnAction, "ListFoundationModels");
}

// Builds the expected text from the live registry instead of a literal, because the binary may
// hold more operations than the samples.
std::string Listing() {
  auto all = apis::ListRegistered();
  std::sort(all.begin(), all.end(), [](const auto& a, const auto& b) { return a.Name < b.Name; });
  std::string s = "[\n";
  for (size_t i = 0; i < all.size(); ++i) {
    s += "  {\n    \"name\": \"" + all[i].Name + "\",\n    \"protocol\": \"" +
         std::string(apis::RoadName(all[i].Protocol)) + "\",\n    \"target\": \"" + all[i].Target + "\"\n  }";
    // A comma follows every entry but the last; with three entries, i = 0 and 1 get ",\n" and i =
    // 2 gets "\n".
    s += i + 1 < all.size() ? ",\n" : "\n";
  }
  return s + "]\n";
}

TEST(APICommandTest, NoArgumentListsTheRegistrySortedLikeList) {
  RegisterSamples();
  Harness a, b, c;
  ASSERT_FALSE(a.Run({}));
  ASSERT_FALSE(b.Run({"--list"}));
  // An action given next to --list is ignored: the listing is printed and no call is made.
  ASSERT_FALSE(c.Run({"--list", "model.list_foundation_models"}));
  EXPECT_EQ(a.Out(), Listing());
  EXPECT_EQ(b.Out(), a.Out());
  EXPECT_EQ(c.Out(), a.Out());
  EXPECT_TRUE(c.invoker->Calls().empty()) << "with --list nothing is invoked";
  // Checks the order without relying on Listing's own sort. rfind with position 0 is a prefix
  // test, so this needs aa_test.first to be the smallest registered name.
  EXPECT_EQ(a.Out().rfind("[\n  {\n    \"name\": \"aa_test.first\"", 0), 0u);
}

TEST(APICommandTest, InvokesTheNamedOperationWithTheParams) {
  RegisterSamples();
  Harness h;
  // Replies are keyed by the operation's target, while the command line uses its registered name.
  h.invoker->On("ListFoundationModels", nlohmann::json{{"Result", {{"TotalCount", 1}}}});
  ASSERT_FALSE(h.Run({"model.list_foundation_models", "--params", R"({"PageSize":1})"}));
  const auto calls = h.invoker->Calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].protocol, "zarn_action");
  EXPECT_EQ(calls[0].target, "ListFoundationModels");
  EXPECT_EQ(calls[0].body, (nlohmann::json{{"PageSize", 1}}));
  EXPECT_EQ(h.Out(), "{\n  \"Result\": {\n    \"TotalCount\": 1\n  }\n}\n");
  ASSERT_EQ(h.outcomes.size(), 1u);
  EXPECT_EQ(h.outcomes[0].action, "model.list_foundation_models");
  EXPECT_FALSE(h.outcomes[0].error);
}

TEST(APICommandTest, EmptyParamsSendTheEmptyObjectAndTransformApplies) {
  RegisterSamples();
  Harness h;
  h.invoker->On("First", nlohmann::json{{"Result", {{"TotalCount", 7}}}});
  ASSERT_FALSE(h.Run({"aa_test.first"}));
  // A missing --params becomes {} and not null, so the body is an object either way.
  EXPECT_EQ(h.invoker->Bodies("First").at(0), nlohmann::json::object());
  Harness t;
  t.invoker->On("First", nlohmann::json{{"Result", {{"TotalCount", 7}}}});
  // The global flag is placed after the subcommand, so it has to be a persistent flag of the root.
  // The selected number is printed bare with a newline.
  ASSERT_FALSE(t.root->Execute({"api", "aa_test.first", "--transform", "Result.TotalCount"}));
  EXPECT_EQ(t.Out(), "7\n");
}

// Under --dry-run a read action is sent as usual; one that changes
// something, or a model call, is refused with exit code 2 and sends nothing.
TEST(APICommandTest, ADryRunSendsReadsOnly) {
  RegisterSamples();
  Harness read;
  read.invoker->On("ListFoundationModels", nlohmann::json{{"Result", {{"TotalCount", 1}}}});
  ASSERT_FALSE(read.Run({"model.list_foundation_models", "--dry-run"}));
  EXPECT_EQ(read.invoker->Calls().size(), 1u);
  // aa_test.first is registered on the same road as the listing action that was let through, so
  // the road alone does not decide what counts as a read.
  for (const char* action : {"aa_test.first", "zz_test.last"}) {
    Harness h;
    Error err = h.Run({action, "--dry-run"});
    ASSERT_TRUE(err) << action;
    EXPECT_EQ(err.Text(), "--dry-run is not supported by zarncli api; nothing was changed");
    ASSERT_NE(output::AsExitError(err), nullptr);
    EXPECT_EQ(output::AsExitError(err)->Code, 2);
    EXPECT_TRUE(h.invoker->Calls().empty()) << action;
  }
}

// Each case must stop before the client is asked for, so a mistyped name or body is reported even
// where no client could be built. An empty want means that only the message prefix is compared,
// leaving the JSON parser's own wording open.
TEST(APICommandTest, RefusalsAreValidationErrorsBeforeAnyRequest) {
  RegisterSamples();
  struct Case {
    std::vector<std::string> args;
    std::string want;
  } cases[] = {
      {{"nosuch.op"}, "unknown action \"nosuch.op\""},
      {{"aa_test.first", "--params", "[1,2]"},
       "invalid --params JSON: json: cannot unmarshal array into Go value of type map[string]interface {}"},
      {{"aa_test.first", "--params", "{broken"}, ""},
  };
  for (const auto& c : cases) {
    Harness h;
    Error err = h.Run(c.args);
    ASSERT_TRUE(err);
    const auto* ee = output::AsExitError(err);
    ASSERT_NE(ee, nullptr) << err.Text();
    EXPECT_EQ(ee->Code, 2);
    ASSERT_TRUE(ee->Detail);
    EXPECT_EQ(ee->Detail->Type, "validation");
    if (!c.want.empty()) {
      EXPECT_EQ(ee->Detail->Message, c.want);
    } else {
      EXPECT_EQ(ee->Detail->Message.rfind("invalid --params JSON: ", 0), 0u) << ee->Detail->Message;
    }
    EXPECT_FALSE(h.InvokerAsked());
    EXPECT_TRUE(h.outcomes.empty()) << "no invoke event for a refusal";
  }
}

// The argument count is checked by the command parser, so the error carries no ExitError, unlike
// the validation refusals above.
TEST(APICommandTest, MoreThanOneArgumentIsTheParsersError) {
  Harness h;
  Error err = h.Run({"a", "b"});
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Text(), "accepts at most 1 arg(s), received 2");
  EXPECT_EQ(output::AsExitError(err), nullptr);
}

TEST(APICommandTest, InvokerFailuresComeBackUnchangedAndAreReported) {
  RegisterSamples();
  Harness h;
  const Error boom = Error::New("zarn: ListFoundationModels: zarn: API error: denied");
  h.invoker->On("ListFoundationModels", Fail(boom));
  Error err = h.Run({"model.list_foundation_models"});
  // SameAs compares the error itself and not just its text, so wrapping it on the way out would
  // fail here.
  EXPECT_TRUE(err.SameAs(boom));
  ASSERT_EQ(h.outcomes.size(), 1u);
  EXPECT_TRUE(h.outcomes[0].error.SameAs(boom));
  EXPECT_EQ(h.Out(), "");

  // Here the client cannot be obtained at all, and the factory's error must come back just as
  // untouched as one from a call.
  Harness g;
  const Error no_config = Error::New("profile \"x\" not found");
  g.factory->invoker = Fail(no_config);
  EXPECT_TRUE(g.Run({"aa_test.first"}).SameAs(no_config));
}

// The injected run function only copies the options, so nothing is listed or invoked. The {""} row
// keeps an empty argument apart from none: action holds "" and is not nullopt, and only a missing
// action means listing.
TEST(APICommandTest, FlagsAndArgumentFillTheOptions) {
  struct Case {
    std::vector<std::string> args;
    bool list;
    std::optional<std::string> action;
    std::string params;
  } cases[] = {
      {{}, false, std::nullopt, ""},
      {{"--list"}, true, std::nullopt, ""},
      {{"a.b", "--params", "{}"}, false, "a.b", "{}"},
      {{""}, false, "", ""},
  };
  for (const auto& c : cases) {
    auto factory = std::make_shared<cmdutil::FixedFactory>();
    cmdtree::Command root("zarncli");
    cmdutil::RegisterGlobalFlags(root.PersistentFlags(), *factory->globals);
    std::optional<APIOptions> seen;
    root.AddCommand(NewCmdAPI(factory, {}, [&](const APIOptions& o) {
      seen = o;
      return Error();
    }));
    std::vector<std::string> args = c.args;
    args.insert(args.begin(), "api");
    ASSERT_FALSE(root.Execute(args));
    ASSERT_TRUE(seen);
    EXPECT_EQ(seen->list, c.list);
    EXPECT_EQ(seen->action, c.action);
    EXPECT_EQ(seen->params, c.params);
    // Pointer equality: the options share the factory's streams and globals instead of holding
    // copies.
    EXPECT_EQ(seen->io, factory->io);
    EXPECT_EQ(seen->globals, factory->globals);
  }
}

TEST(APICommandTest, TheInvocationRunsUnderTheCommandsContext) {
  RegisterSamples();
  Harness h;
  h.invoker->On("First", nlohmann::json{{"Result", {{"Items", nlohmann::json::array()}}}});
  auto [ctx, cancel] = Ctx::Background().WithCancel();
  // Cancelled before the run starts. The scripted invoker still answers but records the state of
  // the context it was given, which shows that the caller's context was passed through.
  cancel();
  ASSERT_FALSE(h.Run({"aa_test.first"}, ctx));
  const auto calls = h.invoker->Calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_TRUE(calls[0].ctx_done);
}

TEST(APIRunTest, RunsOnTheOptionsAlone) {
  RegisterSamples();
  auto invoker = std::make_shared<ScriptedInvoker>();
  invoker->On("ListFoundationModels", nlohmann::json{{"Result", {{"TotalCount", 3}}}});
  auto globals = std::make_shared<cmdutil::GlobalOptions>();
  globals->Transform = "Result.TotalCount";
  APIOptions opts;
  opts.io = tui::IOStreams::FromStrings();
  opts.globals = globals;
  opts.invoker = [&]() -> Result<std::shared_ptr<apis::RawInvoker>> { return invoker; };
  opts.action = "model.list_foundation_models";
  opts.params = R"({"PageSize":2})";
  ASSERT_FALSE(apiRun(opts));
  EXPECT_EQ(opts.io->OutText(), "3\n");
  EXPECT_EQ(invoker->Bodies("ListFoundationModels").at(0), (nlohmann::json{{"PageSize", 2}}));

  // With no invoker function set, apiRun returns an error instead of calling an empty
  // std::function; globals is null here as well.
  APIOptions bare;
  bare.io = tui::IOStreams::FromStrings();
  bare.action = "aa_test.first";
  EXPECT_EQ(apiRun(bare).Text(), "api: no platform invoker in this build");
}

}  // namespace
}  // namespace zarn::cmd::api
