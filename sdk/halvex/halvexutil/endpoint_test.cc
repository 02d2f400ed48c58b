/*
 * Checks the default endpoint rule through the public function, mostly by the host it returns and
 * once by its log lines. The fixture first clears the two environment variables that influence the
 * rule, and each test then sets what it needs. Expected hosts are put together from the same
 * suffix functions that the code uses, so the tests hold whichever open-API domain is configured.
 */
#include "sdk/halvex/halvexutil/endpoint.h"

#include <gtest/gtest.h>

#include "tests/common/scoped_env.h"
#include "tests/common/temp_dir.h"

namespace halvex::halvexutil {
namespace {

using zarn::testutil::ScopedEnv;
using zarn::testutil::TempDir;

// Stores each log call as one line in `lines`, in call order, and fails the test if a levelled
// message has a level other than LogLevelDebugEndpoint.
class CaptureLogger : public Logger {
 public:
  void Debug(const LogValues& v) override { Add(v); }
  void DebugByLevel(LogLevelType level, const LogValues& v) override {
    EXPECT_EQ(level, LogLevelDebugEndpoint);
    Add(v);
  }
  void Error(const LogValues& v) override { Add(v); }
  void Log(const LogValues& v) override { Add(v); }
  void SetDebug(std::shared_ptr<bool>) override {}
  void SetDebugLogLevel(LogLevelRef) override {}
  void SetIoWriter(nethttp::WriterPtr) override {}
  void Warn(const LogValues& v) override { Add(v); }
  std::vector<std::string> lines;

