// The local store of the built binary under hostile files and concurrent
// runs: a FIFO or an endless device in place of a stored file fails the run
// at once with the file's name; a YAML file a conforming parser refuses is
// reported and left byte for byte; a decode error never shows the value;
// many runs saving or changing profiles at once lose nothing; two runs that
// both need a token refresh against a service that rotates refresh tokens
// both stay signed in; a refresh sweeps the temporary file a killed run left;
// a run in a signed-in home opens each stored file once.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include <yaml-cpp/yaml.h>

#include "base/core/json_library.h"
#include "internal/auth/testing_signin.h"
#include "tests/common/open_counter.h"
#include "tests/common/temp_dir.h"
#include "tests/e2e/runner.h"
#include "tests/fake/fake_server.h"
#include "tests/fixtures/signed_in_home.h"

namespace zarn {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

nlohmann::json ErrorOf(const e2e::RunResult& r) {
  auto brace = r.err.find("{\n");
  if (brace == std::string::npos) return nullptr;
  auto parsed = nlohmann::json::parse(r.err.substr(brace), nullptr, false);
  return parsed.is_discarded() ? nlohmann::json(nullptr) : parsed["error"];
}

class StoreE2E : public ::testing::Test {
 protected:
  e2e::RunResult Run(std::vector<std::string> args, std::map<std::string, std::string> env = {},
                     std::optional<std::string> stdin_data = std::nullopt) const {
    env.emplace("CI", "true");
    return e2e::RunProcess({.args = std::move(args),
                            .env = std::move(env),
                            .stdin_data = std::move(stdin_data),
                            .time_limit = 30s,
                            .home = home_.Path()});
  }
  std::string App(std::string_view rel) const { return home_.Join(".zarncli/" + std::string(rel)); }

  testutil::TempDir home_{"zarn-store-e2e-"};
};

// Whatever sits where a stored file belongs is opened without blocking and
// refused unless it is a regular file: no hang on a FIFO, no endless read
// of a device.
TEST_F(StoreE2E, AFIFOOrADeviceInPlaceOfAStoredFileFailsAtOnceNamingIt) {
  // `config list` reads only the profiles file; the credential file is read
  // where the run's configuration is resolved, as by `config show`.
  const std::vector<std::string> list = {"config", "list"};
  const std::vector<std::string> show = {"config", "show"};
  struct Case {
    std::string file;
    bool fifo;  // else a symbolic link to /dev/zero
    std::vector<std::string> args;
  };
  const Case cases[] = {
      {"config.yaml", true, list},
      {"config.yaml", false, list},
      {"config.yaml", true, show},
      {".env", true, show},
      {".env", false, show},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file + (c.fifo ? " as a FIFO, " : " -> /dev/zero, ") + c.args.back());
    fs::remove_all(home_.Join(".zarncli"));
    home_.WriteFile(".zarncli/config.json", "{}");  // the folder, and a legacy file the run would fall back to
    fs::remove(App("config.json"));
    const std::string path = App(c.file);
    if (c.fifo) {
      ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
    } else {
      fs::create_symlink("/dev/zero", path);
    }
    auto r = Run(c.args);
    ASSERT_FALSE(r.timed_out) << r;
    EXPECT_EQ(r.exit_code, 1) << r;
    EXPECT_EQ(r.out, "");
    auto err = ErrorOf(r);
    ASSERT_TRUE(err.is_object()) << r;
    EXPECT_EQ(err.value("message", ""), "open " + path + ": not a regular file") << r;
  }
}

