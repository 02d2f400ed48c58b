/*
 * Drives the service through its public interface, with a fake metrics workspace behind it and a
 * clock fixed at one instant. A test sets what the fake answers, prechecks or binds, makes a call,
 * and then looks at the queries and call counts the fake recorded, at the returned output or its
 * JSON form, or at the error. The fixed clock makes the reported times exact. The last test stands
 * apart from the fixture: it checks that a broken catalog ends the process, which needs a child
 * process.
 */
#include "internal/service/doctor/metrics/service.h"

#include <gtest/gtest.h>

#include "base/core/json_library.h"
#include "base/core/strings.h"
#include "base/core/testing_fakes.h"
#include "base/gofmt/gofmt.h"
#include "internal/output/exit.h"
#include "internal/service/doctor/common/testing_fakes.h"

namespace zarn::doctor::metrics {
namespace {

using namespace std::chrono_literals;
using common::FakeMetrics;
using common::Series;
using nlohmann::json;

// 2026-07-01T10:00:00Z
const Clock::time_point kNow = Clock::time_point(std::chrono::seconds(1782900000));

// The keys of a JSON object, in the order they are written.
std::vector<std::string> keys(const nlohmann::ordered_json& j) {
  // The parameter must be the ordered kind: plain nlohmann::json sorts its keys, which would hide
  // the order they were written in.
  std::vector<std::string> out;
  for (auto it = j.begin(); it != j.end(); ++it) out.push_back(it.key());
  return out;
}

class MetricsService : public ::testing::Test {
 protected:
  // Declared before svc because members are initialised in declaration order and svc is built from
  // it. The test and the service share the one fake, so changes made later in a test reach the
  // service.
  std::shared_ptr<FakeMetrics> mtw = std::make_shared<FakeMetrics>();
  std::shared_ptr<Service> svc = NewService(mtw, std::make_shared<FixedClock>(kNow));