 private:
  void Add(const LogValues& v) {
    std::string s;
    // The blank goes in only once the line has text, so "[Endpoint]" and the message are joined by
    // one blank with none in front.
    for (const auto& x : v) s += (s.empty() ? "" : " ") + x;
    lines.push_back(s);
  }
};

class DefaultEndpointTest : public ::testing::Test {
 protected:
  // Removes both variables, so that settings of the machine running the tests cannot change the
  // expected hosts.
  void SetUp() override {
    env_.Set("HALV_BOOTSTRAP_REGION_LIST_CONF", nullptr);
    env_.Set("HALV_ENABLE_DUALSTACK", nullptr);
  }
  std::string Host(const std::string& service, const std::string& region,
                   const std::optional<std::set<std::string>>& bootstrap = std::nullopt,
                   std::optional<bool> dual = std::nullopt) {
    // Passes a null logger, which the function accepts, and can dereference the result at once
    // because a host is returned on every path.
    return *GetDefaultEndpointByServiceInfo(service, region, bootstrap, dual, nullptr);
  }
  ScopedEnv env_;
};

TEST(ServiceTable, HoldsTheBuiltInRows) {
  size_t global = 0;
  for (const auto& [code, row] : DefaultEndpointMap()) {
    EXPECT_EQ(code, row.Service);
    // A bool adds 0 or 1, so this counts the global rows.
    global += row.IsGlobal;
  }
  // 44 global and 73 regional codes make 117. A code listed twice would share one key and make the
  // total smaller.
  EXPECT_EQ(DefaultEndpointMap().size(), 117u);
  EXPECT_EQ(global, 44u);
}

TEST_F(DefaultEndpointTest, OutsideBootstrapRegionsEverythingGoesToTheDefaultHost) {
  EXPECT_EQ(Host("zarn", "cn-beijing"), DefaultOpenAPIHost());
  // "iam" is not in the table while "zarn" is, yet both get the same host, because the region is
  // tested before the service is looked up.
  EXPECT_EQ(Host("iam", "cn-beijing"), DefaultOpenAPIHost());
  EXPECT_EQ(DefaultOpenAPIHost(), "open" + RegularSuffix());
}

TEST_F(DefaultEndpointTest, BootstrapRegionsBuildHosts) {
  EXPECT_EQ(Host("Zarn_Runtime", "ap-southeast-2"), "zarn-runtime.ap-southeast-2" + RegularSuffix());
  EXPECT_EQ(Host("identity_center", "ap-southeast-3"), "identity-center" + RegularSuffix());
  // Codes are looked up exactly as given.
  EXPECT_EQ(Host("zarn_runtime", "ap-southeast-2"), DefaultOpenAPIHost());
  // Blanks around the region pass the test; the host keeps the region as given.
  EXPECT_EQ(Host("zarn", " ap-southeast-2 "), "zarn. ap-southeast-2 " + RegularSuffix());
  // A region named only by the configuration.
  EXPECT_EQ(Host("zarn", "cn-x"), DefaultOpenAPIHost());
  EXPECT_EQ(Host("zarn", "cn-x", std::set<std::string>{"cn-x"}), "zarn.cn-x" + RegularSuffix());
}

TEST_F(DefaultEndpointTest, DualStack) {
  env_.Set("HALV_ENABLE_DUALSTACK", "true");
  // The variable says true, but the explicit false wins.
  EXPECT_EQ(Host("zarn", "ap-southeast-2", std::nullopt, false), "zarn.ap-southeast-2" + RegularSuffix());
  EXPECT_EQ(Host("zarn", "ap-southeast-2"), "zarn.ap-southeast-2" + DualStackSuffix());
  // Only the exact text "true" switches dual stack on; other spellings leave the regular suffix.
  for (const char* v : {"TRUE", "1"}) {
    env_.Set("HALV_ENABLE_DUALSTACK", v);
    EXPECT_EQ(Host("zarn", "ap-southeast-2"), "zarn.ap-southeast-2" + RegularSuffix()) << v;
  }
  env_.Set("HALV_ENABLE_DUALSTACK", nullptr);
  EXPECT_EQ(Host("zarn", "ap-southeast-2", std::nullopt, true), "zarn.ap-southeast-2" + DualStackSuffix());
}

TEST_F(DefaultEndpointTest, BootstrapFile) {
  TempDir dir;
  // Mixes Windows line ends, an empty line and blanks around a name, all of which the reader has
  // to tolerate.
  std::string path = dir.WriteFile("regions", "cn-a\r\n\n   cn-b  \r\n");
  // The test creates no "sub" directory. The path works because it is shortened to "regions" as
  // text before the file is opened.
  env_.Set("HALV_BOOTSTRAP_REGION_LIST_CONF", (dir.Path() + "/./sub/../regions").c_str());
  EXPECT_EQ(Host("zarn", "cn-a"), "zarn.cn-a" + RegularSuffix());
  EXPECT_EQ(Host("zarn", "cn-b"), "zarn.cn-b" + RegularSuffix());
  EXPECT_EQ(Host("zarn", "cn-c"), DefaultOpenAPIHost());
  // A missing file is no error: "cn-a", accepted a moment ago, falls back to the default host,
  // which also shows that the earlier list was not kept.
  env_.Set("HALV_BOOTSTRAP_REGION_LIST_CONF", dir.Join("missing").c_str());
  EXPECT_EQ(Host("zarn", "cn-a"), DefaultOpenAPIHost());
}

TEST_F(DefaultEndpointTest, Messages) {
  auto logger = std::make_shared<CaptureLogger>();
  GetDefaultEndpointByServiceInfo("zarn", "ap-southeast-2", std::nullopt, true, logger);
  // One line each for the start, the dual-stack suffix, the kind of service and the constructed
  // host.
  ASSERT_EQ(logger->lines.size(), 4u);
  EXPECT_EQ(logger->lines[0], "[Endpoint] GetDefaultEndpointByServiceInfo start, service: zarn, region: ap-southeast-2");
  EXPECT_EQ(logger->lines[1], "[Endpoint] dual stack enabled, use suffix: " + DualStackSuffix());
  EXPECT_EQ(logger->lines[2], "[Endpoint] service zarn is regional");
  EXPECT_EQ(logger->lines[3],
            "[Endpoint] use constructed regional endpoint: zarn.ap-southeast-2" + DualStackSuffix());
  logger->lines.clear();
  GetDefaultEndpointByServiceInfo("nope", "ap-southeast-2", std::nullopt, std::nullopt, logger);
  // The unknown service ends the call early, so this message must be the last one.
  EXPECT_EQ(logger->lines.back(),
            "[Endpoint] service nope not found in default endpoint map, use default endpoint: " + DefaultOpenAPIHost());
}

}  // namespace
}  // namespace halvex::halvexutil
