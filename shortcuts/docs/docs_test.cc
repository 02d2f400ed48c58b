/*
 * Tests the docs commands without a network: a fake service stands behind the run's factory, and
 * the run functions are called directly with options built by hand. CmdRun ties the two together
 * and catches what a command prints, while the fake keeps a log of its searches. One test fixes
 * how the endpoint is chosen, one follows a successful search from its words to the printed JSON,
 * and a table pins the exit code, type and text of the failures. Several rows break two rules at
 * once, so the order of the checks is pinned as well.
 */
#include "shortcuts/docs/docs.h"

#include <gtest/gtest.h>

#include <sstream>

#include "internal/cmdutil/fixed_factory.h"
#include "internal/output/exit.h"
#include "internal/service/docs/docs.h"

namespace zarn::docscmd {
namespace {

// A service whose search answers one result and whose other operations
// fail with a plain error.
class fakeService : public docs::Service {
 public:
  // Filled by Search alone, one entry per call in the form "search <query> <top_k>", so a test can
  // prove both the values sent and the number of calls.
  std::vector<std::string> calls;
  Result<docs::SearchOutput> Search(const Ctx&, const docs::SearchInput& in) override {
    calls.push_back("search " + in.Query + " " + std::to_string(in.TopK));
    return docs::SearchOutput{.Query = in.Query, .Results = std::vector<docs::SearchResult>{},
                              .NextAction = "next"};
  }
  // A plain error carries no exit code of its own, so the command has to turn it into code 4, type
  // "network".
  Result<docs::ListOutput> List(const Ctx&, const docs::ListInput&) override { return Fail(std::string("boom")); }
  Result<docs::GetOutput> Get(const Ctx&, const docs::GetInput&) override {
    // Already an exit error, with a code and type that the docs commands do not use themselves;
    // the "exit error kept" row shows that it comes through unwrapped.
    return Fail(output::Errorf(7, "own", "kept"));
  }
  Result<docs::ListAPIsOutput> ListAPIs(const Ctx&) override { return Fail(std::string("boom")); }
  Result<docs::GetSpecOutput> GetSpec(const Ctx&, const docs::GetSpecInput&) override {
    return Fail(std::string("boom"));
  }
};

// A run whose factory hands out the fake service (or, when told, none).
struct CmdRun {
  std::ostringstream out;
  std::shared_ptr<cmdutil::FixedFactory> factory = std::make_shared<cmdutil::FixedFactory>();
  std::shared_ptr<fakeService> svc = std::make_shared<fakeService>();
  // Built from factory and out, so it must be declared after both. It holds the address of out, so
  // a CmdRun has to stay where it was made. Both streams go to the same buffer, which lets one
  // check cover them together.
  common::Deps deps{factory->globals, factory, &out, &out};