  // The answer of every query from now on.
  void Answer(std::vector<mtw::MetricSeries> series) {
    // The lambda holds its own copy of the series, so it stays valid after Answer returns and can
    // serve any number of queries.
    mtw->answer = [series](const mtw::QueryInput&) { return Result<mtw::QueryOutput>(mtw::QueryOutput{series}); };
  }
  Result<RunOutput> RawQuery(std::string format, std::string promql = "sum(zarn_x)") {
    // Window, step and workspace are left unset, so these queries take the defaults and go through
    // the precheck.
    RawInput in{.PromQL = std::move(promql), .Format = std::move(format)};
    return svc->Raw(Ctx::Background(), &in);
  }
};

TEST_F(MetricsService, NamedQueryIsRenderedAndSentOverTheWindow) {
  Answer({Series({{"api", "chat"}}, {{100, 1}, {160, 2}})});
  // No format is given, so the answer comes back as series. The range parameter replaces the range
  // in brackets, and the extra filter joins the label matchers.
  RunInput in{.ID = "request.rpm.by_api", .Params = {{"range", "5m"}}, .ExtraFilters = {{"region", "cn"}}};
  auto out = svc->Run(Ctx::Background(), &in);
  ASSERT_TRUE(out) << out.error().Text();

  // An ASSERT rather than an EXPECT, since the next line indexes the list.
  ASSERT_EQ(mtw->queries.size(), 1u);
  const mtw::QueryInput& q = mtw->queries[0];
  EXPECT_EQ(q.WorkspaceID, "ws-1");
  EXPECT_EQ(q.PromQL,
            "sum(increase_pure(zarn_api_proxy_request_total{zarn_endpoint=~\".*\",api=~\".*\",base_model=~\".*\","
            "base_model_version=~\".*\", region=~\"cn\"}[5m])) by (api)");
  EXPECT_EQ(*q.End, kNow);
  EXPECT_EQ(*q.Start, kNow - 1h);
  EXPECT_EQ(q.Step, 60s);
  // Neither a workspace nor auto-bind was given, so the id came from a single precheck.
  EXPECT_EQ(mtw->precheck_calls, 1);

  const auto j = reflect::ToValue(*out).ToJSON();
  // The order of the keys is checked on its own, because the comparison below uses plain json,
  // where order doesn't count.
  EXPECT_EQ(keys(j), (std::vector<std::string>{"query_id", "promql", "window", "series"}));
  // The PromQL contains double quotes, so it is dumped as a JSON string to escape it before it
  // goes into the expected text.
  EXPECT_EQ(json(j), json::parse(R"({"query_id":"request.rpm.by_api","promql":)" + json(q.PromQL).dump() +
                                 R"(,"window":{"start":"2026-07-01T09:00:00Z","end":"2026-07-01T10:00:00Z","step":"60s"},)"
                                 R"("series":[{"tags":{"api":"chat"},"points":[{"ts":100,"value":1},{"ts":160,"value":2}]}]})"));
}

TEST_F(MetricsService, WindowAndStepDefaults) {
  // Steps left at zero follow the window: 5 minutes over 60 is 5s, raised to 10s, while 90 minutes
  // gives 90s and 24 hours gives 24 minutes, both cut to 60s. A negative window counts as unset.
  // The last three rows show that a given step isn't held to the 10 to 60 second bounds.
  struct Case {
    std::chrono::nanoseconds window, step;
    std::chrono::nanoseconds want_window, want_step;
    std::string shown_step;
  } cases[] = {
      {90min, 0s, 90min, 60s, "60s"},
      {5min, 0s, 5min, 10s, "10s"},
      {1h, 0s, 1h, 60s, "60s"},
      {0s, 0s, 1h, 60s, "60s"},
      {-5min, -1s, 1h, 60s, "60s"},
      {24h, 0s, 24h, 60s, "60s"},
      {1h, 90s, 1h, 90s, "90s"},                    // a given step is kept
      {1h, 1500ms, 1h, 1500ms, "1s"},               // and shown in whole seconds
      {10min, 5min, 10min, 5min, "300s"},
  };
  for (const auto& c : cases) {
    // The fake keeps recording across the loop; clearing it makes index 0 this case's query.
    mtw->queries.clear();
    RawInput in{.PromQL = "zarn_x", .Window = c.window, .Step = c.step};
    auto out = svc->Raw(Ctx::Background(), &in);
    ASSERT_TRUE(out) << out.error().Text();
    ASSERT_EQ(mtw->queries.size(), 1u);
    // The span is compared at full precision, while the shown step below is cut to whole seconds.
    EXPECT_EQ(*mtw->queries[0].End - *mtw->queries[0].Start, c.want_window) << gofmt::Duration(c.window);
    EXPECT_EQ(mtw->queries[0].Step, c.want_step) << gofmt::Duration(c.window);
    EXPECT_EQ(out->Window.Step, c.shown_step);
  }
}

TEST_F(MetricsService, ScalarReducesByTheEntryOrMean) {
  // The mean is (1 + 2 + 3) / 3 = 2 and the largest sum at one time is 1 + 3 = 4, so the two
  // reductions can't be mistaken for each other.
  Answer({Series({{"api", "chat"}}, {{100, 1}, {160, 2}}), Series({{"api", "embed"}}, {{100, 3}})});
  // A raw query reduces by its mean.
  auto raw = RawQuery("scalar");
  ASSERT_TRUE(raw) << raw.error().Text();
  // Scalar is optional and is dereferenced below, so its presence is asserted first.
  ASSERT_TRUE(raw->Scalar);
  EXPECT_EQ(raw->Scalar->Value, 2);
  EXPECT_EQ(raw->Scalar->Aggregation, "mean");
  EXPECT_EQ(raw->Scalar->Unit, "");
  EXPECT_TRUE(raw->Series.empty());
  const auto raw_json = reflect::ToValue(*raw).ToJSON();
  // The scalar's fields stand at the top level because the record embeds it under no name of its
  // own. "unit" is missing because a raw query's unit is empty.
  EXPECT_EQ(keys(raw_json), (std::vector<std::string>{"promql", "window", "value", "aggregation"}));
  EXPECT_EQ(json(raw_json), json::parse(R"j({"promql":"sum(zarn_x)","window":{"start":"2026-07-01T09:00:00Z",)j"
                                        R"j("end":"2026-07-01T10:00:00Z","step":"60s"},"value":2,"aggregation":"mean"})j"));

  // A named one by its hint, with its unit: request.rpm.by_api adds the
  // series at one time and takes the largest.
  RunInput in{.ID = "request.rpm.by_api", .Format = "scalar"};
  auto named = svc->Run(Ctx::Background(), &in);
  ASSERT_TRUE(named) << named.error().Text();
  EXPECT_EQ(named->Scalar->Value, 4);
  EXPECT_EQ(named->Scalar->Unit, "req/min");
  EXPECT_EQ(named->Scalar->Aggregation, "max");
  const auto j = reflect::ToValue(*named).ToJSON();
  // Unlike the raw query, this one writes "query_id" and "unit", since both come from the catalog
  // entry.
  EXPECT_EQ(keys(j), (std::vector<std::string>{"query_id", "promql", "window", "value", "unit", "aggregation"}));
  EXPECT_EQ(j["unit"], "req/min");
  EXPECT_FALSE(j.contains("series"));
  EXPECT_FALSE(j.contains("table"));
}

TEST_F(MetricsService, ScalarIsRoundedToFourPlaces) {
  struct Case {
    // With a single point the mean is the point itself, so any difference from the input comes
    // from rounding.
    double value, want;
  } cases[] = {{2.71828, 2.7183}, {-1.23456, -1.2346}, {0.00004, 0}, {0.00005, 0.0001}};
  for (const auto& c : cases) {
    Answer({Series({}, {{100, c.value}})});
    auto out = RawQuery("scalar");
    ASSERT_TRUE(out) << out.error().Text();
    EXPECT_DOUBLE_EQ(out->Scalar->Value, c.want) << c.value;
  }
  // With no series the mean has nothing to divide by and is 0. The "value" key is still written,
  // as that field isn't marked to be omitted when empty.
  Answer({});
  auto none = RawQuery("scalar");
  ASSERT_TRUE(none);
  EXPECT_EQ(reflect::ToValue(*none).ToJSON()["value"], 0);
}

TEST_F(MetricsService, TableHasARowPerSeries) {
  // The second series has no points. It keeps a row of zeros, so the table still shows that the
  // series was in the answer.
  Answer({Series({{"api", "chat"}}, {{100, 1}, {160, 2.5}}), Series({{"api", "idle"}}, {})});
  auto out = RawQuery("table");
  ASSERT_TRUE(out) << out.error().Text();
  const json j = reflect::ToValue(*out).ToJSON();
  // The mean is (1 + 2.5) / 2 = 1.75.
  EXPECT_EQ(j["table"], json::parse(R"([{"tags":{"api":"chat"},"latest":2.5,"mean":1.75,"max":2.5},
                                         {"tags":{"api":"idle"},"latest":0,"mean":0,"max":0}])"));
  EXPECT_FALSE(j.contains("series"));
  EXPECT_FALSE(j.contains("value"));
}

TEST_F(MetricsService, AnswerWithoutSeriesLeavesTheKeysOut) {
  // An empty format falls back to "json", and an empty list of series drops its key instead of
  // writing an empty array.
  auto out = RawQuery("");  // json
  ASSERT_TRUE(out) << out.error().Text();
  const json j = reflect::ToValue(*out).ToJSON();
  EXPECT_FALSE(j.contains("series")) << j;
  EXPECT_FALSE(j.contains("query_id")) << j;
  auto table = RawQuery("table");
  ASSERT_TRUE(table);
  EXPECT_FALSE(reflect::ToValue(*table).ToJSON().contains("table"));
}

TEST_F(MetricsService, GivenWorkspaceSkipsThePrecheck) {
  // Auto-bind makes no difference once a workspace is named, so neither way of finding one may be
  // called.
  for (bool auto_bind : {false, true}) {
    RawInput in{.PromQL = "zarn_x", .WorkspaceID = "  ws-given ", .AutoBind = auto_bind};
    ASSERT_TRUE(svc->Raw(Ctx::Background(), &in));
  }
  EXPECT_EQ(mtw->precheck_calls, 0);
  EXPECT_EQ(mtw->ensure_calls, 0);
  ASSERT_EQ(mtw->queries.size(), 2u);
  // The blanks around the given id are trimmed before it is sent.
  EXPECT_EQ(mtw->queries[0].WorkspaceID, "ws-given");
}

TEST_F(MetricsService, FindingTheWorkspace) {
  // Auto-bind binds (or fails) through the metrics service, untouched.
  mtw->bound = std::string("ws-bound");
  // Auto-bind takes the place of the precheck: the id it returns is queried directly.
  RawInput bind{.PromQL = "zarn_x", .AutoBind = true};
  ASSERT_TRUE(svc->Raw(Ctx::Background(), &bind));
  EXPECT_EQ(mtw->queries.back().WorkspaceID, "ws-bound");
  EXPECT_EQ(mtw->precheck_calls, 0);
  mtw->bound = Fail(output::ErrWithHint(2, "mtw_not_open", "MTW service not opened on this account", "open it"));
  auto refused = svc->Raw(Ctx::Background(), &bind);
  ASSERT_FALSE(refused);
  // The error keeps its type and detail, as no prefix is wrapped around it.
  EXPECT_EQ(output::AsExitError(refused.error())->Detail->Type, "mtw_not_open");

  // Without it, what the precheck finds missing is an exit error as it says.
  mtw->precheck = mtw::PrecheckOutcome{.Type = "mtw_workspace_unbound", .Message = "no workspace", .Hint = "bind one"};
  // The precheck itself succeeds here but carries no workspace id; its outcome is then turned into
  // the exit error checked below.
  RawInput plain{.PromQL = "zarn_x"};
  auto unbound = svc->Raw(Ctx::Background(), &plain);
  ASSERT_FALSE(unbound);
  const auto* exit = output::AsExitError(unbound.error());
  ASSERT_NE(exit, nullptr);
  EXPECT_EQ(exit->Code, 2);
  EXPECT_EQ(exit->Detail->Type, "mtw_workspace_unbound");
  EXPECT_EQ(exit->Detail->Message, "no workspace");
  EXPECT_EQ(exit->Detail->Hint, "bind one");

  mtw->precheck = Fail(std::string("connection refused"));
  auto failed = svc->Raw(Ctx::Background(), &plain);
  ASSERT_FALSE(failed);
  // A precheck that fails outright gets the prefix, unlike the finding above.
  EXPECT_EQ(failed.error().Text(), "mtw precheck: connection refused");
  // The refused bind, the unbound workspace and the failed precheck each stopped before a query
  // was sent.
  EXPECT_EQ(mtw->queries.size(), 1u);  // only the bound one was sent
}

TEST_F(MetricsService, QueryFailureIsReturnedUnchanged) {
  // A failing query, unlike a failing precheck, gets no prefix.
  mtw->answer = [](const mtw::QueryInput&) { return Result<mtw::QueryOutput>(Fail(std::string("mtw: boom"))); };
  auto out = RawQuery("json");
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error().Text(), "mtw: boom");
}

TEST_F(MetricsService, UnknownIDsCarryTheCatalog) {
  // The leading blank is deliberate: Run looks up the id as given, while Describe below trims the
  // same text and finds the entry.
  RunInput in{.ID = " request.rpm.by_api"};
  auto run = svc->Run(Ctx::Background(), &in);
  ASSERT_FALSE(run);
  EXPECT_EQ(run.error().Text(), "unknown query id \" request.rpm.by_api\"");
  // The payload lets a caller read the id and the candidates without parsing the message.
  const auto* unknown = AsError<ErrUnknownQueryID>(run.error());
  ASSERT_NE(unknown, nullptr);
  EXPECT_EQ(unknown->ID, " request.rpm.by_api");
  ASSERT_EQ(unknown->Candidates.size(), 36u);
  // The candidates are sorted, so the first differs from the first entry of the listing, which
  // keeps catalog order.
  EXPECT_EQ(unknown->Candidates.front(), "async.gateway.concurrent_requests");

  // Describe trims what it is given.
  auto described = svc->Describe(Ctx::Background(), " request.rpm.by_api");
  ASSERT_TRUE(described) << described.error().Text();
  EXPECT_EQ(described->Output.Unit, "req/min");
  auto missing = svc->Describe(Ctx::Background(), " request.rpm ");
  ASSERT_FALSE(missing);
  // The message and the payload carry the trimmed id, since trimming comes before the lookup.
  EXPECT_EQ(missing.error().Text(), "unknown query id \"request.rpm\"");
  EXPECT_EQ(AsError<ErrUnknownQueryID>(missing.error())->ID, "request.rpm");
  EXPECT_TRUE(mtw->queries.empty());
}

TEST_F(MetricsService, RefusalsBeforeAnyQuery) {
  RunInput blank{.ID = "  "};
  // The trailing blank is enough to be refused: the pattern must match the whole value.
  RunInput bad_param{.ID = "request.rpm.by_api", .Params = {{"range", "5m "}}};
  RunInput bad_filter{.ID = "realtime.connections", .ExtraFilters = {{"region", "cn"}}};
  RawInput blank_raw{.PromQL = " \t"};
  RawInput foreign{.PromQL = "up"};
  // The calls run while this array is being built, so the fake's counts below cover every case at
  // once.
  struct Case {
    std::string name;
    Result<RunOutput> got;
    std::string want;
  } cases[] = {
      {"nil run", svc->Run(Ctx::Background(), nullptr), "nil RunInput"},
      {"nil raw", svc->Raw(Ctx::Background(), nullptr), "nil RawInput"},
      {"blank id", svc->Run(Ctx::Background(), &blank), "query id is required"},
      {"bad param", svc->Run(Ctx::Background(), &bad_param),
       "param \"range\" (entry request.rpm.by_api): duration \"5m \" must match ^\\d+[smhd]$ (e.g. 1m, 30s, 2h)"},
      {"blank promql", svc->Raw(Ctx::Background(), &blank_raw), "--promql is required"},
      {"not ours", svc->Raw(Ctx::Background(), &foreign), "raw PromQL must reference at least one zarn_* metric"},
  };
  for (const auto& c : cases) {
    ASSERT_FALSE(c.got) << c.name;
    EXPECT_EQ(c.got.error().Text(), c.want) << c.name;
  }
  // Bad input has to be refused before a workspace is looked up, or a simple mistake would cost a
  // precheck or a query.
  EXPECT_TRUE(mtw->queries.empty());
  EXPECT_EQ(mtw->precheck_calls, 0);
  auto describe_blank = svc->Describe(Ctx::Background(), " ");
  ASSERT_FALSE(describe_blank);
  EXPECT_EQ(describe_blank.error().Text(), "query id is required");
}

TEST_F(MetricsService, UnsupportedFormat) {
  auto out = RawQuery("yaml");
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error().Text(), "unsupported format \"yaml\"");
}

