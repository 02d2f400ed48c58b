/*
 * Makes an STS instance under a controlled environment and checks the record, the API entry and
 * the shared default instance.
 */
#include "sdk/halvsdk/sts/sts.h"

#include <gtest/gtest.h>

#include "base/hosts/hosts.h"
#include "tests/common/scoped_env.h"
#include "tests/common/temp_dir.h"

namespace halvsdk::sts {
namespace {

TEST(STS, Instance) {
  zarn::testutil::ScopedEnv env;
  zarn::testutil::TempDir home;
  env.Set("HOME", home.Path().c_str());
  // Both keys are set, so they win over any config file.
  env.Set("HALV_ACCESSKEY", "AK");
  env.Set("HALV_SECRETKEY", "SK");
  STS s = NewInstance();
  const auto& info = s.Client.ServiceInfo;
  EXPECT_EQ(info.Scheme, "http");
  // Uses the same lookup as the code, so the check holds whichever host the environment selects.
  EXPECT_EQ(info.Host, zarn::hosts::Get(zarn::hosts::kOpenAPIHost, zarn::Env::FromProcess()));
  EXPECT_EQ(info.Timeout, std::chrono::seconds(5));
  EXPECT_EQ(info.Header->Get("Accept"), "application/json");
  EXPECT_EQ(info.Credentials.Service, "sts");
  EXPECT_EQ(info.Credentials.Region, "cn-north-1");
  EXPECT_EQ(info.Credentials.AccessKeyID, "AK");
  const base::ApiInfo& assume = s.Client.ApiInfoList.at("AssumeRole");
  EXPECT_EQ(assume.Method, "GET");
  EXPECT_EQ(assume.Path, "/");
  EXPECT_EQ(assume.Query.Encode(), "Action=AssumeRole&Version=2018-01-01");
  // Compares addresses: both calls must return the same object.
  EXPECT_EQ(&DefaultInstance(), &DefaultInstance());
}

}  // namespace
}  // namespace halvsdk::sts
