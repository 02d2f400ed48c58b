/*
 * Ties the control-plane actions for inference endpoints to typed handles and supplies the codecs
 * of the records they carry. Each accessor keeps its operation in a function-local static, so the
 * first call builds and registers it and later calls return the same object. RegisterOperations
 * touches the accessors in a fixed order, which makes that the registration order unless a handle
 * was used earlier. One action has no typed handle here and is registered by name alone.
 */
#include "internal/apis/inferendpoint/inferendpoint.h"

#include "base/reflect/record_codec.h"

namespace zarn::apis::inferendpoint {

namespace {
// Fixes the road for the typed operations of this domain, so an accessor states just its two
// record types, its table name and its action. An action on another road would have to call
// NewOperation directly.
template <class Req, class Resp>
Operation<Req, Resp> Op(const char* name, const char* action) {
  return NewOperation<Req, Resp>(name, Road::kZarnAction, action);
}
}  // namespace

// The static is initialised once, even when several threads arrive together, and lives until the
// program ends, so callers may keep the returned reference. The accessors below work the same way.
const Operation<CreateEndpointRequest, CreateEndpointEnvelope>& CreateEndpoint() {
  static const auto op = Op<CreateEndpointRequest, CreateEndpointEnvelope>("infer_endpoint.create_endpoint", "CreateEndpoint");
  return op;
}
const Operation<DeleteEndpointRequest, DeleteEndpointEnvelope>& DeleteEndpoint() {
  // The table name is a key of its own and does not follow from the namespace: delete, list, start
  // and stop use the prefix "infer_online", EndpointSupportedMethods uses "inferendpoint", and the
  // others use "infer_endpoint". Look a name up as it is spelled here instead of composing it.
  static const auto op = Op<DeleteEndpointRequest, DeleteEndpointEnvelope>("infer_online.delete_endpoint", "DeleteEndpoint");
  return op;
}
const Operation<EndpointSupportedMethodsRequest, EndpointSupportedMethodsResponse>& EndpointSupportedMethods() {
  static const auto op = Op<EndpointSupportedMethodsRequest, EndpointSupportedMethodsResponse>(
      "inferendpoint.endpoint_supported_methods", "EndpointSupportedMethods");
  return op;
}
const Operation<GetCustomModelRequest, GetCustomModelEnvelope>& GetCustomModel() {
  static const auto op = Op<GetCustomModelRequest, GetCustomModelEnvelope>("infer_endpoint.get_custom_model", "GetCustomModel");
  return op;
}
const Operation<GetEndpointRequest, GetEndpointEnvelope>& GetEndpoint() {
  static const auto op = Op<GetEndpointRequest, GetEndpointEnvelope>("infer_endpoint.get_endpoint", "GetEndpoint");
  return op;
}
const Operation<GetFoundationModelRequest, GetFoundationModelEnvelope>& GetFoundationModel() {
  static const auto op = Op<GetFoundationModelRequest, GetFoundationModelEnvelope>(
      "infer_endpoint.get_foundation_model", "GetFoundationModel");
  return op;
}
const Operation<InnerDescribeModelEndpointDetailRequest, InnerDescribeModelEndpointDetailEnvelope>&
InnerDescribeModelEndpointDetail() {
  static const auto op = Op<InnerDescribeModelEndpointDetailRequest, InnerDescribeModelEndpointDetailEnvelope>(
      "infer_endpoint.inner_describe_model_endpoint_detail", "InnerDescribeModelEndpointDetail");
  return op;
}
const Operation<InnerDescribeModelEndpointsRequest, InnerDescribeModelEndpointsEnvelope>&
InnerDescribeModelEndpoints() {
  static const auto op = Op<InnerDescribeModelEndpointsRequest, InnerDescribeModelEndpointsEnvelope>(
      "infer_endpoint.inner_describe_model_endpoints", "InnerDescribeModelEndpoints");
  return op;
}
const Operation<ListEndpointsRequest, ListEndpointsEnvelope>& ListEndpoints() {
  static const auto op = Op<ListEndpointsRequest, ListEndpointsEnvelope>("infer_online.list_endpoints", "ListEndpoints");
  return op;
}
const Operation<StartEndpointRequest, StartEndpointEnvelope>& StartEndpoint() {
  static const auto op = Op<StartEndpointRequest, StartEndpointEnvelope>("infer_online.start_endpoint", "StartEndpoint");
  return op;
}
const Operation<StopEndpointRequest, StopEndpointEnvelope>& StopEndpoint() {
  static const auto op = Op<StopEndpointRequest, StopEndpointEnvelope>("infer_online.stop_endpoint", "StopEndpoint");
  return op;
}
const Operation<UpdateEndpointRequest, UpdateEndpointEnvelope>& UpdateEndpoint() {
  static const auto op = Op<UpdateEndpointRequest, UpdateEndpointEnvelope>("infer_endpoint.update_endpoint", "UpdateEndpoint");
  return op;
}

// The returned references are dropped on purpose, since the calls matter for registering. Running
// this again registers no typed handle twice, because their statics already exist.
void RegisterOperations() {
  (void)CreateEndpoint();
  (void)DeleteEndpoint();
  (void)EndpointSupportedMethods();
  (void)GetCustomModel();
  (void)GetEndpoint();
  (void)GetFoundationModel();
  (void)InnerDescribeModelEndpointDetail();
  (void)InnerDescribeModelEndpoints();
  (void)ListEndpoints();
  // Registered by name, road and action without record types, and placed between list and start to
  // keep the table order. It has no static guarding it, so it runs on every call of
  // RegisterOperations.
  Register("infer_endpoint.open_get_sample_code", Road::kZarnAction, "OpenGetSampleCode");
  (void)StartEndpoint();
  (void)StopEndpoint();
  (void)UpdateEndpoint();
}

// The records declared in the header have one line each in this list, and a new record needs its
// own. Aliases need none: IdRequest serves four requests and EmptyEnvelope four answers through a
// single line. Tag, TagFilter, FoundationModelReference and CustomModel are absent because they
// belong to the custom-model domain.
ZARN_RECORD_CODEC(ModelReference);
ZARN_RECORD_CODEC(EndpointFoundationModel);
ZARN_RECORD_CODEC(EndpointModelReference);
ZARN_RECORD_CODEC(EndpointRateLimitParam);
ZARN_RECORD_CODEC(ContentGenerationParam);
ZARN_RECORD_CODEC(CustomizedModerationInfo);
ZARN_RECORD_CODEC(Moderation);
ZARN_RECORD_CODEC(ServiceInfo);
ZARN_RECORD_CODEC(WatermarkInfo);
ZARN_RECORD_CODEC(IntelligentRouter);
ZARN_RECORD_CODEC(Fallback);
ZARN_RECORD_CODEC(LimitCoefficient);
ZARN_RECORD_CODEC(InferenceFoundryPerformance);
ZARN_RECORD_CODEC(InferenceFoundry);
ZARN_RECORD_CODEC(ThinkingConfig);
ZARN_RECORD_CODEC(InferenceDefaultParam);
ZARN_RECORD_CODEC(AgenticSkillInfo);
ZARN_RECORD_CODEC(AgenticSkill);
ZARN_RECORD_CODEC(ObxLocation);
ZARN_RECORD_CODEC(AgenticContext);
ZARN_RECORD_CODEC(AgenticStrategy);
ZARN_RECORD_CODEC(FeaturedImage);
ZARN_RECORD_CODEC(FoundationModelTag);
ZARN_RECORD_CODEC(CreateEndpointRequest);
ZARN_RECORD_CODEC(IdRequest);
ZARN_RECORD_CODEC(EndpointSupportedMethodsRequest);
ZARN_RECORD_CODEC(GetFoundationModelRequest);
ZARN_RECORD_CODEC(ModelEndpointFilter);
ZARN_RECORD_CODEC(InnerDescribeModelEndpointsRequest);
ZARN_RECORD_CODEC(EndpointFilter);
ZARN_RECORD_CODEC(ListEndpointsRequest);
ZARN_RECORD_CODEC(EndpointActionRequest);
ZARN_RECORD_CODEC(UpdateEndpointRequest);
ZARN_RECORD_CODEC(CreateEndpointResult);
ZARN_RECORD_CODEC(CreateEndpointEnvelope);
ZARN_RECORD_CODEC(EmptyEnvelope);
ZARN_RECORD_CODEC(EndpointSupportedMethodsResult);
ZARN_RECORD_CODEC(EndpointSupportedMethodsResponse);
ZARN_RECORD_CODEC(Endpoint);
ZARN_RECORD_CODEC(ListEndpointItem);
ZARN_RECORD_CODEC(ListEndpointsResponse);
ZARN_RECORD_CODEC(ListEndpointsEnvelope);
ZARN_RECORD_CODEC(GetEndpointEnvelope);
ZARN_RECORD_CODEC(ModelEndpoint);
ZARN_RECORD_CODEC(InnerDescribeModelEndpointDetailEnvelope);
ZARN_RECORD_CODEC(InnerDescribeModelEndpointsResponse);
ZARN_RECORD_CODEC(InnerDescribeModelEndpointsEnvelope);
ZARN_RECORD_CODEC(FoundationModel);
ZARN_RECORD_CODEC(GetFoundationModelEnvelope);
ZARN_RECORD_CODEC(GetCustomModelEnvelope);

}  // namespace zarn::apis::inferendpoint
