#include "base/hosts/hosts.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>

namespace zarn::hosts {
namespace {

// An environment with one variable set (none for null).
Env With(std::string_view name, const char* value) {
  Env env;
  if (value) env.vars.emplace(std::string(name), value);
  return env;
}

TEST(Hosts, BuiltInValuesArePlaceholdersUnderTheReservedDomain) {
  std::set<std::string_view> envs;
  for (const auto& s : All()) {
    EXPECT_NE(std::string_view(s.fallback).find("halvex.example"), std::string_view::npos) << s.name;
    EXPECT_TRUE(envs.insert(s.env).second) << "two settings share " << s.env;
    if (s.kind == Kind::kURL || s.kind == Kind::kURLTemplate) {
      EXPECT_TRUE(s.fallback.starts_with("https://")) << s.name;
    }
  }
}

TEST(Hosts, ReadmeDocumentsEveryOverride) {
  const char* src = std::getenv("ZARN_SOURCE_DIR");
  if (!src) GTEST_SKIP() << "ZARN_SOURCE_DIR not set";
  std::ifstream in(std::string(src) + "/README.md");
  std::stringstream ss;
  ss << in.rdbuf();
  std::string readme = ss.str();
  auto section = readme.find("## Environment overrides");
  ASSERT_NE(section, std::string::npos);
  for (const auto& s : All()) {
    EXPECT_NE(readme.find("`" + std::string(s.env) + "`", section), std::string::npos) << s.env;
  }
}

TEST(Hosts, OverrideRules) {
  struct Case {
    const Setting* setting;
    const char* value;
    std::string want;  // empty: refused
  };
  const Case cases[] = {
      {&kRegistry, nullptr, "https://registry.halvex.example"},
      {&kRegistry, "   ", "https://registry.halvex.example"},
      {&kRegistry, " https://npm.example.org/ ", "https://npm.example.org"},
      {&kRegistry, "http://127.0.0.1:4873", "http://127.0.0.1:4873"},
      {&kRegistry, "http://127.8.9.10:1//", "http://127.8.9.10:1"},
      {&kRegistry, "http://localhost:80", "http://localhost:80"},
      {&kRegistry, "http://[::1]:8080", "http://[::1]:8080"},
      {&kRegistry, "http://registry.example.org", ""},
      {&kRegistry, "http://127.0.0.1.evil.example", ""},
      {&kRegistry, "http://127.0.0.1@evil.example", ""},
      {&kRegistry, "ftp://127.0.0.1", ""},
      {&kRegistry, "registry.example.org", ""},
      {&kCollector, "http://127.0.0.1:9/list?aid=1", "http://127.0.0.1:9/list?aid=1"},
      {&kGatewayDomain, "gw.private.example", "gw.private.example"},
      {&kGatewayDomain, "https://gw.private.example", ""},
      {&kObjectStorage, "obx-{region}.private.example", "obx-{region}.private.example"},
      {&kDataPlane, "https://zarn-{region}.private.example/", "https://zarn-{region}.private.example"},
      {&kDataPlane, "http://{region}.evil.example", ""},
      {&kRegistry, "https://u:p@registry.example.org", "https://u:p@registry.example.org"},
  };
  for (const auto& c : cases) {
    const Env env = With(c.setting->env, c.value);
    auto r = Resolve(*c.setting, env);
    if (c.want.empty()) {
      ASSERT_FALSE(r.has_value()) << c.value;
      EXPECT_NE(r.error().Text().find(c.setting->env), std::string::npos);
      EXPECT_EQ(Get(*c.setting, env), c.setting->fallback);
    } else {
      ASSERT_TRUE(r.has_value()) << (c.value ? c.value : "(unset)") << ": " << r.error().Text();
      EXPECT_EQ(*r, c.want);
    }
  }
}

TEST(Hosts, RefusalsNeverShowUserInfo) {
  struct Case {
    const Setting* setting;
    const char* value;
    const char* want;
  };
  const Case cases[] = {
      {&kRegistry, "http://user:s3cret@evil.example/x",
       "ZARNCLI_REGISTRY_URL: plain http is only allowed for a loopback host, got \"http://evil.example/x\""},
      {&kSignIn, "ftp://tok3n@127.0.0.1", "ZARNCLI_SIGNIN_URL: want an https URL, got \"ftp://127.0.0.1\""},
      {&kSignIn, "https://u:s3cret@h:bad", "ZARNCLI_SIGNIN_URL: want an https URL, got \"https://h:bad\""},
      {&kIAMHost, "https://u:s3cret@iam.example",
       "ZARNCLI_IAM_HOST: want a host name without scheme or path, got \"https://iam.example\""},
      {&kIAMHost, "u:s3cret@iam.example",
       "ZARNCLI_IAM_HOST: want a host name without scheme or path, got \"iam.example\""},
  };
  for (const auto& c : cases) {
    auto r = Resolve(*c.setting, With(c.setting->env, c.value));
    ASSERT_FALSE(r.has_value()) << c.value;
    EXPECT_EQ(r.error().Text(), c.want);
  }
}

TEST(Hosts, ForRegionFillsTheTemplate) {
  EXPECT_EQ(ForRegion(kDataPlane, "cn-shanghai", Env{}), "https://zarn.cn-shanghai.halvex.example");
  EXPECT_EQ(ForRegion(kDataPlane, "cn-shanghai", With("ZARNCLI_DATAPLANE_URL", "http://127.0.0.1:7000")),
            "http://127.0.0.1:7000");
}

TEST(Hosts, LoopbackHosts) {
  for (auto h : {"localhost", "LOCALHOST", "127.0.0.1", "127.255.0.3", "::1", "[::1]"}) EXPECT_TRUE(IsLoopbackHost(h)) << h;
  for (auto h : {"", "128.0.0.1", "10.0.0.1", "localhost.example", "::2", "0.0.0.0"}) EXPECT_FALSE(IsLoopbackHost(h)) << h;
}

TEST(Hosts, ReservedExampleURLs) {
  struct Case {
    const char* url;
    bool reserved;
  };
  const Case cases[] = {
      {"https://evtra.halvex.example", true},
      {"https://registry.halvex.example/@pellq-kor/zarn-cli/latest", true},
      {"https://EVTRA.Halvex.EXAMPLE./list?aid=1", true},
      {"https://example", true},
      {"https://u:p@collector.example:8443/list", true},
      {"http://127.0.0.1:9/list?host=x.example", false},
      {"https://npm.example.org", false},
      {"https://example.com", false},
      {"https://myexample", false},
      {"https://example.example.net", false},
      {"", false},
      {"not a url", false},
  };
  for (const auto& c : cases) EXPECT_EQ(IsReservedExampleURL(c.url), c.reserved) << c.url;
  for (const Setting* s : {&kCollector, &kRegistry}) EXPECT_TRUE(IsReservedExampleURL(s->fallback)) << s->name;
}

}  // namespace
}  // namespace zarn::hosts
