// The metrics-workspace domain's operation table and wire records: the four
// actions of the managed metrics service (range queries, the subscription,
// workspace listing and creation) and the platform's two telemetry actions
// that bind a workspace to the platform's own metrics. Every operation goes
// over "zarn_action"; the platform client sends the four metrics actions to
// the metrics service and the telemetry ones to the platform itself. Keys
// equal the platform's field names.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "base/core/ctx.h"
#include "base/core/error.h"
#include "base/reflect/record.h"
#include "internal/apis/registry.h"

namespace zarn::apis::mtw {

// --- Telemetry binding (platform control plane). ---

struct CreateTelemetryConfigMonitoring {
  std::string MtwWorkspaceId;
  std::string MtwWorkspaceUrl;
};
ZARN_RECORD(CreateTelemetryConfigMonitoring, ZARN_FIELD(MtwWorkspaceId, "MtwWorkspaceId"),
            ZARN_FIELD(MtwWorkspaceUrl, "MtwWorkspaceUrl"));

struct CreateTelemetryConfigTelemetry {
  std::optional<CreateTelemetryConfigMonitoring> Monitoring;
};
ZARN_RECORD(CreateTelemetryConfigTelemetry, ZARN_FIELD(Monitoring, "Monitoring", kOmitEmpty));

struct CreateTelemetryConfigRequest {
  CreateTelemetryConfigTelemetry Telemetry;
};
ZARN_RECORD(CreateTelemetryConfigRequest, ZARN_FIELD(Telemetry, "Telemetry"));

struct CreateTelemetryConfigResult {
  std::string Id;
};
ZARN_RECORD(CreateTelemetryConfigResult, ZARN_FIELD(Id, "Id", kOmitEmpty));

struct CreateTelemetryConfigEnvelope {
  std::optional<CreateTelemetryConfigResult> Result;
};
ZARN_RECORD(CreateTelemetryConfigEnvelope, ZARN_FIELD(Result, "Result", kOmitEmpty));

using ListTelemetryConfigsRequest = EmptyRequest;

struct TelemetryMonitoring {
  std::string MtwWorkspaceId;
  std::string MtwWorkspaceUrl;
};
ZARN_RECORD(TelemetryMonitoring, ZARN_FIELD(MtwWorkspaceId, "MtwWorkspaceId", kOmitEmpty),
            ZARN_FIELD(MtwWorkspaceUrl, "MtwWorkspaceUrl", kOmitEmpty));

struct TelemetryConfig {
  std::string Id;
  std::optional<TelemetryMonitoring> Monitoring;
};
ZARN_RECORD(TelemetryConfig, ZARN_FIELD(Id, "Id", kOmitEmpty), ZARN_FIELD(Monitoring, "Monitoring", kOmitEmpty));

struct ListTelemetryConfigsResult {
  std::vector<TelemetryConfig> List;
};
ZARN_RECORD(ListTelemetryConfigsResult, ZARN_FIELD(List, "List"));

struct ListTelemetryConfigsEnvelope {
  std::optional<ListTelemetryConfigsResult> Result;
};
ZARN_RECORD(ListTelemetryConfigsEnvelope, ZARN_FIELD(Result, "Result", kOmitEmpty));

// --- Metrics service: subscription and workspaces. ---

using GetSubscriptionRequest = EmptyRequest;

struct GetSubscriptionResult {
  std::optional<std::string> CreateTime;  // absent or blank: not subscribed
};
ZARN_RECORD(GetSubscriptionResult, ZARN_FIELD(CreateTime, "CreateTime", kOmitEmpty));

struct GetSubscriptionEnvelope {
  std::optional<GetSubscriptionResult> Result;
};
ZARN_RECORD(GetSubscriptionEnvelope, ZARN_FIELD(Result, "Result", kOmitEmpty));

struct CreateWorkspaceRequest {
  std::string Name;
  std::string Description;
  std::string InstanceTypeId;
  bool DeleteProtectionEnabled = false;
};
ZARN_RECORD(CreateWorkspaceRequest, ZARN_FIELD(Name, "Name"), ZARN_FIELD(Description, "Description", kOmitEmpty),
            ZARN_FIELD(InstanceTypeId, "InstanceTypeId"),
            ZARN_FIELD(DeleteProtectionEnabled, "DeleteProtectionEnabled", kOmitEmpty));

struct CreateWorkspaceResult {
  std::string Id;
  std::string PrometheusWriteIntranetEndpoint;
};
ZARN_RECORD(CreateWorkspaceResult, ZARN_FIELD(Id, "Id", kOmitEmpty),
            ZARN_FIELD(PrometheusWriteIntranetEndpoint, "PrometheusWriteIntranetEndpoint", kOmitEmpty));

struct CreateWorkspaceEnvelope {
  std::optional<CreateWorkspaceResult> Result;
};
ZARN_RECORD(CreateWorkspaceEnvelope, ZARN_FIELD(Result, "Result", kOmitEmpty));

struct ListWorkspacesFilters {
  std::vector<std::string> Ids;
};
ZARN_RECORD(ListWorkspacesFilters, ZARN_FIELD(Ids, "Ids", kOmitEmpty));

struct ListWorkspacesRequest {
  int64_t PageNumber = 0;
  int64_t PageSize = 0;
  std::optional<ListWorkspacesFilters> Filters;
};
ZARN_RECORD(ListWorkspacesRequest, ZARN_FIELD(PageNumber, "PageNumber", kOmitEmpty),
            ZARN_FIELD(PageSize, "PageSize", kOmitEmpty), ZARN_FIELD(Filters, "Filters", kOmitEmpty));

struct Workspace {
  std::string Id;
  std::string Name;
  std::string PrometheusWriteIntranetEndpoint;
};
ZARN_RECORD(Workspace, ZARN_FIELD(Id, "Id", kOmitEmpty), ZARN_FIELD(Name, "Name", kOmitEmpty),
            ZARN_FIELD(PrometheusWriteIntranetEndpoint, "PrometheusWriteIntranetEndpoint", kOmitEmpty));

struct ListWorkspacesResult {
  int64_t Total = 0;
  std::vector<Workspace> Items;
};
ZARN_RECORD(ListWorkspacesResult, ZARN_FIELD(Total, "Total", kOmitEmpty), ZARN_FIELD(Items, "Items", kOmitEmpty));

struct ListWorkspacesEnvelope {
  std::optional<ListWorkspacesResult> Result;
};
ZARN_RECORD(ListWorkspacesEnvelope, ZARN_FIELD(Result, "Result", kOmitEmpty));

// --- Metrics service: range queries. ---

struct QueryRequest {
  std::string WorkspaceId;
  std::string Expression;  // PromQL
  std::string Start;       // RFC 3339, UTC, whole seconds
  std::string End;
  std::string Step;  // whole seconds and "s": "60s"
};
ZARN_RECORD(QueryRequest, ZARN_FIELD(WorkspaceId, "WorkspaceId"), ZARN_FIELD(Expression, "Expression"),
            ZARN_FIELD(Start, "Start"), ZARN_FIELD(End, "End"), ZARN_FIELD(Step, "Step"));

// One sample of a series: Unix seconds and its value. The reply sends it as
// a [timestamp, "value"] pair; where the tool prints series it is written
// as a record, {"ts": ..., "value": ...}.
struct DataPoint {
  int64_t Timestamp = 0;
  double Value = 0;
};
ZARN_RECORD(DataPoint, ZARN_FIELD(Timestamp, "ts"), ZARN_FIELD(Value, "value"));

// The [timestamp, "value"] pairs of one series, read straight into samples:
// a day at a one-minute step is 1,440 pairs a series, so no JSON value or
// text is kept per pair. A list that is no list of lists fails the reply's
// decoding as a field of the wrong kind does. A pair that is no sample (the
// wrong size, a timestamp that is no number, a value that is no number's
// text) does not: the first one's fault ("value[3]: ...") is kept in Fault
// and the rest of the list only has its kinds checked, so that the reader
// reports it after the reply's shape and result type, naming its series.
struct MatrixValues {
  std::vector<DataPoint> Points;
  Error Fault;
};
reflect::Value ZarnEncode(const MatrixValues& v);
Error ZarnDecode(const nlohmann::json& j, MatrixValues& out);

// One series of a matrix: its labels and its samples.
struct MatrixSeries {
  std::map<std::string, std::string> Metric;
  MatrixValues Values;
};
ZARN_RECORD(MatrixSeries, ZARN_FIELD(Metric, "Metric"), ZARN_FIELD(Values, "Values"));

struct QueryResult {
  std::string ResultType;  // "matrix" (or empty) for a range query
  std::vector<MatrixSeries> Result;
};
ZARN_RECORD(QueryResult, ZARN_FIELD(ResultType, "ResultType", kOmitEmpty),
            ZARN_FIELD(Result, "Result", kOmitEmpty));

struct QueryResponse {
  QueryResult Result;
};
ZARN_RECORD(QueryResponse, ZARN_FIELD(Result, "Result"));

// A range answer read straight from its text, without a JSON tree: the
// shape the metrics service writes ({"ResponseMetadata": ..., "Result":
// {"ResultType", "Result": [{"Metric", "Values": [[ts, "value"], ...]}]}},
// any white space, integer timestamps, every sample's value a number's
// text). Any other text gives nothing, and its JSON object through the
// record codec is the answer; where it gives a record, that record is the
// codec's, double for double.
std::optional<QueryResponse> ReadQueryResponse(std::string_view text);

// Call of Query(), the same answers and errors; an invoker that can hand the
// answer over as text (a TextInvoker) has it read by ReadQueryResponse.
Result<QueryResponse> CallQuery(const Ctx& ctx, RawInvoker& invoker, const QueryRequest& request);

// The typed handles, each registered on first use.
const Operation<CreateTelemetryConfigRequest, CreateTelemetryConfigEnvelope>& CreateTelemetryConfig();
const Operation<CreateWorkspaceRequest, CreateWorkspaceEnvelope>& CreateWorkspace();
const Operation<GetSubscriptionRequest, GetSubscriptionEnvelope>& GetSubscription();
const Operation<ListTelemetryConfigsRequest, ListTelemetryConfigsEnvelope>& ListTelemetryConfigs();
const Operation<ListWorkspacesRequest, ListWorkspacesEnvelope>& ListWorkspaces();
const Operation<QueryRequest, QueryResponse>& Query();

// Registers every operation of the table.
void RegisterOperations();

}  // namespace zarn::apis::mtw
