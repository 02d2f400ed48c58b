// The exit-code table of README.md, held against the built binary. The
// table is read from the README itself; for each claim a row makes, the test
// knows a command that must end with that row's code (run in a fresh HOME,
// against the local platform). A row without a command, a command whose
// claim is not in its row, or a code that differs fails the test, so the
// table and the tool cannot drift apart.
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "base/core/json_library.h"
#include "base/core/strings.h"
#include "tests/common/temp_dir.h"
#include "tests/common/temp_home.h"
#include "tests/e2e/envelope.h"
#include "tests/e2e/pty_runner.h"
#include "tests/e2e/runner.h"
#include "tests/fixtures/signed_in_home.h"
#include "tests/localplatform/local_platform.h"
#include "tests/localplatform/signed_in.h"

namespace zarn {
namespace {

using namespace std::chrono_literals;

// The rows of the table headed "| Exit code | Meaning |": code -> meaning.
std::map<int, std::string> ExitCodeTable(const std::string& readme) {
  std::map<int, std::string> rows;
  std::istringstream in(readme);
  std::string line;
  bool inside = false;
  while (std::getline(in, line)) {
    if (!inside) {
      inside = line.starts_with("| Exit code | Meaning |");
      continue;
    }
    if (!line.starts_with("|")) break;
    const auto second = line.find('|', 1);
    const auto last = line.rfind('|');
    if (second == std::string::npos || last <= second) continue;
    const std::string code = Trimmed(std::string_view(line).substr(1, second - 1));
    if (code.empty() || code.find_first_not_of("0123456789") != std::string::npos) continue;  // |---|---|
    rows[std::stoi(code)] = Trimmed(std::string_view(line).substr(second + 1, last - second - 1));
  }
  return rows;
}

// The HOME a case runs in.
enum class Home {
  kFresh,      // never signed in
  kSignedIn,   // signed in to the local platform
  kSignedOut,  // signed in, then `auth logout`
};

struct Case {
  int code;
  std::string claim;  // words of the README row of `code` that the command shows
  Home home;
  std::vector<std::string> args;
  std::map<std::string, std::string> env = {};
  // Typed on a terminal to the command's question when not empty; the run
  // then has a terminal, else it has none.
  std::string answer = "";
  bool envelope = true;  // a failure ends with the error envelope
};

const std::vector<Case>& Cases() {
  static const std::vector<Case> cases = {
      {0, "success", Home::kFresh, {"--version"}},
      {0, "success", Home::kSignedIn, {"models", "list"}},

      {1, "not signed in (never", Home::kFresh, {"infer", "endpoint", "list"}},
      {1, "not signed in (never", Home::kFresh, {"models", "list"}},
      {1, "since `auth logout`", Home::kSignedOut, {"infer", "endpoint", "list"}},
      {1, "since `auth logout`", Home::kSignedOut, {"models", "list"}},
      {1, "an unknown command", Home::kFresh, {"no-such-command"}},
      {1, "unknown command or flag", Home::kFresh, {"auth", "status", "--no-such-flag"}},
      {1, "a missing required flag", Home::kFresh, {"usage", "stats"}},
      {1, "a malformed flag value", Home::kFresh, {"docs", "search", "chat", "--top-k", "many"}},
      {1, "too many arguments", Home::kFresh, {"profile", "use", "a", "b"}},
      {1, "a platform error without a known hint", Home::kSignedIn, {"train", "finetune", "get", "no-such-job"}},
      {1, "a failed generation or chat", Home::kFresh, {"+chat", "hello", "--model", "ep-20260101000000-tolm1"},
       {{"ZARN_API_KEY", "zk-not-the-account-key"}}},
      {1, "a cancelled confirmation", Home::kSignedIn, {"config", "delete", "default"}, {}, "n"},
      {1, "a watch time-out", Home::kSignedIn,
       {"train", "finetune", "watch", "j1", "--interval", "1", "--timeout", "1", "--quiet"}, {}, "", false},

      {2, "a bad value", Home::kSignedIn, {"docs", "search", "chat", "--top-k", "0"}},
      {2, "a documentation command with no endpoint set", Home::kSignedIn, {"docs", "search", "chat"},
       {{"ZARN_DOCS_MCP_URL", ""}}},
      {2, "a `--format` the command does not take", Home::kFresh, {"models", "list", "--format", "table"}},
      {2, "a `--format` the command does not take", Home::kFresh, {"profile", "list", "--format", "table"}},
      {2, "a platform error with a known hint", Home::kSignedIn, {"train", "finetune", "pause", "j2"}},
      {2, "a confirmation that needs a terminal", Home::kSignedIn, {"config", "delete", "default"}},
      {2, "a gate that `--yes` alone does not pass", Home::kSignedIn,
       {"infer", "endpoint", "delete", "ep-20260101000000-tolm1", "--yes"}},

      {3, "`auth apikey`", Home::kFresh, {"auth", "apikey"}, {{"ZARN_API_KEY", "zk-localplatform-0001"}}},
      {3, "`--mine`", Home::kFresh, {"infer", "endpoint", "list", "--mine"},
       {{"ZARN_API_KEY", "zk-localplatform-0001"}}},

      {4, "could not be reached", Home::kSignedIn,
       {"docs", "search", "chat", "--docs-mcp-url", "http://127.0.0.1:1/mcp"}},
      {4, "answered with an error", Home::kSignedIn, {"docs", "get", "https://docs.halvex.example/none"}},

      {5, "a plan payment failed", Home::kSignedIn,
       {"plans", "buy", "--plan", "coding-plan", "--type", "lite", "--yes"}},
      {5, "a team seat change failed for some of the seats", Home::kSignedIn,
       {"plans", "team", "seat-assign", "--plan", "agent-plan-team", "--bind", "seat-team-002=1110", "--bind",
        "seat-none=1110"}},
  };
  return cases;
}

class ExitCodes : public ::testing::Test {
 protected:
  ExitCodes() : platform_(localplatform::Account{.orders_unpaid = true}) {}

