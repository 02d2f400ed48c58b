/*
 * Runs the metrics-workspace service against a scripted invoker and checks both what it sends and
 * what it answers. A test queues replies or failures under action names, calls a service method,
 * then compares the value or the error text and, where the request matters, the recorded body. The
 * scripts build on each other: EnsureWorkspaceBound gets the telemetry, subscription and role
 * replies that Precheck gets, then the listing, creation and binding that come after them. The
 * Query tests script at most one QueryRange reply per call and look at refused input, the format
 * of times and steps, and the decoding of samples.
 */
#include "internal/service/mtw/mtw.h"

#include <gtest/gtest.h>

#include <cmath>

#include "base/core/testing_fakes.h"
#include "internal/apis/errors.h"
#include "internal/apis/testing_fakes.h"
#include "internal/output/exit.h"

namespace zarn::mtw {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// The link that a hint carries when the environment names no console address. The region sits in
// the path, so a private console changes the part before /zarn and nothing after it.
const std::string kLink =
    "https://console.halvex.example/zarn/region:zarn+cn-beijing/openManagement"
    "?advancedActiveKey=cloudProduct&OpenCloudProductVisible=true";

// A plain failure without platform metadata. Its text comes out at the end of the expected
// messages, so what stands before it is what the service and the API call have added.
Result<json> failed(std::string text) { return Fail(Error::New(std::move(text))); }

// Wraps rows in the reply's envelope. A list whose one element is a name and a value reads as an
// object, so json::array() gives {"Result":{"List":[]}}, an account with no telemetry configs.
json telemetry(json list) { return {{"Result", {{"List", std::move(list)}}}}; }
// A CreateTime that is not blank is what counts as subscribed: the Precheck row that sends " " in
// its place comes out as "mtw_not_open".
const json kSubscribed = {{"Result", {{"CreateTime", "2026-01-01T00:00:00Z"}}}};
// The answer that lets the precheck go past the role. Its counterpart in the rows below is a
// failed call, which reads as the role being missing.
const json kRole = {{"Result", {{"RoleName", "ServiceRoleForZarn"}}}};

// The service with an empty environment and a clock that stands still. The odd 123 milliseconds
// are there to be seen again: the role check must send 1767225600123, which a clock cut to whole
// seconds would turn into 1767225600000.
std::shared_ptr<Service> serviceOver(std::shared_ptr<apis::ScriptedInvoker> inv) {
  Options opts;
  opts.clock = std::make_shared<FixedClock>(Clock::time_point(1767225600123ms));
  return NewService(std::move(inv), std::move(opts));
}

// Rows without Monitoring, or with an empty one, are passed over. The third row wins although the
// fourth names a workspace too, so the order of the list decides.
TEST(ResolveWorkspaceID, TakesTheFirstConfigThatNamesAWorkspace) {
  auto inv = std::make_shared<apis::ScriptedInvoker>();
  inv->On("ListTelemetryConfigs", telemetry(json::parse(R"([{"Id":"t0"},{"Id":"t1","Monitoring":{}},
      {"Id":"t2","Monitoring":{"MtwWorkspaceId":" ws-2 "}},{"Monitoring":{"MtwWorkspaceId":"ws-3"}}])")));
  auto id = serviceOver(inv)->ResolveWorkspaceID(Ctx::Background());
  ASSERT_TRUE(id) << id.error().Text();
  EXPECT_EQ(*id, " ws-2 ");  // exactly as sent
  // The listing is asked for without any filter or page, hence the empty object.
  EXPECT_EQ(inv->Bodies("ListTelemetryConfigs").at(0), json::object());

  // A failed listing is an error of this method, while Precheck takes the same failure for
  // "nothing bound" and goes on.
  inv->On("ListTelemetryConfigs", failed("down"));
  auto err = serviceOver(inv)->ResolveWorkspaceID(Ctx::Background());
  ASSERT_FALSE(err);
  // Read from the left: the service's step, the API call's own name, then the text of the failure.
  EXPECT_EQ(err.error().Text(), "mtw: list telemetry configs: mtw.list_telemetry_configs: down");
}

// The lookups run in a fixed order (telemetry, subscription, role) and stop at the first one that
// settles the outcome. A row leaves unscripted what must not be asked, so a change of order shows
// up as a call without a reply.
TEST(Precheck, NamesTheFirstMissingPiece) {
  struct Case {
    std::string name;
    Result<json> configs;
    std::optional<Result<json>> subscription;  // none: not asked
    std::optional<Result<json>> role;
    // One of these two is filled in each row and the other is empty, the same split that
    // PrecheckOutcome keeps.
    std::string want_workspace;
    std::string want_type;
  } cases[] = {
      {"bound", telemetry(json::parse(R"([{"Monitoring":{"MtwWorkspaceId":"ws-1"}}])")), {}, {}, "ws-1", ""},
      {"blank id is unbound, no subscription", telemetry(json::parse(R"([{"Monitoring":{"MtwWorkspaceId":"  "}}])")),
       json{{"Result", json::object()}}, {}, "", "mtw_not_open"},
      {"blank create time", telemetry(json::array()), json{{"Result", {{"CreateTime", " "}}}}, {}, "", "mtw_not_open"},
      {"subscription transport failure", telemetry(json::array()), failed("connection refused"), {}, "",
       "mtw_not_open"},
      {"role missing", failed("telemetry down"), kSubscribed, failed("RoleNotExist"), "", "mtw_slr_missing"},
      {"nothing bound", telemetry(json::array()), kSubscribed, kRole, "", "mtw_workspace_unbound"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto inv = std::make_shared<apis::ScriptedInvoker>();
    inv->On("ListTelemetryConfigs", c.configs);
    if (c.subscription) inv->On("GetSubscription", *c.subscription);
    if (c.role) inv->On("CheckServiceLinkedRole", *c.role);
    auto out = serviceOver(inv)->Precheck(Ctx::Background());
    // Holds for the rows with failing lookups as well: "connection refused" on the subscription
    // gives an outcome of type "mtw_not_open", not an error in the Result.
    ASSERT_TRUE(out) << out.error().Text();
    EXPECT_EQ(out->WorkspaceID, c.want_workspace);
    EXPECT_EQ(out->Type, c.want_type);
    // The role is scripted just where the subscription was found, so these are the rows in which a
    // request body must have been recorded.
    if (c.role) {
      EXPECT_EQ(inv->Bodies("CheckServiceLinkedRole").at(0), json::parse(R"({"ServiceName":"zarn","Time":1767225600123})"));
    }
    inv->Verify();
  }
}

// The hints are compared whole, line breaks included, because they are what the user reads and
// follows. A new wording in the service has to be repeated here.
TEST(Precheck, RowsCarryTheirMessagesHintsAndTheConsoleLink) {
  auto inv = std::make_shared<apis::ScriptedInvoker>();
  inv->On("ListTelemetryConfigs", telemetry(json::array()));
  inv->On("GetSubscription", kSubscribed);
  inv->On("CheckServiceLinkedRole", kRole);
  auto out = serviceOver(inv)->Precheck(Ctx::Background());
  ASSERT_TRUE(out);
  EXPECT_EQ(out->Message, "MTW subscription + SLR ok, but no workspace bound to zarn telemetry");
  EXPECT_EQ(out->Hint,
            "MTW 订阅 + 跨服务授权已通过, 但当前账号尚未绑定 MTW 工作区到 zarn telemetry.\n重试时加 --auto-bind 让 CLI 自动:\n"
            "  · 复用账号下首个 workspace (无则新建 zarn_default / mtw.standard.15d / 防误删)\n"
            "  · 通过 CreateTelemetryConfig 绑定到 zarn observability\n或前往控制台手动配置: " +
                kLink);

  // The outcome is turned into a general Error and the exit error is then looked up inside it. The
  // error's own text is the message alone; the type is found in the detail.
  const Error err = out->asExitError();
  const auto* ee = output::AsExitError(err);
  ASSERT_NE(ee, nullptr);
  EXPECT_EQ(ee->Code, 2);
  EXPECT_EQ(ee->Detail->Type, "mtw_workspace_unbound");
  EXPECT_EQ(err.Text(), out->Message);

  // A private console moves the link with it.
  Options opts;
  // The variable replaces the scheme and host. The path, the region in it and the query must come
  // out as in kLink.
  opts.env.vars["ZARNCLI_CONSOLE_URL"] = "https://console.private.example";
  auto inv2 = std::make_shared<apis::ScriptedInvoker>();
  inv2->On("ListTelemetryConfigs", telemetry(json::array()));
  // The failure's own text, "down", shows up in neither the message nor the hint: a failed lookup
  // reads the same as a subscription that does not exist.
  inv2->On("GetSubscription", failed("down"));
  auto closed = NewService(inv2, opts)->Precheck(Ctx::Background());
  ASSERT_TRUE(closed);
  EXPECT_EQ(closed->Message, "MTW service not opened on this account");
  EXPECT_EQ(closed->Hint,
            "MTW (托管 Prometheus) 服务未在当前账号开通,无法存储 / 查询监控数据.\n前往云产品开通页一并打开 MTW / OBX / KMS 等: "
            "https://console.private.example/zarn/region:zarn+cn-beijing/openManagement"
            "?advancedActiveKey=cloudProduct&OpenCloudProductVisible=true\n开通后再重试 zarncli 命令即可");
}

// With the subscription and role in place and nothing bound, the account's first workspace is
// taken and bound to the telemetry. The rows vary the endpoint that this workspace reports, since
// the write URL is derived from it.
TEST(EnsureWorkspaceBound, BindsTheFirstWorkspaceWithOneSlashBeforeTheWritePath) {
  struct Case {
    // With a blank endpoint the URL is built from the default write address, the region and the
    // workspace id, as the third row shows.
    std::string endpoint;
    std::string want_url;
  } cases[] = {
      {"http://10.0.0.1:8080/ws-a//", "http://10.0.0.1:8080/ws-a/api/v1/write"},
      {"http://10.0.0.1:8080/ws-a", "http://10.0.0.1:8080/ws-a/api/v1/write"},
      {"  ", "https://mtw-write.cn-beijing.halvex.example/workspaces/ws-a/api/v1/write"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.endpoint);
    auto inv = std::make_shared<apis::ScriptedInvoker>();
    inv->On("ListTelemetryConfigs", telemetry(json::array()));
    inv->On("GetSubscription", kSubscribed);
    inv->On("CheckServiceLinkedRole", kRole);
    // Two workspaces, so that a wrong pick is noticed: "ws-b" must turn up neither in the returned
    // id nor in the binding.
    inv->On("ListWorkspaces", json{{"Result", {{"Total", 2},
                                                {"Items", {{{"Id", "ws-a"}, {"PrometheusWriteIntranetEndpoint", c.endpoint}},
                                                           {{"Id", "ws-b"}}}}}}});
    inv->On("CreateTelemetryConfig", json{{"Result", {{"Id", "tc-1"}}}});
    auto id = serviceOver(inv)->EnsureWorkspaceBound(Ctx::Background());
    ASSERT_TRUE(id) << id.error().Text();
    EXPECT_EQ(*id, "ws-a");
    // The request starts at page 1, not 0. Ten entries are asked for although the first is the one
    // used.
    EXPECT_EQ(inv->Bodies("ListWorkspaces").at(0), json::parse(R"({"PageNumber":1,"PageSize":10})"));
    EXPECT_EQ(inv->Bodies("CreateTelemetryConfig").at(0),
              (json{{"Telemetry", {{"Monitoring", {{"MtwWorkspaceId", "ws-a"}, {"MtwWorkspaceUrl", c.want_url}}}}}}));
    inv->Verify();
  }
}

// An empty listing leads to one more step, the creation of "zarn_default", and the new id then
// goes through the same binding as a workspace that was found.
TEST(EnsureWorkspaceBound, CreatesTheDefaultWorkspaceWhenTheAccountHasNone) {
  auto inv = std::make_shared<apis::ScriptedInvoker>();
  inv->On("ListTelemetryConfigs", telemetry(json::array()));
  inv->On("GetSubscription", kSubscribed);
  inv->On("CheckServiceLinkedRole", kRole);
  // There is no Items key at all here, which must read as an empty list and not as a malformed
  // reply.
  inv->On("ListWorkspaces", json{{"Result", {{"Total", 0}}}});
  inv->On("CreateWorkspace", json{{"Result", {{"Id", "ws-new"}}}});
  // The binding's answer has no Id, and the call must still succeed: the id handed back is the
  // workspace's, known before the binding was sent.
  inv->On("CreateTelemetryConfig", json{{"Result", json::object()}});
  Options opts;
  // An address template: {region} becomes cn-beijing, and the slash at its end must not be doubled
  // when "/workspaces/ws-new/api/v1/write" follows.
  opts.env.vars["ZARNCLI_MTW_WRITE_URL"] = "http://127.0.0.1:9/mtw/{region}/";
  // No clock is set, so the role check sends the system time; that body is therefore not compared
  // in this test.
  auto id = NewService(inv, opts)->EnsureWorkspaceBound(Ctx::Background());
  ASSERT_TRUE(id) << id.error().Text();
  EXPECT_EQ(*id, "ws-new");
  // The whole body is compared, because the precheck's hint announces this name, instance type and
  // delete protection to the user. The two have to change together.
  EXPECT_EQ(inv->Bodies("CreateWorkspace").at(0),
            json::parse(R"({"Name":"zarn_default","Description":"默认工作区","InstanceTypeId":"mtw.standard.15d",
                            "DeleteProtectionEnabled":true})"));
  // The creation reply held nothing but an id, so the URL can come from the template alone.
  EXPECT_EQ(inv->Bodies("CreateTelemetryConfig").at(0)["Telemetry"]["Monitoring"]["MtwWorkspaceUrl"],
            "http://127.0.0.1:9/mtw/cn-beijing/workspaces/ws-new/api/v1/write");
  inv->Verify();
}

// Goes through the steps in order and breaks one per row. Missing prerequisites are exit errors
// with code 2, while failures of the listing, creation or binding are plain errors that keep the
// cause's text. The first row is the counterexample, a workspace already bound, where nothing
// after the telemetry listing is needed.
TEST(EnsureWorkspaceBound, Failures) {
  struct Case {
    std::string name;
    // Queues the replies up to the step that ends the run. The later steps stay unscripted since
    // they must not be reached.
    std::function<void(apis::ScriptedInvoker&)> script;
    // A negative code marks the row that succeeds.
    int want_code;  // 0: a plain error
    // Its meaning follows the code: the workspace id below zero, the whole error text at zero, the
    // detail's type above zero.
    std::string want;
  } cases[] = {
      {"already bound",
       [](auto& inv) { inv.On("ListTelemetryConfigs", telemetry(json::parse(R"([{"Monitoring":{"MtwWorkspaceId":"ws-9"}}])"))); },
       -1, "ws-9"},
      {"no subscription",
       [](auto& inv) {
         // This failure does not end the run. It counts as nothing bound, and the error then
         // reported is about the subscription.
         inv.On("ListTelemetryConfigs", failed("down"));
         // A reply without a Result is a call that worked and still means not subscribed.
         inv.On("GetSubscription", json::object());
       },
       2, "mtw_not_open"},
      {"no role",
       [](auto& inv) {
         inv.On("ListTelemetryConfigs", telemetry(json::array()));
         inv.On("GetSubscription", kSubscribed);
         inv.On("CheckServiceLinkedRole", failed("RoleNotExist"));
       },
       2, "mtw_slr_missing"},
      {"listing fails",
       [](auto& inv) {
         inv.On("ListTelemetryConfigs", telemetry(json::array()));
         inv.On("GetSubscription", kSubscribed);
         inv.On("CheckServiceLinkedRole", kRole);
         // From here on a failed call is no longer read as something missing: it comes back as a
         // plain error with the step named before it.
         inv.On("ListWorkspaces", failed("boom"));
       },
       0, "mtw: list workspaces: mtw.list_workspaces: boom"},
      {"creation fails",
       [](auto& inv) {
         inv.On("ListTelemetryConfigs", telemetry(json::array()));
         inv.On("GetSubscription", kSubscribed);
         inv.On("CheckServiceLinkedRole", kRole);
         // A Result without Items leads to creation, and so does the reply without a Result in the
         // next row.
         inv.On("ListWorkspaces", json{{"Result", json::object()}});
         inv.On("CreateWorkspace", failed("quota"));
       },
       0, "mtw: create workspace \"zarn_default\": mtw.create_workspace: quota"},
      {"created without an id",
       [](auto& inv) {
         inv.On("ListTelemetryConfigs", telemetry(json::array()));
         inv.On("GetSubscription", kSubscribed);
         inv.On("CheckServiceLinkedRole", kRole);
         inv.On("ListWorkspaces", json::object());
         // The call succeeded but the id is blank. That must stop the run before a binding to a
         // workspace without a name is sent.
         inv.On("CreateWorkspace", json{{"Result", {{"Id", " "}}}});
       },
       0, "mtw: create workspace returned empty id"},
      {"binding fails",
       [](auto& inv) {
         inv.On("ListTelemetryConfigs", telemetry(json::array()));
         inv.On("GetSubscription", kSubscribed);
         inv.On("CheckServiceLinkedRole", kRole);
         // The workspace reports no endpoint at all. The binding is still tried, so a missing
         // endpoint is no failure in itself.
         inv.On("ListWorkspaces", json{{"Result", {{"Items", {{{"Id", "ws-a"}}}}}}});
         inv.On("CreateTelemetryConfig", failed("denied"));
       },
       0, "mtw: bind telemetry workspace=\"ws-a\": mtw.create_telemetry_config: denied"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto inv = std::make_shared<apis::ScriptedInvoker>();
    c.script(*inv);
    auto id = serviceOver(inv)->EnsureWorkspaceBound(Ctx::Background());
    // Rows below zero expect a value; the others go on to tell the two kinds of error apart.
    if (c.want_code < 0) {
      ASSERT_TRUE(id) << id.error().Text();
      EXPECT_EQ(*id, c.want);
    } else {
      ASSERT_FALSE(id);
      const auto* ee = output::AsExitError(id.error());
      if (c.want_code == 0) {
        // A null here is the point of the row: an exit error would carry a code and a detail that
        // a failed platform call does not have.
        EXPECT_EQ(ee, nullptr);
        EXPECT_EQ(id.error().Text(), c.want);
      } else {
        ASSERT_NE(ee, nullptr);
        EXPECT_EQ(ee->Code, c.want_code);
        EXPECT_EQ(ee->Detail->Type, c.want);
      }
    }
    inv->Verify();
  }
}

// The step's name is put before the platform's error without replacing it, so a caller can still
// look up the platform's code through the wrapping.
TEST(EnsureWorkspaceBound, ThePlatformErrorStaysReachable) {
  auto inv = std::make_shared<apis::ScriptedInvoker>();
  inv->On("ListTelemetryConfigs", telemetry(json::array()));
  inv->On("GetSubscription", kSubscribed);
  inv->On("CheckServiceLinkedRole", kRole);
  inv->On("ListWorkspaces", Fail(apis::MakeError({.Transport = "zarn", .Code = "AccessDenied", .Message = "no"})));
  auto id = serviceOver(inv)->EnsureWorkspaceBound(Ctx::Background());
  ASSERT_FALSE(id);
  // Looks through the wrapped error for the platform's own one. Wrapping by text alone would give
  // null here.
  const auto* platform = apis::AsResponseMetadataError(id.error());
  ASSERT_NE(platform, nullptr);
  EXPECT_EQ(platform->Code, "AccessDenied");
}

// --- Query ---

const TimePoint kStart = TimePoint(1751364000s);  // 2025-07-01T10:00:00Z

// The checks run in the order of the rows: workspace, expression, both times, their order, then
// the step. Rows that break two things prove it, such as the first, which clears both strings and
// must hear about the workspace.
TEST(Query, RefusesIncompleteInputInOrder) {
  // Complete input. Each row damages a copy of it, so the message can come from nothing but that
  // row's change.
  const QueryInput ok{.WorkspaceID = "ws", .PromQL = "up", .Start = kStart, .End = kStart + 1h, .Step = 60s};
  struct Case {
    std::function<void(QueryInput&)> change;
    std::string want;
  } cases[] = {
      {[](QueryInput& in) { in.WorkspaceID.clear(); in.PromQL.clear(); }, "mtw: WorkspaceID is required"},
      {[](QueryInput& in) { in.PromQL.clear(); }, "mtw: PromQL is required"},
      {[](QueryInput& in) { in.Start.reset(); }, "mtw: Start and End are required"},
      {[](QueryInput& in) { in.End.reset(); in.Step = 0s; }, "mtw: Start and End are required"},
      {[](QueryInput& in) { in.End = in.Start; }, "mtw: End must be after Start"},
      {[](QueryInput& in) { in.Step = 0s; }, "mtw: Step must be > 0"},
      {[](QueryInput& in) { in.Step = -1s; }, "mtw: Step must be > 0"},
  };
  // No reply is scripted, so a refusal has to come before anything is sent.
  auto inv = std::make_shared<apis::ScriptedInvoker>();
  auto svc = serviceOver(inv);
  for (const auto& c : cases) {
    QueryInput in = ok;
    c.change(in);
    auto out = svc->Query(Ctx::Background(), &in);
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error().Text(), c.want);
  }
  // The input is a pointer, so null is a case of its own and must be caught before any field is
  // read.
  auto none = svc->Query(Ctx::Background(), nullptr);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().Text(), "mtw: QueryInput is nil");
}

// Times go out as UTC text in whole seconds and the step as a count of seconds. Fractions are cut,
// not rounded: 1500ms is sent as "1s". An hour stays "3600s" and does not turn into a larger unit.
TEST(Query, SendsUTCSecondsAndAStepOfWholeSeconds) {
  struct Case {
    std::chrono::nanoseconds step;
    std::string want;
  } cases[] = {{1500ms, "1s"}, {500ms, "0s"}, {30s, "30s"}, {1h, "3600s"}};
  for (const auto& c : cases) {
    auto inv = std::make_shared<apis::ScriptedInvoker>();
    // A matrix without a Result list is a valid answer with no series.
    inv->On("QueryRange", json{{"Result", {{"ResultType", "matrix"}}}});
    // The extra 250ms must vanish from the sent Start, which reads 10:00:00Z with no fraction.
    QueryInput in{.WorkspaceID = "ws", .PromQL = "sum(up)", .Start = kStart + 250ms, .End = kStart + 1h, .Step = c.step};
    auto out = serviceOver(inv)->Query(Ctx::Background(), &in);
    ASSERT_TRUE(out) << out.error().Text();
    EXPECT_TRUE(out->Series.empty());
    EXPECT_EQ(inv->Bodies("QueryRange").at(0),
              (json{{"WorkspaceId", "ws"}, {"Expression", "sum(up)"}, {"Start", "2025-07-01T10:00:00Z"},
                    {"End", "2025-07-01T11:00:00Z"}, {"Step", c.want}}));
  }
}

// The reply names no ResultType, which is accepted as a matrix; a different type, once named, is
// refused in the tests below.
TEST(Query, DecodesMatrices) {
  auto inv = std::make_shared<apis::ScriptedInvoker>();
  // Samples are pairs of a numeric timestamp and a value written as text, which is how NaN and the
  // infinities can travel in JSON. The timestamp 1751364000.9 must come out as 1751364000.
  inv->On("QueryRange", json::parse(R"({"Result":{"Result":[
      {"Metric":{"code":"Success"},"Values":[[1751364000.9,"1.5"],[1751364060,"NaN"],[1751364120,"+Inf"]]},
      {"Metric":{},"Values":[]}]}})"));
  QueryInput in{.WorkspaceID = "ws", .PromQL = "q", .Start = kStart, .End = kStart + 1h, .Step = 60s};
  auto out = serviceOver(inv)->Query(Ctx::Background(), &in);
  ASSERT_TRUE(out) << out.error().Text();
  ASSERT_EQ(out->Series.size(), 2u);
  EXPECT_EQ(out->Series[0].Tags, (std::map<std::string, std::string>{{"code", "Success"}}));
  ASSERT_EQ(out->Series[0].Points.size(), 3u);
  EXPECT_EQ(out->Series[0].Points[0].Timestamp, 1751364000);
  EXPECT_EQ(out->Series[0].Points[0].Value, 1.5);
  // NaN compares unequal to itself, so EXPECT_EQ could not pass here.
  EXPECT_TRUE(std::isnan(out->Series[0].Points[1].Value));
  EXPECT_EQ(out->Series[0].Points[2].Value, INFINITY);
  // A series without samples is kept with its place in the list, not dropped.
  EXPECT_TRUE(out->Series[1].Points.empty());
}

