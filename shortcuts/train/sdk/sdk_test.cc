/*
 * Runs `train finetune sdk login` through the whole command tree and checks both the credential
 * file it leaves on disk and the summary it prints. SDKRun supplies a temporary home, a profile
 * and saved STS, and a test then plants files, links or settings before logging in. The cases
 * cover the exact file content, file and directory modes, refusal to replace another account's
 * file, and targets that are not regular files. Each scenario builds its own run, so no state
 * passes between them.
 */
#include "shortcuts/train/sdk/sdk.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include "base/core/json_library.h"
#include "base/files/files.h"
#include "internal/auth/sts.h"
#include "shortcuts/common/testing_fakes.h"

namespace zarn::trainsdkcmd {
namespace {

// 2036-01-01T00:00:00Z, far enough ahead to count as fresh.
constexpr int64_t kExpiresMs = 2082758400000;

// A file that cannot be opened reads as an empty string, so a missing file shows up as a failed
// comparison.
std::string Slurp(const std::string& path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void Put(const std::string& path, const std::string& data, mode_t mode = 0600) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  // The temporary stream closes at the end of this statement, so the data is on disk before the
  // mode is changed. The explicit chmod makes the mode exact whatever the umask is.
  std::ofstream(path) << data;
  ::chmod(path.c_str(), mode);
}

// A signed-in run whose credential file holds fresh STS.
struct SDKRun {
  explicit SDKRun(std::string account = "2100") : run(Shortcuts(), Config(account)) {
    Error err = auth::SaveHalvSTS("AKX", "SKX", "TOKX", kExpiresMs, run.factory->env);
    // EXPECT rather than ASSERT, because ASSERT returns from the function and cannot be used in a
    // constructor.
    EXPECT_FALSE(err) << err.Text();
  }
  // Static, so the constructor can call it while `run` is still being built, and a test without
  // STS can use it alone.
  static core::CliConfig Config(const std::string& account) {
    core::CliConfig cfg;
    cfg.APIKey = "k";
    cfg.AccountID = account;
    return cfg;
  }
  Error Login(std::vector<std::string> flags = {}) {
    std::vector<std::string> args = {"train", "finetune", "sdk", "login"};
    args.insert(args.end(), flags.begin(), flags.end());
    return run.root->Execute(args);
  }
  std::string DefaultPath() const { return run.home.path() + "/.zarn/authorization.json"; }
  common::RecordsRun run;
};

TEST(SDKLogin, WritesTheSDKsFileAndPrintsNoSecret) {
  SDKRun r;
  Error err = r.Login();
  ASSERT_FALSE(err) << err.Text();
  const std::string path = r.DefaultPath();
  // Comparing the whole text also pins the key order and the account id's type: the profile's
  // string "2100" becomes the number 2100 here, while the printed summary keeps it a string.
  EXPECT_EQ(Slurp(path),
            R"({"account_id":2100,"ak":"AKX","endpoint":"open.halvex.example","project":"default","region":"cn-beijing",)"
            R"("service":"zarn","sk":"SKX","sts_token":"TOKX"})");
  EXPECT_EQ(store::files::FileMode(path), 0600u);
  EXPECT_EQ(store::files::FileMode(r.run.home.path() + "/.zarn"), 0700u);
  const std::string out = r.run.out.str();
  for (const char* secret : {"SKX", "TOKX"}) EXPECT_EQ(out.find(secret), std::string::npos) << out;
  // The ordered type keeps the keys as printed; plain json would sort them and hide a wrong order.
  auto printed = nlohmann::ordered_json::parse(out);
  std::vector<std::string> keys;
  for (const auto& [k, v] : printed.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"account_id", "expires_at", "hint", "path", "project", "region"}));
  EXPECT_EQ(printed["account_id"], "2100");
  EXPECT_EQ(printed["expires_at"], "2036-01-01T00:00:00Z");
  EXPECT_EQ(printed["path"], path);
  EXPECT_EQ(printed["region"], "cn-beijing");
}

