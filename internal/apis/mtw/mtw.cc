#include "internal/apis/mtw/mtw.h"

#include "base/reflect/record_codec.h"

namespace zarn::apis::mtw {

const Operation<CreateTelemetryConfigRequest, CreateTelemetryConfigEnvelope>& CreateTelemetryConfig() {
  static const auto op = NewOperation<CreateTelemetryConfigRequest, CreateTelemetryConfigEnvelope>(
      "mtw.create_telemetry_config", std::string(kZarnAction), "CreateTelemetryConfig");
  return op;
}

const Operation<CreateWorkspaceRequest, CreateWorkspaceEnvelope>& CreateWorkspace() {
  static const auto op = NewOperation<CreateWorkspaceRequest, CreateWorkspaceEnvelope>(
      "mtw.create_workspace", std::string(kZarnAction), "CreateWorkspace");
  return op;
}

const Operation<GetSubscriptionRequest, GetSubscriptionEnvelope>& GetSubscription() {
  static const auto op = NewOperation<GetSubscriptionRequest, GetSubscriptionEnvelope>(
      "mtw.get_subscription", std::string(kZarnAction), "GetSubscription");
  return op;
}

const Operation<ListTelemetryConfigsRequest, ListTelemetryConfigsEnvelope>& ListTelemetryConfigs() {
  static const auto op = NewOperation<ListTelemetryConfigsRequest, ListTelemetryConfigsEnvelope>(
      "mtw.list_telemetry_configs", std::string(kZarnAction), "ListTelemetryConfigs");
  return op;
}

const Operation<ListWorkspacesRequest, ListWorkspacesEnvelope>& ListWorkspaces() {
  static const auto op = NewOperation<ListWorkspacesRequest, ListWorkspacesEnvelope>(
      "mtw.list_workspaces", std::string(kZarnAction), "ListWorkspaces");
  return op;
}

const Operation<QueryRequest, QueryResponse>& Query() {
  static const auto op =
      NewOperation<QueryRequest, QueryResponse>("mtw.query", std::string(kZarnAction), "QueryRange");
  return op;
}

void RegisterOperations() {
  (void)CreateTelemetryConfig();
  (void)CreateWorkspace();
  (void)GetSubscription();
  (void)ListTelemetryConfigs();
  (void)ListWorkspaces();
  (void)Query();
}

ZARN_RECORD_CODEC(CreateTelemetryConfigMonitoring);
ZARN_RECORD_CODEC(CreateTelemetryConfigTelemetry);
ZARN_RECORD_CODEC(CreateTelemetryConfigRequest);
ZARN_RECORD_CODEC(CreateTelemetryConfigResult);
ZARN_RECORD_CODEC(CreateTelemetryConfigEnvelope);
ZARN_RECORD_CODEC(TelemetryMonitoring);
ZARN_RECORD_CODEC(TelemetryConfig);
ZARN_RECORD_CODEC(ListTelemetryConfigsResult);
ZARN_RECORD_CODEC(ListTelemetryConfigsEnvelope);
ZARN_RECORD_CODEC(GetSubscriptionResult);
ZARN_RECORD_CODEC(GetSubscriptionEnvelope);
ZARN_RECORD_CODEC(CreateWorkspaceRequest);
ZARN_RECORD_CODEC(CreateWorkspaceResult);
ZARN_RECORD_CODEC(CreateWorkspaceEnvelope);
ZARN_RECORD_CODEC(ListWorkspacesFilters);
ZARN_RECORD_CODEC(ListWorkspacesRequest);
ZARN_RECORD_CODEC(Workspace);
ZARN_RECORD_CODEC(ListWorkspacesResult);
ZARN_RECORD_CODEC(ListWorkspacesEnvelope);
ZARN_RECORD_CODEC(QueryRequest);
ZARN_RECORD_CODEC(MatrixSeries);
ZARN_RECORD_CODEC(QueryResult);
ZARN_RECORD_CODEC(QueryResponse);

}  // namespace zarn::apis::mtw