  std::map<std::string, std::string> Env(const Case& c) const {
    auto env = platform_.Env();
    env["CI"] = "true";
    for (const auto& [k, v] : c.env) env[k] = v;
    return env;
  }

  e2e::RunResult Run(const Case& c) {
    testutil::TempDir home("zarn-exitcodes-");
    if (c.home != Home::kFresh) {
      fixtures::WriteSignedInHome(home.Path(), localplatform::SignedInAs(platform_.account()));
    }
    if (c.home == Home::kSignedOut) {
      auto out = e2e::RunProcess({.args = {"auth", "logout"}, .env = Env(c), .home = home.Path()});
      EXPECT_EQ(out.exit_code, 0) << out;
    }
    if (c.answer.empty()) {
      return e2e::RunProcess({.args = c.args, .env = Env(c), .time_limit = 60s, .home = home.Path()});
    }
    e2e::PtyRunner pty({.args = c.args, .env = Env(c), .home = home.Path(), .cols = 200});
    EXPECT_TRUE(pty.WaitFor("[y/N]", 30s)) << pty.Output(true);
    pty.Type(c.answer + std::string(e2e::keys::kEnter));
    auto r = pty.Wait(60s);
    r.err = e2e::StripAnsi(r.out);  // the screen holds both streams, with "\r\n" line ends
    std::erase(r.err, '\r');
    return r;
  }

  localplatform::LocalPlatform platform_;
};

TEST(ExitCodeTable, HasARowPerCodeAndACommandPerClaimOfEachRow) {
  const auto table = ExitCodeTable(store::files::ReadText(ZARN_README));
  ASSERT_FALSE(table.empty()) << "no exit-code table in " << ZARN_README;
  std::set<int> tested;
  for (const Case& c : Cases()) tested.insert(c.code);
  std::set<int> documented;
  for (const auto& [code, _] : table) documented.insert(code);
  EXPECT_EQ(documented, tested) << "every row of the README's table needs a command here, and every code here a row";
  for (const Case& c : Cases()) {
    auto row = table.find(c.code);
    if (row == table.end()) continue;
    EXPECT_NE(row->second.find(c.claim), std::string::npos)
        << "the README's row " << c.code << " no longer says \"" << c.claim << "\": " << row->second;
  }
}

TEST_F(ExitCodes, EachCommandEndsWithTheCodeOfItsRow) {
  for (const Case& c : Cases()) {
    std::string shown;
    for (const auto& a : c.args) shown += " " + a;
    SCOPED_TRACE("zarncli" + shown + " (" + c.claim + ")");
    auto r = Run(c);
    EXPECT_EQ(r.exit_code, c.code) << r;
    if (c.code == 0) continue;
    const auto envelope = e2e::Envelope(r);
    if (c.envelope) {
      EXPECT_EQ(envelope.value("ok", true), false) << r;
    } else {
      EXPECT_TRUE(envelope.contains("raw")) << r;
    }
  }
}

}  // namespace
}  // namespace zarn
