/*
 * Checks variable parsing, expiry conversion and the bootstrap without touching the real
 * environment or network. Parse feeds parseEnv from a map, and the Bootstrap tests write into a
 * temporary home and then inspect the outcome, one of them the stored files too. Required supplies
 * the smallest set of variables that parses, to which each test adds what it needs.
 */
#include "internal/service/inithalv/inithalv.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <map>

#include "internal/store/config_file.h"
#include "tests/common/temp_home.h"

namespace zarn::inithalv {
namespace {

using Vars = std::map<std::string, std::string>;

Vars Required() {
  return {{"HALV_INIT_STS_ACCESS_KEY", "AK"},
          {"HALV_INIT_STS_SECRET_KEY", "SK"},
          {"HALV_INIT_STS_SESSION_TOKEN", "TOKEN"},
          {"HALV_INIT_ACCOUNT_ID", "2100"}};
}

// An absent name gives empty text, which is what parseEnv expects of a lookup for an unset
// variable.
Result<Env> Parse(const Vars& vars) {
  return parseEnv([&](std::string_view name) {
    auto it = vars.find(std::string(name));
    return it == vars.end() ? std::string() : it->second;
  });
}

TEST(ParseEnv, MissingRequiredVariablesAreNamedInOrder) {
  // The padded " SK " must count as present after trimming, so only the two absent variables may
  // be named.
  auto env = Parse({{"HALV_INIT_STS_ACCESS_KEY", "AK"}, {"HALV_INIT_STS_SECRET_KEY", " SK "}});
  ASSERT_FALSE(env);
  EXPECT_EQ(env.error().Text(), "缺少必填环境变量: HALV_INIT_STS_SESSION_TOKEN, HALV_INIT_ACCOUNT_ID");
}

TEST(ParseEnv, DefaultsAndOwner) {
  auto env = Parse(Required());
  ASSERT_TRUE(env) << env.error().Text();
  EXPECT_EQ(env->Region, "cn-beijing");
  EXPECT_EQ(env->Project, "__zarn_account_all__");
  EXPECT_EQ(env->ProfileName(), "platform_cn-beijing_accountwide");
  EXPECT_EQ(env->ProjectDisplay(), "账号全部资源");
  // The second "user" is the fallback for a missing user name, not a value from the variables.
  EXPECT_EQ(env->OwnerQrn, "qrn:iam::2100:user/user");
  EXPECT_FALSE(env->IsRoot);
}

// The first four cases leave the QRN empty, so the flag alone decides. The last two contradict the
// flag and show that the QRN wins in both directions.
TEST(ParseEnv, RootFlagAndQrn) {
  struct Case {
    std::string is_root, qrn;
    bool want;
  } cases[] = {
      {"Yes", "", true}, {"T", "", true}, {"on", "", false}, {"", "", false},
      {"false", "qrn:iam::2100:root", true}, {"true", "qrn:iam::2100:user/dev", false},
  };
  for (const auto& c : cases) {
    Vars vars = Required();
    vars["HALV_INIT_IS_ROOT"] = c.is_root;
    vars["HALV_INIT_QRN"] = c.qrn;
    auto env = Parse(vars);
    ASSERT_TRUE(env);
    EXPECT_EQ(env->IsRoot, c.want) << c.is_root << " " << c.qrn;
  }
}

// The third case sits exactly on the one-trillion limit and must still be scaled as seconds. The
// last four cover zero, a negative number, other text and empty text, which share the 12-hour
// fallback.
TEST(ResolveSTSExpiry, SecondsMillisecondsAndFallback) {
  const int64_t now = 1700000000000;
  const int64_t later = now + 12LL * 3600 * 1000;
  struct Case {
    std::string in;
    int64_t want;
  } cases[] = {
      {"1700000000", 1700000000000}, {"1700000000123", 1700000000123}, {"1000000000000", 1000000000000000},
      {"0", later}, {"-5", later}, {"abc", later}, {"", later},
  };
  for (const auto& c : cases) EXPECT_EQ(resolveSTSExpiry(c.in, now), c.want) << c.in;
}

// With no invoker source, no plans are probed, so exactly one profile is expected, and the given
// key must reach its list of available keys.
TEST(Bootstrap, GivenKeyWithoutInvokerSavesTheDefaultPlatformProfile) {
  store::files::TempHome home;
  Vars vars = Required();
  vars["HALV_INIT_API_KEY"] = "sk-given-key";
  auto env = Parse(vars);
  ASSERT_TRUE(env);
  BootstrapOptions options;
  options.environment = home.env();
  auto out = Bootstrap(&*env, options);
  ASSERT_TRUE(out) << out.error().Text();
  EXPECT_EQ(out->ProfileName, "platform_cn-beijing_accountwide");
  EXPECT_TRUE(out->HasAPIKey);
  EXPECT_TRUE(out->Warnings.empty());
  ASSERT_EQ(out->Profiles.size(), 1u);
  EXPECT_TRUE(out->Profiles[0].IsDefault);
  auto file = store::LoadConfigFile(home.env());
  ASSERT_TRUE(file);
  EXPECT_EQ(file->DefaultProfile, "platform_cn-beijing_accountwide");
  EXPECT_EQ(file->Profiles.at("platform_cn-beijing_accountwide")->AvailableAPIKeys,
            std::vector<std::string>{"sk-given-key"});
  // The .env file holds credentials, so only its owner may read or write it.
  struct stat st {};
  ASSERT_EQ(stat((home.app() + "/.env").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// A source that returns an error must not fail the bootstrap. Its text has to show up in all four
// detections and in the second warning.
TEST(Bootstrap, UnusableInvokerGivesFourFailedDetections) {
  store::files::TempHome home;
  auto env = Parse(Required());
  ASSERT_TRUE(env);
  BootstrapOptions options;
  options.environment = home.env();
  options.invoker = []() -> Result<std::shared_ptr<apis::RawInvoker>> { return Fail(std::string("no creds")); };
  auto out = Bootstrap(&*env, options);
  ASSERT_TRUE(out) << out.error().Text();
  EXPECT_FALSE(out->HasAPIKey);
  ASSERT_EQ(out->Detections.size(), 4u);
  for (const auto& d : out->Detections) {
    EXPECT_EQ(d.Status, "failed");
    EXPECT_EQ(d.Detail, "no creds");
  }
  ASSERT_EQ(out->Warnings.size(), 2u);
  // The rfind call with position 0 tests for a prefix. The semicolon directly after the first
  // phrase shows that no fetch error was added, since no fetch ran without an invoker.
  EXPECT_EQ(out->Warnings[0].rfind("数据面 API Key 未获取; ", 0), 0u) << out->Warnings[0];
  EXPECT_EQ(out->Warnings[1], "控制面 invoker 构造失败, 跳过 plan 探测(只建 platform): no creds");
}

}  // namespace
}  // namespace zarn::inithalv
