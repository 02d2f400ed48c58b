// The runner's checks around a record: configuration, sign-in, dry runs,
// skip-configuration records and the credentials-failure mapping.
#include <gtest/gtest.h>

#include <sstream>

#include "internal/auth/env_file.h"
#include "internal/cmdutil/fixed_factory.h"
#include "tests/common/temp_home.h"
#include "shortcuts/common/runtime_context.h"
#include "shortcuts/common/shortcut.h"

namespace zarn::common {
namespace {

// These texts are compared whole, so a change of wording in the sign-in hints has to be made here
// as well.
constexpr char kLoginHint[] = "not logged in, run `zarncli auth login` or `zarncli auth login halv-sso`";
constexpr char kExpiredHint[] = "not logged in, SSO token expired; run `zarncli auth login halv-sso` to refresh";

// A factory whose configuration is given.
struct GivenFactory : cmdutil::FixedFactory {
  // Mutable because Config() is const; it lets a test tell that the configuration was asked for
  // even where its failure is ignored.
  mutable int config_calls = 0;
  explicit GivenFactory(Result<core::CliConfig> c) {
    config = std::move(c);
    // A client is denied from the start, so a check that needed the platform would show up as this
    // error.
    invoker = Fail(std::string("no client"));
  }
  const Result<core::CliConfig>& Config() const override {
    ++config_calls;
    return config;
  }
};

core::CliConfig SignedIn() {
  core::CliConfig c;
  c.APIKey = "k";
  return c;
}

// A root with the global --dry-run and one record "t" under it.
struct RecordRun {
  // Gives the run its own home directory, so that sign-in files written by a test, and those read
  // by the checks, stay apart from the user's.
  store::files::TempHome home;
  std::shared_ptr<GivenFactory> factory;
  std::unique_ptr<cmdtree::Command> root = std::make_unique<cmdtree::Command>("zarncli", "root");
  std::ostringstream out;
  bool executed = false;
  // Points into the factory's configuration, or is null when the runner set none.
  const core::CliConfig* seen_config = nullptr;

