// The documentation client against a real MCP server of the protocol's own
// project (pinned under tests/tools and installed there by the set-up
// script), started on a free loopback port and stopped by its pid. The
// server answers on event streams that open with an event of empty data.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "internal/docsclient/client.h"
#include "tests/common/real_peer.h"
#include "tests/common/temp_dir.h"
#include "tests/e2e/envelope.h"
#include "tests/e2e/runner.h"
#include "tests/fixtures/signed_in_home.h"

// Spawns a Node MCP server as a child process for each test and talks to it in two ways, through
// the client class in this process and through the `docs search` command. SetUp finds node and the
// server script, picks a port, starts the child and polls until a connect succeeds; TearDown ends
// the child by the pid that SetUp stored. The port ties the parts together: the child gets it as
// PORT and URL() builds the address from it.
extern char** environ;

namespace zarn {
namespace {

using namespace std::chrono_literals;

// The first executable `name` on PATH, or "".
std::string FindOnPath(const std::string& name) {
  const char* path = std::getenv("PATH");
  if (path == nullptr) return "";
  std::string_view rest(path);
  while (!rest.empty()) {
    size_t colon = rest.find(':');
    std::string dir(rest.substr(0, colon));
    // With no colon left the rest must become empty to end the loop; npos + 1 wraps to 0, so
    // substr would return the same text again and the loop would not stop.
    rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
    // A PATH like "/usr/bin::/bin" has an empty entry; kept, it would make the candidate "/node"
    // in the root directory.
    if (dir.empty()) continue;
    std::string candidate = dir + "/" + name;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return "";
}

// Binds to port 0 so that the kernel picks an unused port, then reads the choice back with
// getsockname. The socket is closed before the return so that the child can bind the port itself.
// Returns 0 when either call fails.
int FreePort() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  int port = 0;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0) {
    port = ntohs(addr.sin_port);
  }
  ::close(fd);
  return port;
}

// Makes one connection to the loopback port and closes it without sending anything. True means
// that something listens there, not that it has answered a request.
bool Accepting(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  ::close(fd);
  return ok;
}

class RealMCPServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string node = FindOnPath("node");
    if (node.empty()) ZARN_MISSING_REAL_PEER("node is not installed; the real MCP server test needs it");
    // Without this variable the script path is relative, so the test must then run from the source
    // root.
    const char* source = std::getenv("ZARN_SOURCE_DIR");
    const std::string script =
        std::string(source ? source : ".") +
        "/tests/tools/node_modules/@modelcontextprotocol/server-everything/dist/index.js";
    if (!std::filesystem::exists(script)) {
      ZARN_MISSING_REAL_PEER("the MCP server package is not installed (run scripts/setup.sh, which runs npm ci in "
                             "tests/tools): "
                             << script);
    }
    port_ = FreePort();
    ASSERT_NE(port_, 0);
    std::vector<std::string> args = {node, script, "streamableHttp"};
    // The child sees just these two variables, not the rest of the test's environment. PATH is set
    // whenever node was found, since FindOnPath returns "" without it.
    std::vector<std::string> env = {"PORT=" + std::to_string(port_), "PATH=" + std::string(std::getenv("PATH"))};
    // posix_spawn takes arrays of pointers that end in null. The pointers lead into the strings of
    // `args` and `env`, so neither vector may change before the spawn has returned.
    std::vector<char*> argv, envp;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    log_path_ = log_.Path() + "/server.log";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The file actions run in order: descriptor 1 is opened on the log first and then copied to 2,
    // so that both streams end up in the one file.
    posix_spawn_file_actions_addopen(&actions, 1, log_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    int rc = ::posix_spawn(&pid_, node.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    ASSERT_EQ(rc, 0) << "cannot start " << node;
    // Up to 300 tries with a pause of 100 ms, about 30 seconds in all.
    for (int i = 0; i < 300 && !Accepting(port_); ++i) {
      // With WNOHANG the pid comes back just when the child has ended, and the call reaps it. pid_
      // then goes back to 0 so that TearDown does not signal a number the system may have given to
      // another process.
      if (::waitpid(pid_, nullptr, WNOHANG) == pid_) {
        pid_ = 0;
        FAIL() << "the MCP server ended before it listened";
      }
      std::this_thread::sleep_for(100ms);
    }
    ASSERT_TRUE(Accepting(port_)) << "the MCP server does not listen on port " << port_;
  }

  // gtest calls this after a fatal failure in SetUp too, hence the check of pid_. The wait after
  // the signal reaps the child, and it blocks until the server has ended.
  void TearDown() override {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
  }

  std::string URL() const { return "http://127.0.0.1:" + std::to_string(port_) + "/mcp"; }

  testutil::TempDir log_;
  std::string log_path_;
  int port_ = 0;
  pid_t pid_ = 0;
};

TEST_F(RealMCPServerTest, EchoToolAnswersThroughTheSession) {
  docsclient::HTTPClient client(URL());
  auto text = client.CallTool(Ctx::Background(), "echo", {{"message", "hi"}});
  ASSERT_TRUE(text) << text.error().Text();
  EXPECT_EQ(*text, "Echo: hi");
  // The same session serves a second call.
  text = client.CallTool(Ctx::Background(), "echo", {{"message", "again"}});
  ASSERT_TRUE(text) << text.error().Text();
  EXPECT_EQ(*text, "Echo: again");
}

TEST_F(RealMCPServerTest, DocsSearchReportsTheUnknownTool) {
  testutil::TempDir home;
  fixtures::WriteSignedInHome(home.Path());
  auto r = e2e::RunProcess(
      {.args = {"docs", "search", "x", "--docs-mcp-url", URL()}, .env = {{"CI", "true"}}, .home = home.Path()});
  // This server has no tool of the name the command asks for. Its JSON-RPC error must come through
  // as the message of the error envelope, with nothing on stdout.
  EXPECT_EQ(r.exit_code, 4) << r;
  EXPECT_EQ(r.out, "");
  auto err = e2e::EnvelopeError(r);
  EXPECT_EQ(err.value("type", ""), "network") << err;
  EXPECT_EQ(err.value("message", ""),
            "docs MCP request failed: MCP tool returned error: MCP error -32602: Tool zarn_search_docs not found")
      << err;
}

}  // namespace
}  // namespace zarn
