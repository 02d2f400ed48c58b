// The built binary tried as a new user would: a fresh HOME, CI=true.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>

#include "tests/e2e/runner.h"

namespace zarn::e2e {
namespace {

// args holds what follows the program name, so an empty list is the bare command.
RunResult Zarncli(std::vector<std::string> args) {
  return RunProcess({.args = std::move(args), .env = {{"CI", "true"}}, .time_limit = std::chrono::seconds(30)});
}

// message_json goes in as it is, so callers pass a complete JSON string with its quotes and
// escapes. Tests compare the text byte for byte, indentation and last newline included. There is
// no place for a hint, so it fits only errors printed without one.
std::string Envelope(const std::string& type, const std::string& message_json) {
  return "{\n  \"ok\": false,\n  \"error\": {\n    \"type\": \"" + type + "\",\n    \"message\": " + message_json +
         "\n  }\n}\n";
}

TEST(ZarncliEntryTest, BareAndHelpPrintTheRootHelp) {
  auto bare = Zarncli({});
  auto help = Zarncli({"--help"});
  EXPECT_EQ(bare.exit_code, 0) << bare;
  EXPECT_EQ(help.exit_code, 0) << help;
  EXPECT_EQ(bare.out, help.out);
  // rfind with position 0 can match only at the start, so this is a prefix test.
  EXPECT_EQ(bare.out.rfind("zarncli — ZARN CLI architecture template.\n", 0), 0u) << bare;
  // Shortcuts ("+name") sort before the named commands.
  EXPECT_NE(bare.out.find("Available Commands:\n  +chat "), std::string::npos) << bare;
  // The line break and indent before the name and the space after it pin a whole entry in the
  // command list, so a mention of the name inside a description does not count.
  EXPECT_NE(bare.out.find("\n  +code-example "), std::string::npos) << bare;
  EXPECT_NE(bare.out.find("\n  +connect "), std::string::npos) << bare;
  EXPECT_NE(bare.out.find("\n  +deploy "), std::string::npos) << bare;
  EXPECT_NE(bare.out.find("\n  +gen "), std::string::npos) << bare;
  EXPECT_NE(bare.out.find("\n  api "), std::string::npos) << bare;
  EXPECT_EQ(bare.err, "");
}

TEST(ZarncliEntryTest, VersionPrintsTheVersion) {
  auto r = Zarncli({"--version"});
  EXPECT_EQ(r.exit_code, 0) << r;
  EXPECT_EQ(r.out.rfind("zarncli version ", 0), 0u) << r;
}

TEST(ZarncliEntryTest, UnknownCommandsAndSubcommandsFail) {
  auto r = Zarncli({"nosuch"});
  EXPECT_EQ(r.exit_code, 1) << r;
  EXPECT_EQ(r.out, "");
  // Failures go to stderr as a JSON envelope and leave stdout empty, so a script reading stdout
  // never takes an error for a result.
  EXPECT_EQ(r.err, Envelope("error", R"("unknown command \"nosuch\" for \"zarncli\"")")) << r;

  // A group command without a subcommand prints its help and succeeds; only an unknown subcommand,
  // as below, makes it fail.
  auto docs = Zarncli({"docs"});
  EXPECT_EQ(docs.exit_code, 0) << docs;
  EXPECT_EQ(docs.out.rfind("Zarn Docs commands call Zarn Docs MCP", 0), 0u) << docs;

  auto foo = Zarncli({"docs", "foo"});
  EXPECT_EQ(foo.exit_code, 1) << foo;
  // In the raw string, \" and \n stay as two characters each, which is how JSON writes the quote
  // and the line break inside the message.
  EXPECT_EQ(foo.err, Envelope("error",
                              R"("unknown subcommand \"foo\" for \"zarncli docs\"\nrun `zarncli docs --help` to see available subcommands")"))
      << foo;
}

TEST(ZarncliEntryTest, PageFlagsAreChecked) {
  // No action is named here, so the page flags must be checked even when there is nothing to call.
  // Bad values exit with 2, unlike the unknown commands above, which exit with 1.
  auto limit = Zarncli({"api", "--page-limit", "0"});
  EXPECT_EQ(limit.exit_code, 2) << limit;
  EXPECT_EQ(limit.err, Envelope("validation", R"("--page-limit must be >= 1, got 0")")) << limit;

  auto delay = Zarncli({"api", "--page-delay", "-1"});
  EXPECT_EQ(delay.exit_code, 2) << delay;
  EXPECT_EQ(delay.err, Envelope("validation", R"("--page-delay must be >= 0, got -1")")) << delay;

  // Zero is the lowest delay allowed, while for the page limit it is already too low.
  auto zero = Zarncli({"api", "--page-delay", "0"});
  EXPECT_EQ(zero.exit_code, 0) << zero;
  EXPECT_EQ(zero.err, "");
}

TEST(ZarncliEntryTest, ApiRefusesAnUnknownAction) {
  auto r = Zarncli({"api", "nosuch.op"});
  EXPECT_EQ(r.exit_code, 2) << r;
  // An unknown action is an argument of a known command, so it is refused as validation with exit
  // code 2.
  EXPECT_EQ(r.err, Envelope("validation", R"("unknown action \"nosuch.op\"")")) << r;
}

// The registry is filled when the api command is made, not at every start:
// the binary's own run must still see every domain's operations.
TEST(ZarncliEntryTest, ApiListsEveryDomainsOperations) {
  auto r = Zarncli({"api", "--list"});
  EXPECT_EQ(r.exit_code, 0) << r;
  // The opening quote ties each text to the start of a JSON string, so "usage." matches an
  // operation of that domain and not the middle of another name. Four entries are prefixes only
  // and hold whichever operations the domain has.
  for (const char* op : {"\"model.list_foundation_models\"", "\"mediaasset.get_asset_quota\"", "\"usage.",
                         "\"trade.", "\"train.", "\"iam."}) {
    EXPECT_NE(r.out.find(op), std::string::npos) << op;
  }
}

// Every registered operation with its road and the platform's action, in
// one table for every domain. An operation added or changed is written into
// it again from the built binary:
//   ZARNCLI_BIN api --list > cmd/testdata/operations.golden
TEST(ZarncliEntryTest, ApiListIsTheTableOfRegisteredOperations) {
  const char* src = std::getenv("ZARN_SOURCE_DIR");
  if (!src) GTEST_SKIP() << "ZARN_SOURCE_DIR not set";
  // Binary mode keeps the line ends as stored, since the output is compared byte for byte.
  std::ifstream in(std::string(src) + "/cmd/testdata/operations.golden", std::ios::binary);
  ASSERT_TRUE(in) << "no cmd/testdata/operations.golden";
  const std::string want((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto r = Zarncli({"api", "--list"});
  ASSERT_EQ(r.exit_code, 0) << r;
  EXPECT_EQ(r.out, want);
}

TEST(ZarncliProfileTest, ListOnAFreshHomeIsEmpty) {
  // A home without any saved profile is no error: the list is an empty array, not null, and the
  // exit code is 0.
  auto r = Zarncli({"profile", "list"});
  EXPECT_EQ(r.exit_code, 0) << r;
  EXPECT_EQ(r.out, "{\n  \"default_profile\": \"\",\n  \"profiles\": []\n}\n");
}

TEST(ZarncliInitHalvTest, MissingVariablesAndDryRun) {
  // Two of the four required variables are set, so the message must name exactly the other two,
  // together in one error. The dry run does not skip this check.
  auto missing = RunProcess({.args = {"init-halv", "--dry-run"},
                             .env = {{"CI", "true"}, {"HALV_INIT_STS_ACCESS_KEY", "ak"}, {"HALV_INIT_STS_SECRET_KEY", "sk"}},
                             .time_limit = std::chrono::seconds(30)});
  EXPECT_EQ(missing.exit_code, 2) << missing;
  EXPECT_EQ(missing.err, Envelope("validation",
                                  "\"init-halv: 缺少必填环境变量: HALV_INIT_STS_SESSION_TOKEN, HALV_INIT_ACCOUNT_ID\""));

  auto dry = RunProcess({.args = {"init-halv", "--dry-run"},
                         .env = {{"CI", "true"},
                                 {"HALV_INIT_STS_ACCESS_KEY", "ak"},
                                 {"HALV_INIT_STS_SECRET_KEY", "sk"},
                                 {"HALV_INIT_STS_SESSION_TOKEN", "token"},
                                 {"HALV_INIT_ACCOUNT_ID", "2100"}},
                         .time_limit = std::chrono::seconds(30)});
  EXPECT_EQ(dry.exit_code, 0) << dry;
  // No region or project is passed in, so the profile name and the project show the defaults the
  // command fills in.
  EXPECT_NE(dry.out.find("\"would_create_profile\": \"platform_cn-beijing_accountwide\""), std::string::npos) << dry;
  EXPECT_NE(dry.out.find("\"project\": \"账号全部资源\""), std::string::npos) << dry;
}

}  // namespace
}  // namespace zarn::e2e
