/*
 * Checks how NewClient fills in a client: the signing keys, the default scheme, and the version
 * with its User-Agent header. The fixture gives a test its own HOME and working folder and clears
 * both key variables, so the keys and version come only from what the test writes. Tests then add
 * files or variables step by step and call NewClient again, since a client already made does not
 * change.
 */
#include "sdk/halvsdk/base/client.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "tests/common/scoped_env.h"
#include "tests/common/temp_dir.h"

namespace halvsdk::base {
namespace {

using zarn::testutil::ScopedEnv;
using zarn::testutil::TempDir;

// Runs in a fresh working folder with a fresh HOME.
class OlderClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Must come before the change below, or TearDown would return to the temporary folder.
    old_cwd_ = std::filesystem::current_path();
    std::filesystem::current_path(work_.Path());
    env_.Set("HOME", home_.Path().c_str());
    env_.Set("HALV_ACCESSKEY", nullptr);
    env_.Set("HALV_SECRETKEY", nullptr);
  }
  // Runs before the members are destroyed, so the process has left work_ by then.
  void TearDown() override { std::filesystem::current_path(old_cwd_); }

  static ServiceInfo Record() {
    ServiceInfo info;
    info.Host = "open.example";
    info.Header = nethttp::Header();
    info.Header->Set("Accept", "application/json");
    return info;
  }

  std::filesystem::path old_cwd_;
  ScopedEnv env_;
  TempDir home_;
  TempDir work_;
};

TEST_F(OlderClientTest, KeysFromTheEnvironmentOrTheConfigFile) {
  Client c = NewClient(Record(), {});
  EXPECT_EQ(c.ServiceInfo.Scheme, "http");
  EXPECT_EQ(c.ServiceInfo.Credentials.AccessKeyID, "");

  home_.WriteFile(".halv/config", R"({"ak":"FILEAK","sk":"FILESK","other":1})");
  env_.Set("HALV_ACCESSKEY", "ENVAK");
  c = NewClient(Record(), {});
  EXPECT_EQ(c.ServiceInfo.Credentials.AccessKeyID, "FILEAK") << "one variable alone does not count";
  EXPECT_EQ(c.ServiceInfo.Credentials.SecretAccessKey, "FILESK");

  env_.Set("HALV_SECRETKEY", "ENVSK");
  c = NewClient(Record(), {});
  EXPECT_EQ(c.ServiceInfo.Credentials.AccessKeyID, "ENVAK");
  EXPECT_EQ(c.ServiceInfo.Credentials.SecretAccessKey, "ENVSK");

  env_.Set("HALV_SECRETKEY", nullptr);
  // A file that is not JSON yields empty keys and no error.
  home_.WriteFile(".halv/config", "not json");
  c = NewClient(Record(), {});
  EXPECT_EQ(c.ServiceInfo.Credentials.AccessKeyID, "");
  // The two keys are read independently: the number 5 is not taken as text, yet "S" still counts.
  home_.WriteFile(".halv/config", R"({"ak":5,"sk":"S"})");
  c = NewClient(Record(), {});
  EXPECT_EQ(c.ServiceInfo.Credentials.AccessKeyID, "");
  EXPECT_EQ(c.ServiceInfo.Credentials.SecretAccessKey, "S");
}

TEST_F(OlderClientTest, VersionFile) {
  Client c = NewClient(Record(), {});
  EXPECT_EQ(c.SdkVersion, "");
  EXPECT_FALSE(c.ServiceInfo.Header->Has("User-Agent"));

  // The line feed is dropped, giving "halvsdk-cpp/1.4.2".
  work_.WriteFile("VERSION", "1.4.2\n");
  ServiceInfo info = Record();
  c = NewClient(info, {});
  EXPECT_EQ(c.SdkVersion, "1.4.2");
  EXPECT_EQ(c.ServiceInfo.Header->Get("User-Agent"), std::string(kProductToken) + "/1.4.2");
  EXPECT_FALSE(info.Header->Has("User-Agent")) << "the client changes its own clone only";

  // VERSION still exists here, but a missing header set is not created to hold the User-Agent.
  ServiceInfo bare;
  c = NewClient(bare, {});
  EXPECT_FALSE(c.ServiceInfo.Header.has_value());
}

}  // namespace
}  // namespace halvsdk::base