TEST(SDKLogin, AFileOfAnotherAccountIsKeptUnlessForced) {
  struct Case {
    std::string active;
    std::string existing;
    bool refused;
    std::string reason;  // after "refusing to overwrite PATH: "
  };
  // Ids are compared by value across JSON types, so 2100 and "2100" both match. A null or absent
  // id, or a file that is not JSON, does not block the write, but an empty active account does
  // when the file names one.
  const Case cases[] = {
      {"2100", R"({"account_id":3300,"ak":"old"})", true, "existing account_id=3300, zarncli active=2100"},
      {"2100", R"({"account_id":"3300"})", true, "existing account_id=3300, zarncli active=2100"},
      {"2100", R"({"account_id":true})", true, "existing account_id=true, zarncli active=2100"},
      {"", R"({"account_id":3300})", true,
       "existing account_id=3300, zarncli active profile has no account_id so same-account cannot be confirmed"},
      {"2100", R"({"account_id":2100})", false, ""},
      {"2100", R"({"account_id":"2100"})", false, ""},
      {"2100", R"({"account_id":null,"ak":"old"})", false, ""},
      {"2100", R"({"ak":"old"})", false, ""},
      {"2100", "not json", false, ""},
  };
  for (const auto& c : cases) {
    SDKRun r(c.active);
    Put(r.DefaultPath(), c.existing);
    Error err = r.Login();
    if (c.refused) {
      EXPECT_EQ(err.Text(), "refusing to overwrite " + r.DefaultPath() + ": " + c.reason +
                                ". Pass --force if this is intentional")
          << c.existing;
      EXPECT_EQ(Slurp(r.DefaultPath()), c.existing);
      Error forced = r.Login({"--force"});
      EXPECT_FALSE(forced) << forced.Text();
    } else {
      EXPECT_FALSE(err) << c.existing << ": " << err.Text();
    }
    // Holds on both branches: after the forced login, or after the first one where nothing was
    // refused.
    EXPECT_NE(Slurp(r.DefaultPath()).find("\"ak\":\"AKX\""), std::string::npos) << c.existing;
  }
}

TEST(SDKLogin, AnExistingFileEndsPrivateAndALinkInItsPlaceIsRefused) {
  SDKRun r;
  Put(r.DefaultPath(), "{}", 0644);
  Error err = r.Login();
  ASSERT_FALSE(err) << err.Text();
  EXPECT_EQ(store::files::FileMode(r.DefaultPath()), 0600u);

  SDKRun linked;
  const std::string target = linked.run.home.path() + "/elsewhere.json";
  Put(target, "keep", 0644);
  std::filesystem::create_directories(linked.run.home.path() + "/.zarn");
  ASSERT_EQ(::symlink(target.c_str(), linked.DefaultPath().c_str()), 0);
  // --force lifts the account check only; a symlink is still refused, and its target keeps its
  // content and mode.
  Error refused = linked.Login({"--force"});
  EXPECT_TRUE(refused.Text().starts_with("write " + linked.DefaultPath() + ": open " + linked.DefaultPath() + ": "))
      << refused.Text();
  EXPECT_EQ(Slurp(target), "keep");
  EXPECT_EQ(store::files::FileMode(target), 0644u);

  SDKRun fifo;
  const std::string pipe = fifo.run.home.path() + "/pipe";
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  Error not_regular = fifo.Login({"--path", pipe});
  // Refused at once (no reader on the other end), never waited on.
  EXPECT_TRUE(not_regular.Text().starts_with("write " + pipe + ": open " + pipe + ": ")) << not_regular.Text();
}

TEST(SDKLogin, PathProfileAndAccountEdges) {
  SDKRun r("acct-x");
  // The blanks around region and project must be gone from the file.
  r.run.factory->config->Region = " cn-shanghai ";
  r.run.factory->config->ProjectName = " p1 ";
  const std::string path = r.run.home.path() + "/new/dir/auth.json";
  Error err = r.Login({"--path", path});
  ASSERT_FALSE(err) << err.Text();
  // "acct-x" is not a number, so account_id is left out of the file but still printed.
  EXPECT_EQ(Slurp(path),
            R"({"ak":"AKX","endpoint":"open.halvex.example","project":"p1","region":"cn-shanghai","service":"zarn",)"
            R"("sk":"SKX","sts_token":"TOKX"})");
  EXPECT_EQ(store::files::FileMode(r.run.home.path() + "/new/dir"), 0700u);
  auto printed = nlohmann::json::parse(r.run.out.str());
  EXPECT_EQ(printed["account_id"], "acct-x");
  EXPECT_EQ(printed["project"], "p1");
}

TEST(SDKLogin, WithoutStsNothingIsWritten) {
  common::RecordsRun run(Shortcuts(), SDKRun::Config("2100"));
  Error err = run.root->Execute({"train", "finetune", "sdk", "login"});
  ASSERT_TRUE(err);
  EXPECT_TRUE(err.Text().starts_with("load STS for zarn_sdk login: ")) << err.Text();
  // Not even the directory appears, so the STS must be loaded before anything is created.
  EXPECT_FALSE(std::filesystem::exists(run.home.path() + "/.zarn"));
}

}  // namespace
}  // namespace zarn::trainsdkcmd