// Positions in the messages count from zero, so the third row's fault is in series[1], value[1].
// Types are named in Go's words: a JSON number is "float64" and null is "<nil>". One bad sample
// refuses the whole reply, and the good series before it are not returned.
TEST(Query, RefusesRepliesThatAreNoMatrix) {
  struct Case {
    std::string reply;
    std::string want;
  } cases[] = {
      {R"({"Result":{"ResultType":"vector","Result":[]}})", "mtw: unexpected resultType \"vector\" (want matrix)"},
      {R"({"Result":{"Result":[{"Values":[[1, 2]]}]}})", "mtw: series[0]: value[0]: value not a string: float64"},
      {R"({"Result":{"Result":[{"Values":[[1,"1"]]},{"Values":[[1,"1"],[1,"2",3]]}]}})",
       "mtw: series[1]: value[1]: want 2 elements [timestamp, value], got 3"},
      {R"({"Result":{"Result":[{"Values":[["1","2"]]}]}})", "mtw: series[0]: value[0]: timestamp not a number: string"},
      {R"({"Result":{"Result":[{"Values":[[1,"abc"]]}]}})",
       "mtw: series[0]: value[0]: parse value \"abc\": strconv.ParseFloat: parsing \"abc\": invalid syntax"},
      {R"({"Result":{"Result":[{"Values":[[1,null]]}]}})", "mtw: series[0]: value[0]: value not a string: <nil>"},
  };
  for (const auto& c : cases) {
    auto inv = std::make_shared<apis::ScriptedInvoker>();
    inv->On("QueryRange", json::parse(c.reply));
    QueryInput in{.WorkspaceID = "ws", .PromQL = "q", .Start = kStart, .End = kStart + 1h, .Step = 60s};
    auto out = serviceOver(inv)->Query(Ctx::Background(), &in);
    ASSERT_FALSE(out) << c.reply;
    EXPECT_EQ(out.error().Text(), c.want);
  }
}

