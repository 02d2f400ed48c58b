// The auth commands of the built binary in a fresh HOME, against a fake
// sign-in service and a fake gateway: sign-in by browser and without one,
// sign-out, links in place of the stored files, dry runs, and the status,
// identity and API-key commands.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>

#include "base/core/json_library.h"
#include "base/files/files.h"
#include "internal/auth/base64.h"
#include "internal/auth/testing_signin.h"
#include "tests/common/temp_dir.h"
#include "tests/common/temp_home.h"
#include "tests/e2e/envelope.h"
#include "tests/e2e/pty_runner.h"
#include "tests/e2e/runner.h"
#include "tests/fake/fake_server.h"

namespace zarn {
namespace {

using e2e::Envelope;

namespace fs = std::filesystem;
namespace t = auth::testing;
using nlohmann::json;
using namespace std::chrono_literals;

// Runs the built binary's auth commands in a temporary home and checks exit codes, printed JSON
// and the files left under .zarncli. Two in-process fakes stand behind the child: one sends the
// browser script back with a code and answers token requests, the other answers the plan, project
// and key queries. A test queues a token answer with NextToken, signs in through
// BrowserSignInOnATerminal or Run, then inspects files or compares them with an earlier Snapshot.
// The authorize page and gateway answers are set up once for the fixture, but each successful
// sign-in needs its own NextToken first.
const fake::Headers kJSON{{"Content-Type", "application/json"}};

// Every file and folder under `dir`, with its mode, and the text of each file.
std::map<std::string, std::string> Snapshot(const std::string& dir) {
  std::map<std::string, std::string> out;
  // A missing folder gives an empty map, because the directory iterator would throw on it. The
  // dry-run checks may come here before the folder exists.
  if (!fs::exists(dir)) return out;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    const std::string p = e.path().string();
    // The mode is written in decimal ahead of the text, so a file of mode 0600 gives "384:" and
    // its content, and a folder of mode 0700 gives just "448:". A changed mode alone makes two
    // snapshots differ.
    out[p] = std::to_string(store::files::FileMode(p)) + ":" + (e.is_regular_file() ? store::files::ReadText(p) : "");
  }
  return out;
}

// The browser script lives in tools_, apart from home_, so that it does not show up in checks of
// what a command left in the home.
class AuthE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    browser_ = t::WriteFollowingBrowser(tools_);
    // The authorize page sends the browser straight back with a code.
    signin_.Allow().Method("GET").Path("/authorize/oauth/authorize").Handle([this](const fake::Request& r) {
      // Redirects to the address the binary itself passed in, with its state echoed back. With
      // wrong_state_ set, the callback arrives with a state the binary did not issue.
      fake::Reply reply;
      reply.status = 302;
      const std::string state = wrong_state_ ? "not-the-state" : r.Param("state");
      reply.headers.emplace("Location", r.Param("redirect_uri") + "?code=c-1&state=" + state);
      return reply;
    });
    // The gateway: no plan, no project, one active key.
    gateway_.Allow().Query("Action", "ListSubscribeTrade").Respond(200, R"({"Result":{"InfoList":[]}})", kJSON);
    gateway_.Allow().Query("Action", "GetSeatInfo").Respond(200, R"({"Result":{}})", kJSON);
    gateway_.Allow().Query("Action", "ListProjects").Respond(200, R"({"Result":{"Projects":[],"Total":0}})", kJSON);
    gateway_.Allow().Query("Action", "ListApiKeys").Respond(
        200,
        R"({"Result":{"TotalCount":1,"Items":[{"Id":1,"Key":"sk-***0001","Name":"n","Status":"Active",)"
        R"("ProjectName":"default","UserId":42}]}})",
        kJSON);
    gateway_.Allow().Query("Action", "GetRawApiKey").Respond(200, R"({"Result":{"ApiKey":"sk-live-key-0001"}})", kJSON);
    gateway_.AllowUnexpected();
  }

  // Extra values are assigned after the defaults, so an entry with the same name replaces the
  // default. Both the gateway and the identity host point at the one gateway fake.
  std::map<std::string, std::string> Env(std::map<std::string, std::string> extra = {}) {
    std::map<std::string, std::string> env = {{"CI", "true"},
                                              {"BROWSER", browser_},
                                              {"ZARNCLI_SIGNIN_URL", signin_.BaseURL()},
                                              {"ZARN_OPENKEL_HOST", gateway_.BaseURL()},
                                              {"ZARN_IAM_HOST", gateway_.BaseURL()}};
    for (auto& [k, v] : extra) env[k] = v;
    return env;
  }
  // Runs without a terminal, so a command that has to ask a question fails here;
  // BrowserSignInOnATerminal covers that case. The 60 s limit is longer than the 30 s a token
  // request may take, which lets the binary report its own timeout before the runner steps in.
  e2e::RunResult Run(std::vector<std::string> args, std::map<std::string, std::string> extra = {}) {
    return e2e::RunProcess({.args = std::move(args), .env = Env(std::move(extra)), .time_limit = 60s,
                            .home = home_.Path()});
  }
  // The next token answer names account `account`.
  void NextToken(const std::string& account, const std::string& refresh_token = "rt",
                 const std::string& sts_secret = "SK") {
    // Queues one token answer, so a test that signs in twice calls this twice. The account appears
    // in the ID token and in the access key: account 1001 gets "AK-1001".
    signin_.Expect().Method("POST").Path("/authorize/oauth/token").Respond(
        200, t::TokenAnswer(IDTokenOf(account), refresh_token, 3600,
                            t::STSAccessToken("AK-" + account, sts_secret, t::SessionToken(42))));
  }
  // Only the account varies; the user stays alice with id 42. Tests also use this to rebuild the
  // exact token text when they search files for it.
  static std::string IDTokenOf(const std::string& account) {
    return t::IDToken(account, "alice", 42, "qrn:halv::" + account + ":user/alice");
  }
  // A browser sign-in on a terminal that answers the project question with
  // its default; returns the screen.
  std::string BrowserSignInOnATerminal() {
    // The project question needs a terminal, hence the pty. Its 200 columns leave room for the
    // long lines that tests search for as single strings.
    e2e::PtyRunner pty({.args = {"auth", "login", "halv-sso"}, .env = Env(), .home = home_.Path(), .cols = 200});
    // Enter is sent after the prompt has appeared, so that it answers this question. The checks
    // here are EXPECT because gtest's ASSERT macros cannot be used in a function that returns a
    // value.
    EXPECT_TRUE(pty.WaitFor("选择项目 (Project)", 30s)) << pty.Output(true);
    pty.Type(e2e::keys::kEnter);
    auto r = pty.Wait(60s);
    EXPECT_EQ(r.exit_code, 0) << r;
    // Removes the escape codes but not the terminal's line ends, which is why a search across
    // lines has to use "\r\n".
    return e2e::StripAnsi(r.out);
  }
  std::string App() const { return home_.Path() + "/.zarncli"; }

  testutil::TempDir tools_;
  testutil::TempDir home_;
  std::string browser_;
  // Written by the test thread and read in the server's handler, hence atomic.
  std::atomic<bool> wrong_state_{false};  // the authorize page answers with another state
  fake::FakeServer signin_;
  fake::FakeServer gateway_;
};

