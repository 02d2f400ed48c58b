// Package zarn (namespace halvex::zarnsvc, apart from the project's own
// `zarn` namespace, which a nested `zarn` would hide from the SDK's code):
// the typed client of the control-plane service "zarn", API version
// "2024-01-01". Each operation is one signed JSON action, POST to "/" with
// Action and Version in the query and the input record as the body, sent
// through the SDK's request pipeline; the client names the action, makes the
// records and installs the protocol and signing handlers.
//
// Every operation Op has six entry points:
//   OpRequest(input)             the request, unsent, and the output it fills
//   Op(input)                    OpRequest, then Send
//   OpWithContext(ctx, input, options)
//                                binds the context, applies the options in
//                                order, then Send; an absent context is a
//                                programming error, thrown as
//                                std::logic_error("context cannot be nil")
//   OpCommonRequest, OpCommon, OpCommonWithContext
//                                the same with generic JSON objects, whose
//                                output is the whole answer
// An absent input stands for an empty one. The output is given back also
// when the call fails. Records: records.h.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "base/core/ctx.h"
#include "base/core/error.h"
#include "base/core/json_library.h"
#include "sdk/halvex/client/client.h"
#include "sdk/halvex/config.h"
#include "sdk/halvex/request/request.h"
#include "sdk/service/zarn/records.h"

namespace halvex::zarnsvc {

inline constexpr const char* ServiceName = "zarn";  // also the endpoint's service name
inline constexpr const char* ServiceID = "zarn";    // the signer's service name
inline constexpr const char* APIVersion = "2024-01-01";

// The operations; each X(Op) stands for the action Op with the records
// OpInput and OpOutput.
#define ZARN_SVC_OPERATIONS(X)            \
  X(CreateBatchInferenceJob)              \
  X(CreateEndpoint)                       \
  X(CreateEvaluationJob)                  \
  X(CreateModelCustomizationJob)          \
  X(DeleteEndpoint)                       \
  X(GetApiKey)                            \
  X(GetEndpoint)                          \
  X(GetEndpointCertificate)               \
  X(GetModelCustomizationJob)             \
  X(GetModelCustomizationJobMetricData)   \
  X(GetModelCustomizationJobMetrics)      \
  X(ListBatchInferenceJobs)               \
  X(ListEndpoints)                        \
  X(ListModelCustomizationJobs)           \
  X(ResumeModelCustomizationJob)          \
  X(StopEndpoint)                         \
  X(TerminateModelCustomizationJob)

// A request that has not been sent, and the output that its Send fills.
// The request keeps both its input and its output alive.
template <class Out>
struct Pending {
  request::RequestPtr Request;
  std::shared_ptr<Out> Output;
};

// The output of a call (empty, or what was decoded, on failure) and the
// call's error.
template <class Out>
struct Outcome {
  std::shared_ptr<Out> Output;
  ::zarn::Error Error;
};

// Called with every new client once its handlers are installed, and with
// every new request right after it is made. Empty unless set; set only
// before any client exists.
extern std::function<void(client::Client&)> ClientInitHook;
extern std::function<void(request::Request&)> RequestInitHook;

#define ZARN_SVC_DECLARE_OPERATION(Op)                                                                       \
  Pending<Op##Output> Op##Request(Op##Input* input = nullptr) const;                                         \
  Outcome<Op##Output> Op(Op##Input* input = nullptr) const;                                                  \
  Outcome<Op##Output> Op##WithContext(const std::optional<::zarn::Ctx>& ctx, Op##Input* input,               \
                                      const std::vector<request::Option>& options = {}) const;               \
  Pending<nlohmann::json> Op##CommonRequest(nlohmann::json* input = nullptr) const;                          \
  Outcome<nlohmann::json> Op##Common(nlohmann::json* input = nullptr) const;                                 \
  Outcome<nlohmann::json> Op##CommonWithContext(const std::optional<::zarn::Ctx>& ctx, nlohmann::json* input, \
                                                const std::vector<request::Option>& options = {}) const;

// The client: the base client (retryer, identity, configuration, handler
// lists) with the service's handlers installed. Nothing in it changes after
// New, so any number of threads may call operations on one client.
class ZARN : public client::Client {
 public:
  ZARN_SVC_OPERATIONS(ZARN_SVC_DECLARE_OPERATION)

 private:
  friend ::zarn::Result<ZARN> New(client::ConfigProvider&, const std::vector<halvex::Config>&);

  // The base client for the given configuration, handler lists (copied)
  // and identity, with the user-agent, signing and query-protocol handlers
  // appended after those the lists hold.
  static ZARN newClient(const halvex::Config& cfg, const request::Handlers& handlers, const std::string& endpoint,
                        const std::string& signing_region, const std::string& signing_name);

  // A request for the operation over the input and output.
  request::RequestPtr newRequest(const request::Operation& op, request::Value params, request::Value data) const;
  template <class Out, class In>
  Pending<Out> Prepare(const char* action, In* input) const;
};

#undef ZARN_SVC_DECLARE_OPERATION

// A client from the provider's client configuration for the service "zarn"
// (the extra configurations merged in, later ones winning). A provider that
// cannot give one fails.
::zarn::Result<ZARN> New(client::ConfigProvider& provider, const std::vector<halvex::Config>& configs = {});

}  // namespace halvex::zarnsvc
