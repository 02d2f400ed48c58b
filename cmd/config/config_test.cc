/*
 * Runs the config commands against a temporary home directory and checks the printed text, exit
 * codes, stored files and recorded events. Command-line tests go through Run, which parses the
 * arguments on a new root command over new in-memory streams; tests that need a scripted prompter
 * or a terminal fill an options record with Direct and call the run function themselves. Both work
 * on the fixture's one factory, so a later run in a test reads what an earlier one wrote. The
 * global options are shared in the same way, which is why a test sets DryRun back before its next
 * real run. Events also gather across the runs of a test.
 */
#include "cmd/config/config.h"

#include <gtest/gtest.h>

#include <deque>
#include <filesystem>
#include <sstream>

#include "internal/apis/testing_fakes.h"
#include "internal/auth/env_file.h"
#include "internal/auth/identity_store.h"
#include "internal/output/exit.h"
#include "internal/store/config_file.h"
#include "base/files/files.h"
#include "tests/common/temp_home.h"
#include "internal/cmdutil/fixed_factory.h"
#include "internal/tui/prompt.h"

namespace zarn::cmd::config {
namespace {

using store::files::FileMode;
using store::files::ReadText;
using store::files::TempHome;
using store::files::WriteText;

// Answers the pick lists with scripted choices, in order, and records the
// titles it was asked; with no choices left it fails as the terminal form
// does without a terminal.
struct ScriptedPrompter : tui::Prompter {
  // Zero-based positions in the offered list, used up from the front.
  std::deque<size_t> choices;
  std::vector<std::string> titles;
  Result<size_t> Select(std::string_view title, std::string_view, const std::vector<std::string>&, size_t,
                        int) override {
    // Recorded before the check for choices, so a question that then fails is still counted.
    titles.emplace_back(title);
    if (choices.empty()) return Fail(tui::ErrNotInteractive());
    size_t c = choices.front();
    choices.pop_front();
    return c;
  }
  Result<std::string> Input(std::string_view, std::string_view, std::string_view,
                            std::function<Error(const std::string&)>) override {
    // No test scripts a typed answer, so a command that asked for one here would fail instead of
    // passing unnoticed.
    return Fail(tui::ErrNotInteractive());
  }
};

// A platform client whose key listing answers every call with `answer`.
std::shared_ptr<apis::ScriptedInvoker> KeyListing(Result<nlohmann::json> answer) {
  auto inv = std::make_shared<apis::ScriptedInvoker>();
  // Always repeats the answer, so a test does not depend on how often the listing is called.
  inv->Always("ListApiKeys", std::move(answer));
  return inv;
}

// What one command line left behind: its error and the text of both streams.
struct Ran {
  Error err;
  std::string out, err_text;
  // Success is 0 and an exit error brings its own code. Any other error, such as the plain
  // "cancelled", counts as 1.
  int ExitCode() const {
    if (!err) return 0;
    const auto* e = output::AsExitError(err);
    return e ? e->Code : 1;
  }
  // Empty on success, for a plain error, and for an exit error without detail.
  std::string ErrorType() const {
    const auto* e = output::AsExitError(err);
    return e && e->Detail ? e->Detail->Type : "";
  }
};

class ConfigCmdTest : public ::testing::Test {
 protected:
  // Runs `zarncli config <args>` through real flag parsing, with the whole group registered
  // because no `only` word is passed.
  Ran Run(std::vector<std::string> args) {
    cmdtree::Command root("zarncli");
    // The flags write into the factory's own globals, which outlive this root command.
    cmdutil::RegisterGlobalFlags(root.PersistentFlags(), *factory_->globals);
    std::string input;
    // Each entry becomes one line: {""} is a blank line, while an empty `stdin_` means end of
    // input at once.
    for (const auto& line : stdin_) input += line + "\n";
    // Cleared so that the next run starts without input unless the test sets some.
    stdin_.clear();
    // New streams for each run keep the output of earlier ones out of `r`. The prompter has to be
    // rebuilt as well, since it works on the streams it was given.
    factory_->io = tui::IOStreams::FromStrings(input);
    factory_->prompter = tui::NewPrompter(factory_->io);
    root.AddCommand(NewCmdConfig(Deps{factory_, Recorder()}));
    root.SetOut(&factory_->io->Out());
    root.SetErr(&factory_->io->ErrOut());
    args.insert(args.begin(), "config");
    Ran r;
    r.err = root.Execute(args);
    r.out = factory_->io->OutText();
    r.err_text = factory_->io->ErrText();
    return r;
  }