TEST_F(AuthE2E, BrowserSignInsFreshSameAndAnotherAccount) {
  NextToken("1001");
  std::string screen = BrowserSignInOnATerminal();
  EXPECT_NE(screen.find("[zarncli] ✓ Profile \"platform_cn-beijing_accountwide\" 已创建并设为 default"),
            std::string::npos)
      << screen;
  EXPECT_NE(screen.find("\"auth_method\": \"sso\",\r\n  \"path\": \"fresh\""), std::string::npos) << screen;
  // Folders are open to the owner alone (0700), and so are the files in them (0600). The checks
  // cover the files that hold credentials as well as config.yaml.
  EXPECT_EQ(store::files::FileMode(App()), 0700u);
  EXPECT_EQ(store::files::FileMode(App() + "/.env"), 0600u);
  EXPECT_EQ(store::files::FileMode(App() + "/config.yaml"), 0600u);
  EXPECT_EQ(store::files::FileMode(App() + "/identities/halv-1001"), 0700u);
  for (const char* f : {"token.json", "sts.json", "user_id.json", "apikey.json"}) {
    EXPECT_EQ(store::files::FileMode(App() + "/identities/halv-1001/" + f), 0600u) << f;
  }
  const std::string env = store::files::ReadText(App() + "/.env");
  // The stored key is the one from the GetRawApiKey answer, not the masked "sk-***0001" that the
  // key list shows.
  EXPECT_NE(env.find("HALVEX_ZARN_API_KEY=\"sk-live-key-0001\""), std::string::npos) << env;
  const std::string yaml = store::files::ReadText(App() + "/config.yaml");
  EXPECT_NE(yaml.find("default_profile: platform_cn-beijing_accountwide"), std::string::npos) << yaml;

  // The same account again: no question, the profiles stay.
  NextToken("1001");
  // Run gives the child no terminal, so success here also shows that a repeated sign-in to the
  // same account asks nothing.
  auto same = Run({"auth", "login", "halv-sso"});
  ASSERT_EQ(same.exit_code, 0) << same;
  EXPECT_EQ(same.out, "{\n  \"auth_method\": \"sso\",\n  \"path\": \"same\"\n}\n");
  EXPECT_NE(same.err.find("[zarncli] ✓ 同账号 SSO refresh, profile 保留\n"), std::string::npos) << same;
  EXPECT_EQ(store::files::ReadText(App() + "/config.yaml"), yaml);

  auto status = Run({"auth", "status"});
  ASSERT_EQ(status.exit_code, 0) << status;
  auto st = json::parse(status.out);
  EXPECT_EQ(st["auth_method"], "sso");
  EXPECT_EQ(st["logged_in"], true);
  // Masking keeps the last four characters, so "sk-live-key-0001" is shown as "****0001".
  EXPECT_EQ(st["zarn_api_key"]["key"], "****0001");
  EXPECT_EQ(st["profiles_summary"][0]["default_api_key"], "****0001");
  EXPECT_EQ(st["halv_sso"]["token"].get<std::string>().substr(0, 4), "****");
  EXPECT_EQ(status.out.find("sk-live"), std::string::npos) << status.out;

  // Another account starts over.
  NextToken("2002");
  screen = BrowserSignInOnATerminal();
  EXPECT_NE(screen.find("\"path\": \"fresh\""), std::string::npos) << screen;
  // Changing accounts removes the previous account's identity folder, so its stored tokens do not
  // stay behind.
  EXPECT_FALSE(fs::exists(App() + "/identities/halv-1001"));
  EXPECT_TRUE(fs::exists(App() + "/identities/halv-2002/token.json"));
}