// Texts yaml-cpp alone read as a document (an unterminated quote at the end
// of the file, a key without a value, a key given twice) are refused, and a
// command that would save leaves the file exactly as it was.
TEST_F(StoreE2E, AYAMLFileAConformingParserRefusesIsReportedAndNeverRewritten) {
  struct Case {
    std::string text, error;
  };
  const Case cases[] = {
      {"default_profile: a\nprofiles:\n  a:\n    region: r\n    api_key: \"sk-unterminated",
       "yaml: line 5: while scanning a quoted scalar: found unexpected end of stream"},
      {"default_profile: a\nprofiles:\n  a:\n    region: r\n    api_key\n",
       "yaml: line 5: while scanning a simple key: could not find expected ':'"},
      {"default_profile: a\nprofiles:\n  a:\n    region: r\n    region: s\n",
       "yaml: line 5: mapping key \"region\" already defined at line 4"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    home_.WriteFile(".zarncli/config.yaml", c.text);
    auto r = Run({"config", "init", "--profile", "b", "--api-key", "sk-new-0123456789"});
    EXPECT_EQ(r.exit_code, 1) << r;
    EXPECT_EQ(ErrorOf(r).value("message", ""), App("config.yaml") + ": " + c.error) << r;
    EXPECT_EQ(home_.ReadFile(".zarncli/config.yaml"), c.text);
    auto list = Run({"config", "list"});
    EXPECT_EQ(list.exit_code, 1) << list;
    EXPECT_EQ(home_.ReadFile(".zarncli/config.yaml"), c.text);
  }
}

// A key pasted where a list belongs: the error names file, line, key and
// type, and the key's text appears nowhere in what the run printed.
TEST_F(StoreE2E, ADecodeErrorNeverShowsTheValue) {
  const std::string secret = "sk-live-4f9c2d7e1b8a6035";
  home_.WriteFile(".zarncli/config.yaml",
                  "default_profile: a\nprofiles:\n  a:\n    region: r\n    available_api_keys: " + secret + "\n");
  auto r = Run({"config", "list"});
  EXPECT_EQ(r.exit_code, 1) << r;
  EXPECT_EQ(ErrorOf(r).value("message", ""),
            App("config.yaml") + ": yaml: line 5: cannot unmarshal the value of key \"available_api_keys\" into "
                                 "[]string")
      << r;
  EXPECT_EQ(r.err.find(secret.substr(0, 10)), std::string::npos) << r;
  EXPECT_EQ(r.out.find(secret.substr(0, 10)), std::string::npos) << r;
}

// Sixteen runs each adding a profile at once: every one succeeds and every
// profile is in the file afterwards (each save re-reads under the lock).
TEST_F(StoreE2E, ParallelRunsSavingProfilesLoseNothing) {
  constexpr int kRuns = 16;
  std::vector<e2e::RunResult> results(kRuns);
  {
    std::vector<std::jthread> runs;
    for (int i = 0; i < kRuns; ++i) {
      runs.emplace_back([this, i, &results] {
        const std::string name = "p" + std::to_string(i);
        results[i] = Run({"config", "init", "--profile", name, "--api-key", "sk-parallel-000000" + std::to_string(i),
                          "--region", "cn-beijing"});
      });
    }
  }
  for (int i = 0; i < kRuns; ++i) EXPECT_EQ(results[i].exit_code, 0) << results[i];
  YAML::Node doc = YAML::Load(home_.ReadFile(".zarncli/config.yaml"));
  std::set<std::string> names;
  for (auto it = doc["profiles"].begin(); it != doc["profiles"].end(); ++it) names.insert(it->first.Scalar());
  EXPECT_EQ(names.size(), static_cast<size_t>(kRuns));
  for (int i = 0; i < kRuns; ++i) EXPECT_TRUE(names.contains("p" + std::to_string(i))) << i;
  EXPECT_EQ(doc["profiles"]["p3"]["api_key"].Scalar(), "sk-parallel-0000003");
}

// Sixteen runs of four kinds at once, each changing the profiles file in its
// own way (a label, the key in use, a default model, a new profile): every
// change is in the file afterwards, because each one re-reads the file under
// the lock it saves under.
TEST_F(StoreE2E, ParallelRunsOfMixedChangesLoseNothing) {
  fixtures::WriteSignedInHome(home_.Path());
  constexpr int kEach = 4;
  std::string yaml = home_.ReadFile(".zarncli/config.yaml");
  ASSERT_TRUE(yaml.ends_with('\n'));
  for (int i = 0; i < kEach; ++i) {
    const std::string n = std::to_string(i);
    yaml += "  p" + n + ":\n    tenant: halv\n    api_key: sk-mix-first-000" + n +
            "\n    region: cn-beijing\n    type: platform\n    available_api_keys:\n      - sk-mix-first-000" + n +
            "\n      - sk-mix-second-000" + n + "\n";
  }
  home_.WriteFile(".zarncli/config.yaml", yaml);

  std::vector<std::vector<std::string>> runs;
  for (int i = 0; i < kEach; ++i) {
    const std::string n = std::to_string(i);
    runs.push_back({"profile", "rename", "p" + n, "--to", "label-" + n});
    runs.push_back({"profile", "keys", "use", "2", "--profile", "p" + n});
    runs.push_back(
        {"profile", "set-default", "--profile", "p" + n, "--modality", "text", "--skip-verify", "model-" + n});
    runs.push_back(
        {"config", "init", "--profile", "n" + n, "--api-key", "sk-mix-new-000" + n, "--region", "cn-beijing"});
  }
  std::vector<e2e::RunResult> results(runs.size());
  {
    std::vector<std::jthread> threads;
    for (size_t i = 0; i < runs.size(); ++i) {
      threads.emplace_back([this, i, &runs, &results] { results[i] = Run(runs[i]); });
    }
  }
  for (size_t i = 0; i < runs.size(); ++i) EXPECT_EQ(results[i].exit_code, 0) << results[i];

  YAML::Node doc = YAML::Load(home_.ReadFile(".zarncli/config.yaml"));
  auto profiles = doc["profiles"];
  EXPECT_TRUE(profiles["default"].IsMap());
  for (int i = 0; i < kEach; ++i) {
    const std::string n = std::to_string(i);
    auto p = profiles["p" + n];
    ASSERT_TRUE(p.IsMap()) << n;
    EXPECT_EQ(p["label"].as<std::string>(""), "label-" + n);
    EXPECT_EQ(p["api_key"].as<std::string>(""), "sk-mix-second-000" + n);
    EXPECT_EQ(p["resources"]["text"]["default"].as<std::string>(""), "model-" + n);
    EXPECT_EQ(profiles["n" + n]["api_key"].as<std::string>(""), "sk-mix-new-000" + n);
  }
}

// A sign-in service that rotates refresh tokens: each grant revokes the
// refresh token it used and hands out the next one. Its answer is slow, so
// two runs started together would both send the same refresh token if
// nothing kept them apart.
class RotatingSignIn {
 public:
  explicit RotatingSignIn(std::string account) : account_(std::move(account)) {
    server.Allow().Method("POST").Path("/authorize/oauth/token").Handle([this](const fake::Request& req) {
      auto form = zarn::url::ParseQuery(req.body).values;
      std::lock_guard lock(mu_);
      fake::Reply reply;
      reply.delay = 500ms;
      reply.headers = {{"Content-Type", "application/json"}};
      if (form.Get("grant_type") != "refresh_token" || form.Get("refresh_token") != current_) {
        ++refused_;
        reply.status = 400;
        reply.body = R"({"error":"invalid_grant","error_description":"refresh token revoked"})";
        return reply;
      }
      current_ = "rt-" + std::to_string(++issued_);
      reply.body = auth::testing::TokenAnswer(
          auth::testing::IDToken(account_, "alice", 42), current_, 3600,
          auth::testing::STSAccessToken("AKrotated", "SKrotated", auth::testing::SessionToken(42)));
      return reply;
    });
  }
  std::string Current() {
    std::lock_guard lock(mu_);
    return current_;
  }
  int Issued() {
    std::lock_guard lock(mu_);
    return issued_;
  }
  int Refused() {
    std::lock_guard lock(mu_);
    return refused_;
  }

 private:
  std::string account_;
  std::mutex mu_;
  std::string current_ = "fixture-refresh-token";
  int issued_ = 0;
  int refused_ = 0;

 public:
  // Last: stopped before the state its handler uses goes away.
  fake::FakeServer server;
};

// A signed-in HOME whose ID token has passed its life, in the identity
// folder and in the credential file alike.
fixtures::SignedIn WriteExpiredSession(const testutil::TempDir& home) {
  auto who = fixtures::WriteSignedInHome(home.Path());
  const std::string token_file = ".zarncli/identities/" + who.identity_key + "/token.json";
  auto token = nlohmann::json::parse(home.ReadFile(token_file));
  token["timestamp_ms"] = 1;
  home.WriteFile(token_file, token.dump(2) + "\n");
  std::string env_text = home.ReadFile(".zarncli/.env");
  const std::string stamp_key = "HALVEX_ID_TOKEN_TIMESTAMP=\"";
  auto at = env_text.find(stamp_key);
  EXPECT_NE(at, std::string::npos) << env_text;
  if (at != std::string::npos) {
    env_text.replace(at + stamp_key.size(), env_text.find('"', at + stamp_key.size()) - at - stamp_key.size(), "1");
  }
  home.WriteFile(".zarncli/.env", env_text);
  return who;
}

TEST_F(StoreE2E, TwoRunsNeedingARefreshBothStaySignedIn) {
  auto who = WriteExpiredSession(home_);
  const std::string token_file = ".zarncli/identities/" + who.identity_key + "/token.json";

  RotatingSignIn signin(who.options.account_id);
  const std::map<std::string, std::string> env = {{"ZARNCLI_SIGNIN_URL", signin.server.BaseURL()}};
  e2e::RunResult results[2];
  {
    std::jthread a([&] { results[0] = Run({"config", "show"}, env); });
    std::jthread b([&] { results[1] = Run({"config", "show"}, env); });
  }
  for (const auto& r : results) {
    ASSERT_EQ(r.exit_code, 0) << r;
    auto view = nlohmann::json::parse(r.out, nullptr, false);
    ASSERT_TRUE(view.is_object()) << r;
    EXPECT_EQ(view.value("auth_method", ""), "sso") << r;
  }
  EXPECT_EQ(signin.Refused(), 0);
  EXPECT_EQ(signin.Issued(), 1);
  // What is stored is the refresh token the service still accepts.
  auto stored = nlohmann::json::parse(home_.ReadFile(token_file));
  EXPECT_EQ(stored.value("refresh_token", ""), signin.Current());
  EXPECT_NE(home_.ReadFile(".zarncli/.env").find("HALVEX_REFRESH_TOKEN=\"" + signin.Current() + "\""),
            std::string::npos);
}

// A run killed while it wrote the STS file left its temporary file (with the
// secret in it); the next refresh that writes beside it removes it, and
// leaves alone the one a live process is writing.
TEST_F(StoreE2E, ARefreshRemovesTheTemporaryFileOfAGoneRun) {
  auto who = WriteExpiredSession(home_);
  const std::string dir = ".zarncli/identities/" + who.identity_key + "/";
  pid_t child = fork();
  if (child == 0) _exit(0);
  ASSERT_EQ(waitpid(child, nullptr, 0), child);
  const std::string gone = dir + ".sts.json.tmp-" + std::to_string(child) + "-a1B2c3";
  const std::string live = dir + ".sts.json.tmp-" + std::to_string(getpid()) + "-a1B2c3";
  home_.WriteFile(gone, R"({"ak": "AKhalf", "sk": "SKhalf")");
  home_.WriteFile(live, R"({"ak": "AKbusy")");

  RotatingSignIn signin(who.options.account_id);
  auto r = Run({"config", "show"}, {{"ZARNCLI_SIGNIN_URL", signin.server.BaseURL()}});
  ASSERT_EQ(r.exit_code, 0) << r;
  EXPECT_EQ(signin.Issued(), 1);
  EXPECT_NE(home_.ReadFile(dir + "sts.json").find("AKrotated"), std::string::npos);
  EXPECT_FALSE(fs::exists(home_.Join(gone)));
  EXPECT_TRUE(fs::exists(home_.Join(live)));
}

// Both stored files are read once by the whole run, also when the command
// shows a stored profile other than the one the run resolved.
TEST_F(StoreE2E, ARunInASignedInHomeOpensEachStoredFileOnce) {
  fixtures::WriteSignedInHome(home_.Path(), {.profile = "b"});
  fixtures::WriteSignedInHome(home_.Path());  // "default", the default profile
  const std::vector<std::vector<std::string>> runs = {{"config", "show"}, {"config", "show", "--profile", "b"}};
  for (const auto& args : runs) {
    testutil::OpenCounter counter({App("config.yaml"), App(".env")});
    auto r = Run(args);
    EXPECT_EQ(r.exit_code, 0) << r;
    std::map<std::string, int> opens = counter.Counts();
    EXPECT_EQ(opens, (std::map<std::string, int>{{App(".env"), 1}, {App("config.yaml"), 1}})) << args.back() << "\n" << r;
  }
}

// `config reset` also removes the migrations' backup copies of the profiles
// file: they hold the same keys.
TEST_F(StoreE2E, ResetRemovesTheMigrationBackups) {
  const std::string yaml = "default_profile: a\nprofiles:\n  a:\n    api_key: sk-backup-0123456789\n";
  home_.WriteFile(".zarncli/config.yaml", yaml);
  home_.WriteFile(".zarncli/config.yaml.pre-profile-v1.bak", yaml);
  home_.WriteFile(".zarncli/config.yaml.pre-resources.bak", yaml);
  auto r = Run({"config", "reset"}, {}, std::string("y\n"));
  ASSERT_EQ(r.exit_code, 0) << r;
  for (const char* f : {"config.yaml", "config.yaml.pre-profile-v1.bak", "config.yaml.pre-resources.bak"}) {
    EXPECT_FALSE(fs::exists(App(f))) << f;
  }
}

}  // namespace
}  // namespace zarn
