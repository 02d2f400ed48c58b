/*
 * Runs `billing list` through its command tree against a fake invoker and compares the requests
 * sent, the JSON on standard output and the notices on the error stream. BillingRun joins a
 * signed-in configuration to that tree; a test first queues answers by call name, then calls List,
 * then reads back the recorded bodies. Refused runs go through refusal, which boils a validation
 * error down to its message. The truncation block is tested apart from the command, on an output
 * struct filled by hand.
 */
#include "shortcuts/billing/billing.h"

#include <gtest/gtest.h>

#include <sstream>

#include "internal/output/exit.h"
#include "internal/service/billing/billing.h"
#include "shortcuts/common/testing_fakes.h"

namespace zarn::billingcmd {
namespace {

using nlohmann::json;

constexpr const char* kBills = "ListSplitBillDetail";
// Expected whole, final newline included, because the tests join it directly with a following
// notice. It belongs to runs with neither a scope flag nor --mine.
constexpr const char* kAccountWideNotice =
    "no scope filter; querying account-wide ZARN billing (auto-filtered to ZARN product series; pass --product to "
    "override / include zarn_subscription); use --endpoint/--apikey/--apikey-sid to drill down or --split-dim to "
    "slice by dimension\n";

// A sub-user login: an ID token with user id and name and no access keys, which is the shape
// --mine accepts. The project is the profile's, and an empty one leaves the run without a default
// project.
core::CliConfig ssoConfig(std::string project = "") {
  core::CliConfig cfg;
  cfg.IDToken = "id-token";
  cfg.UserID = "42";
  cfg.UserName = "alice";
  cfg.ProjectName = std::move(project);
  return cfg;
}

// A signed-in run of the billing records whose notices land in `err`.
struct BillingRun : common::RecordsRun {
  std::ostringstream err;
  explicit BillingRun(core::CliConfig cfg = ssoConfig()) : RecordsRun(Shortcuts(), std::move(cfg)) {
    // The base is constructed before `err` exists, so the stream is attached here in the body. The
    // tree writes into this object's member from then on.
    root->SetErr(&err);
  }
  // Takes the arguments by value, so putting the command path in front leaves the caller's table
  // untouched: {"--start", "2026-05"} runs as `billing list --start 2026-05`.
  Error List(std::vector<std::string> args) {
    args.insert(args.begin(), {"billing", "list"});
    return root->Execute(args);
  }
};

// Accepts just exit code 2 with a "validation" detail. Any other error comes back as its text
// behind a marker, so a failed comparison shows what really happened instead of a bare mismatch.
std::string refusal(const Error& err) {
  const auto* ee = output::AsExitError(err);
  if (ee == nullptr || ee->Code != 2 || !ee->Detail || ee->Detail->Type != "validation") return "not a refusal: " + err.Text();
  return ee->Detail->Message;
}

json oneRow() { return json::parse(R"({"Result":{"Total":1,"List":[{"BillDetailId":"d1"}]}})"); }

// Some rows also pin the order and the clean-up of the checks. With both --offset and --limit at
// -1 the offset is the one reported. A start of blanks counts as missing, " Model " is reported as
// "model", and the padded key is measured after trimming: 5 characters of "zarn-" and 10 more give
// the 15 in the message.
TEST(BillingList, RefusalsSendNothingAndPrintNothing) {
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{"--start", "  "}, "--start is required (YYYY-MM)"},
      {{"--start", "2026-05", "--offset", "-1", "--limit", "-1"}, "--offset must be >= 0; got -1"},
      {{"--start", "2026-05", "--limit", "-1"},
       "--limit must be >= 0; got -1 (use 1-300 for windowed mode, or omit for full fetch)"},
      {{"--start", "2026-05", "--limit", "301"}, "--limit must be <= 300 (wire spec); got 301"},
      {{"--start", "2026-05", "--offset", "10"},
       "--offset=10 requires --limit (1-300); offset without an explicit page size is ambiguous"},
      {{"--start", "2026-05", "--endpoint", "ep-1", "--apikey-sid", "apikey-1"},
       "--endpoint, --apikey, --apikey-sid are mutually exclusive (SplitItemID is single-valued)"},
      {{"--start", "2026-05", "--split-dim", " Model "}, "--split-dim \"model\" invalid (allowed: apikey, endpoint)"},
      {{"--start", "2026-05", "--split-dim", "apikey", "--endpoint", "ep-1"},
       "--split-dim=apikey incompatible with --endpoint (endpoint scope already implies endpoint dimension)"},
      {{"--start", "2026-05", "--split-dim", "ENDPOINT", "--apikey-sid", "apikey-1"},
       "--split-dim=endpoint incompatible with --apikey/--apikey-sid (apikey scope already implies apikey dimension)"},
      {{"--start", "2026-05", "--apikey", " zarn-123456789a "},
       "--apikey value too short (got 15 chars, expect a full zarn-* secret); pass --apikey-sid <apikey-...> "
       "directly if you only have the SID"},
      {{"--start", "2026-05", "--mine", "--endpoint", "ep-1"},
       "--mine is mutually exclusive with --endpoint/--apikey/--apikey-sid (scope already narrows attribution)"},
      {{"--start", "2026-05", "--mine", "--split-dim", "apikey"},
       "--mine is mutually exclusive with --split-dim (each resource is queried with explicit SplitItemID, no "
       "dimension slicing needed)"},
      {{"--start", "2026-05", "--mine", "--mine-by", "User"}, "unsupported --mine-by \"user\" (allowed: apikey, endpoint)"},
      {{"--start", "2026-5"}, "billing: --start \"2026-5\" must be YYYY-MM (e.g. 2026-05)"},
  };
  for (const auto& [args, message] : cases) {
    // A new run per case keeps calls and output of one refusal out of the next.
    BillingRun run;
    EXPECT_EQ(refusal(run.List(args)), message);
    EXPECT_EQ(run.out.str(), "") << message;
    // Covers the key lookup as well as the bills: the 15-character key has to be refused before
    // anything is asked about it.
    EXPECT_TRUE(run.invoker->Calls().empty()) << message;
  }
}