TEST_F(AuthE2E, NoBrowserSignInAcrossTwoProcesses) {
  // The first process prints the URL and exits. The second has to pick up the pending sign-in from
  // the home, with the state inside the code as the link between them.
  auto start = Run({"auth", "login", "--no-browser"});
  ASSERT_EQ(start.exit_code, 0) << start;
  auto pending = json::parse(start.out);
  EXPECT_EQ(pending["stage"], "authorize_pending");
  EXPECT_EQ(pending["expires_in_sec"], 600);
  EXPECT_EQ(pending["next_command"], "zarncli auth login --no-browser --code <授权码>");
  const std::string url = pending["authorize_url"];
  const auto at = url.find("state=");
  ASSERT_NE(at, std::string::npos) << url;
  // "state=" is 6 characters long, so the value starts at at + 6, and 32 characters are taken from
  // there.
  const std::string state = url.substr(at + 6, 32);

  // A first sign-in needs the project question, which needs a terminal: the
  // credentials are written, no profile is.
  NextToken("1001");
  // The code passed on the command line is the Base64 text of a whole "code=...&state=..." query,
  // not the bare code.
  const std::string code = auth::Base64Encode("code=c-9&state=" + state, auth::Base64::kStd);
  auto done = Run({"auth", "login", "--no-browser", "--code", code});
  EXPECT_EQ(done.exit_code, 1) << done;
  const std::string message = Envelope(done).value("/error/message"_json_pointer, "");
  // Compares the beginning only: the text ends after "cancelled: ", which leaves the underlying
  // terminal error open.
  EXPECT_EQ(message.rfind("激活Halvex身份失败: sso.ActivateIdentity (fresh, halv): BuildFirstProfileSet: "
                          "Step 3 (project) cancelled: ",
                          0),
            0u)
      << done;
  // The failed run is not rolled back: the ID token is in .env although no platform profile was
  // written.
  EXPECT_NE(store::files::ReadText(App() + "/.env").find("HALVEX_ID_TOKEN="), std::string::npos);
  EXPECT_EQ(store::files::ReadText(App() + "/config.yaml").find("platform_"), std::string::npos);
}

