// The config command of the built binary as a new user meets it: a fresh
// HOME, CI=true, no terminal; the form of `config init` on a
// pseudo-terminal; and `config show` of a signed-in user against a fake
// gateway.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>

#include "base/core/json_library.h"
#include "tests/common/temp_dir.h"
#include "tests/e2e/pty_runner.h"
#include "tests/e2e/runner.h"
#include "tests/fake/fake_server.h"
#include "tests/fixtures/signed_in_home.h"

namespace zarn {
namespace {

using namespace std::chrono_literals;

// Runs the config command as a child process against a temporary home folder and checks exit
// codes, the exact text of both streams and the files left behind. Run starts a plain process,
// while the form tests drive a pseudo-terminal and must wait for a prompt before typing its
// answer. Commands within one test share home_, so each step builds on the files the earlier ones
// left and their order matters. ErrorOf and ModeOf turn failures to parse or to stat into plain
// values that an expectation can compare. The constant below is the common tail of the deprecation
// lines, appended after the suggested replacement command.
constexpr const char* kDeprecated = " instead (cmd/config will be removed in next minor)\n";

// Gives 0 for a path that cannot be read, so a missing file fails a comparison with 0600 or 0700
// instead of needing its own check. The mask drops the file type bits that st_mode also carries.
unsigned ModeOf(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return 0;
  return st.st_mode & 0777;
}

// Yields JSON null when there is no envelope or it does not parse, so a caller's comparison fails
// with a readable value rather than an exception.
nlohmann::json ErrorOf(const e2e::RunResult& r) {
  // The envelope follows the deprecation line on standard error.
  auto brace = r.err.find("{\n");
  if (brace == std::string::npos) return nullptr;
  // The false argument turns off exceptions and gives a discarded value on bad input. Everything
  // from the brace to the end must be one JSON document, so stray text after the envelope also
  // yields null.
  auto parsed = nlohmann::json::parse(r.err.substr(brace), nullptr, false);
  return parsed.is_discarded() ? nlohmann::json(nullptr) : parsed["error"];
}

// GoogleTest builds a new fixture object for each test, so no configuration carries over from one
// test to the next.
class ConfigE2E : public ::testing::Test {
 protected:
  // Without stdin_data the child reads end of file at once, which is how the tests reach the
  // non-interactive paths; a string is fed to it as typed input.
  e2e::RunResult Run(std::vector<std::string> args, std::map<std::string, std::string> env = {},
                     std::optional<std::string> stdin_data = std::nullopt) {
    // emplace does not overwrite, so a test that passes its own CI value keeps it.
    env.emplace("CI", "true");
    return e2e::RunProcess(
        {.args = std::move(args), .env = std::move(env), .stdin_data = std::move(stdin_data), .home = home_.Path()});
  }
  std::string ConfigYAML() const { return home_.ReadFile(".zarncli/config.yaml"); }
  bool ConfigExists() const { return std::filesystem::exists(home_.Join(".zarncli/config.yaml")); }

