/*
 * Calls the auth run functions directly on option records over a temporary home, then checks the
 * printed JSON, standard error, telemetry events and files left behind. A test prepares the
 * Harness's factory (globals, configuration, invoker, stored credentials), takes a record from
 * Opts, puts in fake sign-in flows where needed, and runs one command. Opts shares the factory's
 * streams and globals with the record, so output can be read back through the Harness. The final
 * table checks the plan warning text on its own, without a Harness.
 */
#include "cmd/auth/auth.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "internal/apis/testing_fakes.h"
#include "internal/auth/env_file.h"
#include "internal/auth/identity_store.h"
#include "internal/auth/testing_tokens.h"
#include "internal/cmdutil/fixed_factory.h"
#include "internal/output/exit.h"
#include "internal/store/config_file.h"
#include "tests/common/temp_home.h"

namespace zarn::cmd::auth {
namespace {

namespace fs = std::filesystem;
namespace t = zarn::auth::testing;
using nlohmann::json;

// One recorded telemetry event; the configuration passed along with it is not kept.
struct Event {
  std::string name;
  std::map<std::string, std::string> extra;
};

// One run of a subcommand over a fixed factory, its telemetry recorded.
struct Harness {
  // Declared first, so it is destroyed after the factory and the events that follow it.
  store::files::TempHome home;
  std::shared_ptr<cmdutil::FixedFactory> factory = std::make_shared<cmdutil::FixedFactory>();
  std::vector<Event> events;
  // Points the factory's environment at the temporary home, so stores given factory->env read and
  // write there and not in the user's own home.
  Harness() { factory->env.home = home.path(); }