TEST_F(AuthE2E, NoBrowserSignInToTheSameAccountNeedsNoTerminal) {
  NextToken("1001");
  BrowserSignInOnATerminal();
  const std::string yaml = store::files::ReadText(App() + "/config.yaml");

  auto start = Run({"auth", "login", "--no-browser"});
  ASSERT_EQ(start.exit_code, 0) << start;
  const std::string url = json::parse(start.out)["authorize_url"];
  const std::string state = url.substr(url.find("state=") + 6, 32);
  // The first sign-in used up its token answer, so the second process needs another one for the
  // same account.
  NextToken("1001");
  auto done = Run({"auth", "login", "--no-browser", "--code",
                   auth::Base64Encode("code=c-9&state=" + state, auth::Base64::kStd)});
  ASSERT_EQ(done.exit_code, 0) << done;
  EXPECT_EQ(done.out, "{\n  \"auth_method\": \"sso_no_browser\",\n  \"path\": \"same\"\n}\n");
  EXPECT_EQ(store::files::ReadText(App() + "/config.yaml"), yaml);
  // The pending record is gone after a successful exchange, so the finished sign-in leaves no
  // state behind.
  EXPECT_FALSE(fs::exists(App() + "/.sso-pending.json"));
}

TEST_F(AuthE2E, BadSignInsLeaveThePreviousSignInAsItWas) {
  NextToken("1001");
  BrowserSignInOnATerminal();
  // Taken after a complete sign-in, so the final comparison covers the text and mode of the
  // credential files as well as the configuration.
  const auto before = Snapshot(App());

  // --code without --no-browser.
  auto r = Run({"auth", "login", "--code", "abc"});
  EXPECT_EQ(r.exit_code, 1) << r;
  EXPECT_EQ(Envelope(r)["error"]["message"], "--code 仅在 --no-browser 模式下有效");
  // An unknown pending sign-in.
  r = Run({"auth", "login", "--no-browser", "--code", auth::Base64Encode("code=x&state=y", auth::Base64::kStd)});
  EXPECT_EQ(r.exit_code, 1) << r;
  // An ID token without a qrn.
  signin_.Expect().Method("POST").Path("/authorize/oauth/token").Respond(
      200, t::TokenAnswer(t::IDToken("3003"), "rt", 3600, t::STSAccessToken("AK", "SK", t::SessionToken(42))));
  // The token exchange itself succeeds here. The run fails afterwards because the ID token was
  // built without a qrn, and nothing may have been stored by then.
  r = Run({"auth", "login", "halv-sso"});
  EXPECT_EQ(r.exit_code, 1) << r;
  EXPECT_EQ(Envelope(r)["error"]["message"], "SSO IDToken 缺 qrn claim, 无法识别身份, 请联系管理员");
  // A callback with the wrong state: no token request is made.
  wrong_state_ = true;
  r = Run({"auth", "login", "halv-sso"});
  EXPECT_EQ(r.exit_code, 1) << r;
  wrong_state_ = false;
  // A token endpoint that fails.
  signin_.Expect().Method("POST").Path("/authorize/oauth/token").Respond(500, R"({"error":"server_error"})");
  r = Run({"auth", "login", "halv-sso"});
  EXPECT_EQ(r.exit_code, 1) << r;

  // A token endpoint that never answers: the request gives up after 30 s.
  signin_.Expect().Method("POST").Path("/authorize/oauth/token").Hang();
  // Two checks together show that the binary gave up by itself: the runner did not have to stop
  // it, and the whole run took less than 55 s, under the runner's limit of 60 s.
  const auto started = std::chrono::steady_clock::now();
  r = Run({"auth", "login", "halv-sso"});
  EXPECT_EQ(r.exit_code, 1) << r;
  EXPECT_FALSE(r.timed_out);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 55s);

  auto after = Snapshot(App());
  // The lock file is dropped from both sides, since running a command may create or change it
  // without touching the sign-in.
  after.erase(App() + "/.lock");
  auto want = before;
  want.erase(App() + "/.lock");
  EXPECT_EQ(after, want);
}

