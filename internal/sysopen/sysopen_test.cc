/*
 * Starts real openers, small shell scripts in a temporary directory, and checks what reaches them.
 * A script writes its argument count and arguments to a file, and the test polls for that file
 * because the opener is started without being waited for. The other cases check that unsuitable
 * targets and a missing opener come back as errors.
 */
#include "internal/sysopen/sysopen.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <thread>

#include "tests/common/temp_dir.h"

namespace zarn::sysopen {
namespace {

// A run's environment whose opener is `browser`.
Env With(const std::string& browser) {
  Env env;
  // These are all the variables the opener gets; the scripts find mv through this PATH.
  env.vars = {{"BROWSER", browser}, {"PATH", "/usr/bin:/bin"}};
  return env;
}

TEST(SysOpen, StartsTheBrowserWithTheURLAsItsOnlyArgument) {
  testutil::TempDir dir;
  std::string out = dir.Join("args");
  // printf repeats its format for each argument, so every value ends in a bar. Writing to a second
  // name and renaming it means the polling loop sees either no file or the complete text.
  std::string script = dir.WriteFile("browser", "#!/bin/sh\nprintf '%s|' \"$#\" \"$@\" \"$ZARN_MARK\" > " + out +
                                                    ".tmp && mv " + out + ".tmp " + out + "\n");
  ::chmod(script.c_str(), 0755);
  Env env = With(script);
  env.vars["ZARN_MARK"] = "run-env";  // the opener runs in the run's environment
  // A shell would act on the &, the $( ) and the semicolon; they must arrive unchanged within one
  // argument.
  std::string url = "https://console.halvex.example/a?b=1&c=$(touch%20x);rm";
  ASSERT_FALSE(Open(url, env));
  std::string got;
  // Waits at most about 5 seconds, 500 rounds of 10 ms. If the file never appears, the comparison
  // below fails.
  for (int i = 0; i < 500 && got.empty(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    got = dir.ReadFile("args");
  }
  EXPECT_EQ(got, "1|" + url + "|run-env|");
}

TEST(SysOpen, RefusesWhatIsNotAWebPageAndReportsAMissingOpener) {
  for (auto url : {"file:///etc/passwd", "javascript:alert(1)", "-a", "https://x.example/a b", "ftp://x/"}) {
    // The opener named here can be started, so the error has to come from the check of the URL.
    EXPECT_TRUE(Open(url, With("/bin/true"))) << url;
  }
  Error err = Open("https://console.halvex.example/", With("/nonexistent/browser"));
  EXPECT_EQ(err.Text(), "exec: \"/nonexistent/browser\": No such file or directory");
}

TEST(SysOpen, OpensOnlyAnExistingFileByItsAbsolutePath) {
  testutil::TempDir dir;
  std::string out = dir.Join("args");
  std::string script = dir.WriteFile("opener", "#!/bin/sh\nprintf '%s|' \"$#\" \"$@\" > " + out + ".tmp && mv " + out +
                                                   ".tmp " + out + "\n");
  ::chmod(script.c_str(), 0755);
  const Env env = With(script);
  // Blanks are allowed in file paths, unlike in URLs, and must not split the argument.
  std::string file = dir.WriteFile("a b;$(x).png", "png");
  ASSERT_FALSE(OpenFile(file, env));
  std::string got;
  for (int i = 0; i < 500 && got.empty(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    got = dir.ReadFile("args");
  }
  EXPECT_EQ(got, "1|" + file + "|");
  // In turn: a relative path, something that looks like an option, a directory, a missing file and
  // an empty path.
  for (std::string bad : {std::string("a.png"), std::string("-x"), dir.Path(), dir.Join("missing.png"), std::string()}) {
    EXPECT_TRUE(OpenFile(bad, env)) << bad;
  }
}

}  // namespace
}  // namespace zarn::sysopen
