// The runner's checks around a record: configuration, sign-in, dry runs,
// skip-configuration records and the credentials-failure mapping.
#include <gtest/gtest.h>

#include <sstream>

#include "internal/auth/env_file.h"
#include "tests/common/temp_home.h"
#include "shortcuts/common/runtime_context.h"
#include "shortcuts/common/shortcut.h"

namespace zarn::common {
namespace {

constexpr char kLoginHint[] = "not logged in, run `zarncli auth login` or `zarncli auth login halv-sso`";
constexpr char kExpiredHint[] = "not logged in, SSO token expired; run `zarncli auth login halv-sso` to refresh";

// A factory whose configuration is given.
struct GivenFactory : cmdutil::Factory {
  Result<core::CliConfig> cfg;
  std::shared_ptr<cmdutil::GlobalOptions> globals = std::make_shared<cmdutil::GlobalOptions>();
  int config_calls = 0;
  explicit GivenFactory(Result<core::CliConfig> c) : cfg(std::move(c)) {}
  const Result<core::CliConfig>& Config() const override {
    ++const_cast<GivenFactory*>(this)->config_calls;
    return cfg;
  }
  std::shared_ptr<cmdutil::GlobalOptions> Globals() const override { return globals; }
  Result<cmdutil::PlatformClient> ZarnInvoker() const override { return Fail("no client"); }
  std::shared_ptr<cmdutil::Factory> RebuildForProfile(std::string_view) const override { return nullptr; }
  std::shared_ptr<cmdutil::Factory> RebuildForLogin() const override { return nullptr; }
};

core::CliConfig SignedIn() {
  core::CliConfig c;
  c.APIKey = "k";
  return c;
}

// A root with the global --dry-run and one record "t" under it.
struct RecordRun {
  store::files::TempHome home;
  std::shared_ptr<GivenFactory> factory;
  std::unique_ptr<cmdtree::Command> root = std::make_unique<cmdtree::Command>("zarncli", "root");
  std::ostringstream out;
  bool executed = false;
  const core::CliConfig* seen_config = nullptr;

  RecordRun(Result<core::CliConfig> cfg, bool skip_config, Error exec_result = {})
      : factory(std::make_shared<GivenFactory>(std::move(cfg))) {
    root->SetOut(&out);
    root->SetErr(&out);
    root->PersistentFlags().AddBool("dry-run", "", false, "", &factory->globals->DryRun);
    Shortcut s;
    s.Kind = "standard";
    s.Command = "t";
    s.SkipConfig = skip_config;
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
  EXPECT_EQ(r.Exec({"--dry-run"}).Text(), "profile \"x\" not found");
  EXPECT_FALSE(r.executed);
}

TEST(RuntimeChecks, NobodySignedInNeedsADryRun) {
  RecordRun r(core::CliConfig{}, false);
  Error err = r.Exec();
  EXPECT_EQ(err.Text(), kLoginHint);
  EXPECT_FALSE(r.executed);

  EXPECT_FALSE(r.Exec({"--dry-run"}));
  EXPECT_TRUE(r.executed);
  ASSERT_NE(r.seen_config, nullptr);
}

TEST(RuntimeChecks, AnExpiredStoredTokenGetsTheRefreshHint) {
  RecordRun r(core::CliConfig{}, false);
  ASSERT_FALSE(auth::saveEnvVars({{std::string(auth::kEnvIDToken), "tok"},
                                  {std::string(auth::kEnvIDTokenTimestamp), "1"}}));
  EXPECT_EQ(r.Exec().Text(), kExpiredHint);
}

TEST(RuntimeChecks, SkipConfigRecordsRunWithoutAConfiguration) {
  RecordRun r(Fail(Error::New("not configured")), true);
  EXPECT_FALSE(r.Exec());
  EXPECT_TRUE(r.executed);
  EXPECT_EQ(r.seen_config, nullptr);
  EXPECT_EQ(r.factory->config_calls, 1);  // still asked once

  RecordRun signed_out(core::CliConfig{}, true);
  EXPECT_FALSE(signed_out.Exec());  // and no sign-in check
  EXPECT_NE(signed_out.seen_config, nullptr);
}

TEST(RuntimeChecks, EmptyStaticCredsBecomesNotLoggedInOnlyForTheSignedOut) {
  const Error creds = Error::New("zarn: List: EmptyStaticCreds: static credentials are empty");
  RecordRun signed_out(core::CliConfig{}, false, creds);
  EXPECT_EQ(signed_out.Exec({"--dry-run"}).Text(), kLoginHint);

  RecordRun signed_in(SignedIn(), false, creds);
  EXPECT_EQ(signed_in.Exec().Text(), creds.Text());

  RecordRun other(core::CliConfig{}, false, Error::New("boom"));
  EXPECT_EQ(other.Exec({"--dry-run"}).Text(), "boom");

  EXPECT_FALSE(translateCredsError(nullptr, Error()));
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
  EXPECT_EQ(rc.Config(), &*r.factory->cfg);
}

}  // namespace
}  // namespace zarn::common