TEST_F(AuthE2E, DryRunsPrintTheirPreviewAndChangeNothing) {
  auto login = Run({"auth", "login", "--dry-run"});
  ASSERT_EQ(login.exit_code, 0) << login;
  // The comparison is between parsed values, so the order of the keys does not matter, but a
  // missing or additional key fails it.
  EXPECT_EQ(json::parse(login.out), (json{{"dry_run", true},
                                          {"logged_in", false},
                                          {"method", "interactive"},
                                          {"would_write", json::array({App() + "/.env"})}}));
  auto logout = Run({"auth", "logout", "--dry-run", "--reset-service-account"});
  ASSERT_EQ(logout.exit_code, 0) << logout;
  EXPECT_EQ(json::parse(logout.out),
            (json{{"dry_run", true},
                  {"logged_out", false},
                  {"reset_service_account", true},
                  {"would_remove",
                   {App() + "/.env", App() + "/config.yaml (profile credentials only)",
                    App() + "/config.json (credentials only)",
                    App() + "/identities (credential files only, metadata kept)"}}}));
  // Other entries are tolerated under the folder. If the folder does not exist, Snapshot is empty
  // and the loop has nothing to check.
  for (const auto& [path, _] : Snapshot(App())) {
    EXPECT_NE(fs::path(path).filename(), ".env") << path;
    EXPECT_NE(fs::path(path).filename(), "config.yaml") << path;
  }
}

TEST_F(AuthE2E, LogoutRemovesCredentialsAndKeepsMetadata) {
  NextToken("1001");
  BrowserSignInOnATerminal();
  auto r = Run({"auth", "logout"});
  ASSERT_EQ(r.exit_code, 0) << r;
  auto out = json::parse(r.out);
  EXPECT_EQ(out["logged_out"], true);
  EXPECT_EQ(out["removed_credentials"]["env_file"], true);
  // The report lists identities by folder name. The folder itself survives with user_id.json,
  // while its token file is gone.
  EXPECT_EQ(out["removed_credentials"]["identities_purged"], json::array({"halv-1001"}));
  EXPECT_FALSE(fs::exists(App() + "/.env"));
  EXPECT_FALSE(fs::exists(App() + "/identities/halv-1001/token.json"));
  EXPECT_TRUE(fs::exists(App() + "/identities/halv-1001/user_id.json"));
  const std::string yaml = store::files::ReadText(App() + "/config.yaml");
  // The profile remains the default after its key is removed, so a sign-out does not lose the
  // user's configuration.
  EXPECT_NE(yaml.find("default_profile: platform_cn-beijing_accountwide"), std::string::npos) << yaml;
  EXPECT_EQ(yaml.find("api_key: "), std::string::npos) << yaml;
}

