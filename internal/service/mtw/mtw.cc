/*
 * Finds, and if need be creates, the workspace that an account's telemetry is bound to, and runs
 * range queries on a workspace. Precheck and EnsureWorkspaceBound climb the same steps in the same
 * order: an existing binding, then the subscription, then the service-linked role. Precheck
 * reports the first step that is not met, while EnsureWorkspaceBound turns it into an exit error
 * or, with all met but no binding, picks a workspace and binds it. Query stands apart: it takes
 * the workspace from its input and never looks up the binding.
 */
#include "internal/service/mtw/mtw.h"

#include "base/core/strings.h"
#include "base/gofmt/gofmt.h"
#include "base/hosts/hosts.h"
#include "base/reflect/record_codec.h"
#include "internal/apis/call.h"
#include "internal/apis/iam/iam.h"
#include "internal/apis/mtw/mtw.h"
#include "internal/output/exit.h"

namespace zarn::mtw {

ZARN_RECORD_CODEC(MetricSeries);
ZARN_RECORD_CODEC(QueryOutput);

namespace {

namespace wire = apis::mtw;

// The service whose service-linked role lets the platform show the
// workspace's metrics.
constexpr std::string_view kSLRServiceName = "zarn";
// The region whose console page and write host the binding uses.
constexpr std::string_view kBindRegion = "cn-beijing";

// Used when the account lists no workspace. The hint in workspaceUnbound spells out this name and
// the type below as plain text, so change them together.
constexpr std::string_view kDefaultWorkspaceName = "zarn_default";
constexpr std::string_view kDefaultWorkspaceDescription = "默认工作区";
constexpr std::string_view kDefaultWorkspaceType = "mtw.standard.15d";

PrecheckOutcome notOpen(const Env& env) {
  return {.Type = "mtw_not_open",
          .Message = "MTW service not opened on this account",
          .Hint = "MTW (托管 Prometheus) 服务未在当前账号开通,无法存储 / 查询监控数据.\n"
                  "前往云产品开通页一并打开 MTW / OBX / KMS 等: " +
                  LinkOpenMgmtCloudProduct(env) + "\n开通后再重试 zarncli 命令即可"};
}

// The hint repeats the value of kSLRServiceName as literal text, so the two have to stay in step.
PrecheckOutcome slrMissing(const Env& env) {
  return {.Type = "mtw_slr_missing",
          .Message = "Riri cross-service authorization (service-linked role) missing",
          .Hint = "Riri 跨服务访问授权 (service-linked role) 未建立,MTW 监控数据无法在 zarn 控制台展示.\n"
                  "前往云产品开通页授权: " +
                  LinkOpenMgmtCloudProduct(env) + "\n或直接访问 IAM 服务关联角色页, ServiceName=zarn 创建 SLR 后再重试"};
}

// Only Precheck returns this outcome; at the same point EnsureWorkspaceBound goes on to do the
// binding.
PrecheckOutcome workspaceUnbound(const Env& env) {
  return {.Type = "mtw_workspace_unbound",
          .Message = "MTW subscription + SLR ok, but no workspace bound to zarn telemetry",
          .Hint = "MTW 订阅 + 跨服务授权已通过, 但当前账号尚未绑定 MTW 工作区到 zarn telemetry.\n"
                  "重试时加 --auto-bind 让 CLI 自动:\n"
                  "  · 复用账号下首个 workspace (无则新建 zarn_default / mtw.standard.15d / 防误删)\n"
                  "  · 通过 CreateTelemetryConfig 绑定到 zarn observability\n"
                  "或前往控制台手动配置: " +
                  LinkOpenMgmtCloudProduct(env)};
}

// Where a workspace's metrics are written: its own intranet endpoint, or the
// region's write host for it; always ending in "/api/v1/write".
std::string writeURL(std::string_view endpoint, const std::string& id, const Env& env) {
  // Spaces are trimmed first so that a blank endpoint falls back to the region's host and trailing
  // slashes are really at the end. Removing those keeps the join to a single slash: "host/x//"
  // becomes "host/x/api/v1/write".
  std::string base(TrimSpace(endpoint));
  if (base.empty()) base = hosts::ForRegion(hosts::kMetricsWrite, kBindRegion, env) + "/workspaces/" + id;
  while (!base.empty() && base.back() == '/') base.pop_back();
  return base + "/api/v1/write";
}

class service final : public Service {
 public:
  service(std::shared_ptr<apis::RawInvoker> invoker, Options opts)
      : invoker_(std::move(invoker)), slrServiceName(kSLRServiceName), opts_(std::move(opts)) {}