// Tells an absent --project from an empty one. Absent, the profile's project is used and
// announced; given as `--project=`, it switches the default off and nothing is announced. The
// account-wide marker and a blank project also send no filter. Values that are given are trimmed
// but not split at commas, so "a,b" stays one project.
TEST(BillingList, ProjectDefaultsAndTheirNotices) {
  struct Case {
    std::string profile_project;
    std::vector<std::string> args;
    json project;  // null: no Project sent
    std::string notice;
  } cases[] = {
      {"default", {}, {"default"},
       "--project not set; defaulting to profile project \"default\" (pass --project=<id> to override, or --project= "
       "for account-wide)\n"},
      {"default", {"--project="}, nullptr, ""},
      {"__zarn_account_all__", {}, nullptr, ""},
      {" ", {}, nullptr, ""},
      {"default", {"--project", "a,b", "--project", " c "}, {"a,b", "c"}, ""},
  };
  for (const auto& c : cases) {
    BillingRun run(ssoConfig(c.profile_project));
    run.invoker->On(kBills, oneRow());
    std::vector<std::string> args = {"--start", "2026-05"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    Error err = run.List(args);
    ASSERT_FALSE(err) << err.Text();
    const json sent = run.invoker->Bodies(kBills).at(0);
    // A body without Project reads as null here, which is what the nullptr rows expect. The braced
    // strings in the table become JSON arrays, so {"default"} is compared as a list of one.
    EXPECT_EQ(sent.value("Project", json()), c.project) << c.profile_project;
    // Fixes the order of the two notices: scope first, then project.
    EXPECT_EQ(run.err.str(), kAccountWideNotice + c.notice);
    EXPECT_EQ(json::parse(run.out.str())["items"], json::parse(R"([{"BillDetailId":"d1"}])"));
  }
}

// Asking for the endpoint dimension beside --endpoint is allowed but redundant, so the body must
// carry no SplitDimension. It also shows the id trimmed and a page size of 300 when --limit is
// omitted. The error stream stays empty because a scope is set and `--project=` rules out the
// project notice.
TEST(BillingList, AnEndpointWithItsOwnDimensionIsQueriedAlone) {
  BillingRun run;
  run.invoker->On(kBills, oneRow());
  Error err = run.List({"--start", "2026-05", "--endpoint", " ep-1 ", "--split-dim", "endpoint", "--project="});
  ASSERT_FALSE(err) << err.Text();
  EXPECT_EQ(run.invoker->Bodies(kBills).at(0),
            json::parse(R"({"BillPeriod":"2026-05","SplitItemID":"ep-1","Limit":300,"NeedRecordNum":1})"));
  EXPECT_EQ(run.err.str(), "");
}

// The full key goes to the lookup and to nothing else checked here; the bill request carries the
// SID that came back. Unlike the endpoint query above, this one must include a SplitDimension.
TEST(BillingList, AnAPIKeyIsTurnedIntoItsSID) {
  BillingRun run;
  run.invoker->On("OpenGetApiKeySID", {{"Result", {{"SID", "apikey-77"}}}});
  run.invoker->On(kBills, oneRow());
  Error err = run.List({"--start", "2026-05", "--apikey", "zarn-0123456789abcdef", "--project="});
  ASSERT_FALSE(err) << err.Text();
  EXPECT_EQ(run.invoker->Bodies("OpenGetApiKeySID").at(0), json::parse(R"({"ApiKey":"zarn-0123456789abcdef"})"));
  EXPECT_EQ(run.invoker->Bodies(kBills).at(0)["SplitItemID"], "apikey-77");
  EXPECT_TRUE(run.invoker->Bodies(kBills).at(0).contains("SplitDimension"));
}

// Two ways a lookup can end without a SID. An answer that lacks one is the user's to solve and
// becomes a validation error; a failed call is passed on with its cause and is no exit error.
TEST(BillingList, AnUnknownKeyShowsOnlyItsLastFourCharacters) {
  BillingRun run;
  run.invoker->On("OpenGetApiKeySID", {{"Result", json::object()}});
  Error err = run.List({"--start", "2026-05", "--apikey", "zarn-0123456789abcdef"});
  EXPECT_EQ(refusal(err),
            "zarnbff couldn't resolve API key (...cdef) for your account.\n"
            "  - if you copied the key from another account / project, switch to that profile and retry, or\n"
            "  - pass --apikey-sid <apikey-{ts}-{xxx}> if you already have the SID handy");
  // Looks for digits from the middle of the key, so a message that showed more than the "cdef"
  // ending would be caught.
  EXPECT_EQ(err.Text().find("456789"), std::string::npos);

  BillingRun down;
  down.invoker->On("OpenGetApiKeySID", Result<json>(Fail(std::string("gateway down"))));
  Error other = down.List({"--start", "2026-05", "--apikey", "zarn-0123456789abcdef"});
  EXPECT_EQ(output::AsExitError(other), nullptr);
  EXPECT_TRUE(other.Text().starts_with("resolve API key SID via zarnbff: ResolveSID: BFF call failed: ")) << other.Text();
}

// The key is long enough and its lookup has an answer, so the run can get past both steps and the
// clash with --mine is what gets reported.
TEST(BillingList, MineResolvesTheKeyBeforeItsExclusion) {
  BillingRun run;
  run.invoker->On("OpenGetApiKeySID", {{"Result", {{"SID", "apikey-77"}}}});
  Error err = run.List({"--start", "2026-05", "--mine", "--apikey", "zarn-0123456789abcdef"});
  EXPECT_EQ(refusal(err),
            "--mine is mutually exclusive with --endpoint/--apikey/--apikey-sid (scope already narrows attribution)");
}

// Of the four keys, 2 is disabled and 3 has no SID, so keys 1 and 4 remain and the notice counts
// 2. The padded SID of key 1 and the padded upper-case mode must both be normalised. With --mine
// the account-wide notice does not appear.
TEST(BillingList, MineByAPIKeyQueriesEachActiveKey) {
  BillingRun run;
  run.invoker->On("ListApiKeys", json::parse(R"({"Result":{"Items":[
      {"Id":1,"Key":"zk-***aaaa","Status":"Active","SID":" apikey-1 "},
      {"Id":2,"Key":"zk-***bbbb","Status":"Disabled","SID":"apikey-2"},
      {"Id":3,"Key":"zk-***cccc","Status":"Active"},
      {"Id":4,"Key":"zk-***dddd","Status":"Active","SID":"apikey-4"}]}})"));
  // Echoes the requested SplitItemID as the row's id, so the printed items prove which SIDs were
  // queried and that their rows keep the order of the keys. The extra pair of braces makes List an
  // array holding one object instead of the object itself.
  run.invoker->AlwaysCall(kBills, [](const Ctx&, const json& body) -> Result<json> {
    return json{{"Result", {{"Total", 1}, {"List", {{{"BillDetailId", body["SplitItemID"]}}}}}}};
  });
  Error err = run.List({"--start", "2026-05", "--mine", "--mine-by", " APIKEY ", "--project="});
  ASSERT_FALSE(err) << err.Text();
  EXPECT_EQ(run.err.str(),
            "--mine: querying 2 API keys; subscription/account-level bills (e.g. Vevud Iviv) excluded\n");
  EXPECT_EQ(json::parse(run.out.str())["items"],
            json::parse(R"([{"BillDetailId":"apikey-1"},{"BillDetailId":"apikey-4"}])"));
}

