// The profile commands and init-halv of the built binary: in a signed-in HOME
// against a fake gateway and a fake identity service, and init-halv from a
// fresh HOME.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>

#include "base/core/json_library.h"
#include "tests/common/temp_dir.h"
#include "tests/e2e/runner.h"
#include "tests/fake/fake_server.h"
#include "tests/fixtures/signed_in_home.h"

namespace zarn {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

const fake::Headers kJSON{{"Content-Type", "application/json"}};

// Renders the envelope as "type: message" for comparison in one string. When stderr is not a
// single JSON document, for instance because a progress line precedes it, the raw text is returned
// behind a marker so that the failed assertion shows it.
std::string ErrorMessage(const e2e::RunResult& r) {
  auto parsed = json::parse(r.err, nullptr, false);
  if (parsed.is_discarded() || !parsed.contains("error")) return "<no envelope> " + r.err;
  return parsed["error"].value("type", "") + ": " + parsed["error"].value("message", "");
}

// Yields a discarded value instead of throwing on malformed text, so callers have to check
// is_discarded() before relying on the content.
json Parse(const std::string& out) { return json::parse(out, nullptr, false); }

// Each command runs as a process of its own, so what one leaves for the next passes through home_.
// The signed-in HOME starts with one platform profile named "default", which the project switch
// tests replace or must preserve.
class ProfileE2ETest : public ::testing::Test {
 protected:
  void SetUp() override { fixtures::WriteSignedInHome(home_.Path()); }

  // Both hosts point at the same fake server, so an empty request list rules out gateway and
  // identity calls alike. The time limit ends a command that hangs.
  e2e::RunResult Run(std::vector<std::string> args) {
    return e2e::RunProcess({.args = std::move(args),
                            .env = {{"CI", "true"},
                                    {"ZARN_OPENKEL_HOST", server_.BaseURL()},
                                    {"ZARN_IAM_HOST", server_.BaseURL()}},
                            .time_limit = 30s,
                            .home = home_.Path()});
  }

  // One listing of a single active key (in `project` when given) and the
  // read of its clear text.
  void ExpectOneKey(const std::string& key, const std::string& project = "") {
    // Held by reference because the route is completed in steps: the project condition has to be
    // added to the registered route itself.
    auto& listing = server_.Expect().Method("POST").Query("Action", "ListApiKeys");
    // Matched as raw text, which relies on compact JSON in the request body.
    if (!project.empty()) listing.BodyContains("\"ProjectName\":\"" + project + "\"");
    listing.Respond(200, R"({"Result":{"Items":[{"Id":7,"Key":"sk-***","Status":"Active"}]}})", kJSON);
    // The key is pasted between two raw strings without escaping, so it must not contain quotes or
    // backslashes.
    server_.Expect()
        .Method("POST")
        .Query("Action", "GetRawApiKey")
        .Respond(200, R"({"Result":{"ApiKey":")" + key + R"("}})", kJSON);
  }

  // The stored profiles by name, as `profile list` shows them.
  std::map<std::string, json> Profiles(std::string* default_profile = nullptr) {
    auto r = Run({"profile", "list"});
    // EXPECT and not ASSERT, because ASSERT returns without a value and can't be used in a
    // function that returns one.
    EXPECT_EQ(r.exit_code, 0) << r;
    std::map<std::string, json> out;
    auto doc = Parse(r.out);
    // An unreadable listing gives an empty map, so the callers' checks for a profile fail instead
    // of the parser.
    if (doc.is_discarded()) return out;
    if (default_profile != nullptr) *default_profile = doc.value("default_profile", "");
    // Keyed by name, so the size of the map counts distinct names.
    for (const auto& p : doc["profiles"]) out[p["name"].get<std::string>()] = p;
    return out;
  }