  // An empty string without an error means that nothing is bound. Otherwise the first listed
  // config with a workspace id wins, and configs without a monitoring part are passed over.
  Result<std::string> ResolveWorkspaceID(const Ctx& ctx) override {
    auto resp = apis::Call(ctx, *invoker_, wire::ListTelemetryConfigs(), wire::ListTelemetryConfigsRequest{});
    if (!resp) return Fail(Wrap("mtw: list telemetry configs", resp.error()));
    if (!resp->Result) return std::string();
    for (const auto& config : resp->Result->List) {
      if (config.Monitoring && !config.Monitoring->MtwWorkspaceId.empty()) return config.Monitoring->MtwWorkspaceId;
    }
    return std::string();
  }

  // Always yields an outcome and never an error, because the helpers count a failed call as a step
  // not met. An account that is already bound costs one call, as the later steps are then skipped.
  Result<PrecheckOutcome> Precheck(const Ctx& ctx) override {
    if (auto bound = boundWorkspace(ctx)) return PrecheckOutcome{.WorkspaceID = *bound};
    if (!subscribed(ctx)) return notOpen(opts_.env);
    if (!roleExists(ctx)) return slrMissing(opts_.env);
    return workspaceUnbound(opts_.env);
  }

  // Once a binding exists, further calls return its id at the first step and create nothing. If
  // the bind call fails after a workspace was created, that workspace is left in place, and a
  // later run takes the first one the platform lists.
  Result<std::string> EnsureWorkspaceBound(const Ctx& ctx) override {
    if (auto bound = boundWorkspace(ctx)) return *bound;
    if (!subscribed(ctx)) return Fail(notOpen(opts_.env).asExitError());
    if (!roleExists(ctx)) return Fail(slrMissing(opts_.env).asExitError());

    std::string id;
    std::string url;
    // Only the first item of this one page is used, whatever its name; creation happens just when
    // the answer has no items.
    auto listed = apis::Call(ctx, *invoker_, wire::ListWorkspaces(), wire::ListWorkspacesRequest{.PageNumber = 1, .PageSize = 10});
    if (!listed) return Fail(Wrap("mtw: list workspaces", listed.error()));
    if (listed->Result && !listed->Result->Items.empty()) {
      const wire::Workspace& first = listed->Result->Items.front();
      id = first.Id;
      url = writeURL(first.PrometheusWriteIntranetEndpoint, id, opts_.env);
    } else {
      wire::CreateWorkspaceRequest req{.Name = std::string(kDefaultWorkspaceName),
                                       .Description = std::string(kDefaultWorkspaceDescription),
                                       .InstanceTypeId = std::string(kDefaultWorkspaceType),
                                       .DeleteProtectionEnabled = true};
      auto created = apis::Call(ctx, *invoker_, wire::CreateWorkspace(), req);
      if (!created) {
        return Fail(Wrap("mtw: create workspace " + gofmt::Quote(kDefaultWorkspaceName), created.error()));
      }
      // A blank id is refused because it would go into both the bind request and the fallback
      // write URL, where it is a path segment.
      if (!created->Result || IsBlank(created->Result->Id)) return Fail("mtw: create workspace returned empty id");
      id = created->Result->Id;
      url = writeURL(created->Result->PrometheusWriteIntranetEndpoint, id, opts_.env);
    }

    wire::CreateTelemetryConfigRequest bind;
    bind.Telemetry.Monitoring = wire::CreateTelemetryConfigMonitoring{id, url};
    if (auto r = apis::Call(ctx, *invoker_, wire::CreateTelemetryConfig(), bind); !r) {
      return Fail(Wrap("mtw: bind telemetry workspace=" + gofmt::Quote(id), r.error()));
    }
    return id;
  }