// A sign-out after either way of storing a key leaves no key in
// config.yaml: neither the key in use nor the profile's list of keys, and its
// report says so; a dry run before it changes nothing.
class LogoutE2E : public AuthE2E {
 protected:
  // Expects a profile whose key list starts with the key, and checks that first; otherwise its
  // absence after the logout would prove nothing. Three stages follow: a dry run that must change
  // no file, the real logout with its report, and the state of config.yaml afterwards.
  void ExpectLogoutLeavesNoKey(const std::string& key) {
    const std::string yaml = store::files::ReadText(App() + "/config.yaml");
    ASSERT_NE(yaml.find("available_api_keys:\n      - " + key + "\n"), std::string::npos) << yaml;

    // Takes a new snapshot on each call, so the same lambda gives the state before and after the
    // dry run. The lock file is left out because a run may create it.
    auto without_lock = [this] {
      auto files = Snapshot(App());
      files.erase(App() + "/.lock");
      return files;
    };
    const auto before = without_lock();
    auto dry = Run({"auth", "logout", "--dry-run"});
    ASSERT_EQ(dry.exit_code, 0) << dry;
    EXPECT_EQ(without_lock(), before);

    auto r = Run({"auth", "logout"});
    ASSERT_EQ(r.exit_code, 0) << r;
    EXPECT_EQ(r.out.find(key), std::string::npos) << r;
    const json purged = json::parse(r.out)["removed_credentials"]["profiles_purged"];
    // Exactly one profile may have been purged, and the check guards the indexing of purged[0]
    // below.
    ASSERT_EQ(purged.size(), 1u) << r.out;
    EXPECT_EQ(purged[0]["fields"], json::array({"api_key", "available_api_keys"})) << r.out;

    const std::string after = store::files::ReadText(App() + "/config.yaml");
    EXPECT_EQ(after.find(key), std::string::npos) << after;
    // The field name has to disappear too, so an emptied list left under its key would fail here.
    EXPECT_EQ(after.find("available_api_keys"), std::string::npos) << after;
    EXPECT_NE(after.find("default_profile: " + purged[0]["profile"].get<std::string>()), std::string::npos) << after;
    EXPECT_EQ(store::files::FileMode(App() + "/config.yaml"), 0600u);
    // The file was replaced whole: no temporary copy is left beside it.
    for (const auto& name : store::files::ReadDirNames(App()).value_or(std::vector<std::string>{})) {
      // The trailing dot matters: "config.yaml" itself does not match, while a name such as
      // "config.yaml.tmp" does.
      EXPECT_EQ(name.find("config.yaml."), std::string::npos) << name;
    }
  }
};

TEST_F(LogoutE2E, AfterAKeyGivenToConfigInit) {
  const std::string key = "zk-given-by-hand-0001";
  auto init = Run({"config", "init", "--api-key", key});
  ASSERT_EQ(init.exit_code, 0) << init;
  // The next run fills the profile's list of keys from its key.
  auto list = Run({"profile", "list"});
  ASSERT_EQ(list.exit_code, 0) << list;
  ExpectLogoutLeavesNoKey(key);
}

TEST_F(LogoutE2E, AfterABrowserSignIn) {
  NextToken("1001");
  BrowserSignInOnATerminal();
  // This is the raw key the gateway fake hands out, stored by the sign-in itself rather than typed
  // by the user.
  ExpectLogoutLeavesNoKey("sk-live-key-0001");
}

// Every file under `dir` (links not followed) that holds one of `secrets`.
std::vector<std::string> FilesHolding(const std::string& dir, const std::vector<std::string>& secrets) {
  // Each match becomes one line with the path and the secret, so a file that holds two of them
  // gives two entries, and a failed comparison with an empty list names each one.
  std::vector<std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    // is_regular_file follows links and is true for a link to a file, so links need their own test
    // to be skipped.
    if (!e.is_regular_file() || e.is_symlink()) continue;
    const std::string text = store::files::ReadText(e.path().string());
    for (const auto& s : secrets) {
      if (text.find(s) != std::string::npos) {
        out.push_back(e.path().string() + " holds " + s);
      }
    }
  }
  return out;
}