// Owned resources that cannot be queried count as none: a disabled key in one case, an endpoint
// with an empty id in the other. The run must stop there, since a bill query without an item would
// not be limited to the sub-user.
TEST(BillingList, MineWithNothingOwned) {
  struct Case {
    std::string mode;
    std::string answer_target;
    json answer;
    std::string message;
  } cases[] = {
      {"apikey", "ListApiKeys", json::parse(R"({"Result":{"Items":[{"Id":2,"Key":"k","Status":"Disabled","SID":"s"}]}})"),
       "no API keys owned by current sub-user; try --mine-by=endpoint or omit --mine"},
      {"", "ListEndpoints", json::parse(R"({"Result":{"Items":[{"Id":""}]}})"),
       "no endpoints owned by current sub-user; try --mine-by=apikey or omit --mine"},
  };
  for (const auto& c : cases) {
    BillingRun run;
    run.invoker->On(c.answer_target, c.answer);
    std::vector<std::string> args = {"--start", "2026-05", "--mine"};
    // The empty mode leaves the flag out, which shows that --mine by itself looks for endpoints.
    if (!c.mode.empty()) args.insert(args.end(), {"--mine-by", c.mode});
    EXPECT_EQ(refusal(run.List(args)), c.message);
    EXPECT_TRUE(run.invoker->CallsTo(kBills).empty());
  }
}

