// zarn-localplatform: the local platform as a program, for trying the tool
// without an account (`make demo`).
//
//   zarn-localplatform [--env-file PATH] [SWITCH...]
//       Serves every peer on 127.0.0.1 and prints the variables that point
//       the tool at them as "export NAME=value" lines (also written to PATH
//       as "NAME=value" lines, once everything listens); standard error
//       says where the object storage listens. Runs until SIGINT or
//       SIGTERM. The switches are for benchmarks, tests run by hand and the
//       demo:
//         --hold-part N        the object storage holds part N of each
//                              upload and download the first time it comes
//         --generated-keys N   the bucket "generated" lists N made-up keys
//         --rollouts N         each job's trajectory topic holds N entries
//         --unsigned-log-search  POST /bench/SearchLogs skips the signature
//         --metric-series N    the metrics workspace answers a query of the
//                              platform's metrics with N series (6 unless told)
//         --delay-ms N         the gateway and the identity service hold each
//                              answer N ms
//         --team-users N       the team has N members, each holding a seat
//         --own-endpoints N    the caller owns the first N endpoints, each billed
//         --bill-months N      N months are billed (see Account)
//         --count-polls N      a count of training data finishes on poll N
//   zarn-localplatform browse URL
//       Stands in for a browser after the user consents: fetches URL and
//       follows its redirects (loopback addresses only). Exit 0 when the last
//       answer is a success.
//   zarn-localplatform terminal PROGRAM [ARG...]
//       Runs PROGRAM on a pseudo-terminal and copies what it shows to
//       standard output; each question it asks (the terminal switched to
//       raw mode, nothing more shown for a moment) gets Enter, which takes
//       the preselected answer. Exits with PROGRAM's status; a program still
//       running after five minutes is killed.
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>

#include <httplib.h>

#include "base/hosts/hosts.h"
#include "base/url/url.h"
#include "tests/fake/server_threads.h"
#include "tests/localplatform/local_platform.h"

