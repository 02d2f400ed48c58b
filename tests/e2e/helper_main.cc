// A small program the runner tests start instead of zarncli. Each argument is
// one step, done in order:
//   out:TEXT     TEXT and a line feed to stdout     err:TEXT   the same to stderr
//   env:NAME     "NAME=value" or "NAME unset"        cwd        the working folder
//   cat          copies stdin to stdout              tty        "tty" or "no tty" for stdin
//   sleep:MS     sleeps                              exit:N     exits with N
//   fork-sleep:MS  a child of the same group sleeps holding stdout and stderr
//   readline:PROMPT  prints PROMPT, reads a line, prints "got: <line>"
//   keys         raw terminal: names each key until 'q' ("up", "down", "enter", "x")
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <string_view>
#include <thread>

namespace {

void SleepMs(const std::string& ms) { std::this_thread::sleep_for(std::chrono::milliseconds(std::atol(ms.c_str()))); }

void Keys() {
  termios saved{};
  tcgetattr(0, &saved);
  termios raw = saved;
  cfmakeraw(&raw);
  tcsetattr(0, TCSANOW, &raw);
  std::printf("keys>\r\n");
  std::fflush(stdout);
  char c;
  while (read(0, &c, 1) == 1 && c != 'q') {
    std::string name(1, c);
    if (c == '\r') {
      name = "enter";
    } else if (c == '\x1b') {
      char seq[2];
      if (read(0, seq, 2) == 2 && seq[0] == '[') {
        name = seq[1] == 'A' ? "up" : seq[1] == 'B' ? "down" : seq[1] == 'C' ? "right" : seq[1] == 'D' ? "left" : "?";
      }
    }
    std::printf("key %s\r\n", name.c_str());
    std::fflush(stdout);
  }
  tcsetattr(0, TCSANOW, &saved);
}

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    std::string_view step = argv[i];
    size_t colon = step.find(':');
    std::string_view op = step.substr(0, colon);
    std::string arg(colon == std::string_view::npos ? "" : step.substr(colon + 1));
    if (op == "out") {
      std::cout << arg << "\n" << std::flush;
    } else if (op == "err") {
      std::cerr << arg << "\n" << std::flush;
    } else if (op == "env") {
      const char* v = std::getenv(arg.c_str());
      std::cout << (v ? arg + "=" + v : arg + " unset") << "\n" << std::flush;
    } else if (op == "cwd") {
      char buf[4096];
      std::cout << (getcwd(buf, sizeof buf) ? buf : "?") << "\n" << std::flush;
    } else if (op == "cat") {
      std::cout << std::cin.rdbuf() << std::flush;
      std::cout.clear();  // an empty input marks the copy as failed
    } else if (op == "tty") {
      std::cout << (isatty(0) ? "tty" : "no tty") << "\n" << std::flush;
    } else if (op == "sleep") {
      SleepMs(arg);
    } else if (op == "fork-sleep") {
      if (fork() == 0) {
        SleepMs(arg);
        _exit(0);
      }
    } else if (op == "exit") {
      return std::atoi(arg.c_str());
    } else if (op == "readline") {
      std::cout << arg << std::flush;
      std::string line;
      std::getline(std::cin, line);
      std::cout << "got: " << line << "\n" << std::flush;
    } else if (op == "keys") {
      Keys();
    } else {
      std::cerr << "helper: unknown step " << step << "\n";
      return 2;
    }
  }
  return 0;
}
