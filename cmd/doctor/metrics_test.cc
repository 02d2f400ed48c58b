/*
 * Checks the metrics command at two levels. The first tests call the flag parsers, the id
 * suggestions, the error translation and the table printer directly; the MetricsCmdTest ones send
 * whole command lines through a command tree whose metrics service queries a fake workspace at a
 * fixed time. Run builds a fresh tree and fresh output streams, while the factory and its fake
 * last for the whole test, so recorded queries add up over several runs. Answer has to come before
 * the Run that should see its series.
 */
#include "cmd/doctor/metrics.h"

#include <gtest/gtest.h>

#include <limits>

#include <sstream>

#include "base/core/json_library.h"
#include "base/core/testing_fakes.h"
#include "internal/cmdutil/fixed_factory.h"
#include "internal/output/exit.h"
#include "internal/service/doctor/common/testing_fakes.h"

namespace zarn::cmd::doctor {
namespace {

using namespace std::chrono_literals;
using ::zarn::doctor::common::FakeMetrics;
using ::zarn::doctor::common::Series;
using nlohmann::json;
namespace metricssvc = ::zarn::doctor::metrics;

// The refusal's exit code, type, message and hint (1, "error" for a plain
// error).
struct Refusal {
  int code;
  std::string type, message, hint;
};
Refusal refusal(const Error& err) {
  if (const auto* ee = output::AsExitError(err)) {
    return {ee->Code, ee->Detail->Type, ee->Detail->Message, ee->Detail->Hint};
  }
  return {1, "error", err.Text(), ""};
}

// A refusal of bad input: exit code 2, type "validation", the message.
template <class T>
void expectValidation(const Result<T>& r, const std::string& message) {
  // ASSERT_FALSE returns from this helper alone, before r.error() is read from a result that holds
  // none. The calling test's loop then goes on to its next case, so the message is attached to
  // tell the cases apart.
  ASSERT_FALSE(r) << message;
  auto [code, type, text, hint] = refusal(r.error());
  EXPECT_EQ(code, 2) << message;
  EXPECT_EQ(type, "validation") << message;
  EXPECT_EQ(text, message);
}

TEST(ParseKVPairs, KeysAndValues) {
  // Two layers are checked: the Result must succeed, and the optional inside it must be empty. An
  // empty map would fail the second check.
  auto none = parseKVPairs("--param", {});
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);

  // "a==b" splits at its first "=", giving key "a" and value "=b". " by =api,le" loses the spaces
  // around the key but keeps the comma, so one item is one pair. "empty=" is a key with an empty
  // value, not an error.
  auto got = parseKVPairs("--param", {"range=5m", "range=10m", "a==b", " by =api,le", "empty="});
  ASSERT_TRUE(got) << got.error().Text();
  EXPECT_EQ(**got, (std::map<std::string, std::string>{{"range", "10m"}, {"a", "=b"}, {"by", "api,le"}, {"empty", ""}}));