TEST_F(MetricsService, ZarnAnywhereInTheTextWillDo) {
  // In the first text "zarn_" appears only inside a label value, which the substring test accepts.
  // The second shows that the surrounding blanks are trimmed.
  for (std::string promql : {"up{job=\"zarn_proxy\"}", "  sum(rate(zarn_api_proxy_request_total[1m]))  "}) {
    auto out = RawQuery("json", promql);
    ASSERT_TRUE(out) << promql;
    EXPECT_EQ(out->PromQL, Trimmed(promql));
  }
}

TEST_F(MetricsService, ListIsTheCatalogInOrder) {
  auto list = svc->List(Ctx::Background());
  // Changes with the catalog, as does the count of candidates above: adding or removing an entry
  // means updating both.
  ASSERT_EQ(list.size(), 36u);
  EXPECT_EQ(list.front().ID, "request.rpm.by_api");
}

TEST(CatalogOrExit, ABrokenCatalogStopsTheProgram) {
  // The threadsafe style runs the test binary afresh for the child instead of only forking, which
  // matters when other threads may be running.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The child must end with status 2, and its standard error must match the text. Both prefixes
  // appear because the loader's own error already begins with "metrics:".
  EXPECT_EXIT(CatalogOrExit(loadCatalogFromBytes("entries: []\n")), ::testing::ExitedWithCode(2),
              "metrics: load catalog: metrics: catalog has no entries");
  // A catalog that loaded is returned by reference: the address is that of the built-in one, not
  // of a copy.
  EXPECT_EQ(&CatalogOrExit(BuiltinCatalog()), &*BuiltinCatalog());
}

}  // namespace
}  // namespace zarn::doctor::metrics