// A credential file that is a symbolic link is replaced by a regular private
// file at sign-in, its target left as it was; logout then removes every
// secret, and a link found in the credential file's place at logout is
// removed without touching its target and without being reported as a
// removed credential file.
TEST_F(AuthE2E, ALinkedCredentialFileIsReplacedAndLogoutLeavesNoSecret) {
  testutil::TempDir outside;
  // Carries an access key of its own, so a sign-in that wrote through the link, or a logout that
  // cleaned through it, would visibly change this text.
  const std::string mine = "# the user's own file\nHALVEX_ACCESS_KEY=\"AK-users-own\"\n";
  const std::string target = outside.WriteFile("env", mine);
  fs::create_directories(App());
  fs::create_symlink(target, App() + "/.env");
  const unsigned target_mode = store::files::FileMode(target);

  // Long, distinctive values replace the defaults here, because searching files for "rt" or "SK"
  // could match ordinary text.
  NextToken("1001", "rt-secret-refresh-1001", "SK-secret-sts-1001");
  BrowserSignInOnATerminal();
  EXPECT_EQ(outside.ReadFile("env"), mine);
  EXPECT_EQ(store::files::FileMode(target), target_mode);
  // The link test is needed beside the next one, since is_regular_file alone would also accept a
  // link to a regular file.
  EXPECT_FALSE(fs::is_symlink(App() + "/.env"));
  EXPECT_TRUE(fs::is_regular_file(App() + "/.env"));
  EXPECT_EQ(store::files::FileMode(App() + "/.env"), 0600u);
  const std::string env = store::files::ReadText(App() + "/.env");
  EXPECT_NE(env.find("HALVEX_ID_TOKEN=\""), std::string::npos) << env;

  const std::vector<std::string> secrets = {IDTokenOf("1001"), "rt-secret-refresh-1001", "SK-secret-sts-1001",
                                            t::SessionToken(42), "sk-live-key-0001"};
  // Shows that the search does find the secrets while they are stored. Without this, the empty
  // results after the logout could come from a search that matches nothing.
  EXPECT_FALSE(FilesHolding(App(), secrets).empty()) << "the sign-in stored its secrets";
  auto r = Run({"auth", "logout"});
  ASSERT_EQ(r.exit_code, 0) << r;
  auto out = json::parse(r.out);
  EXPECT_EQ(out["removed_credentials"]["env_file"], true) << r.out;
  EXPECT_EQ(out["removed_credentials"]["identities_purged"], json::array({"halv-1001"})) << r.out;
  // Searches the whole home rather than just the application folder, so a copy left elsewhere in
  // it would be found as well.
  EXPECT_EQ(FilesHolding(home_.Path(), secrets), std::vector<std::string>{});
  EXPECT_EQ(store::files::ReadText(App() + "/config.yaml").find("api_key: "), std::string::npos);
  EXPECT_EQ(FilesHolding(outside.Path(), secrets), std::vector<std::string>{});
  EXPECT_EQ(outside.ReadFile("env"), mine);

  // A link put back after the sign-in: removed itself, its target kept,
  // and nothing reported that was not removed.
  fs::create_symlink(target, App() + "/.env");
  r = Run({"auth", "logout"});
  ASSERT_EQ(r.exit_code, 0) << r;
  out = json::parse(r.out);
  // The link did go away, but it was not a credential file, so the report says false. The
  // identities were purged by the first logout, so that entry is absent altogether.
  EXPECT_EQ(out["removed_credentials"]["env_file"], false) << r.out;
  EXPECT_FALSE(out["removed_credentials"].contains("identities_purged")) << r.out;
  // symlink_status looks at the link itself, so a link left in place would be noticed even if its
  // target were missing.
  EXPECT_FALSE(fs::exists(fs::symlink_status(App() + "/.env")));
  EXPECT_EQ(outside.ReadFile("env"), mine);
}

