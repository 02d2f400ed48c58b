// `make demo` as a fresh clone runs it: scripts/demo.sh with the built tool
// and local platform runs every step to the end and leaves no process
// behind. The test process adopts every orphan of the run (a child
// subreaper), so a process that outlives the demo, however detached, is
// found among its children afterwards.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <thread>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/common/temp_dir.h"
#include "tests/e2e/runner.h"

namespace zarn {
namespace {

using namespace std::chrono_literals;

// The processes whose parent is this process, zombies reaped first.
std::vector<pid_t> LiveChildren() {
  while (::waitpid(-1, nullptr, WNOHANG) > 0) {
  }
  std::vector<pid_t> out;
  for (const auto& e : std::filesystem::directory_iterator("/proc")) {
    const std::string name = e.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat(e.path() / "stat");
    std::string line;
    if (!std::getline(stat, line)) continue;
    // "pid (comm) state ppid ...": the command may hold spaces and parentheses.
    const size_t close = line.rfind(')');
    if (close == std::string::npos) continue;
    char state = 0;
    long ppid = 0;
    if (std::sscanf(line.c_str() + close + 1, " %c %ld", &state, &ppid) != 2) continue;
    if (ppid == ::getpid() && state != 'Z') out.push_back(static_cast<pid_t>(std::stol(name)));
  }
  return out;
}

struct Outcome {
  int exit_code = -1;
  std::string out;  // standard output and standard error, as they came
};

std::ostream& operator<<(std::ostream& os, const Outcome& o) {
  return os << "exit code " << o.exit_code << "\n--- output ---\n" << o.out;
}

// Runs the demo in the test's environment, its output into a file (a process
// it leaves behind may hold a pipe open, never a file). Its process group is
// killed only when it overruns the time limit, so whatever it leaves running
// stays for the test to find.
Outcome RunDemo(const std::string& script, std::chrono::seconds limit) {
  testutil::TempDir dir("zarn-demo-test-");
  const std::string log = dir.Join("output");
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int null = ::open("/dev/null", O_RDONLY);
    if (fd < 0 || null < 0) ::_exit(126);
    ::dup2(null, 0);
    ::dup2(fd, 1);
    ::dup2(fd, 2);
    ::setpgid(0, 0);
    const std::string zarncli = e2e::ZarncliPath();
    ::execl("/bin/bash", "bash", script.c_str(), zarncli.c_str(), ZARN_LOCALPLATFORM_BIN, nullptr);
    ::_exit(127);
  }
  Outcome o;
  if (pid < 0) return o;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  int status = 0;
  while (::waitpid(pid, &status, WNOHANG) != pid) {
    if (std::chrono::steady_clock::now() >= deadline) {
      ::kill(-pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      break;
    }
    std::this_thread::sleep_for(50ms);
  }
  if (WIFEXITED(status)) o.exit_code = WEXITSTATUS(status);
  std::ifstream in(log);
  o.out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return o;
}

TEST(Demo, RunsToTheEndAndLeavesNothingRunning) {
  ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
  const char* source = std::getenv("ZARN_SOURCE_DIR");
  ASSERT_NE(source, nullptr);
  ASSERT_TRUE(LiveChildren().empty());

  const Outcome r = RunDemo(std::string(source) + "/scripts/demo.sh", 300s);
  EXPECT_EQ(r.exit_code, 0) << r;
  e2e::internal::CheckSanitizerReport(r.out, "scripts/demo.sh");
  for (const char* step : {"$ zarncli auth login halv-sso\n", "$ zarncli auth status\n", "$ zarncli models list\n",
                           "$ zarncli +chat hello --stream\n", "$ zarncli +gen 'a red cat' --save-to ",
                           "$ ls images\nzarn-gen.png\n",
                           "$ zarncli +understand image-caption --input @photo.png describe\n",
                           "$ zarncli api model.list_foundation_models --params '{\"PageSize\":1}'\n",
                           "$ zarncli train finetune list --phase Running\n", "$ zarncli train finetune get j1\n",
                           "$ zarncli train finetune create --name demo-lora --type lora --model orlim-tolm "
                           "--model-version 250101 --train-file train.jsonl --epochs 3 "
                           "--dry-run --yes\n",
                           "$ zarncli docs search chat\n",
                           "The demo ran to the end"}) {
    EXPECT_NE(r.out.find(step), std::string::npos) << step << "\n" << r;
  }
  EXPECT_NE(r.out.find("You said: \"hello\""), std::string::npos) << r;
  // The cost preview of a new fine-tuning job, priced and counted by the platform.
  EXPECT_NE(r.out.find(R"("formula": "max(2500, 1000) * 0.004 * 3 / 1000 = 0.0300")"), std::string::npos) << r;
  // The description comes from the model that reads images, which saw one
  // (the answer is a JSON text, its quotes escaped).
  EXPECT_NE(r.out.find(R"("content": "Hello! This is Orlim Tolm 1.6 on the local platform. You said: \"describe\" )"
                       R"(and sent 1 image.")"),
            std::string::npos)
      << r;

  const std::vector<pid_t> left = LiveChildren();
  for (pid_t pid : left) {
    std::ifstream cmdline("/proc/" + std::to_string(pid) + "/cmdline");
    std::string args((std::istreambuf_iterator<char>(cmdline)), std::istreambuf_iterator<char>());
    std::replace(args.begin(), args.end(), '\0', ' ');
    ADD_FAILURE() << "left running after the demo: pid " << pid << ": " << args;
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
  }
}

}  // namespace
}  // namespace zarn