  RecordRun(Result<core::CliConfig> cfg, bool skip_config, Error exec_result = {})
      : factory(std::make_shared<GivenFactory>(std::move(cfg))) {
    factory->env.home = home.path();
    root->SetOut(&out);
    root->SetErr(&out);
    cmdutil::RegisterGlobalFlags(root->PersistentFlags(), *factory->globals);
    Shortcut s;
    s.Kind = CommandKind::kStandard;
    s.Command = "t";
    s.SkipConfig = skip_config;
    // The closure keeps this, so the fixture has to stay where it was built for as long as root
    // may run it.
    s.Execute = [this, exec_result](const Ctx&, RuntimeContext& rc) -> Error {
      executed = true;
      seen_config = rc.Config();
      return exec_result;
    };
    RegisterAll(*root, {s}, FactoryBinding(factory));
  }
  Error Exec(std::vector<std::string> extra = {}) {
    std::vector<std::string> args{"t"};
    args.insert(args.end(), extra.begin(), extra.end());
    return root->Execute(args);
  }
};

TEST(RuntimeChecks, AConfigurationFailureStopsTheRunBeforeExecute) {
  RecordRun r(Fail(Error::New("profile \"x\" not found")), false);
  // The dry run makes no difference: it excuses a missing sign-in, not a configuration that can't
  // be loaded.
  EXPECT_EQ(r.Exec({"--dry-run"}).Text(), "profile \"x\" not found");
  EXPECT_FALSE(r.executed);
}

TEST(RuntimeChecks, NobodySignedInNeedsADryRun) {
  RecordRun r(core::CliConfig{}, false);
  Error err = r.Exec();
  EXPECT_EQ(err.Text(), kLoginHint);
  EXPECT_FALSE(r.executed);

  // The same fixture runs again. executed was still false after the first run, so it can only have
  // been set by this one.
  EXPECT_FALSE(r.Exec({"--dry-run"}));
  EXPECT_TRUE(r.executed);
  ASSERT_NE(r.seen_config, nullptr);
}

// With a token stored but expired, the refusal must point to a refresh and not to a first sign-in.
// The timestamp is what makes the token count as expired.
TEST(RuntimeChecks, AnExpiredStoredTokenGetsTheRefreshHint) {
  RecordRun r(core::CliConfig{}, false);
  ASSERT_FALSE(auth::saveEnvVars({{std::string(auth::kEnvIDToken), "tok"},
                                  {std::string(auth::kEnvIDTokenTimestamp), "1"}},
                                 r.factory->env));
  EXPECT_EQ(r.Exec().Text(), kExpiredHint);
}

TEST(RuntimeChecks, SkipConfigRecordsRunWithoutAConfiguration) {
  RecordRun r(Fail(Error::New("not configured")), true);
  // The factory's error is swallowed for such a record, and Execute sees a null configuration
  // instead.
  EXPECT_FALSE(r.Exec());
  EXPECT_TRUE(r.executed);
  EXPECT_EQ(r.seen_config, nullptr);
  EXPECT_EQ(r.factory->config_calls, 1);  // still asked once

  RecordRun signed_out(core::CliConfig{}, true);
  EXPECT_FALSE(signed_out.Exec());  // and no sign-in check
  // A configuration that does load is still handed over, even though the record does not require
  // one.
  EXPECT_NE(signed_out.seen_config, nullptr);
}

// Both conditions must hold for the error to be replaced: its text names EmptyStaticCreds and
// nobody is signed in. A signed-in user keeps the original, and so does an unrelated error such as
// boom.
TEST(RuntimeChecks, EmptyStaticCredsBecomesNotLoggedInOnlyForTheSignedOut) {
  const Error creds = Error::New("zarn: List: EmptyStaticCreds: static credentials are empty");
  RecordRun signed_out(core::CliConfig{}, false, creds);
  // The dry run gets past the sign-in check, so that Execute can return the credentials error at
  // all.
  EXPECT_EQ(signed_out.Exec({"--dry-run"}).Text(), kLoginHint);

  RecordRun signed_in(SignedIn(), false, creds);
  EXPECT_EQ(signed_in.Exec().Text(), creds.Text());

  RecordRun other(core::CliConfig{}, false, Error::New("boom"));
  EXPECT_EQ(other.Exec({"--dry-run"}).Text(), "boom");

  // A null configuration with no error must come back as success.
  EXPECT_FALSE(translateCredsError(nullptr, Error(), Env{}));
  EXPECT_FALSE(isEmptyStaticCredsErr(Error()));
  EXPECT_TRUE(isEmptyStaticCredsErr(creds));
}

TEST(RuntimeChecks, FactoryGettersGoThroughTheFactory) {
  RecordRun r(SignedIn(), false);
  cmdtree::Command* cmd = r.root->Commands().front().get();
  RuntimeContext rc(*cmd, r.factory->globals, {}, r.factory);
  EXPECT_EQ(rc.Factory(), r.factory.get());
  EXPECT_EQ(rc.ZarnInvoker().error().Text(), "no client");
  EXPECT_EQ(rc.Config(), nullptr);  // not resolved until the runner asks
  ASSERT_FALSE(PrepareRun(rc, true));
  // Compares addresses: the context borrows the factory's configuration and makes no copy.
  EXPECT_EQ(rc.Config(), &*r.factory->config);
}

// Calls RunShortcut directly with a context cancelled beforehand. Execute still runs and sees the
// cancellation, which shows that the caller's context is passed through; input, error output and
// prompts likewise go to the factory's streams.
TEST(RuntimeChecks, TheRunnerWorksOnTheContextAndStreamsItIsGiven) {
  store::files::TempHome home;
  auto factory = std::make_shared<GivenFactory>(SignedIn());
  factory->env.home = home.path();
  factory->io = tui::IOStreams::FromStrings("typed\n");
  cmdtree::Command cmd("t");
  cmd.Flags().AddBool("dry-run", "", false, "");  // the global flag the checks read
  bool ctx_done = false;
  std::string line;
  Shortcut s;
  s.Kind = CommandKind::kStandard;
  s.Command = "t";
  s.Execute = [&](const Ctx& ctx, RuntimeContext& rc) -> Error {
    ctx_done = ctx.Done();
    line = rc.IO().ReadLine().text;
    rc.IO().ErrOut() << "note";
    // The string streams count as no terminal, so the prompt returns ErrNotInteractive, which must
    // come out of RunShortcut unchanged.
    return rc.Prompter().Select("t", "", {"a"}, 0, 0).error();
  };
  RuntimeContext rc(cmd, factory->globals, {}, factory);
  auto [ctx, cancel] = Ctx::Background().WithCancel();
  cancel();
  Error err = RunShortcut(s, FactoryBinding(factory), rc, ctx);
  EXPECT_TRUE(IsError(err, tui::ErrNotInteractive())) << err.Text();
  EXPECT_TRUE(ctx_done);
  EXPECT_EQ(line, "typed");
  EXPECT_EQ(factory->io->ErrText(), "note");
}

}  // namespace
}  // namespace zarn::common