  // The shape check runs on the text as typed: "=x" has nothing before the "=" and is refused for
  // its form, while " =x" passes that check and fails only once its key is trimmed to nothing.
  struct Case {
    std::string flag, item, message;
  } cases[] = {
      {"--param", "=x", "--param \"=x\" must be key=value"},
      {"--filter", "region", "--filter \"region\" must be key=value"},
      {"--filter", "", "--filter \"\" must be key=value"},
      {"--param", " =x", "--param \" =x\" has empty key"},
  };
  // The good pair "ok=1" stands before each bad item, so one bad item must fail the list even
  // after a pair has been accepted.
  for (const auto& c : cases) expectValidation(parseKVPairs(c.flag, {"ok=1", c.item}), c.message);
}

TEST(ParseStep, WholeSecondsOrNone) {
  // Zero is the result that means "no step given", which is why a typed "0" is refused below
  // instead of being returned as zero.
  EXPECT_EQ(*parseStep(""), 0s);
  EXPECT_EQ(*parseStep("  "), 0s);
  EXPECT_EQ(*parseStep(" 90s "), 90s);
  EXPECT_EQ(*parseStep("1s"), 1s);
  // Only the minimum is enforced: a fraction above one second passes and is not rounded here.
  EXPECT_EQ(*parseStep("1.5s"), 1500ms);
  // The sign is checked before the minimum, so "0" and "-1m" get the "> 0" message although both
  // are also under 1s. A value that does not parse is quoted after trimming: " 1d " is reported as
  // "1d".
  struct Case {
    std::string in, message;
  } cases[] = {
      {"500ms", "--step must be at least 1s (steps are sent in whole seconds)"},
      {"999ms", "--step must be at least 1s (steps are sent in whole seconds)"},
      {"0", "--step must be > 0"},
      {"-1m", "--step must be > 0"},
      {" 1d ", "invalid --step \"1d\": time: unknown unit \"d\" in duration \"1d\""},
      {"x", "invalid --step \"x\": time: invalid duration \"x\""},
  };
  for (const auto& c : cases) expectValidation(parseStep(c.in), c.message);
}

TEST(ParseMetricsFormat, ThreeShapesInAnyCase) {
  EXPECT_EQ(*parseMetricsFormat(""), "json");
  EXPECT_EQ(*parseMetricsFormat(" JSON"), "json");
  EXPECT_EQ(*parseMetricsFormat("TABLE"), "table");
  EXPECT_EQ(*parseMetricsFormat("Scalar "), "scalar");
  // The refusal quotes the normalized value, so " YAML " comes back as "yaml".
  expectValidation(parseMetricsFormat(" YAML "), "--format must be one of json|scalar|table, got \"yaml\"");
}

TEST(SuggestByPrefix, MostSharedLeadingSegmentsFirst) {
  // The candidates are the real catalog, so a new query can change the lists expected here and the
  // hint in DryRunStillChecksTheID.
  const std::vector<std::string> ids = metricssvc::BuiltinCatalog()->IDs();
  // "request.rpm" shares two segments with request.rpm.by_api and one with the other request ids,
  // so that one leads and the rest follow in id order, cut at the default limit of 5.
  EXPECT_EQ(suggestByPrefix("request.rpm", ids),
            (std::vector<std::string>{"request.rpm.by_api", "request.duration.avg", "request.duration.quantile",
                                      "request.error.distribution", "request.error.rate"}));
  // Nothing in common: the first five ids.
  EXPECT_EQ(suggestByPrefix("foo", ids), std::vector<std::string>(ids.begin(), ids.begin() + 5));
  EXPECT_EQ(suggestByPrefix("cache.hit", ids, 2), (std::vector<std::string>{"cache.hit.rate", "cache.hit.tokens"}));
  EXPECT_TRUE(suggestByPrefix("request", ids, 0).empty());
  EXPECT_TRUE(suggestByPrefix("request", {}).empty());
  // An exact match is kept as a candidate: "a.b" shares two segments with itself, "a" only one.
  EXPECT_EQ(suggestByPrefix("a.b", {"a.b", "a"}), (std::vector<std::string>{"a.b", "a"}));
}

TEST(TranslateMetricsError, UnknownIDsGetSuggestions) {
  // No error must stay no error, since callers can pass a run's outcome straight through.
  EXPECT_FALSE(translateMetricsError(Error()));
  const Error other = Error::New("mtw: boom");
  EXPECT_TRUE(translateMetricsError(other).SameAs(other));

  // With "x.y" unknown, x.z shares one segment and a.b none, so x.z comes first although a.b sorts
  // before it. Without candidates the hint names the list command instead.
  struct Case {
    metricssvc::ErrUnknownQueryID unknown;
    std::string hint;
  } cases[] = {
      {{"x.y", {"a.b", "x.z"}}, "did you mean: x.z, a.b ?"},
      {{"x.y", {}}, "run `zarncli doctor metrics list` to see all available queries."},
  };
  for (const auto& c : cases) {
    // The typed payload sits under a wrapping error. The translation has to find it there and
    // still keep the "context: " prefix in the message the user sees.
    const Error err = Wrap("context", Error::WithPayload("unknown query id \"x.y\"", c.unknown));
    auto [code, type, message, hint] = refusal(translateMetricsError(err));
    EXPECT_EQ(code, 2);
    EXPECT_EQ(type, "unknown_query_id");
    EXPECT_EQ(message, "context: unknown query id \"x.y\"");
    EXPECT_EQ(hint, c.hint);
  }
}

// Rows set only the numbers a case cares about; those left out print as 0. An empty id makes the
// printer leave out the id line of the header.
metricssvc::RunOutput tableOf(std::vector<metricssvc::TableRow> rows, std::string id = "request.rpm.by_api") {
  return {.QueryID = std::move(id),
          .PromQL = "sum(zarn_x)",
          .Window = {.Start = "2026-07-01T09:00:00Z", .End = "2026-07-01T10:00:00Z", .Step = "60s"},
          .Table = std::move(rows)};
}

// The tag column is as wide as its longest cell, and at least as wide as "TAGS"; each number is
// right-aligned in 12 characters with four significant digits, so 12345.678 prints as 1.235e+04.
// Width counts characters, not bytes: "a=1, b=é" is 8 wide although "é" takes two bytes in UTF-8.
TEST(PrintMetricsTable, Layout) {
  struct Case {
    std::string name;
    metricssvc::RunOutput result;
    std::string want;
  } cases[] = {
      {"rows without tags",
       tableOf({{.Latest = 12345.678, .Mean = 2.5, .Max = 0}, {.Latest = -1.5, .Mean = 0.0001, .Max = 1e21}}),
       "# request.rpm.by_api\n"
       "# sum(zarn_x)\n"
       "# window: 2026-07-01T09:00:00Z → 2026-07-01T10:00:00Z, step 60s\n"
       "\n"
       "TAGS           LATEST        MEAN         MAX\n"
       "(no tags)   1.235e+04         2.5           0\n"
       "(no tags)        -1.5      0.0001       1e+21\n"},
      {"tags in key order, width by characters",
       tableOf({{.Tags = {{"b", "é"}, {"a", "1"}}, .Latest = 1}, {.Tags = {{"x", "y"}}, .Max = 2}}, ""),
       "# sum(zarn_x)\n"
       "# window: 2026-07-01T09:00:00Z → 2026-07-01T10:00:00Z, step 60s\n"
       "\n"
       "TAGS          LATEST        MEAN         MAX\n"
       "a=1, b=é           1           0           0\n"
       "x=y                0           0           2\n"},
      {"short tags keep the header's width",
       tableOf({{.Tags = {{"a", ""}}, .Latest = 1}}),
       "# request.rpm.by_api\n"
       "# sum(zarn_x)\n"
       "# window: 2026-07-01T09:00:00Z → 2026-07-01T10:00:00Z, step 60s\n"
       "\n"
       "TAGS      LATEST        MEAN         MAX\n"
       "a=             1           0           0\n"},
      {"no rows", tableOf({}),
       "# request.rpm.by_api\n"
       "# sum(zarn_x)\n"
       "# window: 2026-07-01T09:00:00Z → 2026-07-01T10:00:00Z, step 60s\n"
       "\n"
       "(no data)\n"},
  };
  for (const auto& c : cases) {
    std::ostringstream out;
    printMetricsTable(out, c.result);
    EXPECT_EQ(out.str(), c.want) << c.name;
  }
}

// A factory whose doctor metrics service runs over a fake metrics workspace
// at a fixed time.
struct metricsFactory final : cmdutil::FixedFactory {
  // Shared with the service made in the constructor, so a test can set the answer and read the
  // recorded queries and call counts through this pointer.
  std::shared_ptr<FakeMetrics> mtw = std::make_shared<FakeMetrics>();
  metricsFactory() {
    // The clock stands at 2026-07-01T10:00:00Z, so the default window of 1h starts at 09:00:00Z.
    // The window line expected in TheBareFormsFormatIsItsOwn depends on it.
    services.Give<metricssvc::Service>(metricssvc::NewService(
        mtw, std::make_shared<FixedClock>(Clock::time_point(std::chrono::seconds(1782900000)))));
  }
};

struct Ran {
  Error err;
  std::string out;
};

class MetricsCmdTest : public ::testing::Test {
 protected:
  // Runs `zarncli <args>` on a tree with the global flags and doctor.
  Ran Run(std::vector<std::string> args) {
    // A new tree for each run keeps flags parsed by an earlier run out of this one. The globals
    // are reset in place, before the flags are registered on them, because the factory and the
    // flags must share one object.
    cmdtree::Command root("zarncli");
    *factory->globals = {};
    factory->globals->Format = "json";
    cmdutil::RegisterGlobalFlags(root.PersistentFlags(), *factory->globals);
    // New string streams for each run, so r.out holds this run's text alone. The root writes to
    // the same stream, which is how help text gets into r.out too.
    factory->io = tui::IOStreams::FromStrings();
    root.SetOut(&factory->io->Out());
    root.AddCommand(NewCmdDoctor(factory));
    Ran r;
    // The error is handed back, not looked for in the output, so a test can demand both a refusal
    // and an empty r.out.
    r.err = root.Execute(args);
    r.out = factory->io->OutText();
    return r;
  }