  CmdRun() {
    factory->globals->Format = "json";
    factory->services.Give<docs::Service>(svc);
  }
  // With yields false this also changes the factory, replacing the service given by the
  // constructor with a null one. The change happens while the options are being built, thus before
  // the command asks for its service.
  Endpoint endpoint(std::string flag, bool yields = true) {
    if (!yields) factory->services.Give<docs::Service>(std::shared_ptr<docs::Service>());
    return {.flag_url = std::move(flag)};
  }
};

// Flattens an error to "<code> <type>: <message>", for example "7 own: kept", so a table row can
// compare all three at once. An error that is not an exit error, or has no detail, starts with
// "plain: " and so cannot match a row by accident.
std::string Describe(const Error& err) {
  const auto* ee = output::AsExitError(err);
  if (ee == nullptr || !ee->Detail) return "plain: " + err.Text();
  return std::to_string(ee->Code) + " " + ee->Detail->Type + ": " + ee->Detail->Message;
}

TEST(DocsCmdTest, EndpointIsTheFirstValueThatIsNotBlank) {
  EXPECT_EQ(resolveDocsMCPURL({.flag_url = " http://f ", .env_docs_mcp_url = "http://d", .env_mcp_url = "http://m"}),
            "http://f");
  // A flag of blanks counts as not given, and the value that wins loses its outer blanks, tabs
  // included.
  EXPECT_EQ(resolveDocsMCPURL({.flag_url = "  ", .env_docs_mcp_url = " http://d\t", .env_mcp_url = "http://m"}),
            "http://d");
  EXPECT_EQ(resolveDocsMCPURL({.env_docs_mcp_url = " ", .env_mcp_url = "http://m"}), "http://m");
  EXPECT_EQ(resolveDocsMCPURL({.flag_url = " ", .env_mcp_url = "\n"}), "");
}

TEST(DocsCmdTest, SearchJoinsItsWordsAndAsksTheRunsService) {
  CmdRun run;
  Error err =
      runSearch(Ctx::Background(),
                {.words = {" hello", "world "}, .top_k = 3, .endpoint = run.endpoint(" http://d/mcp ")}, run.deps);
  ASSERT_FALSE(err) << err.Text();
  // The stray blanks of " hello" and "world " are gone from the query and one blank joins the
  // words. Comparing the whole list also proves that the service was asked just once.
  EXPECT_EQ(run.svc->calls, std::vector<std::string>{"search hello world 3"});
  EXPECT_EQ(run.out.str(), "{\n  \"query\": \"hello world\",\n  \"results\": [],\n  \"next_action\": \"next\"\n}\n");
}

TEST(DocsCmdTest, FailuresAndTheirExitCodes) {
  struct Case {
    const char* name;
    std::function<Error(CmdRun&)> run;
    std::string want;
  };
  auto ctx = Ctx::Background();
  const std::vector<Case> cases = {
      {"blank words",
       [&](CmdRun& r) {
         // The endpoint is valid here, so the error can only come from the words: blank ones add
         // up to an empty query.
         return runSearch(ctx, {.words = {" ", ""}, .endpoint = r.endpoint("u")}, r.deps);
       },
       "2 validation: query is required"},
      {"top-k before the URL", [&](CmdRun& r) { return runSearch(ctx, {.words = {"q"}, .top_k = 0}, r.deps); },
       "2 validation: --top-k must be >= 1, got 0"},
      {"no URL", [&](CmdRun& r) { return runSearch(ctx, {.words = {"q"}}, r.deps); },
       "2 validation: docs MCP URL is required; set --docs-mcp-url, ZARN_DOCS_MCP_URL, or ZARN_MCP_URL. No "
       "built-in default is provided."},
      {"no service",
       [&](CmdRun& r) { return runSearch(ctx, {.words = {"q"}, .endpoint = r.endpoint("u", false)}, r.deps); },
       "1 invalid_state: docs service is not configured"},
      {"no factory",
       [&](CmdRun& r) {
         // Same globals and streams but a null factory; the command must report this like a
         // missing service instead of dereferencing it.
         common::Deps bare{r.factory->globals, nullptr, &r.out, &r.out};
         return runSearch(ctx, {.words = {"q"}, .endpoint = r.endpoint("u")}, bare);
       },
       "1 invalid_state: docs service is not configured"},
      {"service not made",
       [&](CmdRun& r) {
         // Here making the service fails, and the factory's own exit error must reach the caller
         // with its code 5, not as "network".
         r.factory->services.Give<docs::Service>(Fail(output::Errorf(5, "own", "no session")));
         return runSearch(ctx, {.words = {"q"}, .endpoint = r.endpoint("u")}, r.deps);
       },
       "5 own: no session"},
      {"limit", [&](CmdRun& r) { return runList(ctx, {.limit = 0, .offset = -1}, r.deps); },
       "2 validation: --limit must be >= 1, got 0"},
      {"offset", [&](CmdRun& r) { return runList(ctx, {.limit = 1, .offset = -1}, r.deps); },
       "2 validation: --offset must be >= 0, got -1"},
      {"service failure", [&](CmdRun& r) { return runList(ctx, {.endpoint = r.endpoint("u")}, r.deps); },
       "4 network: docs MCP request failed: boom"},
      {"blank url", [&](CmdRun& r) { return runGet(ctx, {.url = "  "}, r.deps); }, "2 validation: url is required"},
      {"chunk start", [&](CmdRun& r) { return runGet(ctx, {.url = "u", .chunk_start = -1, .chunk_count = 0}, r.deps); },
       "2 validation: --chunk-start must be >= 0, got -1"},
      {"chunk count", [&](CmdRun& r) { return runGet(ctx, {.url = "u", .chunk_count = 0}, r.deps); },
       "2 validation: --chunk-count must be >= 1, got 0"},
      {"exit error kept", [&](CmdRun& r) { return runGet(ctx, {.url = "u", .endpoint = r.endpoint("u")}, r.deps); },
       "7 own: kept"},
      {"apis list failure", [&](CmdRun& r) { return runAPIsList(ctx, {.endpoint = r.endpoint("u")}, r.deps); },
       "4 network: docs MCP request failed: boom"},
      {"neither selector", [&](CmdRun& r) { return runAPIsSpec(ctx, {.service = " ", .api_path = ""}, r.deps); },
       "2 validation: --service or --api-path is required"},
      {"both selectors", [&](CmdRun& r) { return runAPIsSpec(ctx, {.service = "chat", .api_path = "/x"}, r.deps); },
       "2 validation: --service and --api-path are mutually exclusive"},
  };
  for (const auto& c : cases) {
    // A new run for each row, since some rows replace the service in their factory and that must
    // not leak into the next.
    CmdRun run;
    EXPECT_EQ(Describe(c.run(run)), c.want) << c.name;
    // A failed command leaves both streams empty; its message travels only in the returned error.
    EXPECT_EQ(run.out.str(), "") << c.name;
  }
}

}  // namespace
}  // namespace zarn::docscmd