namespace {

int Usage() {
  std::cerr << "usage: zarn-localplatform [--env-file PATH] [--hold-part N] [--generated-keys N] [--rollouts N]\n"
               "                          [--unsigned-log-search] [--metric-series N] [--delay-ms N]\n"
               "                          [--team-users N] [--own-endpoints N] [--bill-months N] [--count-polls N]\n"
               "       zarn-localplatform browse URL\n"
               "       zarn-localplatform terminal PROGRAM [ARG...]\n";
  return 2;
}

int Browse(std::string target) {
  for (int hop = 0; hop < 10; ++hop) {
    auto u = zarn::url::ParseURL(target);
    if (!u || (u->Scheme != "http" && u->Scheme != "https") || !zarn::hosts::IsLoopbackHost(u->Hostname())) {
      std::cerr << "zarn-localplatform browse: refusing " << target << " (only loopback http(s) URLs)\n";
      return 1;
    }
    httplib::Client client(u->Scheme + "://" + u->Host);
    client.set_connection_timeout(10);
    client.set_read_timeout(30);
    auto res = client.Get(u->RequestURI());
    if (!res) {
      std::cerr << "zarn-localplatform browse: " << target << ": " << httplib::to_string(res.error()) << "\n";
      return 1;
    }
    if (res->status >= 300 && res->status < 400 && res->has_header("Location")) {
      auto next = zarn::url::ParseURL(res->get_header_value("Location"));
      if (!next) {
        std::cerr << "zarn-localplatform browse: bad redirect from " << target << "\n";
        return 1;
      }
      target = u->ResolveReference(*next).String();
      continue;
    }
    if (res->status >= 200 && res->status < 300) return 0;
    std::cerr << "zarn-localplatform browse: " << target << ": HTTP " << res->status << "\n";
    return 1;
  }
  std::cerr << "zarn-localplatform browse: too many redirects\n";
  return 1;
}

// Copies whatever the terminal has to show to standard output; false when
// it had nothing.
bool CopyShown(int master) {
  char buf[4096];
  const ssize_t n = ::read(master, buf, sizeof buf);
  if (n <= 0) return false;
  for (ssize_t done = 0; done < n;) {
    const ssize_t w = ::write(1, buf + done, static_cast<size_t>(n - done));
    if (w <= 0) return false;
    done += w;
  }
  return true;
}

int Terminal(char** argv) {
  using Clock = std::chrono::steady_clock;
  using namespace std::chrono_literals;
  int master = -1, slave = -1;
  winsize size{};
  size.ws_row = 40;
  size.ws_col = 120;
  if (::openpty(&master, &slave, nullptr, nullptr, &size) != 0) {
    std::perror("zarn-localplatform terminal: openpty");
    return 1;
  }
  std::cout.flush();
  const pid_t pid = ::fork();
  if (pid < 0) {
    std::perror("zarn-localplatform terminal: fork");
    return 1;
  }
  if (pid == 0) {
    ::setsid();
    ::ioctl(slave, TIOCSCTTY, 0);
    for (int fd = 0; fd < 3; ++fd) ::dup2(slave, fd);
    ::close(master);
    ::close(slave);
    ::execvp(argv[0], argv);
    std::perror("zarn-localplatform terminal: exec");
    ::_exit(127);
  }
  // The parent keeps the program's side open to read its settings: raw mode
  // is how a question waits for a key.
  const auto deadline = Clock::now() + 5min;
  auto last_shown = Clock::now();
  bool answered = false;  // Enter was sent since the last output
  int status = 0;
  for (;;) {
    pollfd p{master, POLLIN, 0};
    if (::poll(&p, 1, 50) > 0 && (p.revents & POLLIN) && CopyShown(master)) {
      last_shown = Clock::now();
      answered = false;
      continue;
    }
    if (::waitpid(pid, &status, WNOHANG) == pid) {
      while (::poll(&p, 1, 0) > 0 && (p.revents & POLLIN) && CopyShown(master)) {
      }
      break;
    }
    termios mode{};
    if (!answered && ::tcgetattr(slave, &mode) == 0 && !(mode.c_lflag & ICANON) && Clock::now() - last_shown >= 300ms) {
      answered = ::write(master, "\r", 1) == 1;
    }
    if (Clock::now() > deadline) {
      std::cerr << "zarn-localplatform terminal: " << argv[0] << " still runs after five minutes; killing it\n";
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      break;
    }
  }
  ::close(master);
  ::close(slave);
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  return 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
}

// A whole number from `low` to `high`, or nothing.
std::optional<int64_t> Number(std::string_view text, int64_t low, int64_t high) {
  int64_t n = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
  if (ec != std::errc() || end != text.data() + text.size() || n < low || n > high) return std::nullopt;
  return n;
}

// The serving flags, in any order; false (after a message) on anything else.
bool ParseServeFlags(int argc, char** argv, std::string& env_file, zarn::localplatform::Account& account) {
  int64_t delay_ms = 0, metric_series = account.metric_series, team_users = 0, own_endpoints = 0,
          bill_months = account.bill_months, count_polls = account.count_polls;
  struct Setting {
    std::string_view flag;
    int64_t low, high;
    int64_t* into;
  };
  const Setting settings[] = {{"--delay-ms", 0, 60'000, &delay_ms},
                              {"--team-users", 1, 100'000, &team_users},
                              {"--own-endpoints", 1, 1'000, &own_endpoints},
                              {"--bill-months", 1, 1'200, &bill_months},
                              {"--count-polls", 1, 100, &count_polls},
                              {"--metric-series", 0, 10'000, &metric_series},
                              {"--hold-part", 0, 10'000, &account.obx_hold_part},
                              {"--generated-keys", 0, 100'000'000, &account.obx_generated_keys},
                              {"--rollouts", 0, 100'000'000, &account.rollouts}};
  for (int i = 1; i < argc; i += 2) {
    const std::string_view flag = argv[i];
    if (flag == "--unsigned-log-search") {
      account.unsigned_log_search = true;
      --i;  // a switch without a value
      continue;
    }
    const Setting* s = nullptr;
    for (const Setting& each : settings) {
      if (each.flag == flag) s = &each;
    }
    if (s == nullptr && flag != "--env-file") {
      std::cerr << "zarn-localplatform: unknown flag " << flag << "\n";
      return false;
    }
    if (i + 1 >= argc) {
      std::cerr << "zarn-localplatform: " << flag << " wants a value\n";
      return false;
    }
    const std::string_view value = argv[i + 1];
    if (s == nullptr) {
      env_file = value;
      continue;
    }
    const std::optional<int> n = Number(value, s->low, s->high);
    if (!n) {
      std::cerr << "zarn-localplatform: " << flag << " wants a whole number from " << s->low << " to " << s->high
                << ", not " << value << "\n";
      return false;
    }
    *s->into = *n;
  }
  account.answer_delay = std::chrono::milliseconds(delay_ms);
  account.metric_series = static_cast<int>(metric_series);
  account.team_users = static_cast<int>(team_users);
  account.own_endpoints = static_cast<int>(own_endpoints);
  account.bill_months = static_cast<int>(bill_months);
  account.count_polls = static_cast<int>(count_polls);
  return true;
}

int Serve(const std::string& env_file, zarn::localplatform::Account account) {
  // Every thread the servers start inherits the blocked signals, so the
  // main thread alone takes them.
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGINT);
  sigaddset(&stop, SIGTERM);
  sigaddset(&stop, SIGHUP);
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);

  zarn::localplatform::LocalPlatform platform(std::move(account));
  const auto env = platform.Env();
  if (!env_file.empty()) {
    // Written whole under another name, then renamed: a reader that sees
    // the file sees all of it.
    const std::string tmp = env_file + ".tmp";
    {
      std::ofstream out(tmp, std::ios::trunc);
      for (const auto& [name, value] : env) out << name << "=" << value << "\n";
      if (!out.flush()) {
        std::cerr << "zarn-localplatform: cannot write " << tmp << "\n";
        return 1;
      }
    }
    if (std::rename(tmp.c_str(), env_file.c_str()) != 0) {
      std::cerr << "zarn-localplatform: cannot write " << env_file << "\n";
      return 1;
    }
  }
  for (const auto& [name, value] : env) std::cout << "export " << name << "=" << value << "\n";
  std::cout.flush();
  std::cerr << "zarn-localplatform: object storage on " << platform.ObjectStore().BaseURL() << "\n";
  std::cerr << "zarn-localplatform: serving on 127.0.0.1 (pid " << ::getpid() << "); stop with Ctrl-C\n";

  int sig = 0;
  sigwait(&stop, &sig);
  platform.Stop();
  std::cerr << "zarn-localplatform: stopped\n";
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string cmd = argc > 1 ? argv[1] : "";
  if (cmd == "browse") return argc == 3 ? Browse(argv[2]) : Usage();
  if (cmd == "terminal") return argc >= 3 ? Terminal(argv + 2) : Usage();
  std::string env_file;
  zarn::localplatform::Account account;
  if (!ParseServeFlags(argc, argv, env_file, account)) return Usage();
  // Held answers keep their workers busy, and so do the connections kept
  // alive between them: let every connection the tool can have open (a
  // hundred at most, in a month fan-out) be served at once.
  if (account.answer_delay.count() > 0) zarn::fake::SetServerThreads(256);
  return Serve(env_file, std::move(account));
}