  Result<QueryOutput> Query(const Ctx& ctx, const QueryInput* input) override {
    // The null test has to come first, as the others read through the pointer, and Start and End
    // must be known to be set before they are compared. Equal times are refused too.
    if (input == nullptr) return Fail("mtw: QueryInput is nil");
    if (input->WorkspaceID.empty()) return Fail("mtw: WorkspaceID is required");
    if (input->PromQL.empty()) return Fail("mtw: PromQL is required");
    if (!input->Start || !input->End) return Fail("mtw: Start and End are required");
    if (*input->End <= *input->Start) return Fail("mtw: End must be after Start");
    if (input->Step <= std::chrono::nanoseconds::zero()) return Fail("mtw: Step must be > 0");

    // Times go out in whole seconds, rounded down, so 10:00:05.9 is sent as 10:00:05. The step is
    // cut to whole seconds as well: 90 s becomes "90s" and 1500 ms becomes "1s".
    const auto whole = [](TimePoint t) { return gofmt::RFC3339(std::chrono::floor<std::chrono::seconds>(t)); };
    wire::QueryRequest req{.WorkspaceId = input->WorkspaceID,
                           .Expression = input->PromQL,
                           .Start = whole(*input->Start),
                           .End = whole(*input->End),
                           .Step = std::to_string(std::chrono::duration_cast<std::chrono::seconds>(input->Step).count()) + "s"};
    auto resp = wire::CallQuery(ctx, *invoker_, req);
    if (!resp) return Fail(resp.error());
    const wire::QueryResult& result = resp->Result;
    // An answer that names no result type is accepted; one that names a type other than matrix is
    // refused.
    if (!result.ResultType.empty() && result.ResultType != "matrix") {
      return Fail("mtw: unexpected resultType " + gofmt::Quote(result.ResultType) + " (want matrix)");
    }
    // Every series is checked before any is moved, so one bad series fails the whole query and no
    // partial output is returned. The index in the message counts from zero, as in "mtw:
    // series[2]".
    for (size_t i = 0; i < result.Result.size(); ++i) {
      if (const Error& fault = result.Result[i].Values.Fault) {
        return Fail(Wrap("mtw: series[" + std::to_string(i) + "]", fault));
      }
    }
    QueryOutput out;
    out.Series.reserve(result.Result.size());
    // Goes through resp again because result is a const reference, from which the labels and
    // points could not be moved.
    for (wire::MatrixSeries& series : resp->Result.Result) {
      out.Series.push_back({std::move(series.Metric), std::move(series.Values.Points)});
    }
    return out;
  }

 private:
  // The bound workspace's id when there is one that is not blank; a failed
  // lookup counts as none.
  std::optional<std::string> boundWorkspace(const Ctx& ctx) {
    // Both callers go on to the next step on nullopt, so the lookup's error is not passed to them.
    auto id = ResolveWorkspaceID(ctx);
    if (id && !IsBlank(*id)) return *id;
    return std::nullopt;
  }

  bool subscribed(const Ctx& ctx) {
    auto resp = apis::Call(ctx, *invoker_, wire::GetSubscription(), wire::GetSubscriptionRequest{});
    // A subscription counts only when it carries a creation time that is not blank; a failed call
    // or an answer without a result gives false.
    return resp && resp->Result && resp->Result->CreateTime && !IsBlank(*resp->Result->CreateTime);
  }

  // A missing role comes back as a failed call; the answer is not read.
  bool roleExists(const Ctx& ctx) {
    // The time comes from the clock in the options, and the request carries it as milliseconds
    // since the epoch.
    const auto now = ClockOr(opts_.clock).Now();
    const int64_t millis =
        std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
    auto resp = apis::Call(ctx, *invoker_, apis::iam::CheckServiceLinkedRole(),
                           apis::iam::CheckServiceLinkedRoleRequest{slrServiceName, millis});
    return static_cast<bool>(resp);
  }

  std::shared_ptr<apis::RawInvoker> invoker_;
  std::string slrServiceName;
  Options opts_;
};

}  // namespace

// The exit code is 2 for each kind of outcome, so callers tell them apart by Type. WorkspaceID is
// not carried over.
Error PrecheckOutcome::asExitError() const {
  return output::NewExitError(2, output::ErrDetail{Type, Message, Hint});
}

// The environment chooses the console host, but the region in the path is fixed by kBindRegion and
// reads "region:zarn+cn-beijing".
std::string LinkOpenMgmtCloudProduct(const Env& env) {
  return hosts::Get(hosts::kConsole, env) + "/zarn/region:zarn+" + std::string(kBindRegion) +
         "/openManagement?advancedActiveKey=cloudProduct&OpenCloudProductVisible=true";
}

std::shared_ptr<Service> NewService(std::shared_ptr<apis::RawInvoker> invoker, Options opts) {
  return std::make_shared<service>(std::move(invoker), std::move(opts));
}

}  // namespace zarn::mtw