  // The series are copied into the callback and the query is ignored, so every later query gets
  // the same answer until Answer is called again.
  void Answer(std::vector<mtw::MetricSeries> series) {
    factory->mtw->answer = [series](const mtw::QueryInput&) {
      return Result<mtw::QueryOutput>(mtw::QueryOutput{series});
    };
  }

  // gtest makes a new fixture object for each test, so a replaced service or recorded queries
  // never reach the next test.
  std::shared_ptr<metricsFactory> factory = std::make_shared<metricsFactory>();
};

TEST_F(MetricsCmdTest, BareWithoutAnIDPrintsHelp) {
  Ran r = Run({"doctor", "metrics"});
  ASSERT_FALSE(r.err) << r.err.Text();
  EXPECT_NE(r.out.find("Run named PromQL queries"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("--param"), std::string::npos) << r.out;
  EXPECT_TRUE(factory->mtw->queries.empty());
}

TEST_F(MetricsCmdTest, DryRunPreviewsAndSendsNothing) {
  // The filter is added to the selector as region=~"cn" and the parameter becomes the [5m] range,
  // so the preview shows the final query text. The format is shown normalized: "Table" becomes
  // "table".
  Ran r = Run({"--dry-run", "doctor", "metrics", "request.rpm.by_api", "--param", "range=5m", "--filter", "region=cn",
               "--auto-bind", "--format", "Table"});
  ASSERT_FALSE(r.err) << r.err.Text();
  EXPECT_EQ(r.out,
            "{\n"
            "  \"command\": \"doctor metrics\",\n"
            "  \"dry_run\": true,\n"
            "  \"filters\": {\n"
            "    \"region\": \"cn\"\n"
            "  },\n"
            "  \"format\": \"table\",\n"
            "  \"params\": {\n"
            "    \"range\": \"5m\"\n"
            "  },\n"
            "  \"promql\": \"sum(increase_pure(zarn_api_proxy_request_total{zarn_endpoint=~\\\".*\\\",api=~\\\".*\\\","
            "base_model=~\\\".*\\\",base_model_version=~\\\".*\\\", region=~\\\"cn\\\"}[5m])) by (api)\",\n"
            "  \"query_id\": \"request.rpm.by_api\",\n"
            "  \"step\": \"auto\",\n"
            "  \"window\": \"1h0m0s\",\n"
            "  \"workspace_id\": \"\",\n"
            "  \"workspace_resolve\": \"auto-resolve via Zarn ListTelemetryConfigs\",\n"
            "  \"would_call\": [\n"
            "    \"Zarn ListTelemetryConfigs (resolve MTW workspace_id)\",\n"
            "    \"MTW QueryRange (window=1h0m0s, step=auto)\"\n"
            "  ]\n"
            "}\n");
  EXPECT_TRUE(factory->mtw->queries.empty());
  // The workspace is left unresolved and --auto-bind is given, yet neither counter may move: the
  // preview only names the calls it would make.
  EXPECT_EQ(factory->mtw->precheck_calls, 0);
  EXPECT_EQ(factory->mtw->ensure_calls, 0);
}

TEST_F(MetricsCmdTest, DryRunOfRawWithAWorkspace) {
  // An empty --window means 24h, unlike a missing one, which takes the flag's default of 1h. A
  // given workspace id drops the resolving call from would_call. The preview shows the id as
  // typed, spaces included, while the query text is trimmed.
  Ran r = Run({"--dry-run", "doctor", "metrics", "raw", "--promql", "  up  ", "--workspace-id", " w ", "--window", "",
               "--step", "90s"});
  ASSERT_FALSE(r.err) << r.err.Text();
  const json preview = json::parse(r.out);
  EXPECT_EQ(preview, json::parse(R"j({"command":"doctor metrics raw","dry_run":true,"format":"json","promql":"up",
      "step":"1m30s","window":"24h0m0s","workspace_id":" w ","workspace_resolve":"literal (--workspace-id)",
      "would_call":["MTW QueryRange (window=24h0m0s, step=1m30s)"]})j"));
}

TEST_F(MetricsCmdTest, DryRunStillChecksTheID) {
  Ran r = Run({"--dry-run", "doctor", "metrics", "request.rpm"});
  auto [code, type, message, hint] = refusal(r.err);
  EXPECT_EQ(code, 2);
  EXPECT_EQ(type, "unknown_query_id");
  EXPECT_EQ(message, "unknown query id \"request.rpm\"");
  EXPECT_EQ(hint,
            "did you mean: request.rpm.by_api, request.duration.avg, request.duration.quantile, "
            "request.error.distribution, request.error.rate ?");
  // The id is checked before the preview is written, so a refused run leaves no partial output.
  EXPECT_EQ(r.out, "");
}

TEST_F(MetricsCmdTest, TheBareFormsFormatIsItsOwn) {
  Answer({Series({}, {{100, 12345.678}})});
  Ran r = Run({"doctor", "metrics", "request.rpm.by_api", "--format", "TABLE"});
  ASSERT_FALSE(r.err) << r.err.Text();
  EXPECT_TRUE(r.out.starts_with("# request.rpm.by_api\n# sum(increase_pure(")) << r.out;
  EXPECT_NE(r.out.find("# window: 2026-07-01T09:00:00Z → 2026-07-01T10:00:00Z, step 60s\n\n"), std::string::npos);
  // A single point is its own latest, mean and max, so the three cells agree.
  EXPECT_NE(r.out.find("(no tags)   1.235e+04   1.235e+04   1.235e+04\n"), std::string::npos) << r.out;
  EXPECT_EQ(factory->globals->Format, "json");  // the global flag is untouched

  // Scalar comes out as JSON, the global --transform applied.
  Answer({Series({}, {{100, 2.71828}})});
  // The transform picks the "value" field of the scalar's JSON object; 2.71828 is printed as
  // 2.7183.
  r = Run({"doctor", "metrics", "raw", "--promql", "sum(zarn_x)", "--format", "scalar", "--transform", "value"});
  ASSERT_FALSE(r.err) << r.err.Text();
  EXPECT_EQ(r.out, "2.7183\n");
}

// A point JSON cannot hold (NaN, an infinity) prints as null in json and
// scalar output, and as an empty cell in the table; the rest still prints.
TEST_F(MetricsCmdTest, NumbersJSONCannotHoldPrintAsNull) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  Answer({Series({}, {{60, nan}, {120, 2}, {180, -inf}})});
  // The transform narrows the output to the first series' points, so the comparison does not
  // depend on the rest of the result.
  Ran r = Run({"doctor", "metrics", "raw", "--promql", "sum(zarn_x)", "--transform", "series.0.points"});
  ASSERT_FALSE(r.err) << r.err.Text();
  EXPECT_EQ(json::parse(r.out), json::parse(R"([{"ts":60,"value":null},{"ts":120,"value":2},{"ts":180,"value":null}])"))
      << r.out;

  // A NaN first in time is what the latest-value reduction gives.
  Answer({Series({}, {{120, 5}, {60, nan}})});
  r = Run({"doctor", "metrics", "raw", "--promql", "sum(zarn_x)", "--format", "scalar"});
  ASSERT_FALSE(r.err) << r.err.Text();
  const json scalar = json::parse(r.out);
  // Asking for the key first tells a null value from a field that was left out.
  EXPECT_TRUE(scalar.contains("value") && scalar["value"].is_null()) << r.out;

  Answer({Series({}, {{60, 1}, {120, inf}})});
  r = Run({"doctor", "metrics", "raw", "--promql", "sum(zarn_x)", "--format", "table"});
  ASSERT_FALSE(r.err) << r.err.Text();
  // An infinite latest point makes the mean and the max infinite as well, so all three cells are
  // blank: 3 columns of 12 give the 36 spaces.
  EXPECT_NE(r.out.find("(no tags)" + std::string(36, ' ') + "\n"), std::string::npos) << r.out;
}

TEST_F(MetricsCmdTest, ListAndDescribeUseTheGlobalFormat) {
  // The first entry is request.rpm.by_api although cache.hit.tokens sorts before it, so the list
  // does not follow id order.
  Ran list = Run({"doctor", "metrics", "list", "--transform", "0.id"});
  ASSERT_FALSE(list.err) << list.err.Text();
  EXPECT_EQ(list.out, "\"request.rpm.by_api\"\n");

  // yaml is accepted here because describe reads the global --format; the bare form and raw take
  // only json, scalar or table.
  Ran described = Run({"doctor", "metrics", "describe", "cache.hit.tokens", "--format", "yaml"});
  ASSERT_FALSE(described.err) << described.err.Text();
  EXPECT_TRUE(described.out.starts_with("id: cache.hit.tokens\n")) << described.out;

  // describe trims; the bare form runs only the exact id.
  EXPECT_FALSE(Run({"doctor", "metrics", "describe", " cache.hit.tokens "}).err);
  auto [code, type, message, hint] = refusal(Run({"doctor", "metrics", " cache.hit.tokens"}).err);
  EXPECT_EQ(type, "unknown_query_id");
  EXPECT_EQ(message, "unknown query id \" cache.hit.tokens\"");
}

TEST_F(MetricsCmdTest, ParametersFiltersWindowAndStepReachTheQuery) {
  Ran r = Run({"doctor", "metrics", "request.rpm.by_api", "--param", "range=5m", "--param", "range=10m", "--window",
               "", "--step", "90s", "--workspace-id", " ws-9 "});
  ASSERT_FALSE(r.err) << r.err.Text();
  // The count must hold before queries[0] is read, and it also shows that one command sends one
  // query.
  ASSERT_EQ(factory->mtw->queries.size(), 1u);
  const auto& q = factory->mtw->queries[0];
  // range was given twice, as 5m and then 10m; the later one reaches the query.
  EXPECT_NE(q.PromQL.find("[10m]"), std::string::npos) << q.PromQL;
  EXPECT_EQ(*q.End - *q.Start, 24h);
  EXPECT_EQ(q.Step, 90s);
  // The id typed as " ws-9 " is trimmed by the time it is sent.
  EXPECT_EQ(q.WorkspaceID, "ws-9");
  EXPECT_EQ(factory->mtw->precheck_calls, 0);
  // The result gives the step in seconds, "90s", where the dry-run preview writes the same step as
  // "1m30s".
  EXPECT_EQ(json::parse(r.out)["window"]["step"], "90s");
}

TEST_F(MetricsCmdTest, BadInputPrintsNothing) {
  // Exit code 2 marks flag values refused as validation errors. The cases with code 1 are plain
  // errors: a label value or raw query refused for its content, a missing required flag, or a
  // wrong number of arguments.
  struct Case {
    std::vector<std::string> args;
    int code;
    std::string type, message;
  } cases[] = {
      {{"doctor", "metrics", "request.rpm.by_api", "--param", "=x"}, 2, "validation", "--param \"=x\" must be key=value"},
      {{"doctor", "metrics", "request.rpm.by_api", "--filter", " =cn"}, 2, "validation",
       "--filter \" =cn\" has empty key"},
      {{"doctor", "metrics", "request.rpm.by_api", "--window", "7d"}, 2, "validation",
       "invalid --window \"7d\": time: unknown unit \"d\" in duration \"7d\""},
      {{"doctor", "metrics", "request.rpm.by_api", "--window", "0"}, 2, "validation", "--window must be > 0"},
      {{"doctor", "metrics", "request.rpm.by_api", "--step", "500ms"}, 2, "validation",
       "--step must be at least 1s (steps are sent in whole seconds)"},
      {{"doctor", "metrics", "raw", "--promql", "zarn_x", "--format", "yaml"}, 2, "validation",
       "--format must be one of json|scalar|table, got \"yaml\""},
      {{"doctor", "metrics", "request.rpm.by_api", "--filter", "region=c n"}, 1, "error",
       "--filter region: label_value \"c n\" contains characters outside whitelist"},
      {{"doctor", "metrics", "raw", "--promql", "up"}, 1, "error",
       "raw PromQL must reference at least one zarn_* metric"},
      {{"doctor", "metrics", "raw"}, 1, "error", "required flag(s) \"promql\" not set"},
      {{"doctor", "metrics", "a", "b"}, 1, "error", "accepts at most 1 arg(s), received 2"},
      {{"doctor", "metrics", "describe"}, 1, "error", "accepts 1 arg(s), received 0"},
  };
  for (const auto& c : cases) {
    Ran r = Run(c.args);
    auto [code, type, message, hint] = refusal(r.err);
    EXPECT_EQ(code, c.code) << c.message;
    EXPECT_EQ(type, c.type) << c.message;
    EXPECT_EQ(message, c.message);
    EXPECT_EQ(r.out, "") << c.message;
  }
  // One factory served all the runs above, so this single check covers every case.
  EXPECT_TRUE(factory->mtw->queries.empty());
}

TEST_F(MetricsCmdTest, WithoutAServiceNothingRuns) {
  // Replaces the service given in the factory's constructor with a failure. Listing the catalog
  // and a dry run need the service as well, so they must report the same error and print nothing.
  factory->services.Give<metricssvc::Service>(Fail(std::string("not configured")));
  for (const auto& args : std::vector<std::vector<std::string>>{{"doctor", "metrics", "request.rpm.by_api"},
                                                                {"doctor", "metrics", "list"},
                                                                {"--dry-run", "doctor", "metrics", "raw", "--promql", "x"}}) {
    Ran r = Run(args);
    EXPECT_EQ(r.err.Text(), "not configured");
    EXPECT_EQ(r.out, "");
  }
}

}  // namespace
}  // namespace zarn::cmd::doctor
