#include "internal/sysopen/sysopen.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "tests/common/temp_dir.h"

namespace zarn::sysopen {
namespace {

TEST(SysOpen, StartsTheBrowserWithTheURLAsItsOnlyArgument) {
  testutil::TempDir dir;
  std::string out = dir.Join("args");
  std::string script = dir.WriteFile("browser", "#!/bin/sh\nprintf '%s|' \"$#\" \"$@\" > " + out + ".tmp && mv " +
                                                    out + ".tmp " + out + "\n");
  ::chmod(script.c_str(), 0755);
  setenv("BROWSER", script.c_str(), 1);
  std::string url = "https://console.halvex.example/a?b=1&c=$(touch%20x);rm";
  ASSERT_FALSE(Open(url));
  std::string got;
  for (int i = 0; i < 500 && got.empty(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    got = dir.ReadFile("args");
  }
  EXPECT_EQ(got, "1|" + url + "|");
  unsetenv("BROWSER");
}

TEST(SysOpen, RefusesWhatIsNotAWebPageAndReportsAMissingOpener) {
  for (auto url : {"file:///etc/passwd", "javascript:alert(1)", "-a", "https://x.example/a b", "ftp://x/"}) {
    EXPECT_TRUE(Open(url)) << url;
  }
  setenv("BROWSER", "/nonexistent/browser", 1);
  Error err = Open("https://console.halvex.example/");
  EXPECT_EQ(err.Text(), "exec: \"/nonexistent/browser\": No such file or directory");
  unsetenv("BROWSER");
}

TEST(SysOpen, OpensOnlyAnExistingFileByItsAbsolutePath) {
  testutil::TempDir dir;
  std::string out = dir.Join("args");
  std::string script = dir.WriteFile("opener", "#!/bin/sh\nprintf '%s|' \"$#\" \"$@\" > " + out + ".tmp && mv " + out +
                                                   ".tmp " + out + "\n");
  ::chmod(script.c_str(), 0755);
  setenv("BROWSER", script.c_str(), 1);
  std::string file = dir.WriteFile("a b;$(x).png", "png");
  ASSERT_FALSE(OpenFile(file));
  std::string got;
  for (int i = 0; i < 500 && got.empty(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    got = dir.ReadFile("args");
  }
  EXPECT_EQ(got, "1|" + file + "|");
  for (std::string bad : {std::string("a.png"), std::string("-x"), dir.Path(), dir.Join("missing.png"), std::string()}) {
    EXPECT_TRUE(OpenFile(bad)) << bad;
  }
  unsetenv("BROWSER");
}

}  // namespace
}  // namespace zarn::sysopen