// Every way a sample can be malformed, with the text that names it. A reply
// that is not even the right shape (a list where a pair should be) is the
// decoder's type error and wins over any sample's fault and over the result
// type; after that the result type; then the first faulty sample in series
// order.
TEST(Query, NamesTheFirstMalformedSample) {
  // Two slots: the kind of JSON found, then the type wanted there.
  const std::string shape_values =
      "mtw.query: decode response: json: cannot unmarshal %s into Go struct field "
      "QueryResponse.Result.Result.Values of type %s";
  // Fills the slots from the left. Once the first %s has been replaced, the same search finds the
  // second, so neither argument may contain %s itself.
  const auto shape = [&](std::string kind, std::string type) {
    std::string text = shape_values;
    text.replace(text.find("%s"), 2, kind);
    text.replace(text.find("%s"), 2, type);
    return text;
  };
  // The place named by the rows that hold one series with a single sample.
  const std::string p = "mtw: series[0]: value[0]: ";
  // The text comes already quoted and escaped, because the message shows it twice in that form: a
  // tab inside the value must be printed as \t.
  const auto parse = [&](std::string quoted, std::string why) {
    return p + "parse value " + quoted + ": strconv.ParseFloat: parsing " + quoted + ": " + why;
  };
  struct Case {
    std::string values;  // the Values of one series, or a whole reply when it starts with {
    std::string want;
  } cases[] = {
      // Pairs of the wrong size; null reads as an empty pair.
      {R"([[]])", p + "want 2 elements [timestamp, value], got 0"},
      {R"([null])", p + "want 2 elements [timestamp, value], got 0"},
      {R"([[1]])", p + "want 2 elements [timestamp, value], got 1"},
      // Timestamps of every other kind.
      {R"([[true,"1"]])", p + "timestamp not a number: bool"},
      {R"([[null,"1"]])", p + "timestamp not a number: <nil>"},
      {R"([[[1],"1"]])", p + "timestamp not a number: []interface {}"},
      {R"([[{},"1"]])", p + "timestamp not a number: map[string]interface {}"},
      // Values of every other kind; a number is no value text.
      {R"([[1,1.5]])", p + "value not a string: float64"},
      {R"([[1,false]])", p + "value not a string: bool"},
      {R"([[1,["1"]]])", p + "value not a string: []interface {}"},
      {R"([[1,{"v":"1"}]])", p + "value not a string: map[string]interface {}"},
      // Value texts that are no number.
      {R"([[1,""]])", parse(R"("")", "invalid syntax")},
      {R"([[1,"+"]])", parse(R"("+")", "invalid syntax")},
      {R"([[1," 1"]])", parse(R"(" 1")", "invalid syntax")},
      {R"([[1,"1 "]])", parse(R"("1 ")", "invalid syntax")},
      {R"([[1,"1,5"]])", parse(R"("1,5")", "invalid syntax")},
      {R"([[1,"++1"]])", parse(R"("++1")", "invalid syntax")},
      {R"([[1,"0x1p-2"]])", parse(R"("0x1p-2")", "invalid syntax")},
      {R"([[1,"1e"]])", parse(R"("1e")", "invalid syntax")},
      {R"([[1,"tab\t"]])", parse(R"("tab\t")", "invalid syntax")},
      {R"([[1,"1e400"]])", parse(R"("1e400")", "value out of range")},
      {R"([[1,"-1e400"]])", parse(R"("-1e400")", "value out of range")},
      // The first faulty sample is named, also past good ones.
      {R"([[1,"1"],[2,"2"],[3,"x"],[4,"y"]])", "mtw: series[0]: value[2]: parse value \"x\": strconv.ParseFloat: "
                                               "parsing \"x\": invalid syntax"},
      {R"([[1,"x"],[2]])", parse(R"("x")", "invalid syntax")},
      // Not a list of pairs at all: the decoder's own words, before any
      // sample is looked at.
      {R"("1")", shape("string", "[][]interface {}")},
      {R"(7)", shape("number 7", "[][]interface {}")},
      {R"({"Result":{"Result":[{"Values":{}}]}})", shape("object", "[][]interface {}")},
      {R"([[1,"1"],"x"])", shape("string", "[]interface {}")},
      {R"([[1,"x"],5])", shape("number 5", "[]interface {}")},
      {R"([[1,"x"],{}])", shape("object", "[]interface {}")},
      // Whole replies.
      {R"({"Result":{"Result":[{"Values":[[1,"x"]]},{"Values":"1"}]}})", shape("string", "[][]interface {}")},
      {R"({"Result":{"ResultType":"scalar","Result":[{"Values":[[1,"x"]]}]}})",
       "mtw: unexpected resultType \"scalar\" (want matrix)"},
      {R"({"Result":{"Result":[{"Values":[[1,"1"]]},{"values":[[1,"x"]]}]}})",
       "mtw: series[1]: value[0]: parse value \"x\": strconv.ParseFloat: parsing \"x\": invalid syntax"},
      {R"({"Result":{"Result":[{"Values":[[1,"x"]]},{"Metric":{"a":1}}]}})",
       "mtw.query: decode response: json: cannot unmarshal number into Go struct field "
       "QueryResponse.Result.Result.Metric.a of type string"},
  };
  for (const auto& c : cases) {
    // A row is normally just the Values of one series. A row that starts with a brace is sent as
    // it stands, which is why the case of an object in place of Values has to spell out the whole
    // reply.
    const std::string reply =
        c.values.starts_with('{') ? c.values : R"({"Result":{"Result":[{"Values":)" + c.values + "}]}}";
    auto inv = std::make_shared<apis::ScriptedInvoker>();
    inv->On("QueryRange", json::parse(reply));
    QueryInput in{.WorkspaceID = "ws", .PromQL = "q", .Start = kStart, .End = kStart + 1h, .Step = 60s};
    auto out = serviceOver(inv)->Query(Ctx::Background(), &in);
    ASSERT_FALSE(out) << reply;
    EXPECT_EQ(out.error().Text(), c.want) << reply;
  }
}