// An identity folder that is a symbolic link is never written into (the
// sign-in says so, naming it) and never emptied through by logout.
TEST_F(AuthE2E, ALinkedIdentityFolderIsRefusedNamingIt) {
  testutil::TempDir outside;
  const std::string theirs = outside.WriteFile("keep.txt", "theirs");
  fs::create_directories(App() + "/identities");
  // The name is the folder that account 1001 would use, so the sign-in meets the link exactly
  // where it wants to store its identity files.
  fs::create_directory_symlink(outside.Path(), App() + "/identities/halv-1001");

  NextToken("1001");
  // The helper expects exit code 0, so the refused folder is reported on the screen while the
  // sign-in as a whole still succeeds.
  const std::string screen = BrowserSignInOnATerminal();
  EXPECT_NE(screen.find("identity folder " + App() + "/identities/halv-1001 is a symbolic link"), std::string::npos)
      << screen;
  // A listing with nothing but keep.txt shows that no file was added through the link. A folder
  // that cannot be read gives an empty list, which fails the comparison.
  EXPECT_EQ(store::files::ReadDirNames(outside.Path()).value_or(std::vector<std::string>{}),
            std::vector<std::string>{"keep.txt"});

  auto r = Run({"auth", "logout"});
  ASSERT_EQ(r.exit_code, 0) << r;
  // Nothing was removed through the link, so the report must not name an identity as purged.
  EXPECT_FALSE(json::parse(r.out)["removed_credentials"].contains("identities_purged")) << r.out;
  EXPECT_EQ(store::files::ReadDirNames(outside.Path()).value_or(std::vector<std::string>{}),
            std::vector<std::string>{"keep.txt"});
  EXPECT_EQ(store::files::ReadText(theirs), "theirs");
}

// A dry run in a fresh HOME creates nothing there: no folder, no lock, no
// migration marker.
TEST_F(AuthE2E, DryRunsInAFreshHomeLeaveItEmpty) {
  // The flag stands before the command here, unlike in the earlier dry-run test, so this also
  // covers its use as a global option.
  auto login = Run({"--dry-run", "auth", "login"});
  EXPECT_EQ(login.exit_code, 0) << login;
  auto init = Run({"--dry-run", "init-halv"}, {{"HALV_INIT_STS_ACCESS_KEY", "AKinit"},
                                               {"HALV_INIT_STS_SECRET_KEY", "SKinit"},
                                               {"HALV_INIT_STS_SESSION_TOKEN", "TOKinit"},
                                               {"HALV_INIT_ACCOUNT_ID", "2100"}});
  EXPECT_EQ(init.exit_code, 0) << init;
  EXPECT_EQ(json::parse(init.out, nullptr, false).value("dry_run", false), true) << init;
  // The fallback is a non-empty list, so a failed listing cannot pass for an empty home.
  EXPECT_EQ(store::files::ReadDirNames(home_.Path()).value_or(std::vector<std::string>{"unreadable"}),
            std::vector<std::string>{});
}

TEST_F(AuthE2E, StatusWhoamiAndAPIKeyInAFreshHome) {
  auto status = Run({"auth", "status"});
  ASSERT_EQ(status.exit_code, 0) << status;
  EXPECT_EQ(json::parse(status.out), (json{{"auth_method", "none"},
                                           {"logged_in", false},
                                           {"hint", "run `zarncli auth login` or `zarncli auth login halv-sso`"}}));
  // A key in the environment is enough to count as logged in, although the home holds no sign-in.
  auto whoami = Run({"auth", "whoami"}, {{"ZARN_API_KEY", "k"}});
  ASSERT_EQ(whoami.exit_code, 0) << whoami;
  auto who = json::parse(whoami.out);
  EXPECT_EQ(who["auth_method"], "apikey");
  EXPECT_EQ(who["logged_in"], true);
  EXPECT_FALSE(who.contains("hint"));
  auto apikey = Run({"auth", "apikey"}, {{"ZARN_API_KEY", "k"}});
  // Choosing a key needs a browser sign-in, so the same environment key does not help here. The
  // exit code is 3 with error type "auth", where the failed sign-ins above end with 1.
  EXPECT_EQ(apikey.exit_code, 3) << apikey;
  EXPECT_EQ(apikey.out, "");
  EXPECT_EQ(Envelope(apikey)["error"], (json{{"type", "auth"},
                                             {"message", "SSO login is required before selecting an ZARN API Key"},
                                             {"hint", "run `zarncli auth login halv-sso`"}}));
}

}  // namespace
}  // namespace zarn