  // Adds one entry to each vector per event, so extras_[i] belongs to events_[i]. It captures the
  // fixture by pointer and must not outlive the test.
  Tracker Recorder() {
    return [this](std::string_view event, const std::map<std::string, std::string>& extra) {
      events_.push_back(std::string(event));
      extras_.push_back(extra);
    };
  }

  // Options of a direct run over fresh streams with `input` and `prompter`.
  template <class Options>
  Options Direct(std::string input, std::shared_ptr<tui::Prompter> prompter) {
    Options opts;
    opts.io = tui::IOStreams::FromStrings(std::move(input));
    opts.prompter = std::move(prompter);
    opts.globals = factory_->globals;
    opts.factory = factory_;
    opts.track = Recorder();
    return opts;
  }

  void WriteYAML(const std::string& text) { WriteText(store::ConfigPath(factory_->env), text); }
  bool ConfigExists() const { return std::filesystem::exists(store::ConfigPath(factory_->env)); }

  // Declared before `factory_`, whose initializer reads its path: members are initialized in the
  // order of declaration.
  TempHome home_;
  std::shared_ptr<cmdutil::FixedFactory> factory_ = [this] {
    auto f = std::make_shared<cmdutil::FixedFactory>();
    // Resolving the configuration fails unless a test sets one, so a command that succeeds without
    // doing so did not depend on it.
    f->config = Fail(std::string("not configured"));
    f->env.home = home_.path();
    return f;
  }();
  std::vector<std::string> events_;
  std::vector<std::map<std::string, std::string>> extras_;
  std::deque<std::string> stdin_;
};

TEST_F(ConfigCmdTest, InitWithOnlyAnAPIKey) {
  Ran r = Run({"init", "--api-key", "sk-test-123456789"});
  ASSERT_FALSE(r.err) << r.err.Text();
  // Tenant, region and base URL were not given: the output and the file below show the defaults
  // that init fills in. This first profile also becomes the default in the file, although
  // "default" prints false.
  EXPECT_EQ(r.out,
            "{\n  \"default\": false,\n  \"default_model\": \"\",\n  \"env\": \"\",\n  \"profile\": \"default\",\n"
            "  \"tenant\": \"halv\"\n}\n");
  EXPECT_EQ(r.err_text,
            "Command \"init\" is deprecated, use `zarncli profile create` instead (cmd/config will be removed in next "
            "minor)\n");
  // The API key is stored as plain text, so directory and file must be open to their owner alone.
  EXPECT_EQ(FileMode(home_.app()), 0700u);
  EXPECT_EQ(FileMode(store::ConfigPath(factory_->env)), 0600u);
  EXPECT_EQ(ReadText(store::ConfigPath(factory_->env)),
            "default_profile: default\nprofiles:\n  default:\n    tenant: halv\n    api_key: sk-test-123456789\n"
            "    base_url: " +
                core::DefaultBaseURL(Env{}) + "\n    region: cn-beijing\n");
  EXPECT_EQ(events_, (std::vector<std::string>{"config_init"}));
  // The event names region and tenant. An exact comparison of the map also proves that the key is
  // not sent along.
  EXPECT_EQ(extras_[0], (std::map<std::string, std::string>{{"region", "cn-beijing"}, {"tenant", "halv"}}));
  // The secret never shows.
  EXPECT_EQ(r.out.find("sk-test"), std::string::npos);

  // A second profile does not take the default without --set-default.
  ASSERT_FALSE(Run({"init", "--profile", "second", "--default-model", "m-1"}).err);
  EXPECT_EQ(store::LoadConfigFile(factory_->env)->DefaultProfile, "default");
  EXPECT_EQ(extras_[1].at("model_id"), "m-1");
  Ran moved = Run({"init", "--profile", "third", "--set-default", "--env", "stg"});
  ASSERT_FALSE(moved.err);
  EXPECT_EQ(store::LoadConfigFile(factory_->env)->DefaultProfile, "third");
  EXPECT_EQ(store::LoadConfigFile(factory_->env)->Profiles.at("third")->Env, "stg");
  EXPECT_NE(moved.out.find("\"default\": true"), std::string::npos);
}

// No flag names an identity. Init finds the stored one for the tenant by itself and writes its key
// to both the output and the profile.
TEST_F(ConfigCmdTest, InitNamesTheNewestIdentityOfTheTenant) {
  ASSERT_FALSE(auth::SaveIdentityUserID(auth::IdentityKey("halv-1001"), "7", factory_->env));
  ASSERT_FALSE(auth::SaveIdentityMetadataFull(auth::IdentityKey("halv-1001"), "", "1001", "", false, factory_->env));
  Ran r = Run({"init", "--api-key", "k", "--access-key", "AKxx", "--secret-key", "SKsecret-value"});
  ASSERT_FALSE(r.err) << r.err.Text();
  EXPECT_NE(r.out.find("\"identity_key\": \"halv-1001\""), std::string::npos) << r.out;
  auto p = store::LoadConfigFile(factory_->env)->Profiles.at("default");
  EXPECT_EQ(p->IdentityKey, "halv-1001");
  EXPECT_EQ(p->AK, "AKxx");
  EXPECT_EQ(p->SK, "SKsecret-value");
  // The secret key is in the file, as checked above, but must not be echoed.
  EXPECT_EQ(r.out.find("SKsecret"), std::string::npos);
}

TEST_F(ConfigCmdTest, InitRefusesBadValuesBeforeWriting) {
  // An empty `message` means that the exit code alone is checked. The tenant cases end with 1 and
  // the other refused values with 2.
  struct Case {
    std::vector<std::string> args;
    int code;
    std::string message;
  } cases[] = {
      {{"init", "--tenant", "Halv"}, 1, "invalid --tenant value \"Halv\": must be \"halv\""},
      {{"init", "--tenant", ""}, 1, "invalid --tenant value \"\": must be \"halv\""},
      {{"init", "--profile", "../../etc"}, 2,
       "invalid --profile value \"../../etc\": a profile name must not begin with \".\" or contain \"/\", \"\\\", "
       "\":\", \"..\" or control characters"},
      {{"init", "--profile", ".hidden"}, 2, ""},
      {{"init", "--profile", "a\nb"}, 2, ""},
      {{"init", "--region", "cn-beijing/../x"}, 2,
       "invalid --region value \"cn-beijing/../x\": a region holds only letters, digits, \"-\", \"_\" and single "
       "dots inside"},
      {{"init", "--region", "a..b"}, 2, ""},
      {{"init", "--region", ".cn"}, 2, ""},
      {{"init", "--region", "cn."}, 2, ""},
      {{"init", "--region", "."}, 2, ""},
      {{"init", "--region", "a@b"}, 2, ""},
      {{"init", "--region", "a b"}, 2, ""},
      {{"init", "--api-key", "k", "--env", "production"}, 2,
       "invalid --env value \"production\": must be one of: prod, stg"},
  };
  for (const auto& c : cases) {
    Ran r = Run(c.args);
    // args[2] is the value after the first flag, enough to tell which case failed.
    ASSERT_TRUE(r.err) << c.args[2];
    EXPECT_EQ(r.ExitCode(), c.code) << r.err.Text();
    if (!c.message.empty()) {
      const auto* e = output::AsExitError(r.err);
      // The text sits in the detail of an exit error, or in the error itself when it is a plain
      // one.
      EXPECT_EQ(e && e->Detail ? e->Detail->Message : r.err.Text(), c.message);
    }
  }
  // All cases share one home and one event list, so a single check at the end covers every
  // refusal.
  EXPECT_FALSE(ConfigExists());
  EXPECT_TRUE(events_.empty());
}

// The preview reports `saved` as false and names the profile in `would_save`. The key given on the
// command line appears nowhere in the expected text.
TEST_F(ConfigCmdTest, InitDryRunPreviewsAndWritesNothing) {
  Ran r = Run({"init", "--profile", "p", "--api-key", "sk-1234567890", "--dry-run"});
  ASSERT_FALSE(r.err) << r.err.Text();
  EXPECT_EQ(r.out,
            "{\n  \"default\": false,\n  \"default_model\": \"\",\n  \"dry_run\": true,\n  \"saved\": false,\n"
            "  \"would_save\": \"p\"\n}\n");
  EXPECT_FALSE(ConfigExists());
}

// The stored profile has a type, a project, a key list and a plan tier that this init does not
// set. They must vanish rather than mix with the new API key.
TEST_F(ConfigCmdTest, InitReplacesAStoredProfileWhole) {
  WriteYAML(
      "default_profile: ap\nprofiles:\n  ap:\n    type: agent-plan\n    project: p\n"
      "    available_api_keys: [k1]\n    plan_tier: max\n");
  ASSERT_FALSE(Run({"init", "--profile", "ap", "--api-key", "k2"}).err);
  auto p = *store::LoadConfigFile(factory_->env)->Profiles.at("ap");
  EXPECT_EQ(p.Type, "");
  EXPECT_EQ(p.Project, "");
  EXPECT_TRUE(p.AvailableAPIKeys.empty());
  EXPECT_EQ(p.APIKey, "k2");
}

// Two barriers in order: without an identity the form does not start, and with one it stops at the
// first question, because the streams of Run are no terminal.
TEST_F(ConfigCmdTest, InitWithoutFlagsNeedsAnIdentityAndATerminal) {
  Ran none = Run({"init"});
  EXPECT_EQ(none.err.Text(), "no identities found; run `zarncli auth login` first");
  ASSERT_FALSE(auth::SaveIdentityUserID(auth::IdentityKey("halv-1"), "7", factory_->env));
  Ran no_tty = Run({"init"});
  EXPECT_EQ(no_tty.err.Text(), "cancelled");
  EXPECT_FALSE(ConfigExists());
}

TEST_F(ConfigCmdTest, ListSortsByNameAndSkipsNullEntries) {
  Ran empty = Run({"list"});
  ASSERT_FALSE(empty.err) << empty.err.Text();
  // No file exists yet. The list is still printed as an empty array, and the command succeeds.
  EXPECT_EQ(empty.out, "{\n  \"default_profile\": \"\",\n  \"profiles\": []\n}\n");
  EXPECT_EQ(empty.err_text,
            "Command \"list\" is deprecated, use `zarncli profile list` instead (cmd/config will be removed in next "
            "minor)\n");

  // `b` is written before `a`, and `n` is null. The output must turn the first two round and leave
  // out the third, and the key of `a` must not show up in its row.
  WriteYAML(
      "default_profile: b\nprofiles:\n  b: {region: cn-beijing, default_model: m}\n  a: {base_url: 'https://x', "
      "api_key: secret-key-123}\n  n: null\n");
  Ran r = Run({"list"});
  ASSERT_FALSE(r.err) << r.err.Text();
  EXPECT_EQ(r.out,
            "{\n  \"default_profile\": \"b\",\n  \"profiles\": [\n    {\n      \"profile\": \"a\",\n"
            "      \"active\": false,\n      \"base_url\": \"https://x\"\n    },\n    {\n      \"profile\": \"b\",\n"
            "      \"active\": true,\n      \"region\": \"cn-beijing\",\n      \"default_model\": \"m\"\n    }\n  ]\n}\n");

  // A missing file counts as empty, but one that cannot be parsed has to fail.
  WriteYAML("profiles: [broken\n");
  EXPECT_TRUE(Run({"list"}).err);
}

TEST_F(ConfigCmdTest, ShowOneStoredProfileMasked) {
  // Unlike `list`, asking for one stored profile does not treat a missing file as empty: the read
  // error comes through.
  EXPECT_TRUE(store::files::IsNotExist(Run({"show", "--profile", "p"}).err));
  // The values cover the masking by length. "AKLT12345" keeps four characters at each end and
  // becomes "AKLT****2345", while "short" and "k2" turn wholly into stars, one for each character.
  // The project value is shown as a readable label.
  WriteYAML(
      "default_profile: other\nprofiles:\n  p:\n    tenant: halv\n    api_key: sk-abcdefghijkl\n    ak: AKLT12345\n"
      "    sk: short\n    project: __zarn_account_all__\n    available_api_keys: [sk-abcdefghijkl, k2]\n  gone: null\n");
  Ran r = Run({"show", "--profile", "p"});
  ASSERT_FALSE(r.err) << r.err.Text();
  EXPECT_EQ(r.out,
            "{\n  \"config\": {\n    \"ak\": \"AKLT****2345\",\n    \"api_key\": \"sk-a****ijkl\",\n"
            "    \"available_api_keys\": [\n      \"sk-a****ijkl\",\n      \"**\"\n    ],\n"
            "    \"project\": \"账号全部资源\",\n    \"resources\": {\n      \"image\": {},\n      \"text\": {},\n"
            "      \"video\": {}\n    },\n    \"sk\": \"*****\",\n    \"tenant\": \"halv\"\n  },\n"
            "  \"default_profile\": \"other\",\n  \"profile\": \"p\"\n}\n");
  // A null entry and a name that is not in the file get the same answer.
  for (std::string name : {"gone", "missing"}) {
    Ran nf = Run({"show", "--profile", name});
    EXPECT_EQ(nf.ExitCode(), 2);
    EXPECT_EQ(nf.ErrorType(), "validation");
    EXPECT_EQ(output::AsExitError(nf.err)->Detail->Message, "profile \"" + name + "\" not found");
  }
}

// The fixture's factory has no configuration, and its error must arrive with the text unchanged.
TEST_F(ConfigCmdTest, ShowPassesTheConfigurationFailureOn) {
  Ran r = Run({"show"});
  EXPECT_EQ(r.err.Text(), "not configured");
}

TEST_F(ConfigCmdTest, ShowViewsByAuthMethod) {
  core::CliConfig base;
  base.ProfileName = "p";
  base.Region = "cn-beijing";
  base.BaseURL = "https://b";
  base.ProjectName = "__zarn_account_all__";

  // Carries every kind of credential at once. The ID token decides the method, so the access key
  // pair is left out of the view.
  core::CliConfig sso = base;
  sso.IDToken = "jwt";
  sso.IdentityKey = "halv-1";
  sso.APIKey = "sk-abcdefghijkl";
  sso.AK = "AKxxxxxxxxxx";
  sso.SK = "SKyyyyyyyyyy";
  // The blanks are deliberate: the filter checked below must hold the number 42.
  sso.UserID = " 42 ";

  // Here the key pair outranks the API key, which is not shown at all.
  core::CliConfig aksk = base;
  aksk.AK = "AKxxxxxxxxxx";
  aksk.SK = "SKyyy";
  aksk.APIKey = "sk-abcdefghijkl";

  core::CliConfig none = base;
  // With no token, pair or API key, this flag alone leads to the "sts" view.
  none.HalvControlPlaneSTS = true;

  struct Case {
    std::string what;
    core::CliConfig cfg;
    std::string want;
  } cases[] = {
      {"sso", sso,
       "{\n  \"auth_method\": \"sso\",\n  \"base_url\": \"https://b\",\n  \"profile\": \"p\",\n"
       "  \"project_name\": \"账号全部资源\",\n  \"region\": \"cn-beijing\",\n  \"zarn_api_key\": {\n"
       "    \"key\": \"sk-a****ijkl\",\n    \"status\": \"active\"\n  }\n}\n"},
      {"aksk", aksk,
       "{\n  \"ak\": \"AKxx****xxxx\",\n  \"auth_method\": \"aksk\",\n  \"base_url\": \"https://b\",\n"
       "  \"profile\": \"p\",\n  \"project_name\": \"账号全部资源\",\n  \"region\": \"cn-beijing\",\n"
       "  \"sk\": \"*****\"\n}\n"},
      {"sts", none,
       "{\n  \"auth_method\": \"sts\",\n  \"base_url\": \"https://b\",\n  \"profile\": \"p\",\n"
       "  \"project_name\": \"账号全部资源\",\n  \"region\": \"cn-beijing\"\n}\n"},
  };
  // In the sso case the platform returns a masked key and the status " ACTIVE ". The command must
  // still recognise the key by its visible ends and print "active". The other cases get an invoker
  // without any scripted answer.
  for (const auto& c : cases) {
    // Only a signed-in user's key is looked up.
    auto listing = c.what != "sso" ? std::make_shared<apis::ScriptedInvoker>()
                                   : KeyListing(nlohmann::json{{"Result",
                                                                {{"Items", {{{"Id", 1},
                                                                             {"Key", "sk-*******ijkl"},
                                                                             {"Status", " ACTIVE "}}}}}}});
    factory_->config = c.cfg;
    factory_->invoker = cmdutil::PlatformClient(listing);
    Ran r = Run({"show"});
    ASSERT_FALSE(r.err) << c.what << ": " << r.err.Text();
    EXPECT_EQ(r.out, c.want) << c.what;
    if (c.what == "sso") {
      // Shows that the listing was asked for this user's keys, with the id as a number instead of
      // text.
      EXPECT_EQ(listing->Bodies("ListApiKeys").back()["Filter"], (nlohmann::json{{"UserId", 42}}));
    }
  }
}

TEST_F(ConfigCmdTest, KeyStatusOfAnAPIKeyConfiguration) {
  core::CliConfig cfg;
  cfg.ProfileName = "default";
  cfg.APIKey = "sk-test-123456789";
  cfg.UserID = "7";
  // Builds a listing with one key. "sk-t*********6789" shows the first and last four characters of
  // the configured "sk-test-123456789", and that is enough to match it.
  auto item = [](std::string key, std::string status) {
    return nlohmann::json{{"Result", {{"Items", {{{"Id", 1}, {"Key", key}, {"Status", status}}}}}}};
  };
  // A key that is missing from the listing is "notfound". A failed listing or a client that could
  // not be made gives "unknown", and in neither case may the command itself fail.
  struct Case {
    std::string what;
    Result<cmdutil::PlatformClient> invoker;
    std::string want;
  } cases[] = {
      {"active", cmdutil::PlatformClient(KeyListing(item("sk-t*********6789", "Active"))), "active"},
      {"disabled", cmdutil::PlatformClient(KeyListing(item("sk-t*********6789", "Disabled"))),
       "disabled"},
      {"not listed", cmdutil::PlatformClient(KeyListing(item("other-key", "Active"))), "notfound"},
      {"listing fails", cmdutil::PlatformClient(KeyListing(Fail(std::string("down")))), "unknown"},
      {"no invoker", Fail(std::string("zarn: create session: x")), "unknown"},
  };
  for (const auto& c : cases) {
    factory_->config = cfg;
    factory_->invoker = c.invoker;
    Ran r = Run({"show"});
    ASSERT_FALSE(r.err) << c.what << ": " << r.err.Text();
    EXPECT_NE(r.out.find("\"zarn_api_key\": {\n    \"key\": \"sk-t****6789\",\n    \"status\": \"" + c.want + "\""),
              std::string::npos)
        << c.what << "\n"
        << r.out;
    EXPECT_EQ(r.out.find("sk-test"), std::string::npos) << c.what;
  }

  // Without a user id, user name or root flag the user cannot be told:
  // nothing is asked and the status stays unknown.
  cfg.UserID.clear();
  auto listing = std::make_shared<apis::ScriptedInvoker>();
  factory_->config = cfg;
  factory_->invoker = cmdutil::PlatformClient(listing);
  Ran r = Run({"show"});
  EXPECT_NE(r.out.find("\"status\": \"unknown\""), std::string::npos) << r.out;
  // Checks the calls as well as the status, since a listing that was asked and failed would print
  // "unknown" too.
  EXPECT_TRUE(listing->Calls().empty());
}

// The configuration has a token but no API key, identity or user id. Both the key and the user id
// 55 must come from the credential file saved here.
TEST_F(ConfigCmdTest, SSOWithoutIdentityUsesTheCredentialFileKey) {
  ASSERT_FALSE(auth::SaveZARNAPIKey("sk-fromenvfile99", "55", factory_->env));
  core::CliConfig cfg;
  cfg.ProfileName = "p";
  cfg.IDToken = "jwt";
  auto listing = KeyListing(
      nlohmann::json{{"Result", {{"Items", {{{"Id", 1}, {"Key", "sk-f****le99"}, {"Status", "Active"}}}}}}});
  factory_->config = cfg;
  factory_->invoker = cmdutil::PlatformClient(listing);
  Ran r = Run({"show"});
  ASSERT_FALSE(r.err) << r.err.Text();
  EXPECT_NE(r.out.find("\"key\": \"sk-f****le99\",\n    \"status\": \"active\""), std::string::npos) << r.out;
  EXPECT_EQ(listing->Bodies("ListApiKeys").back()["Filter"], (nlohmann::json{{"UserId", 55}}));
}

TEST_F(ConfigCmdTest, Switch) {
  WriteYAML("default_profile: a\nprofiles:\n  a: {region: r}\n  b: {tenant: halv}\n");
  // The limit of one argument is checked before the run function is reached, so nothing is
  // switched.
  Ran two = Run({"switch", "a", "b"});
  EXPECT_EQ(two.err.Text(), "accepts at most 1 arg(s), received 2");

  Ran dry = Run({"switch", "b", "--dry-run"});
  ASSERT_FALSE(dry.err);
  EXPECT_EQ(dry.out, "{\n  \"dry_run\": true,\n  \"switched\": false,\n  \"would_switch\": \"b\"\n}\n");
  // --dry-run was parsed into the shared globals. Left set, it could turn the real switch below
  // into another preview.
  factory_->globals->DryRun = false;
  EXPECT_EQ(store::LoadConfigFile(factory_->env)->DefaultProfile, "a");

  Ran r = Run({"switch", "b"});
  ASSERT_FALSE(r.err) << r.err.Text();
  EXPECT_EQ(r.out, "{\n  \"active_profile\": \"b\"\n}\n");
  EXPECT_EQ(store::LoadConfigFile(factory_->env)->DefaultProfile, "b");
  EXPECT_EQ(extras_.back(), (std::map<std::string, std::string>{{"target_profile", "b"}}));
  // An explicit name is first checked against the file when the store tries to set it.
  EXPECT_EQ(Run({"switch", "x"}).err.Text(), "profile \"x\" not found");
  // Profiles exist, so the pick list is reached, and it fails for want of a terminal.
  EXPECT_EQ(Run({"switch"}).err.Text(), "cancelled");
}

// The check for profiles precedes the question: the message is this one and not "cancelled", which
// the missing terminal would give.
TEST_F(ConfigCmdTest, PickingWithoutProfiles) {
  EXPECT_EQ(Run({"switch"}).err.Text(), "no profiles found; run `zarncli config init` first");
  EXPECT_EQ(Run({"delete"}).err.Text(), "no profiles found; run `zarncli config init` first");
}

TEST_F(ConfigCmdTest, DeleteAsksUnlessYes) {
  WriteYAML("default_profile: a\nprofiles:\n  a: {region: r}\n  b: {region: r}\n");
  // A name given without --yes, with no terminal to ask on, is refused with its own error type, so
  // that scripts can recognise it.
  Ran refused = Run({"delete", "a"});
  EXPECT_EQ(refused.ExitCode(), 2);
  EXPECT_EQ(refused.ErrorType(), "requires_confirmation");
  Ran dry = Run({"delete", "a", "--dry-run"});
  EXPECT_EQ(dry.out, "{\n  \"deleted\": false,\n  \"dry_run\": true,\n  \"would_delete\": \"a\"\n}\n");
  factory_->globals->DryRun = false;
  EXPECT_TRUE(store::LoadConfigFile(factory_->env)->Profiles.contains("a"));

  Ran r = Run({"delete", "a", "--yes"});
  ASSERT_FALSE(r.err) << r.err.Text();
  EXPECT_EQ(r.out, "{\n  \"deleted_profile\": \"a\"\n}\n");
  EXPECT_FALSE(store::LoadConfigFile(factory_->env)->Profiles.contains("a"));
  // The deleted profile was the default, so the remaining one takes over.
  EXPECT_EQ(store::LoadConfigFile(factory_->env)->DefaultProfile, "b");
  // Three runs came before this line, and one event was recorded: the refusal and the preview send
  // none.
  EXPECT_EQ(events_, (std::vector<std::string>{"config_delete"}));
  EXPECT_EQ(Run({"delete", "zz", "--yes"}).err.Text(), "profile \"zz\" not found");
}

TEST_F(ConfigCmdTest, ResetAsksOnStandardOutput) {
  WriteYAML("profiles:\n  a: {region: r}\n");
  WriteText(store::LegacyConfigPath(factory_->env), "{}");
  // Saved so that the end of the test can show that reset leaves credentials alone.
  ASSERT_FALSE(auth::SaveZARNAPIKey("k", "", factory_->env));
  const std::string question = "This will remove " + store::ConfigPath(factory_->env) + " and " + store::LegacyConfigPath(factory_->env) +
                               ". Continue? [y/N]: ";

  Ran dry = Run({"reset", "--dry-run"});
  EXPECT_EQ(dry.out, "{\n  \"dry_run\": true,\n  \"removed\": false,\n  \"would_remove\": [\n    \"" +
                         store::ConfigPath(factory_->env) + "\",\n    \"" + store::LegacyConfigPath(factory_->env) + "\"\n  ]\n}\n");
  factory_->globals->DryRun = false;

  // "yes" is refused because the first word has to be exactly "y" or "Y". The empty string stands
  // for a blank line.
  for (std::string answer : {"yes", "n", "", "N"}) {
    stdin_ = {answer};
    Ran r = Run({"reset"});
    // The question is the whole output, so no result object follows a refusal.
    EXPECT_EQ(r.out, question) << answer;
    EXPECT_EQ(r.err.Text(), "cancelled") << answer;
  }
  EXPECT_TRUE(ConfigExists());
  // `stdin_` is empty by now, so this run meets end of input instead of a blank line.
  Ran eof = Run({"reset"});
  EXPECT_EQ(eof.err.Text(), "cancelled");
  EXPECT_TRUE(ConfigExists());

  stdin_ = {"Y"};
  Ran r = Run({"reset"});
  ASSERT_FALSE(r.err) << r.err.Text();
  // The question has no newline of its own, so the result starts on the same line.
  EXPECT_EQ(r.out, question + "{\n  \"removed\": true\n}\n");
  EXPECT_FALSE(ConfigExists());
  EXPECT_FALSE(std::filesystem::exists(store::LegacyConfigPath(factory_->env)));
  EXPECT_TRUE(std::filesystem::exists(auth::Path(factory_->env)));  // the credential file stays
  EXPECT_EQ(events_.back(), "config_reset");
}

// The deprecated subcommands still run, yet help leaves them out.
TEST_F(ConfigCmdTest, HelpListsOnlyReset) {
  Ran r = Run({"--help"});
  ASSERT_FALSE(r.err) << r.err.Text();
  EXPECT_NE(r.out.find("  reset       Remove all local config files"), std::string::npos) << r.out;
  for (const char* hidden : {"init", "list", "show", "switch", "delete"}) {
    // Looks for the name at the start of an indented help row, since the bare word may also occur
    // in other help text.
    EXPECT_EQ(r.out.find(std::string("\n  ") + hidden + " "), std::string::npos) << hidden;
  }
}

TEST_F(ConfigCmdTest, SwitchAndDeletePickFromTheRunsPrompter) {
  WriteYAML("default_profile: a\nprofiles:\n  a: {region: r}\n  b: {tenant: halv}\n");
  auto prompter = std::make_shared<ScriptedPrompter>();
  // The list is in name order, a then b. Choice 1 switches to `b`, and choice 0 then deletes `a`,
  // which is no longer the default by that time.
  prompter->choices = {1, 0};
  auto sw = Direct<SwitchOptions>("", prompter);
  ASSERT_FALSE(switchRun(sw));
  EXPECT_EQ(sw.io->OutText(), "{\n  \"active_profile\": \"b\"\n}\n");
  EXPECT_EQ(store::LoadConfigFile(factory_->env)->DefaultProfile, "b");

  // A name picked from the list is not asked about again, even without a
  // terminal to ask on.
  auto del = Direct<DeleteOptions>("", prompter);
  ASSERT_FALSE(deleteRun(del));
  EXPECT_EQ(del.io->OutText(), "{\n  \"deleted_profile\": \"a\"\n}\n");
  EXPECT_EQ(prompter->titles, (std::vector<std::string>{"选择 Profile", "选择 Profile"}));
  EXPECT_EQ(events_, (std::vector<std::string>{"config_switch", "config_delete"}));
}

TEST_F(ConfigCmdTest, DeleteOnATerminalAsksOnTheErrorStream) {
  WriteYAML("default_profile: a\nprofiles:\n  a: {region: r}\n  b: {region: r}\n");
  struct Case {
    std::string input;
    int code;
    bool deleted;
  } cases[] = {{"n\n", 1, false}, {"y", 1, false}, {" YES \n", 0, true}};
  for (const auto& c : cases) {
    // This prompter has no choices, so the answer can come from nowhere but the input stream.
    auto opts = Direct<DeleteOptions>(c.input, std::make_shared<ScriptedPrompter>());
    // Marks all three streams as a terminal. Without that the delete would be refused before
    // asking.
    opts.io->SetTTY(true, true, true);
    opts.name = "a";
    Error err = deleteRun(opts);
    // The question goes to the error stream and leaves standard output to the result, unlike the
    // one `reset` asks.
    EXPECT_EQ(opts.io->ErrText(), "Delete profile \"a\"? [y/N]: ") << c.input;
    if (c.code == 0) {
      EXPECT_FALSE(err) << err.Text();
    } else {
      ASSERT_NE(output::AsExitError(err), nullptr) << c.input;
      EXPECT_EQ(output::AsExitError(err)->Code, c.code);
    }
    EXPECT_EQ(!store::LoadConfigFile(factory_->env)->Profiles.contains("a"), c.deleted) << c.input;
  }
}

TEST_F(ConfigCmdTest, InitFormAsksThroughThePrompterAndReadsTheNameFromInput) {
  ASSERT_FALSE(auth::SaveIdentityUserID(auth::IdentityKey("halv-1"), "7", factory_->env));
  auto prompter = std::make_shared<ScriptedPrompter>();
  // The first choice takes the one stored identity, and the second takes environment 1, which is
  // "stg".
  prompter->choices = {0, 1};
  // The profile name is typed on the input stream, not asked through the prompter. Its surrounding
  // blanks must be dropped, as the lookup of "mine" below shows.
  auto opts = Direct<InitOptions>("  mine \n", prompter);
  opts.interactive = true;
  Error err = initRun(opts);
  ASSERT_FALSE(err) << err.Text();
  EXPECT_EQ(prompter->titles,
            (std::vector<std::string>{"选择用于创建 profile 的身份", "选择环境 (Environment)"}));
  // rfind with position 0 tests for a prefix: the name question comes first, and the result object
  // follows on the same line.
  EXPECT_EQ(opts.io->OutText().rfind("? Profile name (default): {\n", 0), 0u) << opts.io->OutText();
  auto file = store::LoadConfigFile(factory_->env);
  ASSERT_TRUE(file);
  EXPECT_EQ(file->DefaultProfile, "mine");
  EXPECT_EQ(file->Profiles.at("mine")->Env, "stg");
}

}  // namespace
}  // namespace zarn::cmd::config
