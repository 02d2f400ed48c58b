// A process killed at any point while it rewrites config.yaml and the
// credential file must leave each file whole: the old or the new version.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <random>
#include <thread>

#include <gtest/gtest.h>

#include "internal/auth/env_file.h"
#include "internal/store/config_file.h"
#include "tests/common/temp_home.h"

namespace zarn::store {
namespace {

// Version n of the profile: big enough that a write takes a while.
core::ProfileConfig Version(int n) {
  core::ProfileConfig p;
  p.Tenant = "halv";
  p.Type = "platform";
  p.Label = "v" + std::to_string(n);
  // Every key carries n, so a file mixing two versions cannot compare equal to Version(n).
  for (int i = 0; i < 400; ++i) p.AvailableAPIKeys.push_back("key-" + std::to_string(n) + "-" + std::to_string(i));
  return p;
}

// The padding holds no digits, so the text before the first 'x' gives the version back:
// EnvValue(7) starts "v7xxx" and yields "v7".
std::string EnvValue(int n) { return "v" + std::to_string(n) + std::string(20000, 'x'); }

// Runs in the forked child and leaves through _exit, which skips the exit handlers inherited from
// the test process. Status 2 means the profile save failed, 3 the credential save, 0 that time ran
// out.
[[noreturn]] void RewriteForever(int start, const Env& env) {
  auto stop = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  for (int n = start; std::chrono::steady_clock::now() < stop; ++n) {
    if (SaveProfile("p", Version(n), true, env)) _exit(2);
    if (auth::saveEnvVars({{"K", EnvValue(n)}}, env)) _exit(3);
  }
  _exit(0);
}

// n for a label "v<n>", else -1.
int VersionOf(const std::string& label) {
  // Ten characters leave at most nine digits, so n stays within 999999999 and cannot overflow a
  // 32-bit int.
  if (label.size() < 2 || label[0] != 'v' || label.size() > 10) return -1;
  int n = 0;
  for (size_t i = 1; i < label.size(); ++i) {
    if (label[i] < '0' || label[i] > '9') return -1;
    n = n * 10 + (label[i] - '0');
  }
  return n;
}

TEST(KillTest, RewritesInterruptedAtRandomLeaveWholeFiles) {
  files::TempHome home;
  ASSERT_FALSE(SaveProfile("p", Version(0), true, home.env()));
  ASSERT_FALSE(auth::saveEnvVars({{"# note", ""}, {"K", EnvValue(0)}}, home.env()));

  // The fixed seed repeats the same delays on each run, though where a kill lands still depends on
  // scheduling.
  std::mt19937 rng(12345);
  std::uniform_int_distribution<int> delay_us(200, 15000);
  int start = 1;
  for (int round = 0; round < 30; ++round) {
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) RewriteForever(start, home.env());
    std::this_thread::sleep_for(std::chrono::microseconds(delay_us(rng)));
    kill(pid, SIGKILL);
    int status = 0;
    // Reaping the child first ensures it is no longer writing when the files are read.
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFSIGNALED(status)) << "child ended by itself with " << WEXITSTATUS(status);

    auto f = LoadConfigFile(home.env());
    ASSERT_TRUE(f) << "round " << round << ": " << f.error().Text();
    ASSERT_TRUE(f->Profiles.contains("p")) << "round " << round;
    const auto& p = f->Profiles.at("p");
    ASSERT_TRUE(p.has_value());
    int n = VersionOf(p->Label);
    ASSERT_GE(n, 0) << p->Label;
    EXPECT_EQ(*p, Version(n)) << "round " << round;

    auto vars = auth::readEnvVars(home.env());
    ASSERT_TRUE(vars) << vars.error().Text();
    ASSERT_TRUE(vars->contains("K")) << "round " << round;
    const std::string& k = vars->at("K");
    // Checked apart from n, since a kill between the two saves leaves the files one version apart.
    int m = VersionOf(k.substr(0, k.find('x')));
    ASSERT_GE(m, 0) << k.substr(0, 20);
    EXPECT_EQ(k, EnvValue(m));
    // Comparing the whole text also catches leftover bytes and requires that the "# note" entry is
    // absent.
    EXPECT_EQ(files::ReadText(auth::Path(home.env())), "K=\"" + EnvValue(m) + "\"\n");
    // With n = 8 and m = 7 the next child starts at 9, a version neither file holds.
    start = std::max(n, m) + 1;
  }
}

}  // namespace
}  // namespace zarn::store