// A root login is refused as a validation error with code 2, while access keys give code 3. That
// is why the second half reads the exit error itself: refusal would reject it.
TEST(BillingList, MineNeedsAnSSOSubUser) {
  core::CliConfig root = ssoConfig();
  root.IsRoot = true;
  BillingRun run(root);
  Error err = run.List({"--start", "2026-05", "--mine"});
  EXPECT_EQ(refusal(err), "--mine is not supported for root logins");

  core::CliConfig keys;
  keys.AK = "AK";
  keys.SK = "SK";
  BillingRun aksk(keys);
  // Held in a variable because `ee` points into the error and is read on the lines that follow.
  const Error aksk_err = aksk.List({"--start", "2026-05", "--mine"});
  const auto* ee = output::AsExitError(aksk_err);
  ASSERT_NE(ee, nullptr);
  EXPECT_EQ(ee->Code, 3);
  EXPECT_EQ(ee->Detail->Message, "--mine requires an SSO sub-user login");
}

// The block depends on the listed failures, not on the truncated flag alone. The four failures
// cover the ways to name a location: period and resource, either one by itself, and neither, which
// prints as "fan-out".
TEST(TruncationWarning, LocationsAndAdvice) {
  billing::ListSplitBillDetailOutput out;
  std::ostringstream none;
  out.IsTruncated = true;
  emitTruncationWarning(none, out);
  EXPECT_EQ(none.str(), "") << "truncated without failures prints nothing";

  // These two numbers feed the headline "5 of 100"; they are set freely and need not match any
  // rows.
  out.Returned = 5;
  out.TotalRecords = 100;
  out.PartialFailures = {{.Period = "2026-05", .Resource = "ep-1", .Reason = "r1"},
                         {.Period = "2026-06", .Reason = "r2"},
                         {.Resource = "ep-2", .Reason = "r3"},
                         {.Reason = "r4"}};
  std::ostringstream w;
  emitTruncationWarning(w, out);
  EXPECT_EQ(w.str(),
            "\n[WARN] truncated/sample data — returned 5 of 100 total rows (is_truncated=true)\n"
            "  - period=2026-05 resource=ep-1: r1\n"
            "  - period=2026-06: r2\n"
            "  - resource=ep-2: r3\n"
            "  - fan-out: r4\n"
            "\n"
            "Don't sum the returned items as the total. Pick what you actually need:\n"
            "  • Want full row-level detail   → re-run with --output FILE     (lands JSON to disk; stdout shows "
            "metadata only)\n"
            "  • Just need totals per key/EP  → re-run with --split-dim apikey|endpoint     (server-side aggregate; "
            "usually fits cap)\n"
            "  • Scope down to one resource   → re-run with --endpoint <ep-...> / --apikey <zarn-...>\n"
            "  • Force-stream into stdout     → re-run with --page-limit=N    (N suggested in partial_failures.reason; "
            "mind context size)\n");
}

// At 300 rows a page, ten pages hold 3000, so a Total of 3001 is the smallest that needs the
// eleventh. The answer's List is empty, so the run ends with fewer rows than Total and is still
// marked truncated, yet no failure may be listed because the cap was high enough.
TEST(BillingList, ThePageLimitFlagRaisesTheCap) {
  BillingRun run;
  run.invoker->On(kBills, json::parse(R"({"Result":{"Total":3001,"List":[]}})"));
  Error err = run.root->Execute({"billing", "list", "--start", "2026-05", "--project=", "--page-limit", "11"});
  ASSERT_FALSE(err) << err.Text();
  const json out = json::parse(run.out.str());
  EXPECT_EQ(out["is_truncated"], true);
  EXPECT_FALSE(out.contains("partial_failures")) << "11 pages hold 3001 rows";
  EXPECT_EQ(run.err.str(), kAccountWideNotice);
}

}  // namespace
}  // namespace zarn::billingcmd