  // Works for any record derived from AuthOptions, since it sets only the shared fields; the
  // caller fills the rest.
  template <typename Options>
  Options Opts() {
    Options o;
    o.factory = factory;
    o.io = factory->io;
    o.globals = factory->globals;
    // The name arrives as a string_view and is copied into the event. The lambda captures this, so
    // the record must not be run after its Harness is gone.
    o.track = [this](const core::CliConfig*, std::string_view name, const std::map<std::string, std::string>& x) {
      events.push_back({std::string(name), x});
    };
    return o;
  }
  std::string Out() const { return factory->io->OutText(); }
  std::string Err() const { return factory->io->ErrText(); }
  // Parses the whole of standard output, so stray text around the JSON throws and fails the test.
  json OutJSON() const { return json::parse(Out()); }
};

// The flag combination is checked before the dry-run branch; otherwise this call would print a
// plan and succeed.
TEST(AuthLogin, CodeWithoutNoBrowserIsRefusedEvenInADryRun) {
  Harness r;
  r.factory->globals->DryRun = true;
  auto o = r.Opts<LoginOptions>();
  o.code = "abc";
  EXPECT_EQ(loginRun(o).Text(), "--code 仅在 --no-browser 模式下有效");
  EXPECT_EQ(r.Out(), "");
}

// The plain case reports "interactive" although there is no terminal, so the dry run has to answer
// before the menu is opened. Neither sign-in flows nor a prompter are supplied.
TEST(AuthLogin, DryRunsNameTheirMethodAndWriteNothing) {
  struct Case {
    bool no_browser, sso_entry;
    std::string method;
  };
  for (const Case& c : {Case{false, false, "interactive"}, Case{true, false, "sso_no_browser"},
                        Case{false, true, "sso"}}) {
    Harness r;
    r.factory->globals->DryRun = true;
    auto o = r.Opts<LoginOptions>();
    o.no_browser = c.no_browser;
    o.sso_entry = c.sso_entry;
    ASSERT_FALSE(loginRun(o));
    EXPECT_EQ(r.OutJSON(), (json{{"dry_run", true},
                                 {"logged_in", false},
                                 {"method", c.method},
                                 {"would_write", json::array({r.home.app() + "/.env"})}}));
    // Even the application directory must not be created.
    EXPECT_FALSE(fs::exists(r.home.app())) << c.method;
  }
}

// The harness streams are in-memory strings and not a terminal. The error is matched by identity
// with IsError, not by its text.
TEST(AuthLogin, TheMethodMenuNeedsATerminal) {
  Harness r;
  Error err = loginRun(r.Opts<LoginOptions>());
  EXPECT_TRUE(IsError(err, tui::ErrNotInteractive())) << err.Text();
}

// The first half of the two-step sign-in. The machine-readable record goes to standard output and
// the instructions to standard error, so a script can parse the former alone.
TEST(AuthLogin, NoBrowserWithoutATerminalPrintsThePendingRecord) {
  Harness r;
  auto o = r.Opts<LoginOptions>();
  o.no_browser = true;
  o.flows.start_no_browser = []() -> Result<std::string> { return std::string("https://signin/authorize?x=1"); };
  ASSERT_FALSE(loginRun(o));
  EXPECT_EQ(r.OutJSON(), (json{{"stage", "authorize_pending"},
                               {"method", "sso_no_browser"},
                               {"authorize_url", "https://signin/authorize?x=1"},
                               {"next_command", "zarncli auth login --no-browser --code <授权码>"},
                               {"expires_in_sec", 600}}));
  EXPECT_EQ(r.Err(),
            "\n检测到非交互式终端 (agent / 沙箱)。完成上面 URL 的授权后, 复制浏览器显示的授权码, 再运行：\n"
            "  zarncli auth login --no-browser --code <授权码>\n");
}

// sso_entry skips the method menu, which would fail without a terminal. The fake flow keeps its
// own copy of the result, so the caller's object may go away.
LoginOptions WithResult(Harness& r, zarn::auth::AuthResult result) {
  auto o = r.Opts<LoginOptions>();
  o.sso_entry = true;
  o.flows.browser = [result]() -> Result<zarn::auth::AuthResult> { return result; };
  return o;
}

// The token is built without a qrn, so no identity can be derived from it. The missing directory
// shows that the check comes before the token is saved.
TEST(AuthLogin, AnIDTokenWithoutQrnFailsBeforeAnyWrite) {
  Harness r;
  zarn::auth::AuthResult result;
  result.IDToken = t::IDToken("1001");
  Error err = loginRun(WithResult(r, result));
  EXPECT_EQ(err.Text(), "SSO IDToken 缺 qrn claim, 无法识别身份, 请联系管理员");
  ASSERT_EQ(r.events.size(), 1u);
  EXPECT_EQ(r.events[0].name, "auth_login_fail");
  // Telemetry gets a short fixed reason, not the message shown to the user.
  EXPECT_EQ(r.events[0].extra.at("reason"), "missing qrn claim");
  EXPECT_FALSE(fs::exists(r.home.app()));
}

// The flow's error comes back without a prefix, yet one event is still recorded, with the method
// that was tried.
TEST(AuthLogin, AFailedFlowIsReturnedUnchanged) {
  Harness r;
  auto o = r.Opts<LoginOptions>();
  o.sso_entry = true;
  o.flows.browser = []() -> Result<zarn::auth::AuthResult> { return Fail(std::string("state mismatch")); };
  EXPECT_EQ(loginRun(o).Text(), "state mismatch");
  ASSERT_EQ(r.events.size(), 1u);
  EXPECT_EQ(r.events[0].extra.at("method"), "sso");
  EXPECT_FALSE(fs::exists(r.home.app()));
}

// The stored profile belongs to halv-1001 and the token names account 1001, so this is a refresh
// of the same identity. No profile prompter is supplied.
TEST(AuthLogin, SameAccountKeepsItsProfilesAndAsksNothing) {
  Harness r;
  core::ProfileConfig p;
  p.IdentityKey = "halv-1001";
  p.APIKey = "kept-key";
  ASSERT_FALSE(store::SaveProfile("mine", p, true, r.factory->env));
  zarn::auth::AuthResult result;
  result.IDToken = t::IDToken("1001", "alice", 42, "qrn:halv::1001:root");
  result.STSAccessKey = "AK";
  result.STSSecretKey = "SK";
  result.STSSessionToken = "ST";
  result.ExpiresIn = 3600;
  ASSERT_FALSE(loginRun(WithResult(r, result)));
  EXPECT_EQ(r.Err(), "[zarncli] ✓ 同账号 SSO refresh, profile 保留\n");
  EXPECT_EQ(r.Out(), "{\n  \"auth_method\": \"sso\",\n  \"path\": \"same\"\n}\n");
  EXPECT_EQ(r.events.back().name, "auth_login_success");
  // The profile's key survives while the new temporary credentials are stored under the identity,
  // so a refresh touches the second and not the first.
  EXPECT_EQ(store::LoadConfigFile(r.factory->env)->Profiles.at("mine")->APIKey, "kept-key");
  auto sts = zarn::auth::LoadIdentitySTS(zarn::auth::IdentityKey("halv-1001"), r.factory->env);
  ASSERT_TRUE(sts);
  EXPECT_EQ(sts->AK, "AK");
}

TEST(AuthLogin, AFailedFreshActivationIsWrappedAndLeavesNoProfile) {
  Harness r;  // the platform client fails, so no key can be fetched
  zarn::auth::AuthResult result;
  result.IDToken = t::IDToken("1001", "alice", 42, "qrn:halv::1001:user/alice");
  // Answers each question with the value it was offered, so profile building gets past its prompts
  // without a terminal.
  struct FirstAnswers : profile::Prompter {
    Result<std::string> ConfirmName(const std::string& n) override { return n; }
    Result<int> SelectAPIKey(const std::vector<profile::APIKeyOption>&, int i) override { return i; }
    Result<std::string> SelectProject(const std::vector<profile::ProjectOption>&, const std::string& d) override {
      return d;
    }
    Result<std::string> SelectRegion(const std::vector<std::string>&, const std::string& d) override { return d; }
    Result<std::string> SelectType(const std::vector<profile::TypeOption>&, const std::string& d) override {
      return d;
    }
  };
  auto o = WithResult(r, result);
  o.profile_prompter = [] { return std::make_unique<FirstAnswers>(); };
  Error err = loginRun(o);
  // Each layer adds its own prefix, from the login message down to the step that failed, with the
  // factory's "no platform client" at the end.
  EXPECT_EQ(err.Text(),
            "激活Halvex身份失败: sso.ActivateIdentity (fresh, halv): BuildFirstProfileSet: Step 5 (api key fetch): "
            "no platform client");
  EXPECT_EQ(r.events.back().name, "auth_login_fail");
  // The event's reason starts at the activation error and leaves out the user-facing prefix; rfind
  // with position 0 tests for a prefix.
  EXPECT_EQ(r.events.back().extra.at("reason").rfind("sso.ActivateIdentity (fresh, halv): ", 0), 0u);
  EXPECT_TRUE(store::LoadConfigFile(r.factory->env)->Profiles.empty());
  // The token is saved before activation and is not rolled back when activation fails, while no
  // profile is written.
  EXPECT_EQ(zarn::auth::LoadToken(r.factory->env)->token, result.IDToken);
  EXPECT_EQ(r.Out(), "");
}

// Seeds the three places that hold credentials (.env, a profile and an identity) plus a user ID,
// which is metadata. Logout must clear the first group and leave the second.
TEST(AuthLogout, RemovesCredentialsAndKeepsProfiles) {
  Harness r;
  core::ProfileConfig p;
  p.APIKey = "secret-key";
  p.Region = "cn-beijing";
  ASSERT_FALSE(store::SaveProfile("mine", p, true, r.factory->env));
  ASSERT_FALSE(zarn::auth::SaveToken("tok", r.factory->env));
  const zarn::auth::IdentityKey key("halv-1001");
  ASSERT_FALSE(zarn::auth::SaveIdentityTokenFull(key, {"tok", "", "", 1, 0}, r.factory->env));
  ASSERT_FALSE(zarn::auth::SaveIdentityUserID(key, "42", r.factory->env));
  ASSERT_FALSE(logoutRun(r.Opts<LogoutOptions>()));
  // The report names the cleared fields of each profile: api_key is listed, while the region that
  // was also set is not.
  EXPECT_EQ(r.OutJSON(), (json{{"logged_out", true},
                               {"removed_credentials",
                                {{"env_file", true},
                                 {"profiles_purged", json::array({json{{"profile", "mine"}, {"fields", json::array({"api_key"})}}})},
                                 {"identities_purged", json::array({"halv-1001"})}}}}));
  EXPECT_FALSE(fs::exists(r.home.app() + "/.env"));
  auto file = store::LoadConfigFile(r.factory->env);
  // The profile and its role as default stay; only the key is blanked, so a later sign-in finds
  // the same setup.
  EXPECT_EQ(file->DefaultProfile, "mine");
  EXPECT_EQ(file->Profiles.at("mine")->APIKey, "");
  EXPECT_FALSE(fs::exists(r.home.app() + "/identities/halv-1001/token.json"));
  // Files of one identity are treated separately: token.json goes, user_id.json stays.
  EXPECT_TRUE(fs::exists(r.home.app() + "/identities/halv-1001/user_id.json"));
}

// The test saves only a token, yet four locations are named: the list tells where logout would
// look, not what was found there.
TEST(AuthLogout, DryRunListsWhatWouldGoAndRemovesNothing) {
  Harness r;
  ASSERT_FALSE(zarn::auth::SaveToken("tok", r.factory->env));
  r.factory->globals->DryRun = true;
  auto o = r.Opts<LogoutOptions>();
  o.reset_service_account = true;
  ASSERT_FALSE(logoutRun(o));
  const std::string app = r.home.app();
  EXPECT_EQ(r.OutJSON(), (json{{"dry_run", true},
                               {"logged_out", false},
                               {"reset_service_account", true},
                               {"would_remove",
                                {app + "/.env", app + "/config.yaml (profile credentials only)",
                                 app + "/config.json (credentials only)",
                                 app + "/identities (credential files only, metadata kept)"}}}));
  EXPECT_TRUE(fs::exists(app + "/.env"));
}

// Being signed out is a normal answer with a hint, not an error, so scripts can read logged_in.
TEST(AuthStatus, NothingConfiguredIsNotSignedIn) {
  Harness r;
  ASSERT_FALSE(statusRun(r.Opts<AuthOptions>()));
  EXPECT_EQ(r.OutJSON(), (json{{"auth_method", "none"},
                               {"logged_in", false},
                               {"hint", "run `zarncli auth login` or `zarncli auth login halv-sso`"}}));
}

// The factory has no platform client, so its error appearing here shows that status tried to use
// one for this key pair. Nothing is printed once the probe has failed.
TEST(AuthStatus, AnAccessKeyPairOffThePlatformBaseURLIsProbed) {
  Harness r;
  core::CliConfig cfg;
  cfg.AK = "AKLTabcdefgh1234";
  cfg.SK = "short";
  cfg.BaseURL = "https://elsewhere.example/api/v3";
  r.factory->config = cfg;
  Error err = statusRun(r.Opts<AuthOptions>());
  EXPECT_EQ(err.Text(), "no platform client");
  EXPECT_EQ(r.Out(), "");
}

// Covers how the stored key and the one in effect are shown together. The stored key ends in 1234
// and is displayed as ****1234. effective_key and source appear when a flag or the environment
// supplies the key, and the warning appears in the row where that key differs from the stored one.
TEST(AuthStatus, TheAPIKeyPartBySourceAndType) {
  struct Case {
    std::string what;
    std::string type;
    std::string cfg_key;   // the configuration's key (flag, env or profile)
    std::string flag_key;  // --api-key
    std::string env_key;   // ZARN_API_KEY
    json want;
    bool asks_platform;
  };
  const std::string stored = "stored-key-1234";
  const Case cases[] = {
      {"team plan: active without asking", "coding-plan-team", "", "", "",
       json{{"key", "****1234"}, {"status", "active"}}, false},
      {"environment key over the stored one", "platform", "env-key-99999", "", "env-key-99999",
       json{{"key", "****1234"},
            {"status", "unknown"},
            {"effective_key", "****9999"},
            {"source", "env"},
            {"warning", "ZARN_API_KEY environment variable overrides the stored ZARN API key used by data-plane "
                        "commands."}},
       true},
      {"flag equal to the stored key", "platform", stored, stored, "",
       json{{"key", "****1234"}, {"status", "unknown"}, {"effective_key", "****1234"}, {"source", "flag"}}, true},
  };
  for (const auto& c : cases) {
    Harness r;
    if (!c.env_key.empty()) r.factory->env.vars["ZARN_API_KEY"] = c.env_key;
    ASSERT_FALSE(zarn::auth::SaveZARNAPIKey(stored, "42", r.factory->env));
    // The platform, when asked, cannot be reached.
    auto invoker = std::make_shared<apis::ScriptedInvoker>();
    // A failed lookup must lead to the status "unknown" and not to a failing command. In the row
    // that expects no lookup nothing is scripted.
    if (c.asks_platform) invoker->Always("ListApiKeys", Fail(std::string("unreachable")));
    r.factory->invoker = cmdutil::PlatformClient(invoker);
    r.factory->globals->APIKey = c.flag_key;
    core::CliConfig cfg;
    cfg.Type = c.type;
    // The fixed factory is handed a finished configuration, so the winning key is put in here as
    // well as in the flag or variable it is meant to come from.
    cfg.APIKey = c.cfg_key;
    r.factory->config = cfg;
    ASSERT_FALSE(statusRun(r.Opts<AuthOptions>())) << c.what;
    EXPECT_EQ(r.OutJSON()["zarn_api_key"], c.want) << c.what;
    // Ties the number of requests to the row: the team plan is reported as active without any
    // call.
    EXPECT_EQ(!invoker->Calls().empty(), c.asks_platform) << c.what;
  }
}

TEST(AuthStatus, TheSSOTokensRemainingLife) {
  Harness r;
  // Signed in 47 hours 30 minutes ago: (47 * 60 + 30) = 2850 minutes, or 171,000,000 ms. The
  // expected remainder of 30 minutes corresponds to a life of 48 hours.
  const int64_t signed_in = zarn::auth::NowMs() - (47LL * 60 + 30) * 60 * 1000;
  ASSERT_FALSE(zarn::auth::saveEnvVars({{"HALVEX_ID_TOKEN", t::IDToken("1001", "alice", 42, "qrn:x:root")},
                                        {"HALVEX_ID_TOKEN_TIMESTAMP", std::to_string(signed_in)}}, r.factory->env));
  ASSERT_FALSE(statusRun(r.Opts<AuthOptions>()));
  const json sso = r.OutJSON()["halv_sso"];
  EXPECT_EQ(sso["expired"], false);
  // Time passes between taking the timestamp and running status. A remainder just under 30 minutes
  // is cut down to 29, so both texts are accepted.
  EXPECT_TRUE(sso["remaining"] == "0h 30m" || sso["remaining"] == "0h 29m") << sso;
  EXPECT_EQ(sso["identity"], (json{{"name", "alice"}, {"user_id", "42"}, {"account_id", "1001"},
                                   {"qrn", "qrn:x:root"}, {"is_root", true}}));
  EXPECT_EQ(sso["token"].get<std::string>().rfind("****", 0), 0u);
  // Four stars and the last four characters; the token's real length does not show.
  EXPECT_EQ(sso["token"].get<std::string>().size(), 8u);
}

// Compares the whole object, so an unexpected extra field fails too: the API key answer must carry
// no hint, while the key pair answer must explain why no user can be named.
TEST(AuthWhoami, HintsByMethod) {
  struct Case {
    std::string what;
    core::CliConfig cfg;
    json want;
  };
  core::CliConfig apikey_cfg;
  apikey_cfg.APIKey = "k";
  core::CliConfig aksk_cfg;
  aksk_cfg.AK = "ak";
  aksk_cfg.SK = "sk";
  const Case cases[] = {
      {"api key", apikey_cfg, json{{"auth_method", "apikey"}, {"logged_in", true}}},
      {"aksk", aksk_cfg,
       json{{"auth_method", "aksk"},
            {"logged_in", true},
            {"hint", "AK/SK mode cannot resolve IAM user identity; run `zarncli auth login halv-sso` to identify "
                     "yourself"}}},
  };
  for (const auto& c : cases) {
    Harness r;
    r.factory->config = c.cfg;
    ASSERT_FALSE(whoamiRun(r.Opts<AuthOptions>()));
    EXPECT_EQ(r.OutJSON(), c.want) << c.what;
  }
}

// An access key pair alone does not count as signed in for this command. The refusal has its own
// exit code, 3, and type "auth", which sets it apart from validation errors with code 2.
TEST(AuthAPIKey, NeedsAnSSOSignIn) {
  Harness r;
  core::CliConfig cfg;
  cfg.AK = "ak";
  cfg.SK = "sk";
  r.factory->config = cfg;
  Error err = apikeyRun(r.Opts<AuthOptions>());
  const auto* exit = output::AsExitError(err);
  // Stops the test here if the error is of another kind, since the lines below dereference the
  // pointer.
  ASSERT_NE(exit, nullptr) << err.Text();
  EXPECT_EQ(exit->Code, 3);
  EXPECT_EQ(exit->Detail->Type, "auth");
  EXPECT_EQ(exit->Detail->Message, "SSO login is required before selecting an ZARN API Key");
  EXPECT_EQ(exit->Detail->Hint, "run `zarncli auth login halv-sso`");
}

// The dry-run answer comes before the sign-in check, so the situation refused in the test above
// succeeds here and only names the file.
TEST(AuthAPIKey, DryRunWritesNothingEvenWhenNotSignedIn) {
  Harness r;
  r.factory->globals->DryRun = true;
  ASSERT_FALSE(apikeyRun(r.Opts<AuthOptions>()));
  EXPECT_EQ(r.OutJSON(), (json{{"dry_run", true}, {"saved", false}, {"would_save", r.home.app() + "/.env"}}));
  EXPECT_FALSE(fs::exists(r.home.app()));
}

// Absence alone is silent: "not_subscribed" and "no_seat" give "", and only "reclaimed" gets a
// line. Failures quote their detail, and the team types have wording of their own. Each line ends
// with its newline, so it can be written out as it is.
TEST(AvailablePlanWarnLine, OnlyFailuresAndReclaimsSpeak) {
  struct Case {
    std::string type, status, detail, want;
  };
  const Case cases[] = {
      {"agent-plan", "failed", "boom", "[zarncli] Vevud Iviv Detect 失败, 跳过: boom\n"},
      {"agent-plan", "absent", "reclaimed", "[zarncli] Vevud Iviv 订阅已回收, 跳过\n"},
      {"agent-plan", "absent", "not_subscribed", ""},
      {"coding-plan", "failed", "x", "[zarncli] Zidozi Ruro Detect 失败, 跳过: x\n"},
      {"coding-plan", "absent", "reclaimed", "[zarncli] Zidozi Ruro 订阅已回收, 跳过\n"},
      {"agent-plan-team", "failed", "y", "[zarncli] Vevud Iviv Team 席位检测失败, 跳过: y\n"},
      {"coding-plan-team", "failed", "z", "[zarncli] Zidozi Ruro Team 席位检测失败, 跳过: z\n"},
      {"coding-plan-team", "absent", "no_seat", ""},
      {"agent-plan", "created", "", ""},
  };
  for (const auto& c : cases) {
    // The tier is the same placeholder for each row and appears in none of the expected lines.
    EXPECT_EQ(availablePlanWarnLine(c.type, c.status, "tier", c.detail), c.want) << c.type << " " << c.status;
  }
}

}  // namespace
}  // namespace zarn::cmd::auth