  testutil::TempDir home_{"zarn-config-e2e-"};
};

TEST_F(ConfigE2E, ShowWithoutAnyConfigurationFails) {
  auto r = Run({"config", "show"});
  EXPECT_EQ(r.exit_code, 1) << r;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(ErrorOf(r), (nlohmann::json{
                            {"type", "error"},
                            {"message", "not configured, run `zarncli config init --profile default` or `zarncli auth "
                                        "login`"}}))
      << r;
}

TEST_F(ConfigE2E, ANewUserInitsShowsListsAndDeletes) {
  auto init = Run({"config", "init", "--api-key", "sk-test-123456789"});
  // ASSERT stops the test here, since everything below reads the profile this run creates.
  ASSERT_EQ(init.exit_code, 0) << init;
  EXPECT_EQ(init.out,
            "{\n  \"default\": false,\n  \"default_model\": \"\",\n  \"env\": \"\",\n  \"profile\": \"default\",\n"
            "  \"tenant\": \"halv\"\n}\n");
  EXPECT_EQ(init.err, std::string("Command \"init\" is deprecated, use `zarncli profile create`") + kDeprecated);
  // The file holds the API key in plain text, so folder and file must be closed to group and
  // others.
  EXPECT_EQ(ModeOf(home_.Join(".zarncli")), 0700u);
  EXPECT_EQ(ModeOf(home_.Join(".zarncli/config.yaml")), 0600u);
  const std::string yaml = ConfigYAML();
  EXPECT_EQ(yaml.rfind("default_profile: default\nprofiles:\n  default:\n    tenant: halv\n"
                       "    api_key: sk-test-123456789\n    base_url: https://",
                       0),
            0u)
      << yaml;
  EXPECT_NE(yaml.find("/api/v3\n    region: cn-beijing\n"), std::string::npos) << yaml;

  auto shown = Run({"config", "show", "--profile", "default"});
  ASSERT_EQ(shown.exit_code, 0) << shown;
  auto view = nlohmann::json::parse(shown.out);
  EXPECT_EQ(view["profile"], "default");
  EXPECT_EQ(view["default_profile"], "default");
  // The mask keeps the first four and last four characters: sk-test-123456789 becomes sk-t, four
  // stars, 6789.
  EXPECT_EQ(view["config"]["api_key"], "sk-t****6789");
  EXPECT_EQ(view["config"]["tenant"], "halv");
  EXPECT_EQ(view["config"]["resources"], (nlohmann::json{{"image", nlohmann::json::object()},
                                                        {"text", nlohmann::json::object()},
                                                        {"video", nlohmann::json::object()}}));

  // The resolved view: an API-key run whose user cannot be told from the
  // configuration; the key's standing stays unknown and nothing is sent.
  auto resolved = Run({"config", "show"});
  ASSERT_EQ(resolved.exit_code, 0) << resolved;
  auto rv = nlohmann::json::parse(resolved.out);
  EXPECT_EQ(rv["auth_method"], "apikey");
  EXPECT_FALSE(rv.contains("api_key"));
  EXPECT_EQ(rv["zarn_api_key"], (nlohmann::json{{"key", "sk-t****6789"}, {"status", "unknown"}}));
  // The full key must not appear on either stream, including for init, which received it as an
  // argument.
  for (const auto* run : {&init, &shown, &resolved}) {
    EXPECT_EQ(run->out.find("sk-test-123456789"), std::string::npos) << *run;
    EXPECT_EQ(run->err.find("sk-test-123456789"), std::string::npos) << *run;
  }

  auto list = Run({"config", "list"});
  ASSERT_EQ(list.exit_code, 0) << list;
  auto lv = nlohmann::json::parse(list.out);
  EXPECT_EQ(lv["default_profile"], "default");
  ASSERT_EQ(lv["profiles"].size(), 1u);
  EXPECT_EQ(lv["profiles"][0]["profile"], "default");
  EXPECT_EQ(lv["profiles"][0]["active"], true);
  EXPECT_EQ(lv["profiles"][0]["region"], "cn-beijing");
  // Key order has to be checked on the raw text, because nlohmann::json sorts object keys when
  // parsing. Both searches must land on the same offset, so the first row begins with profile,
  // active, base_url in that order.
  EXPECT_EQ(list.out.find("\"profile\": \"default\",\n      \"active\": true,\n      \"base_url\""),
            list.out.find("\"profile\": \"default\""))
      << "row keys in record order\n"
      << list.out;
  EXPECT_EQ(list.err, std::string("Command \"list\" is deprecated, use `zarncli profile list`") + kDeprecated);

  auto refused = Run({"config", "delete", "default"});  // standard input is /dev/null
  EXPECT_EQ(refused.exit_code, 2) << refused;
  EXPECT_EQ(ErrorOf(refused)["type"], "requires_confirmation") << refused;
  EXPECT_EQ(ErrorOf(refused)["hint"], "add --yes to confirm (non-interactive mode)");
  EXPECT_EQ(refused.out, "");
  // The refusal must come before any change to the file; the delete with --yes below also relies
  // on the profile still being there.
  EXPECT_NE(ConfigYAML().find("  default:"), std::string::npos);

  auto deleted = Run({"config", "delete", "default", "--yes"});
  ASSERT_EQ(deleted.exit_code, 0) << deleted;
  EXPECT_EQ(deleted.out, "{\n  \"deleted_profile\": \"default\"\n}\n");
  // Removing the last profile takes default_profile with it, leaving an empty mapping rather than
  // a name that points to nothing.
  EXPECT_EQ(ConfigYAML(), "{}\n");
}

TEST_F(ConfigE2E, BadValuesWriteNothingAndSecretsStayHidden) {
  // Each row adds one bad flag to an otherwise complete init. The code and type go together: 1
  // with "error", 2 with "validation".
  struct Case {
    std::vector<std::string> args;
    int code;
    std::string type;
    std::string message;
  } cases[] = {
      {{"--tenant", "acme"}, 1, "error", "invalid --tenant value \"acme\": must be \"halv\""},
      {{"--region", "x.evil.example/"}, 2, "validation",
       "invalid --region value \"x.evil.example/\": a region holds only letters, digits, \"-\", \"_\" and single "
       "dots inside"},
      {{"--env", "production"}, 2, "validation", "invalid --env value \"production\": must be one of: prod, stg"},
      {{"--profile", "../../outside"}, 2, "validation",
       "invalid --profile value \"../../outside\": a profile name must not begin with \".\" or contain \"/\", "
       "\"\\\", \":\", \"..\" or control characters"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = {"config", "init", "--api-key", "sk-live-SECRET-0001", "--secret-key",
                                     "SK-LIVE-SECRET-0002"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    auto r = Run(args);
    EXPECT_EQ(r.exit_code, c.code) << r;
    EXPECT_EQ(ErrorOf(r), (nlohmann::json{{"type", c.type}, {"message", c.message}})) << r;
    // Both keys contain the upper-case word SECRET, so one search over the joined streams covers
    // the API key and the secret key.
    EXPECT_EQ((r.out + r.err).find("SECRET"), std::string::npos) << r;
  }
  // One check after the loop is enough, as all cases share the same home folder and a file written
  // by any of them would still be there.
  EXPECT_FALSE(ConfigExists());
  // Used as a path two folders below HOME, ../../outside would end up here.
  EXPECT_FALSE(std::filesystem::exists(home_.Join("outside")));
}

TEST_F(ConfigE2E, ADeeplyNestedConfigIsRefusedAndLeftAsItWas) {
  // Parsers slow down with every open bracket: this file once kept every
  // command busy for minutes before failing.
  const std::string deep = "profiles: " + std::string(100'000, '[') + std::string(100'000, ']');
  home_.WriteFile(".zarncli/config.yaml", deep);
  auto r = Run({"config", "list"});
  EXPECT_EQ(r.exit_code, 1) << r;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(ErrorOf(r)["message"],
            home_.Join(".zarncli/config.yaml") + ": yaml: line 1: nesting exceeds 1000 levels")
      << r;
  // Comparing inside EXPECT_TRUE keeps a failure from printing two strings of 200,010 bytes.
  EXPECT_TRUE(ConfigYAML() == deep) << "the file is left byte for byte";

  // Ordinary nesting still loads, in both the flow style of a and the block style of b.
  home_.WriteFile(".zarncli/config.yaml", "default_profile: a\nprofiles:\n  a: {region: r}\n  b:\n    region: s\n");
  auto ok = Run({"config", "list"});
  ASSERT_EQ(ok.exit_code, 0) << ok;
  auto lv = nlohmann::json::parse(ok.out);
  EXPECT_EQ(lv["default_profile"], "a");
  ASSERT_EQ(lv["profiles"].size(), 2u) << ok;
  EXPECT_EQ(lv["profiles"][1]["region"], "s");
}

TEST_F(ConfigE2E, ResetRemovesBothFilesOnlyOnY) {
  home_.WriteFile(".zarncli/config.yaml", "profiles:\n  a: {region: r}\n");
  home_.WriteFile(".zarncli/config.json", "{}");
  home_.WriteFile(".zarncli/.env", "HALVEX_ZARN_API_KEY=\"k\"\n");
  // Only the first letter would match here: "yes" counts as a refusal, while "Y" below is
  // accepted.
  auto no = Run({"config", "reset"}, {}, std::string("yes\n"));
  EXPECT_EQ(no.exit_code, 1) << no;
  EXPECT_EQ(ErrorOf(no)["message"], "cancelled");
  EXPECT_TRUE(ConfigExists());

  auto yes = Run({"config", "reset"}, {}, std::string("Y\n"));
  ASSERT_EQ(yes.exit_code, 0) << yes;
  // The JSON follows the prompt on the same line because piped input is not echoed, so no newline
  // appears after the answer.
  EXPECT_EQ(yes.out, "This will remove " + home_.Join(".zarncli/config.yaml") + " and " +
                         home_.Join(".zarncli/config.json") + ". Continue? [y/N]: {\n  \"removed\": true\n}\n");
  EXPECT_EQ(yes.err, "");  // reset is not deprecated
  EXPECT_FALSE(ConfigExists());
  EXPECT_FALSE(std::filesystem::exists(home_.Join(".zarncli/config.json")));
  // The .env file holds a key but is not among the two files the prompt names, so it must survive.
  EXPECT_TRUE(std::filesystem::exists(home_.Join(".zarncli/.env")));
}

// An identity folder as sign-in leaves it, written by hand.
void WriteIdentity(const testutil::TempDir& home, const std::string& key, const std::string& api_key,
                   const std::string& site) {
  const std::string dir = ".zarncli/identities/" + key + "/";
  // The account id is what follows the first dash: for halv-1001 the dash is at index 4, so
  // substr(5) gives 1001.
  home.WriteFile(dir + "metadata.json",
                 nlohmann::json{{"site", site}, {"account_id", key.substr(key.find('-') + 1)}}.dump(2) + "\n");
  // An empty api_key leaves the file out altogether, giving an identity without a stored key.
  if (!api_key.empty()) home.WriteFile(dir + "apikey.json", nlohmann::json{{"api_key", api_key}}.dump(2) + "\n");
}

TEST_F(ConfigE2E, TheTerminalFormWritesWhatTheFlagsWould) {
  WriteIdentity(home_, "halv-1001", "sk-identity-key-0001", "");

  // The form appears although CI is true, because the child has a terminal.
  e2e::PtyRunner pty({.args = {"config", "init"}, .env = {{"CI", "true"}}, .home = home_.Path()});
  ASSERT_TRUE(pty.WaitFor("选择用于创建 profile 的身份")) << pty.Output(true);
  ASSERT_TRUE(pty.WaitFor("halv-1001")) << pty.Output(true);
  pty.Type(e2e::keys::kEnter);
  ASSERT_TRUE(pty.WaitFor("? Profile name (default): ")) << pty.Output(true);
  pty.Type(e2e::keys::kEnter);
  ASSERT_TRUE(pty.WaitFor("选择环境 (Environment)")) << pty.Output(true);
  // Waiting for an option as well as the title makes sure the list is drawn before a key is sent.
  ASSERT_TRUE(pty.WaitFor("stg")) << pty.Output(true);
  pty.Type(e2e::keys::kEnter);
  auto done = pty.Wait();
  ASSERT_EQ(done.exit_code, 0) << done;
  EXPECT_NE(e2e::StripAnsi(done.out).find("\"identity_key\": \"halv-1001\""), std::string::npos) << done;
  const std::string from_form = ConfigYAML();
  EXPECT_NE(from_form.find("identity_key: halv-1001"), std::string::npos) << from_form;
  EXPECT_NE(from_form.find("env: prod"), std::string::npos) << from_form;

  testutil::TempDir other("zarn-config-e2e-flags-");
  WriteIdentity(other, "halv-1001", "sk-identity-key-0001", "");
  auto flags = e2e::RunProcess({.args = {"config", "init", "--api-key", "sk-identity-key-0001", "--set-default",
                                         "--env", "prod"},
                                .env = {{"CI", "true"}},
                                .home = other.Path()});
  ASSERT_EQ(flags.exit_code, 0) << flags;
  // The flags run is given only the key, yet its file must equal the form's, which contains
  // identity_key: halv-1001. The key therefore has to be matched to the stored identity.
  EXPECT_EQ(from_form, other.ReadFile(".zarncli/config.yaml"));
}

TEST_F(ConfigE2E, TheTerminalFormPicksAnIdentityANameAndAnEnvironment) {
  WriteIdentity(home_, "halv-1001", "sk-first-000000001", "");
  WriteIdentity(home_, "halv-2002", "", "site-b");

  e2e::PtyRunner pty({.args = {"config", "init"}, .env = {{"CI", "true"}}, .home = home_.Path()});
  ASSERT_TRUE(pty.WaitFor("halv-2002 (site: site-b)")) << pty.Output(true);
  // The first entry is selected at the start, so one step down reaches halv-2002.
  pty.Type(e2e::keys::kDown);
  pty.Type(e2e::keys::kEnter);
  ASSERT_TRUE(pty.WaitFor("? Profile name (default): ")) << pty.Output(true);
  // The carriage return is what the Enter key sends, so the name and its confirmation go in one
  // write.
  pty.Type("work\r");
  ASSERT_TRUE(pty.WaitFor("选择环境 (Environment)")) << pty.Output(true);
  ASSERT_TRUE(pty.WaitFor("stg")) << pty.Output(true);
  pty.Type(e2e::keys::kDown);
  pty.Type(e2e::keys::kEnter);
  auto done = pty.Wait();
  ASSERT_EQ(done.exit_code, 0) << done;
  // The outcome report resolves the run's configuration after the command,
  // which migrates the new file (the profile gets its type).
  const std::string yaml = ConfigYAML();
  EXPECT_EQ(yaml, "default_profile: work\nprofiles:\n  work:\n    tenant: halv\n    identity_key: halv-2002\n"
                  "    base_url: " +
                      yaml.substr(yaml.find("https://"), yaml.find("/api/v3") + 7 - yaml.find("https://")) +
                      "\n    region: cn-beijing\n    env: stg\n    type: platform\n");
}

TEST_F(ConfigE2E, TheFormRefusesAnUnsafeName) {
  WriteIdentity(home_, "halv-1001", "", "");
  e2e::PtyRunner pty({.args = {"config", "init"}, .env = {{"CI", "true"}}, .home = home_.Path()});
  ASSERT_TRUE(pty.WaitFor("halv-1001")) << pty.Output(true);
  pty.Type(e2e::keys::kEnter);
  ASSERT_TRUE(pty.WaitFor("? Profile name (default): ")) << pty.Output(true);
  pty.Type("../x\r");
  // Nothing more is typed, so the run must end at the name prompt without going on to the
  // environment list.
  auto done = pty.Wait();
  EXPECT_EQ(done.exit_code, 2) << done;
  EXPECT_NE(done.out.find("invalid profile name"), std::string::npos) << done;
  EXPECT_FALSE(ConfigExists());
}

TEST_F(ConfigE2E, APickedProfileIsDeletedWithoutASecondQuestion) {
  home_.WriteFile(".zarncli/config.yaml", "default_profile: a\nprofiles:\n  a: {region: r}\n  b: {tenant: halv}\n");
  e2e::PtyRunner pty({.args = {"config", "delete"}, .env = {{"CI", "true"}}, .home = home_.Path()});
  ASSERT_TRUE(pty.WaitFor("选择 Profile")) << pty.Output(true);
  // The star marks the default profile, and b shows its tenant in parentheses.
  ASSERT_TRUE(pty.WaitFor("a *")) << pty.Output(true);
  ASSERT_TRUE(pty.WaitFor("b (halv)")) << pty.Output(true);
  // Moves from a to b, so the default profile is not the one deleted.
  pty.Type(e2e::keys::kDown);
  pty.Type(e2e::keys::kEnter);
  auto done = pty.Wait();
  ASSERT_EQ(done.exit_code, 0) << done;
  EXPECT_EQ(done.out.find("[y/N]"), std::string::npos) << done;
  EXPECT_NE(done.out.find("\"deleted_profile\": \"b\""), std::string::npos) << done;
  // Migrated by the run's configuration, resolved for the outcome report.
  EXPECT_EQ(ConfigYAML(), "default_profile: a\nprofiles:\n  a:\n    tenant: halv\n    region: r\n    type: platform\n");
}

TEST_F(ConfigE2E, ShowOfASignedInUserAsksTheGatewayAboutTheKey) {
  auto who = fixtures::WriteSignedInHome(home_.Path());
  // The key goes into the identity folder that the signed-in fixture created, so the run has both
  // a session and a stored key.
  home_.WriteFile(".zarncli/identities/" + who.identity_key + "/apikey.json",
                  nlohmann::json{{"api_key", "sk-signedin-abcdef1234"}}.dump(2) + "\n");
  fake::FakeServer gateway;
  // The item returned is already masked by the gateway and shares only its prefix and last four
  // characters with the local key.
  gateway.Expect()
      .Method("POST")
      .Query("Action", "ListApiKeys")
      .Respond(200,
               R"({"ResponseMetadata":{"RequestId":"r1"},"Result":{"TotalCount":1,"Items":[)"
               R"({"Id":9,"Key":"sk-***************1234","Status":"Active","Name":"mine"}]}})",
               {{"Content-Type", "application/json"}});
  // The variable points the command's gateway calls at the fake server.
  auto r = Run({"config", "show"}, {{"ZARN_OPENKEL_HOST", gateway.BaseURL()}});
  ASSERT_EQ(r.exit_code, 0) << r;
  auto view = nlohmann::json::parse(r.out);
  EXPECT_EQ(view["auth_method"], "sso");
  EXPECT_FALSE(view.contains("api_key"));
  EXPECT_FALSE(view.contains("ak"));
  EXPECT_FALSE(view.contains("sk"));
  // The shown key is the local one under the command's own mask, while the status comes from the
  // gateway, with Active turned to lower case.
  EXPECT_EQ(view["zarn_api_key"], (nlohmann::json{{"key", "sk-s****1234"}, {"status", "active"}}));
  // Must stop on failure, as the next line indexes the first request.
  ASSERT_EQ(gateway.Requests().size(), 1u);
  auto body = nlohmann::json::parse(gateway.Requests()[0].body);
  // The lookup is limited to the signed-in user's own keys.
  EXPECT_EQ(body["Filter"], (nlohmann::json{{"UserId", who.options.user_id}}));
  EXPECT_EQ(body["PageSize"], 100);
}

}  // namespace
}  // namespace zarn