  testutil::TempDir home_;
  fake::FakeServer server_;
};

TEST_F(ProfileE2ETest, CreateCodingPlanWithAForcedTier) {
  ExpectOneKey("sk-cp-aaaaaaaa");
  // The account id is matched as a JSON number; a quoted id would not fit this route.
  server_.Expect()
      .Method("POST")
      .Query("Action", "ListZarnCodeLatestModel")
      .BodyContains("\"AccountId\":2100000001")
      .Respond(200, R"({"Result":{"Data":[{"ModelId":"zc-1"}]}})", kJSON);
  // The given tier replaces the subscription probe, so no ListSubscribeTrade route is set up.
  auto r = Run({"profile", "create", "--type", "coding-plan", "--plan-tier", "pro", "--name", "cp1", "--no-interactive"});
  ASSERT_EQ(r.exit_code, 0) << r;
  EXPECT_EQ(r.err, "[zarncli] 已使用 --plan-tier=pro, 跳过 ListSubscribeTrade Detect\n");
  // A new profile does not take over as default, hence is_default is false.
  EXPECT_EQ(r.out,
            "{\n  \"api_key_count\": 1,\n  \"created\": \"cp1\",\n  \"is_default\": false,\n  \"project\": \"default\",\n"
            "  \"region\": \"cn-beijing\",\n  \"type\": \"coding-plan\"\n}\n");
  auto profiles = Profiles();
  ASSERT_TRUE(profiles.count("cp1"));
  // The mask keeps the first 3 and the last 4 characters and the length: the 14 characters of
  // "sk-cp-aaaaaaaa" show 7 stars in between.
  EXPECT_EQ(profiles["cp1"]["default_api_key"], "sk-*******aaaa");
}

TEST_F(ProfileE2ETest, CreateRefusesABadTierBeforeAnyCall) {
  // "huge" is checked against the tiers of agent-plan, which the message lists.
  auto r = Run({"profile", "create", "--type", "agent-plan", "--plan-tier", "huge", "--no-interactive"});
  EXPECT_EQ(r.exit_code, 1) << r;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(ErrorMessage(r), "error: --plan-tier 值 \"huge\" 非法; agent-plan 合法枚举: small / medium / large / max");
  // The tier is checked before the keys are read, so a typing error costs no call.
  EXPECT_TRUE(server_.Requests().empty());
}

TEST_F(ProfileE2ETest, ProjectSwitchReplacesThePlatformProfile) {
  ExpectOneKey("sk-np-bbbbbbbb", "newproj");  // the project's keys
  ExpectOneKey("sk-np-bbbbbbbb", "newproj");  // the new profile's key list
  // Plan probes find nothing in the new project.
  server_.Allow().Query("Action", "ListSubscribeTrade").Respond(200, R"({"Result":{"InfoList":[]}})", kJSON);
  server_.Allow().Query("Action", "GetSeatInfo").Respond(200, R"({"Result":{}})", kJSON);
  auto r = Run({"profile", "project", "newproj", "--yes"});
  ASSERT_EQ(r.exit_code, 0) << r;
  // The new name is built from the type, the region and the project, and the old profile is
  // reported as deleted.
  EXPECT_EQ(r.out,
            "{\n  \"default_profile\": \"platform_cn-beijing_newproj\",\n  \"deleted_profile\": \"default\",\n"
            "  \"new_profile\": \"platform_cn-beijing_newproj\",\n  \"project\": \"newproj\"\n}\n");
  std::string default_profile;
  auto profiles = Profiles(&default_profile);
  // The stored state is read back with a separate command, since the printed result alone would
  // not prove that the old profile is gone.
  EXPECT_FALSE(profiles.count("default"));
  ASSERT_TRUE(profiles.count("platform_cn-beijing_newproj"));
  EXPECT_EQ(profiles["platform_cn-beijing_newproj"]["project"], "newproj");
  // The default has to move along with the switch, or it would name a deleted profile.
  EXPECT_EQ(default_profile, "platform_cn-beijing_newproj");
}

TEST_F(ProfileE2ETest, ProjectSwitchThatCannotCreateKeepsTheOldProfile) {
  // "new.proj" makes a profile name that is not valid: creation fails after
  // the confirmation, where the old profile must still be there.
  ExpectOneKey("sk-np-bbbbbbbb", "new.proj");
  // --yes passes the confirmation, so the failure happens at the creation step, the point where
  // deleting first would lose the old profile.
  auto r = Run({"profile", "project", "new.proj", "--yes"});
  EXPECT_EQ(r.exit_code, 1) << r;
  EXPECT_EQ(ErrorMessage(r),
            "error: 创建新 platform profile 失败: create: \"platform_cn-beijing_new.proj\" is not a valid profile name");
  std::string default_profile;
  auto profiles = Profiles(&default_profile);
  ASSERT_TRUE(profiles.count("default"));
  EXPECT_EQ(profiles["default"]["type"], "platform");
  EXPECT_EQ(default_profile, "default");
  // Exactly one profile also means that the failed creation left nothing half made behind.
  EXPECT_EQ(profiles.size(), 1u);
}

TEST_F(ProfileE2ETest, SetDefaultAndKeysUse) {
  ExpectOneKey("sk-p-cccccccc");
  // An answer without models must not stop the creation of the profile.
  server_.Allow().Query("Action", "ListZarnCodeLatestModel").Respond(200, R"({"Result":{}})", kJSON);
  auto made = Run({"profile", "create", "--name", "p", "--project", "other", "--type", "coding-plan", "--plan-tier",
                   "lite", "--no-interactive"});
  ASSERT_EQ(made.exit_code, 0) << made;

  // The capitals of VIDEO and the literal quotes around ep-1 are deliberate: the modality must be
  // stored in lower case and the quotes stripped.
  auto set = Run({"profile", "set-default", "--profile", "p", "--modality", "VIDEO", "--skip-verify", "\"ep-1\""});
  ASSERT_EQ(set.exit_code, 0) << set;
  EXPECT_EQ(set.err, "[zarncli] profile \"p\" video default 已设为 \"ep-1\"\n");
  // "verified" is false because --skip-verify was given.
  EXPECT_EQ(set.out,
            "{\n  \"modality\": \"video\",\n  \"new_default\": \"ep-1\",\n  \"profile\": \"p\",\n"
            "  \"verified\": false\n}\n");

  // Positions count from 1 and the profile holds one key, so 2 is the first value outside the
  // range 1..1.
  auto use = Run({"profile", "keys", "use", "2", "--profile", "p"});
  EXPECT_EQ(use.exit_code, 1) << use;
  EXPECT_EQ(use.out, "");
  EXPECT_EQ(ErrorMessage(use), "error: keys use: 序号 2 越界 (有效 1..1); 跑 `zarncli profile keys list` 查看");
}

// Uses no fixture, because the HOME has to be fresh: the profile and the identity must come from
// init-halv itself.
TEST(InitHalvE2ETest, ARealRunCreatesTheDefaultProfileAndPrivateIdentityFiles) {
  fake::FakeServer server;
  // The plan probes of the bootstrap find no plan.
  server.Allow().Query("Action", "ListSubscribeTrade").Respond(200, R"({"Result":{"InfoList":[]}})", kJSON);
  server.Allow().Query("Action", "GetSeatInfo").Respond(200, R"({"Result":{}})", kJSON);
  testutil::TempDir home;
  // The credentials, the account and the key are handed over through the environment. The later
  // `profile list` gets the same set.
  const std::map<std::string, std::string> env = {{"CI", "true"},
                                                  {"ZARN_OPENKEL_HOST", server.BaseURL()},
                                                  {"ZARN_IAM_HOST", server.BaseURL()},
                                                  {"HALV_INIT_STS_ACCESS_KEY", "AKinit"},
                                                  {"HALV_INIT_STS_SECRET_KEY", "SKinit"},
                                                  {"HALV_INIT_STS_SESSION_TOKEN", "TOKinit"},
                                                  {"HALV_INIT_ACCOUNT_ID", "2100"},
                                                  {"HALV_INIT_API_KEY", "sk-init-dddddddd"}};
  auto r = e2e::RunProcess({.args = {"init-halv"}, .env = env, .time_limit = 30s, .home = home.Path()});
  ASSERT_EQ(r.exit_code, 0) << r;

  // A second process lists the profiles, which proves that they were written to disk.
  auto list = e2e::RunProcess({.args = {"profile", "list"}, .env = env, .time_limit = 30s, .home = home.Path()});
  ASSERT_EQ(list.exit_code, 0) << list;
  auto doc = Parse(list.out);
  ASSERT_FALSE(doc.is_discarded()) << list;
  EXPECT_EQ(doc["default_profile"], "platform_cn-beijing_accountwide");
  ASSERT_EQ(doc["profiles"].size(), 1u) << list;
  EXPECT_EQ(doc["profiles"][0]["name"], "platform_cn-beijing_accountwide");
  EXPECT_EQ(doc["profiles"][0]["type"], "platform");
  // The 16 characters of "sk-init-dddddddd" keep 3 in front and 4 at the end, with 9 stars
  // between.
  EXPECT_EQ(doc["profiles"][0]["default_api_key"], "sk-*********dddd");

  // Every file under the identity folder, and the credential file, is
  // readable by its owner only; the secret is nowhere on the screen.
  namespace fs = std::filesystem;
  // The folder name ends in the account id, 2100, given in the environment.
  const fs::path identity = fs::path(home.Path()) / ".zarncli" / "identities" / "halv-2100";
  ASSERT_TRUE(fs::is_directory(identity)) << r;
  int files = 0;
  for (const auto& entry : fs::recursive_directory_iterator(identity)) {
    // Directories are skipped, since they need the execute bit and would not match 0600.
    if (!entry.is_regular_file()) continue;
    ++files;
    struct stat st {};
    ASSERT_EQ(::stat(entry.path().c_str(), &st), 0);
    // The mask drops the file type bits from st_mode; 0600 leaves reading and writing to the
    // owner.
    EXPECT_EQ(st.st_mode & 0777, 0600u) << entry.path();
  }
  // Without this count the loop would pass on an empty folder.
  EXPECT_GT(files, 0);
  struct stat env_st {};
  // The credential file lies beside the identities folder, so the walk above did not reach it.
  ASSERT_EQ(::stat((fs::path(home.Path()) / ".zarncli" / ".env").c_str(), &env_st), 0);
  EXPECT_EQ(env_st.st_mode & 0777, 0600u);
  // Both streams are searched, because a secret in a progress line on stderr would be as visible
  // as one in the result.
  EXPECT_EQ(r.out.find("SKinit"), std::string::npos) << r;
  EXPECT_EQ(r.err.find("SKinit"), std::string::npos) << r;
}

}  // namespace
}  // namespace zarn