// The value texts the metrics service writes, and timestamps as whole
// seconds toward zero.
TEST(Query, ReadsEveryValueSpellingAndTruncatesTimestamps) {
  // Accepted spellings, the counterpart of the malformed samples above.
  auto inv = std::make_shared<apis::ScriptedInvoker>();
  // The keys are in lower case here and in capitals in other replies, so names must match without
  // regard to case. The last two series have null Values and no keys at all.
  inv->On("QueryRange", json::parse(R"({"result":{"resultType":"matrix","result":[
      {"metric":{"api":"chat"},"values":[[1751364000,"1e3"],[1751364060.99,".5"],[-1.5,"-0"],[0,"+1.25"],
        [1,"-Inf"],[2,"inf"],[3,"nan"],[4,"4.9e-324"],[5,"1.7976931348623157e308"],[6,"007"]]},
      {"Metric":{},"Values":null},
      {}]}})"));
  QueryInput in{.WorkspaceID = "ws", .PromQL = "q", .Start = kStart, .End = kStart + 1h, .Step = 60s};
  auto out = serviceOver(inv)->Query(Ctx::Background(), &in);
  ASSERT_TRUE(out) << out.error().Text();
  ASSERT_EQ(out->Series.size(), 3u);
  EXPECT_EQ(out->Series[0].Tags, (std::map<std::string, std::string>{{"api", "chat"}}));
  // In the order sent. Timestamps are cut toward zero, so 1751364060.99 gives 1751364060 and -1.5
  // gives -1, not -2. The last value, "007", is decimal 7.
  const std::vector<std::pair<int64_t, double>> want = {
      {1751364000, 1000}, {1751364060, 0.5}, {-1, -0.0}, {0, 1.25}, {1, -INFINITY},
      {2, INFINITY},      {3, NAN},          {4, 4.9e-324}, {5, 1.7976931348623157e308}, {6, 7}};
  ASSERT_EQ(out->Series[0].Points.size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) {
    const DataPoint got = out->Series[0].Points[i];
    EXPECT_EQ(got.Timestamp, want[i].first) << i;
    // NaN needs its own test, as it equals nothing, itself included.
    if (std::isnan(want[i].second)) {
      EXPECT_TRUE(std::isnan(got.Value)) << i;
    } else {
      EXPECT_EQ(got.Value, want[i].second) << i;
      // -0.0 == 0.0 holds, so the comparison above would not notice a lost sign on "-0".
      EXPECT_EQ(std::signbit(got.Value), std::signbit(want[i].second)) << i;
    }
  }
  // Null and missing Values both give a series without points, and neither shortens the list of
  // three.
  EXPECT_TRUE(out->Series[1].Points.empty());
  EXPECT_TRUE(out->Series[1].Tags.empty());
  EXPECT_TRUE(out->Series[2].Points.empty());
}

}  // namespace
}  // namespace zarn::mtw
